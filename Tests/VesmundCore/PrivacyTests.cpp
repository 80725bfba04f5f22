/*
 * Tests the privacy scan and erase against a fake home built by Fixture. Each test lays out
 * browser files under the home's Library and calls Privacy::scan, which returns PrivacyItem
 * records in table order; the test then checks their ids, paths, notes and sizes. Erase tests pass
 * chosen items to Privacy::erase and check three results against each other: the problem lines it
 * returns, the byte total it reports through its pointer, and the entries it appends to the
 * ActionLog file, read back by journal(). The running-browser tests start FakeApp processes under
 * identifiers unique to this process and check isRunning and Privacy::quit.
 */
#include "ActionLog.h"
#include "Common.h"
#include "FakeApp.h"
#include "Fixture.h"
#include "JournalHome.h"
#include "MailAttachments.h"
#include "Privacy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One journal line as the tests see it. size stays -1 when the line has no size field, so a
// refused entry (no size written) can be told from an erased location of zero bytes.
struct Entry {
    QString kind, operation, path, note;
    qint64 size = -1;
};

// Journal entries about paths below `prefix`, oldest first.
QList<Entry> journal(const QString& prefix) {
    QList<Entry> out;
    // The whole log file is read again on each call, so a test sees every entry written before it
    // asked. Filtering by the fixture's home prefix drops entries whose paths lie under any other
    // home.
    QFile f(ActionLog::shared().file());
    // A missing or unreadable log gives an empty list, the same as a log with no matching entries.
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        // A line that is not a JSON object gives an empty object. Its path is then empty and fails
        // startsWith for any non-empty prefix, so it is dropped.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.value("path").toString().startsWith(prefix)) continue;
        // A missing note or kind reads as an empty string. The size is read as a JSON double and
        // truncated to qint64.
        out.append({o.value("kind").toString(), o.value("operation").toString(), o.value("path").toString(),
                    o.value("note").toString(),
                    o.contains("size") ? qint64(o.value("size").toDouble()) : -1});
    }
    return out;
}

// The items' id() strings in scan order, so one comparison checks both which items were found and
// their order.
QStringList ids(const QList<PrivacyItem>& items) {
    QStringList out;
    for (const PrivacyItem& i : items)
        out << i.id();
    return out;
}

struct Layout {
    // The initializer list builds each path from an earlier member (support from lib, chrome from
    // support, def and p1 from chrome). This works only because the members are declared in that
    // order, so reordering the declaration would read strings that are not yet built.
    QString lib, support, chrome, def, p1, ff;
    explicit Layout(const Fixture& fx)
        : lib(fx.homePath("Library")), support(lib + "/Application Support"),
          chrome(support + "/Google/Chrome"), def(chrome + "/Default"), p1(chrome + "/Profile 1"),
          ff(support + "/Firefox/Profiles") {}
};

// Renames the folder `from` to `name` (raw bytes, possibly not UTF-8) beside it; returns its new raw path.
QByteArray renamedTo(const QString& from, const QByteArray& name) {
    // Keeps the parent with its trailing slash and appends the raw name. For example,
    // ".../Chrome/odd" with name N becomes ".../Chrome/" followed by N. The name is appended as
    // bytes after encodeName, so bytes that are not UTF-8 reach rename unchanged.
    const QByteArray to = QFile::encodeName(from.left(from.lastIndexOf(u'/') + 1)) + name;
    // EXPECT rather than ASSERT because the helper returns a value: a failed rename is recorded
    // and the test goes on with a path that may not exist.
    EXPECT_EQ(::rename(QFile::encodeName(from).constData(), to.constData()), 0);
    return to;
}

