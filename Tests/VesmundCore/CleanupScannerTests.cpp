#include "CleanupScanner.h"
#include "Common.h"
#include "Fixture.h"
#include "Unprivileged.h"
#include "Platform/RunningApps.h"
#include "SafetyGuard.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

QStringList ids(const QList<CleanupCategory>& cats) {
    QStringList out;
    for (const auto& c : cats)
        out << c.id;
    return out;
}

const CleanupCategory* find(const QList<CleanupCategory>& cats, const QString& id) {
    for (const auto& c : cats)
        if (c.id == id) return &c;
    return nullptr;
}

QStringList names(const CleanupCategory* c) {
    QStringList out;
    if (!c) return out;
    for (const auto& item : c->items)
        out << item.url.section(u'/', -1);
    return out;
}

// Allocated bytes of a tree the way the size rule counts them: regular files only.
qint64 treeBlocks(const QString& path) {
    LinkRegistry links;
    return allocatedSize(path, links);
}

QList<CleanupCategory> scanHome(const Fixture& fx, const QSet<QString>& skipping = {}) {
    ScanProgress progress;
    return CleanupScanner::scan(fx.home(), skipping, progress);
}

} // namespace

TEST(CleanupScanner, EmptyHomeFindsNothing) {
    Fixture fx;
    ScanProgress progress;
    EXPECT_TRUE(CleanupScanner::scan(fx.home(), {}, progress).isEmpty());
    EXPECT_EQ(progress.files(), 0);
    EXPECT_EQ(progress.phase(), QStringLiteral("Старые загрузки…"));
}

