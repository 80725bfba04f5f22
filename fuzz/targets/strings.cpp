// A bundle's localisation strings file (text, UTF-16 or a property list), as the uninstaller and the
// application list read it.
#include "Platform/Plist.h"
#include "Targets.h"

KALVORO_FUZZ_TARGET(strings) {
    const auto table = Platform::parseStrings(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (table) (void)table->value(QStringLiteral("CFBundleDisplayName"));
}
