#include "Platform/TreeWalker.h"

#include "Platform/FileFlags.h"
#include "Platform/ScanProgress.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <linux/openat2.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Platform {

// MARK: DirReader

namespace {

struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1]; // really as long as the record
};
constexpr long kDirBuffer = DirReader::kBufferSize;

std::atomic<ReadEntriesHook> readHook{nullptr};

long readEntries(int fd, char* buffer, size_t length) {
    if (const ReadEntriesHook hook = readHook.load(std::memory_order_relaxed))
        return hook(fd, buffer, length);
    return ::syscall(SYS_getdents64, fd, buffer, length);
}

constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

} // namespace

void setReadEntriesHookForTesting(ReadEntriesHook hook) {
    readHook.store(hook);
}


DirReader::DirReader(int dirfd, const char* name) {
    fd_ = ::openat(dirfd, name, kListFlags);
    if (fd_ < 0) error_ = errno;
}

DirReader::DirReader(const QString& path) : DirReader(AT_FDCWD, QFile::encodeName(path).constData()) {}

DirReader DirReader::adopt(int fd, char* buffer) {
    DirReader r;
    r.fd_ = fd;
    if (buffer) {
        r.buf_ = buffer;
        r.ownsBuf_ = false;
    }
    if (fd < 0) r.error_ = EBADF;
    return r;
}

DirReader::DirReader(DirReader&& o) noexcept
    : fd_(o.fd_), error_(o.error_), ownsBuf_(o.ownsBuf_), buf_(o.buf_), len_(o.len_), pos_(o.pos_) {
    o.fd_ = -1;
    o.buf_ = nullptr;
}

int DirReader::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

DirReader::~DirReader() {
    if (fd_ >= 0) ::close(fd_);
    if (ownsBuf_) delete[] buf_;
}

bool DirReader::next(const char*& name, unsigned char& type) {
    if (fd_ < 0 || error_) return false;
    if (!buf_) buf_ = new char[kDirBuffer];
    for (;;) {
        if (pos_ >= len_) {
            len_ = readEntries(fd_, buf_, kDirBuffer);
            pos_ = 0;
            if (len_ < 0) error_ = errno ? errno : EIO; // a failed read is no end of the folder
            if (len_ <= 0) {
                len_ = 0;
                return false;
            }
        }
        auto* d = reinterpret_cast<LinuxDirent64*>(buf_ + pos_);
        pos_ += d->d_reclen;
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        name = n;
        type = d->d_type;
        return true;
    }
}

uint64_t DirReader::selfInode() {
    if (fd_ < 0 || error_ || pos_ != 0) return 0;
    if (!buf_) buf_ = new char[kDirBuffer];
    if (len_ == 0) {
        len_ = readEntries(fd_, buf_, kDirBuffer);
        if (len_ < 0) error_ = errno ? errno : EIO;
        if (len_ <= 0) {
            len_ = 0;
            return 0;
        }
    }
    for (long at = 0; at < len_;) {
        const auto* d = reinterpret_cast<const LinuxDirent64*>(buf_ + at);
        if (d->d_name[0] == '.' && d->d_name[1] == 0) return d->d_ino;
        at += d->d_reclen;
    }
    return 0;
}

// MARK: Opening folders

