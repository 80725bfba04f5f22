#include "DiskMap.h"

#include "Design.h"

DiskMapModel::DiskMapModel(QObject* parent) : QObject(parent) {}

DiskMapView::DiskMapView(DiskMapModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::map);
}
