#pragma once
// The menu-bar (tray) side of the application: the system monitor's model, the application watcher,
// the tray panel and the Services provider. Until their subsystems are built the monitor and the
// watcher hold their idle state and the panel offers only "Открыть Kalvoro" and "Выйти".
#include <QObject>
#include <QWidget>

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

class ServiceProvider : public QObject {
    Q_OBJECT
  public:
    explicit ServiceProvider(QObject* parent = nullptr);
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
