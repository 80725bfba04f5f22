/*
 * Tests the journal section: JournalModel reads the shared ActionLog file, and JournalView builds
 * rows for the entries the model shows, newest first. Tests fill the journal directly or through
 * ActionLog, Trash::move and Maintenance. They then build a model and a view on a Stage and wait
 * for loaded() before checking entries, rows by position through rowAt, buttons by title and label
 * texts. Restoring goes through canRestore and a row's Вернуть button, followed by a reload.
 * Several tests keep earlier rows in QPointer to show that a reload, or toggling refusals off and
 * on, reuses row widgets instead of making them anew.
 */
#include "AccessibleTree.h"
#include "ActionLog.h"
#include "Common.h"
#include "Design.h"
#include "FakeFileManager.h"
#include "Fixture.h"
#include "JournalView.h"
#include "Keys.h"
#include "LayoutCheck.h"
#include "Maintenance.h"
#include "Platform/SystemPaths.h"
#include "Shared.h"
#include "Shots.h"
#include "UiWait.h"
#include "VesmundApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QPointer>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

using Kind = ActionLog::Kind;

// Returns the buttons themselves and ignores visibility. A null root yields an empty list, so a
// rowAt result that is null at the moment of the call gives no buttons instead of a crash.
QList<QAbstractButton*> buttonsTitled(QWidget* root, const QString& title) {
    QList<QAbstractButton*> out;
    if (!root) return out;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->text() == title) out << b;
    return out;
}

// Hidden labels are included, so the texts tell what a row holds, not only what is on screen.
QStringList labelTexts(QWidget* root) {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>())
        out << l->text();
    return out;
}

// Fills the Entry aggregate by position: a UTC date from seconds, the kind, a fixed Мусор string,
// the path, an optional size, a sixth field left empty and an optional note.
ActionLog::Entry make(Kind kind, const QString& path, qint64 secs, std::optional<qint64> size = std::nullopt,
                      std::optional<QString> note = std::nullopt) {
    return {QDateTime::fromSecsSinceEpoch(secs, Qt::UTC),
            kind,
            QStringLiteral("Мусор"),
            path,
            size,
            std::nullopt,
            note};
}

void save(QWidget& w, const QString& name) {
    saveShot(w, name, 5);
}

// A section-sized stage with the section's background, as the root view shows it.
struct Stage {
    SceneBackground background{Panes::theme(Pane::journal)};
    QVBoxLayout* layout;
    explicit Stage(QWidget* screen) {
        Look::setTextColor(&background, Qt::white);
        // The layout is kept as a member, unlike the health stage, so a test can reach it after
        // construction.
        layout = new QVBoxLayout(&background);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        background.resize(900, 700);
        background.show();
    }
};

class Journal : public ::testing::Test {
  protected:
    void SetUp() override { VesmundApp::applyLook(*qApp); }
};

} // namespace

TEST_F(Journal, LoadsNewestFirstAndHidesRefusalsOnRequest) {
    Fixture fx;
    ActionLog& log = ActionLog::shared();
    // The dates of 1000, 1001 and 1002 seconds are in appended order, and visible() must return
    // them reversed.
    log.append(make(Kind::trashed, "/a", 1000));
    log.append(make(Kind::refused, "/b", 1001));
    log.append(make(Kind::erased, "/c", 1002));
    JournalModel model;
    EXPECT_FALSE(model.loaded());
    model.load();
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    QStringList paths;
    for (const auto& e : model.visible())
        paths << e.path;
    EXPECT_EQ(paths, (QStringList{"/c", "/b", "/a"}));
    // Only visible() narrows. entries() still holds all three, as the last line checks.
    model.setShowRefused(false);
    paths.clear();
    for (const auto& e : model.visible())
        paths << e.path;
    EXPECT_EQ(paths, (QStringList{"/c", "/a"}));
    EXPECT_EQ(model.entries().size(), 3);
}