TEST(CleanupScanner, FindsEveryCategoryInOrderWithItsRules) {
    Fixture fx;
    const QString caches = fx.homePath("Library/Caches");
    Fixture::writeFile(caches + "/com.apple.Safari/Cache.db", 64 * 1024);
    Fixture::writeFile(caches + "/com.apple.Safari/fsCachedData/a", 8 * 1024);
    Fixture::writeFile(caches + "/big.bin", 200 * 1024);
    Fixture::writeFile(caches + "/.hidden", 16 * 1024);
    Fixture::writeFile(caches + "/.DS_Store", 16 * 1024);
    Fixture::writeFile(caches + "/empty-file", 0);
    Fixture::mkdirs(caches + "/empty-folder");
    Fixture::writeFile(fx.homePath("Library/Logs/DiagnosticReports/crash.ips"), 12 * 1024);
    Fixture::writeFile(fx.homePath("Library/Logs/.DS_Store"), 4096);
    const QString derived = fx.homePath("Library/Developer/Xcode/DerivedData");
    Fixture::writeFile(derived + "/AppA-abc/Build/obj.o", 40 * 1024);
    Fixture::writeFile(derived + "/AppB-def/Index/idx", 300 * 1024);
    Fixture::writeFile(fx.homePath("Library/Developer/Xcode/iOS DeviceSupport/17.0/sym"), 4096);
    Fixture::writeFile(fx.homePath(".npm/_cacache/index-v5/aa"), 20 * 1024);
    Fixture::writeFile(fx.homePath(".cache/pip/http/x"), 24 * 1024);
    Fixture::writeFile(fx.homePath(".gradle/caches/modules/y"), 28 * 1024);
    Fixture::writeFile(fx.homePath(".gradle/wrapper/not-a-cache"), 28 * 1024);
    const QString downloads = fx.homePath("Downloads");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Fixture::setTimes(Fixture::writeFile(downloads + "/old.dmg", 32 * 1024), now.addDays(-100));
    Fixture::setTimes(Fixture::writeFile(downloads + "/new.zip", 32 * 1024), now.addDays(-1));
    Fixture::setTimes(Fixture::writeFile(downloads + "/.DS_Store", 4096), now.addDays(-400));
    Fixture::mkdirs(downloads + "/Old Project");
    Fixture::writeFile(downloads + "/Old Project/a.txt", 8 * 1024);
    Fixture::setTimes(downloads + "/Old Project", now.addDays(-95));

    ScanProgress progress;
    const auto cats = CleanupScanner::scan(fx.home(), {}, progress);
    ASSERT_EQ(ids(cats), QStringList({"caches", "logs", "xcode", "dev", "downloads"}));

    // Titles, notes, symbols and default ticks as the section shows them.
    struct Row {
        const char *id, *title, *note, *symbol;
        bool on;
    };
    const Row table[] = {
        {"caches", "Кэши приложений", "Программы создадут их заново, когда понадобится.", "archivebox", true},
        {"logs", "Журналы (логи)", "Текстовые отчёты программ. Нужны только при поиске ошибок.", "doc.text",
         true},
        {"xcode", "Xcode: промежуточные сборки",
         "DerivedData и файлы поддержки устройств. Xcode пересоберёт.", "hammer", true},
        {"dev", "Кэши разработчика",
         "npm, pip, Gradle, Yarn. Скачаются снова при следующей установке пакетов.", "shippingbox", false},
        {"downloads", "Загрузки старше 90 дней", "Проверьте список: здесь могут быть нужные файлы.",
         "arrow.down.circle", false},
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cats[i].title, QString::fromUtf8(table[i].title));
        EXPECT_EQ(cats[i].note, QString::fromUtf8(table[i].note));
        EXPECT_EQ(cats[i].symbol, QString::fromUtf8(table[i].symbol));
        EXPECT_EQ(cats[i].selectedByDefault, table[i].on) << table[i].id;
    }

    // Largest first; hidden entries listed, ".DS_Store" and zero-size entries not.
    EXPECT_EQ(names(&cats[0]), QStringList({"big.bin", "com.apple.Safari", ".hidden"}));
    EXPECT_EQ(cats[0].items[1].size, treeBlocks(caches + "/com.apple.Safari"));
    EXPECT_EQ(cats[0].items[1].url, caches + "/com.apple.Safari");
    EXPECT_EQ(cats[0].size(), cats[0].items[0].size + cats[0].items[1].size + cats[0].items[2].size);
    EXPECT_EQ(names(&cats[1]), QStringList({"DiagnosticReports"}));
    // Device support comes last whatever its size.
    EXPECT_EQ(names(&cats[2]), QStringList({"AppB-def", "AppA-abc", "iOS DeviceSupport"}));
    EXPECT_EQ(names(&cats[3]), QStringList({"caches", "pip", "_cacache"}));
    EXPECT_EQ(cats[3].items[0].url, fx.homePath(".gradle/caches"));
    EXPECT_EQ(names(&cats[4]), QStringList({"old.dmg", "Old Project"}));
    for (const auto& c : cats)
        for (const auto& item : c.items)
            EXPECT_GE(item.size, 1) << item.url.toStdString();

    // Counters: every measured entry of caches (5, empty ones too), logs (1), DerivedData (2) and the
    // old downloads (2); device support and the developer caches add nothing.
    EXPECT_EQ(progress.files(), 5 + 1 + 2 + 2);
    const qint64 listed = cats[0].size() + cats[1].size() + treeBlocks(derived) + cats[4].size();
    EXPECT_EQ(progress.bytes(), listed);
    EXPECT_EQ(progress.phase(), QStringLiteral("Старые загрузки…"));
}

TEST(CleanupScanner, RunningApplicationCachesAreSkipped) {
    Fixture fx;
    const QString caches = fx.homePath("Library/Caches");
    const char* entries[] = {"com.foo.editor", "COM.FOO.EDITOR.helper", "com.foo.editorx", "com.foo",
                             "Other"};
    for (const char* e : entries)
        Fixture::writeFile(caches + '/' + e + "/data", 8192);
    const auto cats = scanHome(fx, {"Com.Foo.Editor"});
    ASSERT_EQ(cats.size(), 1);
    QStringList got = names(&cats[0]);
    got.sort();
    EXPECT_EQ(got, QStringList({"Other", "com.foo", "com.foo.editorx"}));
    // Without running applications everything is offered.
    EXPECT_EQ(scanHome(fx).value(0).items.size(), 5);
}

