#pragma once
// Stand-in for the Mail attachments and privacy sections until its screens are built:
// the models hold their idle state, the screens show a placeholder scene.
#include <QObject>
#include <QString>
#include <QWidget>

class MailModel : public QObject {
    Q_OBJECT
public:
    explicit MailModel(QObject* parent = nullptr);
};

class MailView : public QWidget {
    Q_OBJECT
public:
    explicit MailView(MailModel* model, QWidget* parent = nullptr);
    MailModel* model() const { return model_; }

private:
    MailModel* model_;
};

class PrivacyModel : public QObject {
    Q_OBJECT
public:
    explicit PrivacyModel(QObject* parent = nullptr);
};

class PrivacyView : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyView(PrivacyModel* model, QWidget* parent = nullptr);
    PrivacyModel* model() const { return model_; }

private:
    PrivacyModel* model_;
};
