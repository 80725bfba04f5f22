#pragma once
#include <QPair>
#include <QString>
#include <optional>

// What the watch over the applications folders asks of the disk, to tell a removal from an update,
// a move or a folder swapped for a link.
namespace AppWatch {

// The identifiers this program itself goes by: it never reports its own removal.
bool isOwnBundle(const QString& bundleID);

// (device, inode) of a real folder, not followed through a link; none otherwise.
std::optional<QPair<quint64, quint64>> folderIdentity(const QString& path);

// Whether a folder is at `path` as the listing of the applications folders would reach it: the
// applications folder and every folder below it on the way real folders, never links.
bool folderAsListed(const QString& path, const QString& home);

// Whether the bundle of `bundleID` is still reached at `path` through a link on the way (the bundle
// or a folder above it moved elsewhere and linked back), outside the Trash: the listing does not
// follow links, yet the application is installed and its data in use.
bool reachedThroughLink(const QString& path, const QString& bundleID, const QString& home);

// Whether nothing is at `url` any more (a link itself counting); a name that cannot be reached is
// never taken for gone.
bool isGone(const QString& url);

} // namespace AppWatch
