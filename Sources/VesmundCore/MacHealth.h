#pragma once
// The health report: battery, disk, memory, security and system checks with a score, and the
// heaviest processes. Every reading comes from a command-line tool run through the tool table.
#include "Platform/RunningApps.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct HealthCheck {
    enum class Status { ok = 0, info = 1, warn = 2, bad = 3 };
    static std::optional<Status> statusFromRawValue(int raw);

    QString id;
    QString group;
    QString title;
    QString value;
    Status status = Status::ok;
    QString advice;
    std::optional<QString> settingsURL;
    int penalty = 0;
    bool operator==(const HealthCheck&) const = default;
};

struct HeavyProcess {
    qint32 pid = 0;
    QString name;
    double cpu = 0;
    qint64 memory = 0;
    bool ownedByUser = false;
    std::optional<QString> appPath;
    bool operator==(const HeavyProcess&) const = default;
};

struct HealthReport {
    QList<HealthCheck> checks;
    QList<HeavyProcess> heavy;
    // 100 minus the penalties, never below 0.
    int score() const;
    // The checks at warn or bad, in report order.
    QList<HealthCheck> problems() const;
    bool operator==(const HealthReport&) const = default;
};

namespace MacHealth {

HealthReport check();
QList<HealthCheck> battery();
QList<HealthCheck> disk();
QList<HealthCheck> memory();
QList<HealthCheck> security();
QList<HealthCheck> system();

// The report's tool runner: output and error in one stream. Empty when the tool cannot start, or when
// it runs past its time limit or the program ends: it is stopped with whatever it started, and its
// reading is unknown.
QString run(const QString& path, const QStringList& arguments);
// The time limit of one tool, in seconds (20 unless tests shorten it).
void setToolTimeLimit(double seconds);

QList<HeavyProcess> heavyProcesses(int limit);

// Asks the application of a heavy process of the user's to quit (every process of its bundle). The
// list is a few seconds old: the process must still be this user's and still run inside that
// application, or its number now belongs to someone else. False when nothing was asked.
bool quit(const HeavyProcess& entry);
// The bundle each of `heavy` runs from, in order: its appPath, else the running application of its
// pid; empty for a process of no application.
QStringList bundlesOf(const QList<HeavyProcess>& heavy);

// The readings behind the builders, for answers already at hand.
QList<HealthCheck> batteryFrom(const QString& json);
std::optional<HealthCheck> smartFrom(const QString& plist);
std::optional<HealthCheck> freeSpaceFrom(std::optional<qint64> total, std::optional<qint64> available);
HealthCheck memoryFrom(const QString& answer);
// An answer that says neither on nor off (a tool that could not run or could not tell) gives the
// check "нет данных" without a penalty.
QList<HealthCheck> securityFrom(const QString& fileVault, const QString& firewall, const QString& sip,
                                const QString& gatekeeper);
// The system's version and its name ("Debian GNU/Linux").
struct OsVersion {
    int major = 0, minor = 0, patch = 0;
    QString name;
};
// A version or uptime that could not be read shows as unknown.
QList<HealthCheck> systemFrom(const std::optional<OsVersion>& version, const QString& updates,
                              std::optional<qint64> uptimeSeconds);
QList<HeavyProcess> heavyFrom(const QString& psOutput, const QString& userName,
                              const QList<Platform::RunningApp>& apps, int limit);

// The operating system's name and version ("NAME" and "VERSION_ID" of os-release under `etcRoot`) and
// the time since start-up; none when they cannot be read.
std::optional<OsVersion> osVersion(const QString& etcRoot = QStringLiteral("/etc"));
std::optional<qint64> uptimeSeconds(const QString& procRoot = QStringLiteral("/proc"));

} // namespace MacHealth
