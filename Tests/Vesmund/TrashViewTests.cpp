/*
 * Tests the Trash section end to end: the model's subtitle texts, its measuring and emptying, the
 * journal entries an emptying writes, and the view's scenes, dialogs and buttons. Most tests build
 * a Fixture, often fill the Trash through fillTrash, then drive a TrashModel either directly or
 * through a TrashView hosted in a Stage. Several tests replace the model's measuring and emptying
 * with lambdas through setMeasure and setEmpty, so that sizes, failures and timing are controlled.
 * Every emptying is checked against the journal through emptyingEntries. Asynchronous results are
 * awaited with waitFor rather than assumed to be ready.
 */
#include "ActionLog.h"
#include "Common.h"
#include "Design.h"
#include "FakeFileManager.h"
#include "Fixture.h"
#include "Gate.h"
#include "Keys.h"
#include "Platform/FileErrors.h"
#include "Platform/SystemPaths.h"
#include "Shared.h"
#include "Shots.h"
#include "TrashView.h"
#include "UiWait.h"
#include "VesmundApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>
#include <atomic>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Searches every descendant of root and returns the first button whose text matches exactly, or
// nullptr when none does; callers that click the result straight away rely on the button existing.
QAbstractButton* button(QWidget* root, const QString& title) {
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->text() == title) return b;
    return nullptr;
}

// Counts a label only when it is visible relative to root, so labels of scenes that are built but
// hidden never match.
bool showsText(QWidget* root, const QString& text) {
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->text() == text && l->isVisibleTo(root)) return true;
    return false;
}

// Every screenshot in this file except the mid-emptying one goes through here, so all of them are
// saved with the same extra argument.
void save(QWidget& w, const QString& name) {
    saveShot(w, name, 5);
}

// Hosts a section view inside the Trash-themed background. The layout reparents the screen to the
// background, so a view created with new is deleted together with the Stage.
struct Stage {
    SceneBackground background{Panes::theme(Pane::trash)};
    explicit Stage(QWidget* screen) {
        Look::setTextColor(&background, Qt::white);
        auto* layout = new QVBoxLayout(&background);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        // Every screen saved from a stage therefore has the same 960 by 700 size.
        background.resize(960, 700);
        background.show();
    }
};

// Puts real items into the fixture's Trash the way every section does.
qint64 fillTrash(const Fixture& fx) {
    // Sizes are counted with blocksOf rather than byte length, so the 10-byte c.txt still adds a
    // whole allocated block to the total.
    const QString a = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/a.bin")), 2000000);
    const QString b = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/dir/b.bin")), 1000000);
    const QString c = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/c.txt")), 10);
    const qint64 size = Fixture::blocksOf(a) + Fixture::blocksOf(b) + Fixture::blocksOf(c);
    // The folder dir is moved rather than b.bin itself, so the Trash ends up holding three items:
    // a.bin, dir (with b.bin inside) and c.txt. Later tests expect exactly this count.
    EXPECT_EQ(Trash::move({a, fx.homePath(QStringLiteral("Downloads/dir")), c}, SafetyOperation::cleanup)
                  .moved.size(),
              3);
    return size;
}

// The journal without the entries of moving things to the Trash.
QList<ActionLog::Entry> emptyingEntries() {
    QList<ActionLog::Entry> out;
    // Only the latest 100 entries are read; entries of any other operation, such as the moves
    // fillTrash makes, are dropped.
    for (const auto& e : ActionLog::shared().entries(100))
        if (e.operation == QStringLiteral("Корзина")) out << e;
    return out;
}

bool chattr(const QString& path, bool on) {
    // Returns true only when the tool exits with status 0, so a missing or refused chattr reads as
    // false.
    return runProcess(QStringLiteral("/usr/bin/chattr"), {on ? "+i" : "-i", path}, 10).status == 0;
}

class TrashSection : public ::testing::Test {
  protected:
    // Applies the application's look before each test, so the rendered views and screenshots use
    // the real styling.
    void SetUp() override { VesmundApp::applyLook(*qApp); }
};

} // namespace

