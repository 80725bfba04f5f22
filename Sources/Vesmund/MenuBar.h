#pragma once
// The menu-bar (tray) side of the application: the system monitor's model, the tray panel and the
// Services provider.
#include "AppUninstaller.h"
#include "SafetyGuard.h"
#include "SystemMonitor.h"

#include <QDBusConnection>
#include <QFontMetrics>
#include <QHash>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// Live readings for the tray panel: one sample at start, then one every two seconds for the life of
// the process.
class QTimer;
class QLabel;
class QVBoxLayout;
class QScrollArea;
class QFrame;
class QFileSystemWatcher;
class AppWatcher;

class MonitorModel : public QObject {
    Q_OBJECT
  public:
    explicit MonitorModel(QObject* parent = nullptr);
    MonitorModel(SystemMonitor monitor, QObject* parent = nullptr);

    const SystemMonitor::Snapshot& snapshot() const { return snapshot_; }
    // Samples at once and starts the timer; later calls do nothing.
    void start();
    bool isStarted() const { return timer_ != nullptr; }
    // One sample now, as the timer takes it.
    void tick();

  signals:
    void snapshotChanged();

  private:
    SystemMonitor::Snapshot snapshot_;
    SystemMonitor monitor_;
    QTimer* timer_ = nullptr;
};

// One reading of the panel: title and caption on a line over a thin bar of `value` (0…1).
class Gauge2 : public QWidget {
    Q_OBJECT
  public:
    explicit Gauge2(QWidget* parent = nullptr);
    void set(const QString& title, double value, const QString& caption, const QColor& color);
    QString title() const { return title_; }
    QString caption() const { return caption_; }
    double value() const { return value_; }
    QColor color() const { return color_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QString title_, caption_;
    double value_ = 0;
    QColor color_;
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

// The tray panel: a window under the tray icon that closes when it loses focus.
class MenuBarPanel : public QWidget {
    Q_OBJECT
  public:
    MenuBarPanel(MonitorModel* monitor, AppWatcher* watcher, QWidget* parent = nullptr);
    MonitorModel* monitor() const { return monitor_; }
    AppWatcher* watcher() const { return watcher_; }

    // Time since start-up: "1 ч 2 мин" below a day, "1 дн. 1 ч" from a day on.
    static QString uptime(double seconds);
    // Redraws the readings from the monitor's snapshot.
    void refresh();
    // Rebuilds the blocks of the removed applications from the watcher's list.
    void refreshRemoved();

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    // Growing while open (entries arriving), the panel moves up as far as it would run off the screen.
    void resizeEvent(QResizeEvent*) override;
    // Leaving the panel for another window closes it, as does Escape.
    void changeEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

  private:
    MonitorModel* monitor_;
    AppWatcher* watcher_;
    QLabel* uptime_ = nullptr;
    Gauge2* cpu_ = nullptr;
    Gauge2* memory_ = nullptr;
    Gauge2* disk_ = nullptr;
    Gauge2* battery_ = nullptr;
    QLabel* down_ = nullptr;
    QLabel* up_ = nullptr;
    // A removed application's block, with its buttons acting on the entry `id`.
    QFrame* removedBlock(const QUuid& id);

    QVBoxLayout* removedList_ = nullptr;
    QScrollArea* removedArea_ = nullptr;
    QHash<QUuid, QFrame*> blocks_; // by entry
};