// Size as allocated on disk, from lstat on raw bytes, so it works for names a QString cannot hold
// and measures a link itself rather than its target. For example, st_blocks of 24 gives 12288. A
// path that is missing gives -1.
qint64 blocksAt(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

// lstat also succeeds for a link whose target is gone, so a dangling link still counts as present.
bool existsAt(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

} // namespace

TEST(PrivacyScan, FindsEveryBrowserInTableOrderWithItsNotesAndLocations) {
    Fixture fx;
    const Layout L(fx);
    // Chrome with two profiles, a stray folder and a stray file beside them.
    Fixture::writeFile(L.def + "/History", 9000);
    // Bookmarks below is written but must not appear: only the table's history names are taken,
    // profile by profile, Default before Profile 1.
    Fixture::writeFile(L.def + "/Visited Links", 100);
    Fixture::writeFile(L.def + "/Bookmarks", 100);
    Fixture::writeFile(L.p1 + "/History", 5000);
    Fixture::writeFile(L.p1 + "/Top Sites-journal", 10);
    Fixture::writeFile(L.p1 + "/Network/Cookies", 3000);
    Fixture::writeFile(L.def + "/Cache/Cache_Data/f_000001", 20000);
    Fixture::writeFile(L.p1 + "/GPUCache/data_0", 700);
    Fixture::writeFile(L.lib + "/Caches/Google/Chrome/Default/Cache/x", 4096);
    // Guest Profile and Local State sit beside the profiles, yet the note's count of 2 and the
    // listed paths show that neither is taken as a profile.
    Fixture::writeFile(L.chrome + "/Guest Profile/History", 100);
    Fixture::writeFile(L.chrome + "/Local State", 10);
    // Edge: a data folder without profiles gives nothing, not even its cache.
    Fixture::writeFile(L.support + "/Microsoft Edge/System Profile/History", 100);
    // The Edge data folder holds only System Profile, which is not a profile, so even the existing
    // folder under Caches is not offered.
    Fixture::writeFile(L.lib + "/Caches/Microsoft Edge/x", 100);
    // Safari: only History.db of the history files; cookies in the old place only.
    Fixture::writeFile(L.lib + "/Safari/History.db", 8192);
    // Bookmarks.plist lies beside History.db and is never listed.
    Fixture::writeFile(L.lib + "/Safari/Bookmarks.plist", 10);
    Fixture::writeFile(L.lib + "/Cookies/Cookies.binarycookies", 512);
    // Firefox: one real profile and a stray file that counts as a profile but holds nothing.
    Fixture::writeFile(L.ff + "/abc.default-release/places.sqlite", 6000);
    Fixture::writeFile(L.ff + "/abc.default-release/cookies.sqlite-wal", 300);
    // profiles.ini is taken as a profile folder, but it holds none of the table's files, so it
    // adds no paths.
    Fixture::writeFile(L.ff + "/profiles.ini", 10);
    // One recent-items list.
    Fixture::writeFile(L.support + "/com.apple.sharedfilelist/com.apple.LSSharedFileList.RecentServers.sfl3",
                       50);

    // Items come in table order, browser by browser, with macOS last. A kind with no file present
    // gets no item at all.
    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    ASSERT_EQ(ids(items), (QStringList{"Chrome|История", "Chrome|Cookies", "Chrome|Кэш", "Safari|История",
                                       "Safari|Cookies", "Firefox|История", "Firefox|Cookies",
                                       "macOS|Недавние объекты"}));

    const PrivacyItem& h = items[0];
    EXPECT_EQ(h.bundleID, "com.google.Chrome");
    // The count in parentheses is the number of profiles found, here Default and Profile 1.
    EXPECT_EQ(h.note, "Посещённые сайты и загрузки во всех профилях (2)");
    EXPECT_EQ(h.paths, (QStringList{L.def + "/History", L.def + "/Visited Links", L.p1 + "/History",
                                    L.p1 + "/Top Sites-journal"}));
    qint64 sum = 0;
    for (const QString& p : h.paths)
        sum += Fixture::blocksOf(p);
    // An item's size is the sum over its listed paths, measured as blocks on disk, not file
    // lengths.
    EXPECT_EQ(h.size, sum);

    EXPECT_EQ(items[1].note, "Вы выйдете из аккаунтов на сайтах");
    EXPECT_EQ(items[1].paths, QStringList{L.p1 + "/Network/Cookies"});
    EXPECT_EQ(items[2].note, "Временные копии страниц, загрузятся заново");
    // Cache locations are folders: the top folder under Library/Caches comes first, then each
    // profile's cache folder. The size below sums the files inside them.
    EXPECT_EQ(items[2].paths,
              (QStringList{L.lib + "/Caches/Google/Chrome", L.def + "/Cache", L.p1 + "/GPUCache"}));
    EXPECT_EQ(items[2].size, Fixture::blocksOf(L.lib + "/Caches/Google/Chrome/Default/Cache/x") +
                                 Fixture::blocksOf(L.def + "/Cache/Cache_Data/f_000001") +
                                 Fixture::blocksOf(L.p1 + "/GPUCache/data_0"));

    EXPECT_EQ(items[3].bundleID, "com.apple.Safari");
    EXPECT_EQ(items[3].note, "Посещённые сайты");
    EXPECT_EQ(items[3].paths, QStringList{L.lib + "/Safari/History.db"});
    EXPECT_EQ(items[4].paths, QStringList{L.lib + "/Cookies/Cookies.binarycookies"});

    EXPECT_EQ(items[5].bundleID, "org.mozilla.firefox");
    EXPECT_EQ(items[5].note, "Посещённые сайты");
    EXPECT_EQ(items[5].paths, QStringList{L.ff + "/abc.default-release/places.sqlite"});
    EXPECT_EQ(items[6].paths, QStringList{L.ff + "/abc.default-release/cookies.sqlite-wal"});

    // The recent-items item belongs to no application, so its bundleID is empty.
    const PrivacyItem& mac = items[7];
    EXPECT_EQ(mac.browser, "macOS");
    EXPECT_TRUE(mac.bundleID.isEmpty());
    EXPECT_EQ(mac.note, "Недавние документы, программы и серверы в меню Apple");
    EXPECT_EQ(mac.paths.size(), 1);
}

TEST(PrivacyScan, SafariCacheAndNotesFromItsTable) {
    Fixture fx;
    const Layout L(fx);
    // Only container locations exist here. Cookies come before the cache, as in the table, and the
    // cache note differs from the first browser's, since notes come from each browser's own table
    // row.
    Fixture::writeFile(L.lib + "/Containers/com.apple.Safari/Data/Library/Caches/x", 100);
    Fixture::writeFile(L.lib + "/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies",
                       100);
    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    ASSERT_EQ(ids(items), (QStringList{"Safari|Cookies", "Safari|Кэш"}));
    EXPECT_EQ(items[0].note, "Вы выйдете из аккаунтов на сайтах");
    EXPECT_EQ(items[1].note, "Временные копии страниц");
    // The listed path is the container's Caches folder itself, not the file written inside it.
    EXPECT_EQ(items[1].paths, QStringList{L.lib + "/Containers/com.apple.Safari/Data/Library/Caches"});
}

TEST(PrivacyScan, EmptyHomeGivesNothing) {
    Fixture fx;
    // With nothing written under the home, scan returns no items, not items of size zero.
    EXPECT_TRUE(Privacy::scan(fx.home()).isEmpty());
}

TEST(PrivacyScan, ProfileFoldersThatAreFilesOrUnlistableGiveNoTraces) {
    Fixture fx;
    const Layout L(fx);
    // Chrome's "Default" and Brave's "Profile 1" are plain files; Firefox's profiles folder is a file.
    Fixture::writeFile(L.def, 100);
    Fixture::writeFile(L.support + "/BraveSoftware/Brave-Browser/Profile 1", 100);
    Fixture::writeFile(L.support + "/Firefox/Profiles", 100);
    // Yandex's data folder is a file: no profiles at all.
    Fixture::writeFile(L.support + "/Yandex/YandexBrowser", 100);
    Fixture::writeFile(L.lib + "/Caches/Yandex/YandexBrowser/x", 100);
    // Chrome still has a profile entry, so its top cache folder is offered.
    Fixture::writeFile(L.lib + "/Caches/Google/Chrome/x", 100);
    // Chrome's Default exists, even as a file, so the browser counts as having a profile and its
    // top cache folder is offered. Yandex's data folder is a file, so it has no profiles and its
    // cache is skipped. History and cookie names under file "profiles" are never found.
    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    ASSERT_EQ(ids(items), QStringList{"Chrome|Кэш"});
    EXPECT_EQ(items[0].paths, QStringList{L.lib + "/Caches/Google/Chrome"});
    EXPECT_EQ(items[0].note, "Временные копии страниц, загрузятся заново");
}

TEST(PrivacyScan, EmptyFirefoxProfilesFolderGivesNothing) {
    Fixture fx;
    Fixture::mkdirs(fx.homePath("Library/Application Support/Firefox/Profiles"));
    // An existing but empty profiles folder yields no items.
    EXPECT_TRUE(Privacy::scan(fx.home()).isEmpty());
}

TEST(PrivacyScan, EachItemCountsAHardLinkedFileOnItsOwn) {
    Fixture fx;
    const Layout L(fx);
    const QString h = Fixture::writeFile(L.def + "/History", 40960);
    // Three names share one inode. History and Visited Links fall in the history item and Cookies
    // in the cookies item.
    Fixture::hardLink(h, L.def + "/Cookies");
    Fixture::hardLink(h, L.def + "/Visited Links");
    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    ASSERT_EQ(ids(items), (QStringList{"Chrome|История", "Chrome|Cookies"}));
    // Within one item the shared inode counts once, although two of its paths reach it; the
    // cookies item counts it again on its own.
    EXPECT_EQ(items[0].size, Fixture::blocksOf(h)); // twice in one item: once
    EXPECT_EQ(items[1].size, Fixture::blocksOf(h)); // again in the next item
    EXPECT_EQ(items[0].note, "Посещённые сайты и загрузки во всех профилях (1)");
}

TEST(PrivacyScan, ItemOfZeroBytesIsStillListed) {
    Fixture fx;
    // A zero-byte file still produces an item: items are not filtered by size.
    Fixture::writeFile(fx.homePath("Library/Safari/History.db"), 0);
    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].size, 0);
}