TEST_F(Journal, ShowsExactlyTheNewest2000) {
    Fixture fx;
    QByteArray content;
    for (int i = 0; i < 2500; ++i)
        content += ActionLog::encode(make(Kind::trashed, QStringLiteral("/f%1").arg(i), i)) + '\n';
    Fixture::writeFile(ActionLog::shared().file(), content);
    JournalModel model;
    model.load();
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    ASSERT_EQ(model.entries().size(), 2000);
    EXPECT_EQ(model.entries().first().path, QStringLiteral("/f2499"));
    EXPECT_EQ(model.entries().last().path, QStringLiteral("/f500"));
}

TEST_F(Journal, HugeDamagedJournalShowsWhatItCanAndBuildsRowsLazily) {
    Fixture fx;
    QByteArray content;
    for (int i = 0; i < 100000; ++i) {
        // Every tenth line, from i = 3 on, is cut-off JSON, so 200 of the newest 2000 lines are
        // damaged and 1800 entries remain.
        if (i % 10 == 3)
            content += "{\"date\":broken\n";
        else
            content += ActionLog::encode(make(Kind::refused, QStringLiteral("/x/%1").arg(i), i, std::nullopt,
                                              QStringLiteral("причина"))) +
                       '\n';
    }
    Fixture::writeFile(ActionLog::shared().file(), content);
    JournalModel model;
    auto* view = new JournalView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    EXPECT_EQ(model.entries().size(), 1800); // the newest 2000 lines, less the damaged ones among them
    // Fewer than 200 of the 1800 rows exist right after loading, so rows are built on demand and
    // not all at once.
    EXPECT_LT(view->builtRows(), 200);
    EXPECT_GT(view->builtRows(), 0);
    // Scrolling to the end builds more.
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0; }));
    const int before = view->builtRows();
    // Once the bar has a range, moving it to the maximum must lead the view to build more rows.
    view->scrollArea()->verticalScrollBar()->setValue(view->scrollArea()->verticalScrollBar()->maximum());
    ASSERT_TRUE(waitFor([&] { return view->builtRows() > before; }));
}

TEST_F(Journal, RowsAreKeyedByPositionSoEqualIdsBothShow) {
    Fixture fx;
    // Same path, kind and second: the same id, two actions.
    ActionLog::shared().append(
        make(Kind::refused, fx.homePath("a"), 5000, std::nullopt, QStringLiteral("one")));
    ActionLog::shared().append(
        make(Kind::refused, fx.homePath("a"), 5000, std::nullopt, QStringLiteral("two")));
    JournalModel model;
    auto* view = new JournalView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    // Both entries share one id, yet the view builds two rows. Position keys them, and the later
    // append, note "two", sits at position 0.
    ASSERT_EQ(model.entries()[0].id(), model.entries()[1].id());
    EXPECT_EQ(view->builtRows(), 2);
    ASSERT_TRUE(view->rowAt(0) && view->rowAt(1));
    EXPECT_TRUE(labelTexts(view->rowAt(0)).contains(QStringLiteral("two")));
    EXPECT_TRUE(labelTexts(view->rowAt(1)).contains(QStringLiteral("one")));
}

