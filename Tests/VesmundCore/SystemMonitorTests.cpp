/*
 * Tests SystemMonitor by building it on a fixture's fake /proc and /sys, an injected interface
 * list, a clock and an uptime, all passed in through its Sources. Machine gathers those sources.
 * Each test calls sample() one or more times and changes files, interfaces or clock between calls.
 * Processor load and network rates are differences from the previous sample kept inside the
 * monitor, so the order of samples matters. The checks read the snapshot's fields and its unread
 * bit mask, which separates a reading that could not be taken from a measured zero.
 */
#include "Fixture.h"
#include "SystemMonitor.h"

#include <gtest/gtest.h>

namespace {

using Interface = SystemMonitor::Interface;

// A recorded machine: /proc and /sys files under a fixture, an interface list and a clock the test
// moves by hand.
struct Machine {
    // Declared first: members are initialised in declaration order, so the fixture exists before
    // proc and sys are made under its base.
    Fixture fx;
    QString proc = Fixture::mkdirs(fx.base() + QLatin1String("/proc"));
    QString sys = Fixture::mkdirs(fx.base() + QLatin1String("/sys"));
    // Starts as an empty list rather than nullopt, so the network reading counts as taken; tests
    // set nullopt for a list that could not be read.
    std::optional<std::vector<Interface>> nics = std::vector<Interface>{};
    // Tests add seconds to this between samples to set the interval that network rates are divided
    // by.
    double clock = 1000;
    double boot = 0;

