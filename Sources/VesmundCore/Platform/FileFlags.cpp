#include "Platform/FileFlags.h"

#include <QFile>
#include <atomic>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace Platform {
namespace {
std::mutex probeLock;
std::function<bool(const struct stat&)> probe;
std::atomic<bool> hasProbe{false};
} // namespace

bool isDatalessStatus(const struct stat& st) {
    if (!hasProbe.load(std::memory_order_relaxed)) return false;
    std::lock_guard g(probeLock);
    return probe && probe(st);
}

void setDatalessProbe(std::function<bool(const struct stat&)> p) {
    std::lock_guard g(probeLock);
    probe = std::move(p);
    hasProbe.store(bool(probe));
}

std::optional<qint64> privateBytes(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    constexpr unsigned kBatch = 256;
    std::vector<char> buf(sizeof(fiemap) + kBatch * sizeof(fiemap_extent));
    auto* fm = reinterpret_cast<fiemap*>(buf.data());
    qint64 total = 0;
    uint64_t start = 0;
    bool ok = true;
    for (;;) {
        std::fill(buf.begin(), buf.end(), 0);
        fm->fm_start = start;
        fm->fm_length = FIEMAP_MAX_OFFSET - start;
        fm->fm_flags = FIEMAP_FLAG_SYNC;
        fm->fm_extent_count = kBatch;
        if (::ioctl(fd, FS_IOC_FIEMAP, fm) != 0) {
            ok = false;
            break;
        }
        if (fm->fm_mapped_extents == 0) break;
        bool last = false;
        for (unsigned i = 0; i < fm->fm_mapped_extents; ++i) {
            const fiemap_extent& e = fm->fm_extents[i];
            if (!(e.fe_flags & FIEMAP_EXTENT_SHARED)) total += qint64(e.fe_length);
            if (e.fe_flags & FIEMAP_EXTENT_LAST) last = true;
            start = e.fe_logical + e.fe_length;
        }
        if (last) break;
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return total;
}

} // namespace Platform
