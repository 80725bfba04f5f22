/*
 * Lists the current user's processes that run from inside an application bundle, and sends signals
 * to them only after checking them again. scanProc reads each numeric entry of the proc root,
 * keeps those whose folder belongs to the real user, resolves the exe link and maps it to its
 * outermost bundle. runningApplications returns the installed provider's list when there is one,
 * and otherwise scans. terminateApplication takes that list and signals each match through
 * signalPinned, with a closure that repeats the listing's ownership and bundle test on the pinned
 * process.
 */
#include "Platform/RunningApps.h"

#include "Platform/Names.h"
#include "Platform/Plist.h"
#include "Platform/SystemPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <dirent.h>
#include <mutex>
#include <signal.h>
#include <cerrno>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {
namespace {

std::mutex providerLock;
std::function<QList<RunningApp>()> provider;

QString readExe(pid_t pid) {
    char buf[4096];
    const QByteArray link = QFile::encodeName(procRoot()) + '/' + QByteArray::number(pid) + "/exe";
    // readlink does not add a terminating NUL, so only the n bytes it returns are decoded; n <= 0
    // covers both a failure and an empty target.
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    QString path = QFile::decodeName(QByteArray(buf, n));
    // A replaced executable still runs; the kernel marks its old path.
    if (path.endsWith(QLatin1String(" (deleted)"))) path.chop(10);
    return path;
}

QList<RunningApp> scanProc() {
    QList<RunningApp> out;
    const QByteArray proc = QFile::encodeName(procRoot());
    DIR* d = ::opendir(proc.constData());
    if (!d) return out;
    const uid_t me = ::getuid();
    // Bundle path to identifier, so an app with several processes has its identifier looked up
    // once per scan.
    QHash<QString, QString> ids;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Keeps only names that are wholly digits: "self" leaves end at 's', "." leaves it at '.',
        // and "0" fails pid <= 0.
        if (!end || *end || pid <= 0) continue;
        struct stat st;
        if (::stat((proc + '/' + QByteArray::number(qlonglong(pid))).constData(), &st) != 0 ||
            st.st_uid != me)
            continue;
        const QString exe = readExe(pid_t(pid));
        // A process that is gone by now, or whose exe link cannot be read, is dropped.
        if (exe.isEmpty()) continue;
        const QString bundle = bundleOfExecutable(exe);
        if (bundle.isEmpty()) continue;
        auto it = ids.find(bundle);
        if (it == ids.end()) it = ids.insert(bundle, bundleIdentifier(bundle));
        out.append({pid_t(pid), bundle, it.value(), exe});
    }
    ::closedir(d);
    return out;
}

} // namespace

// Example: for "/A/Out.app/Contents/Helpers/In.app/Contents/MacOS/x", the first candidate is
// "/A/Out.app", which is returned when it has a Contents folder. A later ".app/" is tried only up
// to the one before "Contents/MacOS/". When no candidate exists on disk,
// "/A/Out.app/Contents/Helpers/In.app" is returned. A name such as "Foo.app.bak/" never matches,
// because the slash is required.
QString bundleOfExecutable(const QString& executable) {
    const int macos = executable.indexOf(QLatin1String(".app/Contents/MacOS/"));
    if (macos < 0) return {};
    // Outermost bundle: the first ".app" component on the path that is a folder with Contents.
    int from = 0;
    for (;;) {
        const int at = executable.indexOf(QLatin1String(".app/"), from);
        if (at < 0 || at > macos) break;
        const QString candidate = executable.left(at + 4);
        if (QFileInfo::exists(candidate + QLatin1String("/Contents"))) return candidate;
        from = at + 5;
    }
    return executable.left(macos + 4);
}

QList<RunningApp> runningApplications() {
    {
        // The provider is called while providerLock is held, so a provider must not call
        // setRunningApplicationsProvider itself.
        std::lock_guard g(providerLock);
        if (provider) return provider();
    }
    return scanProc();
}

bool signalPinned(pid_t pid, int sig, const std::function<bool()>& stillTheOne) {
    if (pid <= 0) return false;
    // The descriptor stays bound to this one process even if its number is reused. Sending through
    // it fails once that process has exited, even when /proc already shows a newcomer under the
    // same number.
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        // A kernel without process descriptors: look once more right before sending.
        return errno == ENOSYS && stillTheOne() && ::kill(pid, sig) == 0;
    }
    // The check runs only after pinning; the descriptor is closed whether or not the signal went
    // out.
    const bool sent = stillTheOne() && ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
    ::close(fd);
    return sent;
}

int terminateApplication(const QString& bundlePath) {
    // A name that is not UTF-8 reads the same as its look-alikes: which bundle is meant is unknown.
    if (isUndecodablePath(bundlePath)) return 0;
    int count = 0;
    const QByteArray proc = QFile::encodeName(procRoot());
    // In tests the list may come from a provider, but the check below always reads the real proc
    // root.
    for (const RunningApp& app : runningApplications()) {
        // Matches on the exact path string only; a provider's entry with pid 0 or less is skipped.
        if (app.bundlePath != bundlePath || app.pid <= 0) continue;
        // The same test the listing makes, on the pinned process: this user's, inside the bundle.
        const auto stillTheApp = [&] {
            struct stat st;
            return ::stat((proc + '/' + QByteArray::number(qlonglong(app.pid))).constData(), &st) == 0 &&
                   st.st_uid == ::getuid() && bundleOfExecutable(readExe(app.pid)) == bundlePath;
        };
        // Counts signals that were delivered, not processes that actually quit.
        if (signalPinned(app.pid, SIGTERM, stillTheApp)) ++count;
    }
    return count;
}

void setRunningApplicationsProvider(std::function<QList<RunningApp>()> p) {
    std::lock_guard g(providerLock);
    provider = std::move(p);
}

} // namespace Platform
