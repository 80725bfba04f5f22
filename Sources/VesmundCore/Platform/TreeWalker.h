#pragma once
// The one tree walker of the engine: every scanner, the size rule and the recursive erase walk
// through it. It works on raw name bytes relative to open folder descriptors (getdents64 + fstatat,
// links never followed), so trees deeper than PATH_MAX and names that are not UTF-8 still count.
//
// Use:
//     struct Sum : Platform::WalkVisitor {
//         std::atomic<qint64> total{0};
//         bool visit(Platform::WalkFolder& folder, const Platform::WalkEntry& e) override {
//             if (S_ISREG(e.st.st_mode)) folder.bytes += e.st.st_blocks * 512; // per-folder tally
//             return S_ISDIR(e.st.st_mode);                                   // true: walk into it
//         }
//         void listed(Platform::WalkFolder& folder) override { total += folder.bytes; }
//     } sum;
//     Platform::WalkOptions options;
//     options.progress = &progress; // its cancel flag stops the walk
//     const Platform::WalkStats stats = Platform::walkTree(AT_FDCWD, "/some/folder", sum, options);
//     // stats.errors: folders that could not be opened or read to their end
//
// Folders are listed by a small pool of threads (work taken from one shared stack), so callbacks
// may run on several threads at once; the entries of one folder come from one thread, in listing
// order. Only a bounded number of folder descriptors stay open whatever the tree's depth or width:
// a listed folder keeps its descriptor while its subfolders wait, so each of them opens by its own
// name; past that bound a folder is reopened from an anchored ancestor. Either way the opened folder
// is checked to be the one listed (device and inode).
// With `linksOnce`, regular files with several links are handed to link() after their folder's
// listing, one by one in the order a one-thread depth-first walk meets them, so results do not depend
// on threads; each as soon as everything before it in that order is walked (while other folders may
// still be listed), and a folder with such links below is left once that order has passed it.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <type_traits>

class ScanProgress;

namespace Platform {

// Reads one folder's entries straight from the kernel (getdents64), names as raw bytes.
class DirReader {
  public:
    // Opens `name` relative to `dirfd` (AT_FDCWD for a path) without following a final link.
    DirReader(int dirfd, const char* name);
    explicit DirReader(const QString& path);
    // Takes over an open folder descriptor; with `buffer` (kBufferSize bytes, the caller's, outliving
    // the reader) the entries are read into it instead of a buffer of the reader's own.
    static DirReader adopt(int fd, char* buffer = nullptr);
    static constexpr long kBufferSize = 32 * 1024;
    DirReader(DirReader&& other) noexcept;
    ~DirReader();
    DirReader(const DirReader&) = delete;
    DirReader& operator=(const DirReader&) = delete;
    DirReader& operator=(DirReader&&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Hands the descriptor over to the caller, who closes it; the reader is then closed.
    int release();
    // The next entry other than "." and ".."; false at the end or on a read error. `type` is the
    // d_type (DT_UNKNOWN where the file system does not fill it in).
    bool next(const char*& name, unsigned char& type);
    // The inode the folder gives its own "." entry, read before any entry is taken (the first batch
    // is read for it); 0 when that batch holds no "." or could not be read.
    uint64_t selfInode();
    // The errno of a failed open or read; 0 when the folder was read to its end (or is still read).
    int error() const { return error_; }

  private:
    DirReader() = default;
    int fd_ = -1;
    int error_ = 0;
    bool ownsBuf_ = true;
    char* buf_ = nullptr;
    long len_ = 0;
    long pos_ = 0;
};

class WalkRun;

// One folder of the walk. The visitor keeps its own state for it in `data`, or adds up in the two
// free tallies. Siblings may be left at the same time: a leave() that writes into the parent's
// state writes only its own part.
class WalkFolder {
  public:
    WalkFolder* parent = nullptr; // none for the root
    std::string name;             // raw bytes; the root holds the path (or name) it was given
    size_t index = 0;             // its position in the parent's listing
    int depth = 0;                // 0 for the root
    uint64_t dev = 0, ino = 0;
    void* data = nullptr;
    int64_t files = 0, bytes = 0;
    // Set by the parent's listed() (which runs before any subfolder is listed): the folder is left
    // without being listed, for a visitor that can only decide once it has seen all its siblings.
    bool skip = false;

    // The folder's path as raw bytes (relative when the walk started relative to a descriptor).
    std::string path() const;
    // The folder opened again (only while the walk runs), checked to be the very folder that was
    // listed: a descriptor, or -1 with errno set (ESTALE when something else now stands there).
    int open() const;

