#include "FakeTool.h"
#include "Fixture.h"
#include "Maintenance.h"
#include "Platform/ToolTable.h"

#include <QDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // A fake administrator tool where only root may change it.
    QString rootOnlyTool(const QString& name, const QByteArray& body) {
        const QString path = fakeTool(fx, name, body);
        makeRootOnly(path);
        return path;
    }
};

#define NEEDS_ROOT() \
    if (::getuid() != 0) GTEST_SKIP() << "root runs only what root owns: the fakes must be root's"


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
    pinToolsToThemselves();
    struct Case {
        QByteArray body;
        std::optional<QString> result;
    };
    // AppleScript's position, error kind and code are no words for the user: the message stays.
    const QList<Case> cases = {
        {"exit 0", std::nullopt},
        {"echo '0:118: execution error: User canceled. (-128)' >&2; exit 1", QStringLiteral("Отменено")},
        {"exit 1", QStringLiteral("Не получилось")},
        {"printf '  0:9: execution error: mdutil: fail (1)\\n\\n' >&2; exit 1", QStringLiteral("mdutil: fail")},
        {"echo '0:177: execution error: Нет программы pkexec (пакет pkexec). (-1)' >&2; exit 1",
         QStringLiteral("Нет программы pkexec (пакет pkexec).")},
        {"printf '0:5: execution error: first\\nsecond (3)\\n' >&2; exit 1", QStringLiteral("first\nsecond")},
        {"echo '0:0: syntax error: Неверная строка в сценарии. (-2741)' >&2; exit 1",
         QStringLiteral("Неверная строка в сценарии.")},
        {"echo 'osascript: something else' >&2; exit 1", QStringLiteral("osascript: something else")},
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

// Root runs a tool only when no one but root may change it or any folder on its way.
TEST_F(MaintenanceTest, AdminToolsMustBeRootsAlone) {
    NEEDS_ROOT();
    pinToolsToThemselves();
    osascript("exit 0");
    const QString mdutil = QStringLiteral("/usr/bin/mdutil");
    const QString tool = rootOnlyTool(QStringLiteral("admin/mdutil"), "exit 0");
    Platform::setToolPath(mdutil, tool);
    EXPECT_EQ(Maintenance::runAsAdmin({task("spotlight")}), std::nullopt);
    EXPECT_EQ(loggedRuns(log()).size(), 1);
    const QString folder = QFileInfo(tool).path();
    const auto refusal = [&](const QString& where) {
        return QStringLiteral("Kalvoro не запустит «") + tool + QStringLiteral("» с правами администратора: «") +
               where + QStringLiteral("» может изменить не только root.");
    };
    struct Case {
        QString path;
        mode_t mode;
        QString where;
    };
    const QList<Case> cases = {
        {folder, 0775, folder},   // the folder, by its group
        {folder, 0757, folder},   // the folder, by anyone
        {tool, 0775, tool},       // the helper itself
        {fx.home(), 0777, fx.home()}, // a folder further up
    };
    for (const Case& c : cases) {
        struct stat before;
        ASSERT_EQ(::stat(QFile::encodeName(c.path).constData(), &before), 0);
        ::chmod(QFile::encodeName(c.path).constData(), c.mode);
        QFile::remove(log());
        EXPECT_EQ(Maintenance::runAsAdmin({task("spotlight"), task("dns")}), refusal(c.where))
            << c.path.toStdString();
        EXPECT_TRUE(loggedRuns(log()).isEmpty());
        ::chmod(QFile::encodeName(c.path).constData(), before.st_mode & 07777);
    }
    // A link from a root-only folder into one anyone may write leads there all the same.
    const QString open = fx.homePath(QStringLiteral("open"));
    const QString linked = Fixture::writeFile(open + QStringLiteral("/mdutil"), QByteArray("#!/bin/sh\nexit 0\n"));
    ::chmod(QFile::encodeName(linked).constData(), 0700);
    ::chmod(QFile::encodeName(open).constData(), 0777);
    const QString link = Fixture::symlink(linked, folder + QStringLiteral("/link-mdutil"));
    Platform::setToolPath(mdutil, link);
    EXPECT_EQ(Platform::rootRunProblem(link),
              QStringLiteral("Kalvoro не запустит «") + link + QStringLiteral("» с правами администратора: «") +
                  open + QStringLiteral("» может изменить не только root."));
    QFile::remove(log());
    EXPECT_NE(Maintenance::runAsAdmin({task("spotlight")}), std::nullopt);
    EXPECT_TRUE(loggedRuns(log()).isEmpty());
    // A path not there passes only where no one but root could put it.
    EXPECT_EQ(Platform::rootRunProblem(QStringLiteral("/usr/bin/kalvoro-no-such-tool")), std::nullopt);
    EXPECT_NE(Platform::rootRunProblem(open + QStringLiteral("/no-such-tool")), std::nullopt);
    EXPECT_NE(Platform::rootRunProblem(QStringLiteral("relative/tool")), std::nullopt);
}

// Without an override, the administrator batch takes the stand-ins from where they are installed,
// never from the build tree; when they are not there it says what to do.
TEST_F(MaintenanceTest, AdminBatchUsesTheInstalledStandIns) {
    const QString installed = Platform::installedStandInFolder();
    EXPECT_FALSE(installed.startsWith(Platform::standInFolder()));
    const Platform::AdminCommand c = Platform::adminShellCommand(QStringLiteral("/usr/bin/tmutil x"));
    EXPECT_EQ(c.text, Platform::shellQuoted(installed + QStringLiteral("/tmutil")) + QStringLiteral(" x"));
    if (QFileInfo::exists(installed + QStringLiteral("/kalvoro-tools")))
        GTEST_SKIP() << "the stand-ins are installed on this machine";
    osascript("exit 0");
    EXPECT_EQ(Maintenance::runAsAdmin({task("snapshots")}),
              QStringLiteral("Помощник для задач администратора не установлен: нет «") + installed +
                  QStringLiteral("/tmutil». Установите Kalvoro от имени root (scripts/run) и повторите."));
    EXPECT_TRUE(loggedRuns(log()).isEmpty());
}

// A tool with nothing to do says so on a line of its own; a task shows it when every tool of its
// command said so, in the administrator batch as in a user task.
TEST_F(MaintenanceTest, NothingToDoIsToldPerTask) {
    pinToolsToThemselves();
    osascript("echo '/:'; echo 'tmutil: Нечего делать: снимков нет.'; "
              "echo 'dscacheutil: Нечего делать: кэша нет.'");
    QHash<QString, QString> idle;
    EXPECT_EQ(Maintenance::runAsAdmin({task("spotlight"), task("dns"), task("snapshots")}, &idle), std::nullopt);
    // The DNS task's second tool said nothing: it did something.
    EXPECT_EQ(idle, (QHash<QString, QString>{{"snapshots", "Нечего делать: снимков нет."}}));
    osascript("echo 'dscacheutil: Нечего делать: кэша нет.'; echo 'killall: Нечего делать: не запущена.'");
    idle.clear();
    EXPECT_EQ(Maintenance::runAsAdmin({task("dns")}, &idle), std::nullopt);
    EXPECT_EQ(idle, (QHash<QString, QString>{{"dns", "Нечего делать: кэша нет."}}));

    const QString ql = QStringLiteral("/usr/bin/qlmanage");
    Platform::setToolPath(ql, fakeTool(fx, QStringLiteral("ql"), "echo 'qlmanage: Нечего делать: пусто.'"));
    EXPECT_EQ(Maintenance::runUnprivileged(task("quicklook")), QStringLiteral("Нечего делать: пусто."));
    Platform::setToolPath(ql, fakeTool(fx, QStringLiteral("ql2"), "echo 'tmutil: Нечего делать: x'"));
    EXPECT_EQ(Maintenance::runUnprivileged(task("quicklook")), std::nullopt);
}

// "Перезапустить Finder и Dock" runs killall twice: with neither a file manager nor a panel running
// nothing was restarted and the task says so, both reasons in one sentence; when one of the two ran
// it was restarted, and the task is done.
TEST_F(MaintenanceTest, RestartingFinderAndDockWithNothingRunningSaysSo) {
    const QString killall = QStringLiteral("/usr/bin/killall");
    Platform::setToolPath(killall, fakeTool(fx, QStringLiteral("idle"),
                                            "echo \"killall: Нечего делать: $1 не запущен.\""));
    EXPECT_EQ(Maintenance::runUnprivileged(task("dock")),
              QStringLiteral("Нечего делать: Finder не запущен; Dock не запущен."));
    Platform::setToolPath(killall, fakeTool(fx, QStringLiteral("half"),
                                            "[ \"$1\" = Finder ] && exit 0; "
                                            "echo \"killall: Нечего делать: $1 не запущен.\""));
    EXPECT_EQ(Maintenance::runUnprivileged(task("dock")), std::nullopt);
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

TEST_F(MaintenanceTest, AToolThatFailedBeforeTheLastIsNoSuccess) {
    // "qlmanage -r cache; qlmanage -r": the cache was not reset even though the second part went well.
    const QString ql = QStringLiteral("/usr/bin/qlmanage");
    struct Case {
        QByteArray body;
        std::optional<QString> result;
    };
    const QList<Case> cases = {
        {"[ \"$2\" = cache ] && { echo 'cache: denied' >&2; exit 1; }; exit 0", QStringLiteral("cache: denied\n")},
        // Failing quietly before the last: nothing tells, as the shell reports only the last status.
        {"[ \"$2\" = cache ] && exit 1; exit 0", std::nullopt},
        {"echo 'said on the way' >&2; exit 0", QStringLiteral("said on the way\nsaid on the way\n")},
    };
    int n = 0;
    for (const Case& c : cases) {
        Platform::setToolPath(ql, fakeTool(fx, QStringLiteral("ql") + QString::number(n++), c.body));
        EXPECT_EQ(Maintenance::runUnprivileged(task("quicklook")), c.result) << c.body.constData();
    }
    // Finder and the Dock restart whatever killall says.
    Platform::setToolPath(QStringLiteral("/usr/bin/killall"),
                          fakeTool(fx, QStringLiteral("killall"),
                                   "[ \"$1\" = Finder ] && { echo 'No matching processes' >&2; exit 1; }; exit 0"));
    EXPECT_EQ(Maintenance::runUnprivileged(task("dock")), std::nullopt);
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
    // Linux keeps no local snapshots: the stand-in has nothing to do and says so.
    EXPECT_EQ(Maintenance::runUnprivileged(task("snapshots")),
              QStringLiteral("Нечего делать: Linux не хранит локальных снимков Time Machine."));
}
