// The large-files search against `find` on one generated tree of 500,000+ files, side by side.
// The tree lives under ~/.cache/kalvoro-bench/large-files and is reused between runs.
//   bench_large_files [rounds]
#include "BenchSupport.h"
#include "Common.h"
#include "LargeFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTops = 100, kSubs = 50, kFilesPerSub = 100; // 500,000 visible files
constexpr qint64 MiB = 1024 * 1024;
constexpr int kVersion = 1;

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

void mk(const QByteArray& dir) {
    ::mkdir(dir.constData(), 0755);
}

// Builds the tree once; a stamp file beside it says it is complete.
bool ensureTree(const QString& root, const QString& stamp) {
    QFile s(stamp);
    if (s.open(QIODevice::ReadOnly) && s.readAll().trimmed() == QByteArray::number(kVersion)) return true;
    std::fprintf(stderr, "generating %d files under %s …\n", kTops * kSubs * kFilesPerSub, qPrintable(root));
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    const QByteArray r = QFile::encodeName(root);
    for (int t = 0; t < kTops; ++t) {
        const QByteArray top = r + "/dir" + QByteArray::number(t);
        mk(top);
        for (int u = 0; u < kSubs; ++u) {
            const QByteArray sub = top + "/sub" + QByteArray::number(u);
            mk(sub);
            for (int f = 0; f < kFilesPerSub; ++f)
                if (!makeFile(sub + "/file" + QByteArray::number(f) + ".dat", f % 10 == 0 ? -1 : 0))
                    return false;
        }
    }
    // Large files the search must find, and places it must not look.
    const qint64 sizes[] = {60, 75, 90, 120, 150, 200, 51, 64};
    for (int i = 0; i < int(std::size(sizes)); ++i) {
        const QByteArray dir = r + "/dir" + QByteArray::number(i * 11) + "/sub" + QByteArray::number(i * 5);
        if (!makeFile(dir + "/big" + QByteArray::number(i) + ".mkv", sizes[i] * MiB)) return false;
    }
    for (const char* rel : {"/Library", "/Library/Caches", "/.hidden", "/Media.app", "/Media.app/Contents"})
        mk(r + rel);
    if (!makeFile(r + "/Library/Caches/cache.bin", 80 * MiB) ||
        !makeFile(r + "/.hidden/secret.bin", 80 * MiB) ||
        !makeFile(r + "/Media.app/Contents/payload.bin", 80 * MiB))
        return false;
    for (int f = 0; f < 20000; ++f) // hidden bulk: find walks it, the search does not
        makeFile(r + "/.hidden/small" + QByteArray::number(f), 0);
    if (!s.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    s.write(QByteArray::number(kVersion) + '\n');
    return true;
}

struct Run {
    double ms;
    int found;
};

Run runSearch(const QString& root) {
    ScanProgress p;
    QElapsedTimer t;
    t.start();
    const auto files = LargeFiles::find(root, 50 * MiB, p);
    return {Bench::elapsedMs(t), int(files.size())};
}

Run runFind(const QString& root) {
    // Started inside the tree with ".", because the pattern would otherwise reject every path through
    // the hidden ".cache" above it (and find, testing names first, would skip nearly all its work).
    const Bench::ToolRun find =
        Bench::runTool(QStringLiteral("find"),
                       {QStringLiteral("."), QStringLiteral("-xdev"), QStringLiteral("-type"),
                        QStringLiteral("f"), QStringLiteral("-size"), QStringLiteral("+50M"),
                        QStringLiteral("-not"), QStringLiteral("-path"), QStringLiteral("*/.*")},
                       root);
    return {find.ms, int(find.output.count('\n'))};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString base = QDir::homePath() + QStringLiteral("/.cache/kalvoro-bench");
    const QString root = base + QStringLiteral("/large-files");
    if (!ensureTree(root, base + QStringLiteral("/large-files.ready"))) {
        std::fprintf(stderr, "could not generate the tree\n");
        return 1;
    }
    // One warm-up each, so both read from the same cache state.
    runSearch(root);
    runFind(root);
    std::vector<double> ours, theirs;
    int ourCount = 0, theirCount = 0;
    for (int i = 0; i < rounds; ++i) {
        const Run a = runSearch(root);
        const Run b = runFind(root);
        ours.push_back(a.ms);
        theirs.push_back(b.ms);
        ourCount = a.found;
        theirCount = b.found;
    }
    ScanProgress p;
    LargeFiles::find(root, 50 * MiB, p);
    std::printf("tree: %s (%d files seen by the search)\n", qPrintable(root), p.files());
    std::printf("%-40s median %8.1f ms  min %8.1f ms  found %d\n", "LargeFiles::find (>= 50 MiB)",
                Bench::median(ours), *std::min_element(ours.begin(), ours.end()), ourCount);
    std::printf("%-40s median %8.1f ms  min %8.1f ms  found %d\n", "find . -size +50M (incl. Library, .app)",
                Bench::median(theirs), *std::min_element(theirs.begin(), theirs.end()), theirCount);
    std::printf("ratio (search / find): %.2f\n", Bench::median(ours) / Bench::median(theirs));
    return 0;
}
