#pragma once
// Waiting in Qt tests for work that comes back through the event loop (workers, pollers, queued
// calls). These wait, never measure: a cap only bounds how long a failing test hangs.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

// A few rounds of event processing (queued calls, layouts, repaints).
inline void settle(int rounds = 3) {
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents();
}

// Processes events until `done` holds or `capMs` pass; returns whether it holds. The cap is generous:
// on a loaded two-core machine a few TLS exchanges under the sanitizers take tens of seconds, and a
// starved run took over a minute to list a journal of 400 rows; a test waits on its event with this
// cap, not a shorter one of its own.
template <typename F> bool waitFor(F&& done, int capMs = 300000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < capMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return done();
}

// Lets every task on the global pool finish and delivers what it sent to the main thread.
inline void drain() {
    QThreadPool::globalInstance()->waitForDone();
    settle();
}

// Runs a nested event loop for `ms`; unlike processEvents at top level it also carries out
// deleteLater().
inline void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Spins in steps of 10 ms until `done` holds or `capMs` pass; returns whether it holds. The same
// generous cap as waitFor: a section's scan under the sanitizers on a loaded machine can take longer
// than ten seconds.
template <typename F> bool spinUntil(F&& done, int capMs = 300000) {
    for (int waited = 0; waited < capMs && !done(); waited += 10)
        spin(10);
    return done();
}
