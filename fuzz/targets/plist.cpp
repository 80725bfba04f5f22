// A property list (XML or binary) through the libplist wrapper: bundles' Info.plist, launch agents.
#include "Platform/Plist.h"
#include "Targets.h"

KALVORO_FUZZ_TARGET(plist) {
    const auto dict = Platform::parsePlist(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (dict) (void)dict->value(QStringLiteral("CFBundleIdentifier")).toString();
}
