#pragma once
// Stand-in for the journal section until its screens are built:
// the models hold their idle state, the screens show a placeholder scene.
#include <QObject>
#include <QString>
#include <QWidget>

class JournalModel : public QObject {
    Q_OBJECT
public:
    explicit JournalModel(QObject* parent = nullptr);
};

class JournalView : public QWidget {
    Q_OBJECT
public:
    explicit JournalView(JournalModel* model, QWidget* parent = nullptr);
    JournalModel* model() const { return model_; }

private:
    JournalModel* model_;
};
