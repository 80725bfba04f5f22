#pragma once
#include "SafeDelete.h"
#include "SafetyGuard.h"

#include <QList>
#include <QStringList>

// The single road the sections take to the user's Trash: a fresh safety context, the shared journal.
namespace Trash {
struct Result {
    QStringList moved;  // items now in the Trash
    QStringList errors; // problem lines: refusals first, then failures, then the journal's (journalMissed)
    bool journalMissed = false; // the journal could not record these removals; its line ends `errors`
    // Each item that stayed where it was and why, in the order of its line in `errors`.
    QList<SafeDelete::Failure> failures;
    // How many items stayed where they were: the journal's line names none.
    int failedItems() const { return int(errors.size()) - (journalMissed ? 1 : 0); }
    // The first `most` lines of the items that stayed ("…и ещё N" for the rest), then the journal's
    // line, which is never cut off.
    QStringList shownLines(int most) const;
    bool operator==(const Result&) const = default;
};
Result move(const QStringList& urls, SafetyOperation op, const QList<QStringList>& groups = {},
            const SafeDelete::SeenItems& seen = {});
} // namespace Trash
