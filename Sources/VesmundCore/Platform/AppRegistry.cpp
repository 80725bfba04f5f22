#include "Platform/AppRegistry.h"

#include "Common.h"
#include "Platform/Plist.h"
#include "Platform/SystemPaths.h"

#include <QFile>
#include <algorithm>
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
void collect(const QByteArray& folder, const QString& id, int depth, QList<QByteArray>& out) {
    auto names = directoryEntryNames(folder);
    if (!names) return;
    std::sort(names->begin(), names->end(), [](const QByteArray& a, const QByteArray& b) {
        const QString ta = QFile::decodeName(a), tb = QFile::decodeName(b);
        return ta != tb ? ta < tb : a < b;
    });
    for (const QByteArray& n : *names) {
        const QByteArray p = folder + '/' + n;
        struct stat st;
        if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (n.endsWith(".app")) {
            const auto info = readPlist(p + "/Contents/Info.plist");
            if (info && info->value(QStringLiteral("CFBundleIdentifier")).toString() == id) out << p;
        } else if (depth > 0) {
            collect(p, id, depth - 1, out);
        }
    }
}

} // namespace

QList<QByteArray> applicationPaths(const QString& bundleID) {
    QList<QByteArray> out;
    if (bundleID.isEmpty()) return out;
    for (const QString& f : applicationFolders())
        collect(QFile::encodeName(f), bundleID, 2, out);
    QList<QByteArray> unique;
    for (const QByteArray& p : out)
        if (!unique.contains(p)) unique << p;
    return unique;
}

QStringList applicationsWithBundleID(const QString& bundleID) {
    QStringList out;
    for (const QByteArray& p : applicationPaths(bundleID))
        out << QFile::decodeName(p);
    out.removeDuplicates();
    return out;
}

} // namespace Platform
