#pragma once
// The floor of every walk: the least a parallel walk of a tree must do, and nothing more. Folders
// come off one shared stack, as in our walker; each is listed with getdents64 and each entry of it
// that may be a file or a folder gets one statx. Subfolders on the same device are opened relative
// to their parent at once (the cheapest open there is) and pushed; nothing else is kept, no path is
// built, no order is kept. A walk of ours divided by this one on the same tree is what our own
// bookkeeping costs.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Bench {

struct FloorResult {
    long long files = 0, folders = 0, bytes = 0;
};

// Threads as our walker takes them: one per core the process may run on, at most 8 (or
// KALVORO_FLOOR_THREADS, to try other numbers).
inline int floorThreads() {
    if (const char* n = std::getenv("KALVORO_FLOOR_THREADS")) return std::max(1, std::atoi(n));
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::clamp(CPU_COUNT(&set), 1, 8);
    return 1;
}

inline FloorResult floorWalk(const std::string& root, int threads = floorThreads()) {
    struct rlimit lim;
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max; // a wide tree keeps many opened folders waiting on the stack
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int top = ::open(root.c_str(), dirFlags);
    if (top < 0) return {};
    struct stat st;
    ::fstat(top, &st);
    const uint64_t device = uint64_t(st.st_dev);

    std::mutex lock;
    std::condition_variable wake;
    std::vector<int> stack{top};
    long pending = 1; // folders pushed and not yet listed to their end
    std::atomic<long long> files{0}, folders{0}, bytes{0};

    auto work = [&] {
        std::vector<char> buffer(32 * 1024);
        std::vector<int> found;
        long long myFiles = 0, myFolders = 0, myBytes = 0;
        for (;;) {
            int fd;
            {
                std::unique_lock g(lock);
                wake.wait(g, [&] { return pending == 0 || !stack.empty(); });
                if (stack.empty()) break;
                fd = stack.back();
                stack.pop_back();
            }
            ++myFolders;
            found.clear();
            for (;;) {
                const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
                if (n <= 0) break;
                for (long at = 0; at < n;) {
                    struct Dirent {
                        uint64_t ino;
                        int64_t off;
                        unsigned short reclen;
                        unsigned char type;
                        char name[1];
                    };
                    const auto* d = reinterpret_cast<const Dirent*>(buffer.data() + at);
                    at += d->reclen;
                    const char* name = d->name;
                    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                    if (d->type != DT_UNKNOWN && d->type != DT_REG && d->type != DT_DIR) continue;
                    struct statx sx;
                    if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT,
                                STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS,
                                &sx) != 0)
                        continue;
                    if (S_ISREG(sx.stx_mode)) {
                        ++myFiles;
                        myBytes += (long long)sx.stx_blocks * 512;
                    } else if (S_ISDIR(sx.stx_mode) &&
                               makedev(sx.stx_dev_major, sx.stx_dev_minor) == device) {
                        const int child = ::openat(fd, name, dirFlags);
                        if (child >= 0) found.push_back(child);
                    }
                }
            }
            ::close(fd);
            std::lock_guard g(lock);
            stack.insert(stack.end(), found.begin(), found.end());
            pending += long(found.size()) - 1;
            if (pending == 0 || found.size() > 1)
                wake.notify_all();
            else if (found.size() == 1)
                wake.notify_one();
        }
        files += myFiles;
        folders += myFolders;
        bytes += myBytes;
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    return {files.load(), folders.load(), bytes.load()};
}

} // namespace Bench
