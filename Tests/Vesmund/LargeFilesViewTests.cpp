/*
 * Exercises the large-files section through its model, its view and the main window, driving each
 * search with a fixed list rather than a walk of the disk. Most tests build a Fixture, plug a
 * search made by returning into the model and wait until scanning() clears. A shared Gate holds a
 * search mid-run, so a test can look at the searching scene, start a newer search, cancel, or
 * destroy the model before the late result arrives. The move tests read the action journal back
 * line by line to count what was recorded. The window tests save a screenshot of each state.
 */
#include "Fixture.h"
#include "Gate.h"
#include "LargeFilesView.h"
#include "RootView.h"
#include "Shared.h"
#include "Shots.h"
#include "UiWait.h"
#include "VesmundApp.h"

#include "ActionLog.h"
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

// Declaring PrintTo inside Qt's namespace lets gtest find it by argument-dependent lookup for
// QString, so a failed QString comparison prints the text in quotes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Counts back from the current UTC time, so "days ago" is measured from when the test runs, the
// same clock the old filter and the rows compare against.
QDateTime daysAgo(int days) {
    return QDateTime::currentDateTimeUtc().addDays(-days);
}

// A missing modified or used date stays nullopt, which the old filter and the row date treat as
// undated.
LargeFile file(const QString& url, qint64 size, std::optional<QDateTime> modified = std::nullopt,
               std::optional<QDateTime> used = std::nullopt) {
    return {url, size, modified, used};
}

// A search the test releases when it wants, returning a fixed list.
LargeFilesModel::Search returning(QList<LargeFile> files, std::shared_ptr<Gate> gate = nullptr) {
    // The list and gate are captured by value, so the search keeps its own copies however long the
    // gate holds it.
    return [files, gate](const QString&, qint64 minSize, ScanProgress& p) {
        // Every search checks the minimum size the model asks for: 52428800 is 50 × 1024 × 1024,
        // matching the "от 50 МБ" in the view's subtitle.
        EXPECT_EQ(minSize, 52428800);
        p.setPhase(QStringLiteral("Ищу большие файлы…"));
        // Progress is reported before the gate is waited on, so a held search already shows a
        // phase and a count; the view tests wait for count() > 0 to catch the searching scene.
        p.add(int(files.size()), 1);
        // With a gate the search blocks here until the test calls release, and only then returns
        // its list; without one it returns at once.
        if (gate) gate->wait();
        return files;
    };
}

