#include "LeftoversAndDev.h"

#include "Design.h"

OrphansModel::OrphansModel(QObject* parent) : QObject(parent) {}

OrphansView::OrphansView(OrphansModel* model, QWidget* parent)
    : PlaceholderView(Pane::orphans, parent), model_(model) {}

DevModel::DevModel(QObject* parent) : QObject(parent) {}

DevView::DevView(DevModel* model, QWidget* parent) : PlaceholderView(Pane::dev, parent), model_(model) {}
