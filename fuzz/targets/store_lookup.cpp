// The store's lookup reply (JSON), as the update check reads an application's store version.
#include "Targets.h"
#include "Updates.h"

KALVORO_FUZZ_TARGET(store_lookup) {
    const auto found = Updates::parseStoreLookup(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!found) return;
    if (found->second && found->second->scheme() != QLatin1String("https")) Fuzz::fail("a store page not on https");
    (void)Updates::isNewer(found->first, QStringLiteral("1.0"));
    (void)Updates::isPrerelease(found->first);
}