// Files as a home might hold them: old, recently opened, undated, a name that looks like markup.
QList<LargeFile> sample(const Fixture& fx) {
    // The tests rely on row i showing sample()[i]. Under the old filter the .iso (700 days), the
    // .MOV (used 1200 days ago, later than its 1900-day change) and the talk (1500 days) qualify;
    // the .zip (90 days), the .pak (1 day) and the undated .dmg do not.
    return {
        file(fx.homePath("Downloads/Ubuntu 24.04 desktop amd64.iso"), 6'200'000'000, daysAgo(700)),
        file(fx.homePath("Movies/Отпуск 2019/IMG_2041.MOV"), 2'300'000'000, daysAgo(1900), daysAgo(1200)),
        file(fx.homePath("Documents/Archive/backup-photos.zip"), 880'000'000, daysAgo(90)),
        file(fx.homePath("Downloads/<b>не жирный<b>.dmg"), 120'000'000),
        file(fx.homePath("Projects/game/build/assets.pak"), 64'000'000, daysAgo(2), daysAgo(1)),
        file(fx.homePath("Видео/Конференции/2021/Запись конференции разработчиков, второй день, полная "
                         "версия без сокращений и с вопросами из зала.mp4"),
             60'000'000, daysAgo(1500)),
    };
}

// Runs one search to completion; the wait fails the test if scanning() never clears.
void scanAndWait(LargeFilesModel& model) {
    model.scan();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
}

// Sizes and shows the widget only when it is not on screen yet, so a window the test has sized
// keeps its size. Delivering pending deferred deletes first removes widgets queued with
// deleteLater, such as a dismissed dialog, before the shot.
void save(QWidget& w, const char* name) {
    if (!w.isVisible()) {
        w.resize(1000, 700);
        w.show();
    }
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    saveShot(w, QStringLiteral("large-") + QString::fromLatin1(name), 0);
}

} // namespace

TEST(LargeFilesModel, SearchRunsInTheBackgroundAndAcceptsOnlyTheCurrentResult) {
    Fixture fx;
    LargeFilesModel model;
    model.setSearch(returning({file("/a", 300), file("/b", 200)}));
    scanAndWait(model);
    EXPECT_TRUE(model.scannedOnce());
    ASSERT_EQ(model.files().size(), 2);
    // A ticked file gives the next search a selection to clear.
    model.setTicked("/a", true);

    // A second search empties the selection at once; a third replaces it, and the second's late
    // result is dropped.
    auto gate = std::make_shared<Gate>();
    model.setSearch(returning({file("/stale", 1)}, gate));
    model.scan();
    EXPECT_TRUE(model.scanning());
    EXPECT_TRUE(model.selected().isEmpty());
    EXPECT_EQ(model.files().size(), 2); // kept, but hidden behind the scanning scene
    // The held search's progress record is kept so the test can see it cancelled once a newer
    // search starts.
    const auto staleRecord = model.progress();
    model.setSearch(returning({file("/fresh", 5)}));
    model.scan();
    // Starting the third search cancels the second's record even though that search is still
    // blocked on the gate.
    EXPECT_TRUE(staleRecord->isCancelled());
    // The third search is not held, so scanning ends with its result while the second is still
    // blocked.
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    // Releasing the stale search lets its list arrive late; after draining, the model must still
    // hold only "/fresh".
    gate->release();
    drain();
    ASSERT_EQ(model.files().size(), 1);
    EXPECT_EQ(model.files()[0].url, QStringLiteral("/fresh"));
}

TEST(LargeFilesModel, StoppingKeepsTheEarlierResultOrTheIntroduction) {
    Fixture fx;
    LargeFilesModel model;
    auto gate = std::make_shared<Gate>();
    model.setSearch(returning({file("/never", 1)}, gate));
    model.scan();
    // Cancelling before any search has finished leaves the model unscanned and empty, and the
    // result released afterwards is dropped.
    model.cancel();
    EXPECT_FALSE(model.scanning());
    gate->release();
    drain();
    EXPECT_FALSE(model.scannedOnce());
    EXPECT_TRUE(model.files().isEmpty());

    model.setSearch(returning({file("/kept", 1)}));
    scanAndWait(model);
    // A finished result followed by a cancelled search: the cancelled search's late list must not
    // replace "/kept".
    auto gate2 = std::make_shared<Gate>();
    model.setSearch(returning({file("/dropped", 1)}, gate2));
    model.scan();
    model.cancel();
    gate2->release();
    drain();
    ASSERT_EQ(model.files().size(), 1);
    EXPECT_EQ(model.files()[0].url, QStringLiteral("/kept"));
}

TEST(LargeFilesModel, OldFilterUsesTheLaterDateAndSelectionCoversHiddenFiles) {
    Fixture fx;
    LargeFilesModel model;
    // The filter takes the later of the two dates: "/old" at 400 days is old; "/recent" changed
    // 800 days ago but used 300 ago is not; "/undated" has no date and is hidden; "/usedOld", used
    // 366 days ago, is old.
    model.setSearch(
        returning({file("/old", 400, daysAgo(400)), file("/recent", 300, daysAgo(800), daysAgo(300)),
                   file("/undated", 200), file("/usedOld", 100, std::nullopt, daysAgo(366))}));
    scanAndWait(model);
    model.setTicked("/recent", true);
    model.setTicked("/old", true);
    model.setOnlyOld(true);
    QStringList visible;
    for (const LargeFile& f : model.visible())
        visible << f.url;
    EXPECT_EQ(visible, (QStringList{"/old", "/usedOld"}));
    EXPECT_EQ(model.selectedSize(), 700); // the hidden "/recent" still counts
    EXPECT_EQ(model.selected().size(), 2);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The cut is exactly 31536000 seconds (365 × 86400): a file that age is not old, one a second
    // older is.
    EXPECT_FALSE(LargeFilesModel::isOld(now.addSecs(-31536000), now));
    EXPECT_TRUE(LargeFilesModel::isOld(now.addSecs(-31536001), now));
}

namespace {

// Reads the ActionLog file as one JSON object per line, skipping blank lines; a file that cannot
// be opened gives an empty list.
QList<QJsonObject> journal() {
    QList<QJsonObject> out;
    QFile f(ActionLog::shared().file());
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
}

int journalCount(const QString& kind) {
    int n = 0;
    for (const QJsonObject& o : journal())
        n += o.value("kind").toString() == kind;
    return n;
}

} // namespace

TEST(LargeFilesModel, MovesEveryTickedFileOnceAndReportsTheFirstFiveProblems) {
    Fixture fx;
    const QString a = Fixture::writeFile(fx.homePath("Downloads/installer.iso"), 4096);
    const QString b = Fixture::writeFile(fx.homePath("Movies/film.mkv"), 4096);
    // a is 500 days old and b 10 days, so the old filter below leaves only a in view.
    QList<LargeFile> found{file(a, 900, daysAgo(500)), file(b, 800, daysAgo(10))};
    // Each file is written and then removed, so it stays in the found list but is missing from
    // disk when the move runs; sizes 100 down to 94 sort them after a and b.
    for (int i = 0; i < 7; ++i) {
        // Files that vanish between the search and the move.
        const QString gone =
            Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/gone%1.bin").arg(i)), 10);
        QFile::remove(gone);
        found << file(gone, 100 - i);
    }
    LargeFilesModel model;
    model.setSearch(returning(found));
    scanAndWait(model);
    QSet<QString> all;
    for (const LargeFile& f : found)
        all.insert(f.url);
    // Ticks all nine at once: a, b and the seven vanished files.
    model.setSelected(all);
    model.setOnlyOld(true); // hides all but the first: the move still covers every ticked file

    int diskChanges = 0;
    // The connection is bound to this local receiver, so it is dropped when the test returns;
    // exactly one disk-changed signal is expected for the whole batch.
    QObject receiver;
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, &receiver,
                     [&] { ++diskChanges; });
    std::optional<QString> error;
    int calls = 0;
    // trashSelected returns true when it starts a move; the callback later gets nullopt on success
    // or the error text.
    ASSERT_TRUE(model.trashSelected([&](const std::optional<QString>& e) {
        error = e;
        ++calls;
    }));
    EXPECT_TRUE(model.moving());
    // A second press while the first move runs must not send the same files again.
    EXPECT_FALSE(model.trashSelected([&](const std::optional<QString>&) { ++calls; }));
    // Draining after the first callback lets any queued duplicate arrive, so calls == 1 proves the
    // rejected second press sent nothing.
    ASSERT_TRUE(waitFor([&] { return calls > 0; }));
    drain();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(model.moving());

    EXPECT_FALSE(QFile::exists(a));
    EXPECT_FALSE(QFile::exists(b));
    ASSERT_TRUE(error.has_value());
    // Seven failures give five named lines plus one closing "…и ещё 2" line, six in all.
    const QStringList lines = error->split(u'\n');
    // Five of the seven, and how many more.
    ASSERT_EQ(lines.size(), 6);
    for (const QString& line : lines.mid(0, 5))
        EXPECT_TRUE(line.startsWith(QStringLiteral("gone"))) << line.toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("…и ещё 2"));
    // The seven vanished files stay listed and ticked; a and b leave both the list and the
    // selection.
    EXPECT_EQ(model.files().size(), 7);
    EXPECT_EQ(model.selected().size(), 7); // the failed ones stay ticked
    EXPECT_FALSE(model.selected().contains(a));
    EXPECT_EQ(diskChanges, 1);
    // Every refusal or failure reached the journal, and nothing was journalled twice.
    EXPECT_EQ(journalCount("trashed"), 2);
    EXPECT_EQ(journalCount("refused") + journalCount("failed"), 7);
}

