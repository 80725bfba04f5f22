/*
 * Tests for the cleanup section: the CleanupModel that scans, keeps the ticked set and its byte
 * total, and hands the ticked locations to a move step; the checklist widgets that show and change
 * that set; and the CleanupView screen that switches scenes as the model runs. Most model tests
 * swap in the helpers of the anonymous namespace: GatedScans blocks each scan on a semaphore until
 * the test releases it, and HeldMove keeps the move's completion callback until the test calls
 * finish, so results can be made to arrive in any order. Some tests use Fixture folders with the
 * real scan and move, and some save screenshots.
 */
#include "ActionLog.h"
#include "Cleanup.h"
#include "Fixture.h"
#include "SceneTexts.h"
#include "Shared.h"
#include "ScrollRows.h"
#include "UiWait.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QThreadPool>
#include <QVBoxLayout>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <unistd.h>

namespace {

// Builds a category whose title and note are derived from the id, so a test only states the id,
// whether it is ticked by default and its items.
CleanupCategory makeCategory(const QString& id, bool on, const QList<CleanupItem>& items) {
    CleanupCategory c;
    c.id = id;
    c.title = id + " title";
    c.note = id + " note";
    c.symbol = "archivebox";
    c.selectedByDefault = on;
    c.items = items;
    return c;
}

// Makes n items named prefix plus index, each of the same size; for example itemsOf("/g/", 3)
// gives /g/0, /g/1 and /g/2 at 4096 bytes each.
QList<CleanupItem> itemsOf(const QString& prefix, int n, qint64 size = 4096) {
    QList<CleanupItem> out;
    for (int i = 0; i < n; ++i)
        out << CleanupItem(prefix + QString::number(i), size);
    return out;
}

// Five categories with 3+2+1+2+2 items; the first three are on by default, so a scan of this list
// ticks 6 items, 6 × 4096 = 24576 bytes. The tag keeps the paths of two scans apart.
QList<CleanupCategory> sample(const QString& tag = "/a") {
    return {makeCategory("caches", true, itemsOf(tag + "/caches/", 3)),
            makeCategory("logs", true, itemsOf(tag + "/logs/", 2)),
            makeCategory("xcode", true, itemsOf(tag + "/xcode/", 1)),
            makeCategory("dev", false, itemsOf(tag + "/dev/", 2)),
            makeCategory("downloads", false, itemsOf(tag + "/downloads/", 2))};
}

// Scans that wait for the test to let them finish, each with its own result.
struct GatedScans {
    // One gate per expected scan: the scan thread waits on go, then returns result.
    struct Gate {
        QSemaphore go;
        QList<CleanupCategory> result;
    };
    // Held by shared_ptr so a scan thread that has already fetched its gate still holds it if the
    // vector grows.
    std::vector<std::shared_ptr<Gate>> gates;
    // Atomic because it is raised on the scan's thread and read by the test thread in waitFor.
    std::atomic<int> started{0};

    // Scan number n takes gate n, in the order expect was called, so expect must be called once
    // before each scan starts. Before blocking it reports phase "phase n" and 10 × (n + 1)
    // progress, which is why a second scan shows 20 in the model's files().
    CleanupModel::ScanFunction function() {
        return [this](const QString&, const QSet<QString>&, ScanProgress& progress) {
            const int n = started++;
            progress.setPhase("phase " + QString::number(n));
            progress.add(10 * (n + 1), 1000);
            auto gate = gates.at(size_t(n));
            gate->go.acquire();
            return gate->result;
        };
    }
    // Queues the result of the next scan not yet expected; the stored copy can still be edited
    // through gates before that scan returns.
    void expect(const QList<CleanupCategory>& result) {
        auto g = std::make_shared<Gate>();
        g->result = result;
        gates.push_back(g);
    }
    // Lets scan i return. Release order need not match start order, which is how the tests make an
    // old scan finish after a newer one.
    void release(int i) { gates.at(size_t(i))->go.release(); }
    // Opens every gate and waits for the global pool to drain, so no scan thread is still blocked
    // or touching a gate once the vector is destroyed.
    ~GatedScans() {
        for (auto& g : gates)
            g->go.release();
        QThreadPool::globalInstance()->waitForDone();
    }
};

// The URLs of all items, or of the default-on categories only; used to state which locations a
// scan or a move should name.
QSet<QString> urlsOf(const QList<CleanupCategory>& cats, bool onlyDefault) {
    QSet<QString> out;
    for (const auto& c : cats)
        if (!onlyDefault || c.selectedByDefault)
            for (const auto& i : c.items)
                out.insert(i.url);
    return out;
}

// A road to the Trash the test completes by hand.
struct HeldMove {
    // Counts how many moves were started, so a test can show that a second request did not start
    // another.
    int calls = 0;
    QStringList lastUrls;
    std::function<void(const Trash::Result&)> pending;
    // The move records the URLs and parks the completion callback instead of moving anything; the
    // test chooses later what was moved and what failed.
    CleanupModel::MoveFunction function() {
        return [this](const QStringList& urls, const QList<QStringList>&, QObject*,
                      std::function<void(const Trash::Result&)> done) {
            ++calls;
            lastUrls = urls;
            pending = std::move(done);
        };
    }
    // The callback is taken out and pending cleared before it runs, so a callback that starts
    // another move can store its new callback without it being wiped afterwards.
    void finish(const Trash::Result& r) {
        auto f = std::move(pending);
        pending = nullptr;
        f(r);
    }
};

// A model whose first scan has returned `result`; its moves wait for the test to finish them.
struct ScannedModel {
    // Declared before the model, so the model is destroyed first and the scans' destructor then
    // frees any thread still waiting on a gate.
    GatedScans scans;
    HeldMove road;
    CleanupModel model;
    // A constructor cannot stop the test with an ASSERT, so it records whether the first scan
    // finished and each test asserts on it.
    bool ready = false;
    // Runs the first scan to the end: queue the result, swap in both helpers, start, release gate
    // 0, then wait until the model reports a finished scan.
    explicit ScannedModel(const QList<CleanupCategory>& result) {
        scans.expect(result);
        model.setScanFunction(scans.function());
        model.setMoveFunction(road.function());
        model.scan();
        scans.release(0);
        ready = waitFor([this] { return model.scannedOnce(); });
    }
};

// Renders the widget off screen into a PNG in a fixed temporary folder, creating the folder first;
// RendersEveryScene later checks that the files exist.
void savePng(QWidget* w, const QString& name) {
    QDir().mkpath("/var/tmp/kalvoro-cleanup");
    w->grab().save("/var/tmp/kalvoro-cleanup/" + name + ".png");
}

} // namespace

// ---------------------------------------------------------------- model

TEST(CleanupModel, AcceptedScanTicksTheSafeCategoriesOnly) {
    // Until gate 0 is released the model must report a scan in progress, and freed stays empty
    // because nothing has been moved.
    GatedScans scans;
    scans.expect(sample());
    CleanupModel model;
    model.setScanFunction(scans.function());
    model.scan();
    EXPECT_TRUE(model.scanning());
    EXPECT_FALSE(model.freed());
    scans.release(0);
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    EXPECT_TRUE(model.scannedOnce());
    EXPECT_EQ(model.categories().size(), 5);
    // Only the three default-on categories of sample are ticked: 6 items of 4096 bytes give the
    // 24576 checked on the next line.
    EXPECT_EQ(model.selected(), urlsOf(sample(), true));
    EXPECT_EQ(model.selectedSize(), 6 * 4096);
    EXPECT_TRUE(model.isCategoryOn(model.categories()[0]));
    EXPECT_FALSE(model.isCategoryOn(model.categories()[3]));
}

