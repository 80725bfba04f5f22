#include "Procs.h"

#include <QDir>
#include <QFile>
#include <unistd.h>

namespace StandIns {

namespace {

QString readLink(const QString& path) {
    char buf[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    QString p = QFile::decodeName(QByteArray(buf, n));
    // A replaced executable still runs; the kernel marks its old path.
    if (p.endsWith(QLatin1String(" (deleted)"))) p.chop(10);
    return p;
}

} // namespace

QList<Proc> processes(const Env& env) {
    QList<Proc> out;
    const long pageKiB = std::max(1L, ::sysconf(_SC_PAGESIZE) / 1024);
    const QStringList entries = QDir(env.procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& name : entries) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        if (!ok || pid <= 0) continue;
        const QString dir = env.procRoot + u'/' + name;
        const QByteArray stat = readSmallFile(dir + QStringLiteral("/stat"), 4096);
        // "pid (comm) state ppid …": the name may hold spaces and parentheses; the last ')' ends it.
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open) continue;
        Proc p;
        p.pid = pid;
        p.comm = QString::fromUtf8(stat.mid(open + 1, close - open - 1));
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        // After the name: state(0) … utime(11) stime(12) … rss(21).
        if (fields.size() > 21) {
            p.cpuTicks = fields[11].toULongLong() + fields[12].toULongLong();
            p.rssKiB = fields[21].toLongLong() * pageKiB;
        }
        bool haveUid = false;
        for (const QByteArray& line : readSmallFile(dir + QStringLiteral("/status"), 16384).split('\n')) {
            if (!line.startsWith("Uid:")) continue;
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            p.uid = uid_t(ids.value(0).toUInt(&haveUid));
            break;
        }
        if (!haveUid) continue;
        p.exe = readLink(dir + QStringLiteral("/exe"));
        const QByteArray cmd = readSmallFile(dir + QStringLiteral("/cmdline"), 65536);
        for (const QByteArray& a : cmd.split('\0'))
            if (!a.isEmpty()) p.cmdline << QFile::decodeName(a);
        out << p;
    }
    std::sort(out.begin(), out.end(), [](const Proc& a, const Proc& b) { return a.pid < b.pid; });
    return out;
}

} // namespace StandIns
