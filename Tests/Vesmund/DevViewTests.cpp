/*
 * Tests for the developer-projects section: the DevModel that searches for build and dependency
 * folders, the DevView that walks through the intro, scanning, results and done scenes, and the
 * DevArtifactRow for each found folder. Most tests give the model a fixed search built by
 * `returning`, sometimes held back by a Gate so the scanning scene can be checked mid-search. Some
 * tests run the real search over files created in the Fixture home instead. Moves to the Trash
 * either go through the real path, are injected with setMoveFunction, or are made to fail by
 * listing folders that do not exist, so the done scene and the problem alert can be checked. The
 * last test saves screenshots of each scene in the main window.
 */
#include "ActionLog.h"
#include "Checklist.h"
#include "Fixture.h"
#include "Gate.h"
#include "Keys.h"
#include "LeftoversAndDev.h"
#include "Platform/SystemPaths.h"
#include "RootView.h"
#include "SceneTexts.h"
#include "Shared.h"
#include "Shots.h"
#include "UiWait.h"
#include "VesmundApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

// gtest looks this overload up by argument-dependent lookup in QString's namespace, so failing
// EXPECT_EQ on QString values prints the quoted text instead of raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Sizes in the tests are whole mebibytes, so expected totals like 9 * MiB can be compared exactly
// with selectedSize and freed.
constexpr qint64 MiB = 1024 * 1024;

// The current time is rebuilt from whole seconds, so milliseconds are dropped before the days are
// subtracted. For example, daysAgo(200) gives a UTC time 200 days back with a zero millisecond
// part.
QDateTime daysAgo(int days) {
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC).addDays(-days);
}

// The project name is the last component of the folder's parent. For example,
// "/h/old/node_modules" has the parent path "/h/old", so the project is "old". By default the
// artifact is auto-safe and of the Node.js dependencies kind.
DevArtifact artifact(const QString& url, qint64 size, std::optional<QDateTime> touched, bool autoSafe = true,
                     const QString& kind = QStringLiteral("Зависимости Node.js")) {
    return {url, QFileInfo(QFileInfo(url).path()).fileName(), kind, size, touched, autoSafe};
}

// A search that returns a fixed list, after the test opens `gate` when one is given.
DevModel::Search returning(QList<DevArtifact> found, std::shared_ptr<Gate> gate = nullptr) {
    // The progress always reports the list's length and a fixed 3 MiB, whatever the artifacts' own
    // sizes. Tests therefore wait for files() == found.size() and bytes() == 3 * MiB. Because add
    // runs before the gate wait, those figures are already reported while the search is held.
    return [found, gate](const QString&, ScanProgress& p) {
        p.add(int(found.size()), 3 * MiB);
        if (gate) gate->wait();
        return found;
    };
}

// The ASSERT_TRUE only leaves this helper, not the calling test, so a timed-out scan still lets
// the test go on to its later checks.
void scanAndWait(DevModel& model) {
    model.scan();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
}

// posix_fallocate reserves real blocks instead of leaving a sparse file, so the file takes up the
// given size on disk. A failed open or allocation is recorded with EXPECT, and the path is still
// returned.
QString allocated(const QString& path, qint64 size) {
    Fixture::mkdirs(QFileInfo(path).path());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::posix_fallocate(fd, 0, size), 0);
    ::close(fd);
    return path;
}

// Returns the first button whose text starts with the prefix. It gives nullptr when no button
// matches or when the match is not a QPushButton.
QPushButton* buttonTitled(QMessageBox* box, const QString& prefix) {
    for (QAbstractButton* b : box->buttons())
        if (b->text().startsWith(prefix)) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// The widget is resized and shown only when it is hidden, so a window the caller has already sized
// and shown keeps its size. Posted deferred deletes are flushed before the shot, so widgets
// already scheduled for deletion do not appear in it.
void save(QWidget& w, const char* name) {
    if (!w.isVisible()) {
        w.resize(1000, 700);
        w.show();
    }
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    saveShot(w, QStringLiteral("dev-") + QString::fromLatin1(name), 0);
}

} // namespace

