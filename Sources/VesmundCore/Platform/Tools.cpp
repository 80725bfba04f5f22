#include "Platform/Tools.h"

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
} // namespace

QString toolPath(const QString& macPath) {
    std::lock_guard g(tableLock());
    return table().value(macPath, macPath);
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
