#pragma once
#include <QList>
#include <QString>
#include <functional>
#include <sys/types.h>

// Running applications. A process whose executable lies inside "X.app/Contents/MacOS/" belongs to the
// outermost bundle "X.app" on its path; the bundle's identifier comes from its Info.plist.
namespace Platform {

struct RunningApp {
    pid_t pid = 0;
    QString bundlePath; // empty for a process without a bundle
    QString bundleID;   // empty when the bundle declares none
    QString executable;
    bool operator==(const RunningApp&) const = default;
};

// The current user's processes that belong to an application bundle.
QList<RunningApp> runningApplications();

// The outermost "….app" folder that holds `executable` under "Contents/MacOS/"; empty when none.
QString bundleOfExecutable(const QString& executable);

// Asks every process of the bundle (of the current user) to quit with SIGTERM. Returns how many
// processes were signalled. A process is signalled only while it still runs from the bundle as this
// user: the list is a moment old, and a number it names may since belong to another program. A
// bundle whose name is not UTF-8 is never signalled: the name cannot tell it from a look-alike.
int terminateApplication(const QString& bundlePath);

// Sends `sig` to `pid` only when `stillTheOne()` holds once the process is pinned (pidfd): from then on
// what /proc tells is about this very process, or that it is gone, so a number taken over by another
// process in between is never signalled. False when nothing was sent.
bool signalPinned(pid_t pid, int sig, const std::function<bool()>& stillTheOne);

// Tests replace the process list with a fixed one; an empty function restores the real one.
void setRunningApplicationsProvider(std::function<QList<RunningApp>()> provider);

} // namespace Platform
