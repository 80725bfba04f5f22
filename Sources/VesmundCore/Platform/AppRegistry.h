#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>

// Stands in for the system's register of installed applications: the application bundles found in
// the (mapped) "/Applications" folder, its subfolders, "~/Applications" and the user's Trash.
namespace Platform {

// The folders searched, in order.
QStringList applicationFolders();

// Every bundle found there whose Info.plist declares `bundleID`, in folder order.
// Names that are not valid UTF-8 show with the replacement mark here.
QStringList applicationsWithBundleID(const QString& bundleID);
// The same as raw paths, which still reach such bundles.
QList<QByteArray> applicationPaths(const QString& bundleID);
// What applicationPaths answers for every identifier, from one walk: for a search that asks about
// many identifiers in a row.
QHash<QString, QList<QByteArray>> applicationPathsByID();

} // namespace Platform
