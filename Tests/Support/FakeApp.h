#pragma once
#include <QString>
#include <sys/types.h>

// A running application for tests: a copy of /bin/sleep inside a fake bundle with the given
// identifier, started as a child process. The destructor kills and reaps it if it still runs.
class FakeApp {
  public:
    FakeApp(const QString& bundlePath, const QString& bundleID);
    ~FakeApp();
    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;

    pid_t pid() const { return pid_; }
    // Waits until the running-applications layer lists the process under its bundle.
    bool waitUntilListed() const;
    // Waits for the process to end; the signal that ended it, or 0.
    int waitForEnd();

  private:
    QString bundle_;
    pid_t pid_ = 0;
    bool reaped_ = false;
};
