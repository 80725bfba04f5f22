#include "DiskScanner.h"

#include "Platform/FileFlags.h"
#include "Platform/SystemPaths.h"
#include "Platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <unordered_set>

// MARK: FileNode

FileNode::FileNode(QString n, QString u, bool dir, bool aggregate, qint64 s, qint64 count)
    : name(std::move(n)), url(std::move(u)), isDirectory(dir), isAggregate(aggregate), size(s),
      fileCount(count) {}

FileNode::~FileNode() {
    // Released iteratively: a chain thousands of folders deep must not recurse through destructors.
    std::vector<FileNodePtr> pending = std::move(children);
    while (!pending.empty()) {
        FileNodePtr n = std::move(pending.back());
        pending.pop_back();
        if (!n || n.use_count() != 1) continue; // still held elsewhere (basket, hover)
        for (auto& c : n->children)
            pending.push_back(std::move(c));
        n->children.clear();
    }
}

double FileNode::share() const {
    const FileNodePtr p = parent.lock();
    if (!p || p->size < 1) return 1.0;
    return double(size) / double(p->size);
}

void FileNode::removeFromTree() {
    FileNodePtr p = parent.lock();
    if (!p) return;
    const FileNodePtr self = shared_from_this(); // the parent's list may hold the last reference
    auto& list = p->children;
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const FileNodePtr& c) { return c.get() == this; }),
        list.end());
    for (FileNodePtr a = p; a; a = a->parent.lock()) {
        a->size -= size;
        a->fileCount -= fileCount;
    }
    parent.reset();
}

// MARK: Walk

namespace {

// The cancel flag and the counters live under the record's lock, which up to eight walking threads
// share; taking it for every entry would cost more than the walk itself. A cancelled scan's result
// is dropped anyway, and the poller reads only every 0.15 s.
constexpr int kCancelCheckEvery = 256;
constexpr int kProgressEvery = 4096;
constexpr size_t kPathChunk = 3072; // well below PATH_MAX, so any depth opens in steps
constexpr int kAnchorEvery = 128;   // deep folders keep a descriptor their descendants open from

struct RawDir;

// One listed item a folder keeps beyond its small-file counters, in listing order.
struct Entry {
    enum Kind : uint8_t { largeFile, linkFile, folder };
    Kind kind = largeFile;
    std::string name;
    qint64 bytes = 0; // file size; for a link file its blocks until resolved
    uint64_t dev = 0, ino = 0;
    bool resolved = false;       // link file: counted or not, decided in walk order
    std::unique_ptr<RawDir> raw; // folder still walking, or waiting for its hard links
    FileNodePtr node;            // folder finished
};

struct RawDir {
    RawDir* parent = nullptr;
    size_t slot = 0;
    std::string name; // the root holds its full path
    uint64_t dev = 0, ino = 0;
    std::vector<Entry> entries;
    qint64 smallCount = 0, smallBytes = 0;
    int depth = 0;
    int anchor = -1; // open while the folder's subtree is walked, at every kAnchorEvery levels
    std::atomic<int> pending{1};
    std::atomic<bool> hasLinks{false};

    void dropAnchor() {
        if (anchor >= 0) ::close(anchor);
        anchor = -1;
    }