// A long journal scrolled far down: reading it again after one more action, or showing the refusals
// again, lays out the rows already made instead of making every one of them anew.
TEST_F(Journal, ReadingAgainKeepsTheRowsThatDidNotChange) {
    Fixture fx;
    ActionLog& log = ActionLog::shared();
    for (int i = 0; i < 400; ++i)
        log.append(make(i % 50 == 7 ? Kind::refused : Kind::erased, QStringLiteral("/x/%1").arg(i), 10000 + i, 4096));
    JournalModel model;
    auto* view = new JournalView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    // Whether each row offers "Вернуть" came with the read, off the main thread.
    EXPECT_EQ(model.restorable().size(), model.entries().size());
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    // The scroll is repeated inside the predicate because each new batch of rows extends the
    // range. It stops once all 400 rows are built.
    ASSERT_TRUE(waitFor([&] {
        bar->setValue(bar->maximum());
        return view->builtRows() == 400;
    }));
    const auto built = [&] {
        QList<QPointer<QWidget>> rows;
        for (int i = 0; i < view->builtRows(); ++i)
            rows << view->rowAt(i);
        return rows;
    };

    const QList<QPointer<QWidget>> before = built();
    log.append(make(Kind::erased, QStringLiteral("/x/new"), 20000, 4096));
    model.load();
    ASSERT_TRUE(waitFor([&] {
        return model.entries().size() == 401 && view->rowAt(0) &&
               view->rowAt(0)->accessibleName().endsWith(QStringLiteral("/x/new"));
    }));
    ASSERT_EQ(view->builtRows(), 400);
    // Deferred deletions are flushed first, so any row the reload destroyed reads as a null
    // QPointer and cannot compare equal to a live row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int kept = 0;
    // The new entry takes position 0, so the row that stood at i must now stand at i + 1.
    // builtRows stays 400, so 399 old rows are compared, and the kept count must equal all of
    // them.
    for (int i = 0; i + 1 < view->builtRows(); ++i)
        kept += before[i] && before[i] == view->rowAt(i + 1);
    EXPECT_EQ(kept, 399);

    // Hiding the refusals and showing them again: every row of an action stays the row it was.
    const QList<QPointer<QWidget>> all = built();
    model.setShowRefused(false);
    model.setShowRefused(true);
    ASSERT_GE(view->builtRows(), 390);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int same = 0, refusals = 0;
    for (int i = 0; i < view->builtRows(); ++i) {
        // With refusals shown again, row i stands for entries()[i] once more, so each row's kind
        // can be read from the model by the same index.
        if (model.entries()[i].kind == Kind::refused) {
            ++refusals; // hidden in between: made again
            EXPECT_NE(all[i], view->rowAt(i)) << i;
        } else {
            same += all[i] && all[i] == view->rowAt(i);
        }
    }
    EXPECT_GT(refusals, 0);
    EXPECT_EQ(same, view->builtRows() - refusals);
}

TEST_F(Journal, CanRestoreOnlyWhatIsInTheTrashWithItsPlaceFree) {
    Fixture fx;
    const QString a = Fixture::writeFile(fx.homePath("Downloads/a.txt"), QByteArray("a"));
    const QString b = Fixture::writeFile(fx.homePath("Downloads/b.txt"), QByteArray("b"));
    // Moving both files writes one trashed entry each to the shared log. entries(10) returns them
    // newest first.
    ASSERT_EQ(Trash::move({a, b}, SafetyOperation::cleanup).moved.size(), 2);
    QList<ActionLog::Entry> es = ActionLog::shared().entries(10); // b, a
    ASSERT_EQ(es.size(), 2);
    EXPECT_TRUE(JournalModel::canRestore(es[0]));
    // canRestore looks at the disk as it is now: writing a file back at b's old path turns the
    // answer from true to false.
    Fixture::writeFile(b, QByteArray("new b")); // old place taken
    EXPECT_FALSE(JournalModel::canRestore(es[0]));
    // Removing a's copy from the Trash alone makes its entry unrestorable.
    QFile::remove(*es[1].trashPath); // Trash copy gone
    EXPECT_FALSE(JournalModel::canRestore(es[1]));
    ActionLog::Entry erased = es[1];
    erased.kind = Kind::erased;
    // An entry of kind erased, and a trashed entry that carries no Trash path, both give false.
    EXPECT_FALSE(JournalModel::canRestore(erased));
    ActionLog::Entry noTrash = make(Kind::trashed, fx.homePath("zzz"), 1);
    EXPECT_FALSE(JournalModel::canRestore(noTrash));
}

