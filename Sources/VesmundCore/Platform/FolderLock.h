#pragma once

// A flock(2) lock on a folder shared by every process of the program, taken within a time limit: a
// holder stopped halfway (or one that never lets go) must not hold up a removal for ever.
namespace Platform {

class FolderLock {
  public:
    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock(); // lets go

    // Takes `how` (LOCK_SH or LOCK_EX) on the folder `folderFd` is open on, waiting at most `ms`: 0 once
    // held; EWOULDBLOCK when another still holds it then; another errno where the file system has no
    // such locks. With `ms` 0 it only tries.
    int take(int folderFd, int how, int ms);

    static constexpr int defaultWaitMs = 2000;

  private:
    int locked_ = -1; // the caller's descriptor, locked in place
    int own_ = -1;    // a descriptor of its own, locked after a wait
};

} // namespace Platform
