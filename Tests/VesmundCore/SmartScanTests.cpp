/*
 * Checks the smart scan against a throwaway home built by the fixture. Each run gets an
 * environment whose clock is pinned to one scan time, so the age cut-offs land on exact seconds.
 * Some tests also get a desktop recently-used list written into that home. The tests call
 * SmartScan::run, or fill a SmartScanResult by hand, and then check its lists and computed totals:
 * large old files, unused apps, safe junk, active startup items, the trash and unreadable folders.
 */
#include "Fixture.h"
#include "SmartScan.h"
#include "Unprivileged.h"

#include <QFile>
#include <QUrl>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every age below is measured from this instant, because the environment's clock returns it
// instead of the real time.
const QDateTime scanTime = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

// A file whose blocks are really allocated (the finder counts allocated bytes), without writing them.
QString allocated(const QString& path, qint64 size, const QDateTime& modified) {
    // The file is created empty first, because posix_fallocate needs an open descriptor to an
    // existing file; the zero-filled blocks from offset 0 to size then really take disk space.
    Fixture::writeFile(path, 0);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::posix_fallocate(fd, 0, size), 0);
    ::close(fd);
    // Times are set last so the allocation does not leave the file's modified time at the moment
    // of writing.
    Fixture::setTimes(path, modified, modified);
    return path;
}

// The desktop's recently-used list of the fixture home, naming each path at its date.
void recordUse(const Fixture& fx, const QHash<QString, QDateTime>& recorded) {
    // Each bookmark gives one date as added, modified and visited alike (all three use %2), and
    // names its path as a fully encoded file URL.
    QString xml = "<?xml version=\"1.0\"?><xbel version=\"1.0\">";
    for (auto it = recorded.begin(); it != recorded.end(); ++it)
        xml += QString("<bookmark href=\"%1\" added=\"%2\" modified=\"%2\" visited=\"%2\"/>")
                   .arg(QUrl::fromLocalFile(it.key()).toString(QUrl::FullyEncoded), it.value().toString(Qt::ISODate));
    Fixture::writeFile(fx.homePath(".local/share/recently-used.xbel"), (xml + "</xbel>").toUtf8());
}

SmartScan::Environment at(const Fixture& fx, QHash<QString, QDateTime> recorded = {}) {
    SmartScan::Environment env;
    env.home = fx.home();
    env.now = [] { return scanTime; };
    // The list is written only when dates are given, so tests that pass none leave the home
    // without a recently-used file.
    if (!recorded.isEmpty()) recordUse(fx, recorded);
    return env;
}

// Only the last path segment is kept, so expectations can name files without the fixture's home
// prefix.
QStringList urls(const QList<LargeFile>& files) {
    QStringList out;
    for (const LargeFile& f : files)
        out << f.url.section('/', -1);
    return out;
}

QStringList names(const QList<InstalledApp>& apps) {
    QStringList out;
    for (const InstalledApp& a : apps)
        out << a.name;
    return out;
}

TEST(SmartScan, LargeFilesMustBeUntouchedForStrictlyMoreThanAYear) {
    Fixture fx;
    const qint64 mib100 = SmartScan::largeMinSize;
    // 31536000 seconds is 365 days: a file exactly that old is not listed, and one second older
    // is. The three files with old dates are all at or above the size limit, so only age decides
    // between them.
    allocated(fx.homePath("Documents/exactly-a-year.bin"), mib100, scanTime.addSecs(-31536000));
    allocated(fx.homePath("Documents/a-second-older.bin"), mib100 + 4096, scanTime.addSecs(-31536001));
    allocated(fx.homePath("Documents/recent.bin"), mib100, scanTime.addDays(-10));
    // Under the limit by more than the blocks the file system may add for a fragmented file's
    // extent map (they count, as du counts them).
    allocated(fx.homePath("Documents/small-and-old.bin"), mib100 - 1024 * 1024, scanTime.addYears(-3));
    ScanProgress progress;
    const SmartScanResult r = SmartScan::run({}, progress, at(fx));
    EXPECT_EQ(urls(r.largeOld), QStringList{"a-second-older.bin"});
    // The total is the allocated blocks as the fixture counts them, not the byte length asked for.
    EXPECT_EQ(r.largeOldSize(), Fixture::blocksOf(fx.homePath("Documents/a-second-older.bin")));
    EXPECT_EQ(progress.phase(), QStringLiteral("Готово"));
}

