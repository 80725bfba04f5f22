#include "TrashView.h"

#include "Design.h"

TrashModel::TrashModel(QObject* parent) : QObject(parent) {}

TrashView::TrashView(TrashModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::trash);
}
