#include "Common.h"
#include "Fixture.h"
#include "MenuBar.h"
#include "RootView.h"
#include "Shared.h"
#include "UiWait.h"
#include "UninstallerView.h"
#include "VesmundApp.h"
#include "LayoutCheck.h"
#include "Shots.h"
#include "Platform/InstanceChannel.h"
#include "StrangerSocket.h"

#include <QDir>
#include <QtConcurrent>
#include <QLabel>
#include <QListWidget>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

QUrl file(const char* path) {
    return QUrl::fromLocalFile(QString::fromUtf8(path));
}

TEST(ServiceProvider, ChoosesTheFirstBundleWithTheExactExtension) {
    struct Case {
        const char* what;
        QList<QUrl> items;
        std::optional<QUrl> chosen;
    };
    const std::vector<Case> cases = {
        {"a text file and a bundle",
         {file("/x/notes.txt"), file("/Applications/A.app")},
         file("/Applications/A.app")},
        {"two bundles: the first",
         {file("/Applications/B.app"), file("/Applications/A.app")},
         file("/Applications/B.app")},
        {"capitals are not the extension", {file("/Applications/A.APP")}, std::nullopt},
        {"a folder location with a trailing slash",
         {file("/Applications/C.app/")},
         file("/Applications/C.app/")},
        {"a hidden name is no extension", {file("/x/.app")}, std::nullopt},
        {"nothing handed over", {}, std::nullopt},
        {"not all file locations",
         {QUrl(QStringLiteral("https://example.org/A.app")), file("/B.app")},
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServiceProvider::chooseApplication(c.items), c.chosen) << c.what;
}

TEST(ServiceProvider, PostsTheRequestAfterActivatingOrAnswersWithTheText) {
    ServiceProvider provider;
    int activated = 0;
    QVariantList requests;
    QObject::connect(&provider, &ServiceProvider::activateRequested, [&] { ++activated; });
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundUninstallRequest, &provider,
                     [&](const QVariant& v) { requests.append(v); });
    EXPECT_EQ(provider.uninstallPaths({QStringLiteral("/x/readme.txt")}),
              QStringLiteral("Выберите программу (.app)"));
    EXPECT_EQ(provider.uninstallPaths({QStringLiteral("relative/A.app")}),
              QStringLiteral("Выберите программу (.app)"));
    EXPECT_EQ(activated, 0);
    EXPECT_EQ(requests.size(), 0);
    EXPECT_EQ(
        provider.uninstallPaths({QStringLiteral("/x/readme.txt"), QStringLiteral("/Applications/Тест.app")}),
        std::nullopt);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(activated, 1);
    EXPECT_EQ(fileLocation(requests.first()), QStringLiteral("/Applications/Тест.app"));
}

TEST(ServiceProvider, CommandLinePathsAfterTheOption) {
    EXPECT_EQ(VesmundApp::uninstallArguments({QStringLiteral("kalvoro")}), std::nullopt);
    const auto paths =
        VesmundApp::uninstallArguments({QStringLiteral("kalvoro"), QStringLiteral("--uninstall"),
                                        QStringLiteral("/Applications/A.app"), QStringLiteral("B.app")});
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->size(), 2);
    EXPECT_EQ(paths->at(0), QStringLiteral("/Applications/A.app"));
    EXPECT_EQ(paths->at(1), QDir::currentPath() + QLatin1String("/B.app"));
}

// The desktop entry's two ways in: its action passes "--uninstall" (with no file when started from a
// launcher), its main entry the folders a file manager opens with the program.
TEST(ServiceProvider, CommandLineFromTheDesktopEntry) {
    EXPECT_EQ(VesmundApp::uninstallArguments({QStringLiteral("kalvoro"), QStringLiteral("--uninstall")}),
              QStringList());
    EXPECT_EQ(VesmundApp::uninstallArguments({QStringLiteral("kalvoro"), QStringLiteral("/x/Tool.app"),
                                              QStringLiteral("--verbose")}),
              QStringList{QStringLiteral("/x/Tool.app")});
    EXPECT_EQ(VesmundApp::uninstallArguments({QStringLiteral("kalvoro"), QStringLiteral("--verbose")}),
              std::nullopt);
}

