/*
 * Finds installed application bundles by walking each folder of applicationFolders and reading
 * each ".app" bundle's Info.plist for its CFBundleIdentifier. collect does the walk and reports
 * every bundle to a callback; applicationPaths keeps those of one identifier, applicationPathsByID
 * groups all of them from one walk, and both keep only the first of a path reached twice, in walk
 * order.
 */
#include "Platform/AppRegistry.h"

#include "Platform/Names.h"
#include "Platform/Plist.h"
#include "Platform/SystemPaths.h"

#include <QFile>
#include <algorithm>
#include <functional>
#include <sys/stat.h>

namespace Platform {

QStringList applicationFolders() {
    return {mapped(QStringLiteral("/Applications")), homePath() + QLatin1String("/Applications"),
            mapped(QStringLiteral("/System/Applications")), homePath() + QLatin1String("/.Trash"),
            userTrashFiles()};
}

namespace {

// Folder and bundle names as bytes: an application whose name is not valid UTF-8 is installed too.
// Folders only, hidden ones included, links passed over; plain text order of the names, names that
// show alike by their bytes.
void collect(const QByteArray& folder, int depth, const std::function<void(const QByteArray&, const QString&)>& found) {
    auto names = directoryEntryNames(folder);
    if (!names) return;
    // Sorted by decoded text, then by bytes: two names that decode alike (invalid UTF-8 shows the
    // replacement mark) still keep a fixed order.
    std::sort(names->begin(), names->end(), [](const QByteArray& a, const QByteArray& b) {
        const QString ta = QFile::decodeName(a), tb = QFile::decodeName(b);
        return ta != tb ? ta < tb : a < b;
    });
    for (const QByteArray& n : *names) {
        const QByteArray p = folder + '/' + n;
        struct stat st;
        // lstat does not follow links, so a link to a folder is passed over, and a plain file
        // named ".app" is no bundle.
        if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (n.endsWith(".app")) {
            // A bundle without a readable Info.plist is skipped; one without an identifier is
            // reported with an empty one.
            if (const auto info = readPlist(p + "/Contents/Info.plist"))
                found(p, info->value(QStringLiteral("CFBundleIdentifier")).toString());
        } else if (depth > 0) {
            // Called with depth 2, the walk reaches bundles at F/X.app, F/A/X.app and F/A/B/X.app;
            // a ".app" folder is never entered.
            collect(p, depth - 1, found);
        }
    }
}

void removeRepeats(QList<QByteArray>& paths) {
    // Keeps the first occurrence of each path, in order; quadratic, but lists per identifier are
    // short.
    QList<QByteArray> unique;
    for (const QByteArray& p : paths)
        if (!unique.contains(p)) unique << p;
    paths = std::move(unique);
}

} // namespace

QList<QByteArray> applicationPaths(const QString& bundleID) {
    QList<QByteArray> out;
    // An empty identifier would match every bundle that declares none, so it finds nothing
    // instead.
    if (bundleID.isEmpty()) return out;
    for (const QString& f : applicationFolders())
        collect(QFile::encodeName(f), 2, [&](const QByteArray& p, const QString& id) {
            if (id == bundleID) out << p;
        });
    removeRepeats(out);
    return out;
}

QHash<QString, QList<QByteArray>> applicationPathsByID() {
    QHash<QString, QList<QByteArray>> all;
    for (const QString& f : applicationFolders())
        collect(QFile::encodeName(f), 2, [&](const QByteArray& p, const QString& id) {
            // Bundles declaring no identifier are left out.
            if (!id.isEmpty()) all[id] << p;
        });
    for (QList<QByteArray>& paths : all)
        removeRepeats(paths);
    return all;
}

QStringList applicationsWithBundleID(const QString& bundleID) {
    QStringList out;
    for (const QByteArray& p : applicationPaths(bundleID))
        out << QFile::decodeName(p);
    // Two distinct raw paths may decode to the same text, and then show once here.
    out.removeDuplicates();
    return out;
}

} // namespace Platform
