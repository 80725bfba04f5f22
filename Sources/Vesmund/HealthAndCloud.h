#pragma once
// Stand-in for the health and cloud sections until its screens are built:
// the models hold their idle state, the screens show a placeholder scene.
#include <QObject>
#include <QString>
#include <QWidget>

class HealthModel : public QObject {
    Q_OBJECT
  public:
    explicit HealthModel(QObject* parent = nullptr);
};

class HealthView : public QWidget {
    Q_OBJECT
  public:
    explicit HealthView(HealthModel* model, QWidget* parent = nullptr);
    HealthModel* model() const { return model_; }

  private:
    HealthModel* model_;
};

class CloudModel : public QObject {
    Q_OBJECT
  public:
    explicit CloudModel(QObject* parent = nullptr);
};

class CloudView : public QWidget {
    Q_OBJECT
  public:
    explicit CloudView(CloudModel* model, QWidget* parent = nullptr);
    CloudModel* model() const { return model_; }
    // The selected tab, kept in the setting "cloudTab" (0 when unset).
    static int storedTab();
    static void storeTab(int tab);

  private:
    CloudModel* model_;
};
