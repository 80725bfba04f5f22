#include "LargeFilesView.h"

#include "Design.h"

LargeFilesModel::LargeFilesModel(QObject* parent) : QObject(parent) {}

LargeFilesView::LargeFilesView(LargeFilesModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::large);
}
