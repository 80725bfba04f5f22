/*
 * Tests the health checks: pure parsers turn each tool's text into HealthCheck verdicts, a pair of
 * status and penalty plus a shown value, and are checked against tables of cases. HealthReport
 * adds those penalties into a score clamped to the range 0 to 100. The HealthTools tests point
 * Platform's tool table at fake scripts with setToolPath, then check that the builders run those
 * scripts, merge their output and stop runaway tools at a time limit or when Quitting::begin is
 * called. Those tests undo tool paths, time limits, quitting state and environment at their end so
 * that later tests see the defaults. The HeavyProcessesLive tests read the real process list; one
 * of them runs only as root.
 */
#include "Common.h"
#include "FakeApp.h"
#include "FakeTool.h"
#include "Fixture.h"
#include "MacHealth.h"
#include "Platform/ToolTable.h"
#include "UiWait.h"
#include "Unprivileged.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Status = HealthCheck::Status;

// Wraps a battery health object in the shape of a system_profiler SPPowerDataType JSON answer. The
// battery entry sits beside a second entry that has no battery data, so the battery is never the
// only element of the array.
QString power(const QJsonObject& health) {
    return QString::fromUtf8(
        QJsonDocument(
            QJsonObject{{"SPPowerDataType", QJsonArray{QJsonObject{{"_name", "spbattery_information"},
                                                                   {"sppower_battery_health_info", health}},
                                                       QJsonObject{{"_name", "sppower_information"}}}}})
            .toJson());
}

// The part of a HealthCheck that the verdict tables compare. The defaulted == lets EXPECT_EQ
// compare whole verdicts, and operator<< below prints the status as its integer so that a failure
// shows all three fields.
struct Verdict {
    Status status;
    int penalty;
    QString value;
    bool operator==(const Verdict&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Verdict& v) {
    return os << int(v.status) << "/" << v.penalty << "/" << v.value.toStdString();
}
// Drops title, advice, group and settings URL, which are checked on their own where a test needs
// them.
Verdict of(const HealthCheck& c) {
    return {c.status, c.penalty, c.value};
}

// Gives the ids in report order, so one comparison checks both which checks exist and their order.
QStringList ids(const QList<HealthCheck>& checks) {
    QStringList out;
    for (const HealthCheck& c : checks)
        out << c.id;
    return out;
}

} // namespace

// Each case gives raw battery fields and the expected capacity, cycles and condition verdicts. The
// first two cases bracket the thresholds: 100% and 1000 cycles are ok, while 79% and 1001 cycles
// each give warn with penalty 5. Capacity "69 %" still reads as 69 despite the space and falls to
// bad with penalty 15.
TEST(HealthBattery, CapacityCyclesAndCondition) {
    struct Case {
        QJsonObject health;
        Verdict capacity, cycles, condition;
    };
    // In the later cases only a well-formed reading counts. A cycle count of 12.5 or the string
    // "7" is no count, while 0 is a real count shown as "0". Capacity "нет" or "0%" is no
    // capacity, and a condition given as the number 3 or as empty text is no condition.
    const QList<Case> cases = {
        {{{"sppower_battery_cycle_count", 1000},
          {"sppower_battery_health", "Good"},
          {"sppower_battery_health_maximum_capacity", "100%"}},
         {Status::ok, 0, "100% от новой"},
         {Status::ok, 0, "1000"},
         {Status::ok, 0, "В норме"}},
        {{{"sppower_battery_cycle_count", 1001},
          {"sppower_battery_health", "NORMAL"},
          {"sppower_battery_health_maximum_capacity", "79%"}},
         {Status::warn, 5, "79% от новой"},
         {Status::warn, 5, "1001"},
         {Status::ok, 0, "В норме"}},
        // A count or a condition the answer does not give (or gives as no count, no text) was not
        // read: unknown, never 0 cycles or a battery in good order.
        {{{"sppower_battery_health", "Service Recommended"},
          {"sppower_battery_health_maximum_capacity", "69 %"}},
         {Status::bad, 15, "69% от новой"},
         {Status::info, 0, "нет данных"},
         {Status::bad, 20, "Требуется обслуживание"}},
        {{{"sppower_battery_cycle_count", 12.5}, {"sppower_battery_health_maximum_capacity", "нет"}},
         {Status::info, 0, "нет данных"},
         {Status::info, 0, "нет данных"},
         {Status::info, 0, "нет данных"}},
        {{{"sppower_battery_health_maximum_capacity", "0%"},
          {"sppower_battery_cycle_count", "7"},
          {"sppower_battery_health", ""}},
         {Status::info, 0, "нет данных"},
         {Status::info, 0, "нет данных"},
         {Status::info, 0, "нет данных"}},
        {{{"sppower_battery_cycle_count", 0}, {"sppower_battery_health", 3}},
         {Status::info, 0, "нет данных"},
         {Status::ok, 0, "0"},
         {Status::info, 0, "нет данных"}},
        // Digits beyond any integer are no reading.
        {{{"sppower_battery_health_maximum_capacity", "99999999999999999999999%"},
          {"sppower_battery_cycle_count", 1e300}},
         {Status::info, 0, "нет данных"},
         {Status::info, 0, "нет данных"},
         {Status::info, 0, "нет данных"}},
    };
    // The ids are checked with ASSERT first, so indexes 0 to 2 exist before the EXPECT lines read
    // them.
    for (const Case& c : cases) {
        const QList<HealthCheck> checks = MacHealth::batteryFrom(power(c.health));
        ASSERT_EQ(ids(checks), (QStringList{"battery.capacity", "battery.cycles", "battery.condition"}));
        EXPECT_EQ(of(checks[0]), c.capacity);
        EXPECT_EQ(of(checks[1]), c.cycles);
        EXPECT_EQ(of(checks[2]), c.condition);
        // An unknown reading gives the user nothing to act on, so it carries no advice.
        for (const HealthCheck& check : checks)
            if (check.status == Status::info) {
                EXPECT_TRUE(check.advice.isEmpty());
            }
        EXPECT_EQ(checks[0].group, QStringLiteral("Батарея"));
        EXPECT_EQ(checks[2].settingsURL,
                  QStringLiteral("x-apple.systempreferences:com.apple.Battery-Settings.extension"));
    }
    // Advice is checked once, at the 79% warn threshold, since its text is the same for every case
    // at that level.
    EXPECT_EQ(
        MacHealth::batteryFrom(power({{"sppower_battery_health_maximum_capacity", "79%"}}))[0].advice,
        QStringLiteral("Батарея держит заметно меньше, чем новая. Ниже 80% Apple считает её изношенной и "
                       "предлагает замену."));
}

