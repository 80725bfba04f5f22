/*
 * Decides whether a path is a folder too basic to offer for removal. The path and the home are
 * both standardized, then compared exactly against fixed system roots, Linux top-level folders,
 * the home and its standard children, volume mount folders and the key folders right inside
 * home/Library. Only these exact places count: anything one level deeper returns false.
 */
#include "Paths.h"

#include "Platform/SystemPaths.h"
#include "Platform/Volumes.h"

#include <QDir>
#include <QStringList>

bool isProtectedPath(const QString& path, const QString& home) {
    const QString p = standardizedPath(path);
    const QString h = standardizedPath(home);
    static const char* const roots[] = {"/",        "/Applications", "/Library", "/System", "/Users",
                                        "/private", "/usr",          "/bin",     "/sbin",   "/opt",
                                        "/etc",     "/var",          "/tmp",     "/cores",  "/Volumes"};
    for (const char* r : roots) {
        const QString root = QLatin1String(r);
        // The root as written and as Platform::mapped gives it both count.
        if (p == root || p == Platform::mapped(root)) return true;
    }
    // Linux's own top-level folders are just as vital.
    static const char* const linuxRoots[] = {"/home",  "/root", "/boot", "/proc",  "/sys", "/run", "/lib",
                                             "/lib64", "/srv",  "/snap", "/media", "/mnt", "/dev"};
    for (const char* r : linuxRoots)
        if (p == QLatin1String(r)) return true;
    // The home folder itself, not only what lies in it.
    if (p == h) return true;
    static const char* const homeChildren[] = {"Library",   "Documents",    "Desktop",
                                               "Downloads", "Pictures",     "Movies",
                                               "Music",     "Applications", "Public"};
    for (const char* c : homeChildren)
        if (p == h + u'/' + QLatin1String(c)) return true;
    // Exactly two components: "/Volumes/Disk" is a mount folder and protected, "/Volumes/Disk/x"
    // is not.
    if (p.startsWith(QLatin1String("/Volumes/")) && p.split(u'/', Qt::SkipEmptyParts).size() == 2)
        return true;
    if (Platform::isUnderVolumesFolder(p)) {
        for (const QString& f : Platform::volumeFolders())
            if (p.startsWith(f + u'/') && !p.mid(f.size() + 1).contains(u'/')) return true;
    }
    const QString lib = h + QLatin1String("/Library/");
    if (p.startsWith(lib)) {
        const QString rest = p.mid(lib.size());
        // Only a direct child of home/Library is weighed here, and its answer is final:
        // "Library/Caches" is protected, "Library/Caches/x" and "Library/Other" are not.
        if (!rest.contains(u'/')) {
            static const QStringList keyFolders = {
                "Application Support", "Preferences", "Containers", "Group Containers",
                "Keychains",           "Mail",        "Messages",   "Mobile Documents",
                "CloudStorage",        "Caches",      "Safari",     "Accounts"};
            return keyFolders.contains(rest);
        }
    }
    return false;
}
