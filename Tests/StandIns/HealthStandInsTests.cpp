/*
 * Tests that build a fake /proc, /sys and /etc tree inside a fixture and run the StandIns
 * functions, which answer as macOS tools (system_profiler, sysctl, diskutil, fdesetup,
 * socketfilterfw, csrutil, spctl, defaults, ps) from those Linux sources. Most tests then pass the
 * answer to a MacHealth parser and check the verdict the report would show. Each test writes only
 * the files and fake tools it needs, often rewriting them between calls. env() is built afresh for
 * every call, so a tool swapped into a local Env lasts only as long as that copy.
 */
#include "FakeTool.h"
#include "Fixture.h"
#include "MacHealth.h"
#include "StandIns.h"

#include <QDir>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace {

using StandIns::Answer;

// Google Test makes a new fixture object for each TEST_F, so every test starts from an empty fake
// tree and its own home folder.
class HealthStandIns : public ::testing::Test {
  protected:
    Fixture fx;
    // Builds the environment each StandIns call reads: roots under the fixture instead of the real
    // /proc, /sys and /etc, a plain user, and every external tool sent to a path nothing in these
    // tests creates.
    StandIns::Env env() const {
        StandIns::Env e;
        e.home = fx.home();
        // A plain user's id: readers that need root (nft, the legacy iptables) are tried only
        // where a test sets uid to 0.
        e.uid = 1000;
        e.procRoot = fx.rootPath("/proc");
        e.sysRoot = fx.rootPath("/sys");
        e.etcRoot = fx.rootPath("/etc");
        e.cpuSampleSeconds = 0;
        for (const char* t : {"smartctl", "mokutil", "systemctl", "nft", "iptables-legacy", "ip6tables-legacy",
                              "unattended-upgrade"})
            e.tools.insert(QLatin1String(t), fx.homePath(QStringLiteral("bin/none-") + QLatin1String(t)));
        return e;
    }
    // `rel` is taken under the fake /sys; Fixture::writeFile is given the whole file's text.
    void sys(const QString& rel, const QByteArray& text) const {
        Fixture::writeFile(fx.rootPath("/sys/" + rel), text);
    }
    void mountinfo(const QByteArray& lines) const {
        Fixture::writeFile(fx.rootPath("/proc/self/mountinfo"), lines);
    }
};

} // namespace

// Only BAT0 counts: AC is mains, and hid-mouse has scope Device. Capacity 42000000 / 57000000 ≈
// 0.737 reads as 74%, which is a warning. The three checks come in order: capacity, cycle count,
// condition.
TEST_F(HealthStandIns, BatteryFromPowerSupply) {
    sys("class/power_supply/AC/type", "Mains\n");
    sys("class/power_supply/hid-mouse/type", "Battery\n");
    sys("class/power_supply/hid-mouse/scope", "Device\n");
    sys("class/power_supply/BAT0/type", "Battery\n");
    sys("class/power_supply/BAT0/cycle_count", "1204\n");
    sys("class/power_supply/BAT0/energy_full", "42000000\n");
    sys("class/power_supply/BAT0/energy_full_design", "57000000\n");
    sys("class/power_supply/BAT0/health", "Good\n");
    const Answer a = StandIns::systemProfiler({"SPPowerDataType", "-json"}, env());
    ASSERT_EQ(a.status, 0);
    const QList<HealthCheck> checks = MacHealth::batteryFrom(QString::fromUtf8(a.out));
    ASSERT_EQ(checks.size(), 3);
    EXPECT_EQ(checks[0].value, QStringLiteral("74% от новой"));
    EXPECT_EQ(checks[0].status, HealthCheck::Status::warn);
    EXPECT_EQ(checks[1].value, QStringLiteral("1204"));
    EXPECT_EQ(checks[2].value, QStringLiteral("В норме"));
}

// With charge_* files in place of energy_* files, 3000000 / 5000000 gives 60%. "Dead" is a bad
// condition.
TEST_F(HealthStandIns, BatteryByChargeWornAndUnknown) {
    sys("class/power_supply/BAT1/type", "Battery\n");
    sys("class/power_supply/BAT1/charge_full", "3000000\n");
    sys("class/power_supply/BAT1/charge_full_design", "5000000\n");
    sys("class/power_supply/BAT1/health", "Dead\n");
    QList<HealthCheck> checks = MacHealth::batteryFrom(
        QString::fromUtf8(StandIns::systemProfiler({"SPPowerDataType", "-json"}, env()).out));
    ASSERT_EQ(checks.size(), 3);
    EXPECT_EQ(checks[0].value, QStringLiteral("60% от новой"));
    EXPECT_EQ(checks[1].value, QStringLiteral("нет данных")); // no count: the reading is absent
    EXPECT_EQ(checks[2].status, HealthCheck::Status::bad);
    // A design capacity of zero gives no percentage at all.
    sys("class/power_supply/BAT1/charge_full_design", "0\n");
    sys("class/power_supply/BAT1/health", "Unknown\n");
    checks = MacHealth::batteryFrom(
        QString::fromUtf8(StandIns::systemProfiler({"SPPowerDataType", "-json"}, env()).out));
    EXPECT_EQ(checks[0].value, QStringLiteral("нет данных"));
    // The kernel does not know the battery's condition: neither does the report.
    EXPECT_EQ(checks[2].value, QStringLiteral("нет данных"));
    EXPECT_EQ(checks[2].status, HealthCheck::Status::info);
}

