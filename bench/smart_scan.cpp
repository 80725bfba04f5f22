// The smart scan against its five jobs run one after another (its slowest job is the goal), and
// against `du -s`, on one generated home of 200,000+ files; wall and CPU time, the load average. The home and its system root live under ~/.cache/kalvoro-bench/smart-scan
// and are reused between runs. Rounds alternate ours and the peer.
//   bench_smart_scan [rounds]
#include "AppUninstaller.h"
#include "BenchSupport.h"
#include "CleanupScanner.h"
#include "Common.h"
#include "LargeFiles.h"
#include "SmartScan.h"
#include "StartupItems.h"
#include "TrashBins.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;
// The "ready" stamp holds this number, and ensureHome rebuilds the whole home whenever the stamp
// differs, so raising it forces a fresh home on the next run.
constexpr int kVersion = 2;

// A positive `allocate` reserves that many bytes with posix_fallocate (blocks, no data written), a
// negative one writes ten bytes, zero leaves the file empty; O_TRUNC empties a file that already
// exists, and the result of close is not checked.
bool makeFile(const QByteArray& path, qint64 allocate) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    if (allocate > 0)
        ok = ::posix_fallocate(fd, 0, allocate) == 0;
    else if (allocate < 0)
        ok = ::write(fd, "0123456789", 10) == 10;
    ::close(fd);
    return ok;
}

bool mkdirs(const QByteArray& dir) {
    return QDir().mkpath(QFile::decodeName(dir));
}

// `dirs` folders of `files` files each under `top`; every tenth file has a little data.
bool fill(const QByteArray& top, int dirs, int files, int& made) {
    // Folders are d0 … d(dirs−1) holding f0 … f(files−1); files f0, f10, f20 … get the ten bytes.
    // `made` grows once per file created, e.g. Documents adds 610 × 200 = 122,000.
    for (int d = 0; d < dirs; ++d) {
        const QByteArray dir = top + "/d" + QByteArray::number(d);
        if (!mkdirs(dir)) return false;
        for (int f = 0; f < files; ++f, ++made)
            if (!makeFile(dir + "/f" + QByteArray::number(f), f % 10 == 0 ? -1 : 0)) return false;
    }
    return true;
}

