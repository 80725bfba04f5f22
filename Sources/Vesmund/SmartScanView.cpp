#include "SmartScanView.h"

#include "Design.h"

SmartScanModel::SmartScanModel(QObject* parent) : QObject(parent) {}

SmartScanView::SmartScanView(SmartScanModel* model, std::function<void(Pane)> go, QWidget* parent)
    : PlaceholderView(Pane::smart, parent), model_(model), go_(std::move(go)) {}