// A bay whose battery was taken out keeps its entry, saying "present" 0 and little else: the
// battery that is in is the one reported, as the panel's reading takes it.
TEST_F(HealthStandIns, AnEmptyBatteryBayGivesWayToTheBatteryThatIsIn) {
    // BAT0 has "present" 0, so it is passed over. BAT1's 40000000 / 50000000 gives 80%.
    sys("class/power_supply/BAT0/type", "Battery\n");
    sys("class/power_supply/BAT0/present", "0\n");
    sys("class/power_supply/BAT1/type", "Battery\n");
    sys("class/power_supply/BAT1/present", "1\n");
    sys("class/power_supply/BAT1/cycle_count", "300\n");
    sys("class/power_supply/BAT1/energy_full", "40000000\n");
    sys("class/power_supply/BAT1/energy_full_design", "50000000\n");
    sys("class/power_supply/BAT1/health", "Good\n");
    const QList<HealthCheck> checks = MacHealth::batteryFrom(
        QString::fromUtf8(StandIns::systemProfiler({"SPPowerDataType", "-json"}, env()).out));
    ASSERT_EQ(checks.size(), 3);
    EXPECT_EQ(checks[0].value, QStringLiteral("80% от новой"));
    EXPECT_EQ(checks[1].value, QStringLiteral("300"));
    EXPECT_EQ(checks[2].value, QStringLiteral("В норме"));
    // With the bay empty and no other battery, there is no battery to report, as on a desktop.
    ASSERT_TRUE(QDir(fx.rootPath("/sys/class/power_supply/BAT1")).removeRecursively());
    // With BAT1 gone, only the empty bay is left, and the parser returns no checks at all.
    EXPECT_TRUE(MacHealth::batteryFrom(QString::fromUtf8(
                                           StandIns::systemProfiler({"SPPowerDataType", "-json"}, env()).out))
                    .isEmpty());
}

// Mains only: system_profiler still answers with status 0, and the parser finds no battery.
TEST_F(HealthStandIns, NoBatteryAnswersLikeADesktopMac) {
    sys("class/power_supply/AC/type", "Mains\n");
    const Answer a = StandIns::systemProfiler({"SPPowerDataType", "-json"}, env());
    EXPECT_EQ(a.status, 0);
    EXPECT_TRUE(MacHealth::batteryFrom(QString::fromUtf8(a.out)).isEmpty());
    // With a default Env, the reading depends on whatever machine runs the test. The check only
    // asks that the result is none or whole groups of three checks.
    EXPECT_TRUE(
        MacHealth::batteryFrom(
            QString::fromUtf8(StandIns::systemProfiler({"SPPowerDataType", "-json"}, StandIns::Env{}).out))
                .size() %
            3 ==
        0);
}

TEST_F(HealthStandIns, MemoryPressureLevels) {
    // The levels are 1, 2 and 4, as macOS reports them. A first argument of 10 is already enough
    // for 2, while 9.99 on both arguments stays at 1.
    EXPECT_EQ(StandIns::pressureLevel(0, 0), 1);
    EXPECT_EQ(StandIns::pressureLevel(9.99, 9.99), 1);
    EXPECT_EQ(StandIns::pressureLevel(10, 0), 2);
    EXPECT_EQ(StandIns::pressureLevel(60, 10), 4);
    const QStringList args = {"-n", "kern.memorystatus_vm_pressure_level"};
    EXPECT_EQ(StandIns::sysctl(args, env()).status, 1); // no pressure file: unknown, as macOS says
    // Only the "some" line's avg10 of 12.50 crosses 10, and "full" avg10 is 1.00. So sysctl prints
    // 2, which the parser shows as raised pressure.
    Fixture::writeFile(
        fx.rootPath("/proc/pressure/memory"),
        QByteArray("some avg10=12.50 avg60=3.00 avg300=1.00 total=123\nfull avg10=1.00 avg60=0.00 "
                   "avg300=0.00 total=45\n"));
    const Answer a = StandIns::sysctl(args, env());
    EXPECT_EQ(a, (Answer{0, "2\n", {}}));
    EXPECT_EQ(MacHealth::memoryFrom(QString::fromUtf8(a.out)).value, QStringLiteral("Повышенная"));
    // An unreadable number is a failed read (status 1), never a level of 1.
    Fixture::writeFile(fx.rootPath("/proc/pressure/memory"), QByteArray("some avg10=garbage\n"));
    EXPECT_EQ(StandIns::sysctl(args, env()).status, 1);
    EXPECT_EQ(StandIns::sysctl({"-n", "hw.memsize"}, env()).status, 1);
}

