#include "FakeTool.h"
#include "Fixture.h"
#include "Maintenance.h"
#include "Platform/Tools.h"

#include <gtest/gtest.h>

namespace {

const MaintenanceTask& task(const QString& id) {
    for (const MaintenanceTask& t : MaintenanceTask::all())
        if (t.id == id) return t;
    static MaintenanceTask none;
    return none;
}

// The tools of the commands run under their macOS paths (as a fake osascript sees them).
void pinToolsToThemselves() {
    for (const QString& t : Platform::standInTools())
        Platform::setToolPath(t, t);
}

class MaintenanceTest : public ::testing::Test {
  protected:
    void TearDown() override { Platform::resetToolPaths(); }
    Fixture fx;
    QString log() const { return fx.homePath(QStringLiteral("log.txt")); }
    void osascript(const QByteArray& body) {
        Platform::setToolPath(QStringLiteral("/usr/bin/osascript"),
                              loggingTool(fx, QStringLiteral("osascript"), log(), body));
    }
};

} // namespace

TEST(MaintenanceTasks, TheSixInOrder) {
    QStringList ids, admin;
    for (const MaintenanceTask& t : MaintenanceTask::all()) {
        ids << t.id;
        if (t.needsAdmin) admin << t.id;
    }
    EXPECT_EQ(ids, (QStringList{"spotlight", "dns", "launchservices", "snapshots", "quicklook", "dock"}));
    EXPECT_EQ(admin, (QStringList{"spotlight", "dns", "snapshots"}));
    EXPECT_EQ(task("dns").command,
              QStringLiteral("/usr/bin/dscacheutil -flushcache; /usr/bin/killall -HUP mDNSResponder"));
    EXPECT_EQ(task("launchservices").title, QStringLiteral("Починить «Открыть с помощью»"));
    EXPECT_EQ(task("snapshots").when, QStringLiteral("Место «занято», но файлов на столько нет"));
}

