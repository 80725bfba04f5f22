#include "Uninstaller.h"

#include "Design.h"

UninstallerModel::UninstallerModel(QObject* parent) : QObject(parent) {}

void UninstallerModel::request(const QString& path) {
    searchText_.clear();
    pending_ = path;
    emit changed();
}

UninstallerView::UninstallerView(UninstallerModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::apps);
}

UpdatesModel::UpdatesModel(QObject* parent) : QObject(parent) {}

UpdatesView::UpdatesView(UpdatesModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::updater);
}

ExtensionsModel::ExtensionsModel(QObject* parent) : QObject(parent) {}

ExtensionsView::ExtensionsView(ExtensionsModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::extensions);
}
