/*
 * Measures the room items take on disk. diskUsage judges one stat; sizeAt dispatches an entry to
 * diskUsage or to a tree walk. UsageWalk sums a folder tree through Platform::walkTree: ordinary
 * files are added per folder, and hard-linked files are passed to link() and decided against the
 * caller's LinkRegistry. One registry per measurement makes a file with several links count once.
 * Read failures come back as an errno through `readError` or as paths on a ScanProgress.
 */
#include "Sizes.h"

#include "Platform/FileFlags.h"
#include "Platform/ItemRoad.h"
#include "Platform/TreeWalker.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

// MARK: LinkRegistry

bool LinkRegistry::firstSeen(const struct stat& st) {
    // A file with a single link cannot be met again, so it is counted without taking the lock.
    if (st.st_nlink < 2) return true;
    // The registry is shared by everything measured with it, so insertions are serialised.
    std::lock_guard g(lock);
    return seen.emplace(uint64_t(st.st_dev), uint64_t(st.st_ino)).second;
}

// MARK: Size rule

bool isDataless(const struct stat& st) {
    return Platform::isDatalessStatus(st);
}

bool isDataless(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && isDataless(st);
}

qint64 diskUsage(const struct stat& st, LinkRegistry& links) {
    if (isDataless(st)) return 0;
    if (!links.firstSeen(st)) return 0;
    // st_blocks is in 512-byte units: 8 blocks count as 4096 bytes.
    return qint64(st.st_blocks) * 512;
}

qint64 directoryUsage(const QString& path, uint64_t device, LinkRegistry& links) {
    return directoryUsageAt(AT_FDCWD, QFile::encodeName(path).constData(), device, links);
}

namespace {

// The size rule over one folder tree: regular files on the folder's device, kept links decided in
// walk order against the caller's registry.
class UsageWalk : public Platform::WalkVisitor {
  public:
    UsageWalk(uint64_t device, LinkRegistry& links) : device_(device), links_(links) {}
    std::atomic<qint64> total{0};

    bool visit(Platform::WalkFolder& folder, const Platform::WalkEntry& e) override {
        // Entries on another device add nothing to the folder's size.
        if (uint64_t(e.st.st_dev) != device_) return false;
        // Folders, and files whose link decision is pending, are handed on. Pending links reach
        // link(), which applies the registry.
        if (S_ISDIR(e.st.st_mode) || e.linkPending) return true;
        // Plain files add to the folder's own counter, which listed() moves into the shared total.
        if (S_ISREG(e.st.st_mode) && !isDataless(e.st)) folder.bytes += qint64(e.st.st_blocks) * 512;
        return false;
    }
    void listed(Platform::WalkFolder& folder) override {
        // The total is atomic because folders may be listed on several threads.
        total.fetch_add(folder.bytes, std::memory_order_relaxed);
    }
    void link(Platform::WalkFolder&, const Platform::WalkLink& file) override {
        total.fetch_add(diskUsage(file.st, links_), std::memory_order_relaxed);
    }

  private:
    uint64_t device_;
    LinkRegistry& links_;
};

qint64 usageAt(int dirfd, const char* name, uint64_t device, LinkRegistry& links, int* readError,
               ScanProgress* unreadable) {
    UsageWalk usage(device, links);
    Platform::WalkOptions options;
    // Asks the walk to report linked files once each, through link().
    options.linksOnce = true;
    options.unreadable = unreadable;
    const Platform::WalkStats stats = Platform::walkTree(dirfd, name, usage, options);
    // 0 when every folder could be read.
    if (readError) *readError = stats.firstError;
    return usage.total.load();
}

qint64 sizeAt(int dirfd, const char* name, LinkRegistry& links, int* readError, ScanProgress* unreadable) {
    if (readError) *readError = 0;
    struct stat st;
    // Does not follow a symlink, so a link falls to the final return and counts 0.
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone meanwhile is nothing to count; anything else is a size that could not be read.
        const int err = errno;
        // Gone meanwhile is not an error, as the comment above says.
        if (readError && err != ENOENT) *readError = err;
        if (unreadable && unreadableFolderError(err)) unreadable->addUnreadable(name, err);
        return 0;
    }
    if (S_ISREG(st.st_mode)) return diskUsage(st, links);
    if (S_ISDIR(st.st_mode))
        return usageAt(dirfd, name, uint64_t(st.st_dev), links, readError, unreadable);
    // Symlinks, devices, sockets and other entries take no data room here.
    return 0;
}

} // namespace

qint64 directoryUsageAt(int dirfd, const char* name, uint64_t device, LinkRegistry& links, int* readError) {
    return usageAt(dirfd, name, device, links, readError, nullptr);
}

qint64 allocatedSizeAt(int dirfd, const char* name, LinkRegistry& links, int* readError) {
    return sizeAt(dirfd, name, links, readError, nullptr);
}

qint64 allocatedSizeAt(int dirfd, const char* name, LinkRegistry& links, ScanProgress& unreadable) {
    return sizeAt(dirfd, name, links, nullptr, &unreadable);
}

QString partialSizeText() {
    return QStringLiteral("размер неполный: часть вложенных папок не прочитать");
}

qint64 allocatedSize(const QString& path, LinkRegistry& links) {
    const QByteArray bytes = QFile::encodeName(path);
    // Paths shorter than PATH_MAX are measured directly from the current directory.
    if (bytes.size() < PATH_MAX) return allocatedSizeAt(AT_FDCWD, bytes.constData(), links);
    // Longer than the kernel takes at once: measured from its folder.
    QByteArray name;
    const int folder = Platform::openParentFolder(path, name);
    // The parent cannot be opened, so the size is 0 and no error is reported.
    if (folder < 0) return 0;
    const qint64 size = allocatedSizeAt(folder, name.constData(), links);
    ::close(folder);
    return size;
}

std::optional<qint64> privateSize(const QString& path) {
    return Platform::privateBytes(path);
}
