#pragma once
// The menu-bar (tray) side of the application: the system monitor's model, the application watcher,
// the tray panel and the Services provider. Until their subsystems are built the monitor and the
// watcher hold their idle state and the panel offers only "Открыть Kalvoro" and "Выйти".
#include <QObject>
#include <QUrl>
#include <QWidget>

#include <optional>

class MonitorModel : public QObject {
    Q_OBJECT
  public:
    explicit MonitorModel(QObject* parent = nullptr);
};

class AppWatcher : public QObject {
    Q_OBJECT
  public:
    explicit AppWatcher(QObject* parent = nullptr);
    // Starts watching the applications folders; later calls return at once.
    void start();
    bool isWatching() const { return watching_; }

  private:
    bool watching_ = false;
};

// The Services entry "uninstallApp": opens the uninstaller on an application chosen in the file manager.
// Here it is reached by `kalvoro --uninstall PATH…` (handed to the running instance over its local
// channel) and by the desktop action "Удалить программу".
class ServiceProvider : public QObject {
    Q_OBJECT
  public:
    explicit ServiceProvider(QObject* parent = nullptr);

    // The answer when no application bundle is among the items.
    static QString noApplicationText() { return QStringLiteral("Выберите программу (.app)"); }
    // The first item, in the given order, whose path extension is exactly "app"; none when an item is
    // not a file location or no item is such a bundle.
    static std::optional<QUrl> chooseApplication(const QList<QUrl>& items);
    // Brings the program forward and posts vesmundUninstallRequest for the chosen bundle. Returns the
    // error text for the caller, or none.
    std::optional<QString> uninstallApp(const QList<QUrl>& items);
    // The same for paths from the command line or the instance channel: absolute paths become file
    // locations, anything else is not one.
    std::optional<QString> uninstallPaths(const QStringList& paths);

  signals:
    // Activate the application ignoring others: the shell brings the main window to the front.
    void activateRequested();
};

// The tray panel: a popup window under the tray icon.
class MenuBarPanel : public QWidget {
    Q_OBJECT
  public:
    MenuBarPanel(MonitorModel* monitor, AppWatcher* watcher, QWidget* parent = nullptr);
    MonitorModel* monitor() const { return monitor_; }
    AppWatcher* watcher() const { return watcher_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

  private:
    MonitorModel* monitor_;
    AppWatcher* watcher_;
};