// The chain is followed downward from /: dm-1 (LVM) sits on dm-0, whose CRYPT-LUKS uuid marks it
// encrypted. dm-0 sits on nvme0n1p3. The "partition" file and the sysfs link place that partition
// under nvme0n1, so smartctl must be run on the whole disk.
TEST_F(HealthStandIns, DiskFromTheRootDeviceAndSmartctl) {
    // / on an LVM volume inside LUKS on a partition of nvme0n1.
    mountinfo("22 1 253:1 / / rw,relatime shared:1 - ext4 /dev/dm-1 rw\n");
    sys("class/block/dm-1/dm/uuid", "LVM-abc\n");
    sys("class/block/dm-1/slaves/dm-0", "");
    sys("class/block/dm-0/dm/uuid", "CRYPT-LUKS2-0123-root\n");
    sys("class/block/dm-0/slaves/nvme0n1p3", "");
    Fixture::mkdirs(fx.rootPath("/sys/devices/nvme/nvme0n1/nvme0n1p3"));
    Fixture::writeFile(fx.rootPath("/sys/devices/nvme/nvme0n1/nvme0n1p3/partition"), QByteArray("3\n"));
    Fixture::mkdirs(fx.rootPath("/sys/class/block"));
    Fixture::symlink(fx.rootPath("/sys/devices/nvme/nvme0n1/nvme0n1p3"),
                     fx.rootPath("/sys/class/block/nvme0n1p3"));
    Fixture::symlink(fx.rootPath("/sys/devices/nvme/nvme0n1"), fx.rootPath("/sys/class/block/nvme0n1"));
    StandIns::Env e = env();
    const QString log = fx.homePath("log.txt");
    e.tools["smartctl"] =
        loggingTool(fx, "smartctl", log, "echo 'SMART overall-health self-assessment test result: PASSED'");
    Answer a = StandIns::diskutil({"info", "-plist", "/"}, e);
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(MacHealth::smartFrom(QString::fromUtf8(a.out))->value, QStringLiteral("Пройдена"));
    // The logging tool records its arguments. Exactly one run with -H on the parent disk shows the
    // partition was not queried.
    EXPECT_EQ(loggedRuns(log), QStringList{"-H /dev/nvme0n1"});
    // The LUKS layer under / is enough for fdesetup to report the disk as encrypted.
    EXPECT_EQ(StandIns::fdesetup({"status"}, e), (Answer{0, "FileVault is On.\n", {}}));
    // A FAILED verdict with exit status 8 is a failed health check.
    e.tools["smartctl"] =
        fakeTool(fx, "s2", "echo 'SMART overall-health self-assessment test result: FAILED!'; exit 8");
    EXPECT_EQ(
        MacHealth::smartFrom(QString::fromUtf8(StandIns::diskutil({"info", "-plist", "/"}, e).out))->status,
        HealthCheck::Status::bad);
    // What the disk says of itself: not supported, or not to be read by this user, which says nothing
    // of the disk and leaves the check out.
    const struct {
        QByteArray smartctl;
        std::optional<QString> value;
    } answers[] = {
        {"echo '/dev/nvme0n1: Unable to detect device type'; exit 1", QStringLiteral("Не поддерживается")},
        {"echo 'SMART support is: Unavailable - device lacks SMART capability.'; exit 4",
         QStringLiteral("Не поддерживается")},
        {"echo 'Smartctl open device: /dev/nvme0n1 failed: Permission denied'; exit 2", std::nullopt},
        {"echo 'Smartctl open device: /dev/nvme0n1 failed: Operation not permitted' >&2; exit 2", std::nullopt},
    };
    // Each case gets its own script name, so no earlier fake is reused.
    int n = 0;
    for (const auto& [smartctl, value] : answers) {
        e.tools["smartctl"] = fakeTool(fx, "s3-" + QString::number(n++), smartctl);
        const std::optional<HealthCheck> check =
            MacHealth::smartFrom(QString::fromUtf8(StandIns::diskutil({"info", "-plist", "/"}, e).out));
        // Permission refusals, whether written to stdout or stderr, give no check. Unsupported
        // devices give "Не поддерживается".
        EXPECT_EQ(check ? std::optional<QString>(check->value) : std::nullopt, value) << smartctl.constData();
    }
    // Without dm-crypt the home folder is not encrypted.
    mountinfo("22 1 8:2 / / rw - ext4 /dev/sda2 rw\n");
    EXPECT_EQ(StandIns::fdesetup({"status"}, e), (Answer{0, "FileVault is Off.\n", {}}));
    // With no mount table, diskutil cannot name the root device and fails.
    mountinfo("");
    EXPECT_EQ(StandIns::diskutil({"info", "-plist", "/"}, e).status, 1);
    // Where the home folder lies is unknown: so is its encryption.
    const Answer unread = StandIns::fdesetup({"status"}, e);
    EXPECT_EQ(unread.status, 1);
    // fdesetup's failure text is read from stdout and stderr together. The parser turns it into
    // "нет данных" instead of a verdict.
    EXPECT_EQ(MacHealth::securityFrom(QString::fromUtf8(unread.out + unread.err), "", "", "")[0].value,
              QStringLiteral("нет данных"));
}