    SystemMonitor monitor() {
        SystemMonitor::Sources s;
        s.procRoot = proc;
        s.sysRoot = sys;
        s.home = fx.home();
        // The lambdas capture this and read the members on every sample, so later changes to nics,
        // clock or boot reach the monitor; the Machine must outlive it and stay in place.
        s.interfaces = [this] { return nics; };
        s.now = [this] { return clock; };
        s.uptime = [this] { return boot; };
        return SystemMonitor(s);
    }
    void stat(const QByteArray& text) { Fixture::writeFile(proc + QLatin1String("/stat"), text); }
    void battery(const QString& name, const QMap<QString, QByteArray>& files) {
        for (auto it = files.begin(); it != files.end(); ++it)
            Fixture::writeFile(
                sys + QLatin1String("/class/power_supply/") + name + QLatin1Char('/') + it.key(), it.value());
    }
};

// Builds an interface that is counted unless changed; tests clear hasData or link on the result to
// build the kinds that are left out.
Interface nic(const char* name, uint32_t rx, uint32_t tx, bool up = true, bool loopback = false) {
    return Interface{name, up, loopback, true, true, rx, tx};
}

TEST(SystemMonitor, ProcessorLoadIsTheBusyShareOfTicksSinceTheLastSample) {
    Machine m;
    // The aggregate line is ignored: two processors summed by hand.
    m.stat("cpu  999 999 999 999 0 0 0\n"
           "cpu0 100 10 50 840 5 0 0 0 0 0\n"
           "cpu1 200 0 100 700 0 0 0 0 0 0\nintr 1 2 3\n");
    SystemMonitor mon = m.monitor();
    EXPECT_EQ(mon.sample().cpu, 0.0) << "the first sample has nothing to compare with";
    // +60 busy (user 30, nice 10, system 20) and +40 idle over both processors.
    m.stat("cpu0 120 20 60 860 5\ncpu1 210 0 110 720\n");
    EXPECT_DOUBLE_EQ(mon.sample().cpu, 60.0 / 100.0);
    // Counters that went backwards read as no load, and the next sample measures from them.
    m.stat("cpu0 10 0 10 80\ncpu1 10 0 10 80\n");
    EXPECT_EQ(mon.sample().cpu, 0.0);
    // Against the backwards sample, cpu0 gains 10 busy and 10 idle and cpu1 gains nothing, so 10
    // of 20 ticks are busy.
    m.stat("cpu0 20 0 10 90\ncpu1 10 0 10 80\n");
    EXPECT_DOUBLE_EQ(mon.sample().cpu, 0.5);
}

// Idle time that went back while busy time went on (a kernel or a container's made-up /proc may say
// so) gives more busy time than there was time at all: no share of it is a measurement.
TEST(SystemMonitor, ProcessorSharesThatCannotBeTrueAreUnread) {
    // cpu is the expected load of the second sample; unread is whether that sample sets
    // cpuReading.
    struct Case {
        const char* what;
        QByteArray before, after;
        double cpu;
        bool unread;
    };
    const std::vector<Case> cases = {
        {"plain ticks", "cpu0 100 0 0 1000\n", "cpu0 160 0 0 1040\n", 0.6, false},
        {"all busy", "cpu0 100 0 0 1000\n", "cpu0 200 0 0 1000\n", 1.0, false},
        {"idle went back", "cpu0 100 0 0 1000\n", "cpu0 200 0 0 950\n", 0, true},
        {"one processor's idle went back more than another's busy grew",
         "cpu0 100 0 0 1000\ncpu1 0 0 0 0\n", "cpu0 100 0 0 900\ncpu1 150 0 0 0\n", 0, true},
    };
    for (const Case& c : cases) {
        Machine m;
        m.stat(c.before);
        SystemMonitor mon = m.monitor();
        mon.sample();
        m.stat(c.after);
        const auto s = mon.sample();
        EXPECT_DOUBLE_EQ(s.cpu, c.cpu) << c.what;
        EXPECT_EQ((s.unread & SystemMonitor::cpuReading) != 0, c.unread) << c.what;
        // The next sample measures from the ticks just read: 30 busy of 100 on every processor.
        QByteArray next;
        // Rebuilds each processor line with +30 busy and +70 idle. It splits on single spaces and
        // writes the two middle fields as 0, which matches every after string above.
        for (const QByteArray& line : c.after.split('\n')) {
            if (line.isEmpty()) continue;
            const QList<QByteArray> f = line.split(' ');
            next += f[0] + ' ' + QByteArray::number(f[1].toLongLong() + 30) + " 0 0 " +
                    QByteArray::number(f[4].toLongLong() + 70) + '\n';
        }
        m.stat(next);
        const auto n = mon.sample();
        // This is 0.3 even after a rejected sample, so the rejected ticks still became the base
        // for the next one.
        EXPECT_DOUBLE_EQ(n.cpu, 0.3) << c.what << " (next sample)";
        EXPECT_EQ(n.unread & SystemMonitor::cpuReading, 0u) << c.what << " (next sample)";
    }
}

TEST(SystemMonitor, MissingOrShortStatLeavesTheLastTicksAlone) {
    Machine m;
    SystemMonitor mon = m.monitor();
    EXPECT_EQ(mon.sample().cpu, 0.0) << "no /proc/stat at all";
    m.stat("cpu0 100 0 0 100\n");
    mon.sample();
    // Two counters are too few to form a processor line.
    m.stat("cpu0 1 2\n"); // too few fields: no data, ticks kept
    EXPECT_EQ(mon.sample().cpu, 0.0);
    m.stat("cpu0 150 0 0 150\n");
    // 100 to 150 busy and 100 to 150 idle is 50 of 100. That only works if the short stat did not
    // replace the stored ticks.
    EXPECT_DOUBLE_EQ(mon.sample().cpu, 0.5) << "measured from the sample before the short one";
}

TEST(SystemMonitor, MemoryInUseIsTotalLessAvailable) {
    Machine m;
    Fixture::writeFile(
        m.proc + QLatin1String("/meminfo"),
        QByteArray("MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    6000000 kB\n"));
    const auto s = m.monitor().sample();
    EXPECT_EQ(s.memoryTotal, 16000000LL * 1024);
    EXPECT_EQ(s.memoryUsed, 10000000LL * 1024);
    Machine none;
    const auto z = none.monitor().sample();
    EXPECT_EQ(z.memoryTotal, 0);
    EXPECT_EQ(z.memoryUsed, 0);
    // A count of kibibytes past what 64 bits of bytes hold is no reading (it overflowed before).
    Machine huge;
    Fixture::writeFile(huge.proc + QLatin1String("/meminfo"),
                       QByteArray("MemTotal: 9223372036854775807 kB\nMemAvailable: 1 kB\n"));
    const auto h = huge.monitor().sample();
    EXPECT_EQ(h.memoryTotal, 0);
    EXPECT_EQ(h.memoryUsed, 0);
}

TEST(SystemMonitor, DiskFiguresComeFromTheHomeVolume) {
    Machine m;
    // No volume source is set, so the figures come from the real volume holding the fixture home;
    // only their bounds can be checked.
    const auto s = m.monitor().sample();
    EXPECT_GT(s.diskTotal, 0);
    EXPECT_GE(s.diskTotal, s.diskFree);
}

TEST(SystemMonitor, DiskFiguresThatCannotBeTrueAreUnread) {
    using Volume = SystemMonitor::Volume;
    struct Case {
        const char* what;
        std::optional<Volume> volume;
        int64_t total, free;
    };
    // All 64 bits set, the largest uint64_t.
    const uint64_t all = ~uint64_t(0);
    const std::vector<Case> cases = {
        {"a plain volume", Volume{1000, 250, 4096}, 1000 * 4096, 250 * 4096},
        {"a full volume", Volume{1000, 0, 4096}, 1000 * 4096, 0},
        {"no figures at all", std::nullopt, 0, 0},
        {"no blocks", Volume{0, 0, 4096}, 0, 0},
        {"blocks of no size", Volume{1000, 250, 0}, 0, 0},
        {"more free than in all", Volume{1000, 2000, 4096}, 0, 0},
        {"free told as all ones", Volume{1000, all, 4096}, 0, 0},
        {"more bytes than 64 bits hold", Volume{all / 2, 10, 4096}, 0, 0},
    };
    for (const Case& c : cases) {
        Machine m;
        SystemMonitor::Sources s;
        s.procRoot = m.proc;
        s.sysRoot = m.sys;
        s.home = m.fx.home();
        s.interfaces = [&m] { return m.nics; };
        // Replaces the volume query for each case; now and uptime keep their defaults.
        s.volume = [&c](const QString&) { return c.volume; };
        const auto snap = SystemMonitor(s).sample();
        // A full volume still counts as read: total above 0 with free 0.
        const bool read = c.total > 0;
        EXPECT_EQ(!(snap.unread & SystemMonitor::diskReading), read) << c.what;
        EXPECT_EQ(snap.diskTotal, c.total) << c.what;
        EXPECT_EQ(snap.diskFree, c.free) << c.what;
    }
}

TEST(SystemMonitor, BatteryTable) {
    struct Case {
        const char* what;
        // QMap keeps supplies sorted by name, so "AAA_mouse" comes before "BAT0" in the last case.
        QMap<QString, QMap<QString, QByteArray>> supplies;
        std::optional<int> battery;
        bool charging;
    };
    const std::vector<Case> cases = {
        {"no power supplies at all", {}, std::nullopt, false},
        {"mains only", {{"AC", {{"type", "Mains\n"}, {"online", "1\n"}}}}, std::nullopt, false},
        {"charge counters, truncated",
         {{"BAT0",
           {{"type", "Battery\n"},
            {"charge_now", "2999\n"},
            {"charge_full", "4000\n"},
            {"status", "Charging\n"}}}},
         74,
         true},
        {"energy counters, discharging",
         {{"BAT0",
           {{"type", "Battery\n"},
            {"energy_now", "500\n"},
            {"energy_full", "1000\n"},
            {"status", "Discharging\n"}}}},
         50,
         false},
        {"only a capacity percentage", {{"BAT1", {{"type", "Battery\n"}, {"capacity", "17\n"}}}}, 17, false},
        {"a full capacity of 0 is skipped for the next battery",
         {{"BAT0", {{"type", "Battery\n"}, {"charge_now", "5\n"}, {"charge_full", "0\n"}}},
          {"BAT1", {{"type", "Battery\n"}, {"capacity", "88\n"}, {"status", "Full\n"}}}},
         88,
         false},
        {"a battery not present",
         {{"BAT0", {{"type", "Battery\n"}, {"present", "0\n"}, {"capacity", "50\n"}}}},
         std::nullopt,
         false},
        // A desktop with a wireless mouse: the mouse's battery is no battery of the computer (its
        // name sorts first).
        {"a device's battery only",
         {{"hidpp_battery_0",
           {{"type", "Battery\n"}, {"scope", "Device\n"}, {"capacity", "35\n"}, {"status", "Charging\n"}}}},
         std::nullopt,
         false},
        // Figures a driver or a container's made-up /sys may give: none of them is a charge to show.
        {"counters too large to take a hundredth of",
         {{"BAT0", {{"type", "Battery\n"}, {"charge_now", "100000000000000000\n"}, {"charge_full", "200000000000000000\n"}}}},
         50,
         false},
        {"a negative charge is skipped for the next battery",
         {{"BAT0", {{"type", "Battery\n"}, {"charge_now", "-5\n"}, {"charge_full", "100\n"}}},
          {"BAT1", {{"type", "Battery\n"}, {"capacity", "-1\n"}}},
          {"BAT2", {{"type", "Battery\n"}, {"capacity", "64\n"}}}},
         64,
         false},
        {"a device's battery beside the computer's",
         {{"BAT0", {{"type", "Battery\n"}, {"scope", "System\n"}, {"capacity", "80\n"}}},
          {"AAA_mouse", {{"type", "Battery\n"}, {"scope", "Device\n"}, {"capacity", "35\n"}}}},
         80,
         false},
    };
    for (const Case& c : cases) {
        Machine m;
        // Writes each supply's files under sys/class/power_supply/<name>/.
        for (auto it = c.supplies.begin(); it != c.supplies.end(); ++it)
            m.battery(it.key(), it.value());
        const auto s = m.monitor().sample();
        EXPECT_EQ(s.battery, c.battery) << c.what;
        // Charging is true only where the chosen battery says "Charging"; "Full" gives false.
        EXPECT_EQ(s.charging, c.charging) << c.what;
    }
}

TEST(SystemMonitor, NetworkRatesCountUpNonLoopbackLinkInterfaces) {
    Machine m;
    Interface noData = nic("eth1", 0, 0);
    noData.hasData = false;
    Interface inet = nic("eth0", 9999999, 9999999);
    inet.link = false; // an address entry, not the link-layer one
    m.nics = std::vector<Interface>{nic("lo", 1000, 1000, true, true), nic("eth0", 1000, 500),
                                    nic("wlan0", 0, 0, false), noData, inet};
    SystemMonitor mon = m.monitor();
    auto s = mon.sample();
    // The first sample has no earlier totals, so both rates are 0.
    EXPECT_EQ(s.down, 0.0);
    EXPECT_EQ(s.up, 0.0);
    m.clock += 2;
    m.nics = std::vector<Interface>{nic("lo", 90000, 90000, true, true), nic("eth0", 5000, 2500),
                                    nic("wlan0", 70000, 70000, false), noData, inet};
    s = mon.sample();
    // Only eth0 counts: rx 1000 to 5000 is 4000 bytes over 2 seconds and tx 500 to 2500 is 2000.
    // lo and the down wlan0 grow a lot and would show if counted.
    EXPECT_DOUBLE_EQ(s.down, 2000.0);
    EXPECT_DOUBLE_EQ(s.up, 1000.0);
}

TEST(SystemMonitor, ShortIntervalsAreMeasuredOverHalfASecond) {
    Machine m;
    m.nics = std::vector<Interface>{nic("eth0", 0, 0)};
    SystemMonitor mon = m.monitor();
    mon.sample();
    m.clock += 0.001;
    m.nics = std::vector<Interface>{nic("eth0", 100, 0)};
    const auto s = mon.sample();
    // 100 bytes in 0.001 s is divided by 0.5 s, giving 200 rather than 100000.
    EXPECT_DOUBLE_EQ(s.down, 200.0);
    EXPECT_EQ(s.up, 0.0);
}

TEST(SystemMonitor, TotalsThatDropReadAsNoTrafficAndTheNextSampleStartsFromThem) {
    Machine m;
    m.nics = std::vector<Interface>{nic("eth0", 4294967000u, 100), nic("wlan0", 1000, 1000)};
    SystemMonitor mon = m.monitor();
    mon.sample();
    // The 32-bit counter wrapped and wlan0 went away.
    m.clock += 2;
    m.nics = std::vector<Interface>{nic("eth0", 200, 300)};
    auto s = mon.sample();
    // eth0's received total fell and wlan0 left, so this sample reads no traffic instead of a huge
    // or negative rate.
    EXPECT_EQ(s.down, 0.0);
    EXPECT_EQ(s.up, 0.0);
    m.clock += 2;
    m.nics = std::vector<Interface>{nic("eth0", 1200, 700)};
    s = mon.sample();
    // From the totals just read: rx 200 to 1200 and tx 300 to 700 over 2 seconds.
    EXPECT_DOUBLE_EQ(s.down, 500.0);
    EXPECT_DOUBLE_EQ(s.up, 200.0);
}

// The counters are an interface's totals since it was made, so one that starts or stops being
// counted between two samples (Wi-Fi switched back on, a cable or a VPN plugged in, one gone) moves
// the totals by its whole history, not by traffic: that sample reads no traffic, the next measures.
TEST(SystemMonitor, AnInterfaceThatJoinsOrLeavesTheCountIsNoTraffic) {
    // down and up are the third sample's rates; the second sample must always read 0.
    struct Case {
        const char* what;
        std::vector<Interface> before, between, after;
        double down, up; // the third sample's rates, over 2 seconds
    };
    const std::vector<Case> cases{
        {"wlan0 switched back on",
         {nic("eth0", 1000, 500), nic("wlan0", 70000000, 9000000, false)},
         {nic("eth0", 5000, 2500), nic("wlan0", 70000000, 9000000)},
         {nic("eth0", 9000, 4500), nic("wlan0", 70002000, 9001000)},
         3000,
         1500},
        {"a tunnel plugged in",
         {nic("eth0", 1000, 500)},
         {nic("eth0", 1000, 500), nic("tun0", 50000000, 40000000)},
         {nic("eth0", 1000, 500), nic("tun0", 50000400, 40000200)},
         200,
         100},
        {"wlan0 gone while eth0 grew past its count",
         {nic("eth0", 1000, 1000), nic("wlan0", 1000, 1000)},
         {nic("eth0", 9000, 9000)},
         {nic("eth0", 13000, 11000)},
         2000,
         1000},
        {"one interface swapped for another",
         {nic("eth0", 1000, 1000), nic("wlan0", 1000, 1000)},
         {nic("eth0", 1000, 1000), nic("usb0", 3000000, 3000000)},
         {nic("eth0", 1000, 1000), nic("usb0", 3000000, 3000000)},
         0,
         0},
    };
    for (const Case& c : cases) {
        Machine m;
        m.nics = c.before;
        SystemMonitor mon = m.monitor();
        mon.sample();
        m.clock += 2;
        m.nics = c.between;
        auto s = mon.sample();
        EXPECT_EQ(s.down, 0.0) << c.what;
        EXPECT_EQ(s.up, 0.0) << c.what;
        // The 0 between is a measurement, so networkReading must stay clear.
        EXPECT_FALSE(s.unread & SystemMonitor::networkReading) << c.what;
        m.clock += 2;
        m.nics = c.after;
        s = mon.sample();
        EXPECT_DOUBLE_EQ(s.down, c.down) << c.what;
        EXPECT_DOUBLE_EQ(s.up, c.up) << c.what;
    }
}

TEST(SystemMonitor, NoInterfaceListKeepsThePreviousReading) {
    Machine m;
    // The rate is measured from this entry's totals whatever its name holds.
    m.nics = std::vector<Interface>{nic("\xff\xfe", 100, 100)}; // a name that is not text
    SystemMonitor mon = m.monitor();
    mon.sample();
    m.nics = std::nullopt;
    m.clock += 1;
    EXPECT_EQ(mon.sample().down, 0.0);
    m.nics = std::vector<Interface>{nic("\xff\xfe", 1100, 100)};
    m.clock += 1;
    // 100 to 1100 over the 2 seconds since the last readable list: the unread sample moved neither
    // the totals nor the time the rate is measured from.
    EXPECT_DOUBLE_EQ(mon.sample().down, 500.0) << "measured from the last list that could be read";
}

// A reading the machine would not give is marked unread, so it is never shown as a measured 0; one
// that was read (the first sample's load and rates included) is not.
TEST(SystemMonitor, ReadingsThatCannotBeTakenAreMarkedUnread) {
    using R = SystemMonitor::Reading;
    struct Case {
        const char* what;
        QByteArray stat, meminfo;
        bool home;
        bool nics;
        // The bit mask expected on both the first and the second sample.
        unsigned unread;
    };
    const QByteArray stat = "cpu0 10 0 10 80\n", mem = "MemTotal: 8000 kB\nMemAvailable: 2000 kB\n";
    const std::vector<Case> cases = {
        {"everything readable", stat, mem, true, true, 0},
        {"nothing readable", {}, {}, false, false, R::cpuReading | R::memoryReading | R::diskReading | R::networkReading},
        {"a stat without processor lines", "intr 1 2\n", mem, true, true, R::cpuReading},
        {"memory without its available figure", stat, "MemTotal: 8000 kB\n", true, true, R::memoryReading},
        {"memory without its total", stat, "MemAvailable: 2000 kB\n", true, true, R::memoryReading},
        // A total of nothing, or more available than there is in all, is no measurement of use.
        {"memory whose total is 0", stat, "MemTotal: 0 kB\nMemAvailable: 0 kB\n", true, true, R::memoryReading},
        {"more memory available than in all", stat, "MemTotal: 8000 kB\nMemAvailable: 9000 kB\n", true, true,
         R::memoryReading},
        {"a home folder that is not there", stat, mem, false, true, R::diskReading},
        {"no interface list", stat, mem, true, false, R::networkReading},
    };
    for (const Case& c : cases) {
        Machine m;
        // An empty text means the file is never written, which is different from an empty file.
        if (!c.stat.isEmpty()) m.stat(c.stat);
        if (!c.meminfo.isEmpty()) Fixture::writeFile(m.proc + QLatin1String("/meminfo"), c.meminfo);
        if (!c.nics) m.nics = std::nullopt;
        SystemMonitor::Sources s;
        s.procRoot = m.proc;
        s.sysRoot = m.sys;
        // A home path that does not exist makes the disk figures unread.
        s.home = c.home ? m.fx.home() : m.fx.base() + QLatin1String("/no such home");
        s.interfaces = [&m] { return m.nics; };
        s.now = [&m] { return m.clock; };
        s.uptime = [] { return 10.0; };
        SystemMonitor mon(s);
        // The first sample has no earlier ticks or totals, yet its readable load and rates must
        // not be marked unread.
        EXPECT_EQ(mon.sample().unread, c.unread) << c.what << " (first sample)";
        m.clock += 2;
        EXPECT_EQ(mon.sample().unread, c.unread) << c.what;
    }
}

TEST(SystemMonitor, UptimeAndTheRealMachine) {
    Machine m;
    m.boot = 3725.5;
    // Uptime is passed through from the source unchanged.
    EXPECT_EQ(m.monitor().sample().uptime, 3725.5);
    // The real sources answer without failing.
    SystemMonitor real;
    // A first sample is taken so the second has earlier ticks and can produce a real load between
    // 0 and 1.
    real.sample();
    const auto s = real.sample();
    EXPECT_GT(s.uptime, 0);
    EXPECT_GT(s.memoryTotal, 0);
    EXPECT_GE(s.cpu, 0);
    EXPECT_LE(s.cpu, 1);
}

} // namespace
