// AppUninstaller::listApps against `du -s` over the same application bundles, warm cache.
// Usage: bench_list_apps [bundles=300] [files per bundle=2000]
#include "AppUninstaller.h"
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <cstdlib>

// A fixture Mac layout: <base>/root/Applications with `bundles` bundles (a few in vendor folders),
// each with an Info.plist, an executable, resources spread over folders and a framework.
static QString makeLayout(int bundles, int files) {
    // Each bundles×files pair gets its own fixture folder, so a layout built once is reused by
    // later runs of the same size.
    const QString base =
        QDir::homePath() + QString("/.cache/kalvoro-bench/list-apps-%1x%2").arg(bundles).arg(files);
    // The stamp is written only after every bundle exists, so a run cut off midway leaves no stamp
    // and the next run wipes the half-built tree and starts over.
    if (QFile::exists(base + "/.complete")) return base;
    QDir(base).removeRecursively();
    QDir().mkpath(base + "/home");
    for (int b = 0; b < bundles; ++b) {
        // Every tenth bundle sits in its own vendor folder, e.g. b=10 gives
        // /root/Applications/Vendor10/App 10.app, while b=11 lands directly in Applications.
        const QString folder =
            base + (b % 10 == 0 ? QString("/root/Applications/Vendor%1").arg(b) : "/root/Applications");
        const QString app = folder + QString("/App %1.app/Contents").arg(b);
        QDir().mkpath(app + "/MacOS");
        QFile plist(app + "/Info.plist");
        plist.open(QIODevice::WriteOnly);
        plist.write(QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                            "<key>CFBundleIdentifier</key><string>com.bench.app%1</string>"
                            "<key>CFBundleName</key><string>App %1</string>"
                            "<key>CFBundleExecutable</key><string>App</string>"
                            "<key>CFBundleShortVersionString</key><string>1.%1</string></dict></plist>")
                        .arg(b)
                        .toUtf8());
        QFile exe(app + "/MacOS/App");
        exe.open(QIODevice::WriteOnly);
        // Executables differ in size by bundle, e.g. b=3 gives 200000 + 3·50000 = 350000 bytes.
        exe.write(QByteArray(200000 + (b % 7) * 50000, 'x'));
        for (int i = 0; i < files; ++i) {
            // Only r0 and r4 are used under the framework, since i%4==0 leaves i%8 as 0 or 4; the
            // rest spread over 30 lproj folders.
            const QString sub =
                i % 4 == 0 ? app + QString("/Frameworks/Core.framework/Versions/A/Resources/r%1").arg(i % 8)
                           : app + QString("/Resources/%1.lproj/s%2").arg(i % 30).arg(i % 5);
            // The folder chosen repeats every 120 files (the least common multiple of 8 and 30),
            // so creating folders for the first 240 covers every later file.
            if (i < 240) QDir().mkpath(sub);
            QFile f(sub + "/f" + QString::number(i));
            f.open(QIODevice::WriteOnly);
            // Resource files run from 300 to 300 + 39·211 = 8529 bytes.
            f.write(QByteArray(300 + (i % 40) * 211, 'r'));
        }
    }
    QFile(base + "/.complete").open(QIODevice::WriteOnly);
    return base;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int bundles = argc > 1 ? std::atoi(argv[1]) : 300;
    const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
    const QString base = makeLayout(bundles, files);
    qputenv("VESMUND_ROOT", QFile::encodeName(base + "/root"));
    const QString home = base + "/home";

    // An untimed listing supplies the bundle paths that du is given.
    QStringList bundlePaths;
    {
        ScanProgress p;
        for (const InstalledApp& a : AppUninstaller::listApps(home, p))
            bundlePaths << a.url;
    }
    // -s prints one total per bundle and -B1 counts in bytes, matching the byte total taken from
    // the progress.
    QStringList duArgs = {"-s", "-B1"};
    duArgs << bundlePaths;
    Bench::runTool("du", duArgs); // warm

    std::vector<double> ours, du;
    qint64 total = 0;
    int count = 0;
    // Each round times listApps and then du, so both read from the same warm cache.
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        ScanProgress p;
        const auto apps = AppUninstaller::listApps(home, p);
        ours.push_back(Bench::elapsedMs(t));
        // The printed byte and app counts come from the last round only.
        total = p.bytes();
        count = int(apps.size());
        du.push_back(Bench::runTool("du", duArgs).ms);
    }
    const double o = Bench::median(ours), d = Bench::median(du);
    std::printf("bundles: %d (%d files each)\nlistApps: %.1f ms (%d apps, %lld bytes)\ndu -s:    %.1f ms\n"
                "ratio listApps/du: %.2f (goal: at most 1.5)\n",
                bundles, files, o, count, (long long)total, d, o / d);
    return 0;
}
