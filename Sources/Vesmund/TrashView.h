#pragma once
// Stand-in for the Trash section until its screens are built:
// the models hold their idle state, the screens show a placeholder scene.
#include <QObject>
#include <QString>
#include <QWidget>

class TrashModel : public QObject {
    Q_OBJECT
public:
    explicit TrashModel(QObject* parent = nullptr);
};

class TrashView : public QWidget {
    Q_OBJECT
public:
    explicit TrashView(TrashModel* model, QWidget* parent = nullptr);
    TrashModel* model() const { return model_; }

private:
    TrashModel* model_;
};
