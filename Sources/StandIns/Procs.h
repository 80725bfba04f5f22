#pragma once
// The processes of a /proc tree, as the process stand-ins (ps, killall) need them.
#include "StandIns.h"

#include <QList>

namespace StandIns {

struct Proc {
    pid_t pid = 0;
    uid_t uid = 0;
    QString comm;         // the kernel's short name
    QString exe;          // the executable's full path; empty when it cannot be read
    QStringList cmdline;  // the arguments; empty for kernel threads
    quint64 cpuTicks = 0; // user + system time in clock ticks
    qint64 rssKiB = 0;
};

QList<Proc> processes(const Env& env);

} // namespace StandIns
