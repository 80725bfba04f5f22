#pragma once
// Stand-in for the disk map section until its screens are built:
// the models hold their idle state, the screens show a placeholder scene.
#include <QObject>
#include <QString>
#include <QWidget>

class DiskMapModel : public QObject {
    Q_OBJECT
public:
    explicit DiskMapModel(QObject* parent = nullptr);
};

class DiskMapView : public QWidget {
    Q_OBJECT
public:
    explicit DiskMapView(DiskMapModel* model, QWidget* parent = nullptr);
    DiskMapModel* model() const { return model_; }

private:
    DiskMapModel* model_;
};
