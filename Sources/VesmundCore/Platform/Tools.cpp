#include "Platform/Tools.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <mutex>

namespace Platform {

namespace {
std::mutex& tableLock() {
    static std::mutex m;
    return m;
}
QHash<QString, QString>& table() {
    static QHash<QString, QString> t;
    return t;
}

// Our own stand-ins, by the macOS path they answer for.
const QHash<QString, QString>& standins() {
    static const QHash<QString, QString> s = {
        {QStringLiteral("/usr/bin/ditto"), QStringLiteral("ditto")},
    };
    return s;
}
} // namespace

QString standinFolder() {
    // Installed beside the application; else where this build put them.
    if (QCoreApplication::instance()) {
        const QString installed =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../libexec/kalvoro");
        if (QFileInfo(installed).isDir()) return QFileInfo(installed).canonicalFilePath();
    }
    return QStringLiteral(KALVORO_STANDIN_DIR);
}

QString toolPath(const QString& macPath) {
    {
        std::lock_guard g(tableLock());
        const auto it = table().constFind(macPath);
        if (it != table().constEnd()) return *it;
    }
    const auto s = standins().constFind(macPath);
    if (s != standins().constEnd()) return standinFolder() + u'/' + *s;
    return macPath;
}

void setToolPath(const QString& macPath, const QString& actual) {
    std::lock_guard g(tableLock());
    if (actual.isEmpty())
        table().remove(macPath);
    else
        table().insert(macPath, actual);
}

void resetToolPaths() {
    std::lock_guard g(tableLock());
    table().clear();
}

} // namespace Platform