TEST(CleanupScanner, RealRunningProcessProtectsItsCache) {
    Fixture fx;
    const QString app = Fixture::makeApp(fx.homePath("Applications/Foo.app"), "org.example.Foo", {},
                                         Fixture::PlistFormat::xml, "/bin/sleep");
    Fixture::writeFile(fx.homePath("Library/Caches/org.example.foo/blob"), 8192);
    Fixture::writeFile(fx.homePath("Library/Caches/org.example.bar/blob"), 8192);
    QProcess proc;
    proc.start(app + "/Contents/MacOS/Foo", {"30"});
    ASSERT_TRUE(proc.waitForStarted());
    QSet<QString> running;
    for (int i = 0; i < 100 && running.isEmpty(); ++i) {
        for (const auto& a : Platform::runningApplications())
            if (a.bundlePath == app && !a.bundleID.isEmpty()) running.insert(a.bundleID);
        if (running.isEmpty()) QThread::msleep(20);
    }
    const auto cats = scanHome(fx, running);
    proc.kill();
    proc.waitForFinished();
    ASSERT_EQ(running, QSet<QString>({"org.example.Foo"}));
    EXPECT_EQ(names(find(cats, "caches")), QStringList({"org.example.bar"}));
}

TEST(CleanupScanner, DownloadsOlderThanTheCutoffOnly) {
    Fixture fx;
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const QDateTime cutoff = now.addSecs(-CleanupScanner::kDownloadsAge);
    struct Case {
        const char* name;
        QDateTime modified;
        bool listed;
    };
    const Case cases[] = {
        {"exactly-at-cutoff", cutoff, false},        {"one-second-older", cutoff.addSecs(-1), true},
        {"years-old", now.addYears(-3), true},       {"one-second-newer", cutoff.addSecs(1), false},
        {"from-the-future", now.addDays(10), false},
    };
    for (const Case& c : cases)
        Fixture::setTimes(Fixture::writeFile(fx.homePath(QString("Downloads/") + c.name), 4096), c.modified);
    // A link to an old file is old too, but measures nothing and so is not offered.
    Fixture::setTimes(Fixture::symlink(fx.homePath("Downloads/years-old"), fx.homePath("Downloads/link")),
                      now.addYears(-3));
    ScanProgress progress;
    const auto cats = CleanupScanner::scan(fx.home(), {}, progress, now);
    QStringList got = names(find(cats, "downloads"));
    got.sort();
    EXPECT_EQ(got, QStringList({"one-second-older", "years-old"}));
    EXPECT_EQ(progress.files(), 3); // the two old files and the old link
}

