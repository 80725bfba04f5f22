#include "StartupView.h"

#include "Design.h"

StartupModel::StartupModel(QObject* parent) : QObject(parent) {}

StartupView::StartupView(StartupModel* model, QWidget* parent)
    : PlaceholderView(Pane::startup, parent), model_(model) {}

MaintenanceModel::MaintenanceModel(QObject* parent) : QObject(parent) {}

MaintenanceView::MaintenanceView(MaintenanceModel* model, QWidget* parent)
    : PlaceholderView(Pane::maintenance, parent), model_(model) {}