// Each answer lacks a usable battery health object: empty or truncated text, a root that is empty
// or an array, SPPowerDataType given as an object, entries that are not objects, entries without
// battery info, or health info that is a string. Each of these gives an empty list, not three
// unknown checks, so a machine with no battery shows no battery group.
TEST(HealthBattery, NoBatteryOrNoAnswerGivesNoChecks) {
    const QStringList answers = {
        QString(),
        QStringLiteral("Truncated {\"SPPowerDataType\": ["),
        QStringLiteral("{}"),
        QStringLiteral("[]"),
        QStringLiteral("{\"SPPowerDataType\": {}}"),
        QStringLiteral("{\"SPPowerDataType\": [1, 2]}"),
        QStringLiteral("{\"SPPowerDataType\": [{\"_name\": \"sppower_information\"}]}"),
        QStringLiteral("{\"SPPowerDataType\": [{\"sppower_battery_health_info\": \"x\"}]}"),
    };
    for (const QString& a : answers)
        EXPECT_TRUE(MacHealth::batteryFrom(a).isEmpty()) << a.toStdString();
}

// The lambda wraps one SMARTStatus string in a minimal plist, the form in which diskutil's answer
// is parsed.
TEST(HealthDisk, SmartAndFreeSpace) {
    const auto smart = [](const char* status) {
        return MacHealth::smartFrom(QStringLiteral("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                                   "<key>SMARTStatus</key><string>%1</string></dict></plist>")
                                        .arg(QLatin1String(status)));
    };
    EXPECT_EQ(of(*smart("Failing")), (Verdict{Status::bad, 40, "Сбой"}));
    EXPECT_EQ(of(*smart("FAILED")), (Verdict{Status::bad, 40, "Сбой"}));
    EXPECT_EQ(of(*smart("Verified")), (Verdict{Status::ok, 0, "Пройдена"}));
    // Lowercase "verified" is not matched as passed and falls to "not supported", so the match on
    // Verified depends on case.
    EXPECT_EQ(of(*smart("verified")), (Verdict{Status::info, 0, "Не поддерживается"}));
    EXPECT_EQ(of(*smart("Not Supported")), (Verdict{Status::info, 0, "Не поддерживается"}));
    EXPECT_EQ(smart("x")->settingsURL, std::nullopt);
    // Empty text, an error message, and a SMARTStatus given as an integer all give no SMART check
    // at all, not an unknown one.
    EXPECT_EQ(MacHealth::smartFrom(QString()), std::nullopt);
    EXPECT_EQ(MacHealth::smartFrom(QStringLiteral("Could not find disk: /")), std::nullopt);
    EXPECT_EQ(MacHealth::smartFrom(
                  QStringLiteral("<plist><dict><key>SMARTStatus</key><integer>1</integer></dict></plist>")),
              std::nullopt);

    // Free space is measured as a share of the total. For example, 100000000 of 1000000000 bytes
    // is 10%, which is ok. 99900000 bytes is 9.99%, shown as 9% because the share is truncated,
    // and gives warn with penalty 15. 49000000 bytes is 4.9%, shown as 4%, and gives bad with
    // penalty 25.
    EXPECT_EQ(of(*MacHealth::freeSpaceFrom(1000000000, 100000000)),
              (Verdict{Status::ok, 0, formatBytes(100000000) + " (10%)"}));
    EXPECT_EQ(of(*MacHealth::freeSpaceFrom(1000000000, 99900000)),
              (Verdict{Status::warn, 15, formatBytes(99900000) + " (9%)"}));
    EXPECT_EQ(of(*MacHealth::freeSpaceFrom(1000000000, 49000000)),
              (Verdict{Status::bad, 25, formatBytes(49000000) + " (4%)"}));
    // A total of zero or an unknown total gives no check, so no share is ever computed against
    // zero.
    EXPECT_EQ(MacHealth::freeSpaceFrom(0, 5), std::nullopt);
    EXPECT_EQ(MacHealth::freeSpaceFrom(std::nullopt, 5), std::nullopt);
    // An unknown free amount with a known total reads as 0 bytes, 0%.
    EXPECT_EQ(MacHealth::freeSpaceFrom(100, std::nullopt)->value, formatBytes(0) + " (0%)");
}

// Only levels 2 and 4 are flagged: 4 gives bad with penalty 20 and 2 gives warn with penalty 10.
// Any other integer, such as 1, 3 or -7, reads as normal. Surrounding whitespace and a leading
// plus sign are accepted, while a decimal, text or an integer too large to hold gives unknown.
TEST(HealthMemory, PressureLevels) {
    const QList<std::pair<QString, Verdict>> cases = {
        {"4\n", {Status::bad, 20, "Критическая"}},
        {"2", {Status::warn, 10, "Повышенная"}},
        {" +2 ", {Status::warn, 10, "Повышенная"}},
        {"1", {Status::ok, 0, "Нормальная"}},
        {"3", {Status::ok, 0, "Нормальная"}},
        {"-7", {Status::ok, 0, "Нормальная"}},
        // No level at all (the kernel keeps no pressure figures, the tool could not run, an answer
        // that is no level): unknown, not normal, and no penalty.
        {"", {Status::info, 0, "нет данных"}},
        {"\n", {Status::info, 0, "нет данных"}},
        {"sysctl: unknown oid 'kern.memorystatus_vm_pressure_level'\n", {Status::info, 0, "нет данных"}},
        {"99999999999999999999999", {Status::info, 0, "нет данных"}},
        {"2.0", {Status::info, 0, "нет данных"}},
    };
    for (const auto& [answer, v] : cases) {
        const HealthCheck c = MacHealth::memoryFrom(answer);
        EXPECT_EQ(of(c), v) << answer.toStdString();
        // Advice goes only with a warn or bad verdict. An unknown or normal level has none.
        if (c.status != Status::warn && c.status != Status::bad) {
            EXPECT_TRUE(c.advice.isEmpty());
        }
    }
}

// securityFrom takes the FileVault, firewall, SIP and Gatekeeper texts in that order and returns
// their checks in the same order. When all are off, the penalties differ by check: FileVault warn
// 10, firewall warn 5, SIP bad 15 and Gatekeeper bad 10.
TEST(HealthSecurity, EveryState) {
    const QList<HealthCheck> on =
        MacHealth::securityFrom("FileVault is On.\n", "Firewall is enabled. (State = 1)\n",
                                "System Integrity Protection status: enabled.\n", "assessments enabled\n");
    EXPECT_EQ(ids(on), (QStringList{"sec.filevault", "sec.firewall", "sec.sip", "sec.gatekeeper"}));
    for (const HealthCheck& c : on)
        EXPECT_EQ(c.status, Status::ok) << c.id.toStdString();
    const QList<HealthCheck> off = MacHealth::securityFrom(
        "FileVault is Off.\n", "Firewall is disabled. (State = 0)\n",
        "System Integrity Protection status: disabled.\n", "assessments disabled\n");
    EXPECT_EQ(of(off[0]), (Verdict{Status::warn, 10, "Выключено"}));
    EXPECT_EQ(of(off[1]), (Verdict{Status::warn, 5, "Выключен"}));
    EXPECT_EQ(of(off[2]), (Verdict{Status::bad, 15, "Выключена"}));
    EXPECT_EQ(of(off[3]), (Verdict{Status::bad, 10, "Выключена"}));
    // A tool that could not run or could not tell: unknown, not off, and no penalty.
    for (const QList<HealthCheck>& unread :
         {MacHealth::securityFrom(QString(), QString(), QString(), QString()),
          MacHealth::securityFrom("FileVault status could not be read.\n", "Firewall state unknown.\n",
                                  "System Integrity Protection status: unknown.\n", "spctl: error\n")}) {
        // Exactly four checks come back even when no text could be read, so the check list does
        // not depend on which tools answered.
        ASSERT_EQ(unread.size(), 4);
        for (const HealthCheck& c : unread) {
            EXPECT_EQ(of(c), (Verdict{Status::info, 0, "нет данных"})) << c.id.toStdString();
            EXPECT_TRUE(c.advice.isEmpty());
        }
    }
    // A firewall State of 2 counts as on, not as unknown.
    EXPECT_EQ(MacHealth::securityFrom("", "Firewall is blocking all. (State = 2)", "", "")[1].status,
              Status::ok);
    // This shorter firewall text is still read as off, so the verdict does not need the whole
    // "Firewall is disabled." sentence.
    EXPECT_EQ(MacHealth::securityFrom("FileVault is Off.", "disabled (State = 0)", "disabled.",
                                      "assessments disabled")[1]
                  .status,
              Status::warn);
}

// systemFrom takes the OS version, the automatic-update text and the uptime in seconds. An update
// text of "1" is on, and "0" gives warn with penalty 5. A zero patch is dropped, so 14.0.0 shows
// as "14.0" while 14.5.1 keeps all three parts.
TEST(HealthSystem, VersionUpdatesAndUptime) {
    const QList<HealthCheck> a = MacHealth::systemFrom(MacHealth::OsVersion{14, 0, 0, "macOS"}, "1\n", 23 * 3600);
    EXPECT_EQ(ids(a), (QStringList{"sys.updates", "sys.version", "sys.uptime"}));
    EXPECT_EQ(of(a[0]), (Verdict{Status::ok, 0, "Включено"}));
    EXPECT_EQ(of(a[1]), (Verdict{Status::info, 0, "macOS 14.0"}));
    // Uptime is counted in whole days. 23 hours is under a day. 14 days and 23 hours shows as 14
    // days and is ok, while 15 days crosses into warn with penalty 5.
    EXPECT_EQ(of(a[2]), (Verdict{Status::ok, 0, "меньше суток"}));
    const QList<HealthCheck> b =
        MacHealth::systemFrom(MacHealth::OsVersion{14, 5, 1, "macOS"}, "0", 14 * 86400 + 23 * 3600);
    EXPECT_EQ(of(b[0]), (Verdict{Status::warn, 5, "Выключено"}));
    EXPECT_EQ(b[1].value, QStringLiteral("macOS 14.5.1"));
    EXPECT_EQ(of(b[2]), (Verdict{Status::ok, 0, "14 дн."}));
    EXPECT_EQ(of(MacHealth::systemFrom(MacHealth::OsVersion{}, "", 15 * 86400)[2]),
              (Verdict{Status::warn, 5, "15 дн."}));
    // Unreadable version and uptime are said to be unknown.
    const QList<HealthCheck> unread = MacHealth::systemFrom(std::nullopt, "1", std::nullopt);
    // An unknown version or uptime reads as unknown rather than as a default value.
    EXPECT_EQ(of(unread[1]), (Verdict{Status::info, 0, "нет данных"}));
    EXPECT_EQ(of(unread[2]), (Verdict{Status::info, 0, "нет данных"}));

    // The real system's name and version, under the check's own title.
    Fixture fx;
    // The version file next to os-release carries 12.11, which wins over VERSION_ID 12 and gives
    // minor 11. The shown name comes from NAME, not PRETTY_NAME.
    Fixture::writeFile(fx.rootPath("/etc/os-release"),
                       QByteArray("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                  "VERSION_ID=\"12\"\n"));
    Fixture::writeFile(fx.rootPath("/etc/debian_version"), QByteArray("12.11\n"));
    const std::optional<MacHealth::OsVersion> v = MacHealth::osVersion(fx.rootPath("/etc"));
    ASSERT_TRUE(v);
    EXPECT_EQ(std::tuple(v->major, v->minor, v->patch), std::tuple(12, 11, 0));
    const HealthCheck debian = MacHealth::systemFrom(v, "1", 0)[1];
    // The check keeps its title however the system names itself. Only the value carries the real
    // system name.
    EXPECT_EQ(debian.title, QStringLiteral("Версия macOS"));
    EXPECT_EQ(debian.value, QStringLiteral("Debian GNU/Linux 12.11"));
    // Without NAME, os-release's own default; os-release under /usr/lib when /etc has none.
    Fixture::writeFile(fx.rootPath("/r2/usr/lib/os-release"), QByteArray("VERSION_ID=24.04.1\n"));
    // This root has no etc/os-release, so the file is looked up under the usr/lib of the same
    // root. VERSION_ID 24.04.1 gives the numbers 24, 4 and 1, with the leading zero gone, and the
    // missing NAME falls back to "Linux".
    const std::optional<MacHealth::OsVersion> u = MacHealth::osVersion(fx.rootPath("/r2/etc"));
    ASSERT_TRUE(u);
    EXPECT_EQ(std::tuple(u->major, u->minor, u->patch), std::tuple(24, 4, 1));
    EXPECT_EQ(MacHealth::systemFrom(u, "1", 0)[1].value, QStringLiteral("Linux 24.4.1"));
    Fixture::writeFile(fx.rootPath("/r3/etc/os-release"), QByteArray("NAME=Arch\nBUILD_ID=rolling\n"));
    // An os-release with a NAME but no VERSION_ID gives no version at all.
    EXPECT_EQ(MacHealth::osVersion(fx.rootPath("/r3/etc")), std::nullopt);
    EXPECT_EQ(MacHealth::osVersion(fx.rootPath("/none")), std::nullopt);
    Fixture::writeFile(fx.rootPath("/proc/uptime"), QByteArray("1296000.55 100.0\n"));
    // Only the first field of /proc/uptime counts, and its fraction is cut off: 1296000.55 gives
    // 1296000 seconds, which is 15 days.
    EXPECT_EQ(MacHealth::uptimeSeconds(fx.rootPath("/proc")), 1296000);
    EXPECT_EQ(MacHealth::uptimeSeconds(fx.rootPath("/none")), std::nullopt);
}

// An uptime no clock of 64 bits can count is no reading, not a figure made up by the conversion.
TEST(HealthSystem, UptimeBeyondAnyClockIsUnknown) {
    Fixture fx;
    // Each case rewrites the same uptime file before reading it. Negative, NaN, infinite and empty
    // readings are rejected, as are values past the 64-bit range. 9223372036854775807 is rejected
    // too: if it is read as a double it rounds to 2^63, which is one past the largest qint64.
    const struct {
        QByteArray text;
        std::optional<qint64> seconds;
    } cases[] = {
        {"1296000.55 100.0\n", 1296000},
        {"0.00 0.00\n", 0},
        {"1e30 0\n", std::nullopt},
        {"9223372036854775807 0\n", std::nullopt},
        {"-5 0\n", std::nullopt},
        {"nan 0\n", std::nullopt},
        {"inf 0\n", std::nullopt},
        {"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture::writeFile(fx.rootPath("/proc/uptime"), c.text);
        EXPECT_EQ(MacHealth::uptimeSeconds(fx.rootPath("/proc")), c.seconds) << c.text.constData();
    }
}

// An empty report scores 100. In the worst report the penalties add up to 175, and the score is
// clamped at 0 instead of going negative.
TEST(HealthReportScore, ClampsAndListsProblems) {
    EXPECT_EQ(HealthReport{}.score(), 100);
    HealthReport worst;
    worst.checks << MacHealth::batteryFrom(power({{"sppower_battery_cycle_count", 5000},
                                                  {"sppower_battery_health", "Poor"},
                                                  {"sppower_battery_health_maximum_capacity", "50%"}}));
    worst.checks << *MacHealth::smartFrom(
                        "<plist><dict><key>SMARTStatus</key><string>Failing</string></dict></plist>")
                 << *MacHealth::freeSpaceFrom(100, 1) << MacHealth::memoryFrom("4")
                 << MacHealth::securityFrom("FileVault is Off.", "Firewall is disabled. (State = 0)",
                                            "System Integrity Protection status: disabled.",
                                            "assessments disabled")
                 << MacHealth::systemFrom(MacHealth::OsVersion{}, "", 30 * 86400);
    int sum = 0;
    for (const HealthCheck& c : worst.checks)
        sum += c.penalty;
    EXPECT_EQ(sum, 175);
    EXPECT_EQ(worst.score(), 0);
    // Only warn and bad checks are problems, listed in report order. The score is 100 - 5 - 10 =
    // 85, and the ok and info checks cost nothing.
    HealthReport mixed;
    mixed.checks = {HealthCheck{"a", "", "", "", Status::ok}, HealthCheck{"b", "", "", "", Status::info},
                    HealthCheck{"c", "", "", "", Status::warn, "", std::nullopt, 5},
                    HealthCheck{"d", "", "", "", Status::bad, "", std::nullopt, 10}};
    EXPECT_EQ(ids(mixed.problems()), (QStringList{"c", "d"}));
    EXPECT_EQ(mixed.score(), 85);
    // Raw status values end at 3, which is bad. Any value past either end, such as 4 or -1, gives
    // nullopt.
    EXPECT_EQ(HealthCheck::statusFromRawValue(3), Status::bad);
    EXPECT_EQ(HealthCheck::statusFromRawValue(4), std::nullopt);
    EXPECT_EQ(HealthCheck::statusFromRawValue(-1), std::nullopt);
}

TEST(HeavyProcesses, GroupsRanksAndCuts) {
    // The ps columns are pid, CPU, resident memory in KiB, user and command. The last six lines
    // are dropped because their CPU is not a number, their command is missing, or the line is not
    // in the ps format.
    const QString ps = QStringLiteral(
        "  100  10.0  1000 me /Applications/Safari.app/Contents/MacOS/Safari\n"
        "  101   5.5  2000 me /Applications/Safari.app/Contents/Frameworks/Web.framework/XPCServices/"
        "Helper.xpc/Contents/MacOS/Helper\n"
        "  102   0.5   500 me /Applications/Safari.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner\n"
        "  200  20.0   100 root /usr/sbin/some daemon\n"
        "  300   1.0   100 me /opt/Closed.app/Contents/MacOS/bg\n"
        "  400   1.0   900 other /Applications/Shared.app/Contents/MacOS/Shared\n"
        "  401   1.0   100 me /Applications/Shared.app/Contents/MacOS/Shared\n"
        "  500   1.0   800 me   /bin/spaced\n"
        "  600   nan  100 me /bin/nan\n"
        "  601  abc  100 me /bin/word\n"
        "  602   1.0  100 me\n"
        "garbage\n"
        "\n");
    // The running applications the workspace reports. Pid 102 runs from an application nested
    // inside the first bundle, yet it is listed under the outer bundle. Pid 300's bundle is not
    // listed at all.
    const QList<Platform::RunningApp> apps = {
        {102, "/Applications/Safari.app", "com.apple.Safari", "/Applications/Safari.app/Contents/Helpers/x"},
        {100, "/Applications/Safari.app", "com.apple.Safari",
         "/Applications/Safari.app/Contents/MacOS/Safari"},
        {401, "/Applications/Shared.app", "", "/Applications/Shared.app/Contents/MacOS/Shared"},
    };
    const QList<HeavyProcess> all = MacHealth::heavyFrom(ps, QStringLiteral("me"), apps, 8);
    // Five groups are made from the thirteen lines and ranked by CPU. The first bundle's pids 100,
    // 101 and 102 add up to 10 + 5.5 + 0.5 = 16 CPU and 1000 + 2000 + 500 = 3500 KiB, listed under
    // the application's own pid 100. Memory is converted from KiB to bytes by multiplying by 1024.
    ASSERT_EQ(all.size(), 5);
    // A process outside any bundle is named by the last path component of its whole command,
    // spaces included. Run by another user, it is not the user's own.
    EXPECT_EQ(all[0], (HeavyProcess{200, "some daemon", 20.0, 100 * 1024, false, std::nullopt}));
    EXPECT_EQ(all[1], (HeavyProcess{100, "Safari (3)", 16.0, 3500 * 1024, true,
                                    QString("/Applications/Safari.app")}));
    // Equal load: more memory first.
    EXPECT_EQ(all[2], (HeavyProcess{401, "Shared (2)", 2.0, 1000 * 1024, false,
                                    QString("/Applications/Shared.app")}));
    // Leading spaces stay in the command; the name is its last component.
    EXPECT_EQ(all[3], (HeavyProcess{500, "spaced", 1.0, 800 * 1024, true, std::nullopt}));
    // A bundle no running application reports: its first process, no bundle to quit.
    EXPECT_EQ(all[4].name, QStringLiteral("Closed"));
    EXPECT_EQ(all[4].pid, 300);
    EXPECT_EQ(all[4].appPath, std::nullopt);
    EXPECT_TRUE(all[4].ownedByUser);
    // The limit applies after ranking, so it keeps the two heaviest entries.
    EXPECT_EQ(MacHealth::heavyFrom(ps, "me", apps, 2).size(), 2);
    EXPECT_TRUE(MacHealth::heavyFrom(QString(), "me", apps, 8).isEmpty());
}

// ps prints a line break in a bundle's name as a space. A process the workspace reports still counts
// under its own bundle, apart from a bundle whose name really has the space.
TEST(HeavyProcesses, ARunningApplicationsProcessCountsUnderItsOwnBundle) {
    // ps prints both bundle paths as "Two Lines". The running-application list tells pids 700 and
    // 701 apart from pid 800. Pid 900, which no application reports, joins the bundle whose path
    // matches the printed text.
    const QString ps = QStringLiteral(
        "  700   3.0  100 me /A/Two Lines.app/Contents/MacOS/Two\n"
        "  701   1.0  100 me /A/Two Lines.app/Contents/XPCServices/H.xpc/Contents/MacOS/H\n"
        "  800   2.0  100 me /A/Two Lines.app/Contents/MacOS/Two\n"
        "  900   0.5  100 other /A/Two Lines.app/Contents/MacOS/Two\n");
    const QList<Platform::RunningApp> apps = {
        {700, "/A/Two\nLines.app", "com.two.broken", "/A/Two\nLines.app/Contents/MacOS/Two"},
        {701, "/A/Two\nLines.app", "com.two.broken",
         "/A/Two\nLines.app/Contents/XPCServices/H.xpc/Contents/MacOS/H"},
        {800, "/A/Two Lines.app", "com.two.spaced", "/A/Two Lines.app/Contents/MacOS/Two"},
    };
    // The first bundle adds up to 3 + 1 = 4 CPU and keeps the line break in its name. The second
    // bundle adds 2 + 0.5 = 2.5, and because pid 900 belongs to another user, that group is not
    // the user's own.
    const QList<HeavyProcess> all = MacHealth::heavyFrom(ps, QStringLiteral("me"), apps, 8);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0], (HeavyProcess{700, "Two\nLines (2)", 4.0, 200 * 1024, true, QString("/A/Two\nLines.app")}));
    EXPECT_EQ(all[1], (HeavyProcess{800, "Two Lines (2)", 2.5, 200 * 1024, false, QString("/A/Two Lines.app")}));
}

