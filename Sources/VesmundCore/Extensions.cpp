#include "Extensions.h"

#include "Browsers.h"
#include "Common.h"
#include "Platform/SystemPaths.h"

#include <QFileInfo>
#include <algorithm>

namespace Extensions {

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
    // Safari is not here: the privacy section explains it on its own.
    for (const Browser& b : Browsers::all()) {
        const QString& app = b.application;
        // The file manager's existence test, which follows links.
        if (!QFileInfo::exists(systemApps + u'/' + app) &&
            !QFileInfo::exists(home + QLatin1String("/Applications/") + app))
            continue;
        const QString data = home + QLatin1String("/Library/Application Support/") + b.dataFolder;
        if (!QFileInfo::exists(data)) continue;
        if (!directoryEntries(data)) out << b.name;
    }
    return out;
}

} // namespace Extensions