TEST(PrivacyScan, AllFourRecentListsInOrder) {
    Fixture fx;
    const QString dir = fx.homePath("Library/Application Support/com.apple.sharedfilelist/");
    QStringList expected;
    for (const char* l : {"RecentDocuments", "RecentApplications", "RecentServers", "RecentHosts"})
        expected << Fixture::writeFile(dir + "com.apple.LSSharedFileList." + l + ".sfl3", 10);
    // A list of another kind in the same folder is not taken, and the four recent lists are
    // expected in exactly the order they were written above.
    Fixture::writeFile(dir + "com.apple.LSSharedFileList.FavoriteItems.sfl3", 10);
    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].id(), "macOS|Недавние объекты");
    EXPECT_EQ(items[0].paths, expected);
}

TEST(PrivacyItemRecord, IdAndEquality) {
    // Aggregate order here is browser, bundleID, the kind that id() joins after a bar, note,
    // paths, size.
    PrivacyItem a{"Chrome", "com.google.Chrome", "Кэш", "n", {"/x"}, 5};
    PrivacyItem b = a;
    EXPECT_EQ(a.id(), "Chrome|Кэш");
    EXPECT_EQ(a, b);
    // Equal records must hash equally, so they can serve as keys in Qt hash containers.
    EXPECT_EQ(qHash(a), qHash(b));
    b.size = 6;
    // Equality covers size too, so a record rescanned with a changed size is no longer equal.
    EXPECT_NE(a, b);
}

// MARK: Erase

TEST(PrivacyErase, ErasesEveryListedLocationAndJournalsEach) {
    Fixture fx;
    const Layout L(fx);
    Fixture::writeFile(L.def + "/History", 9000);
    Fixture::writeFile(L.def + "/Cookies", 100);
    Fixture::writeFile(L.def + "/Bookmarks", 100);
    Fixture::writeFile(L.def + "/Cache/a/b", 5000);
    Fixture::writeFile(L.lib + "/Caches/Google/Chrome/c", 3000);
    Fixture::writeFile(L.lib + "/Safari/History.db", 3000);
    Fixture::writeFile(L.lib + "/Safari/Bookmarks.plist", 3000);
    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    // Bookmarks, Bookmarks.plist and the cookie file are written as bystanders. Only the three
    // items chosen below are handed to erase.
    ASSERT_EQ(ids(items), (QStringList{"Chrome|История", "Chrome|Cookies", "Chrome|Кэш", "Safari|История"}));

    const qint64 cacheBlocks = Fixture::blocksOf(L.def + "/Cache/a/b");
    QList<PrivacyItem> chosen{items[0], items[2], items[3]};
    qint64 erased = -1;
    // An empty list of lines means every location went. The pointer receives the total erased,
    // here equal to the scan's sizes because nothing changed in between.
    EXPECT_EQ(Privacy::erase(chosen, &erased), QStringList());
    EXPECT_EQ(erased, items[0].size + items[2].size + items[3].size);

    for (const PrivacyItem& i : chosen)
        for (const QString& p : i.paths)
            EXPECT_FALSE(QFileInfo::exists(p)) << qPrintable(p);
    // Nothing beside the chosen traces is touched.
    EXPECT_TRUE(QFileInfo::exists(L.def + "/Cookies"));
    EXPECT_TRUE(QFileInfo::exists(L.def + "/Bookmarks"));
    EXPECT_TRUE(QFileInfo::exists(L.lib + "/Safari/Bookmarks.plist"));
    // Only the Chrome folder under Caches/Google was listed, so its parent stays.
    EXPECT_TRUE(QFileInfo::exists(L.lib + "/Caches/Google"));

    const QList<Entry> log = journal(fx.home());
    ASSERT_EQ(log.size(), 4);
    QStringList paths;
    for (const Entry& e : log) {
        EXPECT_EQ(e.kind, "erased");
        EXPECT_EQ(e.operation, "Конфиденциальность");
        paths << e.path;
    }
    // One journal entry per listed location, in item order and path order within each item. The
    // cache item lists the top Caches folder before the profile's Cache folder.
    EXPECT_EQ(paths, (QStringList{L.def + "/History", L.lib + "/Caches/Google/Chrome", L.def + "/Cache",
                                  L.lib + "/Safari/History.db"}));
    // Each entry carries the blocks of its own location; the profile's Cache folder held only the
    // one file, so its size is that file's blocks.
    EXPECT_EQ(log[2].size, cacheBlocks);
}

