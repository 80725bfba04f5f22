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

// One listed item a folder keeps beyond its small-file counters, in listing order.
struct Entry {
    enum Kind : uint8_t { largeFile, linkFile, folder };
    Kind kind = largeFile;
    size_t index = 0; // position in the folder's listing
    std::string name; // a file's; a folder's once it was left below the smallest node size
    qint64 bytes = 0; // file size; for a link file 0 once it was met earlier in walk order; a small folder's sum
    qint64 count = 0; // a small folder's file count
    FileNodePtr node; // a folder of at least the smallest node size, once left
    Platform::ItemIdentity identity; // what was met under the name, for a node made of it (a folder's
                                     // birth is read only then)
};

// What the scan keeps of one folder while it is walked.
struct Folder {
    std::vector<Entry> entries;
    Platform::ItemIdentity entering; // the subfolder just met, for its enter() on the same thread
    qint64 smallCount = 0, smallBytes = 0;
    size_t slot = 0; // its entry in the parent
};

bool isAscii(const std::string& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
}

QString decode(const std::string& bytes) {
    // Most names are plain ASCII, which reads the same in every encoding: the quick road for them.
    if (isAscii(bytes)) return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    return QFile::decodeName(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
}

class SizeTree : public Platform::WalkVisitor {
  public:
    SizeTree(qint64 minSize, ScanProgress& progress, std::set<uint64_t> devices, const QSet<QString>& skipped,
             QString rootName)
        : min_(minSize), progress_(progress), devices_(std::move(devices)), rootName_(std::move(rootName)) {
        for (const QString& s : skipped) {
            const QByteArray b = QFile::encodeName(s);
            skipped_.insert(b.toStdString());
            skipDepth_ = std::max(skipDepth_, int(b.count('/')));
        }
    }
    FileNodePtr root;

    void enter(Platform::WalkFolder& folder) override {
        auto* state = new (folder.data) Folder; // in the place the walk keeps beside the folder
        if (!folder.parent) return;
        auto* parent = static_cast<Folder*>(folder.parent->data);
        state->slot = listing_.size();
        Entry& e = listing_.emplace_back();
        e.kind = Entry::folder;
        e.index = folder.index;
        e.identity = parent->entering;
    }

    bool visit(Platform::WalkFolder& folder, const Platform::WalkEntry& e) override {
        auto* d = static_cast<Folder*>(folder.data);
        if (S_ISREG(e.st.st_mode)) {
            ++folder.files;
            if (e.linkPending) {
                // Whether it counts depends on where walk order first meets it: decided in link().
                Entry& entry = listing_.emplace_back();
                entry.kind = Entry::linkFile;
                entry.index = e.index;
                entry.name = e.name;
                entry.bytes = qint64(e.st.st_blocks) * 512;
                if (entry.bytes >= min_) entry.identity = Platform::identityWithBirth(e.dirfd, e.name, e.st);
                return true;
            }
            const qint64 size = Platform::isDatalessStatus(e.st) ? 0 : qint64(e.st.st_blocks) * 512;
            folder.bytes += size;
            if (size >= min_) {
                Entry& entry = listing_.emplace_back();
                entry.kind = Entry::largeFile;
                entry.index = e.index;
                entry.name = e.name;
                entry.bytes = size;
                entry.identity = Platform::identityWithBirth(e.dirfd, e.name, e.st);
            } else {
                ++d->smallCount;
                d->smallBytes += size;
            }
            return false;
        }
        if (!S_ISDIR(e.st.st_mode)) return false;
        if (!devices_.count(uint64_t(e.st.st_dev))) return false;
        if (folder.depth < skipDepth_ && !skipped_.empty()) {
            std::string path = folder.path();
            if (path.empty() || path.back() != '/') path += '/';
            path += e.name;
            if (skipped_.count(path)) return false;
        }
        // Its birth is read only if it gets a node: most folders never do, and a status call each
        // would cost the walk a sixth more calls.
        d->entering = Platform::identityOf(e.st);
        return true;
    }

    void listed(Platform::WalkFolder& folder) override {
        if (folder.files) progress_.add(int(folder.files), folder.bytes);
        if (listing_.empty()) return;
        auto* d = static_cast<Folder*>(folder.data);
        d->entries.assign(std::make_move_iterator(listing_.begin()), std::make_move_iterator(listing_.end()));
        listing_.clear();
        if (listing_.capacity() > kListingKept) std::vector<Entry>().swap(listing_);
    }
    // A folder closed to the user counts nothing: the scan says it could not read it.
    void error(Platform::WalkFolder& folder, int err) override {
        progress_.addUnreadable(folder.path(), err);
    }

    void link(Platform::WalkFolder& folder, const Platform::WalkLink& file) override {
        auto* d = static_cast<Folder*>(folder.data);
        auto it = std::lower_bound(d->entries.begin(), d->entries.end(), file.index,
                                   [](const Entry& e, size_t index) { return e.index < index; });
        if (it == d->entries.end() || it->index != file.index) return;
        if (!links_.firstSeen(file.st))
            it->bytes = 0;
        else
            progress_.add(0, it->bytes);
    }

    void leave(Platform::WalkFolder& folder) override {
        auto* d = static_cast<Folder*>(folder.data);
        const auto [total, totalCount] = sums(*d);
        if (!folder.parent) {
            root = finish(folder, *d, total, totalCount);
        } else {
            Entry& slot = static_cast<Folder*>(folder.parent->data)->entries[d->slot];
            slot.name = folder.name; // for its birth, should its parent make it a node
            if (total < min_) {
                // Most folders stay below the smallest node size and keep no children: the parent
                // makes their nodes, and only when it keeps children itself, so the nodes of a
                // whole small subtree are never made while it waits for its parent to end.
                slot.bytes = total;
                slot.count = totalCount;
            } else {
                slot.node = finish(folder, *d, total, totalCount);
            }
        }
        d->~Folder();
    }

  private:
    qint64 min_;
    ScanProgress& progress_;
    std::set<uint64_t> devices_;
    std::unordered_set<std::string> skipped_;
    int skipDepth_ = 0;
    QString rootName_;
    LinkRegistry links_;
    // What the folder being listed on this thread keeps, in listing order: handed to the folder in
    // one allocation of its size once it is listed (a folder's entries are visited on one thread,
    // and its listed() comes before any other folder's entries on that thread).
    static thread_local std::vector<Entry> listing_;
    static constexpr size_t kListingKept = 4096; // entries whose room the thread keeps between folders

    // A folder's url: the scanned path, then each name decoded on its own, as its files' urls are.
    // Only the scanned folder and those of at least the smallest node size need one.
    static QString urlOf(const Platform::WalkFolder& folder) {
        std::vector<const Platform::WalkFolder*> chain;
        for (const Platform::WalkFolder* f = &folder; f; f = f->parent)
            chain.push_back(f);
        QString url = decode(chain.back()->name);
        for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
            if (url != QLatin1String("/")) url += u'/';
            url += decode((*it)->name);
        }
        return url;
    }

    // A folder's size and file count once everything below it is known (hard links resolved).
    static std::pair<qint64, qint64> sums(const Folder& d) {
        qint64 total = d.smallBytes, totalCount = d.smallCount;
        for (const Entry& e : d.entries) {
            if (e.kind != Entry::folder) {
                total += e.bytes;
                totalCount += 1;
            } else if (e.node) {
                total += e.node->size;
                totalCount += e.node->fileCount;
            } else {
                total += e.bytes;
                totalCount += e.count;
            }
        }
        return {total, totalCount};
    }

    // Builds the node of the scanned folder or of one of at least the smallest node size.
    FileNodePtr finish(const Platform::WalkFolder& folder, Folder& d, qint64 total, qint64 totalCount) {
        const QString url = urlOf(folder);
        const QString name = folder.parent ? decode(folder.name) : rootName_;
        auto node = std::make_shared<FileNode>(name, url, true, false, total, totalCount);
        const QString prefix = url == QLatin1String("/") ? QString() : url;
        qint64 smallCount = d.smallCount, smallBytes = d.smallBytes;
        node->children.reserve(d.entries.size() + 1);
        int fd = -2; // this folder, opened once for its subfolders' births
        for (Entry& e : d.entries) {
            if (e.kind == Entry::folder) {
                // Neither a node nor a name: the folder was never left, nothing to show for it.
                if (e.name.empty()) continue;
                FileNodePtr child = std::move(e.node);
                if (!child) {
                    const QString childName = decode(e.name);
                    child = std::make_shared<FileNode>(childName, prefix + u'/' + childName, true, false,
                                                       e.bytes, e.count);
                }
                if (fd == -2) fd = folder.open();
                child->identity = fd >= 0 ? Platform::withBirthAt(fd, e.name.c_str(), e.identity) : e.identity;
                child->parent = node;
                node->children.push_back(std::move(child));
                continue;
            }
            const qint64 size = e.bytes;
            if (size >= min_) {
                const QString childName = decode(e.name);
                auto child =
                    std::make_shared<FileNode>(childName, prefix + u'/' + childName, false, false, size, 1);
                child->identity = e.identity;
                child->parent = node;
                node->children.push_back(std::move(child));
            } else {
                ++smallCount;
                smallBytes += size;
            }
        }
        if (smallCount > 0) {
            auto agg = std::make_shared<FileNode>(QStringLiteral("Мелкие файлы (") +
                                                      QString::number(smallCount) + u')',
                                                  url, false, true, smallBytes, smallCount);
            agg->parent = node;
            node->children.push_back(std::move(agg));
        }
        if (fd >= 0) ::close(fd);
        std::stable_sort(node->children.begin(), node->children.end(),
                         [](const FileNodePtr& a, const FileNodePtr& b) { return a->size > b->size; });
        d.entries.clear();
        return node;
    }
};

