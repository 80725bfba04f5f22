#pragma once
// The scene shown while a scan runs.
#include "Design/Panes.h"

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

// Shown while a scan runs: the spinning ring round the mascot, the phase, the counters, a stop button.
class ScanningScene : public QWidget {
    Q_OBJECT
  public:
    ScanningScene(Pane pane, const QString& phase, qint64 files, qint64 bytes, std::function<void()> onCancel,
                  bool cancellable = true, QWidget* parent = nullptr);
    // The section copies its model's counters in after every poll.
    void setProgress(const QString& phase, qint64 files, qint64 bytes);
    // The same with the section's own counter line (what it counts, in its own words).
    void setProgress(const QString& phase, const QString& counter);
    QString phaseText() const;
    QString counterText() const;
    QPushButton* cancelButton() const { return cancel_; }
    // The counter line for `files` and `bytes` (a negative byte count leaves the bytes out).
    static QString counterLine(qint64 files, qint64 bytes);
    // The arc's angle in degrees for a moment (one steady turn every 3 seconds).
    static qreal arcAngle(const QDateTime& now);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The phase on one line, shortened in the middle to the scene's width: it may name a folder of
    // the user's, of any length.
    void showPhase();

    class Ring;
    Ring* ring_;
    QLabel* phase_;
    QString phaseWhole_;
    class Counter;
    Counter* counter_;
    QPushButton* cancel_ = nullptr;
    bool arriving_ = false; // shown in the current turn of the event loop
};