    ~RawDir() {
        dropAnchor();
        // Unwound iteratively for deep chains.
        std::vector<std::unique_ptr<RawDir>> stack;
        for (auto& e : entries)
            if (e.raw) stack.push_back(std::move(e.raw));
        while (!stack.empty()) {
            std::unique_ptr<RawDir> d = std::move(stack.back());
            stack.pop_back();
            for (auto& e : d->entries)
                if (e.raw) stack.push_back(std::move(e.raw));
        }
    }
};

std::string joinPath(const std::string& parent, const std::string& name) {
    if (parent == "/") return "/" + name;
    std::string p;
    p.reserve(parent.size() + 1 + name.size());
    p += parent;
    p += '/';
    p += name;
    return p;
}

std::string pathOf(const RawDir* d) {
    // Filled from the end: two passes up the chain, no per-level allocation.
    size_t length = 0;
    const RawDir* top = d;
    for (const RawDir* c = d; c; c = c->parent) {
        length += c->name.size() + (c->parent ? 1 : 0);
        top = c;
    }
    const bool slashRoot = top->name == "/";
    if (slashRoot && d != top) --length; // children of "/" are "/x", not "//x"
    std::string p(length, '\0');
    size_t end = length;
    for (const RawDir* c = d; c; c = c->parent) {
        if (!c->parent) {
            if (!slashRoot || c == d)
                std::memcpy(p.data(), c->name.data(), c->name.size());
            else
                p[0] = '/';
            break;
        }
        end -= c->name.size();
        std::memcpy(p.data() + end, c->name.data(), c->name.size());
        if (!(slashRoot && c->parent == top)) p[--end] = '/';
    }
    return p;
}

// Where to open a folder from: the nearest anchored ancestor's descriptor and the path below it, or
// the full path. Keeps path lookups short however deep the tree is.
std::pair<int, std::string> locate(const RawDir* d) {
    std::vector<const RawDir*> chain;
    const RawDir* a = d;
    for (; a && !(a != d && a->anchor >= 0); a = a->parent)
        chain.push_back(a);
    if (!a) return {AT_FDCWD, pathOf(d)};
    std::string p;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!p.empty()) p += '/';
        p += (*it)->name;
    }
    return {a->anchor, p};
}

