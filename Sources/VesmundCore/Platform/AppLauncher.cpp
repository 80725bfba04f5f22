#include "Platform/AppLauncher.h"

#include "Platform/Plist.h"

#include <QFileInfo>
#include <QProcess>

namespace Platform {

std::optional<QString> bundleExecutable(const QString& bundlePath) {
    const auto info = readPlist(bundlePath + QLatin1String("/Contents/Info.plist"));
    if (!info) return std::nullopt;
    const QVariant value = info->value(QStringLiteral("CFBundleExecutable"));
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    const QString name = value.toString();
    if (name.isEmpty() || name == u'.' || name == QLatin1String("..") || name.contains(u'/') ||
        name.contains(QChar(0)))
        return std::nullopt;
    const QString folder = bundlePath + QLatin1String("/Contents/MacOS");
    const QString path = folder + u'/' + name;
    const QFileInfo file(path);
    // The file itself must lie in that folder, not be a link leading elsewhere.
    if (!file.exists() || file.isSymLink() || !file.isFile() || !file.isExecutable()) return std::nullopt;
    // Nor may a folder on the way lead out of the bundle (Contents or MacOS a link to a downloaded
    // program of that name); a bundle that is itself a link counts as the bundle it names.
    const QString bundle = QFileInfo(bundlePath).canonicalFilePath();
    if (bundle.isEmpty() || file.canonicalFilePath() != bundle + QLatin1String("/Contents/MacOS/") + name)
        return std::nullopt;
    return path;
}

bool launchApplication(const QString& bundlePath, const QStringList& arguments) {
    const auto exe = bundleExecutable(bundlePath);
    if (!exe) return false;
    return QProcess::startDetached(*exe, arguments, bundlePath);
}

} // namespace Platform
