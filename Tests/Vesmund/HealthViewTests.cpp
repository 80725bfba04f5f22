/*
 * Tests the health section through Qt widgets under GoogleTest. Each test installs a check
 * function on a HealthModel with setCheck, builds a HealthView on that model and places it on a
 * Stage. It then waits until the model holds a report before reading labels and buttons. The
 * helpers build HealthCheck and HealthReport values from short argument lists, and they count only
 * widgets visible within the view. The quit tests run a FakeApp process, then watch whether it
 * ends and whether the model calls its check function again, which they learn by counting those
 * calls.
 */
#include "Common.h"
#include "Design.h"
#include "FakeApp.h"
#include "Fixture.h"
#include "HealthView.h"
#include "LayoutCheck.h"
#include "Shots.h"
#include "UiWait.h"
#include "VesmundApp.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Return pressed in a dialog, as a person presses it.
void pressReturn(QWidget* w) {
    // The press and release are each delivered synchronously by sendEvent, in that order, so the
    // receiving widget sees a whole keystroke before the test goes on.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

using Status = HealthCheck::Status;

// Puts the screen under test on the section's themed background at 1000×900 with no margins, so
// shots and layout checks see it as the section shows it. Adding the screen to a layout on the
// background reparents it, so the background owns the heap-made view and deletes it when the Stage
// goes out of scope.
struct Stage {
    SceneBackground background{Panes::theme(Pane::health)};
    explicit Stage(QWidget* screen) {
        Look::setTextColor(&background, Qt::white);
        auto* layout = new QVBoxLayout(&background);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        background.resize(1000, 900);
        background.show();
    }
};

// Only an exact match on the whole text counts, and only for a label visible relative to root, so
// a label that exists but is hidden under root does not make the check pass.
bool showsText(QWidget* root, const QString& text) {
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->text() == text && l->isVisibleTo(root)) return true;
    return false;
}

// Counts instead of finding, because tests assert both that no button carries a title and that
// exactly one does.
int buttonsTitled(QWidget* root, const QString& title) {
    int n = 0;
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == title && b->isVisibleTo(root)) ++n;
    return n;
}

HealthCheck check(const char* id, const char* group, Status s, int penalty, std::optional<QString> url = {},
                  const char* advice = "") {
    return {id, group, QString(id) + " title", "value", s, advice, url, penalty};
}

// Every check is ok with zero penalty, and one of them carries a link. The single heavy process
// has a load of 12.9, and the first test expects "12% ЦП" for it, so the shown load drops the
// fraction.
HealthReport healthy() {
    HealthReport r;
    r.checks = {check("disk.smart", "Диск", Status::ok, 0),
                check("disk.free", "Диск", Status::ok, 0, "x-apple.systempreferences:a"),
                check("memory.pressure", "Память", Status::ok, 0)};
    r.heavy = {{11, "Kalvoro Busy", 12.9, 300000000, true, std::nullopt}};
    return r;
}

// Holds two bad checks and one warn check, plus an info check with no penalty, across three
// groups. The heavy list holds a process with its flag false, an app at the given path and one
// under /System/Applications. The expected score of 30 equals 100 minus the penalties 40 + 15 +
// 15.
HealthReport unhealthy(const QString& appPath) {
    HealthReport r;
    r.checks = {check("disk.smart", "Диск", Status::bad, 40, std::nullopt, "Диск сообщает о сбое."),
                check("disk.free", "Диск", Status::warn, 15,
                      "x-apple.systempreferences:com.apple.settings.Storage", "Мало места."),
                check("sec.sip", "Защита", Status::bad, 15),
                check("sys.version", "Система", Status::info, 0,
                      "x-apple.systempreferences:com.apple.Software-Update-Settings.extension")};
    r.heavy = {{1, "kernel", 50, 100, false, std::nullopt},
               {2, "Busy (2)", 12.9, 2000000, true, appPath},
               {3, "Helper", 1, 100, true, QString("/System/Applications/Helper.app")}};
    return r;
}

