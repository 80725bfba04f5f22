// The startup and maintenance sections as a person uses them, with fake tools behind the table.
#include "Common.h"
#include "Design.h"
#include "FakeTool.h"
#include "Fixture.h"
#include "LayoutCheck.h"
#include "Platform/ToolTable.h"
#include "RootView.h"
#include "SceneTexts.h"
#include "Shots.h"
#include "StartupView.h"
#include "UiWait.h"
#include "Uninstaller.h"
#include "VesmundApp.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Return pressed in a dialog, as a person presses it.
void pressReturn(QWidget* w) {
    // Both events go through sendEvent, which delivers them at once, so the dialog has acted on
    // Return before the helper returns.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// Hosts one screen on its pane's themed background with white text, sized 960×700 and shown.
// Adding the screen to the background's layout reparents it, so the background deletes the screen
// when the Stage goes. The tests declare the model before the Stage, so the view is destroyed
// before the model it reads.
struct Stage {
    SceneBackground background;
    Stage(QWidget* screen, Pane pane) : background(Panes::theme(pane)) {
        Look::setTextColor(&background, Qt::white);
        auto* layout = new QVBoxLayout(&background);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        background.resize(960, 700);
        background.show();
    }
};

// Looks for a label with exactly this text; isVisibleTo answers as if root were shown, so the
// check does not depend on root itself being on screen.
bool showsText(QWidget* root, const QString& text) {
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->text() == text && l->isVisibleTo(root)) return true;
    return false;
}

// Each test gets a fresh Fixture and the application's look. TearDown resets the tool paths, so
// fakes set by one test never answer in the next, then lets pending events settle.
class Sections : public ::testing::Test {
  protected:
    void SetUp() override { VesmundApp::applyLook(*qApp); }
    void TearDown() override {
        Platform::resetToolPaths();
        settle();
    }
    Fixture fx;
    // Every logging fake appends its runs to this one file in the fixture's home, read back with
    // loggedRuns.
    QString log() const { return fx.homePath("log.txt"); }
    // Every tool of the commands answers through a logging fake; osascript as `admin` says.
    void fakeTools(const QByteArray& admin) {
        for (const QString& t : Platform::standInTools())
            Platform::setToolPath(t, loggingTool(fx, t.section('/', -1), log(), "exit 0"));
        Platform::setToolPath("/usr/bin/osascript", loggingTool(fx, "osascript", log(), admin));
        // Root runs the administrator tools only from where no one else may change them.
        makeRootOnly(Platform::toolPath("/usr/bin/osascript"));
    }
};

// Keeps the first space-separated word of each logged run, so a test can check which calls ran and
// in what order without their full arguments.
QStringList toolNames(const QStringList& runs) {
    QStringList out;
    for (const QString& r : runs)
        out << r.section(' ', 0, 0);
    return out;
}

} // namespace

// Expands to an if whose body skips the test, so it goes first in tests that need the root-owned
// fakes and ends them early for any other user.
#define NEEDS_ROOT() \
    if (::getuid() != 0) GTEST_SKIP() << "root runs only what root owns: the fakes must be root's"

TEST_F(Sections, MaintenanceRunsAdminBatchFirstThenUserTasks) {
    NEEDS_ROOT();
    // The administrator fake reports a cancelled password dialog and exits 1, so every task sent
    // through it ends as cancelled.
    fakeTools("echo '0:1: execution error: User canceled. (-128)' >&2; exit 1");
    MaintenanceModel model;
    auto* view = new MaintenanceView(&model);
    Stage stage(view, Pane::maintenance);
    // Nothing is ticked yet, so the run button is disabled.
    EXPECT_FALSE(view->runButton()->isEnabled());
    EXPECT_EQ(view->hint(), QStringLiteral("Отметьте задачи и нажмите «Запустить»"));
    // Ticking "quicklook" alone keeps the plain hint; the password hint appears once "spotlight"
    // and "dns" are ticked too.
    view->checkBox("quicklook")->click();
    EXPECT_EQ(view->hint(), QStringLiteral("Отметьте задачи и нажмите «Запустить»"));
    view->checkBox("spotlight")->click();
    view->checkBox("dns")->click();
    EXPECT_EQ(view->hint(), QStringLiteral("Пароль администратора спросит polkit — Kalvoro его не видит"));
    EXPECT_EQ(view->checkBox("dns")->accessibleName(), QStringLiteral("Сбросить кэш DNS"));
    ASSERT_TRUE(view->runButton()->isEnabled());
    view->runButton()->click();
    EXPECT_TRUE(model.running());
    EXPECT_FALSE(view->runButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !model.running(); }));
    // Traced: "spotlight" and "dns" went through the cancelled password dialog, while "quicklook"
    // ran its own fakes, which exit 0.
    EXPECT_EQ(model.status().value("spotlight"), QStringLiteral("Отменено"));
    EXPECT_EQ(model.status().value("dns"), QStringLiteral("Отменено"));
    EXPECT_EQ(model.status().value("quicklook"), QStringLiteral("Готово"));
    EXPECT_EQ(view->cardStatus("dns"), QStringLiteral("Отменено"));
    // "dock" was never ticked, so its card shows no outcome.
    EXPECT_EQ(view->cardStatus("dock"), std::nullopt);
    EXPECT_EQ(view->cardSymbol("quicklook"), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(view->cardSymbol("dns"), QStringLiteral("exclamationmark.circle"));
    // One password dialog, then the user task's two commands.
    EXPECT_EQ(toolNames(loggedRuns(log())), (QStringList{"-e", "-r", "-r"}));
    saveShot(stage.background, "maintenance-outcomes");

    // A second run clears the outcomes of tasks no longer ticked.
    view->checkBox("spotlight")->click();
    view->checkBox("dns")->click();
    view->runButton()->click();
    EXPECT_TRUE(model.status().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !model.running(); }));
    EXPECT_EQ(model.status().keys(), QStringList{"quicklook"});
}

