#include "Cleanup.h"

#include "Design.h"

CleanupModel::CleanupModel(QObject* parent) : QObject(parent) {}

CleanupView::CleanupView(CleanupModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::cleanup);
}
