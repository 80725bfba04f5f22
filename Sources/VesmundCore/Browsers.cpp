/*
 * Holds the fixed table of five browsers whose data the privacy and extensions code reads. Each
 * row gives a display name, a bundle identifier, a data folder, the application's file name and
 * its engine.
 */
#include "Browsers.h"

namespace Browsers {

const QList<Browser>& all() {
    // Built once, on first use, and shared by reference; the order of the rows matters to
    // firefox().
    static const QList<Browser> table = {
        {QStringLiteral("Chrome"), QStringLiteral("com.google.Chrome"), QStringLiteral("Google/Chrome"),
         QStringLiteral("Google Chrome.app"), Browser::Engine::chromium},
        {QStringLiteral("Яндекс Браузер"), QStringLiteral("ru.yandex.desktop.yandex-browser"),
         QStringLiteral("Yandex/YandexBrowser"), QStringLiteral("Yandex.app"), Browser::Engine::chromium},
        {QStringLiteral("Edge"), QStringLiteral("com.microsoft.edgemac"), QStringLiteral("Microsoft Edge"),
         QStringLiteral("Microsoft Edge.app"), Browser::Engine::chromium},
        {QStringLiteral("Brave"), QStringLiteral("com.brave.Browser"),
         QStringLiteral("BraveSoftware/Brave-Browser"), QStringLiteral("Brave Browser.app"),
         Browser::Engine::chromium},
        {QStringLiteral("Firefox"), QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox"),
         QStringLiteral("Firefox.app"), Browser::Engine::firefox},
    };
    return table;
}

const Browser& firefox() {
    // Relies on the Firefox row staying last in the table above.
    return all().last();
}

} // namespace Browsers
