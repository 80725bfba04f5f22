#pragma once
// How much room items take on disk (the size rule), and sums of byte counts.
#include "Platform/ScanProgress.h"

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <utility>

// Hard-linked files already counted within one measurement.
class LinkRegistry {
  public:
    LinkRegistry() = default;
    LinkRegistry(const LinkRegistry&) = delete;
    LinkRegistry& operator=(const LinkRegistry&) = delete;

    // Whether the file should be counted now: always for a single link, once per (device, inode)
    // for several.
    bool firstSeen(const struct stat& st);

  private:
    std::mutex lock;
    std::set<std::pair<uint64_t, uint64_t>> seen;
};

// The size rule: allocated blocks × 512, cloud-only files 0, hard links once per registry, links
// never followed, folders summed over the regular files below them on the folder's own device.
qint64 allocatedSize(const QString& path, LinkRegistry& links);
qint64 diskUsage(const struct stat& st, LinkRegistry& links);
qint64 directoryUsage(const QString& path, uint64_t device, LinkRegistry& links);
// The same for the folder `name` relative to `dirfd` (names that are not valid UTF-8 included).
// `readError`, when given, receives the errno of the first folder that could not be read through
// (0 when none): the sum then leaves that part out.
qint64 directoryUsageAt(int dirfd, const char* name, uint64_t device, LinkRegistry& links,
                        int* readError = nullptr);
// The size rule for the entry `name` of an open folder, on the raw bytes of the name (so names that
// are not valid UTF-8 count too). `readError` as for directoryUsageAt, and also the errno of an entry
// that could not be looked at (not of one that is gone).
qint64 allocatedSizeAt(int dirfd, const char* name, LinkRegistry& links, int* readError = nullptr);
// The same, each folder at or below the entry that could not be read told on `unreadable` by its path
// (`name` as given, so a full path when `dirfd` is AT_FDCWD).
qint64 allocatedSizeAt(int dirfd, const char* name, LinkRegistry& links, ScanProgress& unreadable);

// The note of a size that leaves out the folders that could not be read through.
QString partialSizeText();

bool isDataless(const struct stat& st);
bool isDataless(const QString& path);

// The part of a file not shared with its clones, where the file system reports it.
std::optional<qint64> privateSize(const QString& path);

// Sums and products of byte counts that somebody else reported (a server, a file's own header): past
// the largest count they stay there, never wrapping round to a negative or small figure.
inline qint64 addBytes(qint64 a, qint64 b) {
    qint64 sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}
inline qint64 multiplyBytes(qint64 a, qint64 b) {
    qint64 product;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) == (b < 0) ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return product;
}
