#pragma once
// Fake command-line tools for tests: small shell scripts in the fixture that print recorded output,
// log their arguments one per line ("--" between runs) and end with a chosen status.
#include "Fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <sys/stat.h>
#include <sys/types.h>

// Writes an executable script `name` under the fixture's "bin" folder with `body` after the shebang.
inline QString fakeTool(const Fixture& fx, const QString& name, const QByteArray& body) {
    const QString path =
        Fixture::writeFile(fx.homePath(QStringLiteral("bin/") + name), "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A fake that appends its arguments to `log` before running `body`: each argument ends with a unit
// separator (\037), each run with a record separator (\036), so arguments may hold line breaks.
inline QString loggingTool(const Fixture& fx, const QString& name, const QString& log,
                           const QByteArray& body = {}) {
    const QByteArray quoted = "'" + QFile::encodeName(log) + "'";
    return fakeTool(fx, name,
                    "for a in \"$@\"; do printf '%s\\037' \"$a\" >> " + quoted +
                        "; done; printf '\\036' >> " + quoted + "\n" + body);
}

// The logged runs, each as its arguments joined by single spaces.
inline QStringList loggedRuns(const QString& log) {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList runs;
    for (const QString& run : QString::fromUtf8(f.readAll()).split(QChar(0x1e), Qt::SkipEmptyParts)) {
        QStringList args = run.split(QChar(0x1f));
        args.removeLast();
        runs << args.join(u' ');
    }
    return runs;
}

// Root runs administrator tools only where no one else may write: the folder of `path` and every
// folder above it up to the real home lose their group and other write bits, whatever the umask was.
inline void makeRootOnly(const QString& path) {
    const QString home = QString::fromLocal8Bit(qgetenv("KALVORO_REAL_HOME"));
    for (QString at = QFileInfo(path).absolutePath(); !home.isEmpty() && at.startsWith(home);
         at = QFileInfo(at).path()) {
        struct stat st;
        if (::stat(QFile::encodeName(at).constData(), &st) == 0)
            ::chmod(QFile::encodeName(at).constData(), st.st_mode & 07755);
        if (at == home) break;
    }
}

// The process number a fake wrote into `mark` ("echo $$ > \"$MARK\""); 0 when none is there.
inline pid_t markedProcess(const QString& mark) {
    QFile f(mark);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return pid_t(f.readAll().trimmed().toInt());
}

// Whether the process is gone (or only waits for its parent to reap it).
inline bool processGone(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
}