TEST_F(Journal, NoReturnForAnEntryWhoseTrashNameHoldsAnotherItem) {
    Fixture fx;
    const QString a = Fixture::writeFile(fx.homePath("Downloads/notes.txt"), QByteArray("a"));
    ASSERT_EQ(Trash::move({a}, SafetyOperation::cleanup).moved.size(), 1);
    // Emptying the Trash returns nullopt here and frees the Trash name notes.txt, so the second
    // file of that name lands on the same Trash path.
    ASSERT_EQ(Maintenance::emptyTrash(), std::nullopt);
    const QString b = Fixture::writeFile(fx.homePath("Downloads/old/notes.txt"), QByteArray("b"));
    ASSERT_EQ(Trash::move({b}, SafetyOperation::cleanup).moved.size(), 1);
    QList<ActionLog::Entry> es = ActionLog::shared().entries(10); // b, a
    ASSERT_EQ(es.size(), 2);
    ASSERT_EQ(es[0].trashPath, es[1].trashPath);
    EXPECT_TRUE(JournalModel::canRestore(es[0]));
    // Only the newer entry, b's, may restore from that path, because the item there is b's and not
    // a's.
    EXPECT_FALSE(JournalModel::canRestore(es[1]));
}

// A journal line that names its place relatively names no place: its row offers no "Вернуть", which
// could only fail, even when the Trash's record repeats the same relative place.
TEST_F(Journal, NoReturnForAnEntryWhosePlaceIsNotAbsolute) {
    Fixture fx;
    const QString files = Platform::userTrashFiles();
    const QString info = Platform::userTrashRoot() + QStringLiteral("/info");
    const QStringList places = {QStringLiteral("relative/place.txt"), QStringLiteral("place.txt"),
                                QStringLiteral("./Downloads/a.txt")};
    for (int i = 0; i < places.size(); ++i) {
        SCOPED_TRACE(places[i].toStdString());
        const QString name = QStringLiteral("item-%1.txt").arg(i);
        // Each case plants a real Trash item and a .trashinfo whose Path repeats the relative
        // place, so a refusal comes from the place alone and not from a missing item.
        const QString inTrash = Fixture::writeFile(files + u'/' + name, QByteArray("kept"));
        Fixture::writeFile(info + u'/' + name + QStringLiteral(".trashinfo"),
                           "[Trash Info]\nPath=" + places[i].toUtf8() + "\nDeletionDate=2026-12-01T10:00:00\n");
        ActionLog::Entry e = make(Kind::trashed, places[i], 1700000000, 4);
        e.trashPath = inTrash;
        EXPECT_FALSE(JournalModel::canRestore(e));
        // restore also declines: it returns a value, and the item stays in the Trash.
        EXPECT_TRUE(ActionLog::shared().restore(e).has_value());
        EXPECT_TRUE(QFileInfo::exists(inTrash));
    }
}

TEST_F(Journal, RestoreFromTheSectionRoundTrip) {
    Fixture fx;
    // Only the size is given for the new file, 3000, and the next line requires that the move
    // succeeded.
    const QString file = Fixture::writeFile(fx.homePath("Downloads/photo.jpg"), 3000);
    ASSERT_EQ(Trash::move({file}, SafetyOperation::cleanup).moved.size(), 1);
    JournalModel model;
    auto* view = new JournalView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    QList<QAbstractButton*> back = buttonsTitled(view->rowAt(0), QStringLiteral("Вернуть"));
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0]->toolTip(), QStringLiteral("Вернуть из Корзины на старое место"));
    save(stage.background, QStringLiteral("journal-before-restore"));

    int diskChanges = 0;
    QObject counter;
    // counter is the connection's context, so the lambda disconnects when counter goes out of
    // scope and the local diskChanges is never touched afterwards.
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, &counter,
                     [&] { ++diskChanges; });
    // The restore happens within the click: the file is back and one disk-change signal has fired
    // before click returns. The reload that adds the restored entry comes later.
    back[0]->click();
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(diskChanges, 1);
    EXPECT_FALSE(view->error());
    ASSERT_TRUE(waitFor([&] { return model.entries().size() == 2; }));
    EXPECT_EQ(model.entries()[0].kind, Kind::restored);
    ASSERT_TRUE(waitFor([&] { return view->builtRows() == 2; }));
    // After the reload neither row offers Вернуть: the new entry is of kind restored, and the old
    // one's item has left the Trash.
    EXPECT_TRUE(buttonsTitled(view->rowAt(0), QStringLiteral("Вернуть")).isEmpty());
    EXPECT_TRUE(buttonsTitled(view->rowAt(1), QStringLiteral("Вернуть")).isEmpty());
    EXPECT_TRUE(labelTexts(view->rowAt(0)).contains(QStringLiteral("Возвращено на место")));
}

