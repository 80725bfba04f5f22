/*
 * Builds a fake bundle whose executable is a copy of /bin/sleep and starts it with argument 300,
 * so it lives for five minutes. Tests can poll the running-applications list until the process
 * shows up, then reap it through waitForEnd. reaped_ tells the destructor whether it must still
 * kill and wait.
 */
#include "FakeApp.h"

#include "Fixture.h"
#include "Platform/RunningApps.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

FakeApp::FakeApp(const QString& bundlePath, const QString& bundleID) : bundle_(bundlePath) {
    Fixture::makeApp(bundlePath, bundleID, {}, Fixture::PlistFormat::xml, QStringLiteral("/bin/sleep"));
    const QByteArray exe = QFile::encodeName(bundlePath + QLatin1String("/Contents/MacOS/") +
                                             QFileInfo(bundlePath).completeBaseName());
    char* argv[] = {const_cast<char*>(exe.constData()), const_cast<char*>("300"), nullptr};
    // A zero pid after a failed spawn makes waitUntilListed return false and waitForEnd return 0
    // at once.
    if (::posix_spawn(&pid_, exe.constData(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
}

FakeApp::~FakeApp() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool FakeApp::waitUntilListed() const {
    // Up to 500 polls 10 ms apart, about five seconds; both pid and bundle path must match.
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
        for (const Platform::RunningApp& app : Platform::runningApplications())
            if (app.pid == pid_ && app.bundlePath == bundle_) return true;
        QThread::msleep(10);
    }
    return false;
}

int FakeApp::waitForEnd() {
    int status = 0;
    // A normal exit also gives 0, and reaped_ stays false when waitpid fails.
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return 0;
    reaped_ = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}
