#pragma once
// Stand-ins for the macOS command-line tools the program runs. Each answers the fixed command lines
// the program uses, in the macOS output format, from this machine's real state; where Linux has no
// such service it simulates it and says so below. All of them end by themselves within seconds:
// every Linux tool they ask runs with its own time limit.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>

namespace StandIns {

// What a stand-in prints and how it ends.
struct Answer {
    int status = 0;
    QByteArray out;
    QByteArray err;
    bool operator==(const Answer&) const = default;
};

// Whether the file system itself encrypts the folder at `path` (fscrypt on ext4, f2fs…).
bool encryptedByFileSystem(const QString& path);

// Nanoseconds since an arbitrary fixed point, never going back (CLOCK_MONOTONIC).
qint64 steadyNs();

// The machine a stand-in reads. Tests point the roots at recorded trees and the Linux tools at fakes.
struct Env {
    QString procRoot = QStringLiteral("/proc");
    QString sysRoot = QStringLiteral("/sys");
    QString etcRoot = QStringLiteral("/etc");
    QString runRoot = QStringLiteral("/run");
    QString home;
    QString stateHome; // XDG_STATE_HOME or ~/.local/state
    QString cacheHome; // XDG_CACHE_HOME or ~/.cache
    QString dataHome;  // XDG_DATA_HOME or ~/.local/share
    uid_t uid = 0;
    // Linux tools by name ("pkexec", "resolvectl", …) -> executable; absent names use /usr/bin, /usr/sbin.
    QHash<QString, QString> tools;
    // Seconds between the two looks at the processes' processor time (ps).
    double cpuSampleSeconds = 0.4;
    // Nanoseconds on a steady clock (CLOCK_MONOTONIC); tests drive time themselves.
    std::function<qint64()> monotonicNs = steadyNs;
    // Tests answer for the file system's own encryption, which no fixture folder has.
    std::function<bool(const QString& path)> encryptedFolder = encryptedByFileSystem;

    QString tool(const QString& name) const;
    static Env current();
};

// The stand-in names ("launchctl", "osascript", …).
QStringList names();
// Runs the stand-in `name` with `arguments` (without the program name).
Answer run(const QString& name, const QStringList& arguments, const Env& env);

// The stand-ins, one per tool.
Answer launchctl(const QStringList& args, const Env& env);
Answer osascript(const QStringList& args, const Env& env);
Answer mdutil(const QStringList& args, const Env& env);
Answer dscacheutil(const QStringList& args, const Env& env);
Answer tmutil(const QStringList& args, const Env& env);
Answer qlmanage(const QStringList& args, const Env& env);
Answer killall(const QStringList& args, const Env& env);
Answer lsregister(const QStringList& args, const Env& env);
Answer systemProfiler(const QStringList& args, const Env& env);
Answer diskutil(const QStringList& args, const Env& env);
Answer sysctl(const QStringList& args, const Env& env);
Answer fdesetup(const QStringList& args, const Env& env);
Answer socketfilterfw(const QStringList& args, const Env& env);
Answer csrutil(const QStringList& args, const Env& env);
Answer spctl(const QStringList& args, const Env& env);
Answer defaults(const QStringList& args, const Env& env);
Answer ps(const QStringList& args, const Env& env);

// Memory pressure as macOS's level (1, 2 or 4) from the ten-second pressure stall averages.
int pressureLevel(double someAvg10, double fullAvg10);

// Helpers shared by the stand-ins.
QByteArray readSmallFile(const QString& path, qint64 limit = 1 << 20);
Answer usage(const QString& tool, const QString& text);

} // namespace StandIns
