#pragma once
#include "Common.h"
#include "Platform/ItemRoad.h"

#include <QDateTime>
#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <optional>

// One large file found by the search.
struct LargeFile {
    QString url;                       // the file; also its identity
    qint64 size = 0;                   // allocated blocks × 512
    std::optional<QDateTime> modified; // content modification, whole seconds, UTC
    std::optional<QDateTime> lastUsed; // last opened, when the desktop recorded it
    Platform::ItemIdentity identity;   // the file the search saw at url: only it may be moved

    QString id() const { return url; }
    // The later of lastUsed and modified, of those present.
    std::optional<QDateTime> lastTouched() const;
    // Whether lastTouched lies strictly more than `days` days before `now`; false without a date.
    bool isOld(const QDateTime& now, double days) const;

    bool operator==(const LargeFile&) const = default;
};
size_t qHash(const LargeFile& file, size_t seed = 0) noexcept;

namespace LargeFiles {

// Regular files under `folder` whose allocated size is at least `minSize`, largest first (files of
// equal size in walk order). Hidden entries, package contents and the folder's own top-level
// "Library" are left out; links are never followed; unreadable folders are passed over and told on
// the progress. Blocks the calling thread; every regular file seen is added to `progress`. A cancel
// gives an empty list.
QList<LargeFile> find(const QString& folder, qint64 minSize, ScanProgress& progress);

// What the search saw at each location, for the move to check against.
QHash<QString, Platform::ItemIdentity> identities(const QList<LargeFile>& files);

} // namespace LargeFiles

// The last-used date the desktop recorded for one file, or none.
std::optional<QDateTime> lastUsedDate(const QString& url);
