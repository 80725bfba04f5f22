/*
 * Measures how many bytes of a file's data belong to it alone on the disk, leaving out data
 * extents shared with other files. It also keeps a process-wide, replaceable probe that judges
 * whether a file is dataless. FolderPrivateBytes reads the folder's file system type and device
 * once, then answers for each entry. On ext-family disks the block count from statx is enough.
 * Everywhere else, and for entries that are not plain files of that device, the file is opened and
 * its FIEMAP extents are summed without the shared ones.
 */
#include "Platform/FileFlags.h"

#include <QFile>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Platform {
namespace {
std::mutex probeLock;
std::function<bool(const struct stat&)> probe;
} // namespace

// Set inside the lock, so a lock-free reader can tell whether a probe is installed without calling
// probedDataless.
std::atomic<bool> datalessProbeInstalled{false};

bool probedDataless(const struct stat& st) {
    std::lock_guard g(probeLock);
    // No probe installed means false.
    return probe && probe(st);
}

void setDatalessProbe(std::function<bool(const struct stat&)> p) {
    std::lock_guard g(probeLock);
    probe = std::move(p);
    datalessProbeInstalled.store(bool(probe));
}

std::optional<qint64> privateBytes(const QString& path) {
    return privateBytesAt(AT_FDCWD, QFile::encodeName(path).constData());
}

std::optional<qint64> privateBytesAt(int dirfd, const char* name, struct statx* status) {
    // A temporary object, so the folder's file system is asked again on every call.
    return FolderPrivateBytes(dirfd).at(name, status);
}

FolderPrivateBytes::FolderPrivateBytes(int dirfd) : dirfd_(dirfd) {
    struct statfs fs;
    struct stat st;
    // AT_FDCWD means the current folder, which is asked by the name ".". On failure the members
    // are left as they were.
    const bool known = dirfd == AT_FDCWD ? ::statfs(".", &fs) == 0 && ::stat(".", &st) == 0
                                         : ::fstatfs(dirfd, &fs) == 0 && ::fstat(dirfd, &st) == 0;
    if (!known) return;
    // This magic number covers ext2, ext3 and ext4.
    unshared_ = fs.f_type == EXT4_SUPER_MAGIC; // the same number for ext2 and ext3
    dev_ = st.st_dev;
}

std::optional<qint64> FolderPrivateBytes::at(const char* name, struct statx* status) const {
    if (unshared_) {
        struct statx sx;
        // Failure clears the caller's mask and mode, so a stale status is never mistaken for a
        // result.
        if (::statx(dirfd_, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
            if (status) {
                status->stx_mask = 0;
                status->stx_mode = 0;
            }
            return std::nullopt;
        }
        // Anything else (a link, a FIFO, a file of another disk bound here) is asked as before.
        if (S_ISREG(sx.stx_mode) && makedev(sx.stx_dev_major, sx.stx_dev_minor) == dev_ &&
            (sx.stx_mask & STATX_BLOCKS)) {
            if (status) *status = sx;
            // stx_blocks counts 512-byte units: 8 blocks give 4096 bytes.
            return qint64(sx.stx_blocks) * 512;
        }
    }
    // O_NOFOLLOW makes a symbolic link fail to open instead of measuring its target; O_NONBLOCK
    // keeps a FIFO from blocking the open.
    const int fd = ::openat(dirfd_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (status && (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, status) != 0)) {
        status->stx_mask = 0;
        status->stx_mode = 0;
    }
    if (fd < 0) return std::nullopt;
    // Most files have a few extents: one batch on the stack, asked again for files with more.
    constexpr unsigned kBatch = 32;
    alignas(fiemap) unsigned char buf[sizeof(fiemap) + kBatch * sizeof(fiemap_extent)];
    auto* const fm = reinterpret_cast<fiemap*>(buf);
    qint64 total = 0;
    uint64_t start = 0;
    bool ok = true;
    for (;;) {
        std::memset(buf, 0, sizeof buf);
        fm->fm_start = start;
        fm->fm_length = FIEMAP_MAX_OFFSET - start;
        // The sync flag flushes delayed allocations first, so data not yet written out still shows
        // up as extents.
        fm->fm_flags = FIEMAP_FLAG_SYNC;
        fm->fm_extent_count = kBatch;
        if (::ioctl(fd, FS_IOC_FIEMAP, fm) != 0) {
            ok = false;
            break;
        }
        // No mapped extents, as in an empty or fully sparse file, ends with a total of 0.
        if (fm->fm_mapped_extents == 0) break;
        bool last = false;
        for (unsigned i = 0; i < fm->fm_mapped_extents; ++i) {
            const fiemap_extent& e = fm->fm_extents[i];
            if (!(e.fe_flags & FIEMAP_EXTENT_SHARED)) total += qint64(e.fe_length);
            if (e.fe_flags & FIEMAP_EXTENT_LAST) last = true;
            // The next batch starts just past the last extent seen.
            start = e.fe_logical + e.fe_length;
        }
        if (last) break;
    }
    ::close(fd);
    // An ioctl failure, such as a file system without FIEMAP, gives no result; the descriptor is
    // closed first.
    if (!ok) return std::nullopt;
    return total;
}

} // namespace Platform
