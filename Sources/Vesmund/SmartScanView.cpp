#include "SmartScanView.h"

#include "Design.h"

SmartScanModel::SmartScanModel(QObject* parent) : QObject(parent) {}

SmartScanView::SmartScanView(SmartScanModel* model, std::function<void(Pane)> go, QWidget* parent)
    : QWidget(parent), model_(model), go_(std::move(go)) {
    PlaceholderScene::fill(this, Pane::smart);
}
