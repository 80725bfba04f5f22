#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// Opening an application bundle the way the workspace would: its own executable, started detached
// with an argument vector (never through a shell).
namespace Platform {

// The bundle's executable: Contents/MacOS/<CFBundleExecutable>. The name comes from another
// application's Info.plist, so only a single path component naming an executable file inside
// Contents/MacOS is accepted, reached without a link leading out of the bundle; none otherwise.
std::optional<QString> bundleExecutable(const QString& bundlePath);

// Starts the bundle's executable with `arguments`; false when it has none or it cannot be started.
bool launchApplication(const QString& bundlePath, const QStringList& arguments = {});

} // namespace Platform
