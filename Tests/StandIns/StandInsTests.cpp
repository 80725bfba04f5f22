#include "AtOnce.h"
#include "Common.h"
#include "FakeTool.h"
#include "Fixture.h"
#include "Maintenance.h"
#include "StandIns.h"
#include "StartupItems.h"
#include "Unprivileged.h"

#include <QDir>
#include <csignal>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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

// A child that names itself `name` (the kernel's short name), takes on `uid` when it is not ours, and
// waits to be signalled. Killed and reaped when the test ends.
struct NamedChild {
    pid_t pid = -1;
    NamedChild(const char* name, uid_t uid) {
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_NAME, name, 0, 0, 0);
            if (uid != ::getuid() && (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
                ::_exit(3);
            for (;;)
                ::pause();
        }
    }
    ~NamedChild() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // The kernel shows the new name and owner.
    bool ready(const QByteArray& name, uid_t uid) const {
        const QString dir = QStringLiteral("/proc/%1/").arg(pid);
        for (int i = 0; i < 500; ++i) {
            QFile status(dir + QStringLiteral("status"));
            if (status.open(QIODevice::ReadOnly)) {
                const QByteArray s = status.readAll();
                if (s.startsWith("Name:\t" + name + '\n') &&
                    s.contains("\nUid:\t" + QByteArray::number(uid) + '\t' + QByteArray::number(uid)))
                    return true;
            }
            ::usleep(10000);
        }
        return false;
    }
    bool alive() const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
    bool endedBy(int sig) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return false;
        pid = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == sig;
    }
};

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

// Two Kalvoro processes switch startup tasks at the same moment: every switch reported as done is
// kept, none is written over by the other's.
TEST_F(StandInsTest, LaunchctlSwitchesMadeAtOnceAreAllKept) {
    const StandIns::Env e = env();
    constexpr int switches = 8;
    for (int round = 0; round < 4; ++round) {
        const auto label = [&](int i) { return QStringLiteral("com.r%1.job%2").arg(round).arg(i); };
        ASSERT_TRUE(inProcessesAtOnce(switches, [&](int i) {
            return launchctl(e, {i % 2 ? "disable" : "bootout", QStringLiteral("gui/501/") + label(i)}).status;
        }));
        const QSet<QString> disabled =
            StartupItems::parseDisabled(QString::fromUtf8(launchctl(e, {"print-disabled", "gui/501"}).out));
        for (int i = 0; i < switches; ++i) {
            if (i % 2)
                EXPECT_TRUE(disabled.contains(label(i))) << label(i).toStdString();
            else // booted out once already: a second boot-out finds nothing to stop
                EXPECT_EQ(launchctl(e, {"bootout", QStringLiteral("gui/501/") + label(i)}).status, 3)
                    << label(i).toStdString();
        }
    }
}

// Where the simulated launchd cannot keep what it was told, it says so instead of reporting success.
TEST_F(StandInsTest, LaunchctlThatCannotKeepASwitchFails) {
    const StandIns::Env e = env();
    const QString plist = fx.homePath(QStringLiteral("Library/LaunchAgents/com.a.plist"));
    Fixture::writePlist(plist, {{"Label", "com.a"}});
    // The folder of its records is replaced by a file: nothing can be written there any more.
    QDir(e.stateHome + QStringLiteral("/kalvoro")).removeRecursively();
    Fixture::writeFile(e.stateHome + QStringLiteral("/kalvoro"), QByteArray("x"));
    EXPECT_NE(launchctl(e, {"disable", "gui/501/com.b"}).status, 0);
    EXPECT_NE(launchctl(e, {"bootout", "gui/501/com.c"}).status, 0);
    // A folder of records that cannot be written (owned by someone else, say).
    QFile::remove(e.stateHome + QStringLiteral("/kalvoro"));
    Fixture::writeFile(e.stateHome + QStringLiteral("/kalvoro/launchd-overrides"), QByteArray("unloaded\tcom.a\n"));
    ::chmod(QFile::encodeName(e.stateHome + QStringLiteral("/kalvoro")).constData(), 0500);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        EXPECT_NE(launchctl(e, {"bootstrap", "gui/501", plist}).status, 0);
        EXPECT_NE(launchctl(e, {"bootout", "gui/501/com.d"}).status, 0);
    }));
    ::chmod(QFile::encodeName(e.stateHome + QStringLiteral("/kalvoro")).constData(), 0700);
    // Still booted out: the bootstrap that failed changed nothing.
    EXPECT_EQ(launchctl(e, {"bootstrap", "gui/501", plist}).status, 0);
}

