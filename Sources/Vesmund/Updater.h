#pragma once
// The self-update command. An update is only ever installed after its signature is verified, and no
// such mechanism exists in this build: whether or not the application's information file names a
// feed ("SUFeedURL"), no updater is created and "Проверить обновления…" stays disabled.
#include <QObject>
#include <QString>

class QAction;
class QMenu;

class AppUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
  public:
    // The process-wide updater, created on first use from the application's information file.
    static AppUpdater& shared();
    // Reads "SUFeedURL" from the property list at `infoPath`.
    explicit AppUpdater(const QString& infoPath, QObject* parent = nullptr);

    bool canCheck() const { return canCheck_; }
    // Whether the information file names an update feed.
    bool feedDeclared() const { return feedDeclared_; }
    // Whether an updater exists (never, see above).
    bool hasController() const { return false; }
    // Starts a user-initiated check; does nothing without an updater.
    void checkForUpdates();

    // The application's own information file ("Info.plist" in its resource folder).
    static QString infoFilePath();

  signals:
    void canCheckChanged(bool canCheck);

  private:
    bool canCheck_ = false;
    bool feedDeclared_ = false;
};

// "Проверить обновления…", placed in the application menu right after the About item and enabled
// exactly while the updater allows a check.
class CheckForUpdatesCommand : public QObject {
    Q_OBJECT
  public:
    CheckForUpdatesCommand(AppUpdater& updater, QMenu* menu, QAction* aboutItem);
    QAction* action() const { return action_; }

  private:
    QAction* action_;
};