// Of the five, only the first is both stale and auto-safe. "target" is old but not auto-safe, one
// is 3 days old, one has no date, and the edge one is 60 seconds younger than 7776000 seconds, so
// it is not stale. The selection is therefore the single 9 MiB folder.
TEST(DevModel, OnlyStaleUnambiguousArtifactsStartTicked) {
    Fixture fx;
    const QList<DevArtifact> found{
        artifact("/h/old/node_modules", 9 * MiB, daysAgo(200)),
        artifact("/h/rust/target", 8 * MiB, daysAgo(400), false, QStringLiteral("Сборка Rust/Java")),
        artifact("/h/new/node_modules", 7 * MiB, daysAgo(3)),
        artifact("/h/undated/.venv", 6 * MiB, std::nullopt),
        artifact("/h/edge/__pycache__", 5 * MiB, QDateTime::currentDateTimeUtc().addSecs(-7776000 + 60)),
    };
    DevModel model;
    model.setSearch(returning(found));
    scanAndWait(model);
    EXPECT_TRUE(model.scannedOnce());
    EXPECT_EQ(model.items(), found);
    EXPECT_EQ(model.selected(), QSet<QString>{"/h/old/node_modules"});
    EXPECT_EQ(model.selectedSize(), 9 * MiB);

    // A new scan replaces the ticks with the pre-selection again.
    model.setTicked("/h/new/node_modules", true);
    // Ticking and unticking before a rescan makes the selection differ from the pre-selection, so
    // the check after the scan shows that the ticks were reset rather than kept.
    model.setTicked("/h/old/node_modules", false);
    scanAndWait(model);
    EXPECT_EQ(model.selected(), QSet<QString>{"/h/old/node_modules"});
}

// Checks the intro's texts in order, including its icon names. An empty search is held by a gate
// to check the scanning scene, then released, and the empty results must leave the clean button
// disabled.
TEST(DevView, ScenesInOrderAndAnEmptyResult) {
    Fixture fx;
    DevModel model;
    DevView view(&model);
    EXPECT_EQ(view.scene(), DevView::Scene::intro);
    EXPECT_TRUE(showsInOrder(
        sceneTexts(view.introScene()),
        {"Проекты разработчика",
         "node_modules, сборки, кэши и окружения в ваших проектах. Всё это восстанавливается одной командой.",
         "shippingbox", "Зависимости и сборки", "Node.js, Next.js, Rust, Java, Swift, Python, CocoaPods",
         "checkmark.shield", "Только в проектах", "«build» и «dist» — только если проект сам их игнорирует",
         "clock", "Старые отмечены", "Проекты, которые не трогали больше 3 месяцев", "Найти"}));

    auto gate = std::make_shared<Gate>();
    model.setSearch(returning({}, gate));
    view.introScene()->button()->click();
    EXPECT_EQ(view.scene(), DevView::Scene::scanning);
    // The empty list reports 0 items but still the fixed 3 MiB from `returning`. These are the
    // figures the counter line must show while the gate holds the search.
    ASSERT_TRUE(waitFor([&] { return model.files() == 0 && model.bytes() == 3 * MiB; }));
    EXPECT_EQ(view.scanningScene()->phaseText(), QStringLiteral("Ищу проекты…"));
    EXPECT_EQ(view.scanningScene()->counterText(), QStringLiteral("0 объектов · ") + formatBytes(3 * MiB));
    gate->release();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    EXPECT_EQ(view.scene(), DevView::Scene::results);
    EXPECT_EQ(view.subtitle(),
              QStringLiteral("0 папок · ") + formatBytes(0) + QStringLiteral(" · отмечены старые проекты"));
    EXPECT_TRUE(view.rows().isEmpty());
    EXPECT_FALSE(view.bottomBar()->button()->isEnabled());
    EXPECT_EQ(view.bottomBar()->button()->text(), QStringLiteral("Убрать"));
    // With nothing selected, clicking the disabled button must not open a confirmation.
    view.bottomBar()->button()->click();
    EXPECT_EQ(view.confirmation(), nullptr);
}