// The model must ignore a result whose scan was cancelled, even when it arrives after a newer scan
// has finished.
TEST(CleanupModel, LateResultOfAStoppedScanIsDropped) {
    GatedScans scans;
    scans.expect(sample("/first"));
    scans.expect(sample("/second"));
    CleanupModel model;
    model.setScanFunction(scans.function());
    model.scan();
    ASSERT_TRUE(waitFor([&] { return scans.started == 1; }));
    // The progress record of the first scan; cancel must mark it, and the second scan must get a
    // new record rather than reuse it.
    const auto firstRecord = model.progress();
    model.cancel();
    EXPECT_TRUE(firstRecord->isCancelled());
    EXPECT_FALSE(model.scanning());
    model.scan();
    ASSERT_TRUE(waitFor([&] { return scans.started == 2; }));
    EXPECT_NE(model.progress(), firstRecord);
    scans.release(1);
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    EXPECT_EQ(model.categories()[0].items[0].url, "/second/caches/0");
    // The first scan's result arrives last and changes nothing.
    const QSet<QString> before = model.selected();
    // Gate 0 is released only now, so the stopped first scan returns after the second one has
    // already been accepted.
    scans.release(0);
    drain(); // the late result has come back to the main thread and been dropped
    EXPECT_EQ(model.categories()[0].items[0].url, "/second/caches/0");
    EXPECT_EQ(model.selected(), before);
}

// Cancelling a second scan must bring back the first scan's categories and the user's ticks, not
// an empty list.
TEST(CleanupModel, StoppingASecondScanBringsBackTheFirstResultsAndSelection) {
    GatedScans scans;
    scans.expect(sample("/first"));
    scans.expect(sample("/second"));
    CleanupModel model;
    model.setScanFunction(scans.function());
    model.scan();
    scans.release(0);
    ASSERT_TRUE(waitFor([&] { return model.scannedOnce(); }));
    // Ticking dev, which is off by default, makes the saved choice differ from the defaults: 6 + 2
    // = 8 locations.
    model.setCategory(model.categories()[3], true);
    const QSet<QString> chosen = model.selected();
    model.scan();
    ASSERT_TRUE(waitFor([&] { return scans.started == 2; }));
    // The poller copies the second scan's counters.
    ASSERT_TRUE(waitFor([&] { return model.phase() == "phase 1"; }));
    EXPECT_EQ(model.files(), 20);
    model.cancel();
    scans.release(1);
    drain(); // the stopped scan's result has come back to the main thread and been dropped
    EXPECT_FALSE(model.scanning());
    EXPECT_EQ(model.categories()[0].items[0].url, "/first/caches/0");
    EXPECT_EQ(model.selected(), chosen);
    // The counters keep the last tick.
    EXPECT_EQ(model.phase(), "phase 1");
}

// A category counts as on only when every item is ticked; one ticked item of two is not enough.
TEST(CleanupModel, CategoryBoxTicksAllOfAPartlyTickedCategory) {
    ScannedModel m(sample());
    ASSERT_TRUE(m.ready);
    CleanupModel& model = m.model;
    const CleanupCategory dev = model.categories()[3];
    QSet<QString> s = model.selected();
    s.insert(dev.items[0].url);
    model.setSelected(s);
    // Only dev/0 of dev's two items is ticked, so the category still counts as off.
    EXPECT_FALSE(model.isCategoryOn(dev));
    model.setCategory(dev, true);
    EXPECT_TRUE(model.isCategoryOn(dev));
    // Clearing the category clears every item of it, including the one ticked by hand before.
    model.setCategory(dev, false);
    EXPECT_FALSE(model.selected().contains(dev.items[0].url));
    EXPECT_TRUE(model.isCategoryOn(model.categories()[0])); // other categories untouched
    // A category with no items counts as on, since none of its items is left unticked.
    EXPECT_TRUE(model.isCategoryOn(makeCategory("empty", false, {})));
}

// While a move is running a second clean must return false and start nothing, and freed must not
// be reset.
TEST(CleanupModel, ASecondPressWhileMovingNeitherResubmitsNorResetsFreed) {
    ScannedModel m(sample());
    ASSERT_TRUE(m.ready);
    CleanupModel& model = m.model;
    HeldMove& road = m.road;
    int diskChanged = 0;
    // Context object for the connection, so the lambda that captures locals is disconnected when
    // the test ends.
    QObject guard;
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, &guard,
                     [&] { ++diskChanged; });

    // The outer optional records whether the report callback ran; the inner one holds the problem
    // message, empty when there is none.
    std::optional<std::optional<QString>> reported;
    EXPECT_TRUE(model.clean([&](const std::optional<QString>& m) { reported = m; }));
    EXPECT_TRUE(model.moving());
    // This callback must never run, since the second request is refused.
    EXPECT_FALSE(model.clean([&](const std::optional<QString>&) { ADD_FAILURE() << "second move ran"; }));
    EXPECT_EQ(road.calls, 1);
    const QStringList sent = road.lastUrls;
    EXPECT_EQ(QSet<QString>(sent.begin(), sent.end()), urlsOf(sample(), true));

    Trash::Result r;
    r.moved = sent;
    road.finish(r);
    EXPECT_FALSE(model.moving());
    ASSERT_TRUE(reported.has_value());
    // Everything sent was reported moved, so the report holds no message.
    EXPECT_FALSE(reported->has_value());
    EXPECT_EQ(model.freed(), 6 * 4096);
    EXPECT_EQ(diskChanged, 1);
    // Only the unticked categories remain, and nothing is ticked.
    ASSERT_EQ(model.categories().size(), 2);
    EXPECT_EQ(model.categories()[0].id, "dev");
    EXPECT_TRUE(model.selected().isEmpty());
}

// Of 9 items 2 are moved and 7 fail; the failed ones stay listed and ticked so the user can try
// again.
TEST(CleanupModel, ProblemLinesKeepTheirItemsListedAndTicked) {
    ScannedModel m({makeCategory("caches", true, itemsOf("/h/caches/", 9))});
    ASSERT_TRUE(m.ready);
    CleanupModel& model = m.model;
    HeldMove& road = m.road;
    std::optional<QString> message;
    model.clean([&](const std::optional<QString>& m) { message = m; });
    Trash::Result r;
    r.moved = {"/h/caches/0", "/h/caches/1"};
    for (int i = 2; i < 9; ++i)
        r.errors << QString("%1: занято").arg(i);
    road.finish(r);
    ASSERT_TRUE(message.has_value());
    // The message lists the first five failures and sums up the other two: 7 − 5 = 2.
    EXPECT_EQ(*message, "Не удалось переместить 7 объектов — обычно их держат открытые программы:\n"
                        "2: занято\n3: занято\n4: занято\n5: занято\n6: занято\n…и ещё 2");
    // Only the moved items count as freed: 2 × 4096 = 8192.
    EXPECT_EQ(model.freed(), 2 * 4096);
    EXPECT_EQ(model.categories()[0].items.size(), 7);
    EXPECT_EQ(model.selected().size(), 7);
    // A result with no errors gives no message at all.
    EXPECT_EQ(CleanupModel::problemMessage({}), std::nullopt);
}

// A name with a line break or a tab is told on one line: the alert never shows it as two items, and
// the count above the lines matches what is listed.
TEST(CleanupModel, AProblemWithANameOfTwoLinesIsOneLine) {
    Trash::Result r;
    r.errors << "two\nlines.log: файла уже нет на месте" << "tab\tbed: занято";
    // Two failures give the count 2; the line break and the tab inside the names are each turned
    // into a space.
    EXPECT_EQ(CleanupModel::problemMessage(r),
              "Не удалось переместить 2 объекта — обычно их держат открытые программы:\n"
              "two lines.log: файла уже нет на месте\ntab bed: занято");
}

