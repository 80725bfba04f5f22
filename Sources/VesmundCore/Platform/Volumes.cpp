/*
 * Reads the kernel's mount table (self/mountinfo under procRoot()) and answers questions about
 * volumes: which are mounted, which mount points lie inside a folder or show files an earlier
 * mount already shows there, which mount holds a path, and how much room a file system has.
 * parseAll turns mountinfo lines into MountedVolume records, optionally dropping pseudo types.
 * mountedVolumes, mountPointsInside and repeatedMountsInside each read the file again, so each
 * call sees the table as it stands then. Disk-top checks work on open folder descriptors, and
 * capacity figures come from statvfs.
 */
#include "Platform/Volumes.h"

#include "Platform/SystemPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace Platform {

bool isDiskTop(int fd) {
    struct statx sx;
    // AT_EMPTY_PATH makes statx describe the descriptor itself; the mount-root bit is trusted only
    // when the mask says the kernel filled it in, otherwise a device differing from that of ".."
    // marks a mount top.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO, &sx) == 0 && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat self, up;
    return ::fstat(fd, &self) == 0 && ::fstatat(fd, "..", &up, 0) == 0 && self.st_dev != up.st_dev;
}

bool isDiskOwnName(const char* name) {
    if (std::strcmp(name, ".Trash") == 0 || std::strcmp(name, "lost+found") == 0) return true;
    // The ".Trash-" prefix must be followed by at least one byte: ".Trash-" alone gives false,
    // ".Trash-1000" true, ".Trash-10a" false in the loop below.
    if (std::strncmp(name, ".Trash-", 7) != 0 || !name[7]) return false;
    for (const char* c = name + 7; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

bool isDiskOwnItem(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    const qsizetype slash = bytes.lastIndexOf('/');
    // A path without any slash is never a disk's own item; only the last component is tested
    // against the names.
    if (slash < 0 || !isDiskOwnName(bytes.constData() + slash + 1)) return false;
    // The parent folder is opened (O_PATH, links in it resolved) and asked whether it is a disk
    // top; a slash at index 0 means the parent is "/". The item itself need not exist.
    const int fd = ::open(slash == 0 ? "/" : bytes.left(slash).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool top = isDiskTop(fd);
    ::close(fd);
    return top;
}

bool isPseudoFileSystem(const QString& t) {
    static const QSet<QString> pseudo = {
        "proc",       "sysfs",    "devtmpfs",    "devpts",          "tmpfs",      "cgroup",  "cgroup2",
        "securityfs", "pstore",   "debugfs",     "tracefs",         "configfs",   "fusectl", "mqueue",
        "hugetlbfs",  "bpf",      "autofs",      "binfmt_misc",     "rpc_pipefs", "nsfs",    "efivarfs",
        "ramfs",      "squashfs", "fuse.portal", "fuse.gvfsd-fuse", "selinuxfs",  "nfsd",    "devfs"};
    // Only an exact type string matches, so "fuse.portal" counts but any other "fuse.*" type does
    // not.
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
        // Three bytes must follow the backslash; "\040" parses in base 8 to 32, a blank. A
        // backslash not followed by three octal digits is kept as it stands.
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
    // The bytes are decoded as file names are, so names that were encoded for the file system come
    // back as they were.
    return QFile::decodeName(out);
}

namespace {
QList<MountedVolume> parseAll(const QByteArray& text, bool withPseudo) {
    QList<MountedVolume> out;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // id parent major:minor root mountpoint options [optional…] - fstype source superoptions
        const int dash = f.indexOf("-");
        // The "-" separator must come after the six fixed fields and have the type and source
        // after it; lines that fail, such as the empty one after the final newline, are skipped.
        if (f.size() < 7 || dash < 6 || dash + 2 >= f.size()) continue;
        MountedVolume v;
        v.path = unescape(f[4]);
        v.fsType = QString::fromLatin1(f[dash + 1]);
        v.source = unescape(f[dash + 2]);
        v.fileSystem = QString::fromLatin1(f[2]);
        v.root = unescape(f[3]);
        if (!withPseudo && isPseudoFileSystem(v.fsType)) continue;
        out.append(v);
    }
    return out;
}
} // namespace

QList<MountedVolume> parseMountInfo(const QByteArray& text) {
    return parseAll(text, false);
}

QStringList mountPointsInside(const QString& folder) {
    QFile f(procRoot() + QLatin1String("/self/mountinfo"));
    if (folder.isEmpty() || !f.open(QIODevice::ReadOnly)) return {};
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    QStringList out;
    // Pseudo file systems are kept here; a point mounted twice is listed once, at its first place.
    for (const MountedVolume& v : parseAll(f.readAll(), true))
        if (v.path.startsWith(prefix) && v.path.size() > prefix.size() && !out.contains(v.path))
            out << v.path;
    return out;
}

QStringList repeatedMountsInside(const QString& folder) {
    QFile f(procRoot() + QLatin1String("/self/mountinfo"));
    if (folder.isEmpty() || !f.open(QIODevice::ReadOnly)) return {};
    // Mount points are real paths: the folder's own real path decides what lies inside it.
    QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty()) return {};
    const auto within = [](const QString& path, const QString& top) {
        return path == top || top == QLatin1String("/") || path.startsWith(top + u'/');
    };
    const auto strictlyInside = [&](const QString& path) { return path != real && within(path, real); };
    const QList<MountedVolume> all = parseAll(f.readAll(), true);
    QStringList out;
    // For each mount strictly inside the folder, the earlier mounts of the same file system (same
    // major:minor) at another point whose root contains its root are tried, and the first that
    // shows those files in or above the folder marks it as repeated.
    for (int b = 0; b < all.size(); ++b) {
        const MountedVolume& later = all[b];
        if (!strictlyInside(later.path)) continue;
        for (int a = 0; a < b; ++a) {
            const MountedVolume& first = all[a];
            if (first.fileSystem != later.fileSystem || first.path == later.path) continue;
            if (!within(later.root, first.root)) continue;
            // Where the earlier mount shows the same files: inside the folder (or above it, all of it).
            const QString tail = first.root == QLatin1String("/") ? later.root : later.root.mid(first.root.size());
            QString place = first.path == QLatin1String("/") ? tail : first.path + tail;
            if (place.isEmpty()) place = QStringLiteral("/");
            if (!within(place, real) && !within(real, place)) continue;
            // The path is given in the folder's own spelling: real "/mnt/x", folder
            // "/home/u/link", later "/mnt/x/b" gives "/home/u/link/b".
            const QString shown = folder == QLatin1String("/") || real == QLatin1String("/")
                                      ? later.path
                                      : QDir::cleanPath(folder) + later.path.mid(real.size());
            if (!out.contains(shown)) out << shown;
            break;
        }
    }
    return out;
}

QList<MountedVolume> mountedVolumes() {
    QFile f(procRoot() + QLatin1String("/self/mountinfo"));
    QList<MountedVolume> out;
    if (f.open(QIODevice::ReadOnly)) out = parseMountInfo(f.readAll());
    // A later mount on the same point hides the earlier one.
    QList<MountedVolume> unique;
    QSet<QString> seen;
    // Walking from the end keeps the last mount on each point, and prepending keeps mountinfo's
    // order for the survivors.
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
            // Fixture folders get path, source "fixture", type "fixture" and device 0, unless a
            // real mount already stands at that path.
            if (!seen.contains(p))
                unique.append({p, QStringLiteral("fixture"), QStringLiteral("fixture"), 0});
        }
    }
    for (MountedVolume& v : unique) {
        struct stat st;
        // stat follows links; device stays 0 when the mount point cannot be read.
        if (::stat(QFile::encodeName(v.path).constData(), &st) == 0) v.device = uint64_t(st.st_dev);
    }
    return unique;
}

