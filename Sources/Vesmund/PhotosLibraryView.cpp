#include "PhotosLibraryView.h"

#include "Design.h"

PhotosLibraryModel::PhotosLibraryModel(QObject* parent) : QObject(parent) {}

PhotosLibraryView::PhotosLibraryView(PhotosLibraryModel* model, QWidget* parent)
    : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::photos);
}