namespace {

// Runs `body` once for every junk folder that may be a disk of its own (DerivedData on a fast disk,
// caches in memory, Downloads elsewhere), each made a small disk in a fresh home and holding an old
// folder "App-abc" of one file; false when mounting is not allowed here.
bool onOwnDisks(const QDateTime& old,
                const std::function<void(Fixture& fx, const QString& folder, const char* category)>& body) {
    struct Case {
        const char* folder;
        const char* category;
    };
    const Case cases[] = {
        {"Library/Developer/Xcode/DerivedData", "xcode"},
        {"Library/Caches", "caches"},
        {"Library/Logs", "logs"},
        {"Downloads", "downloads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Fixture fx;
        const QString folder = Fixture::mkdirs(fx.homePath(QString::fromUtf8(c.folder)));
        const QByteArray at = QFile::encodeName(folder);
        if (::mount("tmpfs", at.constData(), "tmpfs", 0, "size=4m") != 0) return false;
        Fixture::setTimes(Fixture::writeFile(folder + "/App-abc/x.o", 20000), old);
        Fixture::setTimes(folder + "/App-abc", old);
        body(fx, folder, c.category);
        ::umount2(at.constData(), MNT_DETACH);
    }
    return true;
}

} // namespace

// A junk folder that is a disk of its own keeps the Trash of that disk at its top: what a cleaning
// moved lands there. That Trash is never junk: offered (and ticked) on the next scan, it could only
// fail to move into itself.
TEST(CleanupScanner, TheTrashOfAJunkFolderOnItsOwnDiskIsNoJunk) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime old = now.addDays(-200);
    const bool mounted = onOwnDisks(old, [&](Fixture& fx, const QString& folder, const char* categoryID) {
        // The shared Trash of the disk, as another system may have made it.
        Fixture::writeFile(folder + "/.Trash/" + QString::number(::getuid()) + "/files/y.o", 20000);
        Fixture::setTimes(folder + "/.Trash", old);

        ScanProgress first;
        const QList<CleanupCategory> found = CleanupScanner::scan(fx.home(), {}, first, now);
        EXPECT_EQ(names(find(found, categoryID)), QStringList{"App-abc"});
        const CleanupCategory* category = find(found, categoryID);
        const Trash::Result moved = category ? Trash::move({category->items.value(0).url}, SafetyOperation::cleanup,
                                                           {}, SafeDelete::seenIn(category->items))
                                             : Trash::Result{};
        EXPECT_EQ(moved.moved, QStringList{folder + "/App-abc"});
        // It went to the disk's own Trash, at the folder's top.
        EXPECT_TRUE(QFile::exists(folder + "/.Trash-" + QString::number(::getuid()) + "/files/App-abc/x.o"));
        for (const QString& trash : {QString(".Trash-") + QString::number(::getuid()), QString(".Trash")})
            Fixture::setTimes(folder + u'/' + trash, old);

        ScanProgress second;
        EXPECT_EQ(find(CleanupScanner::scan(fx.home(), {}, second, now), categoryID), nullptr);
    });
    if (!mounted) GTEST_SKIP() << "cannot mount here";
}

// A junk folder on a disk of its own made with ext2/3/4 holds that file system's "lost+found" at its
// top: the checker's, never junk. The plain user cannot read it, and every scan told it as a folder
// left uncounted; for root what the checker recovered was offered, ticked in the caches.
TEST(CleanupScanner, AFileSystemsLostAndFoundAtADiskTopIsNoJunk) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime old = now.addDays(-200);
    const bool mounted = onOwnDisks(old, [&](Fixture& fx, const QString& folder, const char* category) {
        // What the checker found, as mkfs made the folder long ago.
        Fixture::setTimes(Fixture::writeFile(folder + "/lost+found/#1234", 20000), old);
        Fixture::setTimes(folder + "/lost+found", old);
        ScanProgress progress;
        EXPECT_EQ(names(find(CleanupScanner::scan(fx.home(), {}, progress, now), category)),
                  QStringList{"App-abc"});
        // Closed, as the plain user meets it: no folder is told as left uncounted either.
        ASSERT_EQ(::chmod(QFile::encodeName(folder + "/lost+found").constData(), 0), 0);
        EXPECT_TRUE(withoutFilePrivileges([&] {
            ScanProgress closed;
            EXPECT_EQ(names(find(CleanupScanner::scan(fx.home(), {}, closed, now), category)),
                      QStringList{"App-abc"});
            EXPECT_EQ(closed.unreadableCount(), 0);
        }));
    });
    if (!mounted) GTEST_SKIP() << "cannot mount here";
    // Below a disk's top it is a folder like any other.
    Fixture fx;
    Fixture::writeFile(fx.homePath("Library/Caches/lost+found/x"), 20000);
    ScanProgress progress;
    EXPECT_EQ(names(find(CleanupScanner::scan(fx.home(), {}, progress, now), "caches")),
              QStringList{"lost+found"});
}