TEST_F(TrashSection, SubtitleByMeasurement) {
    // A missing measurement means the measurement is still running. Each Info state below has its
    // own text.
    EXPECT_EQ(TrashModel::subtitle(std::nullopt), QStringLiteral("Считаю…"));
    EXPECT_EQ(TrashModel::subtitle(TrashBins::Info{0, 0, true}), QStringLiteral("Корзина пуста."));
    EXPECT_EQ(TrashModel::subtitle(TrashBins::Info{3000000, 3, true}),
              QStringLiteral("В Корзине 3 объекта, они занимают ") + formatBytes(3000000) +
                  QStringLiteral("."));
    EXPECT_EQ(TrashModel::subtitle(TrashBins::Info{0, 0, false}),
              QStringLiteral(
                  "macOS не показывает содержимое Корзины без «Полного доступа к диску». Очистить её всё "
                  "равно можно."));
    // Another user's Trash: no access would help, and the subtitle says whose it is.
    TrashBins::Info foreign{0, 0, false};
    // Setting foreign takes precedence over the plain unreadable text that the same three values
    // would give.
    foreign.foreign = QStringLiteral("/home/other/.local/share/Trash");
    EXPECT_EQ(TrashModel::subtitle(foreign),
              QStringLiteral("«/home/other/.local/share/Trash» принадлежит другому пользователю: Kalvoro не кладёт "
                             "файлы в эту Корзину, не берёт их оттуда и не очищает её."));
}

// A Trash holding what could not be read through never shows its size as measured: a partial sum says
// so, and with nothing read there is no figure at all (never "0 байт").
TEST_F(TrashSection, SizeThatWasNotReadIsNeverShownAsMeasured) {
    struct Case {
        TrashBins::Info info;
        QString subtitle;
    };
    // The fourth value marks items whose size could not be read. With no bytes read the text gives
    // no figure; with some bytes read it gives the figure and calls it incomplete.
    const QList<Case> cases = {
        {{0, 1, true, 1}, QStringLiteral("В Корзине 1 объект, размер не удалось прочитать.")},
        {{0, 4, true, 4}, QStringLiteral("В Корзине 4 объекта, размер не удалось прочитать.")},
        {{3000000, 3, true, 1},
         QStringLiteral("В Корзине 3 объекта, они занимают ") + formatBytes(3000000) +
             QStringLiteral(" (размер неполный: часть вложенных папок не прочитать).")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrashModel::subtitle(c.info).toStdString(), c.subtitle.toStdString());
        // Checked separately so that no case can fall back to showing a zero size.
        EXPECT_FALSE(TrashModel::subtitle(c.info).contains(formatBytes(0)));
        TrashModel model;
        // The lambda captures a copy of the Info, because it may run after this iteration's Case
        // reference has moved on.
        model.setMeasure([info = c.info] { return info; });
        auto* view = new TrashView(&model);
        Stage stage(view);
        ASSERT_TRUE(waitFor([&] { return model.info().has_value(); }));
        EXPECT_TRUE(showsText(view, c.subtitle)) << c.subtitle.toStdString();
        // The Trash itself could be listed: no access to ask for.
        EXPECT_FALSE(button(view, QStringLiteral("Дать доступ к диску")));
        // Only cases where sizeRead() holds produce a screenshot, and they all overwrite the same
        // file.
        if (c.info.sizeRead()) save(stage.background, QStringLiteral("trash-partly-read"));
    }
}

