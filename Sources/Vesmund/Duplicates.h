#pragma once
// Stand-in for the duplicates section until its screens are built:
// the models hold their idle state, the screens show a placeholder scene.
#include "Design/PlaceholderScene.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>

class DuplicatesModel : public QObject {
    Q_OBJECT
  public:
    explicit DuplicatesModel(QObject* parent = nullptr);
};

class DuplicatesView : public PlaceholderView {
    Q_OBJECT
  public:
    explicit DuplicatesView(DuplicatesModel* model, QWidget* parent = nullptr);
    DuplicatesModel* model() const { return model_; }
    struct SizeChoice {
        QString label;
        qint64 bytes;
        bool operator==(const SizeChoice&) const = default;
    };
    // The minimum-size choices, in order.
    const QList<SizeChoice> sizes = {{QStringLiteral("от 100 КБ"), 102400},
                                     {QStringLiteral("от 1 МБ"), 1048576},
                                     {QStringLiteral("от 10 МБ"), 10485760},
                                     {QStringLiteral("от 100 МБ"), 104857600}};

  private:
    DuplicatesModel* model_;
};
