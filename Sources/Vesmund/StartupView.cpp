#include "StartupView.h"

#include "Design.h"

StartupModel::StartupModel(QObject* parent) : QObject(parent) {}

StartupView::StartupView(StartupModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::startup);
}

MaintenanceModel::MaintenanceModel(QObject* parent) : QObject(parent) {}

MaintenanceView::MaintenanceView(MaintenanceModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::maintenance);
}
