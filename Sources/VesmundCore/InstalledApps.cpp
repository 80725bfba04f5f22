/*
 * Filters the paths an application registry gives for a bundle identifier down to copies that
 * exist and are not in a Trash. The registry is either asked on each call or passed in as a map
 * read once. isAppInstalled then asks whether any remaining copy lies outside an optional folder.
 */
#include "InstalledApps.h"

#include "Platform/AppRegistry.h"
#include "Platform/SystemPaths.h"

#include <QFile>
#include <sys/stat.h>

namespace {
QStringList installedOf(const QList<QByteArray>& paths) {
    QStringList out;
    const QString trash = Platform::userTrashRoot() + u'/';
    for (const QByteArray& raw : paths) {
        // Checked on the bytes: a copy whose name is not valid UTF-8 is installed all the same.
        const QString p = QFile::decodeName(raw);
        // "/.Trash/" anywhere in the path is skipped as well as the user's trash root, so copies
        // in other trash folders are left out too.
        if (p.contains(QLatin1String("/.Trash/")) || p.startsWith(trash)) continue;
        struct stat st;
        // stat follows links, so a dangling link is dropped; duplicates are removed by their
        // decoded text.
        if (::stat(raw.constData(), &st) == 0 && !out.contains(p)) out << p;
    }
    return out;
}
} // namespace

QStringList installedAppURLs(const QString& bundleID) {
    // An empty identifier gives no copies, so isAppInstalled answers false.
    if (bundleID.isEmpty()) return {};
    return installedOf(Platform::applicationPaths(bundleID));
}

QStringList installedAppURLs(const QString& bundleID, const QHash<QString, QList<QByteArray>>& registry) {
    if (bundleID.isEmpty()) return {};
    return installedOf(registry.value(bundleID));
}

namespace {
bool anyOutside(const QStringList& copies, const std::optional<QString>& ignoringInside) {
    for (const QString& p : copies) {
        // With no folder to ignore, the first copy is enough.
        if (!ignoringInside) return true;
        const QString& place = *ignoringInside;
        // The folder itself and anything below it are ignored; the added slash keeps "/Apps/X"
        // from also ignoring "/Apps/X2".
        if (p == place || p.startsWith(place + u'/')) continue;
        return true;
    }
    return false;
}
} // namespace

bool isAppInstalled(const QString& bundleID, const QHash<QString, QList<QByteArray>>& registry,
                    const std::optional<QString>& ignoringInside) {
    return anyOutside(installedAppURLs(bundleID, registry), ignoringInside);
}

bool isAppInstalled(const QString& bundleID, const std::optional<QString>& ignoringInside) {
    return anyOutside(installedAppURLs(bundleID), ignoringInside);
}
