#include "AccessibleTree.h"
#include "AppWatcher.h"
#include "Design.h"
#include "FakeTool.h"
#include "Fixture.h"
#include "HealthView.h"
#include "MacHealth.h"
#include "Maintenance.h"
#include "MenuBar.h"
#include "Platform/ToolTable.h"
#include "RootView.h"
#include "StartupView.h"
#include "TestHttpsServer.h"
#include "Shared.h"
#include "UiWait.h"
#include "Updater.h"
#include "Updates.h"
#include "UpdatesView.h"
#include "VesmundApp.h"
#include "Platform/SecretStore.h"
#include "YandexModel.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

TEST(Updater, WithoutAFeedTheCommandIsDisabledAndFollowsAbout) {
    Fixture fx;
    const QString info = fx.base() + QStringLiteral("/Info.plist");
    Fixture::writePlist(info, {{QStringLiteral("CFBundleName"), QStringLiteral("Kalvoro")}});
    AppUpdater updater(info);
    EXPECT_FALSE(updater.feedDeclared());
    EXPECT_FALSE(updater.canCheck());
    EXPECT_FALSE(updater.hasController());
    QMenu menu;
    QAction* about = menu.addAction(QStringLiteral("О программе Kalvoro"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Выйти из Kalvoro"));
    CheckForUpdatesCommand command(updater, &menu, about);
    ASSERT_EQ(menu.actions().indexOf(command.action()), 1);
    EXPECT_EQ(command.action()->text(), QStringLiteral("Проверить обновления…"));
    EXPECT_FALSE(command.action()->isEnabled());
}

TEST(Updater, ADeclaredFeedStillStartsNoUnverifiedUpdater) {
    Fixture fx;
    const QString info = fx.base() + QStringLiteral("/Info.plist");
    Fixture::writePlist(info,
                        {{QStringLiteral("SUFeedURL"), QStringLiteral("https://example.org/appcast.xml")}});
    AppUpdater updater(info);
    EXPECT_TRUE(updater.feedDeclared());
    EXPECT_FALSE(updater.hasController());
    EXPECT_FALSE(updater.canCheck());
    AppUpdater missing(fx.base() + QStringLiteral("/absent.plist"));
    EXPECT_FALSE(missing.feedDeclared());
}

TEST(Application, ClosingTheWindowKeepsTheProcessAndReopeningStartsFresh) {
    Fixture fx; // an applications folder for the watcher to watch
    Fixture::mkdirs(fx.rootPath("/Applications"));
    VesmundApp app;
    EXPECT_FALSE(app.delegate()->applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_TRUE(app.delegate()->applicationShouldHandleReopen());
    MainWindow* window = app.openMainWindow();
    EXPECT_EQ(window->objectName(), QStringLiteral("main"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Kalvoro"));
    EXPECT_GE(window->minimumWidth(), 1080);
    EXPECT_GE(window->minimumHeight(), 700);
    // The content, not the window with its menu bar, is at least 1080 × 700.
    window->resize(window->minimumSize());
    QCoreApplication::processEvents();
    EXPECT_GE(window->root()->width(), 1080);
    EXPECT_GE(window->root()->height(), 700);
    EXPECT_TRUE(app.watcher()->isWatching());
    window->root()->setPane(Pane::trash);
    QPointer<MainWindow> first = window;
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    // The panel's "Открыть Kalvoro" goes through the window identifier.
    openWindow(QStringLiteral("main"));
    ASSERT_NE(app.mainWindow(), nullptr);
    EXPECT_EQ(app.mainWindow()->root()->pane(), Pane::smart);
}

TEST(Application, PanelOffersOpenAndQuitOnly) {
    Fixture fx;
    Fixture::mkdirs(fx.rootPath("/Applications"));
    MonitorModel monitor;
    AppWatcher watcher;
    MenuBarPanel panel(&monitor, &watcher);
    QStringList buttons;
    for (QPushButton* b : panel.findChildren<QPushButton*>())
        buttons << b->text();
    EXPECT_EQ(buttons, (QStringList{"Открыть Kalvoro", "Выйти"}));
    panel.show();
    EXPECT_TRUE(watcher.isWatching());
    watcher.start(); // later calls change nothing
    EXPECT_TRUE(watcher.isWatching());
    EXPECT_EQ(watcher.watchedFolders(), QStringList{fx.rootPath("/Applications")});
}

// Without a tray the window's menu opens the panel, above the quit command; the panel is a window
// screen readers see, and it closes when the user goes elsewhere or presses Escape.
TEST(Application, WithoutATrayTheMenuOpensThePanelWhichClosesOnLeaving) {
    Fixture fx;
    Fixture::mkdirs(fx.rootPath("/Applications"));
    VesmundApp app;
    MainWindow* window = app.openMainWindow();
    QStringList titles;
    for (QAction* a : window->appMenu()->actions())
        titles << a->text();
    const qsizetype show = titles.indexOf("Показать панель");
    ASSERT_GE(show, 0) << titles.join('|').toStdString();
    EXPECT_EQ(titles.indexOf("Выйти из Kalvoro"), show + 1) << titles.join('|').toStdString();

    const auto panel = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<MenuBarPanel*>(w)) return p;
        return static_cast<MenuBarPanel*>(nullptr);
    };
    window->appMenu()->actions()[show]->trigger();
    ASSERT_NE(panel(), nullptr);
    ASSERT_TRUE(waitFor([&] { return panel()->isVisible() && panel()->isActiveWindow(); }));
    EXPECT_NE(accessibleWindow(panel()), nullptr);
    window->activateWindow();
    EXPECT_TRUE(waitFor([&] { return !panel()->isVisible(); })) << "still open after the window took focus";

    window->appMenu()->actions()[show]->trigger();
    ASSERT_TRUE(waitFor([&] { return panel()->isVisible(); }));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(panel(), &escape);
    EXPECT_FALSE(panel()->isVisible());
}

// The health report waits for its tools up to their time limit. Quitting while one runs stops it: the
// program goes instead of waiting for it with no window left (and a new start finding it silent).
TEST(Application, QuittingStopsAHealthToolThatNeverEnds) {
    Fixture fx;
    Fixture::mkdirs(fx.rootPath("/Applications"));
    const QString mark = fx.homePath("started");
    qputenv("MARK", QFile::encodeName(mark));
    Platform::setToolPath("/usr/sbin/system_profiler",
                          fakeTool(fx, "sp", "echo $$ > \"$MARK\"; exec sleep 100000"));
    {
        VesmundApp app;
        MainWindow* window = app.openMainWindow();
        window->root()->setPane(Pane::health);
        ASSERT_TRUE(waitFor([&] { return QFileInfo(mark).size() > 0; }));
        ASSERT_TRUE(window->root()->healthModel()->loading());
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    }
    // What the program's end waits for.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(300000));
    Quitting::resetForTesting();
    Platform::resetToolPaths();
    qunsetenv("MARK");
}

// A maintenance command may run for half an hour (an hour through the administrator's dialog), and the
// program's end waits for it. Quitting meanwhile stops what runs as the user; a command that runs as root
// is out of reach and is left to finish on its own. Either way the program goes at once.
TEST(Application, QuittingLeavesNoMaintenanceCommandToWaitFor) {
    const struct {
        const char* what;
        bool admin;
        const char* task;
        const char* tool;
        QByteArray body;
    } cases[] = {
        {"a task run as the user", false, "quicklook", "/usr/bin/qlmanage", "echo $$ > \"$MARK\"; exec sleep 100000"},
        // The root command keeps the batch's output open and takes no signal from us.
        {"the administrator batch", true, "dns", "/usr/bin/osascript",
         "setsid sleep 100000 & echo $! > \"$MARK\"; wait"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Root runs only what root owns: the fakes must be root's.
        if (c.admin && ::getuid() != 0) continue;
        Fixture fx;
        Fixture::mkdirs(fx.rootPath("/Applications"));
        const QString mark = fx.homePath("started");
        qputenv("MARK", QFile::encodeName(mark));
        for (const QString& t : Platform::standInTools())
            Platform::setToolPath(t, fakeTool(fx, t.section('/', -1), "exit 0"));
        Platform::setToolPath("/usr/bin/osascript", fakeTool(fx, "osascript", "exit 0"));
        Platform::setToolPath(c.tool, fakeTool(fx, QString::fromLatin1(c.tool).section('/', -1), c.body));
        // Root runs the administrator tools only from where no one else may change them.
        makeRootOnly(Platform::toolPath("/usr/bin/osascript"));
        {
            VesmundApp app;
            MainWindow* window = app.openMainWindow();
            window->root()->setPane(Pane::maintenance);
            MaintenanceModel* model = window->root()->maintenanceModel();
            model->setSelected(c.task, true);
            model->run();
            ASSERT_TRUE(waitFor([&] { return QFileInfo(mark).size() > 0; }));
            ASSERT_TRUE(model->running());
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
        }
        // What the program's end waits for.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(300000));
        QFile f(mark);
        if (f.open(QIODevice::ReadOnly))
            if (const pid_t left = pid_t(f.readAll().trimmed().toInt()); left > 0) ::kill(left, SIGKILL);
        Quitting::resetForTesting();
        Platform::resetToolPaths();
        qunsetenv("MARK");
    }
}

// A server that takes a request and never answers: quitting meanwhile ends the request, and the
// program's end (which waits for the pool) comes at once, whether the update check or the Yandex.Disk
// sign-in asked.
TEST(Application, QuittingEndsARequestAServerHoldsOpen) {
    const struct {
        const char* what;
        std::function<void(MainWindow*)> start;
    } cases[] = {
        {"the update check",
         [](MainWindow* window) {
             window->root()->setPane(Pane::updater);
             window->root()->updatesModel()->check();
         }},
        {"the Yandex.Disk sign-in",
         [](MainWindow*) {
             YandexModel::shared().setCode("1234567");
             YandexModel::shared().finishSignIn();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        TestHttpsServer server([](const HttpRequest&) {
            HttpResponse r;
            r.hang = true;
            return r;
        });
        Fixture::makeApp(fx.rootPath("/Applications/Notes.app"), "org.example.notes",
                         {{"CFBundleShortVersionString", "1.0"},
                          {"SUFeedURL", server.origin() + "/appcast.xml"}});
        Updates::setExtraCertificates(server.authorities());
        Updates::setAppStoreLookupBase(server.origin() + "/");
        Updates::setTimeoutForTests(600000);
        Platform::MemorySecretStore store;
        Platform::SecretStore::setCurrent(&store);
        Fixture::writePlist(fx.homePath("Info.plist"), {{"YandexDiskClientID", "client-1"}});
        YandexDiskConfig::setInfoPlistPath(fx.homePath("Info.plist"));
        YandexDisk& disk = YandexDisk::shared();
        disk.setTrustedCertificates(server.authorities());
        disk.setOrigins(server.origin(), server.origin());
        disk.setTimeouts(600000, 600000);
        {
            VesmundApp app;
            MainWindow* window = app.openMainWindow();
            c.start(window);
            ASSERT_TRUE(waitFor([&] { return server.requestCount() > 0; }));
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
        }
        // What the program's end waits for.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(300000));
        Quitting::resetForTesting();
        Updates::setExtraCertificates({});
        Updates::setAppStoreLookupBase(std::nullopt);
        Updates::setTimeoutForTests(std::nullopt);
        YandexDiskConfig::setInfoPlistPath({});
        Platform::SecretStore::setCurrent(nullptr);
    }
}

// A C or English system still gets Russian numbers and Qt's own dialogs in Russian.
TEST(Application, RussianNumbersAndQtDialogsWhateverTheSystemLocale) {
    // Made first, gone last: Qt's file dialog keeps its state in the home's settings as it closes.
    Fixture fx;
    QLocale::setDefault(QLocale::c());
    ASSERT_TRUE(VesmundApp::applyLanguage(*qApp));
    const QString nbsp(QChar(0x00A0));
    EXPECT_EQ(QLocale().toString(qint64(1784086)), "1" + nbsp + "784" + nbsp + "086");
    EXPECT_TRUE(ScanningScene::counterLine(1784086, -1).startsWith("1" + nbsp + "784" + nbsp + "086"))
        << ScanningScene::counterLine(1784086, -1).toStdString();

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    QStringList texts;
    for (QLabel* l : dialog.findChildren<QLabel*>())
        texts << l->text();
    for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>())
        texts << b->text();
    EXPECT_FALSE(texts.contains("Look in:")) << texts.join('|').toStdString();
    EXPECT_FALSE(texts.contains("Cancel")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("Отмена")) << texts.join('|').toStdString();
    // The kind column of the dialog's list names a folder in Russian too.
    Fixture::mkdirs(fx.homePath("Документы"));
    QFileSystemModel files;
    const QModelIndex root = files.setRootPath(fx.home());
    ASSERT_TRUE(waitFor([&] { return files.rowCount(root) > 0; }));
    const QModelIndex folder = files.index(fx.homePath("Документы"));
    EXPECT_EQ(files.type(folder), QStringLiteral("Папка"));
    // Applying it again keeps one translator.
    EXPECT_TRUE(VesmundApp::applyLanguage(*qApp));
}