// A new search counts from zero: the scanning scene never shows the last search's figures.
TEST(DevView, ANewSearchCountsFromZero) {
    Fixture fx;
    DevModel model;
    DevView view(&model);
    auto first = std::make_shared<Gate>();
    model.setSearch(returning({artifact("/h/p/node_modules", 2 * MiB, daysAgo(1))}, first));
    model.scan();
    // The first search's figures, 1 item and 3 MiB, are reached before its gate opens, so a stale
    // counter would be visible if the new search did not reset it.
    ASSERT_TRUE(waitFor([&] { return model.files() == 1 && model.bytes() == 3 * MiB; }));
    first->release();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));

    auto second = std::make_shared<Gate>();
    model.setSearch(returning({}, second));
    // Counters are checked right after the click, before the second search is released, so zero
    // must come from the new scan starting and not from the second search's own progress.
    view.againButton()->click();
    ASSERT_EQ(view.scene(), DevView::Scene::scanning);
    EXPECT_EQ(model.files(), 0);
    EXPECT_EQ(model.bytes(), 0);
    EXPECT_EQ(view.scanningScene()->counterText(), ScanningScene::counterLine(0, 0));
    second->release();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
}

TEST(DevView, StopShowsWhatWasFoundSoFar) {
    Fixture fx;
    DevModel model;
    DevView view(&model);
    // A search that finds one folder, then goes on until it is stopped.
    model.setSearch([](const QString&, ScanProgress& p) {
        p.add(1, 2 * MiB);
        while (!p.isCancelled())
            QThread::msleep(2);
        return QList<DevArtifact>{artifact("/h/p/node_modules", 2 * MiB, daysAgo(1))};
    });
    model.scan();
    ASSERT_TRUE(waitFor([&] { return model.files() == 1; }));
    ASSERT_NE(view.scanningScene()->cancelButton(), nullptr);
    view.scanningScene()->cancelButton()->click();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    EXPECT_EQ(view.scene(), DevView::Scene::results);
    ASSERT_EQ(view.rows().size(), 1);
    EXPECT_EQ(view.rows()[0]->artifact().url, QStringLiteral("/h/p/node_modules"));
}

