#pragma once
// Stand-in for the large files section until its screens are built:
// the models hold their idle state, the screens show a placeholder scene.
#include <QObject>
#include <QString>
#include <QWidget>

class LargeFilesModel : public QObject {
    Q_OBJECT
public:
    explicit LargeFilesModel(QObject* parent = nullptr);
};

class LargeFilesView : public QWidget {
    Q_OBJECT
public:
    explicit LargeFilesView(LargeFilesModel* model, QWidget* parent = nullptr);
    LargeFilesModel* model() const { return model_; }

private:
    LargeFilesModel* model_;
};
