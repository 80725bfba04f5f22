#include "HealthAndCloud.h"

#include "Design.h"

#include <QSettings>

HealthModel::HealthModel(QObject* parent) : QObject(parent) {}

HealthView::HealthView(HealthModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::health);
}

CloudModel::CloudModel(QObject* parent) : QObject(parent) {}

CloudView::CloudView(CloudModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::cloud);
}

int CloudView::storedTab() {
    return QSettings().value(QStringLiteral("cloudTab"), 0).toInt();
}

void CloudView::storeTab(int tab) {
    QSettings().setValue(QStringLiteral("cloudTab"), tab);
}
