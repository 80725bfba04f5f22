#pragma once
// One live sample of the machine: processor load, memory, free space of the home volume, battery,
// network throughput and time since start-up. Load and throughput are rates, so the monitor keeps the
// previous counters between samples. Used from one thread only.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class SystemMonitor {
  public:
    // The readings a sample may fail to take.
    enum Reading : unsigned { cpuReading = 1, memoryReading = 2, diskReading = 4, networkReading = 8 };

    struct Snapshot {
        double cpu = 0;             // 0…1, share of processor time not idle since the previous sample
        int64_t memoryUsed = 0;     // bytes
        int64_t memoryTotal = 0;    // bytes
        int64_t diskFree = 0;       // bytes available on the home folder's volume
        int64_t diskTotal = 0;      // bytes
        std::optional<int> battery; // percent; none without a battery
        bool charging = false;
        double down = 0;   // bytes per second received since the previous sample
        double up = 0;     // bytes per second sent since the previous sample
        double uptime = 0; // seconds since the system started
        // The readings (`Reading` flags) the machine would not give this time: their fields stay 0 and
        // must not be shown as measured.
        unsigned unread = 0;
        bool operator==(const Snapshot&) const = default;
    };

    // One network interface as the kernel lists it. Counters are the 32-bit ones of the interface data,
    // so they wrap past 4 GiB.
    struct Interface {
        QByteArray name; // raw bytes: interface names need not be text
        bool up = false;
        bool loopback = false;
        bool link = false;    // a link-layer address entry
        bool hasData = false; // carries interface counters
        uint32_t rx = 0;
        uint32_t tx = 0;
    };

    // A volume's figures as statvfs gives them: blocks of `fragment` bytes.
    struct Volume {
        uint64_t blocks = 0, available = 0, fragment = 0;
    };

    // Where readings come from. The defaults read the running system; tests point them at recorded
    // files and a clock of their own, so two samples need no sleeping.
    struct Sources {
        QString procRoot = QStringLiteral("/proc");
        QString sysRoot = QStringLiteral("/sys");
        QString home; // empty: the user's home folder
        // None when the list cannot be had.
        std::function<std::optional<std::vector<Interface>>()> interfaces;
        std::function<double()> now;    // seconds on a steady clock
        std::function<double()> uptime; // seconds since boot; none set: CLOCK_BOOTTIME
        // The figures of the volume holding a path; none when it cannot be had. None set: statvfs.
        std::function<std::optional<Volume>(const QString& path)> volume;
    };

    SystemMonitor();
    explicit SystemMonitor(Sources sources);

    Snapshot sample();

    // The real interface list from getifaddrs (link-layer entries carry the counters).
    static std::optional<std::vector<Interface>> systemInterfaces();

  private:
    struct Ticks {
        uint64_t busy = 0, total = 0;
    };
    struct Net {
        uint64_t rx = 0, tx = 0;
        double at = 0;
        std::vector<QByteArray> counted; // names of the interfaces summed, sorted
    };

    std::optional<double> cpuLoad();
    void memory(Snapshot& s) const;
    void disk(Snapshot& s) const;
    void battery(Snapshot& s) const;
    void network(Snapshot& s);

    Sources sources_;
    std::optional<Ticks> lastTicks_;
    std::optional<Net> lastNet_;
};