// A home with documents, caches, logs, a Trash, applications and launch agents, built once.
bool ensureHome(const QString& base) {
    QFile stamp(base + QStringLiteral("/ready"));
    // A missing stamp, or one from another kVersion, falls through to a full rebuild.
    if (stamp.open(QIODevice::ReadOnly) && stamp.readAll().trimmed() == QByteArray::number(kVersion))
        return true;
    stamp.close();
    std::fprintf(stderr, "generating the home under %s …\n", qPrintable(base));
    // Wiping `base` also removes any half-built home left by an interrupted run, which has no
    // stamp because the stamp is written last.
    QDir(base).removeRecursively();
    const QByteArray home = QFile::encodeName(base + QStringLiteral("/home"));
    const QByteArray root = QFile::encodeName(base + QStringLiteral("/root"));
    // Counted only for the message: 122,000 + 40,000 + 20,000 + 2,000 + 8,000 from fill, 30 × (1 +
    // 300) for the apps, 20 agents and 6 large files make 201,056.
    int made = 0;
    // Documents and projects: what the large-file finder walks.
    if (!fill(home + "/Documents", 610, 200, made)) return false;
    if (!fill(home + "/Projects", 200, 200, made)) return false;
    // Caches and logs: the junk scanner's.
    if (!fill(home + "/Library/Caches/com.example.browser", 100, 200, made)) return false;
    if (!fill(home + "/Library/Logs/com.example.tool", 20, 100, made)) return false;
    // The Trash.
    if (!fill(home + "/.local/share/Trash/files/old-project", 40, 200, made)) return false;
    // Thirty applications of 300 files each, half in each applications folder.
    for (int a = 0; a < 30; ++a) {
        // Odd `a` go under home/Applications and even `a` under root/Applications, fifteen each.
        const QByteArray app = (a % 2 ? home + "/Applications" : root + "/Applications") + "/App" +
                               QByteArray::number(a) + ".app";
        if (!mkdirs(app + "/Contents/MacOS")) return false;
        QFile plist(QFile::decodeName(app + "/Contents/Info.plist"));
        if (!plist.open(QIODevice::WriteOnly)) return false;
        plist.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>CFBundleIdentifier</key><string>com.example.app" +
                    QByteArray::number(a) + "</string><key>CFBundleName</key><string>App" +
                    QByteArray::number(a) + "</string></dict></plist>\n");
        plist.close();
        ++made;
        // Three folders of 100 files: 300 files per application besides its Info.plist.
        if (!fill(app + "/Contents/Resources", 3, 100, made)) return false;
    }
    // Launch agents.
    if (!mkdirs(home + "/Library/LaunchAgents")) return false;
    for (int i = 0; i < 20; ++i) {
        QFile agent(QFile::decodeName(home + "/Library/LaunchAgents/com.example.agent" +
                                      QByteArray::number(i) + ".plist"));
        if (!agent.open(QIODevice::WriteOnly)) return false;
        agent.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>Label</key><string>com.example.agent" +
                    QByteArray::number(i) +
                    "</string><key>ProgramArguments</key><array><string>/usr/bin/true</string></array>"
                    "</dict></plist>\n");
        // Each agent file is closed when `agent` leaves scope at the end of the iteration.
        ++made;
    }
    // A few large files for the finder to report.
    for (int i = 0; i < 6; ++i)
        if (!makeFile(home + "/Documents/d" + QByteArray::number(i * 50) + "/movie" + QByteArray::number(i) +
                          ".mkv",
                      (100 + 20 * i) * MiB))
            return false;
    // Reached only if all six makeFile calls succeeded, since any failure returns above.
    made += 6;
    std::fprintf(stderr, "%d files\n", made);
    // The stamp is written last, so only a complete home is ever reused.
    if (!stamp.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    stamp.write(QByteArray::number(kVersion) + '\n');
    return true;
}

struct Sequential {
    double cleanup = 0, trash = 0, large = 0, apps = 0, startup = 0;
    // Each is the process CPU time measured around that job alone, in ms.
    double cleanupCpu = 0, trashCpu = 0, largeCpu = 0, appsCpu = 0, startupCpu = 0; // ms each
    double cpu = 0; // CPU time of all five, ms
    // CPU of the job with the longest wall time, which need not be the job with the most CPU.
    double slowestCpu = 0;
    double sum() const { return cleanup + trash + large + apps + startup; }
    double slowest() const { return std::max({cleanup, trash, large, apps, startup}); }
};

