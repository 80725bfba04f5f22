#pragma once
#include "Platform/ItemRoad.h"
#include "SafetyOperation.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>

struct SafetyContext;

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

// What the guard looked at: where the item lay once links were resolved, and which item it was.
struct JudgedItem {
    QString canonical;
    Platform::ItemIdentity identity;
};
// `sawCopies`: what a search saw at the groups' copies, where it kept that. `checkRefused`: the canonical
// paths of the items a check refused.
VetResult vetJudging(const QStringList& urls, SafetyOperation op, const QList<QStringList>& groups,
                     const SafetyContext& context, QHash<QString, JudgedItem>* judged,
                     const QHash<QString, Platform::ItemIdentity>& sawCopies = {},
                     QSet<QString>* checkRefused = nullptr);

// Keeps one copy of every group while the batch is acted on, item by item: the copy that was to stay
// when the guard judged may go meanwhile (another section takes it to the Trash, another program moves
// it away or writes over it).
class KeptCopies {
  public:
    // `allowed`: the items the guard let go, as given.
    KeptCopies(const QList<QStringList>& groups, const QStringList& allowed, QSet<QString> checkRefused,
               const QHash<QString, Platform::ItemIdentity>& sawCopies);
    // Whether taking the item at the canonical path `item` now would leave a group with no copy that
    // holds the content. It then stays, and counts as a copy that does.
    bool wouldTakeTheLast(const QString& item);
    // The item stays where it lies (its move failed or was declined).
    void stays(const QString& item) { going_.remove(item); }

  private:
    bool going(const QString& member) const;
    struct Group {
        QStringList members; // canonical
        QStringList given;
    };
    QList<Group> groups_;
    std::map<QString, QList<int>> byMember_; // canonical member -> its groups
    QSet<QString> going_;                    // canonical paths of the items that go (or went)
    QSet<QString> checkRefused_;
    QHash<QString, Platform::ItemIdentity> saw_;
};
} // namespace SafetyGuard

inline size_t qHash(const SafetyRefusal& r, size_t seed = 0) {
    return qHashMulti(seed, r.url, r.reason);
}
