#pragma once
#include <QStringList>

// Stands in for the system's register of installed applications: the application bundles found in
// the (mapped) "/Applications" folder, its subfolders, "~/Applications" and the user's Trash.
namespace Platform {

// The folders searched, in order.
QStringList applicationFolders();

// Every bundle found there whose Info.plist declares `bundleID`, in folder order.
QStringList applicationsWithBundleID(const QString& bundleID);

} // namespace Platform
