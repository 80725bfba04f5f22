#include "Common.h"
#include "FakeTool.h"
#include "Fixture.h"
#include "Maintenance.h"
#include "StandIns.h"
#include "StartupItems.h"

#include <QDir>
#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using StandIns::Answer;

class StandInsTest : public ::testing::Test {
  protected:
    Fixture fx;
    StandIns::Env env() const {
        StandIns::Env e;
        e.home = fx.home();
        e.stateHome = fx.homePath(QStringLiteral(".local/state"));
        e.cacheHome = fx.homePath(QStringLiteral(".cache"));
        e.dataHome = fx.homePath(QStringLiteral(".local/share"));
        e.uid = 501;
        e.procRoot = fx.rootPath(QStringLiteral("/proc"));
        e.runRoot = fx.rootPath(QStringLiteral("/run"));
        // Never the real pkexec or any system tool by accident.
        for (const char* t : {"pkexec", "updatedb", "resolvectl", "nscd", "update-desktop-database"})
            e.tools.insert(QLatin1String(t), fx.homePath(QStringLiteral("bin/none-") + QLatin1String(t)));
        return e;
    }
};

Answer launchctl(const StandIns::Env& e, const QStringList& args) {
    return StandIns::launchctl(args, e);
}

} // namespace

TEST_F(StandInsTest, LaunchctlKeepsTheUsersOverrides) {
    const StandIns::Env e = env();
    EXPECT_EQ(launchctl(e, {"print-disabled", "gui/501"}), (Answer{0, "disabled services = {\n}\n", {}}));
    EXPECT_EQ(launchctl(e, {"bootout", "gui/501/com.a"}).status, 0);
    EXPECT_EQ(launchctl(e, {"disable", "gui/501/com.a"}).status, 0);
    EXPECT_EQ(launchctl(e, {"enable", "gui/501/com.b"}).status, 0);
    const Answer printed = launchctl(e, {"print-disabled", "gui/501"});
    EXPECT_EQ(printed.out,
              QByteArray("disabled services = {\n\t\"com.a\" => disabled\n\t\"com.b\" => enabled\n}\n"));
    EXPECT_EQ(StartupItems::parseDisabled(QString::fromUtf8(printed.out)),
              QSet<QString>{QStringLiteral("com.a")});
    // Switched off: not loaded, and bootstrap refuses until it is enabled.
    const QString plist = fx.homePath(QStringLiteral("Library/LaunchAgents/com.a.plist"));
    Fixture::writePlist(plist, {{"Label", "com.a"}});
    EXPECT_EQ(launchctl(e, {"bootout", "gui/501/com.a"}).status, 3);
    EXPECT_EQ(launchctl(e, {"bootstrap", "gui/501", plist}).status, 119);
    EXPECT_EQ(launchctl(e, {"enable", "gui/501/com.a"}).status, 0);
    EXPECT_EQ(launchctl(e, {"bootstrap", "gui/501", plist}), (Answer{0, {}, {}}));
    // Loaded already: a second bootstrap fails as launchd's does.
    EXPECT_EQ(launchctl(e, {"bootstrap", "gui/501", plist}).status, 5);
    EXPECT_EQ(launchctl(e, {"bootstrap", "gui/501", fx.homePath(QStringLiteral("none.plist"))}).status, 5);
}

TEST_F(StandInsTest, LaunchctlRefusesOtherDomainsAndOddForms) {
    const StandIns::Env e = env();
    EXPECT_EQ(launchctl(e, {"disable", "gui/0/com.a"}).status, 1);
    EXPECT_EQ(launchctl(e, {"disable", "gui/501/"}).status, 1);
    EXPECT_EQ(launchctl(e, {"print-disabled", "gui/0"}), (Answer{0, "disabled services = {\n}\n", {}}));
    EXPECT_EQ(launchctl(e, {"load", "x"}).status, 64);
    EXPECT_EQ(launchctl(e, {}).status, 64);
    EXPECT_FALSE(QFile::exists(e.stateHome + QStringLiteral("/kalvoro/launchd-overrides")));
}

