// /proc/meminfo as the system monitor reads it for the memory gauge.
#include "MonitorSources.h"
#include "Targets.h"

KALVORO_FUZZ_TARGET(proc_meminfo) {
    static const QString root = Fuzz::scratch() + QLatin1String("/proc-meminfo");
    Fuzz::writeFile(root + QLatin1String("/meminfo"),
                    QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    const SystemMonitor::Snapshot s = SystemMonitor(monitorSources(root)).sample();
    if (s.memoryTotal < 0 || s.memoryUsed < 0) Fuzz::fail("negative memory");
}
