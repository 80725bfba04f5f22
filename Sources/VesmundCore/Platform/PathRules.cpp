/*
 * Compares paths as strings: prefix tests on whole components, standardisation of "~", "." and
 * "..", and canonicalPath, which resolves only the parent folder. systemZone checks a canonical
 * path against a fixed list of macOS and Linux system folders, including their mapped form when a
 * system root is set. For paths under the volume folders, it then finds the volume root with
 * volumeRootOf and asks isSystemVolume about that volume.
 */
#include "Platform/PathRules.h"

#include "Platform/ItemRoad.h"
#include "Platform/SystemPaths.h"
#include "Platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <climits>

namespace Platform {

bool isInside(const QString& path, const QString& root) {
    // The character after `root` must be a slash, so "/Users2" is not inside "/Users".
    return path.size() > root.size() && path.startsWith(root) && path[root.size()] == u'/';
}
bool isAtOrInside(const QString& path, const QString& root) {
    return path == root || isInside(path, root);
}
QStringList pathParts(const QString& path) {
    // Empty parts are skipped: "/a//b/" gives "a" and "b".
    return path.split(u'/', Qt::SkipEmptyParts);
}

namespace {

// Checked in this order: systemZone returns the first zone that holds the path.
const char* const kZones[] = {
    "/System", "/usr", "/bin", "/sbin", "/private", "/var", "/etc", "/tmp", "/cores", "/dev", "/opt",
    "/Library/Apple", "/Library/Frameworks", "/Library/Extensions", "/Library/Filesystems",
    "/Library/Keychains", "/Library/LaunchDaemons", "/Library/Security", "/Library/SystemExtensions",
    "/Library/StagedExtensions", "/Library/Preferences", "/Library/Updates", "/Library/Receipts",
    "/System/Volumes", "/Volumes/Recovery", "/Volumes/Preboot", "/Volumes/VM", "/Volumes/Update",
    "/Volumes/Data",
    // Linux's own system folders.
    "/boot", "/proc", "/sys", "/run", "/lib", "/lib32", "/lib64", "/libx32", "/srv", "/snap"};

} // namespace

QString standardizedPath(const QString& path) {
    QString p = path;
    // Only "~" and "~/…" are expanded, with the slash kept: "~/a" becomes the home path plus "/a",
    // and "~name" stays as it is.
    if (p == u'~' || p.startsWith(QLatin1String("~/"))) p = Platform::homePath() + p.mid(1);
    if (p.isEmpty()) return p;
    return QDir::cleanPath(p);
}

QString volumeRootOf(const QString& c) {
    for (const QString& folder : Platform::volumeFolders()) {
        if (!isInside(c, folder)) continue;
        QString best;
        // The mounts are searched unless the folder is the mapped "/Volumes" under a set system
        // root; there the first level is taken.
        if (folder != Platform::mapped(QStringLiteral("/Volumes")) || Platform::systemRoot().isEmpty()) {
            for (const Platform::MountedVolume& v : Platform::mountedVolumes())
                if (isInside(v.path, folder) && isAtOrInside(c, v.path) && v.path.size() > best.size())
                    best = v.path;
        }
        // The deepest mount under the folder that holds the path wins; with none, the folder's
        // first level: "F/u/Disk/x" gives "F/u".
        if (!best.isEmpty()) return best;
        return folder + u'/' + pathParts(c.mid(folder.size())).value(0);
    }
    // "/Volumes/X/y" gives "/Volumes/X"; a path under no volume folder gives an empty string.
    if (isInside(c, QStringLiteral("/Volumes"))) return QStringLiteral("/Volumes/") + pathParts(c).value(1);
    return {};
}

QString canonicalPath(const QString& path) {
    const QString s = standardizedPath(path);
    if (s.isEmpty() || s == u'/') return s;
    const int slash = s.lastIndexOf(u'/');
    if (slash < 0) return s;
    QString parent = slash == 0 ? QStringLiteral("/") : s.left(slash);
    const QString last = s.mid(slash + 1);
    // Only the parent is resolved, so a final link names itself; a parent that realpath fails on
    // for another reason is kept as written.
    if (char* resolved = ::realpath(QFile::encodeName(parent).constData(), nullptr)) {
        parent = QFile::decodeName(resolved);
        std::free(resolved);
    } else if (errno == ENAMETOOLONG) {
        // Deeper than PATH_MAX (the finders list such files): resolved one component at a time.
        if (const auto real = Platform::realFolderPath(parent)) parent = *real;
    }
    // Joined without doubling the slash when the parent is the root.
    return parent == u'/' ? u'/' + last : parent + u'/' + last;
}

bool isSystemVolume(const QString& path) {
    static const QStringList names = {"Recovery", "Preboot", "VM",         "Update",
                                      "Data",     "xarts",   "iSCPreboot", "Hardware"};
    // The path's last name; a path with no names gives an empty text.
    const QString last = pathParts(path).value(pathParts(path).size() - 1);
    if (names.contains(last)) return true;
    // A volume that resolves to "/" is the running system's root.
    if (char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr)) {
        const bool root = std::strcmp(resolved, "/") == 0;
        std::free(resolved);
        if (root) return true;
    }
    // Another system installation mounted as a disk: macOS's marker, or a Linux root's.
    return QFileInfo::exists(path + QLatin1String("/System/Library/CoreServices/SystemVersion.plist")) ||
           QFileInfo::exists(path + QLatin1String("/etc/os-release"));
}

std::optional<QString> systemZone(const QString& c) {
    const bool rooted = !Platform::systemRoot().isEmpty();
    for (const char* z : kZones) {
        const QString zone = QLatin1String(z);
        // Removable disks are mounted under /run/media; they are volumes, not system files.
        if (zone == QLatin1String("/run") && isInside(c, QStringLiteral("/run/media"))) continue;
        if (isAtOrInside(c, zone)) return zone;
        if (rooted) {
            // Under a set system root, a path in a zone's mapped form reports the zone by its
            // plain name.
            const QString m = Platform::mapped(zone);
            if (m != zone && isAtOrInside(c, m)) return zone;
        }
    }
    if (Platform::isUnderVolumesFolder(c) || isInside(c, QStringLiteral("/Volumes"))) {
        const QString v = volumeRootOf(c);
        // The volume's root is returned, and only when isSystemVolume accepts it.
        if (!v.isEmpty() && v != c.left(0) && isSystemVolume(v)) return v;
    }
    return std::nullopt;
}

} // namespace Platform