TEST_F(StandInsTest, OsascriptRunsTheBatchThroughPkexec) {
    StandIns::Env e = env();
    const QString log = fx.homePath(QStringLiteral("log.txt"));
    e.tools[QStringLiteral("pkexec")] = loggingTool(fx, QStringLiteral("pkexec"), log, "echo ran");
    // The text the shell gets is the joined commands, whatever quotes and backslashes they hold.
    const QString commands = QStringLiteral("/usr/bin/mdutil -E /; echo \"a\\\\\\\"b\" 'c'\ttab");
    const QString script = QStringLiteral("with timeout of 3600 seconds\ndo shell script \"") +
                           Maintenance::appleScriptEscaped(commands) +
                           QStringLiteral("\" with administrator privileges\nend timeout");
    EXPECT_EQ(StandIns::osascript({"-e", script}, e), (Answer{0, "ran\n", {}}));
    EXPECT_EQ(loggedRuns(log), QStringList{QStringLiteral("/bin/sh -c ") + commands});
}

TEST_F(StandInsTest, OsascriptAnswersLikeMacOS) {
    StandIns::Env e = env();
    const QString script = Maintenance::adminScript({MaintenanceTask::all()[0]});
    struct Case {
        QByteArray pkexec;
        int status;
        QString errorPart;
    };
    const QList<Case> cases = {
        {"exit 126", 1, "execution error: User canceled. (-128)"},
        {"echo 'Error executing command as another user: Not authorized' >&2; exit 127", 1, "(-60007)"},
        {"echo 'mdutil: nope' >&2; exit 2", 1, "execution error: mdutil: nope (2)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        e.tools[QStringLiteral("pkexec")] =
            fakeTool(fx, QStringLiteral("pk") + QString::number(n++), c.pkexec);
        const Answer a = StandIns::osascript({"-e", script}, e);
        EXPECT_EQ(a.status, c.status);
        EXPECT_TRUE(QString::fromUtf8(a.err).contains(c.errorPart)) << a.err.constData();
    }
    e.tools[QStringLiteral("pkexec")] = fx.homePath(QStringLiteral("bin/none"));
    const Answer missing = StandIns::osascript({"-e", script}, e);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(QString::fromUtf8(missing.err).contains(QStringLiteral("Нет программы pkexec")));
    // Only the one form: anything else runs nothing.
    const QString log = fx.homePath(QStringLiteral("log.txt"));
    e.tools[QStringLiteral("pkexec")] = loggingTool(fx, QStringLiteral("pkx"), log, "exit 0");
    for (const QStringList& args : {QStringList{"-e", "display dialog \"x\""},
                                    QStringList{"-e", script + "\nbeep"}, QStringList{script},
                                    QStringList{"-e", "with timeout of 5 seconds\ndo shell script \"a\"b\" "
                                                      "with administrator privileges\nend timeout"}})
        EXPECT_NE(StandIns::osascript(args, e).status, 0);
    EXPECT_TRUE(loggedRuns(log).isEmpty());
}

TEST_F(StandInsTest, QuickLookCacheLosesOnlyThumbnails) {
    const QString thumbs = fx.homePath(QStringLiteral(".cache/thumbnails"));
    Fixture::writeFile(thumbs + QStringLiteral("/normal/a.png"), 100);
    Fixture::writeFile(thumbs + QStringLiteral("/large/b.png"), 100);
    Fixture::writeFile(thumbs + QStringLiteral("/fail/gnome-thumbnail-factory/c.png"), 100);
    const QString precious = Fixture::writeFile(fx.homePath(QStringLiteral("Documents/keep.png")), 100);
    Fixture::symlink(precious, thumbs + QStringLiteral("/normal/link.png"));
    Fixture::mkdirs(thumbs + QStringLiteral("/normal/sub"));
    const Answer a = StandIns::qlmanage({"-r", "cache"}, env());
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(QDir(thumbs + QStringLiteral("/normal"))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              (QStringList{"link.png", "sub"}));
    EXPECT_FALSE(QFile::exists(thumbs + QStringLiteral("/large/b.png")));
    EXPECT_FALSE(QFile::exists(thumbs + QStringLiteral("/fail/gnome-thumbnail-factory/c.png")));
    EXPECT_TRUE(QFile::exists(precious));
    EXPECT_EQ(StandIns::qlmanage({"-r"}, env()).status, 0);
    EXPECT_NE(StandIns::qlmanage({"-x"}, env()).status, 0);
}

TEST_F(StandInsTest, KillallSignalsTheNamedProcess) {
    // A copy of sleep under a name nothing else has.
    const QString exe = fx.homePath(QStringLiteral("bin/kalvoro-sleeper"));
    Fixture::mkdirs(fx.homePath(QStringLiteral("bin")));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), exe));
    const QByteArray path = QFile::encodeName(exe);
    char* argv[] = {const_cast<char*>(path.constData()), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, path.constData(), nullptr, nullptr, argv, environ), 0);
    StandIns::Env e = env();
    e.procRoot = QStringLiteral("/proc");
    e.uid = ::getuid();
    // Wait until the kernel shows the new executable.
    for (int i = 0; i < 200 && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) != exe; ++i)
        ::usleep(10000);
    EXPECT_EQ(StandIns::killall({"kalvoro-sleeper"}, e), (Answer{0, {}, {}}));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(StandIns::killall({"kalvoro-sleeper"}, e).status, 1);
}

