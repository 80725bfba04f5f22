#include "VesmundApp.h"

#include "AppWatcher.h"
#include "Design.h"
#include "MenuBar.h"
#include "RootView.h"
#include "Shared.h"
#include "Updater.h"

#include "Platform/Cancellation.h"

#include "Platform/InstanceChannel.h"
#include "Platform/SystemPaths.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTranslator>
#include <cstdio>

// ---------------------------------------------------------------- AppDelegate

AppDelegate::AppDelegate(QObject* parent) : QObject(parent), services_(new ServiceProvider(this)) {}

void AppDelegate::applicationDidFinishLaunching() {
    // A regular desktop application here already; bring it to the front.
    if (QWidget* window = QApplication::activeWindow()) window->raise();
}

// ---------------------------------------------------------------- MainWindow

MainWindow::MainWindow(AppWatcher* watcher, QWidget* parent)
    : QMainWindow(parent), root_(new RootView(this)), watcher_(watcher) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Kalvoro"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The content itself is at least 1080 × 700; the window adds its menu bar on top of that.
    root_->setMinimumSize(1080, 700);
    setCentralWidget(root_);
    resize(1180, 760);

    appMenu_ = menuBar()->addMenu(QStringLiteral("Kalvoro"));
    QMenu* appMenu = appMenu_;
    QAction* about = appMenu->addAction(QStringLiteral("О программе Kalvoro"), this, [this] {
        QMessageBox::about(this, QStringLiteral("О программе Kalvoro"),
                           QStringLiteral("Kalvoro %1").arg(QCoreApplication::applicationVersion()));
    });
    appMenu->addSeparator();
    quit_ = appMenu->addAction(QStringLiteral("Выйти из Kalvoro"), qApp, &QApplication::quit);
    quit_->setShortcut(QKeySequence::Quit);
    new CheckForUpdatesCommand(AppUpdater::shared(), appMenu, about);
}

void MainWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (watcher_) watcher_->start();
}

// ---------------------------------------------------------------- VesmundApp

VesmundApp::VesmundApp()
    : delegate_(new AppDelegate(this)), monitor_(new MonitorModel(this)), watcher_(new AppWatcher(this)) {
    // Windows are never restored at launch here, so there is no persistence default to register.
    setOpenWindowHandler([this](const QString& identifier) {
        if (identifier == QLatin1String("main")) openMainWindow();
    });
    // Here activating means bringing the main window forward, opening it when it was closed.
    connect(delegate_->services(), &ServiceProvider::activateRequested, this, [this] { openMainWindow(); });
    // The program's end waits for its background work: a request a server holds open, a command that
    // may run for an hour or a long search would keep the program with no window left. Everything of it
    // is stopped through one call.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [] { Quitting::begin(); });
}

VesmundApp::~VesmundApp() {
    setOpenWindowHandler({});
    delete window_;
    delete panel_;
}

void VesmundApp::applyLook(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette pal;
    const QColor window(30, 31, 36), base(22, 23, 28), button(52, 54, 62), text(Qt::white);
    pal.setColor(QPalette::Window, window);
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Base, base);
    pal.setColor(QPalette::AlternateBase, window);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::Button, button);
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::BrightText, text);
    pal.setColor(QPalette::ToolTipBase, base);
    pal.setColor(QPalette::ToolTipText, text);
    pal.setColor(QPalette::PlaceholderText, Look::white(0.45));
    pal.setColor(QPalette::Highlight, Look::accent());
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::Link, Look::accent());
    pal.setColor(QPalette::Disabled, QPalette::WindowText, Look::white(0.4));
    pal.setColor(QPalette::Disabled, QPalette::Text, Look::white(0.4));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, Look::white(0.4));
    // Fusion etches disabled text with a copy in the light colour, which on the dark menus made
    // disabled items read as enabled.
    pal.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    app.setPalette(pal);
    app.setFont(Look::font(13));
    // Fusion fills an unticked box with the dark base colour, which reads as a black square on the
    // glass cards; draw the dark-appearance box instead.
    app.setStyleSheet(
        QStringLiteral("QCheckBox::indicator { width: 14px; height: 14px; border-radius: 4px;"
                       " border: 1px solid rgba(255,255,255,0.5); background: rgba(255,255,255,0.12); }"
                       "QCheckBox::indicator:checked { background: #0A84FF; border-color: #0A84FF;"
                       " image: url(:/icons/checkbox-tick.svg); }"
                       "QCheckBox::indicator:indeterminate { background: #0A84FF; border-color: #0A84FF; }"
                       "QCheckBox::indicator:disabled { border-color: rgba(255,255,255,0.25); }"));
}