// Runs the real search over fixture projects. A package.json project has 3 MiB in node_modules,
// and a Cargo.toml project has 5 MiB in target, with both marker files dated a year back. The test
// covers ticking, cancelling and confirming the move, the disk-change signal, restoring from the
// action log and searching again.
TEST(DevView, FindTickMoveAndPutBackFromTheJournal) {
    Fixture fx;
    const QString web = fx.homePath("code/web");
    Fixture::writeFile(web + QStringLiteral("/package.json"), QByteArray("{}"));
    allocated(web + QStringLiteral("/node_modules/left-pad/index.js"), 3 * MiB);
    const QString rust = fx.homePath("code/engine");
    Fixture::writeFile(rust + QStringLiteral("/Cargo.toml"), QByteArray("[package]"));
    allocated(rust + QStringLiteral("/target/debug/engine"), 5 * MiB);
    Fixture::setTimes(web + QStringLiteral("/package.json"), daysAgo(365));
    Fixture::setTimes(rust + QStringLiteral("/Cargo.toml"), daysAgo(365));
    const QString nm = web + QStringLiteral("/node_modules");
    const QString target = rust + QStringLiteral("/target");

    DevModel model; // the real search over the fixture home
    DevView view(&model);
    int diskChanges = 0;
    QObject receiver;
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, &receiver,
                     [&] { ++diskChanges; });
    scanAndWait(model);
    ASSERT_EQ(view.rows().size(), 2);
    // target is listed first because its 5 MiB is more than node_modules' 3 MiB. It has the stale
    // date colour but is not ticked, like the non-auto-safe Rust build in the model test.
    EXPECT_EQ(view.rows()[0]->artifact().url, target); // largest first
    EXPECT_EQ(model.selected(), QSet<QString>{nm});    // the old "target" is not ticked
    EXPECT_EQ(view.rows()[0]->dateColor(), DevArtifactRow::staleColor);
    EXPECT_FALSE(view.rows()[0]->checkBox()->isChecked());
    EXPECT_TRUE(view.rows()[1]->checkBox()->isChecked());
    EXPECT_EQ(view.bottomBar()->countText(), QStringLiteral("выбрано · 1"));

    view.rows()[0]->checkBox()->click();
    EXPECT_EQ(model.selected(), (QSet<QString>{nm, target}));
    const qint64 both = model.selectedSize();
    EXPECT_EQ(view.bottomBar()->sizeText(), formatBytes(both));

    // Escape in the confirmation cancels; Return moves, as in every move to the Trash.
    view.bottomBar()->button()->click();
    ASSERT_NE(view.confirmation(), nullptr);
    EXPECT_EQ(view.confirmation()->text(), QStringLiteral("Переместить папки сборки в Корзину?"));
    EXPECT_EQ(
        view.confirmation()->informativeText(),
        QStringLiteral("Исходный код не трогаем. Зависимости вернутся при следующей установке или сборке."));
    ASSERT_NE(buttonTitled(view.confirmation(), QStringLiteral("Переместить · ") + formatBytes(both)),
              nullptr);
    // Escape must close the confirmation without moving anything and without emitting
    // vesmundDiskChanged, which the counter checks below.
    pressKey(view.confirmation(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return view.confirmation() == nullptr; }));
    EXPECT_TRUE(QFileInfo::exists(nm));
    EXPECT_EQ(diskChanges, 0);

    view.bottomBar()->button()->click();
    ASSERT_NE(view.confirmation(), nullptr);
    pressKey(view.confirmation(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return view.scene() == DevView::Scene::done; }));
    drain();
    EXPECT_FALSE(QFileInfo::exists(nm));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo::exists(web + QStringLiteral("/package.json")));
    EXPECT_EQ(model.freed(), both);
    EXPECT_TRUE(model.items().isEmpty());
    EXPECT_TRUE(model.selected().isEmpty());
    // One disk-change signal for the whole move, not one per folder.
    EXPECT_EQ(diskChanges, 1);
    EXPECT_EQ(view.noteAlert(), nullptr);
    EXPECT_TRUE(
        showsInOrder(sceneTexts(view.doneScene()),
                     {formatBytes(both),
                      "Папки сборки перемещены в Корзину. В проекте всё вернётся командой установки или "
                      "сборки.",
                      "Проверить ещё раз"}));

    // Both are journalled under the section's operation and come back from there.
    int restored = 0;
    // Scans the last 10 log entries and keeps only the trashed ones. A restore result of
    // std::nullopt counts as success here, and the two folders' files must then be back in place.
    for (const ActionLog::Entry& e : ActionLog::shared().entries(10)) {
        if (e.kind != ActionLog::Kind::trashed) continue;
        EXPECT_EQ(e.operation, QStringLiteral("Проекты разработчика"));
        EXPECT_EQ(ActionLog::shared().restore(e), std::nullopt);
        ++restored;
    }
    EXPECT_EQ(restored, 2);
    EXPECT_TRUE(QFileInfo::exists(nm + QStringLiteral("/left-pad/index.js")));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/debug/engine")));

    // "Проверить ещё раз" finds them again.
    view.doneScene()->button()->click();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    EXPECT_EQ(view.scene(), DevView::Scene::results);
    EXPECT_EQ(model.items().size(), 2);
}

// The seven folders under the fixture home are never created, so every move fails. The alert lists
// five failures plus a line "…и ещё 2" for the other two, which makes 6 lines. Failed folders stay
// listed and ticked.
TEST(DevView, ProblemsShowTheFirstFiveLinesAndStayTicked) {
    Fixture fx;
    QList<DevArtifact> found;
    for (int i = 0; i < 7; ++i)
        found << artifact(fx.homePath(QStringLiteral("gone%1/node_modules").arg(i)), (10 - i) * MiB,
                          daysAgo(300));
    DevModel model;
    model.setSearch(returning(found));
    DevView view(&model);
    scanAndWait(model);
    EXPECT_EQ(model.selected().size(), 7);
    view.confirmClean();
    // Checked straight after confirmClean, before the move's result arrives.
    EXPECT_FALSE(view.bottomBar()->button()->isEnabled()); // while the move runs
    ASSERT_TRUE(waitFor([&] { return view.noteAlert() != nullptr; }));
    EXPECT_EQ(view.scene(), DevView::Scene::done);
    EXPECT_EQ(model.freed(), 0);
    EXPECT_EQ(view.noteAlert()->text(), QStringLiteral("Проекты"));
    // Five of the seven, and how many more.
    EXPECT_EQ(view.noteAlert()->informativeText().split(u'\n').size(), 6);
    EXPECT_TRUE(view.noteAlert()->informativeText().endsWith("…и ещё 2"));
    EXPECT_EQ(model.selected().size(), 7);
    EXPECT_EQ(model.items().size(), 7);
    view.noteAlert()->accept();
    settle();
    // Accepting the alert clears the view's note.
    EXPECT_EQ(view.note(), std::nullopt);
}