TEST(SmartScan, TheDesktopsLastUseWinsOverTheBundlesDate) {
    Fixture fx;
    const auto app = [&](const QString& name, const QDateTime& accessed) {
        const QString path =
            Fixture::makeApp(fx.rootPath("/Applications/" + name + ".app"), "com.example." + name);
        // Installed three years before the scan, its executable last read at `accessed`.
        Fixture::setTimes(path + "/Contents/MacOS/" + name, scanTime.addYears(-3), accessed);
        return path;
    };
    // Yesterday's executable was read two years ago, but the desktop list says it was used
    // yesterday, so it is not reported. RecordedOld is the reverse: read yesterday but recorded a
    // year ago, so it is reported.
    const QString usedYesterday = app("Yesterday", scanTime.addYears(-2));
    app("Forgotten", scanTime.addYears(-2));
    app("Fresh", scanTime.addDays(-3));
    const QString recordedOld = app("RecordedOld", scanTime.addDays(-1));
    // Exactly 182 days is not earlier than the cut-off.
    app("Boundary", scanTime.addSecs(-15724800));
    ScanProgress progress;
    const SmartScanResult r = SmartScan::run(
        {}, progress, at(fx, {{usedYesterday, scanTime.addDays(-1)}, {recordedOld, scanTime.addYears(-1)}}));
    EXPECT_EQ(names(r.unusedApps), (QStringList{"Forgotten", "RecordedOld"}));
}

TEST(SmartScan, ComputedValuesFollowTheDefaultSelectionAndEnabledTasks) {
    SmartScanResult r;
    // Only categories flagged true count as safe: caches (10 + 5) plus logs (1) make 16, and
    // downloads' 1000 is left out.
    CleanupCategory caches{"caches", "Кэши", "", "", true, {{"/a", 10}, {"/b", 5}}};
    CleanupCategory downloads{"downloads", "Загрузки", "", "", false, {{"/c", 1000}}};
    CleanupCategory logs{"logs", "Журналы", "", "", true, {{"/d", 1}}};
    r.cleanup = {caches, downloads, logs};
    QStringList safe;
    for (const CleanupItem& i : r.safeCleanup())
        safe << i.url;
    EXPECT_EQ(safe, (QStringList{"/a", "/b", "/d"}));
    EXPECT_EQ(r.safeCleanupSize(), 16);
    r.cleanup = {downloads};
    EXPECT_TRUE(r.safeCleanup().isEmpty()) << "no category selected by default";
    EXPECT_EQ(r.safeCleanupSize(), 0);

    StartupItem on, off;
    on.label = "on";
    off.label = "off";
    off.isDisabled = true;
    // The disabled item is dropped, so only "on" remains active.
    r.startup = {off, on};
    ASSERT_EQ(r.activeStartup().size(), 1);
    EXPECT_EQ(r.activeStartup().first().label, "on");
    EXPECT_TRUE(r.startupStateKnown());

    // A job launchd could not say anything about is not counted as running.
    StartupItem unknown;
    unknown.label = "unknown";
    unknown.stateKnown = false;
    // One item whose state is unknown makes the whole startup state unknown, even though the
    // active list is unchanged.
    r.startup = {off, on, unknown};
    ASSERT_EQ(r.activeStartup().size(), 1);
    EXPECT_EQ(r.activeStartup().first().label, "on");
    EXPECT_FALSE(r.startupStateKnown());
}

