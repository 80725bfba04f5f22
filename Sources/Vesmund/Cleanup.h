#pragma once
// Stand-in for the junk section until its screens are built:
// the models hold their idle state, the screens show a placeholder scene.
#include <QObject>
#include <QString>
#include <QWidget>

class CleanupModel : public QObject {
    Q_OBJECT
public:
    explicit CleanupModel(QObject* parent = nullptr);
};

class CleanupView : public QWidget {
    Q_OBJECT
public:
    explicit CleanupView(CleanupModel* model, QWidget* parent = nullptr);
    CleanupModel* model() const { return model_; }

private:
    CleanupModel* model_;
};