TEST_F(HealthStandIns, AHomeOnAnEncryptingFileSystemIsEncrypted) {
    // The disk is plain; the home folder itself is mounted from a file system that encrypts it.
    const QByteArray home = QFile::encodeName(fx.home());
    // One extra mountinfo line mounted on the home folder, and the fdesetup answer it should lead
    // to.
    struct Case {
        QByteArray line;
        QByteArray answer;
    };
    // ecryptfs, gocryptfs, encfs and cryfs count as encrypting file systems, and sshfs does not.
    // The last line mounts on home + "-private", so the mount point must match the home exactly,
    // not as a prefix.
    const QList<Case> cases = {
        {"40 22 0:44 / " + home + " rw,nosuid - ecryptfs /home/.ecryptfs/u/.Private rw\n", "FileVault is On.\n"},
        {"40 22 0:45 / " + home + " rw - fuse.gocryptfs /home/.u.cipher rw,user_id=0\n", "FileVault is On.\n"},
        {"40 22 0:46 / " + home + " rw - fuse.encfs encfs rw,user_id=0\n", "FileVault is On.\n"},
        {"40 22 0:47 / " + home + " rw - fuse.cryfs cryfs@/home/.u rw,user_id=0\n", "FileVault is On.\n"},
        // A home from elsewhere that nothing encrypts, and an encrypted folder beside the home, are not.
        {"40 22 0:48 / " + home + " rw - fuse.sshfs u@host:/home/u rw,user_id=0\n", "FileVault is Off.\n"},
        {"40 22 0:49 / " + home + "-private rw - ecryptfs /home/.ecryptfs/u/.Private rw\n", "FileVault is Off.\n"},
    };
    for (const Case& c : cases) {
        // Every case keeps a plain ext4 root, so any encryption found comes from the home's own
        // line.
        mountinfo("22 1 8:2 / / rw - ext4 /dev/sda2 rw\n" + c.line);
        EXPECT_EQ(StandIns::fdesetup({"status"}, env()), (Answer{0, c.answer, {}})) << c.line.constData();
    }
}