TEST(PrivacyErase, VanishedFileIsRefusedAndTheNextItemStillErased) {
    Fixture fx;
    const Layout L(fx);
    Fixture::writeFile(L.def + "/History", 100);
    Fixture::writeFile(L.lib + "/Safari/History.db", 100);
    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    ASSERT_EQ(ids(items), (QStringList{"Chrome|История", "Safari|История"}));
    QFile::remove(L.def + "/History");
    // Grown since the scan: the erased total is what went, not what the scan saw.
    Fixture::writeFile(L.lib + "/Safari/History.db", 100000);
    const qint64 now = Fixture::blocksOf(L.lib + "/Safari/History.db");

    qint64 erased = -1;
    // A problem line has the form "browser, kind: file name: reason". The missing Chrome history
    // does not stop the Safari item that follows.
    EXPECT_EQ(Privacy::erase(items, &erased),
              QStringList{"Chrome, История: History: файла уже нет на месте"});
    EXPECT_EQ(erased, now);
    EXPECT_FALSE(QFileInfo::exists(L.lib + "/Safari/History.db"));
    const QList<Entry> log = journal(fx.home());
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].kind, "refused");
    EXPECT_EQ(log[0].path, L.def + "/History");
    EXPECT_EQ(log[0].note, "файла уже нет на месте");
    // A refused entry is written without a size, so journal() leaves it at -1.
    EXPECT_EQ(log[0].size, -1);
    EXPECT_EQ(log[1].kind, "erased");
}

TEST(PrivacyErase, WhatWentOfATracePartlyErasedCountsInTheTotal) {
    Fixture fx;
    const Layout L(fx);
    const QString a = Fixture::writeFile(L.def + "/Cache/a", 20000);
    const QString kept = Fixture::writeFile(L.def + "/Cache/locked/kept", 5000);
    QList<PrivacyItem> items = Privacy::scan(fx.home());
    // Keeps only the cache item, so the lines and total concern the locked folder alone.
    items.removeIf([](const PrivacyItem& i) { return i.id() != QStringLiteral("Chrome|Кэш"); });
    ASSERT_EQ(items.size(), 1);
    const qint64 went = Fixture::blocksOf(a);
    const QString locked = QFileInfo(kept).path();
    // Root passes any mode bits: there the folder is made immutable instead.
    const auto lock = [&](bool on) {
        // Mode bits do not stop root, so as root the folder is marked immutable with chattr
        // instead. Otherwise mode 0555 removes write permission, so entries in it cannot be
        // unlinked.
        if (::getuid() == 0)
            return runProcess(QStringLiteral("/usr/bin/chattr"), {on ? "+i" : "-i", locked}, 10).status == 0;
        return ::chmod(QFile::encodeName(locked).constData(), on ? 0555 : 0755) == 0;
    };
    // Where neither way works the test is skipped rather than failed.
    if (!lock(true)) GTEST_SKIP() << "cannot lock a folder here";
    qint64 erased = -1;
    const QStringList lines = Privacy::erase(items, &erased);
    // Unlocked before any ASSERT can return early, so the folder never stays undeletable when the
    // fixture is cleaned up.
    lock(false);
    ASSERT_EQ(lines.size(), 1);
    // Only the start of the line is fixed: it reports a partial erase with the bytes that did go,
    // formatted by formatBytes.
    EXPECT_TRUE(lines[0].startsWith("Chrome, Кэш: Cache: удалено не полностью, стёрто " + formatBytes(went)))
        << lines[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(kept));
    // The total counts the part that went, even though the location as a whole failed.
    EXPECT_EQ(erased, went);
}

TEST(PrivacyErase, ProfileLinkedOutsideTheHomeIsRefusedAndItsTargetKept) {
    Fixture fx;
    const Layout L(fx);
    const QString outside = Fixture::writeFile(fx.base() + "/outside/History", 100);
    // Default is a link to a folder outside the home; the scan still lists History under the
    // link's path.
    Fixture::symlink(fx.base() + "/outside", L.def);
    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    ASSERT_EQ(ids(items), QStringList{"Chrome|История"});
    ASSERT_EQ(items[0].paths, QStringList{L.def + "/History"});

    qint64 erased = -1;
    EXPECT_EQ(
        Privacy::erase(items, &erased),
        QStringList{"Chrome, История: History: вне папок, с которыми работает раздел «Конфиденциальность»"});
    // Nothing leaves the outside folder: the total is 0, the target stays, and the one journal
    // entry is a refusal.
    EXPECT_EQ(erased, 0);
    EXPECT_TRUE(QFileInfo::exists(outside));
    const QList<Entry> log = journal(fx.home());
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].kind, "refused");
}

