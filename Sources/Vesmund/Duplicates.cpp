#include "Duplicates.h"

#include "Design.h"

DuplicatesModel::DuplicatesModel(QObject* parent) : QObject(parent) {}

DuplicatesView::DuplicatesView(DuplicatesModel* model, QWidget* parent)
    : PlaceholderView(Pane::duplicates, parent), model_(model) {}
