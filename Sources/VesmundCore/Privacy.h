#pragma once
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// One kind of trace of one browser (or of macOS): its locations that existed at scan time and their size.
struct PrivacyItem {
    QString browser;  // display name, or "macOS" for the system's recent items
    QString bundleID; // empty for "macOS"
    QString title;    // "История", "Cookies", "Кэш" or "Недавние объекты"
    QString note;
    QStringList paths;
    qint64 size = 0;
    // Of `size`, the bytes under names that are not UTF-8: listed, but every erase refuses them.
    qint64 unerasable = 0;

    QString id() const { return browser + u'|' + title; }
    bool operator==(const PrivacyItem&) const = default;
};

inline size_t qHash(const PrivacyItem& i, size_t seed = 0) {
    return qHashMulti(seed, i.browser, i.bundleID, i.title, i.note, i.paths, i.size, i.unerasable);
}

// Browser and system traces, found and erased for good (never through the Trash).
namespace Privacy {

// Every trace of the fixed browser table that exists under `home`, in table order.
QList<PrivacyItem> scan(const QString& home);

// The browsers whose data folder exists under `home` but cannot be read (the installed browsers of
// the table, then Safari): a browser without its folder is simply not there.
QStringList lockedBrowsers(const QString& home);

// Erases the items' paths through the guarded deleter, one item at a time; returns the problem lines,
// each prefixed with the item's browser and kind. `erasedBytes`, when given, receives the size of
// what was actually erased (measured just before), leaving out refused and failed paths. When the
// journal could not record some of it, one line says so, last and without a prefix, and
// `journalMissed` (when given) is set.
QStringList erase(const QList<PrivacyItem>& items, qint64* erasedBytes = nullptr, bool* journalMissed = nullptr);

// The bundles of the running applications that are this browser (or Safari, or Mail): those with its
// identifier, and those running from its bundle in an Applications folder whatever that bundle's
// Info.plist now says (an update may have rewritten it, left it half written or taken it away while it
// runs; the application keeps the identifier it started with). None for an empty identifier.
QStringList runningBundles(const QString& bundleID);

// Politely asks every running application of `runningBundles` to quit (SIGTERM, never SIGKILL).
// Returns how many processes were asked.
int quit(const QString& bundleID);

} // namespace Privacy
