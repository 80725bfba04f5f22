#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// Freedesktop notifications over D-Bus; without a notification service the fallback shows the text
// (the tray icon's message). The body may carry markup for the service, so it is escaped.
class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    using Fallback = std::function<void(const QString& title, const QString& body)>;
    explicit DesktopNotifier(QObject* parent = nullptr);

    // The bus asked; the session bus unless a test gives its own.
    void setConnection(const QDBusConnection& connection);
    void setFallback(Fallback fallback) { fallback_ = std::move(fallback); }
    // Posts at once, without waiting for the service's answer.
    void post(const QString& title, const QString& body);

  signals:
    // The service's answer: shown by the service, or handed to the fallback.
    void posted(bool byService);

  private:
    std::unique_ptr<QDBusConnection> connection_;
    Fallback fallback_;
};
