#include "Tools.h"

#include "Design.h"

ArchivesModel::ArchivesModel(QObject* parent) : QObject(parent) {}

ArchivesView::ArchivesView(ArchivesModel* model, QWidget* parent)
    : PlaceholderView(Pane::archives, parent), model_(model) {}

EncryptModel::EncryptModel(QObject* parent) : QObject(parent) {}

EncryptView::EncryptView(EncryptModel* model, QWidget* parent)
    : PlaceholderView(Pane::encrypt, parent), model_(model) {}
