#pragma once
// Other processes of the program, as a second Kalvoro or the menu-bar part would be: forked children
// that share nothing with the test but the files. A thread would share the locks a process does not.
#include <cerrno>
#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs `body(i)` in `count` forked processes released together (they all wait on one pipe until the
// parent closes it). True when every one ended with status 0.
inline bool inProcessesAtOnce(int count, const std::function<int(int)>& body) {
    int go[2];
    if (::pipe(go) != 0) return false;
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) break;
        if (pid == 0) {
            ::close(go[1]);
            char c;
            while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
            }
            const int status = body(i);
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(status);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    bool ok = int(children.size()) == count;
    for (const pid_t pid : children) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

// One other process stopped at a point of its own choosing: `body` runs in a forked child and calls
// `pause()` where the test should act; the test waits for that with `waitPaused()`, does what the
// other side does meanwhile, then `resume()`s it and `finish()`es, which tells whether it ended with 0.
class PausedProcess {
  public:
    explicit PausedProcess(const std::function<int(PausedProcess&)>& body) {
        if (::pipe(toTest_) != 0 || ::pipe(toChild_) != 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toTest_[0]);
            ::close(toChild_[1]);
            const int status = body(*this);
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(status);
        }
        ::close(toTest_[1]);
        ::close(toChild_[0]);
        toTest_[1] = toChild_[0] = -1;
    }
    ~PausedProcess() { finish(); }
    PausedProcess(const PausedProcess&) = delete;
    PausedProcess& operator=(const PausedProcess&) = delete;

    // In the child: tells the test it got here and waits until it may go on.
    void pause() {
        char c = 'p';
        while (::write(toTest_[1], &c, 1) < 0 && errno == EINTR) {
        }
        while (::read(toChild_[0], &c, 1) < 0 && errno == EINTR) {
        }
    }
    // In the test: true once the child paused; false when it ended without pausing.
    bool waitPaused() {
        char c;
        ssize_t n;
        while ((n = ::read(toTest_[0], &c, 1)) < 0 && errno == EINTR) {
        }
        return n == 1;
    }
    void resume() {
        char c = 'r';
        while (::write(toChild_[1], &c, 1) < 0 && errno == EINTR) {
        }
    }
    bool finish() {
        if (pid_ > 0) {
            // A child still paused goes on.
            for (int* fd : {&toTest_[0], &toChild_[1]}) {
                if (*fd >= 0) ::close(*fd);
                *fd = -1;
            }
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            pid_ = -1;
        }
        return ok_;
    }

  private:
    int toTest_[2] = {-1, -1}, toChild_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool ok_ = false;
};
