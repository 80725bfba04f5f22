/*
 * Tests for the duplicate finder's model and view. Each test hands the model a canned search
 * through setSearch, built by returning, which skips the disk, reports some progress and can hang
 * on a Gate until the test releases it. Other helpers run a scan or a move to the end
 * (scanAndWait, trashAndWait), read the action journal back as JSON lines and save screenshots.
 * Together they check which scan may publish, which copies get ticked, how the guard keeps one
 * copy of each group, how problems are listed and how the view moves between its scenes.
 */
#include "ActionLog.h"
#include "Duplicates.h"
#include "Fixture.h"
#include "Gate.h"
#include "PhotoFixtures.h"
#include "Shared.h"
#include "Shots.h"
#include "UiWait.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

// Gives gtest a readable quoted printout of a QString in failed comparisons; it sits in Qt's
// namespace so argument-dependent lookup finds it next to QString.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Builds a copy with one fixed timestamp. inProject marks a copy the search never ticks, and
// freeable overrides the bytes it adds to selectedSize: freeable 0 adds nothing, no freeable adds
// the full size.
DupFile copy(const QString& url, qint64 size, bool inProject = false, std::optional<qint64> freeable = {}) {
    DupFile f{url, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC), size};
    f.inProject = inProject;
    f.freeable = freeable;
    return f;
}

// The search only returns the given groups; mode, folder and minSize go to seen as the scan passed
// them. The lambda captures by value, so the groups and the shared gate outlive the caller's
// locals while a scan thread still holds the search.
DuplicatesModel::Search returning(QList<DuplicateGroup> groups, std::shared_ptr<Gate> gate = nullptr,
                                  std::function<void(DupMode, const QString&, qint64)> seen = {}) {
    return [groups, gate, seen](DupMode mode, const QString& folder, qint64 minSize, ScanProgress& p) {
        if (seen) seen(mode, folder, minSize);
        // The phase and the add(3, 300) make model.files() non-zero during a scan, which the
        // scanning screenshot waits for.
        p.setPhase(QStringLiteral("Ищу файлы…"));
        p.add(3, 300);
        // Blocks the scan here until the test calls release, so a second scan or a cancel can
        // happen while this one is still running.
        if (gate) gate->wait();
        return groups;
    };
}

void scanAndWait(DuplicatesModel& model) {
    model.scan();
    // ASSERT inside a void helper only leaves the helper; the calling test goes on after a
    // timeout.
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
}

QList<QJsonObject> journal() {
    // One JSON object per non-blank line of the log file. A missing file gives an empty list, and
    // a line that does not parse gives an empty object.
    QList<QJsonObject> out;
    QFile f(ActionLog::shared().file());
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
}

void save(QWidget& w, const char* name) {
    // Only an unshown widget is resized to 1000×700, so a window already on screen keeps its size
    // between shots.
    if (!w.isVisible()) {
        w.resize(1000, 700);
        w.show();
    }
    settle();
    // Flushes pending deleteLater calls so widgets of a scene already left do not appear in the
    // shot.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    saveShot(w, QStringLiteral("duplicates-") + QString::fromLatin1(name), 0);
}

std::optional<QString> trashAndWait(DuplicatesModel& model) {
    std::optional<QString> note;
    bool called = false;
    // The callback receives the note the view would show. It stays nullopt for a move with nothing
    // to report, as after a second move with nothing ticked.
    EXPECT_TRUE(model.trashSelected([&](const std::optional<QString>& n) {
        note = n;
        called = true;
    }));
    // Waits for the callback and then drains, so model and disk are settled before the caller
    // checks them.
    EXPECT_TRUE(waitFor([&] { return called; }));
    drain();
    return note;
}

} // namespace

// The raw values are the display strings. Every mode must survive the round trip, and the lookup
// is case-sensitive: the lower-case spelling is rejected.
TEST(DupMode, RawValues) {
    EXPECT_EQ(rawValue(DupMode::exact), QStringLiteral("Файлы"));
    EXPECT_EQ(rawValue(DupMode::folders), QStringLiteral("Папки"));
    EXPECT_EQ(rawValue(DupMode::similar), QStringLiteral("Похожие фото"));
    for (DupMode m : allDupModes())
        EXPECT_EQ(dupModeFromRawValue(rawValue(m)), m);
    EXPECT_FALSE(dupModeFromRawValue(QStringLiteral("файлы")).has_value());
}

