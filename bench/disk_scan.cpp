// Scans a generated tree of a million files with the disk-map scanner and, side by side in the same
// run, with ncdu, gdu and du; prints wall times, ratios and peak memory of each (one child process
// per run, measured with wait4). The tree lives under ~/.cache/kalvoro-bench and is reused.
//
//   bench_disk_scan [--files N] [--runs R] [--threads T] [--tree DIR]
//   bench_disk_scan --scan DIR [--threads T]      (one scan, used as the measured child)
#include "DiskScanner.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Measure {
    double seconds = -1;
    long maxRssKiB = 0;
    int status = -1;
};

std::string findTool(const char* name) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        std::string p = std::string(dir) + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// Runs an argument vector (no shell) with its output discarded; wall time and the child's peak RSS.
Measure run(const std::vector<std::string>& argv) {
    Measure m;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const auto t0 = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return m;
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.maxRssKiB = ru.ru_maxrss;
    m.status = status;
    posix_spawn_file_actions_destroy(&fa);
    return m;
}

bool writeFile(int dirfd, const char* name, const char* data, size_t size) {
    const int fd = ::openat(dirfd, name, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    while (size > 0 && ok) {
        const ssize_t n = ::write(fd, data, size);
        ok = n > 0;
        if (ok) size -= size_t(n);
    }
    ::close(fd);
    return ok;
}

// 10 × 10 × 100 folders of 100 files each for a million files: most empty or a few KB, one in
// 5000 of 2 MB, and a hard link in every hundredth folder.
bool generate(const std::string& root, long files) {
    const std::string marker = root + "/.complete-" + std::to_string(files);
    if (::access(marker.c_str(), F_OK) == 0) return true;
    std::printf("generating %ld files under %s …\n", files, root.c_str());
    std::fflush(stdout);
    QDir(QFile::decodeName(root.c_str())).removeRecursively();
    QDir().mkpath(QFile::decodeName(root.c_str()));
    const long perLeaf = 100;
    const long leaves = std::max(1L, files / perLeaf);
    static char data[2 * 1048576];
    std::memset(data, 'k', sizeof data);
    long made = 0;
    for (long leaf = 0; leaf < leaves; ++leaf) {
        const std::string dir = root + "/top" + std::to_string(leaf / 1000) + "/mid" +
                                std::to_string(leaf / 100 % 10) + "/leaf" + std::to_string(leaf % 100);
        QDir().mkpath(QFile::decodeName(dir.c_str()));
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return false;
        for (long i = 0; i < perLeaf && made < files; ++i, ++made) {
            const std::string name = "file-" + std::to_string(i) + ".dat";
            size_t size = 0;
            if (made % 5000 == 0)
                size = sizeof data;
            else if (made % 4 == 0)
                size = size_t(1 + made % 7) * 1024;
            if (!writeFile(dfd, name.c_str(), data, size)) return false;
        }
        if (leaf % 100 == 0) ::linkat(dfd, "file-1.dat", dfd, "link.dat", 0);
        ::close(dfd);
    }
    return writeFile(AT_FDCWD, marker.c_str(), "", 0);
}

int scanOnly(const char* dir, int threads) {
    ScanProgress progress;
    DiskScanner::Options o;
    o.threads = threads;
    const FileNodePtr root = DiskScanner::scan(QFile::decodeName(dir), 1048576, progress, o);
    std::printf("%lld files, %lld bytes\n", (long long)root->fileCount, (long long)root->size);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    long files = 1'000'000;
    int runs = 3;
    int threads = 0;
    std::string tree;
    const char* scanDir = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::atol(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (a == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (a == "--tree" && i + 1 < argc)
            tree = argv[++i];
        else if (a == "--scan" && i + 1 < argc)
            scanDir = argv[++i];
    }
    if (scanDir) return scanOnly(scanDir, threads);

    if (tree.empty()) {
        const char* home = std::getenv("HOME");
        tree = std::string(home ? home : ".") + "/.cache/kalvoro-bench/tree-" + std::to_string(files);
        if (!generate(tree, files)) {
            std::fprintf(stderr, "could not generate the tree\n");
            return 1;
        }
    }

    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;

    struct Tool {
        std::string label;
        std::vector<std::string> argv;
    };
    std::vector<Tool> tools;
    tools.push_back({"kalvoro", {self, "--scan", tree, "--threads", std::to_string(threads)}});
    tools.push_back({"kalvoro 1 thread", {self, "--scan", tree, "--threads", "1"}});
    // The same program on an empty folder: what the process costs before any tree (Qt, threads).
    const std::string empty = tree + "/.empty";
    ::mkdir(empty.c_str(), 0755);
    tools.push_back({"kalvoro, empty folder", {self, "--scan", empty, "--threads", std::to_string(threads)}});
    if (auto p = findTool("ncdu"); !p.empty())
        tools.push_back({"ncdu -x -o /dev/null", {p, "-x", "-o", "/dev/null", tree}});
    if (auto p = findTool("gdu"); !p.empty()) tools.push_back({"gdu -n", {p, "-n", tree}});
    if (auto p = findTool("du"); !p.empty()) tools.push_back({"du -sx", {p, "-sx", tree}});

    // Warm the cache, then take the median of the timed runs of each tool, interleaved.
    for (const Tool& t : tools)
        run(t.argv);
    std::vector<std::vector<Measure>> results(tools.size());
    for (int r = 0; r < runs; ++r)
        for (size_t i = 0; i < tools.size(); ++i)
            results[i].push_back(run(tools[i].argv));

    std::vector<Measure> med;
    for (auto& v : results) {
        std::sort(v.begin(), v.end(),
                  [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
        Measure m = v[v.size() / 2];
        for (const Measure& x : v)
            m.maxRssKiB = std::max(m.maxRssKiB, x.maxRssKiB);
        med.push_back(m);
    }
    std::printf("tree: %s (%ld files), %d timed runs each, warm cache, median wall time\n", tree.c_str(),
                files, runs);
    std::printf("%-22s %10s %12s %14s %12s\n", "tool", "seconds", "vs kalvoro", "peak RSS MiB", "vs kalvoro");
    const Measure& ours = med[0];
    for (size_t i = 0; i < tools.size(); ++i) {
        const Measure& m = med[i];
        const bool ok = WIFEXITED(m.status) && WEXITSTATUS(m.status) == 0;
        std::printf("%-22s %10.3f %11.2fx %14.1f %11.2fx%s\n", tools[i].label.c_str(), m.seconds,
                    m.seconds / ours.seconds, m.maxRssKiB / 1024.0,
                    double(m.maxRssKiB) / double(std::max(1L, ours.maxRssKiB)),
                    ok ? "" : "  (exited with an error)");
    }
    return 0;
}
