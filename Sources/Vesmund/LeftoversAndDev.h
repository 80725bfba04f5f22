#pragma once
// Stand-in for the leftovers and developer projects sections until its screens are built:
// the models hold their idle state, the screens show a placeholder scene.
#include "Design/PlaceholderScene.h"

#include <QObject>
#include <QString>
#include <QWidget>

class OrphansModel : public QObject {
    Q_OBJECT
  public:
    explicit OrphansModel(QObject* parent = nullptr);
};

class OrphansView : public PlaceholderView {
    Q_OBJECT
  public:
    explicit OrphansView(OrphansModel* model, QWidget* parent = nullptr);
    OrphansModel* model() const { return model_; }

  private:
    OrphansModel* model_;
};

class DevModel : public QObject {
    Q_OBJECT
  public:
    explicit DevModel(QObject* parent = nullptr);
};

class DevView : public PlaceholderView {
    Q_OBJECT
  public:
    explicit DevView(DevModel* model, QWidget* parent = nullptr);
    DevModel* model() const { return model_; }

  private:
    DevModel* model_;
};
