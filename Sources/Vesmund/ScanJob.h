#pragma once
// A section's scan from start to result: the progress poller, starting and stopping a scan on the
// thread pool, delivering its result on the main thread, and the move to the Trash off the main thread.
#include "Common.h"
#include "SafetyGuard.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QStringList>
#include <QtConcurrent>
#include <functional>
#include <memory>

class QTimer;

// Carries a running scan's counters from its ScanProgress to the model: every 0.15 s on the main
// thread, first one interval after start. Each scanning model owns one for its whole life.
class ProgressPoller : public QObject {
    Q_OBJECT
  public:
    static constexpr int intervalMs = 150;

    explicit ProgressPoller(QObject* parent = nullptr);
    // Stops the current timer, then polls `progress` with `update` until stop() or the next start().
    void start(std::shared_ptr<ScanProgress> progress, std::function<void(const ScanProgress&)> update);
    void stop();
    bool isRunning() const { return timer_ != nullptr; }

  private:
    QTimer* timer_ = nullptr;
};

// Delivers `future`'s result to `done` on `context`'s (main) thread; nothing is delivered once
// `context` is gone. Use this instead of QFuture::then(context, …), which in Qt 6.4 asserts when the
// context dies before the future finishes (closing the window during a scan).
template <typename T> void whenFinished(QFuture<T> future, QObject* context, std::function<void(T)> done) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        if (done && watcher->future().resultCount() > 0) done(watcher->future().result());
    });
    watcher->setFuture(std::move(future));
}

// Runs a scan's `work` on the thread pool and hands its result to `accept` on `context`'s (main)
// thread, but only while `progress` is still the model's current record (`current()`, compared by
// identity) and was not cancelled; otherwise the result is dropped silently.
// What becomes of the result of a scan that was stopped (its record cancelled) but not replaced.
enum class StoppedScan {
    dropped, // the scan was abandoned: its result is not shown
    kept,    // a stopped search still shows what it found so far
};

template <typename T>
void runScan(QObject* context, std::shared_ptr<ScanProgress> progress, std::function<T()> work,
             std::function<std::shared_ptr<ScanProgress>()> current, std::function<void(T)> accept,
             StoppedScan stopped = StoppedScan::dropped) {
    whenFinished<T>(QtConcurrent::run(std::move(work)), context,
                    [progress = std::move(progress), current = std::move(current), accept = std::move(accept),
                     stopped](T result) {
                        if (current() != progress) return;
                        if (stopped == StoppedScan::dropped && progress->isCancelled()) return;
                        accept(std::move(result));
                    });
}

// Starts a model's scan; every scanning model's scan() goes through here. It cancels the record in
// `progress` (the scan before), stores a fresh record there, copies that record's counters into the
// model with `update` on every poll, runs `work` on the thread pool and hands its result to `accept`
// on the main thread, with the poller already stopped, only while `progress` still holds that record
// and it was not cancelled. `progress` and `poller` are the model's own members. Returns the record.
//
//     startScan<QList<LargeFile>>(
//         this, progress_, poller_,
//         [this](const ScanProgress& p) { count_ = p.files(); emit progressChanged(); },
//         [home](ScanProgress& p) { return LargeFiles::find(home, minimumSize, p); },
//         [this](QList<LargeFile> found) { files_ = std::move(found); emit filesChanged(); });
//
// Stop it with stopScan(progress_, poller_); the model's destructor cancels `progress`. With
// `stopped` kept, a stopped (not replaced) scan still delivers what it found.
template <typename T>
std::shared_ptr<ScanProgress>
startScan(QObject* model, std::shared_ptr<ScanProgress>& progress, ProgressPoller* poller,
          std::function<void(const ScanProgress&)> update, std::function<T(ScanProgress&)> work,
          std::function<void(T)> accept, StoppedScan stopped = StoppedScan::dropped) {
    if (progress) progress->cancel();
    auto record = std::make_shared<ScanProgress>();
    progress = record;
    poller->start(record, std::move(update));
    std::shared_ptr<ScanProgress>* slot = &progress; // a member of `model`, which outlives the delivery
    runScan<T>(
        model, record, [work = std::move(work), record] { return work(*record); }, [slot] { return *slot; },
        [poller, accept = std::move(accept)](T result) {
            poller->stop();
            accept(std::move(result));
        },
        stopped);
    return record;
}

// Stops the scan startScan() began: its record is cancelled (its result will be dropped) and the
// poller stops.
void stopScan(const std::shared_ptr<ScanProgress>& progress, ProgressPoller* poller);

// Runs the guarded move to the Trash on the thread pool; the future's result is Trash::move's result
// unchanged. Continue on the main thread with whenFinished() or use the overload below.
QFuture<Trash::Result> moveToTrash(const QStringList& urls, SafetyOperation operation,
                                   const QList<QStringList>& groups = {}, const SafeDelete::SeenItems& seen = {});
// The same, delivering the result to `done` on the main thread while `context` lives.
void moveToTrash(const QStringList& urls, SafetyOperation operation, const QList<QStringList>& groups,
                 QObject* context, std::function<void(const Trash::Result&)> done,
                 const SafeDelete::SeenItems& seen = {});

// Qt's raster engine splits a large fill across the global thread pool and waits for it on the GUI
// thread, while our searches and moves hold threads of that same pool for their whole run. With as
// many threads as cores, a search on a two-core machine left none for painting: the window stalled
// until the search ended, and froze for good when the pool's job waited for the GUI. Called once
// after the application object exists: the pool may grow past the core count (threads start only
// when needed).
void leavePoolThreadsForPainting();
