#include "JournalView.h"

#include "Design.h"

JournalModel::JournalModel(QObject* parent) : QObject(parent) {}

JournalView::JournalView(JournalModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::journal);
}