// Emptying a Trash whose size was not read through frees an amount nobody measured: the done scene
// shows no figure and the journal entry carries no size.
TEST_F(TrashSection, FreedAmountOfATrashNotReadThroughIsNotMeasured) {
    struct Case {
        TrashBins::Info before, after;
        std::optional<qint64> journalled;
        QString shown;
    };
    // In the first two cases the Trash before emptying was not fully read, and in the third an
    // unread item stays behind. Only the fourth, measured fully before and empty after, journals
    // 5000000 and shows it.
    const QList<Case> cases = {
        {{0, 1, true, 1}, {0, 0, true}, std::nullopt, QStringLiteral("—")},
        {{5000000, 2, true, 1}, {0, 0, true}, std::nullopt, QStringLiteral("—")},
        {{5000000, 2, true}, {0, 1, true, 1}, std::nullopt, QStringLiteral("—")},
        {{5000000, 2, true}, {0, 0, true}, 5000000, formatBytes(5000000)},
    };
    for (const Case& c : cases) {
        Fixture fx;
        TrashModel model;
        std::atomic<bool> emptied{false};
        // The measurement returns before or after depending on the flag, which the emptying flips.
        // The flag is atomic because the measuring and emptying lambdas may run on other threads
        // than the test.
        model.setMeasure([&emptied, c] { return emptied ? c.after : c.before; });
        // Returning nullopt reports a successful emptying; returning a text reports what could not
        // be erased.
        model.setEmpty([&emptied]() -> std::optional<QString> {
            emptied = true;
            return std::nullopt;
        });
        auto* view = new TrashView(&model);
        Stage stage(view);
        ASSERT_TRUE(waitFor([&] { return model.info().has_value(); }));
        view->askToEmpty();
        button(view->confirmation(), QStringLiteral("Очистить навсегда"))->click();
        ASSERT_TRUE(waitFor([&] { return model.emptied().has_value(); }));
        EXPECT_TRUE(qobject_cast<DoneScene*>(view->scene()));
        EXPECT_TRUE(showsText(view, c.shown)) << c.shown.toStdString();
        // This is the text shown when nothing was freed, and an amount that is unknown must not be
        // presented as zero.
        EXPECT_FALSE(showsText(view, QStringLiteral("Пусто")));
        ASSERT_EQ(emptyingEntries().size(), 1);
        EXPECT_EQ(emptyingEntries()[0].size, c.journalled);
    }
}

TEST_F(TrashSection, EmptyingRecordsOneEntryAndAnnouncesTheChange) {
    Fixture fx;
    const qint64 size = fillTrash(fx);
    TrashModel model;
    // The measurement runs asynchronously, so info() stays empty until waitFor sees it.
    model.refresh();
    ASSERT_TRUE(waitFor([&] { return model.info().has_value(); }));
    EXPECT_EQ(*model.info(), (TrashBins::Info{size, 3, true}));

    int diskChanges = 0;
    // The counter object is the connection's context: when it is destroyed at the end of the test
    // the connection goes too, so the lambda never touches diskChanges after it is gone.
    QObject counter;
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, &counter,
                     [&] { ++diskChanges; });
    // The outer optional records that the callback ran at all; the inner one is the error text, or
    // nullopt on success.
    std::optional<std::optional<QString>> result;
    model.empty([&](std::optional<QString> r) { result = r; });
    // The emptying flag is already set when empty() returns, before any background work has
    // finished.
    EXPECT_TRUE(model.emptying());
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_FALSE(model.emptying());
    EXPECT_EQ(model.emptied(), size);
    EXPECT_EQ(*model.info(), (TrashBins::Info{0, 0, true}));
    // An emptying announces exactly one disk change.
    EXPECT_EQ(diskChanges, 1);
    const QList<ActionLog::Entry> es = emptyingEntries();
    ASSERT_EQ(es.size(), 1);
    EXPECT_EQ(es[0].kind, ActionLog::Kind::erased);
    EXPECT_EQ(es[0].path, Platform::userTrashRoot());
    EXPECT_EQ(es[0].size, size);
    // An erased entry has no trash path, because nothing remains anywhere that could be restored.
    EXPECT_FALSE(es[0].trashPath);
    EXPECT_EQ(es[0].note, QStringLiteral("Корзина очищена через Finder"));
}

