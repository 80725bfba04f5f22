#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <sys/types.h>

// Result of a command-line tool run by runProcess.
struct ProcessResult {
    int status = 0;
    QString output;
    QString error;
    // Ended because `stopWhen` asked for it.
    bool stopped = false;
    bool operator==(const ProcessResult&) const = default;
};

// Runs `path` with `arguments` (an argument vector, no shell), reads its output and error streams
// at the same time, and asks it to terminate once `timeout` seconds have passed. The child reads
// /dev/null and runs in a session of its own, so nothing can wait on a terminal. `stopWhen`, when
// given, is asked with the child's process id every few milliseconds while it runs; true terminates it
// (`stopped`), and so does the program's end (nothing starts after it). Ending a run ends everything
// it started, also what left its process group: asked to terminate, then killed half a second later.
ProcessResult runProcess(const QString& path, const QStringList& arguments, double timeout,
                         const std::function<bool(pid_t)>& stopWhen = {});
// The same with the error stream joined into the output, in the order written. None when the tool could
// not start, ran out of its time or was stopped by the program's end.
std::optional<QString> runProcessJoined(const QString& path, const QStringList& arguments, double timeout);
// Tests only: sees every signal the runner sends (a negative target is a process group).
void setProcessSignalHookForTesting(std::function<void(pid_t target, int signal)> hook);