// A person in a hurry double-clicks "Вернуть": the item comes back once, and the second click brings
// back nothing else nor reports a failure.
TEST_F(Journal, ADoubleClickOnReturnRestoresOneItemOnce) {
    Fixture fx;
    const QString a = Fixture::writeFile(fx.homePath("Downloads/a.txt"), QByteArray("a"));
    const QString b = Fixture::writeFile(fx.homePath("Downloads/b.txt"), QByteArray("b"));
    ASSERT_EQ(Trash::move({a, b}, SafetyOperation::cleanup).moved.size(), 2);
    JournalModel model;
    auto* view = new JournalView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.loaded() && view->builtRows() == 2; }));
    // Row 1 is a's entry because b was trashed later and sits at row 0.
    QList<QAbstractButton*> back = buttonsTitled(view->rowAt(1), QStringLiteral("Вернуть")); // a
    ASSERT_EQ(back.size(), 1);

    // Both clicks of the double click reach a's button, yet only one restored entry may follow,
    // and b must stay in the Trash.
    doubleClick(&stage.background, back[0]);
    ASSERT_TRUE(waitFor([&] { return model.entries().size() == 3 && view->builtRows() == 3; }));
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(b));
    EXPECT_FALSE(view->error());
    EXPECT_FALSE(view->alert());
    int restored = 0;
    for (const ActionLog::Entry& e : model.entries())
        restored += e.kind == Kind::restored;
    EXPECT_EQ(restored, 1);
}

TEST_F(Journal, FailedRestoreShowsTheReasonAndReloads) {
    Fixture fx;
    const QString file = Fixture::writeFile(fx.homePath("Downloads/doc.txt"), QByteArray("old"));
    ASSERT_EQ(Trash::move({file}, SafetyOperation::cleanup).moved.size(), 1);
    JournalModel model;
    auto* view = new JournalView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    QList<QAbstractButton*> back = buttonsTitled(view->rowAt(0), QStringLiteral("Вернуть"));
    ASSERT_EQ(back.size(), 1);
    Fixture::writeFile(file, QByteArray("new")); // the old place is taken after the row was built
    back[0]->click();
    // The reason is held in error() and shown in an alert titled Не получилось. Accepting the
    // alert clears error().
    EXPECT_EQ(view->error(), QStringLiteral("На старом месте уже есть файл с таким именем"));
    ASSERT_TRUE(view->alert());
    EXPECT_EQ(view->alert()->windowTitle(), QStringLiteral("Не получилось"));
    EXPECT_EQ(view->alert()->informativeText(),
              QStringLiteral("На старом месте уже есть файл с таким именем"));
    // The list is read again; the row loses its button, since the old place is taken.
    ASSERT_TRUE(waitFor([&] { return buttonsTitled(view->rowAt(0), QStringLiteral("Вернуть")).isEmpty(); }));
    view->alert()->accept();
    EXPECT_FALSE(view->error());
}

TEST_F(Journal, EmptyJournalSaysSo) {
    Fixture fx;
    JournalModel model;
    auto* view = new JournalView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    QLabel* empty = nullptr;
    for (QLabel* l : view->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("Пока пусто: Kalvoro ещё ничего не удалял.")) empty = l;
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    // With an empty journal the scroll area is hidden and the empty-state label shows in its
    // place.
    EXPECT_FALSE(view->scrollArea()->isVisible());
    save(stage.background, QStringLiteral("journal-empty"));
}

