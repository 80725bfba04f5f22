#pragma once
// The processes of a /proc tree, as the process stand-ins (ps, killall) need them.
#include "StandIns.h"

#include <QList>

namespace StandIns {

struct Proc {
    pid_t pid = 0;
    uid_t uid = 0;        // real user
    uid_t euid = 0;       // effective user
    bool kernelThread = false;
    QString comm;         // the kernel's short name
    QString exe;          // the executable's full path; empty when it cannot be read
    QStringList cmdline;  // the arguments; empty for kernel threads
    quint64 cpuTicks = 0; // user + system time in clock ticks
    quint64 startTicks = 0; // when it started, in clock ticks after boot: tells a reused number apart
    qint64 rssKiB = 0;
    qint64 readNs = 0;    // steady clock when its stat was read: the moment cpuTicks holds for
};

QList<Proc> processes(const Env& env);

// Whether `p` runs wholly as the user the stand-ins work for (real and effective user alike).
bool ownedByEnvUser(const Proc& p, const Env& env);

// Sends `sig` to `p` only while it is the very process listed and still runs wholly as the user the
// stand-ins work for: the process is pinned first (pidfd), then its owner read again, so a number taken
// over by another user's process in between is never signalled. False when nothing was sent.
bool signalOwn(const Proc& p, int sig, const Env& env);

} // namespace StandIns
