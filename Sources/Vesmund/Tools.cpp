#include "Tools.h"

#include "Design.h"

ArchivesModel::ArchivesModel(QObject* parent) : QObject(parent) {}

ArchivesView::ArchivesView(ArchivesModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::archives);
}

EncryptModel::EncryptModel(QObject* parent) : QObject(parent) {}

EncryptView::EncryptView(EncryptModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::encrypt);
}