// Each tool path is sent to a fake script. The profiler script fails unless its arguments are
// exactly "SPPowerDataType -json", so battery() must ask for that form. csrutil exits with 1 and
// still reads as enabled, which shows that the exit status is not what decides the reading.
TEST(HealthTools, BuildersAskTheTable) {
    Fixture fx;
    const QByteArray json =
        power({{"sppower_battery_cycle_count", 3}, {"sppower_battery_health_maximum_capacity", "90%"}})
            .toUtf8();
    Platform::setToolPath(
        "/usr/sbin/system_profiler",
        fakeTool(fx, "sp", "[ \"$*\" = 'SPPowerDataType -json' ] || exit 1\ncat <<'E'\n" + json + "\nE"));
    Platform::setToolPath("/usr/sbin/sysctl", fakeTool(fx, "sysctl", "echo 2"));
    // Output and error arrive as one text.
    Platform::setToolPath("/usr/bin/fdesetup", fakeTool(fx, "fde", "echo 'FileVault' >&2; echo 'is On.'"));
    Platform::setToolPath("/usr/bin/csrutil", fakeTool(fx, "csr", "echo 'status: enabled.' >&2; exit 1"));
    // Tools pointed at a file that does not exist cannot start, and run gives back empty text for
    // them.
    Platform::setToolPath("/usr/libexec/ApplicationFirewall/socketfilterfw", fx.homePath("bin/none"));
    Platform::setToolPath("/usr/sbin/spctl", fx.homePath("bin/none"));
    EXPECT_EQ(MacHealth::run("/usr/bin/fdesetup", {"status"}), QStringLiteral("FileVault\nis On.\n"));
    EXPECT_EQ(MacHealth::run("/usr/sbin/spctl", {}), QString());
    EXPECT_EQ(MacHealth::battery()[0].value, QStringLiteral("90% от новой"));
    EXPECT_EQ(MacHealth::memory()[0].value, QStringLiteral("Повышенная"));
    const QList<HealthCheck> sec = MacHealth::security();
    // "FileVault\nis On." says neither "FileVault is On" nor "FileVault is Off": unknown, no penalty.
    EXPECT_EQ(sec[0].status, Status::info);
    EXPECT_EQ(sec[0].value, QStringLiteral("нет данных"));
    EXPECT_EQ(sec[2].status, Status::ok);
    // A tool that cannot start answers nothing: unknown as well.
    EXPECT_EQ(sec[1].status, Status::info);
    EXPECT_EQ(sec[1].penalty, 0);
    // When the profiler cannot start, the battery gives no checks, just as it does for an answer
    // with no battery.
    Platform::setToolPath("/usr/sbin/system_profiler", fx.homePath("bin/none"));
    EXPECT_TRUE(MacHealth::battery().isEmpty());
    // The table is restored so that later tests reach the default tool paths.
    Platform::resetToolPaths();
}