// One location listed in two categories must be counted once, sent once and freed once.
TEST(CleanupModel, ALocationInTwoCategoriesCountsOnce) {
    const CleanupItem yarn("/h/Library/Caches/Yarn", 50000);
    ScannedModel m({makeCategory("caches", true, {yarn, CleanupItem("/h/Library/Caches/a", 1000)}),
                    makeCategory("dev", false, {yarn})});
    ASSERT_TRUE(m.ready);
    CleanupModel& model = m.model;
    HeldMove& road = m.road;
    // Ticking dev adds nothing new in bytes: its only item is already ticked through caches, so
    // the total stays 50000 + 1000 = 51000.
    model.setCategory(model.categories()[1], true);
    EXPECT_EQ(model.selectedSize(), 51000);
    model.clean();
    EXPECT_EQ(road.lastUrls.count(yarn.url), 1);
    Trash::Result r;
    r.moved = road.lastUrls;
    road.finish(r);
    EXPECT_EQ(model.freed(), 51000);
    // Every item of both categories was moved, so no category is left.
    EXPECT_TRUE(model.categories().isEmpty());
}

// The selected total is kept as the ticks and the items change: after every kind of change it is the
// sum over the listed items that are ticked, a location in two categories once, a location no longer
// (or never) listed not at all, and a sum past the largest figure held at that figure.
TEST(CleanupModel, TheSelectedTotalFollowsEveryChangeOfTicksAndItems) {
    // Each huge item is kMax / 2 + 1 = 2^62 bytes; the two together make 2^63, one past the
    // largest qint64, which tests how the total is held at kMax.
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const CleanupItem a("/h/Library/Caches/a", 1000), yarn("/h/Library/Caches/Yarn", 50000),
        b("/h/Library/Caches/b", 7), c("/h/Developer/c", 300), h1("/h/huge/1", kMax / 2 + 1),
        h2("/h/huge/2", kMax / 2 + 1);
    ScannedModel m({makeCategory("caches", true, {a, yarn, b}), makeCategory("dev", false, {yarn, c}),
                    makeCategory("huge", false, {h1, h2})});
    ASSERT_TRUE(m.ready);
    CleanupModel& model = m.model;
    // What the total must be: each ticked location that is listed, once.
    const auto summed = [&] {
        qint64 total = 0;
        QSet<QString> counted;
        for (const CleanupCategory& cat : model.categories())
            for (const CleanupItem& item : cat.items)
                if (model.selected().contains(item.url) && !counted.contains(item.url)) {
                    counted.insert(item.url);
                    total = addBytes(total, item.size);
                }
        return total;
    };
    // Looks a category up by id, since its index changes once categories are removed after a move.
    const auto category = [&](const QString& id) {
        for (const CleanupCategory& cat : model.categories())
            if (cat.id == id) return cat;
        return CleanupCategory();
    };
    // Each step acts and then states the expected total. Starting from 51007 = 1000 + 50000 + 7,
    // ticking c adds 300; clearing Yarn takes 50000 off in both categories; a location not listed
    // adds nothing; the huge pair clamps at kMax; dropping h1 leaves 1000 + 2^62.
    const struct {
        const char* step;
        std::function<void()> act;
        qint64 total;
    } steps[] = {
        {"the scan's ticks", [] {}, 51007},
        {"a row of an unticked category", [&] { model.setTicked(c.url, true); }, 51307},
        {"a location of two categories cleared", [&] { model.setTicked(yarn.url, false); }, 1307},
        {"a whole category", [&] { model.setCategory(category("dev"), true); }, 51307},
        {"the same tick again", [&] { model.setTicked(c.url, true); }, 51307},
        {"a selection set at once", [&] { model.setSelected({a.url, "/h/not/listed"}); }, 1000},
        {"a location not listed", [&] { model.setTicked("/h/other", true); }, 1000},
        {"past the largest figure", [&] { model.setCategory(category("huge"), true); }, kMax},
        {"back under it", [&] { model.setTicked(h1.url, false); }, 1000 + kMax / 2 + 1},
        {"everything", [&] { model.setSelected(QSet<QString>{a.url, yarn.url, b.url, c.url, h1.url, h2.url}); },
         kMax},
        {"two moved, one of two categories",
         [&] {
             // An ASSERT inside the lambda only leaves the lambda; the step's checks still run
             // afterwards.
             ASSERT_TRUE(model.clean());
             Trash::Result r;
             // Yarn and h1 go; a, b, c and h2 are left ticked: 1000 + 7 + 300 + 2^62.
             r.moved = {yarn.url, h1.url};
             m.road.finish(r);
         },
         1000 + 7 + 300 + kMax / 2 + 1},
        {"a new scan's ticks",
         [&] {
             // A new scan replaces the ticks with its defaults: only caches is on, so only b's 7
             // bytes stay ticked.
             m.scans.expect({makeCategory("caches", true, {b}), makeCategory("dev", false, {c})});
             model.scan();
             m.scans.release(1);
             ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
         },
         7},
    };
    // SCOPED_TRACE adds the step's name to any failure; both the fixed figure and the reference
    // sum are checked after every step.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.act();
        EXPECT_EQ(model.selectedSize(), step.total);
        EXPECT_EQ(model.selectedSize(), summed());
    }
}

// The real scan and move on Fixture folders: two items fail for different reasons, and both the
// message to the user and the action journal record them.
TEST(CleanupModel, RealScanAndRoadReportEveryProblemToTheUserAndTheJournal) {
    Fixture fx;
    const QString caches = fx.homePath("Library/Caches");
    Fixture::writeFile(caches + "/com.example.gone/blob", 8192);
    Fixture::writeFile(caches + "/com.example.ok/blob", 8192);
    Fixture::writeFile(fx.homePath("Library/Logs/app.log"), 8192);
    CleanupModel model;
    model.scan();
    ASSERT_TRUE(waitFor([&] { return model.scannedOnce(); }));
    // Two categories, caches and logs, with three items: the two cache folders and the log file.
    ASSERT_EQ(model.categories().size(), 2);
    ASSERT_EQ(model.selected().size(), 3);
    // Between scan and clean one item vanishes, and the logs folder becomes a link into a system
    // folder that holds a file of the same name.
    QDir(caches + "/com.example.gone").removeRecursively();
    // The logs folder is swapped for a link into the fake root; the move must refuse the path
    // through the link and leave the system file alone.
    QDir(fx.homePath("Library/Logs")).removeRecursively();
    const QString systemLog = Fixture::writeFile(fx.rootPath("/Library/Logs/app.log"), 8192);
    Fixture::symlink(fx.rootPath("/Library/Logs"), fx.homePath("Library/Logs"));

    std::optional<std::optional<QString>> message;
    model.clean([&](const std::optional<QString>& m) { message = m; });
    ASSERT_TRUE(waitFor([&] { return message.has_value(); }));
    ASSERT_TRUE(message->has_value());
    const std::string text = (*message)->toStdString();
    // Two problems: the cache folder that vanished and the log behind the link.
    EXPECT_TRUE((*message)->startsWith("Не удалось переместить 2 объекта")) << text;
    EXPECT_TRUE((*message)->contains("com.example.gone")) << text;
    EXPECT_TRUE((*message)->contains("app.log")) << text;
    EXPECT_TRUE(QFileInfo::exists(systemLog));
    EXPECT_FALSE(QFileInfo::exists(caches + "/com.example.ok"));
    // The remaining cache folder was moved, so freed holds something.
    EXPECT_GT(model.freed().value_or(0), 0);
    // The two problems stay listed and ticked; the journal holds an entry for each.
    EXPECT_EQ(model.selected().size(), 2);
    QFile journal(ActionLog::shared().file());
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    // The journal holds one JSON object per line; each entry is keyed by the last part of its
    // path, keeping the last kind seen.
    QMap<QString, QString> kinds;
    for (const QByteArray& line : journal.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.isEmpty())
            kinds.insert(o.value("path").toString().section('/', -1), o.value("kind").toString());
    }
    EXPECT_EQ(kinds.value("com.example.ok"), "trashed");
    // A default of "trashed" makes a missing entry fail too: the vanished item must have an entry
    // of another kind.
    EXPECT_NE(kinds.value("com.example.gone", "trashed"), "trashed");
    EXPECT_EQ(kinds.value("app.log"), "refused");
}

