#pragma once
#include "Platform/ItemRoad.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One thing plugged into the system or a browser: a Library plug-in, a Safari app extension or a
// Chromium-family browser's extension.
struct ExtensionItem {
    QString name;
    QString kind; // Russian label; the section groups by it
    QString path; // the plug-in bundle, the .appex, or the browser extension's identifier folder
    std::optional<QString> version;
    bool removable = false;           // only plug-ins in the user's own Library
    std::optional<QString> managedBy; // "Safari" or the browser's name; none for plug-ins
    // The plug-in the listing met at `path`: a removal takes only it. Not part of what the item is.
    Platform::ItemIdentity identity;

    QString id() const { return kind + u'|' + path; }
    bool operator==(const ExtensionItem& o) const {
        return name == o.name && kind == o.kind && path == o.path && version == o.version &&
               removable == o.removable && managedBy == o.managedBy;
    }
};
size_t qHash(const ExtensionItem& item, size_t seed = 0) noexcept;

// Web browsers' data folders on the Mac, and what is plugged into the system and the browsers.
namespace Extensions {

// The profile folders ("Default", "Profile …") inside a Chromium browser's data folder, in plain
// text order; empty when the folder cannot be listed.
QStringList browserProfiles(const QString& dataFolder);
// The same folders as raw paths: a profile whose name is not valid UTF-8 is reached through these
// (the text form above shows it with a replacement mark and names nothing on disk).
QList<QByteArray> browserProfileFolders(const QString& dataFolder);

// Names of installed browsers whose data folder exists but cannot be listed (no Full Disk Access).
QStringList lockedBrowsers(const QString& home);

// Library plug-ins (the user's Library first, removable; then the shared one), Safari app
// extensions from the plug-in registry, then the Chromium browsers' extensions profile by profile.
// Blocks up to a minute per registry query; unreadable sources give fewer items.
QList<ExtensionItem> list(const QString& home);

// The registry tool's lines for one Safari extension protocol that name an .appex.
QStringList pluginkit(const QString& protocol);
// One registry line as an item; none when it has fewer than four fields.
std::optional<ExtensionItem> registryItem(const QString& line);

// A browser extension from its identifier folder: the manifest of its newest version folder (plain
// text order), its name made readable; none when there is no version, or the manifest is missing,
// damaged or has no text name.
std::optional<ExtensionItem> browserExtension(const QString& idFolder, const QString& browser);

// A browser extension's display name: "__MSG_key__" looked up in the extension's translations
// (ru, the default locale, en, en_US), else the key in lower case; any other name unchanged.
QString readableName(const QString& name, const QJsonObject& manifest, const QString& versionFolder);

} // namespace Extensions
