#pragma once
#include <QFile>
#include <QString>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

// A second thread that keeps exchanging two names of one folder (renameat2 RENAME_EXCHANGE) while it
// races, as another user's process may. pause() returns once no exchange is under way.
class NameSwapper {
  public:
    NameSwapper(const QString& folder, const char* a, const char* b)
        : dir_(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), a_(a), b_(b),
          thread_([this] { run(); }) {}
    ~NameSwapper() {
        command_ = kQuit;
        thread_.join();
        ::close(dir_);
    }
    void start() {
        command_ = kRace;
        while (parked_)
            std::this_thread::yield();
    }
    void pause() {
        command_ = kPark;
        while (!parked_)
            std::this_thread::yield();
    }
    long swaps() const { return swaps_; }

  private:
    enum { kPark, kRace, kQuit };
    void run() {
        for (;;) {
            const int c = command_;
            if (c == kQuit) return;
            if (c == kPark) {
                parked_ = true;
                std::this_thread::yield();
                continue;
            }
            parked_ = false;
            if (command_ != kRace) continue;
            if (::renameat2(dir_, a_, dir_, b_, RENAME_EXCHANGE) == 0) ++swaps_;
        }
    }
    int dir_;
    const char* a_;
    const char* b_;
    std::atomic<int> command_{kPark};
    std::atomic<bool> parked_{true};
    std::atomic<long> swaps_{0};
    std::thread thread_; // last: it starts once everything above is set
};
