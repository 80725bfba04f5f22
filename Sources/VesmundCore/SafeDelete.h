#pragma once
#include "Platform/ItemRoad.h"
#include "SafetyGuard.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class ActionLog;

// The two guarded deleters every removal of the user's files passes through.
namespace SafeDelete {
// Why an item stayed where it was, to be told apart without reading its line: refused before
// anything was asked of the system, one of the road's own failures, or the system's error.
struct Failure {
    enum class Kind {
        refused, // the guard refused it, or Kalvoro declined it on its own (its line says why)
        pathChanged,
        itemChanged,
        contentChanged,
        gone,
        system, // see `error`
    };
    QString url; // the item as the caller gave it
    Kind kind = Kind::system;
    int error = 0; // errno where there is one
    bool operator==(const Failure&) const = default;
};
// The kind of a failure the road tells.
Failure::Kind failureKind(Platform::RoadFailure failure);

struct Result {
    QStringList moved;
    QList<SafetyRefusal> refused;
    QStringList errors;
    // One for each item line of `errors` (the journal's line has none), in the same order.
    QList<Failure> failed;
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
