// The health report's tools, answered from this machine:
// - system_profiler SPPowerDataType -json: the batteries of /sys/class/power_supply (cycle count,
//   energy_full / energy_full_design or charge_full / charge_full_design, health);
// - diskutil info -plist /: the root file system's device and figures; S.M.A.R.T. from "smartctl -H"
//   on the disk under it when smartmontools is installed, else "Not Supported"; left out when this
//   user may not open the disk;
// - sysctl -n kern.memorystatus_vm_pressure_level: memory pressure from /proc/pressure/memory (see
//   pressureLevel for the mapping);
// - fdesetup status: whether the home folder lies on a dm-crypt (LUKS) device or is mounted from a file
//   system that encrypts it (eCryptfs, gocryptfs, EncFS, CryFS, securefs);
// - socketfilterfw --getglobalstate: whether ufw, firewalld, nftables or netfilter-persistent is
//   active, or, for root, whether the kernel holds input rules (nftables or legacy iptables); unknown
//   when no service is active and the rules cannot be listed (a plain user, a refused root);
// - csrutil status: Secure Boot (mokutil --sb-state, else the EFI variable); "unknown" without EFI;
// - spctl --status: whether AppArmor is enabled;
// - defaults read … AutomaticallyInstallMacOSUpdates: whether unattended-upgrades installs updates.
// What cannot be read is answered as macOS answers a missing reading, never with an invented value.
#include "Common.h"
#include "Platform/Volumes.h"
#include "Procs.h"
#include "StandIns.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <cmath>
#include <pwd.h>
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace StandIns {

namespace {

constexpr double kToolLimit = 10;

QString sysText(const QString& path) {
    return QString::fromUtf8(readSmallFile(path, 4096)).trimmed();
}

std::optional<qint64> sysNumber(const QString& path) {
    bool ok = false;
    const qint64 v = sysText(path).toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

QString xmlEscaped(const QString& s) {
    return s.toHtmlEscaped();
}

QList<Platform::MountedVolume> mounts(const Env& env) {
    return Platform::parseMountInfo(readSmallFile(env.procRoot + QStringLiteral("/self/mountinfo"), 1 << 22));
}

// The mount holding `path`: the longest mount point that is the path or one of its parents.
std::optional<Platform::MountedVolume> mountOf(const Env& env, const QString& path) {
    std::optional<Platform::MountedVolume> best;
    for (const Platform::MountedVolume& m : mounts(env)) {
        const bool holds = m.path == QLatin1String("/") || path == m.path || path.startsWith(m.path + u'/');
        if (holds && (!best || m.path.size() >= best->path.size())) best = m;
    }
    return best;
}

// The block device name ("nvme0n1p2", "dm-1") of a mount source such as /dev/mapper/root.
QString blockName(const QString& source) {
    if (!source.startsWith(QLatin1String("/dev/"))) return {};
    const QString real = QFileInfo(source).canonicalFilePath();
    return (real.isEmpty() ? source : real).section(u'/', -1);
}

// The devices under `name`: itself, then what it is built on (partitions' disks, dm slaves), depth first.
QStringList deviceChain(const Env& env, const QString& name, int depth = 0) {
    if (name.isEmpty() || depth > 8) return {};
    QStringList out{name};
    const QString dir = env.sysRoot + QStringLiteral("/class/block/") + name;
    for (const QString& slave :
         QDir(dir + QStringLiteral("/slaves")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        out << deviceChain(env, slave, depth + 1);
    if (QFileInfo::exists(dir + QStringLiteral("/partition"))) {
        // A partition's folder sits inside its disk's folder.
        const QString disk = QFileInfo(QFileInfo(dir).canonicalFilePath()).path().section(u'/', -1);
        if (!disk.isEmpty() && disk != name) out << deviceChain(env, disk, depth + 1);
    }
    return out;
}

bool isWholeDisk(const Env& env, const QString& name) {
    const QString dir = env.sysRoot + QStringLiteral("/class/block/") + name;
    return QFileInfo::exists(dir) && !QFileInfo::exists(dir + QStringLiteral("/partition")) &&
           !QFileInfo::exists(dir + QStringLiteral("/dm")) && !name.startsWith(QLatin1String("loop"));
}

// The answer of "smartctl -H" for the disk: "Verified", "Failing" or "Not Supported"; none when this
// user may not open the disk, which tells nothing of what the disk supports.
std::optional<QString> smartStatus(const Env& env, const QString& disk) {
    if (disk.isEmpty()) return QStringLiteral("Not Supported");
    const QString smartctl = env.tool(QStringLiteral("smartctl"));
    if (!QFileInfo(smartctl).isExecutable()) return QStringLiteral("Not Supported");
    const ProcessResult r =
        runProcess(smartctl, {QStringLiteral("-H"), QStringLiteral("/dev/") + disk}, kToolLimit);
    const QString text = r.output + r.error;
    if (text.contains(QLatin1String("FAILED")) || text.contains(QLatin1String("FAILING")))
        return QStringLiteral("Failing");
    if (text.contains(QLatin1String("result: PASSED")) ||
        text.contains(QLatin1String("SMART Health Status: OK")))
        return QStringLiteral("Verified");
    // smartctl's status bit 1: the device could not be opened.
    if (r.status > 0 && (r.status & 2) &&
        (text.contains(QLatin1String("Permission denied")) || text.contains(QLatin1String("Operation not permitted"))))
        return std::nullopt;
    return QStringLiteral("Not Supported");
}

// Whether "iptables -S INPUT" shows a filter on incoming traffic: a rule, or a policy that drops.
bool legacyInputFilters(const QString& rules) {
    for (const QString& line : rules.split(u'\n', Qt::SkipEmptyParts)) {
        const QString l = line.trimmed();
        if (l.startsWith(QLatin1String("-A INPUT "))) return true;
        if (l == QLatin1String("-P INPUT DROP") || l == QLatin1String("-P INPUT REJECT")) return true;
    }
    return false;
}

bool runsOk(const Env& env, const QString& tool, const QStringList& args) {
    const QString path = env.tool(tool);
    if (!QFileInfo(path).isExecutable()) return false;
    return runProcess(path, args, kToolLimit).status == 0;
}

} // namespace

// Memory pressure as macOS's levels: 1 normal, 2 warning, 4 critical. From the kernel's pressure
// stall information over the last ten seconds: critical when every task stalled on memory at least
// 10% of the time ("full"), warning when some did at least 10% of the time ("some").
int pressureLevel(double someAvg10, double fullAvg10) {
    if (fullAvg10 >= 10) return 4;
    if (someAvg10 >= 10) return 2;
    return 1;
}

Answer systemProfiler(const QStringList& args, const Env& env) {
    if (args != QStringList{QStringLiteral("SPPowerDataType"), QStringLiteral("-json")})
        return usage(QStringLiteral("system_profiler"),
                     QStringLiteral("usage: system_profiler SPPowerDataType -json"));
    QJsonArray items;
    const QString root = env.sysRoot + QStringLiteral("/class/power_supply");
    QStringList supplies = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    supplies.sort();
    for (const QString& s : supplies) {
        const QString dir = root + u'/' + s;
        if (sysText(dir + QStringLiteral("/type")) != QLatin1String("Battery")) continue;
        // A wireless mouse's battery is no battery of this computer.
        if (sysText(dir + QStringLiteral("/scope")) == QLatin1String("Device")) continue;
        // A bay whose battery was taken out keeps its entry: no battery is in it.
        if (sysNumber(dir + QStringLiteral("/present")) == 0) continue;
        QJsonObject health;
        if (const auto cycles = sysNumber(dir + QStringLiteral("/cycle_count")); cycles && *cycles >= 0)
            health.insert(QStringLiteral("sppower_battery_cycle_count"), double(*cycles));
        std::optional<qint64> full = sysNumber(dir + QStringLiteral("/energy_full"));
        std::optional<qint64> design = sysNumber(dir + QStringLiteral("/energy_full_design"));
        if (!full || !design) {
            full = sysNumber(dir + QStringLiteral("/charge_full"));
            design = sysNumber(dir + QStringLiteral("/charge_full_design"));
        }
        if (full && design && *design > 0 && *full >= 0)
            health.insert(QStringLiteral("sppower_battery_health_maximum_capacity"),
                          QString::number(qRound64(double(*full) * 100 / double(*design))) + u'%');
        const QString h = sysText(dir + QStringLiteral("/health"));
        if (h == QLatin1String("Good"))
            health.insert(QStringLiteral("sppower_battery_health"), QStringLiteral("Good"));
        else if (!h.isEmpty() && h != QLatin1String("Unknown"))
            health.insert(QStringLiteral("sppower_battery_health"), QStringLiteral("Service Recommended"));
        items.append(QJsonObject{{QStringLiteral("_name"), QStringLiteral("spbattery_information")},
                                 {QStringLiteral("sppower_battery_health_info"), health}});
        break;
    }
    items.append(QJsonObject{{QStringLiteral("_name"), QStringLiteral("sppower_information")}});
    return {0, QJsonDocument(QJsonObject{{QStringLiteral("SPPowerDataType"), items}}).toJson(), {}};
}

Answer diskutil(const QStringList& args, const Env& env) {
    if (args.size() != 3 || args[0] != QLatin1String("info") || args[1] != QLatin1String("-plist"))
        return usage(QStringLiteral("diskutil"), QStringLiteral("Usage: diskutil info -plist MountPoint"));
    const std::optional<Platform::MountedVolume> m = mountOf(env, args[2]);
    if (!m) return {1, "Could not find disk: " + args[2].toUtf8() + '\n', {}};
    const QString device = blockName(m->source);
    QString disk;
    for (const QString& d : deviceChain(env, device))
        if (isWholeDisk(env, d)) {
            disk = d;
            break;
        }
    struct statvfs st {};
    const bool haveFigures = ::statvfs(QFile::encodeName(m->path).constData(), &st) == 0;
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                 "<plist version=\"1.0\">\n<dict>\n");
    const auto text = [&out](const char* key, const QString& value) {
        out += QStringLiteral("\t<key>") + QLatin1String(key) + QStringLiteral("</key>\n\t<string>") +
               xmlEscaped(value) + QStringLiteral("</string>\n");
    };
    const auto number = [&out](const char* key, qint64 value) {
        out += QStringLiteral("\t<key>") + QLatin1String(key) + QStringLiteral("</key>\n\t<integer>") +
               QString::number(value) + QStringLiteral("</integer>\n");
    };
    text("DeviceIdentifier", device.isEmpty() ? m->source : device);
    if (!device.isEmpty()) text("DeviceNode", QStringLiteral("/dev/") + device);
    text("FilesystemType", m->fsType);
    text("MountPoint", m->path);
    if (haveFigures) {
        number("TotalSize", qint64(st.f_blocks) * qint64(st.f_frsize));
        number("FreeSpace", qint64(st.f_bavail) * qint64(st.f_frsize));
    }
    if (const std::optional<QString> smart = smartStatus(env, disk)) text("SMARTStatus", *smart);
    out += QStringLiteral("</dict>\n</plist>\n");
    return {0, out.toUtf8(), {}};
}

Answer sysctl(const QStringList& args, const Env& env) {
    const QString oid = QStringLiteral("kern.memorystatus_vm_pressure_level");
    if (args != QStringList{QStringLiteral("-n"), oid})
        return {1, {}, "sysctl: unknown oid '" + args.value(args.size() - 1).toUtf8() + "'\n"};
    const QByteArray psi = readSmallFile(env.procRoot + QStringLiteral("/pressure/memory"), 4096);
    std::optional<double> some, full;
    for (const QByteArray& line : psi.split('\n')) {
        const qsizetype at = line.indexOf("avg10=");
        if (at < 0) continue;
        bool ok = false;
        const double v = line.mid(at + 6).split(' ').first().toDouble(&ok);
        if (!ok || !std::isfinite(v)) continue;
        if (line.startsWith("some ")) some = v;
        if (line.startsWith("full ")) full = v;
    }
    if (!some) return {1, {}, "sysctl: unknown oid '" + oid.toUtf8() + "'\n"};
    return {0, QByteArray::number(pressureLevel(*some, full.value_or(0))) + '\n', {}};
}

bool encryptedByFileSystem(const QString& path) {
    struct statx sx;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BASIC_STATS, &sx) != 0) return false;
    return (sx.stx_attributes_mask & STATX_ATTR_ENCRYPTED) && (sx.stx_attributes & STATX_ATTR_ENCRYPTED);
}

Answer fdesetup(const QStringList& args, const Env& env) {
    if (args != QStringList{QStringLiteral("status")})
        return usage(QStringLiteral("fdesetup"), QStringLiteral("Usage: fdesetup status"));
    // The home folder the file system encrypts itself (fscrypt), on whatever disk.
    if (env.encryptedFolder && env.encryptedFolder(env.home)) return {0, "FileVault is On.\n", {}};
    const auto m = mountOf(env, env.home);
    // Where the home folder lies cannot be read: whether it is encrypted cannot be said.
    if (!m) return {1, {}, "Error: Unable to determine FileVault status.\n"};
    // A home folder mounted from a file system that encrypts what it holds is encrypted on any disk.
    static const QStringList encrypting = {QStringLiteral("ecryptfs"), QStringLiteral("fuse.gocryptfs"),
                                           QStringLiteral("fuse.encfs"), QStringLiteral("fuse.cryfs"),
                                           QStringLiteral("fuse.securefs")};
    if (encrypting.contains(m->fsType)) return {0, "FileVault is On.\n", {}};
    bool encrypted = false;
    for (const QString& d : deviceChain(env, blockName(m->source)))
        encrypted = encrypted || sysText(env.sysRoot + QStringLiteral("/class/block/") + d +
                                         QStringLiteral("/dm/uuid"))
                                     .startsWith(QLatin1String("CRYPT-"));
    return {0, encrypted ? "FileVault is On.\n" : "FileVault is Off.\n", {}};
}

Answer socketfilterfw(const QStringList& args, const Env& env) {
    if (args != QStringList{QStringLiteral("--getglobalstate")})
        return usage(QStringLiteral("socketfilterfw"),
                     QStringLiteral("usage: socketfilterfw --getglobalstate"));
    bool on = false;
    for (const QByteArray& line : readSmallFile(env.etcRoot + QStringLiteral("/ufw/ufw.conf")).split('\n'))
        if (line.trimmed().replace(' ', "") == "ENABLED=yes") on = true;
    for (const QString& unit :
         {QStringLiteral("firewalld"), QStringLiteral("nftables"), QStringLiteral("netfilter-persistent")})
        on = on || runsOk(env, QStringLiteral("systemctl"),
                          {QStringLiteral("is-active"), QStringLiteral("--quiet"), unit});
    // The kernel's rules themselves only root may list: nftables, then the legacy iptables tables,
    // which nft does not show. Off is told only when they were read: a plain user, or a root refused
    // them (a container without network rights), cannot tell an empty rule set from a closed one.
    bool read = false, refused = env.uid != 0;
    if (!on && env.uid == 0) {
        const QString nft = env.tool(QStringLiteral("nft"));
        if (QFileInfo(nft).isExecutable()) {
            const ProcessResult r = runProcess(nft, {QStringLiteral("list"), QStringLiteral("ruleset")}, kToolLimit);
            (r.status == 0 ? read : refused) = true;
            on = r.status == 0 && r.output.contains(QLatin1String("hook input"));
        }
        for (const QString& legacy : {QStringLiteral("iptables-legacy"), QStringLiteral("ip6tables-legacy")}) {
            const QString tool = env.tool(legacy);
            if (on || !QFileInfo(tool).isExecutable()) continue;
            const ProcessResult r =
                runProcess(tool, {QStringLiteral("-S"), QStringLiteral("INPUT")}, kToolLimit);
            // A kernel without the legacy tables holds no legacy rules.
            const bool none = r.error.contains(QLatin1String("Table does not exist"));
            (r.status == 0 || none ? read : refused) = true;
            on = r.status == 0 && legacyInputFilters(r.output);
        }
    }
    if (on) return {0, "Firewall is enabled. (State = 1)\n", {}};
    if (!read || refused)
        return {1, {}, env.uid != 0 ? "Firewall state unknown: only root may list the kernel's rules.\n"
                                    : "Firewall state unknown: the kernel's rules could not be listed.\n"};
    return {0, "Firewall is disabled. (State = 0)\n", {}};
}

Answer csrutil(const QStringList& args, const Env& env) {
    if (args != QStringList{QStringLiteral("status")})
        return usage(QStringLiteral("csrutil"), QStringLiteral("usage: csrutil status"));
    std::optional<bool> on;
    const QString mokutil = env.tool(QStringLiteral("mokutil"));
    if (QFileInfo(mokutil).isExecutable()) {
        const ProcessResult r = runProcess(mokutil, {QStringLiteral("--sb-state")}, kToolLimit);
        const QString text = r.output + r.error;
        if (text.contains(QLatin1String("SecureBoot enabled"))) on = true;
        if (text.contains(QLatin1String("SecureBoot disabled"))) on = false;
    }
    const QString efivars = env.sysRoot + QStringLiteral("/firmware/efi/efivars");
    if (!on) {
        // Four bytes of attributes, then the value.
        const QByteArray var =
            readSmallFile(efivars + QStringLiteral("/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c"), 64);
        if (var.size() >= 5) on = var[4] == 1;
    }
    // Firmware whose variables are there but keeps none for Secure Boot has no Secure Boot. Without
    // EFI, or with its variables not to be read, nothing can be said.
    if (!on && !QDir(efivars).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty()) on = false;
    if (!on) return {0, "System Integrity Protection status: unknown.\n", {}};
    return {0,
            *on ? "System Integrity Protection status: enabled.\n"
                : "System Integrity Protection status: disabled.\n",
            {}};
}

Answer spctl(const QStringList& args, const Env& env) {
    if (args != QStringList{QStringLiteral("--status")})
        return usage(QStringLiteral("spctl"), QStringLiteral("usage: spctl --status"));
    const bool on =
        sysText(env.sysRoot + QStringLiteral("/module/apparmor/parameters/enabled")) == QLatin1String("Y");
    return {0, on ? "assessments enabled\n" : "assessments disabled\n", {}};
}

Answer defaults(const QStringList& args, const Env& env) {
    const QString domain = QStringLiteral("/Library/Preferences/com.apple.SoftwareUpdate");
    const QString key = QStringLiteral("AutomaticallyInstallMacOSUpdates");
    const QByteArray missing = "\nThe domain/default pair of (" + args.value(1).toUtf8() + ", " +
                               args.value(2).toUtf8() + ") does not exist\n";
    if (args.size() != 3 || args[0] != QLatin1String("read")) return {1, {}, missing};
    if (args[1] != domain || args[2] != key) return {1, {}, missing};
    // APT's periodic settings: the last file (in name order) that sets the value decides.
    std::optional<QByteArray> value;
    const QString dir = env.etcRoot + QStringLiteral("/apt/apt.conf.d");
    QStringList files = QDir(dir).entryList(QDir::Files);
    files.sort();
    for (const QString& f : files)
        for (const QByteArray& line : readSmallFile(dir + u'/' + f).split('\n')) {
            const QByteArray t = line.trimmed();
            if (!t.startsWith("APT::Periodic::Unattended-Upgrade")) continue;
            const qsizetype q1 = t.indexOf('"'), q2 = t.indexOf('"', q1 + 1);
            if (q1 > 0 && q2 > q1) value = t.mid(q1 + 1, q2 - q1 - 1);
        }
    if (!value || !QFileInfo(env.tool(QStringLiteral("unattended-upgrade"))).isExecutable())
        return {1, {}, missing};
    return {0, (*value == "0" || value->isEmpty() ? QByteArray("0") : QByteArray("1")) + '\n', {}};
}

Answer ps(const QStringList& args, const Env& env) {
    if (args != QStringList{QStringLiteral("-Ao"), QStringLiteral("pid=,pcpu=,rss=,user=,comm=")})
        return usage(QStringLiteral("ps"), QStringLiteral("usage: ps -Ao pid=,pcpu=,rss=,user=,comm="));
    // The load now: processor time used between two looks, as a share of the time between them. Each
    // process has its own two moments: one interval for all would stretch or shrink with how long each
    // pass over /proc took before reaching it, and a busy process could read above what it can use.
    const QList<Proc> before = processes(env);
    if (env.cpuSampleSeconds > 0) QThread::msleep(ulong(env.cpuSampleSeconds * 1000));
    const QList<Proc> after = processes(env);
    const double ticks = double(std::max(1L, ::sysconf(_SC_CLK_TCK)));
    QHash<pid_t, const Proc*> earlier;
    for (const Proc& p : before)
        earlier.insert(p.pid, &p);
    QHash<uid_t, QString> names;
    QByteArray out;
    for (const Proc& p : after) {
        double cpu = 0;
        if (const auto it = earlier.find(p.pid); it != earlier.end() && p.cpuTicks >= it.value()->cpuTicks) {
            const double seconds = std::max(0.001, (p.readNs - it.value()->readNs) / 1e9);
            cpu = double(p.cpuTicks - it.value()->cpuTicks) / ticks / seconds * 100;
        }
        auto name = names.find(p.uid);
        if (name == names.end()) {
            const passwd* pw = ::getpwuid(p.uid);
            name = names.insert(p.uid, pw ? QString::fromUtf8(pw->pw_name) : QString::number(p.uid));
        }
        // macOS prints the executable's full path. Where it cannot be read (another user's process, a
        // kernel thread) the kernel's name of the executable stands, never the arguments a process may
        // set to anything; kernel threads in brackets, as ps shows them.
        QString comm = p.exe;
        if (comm.isEmpty()) comm = p.kernelThread ? u'[' + p.comm + u']' : p.comm;
        comm.replace(u'\n', u' ');
        out += QString::asprintf("%5d %5.1f %6lld ", int(p.pid), cpu, qlonglong(p.rssKiB)).toUtf8() +
               name.value().toUtf8() + ' ' + comm.toUtf8() + '\n';
    }
    return {0, out, {}};
}

} // namespace StandIns
