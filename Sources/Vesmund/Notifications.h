#pragma once
// The process-wide notifications, and dates relative to now kept fresh while shown.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class QLabel;

// The process-wide notifications.
class VesmundNotifier : public QObject {
    Q_OBJECT
  public:
    static VesmundNotifier& shared();

    // Posting helpers (main thread).
    static void postDiskChanged();
    static void postUninstallRequest(const QVariant& object);

  signals:
    // Disk contents changed because of an action of this program.
    void vesmundDiskChanged();
    // Open the uninstaller on an application; the object is the bundle's file location (a path or a
    // local file QUrl). Any other object is ignored by the listener.
    void vesmundUninstallRequest(const QVariant& object);

  private:
    VesmundNotifier() = default;
};

// Dates shown relative to now ("9 секунд назад") go stale while they stay on screen. Each main window
// ticks this clock once a minute while it is shown (one timer for the window, not one per row), and
// every text bound with keepFresh is made again from the tick's time.
class RelativeDates : public QObject {
    Q_OBJECT
  public:
    static RelativeDates& shared();
    // The time the texts are made for: the system clock unless a test sets its own.
    static QDateTime now();
    static void setClock(std::function<QDateTime()> clock);
    // Makes every bound text again for now().
    void tick() { emit ticked(now()); }

  signals:
    void ticked(const QDateTime& now);

  private:
    RelativeDates() = default;
};

// Sets `label`'s text to `text(now)` now and to `text(tick's time)` on every tick of RelativeDates,
// for the label's life.
void keepFresh(QLabel* label, const QDateTime& now, std::function<QString(const QDateTime& now)> text);

// The path in a notification object, when it is a file location.
std::optional<QString> fileLocation(const QVariant& object);
