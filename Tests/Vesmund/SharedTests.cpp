#include "Shared.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <future>
#include <gtest/gtest.h>

namespace {

// Runs the event loop for `ms` milliseconds (waiting, not measuring).
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds (bounded).
template <typename F>
bool spinUntil(F done, int maxMs = 10000) {
    for (int waited = 0; waited < maxMs && !done(); waited += 10) spin(10);
    return done();
}

struct HomeVariable {
    explicit HomeVariable(const QByteArray& value) : old(qgetenv("HOME")) { qputenv("HOME", value); }
    ~HomeVariable() { qputenv("HOME", old); }
    QByteArray old;
};

} // namespace

TEST(ProgressPollerTests, FirstUpdateComesOneIntervalLaterAndStopEndsThem) {
    ProgressPoller poller;
    auto progress = std::make_shared<ScanProgress>();
    progress->add(3, 300);
    int calls = 0;
    int seenFiles = 0;
    poller.start(progress, [&](const ScanProgress& p) {
        ++calls;
        seenFiles = p.files();
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(spinUntil([&] { return calls >= 2; }));
    EXPECT_EQ(seenFiles, 3);
    poller.stop();
    EXPECT_FALSE(poller.isRunning());
    const int atStop = calls;
    spin(400);
    EXPECT_EQ(calls, atStop);
    poller.stop(); // stopping twice does nothing
}

TEST(ProgressPollerTests, StartingAgainLeavesOneTimer) {
    ProgressPoller poller;
    int first = 0, second = 0;
    poller.start(std::make_shared<ScanProgress>(), [&](const ScanProgress&) { ++first; });
    poller.start(std::make_shared<ScanProgress>(), [&](const ScanProgress&) { ++second; });
    ASSERT_TRUE(spinUntil([&] { return second >= 3; }));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(poller.findChildren<QTimer*>().size(), 1);
}

TEST(ScanAcceptance, ALateResultOfAReplacedScanIsDropped) {
    QObject model;
    std::shared_ptr<ScanProgress> current;
    QList<int> accepted;
    auto currentFn = [&] { return current; };
    auto accept = [&](int value) { accepted << value; };

    std::promise<void> releaseFirst;
    std::shared_future<void> gate = releaseFirst.get_future().share();
    auto first = std::make_shared<ScanProgress>();
    current = first;
    runScan<int>(&model, first, [gate] { gate.wait(); return 1; }, currentFn, accept);

    // A new scan takes over before the first one returns.
    first->cancel();
    auto second = std::make_shared<ScanProgress>();
    current = second;
    runScan<int>(&model, second, [] { return 2; }, currentFn, accept);
    ASSERT_TRUE(spinUntil([&] { return !accepted.isEmpty(); }));
    releaseFirst.set_value();
    spin(200);
    EXPECT_EQ(accepted, QList<int>{2});
}

TEST(ScanAcceptance, ACancelledScanIsDroppedEvenWhileStillCurrent) {
    QObject model;
    auto progress = std::make_shared<ScanProgress>();
    bool accepted = false, ran = false;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    runScan<int>(&model, progress, [gate, &ran] { gate.wait(); ran = true; return 7; },
                 [&] { return progress; }, [&](int) { accepted = true; });
    progress->cancel();
    release.set_value();
    ASSERT_TRUE(spinUntil([&] { return ran; }));
    spin(100);
    EXPECT_FALSE(accepted);
}

TEST(DisplayPath, HomeTildeAndOtherPaths) {
    HomeVariable home("/home/anna");
    const std::pair<const char*, const char*> cases[] = {
        {"/home/anna", "Домашняя папка"},
        {"/home/anna/", "Домашняя папка"},
        {"/home/anna/.", "Домашняя папка"},
        {"/home/anna/Documents/report.pdf", "~/Documents/report.pdf"},
        {"/Applications", "/Applications"},
        {"/home/annabel/notes.txt", "/home/annabel/notes.txt"},
        {"/home", "/home"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(displayPath(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(DisplayPath, UnsetHomeLeavesPathsAlone) {
    HomeVariable home("");
    EXPECT_EQ(displayPath(QStringLiteral("/home/anna/x")), QStringLiteral("/home/anna/x"));
}

TEST(Notifications, UninstallObjectMustBeAFileLocation) {
    EXPECT_EQ(fileLocation(QVariant(QStringLiteral("/Applications/Foo.app"))), QStringLiteral("/Applications/Foo.app"));
    EXPECT_EQ(fileLocation(QVariant(QUrl::fromLocalFile(QStringLiteral("/Applications/Foo.app")))),
              QStringLiteral("/Applications/Foo.app"));
    EXPECT_FALSE(fileLocation(QVariant()).has_value());
    EXPECT_FALSE(fileLocation(QVariant(42)).has_value());
    EXPECT_FALSE(fileLocation(QVariant(QStringLiteral("Foo.app"))).has_value());
    EXPECT_FALSE(fileLocation(QVariant(QUrl(QStringLiteral("https://example.org/Foo.app")))).has_value());
}

TEST(Notifications, DiskChangedReachesEveryListener) {
    int heard = 0;
    QObject listener;
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, &listener, [&] { ++heard; });
    VesmundNotifier::postDiskChanged();
    EXPECT_EQ(heard, 1);
}
