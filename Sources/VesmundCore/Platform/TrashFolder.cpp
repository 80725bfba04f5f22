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
#include <algorithm>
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

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Whether the open folder at `realPath` is the top of a mounted file system (as the mount table lists
// it too: fixtures stand in for disks there).
bool isMountTop(const QString& realPath, int fd) {
    if (isDiskTop(fd) || realPath == QLatin1String("/")) return true;
    if (mountPointsInside(QStringLiteral("/")).contains(realPath)) return true;
    const QList<MountedVolume> volumes = mountedVolumes();
    return std::any_of(volumes.cbegin(), volumes.cend(), [&](const MountedVolume& v) { return v.path == realPath; });
}

dev_t deviceOf(const QString& path) {
    struct stat st;
    return ::lstat(bytes(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

// The Trash an item on another volume than the home Trash goes to, opened (made when missing): the
// volume's shared ".Trash/<uid>" when the volume offers one, else ".Trash-<uid>". None when there is
// none, with `why` set to what kept this user's own from being made and `tried` to where it was to be.
std::unique_ptr<OpenedTrash> volumeTrash(const QString& item, dev_t device, int& why, QString& tried) {
    why = EXDEV;
    QString top = QFileInfo(item).path();
    // The item is itself a disk's mount point: the folder above lies on another disk, which holds no
    // Trash for it.
    if (deviceOf(top) != device) return nullptr;
    while (top != QLatin1String("/")) {
        const QString up = QFileInfo(top).path();
        if (deviceOf(up) != device) break;
        top = up;
    }
    const QString base = top == QLatin1String("/") ? QString() : top;
    const QString uid = QString::number(::getuid());
    auto shared = std::make_unique<OpenedTrash>();
    openTrash(base + QLatin1String("/.Trash/") + uid, true, *shared);
    if (!shared->error) return shared;
    auto own = std::make_unique<OpenedTrash>();
    openTrash(base + QLatin1String("/.Trash-") + uid, true, *own);
    if (!own->error) return own;
    why = own->error;
    tried = base + QLatin1String("/.Trash-") + uid;
    return nullptr;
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
    const QString home = homePath(), own = userTrashRoot();
    QString anchor;     // where the walk starts: the links above it are the system's or the user's choice
    QStringList below;  // the folders from there to the Trash, each opened without following a link
    bool onDisk = false; // a disk's Trash: the anchor is the disk's top
    bool shared = false; // in the disk's shared ".Trash"
    if (root == own || canonicalOrSelf(root) == canonicalOrSelf(own)) {
        if (own.startsWith(home + u'/')) {
            anchor = home;
            below = own.mid(home.size() + 1).split(u'/', Qt::SkipEmptyParts);
        } else {
            anchor = QFileInfo(own).path();
            below = {QFileInfo(own).fileName()};
        }
    } else {
        const QString uid = QString::number(::getuid());
        const QString name = QFileInfo(root).fileName(), parent = QFileInfo(root).path();
        onDisk = true;
        if (name == QLatin1String(".Trash-") + uid) {
            anchor = parent;
            below = {name};
        } else if (name == uid && QFileInfo(parent).fileName() == QLatin1String(".Trash")) {
            anchor = QFileInfo(parent).path();
            below = {QStringLiteral(".Trash"), name};
            shared = true;
        } else {
            out.error = EINVAL;
            out.notATrash = true;
            out.failed = root;
            return;
        }
    }
    const QString realAnchor = canonicalOrSelf(anchor);
    int fd = openFolderNoLinks(realAnchor);
    if (fd < 0) {
        out.error = errno;
        out.failed = realAnchor;
        return;
    }
    // A folder of a disk's Trash name counts only at the disk's top.
    if (onDisk && !isMountTop(realAnchor, fd)) {
        ::close(fd);
        out.error = EINVAL;
        out.notATrash = true;
        out.failed = root;
        return;
    }
    // Each folder of this user's; a disk's shared ".Trash" a real folder with the sticky bit instead,
    // whoever owns it: its owner lets every user keep a folder of their own in it.
    const uid_t me = ::geteuid();
    const auto mine = [me](const struct stat& st, qsizetype) { return st.st_uid == me; };
    QList<QByteArray> names;
    for (const QString& b : below)
        names << bytes(b);
    QString path = realAnchor == QLatin1String("/") ? QString() : realAnchor;
    if (shared) {
        // Never made here: it is the disk owner's to make.
        const int sticky = walkDown(fd, {names.takeFirst()}, false, 0, 0,
                                    [](const struct stat& st, qsizetype) { return (st.st_mode & S_ISVTX) != 0; });
        const int err = errno;
        ::close(fd);
        path += u'/' + below.takeFirst();
        if (sticky < 0) {
            out.error = err;
            out.failed = path;
            return;
        }
        fd = sticky;
    }
    qsizetype failed = 0;
    const int rootFd = walkDown(fd, names, create, 0700, 0700, mine, &failed);
    const int err = errno;
    ::close(fd);
    if (rootFd < 0) {
        out.error = err;
        out.foreign = err == EPERM;
        out.failed = path + u'/' + QStringList(below.mid(0, failed + 1)).join(u'/');
        return;
    }
    out.path = path + u'/' + below.join(u'/');
    out.root = rootFd;
    for (const auto& [name, target] : {std::pair{"files", &out.files}, std::pair{"info", &out.info}}) {
        *target = walkDown(out.root, {QByteArray(name)}, create, 0700, 0700, mine);
        if (*target < 0) {
            out.error = errno;
            out.foreign = out.error == EPERM;
            out.failed = out.path + u'/' + QLatin1String(name);
            return;
        }
    }
}

QString openTrashFailureText(const OpenedTrash& trash) {
    if (trash.notATrash)
        return QStringLiteral("«") + trash.failed + QStringLiteral("» — не Корзина: Kalvoro берёт файлы только из своей "
                                                                   "Корзины и Корзин дисков этого пользователя");
    if (trash.foreign) return foreignTrashText(trash.failed);
    // The kernel's word for a link opened as a folder ("not a folder", "too many links") names
    // neither the link nor the Trash.
    if (isLink(trash.failed)) return linkedTrashText(trash.failed);
    return Platform::systemErrorText(trash.error);
}

QString foreignTrashText(const QString& shown) {
    return QStringLiteral("«") + shown +
           QStringLiteral("» принадлежит другому пользователю: Kalvoro не кладёт файлы в эту Корзину, не берёт их "
                          "оттуда и не очищает её");
}

QStringList userTrashFolders() {
    QStringList out{userTrashRoot()};
    QStringList tops;
    for (const MountedVolume& v : mountedVolumes())
        tops << v.path;
    // A memory file system mounted in the home folder too: what was trashed from there went to its own.
    for (const QString& m : mountPointsInside(canonicalOrSelf(homePath())))
        if (!tops.contains(m)) tops << m;
    const QString uid = QString::number(::getuid());
    std::set<std::pair<dev_t, ino_t>> seen; // a disk mounted twice shows its Trash twice
    for (const QString& top : tops) {
        const QString base = top == QLatin1String("/") ? QString() : top;
        for (const QString& trash : {base + QLatin1String("/.Trash/") + uid, base + QLatin1String("/.Trash-") + uid}) {
            OpenedTrash opened;
            openTrash(trash, false, opened);
            struct stat st;
            // One whose "files" or "info" is missing, or a link, is still the user's: its emptying tells.
            if (opened.root >= 0 && !opened.foreign && ::fstat(opened.root, &st) == 0 &&
                seen.insert({st.st_dev, st.st_ino}).second)
                out << opened.path;
        }
    }
    return out;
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
        out.error = openTrashFailureText(*trash);
        out.failure = RoadFailure::system;
        out.errorNumber = trash->error;
        return out;
    }
    struct stat filesSt;
    int volumeError = 0; // what kept the item's own disk from giving it a Trash
    QString volumeTried; // the Trash folder the item's own disk could not give
    if (::fstat(trash->files, &filesSt) == 0 && filesSt.st_dev != item.st.st_dev)
        if (auto other = volumeTrash(itemPath, item.st.st_dev, volumeError, volumeTried)) trash = std::move(other);

    // Moved again, it would leave its record behind without it and take one naming the Trash as its
    // old place: what was there could no longer go back.
    if (liesIn(item, trash->root)) {
        out.error = QStringLiteral("уже лежит в Корзине");
        out.declined = true;
        return out;
    }

    const QByteArray deletionDate =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
    const QByteArray info =
        "[Trash Info]\nPath=" + QUrl::toPercentEncoding(itemPath, "/") + "\nDeletionDate=" + deletionDate + "\n";
    // Emptying (in this process or another) clears records whose item is gone; this one's item is
    // not there yet, so the records stay locked until it is.
    FolderLock records;
    if (records.take(trash->info, LOCK_SH, lockWaitMs) == EWOULDBLOCK) {
        out.error = trashBusyText();
        out.failure = RoadFailure::system;
        out.errorNumber = EWOULDBLOCK;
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
            out.failure = RoadFailure::system;
            out.errorNumber = errno;
            out.error = Platform::systemErrorText(errno);
            return out;
        }
        int err = writeAll(fd, info);
        const std::optional<ItemIdentity> recordIdentity = identityOfOpened(fd);
        if (!recordIdentity && !err) err = errno;
        if (::close(fd) != 0 && !err) err = errno;
        if (err) {
            ::unlinkat(trash->info, record.constData(), 0);
            out.error = Platform::systemErrorText(err);
            out.failure = RoadFailure::system;
            out.errorNumber = err;
            return out;
        }
        if (recordWrittenHook()) recordWrittenHook()();
        // Taken by its name, then checked in the Trash: only the judged item stays there.
        const QString files = trash->path + QLatin1String("/files");
        const RoadResult taken = takeItem(item, judged, trash->files, candidate, files, true);
        if (taken.failure == RoadFailure::none) {
            out.ok = true;
            out.trashPath = files + u'/' + QFile::decodeName(candidate);
            out.item = withBirthAt(trash->files, candidate.constData(), identityOf(item.st));
            out.record = *recordIdentity;
            out.deletionDate = QString::fromLatin1(deletionDate);
            return out;
        }
        ::unlinkat(trash->info, record.constData(), 0);
        if (taken.failure == RoadFailure::system && taken.error == EEXIST) continue;
        out.error = roadFailureText(taken);
        out.failure = taken.failure;
        out.errorNumber = taken.error;
        // Not being able to cross disks says less than why the item's own disk had no Trash for it: a
        // disk that is read-only; or one that gives this user no Trash while the home's Trash lies on
        // another disk (a bare "no access" would read as if about the item). Across disks a move would
        // be a copy of what was judged, not the item itself, so it stays where it is.
        if (taken.failure == RoadFailure::system && taken.error == EXDEV && volumeError && volumeError != EXDEV) {
            out.errorNumber = volumeError;
            out.error = volumeError == EROFS || volumeTried.isEmpty()
                            ? Platform::systemErrorText(volumeError)
                            : QStringLiteral("Корзина на другом диске, а своей Корзины на диске файла не завести («") +
                                  volumeTried + QStringLiteral("»: ") + Platform::systemErrorText(volumeError) + u')';
        }
        out.declined = taken.declined();
        return out;
    }
    out.error = Platform::systemErrorText(EEXIST);
    out.failure = RoadFailure::system;
    out.errorNumber = EEXIST;
    return out;
}

QString trashBusyText() {
    return QStringLiteral("Корзина занята: попробуйте ещё раз чуть позже");
}

void setRecordWrittenHookForTesting(std::function<void()> hook) {
    recordWrittenHook() = std::move(hook);
}

std::optional<TrashRecord> readTrashRecord(int infoFd, const QByteArray& name) {
    const int fd = ::openat(infoFd, (name + ".trashinfo").constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    QByteArray text;
    std::optional<ItemIdentity> identity;
    // A record is a few lines; anything else (a pipe, a huge file) is no record of ours.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 64 * 1024) {
        identity = identityOfOpened(fd);
        text.resize(qsizetype(st.st_size));
        if (::pread(fd, text.data(), size_t(text.size()), 0) != text.size()) text.clear();
    }
    ::close(fd);
    if (!identity) return std::nullopt;
    TrashRecord record;
    record.identity = *identity;
    bool inSection = false, hasPath = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inSection = line == "[Trash Info]";
            continue;
        }
        if (!inSection) continue;
        if (line.startsWith("Path=") && !hasPath) {
            record.path = QByteArray::fromPercentEncoding(line.mid(5));
            hasPath = true;
        } else if (line.startsWith("DeletionDate=") && record.deletionDate.isEmpty()) {
            record.deletionDate = line.mid(13);
        }
    }
    if (!hasPath) return std::nullopt;
    return record;
}

std::optional<QByteArray> trashedFrom(const QString& infoFolder, const QString& name) {
    const int info = ::open(bytes(infoFolder).constData(), kFolderFlags);
    if (info < 0) return std::nullopt;
    const std::optional<TrashRecord> record = readTrashRecord(info, bytes(name));
    ::close(info);
    if (!record) return std::nullopt;
    return record->path;
}

} // namespace Platform