// The done scene tells the last move: moving the folders that stayed ticked once more (what its move
// button does) shows what that move freed.
TEST(DevView, TheDoneSceneTellsTheLastMove) {
    Fixture fx;
    const QList<DevArtifact> found{artifact("/h/a/node_modules", 4 * MiB, daysAgo(300)),
                                   artifact("/h/b/node_modules", 2 * MiB, daysAgo(300))};
    DevModel model;
    model.setSearch(returning(found));
    int calls = 0;
    // The injected move reports an error on its first call and moves /h/a on its second. The
    // result is delivered queued on the context object, so completion arrives later, like an
    // asynchronous move.
    model.setMoveFunction([&calls](const QStringList&, const QList<QStringList>&, QObject* context,
                                   std::function<void(const Trash::Result&)> done) {
        Trash::Result r;
        if (calls++ == 0)
            r.errors << QStringLiteral("node_modules: занято");
        else
            r.moved << QStringLiteral("/h/a/node_modules");
        QMetaObject::invokeMethod(context, [done, r] { done(r); }, Qt::QueuedConnection);
    });
    DevView view(&model);
    scanAndWait(model);
    view.confirmClean();
    ASSERT_TRUE(waitFor([&] { return view.scene() == DevView::Scene::done; }));
    EXPECT_EQ(model.freed(), 0);
    EXPECT_TRUE(showsInOrder(sceneTexts(view.doneScene()), {formatBytes(0)}));
    ASSERT_TRUE(waitFor([&] { return view.noteAlert() != nullptr; }));
    view.noteAlert()->accept();
    settle();

    view.confirmClean();
    // The second move frees exactly /h/a's 4 MiB, and the done scene must show that figure rather
    // than the first move's 0.
    ASSERT_TRUE(waitFor([&] { return model.freed() == 4 * MiB; }));
    settle();
    EXPECT_EQ(view.scene(), DevView::Scene::done);
    EXPECT_TRUE(showsInOrder(sceneTexts(view.doneScene()), {formatBytes(4 * MiB)}));
}

// The list keeps which folder it found: a build folder replaced under the same name after the search
// (a fresh install by another process) is not moved, the section says why, and it stays ticked.
TEST(DevView, AFolderReplacedAfterTheSearchIsNotMoved) {
    Fixture fx;
    const QString web = fx.homePath("code/web");
    Fixture::writeFile(web + QStringLiteral("/package.json"), QByteArray("{}"));
    Fixture::setTimes(web + QStringLiteral("/package.json"), daysAgo(365));
    const QString nm = web + QStringLiteral("/node_modules");
    allocated(nm + QStringLiteral("/left-pad/index.js"), 3 * MiB);
    DevModel model;
    DevView view(&model);
    scanAndWait(model);
    ASSERT_EQ(model.selected(), QSet<QString>{nm});

    // Kept aside, so the newcomer cannot take over its inode number.
    ASSERT_TRUE(QFile::rename(nm, nm + QStringLiteral(".aside")));
    const QString fresh = Fixture::writeFile(nm + QStringLiteral("/react/index.js"), QByteArray("fresh"));

    view.confirmClean();
    ASSERT_TRUE(waitFor([&] { return view.noteAlert() != nullptr; }));
    EXPECT_EQ(view.noteAlert()->informativeText(),
              QStringLiteral("node_modules: на месте проверенного файла теперь другой, Kalvoro ничего не тронул"));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    // Nothing may reach the Trash, the fresh file must survive, and the folder stays ticked.
    EXPECT_TRUE(QDir(Platform::userTrashFiles()).isEmpty());
    EXPECT_EQ(model.freed(), 0);
    EXPECT_EQ(model.selected(), QSet<QString>{nm});
}

