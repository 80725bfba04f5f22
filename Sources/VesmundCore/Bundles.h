#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// Application bundles as the screens use them: starting one, the one this program runs from, and
// the files they read out of one.

// Starts the bundle's executable with `arguments` (see Platform::launchApplication); false when it
// has none or it cannot be started.
bool launchApplication(const QString& bundlePath, const QStringList& arguments = {});

// The bundle this program runs from; empty when it runs outside one.
QString ownBundlePath();

// The top-level dictionary of a property-list file; none when the file is missing, damaged or not a
// dictionary.
std::optional<QVariantMap> readPlist(const QString& path);

// A regular file's bytes, up to `limit`; none for anything else (a pipe or device in its place).
std::optional<QByteArray> readRegularFile(const QByteArray& path, qint64 limit);
