#pragma once
#include "Common.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

// One installed application of the two applications folders.
struct InstalledApp {
    QString url;                       // the bundle, as the listing found it; also its identity
    QString name;                      // display name, localised where the bundle is
    QString bundleID;                  // never empty: bundles without one are not listed
    std::optional<QString> version;    // CFBundleShortVersionString
    qint64 size = 0;                   // allocated bytes of the whole bundle
    // Last opened (UTC): the desktop's record, else the executable's last read where the file system
    // keeps it honestly; none when nothing tells. Every section reads this one date.
    std::optional<QDateTime> lastUsed;
    Platform::ItemIdentity identity;   // the bundle the listing read: only it may be moved

    QString id() const { return url; }
};

// One item an application left in the user's Library.
struct AppLeftover {
    QString url;  // the location folder joined with the entry's name as listed; also its identity
    QString kind; // the location's Russian label
    qint64 size = 0;
    Platform::ItemIdentity identity; // the item the search measured: only it may be moved

    QString id() const { return url; }
    bool operator==(const AppLeftover&) const = default;
};
size_t qHash(const AppLeftover& leftover, size_t seed = 0) noexcept;

namespace AppUninstaller {

// First words of reverse-domain identifiers ("com" of "com.acme.editor"), lower case.
const QSet<QString>& domainWords();

// Whether an identifier is one application's, so that names with one more word (its helpers) or
// with a prefix (its group containers) are its own too. A bare word ("com") or a bare vendor
// ("com.acme") is not: one more word would be any application of that domain or vendor.
bool namesOneApplication(const QString& id);

// Words that mark a separate channel build of an application ("<id>.beta").
const QSet<QString>& channelSuffixes();

// The user-visible applications that are not Apple's own in "/Applications" and
// `home`/"Applications" (ordinary sub-folders included, bundle contents and hidden items not), each
// measured by the size rule, sorted by name (stable, Russian collation, case-insensitive). Bundles
// are measured in parallel; every one adds 1 file and its size to `progress`. A cancel returns the
// applications finished so far, in discovery order, unsorted. Safe to call from several threads at
// once: it keeps no state and touches nothing shared but `progress`.
QList<InstalledApp> listApps(const QString& home, ScanProgress& progress);
// The two folders listApps reads: the (mapped) "/Applications" and `home`/"Applications".
QStringList applicationsFolders(const QString& home);
// Bundles listApps judges and measures at once: one per core the process may run on, at most 8.
int judgingThreads();

// The items `app` left in twelve folders of `home`/"Library", largest first (stable). `installed` is
// the set of identifiers of the installed applications (the app's own is ignored). `listed` is the
// caller's whole list, used to find other copies carrying the same identifier: while another copy
// (listed, or known to the application register outside `app`'s own bundle) carries it, no item
// matched by the identifier or by a name of that copy is offered, since it belongs to that copy too.
// Nor is a folder matched by a name another listed application goes by.
QList<AppLeftover> leftovers(const InstalledApp& app, const QSet<QString>& installed, const QString& home,
                             const QList<InstalledApp>& listed = {});
// The same with the application register read by the caller (Platform::applicationPathsByID), for
// one who looks at several applications in a row. The folders it could not read (the twelve, the
// items') are told on `unreadable` when one is given.
QList<AppLeftover> leftovers(const InstalledApp& app, const QSet<QString>& installed, const QString& home,
                             const QList<InstalledApp>& listed,
                             const QHash<QString, QList<QByteArray>>& registry,
                             ScanProgress* unreadable = nullptr);

// The application register read once (see Platform::applicationPathsByID): the `registry` the
// calls below take.
QHash<QString, QList<QByteArray>> applicationPathsByID();

// Other copies of `app` by bundle identifier: entries of `listed` at another location, then copies
// the application register knows outside `app`'s own bundle. Paths, without repeats.
QStringList otherCopies(const InstalledApp& app, const QList<InstalledApp>& listed = {});
// The same with the application register read by the caller.
QStringList otherCopies(const InstalledApp& app, const QList<InstalledApp>& listed,
                        const QHash<QString, QList<QByteArray>>& registry);

// The display name of a bundle from its info dictionary (localised where the bundle is): the text
// CFBundleDisplayName, else the text CFBundleName, else the bundle's file name without ".app".
QString displayName(const QString& bundlePath, const QVariantMap& info);

// The languages tried for a bundle's localised values, in order: the program's own (Russian), then
// the bundle's development region, then English.
QStringList localisationOrder(const QVariantMap& info);

// Whether a program runs from that very bundle. Its identifier is read from the Info.plist as it is
// now, which an update of the running program may have rewritten, left half written or taken away.
bool runsFromBundle(const QString& bundle);

} // namespace AppUninstaller
