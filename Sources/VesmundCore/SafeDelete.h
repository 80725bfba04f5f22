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