// A journal that is a link to someone else's file is not listed: the section says why it shows
// nothing, rather than that nothing was ever removed.
TEST_F(Journal, AJournalThatIsALinkIsNotListedAndTheSectionSaysWhy) {
    Fixture fx;
    const QString theirs = Fixture::writeFile(
        fx.homePath("Shared/actions.jsonl"), ActionLog::encode(make(Kind::trashed, "/their/secret.txt", 1700000000)) + '\n');
    Fixture::mkdirs(ActionLog::shared().folder());
    // The journal path becomes a symlink to another file that holds an entry, and the model must
    // list nothing from it.
    Fixture::symlink(theirs, ActionLog::shared().file());
    JournalModel model;
    auto* view = new JournalView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    EXPECT_TRUE(model.entries().isEmpty());
    const QString why = QStringLiteral("Журнал не прочитан: «") + ActionLog::shared().file() +
                        QStringLiteral("» — символическая ссылка. Kalvoro не читает журнал по ссылке и не пишет в него");
    // problem() carries the reason along with the journal path. The view shows that text and not
    // the empty-state text.
    EXPECT_EQ(model.problem(), why);
    EXPECT_TRUE(labelTexts(view).contains(why));
    EXPECT_FALSE(labelTexts(view).contains(QStringLiteral("Пока пусто: Kalvoro ещё ничего не удалял.")));
    EXPECT_FALSE(view->scrollArea()->isVisible());
    save(stage.background, QStringLiteral("journal-linked"));
}

TEST(JournalKinds, LabelSymbolAndColourOfEveryKind) {
    struct Row {
        Kind kind;
        const char* label;
        const char* symbol;
    };
    const Row rows[] = {
        {Kind::trashed, "В Корзину", "trash"},
        {Kind::erased, "Стёрто навсегда", "flame"},
        {Kind::refused, "Замок не дал удалить", "lock.shield"},
        {Kind::failed, "macOS не дала удалить", "exclamationmark.triangle"},
        {Kind::restored, "Возвращено на место", "arrow.uturn.backward"},
        {Kind::evicted, "Копия убрана с Mac, файл в облаке", "icloud.and.arrow.up"},
    };
    for (const Row& r : rows) {
        const JournalKindLook look = journalKindLook(r.kind);
        EXPECT_EQ(look.label, QString::fromUtf8(r.label));
        EXPECT_EQ(look.symbol, QString::fromUtf8(r.symbol));
    }
    // The three neutral kinds share Look::white(0.80).
    for (Kind k : {Kind::trashed, Kind::restored, Kind::evicted})
        EXPECT_EQ(journalKindLook(k).color, Look::white(0.80));
    // Orange, green and yellow: each its own colour, none of them the neutral white.
    const QColor erased = journalKindLook(Kind::erased).color, refused = journalKindLook(Kind::refused).color,
                 failed = journalKindLook(Kind::failed).color;
    // Channel orderings are checked instead of exact colours: erased has red > green > blue,
    // refused is greener than red, and failed is greener than erased with red above blue.
    EXPECT_GT(erased.red(), erased.green());
    EXPECT_GT(erased.green(), erased.blue());
    EXPECT_GT(refused.green(), refused.red());
    EXPECT_GT(failed.green(), erased.green());
    EXPECT_GT(failed.red(), failed.blue());
}