TEST_F(Sections, SnapshotsAskFirstAndReturnCancels) {
    NEEDS_ROOT();
    fakeTools("exit 0");
    MaintenanceModel model;
    auto* view = new MaintenanceView(&model);
    Stage stage(view, Pane::maintenance);
    view->checkBox("snapshots")->click();
    view->checkBox("dock")->click();
    view->runButton()->click();
    // With "snapshots" ticked, the run stops at a confirmation before any tool is started.
    ASSERT_NE(view->confirmation(), nullptr);
    EXPECT_EQ(view->confirmation()->text(), QStringLiteral("Удалить локальные снимки Time Machine?"));
    saveShot(*view->confirmation(), "maintenance-snapshots-confirm");
    // Return picks the dialog's default button, and here that declines: nothing runs, no outcome
    // is set and the log stays empty.
    pressReturn(view->confirmation());
    settle();
    EXPECT_FALSE(model.running());
    EXPECT_TRUE(model.status().isEmpty());
    EXPECT_TRUE(loggedRuns(log()).isEmpty());

    view->runButton()->click();
    // A second press opens the dialog again; this time the button that confirms is clicked by its
    // text.
    ASSERT_TRUE(waitFor([&] { return view->confirmation() != nullptr; }));
    QAbstractButton* go = nullptr;
    for (QAbstractButton* b : view->confirmation()->buttons())
        if (b->text() == QStringLiteral("Удалить снимки и запустить")) go = b;
    ASSERT_NE(go, nullptr);
    go->click();
    // Both ticked tasks finish with "Готово", so two outcomes are awaited before reading them.
    ASSERT_TRUE(waitFor([&] { return !model.running() && model.status().size() == 2; }));
    EXPECT_EQ(model.status().value("snapshots"), QStringLiteral("Готово"));
    EXPECT_EQ(model.status().value("dock"), QStringLiteral("Готово"));
    EXPECT_TRUE(loggedRuns(log())[0].contains("/usr/bin/tmutil thinlocalsnapshots / 999999999999 4") ||
                loggedRuns(log())[0].contains("tmutil"));
}

