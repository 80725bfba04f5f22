/*
 * Moves and inspects files through descriptors rather than path text, so that a link or a swapped
 * item between a check and an act is noticed. openItem opens an item's parent folder refusing any
 * link on the way, stats the leaf without following it and compares it with a judged identity:
 * device, inode, and optionally birth time, modification time and a folder contents record.
 * takeItem then renames the leaf without replacing into a private folder made by PrivateFolder,
 * checks that what arrived is the judged item, and puts anything else back under a numbered name.
 * Renames fall back to check-then-rename or link-then-unlink where the no-replace flag is refused,
 * and an own folder lacking owner write is given it briefly so it can move. roadFailureText turns
 * a RoadResult into the message shown, and beforeAct runs a test hook just before an act.
 */
#include "Platform/ItemRoad.h"

#include "Platform/FileErrors.h"
#include "Platform/FolderContents.h"

#include <QFile>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Platform {

namespace {

// Set once openat2 is found filtered or missing here, so every later call goes straight to the
// component walk; atomic because any thread may open folders.
std::atomic<bool> noOpenat2{false};
// Guards actHook only; the hook itself runs outside it.
std::mutex hookLock;
std::function<void(const QString&)> actHook;

// Flags for every folder step: O_NOFOLLOW makes a link at that step fail instead of being
// followed, and O_DIRECTORY refuses anything that is not a folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One component at a time from "/", each opened without following a link.
int openByComponents(const QByteArray& path) {
    // Each step's descriptor replaces the previous one, which is closed as soon as the next is
    // open, so at most two are held; an empty path or "/" yields "/" itself.
    int fd = ::open("/", kFolderFlags);
    if (fd < 0) return -1;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") { // standardised paths hold none; refuse rather than climb
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        const int next = ::openat(fd, part.constData(), kFolderFlags);
        // Saved before close, which may overwrite errno.
        const int err = errno;
        ::close(fd);
        if (next < 0) {
            errno = err;
            return -1;
        }
        fd = next;
    }
    return fd;
}

constexpr int kMaxLinks = 40; // as the kernel allows on one lookup

// The folder at `path` (absolute, any length) reached one component at a time, every link on the way
// followed and spliced into the rest, so the text of the real path is known as realpath would give
// it: a descriptor (O_PATH) and that text, or -1 with errno set.
int resolveFolder(const QByteArray& path, QByteArray& real) {
    // O_PATH is enough, since each descriptor only serves as the base of the next lookup and is
    // never read.
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    // The text grows by "/part" per real folder, e.g. "/home" then "/home/u"; a ".." drops the
    // last "/part".
    QByteArray out; // empty stands for "/"
    std::deque<QByteArray> rest;
    // A work list rather than a plain loop, so a link's target can be pushed in front of what is
    // left; the empty part before a leading slash is skipped.
    for (const QByteArray& part : path.split('/'))
        rest.push_back(part);
    int links = 0;
    const auto fail = [&fd](int err) {
        ::close(fd);
        errno = err;
        return -1;
    };
    const auto step = [&fd](int next) {
        ::close(fd);
        fd = next;
    };
    while (!rest.empty()) {
        const QByteArray part = rest.front();
        rest.pop_front();
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") {
            // Every component so far is a real folder: its parent on disk is its parent in the text.
            const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (up < 0) return fail(errno);
            step(up);
            // E.g. "/a/b" becomes "/a", and "/a" becomes empty, which stands for "/".
            out.truncate(std::max<qsizetype>(0, out.lastIndexOf('/')));
            continue;
        }
        struct stat st;
        if (::fstatat(fd, part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) return fail(ELOOP);
            // Sized from the link's recorded length plus one; a read that fills the whole buffer
            // may have been cut short, so the buffer doubles until a read comes back shorter.
            QByteArray target(qsizetype(st.st_size) + 1, Qt::Uninitialized);
            ssize_t n;
            while ((n = ::readlinkat(fd, part.constData(), target.data(), size_t(target.size()))) ==
                   ssize_t(target.size()))
                target.resize(target.size() * 2);
            if (n < 0) return fail(errno);
            target.truncate(qsizetype(n));
            const QList<QByteArray> parts = target.split('/');
            // Pushed in reverse so the target is walked in order: walking "a/l/b" where l holds
            // "x/y" continues with x, y, b, under the folder holding l.
            for (auto it = parts.rbegin(); it != parts.rend(); ++it)
                rest.push_front(*it);
            // An absolute target restarts the walk and the text at "/".
            if (target.startsWith('/')) {
                const int top = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (top < 0) return fail(errno);
                step(top);
                out.clear();
            }
            continue;
        }
        // Anything that is neither a link nor a folder cannot lie on a folder's path.
        if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
        const int next = ::openat(fd, part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return fail(errno);
        step(next);
        out += '/' + part;
    }
    real = out.isEmpty() ? QByteArray("/") : out;
    return fd;
}