  private:
    friend class WalkRun;
    WalkRun* run_ = nullptr;
};

// One entry of a folder, as the visitor sees it.
struct WalkEntry {
    int dirfd;             // the open folder; valid during the call only
    const char* name;      // raw bytes
    const struct stat& st; // the entry itself, links not followed
    size_t index;          // position in the folder's listing
    bool linkPending;      // linksOnce: a file with several links, to be decided in link()
};

// A file with several links kept for link().
struct WalkLink {
    std::string name;
    struct stat st;
    size_t index;
};

class WalkVisitor {
  public:
    virtual ~WalkVisitor() = default;
    // One entry of `folder`. For a folder, true walks into it; for a pending link, true keeps it for
    // link(); otherwise the answer is ignored.
    virtual bool visit(WalkFolder& folder, const WalkEntry& entry) = 0;
    // A folder about to be walked (the root first): the place to set its `data`.
    virtual void enter(WalkFolder& /*folder*/) {}
    // Asked just before a folder is listed: false leaves it unlisted, as `skip` does (a visitor that
    // learned, since it met the folder, that nothing in it is needed any more).
    virtual bool stillWanted(WalkFolder& /*folder*/) { return true; }
    // The folder's own entries were all visited (on the thread that listed them).
    virtual void listed(WalkFolder& /*folder*/) {}
    // A kept link, after its folder's listing, one at a time in one-thread depth-first walk order.
    virtual void link(WalkFolder& /*folder*/, const WalkLink& /*file*/) {}
    // The folder and everything below it are done; children are left before their parent.
    virtual void leave(WalkFolder& /*folder*/) {}
    // The folder could not be opened, or its listing failed part way (what came before was visited).
    virtual void error(WalkFolder& /*folder*/, int /*err*/) {}
};

struct WalkOptions {
    // 0: one per usable core, at most 8 (more while the listings wait for the disk); 1: the calling
    // thread alone
    int threads = 0;
    ScanProgress* progress = nullptr; // cancel flag checked every few hundred entries
    bool followRoot = false;          // a link at the root itself is followed
    bool everyEntry = false;          // also hand links, devices, pipes and sockets to visit()
    bool linksOnce = false;           // files with several links go through link()
    // Where the folders that could not be opened or read to their end are told by their path (not
    // one gone meanwhile, nor a root that is a file or a link).
    ScanProgress* unreadable = nullptr;
    // Bytes the walk keeps beside every folder for the visitor's own state (0: none). `data` then
    // points to them (aligned for any type) from enter() to leave(): the visitor builds its state
    // there and takes it down in leave(), and folder and state come in one allocation.
    size_t folderData = 0;
};

struct WalkStats {
    bool opened = false; // the root could be opened
    bool cancelled = false;
    int errors = 0;     // folders that failed to open or to be read to their end
    int firstError = 0; // the errno of the first of them
};

// Walks the folder `name` relative to `dirfd` (AT_FDCWD for a path, which may be longer than
// PATH_MAX). Blocks until the walk is done or cancelled; every folder entered is left.
WalkStats walkTree(int dirfd, const std::string& name, WalkVisitor& visitor, const WalkOptions& options = {});

// The walk for one callback, `visit(WalkFolder&, const WalkEntry&) -> bool` (walk into a folder, keep
// a pending link), for visitors that need nothing else. With more than one thread the callback runs
// on several threads at once.
template <typename Visit> class CallbackVisitor : public WalkVisitor {
  public:
    explicit CallbackVisitor(Visit& visit) : visit_(visit) {}
    bool visit(WalkFolder& folder, const WalkEntry& entry) override { return visit_(folder, entry); }

  private:
    Visit& visit_;
};
template <typename Visit>
WalkStats walkEntries(int dirfd, const std::string& name, Visit&& visit, const WalkOptions& options = {}) {
    CallbackVisitor<std::remove_reference_t<Visit>> visitor(visit);
    return walkTree(dirfd, name, visitor, options);
}

// Opens a folder path of any length without following its last component (unless `followLast`):
// a descriptor or -1 with errno set.
int openFolderPath(int dirfd, const std::string& path, bool followLast = false);

// While one lives on a thread, the walks that thread starts give way to the process's other walks:
// they take helper threads only while no other walk is calling for help, and their helpers leave as
// soon as one does (the walk goes on on its calling thread). Answers are the same either way. The
// smart scan's smaller jobs walk so beside its large-file search, which would otherwise find the
// helpers taken while it is still in its first folders.
class YieldingWalks {
  public:
    YieldingWalks();
    ~YieldingWalks();
    YieldingWalks(const YieldingWalks&) = delete;
    YieldingWalks& operator=(const YieldingWalks&) = delete;

  private:
    bool before_;
};

// The cores this process may run on (its CPU affinity, so "taskset -c 0" gives 1), at least 1.
int usableCores();

// Whether the calling thread is a listing thread a walk started while it waited for the disk. A cold
// walk lists on dozens of them, and what each takes from the heap stays resident in a malloc arena of
// its own after the walk: a visitor that builds large lists per folder maps them on such a thread.
bool onDiskWaitingHelper();

// Tests only: replaces the getdents64 call of every reader (null restores it).
using ReadEntriesHook = long (*)(int fd, char* buffer, size_t length);
void setReadEntriesHookForTesting(ReadEntriesHook hook);
// Tests only: walks behave as if their listings waited for the disk from the start (as many folders
// in flight as a cold cache gets).
void setDiskBoundForTesting(bool diskBound);

} // namespace Platform