TEST(DuplicatesModel, OnlyTheNewestSearchPublishesAndTicksAllButOriginals) {
    Fixture fx;
    DuplicatesModel model;
    // Defaults: the home folder and a lower bound of 1 MiB (1024 × 1024 = 1048576 bytes).
    EXPECT_EQ(model.folder(), fx.home());
    EXPECT_EQ(model.minSize(), 1048576);
    const QList<DuplicateGroup> first = {{"g1", 10, {copy("/x/a", 10), copy("/x/b", 10)}}};
    const QList<DuplicateGroup> second = {
        {"g2", 20, {copy("/y/a", 20), copy("/y/b", 20, true), copy("/y/c", 20, false, 0)}}};
    auto gate = std::make_shared<Gate>();
    QList<std::tuple<DupMode, QString, qint64>> calls;
    // Only this first search records its arguments; the second search has no seen callback.
    model.setSearch(returning(first, gate, [&](DupMode m, const QString& f, qint64 s) {
        calls.append({m, f, s});
    }));
    model.setMinSize(102400);
    model.scan();
    model.setMinSize(10485760); // a change during the search does not reach it
    model.setSearch(returning(second));
    model.scan(); // the first is cancelled and its result dropped
    // This returns once the second search has finished, while the first is still held at its gate.
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    // The first search now returns g1 late; its groups must not replace g2.
    gate->release();
    drain();
    ASSERT_EQ(calls.size(), 1);
    // The search got the size in force when scan was called, 102400, not the later 10485760.
    EXPECT_EQ(std::get<2>(calls[0]), 102400);
    ASSERT_EQ(model.groups().size(), 1);
    EXPECT_EQ(model.groups()[0].id, "g2");
    EXPECT_TRUE(model.scannedOnce());
    // The first copy and the copy inside a project stay unticked.
    EXPECT_EQ(model.selected(), (QSet<QString>{"/y/c"}));
    // /y/c is the only ticked copy, and its freeable of 0 gives a total of 0. Ticking /y/a, which
    // has no freeable, adds its full 20 bytes.
    EXPECT_EQ(model.selectedSize(), 0); // its freeable size is 0
    model.setTicked("/y/a", true);
    EXPECT_EQ(model.selectedSize(), 20);

    // Similar photos: nothing is ticked.
    model.setMode(DupMode::similar);
    scanAndWait(model);
    EXPECT_EQ(model.resultMode(), DupMode::similar);
    EXPECT_TRUE(model.selected().isEmpty());

    // Stopping: nothing is published afterwards.
    auto gate2 = std::make_shared<Gate>();
    model.setSearch(returning(first, gate2));
    model.setMode(DupMode::exact);
    model.scan();
    // cancel ends scanning at once, before the gated search returns.
    model.cancel();
    EXPECT_FALSE(model.scanning());
    gate2->release();
    drain();
    // The cancelled scan publishes nothing, and resultMode still names the last published result.
    EXPECT_TRUE(model.groups().isEmpty());
    EXPECT_EQ(model.resultMode(), DupMode::similar);
}

