#include "PhotosLibraryView.h"

#include "Design.h"

PhotosLibraryModel::PhotosLibraryModel(QObject* parent) : QObject(parent) {}

PhotosLibraryView::PhotosLibraryView(PhotosLibraryModel* model, QWidget* parent)
    : PlaceholderView(Pane::photos, parent), model_(model) {}
