#pragma once
// Pieces every benchmark shares: the median of timed runs, timing a comparison tool, measuring a
// child under /usr/bin/time (wall, CPU, peak memory), the load average, cold caches and the rows of
// the one speed table (bench/speed-table gathers them).
#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Bench {

// The middle of the timings (the upper middle for an even count).
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds since `timer` started.
inline double elapsedMs(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

struct ToolRun {
    double ms;
    QByteArray output;
};

// Runs a comparison tool with an argument vector (no shell), in `workingDirectory` when given, and
// waits for it: its wall time and its standard output.
inline ToolRun runTool(const QString& program, const QStringList& arguments,
                       const QString& workingDirectory = {}) {
    QElapsedTimer t;
    t.start();
    QProcess tool;
    if (!workingDirectory.isEmpty()) tool.setWorkingDirectory(workingDirectory);
    tool.start(program, arguments);
    tool.waitForFinished(-1);
    return {elapsedMs(t), tool.readAllStandardOutput()};
}

// MARK: Measured children

inline std::string readFirstLine(const std::string& path) {
    std::string line;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        if (std::fgets(buf, sizeof buf, f)) line = buf;
        std::fclose(f);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// The one-minute load average, read now: printed beside every figure, since the machine is shared.
inline double load1() {
    return std::atof(readFirstLine("/proc/loadavg").c_str());
}
inline std::string loadAverage() {
    return readFirstLine("/proc/loadavg");
}

struct Measure {
    double seconds = 0;    // wall
    double cpuSeconds = 0; // user + system
    long peakKiB = 0;
    bool ok = false;
    double load = 0;     // one-minute load average just before the run
    std::string output;  // the first line the command printed
    long lines = 0;      // how many it printed
};

// Runs `command` (an argument vector, no shell) as a child under /usr/bin/time, pinned with
// "taskset -c CORES" when `cores` is not empty, in `cwd` when given; its standard output goes to a
// file in `scratch`. Wall time, CPU time and peak memory are the child's own, never this parent's.
inline Measure measured(const std::vector<std::string>& command, const std::string& cores,
                        const std::string& cwd, const std::string& scratch) {
    const std::string memFile = scratch + "/mem", outFile = scratch + "/out";
    std::vector<std::string> argv{"/usr/bin/time", "-f", "%M %U %S", "-o", memFile};
    if (!cores.empty()) argv.insert(argv.end(), {"/usr/bin/taskset", "-c", cores});
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    Measure m;
    m.load = load1();
    pid_t pid;
    const auto t0 = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return m;
    int status = 0;
    ::waitpid(pid, &status, 0);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    double user = 0, sys = 0;
    if (std::sscanf(readFirstLine(memFile).c_str(), "%ld %lf %lf", &m.peakKiB, &user, &sys) == 3)
        m.cpuSeconds = user + sys;
    m.output = readFirstLine(outFile);
    if (FILE* f = std::fopen(outFile.c_str(), "r")) {
        for (int c; (c = std::fgetc(f)) != EOF;)
            m.lines += c == '\n';
        std::fclose(f);
    }
    return m;
}

inline double medianOf(const std::vector<Measure>& runs, double Measure::*field) {
    std::vector<double> v;
    for (const Measure& m : runs)
        v.push_back(m.*field);
    return v.empty() ? 0 : median(v);
}
inline long peakOf(const std::vector<Measure>& runs) {
    long p = 0;
    for (const Measure& m : runs)
        p = std::max(p, m.peakKiB);
    return p;
}
inline bool allOk(const std::vector<Measure>& runs) {
    return std::all_of(runs.begin(), runs.end(), [](const Measure& m) { return m.ok; });
}

// The sets of cores to run on, from "all:0,1:0": "all" runs unpinned (an empty set), anything else is
// a taskset core list; ":" separates the sets.
inline std::vector<std::string> coreSets(const std::string& text) {
    std::vector<std::string> sets;
    for (size_t from = 0; from <= text.size();) {
        size_t to = text.find(':', from);
        if (to == std::string::npos) to = text.size();
        const std::string set = text.substr(from, to - from);
        if (!set.empty()) sets.push_back(set == "all" ? "" : set);
        from = to + 1;
    }
    return sets;
}

// MARK: Cold caches

// Whether this process may drop the kernel's caches (root, and a /proc that lets it).
inline bool canDropCaches() {
    return ::geteuid() == 0 && ::access("/proc/sys/vm/drop_caches", W_OK) == 0;
}
// sync; echo 3 > /proc/sys/vm/drop_caches. False when the kernel refused.
inline bool dropCaches() {
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, "3\n", 2) == 2;
    ::close(fd);
    return ok;
}
inline const char* coldSkipMessage() {
    return "cold-cache runs skipped: dropping the caches needs root and a writable "
           "/proc/sys/vm/drop_caches";
}

// MARK: The speed table

// One row of the speed table, in markdown: bench/speed-table collects every line that starts with
// "| " from the benchmarks' output into one table. Times in seconds (or MB/s where `unit` says);
// `ratio` is ours ÷ reference; `goal` the ratio aimed at.
inline void tableRow(const std::string& figure, const std::string& reference, double ours, double theirs,
                     const std::string& unit, const std::string& goal, double oursMiB, double theirsMiB,
                     double load) {
    const double ratio = theirs > 0 ? ours / theirs : 0;
    const auto mib = [](double v) {
        char b[32];
        if (v <= 0) return std::string("–");
        std::snprintf(b, sizeof b, "%.1f", v);
        return std::string(b);
    };
    std::printf("| %s | %s | %.3f | %.3f | %s | %.2f× | %s | %s | %s | %.1f |\n", figure.c_str(),
                reference.c_str(), ours, theirs, unit.c_str(), ratio, goal.c_str(), mib(oursMiB).c_str(),
                mib(theirsMiB).c_str(), load);
}
inline void tableHeader() {
    std::printf("| figure | against | ours | theirs | unit | ratio | goal | ours MiB | theirs MiB | load |\n"
                "|---|---|---|---|---|---|---|---|---|---|\n");
}

} // namespace Bench
