#pragma once
// Pieces every benchmark shares: the median of timed runs and timing a comparison tool.
#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace Bench {

// The middle of the timings (the upper middle for an even count).
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds since `timer` started.
inline double elapsedMs(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

struct ToolRun {
    double ms;
    QByteArray output;
};

// Runs a comparison tool with an argument vector (no shell), in `workingDirectory` when given, and
// waits for it: its wall time and its standard output.
inline ToolRun runTool(const QString& program, const QStringList& arguments,
                       const QString& workingDirectory = {}) {
    QElapsedTimer t;
    t.start();
    QProcess tool;
    if (!workingDirectory.isEmpty()) tool.setWorkingDirectory(workingDirectory);
    tool.start(program, arguments);
    tool.waitForFinished(-1);
    return {elapsedMs(t), tool.readAllStandardOutput()};
}

} // namespace Bench