namespace {

constexpr size_t kPathChunk = 3072; // well below PATH_MAX, so any depth opens in steps

// openat2 refusing every symbolic link on the way, where the kernel has it.
std::atomic<bool> noOpenat2{false};

int openStep(int base, const char* rel, int flags, bool noLinks) {
    if (noLinks && !noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = uint64_t(flags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, base, rel, &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return int(fd);
        noOpenat2.store(true); // filtered or missing: the device and inode check below still holds
    }
    return ::openat(base, rel, flags);
}

// Opens `path` below `base` in steps of at most kPathChunk bytes. With `noLinks` no link on the
// way is followed (where the kernel can refuse them), else only the last one is not.
int openInSteps(int base, const std::string& path, int lastFlags, bool noLinks) {
    int at = base;
    size_t from = 0;
    while (path.size() - from > kPathChunk) {
        size_t cut = path.rfind('/', from + kPathChunk);
        if (cut == std::string::npos || cut <= from) break; // one name longer than a chunk: the kernel says
        std::string step = path.substr(from, cut - from);
        if (step.empty()) step = "/";
        const int fd = openStep(at, step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, noLinks);
        const int err = errno;
        if (at != base) ::close(at);
        if (fd < 0) {
            errno = err;
            return -1;
        }
        at = fd;
        from = cut + 1;
        while (from < path.size() && path[from] == '/')
            ++from;
    }
    const std::string last = path.substr(from);
    const int fd = openStep(at, last.empty() ? "." : last.c_str(), lastFlags, noLinks);
    const int err = errno;
    if (at != base) ::close(at);
    errno = err;
    return fd;
}

} // namespace

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

int openFolderPath(int dirfd, const std::string& path, bool followLast) {
    const int flags = followLast ? (kListFlags & ~O_NOFOLLOW) : kListFlags;
    return openInSteps(dirfd, path, flags, false);
}

// MARK: Walk

namespace {

constexpr int kCancelCheckEvery = 256;
constexpr int kAnchorEvery = 128;      // deep folders keep a descriptor their descendants open from
constexpr int kMaxAnchors = 64;        // bound on those descriptors
constexpr int kFoldersBeforeHelp = 16; // small trees are walked by the calling thread alone
// Folders read at once when the listings wait for the disk (a cold cache): threads then mostly
// sleep on reads, and the disk answers many requests in flight faster than a few.
constexpr int kFoldersInFlightForDisk = 64;
constexpr int kProbeEvery = 8; // folders a thread lists between two looks at its disk reads

std::atomic<bool> diskBoundForTesting{false};
constexpr int kMaxParentHolds = 256;   // bound on listed folders kept open for their subfolders

// Helper threads of every walk the process runs at once (the smart scan runs four): a walk that
// chooses its own thread count takes its helpers from here and gives them back when it ends, so
// walks side by side share the cores instead of each starting one thread per core.
std::atomic<int> sharedHelpers{0};

// Walks started on a thread that yields (YieldingWalks), and the walks that do not yield and have
// called for helpers: while there are any of those, the yielding ones do without.
thread_local bool yieldingThread = false;
thread_local bool diskWaitingHelper = false;
std::atomic<int> callingForHelp{0};

bool takeSharedHelper(int budget) {
    int inUse = sharedHelpers.load(std::memory_order_relaxed);
    while (inUse < budget)
        if (sharedHelpers.compare_exchange_weak(inUse, inUse + 1, std::memory_order_relaxed)) return true;
    return false;
}

struct Node : WalkFolder {
    std::atomic<int> pending{1}; // its own listing and each subfolder still walking
    // linksOnce: a kept link in it or below it, so that it is left in walk order (see advance())
    std::atomic<bool> linksBelow{false};
    std::atomic<bool> listedDone{false}; // its items are final
    std::atomic<bool> completed{false};  // with links below: everything in it walked, its leaving
                                         // up to the walk order
    int anchor = -1;
    // The folder itself, kept open after its listing until each subfolder has opened by its name
    // from it (set before they are handed out; closed by the last of them).
    int held = -1;
    std::atomic<int> unopened{0};
    size_t itemInParent = 0;
    enum : uint8_t { walking, kept, gone }; // a subfolder's state, as its parent's item tells it
    struct Item {
        Item(Node* c, std::unique_ptr<WalkLink> l) : child(c), link(std::move(l)) {}
        Item(Item&& o) noexcept : child(o.child), link(std::move(o.link)), state(o.state.load()) {}
        Item& operator=(Item&& o) noexcept {
            child = o.child;
            link = std::move(o.link);
            state.store(o.state.load());
            return *this;
        }
        Node* child;                    // a subfolder
        std::unique_ptr<WalkLink> link; // or a kept link
        // walking: it may still be left and freed without waiting (never looked into then); kept: it
        // has links below and waits for the walk order; gone: left.
        std::atomic<uint8_t> state{walking};
    };
    std::vector<Item> items; // linksOnce: subfolders and kept links in listing order
};

} // namespace

bool onDiskWaitingHelper() {
    return diskWaitingHelper;
}

class WalkRun {
  public:
    WalkRun(WalkVisitor& visitor, const WalkOptions& options) : visitor_(visitor), options_(options) {
        maxThreads_ = options.threads > 0 ? options.threads : std::min(8, usableCores());
        diskThreads_ = options.threads > 0 ? options.threads : std::max(maxThreads_, kFoldersInFlightForDisk);
        if (diskBoundForTesting.load()) diskBound_.store(true);
    }