// When the program ends, a tool that never ends (itself, or a process it started that keeps its output
// open) is stopped, the report comes back at once, and no further tool starts.
TEST(HealthTools, EndingStopsAToolThatNeverEnds) {
    // Each script writes into $MARK the pid of a process that sleeps for good: the tool itself, or
    // a child that inherits its output.
    const struct {
        const char* what;
        QByteArray body;
    } cases[] = {
        {"the tool itself", "echo $$ > \"$MARK\"; exec sleep 100000"},
        {"a process the tool started", "sleep 100000 & echo $! > \"$MARK\"; wait"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        const QString mark = fx.homePath("started");
        const QString log = fx.homePath("later.log");
        qputenv("MARK", QFile::encodeName(mark));
        Platform::setToolPath("/usr/sbin/system_profiler", fakeTool(fx, "sp", c.body));
        // Asked after the battery: it must not run once the program ends.
        Platform::setToolPath("/usr/sbin/diskutil", loggingTool(fx, "du", log));
        // The full check runs on another thread, so this thread can wait for the tool to start and
        // then begin quitting.
        auto report = std::async(std::launch::async, [] { return MacHealth::check(); });
        // Quitting only after the mark is written makes sure the tool is really running at the
        // moment the program ends.
        ASSERT_TRUE(waitFor([&] { return QFileInfo(mark).size() > 0; }));
        const pid_t sleeper = markedProcess(mark);
        ASSERT_GT(sleeper, 0);
        Quitting::begin();
        ASSERT_TRUE(
            waitFor([&] { return report.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        // The battery's answer never came; later tools did not start.
        EXPECT_FALSE(ids(report.get().checks).contains("battery.capacity"));
        // Once quitting has begun, asking for the battery again starts no tool and gives nothing
        // back.
        EXPECT_TRUE(MacHealth::battery().isEmpty());
        EXPECT_TRUE(loggedRuns(log).isEmpty());
        EXPECT_TRUE(waitFor([&] { return processGone(sleeper); }));
        // The quitting state is cleared so that the next case and later tests can run tools again.
        Quitting::resetForTesting();
        Platform::resetToolPaths();
        qunsetenv("MARK");
    }
}

// A tool that never answers, or leaves behind a process that keeps its output open, is stopped at its
// time limit together with what it started, and its reading is unknown.
TEST(HealthTools, AToolPastItsTimeLimitReadsAsUnknown) {
    // The second case starts the sleeper in a new session with setsid, so it is no longer in the
    // tool's process group, yet it must still be stopped.
    const struct {
        const char* what;
        QByteArray body;
    } cases[] = {
        {"the tool itself", "echo $$ > \"$MARK\"; exec sleep 100000"},
        {"a process that left its group", "setsid sh -c 'echo $$ > \"$MARK\"; exec sleep 100000' & wait"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        const QString mark = fx.homePath("started");
        qputenv("MARK", QFile::encodeName(mark));
        Platform::setToolPath("/usr/sbin/sysctl", fakeTool(fx, "sysctl", c.body));
        // A half-second limit keeps the test short. The limit is set back to 20 at the end of each
        // case.
        MacHealth::setToolTimeLimit(0.5);
        auto memory = std::async(std::launch::async, [] { return MacHealth::memory(); });
        ASSERT_TRUE(
            waitFor([&] { return memory.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        const QList<HealthCheck> checks = memory.get();
        // A tool that timed out still yields its one check, unknown and with no penalty, rather
        // than no check.
        ASSERT_EQ(checks.size(), 1);
        EXPECT_EQ(checks[0].value, "нет данных");
        EXPECT_EQ(checks[0].status, HealthCheck::Status::info);
        EXPECT_EQ(checks[0].penalty, 0);
        const pid_t sleeper = markedProcess(mark);
        ASSERT_GT(sleeper, 0);
        EXPECT_TRUE(waitFor([&] { return processGone(sleeper); }));
        MacHealth::setToolTimeLimit(20);
        Platform::resetToolPaths();
        qunsetenv("MARK");
    }
}

// Every listed id must be present on the machine running the tests. The process list must not be
// empty and is cut to at most 8 entries.
TEST(HealthTools, ReportFromTheStandIns) {
    // This machine answers through the stand-ins: every check the report keeps has its group.
    const HealthReport r = MacHealth::check();
    const QStringList got = ids(r.checks);
    for (const char* id : {"memory.pressure", "sec.filevault", "sec.firewall", "sec.sip", "sec.gatekeeper",
                           "sys.updates", "sys.version", "sys.uptime", "disk.free"})
        EXPECT_TRUE(got.contains(id)) << id;
    EXPECT_LE(r.heavy.size(), 8);
    EXPECT_FALSE(r.heavy.isEmpty());
}

// Under a user id without a name ps shows the number; the user's own processes are still the user's,
// not "системный", and the user's applications can be quit.
TEST(HeavyProcessesLive, ProcessesOfAUserWithoutANameAreTheirOwn) {
    // Taking a user id that has no name needs root, so the test skips otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take another user id";
    EXPECT_TRUE(asUnnamedUser([] {
        // A limit of 100000 keeps every process, so the test's own pid and its parent's pid cannot
        // be cut from the list.
        const QList<HeavyProcess> all = MacHealth::heavyProcesses(100000);
        const auto it = std::find_if(all.begin(), all.end(),
                                     [](const HeavyProcess& h) { return h.pid == qint32(::getpid()); });
        ASSERT_NE(it, all.end());
        EXPECT_TRUE(it->ownedByUser);
        // Another user's process (the test's own parent, root) is not.
        const auto parent = std::find_if(all.begin(), all.end(),
                                         [](const HeavyProcess& h) { return h.pid == qint32(::getppid()); });
        ASSERT_NE(parent, all.end());
        EXPECT_FALSE(parent->ownedByUser);
    }));
}

// An application is listed under its bundle, one whose name holds a line break too: ps prints the
// break as a space, yet the entry is still the running application and can be quit.
TEST(HeavyProcessesLive, AFakeApplicationIsListedUnderItsBundle) {
    // FakeApp starts a process from a bundle under the fixture root. waitUntilListed waits until
    // the workspace reports it, so heavyProcesses can match it by pid.
    for (const QString name : {QStringLiteral("Busy"), QStringLiteral("Two\nLines")}) {
        SCOPED_TRACE(name.toStdString());
        Fixture fx;
        const QString bundle = fx.rootPath("/Applications/" + name + ".app");
        FakeApp app(bundle, "com.example.busy");
        ASSERT_TRUE(app.waitUntilListed());
        const QList<HeavyProcess> all = MacHealth::heavyProcesses(100000);
        const auto it =
            std::find_if(all.begin(), all.end(), [&](const HeavyProcess& h) { return h.pid == app.pid(); });
        ASSERT_NE(it, all.end());
        // The name is the bundle name, line break included, even though ps printed that break as a
        // space.
        EXPECT_EQ(it->name, name);
        EXPECT_EQ(it->appPath, bundle);
        EXPECT_TRUE(it->ownedByUser);
        EXPECT_GT(it->memory, 0);
    }
}
