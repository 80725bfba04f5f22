#include "Extensions.h"

#include "Common.h"
#include "Platform/SystemPaths.h"

#include <QFileInfo>
#include <algorithm>

namespace Extensions {

namespace {

struct LockableBrowser {
    const char* dataFolder;
    const char* name;
    const char* application;
};

// Safari is not here: the privacy section explains it on its own.
constexpr LockableBrowser kLockable[] = {
    {"Google/Chrome", "Chrome", "Google Chrome.app"},
    {"Yandex/YandexBrowser", "Яндекс Браузер", "Yandex.app"},
    {"Microsoft Edge", "Edge", "Microsoft Edge.app"},
    {"BraveSoftware/Brave-Browser", "Brave", "Brave Browser.app"},
    {"Firefox", "Firefox", "Firefox.app"},
};

} // namespace

QStringList browserProfiles(const QString& dataFolder) {
    const auto names = directoryEntries(dataFolder);
    if (!names) return {};
    QStringList kept;
    for (const QString& n : *names)
        if (n == QLatin1String("Default") || n.startsWith(QLatin1String("Profile "))) kept << n;
    std::sort(kept.begin(), kept.end());
    QStringList out;
    for (const QString& n : kept)
        out << dataFolder + u'/' + n;
    return out;
}

QStringList lockedBrowsers(const QString& home) {
    QStringList out;
    const QString systemApps = Platform::mapped(QStringLiteral("/Applications"));
    for (const LockableBrowser& b : kLockable) {
        const QString app = QString::fromUtf8(b.application);
        // The file manager's existence test, which follows links.
        if (!QFileInfo::exists(systemApps + u'/' + app) &&
            !QFileInfo::exists(home + QLatin1String("/Applications/") + app))
            continue;
        const QString data =
            home + QLatin1String("/Library/Application Support/") + QString::fromUtf8(b.dataFolder);
        if (!QFileInfo::exists(data)) continue;
        if (!directoryEntries(data)) out << QString::fromUtf8(b.name);
    }
    return out;
}

} // namespace Extensions