// The entry installed where the desktop finds it: valid by the desktop's own checker, offered for
// folders (bundles are folders), both launch lines running this program with the chosen paths.
TEST(ServicesEntry, DesktopEntryValidatesAndIsOfferedForFolders) {
    // This file's name is given relative to the build folder, the one above the stand-ins' folder.
    const QString here = QDir(QStringLiteral(KALVORO_TEST_STANDIN_DIR "/../..")).absoluteFilePath(QStringLiteral(__FILE__));
    const QString source = QDir::cleanPath(QFileInfo(here).absolutePath() + QStringLiteral("/../.."));
    const QString validate = QStringLiteral("/usr/bin/desktop-file-validate");
    ASSERT_TRUE(QFileInfo(validate).isExecutable()) << "desktop-file-utils is one of scripts/deps.sh";
    const QString entry = source + QStringLiteral("/Sources/Vesmund/Resources/kalvoro.desktop");
    const ProcessResult plain = runProcess(validate, {entry}, 60);
    EXPECT_EQ(plain, (ProcessResult{0, QString(), QString()}));

    Fixture fx;
    // A program path with every character the launch line must quote.
    const QString binary = fx.homePath(QStringLiteral("my \"build\" $HOME `x` back\\slash/kalvoro"));
    const QString apps = fx.homePath(QStringLiteral(".local/share/applications"));
    const ProcessResult installed =
        runProcess(source + QStringLiteral("/scripts/install-desktop-entry"), {binary, apps}, 60);
    ASSERT_EQ(installed.status, 0) << installed.error.toStdString();
    const QString written = apps + QStringLiteral("/kalvoro.desktop");
    EXPECT_EQ(installed.output.trimmed(), written);
    EXPECT_EQ(runProcess(validate, {written}, 60), (ProcessResult{0, QString(), QString()}));
    const QString quoted = QStringLiteral("\"") + fx.homePath(QString()) +
                           QStringLiteral("my \\\\\"build\\\\\" \\\\$HOME \\\\`x\\\\` back\\\\\\\\slash/kalvoro\"");
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("Exec=") + quoted + QStringLiteral(" %F")))
        << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Exec=") + quoted + QStringLiteral(" --uninstall %F")));
    EXPECT_TRUE(lines.contains(QStringLiteral("MimeType=inode/directory;")));
    // The folder's type cache lists the program for folders.
    QFile cache(apps + QStringLiteral("/mimeinfo.cache"));
    ASSERT_TRUE(cache.open(QIODevice::ReadOnly));
    EXPECT_TRUE(cache.readAll().contains("inode/directory=kalvoro.desktop;"));
    // A relative program path cannot stand in the entry.
    EXPECT_NE(runProcess(source + QStringLiteral("/scripts/install-desktop-entry"),
                         {QStringLiteral("build/kalvoro"), apps}, 60)
                  .status,
              0);
}

TEST(ServicesEntry, UninstallerSaysWhyABundleIsNotListed) {
    Fixture fx;
    const QString pick = QStringLiteral("Выберите программу слева");
    EXPECT_EQ(UninstallerView::pickPrompt(std::nullopt), pick);
    EXPECT_EQ(UninstallerView::pickPrompt(fx.homePath(QStringLiteral("Downloads/Tool.app/"))),
              QStringLiteral("«Tool.app» лежит не в папке программ. Kalvoro удаляет программы из «") +
                  fx.rootPath(QStringLiteral("/Applications")) +
                  QStringLiteral("» и «~/Applications». Выберите программу слева."));
    EXPECT_EQ(UninstallerView::pickPrompt(fx.rootPath(QStringLiteral("/Applications/Gone.app"))),
              QStringLiteral("«Gone.app» нет в списке программ. Выберите программу слева."));
}