TEST(CleanupScanner, CancelledBeforeStartKeepsOnlyWholeFolderItems) {
    Fixture fx;
    Fixture::writeFile(fx.homePath("Library/Caches/a/b"), 8192);
    Fixture::writeFile(fx.homePath("Library/Logs/x.log"), 8192);
    Fixture::writeFile(fx.homePath("Library/Developer/Xcode/DerivedData/P/o"), 8192);
    Fixture::writeFile(fx.homePath("Library/Developer/Xcode/iOS DeviceSupport/s"), 8192);
    Fixture::writeFile(fx.homePath(".npm/_cacache/c"), 8192);
    Fixture::setTimes(Fixture::writeFile(fx.homePath("Downloads/old"), 8192),
                      QDateTime::currentDateTimeUtc().addYears(-1));
    ScanProgress progress;
    progress.cancel();
    const auto cats = CleanupScanner::scan(fx.home(), {}, progress);
    EXPECT_EQ(ids(cats), QStringList({"xcode", "dev"}));
    EXPECT_EQ(names(find(cats, "xcode")), QStringList({"iOS DeviceSupport"}));
    EXPECT_EQ(progress.files(), 0);
    EXPECT_EQ(progress.bytes(), 0);
}

TEST(CleanupScanner, EqualSizesKeepListingOrder) {
    Fixture fx;
    const QString logs = fx.homePath("Library/Logs");
    for (int i = 0; i < 12; ++i)
        Fixture::writeFile(logs + QString("/log%1").arg(i), 4096);
    Fixture::writeFile(logs + "/large", 64 * 1024);
    QStringList listing;
    DirReader reader(logs);
    const char* name;
    unsigned char type;
    while (reader.next(name, type))
        if (QByteArray(name) != "large") listing << QString::fromUtf8(name);
    const auto cats = scanHome(fx);
    EXPECT_EQ(names(find(cats, "logs")), QStringList({"large"}) + listing);
}

TEST(CleanupScanner, HardLinksCountOncePerEntryButInEachEntry) {
    Fixture fx;
    const QString caches = fx.homePath("Library/Caches");
    const QString a = Fixture::writeFile(caches + "/A/data", 64 * 1024);
    Fixture::hardLink(a, caches + "/A/data-again");
    Fixture::hardLink(a, caches + "/B/data");
    const qint64 one = Fixture::blocksOf(a);
    const auto cats = scanHome(fx);
    ASSERT_EQ(cats.size(), 1);
    ASSERT_EQ(cats[0].items.size(), 2);
    EXPECT_EQ(cats[0].items[0].size, one);
    EXPECT_EQ(cats[0].items[1].size, one);
}

// Yarn's cache is a developer cache: listed once, with them (unticked, never a safe application
// cache), not a second time among the application caches.
TEST(CleanupScanner, YarnCacheIsListedOnceAmongTheDeveloperCaches) {
    Fixture fx;
    Fixture::writeFile(fx.homePath("Library/Caches/Yarn/v6/pkg"), 40 * 1024);
    Fixture::writeFile(fx.homePath("Library/Caches/other/x"), 8 * 1024);
    const auto cats = scanHome(fx);
    ASSERT_EQ(ids(cats), QStringList({"caches", "dev"}));
    const QString yarn = fx.homePath("Library/Caches/Yarn");
    EXPECT_EQ(names(&cats[0]), QStringList({"other"}));
    EXPECT_FALSE(cats[1].selectedByDefault);
    ASSERT_EQ(cats[1].items.size(), 1);
    EXPECT_EQ(cats[1].items[0].url, yarn);
    const qint64 yarnSize = cats[1].items[0].size;
    const qint64 other = treeBlocks(fx.homePath("Library/Caches/other"));
    EXPECT_EQ(CleanupScanner::distinctSize(cats), yarnSize + other);
    EXPECT_EQ(CleanupScanner::distinctSize(cats, {yarn}), yarnSize);
    EXPECT_EQ(CleanupScanner::distinctSize(cats, {yarn, fx.homePath("Library/Caches/other")}),
              yarnSize + other);
    EXPECT_EQ(CleanupScanner::distinctSize(cats, {}), 0);
    // A running Yarn keeps it out of the app caches, but it stays a developer cache.
    EXPECT_EQ(names(&scanHome(fx, {"yarn"})[0]), QStringList({"other"}));
}

