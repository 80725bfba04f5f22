/*
 * Thin wrappers that pass each call on to the Platform layer unchanged.
 */
#include "Bundles.h"

#include "Platform/AppLauncher.h"
#include "Platform/Plist.h"
#include "Platform/RunningApps.h"

#include <QCoreApplication>

bool launchApplication(const QString& bundlePath, const QStringList& arguments) {
    return Platform::launchApplication(bundlePath, arguments);
}

QString ownBundlePath() {
    // Works out the bundle from the path of the running executable.
    return Platform::bundleOfExecutable(QCoreApplication::applicationFilePath());
}

std::optional<QVariantMap> readPlist(const QString& path) {
    return Platform::readPlist(path);
}

std::optional<QByteArray> readRegularFile(const QByteArray& path, qint64 limit) {
    return Platform::readRegularFile(path, limit);
}
