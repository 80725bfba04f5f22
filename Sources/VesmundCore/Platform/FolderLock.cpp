#include "Platform/FolderLock.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace Platform {

namespace {
struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    bool abandoned = false;
    int error = 0;
};
} // namespace

FolderLock::~FolderLock() {
    if (locked_ >= 0) ::flock(locked_, LOCK_UN);
    if (own_ >= 0) ::close(own_);
}

int FolderLock::take(int folderFd, int how, int ms) {
    for (;;) {
        if (::flock(folderFd, how | LOCK_NB) == 0) {
            locked_ = folderFd;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        break;
    }
    if (ms <= 0) return EWOULDBLOCK; // asked not to wait: no waiter left behind
    // The wait blocks in the kernel, queued like any other waiter, on a thread that can be left behind
    // when the time runs out; it locks a descriptor of its own, which it closes if it ever gets the
    // lock after that.
    const int own = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return errno;
    auto wait = std::make_shared<Wait>();
    std::thread([wait, own, how] {
        int err = 0;
        while (::flock(own, how) != 0)
            if (errno != EINTR) {
                err = errno;
                break;
            }
        std::lock_guard g(wait->m);
        if (wait->abandoned) {
            ::close(own);
            return;
        }
        wait->ended = true;
        wait->error = err;
        wait->cv.notify_all();
    }).detach();
    std::unique_lock g(wait->m);
    if (!wait->cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return wait->ended; })) {
        wait->abandoned = true;
        return EWOULDBLOCK;
    }
    if (wait->error) {
        ::close(own);
        return wait->error;
    }
    own_ = own;
    return 0;
}

} // namespace Platform
