// The walks against the tools a user would pick instead and against the floor, on the same trees,
// side by side:
//   disk scan         vs  du -sx, gdu -n -p -x
//   directoryUsage    vs  du -sx
//   LargeFiles::find  vs  find . -xdev -type f -size +1M -not -path '*/.*'
//   junk scan         vs  du -s of the caches folder
// and each of them against the floor: a bare parallel walk (getdents64 + statx, the same work
// sharing, nothing kept; FloorWalk.h) of the same folder. Two trees of the same size: a regular one
// (even fan-out) and a random one whose folder fan-out, file counts and sizes come from a fixed
// seed; both hold real hard links. Every measured command, ours included, runs as a child of its own
// under /usr/bin/time (its peak memory and CPU time are its own, never this parent's), and under
// "taskset -c" for the sets of cores asked for. Warm: one unmeasured round, then the median of the
// timed rounds, every command once a round in a turning order. Cold (--cold, as root): the caches
// are dropped before every run (sync; echo 3 > /proc/sys/vm/drop_caches), disk scan against gdu and
// du only; without root it says so and skips. The one-minute load average is printed beside every
// figure: on a shared machine it tells how far a figure can be trusted. Trees go under /var/tmp and
// are removed at the end unless --keep.
//
// Peers come from Debian: apt-get install gdu time util-linux coreutils findutils.
//
//   bench_walk_speed [--files N] [--runs R] [--seed S] [--keep] [--make-only] [--tree-root DIR]
//                    [--only regular|random] [--cores all:0,1:0] [--cold]
//   bench_walk_speed --one disk|usage|large|junk|floor DIR   (one measured run; prints its result)
#include "BenchSupport.h"
#include "FloorWalk.h"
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
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    } else if (what == "floor") {
        const Bench::FloorResult r = Bench::floorWalk(dir);
        std::printf("%lld bytes, %lld files, %lld folders\n", r.bytes, r.files, r.folders);
    } else if (what == "junk") {
        const auto categories = CleanupScanner::scan(path, {}, progress);
        std::printf("%lld bytes\n", (long long)CleanupScanner::distinctSize(categories));
    } else {
        return 2;
    }
    return 0;
}

// MARK: Report

// One command measured in every round; rows compare them.
struct Command {
    std::vector<std::string> argv;
    std::string cwd;
    std::vector<Bench::Measure> runs;
};

struct Row {
    std::string walk, peer;
    std::string ours, theirs, floor; // keys of commands
    std::string goalPeer, goalFloor;
};