TEST(CleanupScanner, LinksIntoSystemFoldersAreNeverFollowed) {
    Fixture fx;
    const QString system = fx.rootPath("/System/Library/Caches");
    Fixture::writeFile(system + "/com.apple.kernel/k", 256 * 1024);
    Fixture::writeFile(fx.rootPath("/Library/Logs/system.log"), 64 * 1024);
    // The listed folders themselves are links into system folders.
    Fixture::mkdirs(fx.homePath("Library"));
    Fixture::symlink(system, fx.homePath("Library/Caches"));
    Fixture::symlink(fx.rootPath("/Library/Logs"), fx.homePath("Library/Logs"));
    // Entries that are links, and whole-folder places that are links.
    Fixture::writeFile(fx.homePath("Library/Developer/Xcode/DerivedData/real/o"), 8192);
    Fixture::symlink(system, fx.homePath("Library/Developer/Xcode/DerivedData/to-system"));
    Fixture::symlink(fx.homePath("nowhere"), fx.homePath("Library/Developer/Xcode/DerivedData/dangling"));
    Fixture::symlink(system, fx.homePath("Library/Developer/Xcode/iOS DeviceSupport"));
    Fixture::mkdirs(fx.homePath(".npm"));
    Fixture::symlink(system, fx.homePath(".npm/_cacache"));
    Fixture::setTimes(Fixture::symlink("/usr", fx.homePath("Downloads/usr")),
                      QDateTime::currentDateTimeUtc().addYears(-1));

    ScanProgress progress;
    const auto cats = CleanupScanner::scan(fx.home(), {}, progress);
    ASSERT_EQ(ids(cats), QStringList({"xcode"}));
    EXPECT_EQ(names(&cats[0]), QStringList({"real"}));
    // The links were seen and measured at zero; nothing of the system folders was counted.
    EXPECT_EQ(progress.files(), 4);
    EXPECT_EQ(progress.bytes(), treeBlocks(fx.homePath("Library/Developer/Xcode/DerivedData/real")));
}

// Root started with a plain user's home: ~/Library, ~/.npm and ~/Downloads lead into that user's own
// folders. Their caches, logs and downloads are not this user's junk, and nothing of them is counted;
// a cache of the user's own beside them still is.
TEST(CleanupScanner, FoldersLeadingIntoAnotherUsersTreeAreNotScanned) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folders need root to make";
    Fixture fx;
    const QString theirs = fx.base() + "/u";
    Fixture::writeFile(theirs + "/Library/Caches/their.app/c", 64 * 1024);
    Fixture::writeFile(theirs + "/Library/Logs/their.log", 64 * 1024);
    Fixture::writeFile(theirs + "/Library/Developer/Xcode/DerivedData/d/o", 64 * 1024);
    Fixture::writeFile(theirs + "/.npm/_cacache/x", 64 * 1024);
    Fixture::setTimes(Fixture::writeFile(theirs + "/Downloads/old.zip", 64 * 1024),
                      QDateTime::currentDateTimeUtc().addYears(-1));
    ASSERT_EQ(QProcess::execute("chown", {"-R", "54321:54321", theirs}), 0);
    for (const char* name : {"Library", ".npm", "Downloads"})
        Fixture::symlink(theirs + u'/' + QLatin1String(name), fx.homePath(QLatin1String(name)));
    Fixture::writeFile(fx.homePath(".cache/pip/p"), 64 * 1024);

    ScanProgress progress;
    const auto cats = CleanupScanner::scan(fx.home(), {}, progress);
    ASSERT_EQ(ids(cats), QStringList({"dev"}));
    EXPECT_EQ(names(&cats[0]), QStringList({"pip"}));
    EXPECT_EQ(progress.files(), 0);
    EXPECT_EQ(progress.bytes(), 0);
}