TEST(LargeFilesView, ThreeStatesHeaderBarAndTicks) {
    Fixture fx;
    LargeFilesModel model;
    LargeFilesView view(&model);
    // Before any scan the view shows its introduction.
    EXPECT_EQ(view.state(), LargeFilesView::State::intro);
    const QList<LargeFile> found = sample(fx);
    auto gate = std::make_shared<Gate>();
    model.setSearch(returning(found, gate));
    model.scan();
    EXPECT_EQ(view.state(), LargeFilesView::State::searching);
    // Waiting on count() while the gate holds the search observes the searching scene with
    // progress shown.
    ASSERT_TRUE(waitFor([&] { return model.count() > 0; }));
    gate->release();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    EXPECT_EQ(view.state(), LargeFilesView::State::results);

    qint64 total = 0;
    for (const LargeFile& f : found)
        total += f.size;
    // The subtitle counts all six files and their summed size.
    EXPECT_EQ(view.subtitle(), QStringLiteral("6 файлов от 50 МБ · ") + formatBytes(total));
    ASSERT_EQ(view.rows().size(), 6);
    // With nothing ticked the trash button is disabled, and clicking it opens no confirmation.
    EXPECT_FALSE(view.trashButton()->isEnabled());
    view.trashButton()->click();
    EXPECT_EQ(view.confirmation(), nullptr);

    // Rows 0 and 2 are the .iso and the .zip.
    view.rows()[0]->checkBox()->click();
    view.rows()[2]->checkBox()->click();
    EXPECT_EQ(model.selected(), (QSet<QString>{found[0].url, found[2].url}));
    EXPECT_TRUE(view.trashButton()->isEnabled());
    EXPECT_EQ(view.selectedSizeText(), formatBytes(found[0].size + found[2].size));
    EXPECT_EQ(view.selectedCountText(), QStringLiteral("выбрано · 2 файла"));

    view.oldSegment()->click();
    EXPECT_TRUE(model.onlyOld());
    // Only three of the six pass the one-year filter (see sample); the ticked .zip stays ticked
    // while hidden, so the count below still reads two.
    ASSERT_EQ(view.rows().size(), 3); // the .iso, the .MOV and the talk; the .zip (ticked) is hidden
    EXPECT_EQ(view.subtitle(), QStringLiteral("6 файлов от 50 МБ · ") + formatBytes(total));
    EXPECT_EQ(view.selectedCountText(), QStringLiteral("выбрано · 2 файла"));
    // Clear empties the whole selection, the hidden .zip included, so after returning to all files
    // no row is ticked.
    view.clearButton()->click();
    EXPECT_TRUE(model.selected().isEmpty());
    view.allSegment()->click();
    for (LargeFileRow* row : view.rows())
        EXPECT_FALSE(row->checkBox()->isChecked());

    // The confirmation names the count and size of all ticked files.
    view.rows()[1]->checkBox()->click();
    view.trashButton()->click();
    ASSERT_NE(view.confirmation(), nullptr);
    EXPECT_EQ(view.confirmation()->text(), QStringLiteral("Переместить 1 файл в Корзину?"));
    EXPECT_EQ(view.confirmation()->informativeText(), QStringLiteral("Их можно будет вернуть из Корзины."));
    QStringList buttons;
    for (QAbstractButton* b : view.confirmation()->buttons())
        buttons << b->text();
    // The move button carries the size of the one ticked file, the .MOV.
    EXPECT_TRUE(buttons.contains(QStringLiteral("Переместить · ") + formatBytes(found[1].size)));
    view.confirmation()->reject();
    QCoreApplication::processEvents();
    // Rejecting the dialog leaves the single tick in place.
    EXPECT_EQ(model.selected().size(), 1); // dismissing does nothing else
}

