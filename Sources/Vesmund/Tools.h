#pragma once
// Stand-in for the archives and encryption sections until its screens are built:
// the models hold their idle state, the screens show a placeholder scene.
#include "Design/PlaceholderScene.h"

#include <QObject>
#include <QString>
#include <QWidget>

class ArchivesModel : public QObject {
    Q_OBJECT
  public:
    explicit ArchivesModel(QObject* parent = nullptr);
};

class ArchivesView : public PlaceholderView {
    Q_OBJECT
  public:
    explicit ArchivesView(ArchivesModel* model, QWidget* parent = nullptr);
    ArchivesModel* model() const { return model_; }

  private:
    ArchivesModel* model_;
};

class EncryptModel : public QObject {
    Q_OBJECT
  public:
    explicit EncryptModel(QObject* parent = nullptr);
};

class EncryptView : public PlaceholderView {
    Q_OBJECT
  public:
    explicit EncryptView(EncryptModel* model, QWidget* parent = nullptr);
    EncryptModel* model() const { return model_; }

  private:
    EncryptModel* model_;
};