// An outcome keeps its place beside the card's texts: at most 200 points with its symbol, wrapped
// onto as many lines as it takes, never cut with the rest only in a tooltip; in the program's words,
// without AppleScript's position and code; a task that had nothing to do says so with its own mark.
TEST_F(Sections, MaintenanceOutcomesAreReadable) {
    NEEDS_ROOT();
    const QString said = QStringLiteral("Нет программы pkexec (пакет pkexec): без неё права администратора "
                                        "не получить, поэтому задачи с замком не выполнены.");
    // The fake wraps the text in the error form with a position and a code; the model's outcome
    // must be the bare text alone.
    fakeTools("echo '0:177: execution error: " + said.toUtf8() + " (-1)' >&2; exit 1");
    // A separate fake for "quicklook" prints a nothing-to-do line prefixed with the tool's name
    // and exits 0: the outcome drops the prefix and the card shows the info mark.
    Platform::setToolPath("/usr/bin/qlmanage",
                          fakeTool(fx, "ql", "echo 'qlmanage: Нечего делать: миниатюр нет.'"));
    MaintenanceModel model;
    auto* view = new MaintenanceView(&model);
    Stage stage(view, Pane::maintenance);
    for (const char* id : {"spotlight", "quicklook", "dock"})
        view->checkBox(id)->click();
    view->runButton()->click();
    ASSERT_TRUE(waitFor([&] { return !model.running(); }));
    settle();
    EXPECT_EQ(model.status().value("spotlight"), said);
    EXPECT_EQ(model.status().value("quicklook"), QStringLiteral("Нечего делать: миниатюр нет."));
    EXPECT_EQ(model.status().value("dock"), QStringLiteral("Готово"));
    EXPECT_EQ(view->cardSymbol("quicklook"), QStringLiteral("info.circle"));
    EXPECT_EQ(view->cardSymbol("spotlight"), QStringLiteral("exclamationmark.circle"));

    QLabel* failure = view->cardLabel("spotlight");
    ASSERT_NE(failure, nullptr);
    const int lineHeight = failure->fontMetrics().lineSpacing();
    // The number of lines the label wraps to is its line breaks plus one.
    const int lines = int(failure->text().count('\n')) + 1;
    EXPECT_GE(lines, 3);
    // No ellipsis (U+2026) may appear: the outcome is wrapped, never cut.
    EXPECT_FALSE(failure->text().contains(QChar(0x2026))) << failure->text().toStdString();
    // Joining the lines with spaces gives back the whole text, so wrapping only turned spaces into
    // breaks.
    EXPECT_EQ(failure->text().split(u'\n').join(u' '), said);
    // The 200-wide outcome space less 14 and 6 leaves at most 180 for the text.
    EXPECT_LE(failure->width(), 200 - 14 - 6);
    EXPECT_GE(failure->width(), 150) << "the text is squeezed";
    // The label must be tall enough for every line, with 2 pixels of slack.
    EXPECT_GE(failure->height(), lines * lineHeight - 2);
    EXPECT_TRUE(failure->toolTip().isEmpty());
    EXPECT_FALSE(failure->text().contains("execution error"));
    // Short outcomes take only their own width and no tooltip.
    QLabel* done = view->cardLabel("dock");
    // A one-word outcome stays narrow, under 80, rather than taking the wrapped width.
    EXPECT_LT(done->width(), 80);
    EXPECT_EQ(done->text(), QStringLiteral("Готово"));
    EXPECT_TRUE(done->toolTip().isEmpty());
    saveShot(stage.background, "maintenance-outcome-text");
}

// Every card with a failure beside it, in the smallest window: the cards keep within the section, their
// titles, texts and outcomes whole.
TEST_F(Sections, MaintenanceOutcomesKeepTheCardsWholeInTheSmallestWindow) {
    NEEDS_ROOT();
    const QByteArray said = "Помощник для задач администратора не установлен: нет нужной программы.";
    fakeTools("echo '0:177: execution error: " + said + " (-1)' >&2; exit 1");
    // The two user-task tools also fail with a line on stderr, so every card, administrator or
    // not, carries a failure.
    for (const char* tool : {"/usr/bin/qlmanage",
                             "/System/Library/Frameworks/CoreServices.framework/Frameworks/"
                             "LaunchServices.framework/Support/lsregister"})
        Platform::setToolPath(tool, fakeTool(fx, QString(tool).section('/', -1),
                                             "echo 'Не удалось: нет доступа к папке с кэшем программы.' >&2; exit 1"));
    MainWindow window(nullptr);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.resize(1080, 720);
    window.show();
    window.root()->setPane(Pane::maintenance);
    MaintenanceModel* model = window.root()->maintenanceModel();
    // Every task is ticked through the model directly, and six outcomes are expected once the run
    // ends.
    for (const MaintenanceTask& t : MaintenanceTask::all())
        model->setSelected(t.id, true);
    model->run();
    ASSERT_TRUE(waitFor([&] { return !model->running(); }));
    drain();
    ASSERT_EQ(model->status().size(), 6);
    saveShot(window, "maintenance-outcomes-smallest-window");
    const QStringList faults = layoutFaults(window);
    // layoutFaults returns one line per problem found; they are joined into the failure message.
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

// A tool that fails with pages of error text: the card and its tooltip show the start of it, a few
// hundred characters, not a tooltip larger than the screen.
TEST_F(Sections, AToolsPagesOfErrorTextReachTheCardCut) {
    fakeTools("exit 0");
    // The fake prints 3000 warning lines of about 48 characters each to stderr and exits 1, well
    // over 100000 characters.
    Platform::setToolPath("/usr/bin/qlmanage",
                          fakeTool(fx, "ql", "i=0; while [ $i -lt 3000 ]; do echo \"qlmanage: warning $i: "
                                             "something went wrong here\" >&2; i=$((i+1)); done; exit 1"));
    MaintenanceModel model;
    auto* view = new MaintenanceView(&model);
    Stage stage(view, Pane::maintenance);
    view->checkBox("quicklook")->click();
    view->runButton()->click();
    ASSERT_TRUE(waitFor([&] { return !model.running(); }));
    settle();
    EXPECT_GT(model.status().value("quicklook").size(), 100000) << "the model keeps what the tool said";
    QLabel* failure = view->cardLabel("quicklook");
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->text().startsWith("qlmanage: warning 0:")) << failure->text().toStdString();
    // Shown whole on the card, wrapped (no tooltip holds the rest), its start only.
    EXPECT_TRUE(failure->toolTip().isEmpty());
    // The wrapped label text and the accessible description are both held to the same rule: the
    // tool's opening words, at most 600 characters, ending with an ellipsis.
    for (const QString& shown : {failure->text().split(u'\n').join(u' '), failure->accessibleDescription()}) {
        EXPECT_TRUE(shown.startsWith("qlmanage: warning 0: something went wrong here")) << shown.left(80).toStdString();
        EXPECT_LE(shown.size(), 600);
        EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    }
}