TEST(DevArtifactRow, AgeColourUsesTheSameBoundaryAsTheTicks) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The boundary is strict. Exactly 7776000 seconds old is not stale, one second more is stale,
    // and an hour is not stale. The row's colour and DevArtifact::isStale must agree in each case.
    for (const auto& [seconds, stale] : {std::pair{7776000, false}, {7776001, true}, {3600, false}}) {
        const DevArtifact a = artifact("/h/p/node_modules", 2 * MiB, now.addSecs(-seconds));
        DevArtifactRow row(a, false, {}, now);
        EXPECT_EQ(row.dateColor() == DevArtifactRow::staleColor, stale) << seconds;
        EXPECT_EQ(a.isStale(now), stale);
        EXPECT_FALSE(row.dateText().isEmpty());
    }
    // An undated artifact shows no date text.
    DevArtifactRow undated(artifact("/h/p/node_modules", 2 * MiB, std::nullopt), false, {}, now);
    EXPECT_TRUE(undated.dateText().isEmpty());
}

// Projects of one name in two places are told apart by the full path: tooltip and accessible
// description of the row.
TEST(DevArtifactRow, CarriesItsFullPath) {
    const QString url = "/home/u/work/site/node_modules";
    DevArtifactRow row(artifact(url, MiB, std::nullopt), false, {}, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(row.toolTip(), url);
    QCheckBox* tick = row.findChild<QCheckBox*>();
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(tick->accessibleDescription(), url);
}

// A project with a very long name (a folder name of 255 bytes) shortens its name: the row still fits
// a narrow list, and its kind, date, size and reveal button stay in sight.
TEST(DevArtifactRow, AVeryLongProjectNameLeavesTheRestInSight) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    DevArtifact a = artifact("/h/p/node_modules", 2 * MiB, now.addSecs(-3600));
    a.project = QString(255, u'L');
    DevArtifactRow row(a, false, {}, now);
    const int width = 600;
    EXPECT_LE(row.minimumSizeHint().width(), width);
    row.resize(width, row.sizeHint().height());
    row.show();
    settle();
    QStringList seen;
    for (QLabel* label : row.findChildren<QLabel*>()) {
        // The long name label is skipped, since it is the one allowed to shorten.
        if (label->text() == a.project) continue;
        seen << label->text();
        const QRect inRow(label->mapTo(&row, QPoint(0, 0)), label->size());
        EXPECT_TRUE(row.rect().contains(inRow)) << label->text().toStdString();
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    }
    EXPECT_TRUE(seen.contains(formatBytes(a.size)));
    EXPECT_TRUE(seen.contains(a.kind));
    QAbstractButton* reveal = row.findChild<QAbstractButton*>();
    // The first button found is the fallback. A button with the matching accessible name replaces
    // it, and the last match wins.
    for (QAbstractButton* b : row.findChildren<QAbstractButton*>())
        if (b->accessibleName() == QStringLiteral("Показать в Finder")) reveal = b;
    ASSERT_NE(reveal, nullptr);
    EXPECT_TRUE(row.rect().contains(QRect(reveal->mapTo(&row, QPoint(0, 0)), reveal->size())));
}

// A short project name keeps its kind right beside it: the name is never widened to fit a shortening.
TEST(DevArtifactRow, AShortProjectNameKeepsItsKindBesideIt) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    DevArtifact a = artifact("/h/web/node_modules", 2 * MiB, now.addSecs(-3600));
    a.project = QStringLiteral("w");
    DevArtifactRow row(a, false, {}, now);
    row.resize(600, row.sizeHint().height());
    row.show();
    settle();
    ElidedLabel* name = nullptr;
    for (ElidedLabel* l : row.findChildren<ElidedLabel*>())
        if (l->text() == a.project) name = l;
    QLabel* kind = nullptr;
    for (QLabel* l : row.findChildren<QLabel*>())
        if (l->text() == a.kind) kind = l;
    ASSERT_TRUE(name && kind);
    EXPECT_LE(name->width(), name->sizeHint().width());
    EXPECT_LE(kind->x() - (name->x() + name->width()), 6);
}