TEST(DuplicatesModel, KeepsOneCopyOfEveryGroupThroughTheGuardTheTrashAndTheJournal) {
    Fixture fx;
    const QString d = fx.homePath("Dups");
    QList<DuplicateGroup> groups;
    QSet<QString> all;
    // Two groups of three real 4096-byte files, so the trash and the journal work on disk.
    for (int g = 0; g < 2; ++g) {
        DuplicateGroup group{QString("g%1").arg(g), 4096, {}};
        for (int i = 0; i < 3; ++i) {
            const QString f = Fixture::writeFile(d + QString("/g%1/c%2").arg(g).arg(i), 4096);
            group.files << copy(f, 4096);
            all.insert(f);
        }
        groups << group;
    }
    DuplicatesModel model;
    model.setSearch(returning(groups));
    scanAndWait(model);
    int diskChanges = 0;
    // The lambda is tied to receiver, so the connection ends with the test and does not count
    // signals from later tests.
    QObject receiver;
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, &receiver,
                     [&] { ++diskChanges; });
    // Every copy of both groups ticked: the first of each stays.
    model.setSelected(all);
    const auto note = trashAndWait(model);
    EXPECT_EQ(note, QStringLiteral("В 2 группах были отмечены все копии — по одной оставлено."));
    for (const DuplicateGroup& g : groups) {
        EXPECT_TRUE(QFile::exists(g.files[0].url));
        EXPECT_FALSE(QFile::exists(g.files[1].url));
        EXPECT_FALSE(QFile::exists(g.files[2].url));
    }
    // Each group is down to one file, so no group is left to show.
    EXPECT_TRUE(model.groups().isEmpty()); // one file left in each
    // The held-back copies are no longer ticked: a second move cannot take the last copy.
    EXPECT_TRUE(model.selected().isEmpty());
    // A move of several files sends one disk-change signal, not one per file.
    EXPECT_EQ(diskChanges, 1);
    int trashed = 0;
    // Each journal entry carries the same operation name; the entries of kind trashed must add up
    // to the four moved files.
    for (const QJsonObject& o : journal()) {
        trashed += o.value("kind").toString() == "trashed";
        EXPECT_EQ(o.value("operation").toString(), QStringLiteral("Дубли"));
    }
    EXPECT_EQ(trashed, 4);
    // A second move with nothing ticked moves nothing.
    EXPECT_EQ(trashAndWait(model), std::nullopt);
    for (const DuplicateGroup& g : groups)
        EXPECT_TRUE(QFile::exists(g.files[0].url));
}

// Ticking a folder that holds every copy of a group counts as ticking them all, so that group is
// held back whole. A second group of deleted files makes enough failures to cut the problem list
// short.
TEST(DuplicatesModel, AFolderAboveEveryCopyIsHeldBackAndProblemsAreListed) {
    Fixture fx;
    const QString d = fx.homePath("Tree");
    QList<DuplicateGroup> groups;
    DuplicateGroup g{"g", 10, {}};
    for (int i = 0; i < 3; ++i)
        g.files << copy(Fixture::writeFile(d + QString("/sub/c%1").arg(i), 10), 10);
    groups << g;
    DuplicateGroup gone{"gone", 10, {}};
    // The nine files are written and deleted at once, so each copy is missing when the move runs.
    for (int i = 0; i < 9; ++i) {
        const QString f = Fixture::writeFile(fx.homePath(QString("Gone/f%1").arg(i)), 10);
        QFile::remove(f);
        gone.files << copy(f, 10);
    }
    groups << gone;
    DuplicatesModel model;
    model.setSearch(returning(groups));
    scanAndWait(model);
    QSet<QString> sel{d + "/sub"};
    // Indexes 1 to 7 leave copies 0 and 8 unticked. The guard has nothing to hold back in that
    // group, and the seven missing files become seven problems.
    for (int i = 1; i < 8; ++i)
        sel.insert(gone.files[i].url);
    model.setSelected(sel);
    const auto note = trashAndWait(model);
    ASSERT_TRUE(note.has_value());
    // The held-back note and the problem list are separated by a blank line.
    const QStringList parts = note->split(QStringLiteral("\n\n"));
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0], QStringLiteral("В 1 группе были отмечены все копии — одна оставлена."));
    const QStringList lines = parts[1].split(u'\n');
    EXPECT_EQ(lines[0], QStringLiteral("Не удалось переместить:"));
    // Five of the problems, and how many more.
    EXPECT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.last(), QStringLiteral("…и ещё 2"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(QFile::exists(g.files[i].url));
    // Nothing moved: the folder's copies are held back and the other files are gone, so both
    // groups remain.
    EXPECT_EQ(model.groups().size(), 2); // nothing moved
}