class HealthSection : public ::testing::Test {
  protected:
    // Applies the application's look before every test, so views and shots are styled the same
    // whichever test ran before.
    void SetUp() override { VesmundApp::applyLook(*qApp); }
};

} // namespace

TEST_F(HealthSection, FirstVisitChecksOnceAndKeepsTheReport) {
    HealthModel model;
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    // The check spins until release is set, which holds the model in its loading state long enough
    // to assert the checking text and take a shot. The view keeps settling meanwhile, so the check
    // runs off the GUI thread, and both shared counters are atomic for that reason.
    model.setCheck([&] {
        ++runs;
        while (!release)
            QThread::msleep(5);
        return healthy();
    });
    auto* view = new HealthView(&model);
    Stage stage(view);
    settle();
    EXPECT_TRUE(model.loading());
    EXPECT_TRUE(showsText(view, "Осматриваю Mac…"));
    saveShot(stage.background, "health-checking");
    release = true;
    ASSERT_TRUE(waitFor([&] { return model.report().has_value(); }));
    settle();
    EXPECT_TRUE(showsText(view, "Всё в порядке."));
    // Two checks share Диск, yet the group title appears once, in first-seen order.
    EXPECT_EQ(view->groupTitles(), (QStringList{"Диск", "Память"}));
    // This sits with the second test's assertion of exactly one such button for its single warn
    // check, so a link alone does not bring a Настройки button; the test shows one only for the
    // check that is not ok.
    EXPECT_EQ(buttonsTitled(view, "Настройки"), 0); // an ok check with a link has none
    EXPECT_TRUE(showsText(view, "12% ЦП"));
    saveShot(stage.background, "health-healthy");
    // Hiding and showing the view again must not start a new check: runs stays 1 until the
    // explicit recheck below.
    view->hide();
    view->show();
    settle();
    EXPECT_EQ(runs, 1);
    // The click switches the button to a disabled busy title at once, before the second run ends.
    // The title comes back only once loading is over.
    view->recheckButton()->click();
    EXPECT_EQ(view->recheckButton()->text(), QStringLiteral("Проверяю…"));
    EXPECT_FALSE(view->recheckButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(view->recheckButton()->text(), QStringLiteral("Проверить ещё раз"));
}

TEST_F(HealthSection, ProblemsSettingsAndQuitButtons) {
    Fixture fx;
    const QString app = fx.rootPath("/Applications/Busy.app");
    HealthModel model;
    model.setCheck([app] { return unhealthy(app); });
    auto* view = new HealthView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.report().has_value(); }));
    settle();
    // The score is read from the model's report, not from the ring, and the text below counts the
    // three checks that are not ok.
    EXPECT_EQ(model.report()->score(), 30);
    EXPECT_TRUE(showsText(view, "Стоит обратить внимание: 3"));
    EXPECT_EQ(view->groupTitles(), (QStringList{"Диск", "Защита", "Система"}));
    // Only the warn check has a link; the bad ones have none, the info one is no problem.
    EXPECT_EQ(buttonsTitled(view, "Настройки"), 1);
    EXPECT_TRUE(showsText(view, "системный"));
    // Of the three heavy entries, only pid 2, the app inside the fixture's /Applications, gets a
    // quit button. Pid 1 (flag false) and pid 3 (under /System/Applications) get none.
    EXPECT_EQ(view->quitButton(1), nullptr);
    EXPECT_NE(view->quitButton(2), nullptr);
    EXPECT_EQ(view->quitButton(3), nullptr);
    saveShot(stage.background, "health-unhealthy");
    // These pin the ScoreRing::color bands: 85 gives one colour, 84 a second, and 64 down to 0 a
    // third. The range 65 to 84 is probed only at 84.
    EXPECT_EQ(ScoreRing::color(85), QColor(143, 245, 216));
    EXPECT_EQ(ScoreRing::color(84), QColor(255, 210, 122));
    EXPECT_EQ(ScoreRing::color(64), QColor(255, 154, 138));
    EXPECT_EQ(ScoreRing::color(0), QColor(255, 154, 138));
}

