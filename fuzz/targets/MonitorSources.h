#pragma once
// The system monitor reading only the files under `root`: no interfaces, a fixed clock.
#include "SystemMonitor.h"

inline SystemMonitor::Sources monitorSources(const QString& root) {
    SystemMonitor::Sources sources;
    sources.procRoot = root;
    sources.sysRoot = root + QLatin1String("/sys");
    sources.home = root;
    sources.interfaces = [] { return std::optional<std::vector<SystemMonitor::Interface>>(); };
    sources.now = [] { return 1.0; };
    sources.uptime = [] { return 1.0; };
    return sources;
}
