#pragma once
// Stand-in for the smart scan section until its screens are built:
// the models hold their idle state, the screens show a placeholder scene.
#include "Design/PlaceholderScene.h"

#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>

class SmartScanModel : public QObject {
    Q_OBJECT
  public:
    explicit SmartScanModel(QObject* parent = nullptr);
};

class SmartScanView : public PlaceholderView {
    Q_OBJECT
  public:
    // `go` sends the window to the section that handles one of the scan's result cards.
    SmartScanView(SmartScanModel* model, std::function<void(Pane)> go, QWidget* parent = nullptr);
    SmartScanModel* model() const { return model_; }

  private:
    SmartScanModel* model_;
    std::function<void(Pane)> go_;
};
