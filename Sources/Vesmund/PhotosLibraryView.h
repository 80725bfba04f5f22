#pragma once
// Stand-in for the Photos-library duplicates section until its screens are built:
// the models hold their idle state, the screens show a placeholder scene.
#include "Design/PlaceholderScene.h"

#include <QObject>
#include <QString>
#include <QWidget>

class PhotosLibraryModel : public QObject {
    Q_OBJECT
  public:
    explicit PhotosLibraryModel(QObject* parent = nullptr);
};

class PhotosLibraryView : public PlaceholderView {
    Q_OBJECT
  public:
    explicit PhotosLibraryView(PhotosLibraryModel* model, QWidget* parent = nullptr);
    PhotosLibraryModel* model() const { return model_; }

  private:
    PhotosLibraryModel* model_;
};