thread_local std::vector<Entry> SizeTree::listing_;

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
            Platform::procRoot(),
            Platform::sysRoot()};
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
    // A file system shown a second time inside the tree (a bind mount, the same disk mounted twice)
    // would count its files twice: only its first place is walked.
    QSet<QString> skipped = skippedPaths();
    for (const QString& again : Platform::repeatedMountsInside(path))
        skipped.insert(again);
    SizeTree tree(minFileNodeSize, progress, std::move(devices), skipped, rootName(path));
    Platform::WalkOptions walk;
    walk.threads = options.threads; // 0: the walker's own choice, one per usable core up to 8
    walk.progress = &progress;
    walk.followRoot = true; // the chosen folder itself may be a link
    walk.linksOnce = true;
    walk.folderData = sizeof(Folder);
    Platform::walkTree(AT_FDCWD, QFile::encodeName(path).toStdString(), tree, walk);
    return tree.root;
}

// MARK: VolumeInfo

namespace {

// What the volumes layer tells of the volume mounted at `mount`; none when its capacity cannot be read.
std::optional<VolumeInfo::Facts> volumeFacts(const QString& mount) {
    const auto cap = Platform::capacity(mount);
    if (!cap) return std::nullopt;
    VolumeInfo::Facts f;
    f.volumePath = mount;
    f.name = Platform::volumeLabel(mount);
    f.total = cap->total;
    f.available = cap->available;
    f.reserved = cap->reserved;
    return f;
}

} // namespace

