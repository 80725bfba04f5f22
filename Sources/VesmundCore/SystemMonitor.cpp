#include "SystemMonitor.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/statvfs.h>

namespace {

// Small kernel files are read whole, up to 1 MiB; a missing or unreadable one gives none. Read in
// pieces: kernel files report no size, and a sample must not reserve the whole cap for a few lines.
std::optional<QByteArray> readSmall(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    constexpr qsizetype cap = 1 << 20;
    QByteArray out;
    while (out.size() < cap) {
        const QByteArray chunk = f.read(std::min<qsizetype>(4096, cap - out.size()));
        if (chunk.isEmpty()) break;
        out += chunk;
    }
    return out;
}

std::optional<qint64> readNumber(const QString& path) {
    const auto text = readSmall(path);
    if (!text) return std::nullopt;
    bool ok = false;
    const qint64 v = text->trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return v;
}

double steadySeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double bootSeconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::optional<SystemMonitor::Volume> homeVolume(const QString& path) {
    struct statvfs v {};
    if (statvfs(QFile::encodeName(path).constData(), &v) != 0) return std::nullopt;
    return SystemMonitor::Volume{v.f_blocks, v.f_bavail, v.f_frsize};
}

} // namespace

SystemMonitor::SystemMonitor() : SystemMonitor(Sources{}) {}

SystemMonitor::SystemMonitor(Sources sources) : sources_(std::move(sources)) {
    if (!sources_.interfaces) sources_.interfaces = &SystemMonitor::systemInterfaces;
    if (!sources_.now) sources_.now = &steadySeconds;
    if (!sources_.uptime) sources_.uptime = &bootSeconds;
    if (sources_.home.isEmpty()) sources_.home = QDir::homePath();
    if (!sources_.volume) sources_.volume = &homeVolume;
}

SystemMonitor::Snapshot SystemMonitor::sample() {
    Snapshot s;
    const std::optional<double> load = cpuLoad();
    s.cpu = load.value_or(0);
    if (!load) s.unread |= cpuReading;
    memory(s);
    disk(s);
    battery(s);
    network(s);
    s.uptime = std::max(0.0, sources_.uptime());
    return s;
}

// Per-processor lines of /proc/stat ("cpuN user nice system idle …"), summed; the aggregate "cpu"
// line is left out so every processor counts once.
std::optional<double> SystemMonitor::cpuLoad() {
    const auto text = readSmall(sources_.procRoot + QLatin1String("/stat"));
    if (!text) return std::nullopt;
    uint64_t busy = 0, total = 0;
    bool any = false;
    for (const QByteArray& line : text->split('\n')) {
        if (!line.startsWith("cpu") || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 5) continue; // a line too short to hold user, nice, system and idle
        bool ok[4] = {};
        const uint64_t user = f[1].toULongLong(&ok[0]), nice = f[2].toULongLong(&ok[1]),
                       system = f[3].toULongLong(&ok[2]), idle = f[4].toULongLong(&ok[3]);
        if (!(ok[0] && ok[1] && ok[2] && ok[3])) continue;
        const uint64_t b = user + system + nice;
        busy += b;
        total += b + idle;
        any = true;
    }
    if (!any) return std::nullopt;
    const std::optional<Ticks> last = std::exchange(lastTicks_, Ticks{busy, total});
    if (!last || total <= last->total || busy < last->busy) return 0.0;
    // More busy time than time at all: idle time went back. No share of that is a measurement.
    if (busy - last->busy > total - last->total) return std::nullopt;
    return double(busy - last->busy) / double(total - last->total);
}

// Memory in use is what the kernel cannot hand out without swapping: total less available.
void SystemMonitor::memory(Snapshot& s) const {
    const auto text = readSmall(sources_.procRoot + QLatin1String("/meminfo"));
    if (!text) {
        s.unread |= memoryReading;
        return;
    }
    std::optional<int64_t> total, available;
    for (const QByteArray& line : text->split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0) continue;
        const QByteArray key = line.left(colon);
        if (key != "MemTotal" && key != "MemAvailable") continue;
        QList<QByteArray> f = line.mid(colon + 1).simplified().split(' ');
        bool ok = false;
        const int64_t v = f.value(0).toLongLong(&ok);
        const bool kibibytes = f.value(1) == "kB";
        // A count that no byte total can hold is no reading.
        if (!ok || v < 0 || (kibibytes && v > std::numeric_limits<int64_t>::max() / 1024)) continue;
        const int64_t bytes = kibibytes ? v * 1024 : v;
        (key == "MemTotal" ? total : available) = bytes;
    }
    // A total of nothing, or more available than there is in all, measures no use.
    s.memoryTotal = total.value_or(0);
    if (!total || !available || *total < 1 || *available > *total) {
        s.unread |= memoryReading;
        return;
    }
    s.memoryUsed = *total - *available;
}

