#pragma once
#include "Platform/ItemRoad.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>

class ScanProgress;

// One removable file or folder; the whole of it is the item. Lists and selections key on `url`.
struct CleanupItem {
    QString url;
    qint64 size = 0;
    Platform::ItemIdentity identity; // the item a search saw, where it keeps one: only it may be moved

    CleanupItem() = default;
    CleanupItem(const QString& url, qint64 size) : url(url), size(size) {}
    const QString& id() const { return url; }
    bool operator==(const CleanupItem&) const = default;
};

inline size_t qHash(const CleanupItem& item, size_t seed = 0) {
    return qHashMulti(seed, item.url, item.size);
}

// One named group of junk. Identified by `id`; never compared as a whole.
struct CleanupCategory {
    QString id; // "caches", "logs", "xcode", "dev" or "downloads"
    QString title;
    QString note;
    QString symbol;
    bool selectedByDefault = false;
    QList<CleanupItem> items;

    qint64 size() const;
};

namespace CleanupScanner {

// Entries in "~/Downloads" older than this many seconds are offered.
constexpr qint64 kDownloadsAge = 7'776'000;

// Looks through the junk places under `home` and returns the categories that have items, in their
// fixed order. Cache entries named after an identifier in `skipping` (any letter case, also with a
// "." and more after it) are left alone. Blocks the calling thread; a cancelled `progress` makes
// the rest of each listing pass by. `now` stands in for the clock (tests); invalid means the
// current time.
QList<CleanupCategory> scan(const QString& home, const QSet<QString>& skipping, ScanProgress& progress,
                            const QDateTime& now = {});

// The size of the given locations' items over `categories`, each location counted once even when
// it stands in two categories (the Yarn cache is both an app cache and a developer cache).
qint64 distinctSize(const QList<CleanupCategory>& categories, const QSet<QString>& locations);
// The same over every item.
qint64 distinctSize(const QList<CleanupCategory>& categories);

} // namespace CleanupScanner
