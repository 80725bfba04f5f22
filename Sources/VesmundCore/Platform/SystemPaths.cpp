#include "Platform/SystemPaths.h"

#include <QDir>

namespace Platform {

static const char* const kTops[] = {"/Applications", "/Library", "/System", "/Volumes"};

QString systemRoot() {
    QString root = QDir::cleanPath(qEnvironmentVariable("VESMUND_ROOT"));
    if (root == QLatin1String(".") || root == QLatin1String("/")) return {};
    return root;
}

QString mapped(const QString& macPath) {
    const QString root = systemRoot();
    if (root.isEmpty()) return macPath;
    for (const char* top : kTops) {
        const QLatin1String t(top);
        if (macPath == t || (macPath.startsWith(t) && macPath.size() > t.size() && macPath[t.size()] == u'/'))
            return root + macPath;
    }
    return macPath;
}

QStringList mappedTops() {
    QStringList out;
    for (const char* top : kTops)
        out << mapped(QLatin1String(top));
    return out;
}

QString homePath() {
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) home = QDir::homePath();
    return QDir::cleanPath(home);
}

QString userTrashRoot() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = homePath() + QLatin1String("/.local/share");
    return QDir::cleanPath(data) + QLatin1String("/Trash");
}

QString userTrashFiles() {
    return userTrashRoot() + QLatin1String("/files");
}
QString userTrashInfo() {
    return userTrashRoot() + QLatin1String("/info");
}

} // namespace Platform

namespace Platform {

namespace {
QString kernelRoot(const char* variable, const char* fallback) {
    const QString set = QDir::cleanPath(qEnvironmentVariable(variable));
    return set.isEmpty() || set == QLatin1String(".") ? QString::fromLatin1(fallback) : set;
}
} // namespace

QString procRoot() {
    return kernelRoot("VESMUND_PROC_ROOT", "/proc");
}

QString sysRoot() {
    return kernelRoot("VESMUND_SYS_ROOT", "/sys");
}

} // namespace Platform