TEST(SmartScan, AllFiveJobsFillTheirSlots) {
    Fixture fx;
    Fixture::writeFile(fx.homePath("Library/Caches/com.example.tool/cache.db"), 300000);
    Fixture::writeFile(fx.homePath(".local/share/Trash/files/old.txt"), 5000);
    Fixture::writeFile(fx.homePath(".local/share/Trash/info/old.txt.trashinfo"),
                       QByteArray("[Trash Info]\nPath=/x/old.txt\nDeletionDate=2026-01-01T00:00:00\n"));
    Fixture::writePlist(
        fx.homePath("Library/LaunchAgents/com.example.agent.plist"),
        {{"Label", "com.example.agent"}, {"Program", "/Applications/Tool.app/Contents/MacOS/Tool"}});
    ScanProgress progress;
    const SmartScanResult r = SmartScan::run({}, progress, at(fx));
    EXPECT_FALSE(r.cleanup.isEmpty());
    EXPECT_TRUE(r.trash.readable);
    // The single trash entry has a matching .trashinfo record under info/.
    EXPECT_EQ(r.trash.items, 1);
    ASSERT_EQ(r.startup.size(), 1);
    EXPECT_EQ(r.startup.first().label, "com.example.agent");
}

// A cache entry whose name is not UTF-8 is refused on every move: the junk category lists it, but it
// is no junk the cleanup can take, so the safe junk neither holds nor counts it.
TEST(SmartScan, SafeJunkLeavesOutNamesTheMoveAlwaysRefuses) {
    Fixture fx;
    const QString ok = Fixture::writeFile(fx.homePath("Library/Caches/com.example.ok/data"), 300000);
    // Byte 0xE9 on its own is not valid UTF-8, so this folder name cannot be decoded as text.
    const QByteArray bad = QFile::encodeName(fx.homePath("Library/Caches")) + "/caf\xe9";
    ASSERT_EQ(::mkdir(bad.constData(), 0755), 0);
    const QByteArray inner = bad + "/data";
    const int fd = ::open(inner.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray data(64 * 1024, 'x');
    ASSERT_EQ(::write(fd, data.constData(), data.size()), data.size());
    ::close(fd);
    ScanProgress progress;
    const SmartScanResult r = SmartScan::run({}, progress, at(fx));
    ASSERT_EQ(r.cleanup.size(), 1);
    // The category still lists both entries, but the safe selection keeps only the decodable one,
    // and its size counts only that entry's blocks.
    EXPECT_EQ(r.cleanup[0].items.size(), 2);
    ASSERT_EQ(r.safeCleanup().size(), 1);
    EXPECT_EQ(r.safeCleanup()[0].url, fx.homePath("Library/Caches/com.example.ok"));
    EXPECT_EQ(r.safeCleanupSize(), Fixture::blocksOf(ok));
}

TEST(SmartScan, ACancelledScanStillEndsWithACompleteRecord) {
    Fixture fx;
    for (int i = 0; i < 50; ++i)
        Fixture::writeFile(fx.homePath(QString("Library/Caches/c%1/f").arg(i)), 1000);
    ScanProgress progress;
    // Cancelling before the run starts leaves the long searches empty, yet the phase still reaches
    // the final one.
    progress.cancel();
    const SmartScanResult r = SmartScan::run({}, progress, at(fx));
    EXPECT_TRUE(r.largeOld.isEmpty());
    EXPECT_TRUE(r.unusedApps.isEmpty());
    EXPECT_EQ(progress.phase(), QStringLiteral("Готово"));
}

} // namespace

// The junk scanner and the large-file search both look into the Downloads folder: an old folder
// there closed to the user is told once.
TEST(SmartScan, AFolderTwoScannersCouldNotReadIsToldOnce) {
    Fixture fx;
    const QString shut = Fixture::mkdirs(fx.homePath("Downloads/old"));
    Fixture::writeFile(shut + "/inside.bin", 8192);
    // The old date makes the folder a candidate for the large-file search as well as for the junk
    // scan, so both scanners try it.
    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addYears(-1);
    Fixture::setTimes(shut, longAgo, longAgo);
    ASSERT_EQ(::chmod(QFile::encodeName(shut).constData(), 0), 0);
    // The scan runs without file privileges, so the zero mode really denies access. Both scanners'
    // failures collapse into one entry carrying EACCES.
    EXPECT_TRUE(withoutFilePrivileges([&] {
        ScanProgress p;
        SmartScan::run({}, p, at(fx));
        EXPECT_EQ(p.unreadableCount(), 1);
        EXPECT_EQ(p.unreadable(), (QList<ScanProgress::Unreadable>{{shut, EACCES}}));
    }));
    ::chmod(QFile::encodeName(shut).constData(), 0755);
}
