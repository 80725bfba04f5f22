#include "Platform/AppRegistry.h"

#include "Platform/Plist.h"
#include "Platform/SystemPaths.h"

#include <QDir>
#include <QFileInfo>

namespace Platform {

QStringList applicationFolders() {
    return {mapped(QStringLiteral("/Applications")), homePath() + QLatin1String("/Applications"),
            mapped(QStringLiteral("/System/Applications")), homePath() + QLatin1String("/.Trash"),
            userTrashFiles()};
}

static void collect(const QString& folder, const QString& id, int depth, QStringList& out) {
    const QStringList names = QDir(folder).entryList(
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QString& n : names) {
        const QString p = folder + u'/' + n;
        if (n.endsWith(QLatin1String(".app"))) {
            if (bundleIdentifier(p) == id) out << p;
        } else if (depth > 0) {
            collect(p, id, depth - 1, out);
        }
    }
}

QStringList applicationsWithBundleID(const QString& bundleID) {
    QStringList out;
    if (bundleID.isEmpty()) return out;
    for (const QString& f : applicationFolders())
        collect(f, bundleID, 2, out);
    out.removeDuplicates();
    return out;
}

} // namespace Platform
