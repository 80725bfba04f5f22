/*
 * Implements the non-template parts of running a scan: the poller's timer, stopping a scan, the
 * Trash move on the global thread pool, and enlarging that pool.
 */
#include "ScanJob.h"

#include <QApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <algorithm>

// ---------------------------------------------------------------- ProgressPoller

ProgressPoller::ProgressPoller(QObject* parent) : QObject(parent) {}

// Calls stop first, so a poller never runs two timers at once. The timeout lambda holds its own
// shared_ptr to the record, which keeps it alive for polling even after the model replaces it. The
// timer is created here, so its ticks arrive on this object's thread, which the assert requires to
// be the main one.
void ProgressPoller::start(std::shared_ptr<ScanProgress> progress,
                           std::function<void(const ScanProgress&)> update) {
    stop();
    timer_ = new QTimer(this);
    timer_->setInterval(intervalMs);
    connect(timer_, &QTimer::timeout, this, [progress = std::move(progress), update = std::move(update)] {
        Q_ASSERT(QThread::currentThread() == qApp->thread());
        // With a null record or an empty update the timer keeps ticking but each tick does
        // nothing.
        if (progress && update) update(*progress);
    });
    timer_->start();
}

void ProgressPoller::stop() {
    if (!timer_) return;
    timer_->stop();
    // deleteLater rather than delete, so stopping from inside the update callback does not destroy
    // the timer whose signal is being delivered.
    timer_->deleteLater();
    timer_ = nullptr;
}

// progress may be null; poller has to point to a poller.
void stopScan(const std::shared_ptr<ScanProgress>& progress, ProgressPoller* poller) {
    if (progress) progress->cancel();
    poller->stop();
}

// ---------------------------------------------------------------- the road to the Trash

QFuture<Trash::Result> moveToTrash(const QStringList& urls, SafetyOperation operation,
                                   const QList<QStringList>& groups, const SafeDelete::SeenItems& seen) {
    return QtConcurrent::run(
        [urls, operation, groups, seen] { return Trash::move(urls, operation, groups, seen); });
}

void leavePoolThreadsForPainting() {
    QThreadPool* pool = QThreadPool::globalInstance();
    // For example, two cores give a pool of 18 threads, and a core count reported below 1 is
    // treated as 1.
    pool->setMaxThreadCount(std::max(QThread::idealThreadCount(), 1) + 16);
}

void moveToTrash(const QStringList& urls, SafetyOperation operation, const QList<QStringList>& groups,
                 QObject* context, std::function<void(const Trash::Result&)> done,
                 const SafeDelete::SeenItems& seen) {
    // An empty done is tolerated, and whenFinished drops the result if context is gone by then.
    whenFinished<Trash::Result>(moveToTrash(urls, operation, groups, seen), context,
                                [done = std::move(done)](const Trash::Result& result) {
                                    if (done) done(result);
                                });
}
