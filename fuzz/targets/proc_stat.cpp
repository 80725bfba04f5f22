// /proc/stat as the system monitor reads it for the processor load: the input holds two samples.
#include "MonitorSources.h"
#include "Targets.h"

KALVORO_FUZZ_TARGET(proc_stat) {
    static const QString root = Fuzz::scratch() + QLatin1String("/proc-stat");
    SystemMonitor monitor(monitorSources(root));
    for (const QByteArray& sample : Fuzz::split(data, size, "\n--\n", 2)) {
        Fuzz::writeFile(root + QLatin1String("/stat"), sample);
        const double cpu = monitor.sample().cpu;
        if (!(cpu >= 0 && cpu <= 1)) Fuzz::fail("a load outside 0…1");
    }
}