TEST(LargeFilesView, PressingTheActionTwiceWhileMovingSendsTheItemsOnce) {
    Fixture fx;
    const QString a = Fixture::writeFile(fx.homePath("Downloads/a.iso"), 4096);
    LargeFilesModel model;
    model.setSearch(returning({file(a, 4096)}));
    LargeFilesView view(&model);
    scanAndWait(model);
    model.setTicked(a, true);
    // confirmTrash starts the move without a dialog; from then the trash button is disabled and
    // clicking it opens nothing.
    view.confirmTrash();
    EXPECT_FALSE(view.trashButton()->isEnabled());
    view.trashButton()->click();
    EXPECT_EQ(view.confirmation(), nullptr);
    // A second confirmTrash during the move must send nothing more: one journal entry, no failure
    // alert, and an empty list afterwards.
    view.confirmTrash();
    ASSERT_TRUE(waitFor([&] { return !model.moving(); }));
    drain();
    EXPECT_EQ(journal().size(), 1);
    EXPECT_EQ(view.failureAlert(), nullptr);
    EXPECT_TRUE(model.files().isEmpty());
}

TEST(LargeFileRow, DateIsRelativeAndAmberExactlyAfterAYear) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case {
        std::optional<QDateTime> modified;
        bool amber;
    } cases[] = {{now.addSecs(-31536000), false}, {now.addSecs(-31536001), true}, {now.addDays(-3), false}};
    for (const Case& c : cases) {
        LargeFileRow row(file("/home/u/a.bin", 60 * 1024 * 1024, c.modified), false, {}, now);
        EXPECT_FALSE(row.dateText().isEmpty());
        EXPECT_EQ(row.dateColor() == LargeFileRow::amber, c.amber) << row.dateText().toStdString();
    }
    // A three-day-old file reads "3 дня назад"; an undated file shows no date text at all.
    LargeFileRow dated(file("/home/u/a.bin", 1, now.addDays(-3)), false, {}, now);
    EXPECT_EQ(dated.dateText(), QStringLiteral("3 дня назад"));
    LargeFileRow undated(file("/home/u/b.bin", 1), false, {}, now);
    EXPECT_TRUE(undated.dateText().isEmpty());
}

