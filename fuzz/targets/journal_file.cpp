// The action journal file, as the journal section reads its newest entries back.
#include "ActionLog.h"
#include "Targets.h"

KALVORO_FUZZ_TARGET(journal_file) {
    static const QString folder = Fuzz::scratch() + QLatin1String("/journal");
    static ActionLog log(folder);
    Fuzz::writeFile(log.file(), QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QList<ActionLog::Entry> entries = log.entries(200);
    if (entries.size() > 200) Fuzz::fail("more entries than asked for");
    for (const ActionLog::Entry& e : entries)
        if (ActionLog::encode(e).contains('\n')) Fuzz::fail("an entry holds a line feed");
}
