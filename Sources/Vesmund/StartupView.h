#pragma once
// Stand-in for the startup and maintenance sections until its screens are built:
// the models hold their idle state, the screens show a placeholder scene.
#include "Design/PlaceholderScene.h"

#include <QObject>
#include <QString>
#include <QWidget>

class StartupModel : public QObject {
    Q_OBJECT
  public:
    explicit StartupModel(QObject* parent = nullptr);
};

class StartupView : public PlaceholderView {
    Q_OBJECT
  public:
    explicit StartupView(StartupModel* model, QWidget* parent = nullptr);
    StartupModel* model() const { return model_; }

  private:
    StartupModel* model_;
};

class MaintenanceModel : public QObject {
    Q_OBJECT
  public:
    explicit MaintenanceModel(QObject* parent = nullptr);
};

class MaintenanceView : public PlaceholderView {
    Q_OBJECT
  public:
    explicit MaintenanceView(MaintenanceModel* model, QWidget* parent = nullptr);
    MaintenanceModel* model() const { return model_; }

  private:
    MaintenanceModel* model_;
};