TEST_F(StandInsTest, KillallWithoutDnsServiceHasNothingToReset) {
    Fixture::mkdirs(fx.rootPath(QStringLiteral("/proc")));
    EXPECT_EQ(StandIns::killall({"-HUP", "mDNSResponder"}, env()), (Answer{0, {}, {}}));
    EXPECT_EQ(StandIns::killall({"Dock"}, env()).status, 1);
    EXPECT_EQ(StandIns::killall({"-BOGUS", "Dock"}, env()).status, 64);
}

TEST_F(StandInsTest, DnsCacheFlushUsesResolvedWhenItRuns) {
    StandIns::Env e = env();
    const QString log = fx.homePath(QStringLiteral("log.txt"));
    e.tools[QStringLiteral("resolvectl")] = loggingTool(fx, QStringLiteral("resolvectl"), log, "exit 0");
    // Not running: nothing cached, nothing asked.
    EXPECT_EQ(StandIns::dscacheutil({"-flushcache"}, e), (Answer{0, {}, {}}));
    EXPECT_TRUE(loggedRuns(log).isEmpty());
    Fixture::mkdirs(e.runRoot + QStringLiteral("/systemd/resolve"));
    EXPECT_EQ(StandIns::dscacheutil({"-flushcache"}, e), (Answer{0, {}, {}}));
    EXPECT_EQ(loggedRuns(log), QStringList{"flush-caches"});
    e.tools[QStringLiteral("resolvectl")] =
        fakeTool(fx, QStringLiteral("r2"), "echo 'Access denied' >&2; exit 1");
    EXPECT_EQ(StandIns::dscacheutil({"-flushcache"}, e), (Answer{1, {}, "Access denied\n"}));
}

TEST_F(StandInsTest, IndexSnapshotsAndOpenWithAnswers) {
    StandIns::Env e = env();
    const Answer noIndex = StandIns::mdutil({"-E", "/"}, e);
    EXPECT_EQ(noIndex.status, 1);
    EXPECT_TRUE(QString::fromUtf8(noIndex.err).contains(QStringLiteral("plocate")));
    e.tools[QStringLiteral("updatedb")] = fakeTool(fx, QStringLiteral("updatedb"), "exit 0");
    EXPECT_EQ(StandIns::mdutil({"-E", "/"}, e), (Answer{0, "/:\n\tIndexing enabled. \n", {}}));
    EXPECT_EQ(StandIns::tmutil({"thinlocalsnapshots", "/", "999999999999", "4"}, e),
              (Answer{0, "Thinned local snapshots:\n", {}}));
    const QString log = fx.homePath(QStringLiteral("log.txt"));
    e.tools[QStringLiteral("update-desktop-database")] =
        loggingTool(fx, QStringLiteral("udd"), log, "exit 0");
    Fixture::mkdirs(e.dataHome + QStringLiteral("/applications"));
    const QStringList lsArgs = {"-gc", "-r", "-domain", "local", "-domain", "system", "-domain", "user"};
    EXPECT_EQ(StandIns::lsregister(lsArgs, e), (Answer{0, {}, {}}));
    EXPECT_EQ(loggedRuns(log), QStringList{e.dataHome + QStringLiteral("/applications")});
}

TEST_F(StandInsTest, HelperAnswersByItsName) {
    const QString helper = QStringLiteral(KALVORO_TEST_STANDIN_DIR "/tmutil");
    const ProcessResult r = runProcess(helper, {"thinlocalsnapshots", "/", "1", "4"}, 30);
    EXPECT_EQ(r, (ProcessResult{0, QStringLiteral("Thinned local snapshots:\n"), QString()}));
    const ProcessResult byArg = runProcess(QStringLiteral(KALVORO_TEST_STANDIN_DIR "/kalvoro-tools"),
                                           {"tmutil", "thinlocalsnapshots", "/", "1", "4"}, 30);
    EXPECT_EQ(byArg.output, QStringLiteral("Thinned local snapshots:\n"));
}
