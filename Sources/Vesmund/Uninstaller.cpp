#include "Uninstaller.h"

#include "Design.h"

UninstallerModel::UninstallerModel(QObject* parent) : QObject(parent) {}

void UninstallerModel::request(const QString& path) {
    searchText_.clear();
    pending_ = path;
    emit changed();
}

UninstallerView::UninstallerView(UninstallerModel* model, QWidget* parent)
    : PlaceholderView(Pane::apps, parent), model_(model) {}

UpdatesModel::UpdatesModel(QObject* parent) : QObject(parent) {}

UpdatesView::UpdatesView(UpdatesModel* model, QWidget* parent)
    : PlaceholderView(Pane::updater, parent), model_(model) {}

ExtensionsModel::ExtensionsModel(QObject* parent) : QObject(parent) {}

ExtensionsView::ExtensionsView(ExtensionsModel* model, QWidget* parent)
    : PlaceholderView(Pane::extensions, parent), model_(model) {}
