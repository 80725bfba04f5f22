#pragma once
#include <QList>
#include <QString>

// The web browsers whose data the privacy and extensions code read, in one table.
struct Browser {
    enum class Engine { chromium, firefox };
    QString name;        // as the user knows it ("Яндекс Браузер")
    QString bundleID;    // of the running application
    QString dataFolder;  // under ~/Library/Application Support
    QString application; // the bundle's file name in an Applications folder
    Engine engine;
};

namespace Browsers {
// Chrome, Яндекс Браузер, Edge, Brave, then Firefox. Safari keeps its data elsewhere and is handled
// on its own.
const QList<Browser>& all();
// The Firefox row of the table.
const Browser& firefox();
} // namespace Browsers