// A date shown relative to now moves on with the clock while the list stays on screen: "9 секунд
// назад" does not stay so minutes later.
TEST(DevView, RelativeDatesMoveOnWithTheClock) {
    Fixture fx;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    QDateTime clock = start;
    // Injects a controllable clock for relative dates. It is reset with an empty function at the
    // end, so later tests use the real time.
    RelativeDates::setClock([&clock] { return clock; });
    DevModel model;
    model.setSearch(returning({artifact(fx.homePath("site/node_modules"), MiB, start.addSecs(-9))}));
    DevView view(&model);
    view.resize(1000, 700);
    view.show();
    scanAndWait(model);
    settle();
    ASSERT_EQ(view.rows().size(), 1);
    EXPECT_EQ(view.rows()[0]->dateText(), "9 секунд назад");
    // Moving the clock 5 minutes on and calling tick must refresh the text of the row already on
    // screen.
    clock = start.addSecs(5 * 60);
    RelativeDates::shared().tick();
    EXPECT_EQ(view.rows()[0]->dateText(), "5 минут назад");
    RelativeDates::setClock({});
}

// Drives the real main window through each scene of the dev pane and saves a screenshot of each
// one, plus the confirmation and the alert.
TEST(DevView, RendersInTheWindow) {
    Fixture fx;
    VesmundApp::applyLook(*qApp);
    MainWindow window(nullptr);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.resize(1180, 760);
    window.show();
    window.root()->setPane(Pane::dev);
    window.root()->background()->setTheme(Panes::theme(Pane::dev), false);
    DevModel* model = window.root()->devModel();
    save(window, "intro");

    auto gate = std::make_shared<Gate>();
    // Covers a stale auto-safe folder, a non-auto-safe Rust build, a recent one, a long path, a
    // name with angle-bracket text and an undated folder. The gate keeps the search open for the
    // scanning screenshot.
    model->setSearch(
        returning({artifact(fx.homePath("Projects/shop-frontend/node_modules"), 812 * MiB, daysAgo(240)),
                   artifact(fx.homePath("Projects/engine/target"), 640 * MiB, daysAgo(400), false,
                            QStringLiteral("Сборка Rust/Java")),
                   artifact(fx.homePath("Projects/<b>site</b>/.next"), 96 * MiB, daysAgo(2), true,
                            QStringLiteral("Сборка Next.js")),
                   artifact(fx.homePath("Work/ml/experiments/very/long/path/to/the/project/.venv"), 430 * MiB,
                            daysAgo(30), true, QStringLiteral("Окружение Python")),
                   artifact(fx.homePath("Work/app/Pods"), 55 * MiB, std::nullopt, true,
                            QStringLiteral("Зависимости CocoaPods"))},
                  gate));
    model->scan();
    ASSERT_TRUE(waitFor([&] { return model->files() > 0; }));
    save(window, "scanning");
    gate->release();
    ASSERT_TRUE(waitFor([&] { return !model->scanning(); }));
    save(window, "results");

    auto* view = qobject_cast<DevView*>(window.root()->screen());
    ASSERT_NE(view, nullptr);
    view->askToClean();
    ASSERT_NE(view->confirmation(), nullptr);
    save(*view->confirmation(), "confirm");
    view->confirmation()->reject();
    // After the confirmation is rejected, confirmClean moves the folders directly. None of the
    // listed paths exist in the fixture home, so the move fails and the alert appears for the done
    // and alert screenshots.
    view->confirmClean();
    ASSERT_TRUE(waitFor([&] { return view->noteAlert() != nullptr; }));
    save(window, "done");
    save(*view->noteAlert(), "alert");
    view->noteAlert()->accept();
}
