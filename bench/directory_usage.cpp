// directoryUsage against `du -sx` on the same generated tree, warm cache.
// Usage: bench_directory_usage [files=200000]
#include "BenchSupport.h"
#include "Common.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <sys/stat.h>

// The folder name holds the file count, and a tree with .complete in it is reused as it is.
static QString makeTree(int files) {
    const QString dir = QDir::homePath() + "/.cache/kalvoro-bench/usage-" + QString::number(files);
    if (QFile::exists(dir + "/.complete")) return dir;
    QDir(dir).removeRecursively();
    // 20 top folders × 100 subfolders, files spread evenly, a few hard links.
    for (int i = 0; i < files; ++i) {
        const QString sub = dir + QString("/t%1/s%2").arg(i % 20).arg((i / 20) % 100);
        // For i < 2000 each pair of (i % 20, (i/20) % 100) comes up exactly once. After that,
        // every folder already exists.
        if (i < 2000) QDir().mkpath(sub);
        QFile f(sub + "/f" + QString::number(i));
        f.open(QIODevice::WriteOnly);
        // Sizes run from 100 to 4853 bytes in steps of 97, repeating every 50 files.
        f.write(QByteArray(100 + (i % 50) * 97, 'x'));
        // Every thousandth file gets a link named l<i> in its folder.
        if (i % 1000 == 0) QFile::link(sub + "/f" + QString::number(i), sub + "/l" + QString::number(i));
    }
    // .complete is written last, so an interrupted build is redone on the next run.
    QFile(dir + "/.complete").open(QIODevice::WriteOnly);
    return dir;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 200000;
    const QString dir = makeTree(files);
    struct stat st;
    ::stat(QFile::encodeName(dir).constData(), &st);
    // Warm the cache once with each.
    {
        LinkRegistry l;
        directoryUsage(dir, st.st_dev, l);
        QProcess::execute("du", {"-sx", dir});
    }
    // Each side reports its fastest of five runs, not the median.
    double best[2] = {1e9, 1e9};
    qint64 ours = 0;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        // A fresh LinkRegistry for each run means no state carries over between timed runs.
        LinkRegistry links;
        ours = directoryUsage(dir, st.st_dev, links);
        best[0] = std::min(best[0], Bench::elapsedMs(t));
        best[1] = std::min(best[1], Bench::runTool("du", {"-sx", "-B1", dir}).ms);
    }
    std::printf("files: %d\nours:  %.1f ms (%lld bytes)\ndu -sx: %.1f ms\nratio ours/du: %.2f\n", files,
                best[0], (long long)ours, best[1], best[0] / best[1]);
    return 0;
}