QString decode(const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// Opens a folder for listing whatever the length of its path: long paths are walked in steps of
// components, each step relative to the previous one; only the last step is listed.
std::unique_ptr<DirReader> openFolder(int start, const std::string& path, bool followLast) {
    int base = start;
    size_t from = 0;
    while (path.size() - from > kPathChunk) {
        size_t cut = path.rfind('/', from + kPathChunk);
        if (cut == std::string::npos || cut <= from) break; // a single name longer than a chunk
        const std::string step = path.substr(from, cut - from);
        const int fd = ::openat(base, step.empty() ? "/" : step.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_PATH);
        if (base != start) ::close(base);
        if (fd < 0) return nullptr;
        base = fd;
        from = cut + 1;
    }
    const std::string last = path.substr(from);
    std::unique_ptr<DirReader> reader;
    if (followLast && base == AT_FDCWD) {
        const int fd = ::open(last.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            reader = std::make_unique<DirReader>(fd, ".");
            ::close(fd);
        }
    } else {
        reader = std::make_unique<DirReader>(base, last.c_str());
    }
    if (base != start) ::close(base);
    if (reader && !reader->isOpen()) reader.reset();
    return reader;
}

class Walk {
  public:
    Walk(qint64 minSize, ScanProgress& progress, std::set<uint64_t> devices, QSet<QString> skipped)
        : min_(minSize), progress_(progress), devices_(std::move(devices)) {
        for (const QString& s : skipped) {
            const QByteArray b = QFile::encodeName(s);
            skipped_.insert(b.toStdString());
            longestSkip_ = std::max(longestSkip_, size_t(b.size()));
        }
    }

    FileNodePtr run(const QString& rootPath, const QString& rootName, int threads) {
        root_ = std::make_unique<RawDir>();
        root_->name = QFile::encodeName(rootPath).toStdString();
        rootName_ = rootName;
        stack_.push_back(root_.get());
        if (threads <= 1) {
            work();
        } else {
            std::vector<std::thread> pool;
            for (int i = 0; i < threads; ++i)
                pool.emplace_back([this] { work(); });
            for (auto& t : pool)
                t.join();
        }
        if (!rootNode_) rootNode_ = finishInWalkOrder(root_.get());
        root_.reset();
        return rootNode_;
    }

  private:
    qint64 min_;
    ScanProgress& progress_;
    std::set<uint64_t> devices_;
    std::unordered_set<std::string> skipped_;
    size_t longestSkip_ = 0;
    QString rootName_;
    std::unique_ptr<RawDir> root_;
    FileNodePtr rootNode_;
    LinkRegistry links_;

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<RawDir*> stack_;
    bool done_ = false;

    void work() {
        for (;;) {
            RawDir* d;
            {
                std::unique_lock g(lock_);
                wake_.wait(g, [this] { return done_ || !stack_.empty(); });
                if (stack_.empty()) return; // done
                d = stack_.back();
                stack_.pop_back();
            }
            list(d);
        }
    }

    bool cancelled() const { return progress_.isCancelled(); }

    void list(RawDir* d) {
        std::vector<RawDir*> subfolders;
        if (!cancelled()) {
            const bool isRoot = d == root_.get();
            const auto [start, relative] = locate(d);
            std::unique_ptr<DirReader> reader = openFolder(start, relative, isRoot);
            if (reader && !isRoot) {
                // The folder must still be the one vetted when its parent was listed.
                struct stat st;
                if (::fstat(reader->fd(), &st) != 0 || uint64_t(st.st_dev) != d->dev ||
                    uint64_t(st.st_ino) != d->ino)
                    reader.reset();
            }
            if (reader && d->depth > 0 && d->depth % kAnchorEvery == 0)
                d->anchor = ::fcntl(reader->fd(), F_DUPFD_CLOEXEC, 0); // none when out of descriptors
            if (reader) listEntries(d, start == AT_FDCWD ? relative : std::string(), *reader, subfolders);
        }
        if (!subfolders.empty()) {
            d->pending.fetch_add(int(subfolders.size()), std::memory_order_relaxed);
            {
                std::lock_guard g(lock_);
                // Reversed, so the stack hands them out in listing order.
                stack_.insert(stack_.end(), subfolders.rbegin(), subfolders.rend());
            }
            if (subfolders.size() == 1)
                wake_.notify_one();
            else
                wake_.notify_all();
        }
        complete(d);
    }

    void listEntries(RawDir* d, const std::string& path, DirReader& reader,
                     std::vector<RawDir*>& subfolders) {
        const int fd = reader.fd();
        // Below an anchor the path is far longer than any skipped one.
        const bool mayHitSkip = !path.empty() && path.size() < longestSkip_;
        int files = 0, sinceCheck = 0;
        qint64 bytes = 0;
        bool ownLinks = false;
        const char* name;
        unsigned char type;
        while (reader.next(name, type)) {
            if (++sinceCheck >= kCancelCheckEvery) {
                sinceCheck = 0;
                if (cancelled()) break;
            }
            if (type != DT_UNKNOWN && type != DT_REG && type != DT_DIR) continue; // links, devices, pipes
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) continue;
            if (S_ISREG(st.st_mode)) {
                ++files;
                const bool dataless = Platform::isDatalessStatus(st);
                if (!dataless && st.st_nlink >= 2) {
                    // Whether it counts depends on where walk order first meets it: decided at the end.
                    Entry e;
                    e.kind = Entry::linkFile;
                    e.name = name;
                    e.bytes = qint64(st.st_blocks) * 512;
                    e.dev = uint64_t(st.st_dev);
                    e.ino = uint64_t(st.st_ino);
                    d->entries.push_back(std::move(e));
                    ownLinks = true;
                } else {
                    const qint64 size = dataless ? 0 : qint64(st.st_blocks) * 512;
                    bytes += size;
                    if (size >= min_) {
                        Entry e;
                        e.kind = Entry::largeFile;
                        e.name = name;
                        e.bytes = size;
                        d->entries.push_back(std::move(e));
                    } else {
                        ++d->smallCount;
                        d->smallBytes += size;
                    }
                }
                if (files >= kProgressEvery) {
                    progress_.add(files, bytes);
                    files = 0;
                    bytes = 0;
                }
            } else if (S_ISDIR(st.st_mode)) {
                if (devices_.empty() || !devices_.count(uint64_t(st.st_dev))) continue;
                if (mayHitSkip && skipped_.count(joinPath(path, name))) continue;
                auto child = std::make_unique<RawDir>();
                child->parent = d;
                child->slot = d->entries.size();
                child->name = name;
                child->dev = uint64_t(st.st_dev);
                child->depth = d->depth + 1;
                child->ino = uint64_t(st.st_ino);
                subfolders.push_back(child.get());
                Entry e;
                e.kind = Entry::folder;
                e.raw = std::move(child);
                d->entries.push_back(std::move(e));
            }
        }
        if (files) progress_.add(files, bytes);
        if (ownLinks) d->hasLinks.store(true, std::memory_order_relaxed);
    }

    // One part of the folder (its own listing or a subfolder) is done; the last part finishes it
    // and hands it to its parent, up the chain as far as parents are done too.
    void complete(RawDir* d) {
        while (d) {
            if (d->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
            d->dropAnchor();
            RawDir* parent = d->parent;
            const bool waits = d->hasLinks.load(std::memory_order_relaxed);
            FileNodePtr node = waits ? nullptr : finish(d);
            if (!parent) {
                std::lock_guard g(lock_);
                rootNode_ = std::move(node);
                done_ = true;
                wake_.notify_all();
                return;
            }
            Entry& e = parent->entries[d->slot];
            if (waits) {
                parent->hasLinks.store(true, std::memory_order_relaxed);
            } else {
                e.node = std::move(node);
                e.raw.reset();
            }
            d = parent;
        }
    }

    // Builds a folder's node once everything below it is known (hard links resolved).
    FileNodePtr finish(RawDir* d) {
        const QString url = decode(pathOf(d));
        const QString name = d->parent ? decode(d->name) : rootName_;
        auto node = std::make_shared<FileNode>(name, url, true, false);
        const QString prefix = url == QLatin1String("/") ? QString() : url;
        qint64 smallCount = d->smallCount, smallBytes = d->smallBytes;
        node->children.reserve(d->entries.size() + 1);
        for (Entry& e : d->entries) {
            if (e.kind == Entry::folder) {
                FileNodePtr child = std::move(e.node);
                if (!child) continue;
                if (child->size < min_) child->children.clear();
                child->parent = node;
                node->size += child->size;
                node->fileCount += child->fileCount;
                node->children.push_back(std::move(child));
                continue;
            }
            const qint64 size = e.bytes;
            node->size += size;
            node->fileCount += 1;
            if (size >= min_) {
                const QString childName = decode(e.name);
                auto child =
                    std::make_shared<FileNode>(childName, prefix + u'/' + childName, false, false, size, 1);
                child->parent = node;
                node->children.push_back(std::move(child));
            } else {
                ++smallCount;
                smallBytes += size;
            }
        }
        node->size += d->smallBytes;
        node->fileCount += d->smallCount;
        if (smallCount > 0) {
            auto agg = std::make_shared<FileNode>(QStringLiteral("Мелкие файлы (") +
                                                      QString::number(smallCount) + u')',
                                                  url, false, true, smallBytes, smallCount);
            agg->parent = node;
            node->children.push_back(std::move(agg));
        }
        std::stable_sort(node->children.begin(), node->children.end(),
                         [](const FileNodePtr& a, const FileNodePtr& b) { return a->size > b->size; });
        d->entries.clear();
        return node;
    }

    // Folders holding hard-linked files wait until the walk is over; then they are finished in the
    // order a one-by-one walk would meet them, so a file with several links counts at its first
    // place exactly as it would there. Iterative for deep chains.
    FileNodePtr finishInWalkOrder(RawDir* top) {
        struct Frame {
            RawDir* dir;
            size_t next;
        };
        std::vector<Frame> stack{{top, 0}};
        FileNodePtr result;
        qint64 resolvedBytes = 0;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next < f.dir->entries.size()) {
                Entry& e = f.dir->entries[f.next++];
                if (e.kind == Entry::linkFile && !e.resolved) {
                    struct stat st {};
                    st.st_dev = dev_t(e.dev);
                    st.st_ino = ino_t(e.ino);
                    st.st_nlink = 2;
                    if (!links_.firstSeen(st)) e.bytes = 0;
                    e.resolved = true;
                    resolvedBytes += e.bytes;
                } else if (e.kind == Entry::folder && e.raw) {
                    stack.push_back({e.raw.get(), 0});
                }
                continue;
            }
            RawDir* d = f.dir;
            stack.pop_back();
            FileNodePtr node = finish(d);
            if (stack.empty()) {
                result = std::move(node);
            } else {
                Entry& e = stack.back().dir->entries[stack.back().next - 1];
                e.node = std::move(node);
                e.raw.reset();
            }
        }
        if (resolvedBytes) progress_.add(0, resolvedBytes);
        return result;
    }
};

int defaultThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return int(std::clamp(n, 1u, 8u));
}

} // namespace

// MARK: DiskScanner

QSet<QString> DiskScanner::skippedPaths() {
    // The mount and system-pseudo folders; "/home" is never skipped, since users' data lives there.
    return {Platform::mapped(QStringLiteral("/Volumes")),
            Platform::mapped(QStringLiteral("/System/Volumes")),
            QStringLiteral("/dev"),
            QStringLiteral("/net"),
            QStringLiteral("/private/var/vm"),
            QStringLiteral("/.nofollow"),
            QStringLiteral("/.resolve"),
            QStringLiteral("/.vol"),
            QStringLiteral("/proc"),
            QStringLiteral("/sys")};
}

std::set<uint64_t> DiskScanner::allowedDevices(const QString& root) {
    std::set<uint64_t> devices;
    auto add = [&](const QString& p) {
        struct stat st;
        if (::lstat(QFile::encodeName(p).constData(), &st) != 0) return false;
        if (!Platform::isOnKernelPseudoFileSystem(p)) devices.insert(uint64_t(st.st_dev));
        return true;
    };
    const bool rootExists = add(root);
    add(QStringLiteral("/"));
    add(Platform::homePath());
    if (rootExists && Platform::isUnderVolumesFolder(root)) {
        devices.clear();
        add(root);
    }
    return devices;
}

