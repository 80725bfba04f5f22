#pragma once
#include "AppUninstaller.h"
#include "DesktopNotifier.h"

#include <QFontMetrics>
#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

class QFileSystemWatcher;
class QTimer;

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
