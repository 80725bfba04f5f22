#pragma once
// The application: one process with the main window ("main") and the tray panel, kept running after
// the window is closed.
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>

class QAction;
class QApplication;
class QMenu;
class QSystemTrayIcon;
class MonitorModel;
class AppWatcher;
class ServiceProvider;
class MenuBarPanel;
class RootView;
namespace Platform {
class InstanceChannel;
class InstanceClaim;
}

// The application delegate's answers and its Services provider.
class AppDelegate : public QObject {
    Q_OBJECT
  public:
    explicit AppDelegate(QObject* parent = nullptr);
    ServiceProvider* services() const { return services_; }
    void applicationDidFinishLaunching();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    bool applicationShouldHandleReopen() const { return true; }

  private:
    ServiceProvider* services_;
};

// The main window: "Kalvoro", identifier "main", content RootView, at least 1080 × 700.
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(AppWatcher* watcher, QWidget* parent = nullptr);
    RootView* root() const { return root_; }
    // The "Kalvoro" menu.
    QMenu* appMenu() const { return appMenu_; }
    // Its "Выйти из Kalvoro".
    QAction* quitAction() const { return quit_; }

  protected:
    void showEvent(QShowEvent*) override;

  private:
    RootView* root_;
    AppWatcher* watcher_;
    QMenu* appMenu_ = nullptr;
    QAction* quit_ = nullptr;
};

class VesmundApp : public QObject {
    Q_OBJECT
  public:
    VesmundApp();
    ~VesmundApp() override;

    // The program's entry: builds the application and runs its event loop.
    static int main(int argc, char** argv);
    // The dark look of the whole application (style, palette, fonts).
    static void applyLook(QApplication& app);
    // Russian throughout: a Russian default locale (numbers read "1 784 086" whatever the system's) and
    // Qt's own Russian translations for its dialogs. Returns whether the translations were found.
    static bool applyLanguage(QApplication& app);

    AppDelegate* delegate() const { return delegate_; }
    MonitorModel* monitor() const { return monitor_; }
    AppWatcher* watcher() const { return watcher_; }
    // Builds the two scenes: the main window and the tray item.
    void buildScenes();
    // Shows the main window, creating a fresh one when it was closed.
    MainWindow* openMainWindow();
    MainWindow* mainWindow() const { return window_; }

    // The paths after "--uninstall" (or, without the option, every argument that is no option) made
    // absolute; none for a start with neither. An empty list: the option without any file.
    static std::optional<QStringList> uninstallArguments(const QStringList& arguments);
    // What a start with these arguments hands to the instance already running.
    static QStringList handOverMessage(const QStringList& arguments);
    // Hands a start with these arguments to the instance already running; true once it took them
    // (the caller then ends).
    static bool startsElsewhere(const QStringList& arguments);
    // What a start becomes: the instance (it then holds `claim`, unless the claim cannot be made at
    // all), or it handed its arguments over to the instance, or one holds the claim but gave no
    // answer within `patienceMs`.
    enum class StartRole { instance, handedOver, noAnswer };
    static StartRole startRole(const QStringList& arguments, Platform::InstanceClaim& claim, int patienceMs);
    // Takes paths (or a request to show the window) from later starts over the per-user channel.
    void listenForOtherStarts();
    // Paths handed over for the Services entry; a failure is shown in an alert. No paths open the
    // uninstaller section.
    void handOverUninstall(const QStringList& paths);

  private:
    void showPanel();

    AppDelegate* delegate_;
    MonitorModel* monitor_;
    AppWatcher* watcher_;
    QPointer<MainWindow> window_;
    QSystemTrayIcon* tray_ = nullptr;
    QPointer<MenuBarPanel> panel_;
    Platform::InstanceChannel* channel_ = nullptr;
};