TEST_F(TrashSection, AnEmptyingGoesIntoTheJournalAlsoWhenTheWindowClosedMeanwhile) {
    Fixture fx;
    const qint64 size = fillTrash(fx);
    auto* model = new TrashModel;
    model->refresh();
    ASSERT_TRUE(waitFor([&] { return model->info().has_value(); }));
    bool told = false;
    // The callback captures the test's local told, so if it ran after the model had gone it would
    // show up as true below.
    model->empty([&](std::optional<QString>) { told = true; });
    // Closing the window takes the section's model with it while the Trash is being emptied.
    delete model;
    // Waits for the background emptying to finish, then processes events so that any result queued
    // back to this thread is delivered.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(told);
    // The Trash is measured directly through TrashBins, because no model is left to ask.
    EXPECT_EQ(TrashBins::info(), (TrashBins::Info{0, 0, true}));
    const QList<ActionLog::Entry> es = emptyingEntries();
    ASSERT_EQ(es.size(), 1);
    EXPECT_EQ(es[0].kind, ActionLog::Kind::erased);
    EXPECT_EQ(es[0].size, size);
    EXPECT_EQ(es[0].note, QStringLiteral("Корзина очищена через Finder"));
}

TEST_F(TrashSection, EmptyingBeforeTheFirstMeasurementStillCountsWhatWasFreed) {
    Fixture fx;
    const qint64 size = fillTrash(fx);
    TrashModel model;
    bool done = false;
    // No refresh comes first, yet the freed amount must still equal what fillTrash put in, so the
    // model has to work out the size itself around the emptying.
    model.empty([&](std::optional<QString>) { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(model.emptied(), size);
    ASSERT_EQ(emptyingEntries().size(), 1);
    EXPECT_EQ(emptyingEntries()[0].size, size);
}

TEST_F(TrashSection, FailedEmptyingJournalsNothing) {
    Fixture fx;
    // Making a folder immutable needs root, so the test is skipped for other users.
    if (::getuid() != 0) GTEST_SKIP() << "needs an immutable folder (root)";
    // The file is written straight into the Trash's files folder, and the info folder is created
    // next to it, giving the section a Trash it can list.
    const QString locked = Fixture::writeFile(Platform::userTrashFiles() + QStringLiteral("/locked/f"), 10);
    Fixture::mkdirs(Platform::userTrashInfo());
    // Marking the parent folder locked immutable keeps its entry f from being removed, so the
    // emptying fails with EPERM.
    if (!chattr(QFileInfo(locked).path(), true)) GTEST_SKIP() << "chattr not available";
    TrashModel model;
    auto* view = new TrashView(&model);
    Stage stage(view);
    int diskChanges = 0;
    QObject counter;
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, &counter,
                     [&] { ++diskChanges; });
    ASSERT_TRUE(waitFor([&] { return model.info().has_value(); }));
    view->askToEmpty();
    ASSERT_TRUE(view->confirmation());
    button(view->confirmation(), QStringLiteral("Очистить навсегда"))->click();
    ASSERT_TRUE(waitFor([&] { return view->error().has_value(); }));
    // The immutable flag is cleared as soon as the error appears and before any further assertion,
    // so the Fixture can still remove the folder.
    chattr(QFileInfo(locked).path(), false);
    // The error names the failing item by its name inside the Trash, followed by the system's text
    // for the error.
    EXPECT_EQ(view->error(), QStringLiteral("locked: ") + Platform::systemErrorText(EPERM));
    ASSERT_TRUE(view->alert());
    EXPECT_EQ(view->alert()->windowTitle(), QStringLiteral("Не получилось"));
    EXPECT_FALSE(model.emptied());
    EXPECT_FALSE(model.emptying());
    // The disk-changed signal still fires once, even though the emptying failed.
    EXPECT_EQ(diskChanges, 1);
    EXPECT_TRUE(emptyingEntries().isEmpty());
    // After the alert the view is back on its intro scene, not on a done scene.
    EXPECT_TRUE(qobject_cast<IntroScene*>(view->scene()));
}

// An emptying that erased some items and not others: what went is gone for good, so it is journalled
// with what it freed, and the alert says the Trash was emptied in part before naming what stayed.
// When nothing went, nothing is journalled and the alert names only what stayed.
TEST_F(TrashSection, AnEmptyingThatStoppedHalfwayJournalsWhatWentAndSaysSo) {
    struct Case {
        const char* name;
        QStringList erased; // of the Trash's items a.bin, dir, c.txt, what the emptying took
    };
    const QList<Case> cases = {
        {"nothing went", {}},
        {"two of three went", {QStringLiteral("a.bin"), QStringLiteral("dir")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        fillTrash(fx);
        // The freed amount is measured with allocatedSize before the fake emptying removes the
        // items, using a fresh LinkRegistry for each item.
        qint64 freed = 0;
        for (const QString& name : c.erased) {
            LinkRegistry links;
            freed += allocatedSize(Platform::userTrashFiles() + u'/' + name, links);
        }
        const QString stayed = QStringLiteral("c.txt: ") + Platform::systemErrorText(EACCES);
        TrashModel model;
        // The fake emptying erases only the chosen items and then reports c.txt as a failure, as a
        // real partial emptying would.
        model.setEmpty([&]() -> std::optional<QString> {
            for (const QString& name : c.erased)
                removeItem(Platform::userTrashFiles() + u'/' + name);
            return stayed;
        });
        model.refresh();
        ASSERT_TRUE(waitFor([&] { return model.info().has_value(); }));
        std::optional<std::optional<QString>> result;
        model.empty([&](std::optional<QString> r) { result = r; });
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
        EXPECT_FALSE(model.emptied());
        // The model measures again after the failure, so only the erased items have left the
        // count.
        EXPECT_EQ(model.info()->items, 3 - c.erased.size());
        const QList<ActionLog::Entry> es = emptyingEntries();
        if (c.erased.isEmpty()) {
            // When nothing went, the error passes through unchanged, with no prefix about a
            // partial emptying.
            EXPECT_EQ(*result, stayed);
            EXPECT_TRUE(es.isEmpty());
            continue;
        }
        EXPECT_EQ(*result, QStringLiteral("Корзина очищена не полностью, освобождено ") + formatBytes(freed) +
                               QStringLiteral(". Не удалось удалить:\n") + stayed);
        ASSERT_EQ(es.size(), 1);
        EXPECT_EQ(es[0].kind, ActionLog::Kind::erased);
        EXPECT_EQ(es[0].path, Platform::userTrashRoot());
        EXPECT_EQ(es[0].size, freed);
        EXPECT_EQ(es[0].note, QStringLiteral("Корзина очищена через Finder не полностью: ") + stayed);
    }
}

TEST_F(TrashSection, IntroConfirmEmptyDoneAndBack) {
    Fixture fx;
    const qint64 size = fillTrash(fx);
    TrashModel model;
    auto* view = new TrashView(&model);
    Stage stage(view);
    // Before the first measurement: "Считаю…", no access button.
    EXPECT_TRUE(showsText(view, QStringLiteral("Считаю…")));
    EXPECT_FALSE(button(view, QStringLiteral("Дать доступ к диску")));
    ASSERT_TRUE(waitFor([&] { return model.info().has_value(); }));
    EXPECT_TRUE(showsText(view, TrashModel::subtitle(model.info())));
    EXPECT_TRUE(button(view, QStringLiteral("Открыть в Finder")));
    save(stage.background, QStringLiteral("trash-intro"));

    button(view, QStringLiteral("Очистить"))->click();
    ASSERT_TRUE(view->confirmation());
    EXPECT_EQ(view->confirmation()->windowTitle(), QStringLiteral("Очистить Корзину навсегда?"));
    EXPECT_EQ(view->confirmation()->informativeText(),
              QStringLiteral("Файлы удалятся окончательно, вернуть их будет нельзя. Finder очистит и Корзины "
                             "на других дисках."));
    // Return cancels: "Отменить" is the default and focused button.
    auto* cancel = qobject_cast<QPushButton*>(button(view->confirmation(), QStringLiteral("Отменить")));
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_EQ(view->confirmation()->focusWidget(), cancel);
    // Return activates the default button, so this key press cancels.
    pressKey(view->confirmation(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !view->confirming(); }));
    EXPECT_FALSE(model.emptying());
    EXPECT_EQ(model.info()->items, 3);
    // Cancelling does nothing.
    view->askToEmpty();
    button(view->confirmation(), QStringLiteral("Отменить"))->click();
    ASSERT_TRUE(waitFor([&] { return !view->confirming(); }));
    EXPECT_FALSE(model.emptying());
    EXPECT_EQ(model.info()->items, 3);

    view->askToEmpty();
    button(view->confirmation(), QStringLiteral("Очистить навсегда"))->click();
    // The emptying text appears synchronously on the click, before the emptying ends.
    EXPECT_TRUE(showsText(view, QStringLiteral("Finder очищает Корзину…")));
    // Grabbed at once, while the emptying still runs, so the screen captured is the in-progress
    // one.
    stage.background.grab().save(
        QStringLiteral("/var/tmp/kalvoro-shots/trash-emptying.png")); // before it ends
    ASSERT_TRUE(waitFor([&] { return model.emptied().has_value(); }));
    EXPECT_TRUE(qobject_cast<DoneScene*>(view->scene()));
    EXPECT_TRUE(showsText(view, formatBytes(size)));
    EXPECT_TRUE(showsText(view, QStringLiteral("Корзина очищена, место освобождено.")));
    save(stage.background, QStringLiteral("trash-done"));

    // Done clears the freed amount and returns to the intro, which now reports an empty Trash.
    button(view, QStringLiteral("Готово"))->click();
    EXPECT_FALSE(model.emptied());
    EXPECT_TRUE(qobject_cast<IntroScene*>(view->scene()));
    EXPECT_TRUE(showsText(view, QStringLiteral("Корзина пуста.")));
}

// The user comes back to the section while Finder still empties: the measurement that visit starts
// sees the Trash half emptied and, when it came back after the emptying's own measurement, used to
// show the old contents again. A second emptying while one runs starts nothing.
TEST_F(TrashSection, ALateMeasurementNeverOverwritesTheEmptyingsOwn) {
    Fixture fx;
    TrashModel model;
    const TrashBins::Info full{3000000, 3, true}, empty{0, 0, true};
    std::atomic<bool> emptied{false}, inEmptying{false};
    // Shared pointers captured by value keep the gates alive for any lambda still waiting on a
    // pool thread after the test body moves on.
    auto emptyGate = std::make_shared<Gate>(), staleGate = std::make_shared<Gate>();
    std::atomic<int> emptyings{0};
    model.setMeasure([=, &emptied, &inEmptying] {
        // The state is read before waiting, so a measurement started mid-emptying still returns
        // the full Trash after the emptying has finished.
        const TrashBins::Info now = emptied ? empty : full;
        if (inEmptying) staleGate->wait(); // a measurement taken while Finder works comes back late
        return now;
    });
    model.setEmpty([=, &emptied, &inEmptying, &emptyings]() -> std::optional<QString> {
        ++emptyings;
        inEmptying = true;
        emptyGate->wait();
        emptied = true;
        inEmptying = false;
        return std::nullopt;
    });
    model.refresh();
    ASSERT_TRUE(waitFor([&] { return model.info() == full; }));

    int answers = 0;
    model.empty([&](std::optional<QString>) { ++answers; });
    // Waits until the fake emptying is really running, so that the second press and the refresh
    // both land inside it.
    ASSERT_TRUE(waitFor([&] { return inEmptying.load(); }));
    model.empty([&](std::optional<QString>) { ++answers; }); // pressed again: nothing starts
    model.refresh();                                         // the section shown again meanwhile
    emptyGate->release();
    // Only the first empty() call answers; the second started nothing and never calls back.
    ASSERT_TRUE(waitFor([&] { return answers == 1; }));
    EXPECT_EQ(model.info(), empty);
    EXPECT_EQ(model.emptied(), full.size);
    // The stale measurement is released only after the emptying's own result is in place.
    // Afterwards info() must still be empty, so the model drops a measurement that finishes after
    // the emptying's own.
    staleGate->release();
    QThreadPool::globalInstance()->waitForDone();
    drain();
    EXPECT_EQ(model.info(), empty);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(emptyings.load(), 1);
}

TEST_F(TrashSection, EmptyTrashEndsWithNothingFreed) {
    Fixture fx;
    TrashModel model;
    auto* view = new TrashView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.info().has_value(); }));
    EXPECT_TRUE(showsText(view, QStringLiteral("Корзина пуста.")));
    view->askToEmpty();
    button(view->confirmation(), QStringLiteral("Очистить навсегда"))->click();
    ASSERT_TRUE(waitFor([&] { return model.emptied().has_value(); }));
    // An empty Trash yields a measured zero, unlike an unread size: the done scene shows its
    // nothing-freed text and the journal entry carries 0 rather than no size.
    EXPECT_EQ(model.emptied(), 0);
    EXPECT_TRUE(showsText(view, QStringLiteral("Пусто")));
    ASSERT_EQ(emptyingEntries().size(), 1);
    EXPECT_EQ(emptyingEntries()[0].size, 0);
}