// A folder on the way to a trace that is a link into another folder of the user's Library (which the
// guard alone would let go): the files there belong to something else and stay, whether the link was
// there at the scan or put in the folder's place before the erase.
TEST(PrivacyErase, FolderOnTheWayLinkedElsewhereInTheLibraryKeepsItsTarget) {
    // The expected reason, shared by every case and checked both in the problem line and in the
    // journal note.
    const QString reason =
        QStringLiteral("в пути к файлу ссылка на другую папку: Kalvoro стирает следы только на их собственном месте");
    struct Case {
        const char* name;
        QString linked;   // relative to ~/Library: the folder that becomes a link
        QString trace;    // relative to the link's target: the file the scan finds through it
        QString id;       // the item it shows under
        QString shown;    // the location's name in the problem line
        bool afterScan;   // the folder is swapped for the link between scan and erase
    };
    const QList<Case> cases = {
        {"chrome profile", "Application Support/Google/Chrome/Profile 1", "History", "Chrome|История", "History", false},
        {"firefox profile", "Application Support/Firefox/Profiles/x.default", "places.sqlite", "Firefox|История",
         "places.sqlite", false},
        {"cache folder above", "Caches/Google", "Chrome/index", "Chrome|Кэш", "Chrome", false},
        {"safari folder", "Safari", "History.db", "Safari|История", "History.db", false},
        {"profile swapped after the scan", "Application Support/Google/Chrome/Profile 1", "Cookies",
         "Chrome|Cookies", "Cookies", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        const Layout L(fx);
        // Without a profile the browser yields no items, and the case that links the cache folder
        // above would find nothing.
        Fixture::mkdirs(L.def); // Chrome counts only with a profile
        const QString other = L.support + "/OtherApp";
        // The real file lives under another folder of Application Support, so the link stays
        // inside Library and only the link check can refuse it.
        const QString target = Fixture::writeFile(other + u'/' + c.trace, 100);
        const QString linked = L.lib + u'/' + c.linked;
        // For the after-scan case a real folder with the file exists during the scan and is
        // replaced by the link only afterwards. The refusal therefore depends on checks made at
        // erase time, not on what the scan saw.
        if (c.afterScan) Fixture::writeFile(linked + u'/' + c.trace, 100);
        else Fixture::symlink(other, linked);
        QList<PrivacyItem> items = Privacy::scan(fx.home());
        // Keeps only the item the case is about, so exactly one location is erased or refused.
        items.removeIf([&](const PrivacyItem& i) { return i.id() != c.id; });
        ASSERT_EQ(items.size(), 1);
        if (c.afterScan) {
            ASSERT_TRUE(QDir(linked).removeRecursively());
            Fixture::symlink(other, linked);
        }
        // The line's shown name is the location's last component, so in the cache case it is the
        // Chrome folder under Caches/Google, not the file inside it.
        EXPECT_EQ(Privacy::erase(items),
                  QStringList{c.id.section(u'|', 0, 0) + ", " + c.id.section(u'|', 1) + ": " + c.shown + ": " + reason});
        EXPECT_TRUE(QFileInfo::exists(target));
        const QList<Entry> log = journal(fx.home());
        ASSERT_EQ(log.size(), 1);
        EXPECT_EQ(log[0].kind, "refused");
        EXPECT_EQ(log[0].note, reason);
    }
}

TEST(PrivacyErase, TraceThatIsALinkLosesOnlyTheLink) {
    Fixture fx;
    const Layout L(fx);
    // A cache folder and a cookie file that are links to things the user keeps elsewhere.
    const QString keepDir = Fixture::writeFile(fx.base() + "/keep/folder/inner.txt", 5000);
    const QString keepFile = Fixture::writeFile(fx.homePath("Documents/cookies.txt"), 100);
    Fixture::mkdirs(L.def);
    Fixture::symlink(fx.base() + "/keep/folder", L.lib + "/Caches/Google/Chrome");
    // The traces themselves are links: one to a folder outside the home and one to a file in
    // Documents.
    Fixture::symlink(keepFile, L.lib + "/Cookies/Cookies.binarycookies");
    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    ASSERT_EQ(ids(items), (QStringList{"Chrome|Кэш", "Safari|Cookies"}));
    // Neither link is followed nor counted, so both items have size 0 yet are still listed.
    EXPECT_EQ(items[0].size, 0); // a link is neither followed nor counted
    EXPECT_EQ(items[1].size, 0);

    EXPECT_EQ(Privacy::erase(items), QStringList());
    // After the erase no link remains at either place, while both targets survive.
    EXPECT_FALSE(QFileInfo(L.lib + "/Caches/Google/Chrome").isSymLink());
    EXPECT_FALSE(QFileInfo(L.lib + "/Cookies/Cookies.binarycookies").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(keepDir));
    EXPECT_TRUE(QFileInfo::exists(keepFile));
}

TEST(PrivacyErase, LinkInsideATraceFolderIsNotFollowed) {
    Fixture fx;
    const Layout L(fx);
    const QString keep = Fixture::writeFile(fx.homePath("Documents/precious/a.txt"), 5000);
    Fixture::writeFile(L.def + "/Cache/data_1", 1000);
    Fixture::symlink(fx.homePath("Documents/precious"), L.def + "/Cache/link");
    // The Cache folder holds a real file plus links to a folder and a file in Documents.
    Fixture::symlink(keep, L.def + "/Cache/file-link");
    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    ASSERT_EQ(ids(items), QStringList{"Chrome|Кэш"});
    EXPECT_EQ(Privacy::erase(items), QStringList());
    // The whole Cache folder goes, links included; the linked-to folder and file stay.
    EXPECT_FALSE(QFileInfo::exists(L.def + "/Cache"));
    EXPECT_TRUE(QFileInfo::exists(keep));
}

TEST(PrivacyErase, EmptyListDoesNothing) {
    Fixture fx;
    EXPECT_EQ(Privacy::erase({}), QStringList());
    // An empty list writes no journal entries at all.
    EXPECT_TRUE(journal(fx.home()).isEmpty());
}

TEST(PrivacyErase, ForgedItemOutsideTheLibraryIsRefused) {
    Fixture fx;
    const QString doc = Fixture::writeFile(fx.homePath("Documents/report.txt"), 100);
    Fixture::writeFile(fx.homePath("Library/Preferences/x.plist"), 100);
    // Built by hand rather than scanned: erase must check each path itself. One path lies outside
    // Library and the other is Library itself.
    const PrivacyItem forged{"Chrome", "com.google.Chrome", "Кэш", "", {doc, fx.homePath("Library")}, 0};
    EXPECT_EQ(
        Privacy::erase({forged}),
        (QStringList{
            "Chrome, Кэш: report.txt: вне папок, с которыми работает раздел «Конфиденциальность»",
            "Chrome, Кэш: Library: это папка целиком, без неё перестанут работать система или программы"}));
    EXPECT_TRUE(QFileInfo::exists(doc));
    // Both refusals are journaled.
    EXPECT_EQ(journal(fx.home()).size(), 2);
}

// MARK: Running browsers

// An identifier of this test process's own: other tests running at once start and quit browsers of
// the table, and a quit reaches every process of the user with the identifier.
namespace {
// The process id and a per-test word make the identifier unique, so a quit in one test process
// cannot reach fake apps started by another.
QString ownBrowserID(const char* what) {
    return QStringLiteral("com.google.Chrome.%1.%2").arg(QLatin1String(what)).arg(::getpid());
}
} // namespace

TEST(RunningBrowser, IsSeenByIdentifierAndQuitsOnAPoliteRequest) {
    Fixture fx;
    const QString id = ownBrowserID("polite");
    // An empty identifier matches nothing, and with no fake app running quit reports 0 processes.
    EXPECT_FALSE(isRunning(""));
    EXPECT_FALSE(isRunning(id));
    EXPECT_EQ(Privacy::quit(id), 0);

    FakeApp chrome(fx.rootPath("/Applications/Chrome.app"), id);
    // The app is waited for until it appears in the process listing, so the checks do not race its
    // start.
    ASSERT_TRUE(chrome.waitUntilListed());
    EXPECT_TRUE(isRunning(id));
    // Matching is exact: a case-changed identifier is not seen.
    EXPECT_FALSE(isRunning(id.toLower())); // exact identifier only
    EXPECT_FALSE(isRunning(""));
    EXPECT_EQ(Privacy::quit(""), 0);

    // quit returns how many processes it signalled; the fake app ends on SIGTERM.
    EXPECT_EQ(Privacy::quit(id), 1);
    EXPECT_EQ(chrome.waitForEnd(), SIGTERM);
    EXPECT_FALSE(isRunning(id));
}

TEST(RunningBrowser, QuitReachesEveryCopyOfTheBrowserAndNoOther) {
    Fixture fx;
    const QString id = ownBrowserID("copies"), otherID = ownBrowserID("other");
    FakeApp a(fx.rootPath("/Applications/Chrome.app"), id);
    FakeApp b(fx.homePath("Applications/Chrome.app"), id);
    FakeApp other(fx.rootPath("/Applications/Firefox.app"), otherID);
    ASSERT_TRUE(a.waitUntilListed());
    ASSERT_TRUE(b.waitUntilListed());
    ASSERT_TRUE(other.waitUntilListed());
    // Two copies from different folders share the identifier and both are signalled, so the count
    // is 2; the third app with another identifier keeps running.
    EXPECT_EQ(Privacy::quit(id), 2);
    EXPECT_EQ(a.waitForEnd(), SIGTERM);
    EXPECT_EQ(b.waitForEnd(), SIGTERM);
    EXPECT_TRUE(isRunning(otherID));
}

TEST(PrivacyScan, EveryTableLocationOfEveryBrowserInOrder) {
    Fixture fx;
    const Layout L(fx);
    const QStringList history{"History", "History-journal", "Visited Links", "Top Sites",
                              "Top Sites-journal"};
    const QStringList cookies{"Cookies", "Cookies-journal", "Network/Cookies", "Network/Cookies-journal"};
    const QStringList cache{"Cache", "Code Cache", "GPUCache"};
    // Builds paths profile by profile: every name under the first profile, then every name under
    // the next, which is the order scan lists them in.
    const auto inProfiles = [](const QStringList& profiles, const QStringList& names) {
        QStringList out;
        for (const QString& p : profiles)
            for (const QString& n : names)
                out << p + u'/' + n;
        return out;
    };
    struct Chromium {
        const char *name, *id, *data;
    };
    // The four browsers that share one profile layout, in table order, each with its data folder
    // under Application Support and the same-named folder under Caches.
    const Chromium chromium[] = {
        {"Chrome", "com.google.Chrome", "Google/Chrome"},
        {"Яндекс Браузер", "ru.yandex.desktop.yandex-browser", "Yandex/YandexBrowser"},
        {"Edge", "com.microsoft.edgemac", "Microsoft Edge"},
        {"Brave", "com.brave.Browser", "BraveSoftware/Brave-Browser"},
    };
    struct Want {
        QString id, bundleID;
        QStringList paths;
    };
    QList<Want> want;
    for (const Chromium& c : chromium) {
        const QString data = L.support + u'/' + QString::fromUtf8(c.data);
        const QStringList profiles{data + "/Default", data + "/Profile 1"};
        const QString name = QString::fromUtf8(c.name), id = QString::fromUtf8(c.id);
        const QString caches = L.lib + "/Caches/" + QString::fromUtf8(c.data);
        const QStringList all = inProfiles(profiles, history) + inProfiles(profiles, cookies) +
                                inProfiles(profiles, cache) + QStringList{caches};
        for (const QString& p : all)
            Fixture::writeFile(p, 10);
        want.append({name + "|История", id, inProfiles(profiles, history)});
        want.append({name + "|Cookies", id, inProfiles(profiles, cookies)});
        want.append({name + "|Кэш", id, QStringList{caches} + inProfiles(profiles, cache)});
    }
    const QString safariID = "com.apple.Safari";
    const QStringList safariHistory{L.lib + "/Safari/History.db", L.lib + "/Safari/History.db-shm",
                                    L.lib + "/Safari/History.db-wal"};
    // The container's cookie folder comes before the old cookie file, and the Caches folder before
    // the container's cache.
    const QStringList safariCookies{L.lib + "/Containers/com.apple.Safari/Data/Library/Cookies",
                                    L.lib + "/Cookies/Cookies.binarycookies"};
    const QStringList safariCache{L.lib + "/Caches/com.apple.Safari",
                                  L.lib + "/Containers/com.apple.Safari/Data/Library/Caches"};
    for (const QString& p : safariHistory + safariCookies + safariCache)
        Fixture::writeFile(p, 10);
    want.append({"Safari|История", safariID, safariHistory});
    want.append({"Safari|Cookies", safariID, safariCookies});
    want.append({"Safari|Кэш", safariID, safariCache});
    const QStringList ff{L.ff + "/one.default"};
    const QStringList ffHistory = inProfiles(ff, {"places.sqlite", "places.sqlite-wal"});
    const QStringList ffCookies = inProfiles(ff, {"cookies.sqlite", "cookies.sqlite-wal"});
    for (const QString& p : ffHistory + ffCookies)
        Fixture::writeFile(p, 10);
    want.append({"Firefox|История", "org.mozilla.firefox", ffHistory});
    want.append({"Firefox|Cookies", "org.mozilla.firefox", ffCookies});
    QStringList recent;
    for (const char* l : {"RecentDocuments", "RecentApplications", "RecentServers", "RecentHosts"})
        recent << L.support + "/com.apple.sharedfilelist/com.apple.LSSharedFileList." + l + ".sfl3";
    for (const QString& p : recent)
        Fixture::writeFile(p, 10);
    want.append({"macOS|Недавние объекты", QString(), recent});

    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    // 18 items in all: three per layout-sharing browser, three for Safari, two for Firefox and one
    // recent-items item.
    ASSERT_EQ(items.size(), want.size());
    for (int i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].id.toStdString());
        EXPECT_EQ(items[i].id(), want[i].id);
        EXPECT_EQ(items[i].bundleID, want[i].bundleID);
        EXPECT_EQ(items[i].paths, want[i].paths);
    }
}