bool isBrowsableVolume(const QString& mountPoint) {
    if (mountPoint == QLatin1String("/")) return true;
    const QString home = homePath();
    if (home == mountPoint) return true;
    // "/home" counts only when the home folder lies below it.
    if (mountPoint == QLatin1String("/home") && home.startsWith(QLatin1String("/home/"))) return true;
    return isUnderVolumesFolder(mountPoint);
}

QString mountPointOf(const QString& path) {
    const QString p = QDir::cleanPath(path);
    QString best = QStringLiteral("/");
    for (const MountedVolume& v : mountedVolumes()) {
        const QString m = v.path;
        // The slash check stops "/mnt/a" from claiming "/mnt/ab"; at() is within range because p
        // starts with m and differs from it. A mount of "/" ends in a slash and so holds every
        // path.
        const bool inside = p == m || (p.startsWith(m) && (m.endsWith(u'/') || p.at(m.size()) == u'/'));
        if (inside && m.size() > best.size()) best = m;
    }
    return best;
}

std::optional<Capacity> capacity(const QString& path) {
    struct statvfs s;
    if (::statvfs(QFile::encodeName(path).constData(), &s) != 0) return std::nullopt;
    // Block counts are in f_frsize units; f_bsize stands in when that is 0.
    const qint64 unit = s.f_frsize ? qint64(s.f_frsize) : qint64(s.f_bsize);
    // Example: 1000 blocks, 300 free, 250 available, unit 4096 give total 4,096,000, available
    // 1,024,000, reserved 204,800, used 2,867,200. The guards keep both differences at 0 or above.
    const qint64 kept = s.f_bfree > s.f_bavail ? qint64(s.f_bfree - s.f_bavail) * unit : 0;
    const qint64 used = s.f_blocks > s.f_bfree ? qint64(s.f_blocks - s.f_bfree) * unit : 0;
    return Capacity{qint64(s.f_blocks) * unit, qint64(s.f_bavail) * unit, kept, used};
}

double usedShare(qint64 used, qint64 available) {
    const double room = double(std::max<qint64>(used, 0)) + double(std::max<qint64>(available, 0));
    // Negative inputs count as 0; used 700, available 300 give 0.7.
    return room < 1 ? 0 : double(std::max<qint64>(used, 0)) / room;
}

double Capacity::usedShare() const {
    return Platform::usedShare(used, available);
}

std::optional<QString> volumeLabel(const QString& mountPoint) {
    const QStorageInfo info(mountPoint);
    if (!info.isValid() || info.name().isEmpty()) return std::nullopt;
    return info.name();
}

bool isOnKernelPseudoFileSystem(const QString& path) {
    struct statfs s;
    // A path that statfs cannot read counts as not on such a file system; otherwise only the type
    // numbers listed below count.
    if (::statfs(QFile::encodeName(path).constData(), &s) != 0) return false;
    static const unsigned long kernelTypes[] = {
        0x9fa0,     // proc
        0x62656572, // sysfs
        0x1cd1,     // devpts
        0x27e0eb,   // cgroup
        0x63677270, // cgroup2
        0x73636673, // securityfs
        0x6165676c, // pstore
        0x64626720, // debugfs
        0x74726163, // tracefs
        0x62656570, // configfs
        0x65735543, // fusectl
        0x19800202, // mqueue
        0xcafe4a11, // bpf
        0x42494e4d, // binfmt_misc
        0x6e736673, // nsfs
        0xde5e81e4, // efivarfs
        0xf97cff8c, // selinuxfs
        0x67596969, // rpc_pipefs
        0x0187,     // autofs
    };
    for (unsigned long t : kernelTypes)
        if ((unsigned long)(s.f_type) == t) return true;
    return false;
}

} // namespace Platform