// Handed over from the desktop: no file opens the uninstaller to pick from; a bundle outside the
// applications folders gets the reason, not an empty screen.
TEST(ServicesEntry, HandOverOpensTheUninstaller) {
    Fixture fx;
    Fixture::mkdirs(fx.rootPath(QStringLiteral("/Applications")));
    VesmundApp app;
    app.handOverUninstall({});
    ASSERT_NE(app.mainWindow(), nullptr);
    EXPECT_EQ(app.mainWindow()->root()->pane(), Pane::apps);
    app.mainWindow()->root()->setPane(Pane::smart);
    const QString tool = Fixture::makeApp(fx.homePath(QStringLiteral("Downloads/Tool.app")), "com.example.tool");
    app.handOverUninstall({tool});
    RootView* root = app.mainWindow()->root();
    EXPECT_EQ(root->pane(), Pane::apps);
    ASSERT_TRUE(waitFor([&] { return root->appsModel()->loaded() && !root->appsModel()->scanning(); }));
    settle();
    bool told = false;
    for (QLabel* l : root->findChildren<QLabel*>())
        told = told || (l->isVisibleTo(root) && l->text().contains(QStringLiteral("«Tool.app» лежит не в папке программ")));
    EXPECT_TRUE(told);
    app.mainWindow()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A bundle handed over from outside may have any name. The reason it is not listed stays within the
// uninstaller's card in the smallest window, a long name and a line break included, and never narrows
// the sidebar.
TEST(ServicesEntry, AnOddNameHandedOverKeepsTheUninstallerWhole) {
    Fixture fx;
    Fixture::mkdirs(fx.rootPath(QStringLiteral("/Applications")));
    const QString longName = QString(240, u'Z') + QStringLiteral(".app");
    const QStringList requested = {
        fx.homePath(QStringLiteral("Downloads/") + longName),
        fx.homePath(QStringLiteral("Downloads/Two\nLines.app")),
        fx.rootPath(QStringLiteral("/Applications/") + longName),
    };
    VesmundApp app;
    app.handOverUninstall({});
    MainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    window->resize(1080, 720);
    window->show();
    RootView* root = window->root();
    settle();
    const int sidebar = root->sidebar()->width();
    for (const QString& path : requested) {
        SCOPED_TRACE(path.toStdString());
        app.handOverUninstall({path});
        ASSERT_TRUE(waitFor([&] { return root->appsModel()->loaded() && !root->appsModel()->scanning(); }));
        settle();
        QLabel* prompt = nullptr;
        QString said;
        for (QLabel* l : root->findChildren<QLabel*>()) {
            const QString text = l->accessibleName().isEmpty() ? l->text() : l->accessibleName();
            if (l->isVisibleTo(root) && (text.contains(QStringLiteral("лежит не в папке программ")) ||
                                         text.contains(QStringLiteral("нет в списке программ")))) {
                prompt = l;
                said = text;
            }
        }
        ASSERT_NE(prompt, nullptr);
        EXPECT_FALSE(said.contains(u'\n')) << "a line break in the name breaks no line";
        EXPECT_TRUE(said.startsWith(QStringLiteral("«") + oneLine(path.section(u'/', -1)) + QStringLiteral("»")));
        saveShot(*window, "uninstaller-odd-name-handed-over");
        const QStringList faults = layoutFaults(*window);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
        EXPECT_EQ(root->sidebar()->width(), sidebar);
        const QRect box(prompt->mapTo(window, QPoint(0, 0)), prompt->size());
        EXPECT_TRUE(window->rect().contains(box));
    }
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A fixture home with the applications folder and a private runtime folder of its own for the
// instance channel, put back as it was afterwards.
class PrivateRuntime {
  public:
    explicit PrivateRuntime(Fixture& fx) : old_(qgetenv("XDG_RUNTIME_DIR")) {
        Fixture::mkdirs(fx.rootPath(QStringLiteral("/Applications")));
        const QString runtime = fx.base() + QStringLiteral("/run");
        Fixture::mkdirs(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    ~PrivateRuntime() { qputenv("XDG_RUNTIME_DIR", old_); }

  private:
    QByteArray old_;
};

// A second start of the program, plain or for the uninstaller, goes to the instance already running
// (its window comes up there) and ends: never a second tray item, second set of watchers or second
// journal writer.
TEST(ServicesEntry, ASecondStartHandsOverToTheRunningInstance) {
    Fixture fx;
    PrivateRuntime runtime(fx);
    struct Case {
        const char* what;
        QStringList arguments;
        Pane pane;
    };
    const std::vector<Case> cases = {
        {"a plain start", {QStringLiteral("kalvoro")}, Pane::smart},
        {"the uninstaller entry", {QStringLiteral("kalvoro"), QStringLiteral("--uninstall")}, Pane::apps},
    };
    {
        VesmundApp running;
        running.listenForOtherStarts();
        for (const Case& c : cases) {
            if (running.mainWindow()) running.mainWindow()->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ASSERT_EQ(running.mainWindow(), nullptr) << c.what;
            const QStringList arguments = c.arguments;
            QFuture<bool> second = QtConcurrent::run([arguments] { return VesmundApp::startsElsewhere(arguments); });
            ASSERT_TRUE(waitFor([&] { return second.isFinished(); })) << c.what;
            EXPECT_TRUE(second.result()) << c.what;
            ASSERT_TRUE(waitFor([&] { return running.mainWindow() && running.mainWindow()->isVisible(); }))
                << c.what;
            EXPECT_EQ(running.mainWindow()->root()->pane(), c.pane) << c.what;
        }
        running.mainWindow()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // With none running, the start is the instance itself.
    EXPECT_FALSE(VesmundApp::startsElsewhere({QStringLiteral("kalvoro")}));
}

// Thousands of files chosen for the desktop action: the start hands over the one the instance acts on,
// not a message too long for the channel (it was refused, and after a minute of waiting the start
// said the instance did not answer).
TEST(ServicesEntry, AStartWithThousandsOfPathsHandsOverTheApplication) {
    Fixture fx;
    PrivateRuntime runtime(fx);
    const QString app = QStringLiteral("/Applications/Тест.app");
    QStringList many = {QStringLiteral("kalvoro"), QStringLiteral("--uninstall")};
    for (int i = 0; i < 12000; ++i)
        many << QStringLiteral("/home/u/Documents/") + QString(80, u'x') + QString::number(i) + QStringLiteral(".txt");
    struct Case {
        const char* what;
        QStringList arguments;
        QStringList handed;
    };
    const std::vector<Case> cases = {
        {"an application among thousands", many + QStringList{app, QStringLiteral("/x/B.app")}, {app}},
        {"no application among thousands", many, {many.at(2)}},
        {"the option alone", {QStringLiteral("kalvoro"), QStringLiteral("--uninstall")}, {}},
        {"a plain start", {QStringLiteral("kalvoro")}, Platform::InstanceChannel::showRequest()},
    };
    for (const Case& c : cases) {
        // Compared whole, told short: thousands of paths are no message to read.
        const QStringList handed = VesmundApp::handOverMessage(c.arguments);
        EXPECT_TRUE(handed == c.handed) << c.what << ": " << handed.size() << " paths, the first "
                                        << handed.value(0).left(60).toStdString();
    }

    VesmundApp running;
    running.listenForOtherStarts();
    QVariantList requests;
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundUninstallRequest, &running,
                     [&](const QVariant& v) { requests.append(v); });
    const QStringList arguments = cases.front().arguments;
    QFuture<VesmundApp::StartRole> second = QtConcurrent::run([arguments] {
        Platform::InstanceClaim mine;
        return VesmundApp::startRole(arguments, mine, 2000);
    });
    ASSERT_TRUE(waitFor([&] { return second.isFinished(); }));
    EXPECT_EQ(second.result(), VesmundApp::StartRole::handedOver);
    ASSERT_TRUE(waitFor([&] { return !requests.isEmpty(); }));
    EXPECT_EQ(fileLocation(requests.first()), app);
    if (running.mainWindow()) running.mainWindow()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Two starts at the same moment (a double click on the launcher, a file manager starting one process per
// chosen bundle): the one that claimed the instance first is still building its window when the other
// asks. The other waits for it and hands over instead of becoming a second full copy; with no answer
// at all it says so and ends; once the claim is free it is the instance itself.
TEST(ServicesEntry, AStartWhileAnotherIsStartingHandsOverToIt) {
    Fixture fx;
    PrivateRuntime runtime(fx);
    const QStringList plain = {QStringLiteral("kalvoro")};
    {
        // Another start holds the claim and has not begun to listen yet.
        Platform::InstanceClaim other;
        ASSERT_TRUE(other.take(Platform::InstanceChannel::defaultPath()));
        QFuture<VesmundApp::StartRole> second = QtConcurrent::run([plain] {
            Platform::InstanceClaim mine;
            return VesmundApp::startRole(plain, mine, 60000);
        });
        // It keeps asking while nobody listens (a start that gave up here would run a copy of its own).
        EXPECT_FALSE(waitFor([&] { return second.isFinished(); }, 500));
        VesmundApp running;
        running.listenForOtherStarts();
        ASSERT_TRUE(waitFor([&] { return second.isFinished(); }));
        EXPECT_EQ(second.result(), VesmundApp::StartRole::handedOver);
        ASSERT_TRUE(waitFor([&] { return running.mainWindow() && running.mainWindow()->isVisible(); }));
        running.mainWindow()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    {
        // The holder never answers: the start gives up and does not run a copy of its own.
        Platform::InstanceClaim other;
        ASSERT_TRUE(other.take(Platform::InstanceChannel::defaultPath()));
        Platform::InstanceClaim mine;
        EXPECT_EQ(VesmundApp::startRole(plain, mine, 300), VesmundApp::StartRole::noAnswer);
        EXPECT_FALSE(mine.held());
    }
    {
        // Nobody holds it: this start is the instance, and holds the claim against the next one.
        Platform::InstanceClaim mine;
        EXPECT_EQ(VesmundApp::startRole(plain, mine, 300), VesmundApp::StartRole::instance);
        EXPECT_TRUE(mine.held());
        Platform::InstanceClaim next;
        EXPECT_FALSE(next.take(Platform::InstanceChannel::defaultPath()));
    }
    // A claim that cannot be made at all (a home that is full or read-only, something else in the
    // lock's place) is no sign of another start: this one runs, as it would without the lock.
    struct Blocker {
        const char* what;
        std::function<void(const QString&)> make;
    };
    const std::vector<Blocker> blockers = {
        {"a folder", [](const QString& lock) { Fixture::mkdirs(lock); }},
        {"a link", [](const QString& lock) { QFile::link(lock + QStringLiteral(".elsewhere"), lock); }},
    };
    for (const Blocker& b : blockers) {
        const QString lock = Platform::InstanceChannel::defaultPath() + QStringLiteral(".lock");
        QFile::remove(lock);
        b.make(lock);
        Platform::InstanceClaim mine;
        EXPECT_EQ(VesmundApp::startRole(plain, mine, 60000), VesmundApp::StartRole::instance) << b.what;
        EXPECT_FALSE(mine.held()) << b.what;
        QDir(lock).removeRecursively();
        QFile::remove(lock);
    }
}

// Root started with a plain user's home (its channel's folder is theirs) while that user listens on a
// socket at the channel's name: the start is not taken for a second one of a silent instance, it
// runs, and the user's socket stays where it was.
TEST(ServicesEntry, AnotherUsersLiveSocketDoesNotKeepTheStartFromRunning) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's socket needs root to make";
    Fixture fx;
    Fixture::mkdirs(fx.rootPath(QStringLiteral("/Applications")));
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const QString folder = Fixture::mkdirs(fx.homePath(QStringLiteral(".cache/kalvoro")));
    for (const QString& p : {fx.home(), fx.homePath(QStringLiteral(".cache")), folder})
        ASSERT_EQ(::chown(QFile::encodeName(p).constData(), 54321, 54321), 0);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString socket = folder + QStringLiteral("/instance.socket");
    {
        StrangerSocket theirs(socket, 54321);
        ASSERT_TRUE(theirs.listening());
        Platform::InstanceClaim mine;
        EXPECT_EQ(VesmundApp::startRole({QStringLiteral("kalvoro")}, mine, 2000), VesmundApp::StartRole::instance);
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(socket).constData(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_uid, 54321u);
    }
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
}

} // namespace