void SystemMonitor::disk(Snapshot& s) const {
    // A volume that tells no size of itself tells nothing of its free space either, and one with more
    // free than in all, or more bytes than 64 bits hold (a file system in user space may say
    // anything), tells nothing true.
    const std::optional<Volume> v = sources_.volume(sources_.home);
    if (!v || v->blocks == 0 || v->fragment == 0 || v->available > v->blocks ||
        v->blocks > uint64_t(std::numeric_limits<int64_t>::max()) / v->fragment) {
        s.unread |= diskReading;
        return;
    }
    s.diskTotal = int64_t(v->blocks * v->fragment);
    s.diskFree = int64_t(v->available * v->fragment);
}

// The first battery of the computer (in name order) that reports a charge against a capacity of at
// least 1. A battery whose scope is "Device" powers a mouse or a keyboard, not the computer.
void SystemMonitor::battery(Snapshot& s) const {
    const QString base = sources_.sysRoot + QLatin1String("/class/power_supply");
    const QStringList supplies = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : supplies) {
        const QString dir = base + QLatin1Char('/') + name + QLatin1Char('/');
        const auto type = readSmall(dir + QLatin1String("type"));
        if (!type || type->trimmed() != "Battery") continue;
        const auto scope = readSmall(dir + QLatin1String("scope"));
        if (scope && scope->trimmed() == "Device") continue;
        if (readNumber(dir + QLatin1String("present")).value_or(1) == 0) continue;
        std::optional<qint64> current, max;
        for (const auto& [now, full] :
             {std::pair{"charge_now", "charge_full"}, {"energy_now", "energy_full"}}) {
            current = readNumber(dir + QLatin1String(now));
            max = readNumber(dir + QLatin1String(full));
            if (current && max) break;
        }
        if (!current || !max) {
            current = readNumber(dir + QLatin1String("capacity"));
            max = 100;
        }
        // A negative charge is no reading; counters of any size give their share without overflowing.
        if (!current || *current < 0 || *max < 1) continue;
        s.battery = int(std::min(100.0, std::floor(double(*current) * 100.0 / double(*max))));
        const auto status = readSmall(dir + QLatin1String("status"));
        s.charging = status && status->trimmed() == "Charging";
        return;
    }
}

void SystemMonitor::network(Snapshot& s) {
    const auto list = sources_.interfaces();
    if (!list) s.unread |= networkReading;
    if (!list || list->empty()) return;
    uint64_t rx = 0, tx = 0;
    std::vector<QByteArray> counted;
    for (const Interface& i : *list) {
        if (!i.up || i.loopback || !i.link || !i.hasData) continue;
        rx += i.rx;
        tx += i.tx;
        counted.push_back(i.name);
    }
    std::sort(counted.begin(), counted.end());
    const double now = sources_.now();
    // An interface that joined or left the count moved the totals by all it ever carried, not by
    // traffic since the last sample.
    if (lastNet_ && counted == lastNet_->counted && rx >= lastNet_->rx && tx >= lastNet_->tx) {
        const double dt = std::max(0.5, now - lastNet_->at);
        s.down = double(rx - lastNet_->rx) / dt;
        s.up = double(tx - lastNet_->tx) / dt;
    }
    lastNet_ = Net{rx, tx, now, std::move(counted)};
}

std::optional<std::vector<SystemMonitor::Interface>> SystemMonitor::systemInterfaces() {
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0) return std::nullopt;
    std::vector<Interface> out;
    for (ifaddrs* a = head; a; a = a->ifa_next) {
        Interface i;
        i.name = QByteArray(a->ifa_name ? a->ifa_name : "");
        i.up = a->ifa_flags & IFF_UP;
        i.loopback = a->ifa_flags & IFF_LOOPBACK;
        i.link = a->ifa_addr && a->ifa_addr->sa_family == AF_PACKET;
        if (i.link && a->ifa_data) {
            const auto* stats = static_cast<const rtnl_link_stats*>(a->ifa_data);
            i.hasData = true;
            i.rx = stats->rx_bytes;
            i.tx = stats->tx_bytes;
        }
        out.push_back(std::move(i));
    }
    freeifaddrs(head);
    return out;
}
