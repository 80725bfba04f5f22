#include "Updater.h"

#include "Bundles.h"
#include "Design.h"

#include <QAction>
#include <QMenu>

AppUpdater& AppUpdater::shared() {
    static AppUpdater* updater = new AppUpdater(infoFilePath()); // kept for the process
    return *updater;
}

QString AppUpdater::infoFilePath() {
    const QString folder = ArtImage::resourceFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/Info.plist");
}

AppUpdater::AppUpdater(const QString& infoPath, QObject* parent) : QObject(parent) {
    if (infoPath.isEmpty()) return;
    const auto info = readPlist(infoPath);
    feedDeclared_ = info && info->contains(QStringLiteral("SUFeedURL"));
    // Without a mechanism that verifies an update's signature before it runs, no updater is started
    // even when a feed is declared; canCheck stays false for the life of the process.
}

void AppUpdater::checkForUpdates() {
    if (!hasController()) return;
}

CheckForUpdatesCommand::CheckForUpdatesCommand(AppUpdater& updater, QMenu* menu, QAction* aboutItem)
    : QObject(menu), action_(new QAction(QStringLiteral("Проверить обновления…"), menu)) {
    const QList<QAction*> actions = menu->actions();
    const int at = actions.indexOf(aboutItem);
    QAction* before = (at >= 0 && at + 1 < actions.size()) ? actions.at(at + 1) : nullptr;
    menu->insertAction(before, action_);
    action_->setEnabled(updater.canCheck());
    connect(&updater, &AppUpdater::canCheckChanged, action_, &QAction::setEnabled);
    connect(action_, &QAction::triggered, &updater, &AppUpdater::checkForUpdates);
}
