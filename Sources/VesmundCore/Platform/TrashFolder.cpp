#include "Platform/TrashFolder.h"

#include "Platform/FileErrors.h"
#include "Platform/FolderLock.h"
#include "Platform/SystemPaths.h"
#include "Platform/Volumes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

std::function<void()>& recordWrittenHook() {
    static std::function<void()> hook;
    return hook;
}

QByteArray bytes(const QString& path) {
    return QFile::encodeName(path);
}

QString canonicalOrSelf(const QString& path) {
    if (char* r = ::realpath(bytes(path).constData(), nullptr)) {
        const QString out = QFile::decodeName(r);
        std::free(r);
        return out;
    }
    return path;
}

// Writes all of `data`: 0, or the errno of the write that failed (a full disk is ENOSPC).
int writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        p += n;
        left -= n;
    }
    return 0;
}

// A Trash folder of this user on another disk, with its "files" and "info" folders, made private when
// missing: 0 or the errno. Each must be a real folder of this user's: one another user made (on a disk
// both may write) would hand them what is trashed, and a link would lead anywhere.
int ensureTrash(const QString& root) {
    for (const QString& f : {root, root + QLatin1String("/files"), root + QLatin1String("/info")}) {
        if (::mkdir(bytes(f).constData(), 0700) != 0 && errno != EEXIST) return errno;
        struct stat st;
        if (::lstat(bytes(f).constData(), &st) != 0) return errno;
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        if (st.st_uid != ::getuid()) return EPERM;
    }
    return 0;
}

