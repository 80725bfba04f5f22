/*
 * Moves items to the Trash through SafeDelete with a fresh safety context and the shared action
 * log, and reshapes its outcome into a Result whose problem lines can be shortened for display.
 */
#include "TrashRoad.h"

#include "ActionLog.h"
#include "DisplayText.h"

namespace Trash {

Result move(const QStringList& urls, SafetyOperation op, const QList<QStringList>& groups,
            const SafeDelete::SeenItems& seen) {
    const SafetyContext context = SafetyContext::current();
    const SafeDelete::Result result = SafeDelete::trash(urls, op, groups, context, ActionLog::shared(), seen);
    QList<SafeDelete::Failure> failures;
    for (const SafetyRefusal& r : result.refused)
        failures.append({r.url, SafeDelete::Failure::Kind::refused});
    return {result.moved, result.problems(), result.journalMissed, failures + result.failed};
}

QStringList Result::shownLines(int most) const {
    // Only the item lines go through the cut; the journal's line, which `failedItems()` leaves out
    // of the count and which sits last in `errors`, is appended whole.
    QStringList out = firstLinesAndRest(errors.mid(0, failedItems()), most);
    if (journalMissed) out << errors.last();
    return out;
}

} // namespace Trash
