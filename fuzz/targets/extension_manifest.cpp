// A browser extension's manifest.json and its translations (messages.json), as the extensions list
// reads them. The input holds the manifest, then the "ru" and the "en" translations, cut at "\n--\n".
#include "Extensions.h"
#include "Targets.h"

KALVORO_FUZZ_TARGET(extension_manifest) {
    static const QString id = Fuzz::scratch() + QLatin1String("/Extensions/abcdefghijklmnop");
    static const QString version = id + QLatin1String("/1.0_0");
    Fuzz::clearFolder(id);
    const auto parts = Fuzz::split(data, size, "\n--\n", 3);
    static const char* const files[] = {"/manifest.json", "/_locales/ru/messages.json", "/_locales/en/messages.json"};
    for (size_t i = 0; i < parts.size(); ++i)
        Fuzz::writeFile(version + QLatin1String(files[i]), parts[i]);
    const auto item = Extensions::browserExtension(id, QStringLiteral("Chrome"));
    if (item && item->path != id) Fuzz::fail("an extension at another place");
}