// The records are read whole before one is told or changed: records past a mebibyte (long labels, a job
// file may hold one) keep every one, and records that cannot be read (closed to the user, a folder or a
// pipe in their place) are neither told as "nothing switched off" nor written over with the one change.
TEST_F(StandInsTest, LaunchctlNeverWritesOverRecordsItCouldNotRead) {
    const StandIns::Env e = env();
    const QString records = e.stateHome + QStringLiteral("/kalvoro/launchd-overrides");
    const QString notes = Fixture::writeFile(fx.homePath(QStringLiteral("Documents/notes.txt")),
                                             QByteArray("disabled\tcom.from.notes\nmy notes\n"));
    const auto recorded = [&] {
        QFile f(records);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QByteArray big;
    for (int i = 0; i < 12; ++i)
        big += "disabled\tcom.long" + QByteArray::number(i) + '.' + QByteArray(100000, 'x') + '\n';
    Fixture::writeFile(records, big + "disabled\tcom.users.own\n");
    EXPECT_TRUE(StartupItems::parseDisabled(QString::fromUtf8(launchctl(e, {"print-disabled", "gui/501"}).out))
                    .contains(QStringLiteral("com.users.own")));
    EXPECT_EQ(launchctl(e, {"disable", "gui/501/com.new"}).status, 0);
    const auto lines = [](const QByteArray& text) {
        const QList<QByteArray> l = text.split('\n');
        return QSet<QByteArray>(l.begin(), l.end());
    };
    EXPECT_EQ(lines(recorded()), lines(big + "disabled\tcom.new\ndisabled\tcom.users.own\n"));

    struct Case {
        const char* what;
        std::function<void()> make;
        bool closed;
    };
    const QList<Case> cases = {
        {"records closed to the user",
         [&] {
             Fixture::writeFile(records, QByteArray("disabled\tcom.users.own\n"));
             ::chmod(QFile::encodeName(records).constData(), 0200);
         },
         true},
        {"a folder in the records' place", [&] { Fixture::mkdirs(records); }, false},
        // Reading a pipe would wait for a writer, holding the listing or the switch for a minute.
        {"a pipe in the records' place",
         [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(records).constData(), 0600), 0); },
         false},
        // What a link leads to is some file of the user's: reading it as records and writing them
        // back wrote over it.
        {"a link in the records' place, to the user's notes",
         [&] { Fixture::symlink(notes, records); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(records);
        QDir(records).removeRecursively();
        Fixture::mkdirs(e.stateHome + QStringLiteral("/kalvoro"));
        c.make();
        const auto check = [&] {
            const Answer printed = launchctl(e, {"print-disabled", "gui/501"});
            EXPECT_NE(printed.status, 0);
            EXPECT_FALSE(printed.out.contains("disabled services = {\n}")) << "nothing told as switched off";
            for (const char* verb : {"disable", "enable", "bootout"})
                EXPECT_NE(launchctl(e, {verb, "gui/501/com.new"}).status, 0) << verb;
        };
        if (c.closed)
            EXPECT_TRUE(withoutFilePrivileges(check));
        else
            check();
        ::chmod(QFile::encodeName(records).constData(), 0600);
        if (c.closed) {
            EXPECT_EQ(recorded(), "disabled\tcom.users.own\n");
        }
    }
    QFile notesFile(notes);
    ASSERT_TRUE(notesFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(notesFile.readAll(), QByteArray("disabled\tcom.from.notes\nmy notes\n"));
}

// A switch runs on the window's thread: another process that holds the records' lock and never lets
// go (stopped halfway, or hostile) makes it fail after a short wait, records untouched, instead of
// holding the window for the runner's whole minute, twice.
TEST_F(StandInsTest, LaunchctlGivesUpOnALockNeverLetGo) {
    const StandIns::Env e = env();
    const QString records = e.stateHome + QStringLiteral("/kalvoro/launchd-overrides");
    Fixture::writeFile(records, QByteArray("disabled\tcom.users.own\n"));
    const int held = ::open(QFile::encodeName(records + QStringLiteral(".lock")).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    for (const char* verb : {"disable", "enable", "bootout"})
        EXPECT_NE(launchctl(e, {verb, "gui/501/com.new"}).status, 0) << verb;
    const QString plist = fx.homePath(QStringLiteral("Library/LaunchAgents/com.users.own.plist"));
    Fixture::writePlist(plist, {{"Label", "com.users.own"}});
    EXPECT_NE(launchctl(e, {"bootstrap", "gui/501", plist}).status, 0);
    // Telling takes no lock.
    EXPECT_EQ(launchctl(e, {"print-disabled", "gui/501"}).status, 0);
    ::close(held);
    QFile f(records);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("disabled\tcom.users.own\n"));
    EXPECT_EQ(launchctl(e, {"disable", "gui/501/com.new"}).status, 0);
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

// The simulated launchd keeps one record per line: a label that would break a line, a field or the
// quoting of "print-disabled" is never taken, and a record file edited by hand is read line by line.
TEST_F(StandInsTest, LaunchctlTakesOnlyWholeLabels) {
    const StandIns::Env e = env();
    const QStringList odd = {QStringLiteral("odd\ndisabled\tcom.victim"), QStringLiteral("a\tb"),
                             QStringLiteral("q\"uote"), QStringLiteral("nul\u0000x"),
                             QStringLiteral("cr\r"), QStringLiteral("ls\u2028")};
    for (const QString& label : odd)
        for (const char* verb : {"disable", "enable", "bootout"})
            EXPECT_EQ(launchctl(e, {verb, QStringLiteral("gui/501/") + label}).status, 22)
                << verb << ' ' << label.toStdString();
    const QString plist = fx.homePath(QStringLiteral("Library/LaunchAgents/odd.plist"));
    Fixture::writePlist(plist, {{"Label", "odd\ndisabled\tcom.victim"}});
    EXPECT_EQ(launchctl(e, {"bootstrap", "gui/501", plist}).status, 22);
    EXPECT_FALSE(QFile::exists(e.stateHome + QStringLiteral("/kalvoro/launchd-overrides")));

    Fixture::writeFile(e.stateHome + QStringLiteral("/kalvoro/launchd-overrides"),
                       QByteArray("disabled\tcom.a\ndisabled\tq\"x\ndisabled\tbad\x01x\n"
                                  "disabled\t\xff\xfe\nenabled\tcom.b\nunloaded\tcom.c\textra\n"));
    EXPECT_EQ(launchctl(e, {"print-disabled", "gui/501"}).out,
              QByteArray("disabled services = {\n\t\"com.a\" => disabled\n\t\"com.b\" => enabled\n}\n"));
    // A record of a plain label goes on working beside them.
    EXPECT_EQ(launchctl(e, {"disable", "gui/501/com.b"}).status, 0);
    EXPECT_EQ(StartupItems::parseDisabled(QString::fromUtf8(launchctl(e, {"print-disabled", "gui/501"}).out)),
              (QSet<QString>{QStringLiteral("com.a"), QStringLiteral("com.b")}));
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
        {"echo 'Error executing command as another user: Request dismissed' >&2; exit 126", 1,
         "execution error: User canceled. (-128)"},
        // The password was given; a command that could not be run answers 126 too, and is no cancel.
        {"echo 'sh: 1: /usr/local/libexec/kalvoro/mdutil: Permission denied' >&2; exit 126", 1,
         "execution error: sh: 1: /usr/local/libexec/kalvoro/mdutil: Permission denied (126)"},
        {"echo 'Error executing command as another user: Not authorized' >&2; exit 127", 1, "(-60007)"},
        {"echo 'mdutil: nope' >&2; exit 2", 1, "execution error: mdutil: nope (2)"},
        // A command before the last one failed: the batch did not all go well.
        {"echo 'mdutil: no index' >&2; exit 0", 1, "execution error: mdutil: no index"},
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

TEST_F(StandInsTest, QuickLookCacheFolderClosedToTheUserIsAFailureNotDone) {
    // A thumbnail folder that cannot be opened kept its thumbnails: that is no reset.
    const QString thumbs = fx.homePath(QStringLiteral(".cache/thumbnails"));
    for (const QString& closed : {QStringLiteral("/normal"), QStringLiteral("/fail"),
                                  QStringLiteral("/fail/gnome-thumbnail-factory")}) {
        const QString kept = Fixture::writeFile(thumbs + closed + QStringLiteral("/kept.png"), 100);
        Fixture::writeFile(thumbs + QStringLiteral("/large/b.png"), 100);
        ASSERT_EQ(::chmod(QFile::encodeName(thumbs + closed).constData(), 0), 0);
        EXPECT_TRUE(withoutFilePrivileges([&] {
            const Answer a = StandIns::qlmanage({"-r", "cache"}, env());
            EXPECT_NE(a.status, 0) << closed.toStdString();
            EXPECT_FALSE(a.err.isEmpty()) << closed.toStdString();
        }));
        ::chmod(QFile::encodeName(thumbs + closed).constData(), 0700);
        EXPECT_TRUE(QFile::exists(kept));
        QDir(thumbs).removeRecursively();
    }
    // No cache at all: nothing to reset, and that is done.
    EXPECT_EQ(StandIns::qlmanage({"-r", "cache"}, env()).status, 0);
}

TEST_F(StandInsTest, QuickLookCacheIsNeverReachedThroughALink) {
    // The thumbnail folder, or one of its own folders, replaced by a link to pictures the user keeps:
    // what lies behind it are no thumbnails, and they are erased for good, not moved to the Trash.
    const QString thumbs = fx.homePath(QStringLiteral(".cache/thumbnails"));
    const QString pictures = fx.homePath(QStringLiteral("Pictures"));
    for (const QString& linked : {thumbs, thumbs + QStringLiteral("/large"), thumbs + QStringLiteral("/fail")}) {
        SCOPED_TRACE(linked.toStdString());
        QDir(thumbs).removeRecursively();
        const QStringList photos = {Fixture::writeFile(pictures + QStringLiteral("/large/beach.jpg"), 100),
                                    Fixture::writeFile(pictures + QStringLiteral("/fail/album/city.jpg"), 100),
                                    Fixture::writeFile(pictures + QStringLiteral("/album/city.jpg"), 100)};
        Fixture::writeFile(thumbs + QStringLiteral("/normal/a.png"), 100);
        QDir(linked).removeRecursively();
        Fixture::symlink(pictures, linked);
        ASSERT_TRUE(QFileInfo(linked).isSymLink());
        const Answer a = StandIns::qlmanage({"-r", "cache"}, env());
        EXPECT_NE(a.status, 0) << "the thumbnails behind the link were not reset";
        EXPECT_FALSE(a.err.isEmpty());
        for (const QString& photo : photos)
            EXPECT_TRUE(QFile::exists(photo)) << photo.toStdString();
        QFile::remove(linked);
    }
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

// A file manager or panel the session started by its bare name (found on the search path, as desktop
// sessions start them) or by its full path is started again after "killall Finder"/"killall Dock" when
// nothing else brings it back: the task says it restarted them.
TEST_F(StandInsTest, KillallStartsAgainWhatItEnded) {
    Fixture::mkdirs(fx.homePath(QStringLiteral("bin")));
    const QString exe = fx.homePath(QStringLiteral("bin/pcmanfm"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), exe));
    struct Case {
        const char* what;
        QString argv0;
    };
    for (const Case& c : {Case{"started by its name", QStringLiteral("pcmanfm")}, Case{"started by its path", exe}}) {
        SCOPED_TRACE(c.what);
        const QByteArray path = QFile::encodeName(exe), arg0 = QFile::encodeName(c.argv0);
        char* argv[] = {const_cast<char*>(arg0.constData()), const_cast<char*>("30"), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, path.constData(), nullptr, nullptr, argv, environ), 0);
        for (int i = 0; i < 200 && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) != exe; ++i)
            ::usleep(10000);
        // The stand-in sees this process alone (never the machine's own file manager).
        StandIns::Env e = env();
        e.uid = ::getuid();
        QDir(e.procRoot).removeRecursively();
        Fixture::symlink(QStringLiteral("/proc/%1").arg(pid), e.procRoot + u'/' + QString::number(pid));
        EXPECT_EQ(StandIns::killall({"Finder"}, e), (Answer{0, {}, {}}));
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        // Started again: a new child of this process runs the same program with the same arguments.
        pid_t again = -1;
        for (const QString& p : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(QStringLiteral("/proc/") + p + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray s = stat.readAll();
            const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
            if (f.size() > 1 && f[1].toInt() == ::getpid() &&
                QFile::symLinkTarget(QStringLiteral("/proc/") + p + QStringLiteral("/exe")) == exe)
                again = p.toInt();
        }
        EXPECT_GT(again, 0) << "not started again";
        if (again <= 0) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(again));
        ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
        EXPECT_EQ(cmdline.readAll(), arg0 + QByteArray("\0" "30\0", 4));
        ::kill(again, SIGKILL);
        ::waitpid(again, nullptr, 0);
    }
}

// As root, the stand-in answers for root alone: another user's process of the same name is neither
// signalled nor started again (as root or anyone).
TEST_F(StandInsTest, KillallAsRootLeavesOtherUsersAlone) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    const uid_t nobody = 65534;
    NamedChild theirs("kalvoro-victim", nobody);
    NamedChild ours("kalvoro-victim", 0);
    NamedChild theirFileManager("nautilus", nobody);
    ASSERT_TRUE(theirs.ready("kalvoro-victim", nobody));
    ASSERT_TRUE(ours.ready("kalvoro-victim", 0));
    ASSERT_TRUE(theirFileManager.ready("nautilus", nobody));
    // Only these three processes are visible to the stand-in (never the machine's own file manager).
    StandIns::Env e = env();
    e.uid = 0;
    for (pid_t pid : {theirs.pid, ours.pid, theirFileManager.pid})
        Fixture::symlink(QStringLiteral("/proc/%1").arg(pid), e.procRoot + u'/' + QString::number(pid));

    EXPECT_EQ(StandIns::killall({"kalvoro-victim"}, e), (Answer{0, {}, {}}));
    EXPECT_TRUE(ours.endedBy(SIGTERM));
    EXPECT_TRUE(theirs.alive());
    EXPECT_EQ(StandIns::killall({"kalvoro-victim"}, e).status, 1);
    EXPECT_TRUE(theirs.alive());

    // Root's own file manager does not run: nothing to restart, and theirs is left alone.
    EXPECT_EQ(StandIns::killall({"Finder"}, e),
              (Answer{0, "killall: Нечего делать: файловый менеджер не запущен.\n", {}}));
    EXPECT_TRUE(theirFileManager.alive());
    // Nothing was started again: this process has no other children than the ones it made.
    QStringList others;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray s = stat.readAll();
        const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 1 && f[1].toInt() == ::getpid() && pid.toInt() != theirs.pid &&
            pid.toInt() != theirFileManager.pid)
            others << pid;
    }
    EXPECT_TRUE(others.isEmpty()) << others.join(u' ').toStdString();
    // The quick-look service of another user is not ended either.
    NamedChild theirThumbnailer("tumblerd", nobody);
    ASSERT_TRUE(theirThumbnailer.ready("tumblerd", nobody));
    Fixture::symlink(QStringLiteral("/proc/%1").arg(theirThumbnailer.pid),
                     e.procRoot + u'/' + QString::number(theirThumbnailer.pid));
    EXPECT_EQ(StandIns::qlmanage({"-r"}, e).status, 0);
    EXPECT_TRUE(theirThumbnailer.alive());
}

