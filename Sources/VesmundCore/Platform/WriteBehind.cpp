#include "Platform/WriteBehind.h"

#include <fcntl.h>

namespace Platform {

namespace {
constexpr qint64 step = qint64(4) << 20;  // handed to the disk at a time
constexpr qint64 ahead = qint64(32) << 20; // written but not waited for, at most
} // namespace

WriteBehind::WriteBehind(int fd, qint64 start) : fd_(fd), end_(start), started_(start), settled_(start) {}

void WriteBehind::wrote(qint64 bytes) {
    end_ += bytes;
    while (end_ - started_ >= step) {
        ::sync_file_range(fd_, started_, step, SYNC_FILE_RANGE_WRITE);
        started_ += step;
    }
    if (started_ - settled_ <= ahead) return;
    const qint64 upTo = started_ - ahead;
    ::sync_file_range(fd_, settled_, upTo - settled_,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    ::posix_fadvise(fd_, settled_, upTo - settled_, POSIX_FADV_DONTNEED);
    settled_ = upTo;
}

} // namespace Platform