dev_t deviceOf(const QString& path) {
    struct stat st;
    return ::lstat(bytes(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

// The Trash an item on another volume than the home Trash goes to: the volume's shared
// ".Trash/<uid>" when the volume offers one (a sticky folder, not a link), else ".Trash-<uid>".
// None when there is none, with `why` set to what kept this user's own from being made and `tried` to
// where it was to be.
std::optional<QString> volumeTrash(const QString& item, dev_t device, int& why, QString& tried) {
    why = EXDEV;
    QString top = QFileInfo(item).path();
    // The item is itself a disk's mount point: the folder above lies on another disk, which holds no
    // Trash for it.
    if (deviceOf(top) != device) return std::nullopt;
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
    why = ensureTrash(own);
    if (why == 0) return own;
    tried = own;
    return std::nullopt;
}

// Whether a trashed name is held: by a record, or by an item that has none.
bool nameHeld(const OpenedTrash& trash, const QByteArray& candidate) {
    struct stat st;
    return ::fstatat(trash.info, (candidate + ".trashinfo").constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
           ::fstatat(trash.files, candidate.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The first number of a name worth claiming: the own name and the next few in turn; past them the
// Trash holds a long run of that name (Mail's "Attachments" folders, say), whose end is found by
// doubling and halving instead of trying every number of it for every item.
int firstFreeNumber(const OpenedTrash& trash, const QByteArray& name, qsizetype room) {
    constexpr int inTurn = 16;
    for (int n = 1; n <= inTurn; ++n)
        if (!nameHeld(trash, numberedName(name, n, room))) return n;
    int held = inTurn, free = 2 * inTurn;
    while (nameHeld(trash, numberedName(name, free, room))) {
        if (free > (1 << 29)) return free + 1;
        held = free;
        free *= 2;
    }
    while (free - held > 1) {
        const int mid = held + (free - held) / 2;
        (nameHeld(trash, numberedName(name, mid, room)) ? held : free) = mid;
    }
    return free;
}

// Whether the item is the Trash folder `trashRoot` or lies inside it, followed up from the item's own
// folder by "..": no name or link decides.
bool liesIn(const OpenedItem& item, int trashRoot) {
    struct stat root;
    if (::fstat(trashRoot, &root) != 0) return false;
    const auto same = [&root](const struct stat& st) { return st.st_dev == root.st_dev && st.st_ino == root.st_ino; };
    // By its name as it stands now: the number of an item gone since it was reached may already be
    // the Trash's, made for this very move.
    struct stat now;
    if (same(item.st) && ::fstatat(item.parent, item.name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same(now))
        return true;
    int fd = ::openat(item.parent, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool inside = false;
    while (fd >= 0) {
        struct stat here, above;
        if (::fstat(fd, &here) != 0) break;
        if (same(here)) {
            inside = true;
            break;
        }
        const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        const bool top = up < 0 || ::fstat(up, &above) != 0 ||
                         (above.st_dev == here.st_dev && above.st_ino == here.st_ino);
        ::close(fd);
        fd = top ? -1 : up;
        if (top && up >= 0) ::close(up);
    }
    if (fd >= 0) ::close(fd);
    return inside;
}

} // namespace

OpenedTrash::~OpenedTrash() {
    for (int fd : {root, files, info})
        if (fd >= 0) ::close(fd);
}

void openTrash(const QString& rootPath, bool create, OpenedTrash& out) {
    const QString root = QDir::cleanPath(rootPath);
    const QString above = QFileInfo(root).path();
    const QByteArray name = bytes(QFileInfo(root).fileName());
    if (create) QDir().mkpath(above);
    // The folders above may be links the user set up; the Trash folder itself never is.
    const QString realAbove = canonicalOrSelf(above);
    const int aboveFd = openFolderNoLinks(realAbove);
    if (aboveFd < 0) {
        out.error = errno;
        out.failed = realAbove;
        return;
    }
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const auto openIn = [&](int dir, const char* n) {
        int fd = ::openat(dir, n, flags);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(dir, n, 0700) != 0 && errno != EEXIST) return -1;
            fd = ::openat(dir, n, flags);
        }
        return fd;
    };
    out.path = realAbove + u'/' + QFile::decodeName(name);
    out.root = openIn(aboveFd, name.constData());
    const int err = errno;
    ::close(aboveFd);
    if (out.root < 0) {
        out.error = err;
        out.failed = out.path;
        return;
    }
    out.files = openIn(out.root, "files");
    if (out.files < 0) {
        out.error = errno;
        out.failed = out.path + QLatin1String("/files");
        return;
    }
    out.info = openIn(out.root, "info");
    if (out.info < 0) {
        out.error = errno;
        out.failed = out.path + QLatin1String("/info");
    }
}

QString linkedTrashText(const QString& shown) {
    return QStringLiteral("«") + shown +
           QStringLiteral("» — символическая ссылка, а не папка: Kalvoro не кладёт файлы в Корзину по ссылке "
                          "и не очищает её");
}

bool isLink(const QString& path) {
    struct stat st;
    return ::lstat(bytes(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

TrashMove moveToTrash(const OpenedItem& item, const ItemIdentity& judged, const QString& path, int lockWaitMs) {
    TrashMove out;
    const QString itemPath = QDir::cleanPath(path);
    auto trash = std::make_unique<OpenedTrash>();
    openTrash(userTrashRoot(), true, *trash);
    if (trash->error) {
        // The kernel's word for a link opened as a folder ("not a folder", "too many links") names
        // neither the link nor the Trash.
        out.error = isLink(trash->failed) ? linkedTrashText(trash->failed) : Platform::systemErrorText(trash->error);
        return out;
    }
    struct stat filesSt;
    int volumeError = 0; // what kept the item's own disk from giving it a Trash
    QString volumeTried; // the Trash folder the item's own disk could not give
    if (::fstat(trash->files, &filesSt) == 0 && filesSt.st_dev != item.st.st_dev) {
        if (const auto v = volumeTrash(itemPath, item.st.st_dev, volumeError, volumeTried)) {
            auto other = std::make_unique<OpenedTrash>();
            openTrash(*v, true, *other);
            volumeError = other->error;
            if (!other->error)
                trash = std::move(other);
            else
                volumeTried = *v;
        }
    }

    // Moved again, it would leave its record behind without it and take one naming the Trash as its
    // old place: what was there could no longer go back.
    if (liesIn(item, trash->root)) {
        out.error = QStringLiteral("уже лежит в Корзине");
        out.declined = true;
        return out;
    }

    const QByteArray info =
        "[Trash Info]\nPath=" + QUrl::toPercentEncoding(itemPath, "/") + "\nDeletionDate=" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "\n";
    // Emptying (in this process or another) clears records whose item is gone; this one's item is
    // not there yet, so the records stay locked until it is.
    FolderLock records;
    if (records.take(trash->info, LOCK_SH, lockWaitMs) == EWOULDBLOCK) {
        out.error = trashBusyText();
        out.busy = true;
        return out;
    }
    // A trashed name: the item's own, then "name 2", "name 3"…, cut so the record's name still fits.
    constexpr qsizetype room = 255 - qsizetype(sizeof(".trashinfo") - 1);
    const int first = firstFreeNumber(*trash, item.name, room);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const QByteArray candidate = numberedName(item.name, first + attempt, room);
        // The record is claimed first, exclusively: two movers never pick the same name.
        const QByteArray record = candidate + ".trashinfo";
        const int fd = ::openat(trash->info, record.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            out.error = Platform::systemErrorText(errno);
            return out;
        }
        int err = writeAll(fd, info);
        if (::close(fd) != 0 && !err) err = errno;
        if (err) {
            ::unlinkat(trash->info, record.constData(), 0);
            out.error = Platform::systemErrorText(err);
            return out;
        }
        if (recordWrittenHook()) recordWrittenHook()();
        // Taken by its name, then checked in the Trash: only the judged item stays there.
        const QString files = trash->path + QLatin1String("/files");
        const RoadResult taken = takeItem(item, judged, trash->files, candidate, files, true);
        if (taken.failure == RoadFailure::none) {
            out.ok = true;
            out.trashPath = files + u'/' + QFile::decodeName(candidate);
            return out;
        }
        ::unlinkat(trash->info, record.constData(), 0);
        if (taken.failure == RoadFailure::system && taken.error == EEXIST) continue;
        out.error = roadFailureText(taken);
        // Not being able to cross disks says less than why the item's own disk had no Trash for it: a
        // disk that is read-only; or one that gives this user no Trash while the home's Trash lies on
        // another disk (a bare "no access" would read as if about the item). Across disks a move would
        // be a copy of what was judged, not the item itself, so it stays where it is.
        if (taken.failure == RoadFailure::system && taken.error == EXDEV && volumeError && volumeError != EXDEV)
            out.error = volumeError == EROFS || volumeTried.isEmpty()
                            ? Platform::systemErrorText(volumeError)
                            : QStringLiteral("Корзина на другом диске, а своей Корзины на диске файла не завести («") +
                                  volumeTried + QStringLiteral("»: ") + Platform::systemErrorText(volumeError) + u')';
        out.declined = taken.declined();
        return out;
    }
    out.error = Platform::systemErrorText(EEXIST);
    return out;
}

QString trashBusyText() {
    return QStringLiteral("Корзина занята: попробуйте ещё раз чуть позже");
}

void setRecordWrittenHookForTesting(std::function<void()> hook) {
    recordWrittenHook() = std::move(hook);
}

std::optional<QString> trashInfoFolderFor(const QString& trashPath) {
    // Only a path from the root: Qt also counts ":name" (its resources) as absolute.
    const QString p = QDir::cleanPath(trashPath);
    if (!p.startsWith(u'/')) return std::nullopt;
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

void forEachVolumeTrash(const std::function<void(int trash, const QString& path)>& visit) {
    const uid_t uid = ::getuid();
    const QByteArray id = QByteArray::number(uid);
    const QByteArray own = ".Trash-" + id;
    QStringList tops;
    for (const MountedVolume& v : mountedVolumes())
        tops << v.path;
    // A memory file system mounted in the home folder too: what was trashed from there went to its own.
    for (const QString& m : mountPointsInside(canonicalOrSelf(homePath())))
        if (!tops.contains(m)) tops << m;
    std::set<std::pair<dev_t, ino_t>> seen;
    // A real folder of this user's below `dir` (with `shared`: a sticky one, the volume's ".Trash").
    const auto openOwn = [uid](int dir, const char* name, bool shared) {
        const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && (shared ? (st.st_mode & S_ISVTX) != 0 : st.st_uid == uid))
            return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    };
    const auto once = [&](int fd, const QString& path) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second) visit(fd, path);
        ::close(fd);
    };
    for (const QString& top : tops) {
        const int topFd = openFolderNoLinks(top);
        if (topFd < 0) continue;
        const QString base = top == QLatin1String("/") ? QString() : top;
        if (const int shared = openOwn(topFd, ".Trash", true); shared >= 0) {
            if (const int mine = openOwn(shared, id.constData(), false); mine >= 0)
                once(mine, base + QLatin1String("/.Trash/") + QString::fromLatin1(id));
            ::close(shared);
        }
        if (const int mine = openOwn(topFd, own.constData(), false); mine >= 0)
            once(mine, base + u'/' + QString::fromLatin1(own));
        ::close(topFd);
    }
}

std::optional<QByteArray> trashedFrom(const QString& infoFolder, const QString& name) {
    const QByteArray record = bytes(infoFolder + u'/' + name + QLatin1String(".trashinfo"));
    const int fd = ::open(record.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    QByteArray text;
    // A record is a few lines; anything else (a pipe, a huge file) is no record of ours.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 64 * 1024) {
        text.resize(qsizetype(st.st_size));
        if (::pread(fd, text.data(), size_t(text.size()), 0) != text.size()) text.clear();
    }
    ::close(fd);
    bool inSection = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inSection = line == "[Trash Info]";
            continue;
        }
        if (inSection && line.startsWith("Path=")) return QByteArray::fromPercentEncoding(line.mid(5));
    }
    return std::nullopt;
}

} // namespace Platform