TEST_F(StandInsTest, KillallWithNothingOfItsKindRunningHasNothingToDo) {
    Fixture::mkdirs(fx.rootPath(QStringLiteral("/proc")));
    EXPECT_EQ(StandIns::killall({"-HUP", "mDNSResponder"}, env()),
              (Answer{0, "killall: Нечего делать: служба кэша DNS не запущена.\n", {}}));
    // No file manager, no panel: nothing hung, nothing to restart, and it says so.
    EXPECT_EQ(StandIns::killall({"Dock"}, env()),
              (Answer{0, "killall: Нечего делать: панель задач не запущена.\n", {}}));
    EXPECT_EQ(StandIns::killall({"Finder"}, env()),
              (Answer{0, "killall: Нечего делать: файловый менеджер не запущен.\n", {}}));
    EXPECT_EQ(StandIns::killall({"nosuchprocess"}, env()).status, 1);
    EXPECT_EQ(StandIns::killall({"-BOGUS", "Dock"}, env()).status, 64);
}

TEST_F(StandInsTest, DnsCacheFlushUsesResolvedWhenItRuns) {
    StandIns::Env e = env();
    const QString log = fx.homePath(QStringLiteral("log.txt"));
    e.tools[QStringLiteral("resolvectl")] = loggingTool(fx, QStringLiteral("resolvectl"), log, "exit 0");
    // Not running: nothing cached, nothing asked, and it says there was nothing to do.
    const Answer idle{0,
                      "dscacheutil: Нечего делать: на этом компьютере не работает служба, которая хранит "
                      "адреса сайтов (systemd-resolved или nscd).\n",
                      {}};
    EXPECT_EQ(StandIns::dscacheutil({"-flushcache"}, e), idle);
    EXPECT_TRUE(loggedRuns(log).isEmpty());
    // nscd that holds no cache (not running) leaves nothing to do; one that flushed did something.
    e.tools[QStringLiteral("nscd")] = fakeTool(fx, QStringLiteral("nscd1"), "exit 1");
    EXPECT_EQ(StandIns::dscacheutil({"-flushcache"}, e), idle);
    e.tools[QStringLiteral("nscd")] = fakeTool(fx, QStringLiteral("nscd2"), "exit 0");
    EXPECT_EQ(StandIns::dscacheutil({"-flushcache"}, e), (Answer{0, {}, {}}));
    e.tools[QStringLiteral("nscd")] = fx.homePath(QStringLiteral("bin/none-nscd"));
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
              (Answer{0,
                      "Thinned local snapshots:\ntmutil: Нечего делать: Linux не хранит локальных снимков "
                      "Time Machine.\n",
                      {}}));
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
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.startsWith(QStringLiteral("Thinned local snapshots:\n")));
    const ProcessResult byArg = runProcess(QStringLiteral(KALVORO_TEST_STANDIN_DIR "/kalvoro-tools"),
                                           {"tmutil", "thinlocalsnapshots", "/", "1", "4"}, 30);
    EXPECT_EQ(byArg.output, r.output);
}
