#pragma once
#include <QString>
#include <QStringList>

// Web browsers' data folders on the Mac.
namespace Extensions {

// The profile folders ("Default", "Profile …") inside a Chromium browser's data folder, in plain
// text order; empty when the folder cannot be listed.
QStringList browserProfiles(const QString& dataFolder);

// Names of installed browsers whose data folder exists but cannot be listed (no Full Disk Access).
QStringList lockedBrowsers(const QString& home);

} // namespace Extensions
