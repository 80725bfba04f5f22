#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/stat.h>

// The road every removal takes to the item it judged: the item's folder is opened from "/" one
// component at a time without following any link, and the item is looked at relative to that
// descriptor, so a folder swapped for a link after judging leads nowhere else. The item is then
// taken by its name into a folder no one else can reach and checked there: what arrived is what is
// acted on, whatever happens to the name meanwhile.
namespace Platform {

// The item a removal judged: its device and inode, and its birth where that was read. A file
// deleted and written again usually gets the freed inode number back: only the birth tells the
// newcomer from the file seen earlier. A birth not read (0) matches any.
struct ItemIdentity {
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t born = 0; // nanoseconds since the epoch; 0 where not read
    // The content's modification time the search saw (nanoseconds since the epoch), kept where the
    // content itself was compared; 0 where not. Not part of the identity: a file written over stays
    // the same item, but no longer holds what was compared, so the road declines it.
    int64_t modified = 0;
    // For a folder, the record of what it held when the search saw it (FolderContents.h); 0 where
    // none was kept. Not part of the identity either: a folder written into stays the same folder.
    uint64_t contents = 0;
    bool operator==(const ItemIdentity& o) const {
        return dev == o.dev && ino == o.ino && (born == 0 || o.born == 0 || born == o.born);
    }
};
inline ItemIdentity identityOf(const struct stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}
inline int64_t modifiedNs(const struct stat& st) {
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}
// The same with the birth of the entry `name` in the folder `dirfd`, where the file system keeps one.
ItemIdentity identityWithBirth(int dirfd, const char* name, const struct stat& st);
// `id` with the birth of the item at `path` (raw bytes, a final link not followed), where the file
// system keeps one and the item there is still `id`.
ItemIdentity withBirthAt(const char* path, ItemIdentity id);
// The same for the entry `name` of the open folder `dirfd`.
ItemIdentity withBirthAt(int dirfd, const char* name, ItemIdentity id);
// The identity of an item opened as `fd`, its birth included where kept: one call, as fstat would be.
// None (errno set) when it cannot be read.
std::optional<ItemIdentity> identityOfOpened(int fd);

// The folder holding the item at an absolute path of any length, every link on the way followed
// (the last component is not looked at), and the item's name in it: a descriptor (O_PATH, for the
// *at calls) or -1 with errno set.
int openParentFolder(const QString& path, QByteArray& name);

// Opens the folder at an absolute path without following any link on the way (openat2 with
// RESOLVE_NO_SYMLINKS where the kernel has it, else one O_NOFOLLOW step per component). A
// descriptor, or -1 with errno set (ELOOP or ENOTDIR where a link stands in the way).
int openFolderNoLinks(const QString& path);

// Walks down from the open folder `dir` (left open) through the folders `names`, one at a time, never
// following a link. With `create`, a missing folder is made with `mode` (the last with `lastMode`).
// `accept`, when given, judges each folder opened (its status and its index in `names`): one it refuses
// counts as EPERM. A descriptor of the last folder, or -1 with errno set (ELOOP where a link stands on
// the way, ENOTDIR where something else does) and `failedAt` set to the index that failed.
int walkDown(int dir, const QList<QByteArray>& names, bool create, mode_t mode, mode_t lastMode,
             const std::function<bool(const struct stat&, qsizetype)>& accept, qsizetype* failedAt = nullptr);

// The status of the item at an absolute path of any length (longer than PATH_MAX too): the links
// on the way are followed, the last component only with `followLast`. 0, or the errno.
int statPath(const QString& path, struct stat& st, bool followLast = false);

// The folder at an absolute path of any length with every link on the way resolved, as realpath
// gives it for short paths; none (errno set) when it cannot be reached.
std::optional<QString> realFolderPath(const QString& path);

// One item reached through its folder's descriptor.
class OpenedItem {
  public:
    OpenedItem() = default;
    OpenedItem(OpenedItem&& other) noexcept;
    OpenedItem& operator=(OpenedItem&& other) noexcept;
    ~OpenedItem();
    OpenedItem(const OpenedItem&) = delete;
    OpenedItem& operator=(const OpenedItem&) = delete;

    int parent = -1;   // the folder holding it
    QByteArray name;   // its name in that folder
    struct stat st {}; // the item itself, links not followed
};

// Why an item could not be reached or taken as judged.
enum class RoadFailure {
    none,
    pathChanged, // a folder on the way is no longer a folder (a link now, or gone)
    itemChanged, // another item stands where the judged one stood
    contentChanged, // the judged item is there, but written to since its content was compared
    gone,        // nothing stands there any more
    system,      // another error: see `error`
};
struct RoadResult {
    RoadFailure failure = RoadFailure::none;
    int error = 0; // errno for `system`; for `itemChanged`, why the other item could not be put back
    QString text;  // when set, says more than the failure's own text