// A copy whose name holds a line break is told on one line: the alert never shows it as two items.
TEST(DuplicatesModel, AProblemWithANameOfTwoLinesIsOneLine) {
    Fixture fx;
    DuplicateGroup g{"g", 10, {}};
    // The second name holds a line break. Only it is ticked, since the first copy is the original.
    for (const char* name : {"kept.bin", "two\nlines.bin"})
        g.files << copy(Fixture::writeFile(fx.homePath(QStringLiteral("Copies/") + QString::fromUtf8(name)), 10), 10);
    DuplicatesModel model;
    model.setSearch(returning({g}));
    scanAndWait(model);
    ASSERT_EQ(model.selected(), QSet<QString>{g.files[1].url});
    // The ticked copy is deleted before the move so it comes back as a problem; the break in its
    // name is shown as a space.
    ASSERT_TRUE(QFile::remove(g.files[1].url));
    EXPECT_EQ(trashAndWait(model),
              QStringLiteral("Не удалось переместить:\ntwo lines.bin: файла уже нет на месте"));
}

// Walks the view through its intro controls, a running scan, a results list, the confirmation
// dialog and the empty scene.
TEST(DuplicatesView, IntroControlsResultsAndEmptyScene) {
    Fixture fx;
    DuplicatesModel model;
    DuplicatesView view(&model);
    EXPECT_EQ(view.state(), DuplicatesView::State::intro);
    EXPECT_EQ(view.folderButton()->text(), QStringLiteral("Домашняя папка"));
    EXPECT_EQ(view.sizePicker()->currentText(), QStringLiteral("от 1 МБ"));
    EXPECT_EQ(view.introScene()->button()->accessibleName(), QStringLiteral("Найти дубли"));
    save(view, "intro-files");
    // Segment 2 is similar photos, which hides the size picker; segment 1 shows it again.
    view.modeSegments()[2]->click();
    EXPECT_EQ(model.mode(), DupMode::similar);
    EXPECT_EQ(view.introScene()->button()->accessibleName(), QStringLiteral("Найти похожие"));
    EXPECT_TRUE(view.sizePicker()->isHidden());
    save(view, "intro-similar");
    view.modeSegments()[1]->click();
    EXPECT_FALSE(view.sizePicker()->isHidden());
    view.sizePicker()->setCurrentIndex(3);
    // setCurrentIndex does not emit activated, which QComboBox emits only for user picks, so the
    // test emits it to act as the user. Index 3 gives 100 MiB (100 × 1048576 = 104857600).
    emit view.sizePicker()->activated(3);
    EXPECT_EQ(model.minSize(), 104857600);
    save(view, "intro-folders");

    const QString a = fx.homePath("Pictures/a.jpg"), b = fx.homePath("Backup/a.jpg");
    const QList<DuplicateGroup> groups = {
        {"g", 2000000, {copy(a, 2000000), copy(b, 2000000)}},
        {"h", 500, {DupFile{fx.homePath("x/y.txt"), std::nullopt, 500}, copy(fx.homePath("z/y.txt"), 500)}}};
    auto gate = std::make_shared<Gate>();
    model.setSearch(returning(groups, gate));
    model.setMode(DupMode::exact);
    model.scan();
    EXPECT_EQ(view.state(), DuplicatesView::State::searching);
    // The gated search has already reported its progress, so the screenshot catches a live count.
    ASSERT_TRUE(waitFor([&] { return model.files() > 0; }));
    save(view, "scanning");
    gate->release();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    EXPECT_EQ(view.state(), DuplicatesView::State::results);
    EXPECT_EQ(view.headerTitle(), QStringLiteral("Найдены дубли"));
    // The subtitle adds the spare copies of each group: 2000000 from g and 500 from h, 2000500 in
    // all.
    EXPECT_EQ(view.subtitle(), QStringLiteral("2 группы · можно освободить до ") + formatBytes(2000500));
    ASSERT_EQ(view.cardCount(), 2);
    EXPECT_EQ(view.cardHeader(0),
              QStringLiteral("2 копии · ") + formatBytes(2000000) + QStringLiteral(" каждая"));
    ASSERT_EQ(view.rows(0).size(), 2);
    EXPECT_EQ(view.rows(0)[0]->badge(), QStringLiteral("оригинал"));
    EXPECT_EQ(view.rows(0)[1]->badge(), QString());
    EXPECT_TRUE(view.rows(1)[0]->dateText().isEmpty()); // no date, none shown
    // Only the non-original copy in each group is ticked by the search, which gives the count of
    // two.
    EXPECT_FALSE(view.rows(0)[0]->checkBox()->isChecked());
    EXPECT_TRUE(view.rows(0)[1]->checkBox()->isChecked());
    EXPECT_EQ(view.selectedCountText(), QStringLiteral("выбрано · 2 файла"));
    save(view, "results");

    view.clearButton()->click();
    // With nothing ticked the trash button is disabled.
    EXPECT_FALSE(view.trashButton()->isEnabled());
    view.rows(0)[1]->checkBox()->click();
    EXPECT_EQ(view.selectedCountText(), QStringLiteral("выбрано · 1 файл"));
    view.clearButton()->click();
    // Mark-all ticks every copy but the originals, two files here.
    view.markAllButton()->click();
    EXPECT_TRUE(view.trashButton()->isEnabled());
    view.rows(0)[0]->checkBox()->click(); // the original too: the dialog counts it
    view.trashButton()->click();
    ASSERT_NE(view.confirmation(), nullptr);
    // The dialog counts the ticked original, so it asks about 3 files.
    EXPECT_EQ(view.confirmation()->text(), QStringLiteral("Переместить 3 файла в Корзину?"));
    EXPECT_EQ(view.confirmation()->informativeText(),
              QStringLiteral("Оригиналы останутся на месте. Удалённое можно вернуть из Корзины."));
    view.confirmation()->reject();
    settle();
    // Rejecting the dialog keeps the selection as it was.
    EXPECT_EQ(model.selected().size(), 3);

    view.newSearchButton()->click();
    EXPECT_EQ(view.state(), DuplicatesView::State::intro);
    model.setSearch(returning({}));
    scanAndWait(model);
    EXPECT_EQ(view.state(), DuplicatesView::State::empty);
    ASSERT_NE(view.doneScene(), nullptr);
    QStringList texts;
    for (QLabel* l : view.doneScene()->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Дублей нет")));
    // The empty scene names the home folder by the same label as the folder button.
    EXPECT_TRUE(texts.contains(QStringLiteral("В папке Домашняя папка ничего похожего не нашлось.")));
    save(view, "empty");
    view.doneScene()->button()->click();
    EXPECT_EQ(view.state(), DuplicatesView::State::intro);
}

// A chosen folder whose name holds a line break is named on one line when nothing is found there,
// as every name is shown; the break read as the end of the name.
TEST(DuplicatesView, AFolderNameWithALineBreakStaysOnOneLineWhenNothingIsFound) {
    Fixture fx;
    DuplicatesModel model;
    DuplicatesView view(&model);
    // The break in the folder name shows as a space, and the home prefix is written as ~.
    model.setFolder(fx.homePath("two\nlines"));
    model.setSearch(returning({}));
    scanAndWait(model);
    ASSERT_EQ(view.state(), DuplicatesView::State::empty);
    ASSERT_NE(view.doneScene(), nullptr);
    QStringList texts;
    for (QLabel* l : view.doneScene()->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("В папке ~/two lines ничего похожего не нашлось.")))
        << texts.join(" | ").toStdString();
}

