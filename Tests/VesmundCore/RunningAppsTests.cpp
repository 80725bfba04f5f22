#include "FakeApp.h"
#include "Fixture.h"
#include "Platform/RunningApps.h"

#include <QFile>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Whether SIGTERM waits for `pid`. The process is stopped first, so a signal sent stays pending and
// can be seen, rather than ending it at some later moment.
bool termPending(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("ShdPnd:")) {
            bool ok = false;
            const quint64 mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask & (quint64(1) << (SIGTERM - 1)));
        }
    return false;
}

// Stops `pid` and waits until it is stopped: a SIGTERM arriving before the stop took hold would be
// acted on, not left pending.
bool stop(pid_t pid) {
    if (::kill(pid, SIGSTOP) != 0) return false;
    for (int i = 0; i < 3000; ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return false;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close > 0 && line.mid(close + 2, 1) == "T") return true;
        ::usleep(1000);
    }
    return false;
}

struct ListedAs {
    ~ListedAs() { Platform::setRunningApplicationsProvider({}); }
};

} // namespace

// The list the quit is aimed by is a moment old: a number that since went to another program, or to
// a program outside any bundle, or to nothing, is never signalled; the application itself is.
TEST(RunningApps, TerminateSignalsOnlyAProcessThatStillRunsTheBundle) {
    Fixture fx;
    const QString busy = fx.rootPath("/Applications/Busy.app");
    FakeApp app(busy, "com.example.busy");
    FakeApp other(fx.rootPath("/Applications/Other.app"), "com.example.other");
    QProcess loose;
    loose.start(QStringLiteral("/bin/sleep"), {QStringLiteral("300")});
    ASSERT_TRUE(loose.waitForStarted());
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(ended.waitForStarted());
    const pid_t gone = pid_t(ended.processId());
    ASSERT_TRUE(ended.waitForFinished());
    ASSERT_TRUE(app.waitUntilListed());
    ASSERT_TRUE(other.waitUntilListed());

    struct Case {
        const char* what;
        pid_t pid;
        int signalled;
    };
    const Case cases[] = {
        {"the application itself", app.pid(), 1},
        {"another application's process", other.pid(), 0},
        {"a process outside any bundle", pid_t(loose.processId()), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(stop(c.pid));
        ListedAs restore;
        Platform::setRunningApplicationsProvider([busy, pid = c.pid] {
            return QList<Platform::RunningApp>{
                {pid, busy, QStringLiteral("com.example.busy"), busy + QStringLiteral("/Contents/MacOS/Busy")}};
        });
        EXPECT_EQ(Platform::terminateApplication(busy), c.signalled);
        EXPECT_EQ(termPending(c.pid), c.signalled == 1);
    }
    if (gone > 0) {
        ListedAs restore;
        Platform::setRunningApplicationsProvider([busy, gone] {
            return QList<Platform::RunningApp>{
                {gone, busy, QStringLiteral("com.example.busy"), busy + QStringLiteral("/Contents/MacOS/Busy")}};
        });
        EXPECT_EQ(Platform::terminateApplication(busy), 0);
    }
    ::kill(pid_t(loose.processId()), SIGKILL);
    loose.waitForFinished();
}

// Two applications whose names are not UTF-8 and differ only in those bytes read as one name: the
// quit cannot tell which one is meant, so it signals neither.
TEST(RunningApps, LookAlikeNamesThatAreNotTextAreNeverSignalled) {
    Fixture fx;
    const QByteArray apps = QFile::encodeName(Fixture::mkdirs(fx.rootPath("/Applications")));
    // Ended however the test ends.
    struct Spawned : std::vector<pid_t> {
        ~Spawned() {
            for (pid_t pid : *this) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } pids;
    for (const char* name : {"X\xff.app", "X\xfe.app"}) {
        const QByteArray bundle = apps + '/' + name;
        for (const QByteArray& d : {bundle, bundle + "/Contents", bundle + "/Contents/MacOS"})
            ASSERT_EQ(::mkdir(d.constData(), 0755), 0);
        const QByteArray exe = bundle + "/Contents/MacOS/X";
        QFile sleeper(QStringLiteral("/bin/sleep"));
        ASSERT_TRUE(sleeper.open(QIODevice::ReadOnly));
        const QByteArray program = sleeper.readAll();
        const int fd = ::open(exe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, program.constData(), size_t(program.size())), program.size());
        ::close(fd);
        char* argv[] = {const_cast<char*>(exe.constData()), const_cast<char*>("300"), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, exe.constData(), nullptr, nullptr, argv, environ), 0);
        pids.push_back(pid);
    }
    QString shown;
    for (int i = 0; i < 500 && shown.isEmpty(); ++i) {
        for (const Platform::RunningApp& app : Platform::runningApplications())
            if (app.pid == pids[0]) shown = app.bundlePath;
        if (shown.isEmpty()) ::usleep(10000);
    }
    ASSERT_FALSE(shown.isEmpty());
    for (pid_t pid : pids)
        ASSERT_TRUE(stop(pid));
    EXPECT_EQ(Platform::terminateApplication(shown), 0);
    for (pid_t pid : pids)
        EXPECT_FALSE(termPending(pid));
}