// MARK: Names that are not text

namespace {

// The reason given for every location whose path holds a name that is not UTF-8.
const QString kNotUtf8 = QStringLiteral("имя файла не в кодировке UTF-8, Kalvoro не может с ним работать");

// A Chrome home with a readable "Default" and a profile whose folder name is not UTF-8, and a Firefox
// profile likewise; the odd profiles' files as raw paths.
struct OddProfiles {
    Layout L;
    QByteArray chrome, firefox; // the odd profile folders
    // Files are written under readable names and then renamed to raw bytes, because QString paths
    // cannot create such names. The raw paths are kept for lstat-based checks.
    explicit OddProfiles(const Fixture& fx) : L(fx) {
        Fixture::writeFile(L.def + "/History", 4096);
        Fixture::writeFile(L.chrome + "/odd/History", 9000);
        Fixture::writeFile(L.chrome + "/odd/Network/Cookies", 3000);
        Fixture::writeFile(L.chrome + "/odd/Cache/Cache_Data/f_000001", 20000);
        Fixture::writeFile(L.ff + "/odd/places.sqlite", 6000);
        Fixture::writeFile(L.ff + "/odd/cookies.sqlite", 300);
        chrome = renamedTo(L.chrome + "/odd", "Profile \xff\xfe");
        // A readable Default with a history is created as well, so the Chrome history item mixes
        // an erasable location with one that is not.
        firefox = renamedTo(L.ff + "/odd", "ab\xc3.default");
    }
};

} // namespace

