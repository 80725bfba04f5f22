/*
 * Sends a desktop notification through the freedesktop Notify method on D-Bus without blocking,
 * and answers through the `posted` signal. When the bus is not connected, or the asynchronous call
 * comes back with an error, the text goes to the fallback instead and `posted(false)` follows.
 */
#include "DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::setConnection(const QDBusConnection& connection) {
    connection_ = std::make_unique<QDBusConnection>(connection);
}

void DesktopNotifier::post(const QString& title, const QString& body) {
    // Title and body are captured by value, because this runs from the reply handler long after
    // post has returned.
    const auto fallBack = [this, title, body] {
        if (fallback_) fallback_(title, body);
        emit posted(false);
    };
    // Reads the bus on every post, so a connection set later applies to the next notification.
    const QDBusConnection bus = connection_ ? *connection_ : QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallBack();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The summary is plain text to every service; the body may be read as markup.
    call << QStringLiteral("Kalvoro") << uint(0) << QString() << title << body.toHtmlEscaped()
         << QStringList() << QVariantMap() << int(-1);
    // With a 5000 ms timeout, a service that never answers still ends in the fallback.
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, answer, fallBack] {
        // Deleted later rather than at once, since the watcher is still emitting the signal that
        // runs this.
        answer->deleteLater();
        if (answer->isError()) {
            fallBack();
            return;
        }
        emit posted(true);
    });
}
