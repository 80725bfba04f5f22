// An application's update feed (appcast XML), as the update check reads it.
#include "Targets.h"
#include "Updates.h"

KALVORO_FUZZ_TARGET(appcast) {
    const Updates::Appcast cast = Updates::parseAppcast(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const Updates::AppcastItem& item : cast.items) {
        if (item.version.isEmpty()) Fuzz::fail("a release without a version");
        (void)Updates::isPrerelease(item.version);
        (void)Updates::isNewer(item.version, QStringLiteral("1.2.3"));
    }
}