TEST(PrivacyScan, ProfilesWhoseNamesAreNotUtf8CountWithTheirFiles) {
    Fixture fx;
    const OddProfiles odd(fx);
    const QString chromeShown = QFile::decodeName(odd.chrome), ffShown = QFile::decodeName(odd.firefox);
    // Decoding replaces the bad bytes with U+FFFD, so the shown text no longer names the folder on
    // disk.
    ASSERT_TRUE(chromeShown.contains(QChar::ReplacementCharacter));
    ASSERT_TRUE(ffShown.contains(QChar::ReplacementCharacter));

    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    ASSERT_EQ(ids(items), (QStringList{"Chrome|История", "Chrome|Cookies", "Chrome|Кэш", "Firefox|История",
                                       "Firefox|Cookies"}));
    EXPECT_EQ(items[0].note, "Посещённые сайты и загрузки во всех профилях (2)");
    // Shown with the replacement mark, measured on the bytes.
    EXPECT_EQ(items[0].paths, (QStringList{odd.L.def + "/History", chromeShown + "/History"}));
    // Paths are shown as decoded text, but the size is measured on the raw bytes.
    EXPECT_EQ(items[0].size, Fixture::blocksOf(odd.L.def + "/History") + blocksAt(odd.chrome + "/History"));
    EXPECT_EQ(items[1].paths, QStringList{chromeShown + "/Network/Cookies"});
    EXPECT_EQ(items[1].size, blocksAt(odd.chrome + "/Network/Cookies"));
    EXPECT_EQ(items[2].paths, QStringList{chromeShown + "/Cache"});
    EXPECT_EQ(items[2].size, blocksAt(odd.chrome + "/Cache/Cache_Data/f_000001"));
    EXPECT_EQ(items[3].paths, QStringList{ffShown + "/places.sqlite"});
    EXPECT_EQ(items[3].size, blocksAt(odd.firefox + "/places.sqlite"));
    EXPECT_EQ(items[4].paths, QStringList{ffShown + "/cookies.sqlite"});
    EXPECT_EQ(items[4].size, blocksAt(odd.firefox + "/cookies.sqlite"));
    // What lies under the odd names is told apart: every erase refuses it.
    EXPECT_EQ(items[0].unerasable, blocksAt(odd.chrome + "/History"));
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(items[i].unerasable, items[i].size) << i;
}

TEST(PrivacyErase, TracesInProfilesWhoseNamesAreNotUtf8FailClearlyAndStay) {
    Fixture fx;
    const OddProfiles odd(fx);
    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    ASSERT_EQ(items.size(), 5);

    qint64 erased = -1;
    // Two histories in one trace: the line names the profile's folder of the one that stayed.
    EXPECT_EQ(Privacy::erase(items, &erased),
              (QStringList{"Chrome, История: History (" + shownPath(QFile::decodeName(odd.chrome)) + "): " + kNotUtf8,
                           "Chrome, Cookies: Cookies: " + kNotUtf8,
                           "Chrome, Кэш: Cache: " + kNotUtf8, "Firefox, История: places.sqlite: " + kNotUtf8,
                           "Firefox, Cookies: cookies.sqlite: " + kNotUtf8}));
    // Only the readable profile's history went, and only it is counted.
    EXPECT_FALSE(QFileInfo::exists(odd.L.def + "/History"));
    // Only the readable history is counted: the item size minus the blocks left under the odd
    // name.
    EXPECT_EQ(erased, items[0].size - blocksAt(odd.chrome + "/History"));
    for (const QByteArray& p :
         {odd.chrome + "/History", odd.chrome + "/Network/Cookies", odd.chrome + "/Cache/Cache_Data/f_000001",
          odd.firefox + "/places.sqlite", odd.firefox + "/cookies.sqlite"})
        EXPECT_TRUE(existsAt(p)) << p.constData();

    const QList<Entry> log = journal(fx.home());
    // Six entries: one erased for the readable history and five refusals.
    ASSERT_EQ(log.size(), 6);
    for (const Entry& e : log) {
        if (e.path == odd.L.def + "/History") {
            EXPECT_EQ(e.kind, "erased");
            continue;
        }
        EXPECT_EQ(e.kind, "refused") << qPrintable(e.path);
        EXPECT_EQ(e.note, kNotUtf8);
    }
}

