#pragma once
// The one-button survey: five scanners of other sections at once, two of their results filtered down
// to what has been forgotten. Removes nothing.
#include "AppUninstaller.h"
#include "CleanupScanner.h"
#include "LargeFiles.h"
#include "StartupItems.h"
#include "TrashBins.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <functional>
#include <optional>

struct SmartScanResult {
    QList<CleanupCategory> cleanup;
    TrashBins::Info trash;
    QList<LargeFile> largeOld;
    QList<InstalledApp> unusedApps;
    QList<StartupItem> startup;

    // The items of the categories selected by default, in category and item order.
    QList<CleanupItem> safeCleanup() const;
    qint64 safeCleanupSize() const;
    qint64 largeOldSize() const;
    qint64 unusedAppsSize() const;
    QList<StartupItem> activeStartup() const;
    // False when launchd could not tell which jobs are switched off: no count is true then.
    bool startupStateKnown() const;
};

namespace SmartScan {

constexpr qint64 largeMinSize = 104857600;    // 100 MiB
constexpr qint64 largeOldSeconds = 31536000;  // 365 days
constexpr qint64 unusedAppSeconds = 15724800; // 182 days

// What a scan reads besides the file system; tests fix the clock.
struct Environment {
    QString home;                   // empty: the user's home folder
    std::function<QDateTime()> now; // empty: the current time
};

// Runs the junk scanner, the Trash summary, the large-file finder, the application list and the
// startup list at the same time and blocks until all five have ended, then sets the phase "Готово".
// A cancelled progress makes the long scanners stop early; the result is complete all the same.
SmartScanResult run(const QSet<QString>& skipping, ScanProgress& progress);
SmartScanResult run(const QSet<QString>& skipping, ScanProgress& progress, const Environment& env);

} // namespace SmartScan
