#include "Platform/Volumes.h"

#include "Platform/SystemPaths.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <sys/stat.h>

namespace Platform {

bool isPseudoFileSystem(const QString& t) {
    static const QSet<QString> pseudo = {
        "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "cgroup", "cgroup2", "securityfs", "pstore",
        "debugfs", "tracefs", "configfs", "fusectl", "mqueue", "hugetlbfs", "bpf", "autofs", "binfmt_misc",
        "rpc_pipefs", "nsfs", "efivarfs", "ramfs", "overlay", "squashfs", "fuse.portal", "fuse.gvfsd-fuse",
        "selinuxfs", "nfsd", "devfs"};
    return pseudo.contains(t);
}

QStringList volumeFolders() {
    return {mapped(QStringLiteral("/Volumes")), QStringLiteral("/media"), QStringLiteral("/run/media"),
            QStringLiteral("/mnt")};
}

bool isUnderVolumesFolder(const QString& path) {
    for (const QString& f : volumeFolders())
        if (path.startsWith(f + u'/') && path.size() > f.size() + 1) return true;
    return false;
}

// mountinfo escapes blanks and a few other bytes as \ooo.
static QString unescape(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int v = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(v));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

QList<MountedVolume> parseMountInfo(const QByteArray& text) {
    QList<MountedVolume> out;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // id parent major:minor root mountpoint options [optional…] - fstype source superoptions
        const int dash = f.indexOf("-");
        if (f.size() < 7 || dash < 6 || dash + 2 >= f.size()) continue;
        MountedVolume v;
        v.path = unescape(f[4]);
        v.fsType = QString::fromLatin1(f[dash + 1]);
        v.source = unescape(f[dash + 2]);
        if (isPseudoFileSystem(v.fsType)) continue;
        out.append(v);
    }
    return out;
}

QList<MountedVolume> mountedVolumes() {
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    QList<MountedVolume> out;
    if (f.open(QIODevice::ReadOnly)) out = parseMountInfo(f.readAll());
    // A later mount on the same point hides the earlier one.
    QList<MountedVolume> unique;
    QSet<QString> seen;
    for (auto it = out.crbegin(); it != out.crend(); ++it)
        if (!seen.contains(it->path)) {
            seen.insert(it->path);
            unique.prepend(*it);
        }
    if (!systemRoot().isEmpty()) {
        const QString vols = mapped(QStringLiteral("/Volumes"));
        const auto names = QDir(vols).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        for (const QString& n : names) {
            const QString p = vols + u'/' + n;
            if (!seen.contains(p)) unique.append({p, QStringLiteral("fixture"), QStringLiteral("fixture"), 0});
        }
    }
    for (MountedVolume& v : unique) {
        struct stat st;
        if (::stat(QFile::encodeName(v.path).constData(), &st) == 0) v.device = uint64_t(st.st_dev);
    }
    return unique;
}

} // namespace Platform
