// The junk scan of a generated home beside `du -s` of the same folders, in one run.
// Usage: bench_cleanup_scan [files]   (default 220000 cache files; the tree is kept between runs)
#include "BenchSupport.h"
#include "CleanupScanner.h"
#include "Common.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Creates or truncates the file and writes min(bytes, 64 KiB) bytes from one shared 64 KiB buffer,
// so a request for 100000 bytes writes 65536. A file that cannot be opened is skipped with no
// report.
void makeFile(const QByteArray& path, int bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (bytes > 0) {
        static const QByteArray data(64 * 1024, 'c');
        if (::write(fd, data.constData(), std::min<int>(bytes, data.size())) < 0) {
        }
    }
    ::close(fd);
}

// Application caches of many shapes: a few huge ones, many small ones, nested three levels deep.
int generate(const QString& home, int wanted) {
    // The marker's name holds the wanted count. A later run with the same count reuses the tree
    // and returns wanted without recounting. Any other count wipes and rebuilds it.
    const QString marker = home + "/.generated-" + QString::number(wanted);
    if (QFile::exists(marker)) return wanted;
    QDir(home).removeRecursively();
    int made = 0;
    int app = 0;
    const QStringList places = {"Library/Caches", "Library/Logs", "Library/Developer/Xcode/DerivedData"};
    while (made < wanted) {
        // Picks the folder by app % 10: 9 goes to Library/Logs, 8 to DerivedData, and the other
        // eight of every ten go to Library/Caches.
        const QString place = places[app % 10 == 9 ? 1 : (app % 10 == 8 ? 2 : 0)];
        // Apps 0, 50, 100 and so on get 20000 files each. The rest get 300 + (app*37) % 1500,
        // between 300 and 1799; app 1 gets 337 and app 2 gets 374.
        const int files = app % 50 == 0 ? 20000 : 300 + (app * 37) % 1500;
        const QString top = home + '/' + place + QString("/com.example.app%1").arg(app);
        for (int i = 0; i < files && made < wanted; ++i) {
            // Every run of 40 consecutive files shares a leaf folder. For example, i = 1234 gives
            // d3 (1234/400) and e0 ((1234/40) % 10 = 30 % 10).
            const QString dir = top + QString("/d%1/e%2").arg(i / 400).arg((i / 40) % 10);
            // A new leaf folder starts exactly when i % 40 == 0, so one mkpath per leaf is enough
            // for the next 40 files.
            if (i % 40 == 0) QDir().mkpath(dir);
            // File sizes cycle through 0, 1500, 3000 and 4500 bytes.
            makeFile(QFile::encodeName(dir + QString("/f%1").arg(i)), (i % 4) * 1500);
            ++made;
        }
        ++app;
    }
    // Adds .npm/_cacache and Downloads, so the tree has these two places outside Library that main
    // also passes to du.
    QDir().mkpath(home + "/.npm/_cacache");
    makeFile(QFile::encodeName(home + "/.npm/_cacache/index"), 4096);
    QDir().mkpath(home + "/Downloads");
    makeFile(QFile::encodeName(home + "/Downloads/recent.zip"), 4096);
    // The marker is written last. A generation that is cut short leaves no marker, and the next
    // run rebuilds the tree.
    makeFile(QFile::encodeName(marker), 0);
    return made;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Any argument is raised to at least 1000. A non-numeric one reads as 0 and becomes 1000.
    const int wanted = argc > 1 ? std::max(1000, atoi(argv[1])) : 220000;
    const QString home = QDir::homePath() + "/.cache/kalvoro-bench/cleanup-home";
    QElapsedTimer gen;
    gen.start();
    const int made = generate(home, wanted);
    std::printf("tree: %d cache files under %s (ready in %.1f s)\n", made, qPrintable(home),
                gen.elapsed() / 1000.0);

    // -s prints one total per path and -B1 counts in bytes, so the sum can be set beside
    // distinctSize.
    QStringList duArgs = {"-s", "-B1"};
    // Only places that exist are passed to du. Several in this list are never generated here.
    for (const char* place : {"/Library/Caches", "/Library/Logs", "/Library/Developer/Xcode/DerivedData",
                              "/Library/Developer/Xcode/iOS DeviceSupport", "/.npm/_cacache", "/.cache/pip",
                              "/.gradle/caches", "/Downloads"})
        if (QFileInfo::exists(home + place)) duArgs << home + place;
    std::vector<double> ours, du;
    qint64 ourBytes = 0, duBytes = 0;
    int items = 0;
    // One warm-up round each, then alternate so both see the same cache state.
    for (int round = 0; round < 6; ++round) {
        QElapsedTimer t;
        t.start();
        ScanProgress progress;
        const auto cats = CleanupScanner::scan(home, {}, progress);
        const double a = Bench::elapsedMs(t);
        // The byte and item counts are overwritten every round, so the printout shows the last
        // round's figures.
        ourBytes = CleanupScanner::distinctSize(cats);
        items = 0;
        for (const auto& c : cats)
            items += int(c.items.size());

        t.restart();
        // An argument vector, no shell.
        const ProcessResult duRun = runProcess("/usr/bin/du", duArgs, 600);
        const double b = Bench::elapsedMs(t);
        duBytes = 0;
        // Each du line is "bytes<TAB>path". Summing the first fields gives one total over all the
        // places.
        for (const QString& line : duRun.output.split('\n', Qt::SkipEmptyParts))
            duBytes += line.section('\t', 0, 0).toLongLong();
        if (round > 0) {
            ours.push_back(a);
            du.push_back(b);
        }
    }
    // Median of the five timed rounds for each side.
    const double a = Bench::median(ours), b = Bench::median(du);
    std::printf("junk scan : %8.1f ms  (%d items, %lld bytes)\n", a, items, (long long)ourBytes);
    std::printf("du -s     : %8.1f ms  (%lld bytes, folders included)\n", b, (long long)duBytes);
    std::printf("ratio scan/du: %.2f  (below 1 is faster than du)\n", a / b);
    return 0;
}