// A group of thousands of copies does not hold the window while all its rows are made: its card
// shows the first rows and gains the rest, in order, as the list scrolls; a group after it comes only
// once it is whole. Rows made later follow the ticks as they stand.
TEST(DuplicatesView, AGroupOfThousandsOfCopiesGrowsAsTheListScrolls) {
    Fixture fx;
    DuplicatesModel model;
    DuplicatesView view(&model);
    DuplicateGroup big{"big", 1000, {}};
    for (int i = 0; i < 3000; ++i)
        big.files << copy(fx.homePath(QStringLiteral("Copies/%1.bin").arg(i, 4, 10, QLatin1Char('0'))), 1000);
    const QList<DuplicateGroup> groups = {
        big, {"h", 500, {copy(fx.homePath("x/y.txt"), 500), copy(fx.homePath("z/y.txt"), 500)}}};
    model.setSearch(returning(groups));
    scanAndWait(model);
    ASSERT_EQ(view.cardCount(), 1);
    const qsizetype first = view.rows(0).size();
    EXPECT_GE(first, 2);
    EXPECT_LT(first, 200) << "the first rows only";
    EXPECT_EQ(view.cardHeader(0),
              QStringLiteral("3000 копий · ") + formatBytes(1000) + QStringLiteral(" каждая"));

    // Unticking everything first checks that rows made later read the ticks as they stand, not as
    // the search set them.
    view.clearButton()->click();
    // The 1000-step limit ends the loop if loading stalls, and the ASSERT after it reports that.
    for (int n = 0; n < 1000 && view.rows(0).size() < 3000; ++n) {
        EXPECT_EQ(view.cardCount(), 1) << "no other group before this one is whole";
        view.loadMoreCards();
    }
    ASSERT_EQ(view.rows(0).size(), 3000);
    for (qsizetype i = 0; i < 3000; ++i) {
        EXPECT_EQ(view.rows(0)[i]->url(), big.files[i].url);
        EXPECT_FALSE(view.rows(0)[i]->checkBox()->isChecked()) << i;
    }
    EXPECT_EQ(view.rows(0)[0]->badge(), QStringLiteral("оригинал"));
    EXPECT_EQ(view.rows(0)[1]->badge(), QString());
    view.loadMoreCards();
    ASSERT_EQ(view.cardCount(), 2);
    EXPECT_EQ(view.rows(1).size(), 2);
    // Mark-all reaches rows made late, such as the last one, and still skips the original.
    view.markAllButton()->click();
    EXPECT_TRUE(view.rows(0)[2999]->checkBox()->isChecked());
    EXPECT_FALSE(view.rows(0)[0]->checkBox()->isChecked());
}

