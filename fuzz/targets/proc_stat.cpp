// /proc/stat as the system monitor reads it for the processor load: the input holds two samples.
#include "SystemMonitor.h"
#include "Targets.h"

KALVORO_FUZZ_TARGET(proc_stat) {
    static const QString root = Fuzz::scratch() + QLatin1String("/proc-stat");
    SystemMonitor::Sources sources;
    sources.procRoot = root;
    sources.sysRoot = root + QLatin1String("/sys");
    sources.home = root;
    sources.interfaces = [] { return std::optional<std::vector<SystemMonitor::Interface>>(); };
    sources.now = [] { return 1.0; };
    sources.uptime = [] { return 1.0; };
    SystemMonitor monitor(sources);
    for (const QByteArray& sample : Fuzz::split(data, size, "\n--\n", 2)) {
        Fuzz::writeFile(root + QLatin1String("/stat"), sample);
        const double cpu = monitor.sample().cpu;
        if (!(cpu >= 0 && cpu <= 1)) Fuzz::fail("a load outside 0…1");
    }
}