QString DiskScanner::rootName(const QString& root) {
    if (root == QLatin1String("/")) return QStringLiteral("Macintosh HD");
    return QFileInfo(root).fileName();
}

FileNodePtr DiskScanner::scan(const QString& root, qint64 minFileNodeSize, ScanProgress& progress) {
    return scan(root, minFileNodeSize, progress, Options{});
}

FileNodePtr DiskScanner::scan(const QString& root, qint64 minFileNodeSize, ScanProgress& progress,
                              const Options& options) {
    const QString path = QDir::cleanPath(root);
    std::set<uint64_t> devices = options.devices ? *options.devices : allowedDevices(path);
    Walk walk(minFileNodeSize, progress, std::move(devices), skippedPaths());
    return walk.run(path, rootName(path), options.threads > 0 ? options.threads : defaultThreads());
}

// MARK: VolumeInfo

std::optional<VolumeInfo> VolumeInfo::make(const QString& url, qint64 visible) {
    const QString mount = Platform::mountPointOf(url);
    const auto cap = Platform::capacity(mount);
    if (!cap) return make(url, visible, std::nullopt);
    Facts f;
    f.volumePath = mount;
    f.name = Platform::volumeLabel(mount);
    f.total = cap->total;
    f.available = cap->available;
    return make(url, visible, f);
}

std::optional<VolumeInfo> VolumeInfo::make(const QString& url, qint64 visible,
                                           const std::optional<Facts>& facts) {
    if (!facts || !facts->volumePath) return std::nullopt;
    if (standardizedPath(*facts->volumePath) != standardizedPath(url)) return std::nullopt;
    if (!facts->total || !facts->available) return std::nullopt;
    const qint64 important = facts->availableForImportantUsage.value_or(*facts->available);
    VolumeInfo v;
    // A Linux root file system often carries no label; the startup volume keeps its usual name.
    v.name = facts->name ? *facts->name
                         : (standardizedPath(url) == QLatin1String("/") ? QStringLiteral("Macintosh HD")
                                                                        : QFileInfo(url).fileName());
    v.total = *facts->total;
    v.used = *facts->total - *facts->available;
    v.visible = visible;
    v.purgeable = std::max<qint64>(0, important - *facts->available);
    return v;
}

// MARK: MountedDisk

QList<MountedDisk> MountedDisk::all() {
    QList<Facts> facts;
    for (const Platform::MountedVolume& v : Platform::mountedVolumes()) {
        Facts f;
        f.path = v.path;
        const auto cap = Platform::capacity(v.path);
        f.readable = bool(cap);
        if (cap) {
            f.total = cap->total;
            f.available = cap->available;
        }
        f.name = Platform::volumeLabel(v.path);
        f.browsable = Platform::isBrowsableVolume(v.path);
        facts.append(f);
    }
    return make(facts);
}

QList<MountedDisk> MountedDisk::make(const QList<Facts>& volumes) {
    QList<MountedDisk> out;
    for (const Facts& f : volumes) {
        if (!f.readable) continue;
        if (f.browsable && !*f.browsable) continue;
        if (!f.total || *f.total < 1) continue;
        MountedDisk d;
        d.url = f.path;
        if (f.path == QLatin1String("/"))
            d.name = QStringLiteral("Macintosh HD");
        else
            d.name = f.name ? *f.name : QFileInfo(f.path).fileName();
        d.total = *f.total;
        d.free = f.available.value_or(0);
        out.append(d);
    }
    return out;
}