TEST(LargeFilesView, RendersInTheWindow) {
    Fixture fx;
    VesmundApp::applyLook(*qApp);
    MainWindow window(nullptr);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.resize(1180, 760);
    window.show();
    // The pane is switched and its background themed before the first shot, so the intro shot
    // shows the large-files scene.
    window.root()->setPane(Pane::large);
    window.root()->background()->setTheme(Panes::theme(Pane::large), false);
    LargeFilesModel* model = window.root()->largeModel();
    save(window, "intro");

    auto gate = std::make_shared<Gate>();
    model->setSearch(returning(sample(fx), gate));
    model->scan();
    ASSERT_TRUE(waitFor([&] { return model->count() > 0; }));
    save(window, "scanning");
    gate->release();
    ASSERT_TRUE(waitFor([&] { return !model->scanning(); }));
    // By now the list is the sample in order, so these tick the .iso and the .zip.
    model->setTicked(model->files()[0].url, true);
    model->setTicked(model->files()[2].url, true);
    save(window, "results");
    model->setOnlyOld(true);
    save(window, "old");

    // Once the pane is shown the root's screen is the large-files view; qobject_cast gives null
    // otherwise and the assert stops the test.
    auto* view = qobject_cast<LargeFilesView*>(window.root()->screen());
    ASSERT_NE(view, nullptr);
    // askToTrash opens the confirmation for the two ticked files without pressing the button.
    view->askToTrash();
    ASSERT_NE(view->confirmation(), nullptr);
    save(*view->confirmation(), "confirm");
    view->confirmation()->reject();
    // The error holds two lines, one with a name that looks like markup, so the shot records how
    // the alert shows such text.
    view->setError(QStringLiteral("gone1.bin: Файла уже нет\n<b>x</b>.dmg: Нет доступа"));
    ASSERT_NE(view->failureAlert(), nullptr);
    save(*view->failureAlert(), "alert");
    // Accepting the alert and processing events clears failureAlert.
    view->failureAlert()->accept();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->failureAlert(), nullptr);
}

