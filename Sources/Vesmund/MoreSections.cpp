#include "MoreSections.h"

#include "Design.h"

MailModel::MailModel(QObject* parent) : QObject(parent) {}

MailView::MailView(MailModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::mail);
}

PrivacyModel::PrivacyModel(QObject* parent) : QObject(parent) {}

PrivacyView::PrivacyView(PrivacyModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    PlaceholderScene::fill(this, Pane::privacy);
}
