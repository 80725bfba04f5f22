#pragma once
#include <QtGlobal>

namespace Platform {

// Keeps the disk writing behind one long sequential write: every few MiB written are handed to the
// disk at once, and the program waits only for data far behind it. The disk then works while the
// program computes, and the final fsync finds little left to do. Written data already on the disk
// leaves the page cache, so a file larger than the cache does not push out the user's other files.
// Failures of the hints are ignored: the caller's fsync still tells whether the data got there.
class WriteBehind {
  public:
    // `fd` is the file being written, `start` the offset its next write lands at.
    WriteBehind(int fd, qint64 start);
    // Call after each write of `bytes` bytes.
    void wrote(qint64 bytes);
    // The file is on the disk and out of the cache up to this offset.
    qint64 settled() const { return settled_; }

  private:
    int fd_;
    qint64 end_;     // where the next write lands
    qint64 started_; // handed to the disk up to here
    qint64 settled_; // on the disk and out of the cache up to here
};

} // namespace Platform
