#include "Platform/ProcessRunner.h"

#include "Platform/Cancellation.h"
#include "Platform/ToolTable.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (int& fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void closeEnd(int i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
};

using Clock = std::chrono::steady_clock;

// How long a stopped run gets between being asked to terminate and being killed, and how long pipes
// held open by something out of reach are still read after that: stopping ends within a second.
constexpr auto kGrace = std::chrono::milliseconds(500);

// What is kept of each stream: far more than any tool the program runs says, so one that never stops
// printing cannot fill memory. The rest is still read (the tool never blocks on a full pipe) and dropped.
constexpr qsizetype kStreamCap = 16 * 1024 * 1024;

std::mutex signalHookLock;
std::function<void(pid_t, int)> signalHook;

void tellHook(pid_t target, int sig) {
    std::function<void(pid_t, int)> hook;
    {
        std::lock_guard g(signalHookLock);
        hook = signalHook;
    }
    if (hook) hook(target, sig);
}

void sendSignal(pid_t target, int sig) {
    tellHook(target, sig);
    ::kill(target, sig);
}

// Every process of a run carries this in its environment, and its descendants inherit it: so they are
// found when the run is stopped, also those that left its process group and whose parent is gone.
constexpr char kRunMark[] = "VESMUND_RUN=";

QByteArray newRunMark() {
    static std::atomic<quint64> runs{0};
    return QByteArray(kRunMark) + QByteArray::number(::getpid()) + '.' + QByteArray::number(++runs) + '.' +
           QByteArray::number(QRandomGenerator::system()->generate64(), 16);
}

// A process as /proc showed it; its start time tells it from a later one given the same number.
struct RunMember {
    pid_t pid = 0;
    pid_t parent = 0;
    unsigned long long start = 0;
};

// Parent and start time of a live process (a zombie is past signals and counts as gone).
std::optional<RunMember> readMember(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    buf[n] = 0;
    // "pid (comm) state ppid …": the command may hold blanks and parentheses, so fields count from the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (!p) return std::nullopt;
    char state = 0;
    int parent = 0;
    unsigned long long start = 0;
    if (std::sscanf(p + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                    &state, &parent, &start) != 3 ||
        state == 'Z' || state == 'X')
        return std::nullopt;
    return RunMember{pid, pid_t(parent), start};
}

bool carriesMark(pid_t pid, const QByteArray& mark) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", int(pid));
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
    const QByteArray env = f.read(1024 * 1024);
    return env.startsWith(mark + '\0') || env.contains('\0' + mark + '\0');
}

// The live processes of a run besides its child: those carrying its mark and everything below them or
// below the child, by their parents' links.
std::vector<RunMember> runMembers(pid_t child, const QByteArray& mark) {
    std::vector<RunMember> all;
    const pid_t self = ::getpid();
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end != 0 || pid == self || pid == child) continue;
            if (const std::optional<RunMember> m = readMember(pid_t(pid))) all.push_back(*m);
        }
        ::closedir(proc);
    }
    QSet<pid_t> in{child};
    for (const RunMember& m : all)
        if (carriesMark(m.pid, mark)) in.insert(m.pid);
    for (bool grew = true; grew;) {
        grew = false;
        for (const RunMember& m : all)
            if (!in.contains(m.pid) && in.contains(m.parent)) grew = (in.insert(m.pid), true);
    }
    std::vector<RunMember> out;
    for (const RunMember& m : all)
        if (m.pid != child && in.contains(m.pid)) out.push_back(m);
    return out;
}

// Signals each of them that is still the process that was read: through a descriptor of the process,
// so a number taken over in between is never hit.
void signalMembers(const std::vector<RunMember>& members, int sig) {
    for (const RunMember& m : members) {
        const int fd = int(::syscall(SYS_pidfd_open, m.pid, 0));
        if (fd < 0) continue; // gone
        const std::optional<RunMember> now = readMember(m.pid);
        if (now && now->start == m.start) {
            tellHook(m.pid, sig);
            ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
        }
        ::close(fd);
    }
}