// The rows of one tree under one set of cores, warm (one unmeasured round first) or cold (the
// caches dropped before every run). Every command runs once per round; the order turns by one each
// round, so no command always follows the same one.
void runTree(const std::string& label, const std::string& tree, const std::string& home,
             const std::string& self, int runs, const std::string& cores, bool cold,
             const std::string& scratch) {
    const std::string caches = home + "/Library/Caches";
    const bool hasGdu = ::access("/usr/bin/gdu", X_OK) == 0;
    std::map<std::string, Command> commands;
    commands["ours disk"] = {{self, "--one", "disk", home}, {}, {}};
    commands["floor home"] = {{self, "--one", "floor", home}, {}, {}};
    commands["du home"] = {{"/usr/bin/du", "-sx", "-B1", home}, {}, {}};
    if (hasGdu) commands["gdu home"] = {{"/usr/bin/gdu", "-n", "-p", "-x", home}, {}, {}};
    std::vector<Row> rows;
    const bool twoCores = cores == "0,1", oneCore = cores == "0";
    rows.push_back({"disk scan", "du -sx", "ours disk", "du home", "floor home", "", cold ? "" : "≤ 1.3×"});
    if (hasGdu)
        rows.push_back({"disk scan", "gdu -n -p -x", "ours disk", "gdu home", "floor home",
                        cold ? "≤ 0.5×" : twoCores ? "≤ 0.3×" : oneCore ? "" : "≤ 0.15×",
                        cold ? "" : "≤ 1.3×"});
    if (!cold) {
        commands["ours usage"] = {{self, "--one", "usage", home}, {}, {}};
        commands["ours large"] = {{self, "--one", "large", caches}, {}, {}};
        commands["ours junk"] = {{self, "--one", "junk", home}, {}, {}};
        commands["floor caches"] = {{self, "--one", "floor", caches}, {}, {}};
        // find starts inside the tree with ".", so the hidden folders above it do not match the pattern.
        commands["find caches"] = {
            {"/usr/bin/find", ".", "-xdev", "-type", "f", "-size", "+1M", "-not", "-path", "*/.*"}, caches, {}};
        commands["du caches"] = {{"/usr/bin/du", "-s", "-B1", caches}, {}, {}};
        rows.push_back({"directoryUsage", "du -sx", "ours usage", "du home", "floor home", "", "≤ 1.3×"});
        rows.push_back(
            {"LargeFiles::find", "find -size +1M", "ours large", "find caches", "floor caches", "", "≤ 1.3×"});
        rows.push_back({"junk scan", "du -s caches", "ours junk", "du caches", "floor caches", "", ""});
    }
    std::vector<std::string> order;
    for (const auto& [key, c] : commands)
        order.push_back(key);
    for (int round = cold ? 1 : 0; round <= runs; ++round)
        for (size_t k = 0; k < order.size(); ++k) {
            Command& c = commands[order[(k + size_t(round)) % order.size()]];
            if (cold) Bench::dropCaches();
            Bench::Measure m = Bench::measured(c.argv, cores, c.cwd, scratch);
            if (round > 0) c.runs.push_back(m);
        }

    const std::string coresText = cores.empty() ? "all cores" : "taskset -c " + cores;
    std::printf("\n%s, %s, %s, median of %d rounds (load now: %s)\n", label.c_str(), coresText.c_str(),
                cold ? "cold caches" : "warm caches", runs, Bench::loadAverage().c_str());
    std::printf("%-16s %-14s %8s %8s %8s %7s %7s %8s %8s %7s %8s %8s %5s  %s\n", "walk", "peer", "ours s",
                "peer s", "floor s", "÷peer", "÷floor", "ours cpu", "floor cpu", "÷floor", "ours MiB",
                "peer MiB", "load", "results (ours | peer | floor)");
    using Bench::medianOf;
    using M = Bench::Measure;
    for (const Row& r : rows) {
        const Command &a = commands[r.ours], &b = commands[r.theirs], &f = commands[r.floor];
        const double as = medianOf(a.runs, &M::seconds), bs = medianOf(b.runs, &M::seconds),
                     fs = medianOf(f.runs, &M::seconds);
        const double ac = medianOf(a.runs, &M::cpuSeconds), fc = medianOf(f.runs, &M::cpuSeconds);
        std::vector<M> all = a.runs;
        all.insert(all.end(), b.runs.begin(), b.runs.end());
        const double load = medianOf(all, &M::load);
        std::string peerOut = b.runs.back().output;
        if (r.peer.rfind("find", 0) == 0) peerOut = std::to_string(b.runs.back().lines) + " found";
        std::printf("%-16s %-14s %8.3f %8.3f %8.3f %6.2fx %6.2fx %8.3f %8.3f %6.2fx %8.1f %8.1f %5.1f  %s | %s | %s%s\n",
                    r.walk.c_str(), r.peer.c_str(), as, bs, fs, as / bs, as / fs, ac, fc, ac / fc,
                    Bench::peakOf(a.runs) / 1024.0, Bench::peakOf(b.runs) / 1024.0, load,
                    a.runs.back().output.c_str(), peerOut.c_str(), f.runs.back().output.c_str(),
                    Bench::allOk(a.runs) && Bench::allOk(b.runs) && Bench::allOk(f.runs) ? ""
                                                                                          : "  (a run failed)");
    }
    // The same figures as rows of the one speed table.
    const std::string where = tree + ", " + coresText + (cold ? ", cold" : ", warm");
    std::set<std::string> floorDone;
    for (const Row& r : rows) {
        const Command &a = commands[r.ours], &b = commands[r.theirs], &f = commands[r.floor];
        std::vector<M> both = a.runs;
        both.insert(both.end(), b.runs.begin(), b.runs.end());
        Bench::tableRow(r.walk + " (" + where + ")", r.peer, medianOf(a.runs, &M::seconds),
                        medianOf(b.runs, &M::seconds), "s", r.goalPeer, Bench::peakOf(a.runs) / 1024.0,
                        Bench::peakOf(b.runs) / 1024.0, medianOf(both, &M::load));
        if (!floorDone.insert(r.ours).second) continue;
        both = a.runs;
        both.insert(both.end(), f.runs.begin(), f.runs.end());
        char cpu[64];
        std::snprintf(cpu, sizeof cpu, "floor (CPU %.2f×)",
                      medianOf(a.runs, &M::cpuSeconds) / std::max(1e-9, medianOf(f.runs, &M::cpuSeconds)));
        Bench::tableRow(r.walk + " (" + where + ")", cpu, medianOf(a.runs, &M::seconds),
                        medianOf(f.runs, &M::seconds), "s", r.goalFloor, Bench::peakOf(a.runs) / 1024.0,
                        Bench::peakOf(f.runs) / 1024.0, medianOf(both, &M::load));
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
    std::string coreSets = "all:0,1:0";
    bool cold = false;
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
        else if (a == "--cores" && i + 1 < argc)
            coreSets = argv[++i];
        else if (a == "--cold")
            cold = true;
    }
    if (cold && !Bench::canDropCaches()) {
        std::printf("%s\n", Bench::coldSkipMessage());
        return 0;
    }
    const std::vector<std::string> cores = Bench::coreSets(coreSets);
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
    std::printf("%d cores, %ld files per tree, load %s\n", int(sysconf(_SC_NPROCESSORS_ONLN)), files,
                Bench::loadAverage().c_str());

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
        const std::string tree = kind + " " +
                                 (files % 1'000'000 == 0 ? std::to_string(files / 1'000'000) + "M"
                                                         : std::to_string(files / 1000) + "k");
        for (const std::string& set : cold ? std::vector<std::string>{""} : cores)
            runTree(label, tree, home, self, runs, set, cold, scratch);
        if (!keep) QProcess::execute("/bin/rm", {"-rf", QFile::decodeName(home.c_str())});
    }
    QProcess::execute("/bin/rm", {"-rf", QFile::decodeName(scratch.c_str())});
    if (!keep) ::rmdir(treeRoot.c_str());
    return 0;
}