// Renames without replacing: 0 or the errno.
int renameAt(int fromDir, const char* f, int toDir, const char* t, bool intoPrivate) {
    // Returns 0 or the errno; EINVAL or ENOSYS means the kernel or file system refuses the flag,
    // and only these lead to the fallbacks below.
    if (::renameat2(fromDir, f, toDir, t, RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return err;
    // File systems without the flag. Into a folder only we can write, nothing can take the name
    // between the check and the rename.
    struct stat st;
    if (intoPrivate) {
        if (::fstatat(toDir, t, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
        return ::renameat(fromDir, f, toDir, t) == 0 ? 0 : errno;
    }
    // Elsewhere a hard link refuses an existing name just as atomically; the name it leaves is in a
    // folder of ours.
    if (::fstatat(fromDir, f, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // A hard link is only tried for a non-folder, since folders cannot be hard-linked; a folder
    // falls through to check-then-rename.
    if (!S_ISDIR(st.st_mode)) {
        if (::linkat(fromDir, f, toDir, t, 0) != 0) return errno;
        if (::unlinkat(fromDir, f, 0) != 0) {
            // The original stays: the new name goes again, so nothing reads as moved.
            const int unlinkErr = errno;
            ::unlinkat(toDir, t, 0);
            return unlinkErr;
        }
        return 0;
    }
    if (::fstatat(toDir, t, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(fromDir, f, toDir, t) == 0 ? 0 : errno;
}

// Sets the mode of an item held by an O_PATH descriptor: the very item, wherever it moved.
bool chmodHeld(int fd, mode_t mode) {
    // fchmod refuses O_PATH descriptors, so the mode is set through the descriptor's /proc link,
    // which leads to the held item itself.
    return ::chmod(("/proc/self/fd/" + QByteArray::number(fd)).constData(), mode) == 0;
}

} // namespace

int renameOpeningOwnFolder(int fromDir, const char* from, int toDir, const char* to, bool intoPrivate,
                           const ItemIdentity* judged) {
    // Only EACCES is retried; any other result, including success, is returned as it is.
    int err = renameAt(fromDir, from, toDir, to, intoPrivate);
    if (err != EACCES) return err;
    // Moving a folder to another folder rewrites its "..": the kernel asks for write permission on
    // the folder itself. The owner may give that; anyone else's folder stays refused.
    const int fd = ::openat(fromDir, from, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return err;
    struct stat st;
    // The retry needs all of: a folder (not a link), owned by the effective user, lacking owner
    // write, and, when judged is given, the judged item.
    const bool own = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                     !(st.st_mode & S_IWUSR) && (!judged || identityOf(st) == *judged);
    if (own && chmodHeld(fd, (st.st_mode & 07777) | S_IWUSR)) {
        err = renameAt(fromDir, from, toDir, to, intoPrivate);
        // The original mode is put back whether or not the second rename worked.
        chmodHeld(fd, st.st_mode & 07777);
    }
    ::close(fd);
    return err;
}

// Gives the owner read, write and search on its own folder when any is missing, under the same
// ownership and identity checks as the rename above; failures are silent.
void openUpOwnFolder(int dirfd, const char* name, const ItemIdentity* judged) {
    const int fd = ::openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (!judged || identityOf(st) == *judged) && (st.st_mode & S_IRWXU) != S_IRWXU)
        chmodHeld(fd, (st.st_mode & 07777) | S_IRWXU);
    ::close(fd);
}

int walkDown(int dir, const QList<QByteArray>& names, bool create, mode_t mode, mode_t lastMode,
             const std::function<bool(const struct stat&, qsizetype)>& accept, qsizetype* failedAt) {
    // A duplicate, so the caller's descriptor stays open and owned by the caller; with no names
    // the duplicate itself is returned.
    int fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    for (qsizetype i = 0; fd >= 0 && i < names.size(); ++i) {
        const char* name = names[i].constData();
        int next = ::openat(fd, name, kFolderFlags);
        // The last name gets lastMode, the rest mode; EEXIST means another made it meanwhile, and
        // the open is simply tried again.
        if (next < 0 && errno == ENOENT && create &&
            (::mkdirat(fd, name, i + 1 == names.size() ? lastMode : mode) == 0 || errno == EEXIST))
            next = ::openat(fd, name, kFolderFlags);
        int err = errno;
        struct stat st;
        // A failed open is refined by looking at the name without following it: a link reports
        // ELOOP, anything else that is no folder reports ENOTDIR.
        if (next < 0 && (err == ENOTDIR || err == ELOOP) && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            err = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        // A folder that accept rejects, or that cannot be stat-ed, ends the walk with EPERM.
        if (next >= 0 && accept && (::fstat(next, &st) != 0 || !accept(st, i))) {
            ::close(next);
            next = -1;
            err = EPERM;
        }
        ::close(fd);
        fd = next;
        if (fd < 0) {
            // failedAt gets the index of the name that failed, e.g. 2 when the third name could
            // not be opened.
            if (failedAt) *failedAt = i;
            errno = err;
        }
    }
    return fd;
}

// Returns 0 or the errno rather than -1, so callers need not read errno.
int statPath(const QString& path, struct stat& st, bool followLast) {
    const QByteArray bytes = QFile::encodeName(path);
    if ((followLast ? ::stat(bytes.constData(), &st) : ::lstat(bytes.constData(), &st)) == 0) return 0;
    if (errno != ENAMETOOLONG) return errno;
    // Longer than the kernel takes at once: the folder is reached step by step.
    const qsizetype slash = bytes.lastIndexOf('/');
    if (slash < 0) return ENAMETOOLONG;
    QByteArray real;
    const int fd = resolveFolder(bytes.left(slash), real);
    if (fd < 0) return errno;
    const QByteArray name = bytes.mid(slash + 1);
    // A trailing slash leaves an empty name, and the folder itself is then stat-ed through ".".
    const int err = ::fstatat(fd, name.isEmpty() ? "." : name.constData(), &st,
                              followLast ? 0 : AT_SYMLINK_NOFOLLOW) == 0
                        ? 0
                        : errno;
    ::close(fd);
    return err;
}

int openParentFolder(const QString& path, QByteArray& name) {
    const QByteArray bytes = QFile::encodeName(path);
    const qsizetype slash = bytes.lastIndexOf('/');
    // No slash, or a trailing slash, leaves no name to split off.
    if (slash < 0 || slash == bytes.size() - 1) {
        errno = EINVAL;
        return -1;
    }
    name = bytes.mid(slash + 1);
    QByteArray real;
    return resolveFolder(slash == 0 ? QByteArray("/") : bytes.left(slash), real);
}

std::optional<QString> realFolderPath(const QString& path) {
    QByteArray real;
    const int fd = resolveFolder(QFile::encodeName(path), real);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    return QFile::decodeName(real);
}

int openFolderNoLinks(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || bytes[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    // Paths of 4000 bytes or more skip openat2, keeping clear of the kernel's single-lookup limit;
    // the component walk has none.
    if (bytes.size() < 4000 && !noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = uint64_t(kFolderFlags);
        // Refuses a link anywhere on the path, including /proc's descriptor links.
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, bytes.constData(), &how, sizeof how);
        if (fd >= 0) return int(fd);
        // ENOSYS means the call is missing and EPERM that a filter blocks it; any other error,
        // such as ELOOP from a link, is a real answer.
        if (errno != ENOSYS && errno != EPERM) return -1;
        noOpenat2.store(true); // filtered or missing here: the steps below do the same
    }
    return openByComponents(bytes);
}

// The source gives up its descriptor, so only one object ever closes it.
OpenedItem::OpenedItem(OpenedItem&& o) noexcept : parent(o.parent), name(std::move(o.name)), st(o.st) {
    o.parent = -1;
}

OpenedItem& OpenedItem::operator=(OpenedItem&& o) noexcept {
    if (this != &o) {
        // The descriptor held so far is closed before another is taken, so none leaks.
        if (parent >= 0) ::close(parent);
        parent = o.parent;
        name = std::move(o.name);
        st = o.st;
        o.parent = -1;
    }
    return *this;
}

OpenedItem::~OpenedItem() {
    if (parent >= 0) ::close(parent);
}

ItemIdentity identityWithBirth(int dirfd, const char* name, const struct stat& st) {
    ItemIdentity id = identityOf(st);
    struct statx sx;
    // Birth time is used only if the name still holds the inode st describes, so another item's
    // birth is never mixed in.
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_INO, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME) && sx.stx_ino == st.st_ino)
        id.born = int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return id;
}

ItemIdentity withBirthAt(const char* path, ItemIdentity id) {
    return withBirthAt(AT_FDCWD, path, id);
}

ItemIdentity withBirthAt(int dirfd, const char* name, ItemIdentity id) {
    struct statx sx;
    // An identity without an inode is returned unchanged; inode and device must both match for the
    // birth time to be added.
    if (id.ino && ::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_INO, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME) && sx.stx_ino == id.ino &&
        uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor)) == id.dev)
        id.born = int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return id;
}

std::optional<ItemIdentity> identityOfOpened(int fd) {
    struct statx sx;
    // An empty path with AT_EMPTY_PATH stats the descriptor's own item.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0) return std::nullopt;
    ItemIdentity id{uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor)), uint64_t(sx.stx_ino)};
    if (sx.stx_mask & STATX_BTIME) id.born = int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return id;
}

RoadFailure compareWithJudged(int dirfd, const char* name, const struct stat& st, const ItemIdentity& judged) {
    // Birth time takes part in the comparison only when the judged identity carries one.
    const ItemIdentity now = judged.born ? identityWithBirth(dirfd, name, st) : identityOf(st);
    if (now != judged) return RoadFailure::itemChanged;
    // Checked in this order, so a different item reports itemChanged even if its time also
    // differs.
    if (judged.modified && modifiedNs(st) != judged.modified) return RoadFailure::contentChanged;
    if (judged.contents && S_ISDIR(st.st_mode)) {
        // The folder looked at, not whatever the name leads to by the time it is walked.
        const int fd = ::openat(dirfd, name, kFolderFlags);
        if (fd < 0) {
            const int err = errno;
            if (err == ENOENT) return RoadFailure::gone;
            return err == ENOTDIR || err == ELOOP ? RoadFailure::itemChanged : RoadFailure::contentChanged;
        }
        struct stat opened;
        std::optional<uint64_t> now;
        const bool same = ::fstat(fd, &opened) == 0 && identityOf(opened) == identityOf(st);
        // Contents are read only from the opened folder confirmed to be the item stat-ed, not from
        // whatever the name now leads to.
        if (same) now = contentsRecordOf(fd);
        ::close(fd);
        if (!same) return RoadFailure::itemChanged;
        if (!now || *now != judged.contents) return RoadFailure::contentChanged;
    }
    return RoadFailure::none;
}

RoadResult openItem(const QString& path, const ItemIdentity* judged, OpenedItem& out) {
    // Only the last component is the item; "." or ".." there, an empty name or no slash at all is
    // refused as EINVAL.
    const int slash = path.lastIndexOf(u'/');
    const QString name = path.mid(slash + 1);
    if (slash < 0 || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {RoadFailure::system, EINVAL};
    const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
    OpenedItem item;
    item.parent = openFolderNoLinks(folder);
    if (item.parent < 0) {
        const int err = errno;
        // A link or a non-folder on the way, which the link-refusing open reports, means the path
        // no longer is what was checked.
        if (err == ELOOP || err == ENOTDIR || err == EXDEV) return {RoadFailure::pathChanged, err};
        return {err == ENOENT ? RoadFailure::gone : RoadFailure::system, err};
    }
    item.name = QFile::encodeName(name);
    // The leaf itself is not followed: a link there is the item, not its target.
    if (::fstatat(item.parent, item.name.constData(), &item.st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        return {err == ENOENT ? RoadFailure::gone : RoadFailure::system, err};
    }
    if (judged)
        if (const RoadFailure changed = compareWithJudged(item.parent, item.name.constData(), item.st, *judged);
            changed != RoadFailure::none)
            return {changed, 0};
    // out is assigned only on success, so on failure it keeps whatever it held.
    out = std::move(item);
    return {};
}

RoadResult takeItem(const OpenedItem& item, const ItemIdentity& judged, int toDir, const QByteArray& toName,
                    const QString& toPath, bool openOwnFolder) {
    // Into the private folder without replacing; ENOENT means the item left its place before the
    // rename.
    if (const int err = openOwnFolder ? renameOpeningOwnFolder(item.parent, item.name.constData(), toDir,
                                                               toName.constData(), true, &judged)
                                      : renameAt(item.parent, item.name.constData(), toDir, toName.constData(), true))
        return {err == ENOENT ? RoadFailure::gone : RoadFailure::system, err};
    struct stat st;
    // The moved item is compared with the judged identity once more, since the name may have been
    // swapped between the check and the rename.
    if (::fstatat(toDir, toName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && identityOf(st) == judged)
        return {};
    // The name led to another item by the time it was moved: that one goes back untouched.
    if (const auto as = putBack(toDir, toName, item.parent, item.name)) {
        // Put back under its own name the text is plain; under a numbered name the user-facing
        // message names the new one.
        if (*as == item.name) return {RoadFailure::itemChanged, 0};
        return {RoadFailure::itemChanged, 0,
                QStringLiteral("на месте проверенного файла оказался другой; Kalvoro вернул его в ту же папку "
                               "под именем «") +
                    QFile::decodeName(*as) + QStringLiteral("» и больше ничего не тронул")};
    }
    const int err = errno;
    return {RoadFailure::itemChanged, err,
            QStringLiteral("на месте проверенного файла оказался другой, и вернуть его не удалось (") +
                Platform::systemErrorText(err) + QStringLiteral("): он лежит в «") + toPath + u'/' +
                QFile::decodeName(toName) + QStringLiteral("»")};
}

std::optional<QByteArray> putBack(int fromDir, const QByteArray& fromName, int toDir, const QByteArray& name) {
    // Attempt 1 tries the name unchanged, then "name 2", "name 3" and so on up to 1000; each taken
    // name gives EEXIST and the next is tried.
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const QByteArray candidate = numberedName(name, attempt);
        // Not into a private folder, so renameAt uses the fallback meant for shared folders, and
        // no judged identity limits opening an own folder.
        const int err = renameOpeningOwnFolder(fromDir, fromName.constData(), toDir, candidate.constData(), false);
        if (err == 0) return candidate;
        if (err != EEXIST) {
            errno = err;
            return std::nullopt;
        }
    }
    errno = EEXIST;
    return std::nullopt;
}

QByteArray numberedName(const QByteArray& name, int attempt, qsizetype room) {
    QByteArray stem = name, ext;
    const qsizetype dot = name.lastIndexOf('.');
    // The extension is split off only when the dot is not first and, dot included, it is at most
    // 16 bytes: "report.txt" at attempt 3 gives "report 3.txt", while ".bashrc" stays one stem.
    if (dot > 0 && name.size() - dot <= 16) {
        stem = name.left(dot);
        ext = name.mid(dot);
    }
    const QByteArray suffix = (attempt > 1 ? QByteArray(" ") + QByteArray::number(attempt) : QByteArray()) + ext;
    const qsizetype left = room - suffix.size();
    // When stem plus suffix exceeds room, the stem is cut: room 10, "abcdefghij.txt" at attempt 2
    // gives suffix " 2.txt" (6 bytes), so the stem keeps 4 and the result is "abcd 2.txt".
    if (stem.size() > left) {
        stem.truncate(std::max<qsizetype>(0, left));
        // Continuation bytes at the cut are dropped, then the lead byte they followed, so no
        // partial UTF-8 sequence is left; the last character goes whole.
        while (!stem.isEmpty() && (uchar(stem.back()) & 0xC0) == 0x80)
            stem.chop(1); // no cut UTF-8 sequence
        if (!stem.isEmpty() && uchar(stem.back()) >= 0xC0) stem.chop(1);
    }
    return stem + suffix;
}

PrivateFolder::PrivateFolder(int parent) : parent_(parent) {
    // Entries of an append-only folder can be made but never taken out again: ours would stay behind.
    int flags = 0;
    if (::ioctl(parent, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL))) {
        error_ = EPERM;
        return;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A random 64-bit number in base 36 after a fixed hidden prefix; a collision just draws
        // again.
        const QByteArray name =
            ".kalvoro-" + QByteArray::number(quint64(QRandomGenerator::global()->generate64()), 36);
        // Any error other than EEXIST ends the attempt and is kept in error_.
        if (::mkdirat(parent, name.constData(), 0700) != 0) {
            if (errno == EEXIST) continue;
            error_ = errno;
            return;
        }
        const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        // The name must still hold the folder just made: ours, a folder, not a link.
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
            if (fd >= 0) ::close(fd);
            continue;
        }
        ::fchmod(fd, 0700); // whatever the umask took
        fd_ = fd;
        name_ = name;
        identity_ = identityOf(st);
        return;
    }
    // All 100 draws failed to yield a usable folder.
    error_ = EEXIST;
}

PrivateFolder::~PrivateFolder() {
    if (fd_ < 0) return;
    struct stat st;
    // Removed only if the name still holds the very folder made; AT_REMOVEDIR removes an empty
    // folder only, so one with items left in it stays.
    if (::fstatat(parent_, name_.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && identityOf(st) == identity_)
        ::unlinkat(parent_, name_.constData(), AT_REMOVEDIR);
    ::close(fd_);
}

QString roadFailureText(const RoadResult& result) {
    // A text carried by the result wins over the stock ones.
    if (!result.text.isEmpty()) return result.text;
    switch (result.failure) {
    case RoadFailure::none:
        return {};
    case RoadFailure::pathChanged:
        return QStringLiteral("путь к файлу изменился после проверки (в нём ссылка вместо папки), "
                              "Kalvoro ничего не тронул");
    case RoadFailure::itemChanged:
        return QStringLiteral("на месте проверенного файла теперь другой, Kalvoro ничего не тронул");
    case RoadFailure::contentChanged:
        return QStringLiteral("файл изменился после поиска, Kalvoro ничего не тронул");
    case RoadFailure::gone:
        return QStringLiteral("файла уже нет на месте");
    case RoadFailure::system:
        break;
    }
    // Only system failures reach here, described by their errno.
    return Platform::systemErrorText(result.error);
}

int renameNoReplace(const QString& from, const QString& to) {
    // Path-based, and not into a private folder, so the link-then-unlink fallback applies where
    // the flag is refused.
    return renameAt(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                    false);
}

int renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to, bool intoPrivate) {
    return renameAt(fromDir, from, toDir, to, intoPrivate);
}

HeldFolder::HeldFolder(const QString& path) : plain_(path) {
    // Opened by plain path, so links in it are followed; the descriptor holds the folder it
    // reached.
    fd_ = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    // By the process's number, not "self": a tool started on a path below it reaches the folder too.
    const QString anchored =
        QStringLiteral("/proc/") + QString::number(::getpid()) + QStringLiteral("/fd/") + QString::number(fd_);
    struct stat held, seen;
    // Where the system shows no descriptors as paths, the plain path is all there is.
    if (::fstat(fd_, &held) == 0 && ::stat(QFile::encodeName(anchored).constData(), &seen) == 0 &&
        held.st_dev == seen.st_dev && held.st_ino == seen.st_ino)
        anchored_ = anchored;
}

HeldFolder::~HeldFolder() {
    if (fd_ >= 0) ::close(fd_);
}

QString HeldFolder::shown(const QString& name) const {
    if (anchored_.isEmpty()) return plain_ + u'/' + name;
    char target[PATH_MAX];
    // The link's target is the folder's current path, so a moved folder is shown where it now is;
    // an unreadable, overlong or relative target falls back to the plain path.
    const ssize_t n = ::readlink(QFile::encodeName(anchored_).constData(), target, sizeof target);
    if (n <= 0 || n >= ssize_t(sizeof target) || target[0] != '/') return plain_ + u'/' + name;
    const QString now = QFile::decodeName(QByteArray(target, int(n)));
    // At the root the path would otherwise read "//name".
    return (now == QLatin1String("/") ? QString() : now) + u'/' + name;
}

void setBeforeActHookForTesting(std::function<void(const QString&)> hook) {
    std::lock_guard g(hookLock);
    actHook = std::move(hook);
}

void beforeAct(const QString& path) {
    std::function<void(const QString&)> hook;
    {
        std::lock_guard g(hookLock);
        // The hook is copied under the lock and run outside it, so it may replace the hook without
        // deadlock, and replacing it mid-run does not destroy the running copy.
        hook = actHook;
    }
    if (hook) hook(path);
}

} // namespace Platform