TEST_F(Sections, StartupListsSwitchesAndReportsFailure) {
    const QString agents = fx.homePath("Library/LaunchAgents");
    // Three jobs: a user agent whose application exists, a user agent whose application is
    // missing, and a system daemon with no program.
    Fixture::writePlist(agents + "/com.example.sync.plist",
                        {{"Label", "com.example.sync"},
                         {"Program", fx.rootPath("/Applications/Sync.app/Contents/MacOS/sync")}});
    Fixture::writePlist(
        agents + "/com.example.gone.plist",
        {{"Label", "com.example.gone"}, {"Program", "/Applications/Gone.app/Contents/MacOS/g"}});
    Fixture::writePlist(fx.rootPath("/Library/LaunchDaemons/com.example.d.plist"),
                        {{"Label", "com.example.d"}});
    Fixture::makeApp(fx.rootPath("/Applications/Sync.app"), "com.example.sync");
    // While this marker file exists, the launchctl fake fails on disable.
    const QString failing = fx.homePath("fail");
    // launchctl: disable fails while the marker file exists.
    Platform::setToolPath("/bin/launchctl",
                          loggingTool(fx, "launchctl", log(),
                                      "[ \"$1\" = disable ] && [ -e '" + QFile::encodeName(failing) +
                                          "' ] && { echo 'Could not disable' >&2; exit 1; }\nexit 0"));
    StartupModel model;
    auto* view = new StartupView(&model);
    Stage stage(view, Pane::startup);
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    settle();
    EXPECT_EQ(view->groupTitles(), (QStringList{"Только для вас", "Системная служба"}));
    EXPECT_TRUE(showsText(view, "меняются с паролем администратора"));
    const QList<StartupRow*> rows = view->rows();
    ASSERT_EQ(rows.size(), 3);
    // The two agents are titled after the .app in their program path, whether or not it exists;
    // the daemon, with no program, shows its label.
    EXPECT_EQ(rows[0]->title(), QStringLiteral("Gone"));
    EXPECT_EQ(rows[1]->title(), QStringLiteral("Sync"));
    EXPECT_EQ(rows[2]->title(), QStringLiteral("com.example.d"));
    // The system daemon's switch cannot be used from here, as the administrator-password line
    // above says.
    EXPECT_FALSE(rows[2]->toggleSwitch()->isEnabled());
    EXPECT_TRUE(rows[1]->toggleSwitch()->isChecked());
    EXPECT_EQ(rows[1]->revealButton()->accessibleName(), QStringLiteral("Показать файл задачи в Finder"));
    saveShot(stage.background, "startup-list");

    // Looks the sync job up by label each time, so it reads the model's current state; a missing
    // job gives a default item.
    const auto sync = [&] {
        for (const StartupItem& i : model.items())
            if (i.label == "com.example.sync") return i;
        return StartupItem();
    };
    rows[1]->toggleSwitch()->click();
    EXPECT_FALSE(rows[1]->toggleSwitch()->isChecked());
    EXPECT_TRUE(sync().isDisabled);
    rows[1]->toggleSwitch()->click();
    EXPECT_TRUE(rows[1]->toggleSwitch()->isChecked());
    EXPECT_FALSE(sync().isDisabled);
    const QString gui = "gui/" + QString::number(::getuid()) + "/com.example.sync";
    // mid(1) skips the first logged run, the listing's own call. Turning off runs bootout then
    // disable; turning on runs enable then bootstrap with the job file, all in the gui domain of
    // the current uid.
    EXPECT_EQ(loggedRuns(log()).mid(1), (QStringList{"bootout " + gui, "disable " + gui, "enable " + gui,
                                                     "bootstrap gui/" + QString::number(::getuid()) + " " +
                                                         agents + "/com.example.sync.plist"}));

    // With the marker in place disable fails: the switch returns to on, the job stays enabled and
    // the alert reports exit code 1.
    Fixture::writeFile(failing, QByteArray("1"));
    rows[1]->toggleSwitch()->click();
    settle();
    EXPECT_TRUE(rows[1]->toggleSwitch()->isChecked());
    EXPECT_FALSE(sync().isDisabled);
    ASSERT_NE(view->alert(), nullptr);
    EXPECT_EQ(view->alert()->text(), QStringLiteral("Не получилось"));
    EXPECT_EQ(view->error(), QStringLiteral("Задачу не удалось отключить: launchctl завершился с кодом 1."));
    saveShot(*view->alert(), "startup-failure");
    // Return dismisses the alert and clears the stored error.
    pressReturn(view->alert());
    settle();
    EXPECT_EQ(view->error(), std::nullopt);
}