// ext4's or f2fs's own encryption (fscrypt) of the home folder, on a plain disk: the folder itself is
// marked encrypted. A plain folder, like the fixture's own home, is not.
TEST_F(HealthStandIns, AHomeTheFileSystemEncryptsItselfIsEncrypted) {
    // With no encryptedFolder hook, the fixture's ordinary home folder is not reported as
    // encrypted.
    EXPECT_FALSE(StandIns::encryptedByFileSystem(fx.home()));
    const struct {
        const char* what;
        QByteArray mounts;
        bool homeEncrypted;
        Answer answer;
    } cases[] = {
        {"encrypted home on a plain disk", "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n", true,
         {0, "FileVault is On.\n", {}}},
        {"plain home on a plain disk", "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n", false,
         {0, "FileVault is Off.\n", {}}},
        {"encrypted home, mounts unread", "", true, {0, "FileVault is On.\n", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mountinfo(c.mounts);
        StandIns::Env e = env();
        const QString home = e.home;
        // The hook says "encrypted" only for the home path itself. The third case shows the hook's
        // answer stands even when the mount table is empty, unlike the unread case at the end of
        // the disk test.
        e.encryptedFolder = [&](const QString& path) { return c.homeEncrypted && path == home; };
        EXPECT_EQ(StandIns::fdesetup({"status"}, e), c.answer);
    }
}

TEST_F(HealthStandIns, FirewallSecureBootAppArmorUpdates) {
    StandIns::Env e = env();
    e.uid = 0;
    // As root, an nft ruleset with an empty table and no input chain means no filter is on.
    e.tools["nft"] = fakeTool(fx, "nft-empty", "echo 'table inet filter {'; echo '}'");
    EXPECT_EQ(StandIns::socketfilterfw({"--getglobalstate"}, e).out,
              QByteArray("Firewall is disabled. (State = 0)\n"));
    e = env();
    // An ENABLED=yes line in ufw.conf is enough, whatever comments or other keys surround it.
    Fixture::writeFile(fx.rootPath("/etc/ufw/ufw.conf"),
                       QByteArray("# comment\nENABLED=yes\nLOGLEVEL=low\n"));
    EXPECT_EQ(StandIns::socketfilterfw({"--getglobalstate"}, e).out,
              QByteArray("Firewall is enabled. (State = 1)\n"));
    QFile::remove(fx.rootPath("/etc/ufw/ufw.conf"));
    // The fake systemctl succeeds only when its third argument is "nftables", so only the nftables
    // service reads as active.
    e.tools["systemctl"] = fakeTool(fx, "systemctl", "[ \"$3\" = nftables ]");
    EXPECT_EQ(StandIns::socketfilterfw({"--getglobalstate"}, e).out,
              QByteArray("Firewall is enabled. (State = 1)\n"));
    // Rules loaded without a service: only root can see them, in nftables or in the legacy tables.
    const QString nftablesActive = e.tools["systemctl"];
    // Exit 3 means no service is active. From here the verdict must come from the loaded rules
    // themselves.
    e.tools["systemctl"] = fakeTool(fx, "systemctl2", "exit 3");
    e.uid = 0;
    e.tools["nft"] = fakeTool(fx, "nft", "echo 'table inet filter {'; echo '}'");
    const auto firewall = [&] { return StandIns::socketfilterfw({"--getglobalstate"}, e).out; };
    EXPECT_EQ(firewall(), QByteArray("Firewall is disabled. (State = 0)\n"));
    // Only the INPUT chain matters. A DROP policy or any rule appended to INPUT counts as a
    // filter, while a FORWARD policy or an OUTPUT rule does not.
    const QList<std::pair<QByteArray, bool>> legacy = {
        {"-P INPUT ACCEPT", false},
        {"-P INPUT ACCEPT\n-A INPUT -p tcp -m tcp --dport 22 -j ACCEPT", true},
        {"-P INPUT DROP", true},
        {"-P FORWARD DROP\n-A OUTPUT -j ACCEPT", false},
    };
    int n = 0;
    for (const auto& [rules, on] : legacy) {
        // The fake prints the rules only for exactly "-S INPUT", so any other query it is given
        // reads as empty.
        e.tools["iptables-legacy"] =
            fakeTool(fx, "ipt" + QString::number(n++), "[ \"$*\" = '-S INPUT' ] && printf '%s\\n' '" + rules + "'");
        EXPECT_EQ(firewall(), on ? QByteArray("Firewall is enabled. (State = 1)\n")
                                 : QByteArray("Firewall is disabled. (State = 0)\n"))
            << rules.constData();
    }
    e.tools["iptables-legacy"] = fakeTool(fx, "ipt-none", "exit 0");
    // IPv4 shows nothing here but IPv6 drops, and either family's filter is enough.
    e.tools["ip6tables-legacy"] = fakeTool(fx, "ip6t", "printf -- '-P INPUT DROP\\n'");
    EXPECT_EQ(firewall(), QByteArray("Firewall is enabled. (State = 1)\n"));
    // The active nftables service is put back so the final report sees the firewall on.
    e.tools["systemctl"] = nftablesActive;

    // No EFI at all: Secure Boot cannot be read, and the report says so without a penalty.
    const QByteArray unknownSip = StandIns::csrutil({"status"}, env()).out;
    EXPECT_EQ(unknownSip, QByteArray("System Integrity Protection status: unknown.\n"));
    EXPECT_EQ(MacHealth::securityFrom("", "", QString::fromUtf8(unknownSip), "")[2].penalty, 0);
    EXPECT_EQ(MacHealth::securityFrom("", "", QString::fromUtf8(unknownSip), "")[2].value,
              QStringLiteral("нет данных"));
    // EFI variables without one for Secure Boot: the firmware has none.
    Fixture::writeFile(fx.rootPath("/sys/firmware/efi/efivars/Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c"),
                       QByteArray("\x07\x00\x00\x00\x01\x00", 6));
    EXPECT_EQ(StandIns::csrutil({"status"}, env()).out,
              QByteArray("System Integrity Protection status: disabled.\n"));
    // Once a SecureBoot variable is present, the status reads as enabled.
    Fixture::writeFile(
        fx.rootPath("/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c"),
        QByteArray("\x06\x00\x00\x00\x01", 5));
    EXPECT_EQ(StandIns::csrutil({"status"}, env()).out,
              QByteArray("System Integrity Protection status: enabled.\n"));
    // A mokutil answer overrides the variable read just before.
    e.tools["mokutil"] = fakeTool(fx, "mokutil", "echo 'SecureBoot disabled'");
    EXPECT_EQ(StandIns::csrutil({"status"}, e).out,
              QByteArray("System Integrity Protection status: disabled.\n"));

    EXPECT_EQ(StandIns::spctl({"--status"}, e).out, QByteArray("assessments disabled\n"));
    // AppArmor's "enabled" parameter of Y is what turns assessments on.
    sys("module/apparmor/parameters/enabled", "Y\n");
    EXPECT_EQ(StandIns::spctl({"--status"}, e).out, QByteArray("assessments enabled\n"));

    const QStringList read = {"read", "/Library/Preferences/com.apple.SoftwareUpdate",
                              "AutomaticallyInstallMacOSUpdates"};
    EXPECT_EQ(StandIns::defaults(read, e).status, 1);
    Fixture::writeFile(
        fx.rootPath("/etc/apt/apt.conf.d/20auto-upgrades"),
        QByteArray("APT::Periodic::Update-Package-Lists \"1\";\nAPT::Periodic::Unattended-Upgrade \"1\";\n"));
    // A periodic upgrade setting alone is not enough; the unattended-upgrade tool must also be
    // present.
    EXPECT_EQ(StandIns::defaults(read, e).status, 1); // the upgrader itself is not installed
    e.tools["unattended-upgrade"] = fakeTool(fx, "uu", "exit 0");
    EXPECT_EQ(StandIns::defaults(read, e), (Answer{0, "1\n", {}}));
    // Both apt.conf.d files set the same key, and the "0" of the later-named 99off is what is
    // reported.
    Fixture::writeFile(fx.rootPath("/etc/apt/apt.conf.d/99off"),
                       QByteArray("APT::Periodic::Unattended-Upgrade \"0\";\n"));
    EXPECT_EQ(StandIns::defaults(read, e), (Answer{0, "0\n", {}}));
    // Domains other than the SoftwareUpdate one are not answered.
    EXPECT_EQ(StandIns::defaults({"read", "com.apple.dock", "x"}, e).status, 1);
    // Each answer leads the report to its verdict.
    const QList<HealthCheck> s =
        MacHealth::securityFrom(QString::fromUtf8(StandIns::fdesetup({"status"}, e).out),
                                QString::fromUtf8(StandIns::socketfilterfw({"--getglobalstate"}, e).out),
                                QString::fromUtf8(StandIns::csrutil({"status"}, e).out),
                                QString::fromUtf8(StandIns::spctl({"--status"}, e).out));
    // Firewall is on through the restored service, Secure Boot is off through mokutil, and
    // AppArmor is on. The first check is not asserted here.
    EXPECT_EQ(s[1].status, HealthCheck::Status::ok);
    EXPECT_EQ(s[2].status, HealthCheck::Status::bad);
    EXPECT_EQ(s[3].status, HealthCheck::Status::ok);
}

TEST_F(HealthStandIns, PsPrintsTheMacFormatFromProc) {
    // `flags` as the kernel writes them (0x00200000: a kernel thread, which has no arguments).
    const auto proc = [&](int pid, int uid, const QByteArray& comm, const QString& exe,
                          const QByteArray& cmdline, int flags = 0) {
        const QString dir = fx.rootPath("/proc/" + QString::number(pid));
        Fixture::writeFile(dir + "/stat", QByteArray::number(pid) + " (" + comm + ") S 1 1 1 0 -1 " +
                                              QByteArray::number(flags) +
                                              " 0 0 0 0 50 25 0 0 20 0 1 0 100 1000 300 0\n");
        Fixture::writeFile(dir + "/status", "Name:\t" + comm + "\nUid:\t" + QByteArray::number(uid) + "\t" +
                                                QByteArray::number(uid) + "\t0\t0\n");
        Fixture::writeFile(dir + "/cmdline", cmdline);
        if (!exe.isEmpty()) Fixture::symlink(exe, dir + "/exe");
    };
    proc(42, 0, "sshd", "/usr/sbin/sshd", QByteArray("/usr/sbin/sshd\0-D\0", 18));
    // A name holding ") " checks that stat is still read correctly when the name itself contains
    // the closing parenthesis.
    proc(7, int(::getuid()), "a b) c", fx.rootPath("/Applications/My App.app/Contents/MacOS/My App"),
         QByteArray("a b) c\0", 7));
    // These flags include the kernel-thread bit and no cmdline, so the name is shown bracketed, as
    // ps shows kernel threads.
    proc(9, 0, "kworker/0:1", QString(), QByteArray(), 0x04208040);
    // Another user's process whose executable cannot be read: its arguments claim any path they like.
    proc(11, 0, "miner", QString(), QByteArray("/usr/bin/Safe Tool\0", 19));
    // A non-numeric /proc entry that the listing must pass over, since only four lines come out.
    Fixture::mkdirs(fx.rootPath("/proc/self"));
    const Answer a = StandIns::ps({"-Ao", "pid=,pcpu=,rss=,user=,comm="}, env());
    ASSERT_EQ(a.status, 0);
    const QStringList lines = QString::fromUtf8(a.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    const long pageKiB = ::sysconf(_SC_PAGESIZE) / 1024;
    const QString root = QString::fromUtf8(::getpwuid(0)->pw_name);
    // Lines come in pid order (7, 9, 11, 42). Memory is rss pages times the page size in KiB, and
    // the current user's process is named by its executable's full path.
    EXPECT_EQ(lines[0], QString::asprintf("%5d %5.1f %6ld ", 7, 0.0, 300 * pageKiB) +
                            QString::fromUtf8(::getpwuid(::getuid())->pw_name) + " " +
                            fx.rootPath("/Applications/My App.app/Contents/MacOS/My App"));
    EXPECT_TRUE(lines[1].endsWith(root + " [kworker/0:1]")) << lines[1].toStdString();
    // With no readable exe, the process is named by its own name. Its cmdline's claimed path is
    // ignored.
    EXPECT_TRUE(lines[2].endsWith(root + " miner")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(root + " /usr/sbin/sshd"));
    // The report's parser reads it back, each named by the executable's own name.
    const QList<HeavyProcess> heavy = MacHealth::heavyFrom(QString::fromUtf8(a.out), root, {}, 8);
    ASSERT_EQ(heavy.size(), 4);
    EXPECT_EQ(heavy[0].memory, 300 * pageKiB * 1024);
    QStringList names;
    for (const HeavyProcess& h : heavy)
        names << h.name;
    names.sort();
    EXPECT_EQ(names, (QStringList{"My App", "[kworker/0:1]", "miner", "sshd"}));
    // Only the -Ao field form is answered; "aux" fails with status 64.
    EXPECT_EQ(StandIns::ps({"aux"}, env()).status, 64);
}

// The first look at /proc is slow (a loaded machine: a second per process), the second quick: each
// process's processor time is set against the time between its own two readings, so a busy process
// with one thread reads 100%, not more, wherever it falls in either pass.
TEST_F(HealthStandIns, PsLoadIsTakenOverEachProcessOwnInterval) {
    // One process per pid, with the load it is made to have and the %CPU text ps must print for
    // it.
    struct Case {
        int pid;
        int percent; // the share of one processor the process really uses
        const char* shown;
    };
    const Case cases[] = {{21, 100, "100.0"}, {22, 50, " 50.0"}, {23, 0, "  0.0"}, {24, 100, "100.0"}};
    const qint64 hz = ::sysconf(_SC_CLK_TCK);
    // Sets each process's user time to what its share would have used by `nowMs`. With hz 100, 50%
    // at 2000 ms gives 50 * 2000 * 100 / 100000 = 100 ticks.
    const auto writeStats = [&](qint64 nowMs) {
        for (const Case& c : cases) {
            const QString dir = fx.rootPath("/proc/" + QString::number(c.pid));
            const qint64 ticks = c.percent * nowMs * hz / (100 * 1000);
            Fixture::writeFile(dir + "/stat", QByteArray::number(c.pid) + " (busy) R 1 1 1 0 -1 0 0 0 0 0 " +
                                                  QByteArray::number(ticks) + " 0 0 0 20 0 1 0 100 1000 300 0\n");
        }
    };
    for (const Case& c : cases) {
        const QString dir = fx.rootPath("/proc/" + QString::number(c.pid));
        Fixture::writeFile(dir + "/status", "Name:\tbusy\nUid:\t0\t0\t0\t0\n");
        Fixture::writeFile(dir + "/cmdline", QByteArray());
    }
    writeStats(0);
    StandIns::Env e = env();
    // Time moves on each time a process is about to be read: a second in the first pass, 20 ms after.
    int reads = 0;
    qint64 nowMs = 0;
    // The first four readings move time by 1000 ms and later ones by 20 ms, rewriting the stats
    // each time. For pid 22 at hz 100: 100 ticks at 2000 ms and 202 at 4040 ms give 102 ticks over
    // 2.04 s, so 50%.
    e.monotonicNs = [&] {
        nowMs += ++reads <= int(std::size(cases)) ? 1000 : 20;
        writeStats(nowMs);
        return nowMs * 1000000;
    };
    const Answer a = StandIns::ps({"-Ao", "pid=,pcpu=,rss=,user=,comm="}, e);
    ASSERT_EQ(a.status, 0);
    const QStringList lines = QString::fromUtf8(a.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), int(std::size(cases)));
    // Every process must show its true share. A rate taken over one common interval would show
    // other figures for the processes read early or late in a pass.
    for (int i = 0; i < int(std::size(cases)); ++i)
        EXPECT_TRUE(lines[i].startsWith(QString::asprintf("%5d ", cases[i].pid) + QLatin1String(cases[i].shown)))
            << lines[i].toStdString();
}

// Off is said only when the kernel's rules were read and hold no filter on incoming traffic; a plain
// user cannot list them, and a root that is refused them (a container without network rights) cannot
// either: the report then tells it does not know, instead of "Выключен" with a penalty.
TEST_F(HealthStandIns, FirewallIsUnknownWhereTheRulesCannotBeRead) {
    // The two answers that count as a verdict. Every other case must lead the parser to "нет
    // данных" with no penalty.
    const QByteArray on = "Firewall is enabled. (State = 1)\n", off = "Firewall is disabled. (State = 0)\n";
    const QByteArray noRules = "echo 'table inet filter {'; echo '}'";
    const QByteArray inputHook = "echo 'table inet filter {'; echo ' chain input { type filter hook input "
                                 "priority 0; policy drop; }'; echo '}'";
    // A reader that is refused: an error on stderr and exit 1.
    const QByteArray refused = "echo 'Operation not permitted' >&2; exit 1";
    const struct Case {
        const char* name;
        uid_t uid;
        bool ufw;
        // Where a case leaves a reader empty, that tool keeps the "none-" path env() gave it.
        QByteArray nft;    // empty: not installed
        QByteArray legacy; // iptables-legacy; empty: not installed
        std::optional<QByteArray> answer; // none: neither on nor off
    } cases[] = {
        {"plain user, no service", 1000, false, noRules, "printf -- '-P INPUT ACCEPT\\n'", std::nullopt},
        {"plain user, ufw on", 1000, true, {}, {}, on},
        {"root, no rules", 0, false, noRules, "printf -- '-P INPUT ACCEPT\\n'", off},
        {"root, nft only, no rules", 0, false, noRules, {}, off},
        {"root, an input hook", 0, false, inputHook, {}, on},
        {"root, nft refused", 0, false, refused, {}, std::nullopt},
        {"root, nft refused, legacy read", 0, false, refused, "printf -- '-P INPUT ACCEPT\\n'", std::nullopt},
        {"root, legacy refused", 0, false, noRules, refused, std::nullopt},
        {"root, legacy drops", 0, false, refused, "printf -- '-P INPUT DROP\\n'", on},
        {"root, no reader", 0, false, {}, {}, std::nullopt},
        {"root, no legacy tables", 0, false, noRules,
         "echo \"iptables v1.8.9 (legacy): can't initialize iptables table \\`filter': Table does not exist "
         "(do you need to insmod?)\" >&2; exit 3",
         off},
    };
    int n = 0;
    for (const Case& c : cases) {
        StandIns::Env e = env();
        e.uid = c.uid;
        // Files persist between cases, so ufw.conf is removed before each case and written only
        // where the case wants it.
        QFile::remove(fx.rootPath("/etc/ufw/ufw.conf"));
        if (c.ufw) Fixture::writeFile(fx.rootPath("/etc/ufw/ufw.conf"), QByteArray("ENABLED=yes\n"));
        // Scripts are numbered per case so each case runs its own fakes.
        if (!c.nft.isEmpty()) e.tools["nft"] = fakeTool(fx, "nft" + QString::number(n), c.nft);
        if (!c.legacy.isEmpty()) e.tools["iptables-legacy"] = fakeTool(fx, "ipt" + QString::number(n), c.legacy);
        ++n;
        const Answer a = StandIns::socketfilterfw({"--getglobalstate"}, e);
        // stderr is joined to stdout, as the parser would see a refusal written to either.
        const QString said = QString::fromUtf8(a.out + a.err);
        if (c.answer) {
            EXPECT_EQ(a.out, *c.answer) << c.name;
            continue;
        }
        const HealthCheck check = MacHealth::securityFrom("", said, "", "")[1];
        EXPECT_EQ(check.value, QStringLiteral("нет данных")) << c.name << ": " << said.toStdString();
        EXPECT_EQ(check.penalty, 0) << c.name;
    }
}