namespace {

// Debian's Russian catalogue of Qt lacks the kind names of the file dialog's list ("Folder").
class FileKindTranslator : public QTranslator {
  public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
        static const QHash<QByteArray, QString> names{
            {"Folder", QStringLiteral("Папка")},       {"Directory", QStringLiteral("Папка")},
            {"File Folder", QStringLiteral("Папка")},  {"Drive", QStringLiteral("Диск")},
            {"Unknown", QStringLiteral("Неизвестно")},
        };
        return names.value(QByteArray(source));
    }
    bool isEmpty() const override { return false; }
};

} // namespace

bool VesmundApp::applyLanguage(QApplication& app) {
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    static QTranslator* qt = nullptr; // kept for the process; installed once
    if (qt) return true;
    auto* translator = new QTranslator(&app);
    if (!translator->load(russian, QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    app.installTranslator(translator);
    app.installTranslator(new FileKindTranslator(&app));
    qt = translator;
    return true;
}

void VesmundApp::buildScenes() {
    QApplication::setWindowIcon(Symbols::icon(QStringLiteral("sparkles"), QColor(122, 79, 196)));
    // Without a tray there is no way back to a closed window, so the process then ends with it.
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    QApplication::setQuitOnLastWindowClosed(!tray);
    if (tray) {
        tray_ = new QSystemTrayIcon(Symbols::icon(QStringLiteral("sparkles")), this);
        tray_->setToolTip(QStringLiteral("Kalvoro"));
        connect(tray_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason) { showPanel(); });
        tray_->show();
    }
    // Without a notification service the tray icon tells of removed applications itself.
    watcher_->notifier()->setFallback([this](const QString& title, const QString& body) {
        if (tray_) tray_->showMessage(title, body, QSystemTrayIcon::Information);
    });
    openMainWindow();
    delegate_->applicationDidFinishLaunching();
}

MainWindow* VesmundApp::openMainWindow() {
    if (!window_) {
        window_ = new MainWindow(watcher_);
        // Where no tray holds the panel, the window's menu opens it, above the quit command.
        if (!tray_) {
            auto* panel = new QAction(QStringLiteral("Показать панель"), window_->appMenu());
            connect(panel, &QAction::triggered, this, [this] { showPanel(); });
            window_->appMenu()->insertAction(window_->quitAction(), panel);
        }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    return window_;
}

void VesmundApp::showPanel() {
    if (!panel_) panel_ = new MenuBarPanel(monitor_, watcher_);
    panel_->adjustSize();
    QRect anchor = tray_ ? tray_->geometry() : QRect();
    QPoint at = anchor.isValid() ? anchor.bottomLeft() : QCursor::pos();
    if (QScreen* screen = QGuiApplication::screenAt(at)) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), area.right() - panel_->width()));
        if (at.y() + panel_->height() > area.bottom())
            at.setY((anchor.isValid() ? anchor.top() : at.y()) - panel_->height());
    }
    panel_->move(at);
    panel_->show();
}

std::optional<QStringList> VesmundApp::uninstallArguments(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--uninstall"));
    // Without the option, the paths a file manager opens with the program (its desktop entry's main
    // "Exec") ask for the same; a start without any is an ordinary start.
    QStringList given;
    if (at >= 0)
        given = arguments.mid(at + 1);
    else
        for (const QString& a : arguments.mid(1))
            if (!a.startsWith(u'-')) given << a;
    if (at < 0 && given.isEmpty()) return std::nullopt;
    QStringList paths;
    for (const QString& a : given)
        paths.append(QDir::current().absoluteFilePath(a));
    return paths;
}

QStringList VesmundApp::handOverMessage(const QStringList& arguments) {
    const std::optional<QStringList> uninstall = uninstallArguments(arguments);
    if (!uninstall) return Platform::InstanceChannel::showRequest();
    // The running instance acts on the first application among the paths, or tells that there is
    // none: that one path is all it needs. Thousands of chosen files would outgrow the channel's
    // message, and the start would wait in vain and then call the instance silent.
    QList<QUrl> items;
    for (const QString& path : *uninstall)
        items.append(QUrl::fromLocalFile(path));
    if (const std::optional<QUrl> app = ServiceProvider::chooseApplication(items)) return {app->toLocalFile()};
    return uninstall->mid(0, 1);
}

