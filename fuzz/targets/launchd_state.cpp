// The simulated launchd's record of switched-off jobs, as the launchctl stand-in reads it for
// "print-disabled", and that answer as the startup items read it back.
#include "StandIns.h"
#include "StartupItems.h"
#include "Targets.h"

#include <QMap>
#include <unistd.h>

KALVORO_FUZZ_TARGET(launchd_state) {
    static const StandIns::Env env = [] {
        StandIns::Env e;
        e.home = Fuzz::scratch() + QLatin1String("/launchd");
        e.stateHome = e.home + QLatin1String("/state");
        e.cacheHome = e.home + QLatin1String("/cache");
        e.dataHome = e.home + QLatin1String("/data");
        e.uid = ::getuid();
        return e;
    }();
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    Fuzz::writeFile(env.stateHome + QLatin1String("/kalvoro/launchd-overrides"), file);
    const StandIns::Answer a =
        StandIns::launchctl({QStringLiteral("print-disabled"), QStringLiteral("gui/") + QString::number(env.uid)}, env);
    if (a.status != 0) Fuzz::fail("print-disabled failed");
    const QSet<QString> off = StartupItems::parseDisabled(QString::fromUtf8(a.out));
    // What the record says: the last of "disabled" and "enabled" for each whole label.
    QMap<QString, bool> recorded;
    for (const QByteArray& line : file.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab <= 0) continue;
        const QString label = QString::fromUtf8(line.mid(tab + 1));
        if (!StartupItems::isPlainLabel(label)) continue;
        if (line.left(tab) == "disabled") recorded[label] = true;
        if (line.left(tab) == "enabled") recorded[label] = false;
    }
    QSet<QString> expected;
    for (auto it = recorded.begin(); it != recorded.end(); ++it)
        if (it.value()) expected.insert(it.key());
    if (off != expected) Fuzz::fail("the switched-off jobs do not read back as recorded");
}