    WalkStats run(int dirfd, const std::string& name) {
        root_ = makeNode();
        root_->name = name;
        const int fd = openFolderPath(dirfd, name, options_.followRoot);
        if (fd < 0) {
            const int err = errno;
            visitor_.enter(*root_);
            fail(*root_, err);
            visitor_.leave(*root_);
            dropNode(root_);
            return stats_;
        }
        stats_.opened = true;
        struct stat st;
        if (::fstat(fd, &st) == 0) {
            root_->dev = uint64_t(st.st_dev);
            root_->ino = uint64_t(st.st_ino);
        }
        root_->anchor = fd;
        visitor_.enter(*root_);
        stack_.push_back(root_);
        work();
        std::vector<std::thread> helpers;
        {
            std::lock_guard g(lock_);
            helpers.swap(helpers_);
        }
        for (std::thread& t : helpers)
            t.join();
        if (shared_)
            sharedHelpers.fetch_sub(int(helpers.size()) - retired_.load(std::memory_order_relaxed),
                                    std::memory_order_relaxed);
        if (calling_.load(std::memory_order_relaxed)) callingForHelp.fetch_sub(1, std::memory_order_relaxed);
        if (!rootLeft_) advanceLocked(); // every folder walked: the cursor reaches the end
        ::close(root_->anchor);
        root_->anchor = -1;
        dropNode(root_);
        stats_.cancelled = stats_.cancelled || cancelled();
        return stats_;
    }

    int open(const Node* d) const {
        // Starts from the nearest anchored ancestor (the root always is) and checks the end.
        std::vector<const Node*> chain;
        const Node* a = d;
        for (; a->anchor < 0 && a->parent; a = static_cast<const Node*>(a->parent))
            chain.push_back(a);
        if (a->anchor < 0) {
            errno = EBADF;
            return -1;
        }
        int fd;
        if (chain.empty()) {
            fd = ::openat(a->anchor, ".", kListFlags);
        } else {
            std::string rel;
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                if (!rel.empty()) rel += '/';
                rel += (*it)->name;
            }
            fd = openInSteps(a->anchor, rel, kListFlags, true);
        }
        return theOneListed(fd, d);
    }

  private:
    // The folder opened for its listing: by its name from its parent when the parent is held open,
    // else from an anchored ancestor; checked to be the folder that was listed either way. With
    // `checkSelf` set the check is left to the caller: the folder was opened from its held parent
    // without leaving the parent's mount or following a link, so it is the one listed when its "."
    // entry carries the inode listed (one fstat fewer per folder); theOneListed() otherwise.
    int openToList(const Node* d, bool& checkSelf) const {
        checkSelf = false;
        const auto* p = static_cast<const Node*>(d->parent);
        if (!p || p->held < 0) return open(d);
        if (d->dev == p->dev && !noOpenat2.load(std::memory_order_relaxed)) {
            open_how how{};
            how.flags = uint64_t(kListFlags);
            how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
            const long fd = ::syscall(SYS_openat2, p->held, d->name.c_str(), &how, sizeof how);
            if (fd >= 0) {
                checkSelf = true;
                return int(fd);
            }
            if (errno == EXDEV) errno = ESTALE; // something was mounted there since the listing
            if (errno != ENOSYS && errno != EPERM) return -1;
            noOpenat2.store(true);
        }
        return theOneListed(::openat(p->held, d->name.c_str(), kListFlags), d);
    }

