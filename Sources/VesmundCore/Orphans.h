#pragma once
#include "Common.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// One item in the user's Library that belongs to no installed application.
struct OrphanItem {
    QString url;  // the location folder joined with the entry's name as listed; also its identity
    QString app;  // readable name of the application it most likely came from
    QString kind; // the location's Russian label
    qint64 size = 0;
    Platform::ItemIdentity identity; // the item the search measured: only it may be moved

    QString id() const { return url; }
    bool operator==(const OrphanItem&) const = default;
};
size_t qHash(const OrphanItem& item, size_t seed = 0) noexcept;

namespace Orphans {

// The program's own bundle identifier, built in.
inline constexpr const char* ownBundleID = "ru.vesmund.Vesmund";

// Vendors of frameworks and helper libraries many applications embed.
const QSet<QString>& libraryVendors();
// Plain folder names of well-known applications, to the application file that owns them.
const QHash<QString, QString>& knownPlainNames();

// Items of nine folders of `home`/"Library" that no installed application (listed with
// AppUninstaller::listApps), vendor, helper library or name claims, largest first (stable). Every
// item found adds 1 file and its size to `progress`; a cancel returns what was found so far, unsorted.
// The folders it could not read (those nine, the items', the applications folders') are told there.
QList<OrphanItem> find(const QString& home, ScanProgress& progress);

// The first two dot-separated components of a name, joined again; fewer components: the name.
QString vendor(const QString& name);
// A display name for a bundle-style name ("com.acme.installer" → "Acme installer").
QString readableName(const QString& name);
// Whether the program a launch agent's property list (its raw path) starts exists.
bool launchAgentProgramExists(const QByteArray& plistPath);

} // namespace Orphans