// The load and memory columns line up in every process row, with "Завершить" or without.
TEST_F(HealthSection, ProcessColumnsAlignWhateverTheirButtons) {
    Fixture fx;
    const QString app = fx.rootPath("/Applications/Busy.app");
    HealthModel model;
    model.setCheck([app] { return unhealthy(app); });
    auto* view = new HealthView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.report().has_value(); }));
    settle();
    ASSERT_NE(view->quitButton(2), nullptr);
    // Each row's load and memory labels, by their right edges in the view.
    QMap<QString, int> right;
    // Records the right edge of each visible load and memory label in view coordinates. Equal
    // edges across rows mean the columns are right-aligned whether or not a row carries a quit
    // button.
    for (QLabel* l : view->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(view)) continue;
        const int edge = l->mapTo(view, QPoint(l->width(), 0)).x();
        if (l->text().endsWith("% ЦП")) right.insert(l->text(), edge);
        // Pid 1 and pid 3 both use 100 bytes, so their labels share one map key. Three loads plus
        // two sizes give the 5 keys asserted next.
        if (l->text() == formatBytes(100) || l->text() == formatBytes(2000000)) right.insert(l->text(), edge);
    }
    ASSERT_EQ(right.size(), 5) << right.keys().join(", ").toStdString(); // 50, 12, 1 % and two sizes
    EXPECT_EQ(right["50% ЦП"], right["12% ЦП"]);
    EXPECT_EQ(right["1% ЦП"], right["12% ЦП"]);
    EXPECT_EQ(right[formatBytes(100)], right[formatBytes(2000000)]);
}

TEST_F(HealthSection, NoBatteryStartsWithDisk) {
    const QList<HealthCheck> checks = {check("disk.free", "Диск", Status::ok, 0),
                                       check("sec.sip", "Защита", Status::ok, 0),
                                       check("disk.smart", "Диск", Status::ok, 0)};
    // groups keeps first-seen order and merges checks of one group even when they are not
    // adjacent: disk.smart follows sec.sip yet joins the first group. That gives two groups, with
    // Диск first holding two checks.
    const auto groups = HealthView::groups(checks);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].first, QStringLiteral("Диск"));
    EXPECT_EQ(groups[0].second.size(), 2);
}

TEST_F(HealthSection, QuitAsksThenEndsTheApplicationAndChecksAgain) {
    Fixture fx;
    FakeApp app(fx.rootPath("/Applications/Busy.app"), "com.example.busy");
    // The fake app must be listed before its pid is read, so that the report below names a running
    // process.
    ASSERT_TRUE(app.waitUntilListed());
    HealthModel model;
    std::atomic<int> runs{0};
    const QString path = fx.rootPath("/Applications/Busy.app");
    const qint32 pid = app.pid();
    // The report carries only the fake app's real pid and path, so the quit button acts on a live
    // process. runs reveals whether the model checked again after the quit.
    model.setCheck([&runs, path, pid] {
        ++runs;
        HealthReport r;
        r.heavy = {{pid, "Busy", 3, 1000, true, path}};
        return r;
    });
    auto* view = new HealthView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.report().has_value(); }));
    settle();
    ASSERT_NE(view->quitButton(pid), nullptr);
    view->quitButton(pid)->click();
    ASSERT_NE(view->confirmation(), nullptr);
    EXPECT_EQ(view->confirmation()->text(), QStringLiteral("Завершить «Busy»?"));
    EXPECT_TRUE(view->pendingQuit().has_value());
    // Return keeps it running.
    pressReturn(view->confirmation());
    settle();
    EXPECT_FALSE(view->pendingQuit().has_value());
    EXPECT_EQ(::kill(pid, 0), 0);

    view->quitButton(pid)->click();
    ASSERT_NE(view->confirmation(), nullptr);
    // Clicking the button titled Завершить must end the app with SIGTERM, and a second run of the
    // check must follow within 5000 ms.
    for (QAbstractButton* b : view->confirmation()->buttons())
        if (b->text() == QStringLiteral("Завершить")) b->click();
    EXPECT_EQ(app.waitForEnd(), SIGTERM);
    ASSERT_TRUE(spinUntil([&] { return runs == 2; }, 5000));
}