TEST_F(Journal, RowShowsKindOperationSizePathNoteAndDate) {
    Fixture fx;
    const QString trashed = Fixture::writeFile(fx.homePath("Library/Caches/app/cache.db"), 150000);
    Fixture::writeFile(fx.homePath("Documents/report.pdf"), 10);
    // Moving these two yields two journal entries, the trashed cache and a refusal that the rows
    // below show for the other file. With the four records below that makes six rows.
    Trash::move({trashed, fx.homePath("Documents/report.pdf")}, SafetyOperation::cleanup);
    ActionLog& log = ActionLog::shared();
    log.record(Kind::erased, SafetyOperation::privacy, fx.homePath("Library/Safari/History.db"), 2400000);
    log.record(Kind::failed, SafetyOperation::largeFiles,
               fx.homePath("Movies/very/long/path/that/keeps/going/and/going/"
                           "until/it/no/longer/fits/on/one/line/film.mov"),
               std::nullopt, std::nullopt, QStringLiteral("Operation not permitted"));
    log.record(Kind::evicted, SafetyOperation::cloud,
               fx.homePath("Library/Mobile Documents/com~apple~CloudDocs/a.key"), 0);
    log.record(Kind::erased, SafetyOperation::emptyTrash, Platform::userTrashRoot(), 0, std::nullopt,
               QStringLiteral("Корзина очищена через Finder"));
    JournalModel model;
    auto* view = new JournalView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    ASSERT_EQ(view->builtRows(), 6);
    const QStringList top = labelTexts(view->rowAt(0));
    EXPECT_TRUE(top.contains(QStringLiteral("Стёрто навсегда")));
    EXPECT_TRUE(top.contains(QStringLiteral("· Корзина")));
    EXPECT_TRUE(top.contains(QStringLiteral("Корзина очищена через Finder")));
    // The emptyTrash record was given size 0, and its row shows no size part.
    EXPECT_FALSE(top.join(u'|').contains(QStringLiteral("байт"))); // size 0 shows no size part
    const QStringList failed = labelTexts(view->rowAt(2));
    EXPECT_TRUE(failed.contains(QStringLiteral("macOS не дала удалить")));
    EXPECT_TRUE(failed.contains(QStringLiteral("· Большие файлы")));
    EXPECT_TRUE(failed.contains(QStringLiteral("Operation not permitted")));
    // The refusal came first, so the trashed item is the second oldest.
    ASSERT_TRUE(model.entries()[4].trashPath);
    const QStringList trashedRow = labelTexts(view->rowAt(4));
    EXPECT_TRUE(trashedRow.contains(QStringLiteral("В Корзину")));
    EXPECT_TRUE(trashedRow.contains(QStringLiteral("· ") +
                                    formatBytes(Fixture::blocksOf(*model.entries()[4].trashPath))));
    EXPECT_TRUE(trashedRow.contains(journalDate(model.entries()[4].date)));
    // The accessible name joins the kind label and the path, with the home directory shown as ~.
    EXPECT_EQ(view->rowAt(4)->accessibleName(), QStringLiteral("В Корзину: ~/Library/Caches/app/cache.db"));
    EXPECT_TRUE(labelTexts(view->rowAt(5)).contains(QStringLiteral("Замок не дал удалить")));
    EXPECT_EQ(buttonsTitled(view, QStringLiteral("Вернуть")).size(), 1);
    save(stage.background, QStringLiteral("journal"));

    // Unticking "Отказы замка" leaves the refusal out.
    QCheckBox* box = view->findChild<QCheckBox*>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Отказы замка"));
    // Unticking the box acts at once, within the click: the model's flag and the built rows change
    // before the next line.
    box->click();
    EXPECT_FALSE(model.showRefused());
    EXPECT_EQ(view->builtRows(), 5);
    save(stage.background, QStringLiteral("journal-no-refusals"));
}