TEST_F(TrashSection, UnreadableTrashExplainsAndOffersAccess) {
    Fixture fx;
    // A plain file sits where the Trash's files folder should be, which makes the Trash unreadable
    // rather than empty.
    Fixture::writeFile(Platform::userTrashFiles(), QByteArray("not a folder"));
    TrashModel model;
    auto* view = new TrashView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.info().has_value(); }));
    EXPECT_FALSE(model.info()->readable);
    EXPECT_TRUE(showsText(view, TrashModel::subtitle(TrashBins::Info{0, 0, false})));
    EXPECT_TRUE(button(view, QStringLiteral("Дать доступ к диску")));
    save(stage.background, QStringLiteral("trash-unreadable"));
}

// A Trash that is a link says so, not that access is missing: no access would help.
TEST_F(TrashSection, ALinkedTrashSaysSoAndOffersNoAccess) {
    Fixture fx;
    // The link points at Kept, the parent of the created files folder, so the linked target looks
    // like a Trash layout.
    const QString kept = Fixture::mkdirs(fx.homePath(QStringLiteral("Documents/Kept/files")));
    Fixture::mkdirs(QFileInfo(Platform::userTrashRoot()).path());
    Fixture::symlink(QFileInfo(kept).path(), Platform::userTrashRoot());
    TrashModel model;
    auto* view = new TrashView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.info().has_value(); }));
    EXPECT_FALSE(model.info()->readable);
    const QString subtitle = TrashModel::subtitle(model.info());
    // The subtitle names the link instead of asking for disk access.
    EXPECT_TRUE(subtitle.startsWith(QStringLiteral("«~/.local/share/Trash» — символическая ссылка")))
        << subtitle.toStdString();
    EXPECT_FALSE(subtitle.contains(QStringLiteral("Полного доступа")));
    EXPECT_TRUE(showsText(view, subtitle));
    EXPECT_FALSE(button(view, QStringLiteral("Дать доступ к диску")));
    save(stage.background, QStringLiteral("trash-linked"));
}

// "Открыть в Finder" opens the Trash folder, or tells where it is when nothing can show it.
TEST_F(TrashSection, OpenInFinderOpensTheTrashOrTellsWhereItIs) {
    Fixture fx;
    TrashModel model;
    auto* view = new TrashView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.info().has_value(); }));
    {
        // The fake in this scope is one that opens, and it records each URL it is asked to show.
        FakeFileManager fm(false, true);
        button(view, QStringLiteral("Открыть в Finder"))->click();
        ASSERT_EQ(fm.opened.size(), 1);
        EXPECT_EQ(fm.opened[0].toLocalFile(), Platform::userTrashFiles());
        EXPECT_EQ(failureAlertOf(view), nullptr);
    }
    // This fake outlives the one above, and with it nothing can show the folder, so the click has
    // to produce a failure alert.
    FakeFileManager none(false, false);
    button(view, QStringLiteral("Открыть в Finder"))->click();
    QMessageBox* alert = failureAlertOf(view);
    ASSERT_NE(alert, nullptr);
    // Characters U+200B are removed from the alert text before it is compared, so the plain Trash
    // path can be found in it.
    EXPECT_TRUE(alert->informativeText().remove(QChar(0x200B)).contains(Platform::userTrashFiles()));
}
