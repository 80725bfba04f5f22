// One line of the action journal, as the journal section reads it back.
#include "ActionLog.h"
#include "Targets.h"

namespace {

bool wellFormed(const QString& s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        else if (s[i].isSurrogate())
            return false;
    }
    return true;
}

} // namespace

KALVORO_FUZZ_TARGET(journal_line) {
    const QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto entry = ActionLog::decode(line);
    if (!entry) return;
    (void)entry->id();
    // What was read writes back as a line that reads as the same entry. Texts with a lone surrogate
    // (possible only through a "\ud800" escape) have no UTF-8 form and cannot round-trip.
    for (const QString* s : {&entry->operation, &entry->path})
        if (!wellFormed(*s)) return;
    for (const std::optional<QString>* s : {&entry->trashPath, &entry->note})
        if (*s && !wellFormed(**s)) return;
    const QByteArray again = ActionLog::encode(*entry);
    if (again.contains('\n')) Fuzz::fail("an encoded journal line holds a line feed");
    const auto back = ActionLog::decode(again);
    if (!back || !(*back == *entry)) Fuzz::fail("a journal entry does not read back as written");
}
