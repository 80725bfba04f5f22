// /proc/meminfo as the system monitor reads it for the memory gauge.
#include "SystemMonitor.h"
#include "Targets.h"

KALVORO_FUZZ_TARGET(proc_meminfo) {
    static const QString root = Fuzz::scratch() + QLatin1String("/proc-meminfo");
    SystemMonitor::Sources sources;
    sources.procRoot = root;
    sources.sysRoot = root + QLatin1String("/sys");
    sources.home = root;
    sources.interfaces = [] { return std::optional<std::vector<SystemMonitor::Interface>>(); };
    sources.now = [] { return 1.0; };
    sources.uptime = [] { return 1.0; };
    Fuzz::writeFile(root + QLatin1String("/meminfo"),
                    QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    const SystemMonitor::Snapshot s = SystemMonitor(sources).sample();
    if (s.memoryTotal < 0 || s.memoryUsed < 0) Fuzz::fail("negative memory");
}
