// The walks against the tools a user would pick instead, on the same trees, side by side:
//   disk scan         vs  du -sx, gdu -n -p -x
//   directoryUsage    vs  du -sx
//   LargeFiles::find  vs  find . -xdev -type f -size +1M -not -path '*/.*'
//   junk scan         vs  du -s of the caches folder
// Two trees of the same size: a regular one (even fan-out) and a random one whose folder fan-out,
// file counts and sizes come from a fixed seed; both hold real hard links. Every measured command,
// ours included, runs as a child of its own under /usr/bin/time (its peak memory is its own, never
// this parent's) and, for the one-core figures, under "taskset -c 0". One warm-up round, then the
// median of the timed rounds, ours and the peers alternating. Trees go under /var/tmp and are
// removed at the end unless --keep.
//
//   bench_walk_speed [--files N] [--runs R] [--seed S] [--keep] [--make-only] [--tree-root DIR]
//                    [--only regular|random]
//   bench_walk_speed --one disk|usage|large|junk DIR      (one measured run of ours; prints its result)
#include "BenchSupport.h"
#include "CleanupScanner.h"
#include "Common.h"
#include "DiskScanner.h"
#include "LargeFiles.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 kLargeMin = MiB; // LargeFiles threshold; `find -size +1M` finds the same files

// MARK: Trees

// One file of the tree: most get a logical size only (a hole, so a million of them fit on a small
// disk), one in 64 real data blocks, one in 20,000 a large allocated body the large-file search finds.
bool makeFile(int dirfd, const std::string& name, qint64 logical, qint64 data, qint64 allocate) {
    const int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    if (allocate > 0) {
        ok = ::posix_fallocate(fd, 0, allocate) == 0;
    } else if (data > 0) {
        static const std::string bytes(16384, 'k');
        ok = ::write(fd, bytes.data(), size_t(data)) == data;
    } else if (logical > 0) {
        ok = ::ftruncate(fd, logical) == 0;
    }
    ::close(fd);
    return ok;
}

struct Made {
    long files = 0, folders = 0, links = 0;
};

struct Folder {
    std::string path; // relative to the tree's top
    int fd;
};

// Fills the folders `tree` lays out; `filesIn(i)` and the kind of file come from `rng`.
class Maker {
  public:
    Maker(const std::string& top, quint32 seed) : top_(top), rng_(seed) {}

    bool file(int dirfd, const std::string& dirPath, Made& made) {
        const long n = made.files;
        const std::string name = "f" + std::to_string(n) + ".dat";
        qint64 logical = qint64(rng_.bounded(256 * 1024)), data = 0, allocate = 0;
        if (n % 20000 == 7)
            allocate = (2 + qint64(rng_.bounded(3))) * MiB;
        else if (n % 64 == 3)
            data = 1 + qint64(rng_.bounded(16384));
        if (!makeFile(dirfd, name, logical, data, allocate)) return false;
        ++made.files;
        // One in 500 files gets a second name in a folder made earlier.
        if (n % 500 == 11) linkSources_.push_back(dirPath + "/" + name);
        return true;
    }

    // Hard links from the kept sources into folders chosen at random among `folders`.
    void links(const std::vector<std::string>& folders, Made& made) {
        const int topFd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (size_t i = 0; i < linkSources_.size(); ++i) {
            const std::string& to = folders[rng_.bounded(int(folders.size()))];
            const std::string target = to + "/link" + std::to_string(i);
            if (::linkat(topFd, linkSources_[i].c_str(), topFd, target.c_str(), 0) == 0) ++made.links;
        }
        ::close(topFd);
    }

    QRandomGenerator& rng() { return rng_; }

  private:
    std::string top_;
    QRandomGenerator rng_;
    std::vector<std::string> linkSources_;
};

