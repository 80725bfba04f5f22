#pragma once
// A gate a worker waits at until the test opens it, so a test can look at the state mid-run.
#include <condition_variable>
#include <mutex>

struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard g(m);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock g(m);
        cv.wait(g, [this] { return open; });
    }
};
