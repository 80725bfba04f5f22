#include "Common.h"
#include "FakeTool.h"
#include "Fixture.h"
#include "Platform/ToolTable.h"
#include "UiWait.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

// A fake tool: a shell script written into the fixture.
QString tool(const Fixture& fx, const QString& name, const QByteArray& body) {
    const QString path =
        Fixture::writeFile(fx.homePath(QStringLiteral("bin/") + name), "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(ProcessRunner, TrueReturnsNothing) {
    EXPECT_EQ(runProcess(QStringLiteral("/bin/true"), {}, 10), (ProcessResult{0, QString(), QString()}));
}

TEST(ProcessRunner, ExitCodeAndBothStreams) {
    Fixture fx;
    const QString t = tool(fx, QStringLiteral("both"), "echo out; echo err >&2; exit 3");
    EXPECT_EQ(runProcess(t, {}, 10), (ProcessResult{3, QStringLiteral("out\n"), QStringLiteral("err\n")}));
}

TEST(ProcessRunner, MegabyteOnErrorBeforeOutputDoesNotBlock) {
    Fixture fx;
    const QString t =
        tool(fx, QStringLiteral("loud"), "head -c 1048576 /dev/zero | tr '\\000' e >&2; echo done");
    const ProcessResult r = runProcess(t, {}, 60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, QStringLiteral("done\n"));
    EXPECT_EQ(r.error.size(), 1048576);
}

TEST(ProcessRunner, OutputPastTheCapIsDrainedNotKept) {
    Fixture fx;
    // What the runner keeps of each stream: far more than any tool the program runs says.
    constexpr qsizetype cap = 16 * 1024 * 1024;
    const QByteArray past = QByteArray::number(cap + 1024 * 1024);
    struct Case {
        const char* name;
        QByteArray body;
        bool onError;
    } cases[] = {
        {"out", "head -c " + past + " /dev/zero | tr '\\000' o; echo done >&2", false},
        {"err", "head -c " + past + " /dev/zero | tr '\\000' e >&2; echo done", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = runProcess(tool(fx, QString::fromLatin1(c.name), c.body), {}, 120);
        // The tool is read to its end (it is never left blocked on a full pipe), and what it said
        // after the cap is dropped.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ((c.onError ? r.error : r.output).size(), cap);
        EXPECT_EQ(c.onError ? r.output : r.error, QStringLiteral("done\n"));
    }
}

TEST(ProcessRunner, ArgumentsArriveUnchanged) {
    Fixture fx;
    const QString t = tool(fx, QStringLiteral("args"), "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
    const QStringList args = {QStringLiteral("a b"), QStringLiteral("'q'\"x\""), QString(),
                              QStringLiteral("$HOME;`id`"), QStringLiteral("Корзина")};
    EXPECT_EQ(runProcess(t, args, 10).output,
              QStringLiteral("[a b]\n['q'\"x\"]\n[]\n[$HOME;`id`]\n[Корзина]\n"));
}

TEST(ProcessRunner, CannotStart) {
    Fixture fx;
    const QString plain = Fixture::writeFile(fx.homePath(QStringLiteral("bin/plain")), QByteArray("echo no"));
    for (const QString& path : {QStringLiteral("/nonexistent/tool"), plain, fx.home()})
        EXPECT_EQ(runProcess(path, {}, 10),
                  (ProcessResult{-1, QString(), QStringLiteral("Не удалось запустить ") + path}));
}

TEST(ProcessRunner, OverTheLimitIsTerminated) {
    Fixture fx;
    const QString t = tool(fx, QStringLiteral("slow"), "echo partial; exec sleep 30");
    // Long enough for a slow machine to start the shell and print; far below the tool's 30 s.
    EXPECT_EQ(runProcess(t, {}, 2), (ProcessResult{15, QStringLiteral("partial\n"), QString()}));
}

TEST(ProcessRunner, ChildIgnoringTerminationIsKilled) {
    Fixture fx;
    const QString t =
        tool(fx, QStringLiteral("stubborn"), "trap '' TERM; echo started; while :; do sleep 0.1; done");
    const ProcessResult r = runProcess(t, {}, 2);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.output, QStringLiteral("started\n"));
}

TEST(ProcessRunner, GrandchildHoldingThePipesDoesNotHangIt) {
    Fixture fx;
    // The tool exits at once; a child it left behind keeps the output open.
    const QString t = tool(fx, QStringLiteral("parent"), "sleep 30 & echo hi");
    EXPECT_EQ(runProcess(t, {}, 10), (ProcessResult{0, QStringLiteral("hi\n"), QString()}));
    // One that left the process group is outlived too.
    const QString escaped = tool(fx, QStringLiteral("escaped"), "setsid sleep 6 & echo hi");
    // A generous limit: waiting for the grandchild would run into it and end with a signal status.
    EXPECT_EQ(runProcess(escaped, {}, 10), (ProcessResult{0, QStringLiteral("hi\n"), QString()}));
}

TEST(ProcessRunner, InvalidUtf8IsRepaired) {
    Fixture fx;
    const QString t = tool(fx, QStringLiteral("bytes"), "printf 'a\\377b'; printf '\\376' >&2");
    const ProcessResult r = runProcess(t, {}, 10);
    EXPECT_EQ(r.output, QStringLiteral("a\uFFFDb"));
    EXPECT_EQ(r.error, QStringLiteral("\uFFFD"));
}

TEST(ToolTable, FixedPathsRunThroughTheTable) {
    Fixture fx;
    const QString fake = tool(fx, QStringLiteral("osascript"), "echo \"fake $*\"");
    Platform::setToolPath(QStringLiteral("/usr/bin/osascript"), fake);
    EXPECT_EQ(Platform::toolPath(QStringLiteral("/usr/bin/osascript")), fake);
    EXPECT_EQ(
        runProcess(QStringLiteral("/usr/bin/osascript"), {QStringLiteral("-e"), QStringLiteral("x")}, 10)
            .output,
        QStringLiteral("fake -e x\n"));
    // A missing tool keeps the name the caller knows in its message.
    Platform::setToolPath(QStringLiteral("/usr/bin/osascript"), fx.homePath(QStringLiteral("bin/none")));
    EXPECT_EQ(runProcess(QStringLiteral("/usr/bin/osascript"), {}, 10).error,
              QStringLiteral("Не удалось запустить /usr/bin/osascript"));
    Platform::resetToolPaths();
    EXPECT_EQ(Platform::toolPath(QStringLiteral("/usr/sbin/pmset")), QStringLiteral("/usr/sbin/pmset"));
}

TEST(ProcessRunner, NothingToReadAndNoTerminal) {
    Fixture fx;
    // A tool that asks for input gets end of input at once, in a session of its own.
    const QString t =
        tool(fx, QStringLiteral("asks"),
             "read answer; echo \"[$answer]\"; [ \"$(ps -o sid= -p $$ | tr -d ' ')\" = \"$$\" ] && echo "
             "leader");
    EXPECT_EQ(runProcess(t, {}, 30).output, QStringLiteral("[]\nleader\n"));
}

TEST(ProcessRunner, StopWhenAskedEndsTheRun) {
    Fixture fx;
    const QString t = tool(fx, QStringLiteral("forever"), "echo started; exec sleep 30");
    int asked = 0;
    const ProcessResult r = runProcess(t, {}, 60, [&](pid_t pid) {
        EXPECT_GT(pid, 0);
        return ++asked >= 5;
    });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 15);
    EXPECT_EQ(asked, 5);
}

// Stopping a command ends everything it started, also what left its process group: one that keeps
// the output open, one that let go of it, one whose parent is gone. Each ignores SIGTERM, as the tool
// itself does.
TEST(ProcessRunner, StoppingEndsEverythingTheCommandStarted) {
    const struct {
        const char* what;
        QByteArray body;
    } cases[] = {
        {"holding the output", "setsid \"$ESCAPEE\" & exec sleep 100000"},
        {"letting go of the output", "setsid \"$ESCAPEE\" >/dev/null 2>&1 & exec sleep 100000"},
        {"whose parent is gone", "sh -c 'setsid \"$ESCAPEE\" >/dev/null 2>&1 &'; exec sleep 100000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        const QString mark = fx.homePath(QStringLiteral("escaped"));
        qputenv("MARK", QFile::encodeName(mark));
        qputenv("ESCAPEE",
                QFile::encodeName(tool(fx, QStringLiteral("escapee"), "echo $$ > \"$MARK\"; exec sleep 100000")));
        const QString t = tool(fx, QStringLiteral("stubborn"), "trap '' TERM\n" + c.body);
        const ProcessResult r =
            runProcess(t, {}, 600, [&](pid_t) { return QFileInfo(mark).size() > 0; });
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.status, 9); // it took no notice of SIGTERM
        const pid_t escaped = markedProcess(mark);
        ASSERT_GT(escaped, 0);
        // Killed by now; the kernel may take a moment to take it down.
        const bool ended = waitFor([&] { return processGone(escaped); });
        if (!ended) ::kill(escaped, SIGKILL);
        EXPECT_TRUE(ended) << "still running after the command was stopped";
        qunsetenv("MARK");
        qunsetenv("ESCAPEE");
    }
}
