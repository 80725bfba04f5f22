/*
 * Checks that one call to Quitting::begin ends three things that would otherwise outlast the test:
 * a transfer the server never answers, a shell that sleeps, and scans already made. The first two
 * run on their own threads and are only stopped once both are known to be in flight. After the
 * call, later scans read cancelled and later commands never run, until resetForTesting clears the
 * shared state.
 */
#include "Common.h"
#include "FakeTool.h"
#include "Fixture.h"
#include "Platform/HttpTransfer.h"
#include "TestHttpsServer.h"
#include "UiWait.h"

#include <QFileInfo>
#include <future>
#include <gtest/gtest.h>

namespace {

// Polls with a zero wait, so it never blocks.
template <typename T> bool ready(const std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

} // namespace

// The program's end stops, through one call, a request a server holds open, a command that runs for
// ever and every scan; nothing starts after it.
TEST(Quitting, EndsEveryTransferCommandAndScan) {
    Fixture fx;
    TestHttpsServer server([](const HttpRequest&) {
        HttpResponse r;
        // The server holds the request open, so the transfer can end only by being stopped.
        r.hang = true;
        return r;
    });
    const QString mark = fx.homePath("started");
    qputenv("MARK", QFile::encodeName(mark));
    // The shell appends its process id to the mark file before sleeping, so a non-empty file
    // proves the command started.
    const QString endless = fakeTool(fx, "endless", "echo $$ >> \"$MARK\"; exec sleep 100000");

    auto transfer = std::async(std::launch::async, [&] {
        Platform::HttpExchange x;
        x.url = QUrl(server.origin() + "/held");
        x.onlyAuthorities = server.authorities();
        x.timeoutMs = x.wholeMs = 600000;
        return Platform::transferBounded(x);
    });
    auto command = std::async(std::launch::async, [&] { return runProcess(endless, {}, 600); });
    ScanProgress scan;
    // Quitting must come after both have started; otherwise they could pass by never starting.
    ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1 && QFileInfo(mark).size() > 0; }));
    EXPECT_FALSE(scan.isCancelled());

    Quitting::begin();
    ASSERT_TRUE(waitFor([&] { return ready(transfer) && ready(command); }));
    EXPECT_EQ(transfer.get().result, Platform::HttpReply::Result::stopped);
    const ProcessResult r = command.get();
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 15);
    EXPECT_TRUE(scan.isCancelled());
    ScanProgress later;
    EXPECT_TRUE(later.isCancelled());
    // A command asked for afterwards never starts.
    const qint64 before = QFileInfo(mark).size();
    EXPECT_TRUE(runProcess(endless, {}, 600).stopped);
    // An unchanged file size shows the shell never ran its echo.
    EXPECT_EQ(QFileInfo(mark).size(), before);

    // Clearing the shared state also uncancels scans made while quitting, so later tests start
    // clean.
    Quitting::resetForTesting();
    EXPECT_FALSE(later.isCancelled());
    EXPECT_FALSE(ScanProgress().isCancelled());
    qunsetenv("MARK");
}
