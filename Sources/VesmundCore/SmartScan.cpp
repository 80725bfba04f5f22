#include "SmartScan.h"

#include <algorithm>

#include "Common.h"
#include "Platform/TreeWalker.h"

#include <QDir>

#include <thread>
#include <vector>

QList<CleanupItem> SmartScanResult::safeCleanup() const {
    QList<CleanupItem> out;
    for (const CleanupCategory& c : cleanup)
        if (c.selectedByDefault)
            for (const CleanupItem& item : c.items)
                // A name that is not UTF-8 is refused on every move: no junk that is safe to clean.
                if (!isUndecodablePath(item.url)) out.append(item);
    return out;
}

qint64 SmartScanResult::safeCleanupSize() const {
    qint64 total = 0;
    for (const CleanupItem& i : safeCleanup())
        total += i.size;
    return total;
}

qint64 SmartScanResult::largeOldSize() const {
    qint64 total = 0;
    for (const LargeFile& f : largeOld)
        total += f.size;
    return total;
}

qint64 SmartScanResult::unusedAppsSize() const {
    qint64 total = 0;
    for (const InstalledApp& a : unusedApps)
        total += a.size;
    return total;
}

QList<StartupItem> SmartScanResult::activeStartup() const {
    QList<StartupItem> out;
    for (const StartupItem& s : startup)
        if (s.stateKnown && !s.isDisabled) out.append(s);
    return out;
}

bool SmartScanResult::startupStateKnown() const {
    return std::all_of(startup.cbegin(), startup.cend(), [](const StartupItem& s) { return s.stateKnown; });
}

namespace SmartScan {


SmartScanResult run(const QSet<QString>& skipping, ScanProgress& progress) {
    return run(skipping, progress, Environment{});
}

SmartScanResult run(const QSet<QString>& skipping, ScanProgress& progress, const Environment& env) {
    const QString home = env.home.isEmpty() ? QDir::homePath() : env.home;
    const auto now = [&] { return env.now ? env.now() : QDateTime::currentDateTimeUtc(); };
    const QDateTime appCutOff = now().addSecs(-unusedAppSeconds);

    // One slot per job; each job writes only its own, and they are read after every job has ended.
    // The large-file search is the long one: the others' walks leave it the helper threads while it
    // wants them and make do with their own thread (they take helpers again once it has none).
    SmartScanResult r;
    std::vector<std::thread> jobs;
    jobs.emplace_back([&] {
        const Platform::YieldingWalks yielding;
        r.cleanup = CleanupScanner::scan(home, skipping, progress);
    });
    jobs.emplace_back([&] {
        const Platform::YieldingWalks yielding;
        r.trash = TrashBins::info();
    });
    jobs.emplace_back([&] {
        for (const LargeFile& f : LargeFiles::find(home, largeMinSize, progress)) {
            const std::optional<QDateTime> touched = f.lastTouched();
            if (touched && touched->msecsTo(now()) > largeOldSeconds * 1000) r.largeOld.append(f);
        }
    });
    jobs.emplace_back([&] {
        const Platform::YieldingWalks yielding;
        // The uninstaller's own reading of the last use, so the two sections never disagree.
        for (const InstalledApp& a : AppUninstaller::listApps(home, progress))
            if (a.lastUsed && *a.lastUsed < appCutOff) r.unusedApps.append(a);
    });
    jobs.emplace_back([&] { r.startup = StartupItems::list(home, &progress); });
    for (std::thread& t : jobs)
        t.join();
    progress.setPhase(QStringLiteral("Готово"));
    return r;
}

} // namespace SmartScan