// A name that is not UTF-8 is refused on every move: it is listed, so the user sees what the scan
// counted, but never ticked for them. A real name that merely holds the replacement mark is ticked.
TEST(CleanupModel, ANameTheMoveAlwaysRefusesIsListedButNotTicked) {
    Fixture fx;
    struct Case {
        // Raw bytes are kept apart from QString so the files get exactly these names on disk.
        QByteArray folder; // under the home folder
        QByteArray name;   // raw bytes
        bool ticked;
    };
    const QList<Case> cases = {
        {"Library/Caches", "com.example.ok", true},
        {"Library/Caches", "caf\xe9", false},
        {"Library/Logs", "r\xe9sum\xe9.log", false},
        {"Library/Caches", "caf\xef\xbf\xbd.real", true},
    };
    QMap<QString, bool> expected;
    for (const Case& c : cases) {
        const QByteArray path = QFile::encodeName(fx.homePath(QString::fromUtf8(c.folder))) + '/' + c.name;
        Fixture::mkdirs(fx.homePath(QString::fromUtf8(c.folder)));
        // POSIX open and write take the raw byte path, so a name that is not valid UTF-8 reaches
        // the disk as given.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path.constData();
        const QByteArray data(16 * 1024, 'x');
        ASSERT_EQ(::write(fd, data.constData(), data.size()), data.size());
        ::close(fd);
        // The expected map uses the same decoding of the path as a listed item would.
        expected.insert(QFile::decodeName(path), c.ticked);
    }
    CleanupModel model;
    model.scan();
    ASSERT_TRUE(waitFor([&] { return model.scannedOnce(); }));
    QMap<QString, bool> got;
    qint64 tickedBytes = 0;
    for (const CleanupCategory& c : model.categories())
        for (const CleanupItem& item : c.items) {
            got.insert(item.url, model.selected().contains(item.url));
            // Adds the sizes of the ticked items, for comparison with the model's own total and
            // later with freed.
            if (model.selected().contains(item.url)) tickedBytes += item.size;
        }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(model.selectedSize(), tickedBytes);

    // What was ticked moves whole: no alert of refusals the user never chose.
    std::optional<std::optional<QString>> message;
    model.clean([&](const std::optional<QString>& m) { message = m; });
    ASSERT_TRUE(waitFor([&] { return message.has_value(); }));
    // The value_or in the message shows the unexpected text if a message did come.
    EXPECT_FALSE(message->has_value()) << message->value_or(QString()).toStdString();
    EXPECT_EQ(model.freed(), tickedBytes);
}

// ---------------------------------------------------------------- components

namespace {
// A plain set that groups read and write through a binding; it must outlive every group made from
// it, since the binding captures this.
struct SharedSelection {
    QSet<QString> set;
    // The getter copies the set out and the setter replaces it whole.
    SelectionBinding binding() {
        return {[this] { return set; }, [this](const QSet<QString>& s) { set = s; }};
    }
};
} // namespace

TEST(SelectableGroup, EmptyGroupIsTickedAndCountsZero) {
    SharedSelection sel;
    sel.set = {"/other"};
    // No items, and a selection that holds only a location outside the group.
    SelectableGroup group("Пусто", "ничего", {}, sel.binding(), nullptr);
    // With nothing to tick the group counts as fully ticked, and its title shows a count of 0.
    EXPECT_TRUE(group.headerCheckBox()->isChecked());
    EXPECT_EQ(group.headerTitle(), "Пусто · 0");
    EXPECT_EQ(group.totalText(), formatBytes(0));
    group.headerCheckBox()->click();
    group.headerCheckBox()->click();
    // Two clicks on an empty group leave the locations of others untouched.
    EXPECT_EQ(sel.set, QSet<QString>({"/other"}));
}

// Two of three items ticked: the header box shows unticked, and one click ticks all three, keeping
// /other.
TEST(SelectableGroup, PartlyTickedShowsEmptyAndOneClickTicksAll) {
    SharedSelection sel;
    sel.set = {"/g/0", "/g/1", "/other"};
    SelectableGroup group("Группа", "заметка", itemsOf("/g/", 3), sel.binding(), nullptr);
    EXPECT_FALSE(group.headerCheckBox()->isChecked());
    group.headerCheckBox()->click();
    EXPECT_EQ(sel.set, QSet<QString>({"/g/0", "/g/1", "/g/2", "/other"}));
    EXPECT_TRUE(group.headerCheckBox()->isChecked());
    // Clearing the group removes only its own three locations.
    group.headerCheckBox()->click();
    EXPECT_EQ(sel.set, QSet<QString>({"/other"}));
}

// 450 items of 1000 bytes: at most 300 rows are made, but the title, the total (450000 bytes) and
// the header tick cover all 450.
TEST(SelectableGroup, ShowsAtMost300RowsButCountsAll) {
    SharedSelection sel;
    SelectableGroup group("Много", "", itemsOf("/m/", 450, 1000), sel.binding(),
                          [](const QString& u) { return "name " + u.section('/', -1); });
    // A folded group makes no rows.
    EXPECT_EQ(group.rowCount(), 0);
    group.expandButton()->click();
    EXPECT_TRUE(group.isExpanded());
    EXPECT_EQ(group.rowCount(), 300);
    EXPECT_EQ(group.headerTitle(), "Много · 450");
    EXPECT_EQ(group.totalText(), formatBytes(450'000));
    // The namer lambda gives each row box its accessible name, here the last part of the path.
    EXPECT_EQ(group.rowCheckBox(0)->accessibleName(), "name 0");
    group.headerCheckBox()->click();
    EXPECT_EQ(sel.set.size(), 450);
    // Unticking one row removes only that location and leaves the header unticked.
    group.rowCheckBox(5)->click();
    EXPECT_FALSE(sel.set.contains("/m/5"));
    EXPECT_FALSE(group.headerCheckBox()->isChecked());
}

// A group of hundreds of items in a short list opens without making every row: rows come as the
// list scrolls near them, each ticked as the selection stands when it comes; the header still covers
// all items and the list's range stays as it was.
TEST(SelectableGroup, InAShortListRowsComeAsTheListScrollsNearThem) {
    SharedSelection sel;
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    auto* group = new SelectableGroup("Много", "", itemsOf("/m/", 450, 1000), sel.binding(),
                                      [](const QString& u) { return "name " + u.section('/', -1); });
    column->addWidget(group);
    column->addStretch(1);
    area.setWidget(list);
    area.resize(600, 300);
    area.show();
    settle();
    group->expandButton()->click();
    settle();
    // Counts the row check boxes made so far; the minus one leaves out the header's box.
    const auto made = [&] { return group->findChildren<QCheckBox*>().size() - 1; };
    // With a 300 px high area only a few rows near the view are made at first.
    EXPECT_GE(made(), 2);
    EXPECT_LT(made(), 60);
    EXPECT_EQ(group->rowCount(), 300);
    // Ticking the header before most rows exist; rows made later must read the selection as it
    // stands then.
    group->headerCheckBox()->click();
    EXPECT_EQ(sel.set.size(), 450);
    // A helper from ScrollRows scrolls to the end while checking that the range stays as it was.
    ASSERT_TRUE(scrollToTheEndKeepingTheRange(&area));
    ASSERT_EQ(made(), 300);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(group->rowCheckBox(i)->accessibleName(), "name " + QString::number(i));
        EXPECT_TRUE(group->rowCheckBox(i)->isChecked()) << i;
    }
    EXPECT_TRUE(group->headerCheckBox()->isChecked());
}

// Two groups share one binding; a tick of /s in either shows in the other after refresh.
TEST(SelectableGroup, TwoGroupsShareATickOfTheSameLocation) {
    SharedSelection sel;
    const QList<CleanupItem> shared = {CleanupItem("/s", 10), CleanupItem("/a", 10)};
    SelectableGroup one("1", "", shared, sel.binding(), nullptr);
    SelectableGroup two("2", "", {CleanupItem("/s", 10)}, sel.binding(), nullptr);
    // Ticks /s and /a; two, which holds only /s, reads as fully ticked after refresh.
    one.headerCheckBox()->click();
    two.refresh();
    EXPECT_TRUE(two.headerCheckBox()->isChecked());
    two.setExpanded(true);
    // Clearing two removes /s, so one keeps only /a and reads as not fully ticked.
    two.headerCheckBox()->click();
    one.refresh();
    EXPECT_EQ(sel.set, QSet<QString>({"/a"}));
    EXPECT_FALSE(one.headerCheckBox()->isChecked());
}

// A screen reader's Toggle action flips the box without a click: the selection must follow it.
TEST(SelectableGroup, ScreenReaderToggleChangesWhatIsTicked) {
    // Runs the accessibility toggle action on a box; its ASSERTs only leave this lambda.
    const auto toggle = [](QCheckBox* box) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->actionInterface(), nullptr);
        a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    SharedSelection sel;
    sel.set = {"/t/0", "/t/1"};
    SelectableGroup group("Группа", "", itemsOf("/t/", 2), sel.binding(), nullptr);
    group.setExpanded(true);
    ASSERT_EQ(group.rowCount(), 2);
    // Toggling row 0 unticks /t/0 and leaves the group partly ticked, so the header is off.
    toggle(group.rowCheckBox(0));
    EXPECT_EQ(sel.set, QSet<QString>({"/t/1"}));
    EXPECT_FALSE(group.rowCheckBox(0)->isChecked());
    EXPECT_FALSE(group.headerCheckBox()->isChecked());
    EXPECT_TRUE(group.rowCheckBox(1)->isChecked());
    // The header toggle from partly ticked ticks all; the next toggle clears all.
    toggle(group.headerCheckBox());
    EXPECT_EQ(sel.set, QSet<QString>({"/t/0", "/t/1"}));
    EXPECT_TRUE(group.rowCheckBox(0)->isChecked());
    toggle(group.headerCheckBox());
    EXPECT_TRUE(sel.set.isEmpty());
    EXPECT_FALSE(group.rowCheckBox(1)->isChecked());
}

