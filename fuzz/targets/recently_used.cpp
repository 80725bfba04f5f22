// The desktop's recently-used list, read for the last-used dates of files.
#include "Platform/RecentlyUsed.h"
#include "Targets.h"

KALVORO_FUZZ_TARGET(recently_used) {
    static const QString file = Fuzz::scratch() + QLatin1String("/recently-used.xbel");
    // The paths the seeds and the dictionary name; one of them is not UTF-8.
    static const QSet<QByteArray> paths = {"/a", "/home/user/report.txt", "/home/user/a b.txt", "/n\xff"};
    Fuzz::writeFile(file, QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    const auto dates = Platform::recentlyUsedDates(file, paths);
    for (auto it = dates.begin(); it != dates.end(); ++it)
        if (!paths.contains(it.key()) || !it.value().isValid()) Fuzz::fail("a date for a path not asked for");
}
