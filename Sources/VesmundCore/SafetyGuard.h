#pragma once
#include "Platform/ItemRoad.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

struct SafetyContext;

// The removing operations, one per removing section and one for the menu-bar watcher.
enum class SafetyOperation {
    cleanup,
    smartScan,
    mailAttachments,
    devArtifacts,
    uninstall,
    leftovers,
    watcher,
    extensions,
    diskMap,
    largeFiles,
    duplicates,
    encryptOriginal,
    privacy,
    emptyTrash,
    cloud,
};

namespace SafetyOperations {
// Journal name of the operation.
QString rawValue(SafetyOperation op);
std::optional<SafetyOperation> fromRawValue(const QString& raw);
// The fifteen operations in declaration order.
const QList<SafetyOperation>& allCases();
// Operations that may remove a whole application bundle.
bool mayRemoveApps(SafetyOperation op);
// Folders the operation may remove from, built from the context each call.
QStringList allowedRoots(SafetyOperation op, const SafetyContext& context);
} // namespace SafetyOperations

// The facts the guard judges against, taken fresh for every removal.
struct SafetyContext {
    QString home;
    uint32_t uid = 0;
    QStringList externalVolumes;
    QSet<QString> runningAppPaths;
    QSet<QString> runningBundleIDs;
    QStringList selfPaths;

    SafetyContext() = default;
    // Stores every path canonicalised.
    SafetyContext(const QString& home, uint32_t uid, const QStringList& externalVolumes,
                  const QSet<QString>& runningAppPaths, const QSet<QString>& runningBundleIDs,
                  const QStringList& selfPaths);

    static SafetyContext current();
    bool operator==(const SafetyContext&) const = default;
};

struct SafetyRefusal {
    QString url; // the item as the caller gave it
    QString reason;
    bool operator==(const SafetyRefusal&) const = default;
};

struct VetResult {
    QStringList allowed;
    QList<SafetyRefusal> refused;
    bool operator==(const VetResult&) const = default;
};

namespace SafetyGuard {
// The first refusal reason, or none when the item may be removed.
std::optional<QString> check(const QString& url, SafetyOperation op, const SafetyContext& context);
// Judges a batch; in every group of identical copies one copy stays.
VetResult vet(const QStringList& urls, SafetyOperation op, const QList<QStringList>& groups,
              const SafetyContext& context);
// The tests the guard makes of a place alone, whatever item is or would be there: for a canonical path
// where an item is to go back to, the first refusal reason, or none.
std::optional<QString> checkPlace(const QString& path, SafetyOperation op, const SafetyContext& context);
// What check() refuses among `urls`, each judged once, with its reason: a section's list is judged
// when a search publishes it, so nothing it would refuse is offered as removable. An item gone since
// is left out (its move says so).
QHash<QString, QString> refusals(const QStringList& urls, SafetyOperation op, const SafetyContext& context);
std::optional<QString> systemZone(const QString& path);
bool isBareFolder(const QString& path, const SafetyContext& context);
std::optional<QString> enclosingApp(const QString& path);
QString canonical(const QString& path);
bool isSystemVolume(const QString& path);
// The program's own bundle: on Linux its executable file. The folder it lies in may be any folder
// of the user's (a binary run from ~/Downloads), so it is not the program's.
QString selfBundlePath();
} // namespace SafetyGuard

class ActionLog;

// The two guarded deleters every removal of the user's files passes through.
namespace SafeDelete {
struct Result {
    QStringList moved;
    QList<SafetyRefusal> refused;
    QStringList errors;
    // Bytes erased of the items (as given) an erasure took only in part: they are in `errors` too.
    QHash<QString, qint64> partlyErased;
    // The journal could not record these removals: the last line of `errors` says so.
    bool journalMissed = false;
    // Items whose name another item of the batch bears too, with the name their lines show: two lines
    // "node_modules: нет прав доступа" would not tell the user which folder is which.
    QHash<QString, QString> placedNames;
    // Fills `placedNames` for the items of a batch.
    void namePlaces(const QStringList& urls);
    // The name a line shows for an item: its own, and its folder where the batch repeats the name.
    QString lineName(const QString& url) const;
    // "name: reason" for every refusal, then every error line.
    QStringList problems() const;
    bool operator==(const Result&) const = default;
};
// An item whose location is in `seen` must still be the item a search saw there: another one put in
// its place meanwhile is left alone and reported.
using SeenItems = QHash<QString, Platform::ItemIdentity>;
// Adds what a search saw at `url`; an identity never read (a list made elsewhere) adds nothing.
inline void see(SeenItems& seen, const QString& url, const Platform::ItemIdentity& identity) {
    if (identity.dev || identity.ino) seen.insert(url, identity);
}
// What a search saw at each location of a list whose items carry their `url` and `identity`.
template <typename Items> SeenItems seenIn(const Items& items) {
    SeenItems seen;
    for (const auto& item : items)
        see(seen, item.url, item.identity);
    return seen;
}
Result trash(const QStringList& urls, SafetyOperation op, const QList<QStringList>& groups,
             const SafetyContext& context, ActionLog& log, const SeenItems& seen = {});
Result erase(const QStringList& urls, SafetyOperation op, const SafetyContext& context, ActionLog& log);
// The line that tells the journal could not record removals, given the write's error.
QString journalMissedText(int err);
} // namespace SafeDelete

inline size_t qHash(const SafetyRefusal& r, size_t seed = 0) {
    return qHashMulti(seed, r.url, r.reason);
}