TEST(LargeFilesModel, GoingAwayDuringASearchCancelsItQuietly) {
    Fixture fx;
    auto gate = std::make_shared<Gate>();
    std::shared_ptr<ScanProgress> record;
    {
        LargeFilesModel model;
        model.setSearch(returning({file("/late", 1)}, gate));
        model.scan();
        record = model.progress();
    }
    // Destroying the model cancelled the progress record, which outlives it through the shared
    // pointer.
    EXPECT_TRUE(record->isCancelled());
    gate->release();
    drain(); // the late result finds no one and is dropped
}

// At the narrowest window the header's long title, the 300-wide picker and the button share one row:
// none may be drawn over another, and the section may not push the sidebar narrower.
TEST(LargeFilesView, AtTheNarrowestWindowTheHeaderOverlapsNothingAndTheSidebarKeepsItsWidth) {
    Fixture fx;
    VesmundApp::applyLook(*qApp);
    MainWindow window(nullptr);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    window.root()->setPane(Pane::large);
    LargeFilesModel* model = window.root()->largeModel();
    model->setSearch(returning(sample(fx)));
    scanAndWait(*model);
    auto* sidebar = window.findChild<QWidget*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr);
    // The sidebar is measured at the window's opening size, before shrinking.
    const int sidebarWidth = sidebar->width();
    // The window cannot go below its minimum, so this asks for the smallest size it allows.
    window.resize(1, 1); // as small as the window may get
    settle();
    ASSERT_LE(window.root()->width(), 1080);
    EXPECT_GE(sidebar->width(), sidebarWidth);

    QWidget* view = window.root()->screen();
    ASSERT_NE(view, nullptr);
    // Maps each widget's origin into the view's coordinates so rectangles from different parents
    // can be compared.
    const auto rectOf = [&](QWidget* w) { return QRect(w->mapTo(view, QPoint(0, 0)), w->size()); };
    QLabel* title = nullptr;
    for (QLabel* l : view->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("Большие и старые файлы") && l->isVisible()) title = l;
    QAbstractButton *old = nullptr, *again = nullptr;
    for (QAbstractButton* b : view->findChildren<QAbstractButton*>()) {
        if (!b->isVisible()) continue;
        if (b->text() == QStringLiteral("Не открывали больше года")) old = b;
        if (b->text() == QStringLiteral("Найти снова")) again = b;
    }
    ASSERT_TRUE(title && old && again);
    // The title's rectangle is cut to the width of its text, since the label may stretch under the
    // picker while its letters do not.
    const QRect titleText(
        rectOf(title).topLeft(),
        QSize(std::min(title->width(), title->fontMetrics().horizontalAdvance(title->text())),
              title->height()));
    EXPECT_FALSE(rectOf(old).intersects(rectOf(again)));
    EXPECT_FALSE(titleText.intersects(rectOf(old)));
    // The "find again" button must lie wholly inside the view, not clipped at its edge.
    EXPECT_TRUE(view->rect().contains(rectOf(again)));
    save(window, "narrow");
}