// Names that are not UTF-8 are listed as they show, with the replacement mark: the user sees what the
// scan counted, and moving them fails with the reason, touching nothing.
TEST(CleanupScanner, NamesThatAreNotUtf8AreListedAndToldOnMove) {
    Fixture fx;
    const QString caches = fx.homePath("Library/Caches");
    Fixture::writeFile(caches + "/plain/x", 8192);
    const QByteArray cachesBytes = QFile::encodeName(caches);
    // A folder and a file whose names are Latin-1 bytes, plus a non-UTF-8 name inside a listed folder.
    const QByteArray badDir = cachesBytes + "/caf\xe9";
    ASSERT_EQ(::mkdir(badDir.constData(), 0755), 0);
    const QByteArray inner = badDir + "/data";
    const QByteArray badFile = cachesBytes + "/r\xe9sum\xe9.bin";
    const QByteArray nested = cachesBytes + "/plain/\xff\xfe";
    for (const QByteArray& path : {inner, badFile, nested}) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const QByteArray data(16 * 1024, 'x');
        ASSERT_EQ(::write(fd, data.constData(), data.size()), data.size());
        ::close(fd);
    }
    // A real file whose name is what the bad name would read as must not stand in for it.
    Fixture::writeFile(caches + "/caf" + QChar(0xFFFD) + "/y", 4096);

    ScanProgress progress;
    const auto cats = CleanupScanner::scan(fx.home(), {}, progress);
    ASSERT_EQ(cats.size(), 1);
    QStringList got = names(&cats[0]);
    got.sort();
    const QString mark(QChar(0xFFFD));
    // The bad folder and the real one that reads as it are one item: no text tells them apart.
    EXPECT_EQ(got, QStringList({"caf" + mark, "plain", "r" + mark + "sum" + mark + ".bin"}));
    struct stat st;
    const auto rawBlocks = [&](const QByteArray& path) {
        return ::lstat(path.constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : qint64(-1);
    };
    for (const auto& item : cats[0].items) {
        // The plain folder's total includes the file with the undecodable name inside it.
        if (item.url == caches + "/plain")
            EXPECT_EQ(item.size, Fixture::blocksOf(caches + "/plain/x") + rawBlocks(nested));
        if (item.url == caches + "/caf" + mark)
            EXPECT_EQ(item.size, treeBlocks(caches + "/caf" + mark) + rawBlocks(inner));
        if (item.url.endsWith(".bin")) EXPECT_EQ(item.size, rawBlocks(badFile));
    }
    EXPECT_EQ(progress.files(), 4);
    // Everything the scan counted is on the list.
    EXPECT_EQ(progress.bytes(), cats[0].size());

    QStringList urls;
    for (const auto& item : cats[0].items)
        urls << item.url;
    const Trash::Result r = Trash::move(urls, SafetyOperation::cleanup, {}, SafeDelete::seenIn(cats[0].items));
    EXPECT_EQ(r.moved, QStringList{caches + "/plain"});
    QStringList problems = r.errors;
    problems.sort();
    EXPECT_EQ(problems, (QStringList{"caf" + mark + ": " + undecodableNameText(),
                                     "r" + mark + "sum" + mark + ".bin: " + undecodableNameText()}));
    for (const QByteArray& path : {inner, badFile})
        EXPECT_EQ(::lstat(path.constData(), &st), 0);
    EXPECT_TRUE(QFile::exists(caches + "/caf" + mark + "/y"));
}

TEST(CleanupScanner, UnlistableFoldersYieldNothing) {
    Fixture fx;
    // A place that is a file rather than a folder cannot be listed.
    Fixture::writeFile(fx.homePath("Library/Caches"), 8192);
    Fixture::writeFile(fx.homePath("Library/Logs/ok.log"), 8192);
    // A folder the user may not read (only enforceable when not running as root).
    const QString locked = Fixture::writeFile(fx.homePath("Downloads/x"), 8192);
    Fixture::setTimes(locked, QDateTime::currentDateTimeUtc().addYears(-1));
    ::chmod(QFile::encodeName(fx.homePath("Downloads")).constData(), 0);
    const auto cats = scanHome(fx);
    ::chmod(QFile::encodeName(fx.homePath("Downloads")).constData(), 0755);
    const QStringList expected =
        ::geteuid() == 0 ? QStringList({"logs", "downloads"}) : QStringList({"logs"});
    EXPECT_EQ(ids(cats), expected);
}