// A picker's segment is chosen through its click: every action a screen reader offers must be one.
TEST(PickerSegment, EveryScreenReaderActionIsAClick) {
    // Each action the segment offers to a screen reader must emit clicked.
    PickerSegment segment("Не открывали больше года");
    int clicks = 0;
    QObject::connect(&segment, &QAbstractButton::clicked, [&] { ++clicks; });
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&segment);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->actionInterface(), nullptr);
    const QStringList actions = a->actionInterface()->actionNames();
    ASSERT_FALSE(actions.isEmpty());
    for (const QString& action : actions) {
        const int before = clicks;
        a->actionInterface()->doAction(action);
        // The click may come later through the event loop, so each one is waited for.
        ASSERT_TRUE(waitFor([&] { return clicks > before; })) << action.toStdString();
    }
    // The toggle action must click too, whether or not it was in the list: one more than the
    // number of actions.
    a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(waitFor([&] { return clicks == int(actions.size()) + 1; }));
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Не открывали больше года"));
}

TEST(BottomBar, DisabledButtonIgnoresClicks) {
    int runs = 0;
    // The third argument true keeps the button from running the action; setState with false lets
    // the next click run it once.
    BottomBar bar(2'500'000, 3, true, "Удалить", [&] { ++runs; });
    EXPECT_EQ(bar.sizeText(), formatBytes(2'500'000));
    EXPECT_EQ(bar.countText(), "выбрано · 3");
    bar.button()->click();
    EXPECT_EQ(runs, 0);
    bar.setState(10, 1, false);
    bar.button()->click();
    EXPECT_EQ(runs, 1);
    // The button is named either by its accessible name or, when that is empty, by its text.
    EXPECT_EQ(bar.button()->accessibleName().isEmpty() ? bar.button()->text()
                                                       : bar.button()->accessibleName(),
              "Удалить");
}