// CPU time of the whole process (every thread), ms.
double cpuMs() {
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    // Seconds and microseconds are summed separately, e.g. 1 s user + 0 s system and 500,000 µs
    // give 1,000 + 500 = 1,500 ms.
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
            double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

// Overwritten by every timed() call, so each caller must read it before the next timed call.
double lastCpu = 0; // CPU time of the last timed() call, ms

// CPU is taken for the whole process, so it includes every thread that runs while `f` does, not
// only the calling one.
template <typename F> double timed(F&& f) {
    const double c0 = cpuMs();
    QElapsedTimer t;
    t.start();
    f();
    const double ms = Bench::elapsedMs(t);
    lastCpu = cpuMs() - c0;
    return ms;
}

double timeSmartScan(int& files, double& cpu) {
    ScanProgress p;
    const double ms = timed([&] { SmartScan::run({}, p); });
    cpu = lastCpu;
    files = p.files();
    return ms;
}

// A job alone, run as the smart scan runs it: on a thread of its own, joined.
template <typename F> double timedJob(F&& f) {
    // The thread is joined inside the timed window, so its CPU time and wall time both fall within
    // the measurement.
    return timed([&] { std::thread(std::forward<F>(f)).join(); });
}

Sequential timeJobs(const QString& home) {
    Sequential s;
    double slowestWall = 0;
    // Adds the last job's CPU to the total, remembers the CPU of the slowest job by wall time, and
    // returns the wall time so it can wrap each assignment.
    const auto note = [&](double wall) {
        s.cpu += lastCpu;
        if (wall > slowestWall) {
            slowestWall = wall;
            s.slowestCpu = lastCpu;
        }
        return wall;
    };
    s.cleanup = timedJob([&] {
        ScanProgress p;
        CleanupScanner::scan(home, {}, p);
    });
    // Every job's CPU field is copied from lastCpu right after note, before the next timedJob
    // overwrites it.
    note(s.cleanup);
    s.cleanupCpu = lastCpu;
    s.trash = note(timedJob([] { TrashBins::info(); }));
    s.trashCpu = lastCpu;
    s.large = note(timedJob([&] {
        ScanProgress p;
        LargeFiles::find(home, SmartScan::largeMinSize, p);
    }));
    s.largeCpu = lastCpu;
    s.apps = note(timedJob([&] {
        ScanProgress p;
        AppUninstaller::listApps(home, p);
    }));
    s.appsCpu = lastCpu;
    s.startup = note(timedJob([&] { StartupItems::list(home); }));
    s.startupCpu = lastCpu;
    return s;
}

struct Peer {
    double ms = 0;
    long maxRssKb = 0;
};

// `du -s` of the home under /usr/bin/time, which reports the peer's peak memory.
Peer timeDu(const QString& home) {
    QElapsedTimer t;
    t.start();
    QProcess p;
    // With -f %M, time writes the child's peak resident memory in KB to stderr after du has
    // finished; du's total goes to stdout.
    p.start(QStringLiteral("/usr/bin/time"),
            {QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("du"), QStringLiteral("-s"), home});
    p.waitForFinished(-1);
    // The wall time includes starting both time and du.
    Peer out{Bench::elapsedMs(t), 0};
    const QList<QByteArray> lines = p.readAllStandardError().trimmed().split('\n');
    // The last stderr line is the %M figure; any du error messages come before it, and a line that
    // is not a number gives 0.
    if (!lines.isEmpty()) out.maxRssKb = lines.last().trimmed().toLong();
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // Fewer than five rounds are raised to five, e.g. an argument of 3 still runs 5.
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 5;
    // `base` comes from the real home directory, because it is read before HOME is replaced below.
    const QString base = QDir::homePath() + QStringLiteral("/.cache/kalvoro-bench/smart-scan");
    if (!ensureHome(base)) {
        std::fprintf(stderr, "could not generate the home\n");
        return 1;
    }
    const QString home = base + QStringLiteral("/home");
    // The program sees the generated home as the user's, with its own system root.
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    // The system root holds the even-numbered applications made by ensureHome.
    qputenv("VESMUND_ROOT", QFile::encodeName(base + QStringLiteral("/root")));
    QCoreApplication app(argc, argv);
    if (!QFile::exists(QStringLiteral("/usr/bin/time"))) {
        std::fprintf(stderr, "/usr/bin/time is missing (Debian package \"time\", scripts/deps.sh)\n");
        return 1;
    }

    // One warm-up each, so every side reads from the same cache state.
    int files = 0;
    double cpu = 0;
    // Warm-up results are thrown away; `files` and `cpu` are set again by every timed round.
    timeSmartScan(files, cpu);
    timeJobs(home);
    timeDu(home);
    std::vector<double> ours, oursCpu, sums, slowest, peer, loads;
    std::vector<long> peerKb;
    std::vector<Sequential> jobs;
    // du runs twice per round, before and after the sequential jobs, so `peer` gets 2 × rounds
    // entries while `peerKb` keeps only the second run's memory.
    for (int i = 0; i < rounds; ++i) {
        loads.push_back(Bench::load1());
        ours.push_back(timeSmartScan(files, cpu));
        oursCpu.push_back(cpu);
        peer.push_back(timeDu(home).ms);
        const Sequential s = timeJobs(home);
        jobs.push_back(s);
        sums.push_back(s.sum());
        slowest.push_back(s.slowest());
        const Peer p = timeDu(home);
        peer.push_back(p.ms);
        peerKb.push_back(p.maxRssKb);
    }
    // Takes one field of each round's Sequential through `pick` and returns the median across
    // rounds.
    const auto med = [](auto pick, const std::vector<Sequential>& v) {
        std::vector<double> x;
        for (const Sequential& s : v)
            x.push_back(pick(s));
        return Bench::median(x);
    };
    struct rusage self {};
    ::getrusage(RUSAGE_SELF, &self);
    std::printf("home: %s (%d entries counted by the smart scan), %d rounds, ours and du alternating\n",
                qPrintable(home), files, rounds);
    std::printf("%-44s median %8.1f ms\n", "SmartScan::run (five jobs at once)", Bench::median(ours));
    std::printf("%-44s median %8.1f ms\n", "five jobs one after another (sum)", Bench::median(sums));
    // Member pointers let one loop print every job's wall and CPU medians.
    const struct {
        const char* name;
        double Sequential::*time;
        double Sequential::*cpu;
    } perJob[] = {{"CleanupScanner::scan", &Sequential::cleanup, &Sequential::cleanupCpu},
                  {"TrashBins::info", &Sequential::trash, &Sequential::trashCpu},
                  {"LargeFiles::find", &Sequential::large, &Sequential::largeCpu},
                  {"AppUninstaller::listApps", &Sequential::apps, &Sequential::appsCpu},
                  {"StartupItems::list", &Sequential::startup, &Sequential::startupCpu}};
    for (const auto& job : perJob)
        std::printf("  %-42s median %8.1f ms, CPU %7.1f ms\n", job.name,
                    med([&](const Sequential& s) { return s.*job.time; }, jobs),
                    med([&](const Sequential& s) { return s.*job.cpu; }, jobs));
    std::printf("%-44s median %8.1f ms\n", "slowest single job", Bench::median(slowest));
    std::printf("%-44s median %8.1f ms, peak memory %ld KB\n", "du -s (same home)", Bench::median(peer),
                peerKb.empty() ? 0L : *std::max_element(peerKb.begin(), peerKb.end()));
    std::printf("our peak memory (whole benchmark process): %ld KB\n", self.ru_maxrss);
    // Ratios of medians, not medians of per-round ratios.
    std::printf("ratio smart scan / sum of jobs: %.2f\n", Bench::median(ours) / Bench::median(sums));
    std::printf("ratio smart scan / slowest job: %.2f\n", Bench::median(ours) / Bench::median(slowest));
    std::printf("ratio smart scan / du -s:       %.2f\n", Bench::median(ours) / Bench::median(peer));
    std::printf("CPU time: smart scan %.1f ms, five jobs in a row %.1f ms, slowest job %.1f ms (load: %s)\n",
                Bench::median(oursCpu), med([](const Sequential& s) { return s.cpu; }, jobs),
                med([](const Sequential& s) { return s.slowestCpu; }, jobs), Bench::loadAverage().c_str());
    // Integer division rounds the count down, e.g. 201,056 entries print as "201k"; both medians
    // are passed in seconds.
    Bench::tableRow("smart scan (" + std::to_string(files / 1000) + "k entries, all cores, warm)", "slowest job",
                    Bench::median(ours) / 1000, Bench::median(slowest) / 1000, "s", "≤ 1.1×",
                    double(self.ru_maxrss) / 1024, 0, Bench::median(loads));
    return 0;
}