TEST(MaintenanceEscaping, AppleScriptLiterals) {
    const QList<std::pair<QString, QString>> cases = {
        {"plain", "plain"},
        {"a \"q\" b", "a \\\"q\\\" b"},
        {"back\\slash", "back\\\\slash"},
        {"\\\"", "\\\\\\\""}, // a backslash and a quote: three backslashes and a quote
        {"line\nbreak", "line\nbreak"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Maintenance::appleScriptEscaped(in), out) << in.toStdString();
}

TEST_F(MaintenanceTest, AdminBatchIsOneScriptOfTheJoinedCommands) {
    pinToolsToThemselves();
    osascript("exit 0");
    EXPECT_EQ(Maintenance::runAsAdmin({task("spotlight"), task("snapshots")}), std::nullopt);
    const QString script =
        QStringLiteral("with timeout of 3600 seconds\n"
                       "do shell script \"/usr/bin/mdutil -E /; /usr/bin/tmutil "
                       "thinlocalsnapshots / 999999999999 4\" with administrator privileges\n"
                       "end timeout");
    EXPECT_EQ(loggedRuns(log()), QStringList{QStringLiteral("-e ") + script});
}

TEST_F(MaintenanceTest, AdminBatchOutcomes) {
    struct Case {
        QByteArray body;
        std::optional<QString> result;
    };
    const QList<Case> cases = {
        {"exit 0", std::nullopt},
        {"echo '0:118: execution error: User canceled. (-128)' >&2; exit 1", QStringLiteral("Отменено")},
        {"exit 1", QStringLiteral("Не получилось")},
        {"printf '  0:9: execution error: mdutil: fail (1)\\n\\n' >&2; exit 1",
         QStringLiteral("0:9: execution error: mdutil: fail (1)")},
    };
    for (const Case& c : cases) {
        osascript(c.body);
        EXPECT_EQ(Maintenance::runAsAdmin({task("spotlight"), task("dns")}), c.result) << c.body.constData();
    }
    // Only the fixed administrator commands ever reach the script.
    MaintenanceTask forged = task("spotlight");
    forged.command = QStringLiteral("rm -rf /");
    QFile::remove(log());
    osascript("exit 0");
    EXPECT_EQ(Maintenance::runAsAdmin({forged}), QStringLiteral("Не получилось"));
    EXPECT_TRUE(loggedRuns(log()).isEmpty());
    Platform::setToolPath(QStringLiteral("/usr/bin/osascript"), fx.homePath(QStringLiteral("bin/none")));
    EXPECT_EQ(Maintenance::runAsAdmin({task("dns")}),
              QStringLiteral("Не удалось запустить /usr/bin/osascript"));
}

TEST_F(MaintenanceTest, AdminScriptNamesTheToolsThatRunHere) {
    const QString spaced = fakeTool(fx, QStringLiteral("my \"mdutil\""), "exit 0");
    Platform::setToolPath(QStringLiteral("/usr/bin/mdutil"), spaced);
    const QString script = Maintenance::adminScript({task("spotlight")});
    const QString quoted = Maintenance::appleScriptEscaped(Platform::shellQuoted(spaced));
    EXPECT_EQ(script, QStringLiteral("with timeout of 3600 seconds\ndo shell script \"") + quoted +
                          QStringLiteral(" -E /\" with administrator privileges\nend timeout"));
}

TEST_F(MaintenanceTest, UserTasksThroughTheShell) {
    const QString ql = QStringLiteral("/usr/bin/qlmanage");
    const QString log2 = fx.homePath(QStringLiteral("ql.txt"));
    Platform::setToolPath(ql, loggingTool(fx, QStringLiteral("qlmanage"), log2, "exit 0"));
    EXPECT_EQ(Maintenance::runUnprivileged(task("quicklook")), std::nullopt);
    EXPECT_EQ(loggedRuns(log2), (QStringList{"-r cache", "-r"}));
    // The last command decides; its error text comes back with its line breaks.
    Platform::setToolPath(ql, fakeTool(fx, QStringLiteral("q2"),
                                       "[ \"$2\" = cache ] || { printf 'bad\\nthing\\n' >&2; exit 3; }"));
    EXPECT_EQ(Maintenance::runUnprivileged(task("quicklook")), QStringLiteral("bad\nthing\n"));
    Platform::setToolPath(ql, fakeTool(fx, QStringLiteral("q3"), "exit 2"));
    EXPECT_EQ(Maintenance::runUnprivileged(task("quicklook")), QStringLiteral("Код завершения 2"));
}

TEST_F(MaintenanceTest, DockCountsAsDoneUnlessTheShellCannotStart) {
    Platform::setToolPath(
        QStringLiteral("/usr/bin/killall"),
        fakeTool(fx, QStringLiteral("killall"), "echo 'No matching processes' >&2; exit 1"));
    EXPECT_EQ(Maintenance::runUnprivileged(task("dock")), std::nullopt);
    Platform::setToolPath(QStringLiteral("/bin/sh"), fx.homePath(QStringLiteral("bin/none")));
    EXPECT_EQ(Maintenance::runUnprivileged(task("dock")), QStringLiteral("Не удалось запустить /bin/sh"));
    EXPECT_EQ(Maintenance::runUnprivileged(task("quicklook")),
              QStringLiteral("Не удалось запустить /bin/sh"));
}

TEST(ShellCommand, MapsOnlyWholeToolPaths) {
    Fixture fx;
    Platform::setToolPath(QStringLiteral("/usr/bin/killall"), QStringLiteral("/opt/it's here/killall"));
    EXPECT_EQ(Platform::shellCommand(QStringLiteral("/usr/bin/killall Finder; /usr/bin/killall Dock")),
              QStringLiteral("'/opt/it'\\''s here/killall' Finder; '/opt/it'\\''s here/killall' Dock"));
    EXPECT_EQ(Platform::shellCommand(QStringLiteral("/usr/bin/killallx /x/usr/bin/killall")),
              QStringLiteral("/usr/bin/killallx /x/usr/bin/killall"));
    Platform::resetToolPaths();
    // By default the shell is the real one and the stand-ins answer for the macOS tools.
    EXPECT_EQ(Platform::toolPath(QStringLiteral("/bin/sh")), QStringLiteral("/bin/sh"));
    ASSERT_FALSE(Platform::standInFolder().isEmpty());
    EXPECT_EQ(Platform::toolPath(QStringLiteral("/usr/bin/tmutil")),
              Platform::standInFolder() + QStringLiteral("/tmutil"));
    EXPECT_EQ(Maintenance::runUnprivileged(task("snapshots")), std::nullopt);
}