// A folder closed to the user measures nothing and is not offered; the scan tells it could not read
// it, whether it is a category's own folder or one entry of it.
TEST(CleanupScanner, FoldersClosedToTheUserAreToldOnTheProgress) {
    Fixture fx;
    Fixture::writeFile(fx.homePath("Library/Caches/com.locked.app/c.db"), 8192);
    Fixture::writeFile(fx.homePath("Library/Caches/com.open.app/c.db"), 8192);
    // A folder deep inside an offered item: the item's size leaves it out, so it is told too.
    Fixture::writeFile(fx.homePath("Library/Caches/com.open.app/deep/d.db"), 8192);
    Fixture::writeFile(fx.homePath("Library/Logs/ok.log"), 8192);
    const QStringList locked = {fx.homePath("Library/Caches/com.locked.app"),
                                fx.homePath("Library/Caches/com.open.app/deep"), fx.homePath("Library/Logs")};
    for (const QString& l : locked)
        ASSERT_EQ(::chmod(QFile::encodeName(l).constData(), 0), 0);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        ScanProgress p;
        const auto cats = CleanupScanner::scan(fx.home(), {}, p, QDateTime::currentDateTimeUtc());
        EXPECT_EQ(ids(cats), QStringList({"caches"}));
        // Caches before logs; within the caches, in the order the folder lists them.
        QList<ScanProgress::Unreadable> told = p.unreadable();
        ASSERT_EQ(told.size(), 3);
        EXPECT_EQ(told[2], (ScanProgress::Unreadable{locked[2], EACCES}));
        told.removeLast();
        std::sort(told.begin(), told.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        EXPECT_EQ(told, (QList<ScanProgress::Unreadable>{{locked[0], EACCES}, {locked[1], EACCES}}));
    }));
    for (const QString& l : locked)
        ::chmod(QFile::encodeName(l).constData(), 0755);
}

TEST(CleanupScanner, FilesVanishingDuringTheScanAreSkipped) {
    Fixture fx;
    const QString caches = fx.homePath("Library/Caches");
    for (int i = 0; i < 40; ++i)
        Fixture::writeFile(caches + QString("/stay%1/f").arg(i), 4096);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        int n = 0;
        while (!stop.load()) {
            const QString dir = caches + QString("/churn%1").arg(n % 8);
            Fixture::writeFile(dir + "/f", 4096);
            QDir(dir).removeRecursively();
            Fixture::writeFile(caches + QString("/file%1").arg(n % 8), 4096);
            QFile::remove(caches + QString("/file%1").arg(n % 8));
            ++n;
        }
    });
    for (int round = 0; round < 60; ++round) {
        const auto cats = scanHome(fx);
        ASSERT_EQ(cats.size(), 1);
        int stay = 0;
        for (const auto& item : cats[0].items) {
            EXPECT_GE(item.size, 1);
            if (item.url.section(u'/', -1).startsWith("stay")) ++stay;
        }
        EXPECT_EQ(stay, 40);
    }
    stop = true;
    churn.join();
}

TEST(CleanupScanner, DownloadsAgeIsNinetyDaysAndEveryDeveloperCacheIsFound) {
    EXPECT_EQ(CleanupScanner::kDownloadsAge, 90 * 86'400);
    Fixture fx;
    // Sizes differ so the largest-first order is known.
    Fixture::writeFile(fx.homePath(".npm/_cacache/index"), 4 * 4096);
    Fixture::writeFile(fx.homePath(".cache/pip/http/x"), 3 * 4096);
    Fixture::writeFile(fx.homePath(".gradle/caches/y"), 2 * 4096);
    Fixture::writeFile(fx.homePath("Library/Caches/Yarn/z"), 1 * 4096);
    const auto cats = scanHome(fx);
    const CleanupCategory* dev = find(cats, "dev");
    ASSERT_NE(dev, nullptr);
    QStringList got;
    for (const auto& item : dev->items)
        got << item.url;
    EXPECT_EQ(got, (QStringList{fx.homePath(".npm/_cacache"), fx.homePath(".cache/pip"),
                                fx.homePath(".gradle/caches"), fx.homePath("Library/Caches/Yarn")}));
    EXPECT_FALSE(dev->selectedByDefault);
}
