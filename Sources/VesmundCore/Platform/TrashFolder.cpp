#include "Platform/TrashFolder.h"

#include "Platform/SystemPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

QByteArray bytes(const QString& path) {
    return QFile::encodeName(path);
}

bool isDir(const QString& path) {
    struct stat st;
    return ::stat(bytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 0, or the errno that kept the folder from existing.
int makeFolder(const QString& path, mode_t mode) {
    if (::mkdir(bytes(path).constData(), mode) == 0) return 0;
    const int err = errno;
    if (err == EEXIST && isDir(path)) return 0;
    return err == EEXIST ? ENOTDIR : err;
}

QString canonicalOrSelf(const QString& path) {
    if (char* r = ::realpath(bytes(path).constData(), nullptr)) {
        const QString out = QFile::decodeName(r);
        std::free(r);
        return out;
    }
    return path;
}

// Renames without replacing: 0 or the errno.
int renameBytes(const QByteArray& f, const QByteArray& t) {
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return err;
    // File systems without the flag: a hard link refuses an existing name just as atomically.
    struct stat st;
    if (::lstat(f.constData(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::link(f.constData(), t.constData()) != 0) return errno;
        ::unlink(f.constData());
        return 0;
    }
    if (::lstat(t.constData(), &st) == 0) return EEXIST;
    return ::rename(f.constData(), t.constData()) == 0 ? 0 : errno;
}

// A Trash folder with its "files" and "info" folders, made private when missing: 0 or the errno.
int ensureTrash(const QString& root) {
    for (const QString& f : {root, root + QLatin1String("/files"), root + QLatin1String("/info")})
        if (const int err = makeFolder(f, 0700)) return err;
    return 0;
}

dev_t deviceOf(const QString& path) {
    struct stat st;
    return ::lstat(bytes(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

// The Trash an item on another volume than the home Trash goes to: the volume's shared
// ".Trash/<uid>" when the volume offers one (a sticky folder, not a link), else ".Trash-<uid>".
std::optional<QString> volumeTrash(const QString& item, dev_t device) {
    QString top = QFileInfo(item).path();
    while (top != QLatin1String("/")) {
        const QString up = QFileInfo(top).path();
        if (deviceOf(up) != device) break;
        top = up;
    }
    const QString base = top == QLatin1String("/") ? QString() : top;
    const QString uid = QString::number(::getuid());
    struct stat st;
    const QString shared = base + QLatin1String("/.Trash");
    if (::lstat(bytes(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        ensureTrash(shared + u'/' + uid) == 0)
        return shared + u'/' + uid;
    const QString own = base + QLatin1String("/.Trash-") + uid;
    if (ensureTrash(own) == 0) return own;
    return std::nullopt;
}

// A trashed name: the item's own, then "name 2", "name 3"… with the extension kept; cut so the
// ".trashinfo" record still fits a file name.
QByteArray candidateName(const QString& name, int attempt) {
    QString stem = name, ext;
    const int dot = name.lastIndexOf(u'.');
    if (dot > 0 && name.size() - dot <= 16) {
        stem = name.left(dot);
        ext = name.mid(dot);
    }
    const QByteArray suffix =
        (attempt > 1 ? QByteArray(" ") + QByteArray::number(attempt) : QByteArray()) + QFile::encodeName(ext);
    QByteArray s = QFile::encodeName(stem);
    const qsizetype room = 255 - qsizetype(sizeof(".trashinfo") - 1) - suffix.size();
    if (s.size() > room) {
        s.truncate(room);
        while (!s.isEmpty() && (uchar(s.back()) & 0xC0) == 0x80)
            s.chop(1); // no cut UTF-8 sequence
        if (!s.isEmpty() && uchar(s.back()) >= 0xC0) s.chop(1);
    }
    return s + suffix;
}

} // namespace

TrashMove moveToTrash(const QString& path) {
    TrashMove out;
    const QString item = QDir::cleanPath(path);
    const QByteArray source = bytes(item);
    struct stat st;
    if (::lstat(source.constData(), &st) != 0) {
        out.error = qt_error_string(errno);
        return out;
    }
    QDir().mkpath(QFileInfo(userTrashRoot()).path());
    if (const int err = ensureTrash(userTrashRoot())) {
        out.error = qt_error_string(err);
        return out;
    }
    QString trash = userTrashRoot();
    if (deviceOf(userTrashFiles()) != st.st_dev)
        if (const auto v = volumeTrash(item, st.st_dev)) trash = *v;

    const QByteArray info =
        "[Trash Info]\nPath=" + QUrl::toPercentEncoding(item, "/") + "\nDeletionDate=" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "\n";
    const QString name = item.mid(item.lastIndexOf(u'/') + 1);
    const QByteArray infoDir = bytes(trash + QLatin1String("/info")),
                     filesDir = bytes(trash + QLatin1String("/files"));
    for (int attempt = 1; attempt <= 10000; ++attempt) {
        const QByteArray candidate = candidateName(name, attempt);
        // The record is claimed first, exclusively: two movers never pick the same name.
        const QByteArray record = infoDir + '/' + candidate + ".trashinfo";
        const int fd = ::open(record.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            out.error = qt_error_string(errno);
            return out;
        }
        const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
        ::close(fd);
        const QByteArray target = filesDir + '/' + candidate;
        const int err = written ? renameBytes(source, target) : EIO;
        if (err == 0) {
            out.ok = true;
            out.trashPath = QFile::decodeName(target);
            return out;
        }
        ::unlink(record.constData());
        if (err == EEXIST) continue;
        out.error = qt_error_string(err);
        return out;
    }
    out.error = qt_error_string(EEXIST);
    return out;
}

std::optional<QString> trashInfoFolderFor(const QString& trashPath) {
    const QString p = QDir::cleanPath(trashPath);
    if (!QDir::isAbsolutePath(p)) return std::nullopt;
    const int slash = p.lastIndexOf(u'/');
    const QString name = p.mid(slash + 1);
    if (slash <= 0 || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    const QString files = p.left(slash);
    if (files == userTrashFiles() || canonicalOrSelf(files) == canonicalOrSelf(userTrashFiles()))
        return userTrashInfo();
    // A volume's own Trash: "<top>/.Trash/<uid>/files" or "<top>/.Trash-<uid>/files".
    const QString uid = QString::number(::getuid());
    if (files.endsWith(QLatin1String("/.Trash/") + uid + QLatin1String("/files")) ||
        files.endsWith(QLatin1String("/.Trash-") + uid + QLatin1String("/files")))
        return files.chopped(6) + QLatin1String("/info");
    return std::nullopt;
}

int renameNoReplace(const QString& from, const QString& to) {
    return renameBytes(bytes(from), bytes(to));
}

} // namespace Platform