bool VesmundApp::startsElsewhere(const QStringList& arguments) {
    return Platform::InstanceChannel::send(handOverMessage(arguments));
}

VesmundApp::StartRole VesmundApp::startRole(const QStringList& arguments, Platform::InstanceClaim& claim,
                                            int patienceMs) {
    const QStringList message = handOverMessage(arguments);
    const QString path = Platform::InstanceChannel::defaultPath();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Once an instance took the connection its answer is final: asking again could hand the same
        // bundles over twice.
        bool reached = false;
        if (Platform::InstanceChannel::send(message, path, 3000, &reached)) return StartRole::handedOver;
        if (reached) return StartRole::noAnswer;
        // A lock that cannot be made says nothing of other starts: run, as without it.
        if (claim.take(path) || !claim.heldElsewhere()) return StartRole::instance;
        // Another start holds the claim and is still building its window before it listens.
        if (waited.elapsed() >= patienceMs) return StartRole::noAnswer;
        QThread::msleep(50);
    }
}

void VesmundApp::listenForOtherStarts() {
    channel_ = new Platform::InstanceChannel(Platform::InstanceChannel::defaultPath(), this);
    if (!channel_->listen()) {
        // The program works all the same; only a second start cannot hand over to it.
        if (!channel_->refusal().isEmpty()) std::fputs(qPrintable(channel_->refusal() + u'\n'), stderr);
        return;
    }
    connect(channel_, &Platform::InstanceChannel::received, this,
            [this](const QStringList& paths) {
                if (paths == Platform::InstanceChannel::showRequest())
                    openMainWindow();
                else
                    handOverUninstall(paths);
            });
}

void VesmundApp::handOverUninstall(const QStringList& paths) {
    // The entry started from a launcher hands over no file: the uninstaller's own list is where to pick.
    if (paths.isEmpty()) {
        openMainWindow()->root()->setPane(Pane::apps);
        return;
    }
    if (const std::optional<QString> error = delegate_->services()->uninstallPaths(paths))
        openAlert(openMainWindow(), *error, QString(), {});
}

int VesmundApp::main(int argc, char** argv) {
    // Whose home this is, before anything reads the environment (the hand-over to a running instance
    // included: its channel lies in that home): run as root with another user's home, the program
    // works in root's own.
    const Platform::HomeChoice& home = Platform::settleHome();
    QApplication app(argc, argv);
    if (!home.refusal.isEmpty()) {
        std::fputs(qPrintable(home.refusal + u'\n'), stderr);
        QMessageBox::warning(nullptr, QStringLiteral("Kalvoro"), home.refusal);
        return 1;
    }
    if (const QString note = home.note(); !note.isEmpty()) std::fputs(qPrintable(note + u'\n'), stderr);
    QApplication::setApplicationName(QStringLiteral("Kalvoro"));
    QApplication::setOrganizationName(QStringLiteral("Kalvoro"));
    QApplication::setApplicationVersion(QStringLiteral(KALVORO_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    leavePoolThreadsForPainting();
    // One instance per user, as one application: a second start hands its paths (or, without any, the
    // wish to see the window) to the running one and ends.
    Platform::InstanceClaim claim; // held to the process's end
    switch (startRole(QApplication::arguments(), claim, 60000)) {
    case StartRole::handedOver:
        return 0;
    case StartRole::noAnswer: {
        // Started from a launcher, nobody reads the error stream: the refusal is shown.
        const QString text = QStringLiteral("Kalvoro уже запущен, но не отвечает.");
        std::fputs(qPrintable(text + u'\n'), stderr);
        QMessageBox::warning(nullptr, QStringLiteral("Kalvoro"), text);
        return 1;
    }
    case StartRole::instance:
        break;
    }
    const std::optional<QStringList> uninstall = uninstallArguments(QApplication::arguments());
    applyLanguage(app);
    applyLook(app);
    Accessibility::install();
    VesmundApp vesmund;
    vesmund.buildScenes();
    vesmund.listenForOtherStarts();
    if (uninstall) vesmund.handOverUninstall(*uninstall);
    return app.exec();
}