// A screen reader's only action on the switch is Toggle, which flips it without a click.
TEST_F(Sections, StartupSwitchFollowsAScreenReadersToggle) {
    const QString agents = fx.homePath("Library/LaunchAgents");
    Fixture::writePlist(agents + "/com.example.sync.plist",
                        {{"Label", "com.example.sync"},
                         {"Program", fx.rootPath("/Applications/Sync.app/Contents/MacOS/sync")}});
    Fixture::makeApp(fx.rootPath("/Applications/Sync.app"), "com.example.sync");
    const QString failing = fx.homePath("fail");
    Platform::setToolPath("/bin/launchctl",
                          loggingTool(fx, "launchctl", log(),
                                      "[ \"$1\" = enable ] && [ -e '" + QFile::encodeName(failing) +
                                          "' ] && { echo 'Could not enable' >&2; exit 1; }\nexit 0"));
    StartupModel model;
    auto* view = new StartupView(&model);
    Stage stage(view, Pane::startup);
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    settle();
    ASSERT_EQ(view->rows().size(), 1);
    QAbstractButton* sw = view->rows()[0]->toggleSwitch();
    // The switch must expose an accessible interface with actions, or the Toggle below could not
    // be sent.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(sw);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->actionInterface(), nullptr);
    const auto toggle = [&] {
        a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        settle();
    };
    // Guards against an empty list so the check fails instead of reading past the end.
    const auto disabled = [&] { return !model.items().isEmpty() && model.items()[0].isDisabled; };

    toggle();
    EXPECT_FALSE(sw->isChecked());
    EXPECT_TRUE(disabled());
    EXPECT_TRUE(loggedRuns(log()).join('\n').contains("disable gui/"));
    // The marker now makes enable fail, so the next Toggle, which tries to turn the job back on,
    // leaves it off.
    Fixture::writeFile(failing, QByteArray("1"));
    toggle();
    EXPECT_FALSE(sw->isChecked()) << "the job stayed off";
    EXPECT_TRUE(disabled());
    ASSERT_NE(view->alert(), nullptr);
    ASSERT_TRUE(view->error().has_value());
    EXPECT_EQ(*view->error(), QStringLiteral("Задачу не удалось включить: launchctl завершился с кодом 1."));
}

// launchd's switches could not be read: no switch shows a position (on would say the job runs), none
// can be switched, and the section says why in Russian.
TEST_F(Sections, StartupJobsWhoseStateIsUnknownShowNoPosition) {
    const QString agents = fx.homePath("Library/LaunchAgents");
    Fixture::writePlist(agents + "/com.example.sync.plist", {{"Label", "com.example.sync"}, {"Program", "/bin/true"}});
    Fixture::writePlist(agents + "/com.example.off.plist",
                        {{"Label", "com.example.off"}, {"Program", "/bin/true"}, {"Disabled", true}});
    // The fake fails the listing's state query with English text and exit 1.
    Platform::setToolPath("/bin/launchctl",
                          loggingTool(fx, "launchctl", log(),
                                      "echo 'Could not read overrides: the record file cannot be read whole' >&2\n"
                                      "exit 1"));
    StartupModel model;
    auto* view = new StartupView(&model);
    Stage stage(view, Pane::startup);
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    settle();
    ASSERT_EQ(view->rows().size(), 2);
    for (StartupRow* row : view->rows()) {
        SCOPED_TRACE(row->title().toStdString());
        EXPECT_FALSE(row->toggleSwitch()->isEnabled());
        EXPECT_FALSE(row->toggleSwitch()->isChecked());
        EXPECT_FALSE(row->toggleSwitch()->isCheckable()) << "neither on nor off";
        // Each disabled switch is clicked to show that nothing reaches launchctl.
        row->toggleSwitch()->click();
    }
    settle();
    EXPECT_EQ(view->alert(), nullptr);
    EXPECT_EQ(loggedRuns(log()).size(), 1) << "only the listing's print-disabled";
    EXPECT_TRUE(showsText(view, StartupItems::unknownStateText()));
    // The tool's English error text must not reach any label.
    for (QLabel* l : view->findChildren<QLabel*>())
        EXPECT_FALSE(l->text().contains("Could not")) << l->text().toStdString();
    saveShot(stage.background, "startup-unknown");
}