// One child and all it starts, read to the end of its streams (joined into the output when asked)
// and stopped, with everything it started, at its time limit, when `stopWhen` says so, or when the
// program ends. `ranOut`: ended by the time limit.
ProcessResult runChild(const QString& path, const QStringList& arguments, double timeout,
                       const std::function<bool(pid_t)>& stopWhen, bool joined, bool* ranOut = nullptr) {
    Platform::ToolArguments args(path, arguments);
    if (ranOut) *ranOut = false;
    // Nothing starts once the program ends.
    if (Quitting::begun()) return {-1, QString(), QString(), true};

    const auto launchFailure = [&path] {
        return ProcessResult{-1, QString(), QStringLiteral("Не удалось запустить ") + path};
    };
    Pipe out, err;
    if (::pipe2(out.fds, O_CLOEXEC) != 0 || (!joined && ::pipe2(err.fds, O_CLOEXEC) != 0)) return launchFailure();

    const QByteArray mark = newRunMark();
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, kRunMark, sizeof kRunMark - 1) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(mark.constData()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    // Nothing to read: a tool that asks (a passphrase, a confirmation) gets end of input at once.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, joined ? out.fds[1] : err.fds[1], STDERR_FILENO);
    posix_spawnattr_init(&attr);
    // Its own session (and so its own process group, so the whole tree can be ended) without a
    // controlling terminal; default signal handling, so an ignored SIGTERM here is not inherited.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args.executable(), &actions, &attr, args.argv(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return launchFailure();
    out.closeEnd(1);
    err.closeEnd(1);

    QByteArray outBytes, errBytes;
    bool exited = false;
    int status = 0;
    enum class Stage { running, terminated, killed } stage = Stage::running;
    bool stopped = false;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(std::max(0.0, std::min(timeout, 1e9))));
    Clock::time_point stageAt = start;
    char buf[65536];
    for (;;) {
        if (!exited) {
            // Seen without reaping: until the end the child's number (and its group's) stays ours, so
            // a signal can never reach a process that took the number over.
            siginfo_t info{};
            const int r = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if ((r == 0 && info.si_pid == pid) || (r < 0 && errno == ECHILD)) exited = true;
        }
        const bool streamsOpen = out.fds[0] >= 0 || err.fds[0] >= 0;
        const auto now = Clock::now();
        if (exited && !streamsOpen) {
            // A stopped run also ends what it started away from its pipes: asked first, then killed.
            if (stage == Stage::terminated && now < stageAt + kGrace && !runMembers(pid, mark).empty()) {
                ::usleep(20000);
                continue;
            }
            break;
        }

        if (stage == Stage::running && (Quitting::begun() || (!exited && stopWhen && stopWhen(pid))))
            stopped = true;
        if (stage == Stage::running && (now >= deadline || stopped)) {
            if (ranOut && !stopped) *ranOut = true;
            sendSignal(-pid, SIGTERM);
            if (!exited) sendSignal(pid, SIGTERM);
            signalMembers(runMembers(pid, mark), SIGTERM);
            stage = Stage::terminated;
            stageAt = now;
        } else if (stage == Stage::terminated && now >= stageAt + kGrace) {
            sendSignal(-pid, SIGKILL);
            if (!exited) sendSignal(pid, SIGKILL);
            signalMembers(runMembers(pid, mark), SIGKILL);
            stage = Stage::killed;
            stageAt = now;
        } else if (stage == Stage::killed) {
            if (exited && now >= stageAt + kGrace) break; // something out of reach holds the pipes
            signalMembers(runMembers(pid, mark), SIGKILL); // started in between
        }

        Clock::time_point next = stage == Stage::running ? deadline : stageAt + kGrace;
        if (!exited || stage != Stage::running)
            next = std::min(next, now + std::chrono::milliseconds(stopWhen ? 10 : 50));
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        pollfd fds[3];
        nfds_t n = 0;
        for (int fd : {out.fds[0], err.fds[0]})
            if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
        const nfds_t pipes = n;
        // The program's end wakes a run that only waits for its pipes.
        if (stage == Stage::running && Quitting::wakeDescriptor() >= 0)
            fds[n++] = {Quitting::wakeDescriptor(), POLLIN, 0};
        if (pipes == 0) {
            ::usleep(useconds_t(std::clamp<long long>(waitMs, 1, 50) * 1000));
            continue;
        }
        if (::poll(fds, n, int(std::clamp<long long>(waitMs, 1, 1000))) <= 0) continue;
        for (nfds_t i = 0; i < pipes; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const bool isOut = fds[i].fd == out.fds[0];
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                QByteArray& kept = isOut ? outBytes : errBytes;
                kept.append(buf, std::min<qsizetype>(got, std::max<qsizetype>(0, kStreamCap - kept.size())));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                (isOut ? out : err).closeEnd(0);
            }
        }
    }
    if (stage != Stage::running) signalMembers(runMembers(pid, mark), SIGKILL); // none may outlive a stop
    // Reaped only now, once no signal can follow.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    int code = 0;
    if (WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        code = WTERMSIG(status);
    return {code, QString::fromUtf8(outBytes), QString::fromUtf8(errBytes), stopped};
}

} // namespace

void setProcessSignalHookForTesting(std::function<void(pid_t, int)> hook) {
    std::lock_guard g(signalHookLock);
    signalHook = std::move(hook);
}

ProcessResult runProcess(const QString& path, const QStringList& arguments, double timeout,
                         const std::function<bool(pid_t)>& stopWhen) {
    return runChild(path, arguments, timeout, stopWhen, false);
}

std::optional<QString> runProcessJoined(const QString& path, const QStringList& arguments, double timeout) {
    bool ranOut = false;
    const ProcessResult r = runChild(path, arguments, timeout, {}, true, &ranOut);
    if (r.stopped || ranOut || r.status == -1) return std::nullopt;
    return r.output;
}