TEST(PrivacyErase, ProfileThatShowsLikeAReadableOneFailsClearly) {
    Fixture fx;
    const Layout L(fx);
    Fixture::writeFile(L.chrome + "/a/History", 4096);
    Fixture::writeFile(L.chrome + "/b/History", 8192);
    // Not UTF-8, and a readable name holding the replacement mark itself: both show as "Profile �".
    const QByteArray odd = renamedTo(L.chrome + "/a", "Profile \xff");
    // A readable name that per the comment above holds the replacement mark; once decoded it shows
    // the same as the name above.
    const QByteArray readable = renamedTo(L.chrome + "/b", "Profile \xef\xbf\xbd");
    const QString shown = QFile::decodeName(readable) + "/History";
    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].note, "Посещённые сайты и загрузки во всех профилях (2)");
    // The two locations show as identical strings.
    EXPECT_EQ(items[0].paths, (QStringList{shown, shown}));
    EXPECT_EQ(items[0].size, blocksAt(odd + "/History") + blocksAt(readable + "/History"));

    // The text names both: neither is erased through it, and each fails clearly.
    qint64 erased = -1;
    const QString line = "Chrome, История: History: " + kNotUtf8;
    // Since the text cannot tell the two folders apart, erase refuses both with the not-UTF-8
    // reason rather than removing whichever the text resolves to.
    EXPECT_EQ(Privacy::erase(items, &erased), (QStringList{line, line}));
    EXPECT_EQ(erased, 0);
    EXPECT_TRUE(existsAt(readable + "/History"));
    EXPECT_TRUE(existsAt(odd + "/History"));
    const QList<Entry> log = journal(fx.home());
    ASSERT_EQ(log.size(), 2);
    for (const Entry& e : log) {
        EXPECT_EQ(e.kind, "refused");
        EXPECT_EQ(e.note, kNotUtf8);
    }
}

TEST(PrivacyErase, ProfileGoneBetweenScanAndEraseIsNeverReportedErased) {
    Fixture fx;
    const OddProfiles odd(fx);
    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    ASSERT_EQ(ids(items).first(), "Chrome|История");
    // Both Chrome profiles go away after the scan (the browser removed them).
    ASSERT_TRUE(QDir(odd.L.def).removeRecursively());
    // The odd profile is removed through its raw path, since no QString path reaches it.
    ASSERT_EQ(removeItemAt(AT_FDCWD, odd.chrome.constData()), 0);
    ASSERT_FALSE(existsAt(odd.chrome));

    qint64 erased = -1;
    // The readable profile is reported missing. The odd one keeps the not-UTF-8 reason even though
    // it is gone, so it is never counted as erased and the total stays 0.
    EXPECT_EQ(Privacy::erase({items[0]}, &erased),
              (QStringList{"Chrome, История: History (" + shownPath(odd.L.def) + "): файла уже нет на месте",
                           "Chrome, История: History (" + shownPath(QFile::decodeName(odd.chrome)) + "): " + kNotUtf8}));
    EXPECT_EQ(erased, 0);
}

TEST(PrivacyErase, ProfilesWithUnusualTextNamesAreFoundAndErased) {
    // Trailing and doubled spaces, a tab, Cyrillic letters and parentheses are all valid UTF-8 and
    // must be found and erased like any other name.
    const char* names[] = {"Profile 1 ", "Profile  Ёлка и ёж", "Profile \t№ 2", "Profile Профиль (копия)"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Fixture fx;
        const Layout L(fx);
        const QString profile = L.chrome + u'/' + QString::fromUtf8(name);
        const QString ffProfile = L.ff + QStringLiteral("/Мой профиль ") + QString::fromUtf8(name);
        const QStringList files{profile + "/History", profile + "/Network/Cookies",
                                profile + "/Code Cache/js/x", ffProfile + "/places.sqlite",
                                ffProfile + "/cookies.sqlite-wal"};
        qint64 total = 0;
        for (const QString& f : files)
            total += Fixture::blocksOf(Fixture::writeFile(f, 5000));

        const QList<PrivacyItem> items = Privacy::scan(fx.home());
        ASSERT_EQ(ids(items), (QStringList{"Chrome|История", "Chrome|Cookies", "Chrome|Кэш",
                                           "Firefox|История", "Firefox|Cookies"}));
        EXPECT_EQ(items[0].paths, QStringList{profile + "/History"});
        // A cache folder is listed as the folder, not as the file nested two levels inside it.
        EXPECT_EQ(items[2].paths, QStringList{profile + "/Code Cache"});
        qint64 found = 0;
        for (const PrivacyItem& i : items)
            found += i.size;
        // Every file written is counted exactly once across all items.
        EXPECT_EQ(found, total);

        qint64 erased = -1;
        EXPECT_EQ(Privacy::erase(items, &erased), QStringList());
        // Everything is erased without problems, and the total equals what was written.
        EXPECT_EQ(erased, total);
        for (const QString& f : files)
            EXPECT_FALSE(QFileInfo::exists(f)) << qPrintable(f);
    }
}

// A profile that is a link to another profile of the same browser reaches the same files a second
// time: each is listed where it was found, but counted once, as the erase can take it only once.
TEST(PrivacyScan, ATraceReachedTwiceThroughALinkedProfileCountsOnce) {
    struct Case {
        const char* what;
        QString real, link, file, id;
    };
    Fixture fx;
    const Layout L(fx);
    const QList<Case> cases = {
        {"Firefox", L.ff + "/abc.default", L.ff + "/zz.link", "places.sqlite", "Firefox|История"},
        {"Chrome", L.def, L.chrome + "/Profile 9", "History", "Chrome|История"},
        {"Chrome cache", L.def, L.chrome + "/Profile 9", "Cache/data", "Chrome|Кэш"},
    };
    for (const Case& c : cases) {
        Fixture::writeFile(c.real + u'/' + c.file, 40000);
        // The two Chrome cases share Default and Profile 9, so the link is made only once.
        if (!QFileInfo(c.link).isSymLink()) Fixture::symlink(c.real, c.link);
    }
    const QList<PrivacyItem> items = Privacy::scan(fx.home());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto it = std::find_if(items.begin(), items.end(), [&](const PrivacyItem& i) { return i.id() == c.id; });
        ASSERT_NE(it, items.end());
        // The first component of the file name is the listed location, for example Cache for
        // Cache/data; it is listed under both the real profile and the link.
        EXPECT_TRUE(it->paths.contains(c.real + u'/' + c.file.section(u'/', 0, 0)));
        EXPECT_TRUE(it->paths.contains(c.link + u'/' + c.file.section(u'/', 0, 0)));
        // Size counts the file once, though two listed paths reach it.
        EXPECT_EQ(it->size, Fixture::blocksOf(c.real + u'/' + c.file));
    }
    // What the erase takes is what was shown.
    qint64 shown = 0;
    for (const PrivacyItem& i : items)
        shown += i.size;
    qint64 erased = -1;
    Privacy::erase(items, &erased);
    // The erase reaches each file once, so its total matches the sum the items showed.
    EXPECT_EQ(erased, shown);
}
