/*
 * Holds the process-wide singletons: the relative-dates clock, whose tick makes every bound label
 * text again, and the notifier, whose static helpers emit its signals on the shared instance.
 * RelativeDates::now reads a replaceable time source, and fileLocation turns a notification object
 * into a path when it can.
 */
#include "Notifications.h"

#include <QLabel>
#include <QUrl>

RelativeDates& RelativeDates::shared() {
    static RelativeDates* dates = new RelativeDates; // lives as long as the process
    return *dates;
}

namespace {
// A function-local static, so the clock exists on first use; while it holds an empty function no
// test clock is set.
std::function<QDateTime()>& relativeDatesClock() {
    static std::function<QDateTime()> clock;
    return clock;
}
} // namespace

QDateTime RelativeDates::now() {
    const auto& clock = relativeDatesClock();
    // Without a test clock the time is the system clock in UTC.
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

void RelativeDates::setClock(std::function<QDateTime()> clock) {
    relativeDatesClock() = std::move(clock);
}

void keepFresh(QLabel* label, const QDateTime& now, std::function<QString(const QDateTime& now)> text) {
    label->setText(text(now));
    // The label is the connection's context, so ticks stop reaching the lambda once the label is
    // destroyed; the text is made once for `now` and again for each tick's time.
    QObject::connect(&RelativeDates::shared(), &RelativeDates::ticked, label,
                     [label, text = std::move(text)](const QDateTime& now) { label->setText(text(now)); });
}

VesmundNotifier& VesmundNotifier::shared() {
    static VesmundNotifier* notifier = new VesmundNotifier; // lives for the process
    return *notifier;
}

void VesmundNotifier::postDiskChanged() {
    emit shared().vesmundDiskChanged();
}

void VesmundNotifier::postUninstallRequest(const QVariant& object) {
    emit shared().vesmundUninstallRequest(object);
}

// A local-file QUrl with a non-empty path, or a QString beginning with '/', gives a path; a
// relative string, a remote URL or any other type gives none.
std::optional<QString> fileLocation(const QVariant& object) {
    if (object.metaType() == QMetaType::fromType<QUrl>()) {
        const QUrl url = object.toUrl();
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return url.toLocalFile();
        return std::nullopt;
    }
    if (object.metaType() == QMetaType::fromType<QString>()) {
        const QString path = object.toString();
        if (path.startsWith(QLatin1Char('/'))) return path;
    }
    return std::nullopt;
}