std::optional<VolumeInfo> VolumeInfo::make(const QString& url, qint64 visible) {
    return make(url, visible, volumeFacts(Platform::mountPointOf(url)), walkedAlongside(url));
}

QList<VolumeInfo::Facts> VolumeInfo::walkedAlongside(const QString& url) {
    if (standardizedPath(url) != QLatin1String("/")) return {};
    // The home folder's device as the scan takes it (a memory disk too, through linked folders above
    // it); a second view of the startup volume's own files (a bind mount) adds no capacity.
    const QString home = Platform::homePath();
    struct stat rootSt, homeSt;
    if (::lstat("/", &rootSt) != 0 || ::lstat(QFile::encodeName(home).constData(), &homeSt) != 0) return {};
    const std::set<uint64_t> walked = DiskScanner::allowedDevices(QStringLiteral("/"));
    if (homeSt.st_dev == rootSt.st_dev || !walked.count(uint64_t(homeSt.st_dev))) return {};
    const auto cap = Platform::capacity(home);
    if (!cap) return {};
    Facts f;
    f.volumePath = home; // a place on it
    f.total = cap->total;
    f.available = cap->available;
    f.reserved = cap->reserved;
    return {f};
}

std::optional<VolumeInfo> VolumeInfo::make(const QString& url, qint64 visible, const std::optional<Facts>& facts,
                                           const QList<Facts>& alongside) {
    if (!facts || !facts->volumePath) return std::nullopt;
    if (standardizedPath(*facts->volumePath) != standardizedPath(url)) return std::nullopt;
    if (!facts->total || !facts->available) return std::nullopt;
    // Blocks kept for the superuser are neither the user's free space nor files anyone could see:
    // counted as used, they would read as hidden files. The strip leaves them out.
    qint64 total = *facts->total - std::clamp<qint64>(facts->reserved.value_or(0), 0, *facts->total),
           available = *facts->available;
    qint64 important = facts->availableForImportantUsage.value_or(available);
    for (const Facts& f : alongside) {
        if (!f.total || !f.available) continue;
        total += *f.total - std::clamp<qint64>(f.reserved.value_or(0), 0, *f.total);
        available += *f.available;
        important += f.availableForImportantUsage.value_or(*f.available);
    }
    VolumeInfo v;
    // A Linux root file system often carries no label; the startup volume keeps its usual name.
    v.name = facts->name ? *facts->name
                         : (standardizedPath(url) == QLatin1String("/") ? QStringLiteral("Macintosh HD")
                                                                        : QFileInfo(url).fileName());
    v.total = total;
    v.used = total - available;
    v.visible = visible;
    v.purgeable = std::max<qint64>(0, important - available);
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
            f.used = cap->used;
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
        d.used = f.used;
        out.append(d);
    }
    return out;
}

double MountedDisk::usedShare() const {
    return Platform::usedShare(used.value_or(total - free), free);
}
