#include "LeftoversAndDev.h"

#include "Design.h"

OrphansModel::OrphansModel(QObject* parent) : QObject(parent) {}

OrphansView::OrphansView(OrphansModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::orphans);
}

DevModel::DevModel(QObject* parent) : QObject(parent) {}

DevView::DevView(DevModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::dev);
}