TEST_F(HealthSection, QuitLeavesAReusedProcessNumberAlone) {
    Fixture fx;
    FakeApp other(fx.rootPath("/Applications/Other.app"), "com.example.other");
    ASSERT_TRUE(other.waitUntilListed());
    HealthModel model;
    int runs = 0;
    // The comma expression bumps runs and then returns an empty report, so any refresh the model
    // starts shows up as runs > 0.
    model.setCheck([&runs] { return ++runs, HealthReport{}; });
    // The listed entry names Busy.app, but its number now runs Other.app.
    model.quit({other.pid(), "Busy", 1, 1, true, fx.rootPath("/Applications/Busy.app")});
    model.quit({other.pid(), "Other", 1, 1, false, fx.rootPath("/Applications/Other.app")});
    model.quit({other.pid(), "Other", 1, 1, true, std::nullopt});
    // What a wrong quit would bring: the process ending (a zombie counts, kill(pid, 0) does not tell)
    // and the list's refresh 1.5 s later. Wait well past both.
    const auto ended = [pid = other.pid()] {
        // The state letter follows the last ") " because the command name in parentheses may
        // itself contain a parenthesis or a space. A missing stat file, or a Z state, counts as
        // ended.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return true;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(") ");
        return close < 0 || line.mid(close + 2, 1) == "Z";
    };
    // Waiting 3000 ms is twice the 1.5 s refresh delay, so spinUntil must time out with both
    // conditions still false.
    EXPECT_FALSE(spinUntil([&] { return runs > 0 || ended(); }, 3000));
    EXPECT_EQ(runs, 0);
}

// Process names come from the machine as they are: as long as a file name may be, not text, or with a
// line break. Each row keeps its load, memory and button in view, and says whose the process is.
TEST_F(HealthSection, ProcessNamesOfAnyShapeKeepTheRowsWholeAndClear) {
    const QString longName = QString::fromUtf8(QByteArray("очень-длинное-имя-процесса-").repeated(10).left(250));
    const QString app = QStringLiteral("/work/Applications/") + longName + QStringLiteral(".app");
    HealthModel model;
    model.setCheck([=] {
        HealthReport r;
        r.heavy = {{21, longName, 40, 1000000, true, std::nullopt},
                   {22, longName + QStringLiteral(" (3)"), 30, 2000000, true, app},
                   {23, QString::fromUtf8("bad-\xff\xfe-proc"), 20, 3000000, false, std::nullopt},
                   {24, QStringLiteral("two\nlines"), 10, 4000000, true, std::nullopt}};
        return r;
    });
    auto* view = new HealthView(&model);
    Stage stage(view);
    ASSERT_TRUE(waitFor([&] { return model.report().has_value(); }));
    // The narrowest section area (a window of its least width) and a wide one.
    for (const int width : {860, 1300}) {
        // The height of 2400 stays fixed while the width varies, so only the horizontal layout
        // changes between the two passes.
        stage.background.resize(width, 2400);
        settle();
        EXPECT_TRUE(layoutFaults(stage.background).isEmpty())
            << width << ": " << layoutFaults(stage.background).join('\n').toStdString();
        ASSERT_NE(view->quitButton(22), nullptr);
        // The button's own rect, shifted by its origin mapped into the view, gives its bounds in
        // view coordinates for the comparison with view->width().
        const QRect button = view->quitButton(22)->rect().translated(view->quitButton(22)->mapTo(view, QPoint()));
        EXPECT_LE(button.right(), view->width()) << width << ": the quit button lies past the screen's edge";
        EXPECT_TRUE(showsText(view, QStringLiteral("30% ЦП")));
        saveShot(stage.background, QStringLiteral("health-long-names-%1").arg(width));
    }
}
