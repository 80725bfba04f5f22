#pragma once
// The menu-bar (tray) side of the application: the system monitor's model, the application watcher,
// the tray panel and the Services provider.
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

// Freedesktop notifications over D-Bus; without a notification service the fallback shows the text
// (the tray icon's message). The body may carry markup for the service, so it is escaped.
class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    using Fallback = std::function<void(const QString& title, const QString& body)>;
    explicit DesktopNotifier(QObject* parent = nullptr);

    // The bus asked; the session bus unless a test gives its own.
    void setConnection(const QDBusConnection& connection);
    void setFallback(Fallback fallback) { fallback_ = std::move(fallback); }
    // Posts at once, without waiting for the service's answer.
    void post(const QString& title, const QString& body);

  signals:
    // The service's answer: shown by the service, or handed to the fallback.
    void posted(bool byService);

  private:
    std::unique_ptr<QDBusConnection> connection_;
    Fallback fallback_;
};

// Notices applications that leave the two applications folders, waits until the removal settles,
// and keeps a list of those that left files in the user's Library. One per process, shared by the
// main window and the tray panel.
class AppWatcher : public QObject {
    Q_OBJECT
  public:
    struct Removed {
        QUuid id;
        QString name;
        QString bundleID;
        QList<AppLeftover> leftovers; // largest first
        qint64 total() const;
        bool operator==(const Removed&) const = default;
    };

    explicit AppWatcher(QObject* parent = nullptr);

    // Starts watching the applications folders; once one is watched, later calls return at once.
    void start();
    bool isWatching() const;
    // The folders watched now.
    QStringList watchedFolders() const;

    const QList<Removed>& removed() const { return removed_; }
    const QHash<QString, InstalledApp>& known() const { return known_; }

    // Asks to move the entry's leftovers to the Trash; drops the entry silently when its application
    // is installed again. Whether it is, is asked off the main thread (it reads every bundle): the
    // confirmation follows, for the entry still listed; a second press meanwhile asks nothing more.
    void clean(const Removed& entry);
    // Drops the entry; nothing on disk changes.
    void dismiss(const Removed& entry);

    // The confirmation, while it is open.
    QMessageBox* confirmation() const { return confirmation_; }
    // The alert with the lines of items that did not move, while it is open.
    QMessageBox* problemAlert() const { return problems_; }
    DesktopNotifier* notifier() const { return notifier_; }

    // The texts of the confirmation and the notification.
    static QString confirmationTitle(const Removed& entry);
    // With `metrics`, an item wider than `width` keeps its folder whole and its name is shortened in
    // the middle, so each item stays on one line.
    static QString confirmationText(const Removed& entry, const QFontMetrics* metrics = nullptr, int width = 0);
    static QString moveButtonText(const Removed& entry);
    static QString notificationTitle(const Removed& entry);
    static QString notificationBody(const Removed& entry);

    // The quiet time after the last change in a folder, and the wait before gone applications are
    // looked at (an update puts them back meanwhile). Tests shorten both.
    void setDelays(int settleMs, int waitMs);
    // Whether a check is scheduled, listing, waiting or looking at gone applications, or whether the
    // application of an entry to clean is looked for.
    bool isBusy() const;
    // Whether an application with an identifier is installed; tests substitute their own.
    using InstalledCheck = std::function<bool(const QString& bundleID)>;
    void setInstalledCheck(InstalledCheck check) { installedCheck_ = std::move(check); }
    // The listing of the installed applications; tests substitute their own.
    using ListFunction = std::function<QList<InstalledApp>(const QString& home, ScanProgress& progress)>;
    void setListFunction(ListFunction list) { list_ = std::move(list); }

  signals:
    void removedChanged();
    // A check (listing and, when it found gone applications, their look-up) has ended.
    void checked();

  private:
    struct Gone {
        InstalledApp app;
        QSet<QString> installed;
        QList<InstalledApp> listed;
    };
    void watchFolders();
    void folderChanged();
    void schedule(bool notify, int delayMs);
    void refresh(bool notify, quint64 generation);
    // `unread`: the folders the listing could not read, or none when it could not keep them all.
    // `inPlace`: the bundles known before, missing from the listing, whose folder is still there.
    void listed(bool notify, const QList<InstalledApp>& apps, const std::optional<QStringList>& unread,
                const QSet<QString>& inPlace);
    void endWait();
    void lookAtNext();
    void post(const Removed& entry);
    qsizetype indexOf(const QUuid& id) const;
    void confirmClean(const Removed& entry);
    void afterMove(const Removed& entry, qsizetype at, const Trash::Result& result);

    QList<Removed> removed_;
    QHash<QString, InstalledApp> known_;
    QList<InstalledApp> knownOrder_; // the values of known_ in listing order
    QFileSystemWatcher* sources_;
    QHash<QString, QPair<quint64, quint64>> watchedIds_; // folder -> (device, inode) watched
    QTimer* pending_;
    QTimer* wait_;
    bool pendingNotify_ = false;
    quint64 generation_ = 0;
    int listings_ = 0; // listings under way, dropped ones included
    QList<Gone> waiting_;
    QList<Gone> queue_;
    bool lookingUp_ = false;
    int settleMs_ = 2000;
    int waitMs_ = 30000;
    QPointer<QMessageBox> confirmation_;
    QPointer<QMessageBox> problems_;
    InstalledCheck installedCheck_;
    ListFunction list_;
    QSet<QUuid> cleaning_; // entries whose application is looked for
    DesktopNotifier* notifier_;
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
