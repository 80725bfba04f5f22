/*
 * Answers, straight from the disk, what a watch over the applications folders asks about one path.
 * Every check uses lstat, which does not follow a link; only reachedThroughLink resolves links,
 * because a link on the way is exactly what it looks for.
 */
#include "AppWatch.h"

#include "AppUninstaller.h"
#include "Bundles.h"
#include "Common.h"
#include "Orphans.h"
#include "Platform/Plist.h"
#include "Platform/SystemPaths.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>

namespace AppWatch {

bool isOwnBundle(const QString& bundleID) {
    // Worked out once, on first use: the identifier read from the bundle this program runs from,
    // or empty outside a bundle.
    static const QString running = [] {
        const QString bundle = ownBundlePath();
        return bundle.isEmpty() ? QString() : Platform::bundleIdentifier(bundle);
    }();
    // The fixed identifier matches in any letter case; the running bundle's identifier matches
    // only exactly.
    return bundleID.compare(QLatin1String(Orphans::ownBundleID), Qt::CaseInsensitive) == 0 ||
           (!running.isEmpty() && bundleID == running);
}

std::optional<QPair<quint64, quint64>> folderIdentity(const QString& path) {
    struct stat st;
    // The pair is the device and inode of the folder itself, so a folder renamed in place keeps it
    // while a link or file put in its place fails.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return QPair<quint64, quint64>(quint64(st.st_dev), quint64(st.st_ino));
}

bool folderAsListed(const QString& path, const QString& home) {
    if (isUndecodablePath(path)) return false;
    for (const QString& root : AppUninstaller::applicationsFolders(home)) {
        if (!path.startsWith(root + u'/')) continue;
        QString at = root;
        const QStringList below = path.mid(root.size() + 1).split(u'/');
        // Starting at -1 checks the root itself first. For root "/Applications" and path
        // "/Applications/Tools/X.app", it checks "/Applications", then ".../Tools", then
        // ".../Tools/X.app"; any link or non-folder on the way gives false.
        for (qsizetype i = -1; i < below.size(); ++i) {
            if (i >= 0) at += u'/' + below[i];
            struct stat st;
            if (::lstat(QFile::encodeName(at).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
        return true;
    }
    return false;
}

bool reachedThroughLink(const QString& path, const QString& bundleID, const QString& home) {
    if (isUndecodablePath(path)) return false;
    const QString real = QFileInfo(path).canonicalFilePath();
    // Empty means nothing resolves at the path; equal means no link lies on the way.
    if (real.isEmpty() || real == path) return false;
    // A bundle that only resolves into the Trash counts as removed, not as reached through a link.
    for (const QString& trash : {Platform::userTrashFiles(), home + QLatin1String("/.Trash")})
        if (real == trash || real.startsWith(trash + u'/')) return false;
    struct stat st;
    if (::stat(QFile::encodeName(real).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return Platform::bundleIdentifier(real) == bundleID;
}

bool isGone(const QString& url) {
    struct stat st;
    // errno is read only after lstat failed, and only ENOENT counts as gone: a refused lookup
    // never does.
    return !isUndecodablePath(url) && ::lstat(QFile::encodeName(url).constData(), &st) != 0 &&
           errno == ENOENT;
}

} // namespace AppWatch
