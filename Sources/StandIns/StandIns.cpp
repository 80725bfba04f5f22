#include "StandIns.h"

#include <QFile>
#include <QFileInfo>
#include <ctime>
#include <functional>
#include <unistd.h>

namespace StandIns {

namespace {
using Fn = std::function<Answer(const QStringList&, const Env&)>;
// Built once, on the first call, and shared by run and names.
const QHash<QString, Fn>& table() {
    static const QHash<QString, Fn> t = {
        {QStringLiteral("launchctl"), launchctl},
        {QStringLiteral("osascript"), osascript},
        {QStringLiteral("mdutil"), mdutil},
        {QStringLiteral("dscacheutil"), dscacheutil},
        {QStringLiteral("tmutil"), tmutil},
        {QStringLiteral("qlmanage"), qlmanage},
        {QStringLiteral("killall"), killall},
        {QStringLiteral("lsregister"), lsregister},
        {QStringLiteral("system_profiler"), systemProfiler},
        {QStringLiteral("diskutil"), diskutil},
        {QStringLiteral("sysctl"), sysctl},
        {QStringLiteral("fdesetup"), fdesetup},
        {QStringLiteral("socketfilterfw"), socketfilterfw},
        {QStringLiteral("csrutil"), csrutil},
        {QStringLiteral("spctl"), spctl},
        {QStringLiteral("defaults"), defaults},
        {QStringLiteral("ps"), ps},
    };
    return t;
}

QString envOr(const char* name, const QString& fallback) {
    const QByteArray v = qgetenv(name);
    // An empty variable counts as unset: XDG_CACHE_HOME="" gives home + "/.cache".
    return v.isEmpty() ? fallback : QFile::decodeName(v);
}
} // namespace

qint64 steadyNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Two seconds and 5 ns give 2000000005.
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QString Env::tool(const QString& name) const {
    if (const auto it = tools.find(name); it != tools.end()) return it.value();
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
        const QString p = QLatin1String(dir) + name;
        if (QFileInfo(p).isExecutable()) return p;
    }
    // When no folder holds the tool, the /usr/bin path is still returned, and installed() then
    // finds it not executable.
    return QStringLiteral("/usr/bin/") + name;
}

Env Env::current() {
    Env e;
    // With HOME unset the home is "/", so cacheHome becomes "//.cache".
    e.home = envOr("HOME", QStringLiteral("/"));
    e.stateHome = envOr("XDG_STATE_HOME", e.home + QStringLiteral("/.local/state"));
    e.cacheHome = envOr("XDG_CACHE_HOME", e.home + QStringLiteral("/.cache"));
    e.dataHome = envOr("XDG_DATA_HOME", e.home + QStringLiteral("/.local/share"));
    e.uid = ::getuid();
    return e;
}

QStringList names() {
    // QHash keys come in no set order; sorting gives an alphabetical list.
    QStringList n = table().keys();
    n.sort();
    return n;
}

Answer run(const QString& name, const QStringList& arguments, const Env& env) {
    const auto it = table().find(name);
    if (it == table().end()) return {127, {}, "kalvoro-tools: " + name.toUtf8() + ": no such stand-in\n"};
    return it.value()(arguments, env);
}

QByteArray readSmallFile(const QString& path, qint64 limit) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // At most limit bytes; an unreadable file gives an empty array, which the callers take as no
    // data.
    return f.read(limit);
}

Answer usage(const QString& tool, const QString& text) {
    return {64, {}, (tool + QStringLiteral(": ") + text + u'\n').toUtf8()};
}

} // namespace StandIns