    // `fd` when it is the very folder `d` that was listed (device and inode), else -1 with ESTALE.
    static int theOneListed(int fd, const Node* d) {
        if (fd < 0) return -1;
        if (!isTheOneListed(fd, d)) {
            ::close(fd);
            errno = ESTALE;
            return -1;
        }
        return fd;
    }
    // Also false for a folder of the parent's own disk mounted there (a bind mount: a second view
    // of folders that lie elsewhere), as opening it from a held parent refuses to cross: walked
    // through, its files would count twice, or be removed from their real place.
    static bool isTheOneListed(int fd, const Node* d) {
        struct statx sx;
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO, &sx) != 0) {
            // Where statx is refused (an older sandbox), device and inode still decide.
            struct stat st;
            return ::fstat(fd, &st) == 0 && uint64_t(st.st_dev) == d->dev && uint64_t(st.st_ino) == d->ino;
        }
        if (uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor)) != d->dev || sx.stx_ino != d->ino) return false;
        const auto* p = static_cast<const Node*>(d->parent);
        const bool mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                               (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
        return !(mountRoot && p && p->dev == d->dev);
    }

    // A subfolder no longer needs its parent held open (opened, failed, skipped or cancelled).
    void releaseParent(Node* d) {
        auto* p = static_cast<Node*>(d->parent);
        if (!p || p->held < 0) return;
        if (p->unopened.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        ::close(p->held);
        p->held = -1;
        holds_.fetch_sub(1, std::memory_order_relaxed);
    }

    WalkVisitor& visitor_;
    const WalkOptions& options_;
    int maxThreads_ = 1;  // threads while the listings are served from memory
    int diskThreads_ = 1; // threads once they wait for the disk
    // Set once a listing thread sees its own reads go to the disk (its block input count grew):
    // from then on the walk keeps up to diskThreads_ folders in flight.
    std::atomic<bool> diskBound_{false};
    const bool shared_ = options_.threads <= 0; // helpers from the process-wide budget
    const bool yields_ = shared_ && yieldingThread;
    std::atomic<bool> calling_{false}; // counted in callingForHelp
    std::atomic<int> retired_{0};      // helpers that left early, their budget already given back
    Node* root_ = nullptr;
    WalkStats stats_;
    bool rootLeft_ = false;
    std::atomic<int> anchors_{0};
    std::atomic<int> holds_{0};

    std::mutex lock_; // the stack, the helpers, the error figures
    std::condition_variable wake_;
    std::vector<Node*> stack_;
    std::vector<std::thread> helpers_;
    std::atomic<int> listedFolders_{0};
    std::atomic<int> helperCount_{0};
    bool done_ = false;

    bool cancelled() const { return options_.progress && options_.progress->isCancelled(); }

    void fail(WalkFolder& folder, int err) {
        {
            std::lock_guard g(lock_);
            if (!stats_.errors++) stats_.firstError = err;
        }
        if (options_.unreadable && unreadableFolderError(err))
            options_.unreadable->addUnreadable(folder.path(), err);
        visitor_.error(folder, err);
    }

    // The entries buffer of a helper started while the walk waits for the disk is mapped rather than
    // allocated: a cold walk lists with dozens of helpers, and a buffer freed into a helper's own
    // malloc arena stays resident after the walk. Warm walks allocate: unmapping costs every core a
    // TLB flush, which walks run side by side feel.
    class ListingBuffer {
      public:
        explicit ListingBuffer(bool mapped) {
            if (!mapped) {
                bytes_ = new char[DirReader::kBufferSize];
                return;
            }
            void* p = ::mmap(nullptr, DirReader::kBufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                             -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            bytes_ = static_cast<char*>(p);
            mapped_ = true;
        }
        ~ListingBuffer() {
            if (mapped_)
                ::munmap(bytes_, DirReader::kBufferSize);
            else
                delete[] bytes_;
        }
        ListingBuffer(const ListingBuffer&) = delete;
        ListingBuffer& operator=(const ListingBuffer&) = delete;
        char* get() const { return bytes_; }

      private:
        char* bytes_ = nullptr;
        bool mapped_ = false;
    };

    // One listing thread's own reusables: the entries buffer, the subfolders and kept links found.
    struct Lister {
        explicit Lister(bool mapped) : buffer(mapped) {}
        ListingBuffer buffer;
        std::vector<Node*> subfolders;
        std::vector<Node::Item> items;
        long blocksRead = 0; // this thread's block input count at the last look
        int listed = 0;
    };

    // A folder and the visitor's bytes beside it (WalkOptions::folderData) come in one allocation.
    static constexpr size_t kSlotAlign = alignof(std::max_align_t);
    static constexpr size_t roundUp(size_t n) { return (n + kSlotAlign - 1) / kSlotAlign * kSlotAlign; }
    const size_t slotSize_ = roundUp(sizeof(Node)) + roundUp(options_.folderData);

    Node* makeNode() {
        char* at = static_cast<char*>(::operator new(slotSize_));
        Node* n = new (at) Node;
        n->run_ = this;
        if (options_.folderData) n->data = at + roundUp(sizeof(Node));
        return n;
    }

    static void dropNode(Node* d) {
        d->~Node();
        ::operator delete(static_cast<void*>(d));
    }

    // Another walk calls for help: a helper of a yielding walk leaves after its folder.
    bool retires(bool helper) {
        if (!helper || !yields_ || callingForHelp.load(std::memory_order_relaxed) == 0) return false;
        helperCount_.fetch_sub(1, std::memory_order_relaxed);
        retired_.fetch_add(1, std::memory_order_relaxed);
        sharedHelpers.fetch_sub(1, std::memory_order_relaxed);
        return true;
    }

    // Whether this thread's listings read from the disk since the last look (every folder at first,
    // so a cold start calls for help at once, then every few: one getrusage per look).
    bool readFromDisk(Lister& lister) {
        ++lister.listed;
        if (lister.listed > kFoldersBeforeHelp && lister.listed % kProbeEvery != 0) return false;
        struct rusage use;
        if (::getrusage(RUSAGE_THREAD, &use) != 0) return false;
        const bool read = use.ru_inblock > lister.blocksRead;
        lister.blocksRead = use.ru_inblock;
        return read;
    }

    void work(bool helper = false, bool mappedBuffer = false) {
        Lister lister(mappedBuffer);
        diskWaitingHelper = helper && mappedBuffer;
        if (diskThreads_ > maxThreads_) {
            struct rusage use;
            if (::getrusage(RUSAGE_THREAD, &use) == 0) lister.blocksRead = use.ru_inblock;
        }
        for (;;) {
            if (retires(helper)) return;
            Node* d;
            {
                std::unique_lock g(lock_);
                wake_.wait(g, [this] { return done_ || !stack_.empty(); });
                if (stack_.empty()) return;
                d = stack_.back();
                stack_.pop_back();
            }
            list(d, lister);
            if (diskThreads_ > maxThreads_ && !diskBound_.load(std::memory_order_relaxed) &&
                readFromDisk(lister)) {
                diskBound_.store(true, std::memory_order_relaxed);
                std::lock_guard g(lock_);
                callHelp(listedFolders_.load(std::memory_order_relaxed));
            }
        }
    }

    void list(Node* d, Lister& lister) {
        std::vector<Node*>& subfolders = lister.subfolders;
        subfolders.clear();
        int kept = -1;
        if (!cancelled() && !d->skip && visitor_.stillWanted(*d)) {
            bool checkSelf = false;
            const int fd = d == root_ ? ::fcntl(d->anchor, F_DUPFD_CLOEXEC, 0) : openToList(d, checkSelf);
            DirReader reader = DirReader::adopt(fd, lister.buffer.get());
            if (fd >= 0 && checkSelf && reader.selfInode() != d->ino && !isTheOneListed(fd, d)) {
                fail(*d, ESTALE);
            } else if (fd < 0) {
                fail(*d, errno);
            } else {
                if (d->depth > 0 && d->depth % kAnchorEvery == 0 &&
                    anchors_.fetch_add(1, std::memory_order_relaxed) < kMaxAnchors) {
                    d->anchor = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
                    if (d->anchor < 0) anchors_.fetch_sub(1, std::memory_order_relaxed);
                } else if (d->depth > 0 && d->depth % kAnchorEvery == 0) {
                    anchors_.fetch_sub(1, std::memory_order_relaxed);
                }
                listEntries(d, reader, lister);
                if (reader.error()) fail(*d, reader.error());
                visitor_.listed(*d);
                // Its subfolders open by their names from it, while there is room.
                if (!subfolders.empty() && d != root_ &&
                    holds_.fetch_add(1, std::memory_order_relaxed) < kMaxParentHolds)
                    kept = reader.release();
                else if (!subfolders.empty() && d != root_)
                    holds_.fetch_sub(1, std::memory_order_relaxed);
            }
        }
        d->listedDone.store(true, std::memory_order_release);
        releaseParent(d);
        if (kept >= 0) {
            d->unopened.store(int(subfolders.size()), std::memory_order_relaxed);
            d->held = kept; // published to the subfolders through the stack's lock
        }
        // Every folder counts towards calling for help, those without subfolders too: a tree of
        // few folders holding many files each deserves the other threads as much as a wide one.
        const int listed = listedFolders_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (!subfolders.empty()) {
            d->pending.fetch_add(int(subfolders.size()), std::memory_order_relaxed);
            {
                std::lock_guard g(lock_);
                // Reversed, so the stack hands them out in listing order.
                stack_.insert(stack_.end(), subfolders.rbegin(), subfolders.rend());
                callHelp(listed);
            }
            if (subfolders.size() == 1)
                wake_.notify_one();
            else
                wake_.notify_all();
        } else if ((listed >= kFoldersBeforeHelp || diskBound_.load(std::memory_order_relaxed)) &&
                   roomForHelp()) {
            std::lock_guard g(lock_);
            callHelp(listed);
        }
        // The cursor of the walk order can only wait on folders with links below and their items.
        const bool inOrder = d->linksBelow.load(std::memory_order_relaxed);
        if (complete(d) || inOrder) advance();
    }

    // Whether another helper could start, without the lock.
    bool roomForHelp() const {
        // A walk that does not yield says once that it wants help, even with the budget spent.
        if (shared_ && !yields_ && !calling_.load(std::memory_order_relaxed)) return true;
        if (yields_ && callingForHelp.load(std::memory_order_relaxed) > 0) return false;
        const int cap = threadCap();
        return helperCount_.load(std::memory_order_relaxed) + 1 < cap &&
               (!shared_ || sharedHelpers.load(std::memory_order_relaxed) < cap - 1);
    }

    int threadCap() const { return diskBound_.load(std::memory_order_relaxed) ? diskThreads_ : maxThreads_; }

    // Under lock_: another thread while there is work waiting and room for one.
    // Waiting for the disk, as many as there are folders waiting (up to the cap) start at once.
    void callHelp(int listed) {
        const bool disk = diskBound_.load(std::memory_order_relaxed);
        if (!disk && listed < kFoldersBeforeHelp) return;
        const int cap = threadCap();
        for (size_t waiting = stack_.size();
             waiting > 1 && helperCount_.load(std::memory_order_relaxed) + 1 < cap; --waiting) {
            if (yields_ && callingForHelp.load(std::memory_order_relaxed) > 0) return;
            if (shared_ && !yields_ && !calling_.exchange(true, std::memory_order_relaxed))
                callingForHelp.fetch_add(1, std::memory_order_relaxed);
            if (shared_ && !takeSharedHelper(cap - 1)) return;
            helpers_.emplace_back([this, disk] { work(true, disk); });
            helperCount_.fetch_add(1, std::memory_order_relaxed);
            if (!disk) return;
        }
    }

    void listEntries(Node* d, DirReader& reader, Lister& lister) {
        std::vector<Node*>& subfolders = lister.subfolders;
        // linksOnce: kept in listing order, then handed to the folder in one allocation of their size
        std::vector<Node::Item>& items = lister.items;
        const int fd = reader.fd();
        const bool every = options_.everyEntry, links = options_.linksOnce;
        int sinceCheck = 0;
        size_t index = 0;
        const char* name;
        unsigned char type;
        while (reader.next(name, type)) {
            const size_t at = index++;
            if (++sinceCheck >= kCancelCheckEvery) {
                sinceCheck = 0;
                if (cancelled()) break;
            }
            if (!every && type != DT_UNKNOWN && type != DT_REG && type != DT_DIR) continue;
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) continue; // gone
            const bool isDir = S_ISDIR(st.st_mode);
            if (!every && !isDir && !S_ISREG(st.st_mode)) continue;
            const bool pendingLink =
                links && S_ISREG(st.st_mode) && st.st_nlink >= 2 && !isDatalessStatus(st);
            const bool wanted = visitor_.visit(*d, WalkEntry{fd, name, st, at, pendingLink});
            if (!wanted) continue;
            if (pendingLink) {
                auto l = std::make_unique<WalkLink>();
                l->name = name;
                l->st = st;
                l->index = at;
                items.push_back({nullptr, std::move(l)});
                markLinksBelow(d);
            } else if (isDir) {
                Node* c = makeNode();
                c->parent = d;
                c->name = name;
                c->index = at;
                c->depth = d->depth + 1;
                c->dev = uint64_t(st.st_dev);
                c->ino = uint64_t(st.st_ino);
                if (links) {
                    c->itemInParent = items.size();
                    items.push_back({c, nullptr});
                }
                visitor_.enter(*c);
                subfolders.push_back(c);
            }
        }
        if (!items.empty()) {
            d->items.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
            items.clear();
        }
    }

    void dropAnchor(Node* d) {
        if (d == root_ || d->anchor < 0) return;
        ::close(d->anchor);
        d->anchor = -1;
        anchors_.fetch_sub(1, std::memory_order_relaxed);
    }

    static Node::Item& itemOf(Node* d) { return static_cast<Node*>(d->parent)->items[d->itemInParent]; }

    // A kept link in `d`: it and every folder above it now wait for the walk order to be left.
    static void markLinksBelow(Node* d) {
        for (; d && !d->linksBelow.exchange(true, std::memory_order_acq_rel); d = static_cast<Node*>(d->parent))
            if (d->parent) itemOf(d).state.store(Node::kept, std::memory_order_release);
    }

    // One part of the folder (its own listing or a subfolder) is done; the last part leaves it,
    // up the chain as far as parents are done too. Folders with kept links below are left in walk
    // order instead (advance()). True when the walk order may have moved on.
    bool complete(Node* d) {
        bool ordered = false;
        while (d) {
            if (d->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return ordered;
            auto* parent = static_cast<Node*>(d->parent);
            if (!d->linksBelow.load(std::memory_order_acquire)) {
                dropAnchor(d);
                visitor_.leave(*d);
                if (!parent) rootLeft_ = true;
                if (parent && options_.linksOnce) {
                    ordered = ordered || parent->linksBelow.load(std::memory_order_relaxed);
                    itemOf(d).state.store(Node::gone, std::memory_order_release);
                }
                if (parent) dropNode(d);
            } else {
                d->completed.store(true, std::memory_order_release); // from here on, advance()'s
                ordered = true;
            }
            if (!parent) {
                std::lock_guard g(lock_);
                done_ = true;
                wake_.notify_all();
                return ordered;
            }
            d = parent;
        }
        return ordered;
    }

    // linksOnce: kept links go to link() one at a time in one-thread depth-first walk order, and the
    // folders with links below are left, children first, as soon as that order has passed them. One
    // thread at a time moves the cursor as far as the walk allows; a thread that finds it taken
    // leaves the move to the one holding it.
    struct Frame {
        Node* node;
        size_t next;
    };
    std::mutex orderLock_;
    std::atomic<bool> wantAdvance_{false};
    std::vector<Frame> cursor_;
    bool cursorStarted_ = false;

    void advance() {
        wantAdvance_.store(true);
        while (wantAdvance_.load() && orderLock_.try_lock()) {
            wantAdvance_.store(false);
            advanceLocked();
            orderLock_.unlock();
        }
    }

    void advanceLocked() {
        if (!cursorStarted_) {
            if (!root_->linksBelow.load(std::memory_order_acquire) ||
                !root_->listedDone.load(std::memory_order_acquire))
                return;
            cursorStarted_ = true;
            cursor_.push_back({root_, 0});
        }
        while (!cursor_.empty()) {
            Frame& f = cursor_.back();
            Node* n = f.node;
            if (f.next < n->items.size()) {
                Node::Item& item = n->items[f.next];
                if (item.link) {
                    visitor_.link(*n, *item.link);
                    ++f.next;
                    continue;
                }
                const uint8_t state = item.state.load(std::memory_order_acquire);
                if (state == Node::gone) {
                    ++f.next;
                    continue;
                }
                // A subfolder still walking without links below blocks the order until it is left or
                // has some; one with links is looked into once listed.
                if (state == Node::walking || !item.child->listedDone.load(std::memory_order_acquire)) return;
                ++f.next;
                cursor_.push_back({item.child, 0});
                continue;
            }
            if (!n->completed.load(std::memory_order_acquire)) return;
            cursor_.pop_back();
            visitor_.leave(*n);
            if (n == root_) {
                rootLeft_ = true;
                return;
            }
            // Its ancestors wait for the cursor too, so their anchors, which leave() may open from,
            // are dropped only by it, after them.
            dropAnchor(n);
            dropNode(n);
        }
    }
};

YieldingWalks::YieldingWalks() : before_(yieldingThread) {
    yieldingThread = true;
}

YieldingWalks::~YieldingWalks() {
    yieldingThread = before_;
}

std::string WalkFolder::path() const {
    // Filled from the end: two passes up the chain, one allocation.
    const auto needsSlash = [](const WalkFolder* f) {
        return !f->parent->name.empty() && f->parent->name.back() != '/';
    };
    size_t length = 0;
    for (const WalkFolder* f = this; f; f = f->parent)
        length += f->name.size() + (f->parent && needsSlash(f) ? 1 : 0);
    std::string p(length, '\0');
    size_t end = length;
    for (const WalkFolder* f = this; f; f = f->parent) {
        end -= f->name.size();
        std::memcpy(p.data() + end, f->name.data(), f->name.size());
        if (f->parent && needsSlash(f)) p[--end] = '/';
    }
    return p;
}

int WalkFolder::open() const {
    if (!run_) {
        errno = EBADF;
        return -1;
    }
    return run_->open(static_cast<const Node*>(this));
}

void setDiskBoundForTesting(bool diskBound) {
    diskBoundForTesting.store(diskBound);
}

WalkStats walkTree(int dirfd, const std::string& name, WalkVisitor& visitor, const WalkOptions& options) {
    WalkRun run(visitor, options);
    return run.run(dirfd, name);
}

} // namespace Platform