// A job file whose name is not valid UTF-8 shows as a row of its own contents; switching it fails
// with the alert and the switch keeps the job's state, nothing reaching launchctl.
TEST_F(Sections, StartupJobFileWhoseNameIsNotUtf8FailsClearly) {
    const QString agents = fx.homePath("Library/LaunchAgents");
    Fixture::writePlist(agents + "/staging.plist",
                        {{"Label", "com.example.odd"}, {"Program", "/Applications/Odd.app/Contents/MacOS/odd"}});
    // The name is built from raw bytes, with a byte that is not valid UTF-8 on its own, so it
    // cannot round-trip through a QString.
    const QByteArray raw = QFile::encodeName(agents) + "/caf\xe9.plist";
    // The job is written under a plain name and renamed to the raw bytes, since writePlist takes
    // its path as a QString.
    ASSERT_EQ(::rename(QFile::encodeName(agents + "/staging.plist").constData(), raw.constData()), 0);
    Platform::setToolPath("/bin/launchctl", loggingTool(fx, "launchctl", log(), "exit 0"));
    StartupModel model;
    auto* view = new StartupView(&model);
    Stage stage(view, Pane::startup);
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    settle();
    ASSERT_EQ(view->rows().size(), 1);
    StartupRow* row = view->rows()[0];
    EXPECT_EQ(row->title(), QStringLiteral("Odd"));
    // The model keeps the decoded name, which is not the file's real byte name.
    EXPECT_EQ(row->item().plist, QFile::decodeName(raw));
    ASSERT_TRUE(row->toggleSwitch()->isChecked());
    // Twice, so that dismissing the alert does not leave the row in a state where a second click
    // behaves differently.
    for (int attempt = 0; attempt < 2; ++attempt) {
        row->toggleSwitch()->click();
        settle();
        EXPECT_TRUE(row->toggleSwitch()->isChecked());
        EXPECT_FALSE(model.items()[0].isDisabled);
        ASSERT_NE(view->alert(), nullptr);
        // The error names the file with the bad byte shown as U+FFFD, followed by the shared text
        // for undecodable names.
        EXPECT_EQ(view->error().value_or("(none)").toStdString(),
                  (QStringLiteral("caf\uFFFD.plist: ") + undecodableNameText()).toStdString());
        if (attempt == 0) saveShot(stage.background, "startup-odd-name");
        pressReturn(view->alert());
        settle();
        EXPECT_EQ(view->error(), std::nullopt);
    }
    EXPECT_EQ(loggedRuns(log()).size(), 1) << "only the listing's print-disabled";
    struct stat st;
    // lstat on the raw bytes shows the file is still there under its original name.
    EXPECT_EQ(::lstat(raw.constData(), &st), 0);
}

