#include "Duplicates.h"

#include "Design.h"

DuplicatesModel::DuplicatesModel(QObject* parent) : QObject(parent) {}

DuplicatesView::DuplicatesView(DuplicatesModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::duplicates);
}
