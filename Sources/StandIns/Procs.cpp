/*
 * Reads each numeric folder under the environment's proc root into a Proc: the stat line gives the
 * short name, the kernel-thread flag, processor time, start time and resident size; the status
 * file gives the real and effective user; exe and cmdline give the executable path and the
 * arguments. A folder whose stat or Uid line cannot be read is skipped, and the list comes back
 * sorted by pid. signalOwn builds on that list: its check reads stat and status again and compares
 * them with what was listed.
 */
#include "Procs.h"

#include "Platform/RunningApps.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace StandIns {

namespace {

// readlink writes no terminating zero, so the byte count n sizes the QByteArray; a failed or empty
// read gives an empty path, which nameMatches takes as unknown.
QString readLink(const QString& path) {
    char buf[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    QString p = QFile::decodeName(QByteArray(buf, n));
    // A replaced executable still runs; the kernel marks its old path.
    if (p.endsWith(QLatin1String(" (deleted)"))) p.chop(10);
    return p;
}

// Tested against the flags field, index 6 after the name in stat.
constexpr quint64 kKernelThreadFlag = 0x00200000; // PF_KTHREAD

// After the name in "pid (comm) state ppid …": the fields from the state on, or none.
std::optional<QList<QByteArray>> statFields(const QString& dir, QString* comm = nullptr) {
    const QByteArray stat = readSmallFile(dir + QStringLiteral("/stat"), 4096);
    // The name may hold spaces and parentheses; the last ')' ends it.
    const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
    // For "12 (a) b) S 1 …" the last ')' gives comm "a) b", and close + 2 skips the ')' and the
    // space, so the fields start at "S".
    if (open < 0 || close < open) return std::nullopt;
    if (comm) *comm = QString::fromUtf8(stat.mid(open + 1, close - open - 1));
    return stat.mid(close + 2).split(' ');
}

// The real and effective user of the process folder `dir`, from its "Uid:" line.
bool readUids(const QString& dir, uid_t& real, uid_t& effective) {
    for (const QByteArray& line : readSmallFile(dir + QStringLiteral("/status"), 16384).split('\n')) {
        if (!line.startsWith("Uid:")) continue;
        // For "Uid:\t1000\t1001\t1001\t1001", simplified gives "1000 1001 1001 1001": real is 1000
        // and effective is 1001. Only the first Uid line counts.
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        bool okReal = false, okEffective = false;
        real = uid_t(ids.value(0).toUInt(&okReal));
        effective = uid_t(ids.value(1).toUInt(&okEffective));
        return okReal && okEffective;
    }
    return false;
}

} // namespace

QList<Proc> processes(const Env& env) {
    QList<Proc> out;
    // Page size in KiB, at least 1: with 4096-byte pages this is 4, so an rss of 250 pages is 1000
    // KiB.
    const long pageKiB = std::max(1L, ::sysconf(_SC_PAGESIZE) / 1024);
    const QStringList entries = QDir(env.procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& name : entries) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        if (!ok || pid <= 0) continue;
        const QString dir = env.procRoot + u'/' + name;
        Proc p;
        p.pid = pid;
        // Taken just before stat is read, so cpuTicks and readNs belong to the same moment.
        p.readNs = env.monotonicNs();
        const std::optional<QList<QByteArray>> fields = statFields(dir, &p.comm);
        if (!fields) continue;
        // After the name: state(0) … flags(6) … utime(11) stime(12) … starttime(19) … rss(21).
        if (fields->size() > 21) {
            p.kernelThread = ((*fields)[6].toULongLong() & kKernelThreadFlag) != 0;
            p.cpuTicks = (*fields)[11].toULongLong() + (*fields)[12].toULongLong();
            p.startTicks = (*fields)[19].toULongLong();
            p.rssKiB = (*fields)[21].toLongLong() * pageKiB;
        }
        // A process that ended between the listing and this read has no Uid line left and is
        // dropped.
        if (!readUids(dir, p.uid, p.euid)) continue;
        p.exe = readLink(dir + QStringLiteral("/exe"));
        const QByteArray cmd = readSmallFile(dir + QStringLiteral("/cmdline"), 65536);
        for (const QByteArray& a : cmd.split('\0'))
            if (!a.isEmpty()) p.cmdline << QFile::decodeName(a);
        out << p;
    }
    // The listing asked for no order, so the sort gives a stable one by pid.
    std::sort(out.begin(), out.end(), [](const Proc& a, const Proc& b) { return a.pid < b.pid; });
    return out;
}

bool ownedByEnvUser(const Proc& p, const Env& env) {
    return p.uid == env.uid && p.euid == env.uid && !p.kernelThread;
}

bool signalOwn(const Proc& p, int sig, const Env& env) {
    if (!ownedByEnvUser(p, env) || p.pid <= 0) return false;
    const QString dir = env.procRoot + u'/' + QString::number(p.pid);
    // The check reads the process afresh: start ticks equal to the listed ones show that the
    // number was not taken over by a later process, and both users must still be env.uid.
    return Platform::signalPinned(p.pid, sig, [&] {
        uid_t real = 0, effective = 0;
        const std::optional<QList<QByteArray>> fields = statFields(dir);
        return fields && fields->size() > 19 && (*fields)[19].toULongLong() == p.startTicks &&
               readUids(dir, real, effective) && real == env.uid && effective == env.uid;
    });
}

} // namespace StandIns