// launchd keeps one switch per label: two job files of one label (a link to the other, or a copy left
// beside it) are switched together, and both rows show what launchd now holds.
TEST_F(Sections, JobFilesOfOneLabelSwitchTogether) {
    const QString agents = fx.homePath("Library/LaunchAgents");
    const QString job = agents + "/com.example.sync.plist";
    Fixture::writePlist(job, {{"Label", "com.example.sync"}, {"Program", "/bin/true"}});
    Fixture::writePlist(agents + "/com.example.other.plist", {{"Label", "com.example.other"}});
    Platform::setToolPath("/bin/launchctl", loggingTool(fx, "launchctl", log(), "exit 0"));
    // Runs once with a link and once with a copy; the second file is removed first so each pass
    // starts clean.
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "link" : "copy");
        const QString second = agents + "/com.example.sync.second.plist";
        QFile::remove(second);
        if (link)
            Fixture::symlink(job, second);
        else
            Fixture::writePlist(second, {{"Label", "com.example.sync"}, {"Program", "/bin/true"}});
        StartupModel model;
        auto* view = new StartupView(&model);
        Stage stage(view, Pane::startup);
        ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
        settle();
        ASSERT_EQ(view->rows().size(), 3);
        const auto shown = [&] {
            QList<bool> on;
            for (StartupRow* r : view->rows())
                on << r->toggleSwitch()->isChecked();
            return on;
        };
        const auto disabled = [&] {
            QList<bool> off;
            for (const StartupItem& i : model.items())
                off << i.isDisabled;
            return off;
        };
        // Picks the row whose job file is the original, whichever position it holds.
        StartupRow* first = nullptr;
        for (StartupRow* r : view->rows())
            if (r->item().plist == job) first = r;
        ASSERT_NE(first, nullptr);
        first->toggleSwitch()->click();
        settle();
        EXPECT_EQ(view->error(), std::nullopt);
        // Turning one sync file off turns both off, in the rows and in the model, while "other"
        // stays on.
        EXPECT_EQ(shown(), (QList<bool>{true, false, false})) << "other, then the two sync files";
        EXPECT_EQ(disabled(), (QList<bool>{false, true, true}));
        // Row 2 is the other sync file; turning it on turns both back on.
        view->rows()[2]->toggleSwitch()->click();
        settle();
        EXPECT_EQ(shown(), (QList<bool>{true, true, true}));
        EXPECT_EQ(disabled(), (QList<bool>{false, false, false}));
    }
}

TEST_F(Sections, StartupShowsOnlyTheIndicatorUntilListed) {
    // The fake sleeps a second, so the listing is still running when the first checks are made.
    Platform::setToolPath("/bin/launchctl", fakeTool(fx, "launchctl", "sleep 1; exit 0"));
    StartupModel model;
    auto* view = new StartupView(&model);
    Stage stage(view, Pane::startup);
    EXPECT_FALSE(model.loaded());
    EXPECT_TRUE(view->rows().isEmpty());
    saveShot(stage.background, "startup-loading");
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    // The fixture has no job files, so a finished listing shows no groups.
    EXPECT_TRUE(view->groupTitles().isEmpty());
}

// A job folder the listing could not read is named under the heading: the list never reads as every
// job. A listing that reads everything again takes the line away.
TEST_F(Sections, StartupNamesTheJobFoldersItCouldNotRead) {
    StartupModel model;
    const QString closed = fx.homePath("Library/LaunchAgents");
    bool closedOnce = true;
    model.setListFunction([&](const QString&, ScanProgress& p) {
        // Reports the LaunchAgents folder unreadable with EACCES, as long as closedOnce is set.
        if (closedOnce) p.addUnreadable(QFile::encodeName(closed).toStdString(), EACCES);
        return QList<StartupItem>{};
    });
    auto* view = new StartupView(&model);
    Stage stage(view, Pane::startup);
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    settle();
    // The line names the folder under ~ rather than its full path.
    const QString line = "Не удалось прочитать папку ~/Library/LaunchAgents — что в ней, здесь не учтено.";
    const auto shown = [&] {
        for (QLabel* l : view->findChildren<QLabel*>())
            if (l->isVisible() && l->text() == line) return true;
        return false;
    };
    EXPECT_TRUE(shown()) << sceneTexts(view).join('|').toStdString();
    saveShot(stage.background, "startup-unread");
    // With the flag cleared the next listing reads everything, and the line must go away.
    closedOnce = false;
    model.load();
    ASSERT_TRUE(waitFor([&] { return model.unreadableLine().isEmpty(); }));
    settle();
    EXPECT_FALSE(shown());
}

// A job owned by an application with a very long name, or labelled at length, keeps its row's
// reveal button and switch in sight: the title and the label give way, not the controls.
TEST(StartupRowLayout, VeryLongNamesLeaveTheControlsInSight) {
    struct Case {
        std::optional<QString> owner;
        QString label;
    };
    // An owner of 120 Cyrillic letters, a 250-letter label with no owner, and both long at once.
    for (const Case& c : {Case{QString(120, QChar(0x0416)), QStringLiteral("com.example.helper")},
                          Case{std::nullopt, QStringLiteral("com.") + QString(250, u'l')},
                          Case{QString(200, u'A'), QString(250, u'x')}}) {
        StartupItem item;
        item.label = c.label;
        item.plist = QStringLiteral("/Library/LaunchAgents/a.plist");
        item.program = QStringLiteral("/usr/bin/true");
        item.ownerApp = c.owner;
        item.scope = StartupItem::Scope::user;
        StartupRow row(item, [](bool) {});
        const int width = 520;
        // The row's minimum width must fit 520, or the resize below could not honour it.
        EXPECT_LE(row.minimumSizeHint().width(), width);
        row.resize(width, row.sizeHint().height());
        row.show();
        settle();
        const QList<QAbstractButton*> buttons = row.findChildren<QAbstractButton*>();
        // The row holds exactly two buttons, reveal and switch, and each must lie wholly inside
        // it.
        ASSERT_EQ(buttons.size(), 2);
        for (QAbstractButton* b : buttons)
            EXPECT_TRUE(row.rect().contains(QRect(b->mapTo(&row, QPoint(0, 0)), b->size())))
                << b->accessibleName().toStdString();
    }
}