int makeFolder(int parentFd, const std::string& name) {
    ::mkdirat(parentFd, name.c_str(), 0755);
    return ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// 10 × 10 × 100 folders of 100 files each for a million (the same shape for fewer).
bool makeRegular(const std::string& caches, long files, Made& made) {
    Maker maker(caches, 1);
    std::vector<std::string> folders;
    const int top = ::open(caches.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const long leaves = std::max(1L, files / 100);
    for (long leaf = 0; leaf < leaves; ++leaf) {
        const std::string a = "app" + std::to_string(leaf / 1000),
                          b = "mid" + std::to_string(leaf / 100 % 10),
                          c = "leaf" + std::to_string(leaf % 100);
        const int fa = makeFolder(top, a), fb = makeFolder(fa, b), fc = makeFolder(fb, c);
        const std::string rel = a + "/" + b + "/" + c;
        folders.push_back(rel);
        for (int i = 0; i < 100 && made.files < files; ++i)
            if (!maker.file(fc, rel, made)) return false;
        ::close(fa);
        ::close(fb);
        ::close(fc);
    }
    made.folders = leaves + leaves / 100 + leaves / 1000;
    maker.links(folders, made);
    ::close(top);
    return true;
}

// Folders taken at random from the open frontier, each with a drawn number of files (mostly a few,
// now and then hundreds or thousands) and of subfolders, until the tree holds `files` files.
bool makeRandom(const std::string& caches, long files, quint32 seed, Made& made) {
    Maker maker(caches, seed);
    QRandomGenerator& rng = maker.rng();
    std::vector<std::string> frontier{""}, folders;
    const int top = ::open(caches.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    long next = 0;
    while (made.files < files) {
        if (frontier.empty()) frontier.push_back(""); // start another branch at the top
        const size_t pick = rng.bounded(int(frontier.size()));
        const std::string rel = frontier[pick];
        frontier[pick] = frontier.back();
        frontier.pop_back();
        const int fd =
            rel.empty() ? ::dup(top) : ::openat(top, rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        const quint32 r = rng.bounded(1000);
        const long count = r < 3 ? 300 + rng.bounded(2000) : r < 80 ? 20 + rng.bounded(40) : rng.bounded(10);
        for (long i = 0; i < count && made.files < files; ++i)
            if (!maker.file(fd, rel.empty() ? "." : rel, made)) return false;
        const quint32 s = rng.bounded(100);
        const int subfolders = s < 45 ? 0 : s < 85 ? 1 + int(rng.bounded(3)) : 4 + int(rng.bounded(12));
        for (int i = 0; i < subfolders; ++i) {
            const std::string name = "d" + std::to_string(next++);
            ::mkdirat(fd, name.c_str(), 0755);
            const std::string child = rel.empty() ? name : rel + "/" + name;
            frontier.push_back(child);
            folders.push_back(child);
            ++made.folders;
        }
        ::close(fd);
    }
    if (folders.empty()) folders.push_back(".");
    maker.links(folders, made);
    ::close(top);
    return true;
}

// MARK: Measured runs

struct Measure {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
    std::string output; // the first line the command printed
    long lines = 0;     // how many it printed
};

std::string readFirstLine(const std::string& path) {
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

// Runs `argv` under /usr/bin/time (and taskset -c 0 for one core), in `cwd`; no shell anywhere.
Measure measured(const std::vector<std::string>& command, bool oneCore, const std::string& cwd,
                 const std::string& scratch) {
    const std::string memFile = scratch + "/mem", outFile = scratch + "/out";
    std::vector<std::string> argv{"/usr/bin/time", "-f", "%M", "-o", memFile};
    if (oneCore) argv.insert(argv.end(), {"/usr/bin/taskset", "-c", "0"});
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
    pid_t pid;
    const auto t0 = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return m;
    int status = 0;
    ::waitpid(pid, &status, 0);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    m.peakKiB = std::atol(readFirstLine(memFile).c_str());
    m.output = readFirstLine(outFile);
    if (FILE* f = std::fopen(outFile.c_str(), "r")) {
        for (int c; (c = std::fgetc(f)) != EOF;)
            m.lines += c == '\n';
        std::fclose(f);
    }
    return m;
}

// MARK: Our side, one run per process

int runOne(const std::string& what, const std::string& dir) {
    const QString path = QFile::decodeName(dir.c_str());
    ScanProgress progress;
    if (what == "disk") {
        const FileNodePtr root = DiskScanner::scan(path, MiB, progress);
        std::printf("%lld bytes, %lld files\n", (long long)root->size, (long long)root->fileCount);
    } else if (what == "usage") {
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0) return 1;
        LinkRegistry links;
        std::printf("%lld bytes\n", (long long)directoryUsage(path, uint64_t(st.st_dev), links));
    } else if (what == "large") {
        std::printf("%lld found\n", (long long)LargeFiles::find(path, kLargeMin, progress).size());
    } else if (what == "junk") {
        const auto categories = CleanupScanner::scan(path, {}, progress);
        std::printf("%lld bytes\n", (long long)CleanupScanner::distinctSize(categories));
    } else {
        return 2;
    }
    return 0;
}

// MARK: Report

struct Pair {
    std::string bench, peer;
    std::vector<std::string> ours, theirs; // commands
    std::string cwd;                       // for the peer
    std::vector<Measure> ourRuns, peerRuns;
};

double medianSeconds(const std::vector<Measure>& v) {
    std::vector<double> s;
    for (const Measure& m : v)
        s.push_back(m.seconds);
    return Bench::median(s);
}

long peak(const std::vector<Measure>& v) {
    long p = 0;
    for (const Measure& m : v)
        p = std::max(p, m.peakKiB);
    return p;
}

bool allOk(const std::vector<Measure>& v) {
    return std::all_of(v.begin(), v.end(), [](const Measure& m) { return m.ok; });
}

std::string loadAverage() {
    return readFirstLine("/proc/loadavg");
}

void runTree(const std::string& label, const std::string& home, const std::string& self, int runs,
             bool oneCore, const std::string& scratch) {
    const std::string caches = home + "/Library/Caches";
    std::vector<Pair> pairs;
    const bool hasGdu = ::access("/usr/bin/gdu", X_OK) == 0;
    pairs.push_back(
        {"disk scan", "du -sx", {self, "--one", "disk", home}, {"/usr/bin/du", "-sx", "-B1", home}, {}});
    if (hasGdu)
        pairs.push_back({"disk scan",
                         "gdu -n -p -x",
                         {self, "--one", "disk", home},
                         {"/usr/bin/gdu", "-n", "-p", "-x", home},
                         {}});
    pairs.push_back({"directoryUsage",
                     "du -sx",
                     {self, "--one", "usage", home},
                     {"/usr/bin/du", "-sx", "-B1", home},
                     {}});
    // find starts inside the tree with ".", so the hidden folders above it do not match the pattern.
    pairs.push_back({"LargeFiles::find",
                     "find -size +1M",
                     {self, "--one", "large", caches},
                     {"/usr/bin/find", ".", "-xdev", "-type", "f", "-size", "+1M", "-not", "-path", "*/.*"},
                     caches});
    pairs.push_back({"junk scan",
                     "du -s caches",
                     {self, "--one", "junk", home},
                     {"/usr/bin/du", "-s", "-B1", caches},
                     {}});

    // Round 0 warms the caches and is not counted; then ours and the peer, one after the other.
    for (int round = 0; round <= runs; ++round)
        for (Pair& p : pairs) {
            Measure a = measured(p.ours, oneCore, {}, scratch);
            Measure b = measured(p.theirs, oneCore, p.cwd, scratch);
            if (round == 0) continue;
            p.ourRuns.push_back(a);
            p.peerRuns.push_back(b);
        }

    std::printf("\n%s, %s, median of %d rounds (load: %s)\n", label.c_str(),
                oneCore ? "one core (taskset -c 0)" : "all cores", runs, loadAverage().c_str());
    std::printf("%-17s %-15s %9s %9s %7s %9s %9s  %s\n", "walk", "peer", "ours s", "peer s", "ratio",
                "ours MiB", "peer MiB", "results (ours | peer)");
    for (const Pair& p : pairs) {
        const double a = medianSeconds(p.ourRuns), b = medianSeconds(p.peerRuns);
        std::string peerOut = p.peerRuns.back().output;
        if (p.peer.rfind("find", 0) == 0) peerOut = std::to_string(p.peerRuns.back().lines) + " found";
        std::printf("%-17s %-15s %9.3f %9.3f %6.2fx %9.1f %9.1f  %s | %s%s\n", p.bench.c_str(),
                    p.peer.c_str(), a, b, a / b, peak(p.ourRuns) / 1024.0, peak(p.peerRuns) / 1024.0,
                    p.ourRuns.back().output.c_str(), peerOut.c_str(),
                    allOk(p.ourRuns) && allOk(p.peerRuns) ? "" : "  (a run failed)");
    }
    if (!hasGdu) std::printf("gdu is not installed: its rows are left out (apt-get install gdu)\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--one") == 0) {
        QCoreApplication app(argc, argv);
        return runOne(argv[2], argv[3]);
    }
    long files = 1'000'000;
    int runs = 5;
    quint32 seed = 20261213;
    bool keep = false, makeOnly = false;
    std::string treeRoot = "/var/tmp/kalvoro-bench-walk", only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::atol(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seed" && i + 1 < argc)
            seed = quint32(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--keep")
            keep = true;
        else if (a == "--make-only")
            makeOnly = keep = true;
        else if (a == "--tree-root" && i + 1 < argc)
            treeRoot = argv[++i];
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
    }
    for (const char* tool : {"/usr/bin/time", "/usr/bin/taskset", "/usr/bin/du", "/usr/bin/find"})
        if (::access(tool, X_OK) != 0) {
            std::fprintf(stderr, "%s is missing (Debian packages time, util-linux, coreutils, findutils)\n",
                         tool);
            return 1;
        }
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    const std::string scratch = treeRoot + "/scratch";
    QDir().mkpath(QFile::decodeName(scratch.c_str()));
    std::printf("%d cores usable, %ld files per tree\n", int(sysconf(_SC_NPROCESSORS_ONLN)), files);

    for (const std::string kind : {"regular", "random"}) {
        if (!only.empty() && only != kind) continue;
        const std::string home =
            treeRoot + "/" + kind + "-" + std::to_string(files) + "-" + std::to_string(seed);
        const std::string caches = home + "/Library/Caches";
        const std::string marker = home + "/.complete";
        Made made;
        if (::access(marker.c_str(), F_OK) != 0) {
            QProcess::execute("/bin/rm", {"-rf", QFile::decodeName(home.c_str())});
            QDir().mkpath(QFile::decodeName(caches.c_str()));
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok =
                kind == "regular" ? makeRegular(caches, files, made) : makeRandom(caches, files, seed, made);
            if (!ok) {
                std::fprintf(stderr, "could not make the %s tree under %s\n", kind.c_str(), home.c_str());
                return 1;
            }
            ::close(::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            std::printf("%s tree: %ld files, %ld folders, %ld hard links, made in %.0f s\n", kind.c_str(),
                        made.files, made.folders, made.links,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        } else {
            std::printf("%s tree: kept from an earlier run\n", kind.c_str());
        }
        std::fflush(stdout);
        if (makeOnly) continue;
        const std::string label = kind + " tree (" + home + ")";
        runTree(label, home, self, runs, false, scratch);
        runTree(label, home, self, runs, true, scratch);
        if (!keep) QProcess::execute("/bin/rm", {"-rf", QFile::decodeName(home.c_str())});
    }
    QProcess::execute("/bin/rm", {"-rf", QFile::decodeName(scratch.c_str())});
    if (!keep) ::rmdir(treeRoot.c_str());
    return 0;
}