// A journal line may carry any text (a damaged file, a long failure): each row still fits the
// section, with its date and "Вернуть" in sight and its note on at most two whole lines.
TEST_F(Journal, LongTextsKeepEveryRowWithinTheSection) {
    Fixture fx;
    const QString trashed = Fixture::writeFile(fx.homePath("Library/Caches/app/cache.db"), 1000);
    Trash::move({trashed}, SafetyOperation::cleanup);
    ActionLog& log = ActionLog::shared();
    const QString words = QStringLiteral("причина ").repeated(400);
    const QString lines = QStringLiteral("строка\n").repeated(40);
    const QString path = fx.homePath(QStringLiteral("deep/").repeated(200) + "f");
    struct Case {
        QString operation, note;
    };
    const QList<Case> cases = {
        {QStringLiteral("x").repeated(3000), QStringLiteral("коротко")},
        {QStringLiteral("Мусор"), words},
        {QStringLiteral("Мусор"), lines},
        {QStringLiteral("Ю").repeated(200), words},
    };
    // Four failed entries share a path 200 folders deep: a 3000-character operation, a 400-word
    // note, a 40-line note, and a 200-character operation with the long note. With the one trashed
    // item that makes five rows.
    for (const Case& c : cases) {
        ActionLog::Entry e = make(Kind::failed, path, 1700000000, 100, c.note);
        e.operation = c.operation;
        log.append(e);
    }
    JournalModel model;
    auto* view = new JournalView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    settle();
    ASSERT_EQ(view->builtRows(), 5);
    save(stage.background, QStringLiteral("journal-long-texts"));
    EXPECT_EQ(layoutFaults(stage.background), QStringList());
    const QRect section = stage.background.rect();
    for (int i = 0; i < 5; ++i) {
        QWidget* row = view->rowAt(i);
        const QRect onStage(row->mapTo(&stage.background, QPoint(0, 0)), row->size());
        EXPECT_LE(onStage.right(), section.right()) << "row " << i;
        for (QLabel* l : row->findChildren<QLabel*>())
            EXPECT_LE(l->text().count(u'\n'), 1) << "row " << i << ": " << l->text().left(80).toStdString();
    }
    EXPECT_EQ(buttonsTitled(view, QStringLiteral("Вернуть")).size(), 1);
    for (QAbstractButton* b : buttonsTitled(view, QStringLiteral("Вернуть")))
        EXPECT_LE(b->mapTo(&stage.background, QPoint(b->width(), 0)).x(), section.right());
}

// "Файл журнала" always answers: through the file manager, the default handler, or an alert naming
// the file.
TEST_F(Journal, JournalFileButtonShowsTheFileOrTellsWhereItIs) {
    Fixture fx;
    JournalModel model;
    auto* view = new JournalView(&model);
    Stage stage(view);
    {
        // With FakeFileManager(true, true) the click makes one ShowItems call with the journal's
        // file URL and raises no alert. With (false, false) below, an alert must name the path.
        FakeFileManager fm(true, true);
        buttonsTitled(view, "Файл журнала").at(0)->click();
        EXPECT_EQ(fm.calls,
                  QStringList{"ShowItems " + QUrl::fromLocalFile(ActionLog::shared().file()).toString()});
        EXPECT_EQ(failureAlertOf(view), nullptr);
    }
    FakeFileManager none(false, false);
    buttonsTitled(view, "Файл журнала").at(0)->click();
    QMessageBox* alert = failureAlertOf(view);
    ASSERT_NE(alert, nullptr);
    // Zero-width spaces (U+200B) are removed before matching, because the alert's text may hold
    // them inside the path.
    EXPECT_TRUE(alert->informativeText().remove(QChar(0x200B)).contains(ActionLog::shared().file()));
    // Return dismisses it.
    pressKey(alert, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return failureAlertOf(view) == nullptr; }));
}

// A screen reader reads the rows in the order the screen shows them, also after a reload brought
// newer rows above the ones kept from before.
TEST_F(Journal, ScreenReadersReadTheRowsInTheOrderShown) {
    Fixture fx;
    ActionLog& log = ActionLog::shared();
    for (int i = 0; i < 3; ++i)
        log.append(make(Kind::erased, QStringLiteral("/x/%1").arg(i), 10000 + i, 4096));
    JournalModel model;
    auto* view = new JournalView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.loaded() && view->builtRows() == 3; }));
    log.append(make(Kind::erased, QStringLiteral("/x/new"), 20000, 4096));
    model.load();
    ASSERT_TRUE(waitFor(
        [&] { return view->builtRows() == 4 && view->rowAt(0)->accessibleName().endsWith("/x/new"); }));
    // Deleted rows are flushed and the view settled so that the accessibility tree holds only live
    // rows in their final order.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    QStringList shown;
    for (int i = 0; i < view->builtRows(); ++i)
        shown << view->rowAt(i)->accessibleName();
    QStringList read;
    // Names from the accessibility tree are filtered down to row names, keeping tree order. That
    // order must equal the row order on screen.
    for (const QString& name : accessibleNames(QAccessible::queryAccessibleInterface(view)))
        if (shown.contains(name)) read << name;
    EXPECT_EQ(read, shown);
}