TEST(DuplicatesView, SimilarResultsAndTheWholeRoadOnRealPhotos) {
    Fixture fx;
    const QString d = fx.homePath("Pictures");
    // One photo written at 900×600 and again scaled to 300×200 in a subfolder, so the real similar
    // search pairs them.
    const QImage photo = PhotoFixtures::photo(900, 600, 4);
    Fixture::mkdirs(d + "/small");
    ASSERT_TRUE(QImageWriter(d + "/big.jpg").write(photo));
    ASSERT_TRUE(QImageWriter(d + "/small/little.jpg")
                    .write(photo.scaled(300, 200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    DuplicatesModel model;
    DuplicatesView view(&model);
    model.setFolder(d);
    model.setMode(DupMode::similar);
    scanAndWait(model);
    ASSERT_EQ(view.state(), DuplicatesView::State::results);
    EXPECT_EQ(view.headerTitle(), QStringLiteral("Найдены похожие снимки"));
    // Similar mode hides mark-all, and the search ticks nothing.
    EXPECT_TRUE(view.markAllButton()->isHidden());
    ASSERT_EQ(view.cardCount(), 1);
    EXPECT_TRUE(view.cardHeader(0).startsWith(QStringLiteral("2 похожих · можно освободить ")));
    EXPECT_EQ(view.rows(0)[0]->badge(), QStringLiteral("лучшее качество"));
    EXPECT_TRUE(model.selected().isEmpty());
    save(view, "similar");
    // The second row is ticked by hand; the move through confirmTrash takes only little.jpg.
    view.rows(0)[1]->checkBox()->click();
    view.confirmTrash();
    ASSERT_TRUE(waitFor([&] { return !model.moving(); }));
    drain();
    EXPECT_EQ(view.alert(), nullptr); // a clean move says nothing
    EXPECT_FALSE(QFile::exists(d + "/small/little.jpg"));
    EXPECT_TRUE(QFile::exists(d + "/big.jpg"));
    // The only group now has a single photo, so the view falls to the empty scene.
    EXPECT_EQ(view.state(), DuplicatesView::State::empty);
}

// A copy the guard would refuse (here in a system zone) is listed with its reason and is never
// ticked: not by the search, not by "Отметить все копии", not by hand. A move in which nothing moved
// is told as a failure, not "Готово", and a list of reasons cut short says how many it left out.
TEST(DuplicatesView, RefusedCopiesAreNeverTickedAndAMoveOfNothingIsAFailure) {
    Fixture fx;
    const QString zone = QStringLiteral("системная зона (/System): эти файлы нужны macOS");
    const QString original = Fixture::writeFile(fx.homePath("Keep/a.bin"), 4096);
    const QString system = Fixture::writeFile(fx.rootPath("/System/Library/a.bin"), 4096);
    const QString spare = Fixture::writeFile(fx.homePath("Copies/a.bin"), 4096);
    QList<DuplicateGroup> groups = {{"g", 4096, {copy(original, 4096), copy(system, 4096), copy(spare, 4096)}}};
    DuplicatesModel model;
    DuplicatesView view(&model);
    model.setSearch(returning(groups));
    scanAndWait(model);
    EXPECT_EQ(model.selected(), QSet<QString>{spare});
    EXPECT_EQ(model.refusal(system), zone);
    EXPECT_EQ(model.refusal(spare), std::nullopt);
    ASSERT_EQ(view.rows(0).size(), 3);
    DupRow* refused = view.rows(0)[1];
    EXPECT_FALSE(refused->checkBox()->isChecked());
    EXPECT_FALSE(refused->checkBox()->isEnabled());
    EXPECT_EQ(refused->refusal(), zone);
    QStringList texts;
    for (QLabel* l : refused->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Нельзя убрать: ") + zone)) << texts.join(u'|').toStdString();
    view.clearButton()->click();
    view.markAllButton()->click();
    EXPECT_EQ(model.selected(), QSet<QString>{spare});
    model.setSelected({original, system, spare});
    // setSelected drops only the refused copy and keeps the original the test asked for.
    EXPECT_EQ(model.selected(), (QSet<QString>{original, spare}));
    model.setTicked(system, true);
    EXPECT_FALSE(model.selected().contains(system));
    save(view, "refused");

    // Seven copies ticked, every one gone before the move: nothing moves.
    groups.clear();
    for (int i = 0; i < 7; ++i) {
        const QString kept = Fixture::writeFile(fx.homePath(QString("Many/%1/kept").arg(i)), 10);
        const QString gone = Fixture::writeFile(fx.homePath(QString("Many/%1/gone").arg(i)), 10);
        groups << DuplicateGroup{QString("m%1").arg(i), 10, {copy(kept, 10), copy(gone, 10)}};
    }
    // Seven groups of two files, a second scan, then the ticked copy of each group is deleted, so
    // the move fails on all seven.
    model.setScannedOnce(false);
    model.setSearch(returning(groups));
    scanAndWait(model);
    ASSERT_EQ(model.selected().size(), 7);
    for (const DuplicateGroup& g : groups)
        ASSERT_TRUE(QFile::remove(g.files[1].url));
    view.confirmTrash();
    ASSERT_TRUE(waitFor([&] { return view.alert() != nullptr; }));
    // With nothing moved, the alert reads as a failure, and its list is cut to five problems plus
    // a line for the other 2.
    EXPECT_TRUE(model.lastMoveMovedNothing());
    EXPECT_EQ(view.alert()->text(), QStringLiteral("Не получилось"));
    const QStringList lines = view.alert()->informativeText().split(u'\n');
    ASSERT_EQ(lines.size(), 7) << view.alert()->informativeText().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Не удалось переместить:"));
    EXPECT_EQ(lines[6], QStringLiteral("…и ещё 2"));
    view.alert()->accept();
    settle();
}

// The folder button draws the symbol "folder" before the path, 6 points apart.
TEST(DuplicatesView, TheFolderButtonDrawsItsFolderSymbol) {
    Fixture fx;
    DuplicatesModel model;
    DuplicatesView view(&model);
    QPushButton* button = view.folderButton();
    ASSERT_FALSE(button->icon().isNull());
    const int withSymbol = button->sizeHint().width();
    button->resize(button->sizeHint());
    const QImage drawn = button->grab().toImage();
    const QIcon symbol = button->icon();
    button->setIcon(QIcon());
    EXPECT_EQ(withSymbol - button->sizeHint().width(), button->iconSize().width() + 6);
    EXPECT_NE(button->grab().toImage(), drawn) << "the symbol is not drawn";
    // Puts the icon back so the button is left as the view set it up.
    button->setIcon(symbol);
}