// Markup in the text must show as text, not be rendered; the button keeps at least its preferred
// width, and the label takes at most three lines plus 2 px.
TEST(AccessBanner, TextIsPlainAndButtonKeepsItsSize) {
    AccessBanner banner(
        "<b>Нет доступа</b> к папке. Дайте программе полный доступ к диску, чтобы она видела "
        "все файлы, и запустите проверку ещё раз, когда доступ появится в настройках системы.");
    banner.resize(420, 100);
    banner.show();
    EXPECT_EQ(banner.textLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(banner.button()->text(), "Дать доступ");
    EXPECT_GE(banner.button()->width(), banner.button()->sizeHint().width());
    EXPECT_LE(banner.textLabel()->height(), QFontMetrics(banner.textLabel()->font()).lineSpacing() * 3 + 2);
}

// In the columns the sections give it, the banner shows its whole text: the button moves under
// the text when beside it the text would need more than three lines. The button keeps its size.
TEST(AccessBanner, TheWholeTextShowsAtEveryWidth) {
    const QString text = QStringLiteral("Нет доступа к «Фото». Разрешите его в Настройках → Конфиденциальность → Фото.");
    // Widths from narrow to wide, so both the button-beside-text and the button-under-text layouts
    // are checked.
    for (int width : {300, 350, 420, 560, 900}) {
        SCOPED_TRACE(width);
        QWidget frame;
        auto* column = new QVBoxLayout(&frame);
        column->setContentsMargins(0, 0, 0, 0);
        auto* banner = new AccessBanner(text, &frame);
        column->addWidget(banner);
        column->addStretch(1);
        frame.resize(width, 400);
        frame.show();
        settle();
        QLabel* label = banner->textLabel();
        // Three lines at most are needed at the width it has, and three it shows.
        const int line = QFontMetrics(label->font()).lineSpacing();
        // The text needs fewer than four lines at the width the label got.
        EXPECT_LT(label->heightForWidth(label->width()), line * 4);
        // The label is at least as tall as the text needs, or three lines when it needs more.
        EXPECT_GE(label->height(), std::min(label->heightForWidth(label->width()), line * 3));
        EXPECT_GE(banner->button()->width(), banner->button()->sizeHint().width());
        EXPECT_TRUE(banner->rect().contains(banner->button()->geometry()));
        // The button lies inside the banner and does not cover the text.
        EXPECT_FALSE(banner->button()->geometry().intersects(label->geometry()));
    }
}

TEST(ChecklistComponents, RenderTogether) {
    SharedSelection sel;
    sel.set = {"/m/a.pdf"};
    QWidget frame;
    frame.resize(760, 520);
    // The background is a sibling placed by hand under the layout, so the widgets are drawn on the
    // section's colours.
    auto* bg = new SceneBackground(Panes::theme(Pane::mail), &frame);
    bg->setGeometry(frame.rect());
    auto* column = new QVBoxLayout(&frame);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(14);
    column->addWidget(new AccessBanner("Kalvoro не видит папку почты. Дайте полный доступ к диску.", &frame));
    auto* group = new SelectableGroup("Вложения", "Копии вложений из писем",
                                      {CleanupItem("/m/a.pdf", 2'400'000), CleanupItem("/m/b.zip", 800'000)},
                                      sel.binding(), nullptr, &frame);
    group->setExpanded(true);
    column->addWidget(group);
    column->addStretch(1);
    column->addWidget(new BottomBar(
        2'400'000, 1, false, "Удалить", [] {}, &frame));
    Look::setTextColor(&frame, Qt::white);
    frame.show();
    settle();
    // A picture of the widgets together; the only check is that the expanded group made its two
    // rows.
    savePng(&frame, "checklist");
    EXPECT_EQ(group->rowCount(), 2);
}

// ---------------------------------------------------------------- section screen

TEST(CleanupView, CardShows200RowsAndTheButtonFadesWithNothingTicked) {
    // 250 cache items of 2000 bytes, on by default, and two dev items off by default.
    GatedScans scans;
    scans.expect({makeCategory("caches", true, itemsOf("/c/", 250, 2000)),
                  makeCategory("dev", false, itemsOf("/d/", 2))});
    CleanupModel model;
    model.setScanFunction(scans.function());
    CleanupView view(&model);
    view.resize(1000, 760);
    // The view follows the model's state: intro before any scan, scanning at once after scan().
    EXPECT_EQ(view.scene(), CleanupView::Scene::intro);
    model.scan();
    EXPECT_EQ(view.scene(), CleanupView::Scene::scanning);
    scans.release(0);
    ASSERT_TRUE(waitFor([&] { return view.scene() == CleanupView::Scene::results; }));
    ASSERT_EQ(view.cards().size(), 2);
    CategoryCard* caches = view.cards()[0];
    CategoryCard* dev = view.cards()[1];
    EXPECT_TRUE(caches->headerCheckBox()->isChecked());
    EXPECT_FALSE(dev->headerCheckBox()->isChecked());
    caches->setExpanded(true);
    // A card shows at most 200 rows while its total covers all 250: 250 × 2000 = 500000 bytes.
    EXPECT_EQ(caches->rowCount(), 200);
    EXPECT_EQ(caches->totalText(), formatBytes(500'000));
    EXPECT_EQ(view.selectedTotalLabel()->text(), formatBytes(500'000));
    // Ticking one row of an unticked card leaves its box empty; the box then ticks all.
    dev->setExpanded(true);
    dev->rowCheckBox(0)->click();
    EXPECT_FALSE(dev->headerCheckBox()->isChecked());
    dev->headerCheckBox()->click();
    // 250 cache items plus both dev items: 252.
    EXPECT_EQ(model.selected().size(), 252);
    caches->headerCheckBox()->click();
    dev->headerCheckBox()->click();
    EXPECT_TRUE(model.selected().isEmpty());
    EXPECT_FALSE(view.cleanButton()->isEnabled()); // a disabled round button draws itself at 40 %
    // With nothing ticked asking to clean opens no confirmation.
    view.askToClean();
    EXPECT_FALSE(view.confirming());
}

// Expanded cards across a result change: the user unticks a row (or the guard refuses one item),
// moves the rest, and the list the card was drawn from shrinks under it.
TEST(CleanupView, ExpandedCardSurvivesTheMoveAndTheNextRound) {
    struct Case {
        const char* name;
        bool untickSecondRow;
        // Each case passes the moved URLs to finish; the logs item is added to every report.
        QStringList moved; // what the road reports as moved
        qint64 freed;
        int left; // rows of the card after the next scan
    };
    const QList<Case> cases = {
        {"unticked row stays", true, {"/c/0", "/c/2"}, 2'000'000, 1},
        {"refused item stays", false, {"/c/0", "/c/1"}, 2'000'000, 1},
        {"everything goes", false, {"/c/0", "/c/1", "/c/2"}, 3'000'000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatedScans scans;
        scans.expect({makeCategory("caches", true, itemsOf("/c/", 3, 1'000'000)),
                      makeCategory("logs", true, itemsOf("/l/", 1, 1'000'000))});
        QList<CleanupItem> rest = itemsOf("/c/", 3, 1'000'000);
        // The second scan lists what the move left of caches; logs was moved whole and does not
        // come back.
        rest.removeIf([&](const CleanupItem& i) { return c.moved.contains(i.url); });
        QList<CleanupCategory> second;
        // When nothing is left the second scan returns no category, which leads to the clean scene
        // instead of results.
        if (!rest.isEmpty()) second << makeCategory("caches", true, rest);
        scans.expect(second);
        HeldMove road;
        CleanupModel model;
        model.setScanFunction(scans.function());
        model.setMoveFunction(road.function());
        CleanupView view(&model);
        view.resize(1000, 760);
        view.show();
        model.scan();
        scans.release(0);
        ASSERT_TRUE(waitFor([&] { return view.scene() == CleanupView::Scene::results; }));
        CategoryCard* card = view.cards().at(0);
        card->expandButton()->click();
        ASSERT_EQ(card->rowCount(), 3);
        // The logs card is expanded too, so its expanded list also shrinks to nothing during the
        // move.
        view.cards().at(1)->expandButton()->click();
        if (c.untickSecondRow) {
            card->rowCheckBox(1)->click();
            EXPECT_FALSE(card->headerCheckBox()->isChecked());
        }
        view.cleanButton()->click();
        ASSERT_NE(view.confirmDialog(), nullptr);
        // Clicks the confirm dialog's move button, found by the start of its label.
        for (QAbstractButton* b : view.confirmDialog()->buttons())
            if (b->text().startsWith("Переместить")) b->click();
        ASSERT_TRUE(waitFor([&] { return road.calls == 1; }));
        Trash::Result r;
        r.moved = c.moved + QStringList{"/l/0"};
        road.finish(r);
        settle();
        ASSERT_EQ(view.scene(), CleanupView::Scene::done);
        // The logs item's 1000000 bytes add to what each case frees from caches.
        EXPECT_EQ(model.freed(), c.freed + 1'000'000);
        // Act again: the next round shows what is left.
        auto* again = view.sceneWidget()->findChild<QPushButton*>();
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->text(), "Проверить ещё раз");
        again->click();
        scans.release(1);
        const auto next = c.left > 0 ? CleanupView::Scene::results : CleanupView::Scene::clean;
        ASSERT_TRUE(waitFor([&] { return view.scene() == next; }));
        if (c.left == 0) continue;
        ASSERT_EQ(view.cards().size(), 1);
        view.cards().at(0)->expandButton()->click();
        EXPECT_EQ(view.cards().at(0)->rowCount(), c.left);
        // The item left over comes back ticked, since caches is on by default in the new scan.
        EXPECT_TRUE(view.cards().at(0)->rowCheckBox(0)->isChecked());
    }
}

// A card kept across a removal gets fewer items while expanded: its rows follow the new list.
TEST(SelectableGroup, ExpandedGroupFollowsAShorterList) {
    // A binding made of lambdas over a local set, which the test also changes directly.
    QSet<QString> ticked{"/g/0", "/g/1", "/g/2", "/g/3"};
    SelectionBinding binding{[&] { return ticked; }, [&](const QSet<QString>& s) { ticked = s; }};
    SelectableGroup group("Группа", "", itemsOf("/g/", 4), binding, {});
    // The expand button's accessible name, tooltip and description change with its state.
    EXPECT_EQ(group.expandButton()->accessibleName(), "Развернуть");
    group.expandButton()->click();
    ASSERT_EQ(group.rowCount(), 4);
    EXPECT_EQ(group.expandButton()->accessibleName(), "Свернуть");
    EXPECT_EQ(group.expandButton()->toolTip(), "Свернуть");
    EXPECT_EQ(group.expandButton()->accessibleDescription(), "Свернуть");
    group.rowCheckBox(3)->click();
    // A change made outside the group; setItems must read the selection afresh.
    ticked.remove("/g/0");
    // The list drops to two items: /g/1 stays ticked, /g/3 was unticked by the click above.
    group.setItems({CleanupItem("/g/1", 4096), CleanupItem("/g/3", 4096)});
    ASSERT_EQ(group.rowCount(), 2);
    EXPECT_TRUE(group.rowCheckBox(0)->isChecked());
    EXPECT_FALSE(group.rowCheckBox(1)->isChecked());
    EXPECT_FALSE(group.headerCheckBox()->isChecked());
    // The total covers only the two items left: 2 × 4096 = 8192.
    EXPECT_EQ(group.totalText(), formatBytes(8192));
}

TEST(CleanupView, ConfirmMoveDoneAndAlert) {
    GatedScans scans;
    scans.expect({makeCategory("caches", true, itemsOf("/c/", 3, 1'000'000))});
    HeldMove road;
    CleanupModel model;
    model.setScanFunction(scans.function());
    model.setMoveFunction(road.function());
    CleanupView view(&model);
    view.resize(1000, 760);
    model.scan();
    scans.release(0);
    ASSERT_TRUE(waitFor([&] { return view.scene() == CleanupView::Scene::results; }));
    // Three items of 1000000 bytes: the dialog's move button shows their 3000000 bytes.
    view.askToClean();
    ASSERT_TRUE(view.confirming());
    QMessageBox* box = view.confirmDialog();
    ASSERT_NE(box, nullptr);
    QStringList labels;
    QAbstractButton* move = nullptr;
    for (QAbstractButton* b : box->buttons()) {
        labels << b->text();
        if (b->text().startsWith("Переместить")) move = b;
    }
    // On failure all button labels are printed, joined by a bar.
    EXPECT_TRUE(labels.contains("Переместить · " + formatBytes(3'000'000))) << labels.join('|').toStdString();
    ASSERT_NE(move, nullptr);
    move->click();
    ASSERT_TRUE(waitFor([&] { return road.calls == 1; }));
    EXPECT_FALSE(view.confirming());
    // While the move runs the action is off.
    EXPECT_FALSE(view.cleanButton()->isEnabled());
    view.askToClean();
    EXPECT_FALSE(view.confirming());
    Trash::Result r;
    r.moved = {"/c/0", "/c/1"};
    // One failure with two moved: the done scene shows, with a report alert holding the error.
    r.errors = {"2: нет доступа"};
    road.finish(r);
    EXPECT_EQ(view.scene(), CleanupView::Scene::done);
    ASSERT_TRUE(view.report().has_value());
    EXPECT_TRUE(view.report()->contains("2: нет доступа"));
    ASSERT_NE(view.reportAlert(), nullptr);
    EXPECT_EQ(view.reportAlert()->windowTitle(), "Очистка");
    view.reportAlert()->buttons().first()->click();
    // Closing the alert clears the report.
    EXPECT_TRUE(waitFor([&] { return !view.report().has_value(); }));
}

TEST(CleanupView, RendersEveryScene) {
    Fixture fx;
    GatedScans scans;
    const QString h = fx.home();
    // Three categories that look real, for the screenshots; one name contains markup-like
    // characters and one is very long.
    scans.expect(
        {makeCategory("caches", true,
                      {CleanupItem(h + "/Library/Caches/com.apple.Safari", 412'000'000),
                       CleanupItem(h + "/Library/Caches/org.mozilla.firefox-very-long-name-of-a-cache-folder",
                                   88'000'000),
                       CleanupItem(h + "/Library/Caches/<b>жирный?<i>", 4096)}),
         makeCategory("logs", true, {CleanupItem(h + "/Library/Logs/DiagnosticReports", 12'000'000)}),
         makeCategory("dev", false, {CleanupItem(h + "/.npm/_cacache", 1'200'000'000)})});
    // Real titles for the picture.
    scans.gates[0]->result[0].title = "Кэши приложений";
    // The queued result is edited before the scan starts, so the scan returns the changed titles,
    // notes and symbols.
    scans.gates[0]->result[0].note = "Программы создадут их заново, когда понадобится.";
    scans.gates[0]->result[1].title = "Журналы (логи)";
    scans.gates[0]->result[1].note = "Текстовые отчёты программ. Нужны только при поиске ошибок.";
    scans.gates[0]->result[1].symbol = "doc.text";
    scans.gates[0]->result[2].title = "Кэши разработчика";
    scans.gates[0]->result[2].note =
        "npm, pip, Gradle, Yarn. Скачаются снова при следующей установке пакетов.";
    scans.gates[0]->result[2].symbol = "shippingbox";
    HeldMove road;
    CleanupModel model;
    model.setScanFunction(scans.function());
    model.setMoveFunction(road.function());
    QWidget frame;
    frame.resize(1000, 720);
    auto* bg = new SceneBackground(Panes::theme(Pane::cleanup), &frame);
    bg->setGeometry(frame.rect());
    auto* view = new CleanupView(&model, &frame);
    view->setGeometry(frame.rect());
    Look::setTextColor(view, Qt::white);
    frame.show();
    settle();
    savePng(&frame, "intro");
    // The intro scene's texts must appear in this order; the whole list is printed on failure.
    EXPECT_TRUE(showsInOrder(sceneTexts(view->sceneWidget()),
                             {"Файлы, которые программы создают «на время» и забывают убрать.", "archivebox",
                              "Кэши программ", "Создаются заново, когда понадобятся", "doc.text", "Журналы",
                              "Отчёты программ, нужны только при поиске ошибок", "hammer",
                              "Сборки Xcode и кэши разработчика", "Пересобираются и скачиваются снова",
                              "arrow.uturn.backward", "Всё — в Корзину",
                              "Пока Корзина не очищена, всё можно вернуть", "Найти мусор"}))
        << sceneTexts(view->sceneWidget()).join(" | ").toStdString();
    model.scan();
    // The scan reports progress before blocking on its gate, so files() > 0 shows the scanning
    // scene is live.
    ASSERT_TRUE(waitFor([&] { return model.files() > 0; }));
    savePng(&frame, "scanning");
    scans.release(0);
    ASSERT_TRUE(waitFor([&] { return view->scene() == CleanupView::Scene::results; }));
    view->cards()[0]->setExpanded(true);
    ASSERT_TRUE(waitFor([&] { return view->cards()[0]->rowCount() > 0; }));
    settle();
    savePng(&frame, "results");
    EXPECT_TRUE(showsInOrder(sceneTexts(view->sceneWidget()),
                             {"Найден мусор",
                              "Отметьте, что убрать. Рискованное (загрузки, кэши разработчика) не отмечено.",
                              "Проверить ещё раз", "выбрано к очистке", "Очистить"}))
        << sceneTexts(view->sceneWidget()).join(" | ").toStdString();
    view->askToClean();
    ASSERT_NE(view->confirmDialog(), nullptr);
    ASSERT_TRUE(waitFor([&] { return view->confirmDialog()->isVisible(); }));
    settle();
    savePng(view->confirmDialog(), "confirm");
    // The dialog is dismissed, then a move is started on the model directly rather than through
    // the view.
    view->confirmDialog()->reject();
    waitFor([&] { return !view->confirming(); });
    model.clean();
    Trash::Result r;
    // Everything sent is reported moved, leading to the done scene.
    r.moved = road.lastUrls;
    road.finish(r);
    ASSERT_TRUE(waitFor([&] { return view->scene() == CleanupView::Scene::done; }));
    settle();
    savePng(&frame, "done");
    EXPECT_TRUE(showsInOrder(sceneTexts(view->sceneWidget()),
                             {formatBytes(*model.freed()),
                              "Мусор перемещён в Корзину. Место освободится, когда вы её очистите.",
                              "Проверить ещё раз"}))
        << sceneTexts(view->sceneWidget()).join(" | ").toStdString();
    // The confirm screenshot is saved too, but only these four are checked.
    for (const char* n : {"intro", "scanning", "results", "done"})
        EXPECT_TRUE(QFileInfo::exists(QString("/var/tmp/kalvoro-cleanup/") + n + ".png"));
}

// A name given the width it asks for is shown whole, whatever the fraction of its advance.
TEST(ElidedLabel, ShowsItsWholeTextAtTheWidthItAsksFor) {
    // Names of several lengths and characters, at four font sizes, so fractional text widths are
    // covered.
    const QStringList names{QStringLiteral("report copy.pdf"), QStringLiteral("report (1).pdf"),
                            QStringLiteral("Снимок экрана 2026-12-01 в 10.15.32.png"),
                            QStringLiteral("com.example.notes2.plist"), QStringLiteral("IMG_0042 (2).HEIC")};
    for (int size : {11, 12, 13, 15}) {
        for (const QString& name : names) {
            ElidedLabel label(name);
            label.setFont(Look::font(size));
            const int width = label.sizeHint().width();
            // At the width from sizeHint, middle elision must return the name unchanged.
            EXPECT_EQ(QFontMetrics(label.font()).elidedText(name, Qt::ElideMiddle, width), name)
                << name.toStdString() << " at " << size << " in " << width;
        }
    }
}

// A name with a line break or a tab is shown on one line, the break as a space, in a label sized for
// that one line; the label still holds the real name, which is what is acted on.
TEST(ElidedLabel, BreaksAndTabsInANameShowAsSpacesOnOneLine) {
    struct Row {
        QString name;
        QString shown;
    };
    // \r\n becomes two spaces, one for each character; the paragraph separator counts as a break
    // too.
    const Row rows[] = {
        {QStringLiteral("kite\nnewline.jpg"), QStringLiteral("kite newline.jpg")},
        {QStringLiteral("old\r\nmac.txt"), QStringLiteral("old  mac.txt")},
        {QStringLiteral("cr\ronly.txt"), QStringLiteral("cr only.txt")},
        {QStringLiteral("tab\there.txt"), QStringLiteral("tab here.txt")},
        {QStringLiteral("para\u2029graph.txt"), QStringLiteral("para graph.txt")},
        {QStringLiteral("plain name.txt"), QStringLiteral("plain name.txt")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown.toStdString());
        EXPECT_EQ(oneLine(row.name), row.shown);
        // A label with the break and one with the spaces it should show are drawn and compared.
        ElidedLabel label(row.name);
        ElidedLabel expected(row.shown);
        for (ElidedLabel* l : {&label, &expected}) {
            l->setFont(Look::font(13));
            l->resize(l->sizeHint());
        }
        // The label keeps the real name; only the drawing changes.
        EXPECT_EQ(label.text(), row.name);
        ASSERT_EQ(label.sizeHint(), expected.sizeHint());
        QImage drawn(label.size(), QImage::Format_ARGB32_Premultiplied);
        QImage wanted(expected.size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        wanted.fill(Qt::transparent);
        label.render(&drawn);
        expected.render(&wanted);
        // Pixel for pixel the same drawing as the label holding the spaced text.
        EXPECT_EQ(drawn, wanted);
    }
}

// A journal that cannot be written names no item: it is never counted as one that stayed, and its
// line is shown even when many items did stay.
TEST(CleanupModel, AJournalThatMissedTheRemovalsIsNotCountedAsAnItem) {
    // The journal line is appended to errors like a failure but must not be counted as an item.
    const QString journal = QStringLiteral("Журнал действий: не удалось записать (нет места), эти удаления не вернуть из журнала");
    struct Case {
        int failed;
        std::optional<QString> expected;
    };
    // The text between the count and the listed failures.
    const QString heading = QStringLiteral(" — обычно их держат открытые программы:\n");
    // With no failures the message is the journal line alone; with one the count reads 1; with
    // seven, five are listed, the other two summed up, and the journal line comes last.
    const Case cases[] = {
        {0, journal},
        {1, QStringLiteral("Не удалось переместить 1 объект") + heading + QStringLiteral("0: занято\n") + journal},
        {7, QStringLiteral("Не удалось переместить 7 объектов") + heading +
                QStringLiteral("0: занято\n1: занято\n2: занято\n3: занято\n4: занято\n…и ещё 2\n") + journal},
    };
    for (const Case& c : cases) {
        Trash::Result r;
        r.moved = {QStringLiteral("/h/caches/moved")};
        for (int i = 0; i < c.failed; ++i)
            r.errors << QString("%1: занято").arg(i);
        r.errors << journal;
        r.journalMissed = true;
        // failedItems counts only the real failures, not the journal line.
        EXPECT_EQ(r.failedItems(), c.failed);
        EXPECT_EQ(CleanupModel::problemMessage(r), c.expected) << c.failed;
    }

    // The real road sets it: the journal file is a device where every write fails.
    Fixture fx;
    Fixture::mkdirs(ActionLog::shared().folder());
    // The journal file is made a device where every write fails, to test the real move.
    Fixture::fullDisk(ActionLog::shared().file());
    const QString a = Fixture::writeFile(fx.homePath(QStringLiteral("Library/Caches/a")), 10);
    // The move still moves the file; only the journal misses it, so no item is counted as failed.
    const Trash::Result r = Trash::move({a}, SafetyOperation::cleanup);
    EXPECT_EQ(r.moved, QStringList{a});
    EXPECT_TRUE(r.journalMissed);
    EXPECT_EQ(r.failedItems(), 0);
    const std::optional<QString> message = CleanupModel::problemMessage(r);
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->startsWith(QStringLiteral("Журнал действий: не удалось записать ("))) << message->toStdString();
}

// What the guard would refuse is listed with its reason and is never ticked, by the scan's defaults,
// a card's box or by hand; a card's box shows the rows it holds: ticked, empty, or partly ticked.
TEST(CleanupView, RefusedItemsStayUntickedAndABoxShowsItsRows) {
    Fixture fx;
    // The reason the refused item shows, for a file under the fake root's /System.
    const QString zone = QStringLiteral("системная зона (/System): эти файлы нужны macOS");
    const QString a = Fixture::writeFile(fx.homePath("Library/Caches/a"), 4096);
    const QString system = Fixture::writeFile(fx.rootPath("/System/Library/Caches/s"), 4096);
    const QString b = Fixture::writeFile(fx.homePath("Library/Caches/b"), 4096);
    GatedScans scans;
    // The system file sits between two home files in a category on by default.
    scans.expect({makeCategory("caches", true, {CleanupItem(a, 4096), CleanupItem(system, 4096), CleanupItem(b, 4096)}),
                  makeCategory("dev", false, itemsOf("/d/", 2))});
    CleanupModel model;
    model.setScanFunction(scans.function());
    CleanupView view(&model);
    view.resize(1000, 760);
    view.show();
    model.scan();
    scans.release(0);
    ASSERT_TRUE(waitFor([&] { return view.scene() == CleanupView::Scene::results; }));
    // The scan's defaults tick the two home files but not the refused one.
    EXPECT_EQ(model.selected(), (QSet<QString>{a, b}));
    EXPECT_EQ(model.refusal(system), zone);
    CategoryCard* caches = view.cards().at(0);
    CategoryCard* dev = view.cards().at(1);
    caches->setExpanded(true);
    QCheckBox* refused = caches->rowCheckBox(1);
    ASSERT_NE(refused, nullptr);
    EXPECT_FALSE(refused->isChecked());
    // The refused row is drawn unticked and disabled, with its reason shown next to it.
    EXPECT_FALSE(refused->isEnabled());
    QStringList texts;
    for (QLabel* l : caches->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Нельзя убрать: ") + zone)) << texts.join(u'|').toStdString();
    // Every item that may go is ticked: the box is ticked. Clearing and ticking it again leaves the
    // refused item out.
    EXPECT_EQ(caches->headerState(), Qt::Checked);
    EXPECT_TRUE(caches->headerCheckBox()->isChecked());
    caches->headerCheckBox()->click();
    EXPECT_TRUE(model.selected().isEmpty());
    caches->headerCheckBox()->click();
    EXPECT_EQ(model.selected(), (QSet<QString>{a, b}));
    // Ticking the refused item by hand changes nothing.
    model.setTicked(system, true);
    EXPECT_FALSE(model.selected().contains(system));

    // One row of two ticked: the box is drawn partly ticked, not empty; a click on it ticks all.
    settle();
    // A picture of the empty box, compared later with the partly ticked one.
    const QImage empty = dev->headerCheckBox()->grab().toImage();
    EXPECT_EQ(dev->headerState(), Qt::Unchecked);
    dev->setExpanded(true);
    dev->rowCheckBox(0)->click();
    settle();
    EXPECT_EQ(dev->headerState(), Qt::PartiallyChecked);
    EXPECT_FALSE(dev->isAllOn());
    // Its accessible description states that the box is partly ticked, and is cleared once it is
    // fully ticked.
    EXPECT_EQ(dev->headerCheckBox()->accessibleDescription(), QStringLiteral("отмечено частично"));
    EXPECT_NE(dev->headerCheckBox()->grab().toImage(), empty);
    dev->headerCheckBox()->click();
    EXPECT_EQ(dev->headerState(), Qt::Checked);
    // A click on a partly ticked box ticks all of dev, and the caches ticks stay.
    EXPECT_EQ(model.selected(), (QSet<QString>{a, b, "/d/0", "/d/1"}));
    EXPECT_TRUE(dev->headerCheckBox()->accessibleDescription().isEmpty());
}