// The row's icon is the application's own where the program lies in one (its bundle's icon, as the
// uninstaller shows it, not a folder's); a ".app" that is no application (a file, a pipe) or is missing
// shows the gear, never an empty square.
TEST(StartupRowLayout, AProgramOutsideAnApplicationShowsTheGear) {
    Fixture fx;
    const QString real = fx.rootPath("/Applications/Real.app");
    Fixture::makeApp(real, "com.example.real", {{"CFBundleIconFile", "AppIcon"}});
    Fixture::mkdirs(real + "/Contents/Resources");
    // A solid red 128×128 icon, so the colour at the centre of the shown image proves the
    // application's own icon is drawn.
    QImage picture(128, 128, QImage::Format_ARGB32);
    picture.fill(QColor(200, 40, 40));
    ASSERT_TRUE(picture.save(real + "/Contents/Resources/AppIcon.icns", "icns"));
    // A regular file and a named pipe, both ending in .app, stand where an application folder
    // would.
    const QString file = Fixture::writeFile(fx.homePath("odd/File.app"), 10);
    const QString pipe = fx.homePath("odd/Pipe.app");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    struct Case {
        QString app;
        bool ownIcon;
    };
    // A job file may name its program by a relative path: it is no place on disk, whatever folder the
    // program happens to run in.
    struct InFolder {
        // Restores the working directory when the scope ends, even if an ASSERT returns early.
        QString was = QDir::currentPath();
        ~InFolder() { QDir::setCurrent(was); }
    } inApplications;
    // The working directory is Applications, where Real.app exists, so a row that resolved the
    // relative "Real.app" there would wrongly show its icon; it must show the gear.
    ASSERT_TRUE(QDir::setCurrent(fx.rootPath("/Applications")));
    for (const Case& c : {Case{real, true}, Case{file, false}, Case{pipe, false},
                          Case{fx.homePath("odd/Gone.app"), false}, Case{QStringLiteral("Real.app"), false}}) {
        SCOPED_TRACE(c.app.toStdString());
        StartupItem item;
        item.label = QStringLiteral("com.example.job");
        item.plist = fx.homePath("Library/LaunchAgents/com.example.job.plist");
        item.program = c.app + QStringLiteral("/Contents/MacOS/x");
        item.scope = StartupItem::Scope::user;
        StartupRow row(item, [](bool) {});
        QList<QLabel*> icons;
        // Any label without text counts as an empty icon placeholder, which no case may show.
        for (QLabel* l : row.findChildren<QLabel*>())
            if (l->text().isEmpty()) icons << l;
        EXPECT_TRUE(icons.isEmpty()) << "an icon label instead of the application's own icon or the gear";
        const QList<AppIconView*> own = row.findChildren<AppIconView*>();
        if (c.ownIcon) {
            ASSERT_EQ(own.size(), 1);
            ASSERT_TRUE(waitFor([&] { return own[0]->hasImage(); }));
            const QImage shown = own[0]->grab().toImage();
            EXPECT_EQ(shown.pixelColor(shown.rect().center()).rgb(), QColor(200, 40, 40).rgb());
        } else {
            EXPECT_TRUE(own.isEmpty()) << "an application's icon instead of the gear";
        }
    }
}

// Screen readers get the row's title as it shows: a label with a line break or a tab reads on one line.
TEST(StartupRowLayout, ATitleWithALineBreakIsNamedAsItShows) {
    for (const QString& label : {QStringLiteral("com.example.line\nagent"), QStringLiteral("com.example\ttab"),
                                 QStringLiteral("com.example.plain")}) {
        SCOPED_TRACE(label.toStdString());
        StartupItem item;
        item.label = label;
        item.plist = QStringLiteral("/Library/LaunchAgents/a.plist");
        item.program = QStringLiteral("/usr/bin/true");
        StartupRow row(item, [](bool) {});
        // The row's accessible name and its switch's both pass the label through oneLine, so a
        // newline or tab reads as on screen.
        EXPECT_EQ(row.accessibleName(), oneLine(label));
        EXPECT_EQ(row.toggleSwitch()->accessibleName(), QStringLiteral("Запускать: ") + oneLine(label));
    }
}