    // The road itself declined: what it found was not what was judged, and it left that alone (or put
    // it back where it was). Nothing refused the road; a `system` failure did.
    bool declined() const {
        return failure == RoadFailure::pathChanged || failure == RoadFailure::gone ||
               failure == RoadFailure::contentChanged || (failure == RoadFailure::itemChanged && error == 0);
    }
};

// Whether the item whose status `st` was read as `name` of `dirfd` (or as a path, with AT_FDCWD) is
// still `judged`: none when it is, `itemChanged` for another item, `contentChanged` for one written since
// (a folder: one whose contents changed since, which walks it once).
RoadFailure compareWithJudged(int dirfd, const char* name, const struct stat& st, const ItemIdentity& judged);

// Reaches the item at `path` (absolute, standardised) and checks it is `judged` when given.
RoadResult openItem(const QString& path, const ItemIdentity* judged, OpenedItem& out);

// Moves the item by its name into `toDir` as `toName`, never replacing anything there, and checks
// that what arrived is the judged item. `toDir` must be a folder no one else can write (a private
// folder, the user's Trash): nothing can be swapped there. Another item that arrived instead goes
// back to the folder it came from and the result says the item was replaced; EEXIST is a `system`
// failure the caller may retry under another name. `toPath` names `toDir` in texts.
// With `openOwnFolder`, a folder of the user's own without write permission moves too
// (renameOpeningOwnFolder).
RoadResult takeItem(const OpenedItem& item, const ItemIdentity& judged, int toDir, const QByteArray& toName,
                    const QString& toPath, bool openOwnFolder = false);

// renameNoReplaceAt, and where that meets EACCES on a folder of the user's own (when `judged` is
// given, that very item) that its owner may not write: the folder is given its owner's write
// permission for the move, and its mode put back after. 0, or the errno.
int renameOpeningOwnFolder(int fromDir, const char* from, int toDir, const char* to, bool intoPrivate = false,
                           const ItemIdentity* judged = nullptr);
// Gives a folder of the user's own (never through a link; when `judged` is given, only that very
// folder) its owner's read, write and search permission, so that what is in it can be listed and
// removed; anything else is left as it is.
void openUpOwnFolder(int dirfd, const char* name, const ItemIdentity* judged = nullptr);

// Puts an item from `fromDir` back into `toDir`: as `name`, or as "name 2", "name 3"… when that is
// taken, never replacing anything. The name it got, or none (errno set).
std::optional<QByteArray> putBack(int fromDir, const QByteArray& fromName, int toDir, const QByteArray& name);

// A name made unique by a number ("name 2.txt", "name 3.txt"…; attempt 1 is the name itself), the
// extension kept, cut to at most `room` bytes without splitting a UTF-8 sequence.
QByteArray numberedName(const QByteArray& name, int attempt, qsizetype room = 255);

// A folder of our own made in `parent` for one removal: mode 0700, so no other user can reach into
// it. Removed on destruction when it is still ours and empty. Never made in a folder nothing can be
// taken out of (append-only or immutable): error() is EPERM then.
class PrivateFolder {
  public:
    explicit PrivateFolder(int parent);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    int fd() const { return fd_; }
    int error() const { return error_; } // errno when it could not be made
    const QByteArray& name() const { return name_; }

  private:
    int parent_ = -1;
    int fd_ = -1;
    int error_ = 0;
    QByteArray name_;
    ItemIdentity identity_;
};

// The text shown for a road failure (`system` gives the errno's description).
QString roadFailureText(const RoadResult& result);

// Renames without ever replacing what is at `to`: 0, or the errno (EEXIST when `to` exists). Where
// the file system cannot refuse a name atomically, a file is linked and then unlinked from `from`
// (so `fromDir` must be a folder no one else writes), unless `intoPrivate` says `toDir` is such a
// folder: then a plain rename follows a check of `to`.
int renameNoReplace(const QString& from, const QString& to);
int renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to, bool intoPrivate = false);

// The folder an operation writes into, held open: the path through the process's own descriptor leads
// to it wherever it moves, and never to what takes its name meanwhile (a link to another folder).
class HeldFolder {
  public:
    explicit HeldFolder(const QString& path);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // −1 (errno set) when the folder could not be opened.
    int fd() const { return fd_; }
    // The path to work under.
    QString path() const { return anchored_.isEmpty() ? plain_ : anchored_; }
    // The item `name` in it, by the path the user sees now.
    QString shown(const QString& name) const;

  private:
    QString plain_;
    QString anchored_;
    int fd_ = -1;
};

// Tests only: called after judging, right before an item is acted on.
void setBeforeActHookForTesting(std::function<void(const QString& path)> hook);
void beforeAct(const QString& path);

} // namespace Platform
