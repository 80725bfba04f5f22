/*
 * Tests the application uninstaller's two searches: listApps, which walks the system and home
 * applications folders into InstalledApp records with names, versions, sizes and last-use dates,
 * and leftovers, which picks out the Library items that belong to one such record. Each test
 * builds a throwaway tree through Fixture, calls the code under test and compares its answers with
 * results worked out by hand or by du. Some tests hook the platform's directory reads to watch
 * which threads list folders or to cancel a walk midway. That hook is process-wide, so a guard
 * object or an explicit call clears it before the test ends. A last group checks
 * Platform::parseStrings on the text forms of strings files.
 */
#include "AppUninstaller.h"
#include "Fixture.h"
#include "OneCore.h"
#include "Platform/AppRegistry.h"
#include "Platform/Plist.h"
#include "PlistReads.h"
#include "Unprivileged.h"
#include "WalkFaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <sched.h>
#include <set>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Keeps the names in the order listApps returned them, so comparing these lists also checks the
// ordering.
QStringList names(const QList<InstalledApp>& apps) {
    QStringList out;
    for (const InstalledApp& a : apps)
        out << a.name;
    return out;
}

// The progress object is thrown away here, so tests that check counters, cancels or reported
// folders call listApps with their own progress.
QList<InstalledApp> list(const Fixture& fx) {
    ScanProgress progress;
    return AppUninstaller::listApps(fx.home(), progress);
}

// Returns a pointer into the given list, which is valid only while that list lives. It returns the
// first record with the identifier, or null when no record has it; tests use null to assert that a
// bundle was left out.
const InstalledApp* byID(const QList<InstalledApp>& apps, const QString& id) {
    for (const InstalledApp& a : apps)
        if (a.bundleID == id) return &a;
    return nullptr;
}

// A plain Info.plist written as given (makeApp always sets CFBundleName to the file name).
QString bundleWithInfo(const QString& path, const QVariantMap& info,
                       Fixture::PlistFormat format = Fixture::PlistFormat::xml) {
    // Writes only Info.plist with exactly these keys and no executable, unlike makeApp, which also
    // adds CFBundleName.
    Fixture::writePlist(path + "/Contents/Info.plist", info, format);
    return path;
}

// Gives an item a name whose bytes are not UTF-8 (the fixture helpers work on text).
void renameToBytes(const QString& from, const QByteArray& to) {
    // Uses the C rename on byte paths because a QString target could not hold a name that is not
    // valid UTF-8. ASSERT_EQ inside a void helper returns only from this helper, so the calling
    // test carries on after a failed rename.
    ASSERT_EQ(::rename(QFile::encodeName(from).constData(), to.constData()), 0);
}

// While it lives, the first folder listing after `count` files were counted cancels `progress`.
class CancelAfterCounted {
  public:
    // Keeps the target and the threshold in function-local statics because the hook is a plain
    // function pointer and cannot carry state. A second live instance would overwrite both, and
    // its destructor would remove the hook from under the first.
    CancelAfterCounted(ScanProgress& progress, int count) {
        watched() = &progress;
        threshold() = count;
        Platform::setReadEntriesHookForTesting(&read);
    }
    // Removes the hook before clearing the pointer, so no directory read that starts during
    // teardown can cancel through a progress object the test is about to destroy.
    ~CancelAfterCounted() {
        Platform::setReadEntriesHookForTesting(nullptr);
        watched() = nullptr;
    }
    CancelAfterCounted(const CancelAfterCounted&) = delete;
    CancelAfterCounted& operator=(const CancelAfterCounted&) = delete;

  private:
    // Atomic because the hook runs on whichever walk threads read folders, concurrently with the
    // test thread that sets and clears it.
    static std::atomic<ScanProgress*>& watched() {
        static std::atomic<ScanProgress*> p{nullptr};
        return p;
    }
    static std::atomic<int>& threshold() {
        static std::atomic<int> n{0};
        return n;
    }
    // Checks the counter before every directory read, so the cancel lands inside a running size
    // walk. With a threshold of 3, the first read after files() reaches 3 calls cancel; that read
    // still returns real entries, and the walk sees the cancel only afterwards.
    static long read(int fd, char* buffer, size_t length) {
        if (ScanProgress* p = watched().load(); p && p->files() >= threshold().load()) p->cancel();
        // Reads the entries with the getdents64 system call directly, so the hooked reader still
        // gets a normal listing.
        return ::syscall(SYS_getdents64, fd, buffer, length);
    }
};

} // namespace

// MARK: Listing

TEST(ListApps, FindsBundlesInBothFoldersAndOrdinarySubfolders) {
    // The bundles sit at three depths under the system folder and one under the home folder. All
    // four are expected, sorted by name, which shows that ordinary subfolders are walked into at
    // any depth.
    Fixture fx;
    Fixture::makeApp(fx.rootPath("/Applications/Editor.app"), "com.example.editor");
    Fixture::makeApp(fx.rootPath("/Applications/Utilities/Console Tool.app"), "org.example.console");
    Fixture::makeApp(fx.rootPath("/Applications/Vendor/Deep/Deeper.app"), "org.example.deeper");
    Fixture::makeApp(fx.homePath("Applications/Mine.app"), "me.example.mine");
    EXPECT_EQ(names(list(fx)), (QStringList{"Console Tool", "Deeper", "Editor", "Mine"}));
}

namespace {
// Discovery order worked out by hand: entries in listing order, a folder walked into where it is met.
void discoveryOrder(const std::string& dir, QStringList& out) {
    // Rebuilds by hand the order the test expects from listApps. Entries come in the order the
    // kernel lists them, names starting with a dot are skipped, and so is anything that is not a
    // real folder. A folder ending in .app is taken as a bundle without going inside; any other
    // folder is walked into at once, depth first.
    Platform::DirReader reader(AT_FDCWD, dir.c_str());
    const char* name;
    unsigned char type;
    while (reader.next(name, type)) {
        struct stat st;
        // AT_SYMLINK_NOFOLLOW makes a link to a folder count as a link, so linked folders are
        // never walked into here.
        if (name[0] == '.' || ::fstatat(reader.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        const std::string path = dir + "/" + name;
        if (QByteArray(name).endsWith(".app"))
            out << QFile::decodeName(path.c_str());
        else
            discoveryOrder(path, out);
    }
}
} // namespace

// Bundles of one name keep the order they were found in, however many threads list the folders.
TEST(ListApps, EqualNamesKeepDiscoveryOrder) {
    Fixture fx;
    const QString apps = fx.rootPath("/Applications");
    // The fixed seed makes the random tree the same on every run, while its shape still varies in
    // depth and breadth.
    QRandomGenerator rng(1213);
    QStringList folders{Fixture::mkdirs(apps)};
    // Each new folder goes under a randomly chosen earlier one, giving 41 folders in all, the
    // applications folder included.
    for (int i = 0; i < 40; ++i)
        folders << Fixture::mkdirs(folders[rng.bounded(int(folders.size()))] + "/v" + QString::number(i));
    // Only folders 0 to 39 get a Same.app, so the last folder created stays empty. Each copy has
    // its own identifier, but all of them share the shown name.
    for (int i = 0; i < 40; ++i)
        Fixture::makeApp(folders[i] + "/Same.app", "com.example.same" + QString::number(i));
    QStringList expected;
    discoveryOrder(QFile::encodeName(apps).toStdString(), expected);
    // Guards the hand-made order itself: it must find all 40 copies, or the comparison below would
    // prove nothing.
    ASSERT_EQ(expected.size(), 40);
    // Three rounds because thread scheduling differs from run to run, and each round must
    // reproduce exactly the same discovery order.
    for (int round = 0; round < 3; ++round) {
        QStringList found;
        for (const InstalledApp& a : list(fx))
            found << a.url;
        EXPECT_EQ(found, expected) << "round " << round;
    }
}

TEST(ListApps, UnreadableFoldersAreReported) {
    Fixture fx;
    const QString apps = fx.rootPath("/Applications");
    Fixture::makeApp(apps + "/Editor.app", "com.example.editor");
    Fixture::makeApp(apps + "/Vendor/Hidden Tool.app", "com.example.tool");
    // While this object lives, reading Vendor fails with EIO, as the expected report below shows.
    WalkFaults::FailingFolder failing(apps + "/Vendor");
    ScanProgress progress;
    EXPECT_EQ(names(AppUninstaller::listApps(fx.home(), progress)), QStringList{"Editor"});
    // The failure is reported with the folder's path and its error number, and the bundle inside
    // is missing from the list rather than making the whole listing fail.
    EXPECT_EQ(progress.unreadable(), (QList<ScanProgress::Unreadable>{{apps + "/Vendor", EIO}}));
}

TEST(ListApps, LeavesOutWhatCannotBeJudged) {
    Fixture fx;
    const QString apps = fx.rootPath("/Applications");
    Fixture::makeApp(apps + "/Kept.app", "com.example.kept");
    Fixture::makeApp(apps + "/Safari.app", "com.apple.Safari");
    // The identifier test is case-sensitive, so this identifier is kept while the lowercase
    // com.apple one above is left out.
    Fixture::makeApp(apps + "/Odd Case.app", "Com.Apple.NotReally"); // the test is case-sensitive
    Fixture::makeApp(apps + "/NoID.app", "");
    Fixture::makeApp(apps + "/.Hidden.app", "com.example.hidden");
    Fixture::makeApp(apps + "/.hidden folder/InHidden.app", "com.example.inhidden");
    // A bundle nested inside another bundle is not listed, because bundles are never walked into.
    Fixture::makeApp(apps + "/Kept.app/Contents/Helpers/Inner.app", "com.example.inner");
    Fixture::makeApp(apps + "/Plugin.bundle/Contents/Inside.app", "com.example.insidebundle");
    Fixture::makeApp(apps + "/Upper.APP", "com.example.upper");
    // Identifiers that hold a slash or a double dot are left out, as the expected list shows.
    Fixture::makeApp(apps + "/Slash.app", "com.example/../evil");
    Fixture::makeApp(apps + "/Dots.app", "com.example..dots");
    // Empty, cut-off, unparsable and non-dictionary Info.plist files, and an identifier stored as
    // a number, each leave their bundle out instead of failing the listing.
    Fixture::writeFile(apps + "/Empty.app/Contents/Info.plist", QByteArray());
    Fixture::writeFile(apps + "/Damaged.app/Contents/Info.plist",
                       QByteArray("<?xml version=\"1.0\"?><plist><dict><key>"));
    Fixture::writeFile(apps + "/Garbage.app/Contents/Info.plist",
                       QByteArray("bplist00\xff\xff\x01\x02garbage", 20));
    Fixture::writeFile(apps + "/NotDict.app/Contents/Info.plist",
                       QByteArray("<?xml version=\"1.0\"?><plist><array><string>x</string></array></plist>"));
    bundleWithInfo(apps + "/NumberID.app", {{"CFBundleIdentifier", 42}});
    Fixture::writeFile(apps + "/File.app", 100); // a file named like an application
    // Links are not followed. Link.app is not listed again, and Util appears once, from its real
    // folder.
    Fixture::symlink(apps + "/Kept.app", apps + "/Link.app");
    Fixture::symlink(apps + "/Utilities", apps + "/LinkedFolder");
    Fixture::makeApp(apps + "/Utilities/Util.app", "com.example.util");
    // A bundle whose Info.plist is a pipe must not hang the listing.
    Fixture::mkdirs(apps + "/Pipe.app/Contents");
    // Opening a FIFO for reading blocks until a writer opens it, so a reader that opened this file
    // in blocking mode would stall the whole listing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(apps + "/Pipe.app/Contents/Info.plist").constData(), 0644), 0);

    const QList<InstalledApp> found = list(fx);
    // Of the twenty or so entries, only these three pass every check.
    EXPECT_EQ(names(found), (QStringList{"Kept", "Odd Case", "Util"}));
}

// Bundles (and folders above them) whose names are not valid UTF-8 are listed like any other, read and
// measured on their bytes, shown with the replacement mark. Names that show alike are left out, both:
// no text could tell which one the uninstaller would act on.
TEST(ListApps, BundlesWhoseNamesAreNotUtf8AreListedUnlessTheyShowAlike) {
    Fixture fx;
    const QString apps = fx.rootPath("/Applications");
    const QByteArray raw = QFile::encodeName(apps);
    // The replacement mark in UTF-8. It is used to build a readable name that shows the same as a
    // name holding an invalid byte.
    const QByteArray mark("\xef\xbf\xbd");
    struct Case {
        const char* what;
        QByteArray path; // below the applications folder
        QString id;
        bool listed;
    };
    // Five cases are expected in the list, namely those with listed set to true, which matches the
    // found.size() check at the end. Both pairs that show alike are left out.
    const QList<Case> cases = {
        {"latin-1", "Bad\xff.app", "com.example.bad", true},
        {"in a folder whose name is not UTF-8", "Vendor\xfe/InBad.app", "com.example.inbad", true},
        {"line break, colon, lone continuation byte", "Line\nbreak:\x80.app", "com.example.line", true},
        {"overlong encoding of a slash", "Over\xc0\xaf.app", "com.example.over", true},
        {"beside a readable look-alike", "Tw\xff.app", "com.example.twodd", false},
        {"the readable look-alike", "Tw" + mark + ".app", "com.example.twreadable", false},
        {"two odd names that show alike (1)", "X\xfe.app", "com.example.x1", false},
        {"two odd names that show alike (2)", "X\xff.app", "com.example.x2", false},
        {"localised", "Loc\xe9.app", "com.example.loc", true},
    };
    // Each bundle is built under one readable staging name, because the fixture helpers take text,
    // and is then renamed to its byte name. The next case can reuse the staging name only because
    // the rename moved the previous bundle away.
    for (const Case& c : cases) {
        const QString staging = apps + "/staging.app";
        // The display name is the last part of the identifier, so for example com.example.bad
        // shows as "bad". The checks below expect exactly that name.
        Fixture::makeApp(staging, c.id, {{"CFBundleDisplayName", QString(c.id).section(u'.', -1)}});
        // Its executable was read after it was installed: a last use to read on the bundle's bytes.
        Fixture::setTimes(staging + "/Contents/MacOS/staging", QDateTime::currentDateTimeUtc().addDays(-30),
                          QDateTime::currentDateTimeUtc().addDays(-2));
        // Only the case with a folder above its bundle has a slash. Its byte-named folder is made
        // first, and the return value of mkdir is not checked.
        const qsizetype slash = c.path.indexOf('/');
        if (slash > 0) ::mkdir((raw + '/' + c.path.left(slash)).constData(), 0755);
        renameToBytes(staging, raw + '/' + c.path);
    }
    // The strings file is written under a readable path and then moved into the byte-named
    // bundle's ru.lproj folder. The expected name shows that this bundle's localised name comes
    // from that file.
    Fixture::writeFile(fx.rootPath("/Applications/staging/InfoPlist.strings"),
                       QString("\"CFBundleDisplayName\" = \"Локальная\";\n").toUtf8());
    ::mkdir((raw + "/Loc\xe9.app/Contents/Resources").constData(), 0755);
    ::mkdir((raw + "/Loc\xe9.app/Contents/Resources/ru.lproj").constData(), 0755);
    renameToBytes(apps + "/staging/InfoPlist.strings", raw + "/Loc\xe9.app/Contents/Resources/ru.lproj/InfoPlist.strings");
    ::rmdir(QFile::encodeName(apps + "/staging").constData());

    const QList<InstalledApp> found = list(fx);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const InstalledApp* app = byID(found, c.id);
        ASSERT_EQ(app != nullptr, c.listed);
        if (!app) continue;
        const QByteArray path = raw + '/' + c.path;
        // The path is decoded the same way the listing shows it, so invalid bytes come out as
        // replacement marks. That is why the look-alike pairs cannot be told apart as text.
        EXPECT_EQ(app->url, QFile::decodeName(path));
        EXPECT_EQ(app->name, c.id == "com.example.loc" ? QStringLiteral("Локальная") : c.id.section(u'.', -1));
        LinkRegistry links;
        // The size must equal a fresh allocatedSizeAt measurement on the raw byte path, which
        // shows the bundle was measured on its bytes and not on the decoded text.
        EXPECT_EQ(app->size, allocatedSizeAt(AT_FDCWD, path.constData(), links));
        EXPECT_GT(app->size, 0);
        EXPECT_TRUE(app->lastUsed.has_value());
    }
    EXPECT_EQ(found.size(), 5);
}

TEST(ListApps, BinaryInfoPlistIsRead) {
    Fixture fx;
    Fixture::makeApp(fx.rootPath("/Applications/Bin.app"), "com.example.bin",
                     {{"CFBundleShortVersionString", "2.1"}}, Fixture::PlistFormat::binary);
    const auto apps = list(fx);
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps[0].bundleID, "com.example.bin");
    // The short version is read from a binary Info.plist as well as from an XML one.
    EXPECT_EQ(apps[0].version, std::optional<QString>("2.1"));
}

TEST(ListApps, DisplayNameRule) {
    struct Case {
        const char* file;
        QVariantMap info;
        const char* expected;
    };
    // A display name that is not a string gives way to CFBundleName. If neither is a string, the
    // bundle's file name without .app is used, as it is when the dictionary is empty. An empty
    // display name is still a string, so it is kept as an empty name.
    const QList<Case> cases = {
        {"A.app", {{"CFBundleDisplayName", "Shown"}, {"CFBundleName", "Named"}}, "Shown"},
        {"B.app", {{"CFBundleDisplayName", 7}, {"CFBundleName", "Named B"}}, "Named B"},
        {"C.app", {{"CFBundleDisplayName", 7}, {"CFBundleName", 8}}, "C"},
        {"D.app", {}, "D"},
        {"E.app", {{"CFBundleDisplayName", ""}, {"CFBundleName", "Named E"}}, ""},
    };
    Fixture fx;
    for (int i = 0; i < cases.size(); ++i) {
        QVariantMap info = cases[i].info;
        // Each case gets its own identifier so that byID can find it, because bundleWithInfo
        // writes only the keys given.
        info.insert("CFBundleIdentifier", QString("com.example.case%1").arg(i));
        bundleWithInfo(fx.rootPath("/Applications/") + cases[i].file, info);
    }
    const auto apps = list(fx);
    for (int i = 0; i < cases.size(); ++i) {
        const InstalledApp* a = byID(apps, QString("com.example.case%1").arg(i));
        ASSERT_NE(a, nullptr) << cases[i].file;
        EXPECT_EQ(a->name, QString::fromUtf8(cases[i].expected)) << cases[i].file;
    }
}

TEST(ListApps, LocalisedNamesFromStringsFiles) {
    Fixture fx;
    const QString apps = fx.rootPath("/Applications");
    // Russian text strings in UTF-16 with a byte-order mark win over the dictionary.
    const QString a =
        Fixture::makeApp(apps + "/Calc.app", "com.example.calc", {{"CFBundleDisplayName", "Calculator"}});
    // The text mixes a block comment, a line comment, escaped quotes and an unquoted key and
    // value. All of these forms must be parsed.
    const QString text =
        QStringLiteral("/* comment */\n\"CFBundleDisplayName\" = \"Калькулятор \\\"Про\\\"\";\n"
                       "// line comment\nCFBundleName = Calc;\n");
    // Builds UTF-16 little-endian by hand: the byte-order mark, then each 16-bit unit with its low
    // byte first. Every character here fits in one unit.
    QByteArray utf16("\xFF\xFE", 2);
    for (QChar c : text) {
        utf16.append(char(c.unicode() & 0xff));
        utf16.append(char(c.unicode() >> 8));
    }
    Fixture::writeFile(a + "/Contents/Resources/ru.lproj/InfoPlist.strings", utf16);
    // A binary property list as strings file, found through the development region.
    const QString b =
        Fixture::makeApp(apps + "/Notes.app", "com.example.notes",
                         {{"CFBundleDevelopmentRegion", "de"}, {"CFBundleDisplayName", "Notes"}});
    // This strings file is a binary property list, and it is found only through
    // CFBundleDevelopmentRegion, under de.lproj.
    Fixture::writePlist(b + "/Contents/Resources/de.lproj/InfoPlist.strings",
                        {{"CFBundleDisplayName", "Notizen"}}, Fixture::PlistFormat::binary);
    // UTF-8 strings with only CFBundleName localised: the dictionary's display name still comes first
    // only when the strings file has no display name of its own.
    const QString c = Fixture::makeApp(apps + "/Mail Pro.app", "com.example.mailpro");
    Fixture::writeFile(c + "/Contents/Resources/ru.lproj/InfoPlist.strings",
                       QString("\"CFBundleName\" = \"Почта Про\";").toUtf8());
    // A damaged strings file is ignored.
    const QString d =
        Fixture::makeApp(apps + "/Broken.app", "com.example.broken", {{"CFBundleDisplayName", "Broken"}});
    Fixture::writeFile(d + "/Contents/Resources/ru.lproj/InfoPlist.strings",
                       QByteArray("\"CFBundleDisplayName\" = "));
    // A development region that tries to leave the bundle is not used as a path.
    const QString e = Fixture::makeApp(apps + "/Escape.app", "com.example.escape",
                                       {{"CFBundleDevelopmentRegion", "../../../x"}});
    // If the region value were used as a path, this file outside Contents would supply the name
    // "Escaped". The expected name "Escape" shows that it does not.
    Fixture::writeFile(e + "/x.lproj/InfoPlist.strings", QByteArray("\"CFBundleName\" = \"Escaped\";"));

    const auto found = list(fx);
    // Expectations in case order: escaped quotes decoded, the region's binary strings file used,
    // CFBundleName localised, the damaged file ignored in favour of the dictionary, and the
    // escaping region ignored in favour of the file name.
    EXPECT_EQ(byID(found, "com.example.calc")->name, QStringLiteral("Калькулятор \"Про\""));
    EXPECT_EQ(byID(found, "com.example.notes")->name, "Notizen");
    EXPECT_EQ(byID(found, "com.example.mailpro")->name, QStringLiteral("Почта Про"));
    EXPECT_EQ(byID(found, "com.example.broken")->name, "Broken");
    EXPECT_EQ(byID(found, "com.example.escape")->name, "Escape");
}

TEST(ListApps, SizesByTheSizeRuleWithLinksOncePerBundle) {
    Fixture fx;
    const QString a = Fixture::makeApp(fx.rootPath("/Applications/Big.app"), "com.example.big");
    Fixture::writeFile(a + "/Contents/Resources/data.bin", 300000);
    Fixture::hardLink(a + "/Contents/Resources/data.bin", a + "/Contents/Resources/same.bin");
    Fixture::symlink("/usr/bin", a + "/Contents/Resources/link");
    const QString b = Fixture::makeApp(fx.homePath("Applications/Twin.app"), "com.example.twin");
    Fixture::hardLink(a + "/Contents/Resources/data.bin", b + "/Contents/data.bin");

    QProcess du;
    // du -s -B1 prints the allocated bytes of the whole tree, then a tab, then the path. The first
    // field is the total, and it counts the hard link once.
    du.start("du", {"-s", "-B1", a});
    du.waitForFinished();
    const qint64 duBytes = du.readAllStandardOutput().split('\t').value(0).toLongLong();

    ScanProgress progress;
    const auto apps = AppUninstaller::listApps(fx.home(), progress);
    ASSERT_EQ(apps.size(), 2);
    const InstalledApp* big = byID(apps, "com.example.big");
    const InstalledApp* twin = byID(apps, "com.example.twin");
    // du counts the bundle folders themselves too; the size rule counts regular files only.
    qint64 folders = 0;
    // du also counts the blocks of the four bundle folders, while the size rule counts regular
    // files only. Subtracting those folders' blocks gives what listApps should report.
    for (const QString& d : {a, a + "/Contents", a + "/Contents/MacOS", a + "/Contents/Resources"})
        folders += Fixture::blocksOf(d);
    EXPECT_EQ(big->size, duBytes - folders);
    // The hard link is counted in each bundle: registries do not span bundles.
    EXPECT_GE(twin->size, Fixture::blocksOf(a + "/Contents/Resources/data.bin"));
    // files() counts the bundles listed, two here, not the files inside them, and bytes() is the
    // sum of both reported sizes. The phase text is empty once the listing is over.
    EXPECT_EQ(progress.files(), 2);
    EXPECT_EQ(progress.bytes(), big->size + twin->size);
    EXPECT_EQ(progress.phase(), QString());
}

namespace {
// The threads that list folders while the hook is in place.
std::mutex listingLock;
// A global set, shared by the hook and the test, that collects the distinct threads which read
// folders while the hook is in place.
std::set<std::thread::id> listingThreads;
// Walk threads may call this concurrently, so the set is updated only under the lock, and the real
// directory read happens outside it.
long recordListingThread(int fd, char* buffer, size_t length) {
    {
        std::lock_guard g(listingLock);
        listingThreads.insert(std::this_thread::get_id());
    }
    return ::syscall(SYS_getdents64, fd, buffer, length);
}
} // namespace

TEST(ListApps, ThreadsFollowTheCoresTheProcessMayRunOn) {
    // Counts the cores in the process's affinity mask. The number of judging threads is expected
    // to follow this count, not the machine's total.
    const int cores = PinnedToOneCore::allowedCores();
    ASSERT_GT(cores, 0);
    Fixture fx;
    for (int i = 0; i < 12; ++i) {
        const QString app = Fixture::makeApp(fx.rootPath(QString("/Applications/App%1.app").arg(i)),
                                             QString("com.example.app%1").arg(i));
        Fixture::writeFile(app + "/Contents/Resources/data.bin", 5000 * (i + 1));
    }
    // The unpinned listing is the baseline that the pinned listing must reproduce, bundle for
    // bundle.
    const QList<InstalledApp> free = list(fx);
    ASSERT_EQ(free.size(), 12);
    {
        PinnedToOneCore pin;
        ASSERT_TRUE(pin.pinned());
        // Clears the hook even if an ASSERT below ends the scope early, so no later test inherits
        // it.
        struct Unhook {
            ~Unhook() { Platform::setReadEntriesHookForTesting(nullptr); }
        } unhook;
        EXPECT_EQ(AppUninstaller::judgingThreads(), 1);
        // The set is global and may hold threads from an earlier test, so it is emptied before
        // recording.
        listingThreads.clear();
        Platform::setReadEntriesHookForTesting(recordListingThread);
        const QList<InstalledApp> pinned = list(fx);
        // The hook is removed before the set is read, so no late read can change the set during
        // the comparison.
        Platform::setReadEntriesHookForTesting(nullptr);
        // Every bundle judged and measured on the calling thread, with the same answers.
        EXPECT_EQ(listingThreads, std::set<std::thread::id>{std::this_thread::get_id()});
        ASSERT_EQ(pinned.size(), free.size());
        for (qsizetype i = 0; i < free.size(); ++i) {
            EXPECT_EQ(pinned[i].url, free[i].url);
            EXPECT_EQ(pinned[i].size, free[i].size) << qPrintable(free[i].url);
        }
    }
    // Once the pin is released, the thread count follows the allowed cores clamped to between 1
    // and 8. For example, 12 cores give 8 threads and 4 cores give 4.
    EXPECT_EQ(AppUninstaller::judgingThreads(), std::clamp(cores, 1, 8));
}

TEST(ListApps, SortedByNameStablyWithoutLetterCase) {
    Fixture fx;
    Fixture::makeApp(fx.rootPath("/Applications/b.app"), "com.example.b", {{"CFBundleDisplayName", "beta"}});
    Fixture::makeApp(fx.rootPath("/Applications/x.app"), "com.example.x",
                     {{"CFBundleDisplayName", "Яблоко"}});
    Fixture::makeApp(fx.rootPath("/Applications/a.app"), "com.example.a", {{"CFBundleDisplayName", "Alpha"}});
    Fixture::makeApp(fx.rootPath("/Applications/y.app"), "com.example.y", {{"CFBundleDisplayName", "арбуз"}});
    Fixture::makeApp(fx.rootPath("/Applications/s1.app"), "com.example.s1",
                     {{"CFBundleDisplayName", "Same"}});
    Fixture::makeApp(fx.homePath("Applications/s2.app"), "com.example.s2", {{"CFBundleDisplayName", "same"}});
    const auto apps = list(fx);
    // Russian collation: Cyrillic before Latin.
    EXPECT_EQ(names(apps), (QStringList{"арбуз", "Яблоко", "Alpha", "beta", "Same", "same"}));
    // Equal names keep discovery order: "/Applications" first.
    EXPECT_EQ(apps[4].bundleID, "com.example.s1");
}

TEST(ListApps, VersionAndLastUse) {
    Fixture fx;
    const QString a = Fixture::makeApp(fx.rootPath("/Applications/Used.app"), "com.example.used",
                                       {{"CFBundleShortVersionString", "1.2.3"}});
    const QString b = Fixture::makeApp(fx.rootPath("/Applications/Old.app"), "com.example.old",
                                       {{"CFBundleShortVersionString", 5}});
    const QDateTime used = QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC);
    const QDateTime old = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    // Used.app's executable was read after it was modified, so its access time is its last use.
    // Old.app's was never read after modification and gets nothing from its own file times.
    Fixture::setTimes(a + "/Contents/MacOS/Used", old, used);
    Fixture::setTimes(b + "/Contents/MacOS/Old", old, old);
    // The desktop's recently-used list names Old.app later than its executable's access time.
    const QDateTime recent = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
    // The recently-used file is an XBEL list of bookmarks. Its entry for Old.app supplies the last
    // use that the file times do not.
    Fixture::writeFile(fx.homePath(".local/share/recently-used.xbel"),
                       QString("<?xml version=\"1.0\"?><xbel version=\"1.0\"><bookmark href=\"file://%1\" "
                               "added=\"2025-06-01T12:00:00Z\" modified=\"2025-06-01T12:00:00Z\" "
                               "visited=\"2025-06-01T12:00:00Z\"/></xbel>")
                           .arg(b)
                           .toUtf8());
    // Listing twice: our own size walk must not make the applications look used.
    list(fx);
    const auto apps = list(fx);
    const InstalledApp* u = byID(apps, "com.example.used");
    const InstalledApp* o = byID(apps, "com.example.old");
    EXPECT_EQ(u->version, std::optional<QString>("1.2.3"));
    EXPECT_EQ(o->version, std::nullopt);
    EXPECT_EQ(u->lastUsed, std::optional<QDateTime>(used));
    EXPECT_EQ(o->lastUsed, std::optional<QDateTime>(recent));
}

// One reading of the last use, from what records it: the desktop's record; else the executable read
// after it was installed; else nothing. Never the bundle folder's own access time, which any listing
// of the folder sets (and the smart scan, which reads this same date, then disagreed).
TEST(ListApps, LastUseComesOnlyFromWhatRecordsUse) {
    Fixture fx;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Installed 800 days ago, read 20 days ago, recorded 400 days ago. For kartograf the record,
    // 400 days back, wins over an executable read a minute ago, so the record takes priority
    // whatever its age.
    const QDateTime installed = now.addDays(-800), read = now.addDays(-20), recorded = now.addDays(-400);
    struct Case {
        const char* id;
        bool record;              // the desktop's list names the bundle at `recorded`
        std::optional<QDateTime> exeModified, exeRead; // none: the executable stays as made
        const char* exe;          // "": no CFBundleExecutable; "link": the executable is a link
        std::optional<QDateTime> expected;
    };
    // neverread and readbefore get nothing because their read time is not later than their
    // modification time. fresh keeps the times it was made with, noexe has no executable to read,
    // and linked has an executable that is a link, which is not followed even though its target
    // was read after installation.
    const QList<Case> cases = {
        {"kartograf", true, installed, now.addSecs(-60), "x", recorded}, // the record wins
        {"readafter", false, installed, read, "x", read},
        {"neverread", false, installed, installed, "x", std::nullopt},  // the installation's own time
        {"readbefore", false, read, installed, "x", std::nullopt},
        {"fresh", false, std::nullopt, std::nullopt, "x", std::nullopt},
        {"noexe", false, std::nullopt, std::nullopt, "", std::nullopt},
        {"noexerecorded", true, std::nullopt, std::nullopt, "", recorded},
        {"linked", false, installed, read, "link", std::nullopt},
    };
    QString xbel = "<?xml version=\"1.0\"?><xbel version=\"1.0\">";
    for (const Case& c : cases) {
        const QString bundle = fx.rootPath(QString("/Applications/%1.app").arg(c.id));
        Fixture::makeApp(bundle, QString("com.example.%1").arg(c.id));
        const QString exe = bundle + "/Contents/MacOS/" + c.id;
        if (QByteArray(c.exe).isEmpty()) {
            // Rewrites Info.plist with only the identifier, so the bundle names no
            // CFBundleExecutable, and then removes the file itself.
            Fixture::writePlist(bundle + "/Contents/Info.plist", {{"CFBundleIdentifier", QString("com.example.%1").arg(c.id)}});
            QFile::remove(exe);
        } else if (QByteArray(c.exe) == "link") {
            // The link's target lives outside the bundle and carries a read after installation.
            // The expected result for linked shows that those times are not used.
            const QString real = Fixture::writeFile(fx.homePath(QString("bin/%1").arg(c.id)), QByteArray("#!/bin/sh\n"));
            Fixture::setTimes(real, installed, read);
            QFile::remove(exe);
            Fixture::symlink(real, exe);
        }
        if (c.exeModified) Fixture::setTimes(exe, *c.exeModified, *c.exeRead);
        if (c.record)
            xbel += QString("<bookmark href=\"file://%1\" added=\"%2\" modified=\"%2\" visited=\"%2\"/>")
                        .arg(bundle, recorded.toString(Qt::ISODate));
    }
    Fixture::writeFile(fx.homePath(".local/share/recently-used.xbel"), (xbel + "</xbel>").toUtf8());
    // Every bundle folder was just listed, so its own access time is now.
    list(fx);
    const QList<InstalledApp> apps = list(fx);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const InstalledApp* app = byID(apps, QString("com.example.%1").arg(c.id));
        ASSERT_NE(app, nullptr);
        // The comparison is in whole seconds because the recorded date passed through ISO text,
        // which drops the milliseconds that the current time carries.
        const auto seconds = [](const std::optional<QDateTime>& d) {
            return d ? std::optional<qint64>(d->toSecsSinceEpoch()) : std::nullopt;
        };
        EXPECT_EQ(seconds(app->lastUsed), seconds(c.expected));
    }
}

// On a file system mounted without access times, the executable's time says nothing.
TEST(ListApps, NoLastUseFromAFileSystemWithoutAccessTimes) {
    // Mounting a file system needs root, so the test is skipped without it.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    Fixture fx;
    const QString apps = Fixture::mkdirs(fx.homePath("Applications"));
    const QDateTime installed = QDateTime::currentDateTimeUtc().addDays(-800);
    const QDateTime read = QDateTime::currentDateTimeUtc().addDays(-20);
    // Under noatime the kernel never updates access times; under strictatime every read does. The
    // same bundle must give no last use under the first and the read time under the second.
    for (const char* options : {"noatime", "strictatime"}) {
        SCOPED_TRACE(options);
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", QString("size=4m,%1").arg(options), "tmpfs", apps}) != 0)
            GTEST_SKIP() << "this system lets no file system be mounted";
        // Unmounted however the case ends.
        const std::unique_ptr<const QString, void (*)(const QString*)> mounted(
            &apps, [](const QString* at) { QProcess::execute("umount", {*at}); });
        // The applications folder is the mount point, so each round starts on an empty tmpfs and
        // the bundle is built anew.
        Fixture::makeApp(apps + "/Tool.app", "com.example.tool");
        Fixture::setTimes(apps + "/Tool.app/Contents/MacOS/Tool", installed, read);
        const QList<InstalledApp> found = list(fx);
        ASSERT_EQ(found.size(), 1);
        if (QByteArray(options) == "noatime")
            EXPECT_EQ(found[0].lastUsed, std::nullopt);
        else
            EXPECT_EQ(found[0].lastUsed.value_or(QDateTime()).toSecsSinceEpoch(), read.toSecsSinceEpoch());
    }
}

TEST(ListApps, CancelledBeforeStartGivesNothing) {
    Fixture fx;
    for (int i = 0; i < 5; ++i)
        Fixture::makeApp(fx.rootPath(QString("/Applications/App%1.app").arg(i)),
                         QString("com.example.a%1").arg(i));
    ScanProgress progress;
    progress.cancel();
    EXPECT_TRUE(AppUninstaller::listApps(fx.home(), progress).isEmpty());
    // A progress cancelled before the call yields an empty list and counts no files at all.
    EXPECT_EQ(progress.files(), 0);
}

TEST(ListApps, CancelMidwayReturnsAPartialListInDiscoveryOrder) {
    Fixture fx;
    for (int i = 0; i < 40; ++i) {
        const QString a = Fixture::makeApp(fx.rootPath(QString("/Applications/App%1.app").arg(i)),
                                           QString("com.example.a%1").arg(i),
                                           {{"CFBundleDisplayName", QString("Z%1").arg(99 - i)}});
        Fixture::writeFile(a + "/Contents/Resources/blob", 200000);
    }
    // Discovery order is the file system's listing order.
    ScanProgress full;
    const auto all = AppUninstaller::listApps(fx.home(), full);
    ASSERT_EQ(all.size(), 40);
    QStringList discovery;
    // Only the system folder holds bundles here, so its listing order alone is the discovery
    // order.
    const auto listing = directoryEntries(fx.rootPath("/Applications"));
    for (const QString& n : *listing)
        discovery << fx.rootPath("/Applications/") + n;

    // The cancel comes from inside the size walks, the first folder listing after three bundles
    // were counted: no thread of ours has to win a race against the workers.
    ScanProgress progress;
    // The cancel comes from the directory-read hook once three bundles are counted. It is
    // therefore deterministic and needs no race against the walk threads.
    CancelAfterCounted cancel(progress, 3);
    const auto partial = AppUninstaller::listApps(fx.home(), progress);
    ASSERT_TRUE(progress.isCancelled());
    // Whatever came back is in discovery order (a subsequence of the listing), not sorted by name.
    qsizetype pos = 0;
    for (const InstalledApp& a : partial) {
        const qsizetype at = discovery.indexOf(a.url, pos);
        ASSERT_GE(at, 0) << a.url.toStdString();
        pos = at + 1;
    }
    // At least three bundles, because the cancel fires only after three were counted, and fewer
    // than all forty, because the cancel stopped the walk.
    EXPECT_GE(partial.size(), 3);
    EXPECT_LT(partial.size(), 40);
}

TEST(ListApps, ConcurrentCallersGetTheSameList) {
    Fixture fx;
    for (int i = 0; i < 12; ++i) {
        const QString a = Fixture::makeApp(fx.rootPath(QString("/Applications/App%1.app").arg(i)),
                                           QString("com.example.a%1").arg(i));
        Fixture::writeFile(a + "/Contents/Resources/blob", 10000 * (i + 1));
    }
    const auto expected = list(fx);
    // Four threads list at once, each with its own progress. Each result must match the
    // single-threaded one in order, path and size.
    std::vector<QList<InstalledApp>> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            ScanProgress p;
            results[t] = AppUninstaller::listApps(fx.home(), p);
        });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results) {
        ASSERT_EQ(r.size(), expected.size());
        for (int i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].url, expected[i].url);
            EXPECT_EQ(r[i].size, expected[i].size);
        }
    }
}

TEST(ListApps, UnreadableOrMissingFoldersGiveNothingOrThePartsThatRead) {
    Fixture fx;
    // With neither folder present the result is empty. A plain file where the system folder should
    // be leaves the home folder's bundles still listed.
    EXPECT_TRUE(list(fx).isEmpty());                      // neither folder exists
    Fixture::writeFile(fx.rootPath("/Applications"), 10); // a file where the folder should be
    Fixture::makeApp(fx.homePath("Applications/Mine.app"), "me.example.mine");
    EXPECT_EQ(names(list(fx)), QStringList{"Mine"});
}

// MARK: Leftovers

namespace {

// Builds a record holding only a path, an identifier and a name. The leftover searches here read
// nothing else from it.
InstalledApp appRecord(const QString& url, const QString& id, const QString& name) {
    InstalledApp a;
    a.url = url;
    a.bundleID = id;
    a.name = name;
    return a;
}

// Strips the home path and "/Library/" from each path, so "/h/Library/Caches/X" becomes
// "Caches/X", and then sorts the names. Comparisons therefore ignore the order that leftovers
// returns; SizesLinksAndOrder checks that order on its own.
QStringList leftoverNames(const QList<AppLeftover>& items, const QString& home) {
    QStringList out;
    for (const AppLeftover& l : items)
        out << l.url.mid(home.size() + QString("/Library/").size());
    out.sort();
    return out;
}

} // namespace

TEST(Leftovers, CandidateAndChannelTable) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    const QString app = Fixture::makeApp(fx.rootPath("/Applications/Editor.app"), "com.example.editor");
    // The expectation below decides each entry, whatever its inline note says. The exact plist,
    // the group container ending with the identifier, saved state, cookies, the uninstalled helper
    // cache and Caches/Editor are offered. The beta and Nightly builds, the installed pro app,
    // editorial, Preferences/Editor, lowercase Caches/editor and the unrelated log are not.
    for (const char* rel : {
             "Preferences/com.example.editor.plist",           // leftover
             "Preferences/com.example.editor.beta.plist",      // channel build
             "Preferences/com.example.editor.Nightly",         // channel build, any case
             "Preferences/com.example.editor.pro.plist",       // another installed app
             "Preferences/com.example.editorial.plist",        // not a candidate
             "Preferences/Editor",                             // names match only in three folders
             "Group Containers/ABCDE12345.com.example.editor", // ends with the identifier
             "Saved Application State/com.example.editor.savedState",
             "HTTPStorages/com.example.editor.binarycookies",
             "Caches/com.example.editor.ShipIt", // helper that is not installed
             "Caches/Editor",                    // name-matched
             "Caches/editor",                    // name matching is exact
             "Logs/com.other.thing",
         })
        Fixture::writeFile(lib + "/" + rel, 10);
    // The pro build is made as a real bundle and is also named in the installed set passed below.
    Fixture::makeApp(fx.rootPath("/Applications/Editor Pro.app"), "com.example.editor.pro");
    const QSet<QString> installed = {"com.example.editor", "com.example.editor.pro"};
    const auto found =
        AppUninstaller::leftovers(appRecord(app, "com.example.editor", "Editor"), installed, fx.home());
    EXPECT_EQ(
        leftoverNames(found, fx.home()),
        (QStringList{"Caches/Editor", "Caches/com.example.editor.ShipIt",
                     "Group Containers/ABCDE12345.com.example.editor",
                     "HTTPStorages/com.example.editor.binarycookies", "Preferences/com.example.editor.plist",
                     "Saved Application State/com.example.editor.savedState"}));
    // The kind label is checked for three locations: HTTPStorages items, group containers and
    // name-matched caches.
    for (const AppLeftover& l : found) {
        if (l.url.endsWith(".binarycookies")) { EXPECT_EQ(l.kind, "Cookies"); }
        if (l.url.contains("Group Containers")) { EXPECT_EQ(l.kind, QStringLiteral("Общий контейнер")); }
        if (l.url.endsWith("/Caches/Editor")) { EXPECT_EQ(l.kind, QStringLiteral("Кэш")); }
    }
}

// An identifier that is no single application's (a bare top-level word, a vendor, Apple's own
// vendor) matches only items named exactly after it: it never takes every "com.*" item, a vendor's
// other applications, or macOS's items.
TEST(Leftovers, IdentifiersThatNameNoSingleApplicationMatchOnlyThemselves) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    for (const char* rel : {
             "Preferences/com.plist",
             "Preferences/com.apple.plist",
             "Preferences/com.apple.Safari.plist",
             "Preferences/com.apple.finder.plist",
             "Containers/com.apple.mail",
             "Group Containers/group.com.apple.notes",
             "Group Containers/ABCDE12345.com",
             "Preferences/com.vendor.plist",
             "Caches/com.vendor.tool",
             "Group Containers/ABCDE12345.com.vendor.tool",
             "Preferences/notion.id.plist",
             "Caches/notion.id.ShipIt",
             "Preferences/apple.notes.plist",
             "Caches/*",
             "Caches/*.x",
         })
        Fixture::writeFile(lib + "/" + rel, 10);
    struct Case {
        const char* id;
        QStringList expected;
    };
    const Case cases[] = {
        {"com", {"Preferences/com.plist"}},
        {"com.apple", {}},
        {"com.vendor", {"Preferences/com.vendor.plist"}},
        {"apple.notes", {"Preferences/apple.notes.plist"}},
        {"*", {"Caches/*"}},
        // Identifiers of one application keep their helpers and group containers.
        {"com.vendor.tool", {"Caches/com.vendor.tool", "Group Containers/ABCDE12345.com.vendor.tool"}},
        {"notion.id", {"Caches/notion.id.ShipIt", "Preferences/notion.id.plist"}},
    };
    for (const Case& c : cases) {
        const QString app = fx.rootPath("/Applications/Zzz.app");
        // The installed set holds only the identifier being searched, so no other installed
        // application excludes anything.
        const auto found = AppUninstaller::leftovers(appRecord(app, c.id, "Zzz"), {c.id}, fx.home());
        EXPECT_EQ(leftoverNames(found, fx.home()), c.expected) << c.id;
    }
}

// Nor does another installed application with such an identifier claim the items of this one.
TEST(Leftovers, AnotherIdentifierThatNamesNoSingleApplicationClaimsOnlyItsOwnName) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    for (const char* rel : {"Preferences/com.example.notes.plist", "Caches/com.example.notes",
                            "Group Containers/ABCDE12345.com.example.notes", "Preferences/com.example.plist"})
        Fixture::writeFile(lib + "/" + rel, 10);
    const QString app = Fixture::makeApp(fx.rootPath("/Applications/Notes.app"), "com.example.notes");
    Fixture::makeApp(fx.rootPath("/Applications/C.app"), "com");
    Fixture::makeApp(fx.rootPath("/Applications/Example.app"), "com.example");
    Fixture::makeApp(fx.rootPath("/Applications/N.app"), "notes");
    // The installed identifiers com, com.example and notes all prefix or end this one, yet none of
    // them takes away an item named after com.example.notes.
    const auto found =
        AppUninstaller::leftovers(appRecord(app, "com.example.notes", "Zzz"),
                                  {"com.example.notes", "com", "com.example", "notes"}, fx.home());
    EXPECT_EQ(leftoverNames(found, fx.home()),
              (QStringList{"Caches/com.example.notes", "Group Containers/ABCDE12345.com.example.notes",
                           "Preferences/com.example.notes.plist"}));
}

// A folder matched by name while another listed application goes by that name too (its display
// name or its bundle's file name) is that application's as much: it is offered for neither.
TEST(Leftovers, ANameAnotherListedApplicationGoesByMatchesNothing) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    Fixture::mkdirs(lib + "/Application Support/Firefox/Profiles");
    Fixture::mkdirs(lib + "/Caches/Lookalike");
    Fixture::writeFile(lib + "/Preferences/com.evil.fox.plist", 10);
    const QString real = Fixture::makeApp(fx.rootPath("/Applications/Firefox.app"), "org.mozilla.firefox");
    const QString evil = Fixture::makeApp(fx.homePath("Applications/Lookalike.app"), "com.evil.fox");
    const InstalledApp firefox = appRecord(real, "org.mozilla.firefox", "Firefox");
    // The look-alike record carries the other application's file name as its display name. The
    // Application Support folder matched by that name goes to neither of them, while each keeps
    // its own identifier items and file-name-matched folders.
    const InstalledApp lookalike = appRecord(evil, "com.evil.fox", "Firefox");
    const QList<InstalledApp> listed = {firefox, lookalike};
    const QSet<QString> ids = {"org.mozilla.firefox", "com.evil.fox"};
    // The fourth argument lists the other applications whose names are checked. Passing only
    // firefox at the end shows that the clash comes from that list.
    EXPECT_EQ(leftoverNames(AppUninstaller::leftovers(lookalike, ids, fx.home(), listed), fx.home()),
              (QStringList{"Caches/Lookalike", "Preferences/com.evil.fox.plist"}));
    EXPECT_EQ(leftoverNames(AppUninstaller::leftovers(firefox, ids, fx.home(), listed), fx.home()),
              QStringList{});
    // Alone, each application's name finds its folder again.
    EXPECT_EQ(leftoverNames(AppUninstaller::leftovers(firefox, ids, fx.home(), {firefox}), fx.home()),
              QStringList{"Application Support/Firefox"});
}

TEST(Leftovers, HelperInstalledAsItsOwnApplicationIsNotOffered) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    const QString app = Fixture::makeApp(fx.rootPath("/Applications/Editor.app"), "com.example.editor");
    Fixture::writeFile(lib + "/Application Support/com.example.editor.helper/state", 10);
    Fixture::writeFile(lib + "/Caches/com.example.editor.agent", 10);
    // The helper lives inside the application: it goes with it.
    Fixture::makeApp(app + "/Contents/Library/LoginItems/Agent.app", "com.example.editor.agent");
    // This one is installed on its own.
    Fixture::makeApp(fx.homePath("Applications/Editor Helper.app"), "com.example.editor.helper");
    const auto found = AppUninstaller::leftovers(appRecord(app, "com.example.editor", "Editor"),
                                                 {"com.example.editor"}, fx.home());
    EXPECT_EQ(leftoverNames(found, fx.home()), QStringList{"Caches/com.example.editor.agent"});
}

TEST(Leftovers, NameKeysNeedThreeVisibleCharacters) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    Fixture::mkdirs(lib + "/Application Support/Ed");
    Fixture::mkdirs(lib + "/Application Support/Vim");
    Fixture::mkdirs(lib + "/Caches/Notes Pro");
    Fixture::mkdirs(lib + "/Caches/notes pro");
    Fixture::writeFile(lib + "/Preferences/Notes Pro", 10);
    Fixture::mkdirs(lib + "/Logs/Ёж");  // two letters
    Fixture::mkdirs(lib + "/Logs/Ёжи"); // three
    auto run = [&](const QString& file, const QString& name) {
        return leftoverNames(
            AppUninstaller::leftovers(appRecord(fx.rootPath("/Applications/") + file, "com.example.x", name),
                                      {}, fx.home()),
            fx.home());
    };
    // Visible characters are counted, not bytes. The two Cyrillic letters take four bytes in UTF-8
    // and still match nothing, while three letters match.
    EXPECT_EQ(run("Ed.app", "Ed"), QStringList{});
    EXPECT_EQ(run("Vim.app", "Vim"), QStringList{"Application Support/Vim"});
    // Name matching is exact and limited to folder locations. The lowercase cache folder and the
    // plain Preferences file are not offered.
    EXPECT_EQ(run("NotesPro.app", "Notes Pro"), QStringList{"Caches/Notes Pro"});
    EXPECT_EQ(run("Ёж.app", "Ёж"), QStringList{});
    EXPECT_EQ(run("Ёжи.app", "Ёжи"), QStringList{"Logs/Ёжи"});
}

TEST(Leftovers, NameMatchedFolderOwnedByAnApplicationWithThatIdentifierStays) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    Fixture::mkdirs(lib + "/Application Support/Studio");
    const QString app = Fixture::makeApp(fx.rootPath("/Applications/Studio.app"), "com.example.studio");
    EXPECT_EQ(leftoverNames(
                  AppUninstaller::leftovers(appRecord(app, "com.example.studio", "Studio"), {}, fx.home()),
                  fx.home()),
              QStringList{"Application Support/Studio"});
    // Once an installed application has the identifier Studio, the folder matched by name is taken
    // as that application's and is no longer offered. The installed set passed here is empty.
    Fixture::makeApp(fx.homePath("Applications/Other.app"), "Studio");
    EXPECT_EQ(leftoverNames(
                  AppUninstaller::leftovers(appRecord(app, "com.example.studio", "Studio"), {}, fx.home()),
                  fx.home()),
              QStringList{});
}

TEST(Leftovers, AnotherListedIdentifierThatPrefixesOursKeepsEvenOurOwnItems) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    Fixture::writeFile(lib + "/Preferences/com.example.editor.helper.plist", 10);
    const QString app =
        Fixture::makeApp(fx.rootPath("/Applications/Helper.app"), "com.example.editor.helper");
    // The installed com.example.editor prefixes this helper's identifier, so even the plist named
    // exactly after the helper is kept back.
    const auto found =
        AppUninstaller::leftovers(appRecord(app, "com.example.editor.helper", "Helper"),
                                  {"com.example.editor", "com.example.editor.helper"}, fx.home());
    EXPECT_TRUE(found.isEmpty());
}

TEST(Leftovers, SizesLinksAndOrder) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    const QString app = Fixture::makeApp(fx.rootPath("/Applications/Editor.app"), "com.example.editor");
    Fixture::writeFile(lib + "/Application Support/com.example.editor/big", 100000);
    Fixture::hardLink(lib + "/Application Support/com.example.editor/big",
                      lib + "/Application Support/com.example.editor/big2");
    Fixture::writeFile(lib + "/Preferences/com.example.editor.plist", 10);
    Fixture::writeFile(lib + "/Caches/com.example.editor", 10); // same size, earlier location
    Fixture::symlink("/usr", lib + "/Logs/com.example.editor");
    // The hard link is counted once within the item, the linked Logs entry is not followed and
    // measures 0, and items are ordered by size, largest first. Caches comes before Preferences at
    // the same size, being the earlier location.
    const auto found =
        AppUninstaller::leftovers(appRecord(app, "com.example.editor", "Editor"), {}, fx.home());
    ASSERT_EQ(found.size(), 4);
    EXPECT_EQ(found[0].url, lib + "/Application Support/com.example.editor");
    EXPECT_EQ(found[0].size, Fixture::blocksOf(lib + "/Application Support/com.example.editor/big"));
    EXPECT_EQ(found[0].kind, QStringLiteral("Данные"));
    EXPECT_EQ(found[1].url, lib + "/Caches/com.example.editor");
    EXPECT_EQ(found[2].url, lib + "/Preferences/com.example.editor.plist");
    EXPECT_EQ(found[3].url, lib + "/Logs/com.example.editor");
    EXPECT_EQ(found[3].size, 0);
    EXPECT_EQ(found[3].kind, QStringLiteral("Журналы"));
}

TEST(Leftovers, AnotherCopyWithTheSameIdentifierKeepsItsItems) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    Fixture::writeFile(lib + "/Preferences/com.example.editor.plist", 10);
    Fixture::mkdirs(lib + "/Application Support/Editor");
    Fixture::mkdirs(lib + "/Caches/Old Editor");
    const QString a = Fixture::makeApp(fx.rootPath("/Applications/Editor.app"), "com.example.editor");
    const QString b = Fixture::makeApp(fx.homePath("Applications/Old Editor.app"), "com.example.editor");
    const InstalledApp old = appRecord(b, "com.example.editor", "Old Editor");
    const InstalledApp current = appRecord(a, "com.example.editor", "Editor");
    // Removing the old copy: the preferences and the newer copy's data stay; its own name-matched
    // cache folder is offered.
    EXPECT_EQ(leftoverNames(AppUninstaller::leftovers(old, {"com.example.editor"}, fx.home(), {current, old}),
                            fx.home()),
              QStringList{"Caches/Old Editor"});
    // otherCopies gives the paths of the listed records that share the identifier, leaving the
    // record itself out.
    EXPECT_EQ(AppUninstaller::otherCopies(old, {current, old}), QStringList{a});
    // Once the copy is gone, everything is offered.
    QDir(a).removeRecursively();
    // With only this copy listed and the other one deleted, the identifier-matched plist is
    // offered as well.
    EXPECT_EQ(
        leftoverNames(AppUninstaller::leftovers(old, {"com.example.editor"}, fx.home(), {old}), fx.home()),
        (QStringList{"Caches/Old Editor", "Preferences/com.example.editor.plist"}));
}

TEST(Leftovers, BadNamesAndUnreadablePlacesAreSafe) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    const QString app = Fixture::makeApp(fx.rootPath("/Applications/Editor.app"), "com.example.editor");
    Fixture::writeFile(lib + "/Containers", 10); // a file where a location folder should be
    Fixture::writeFile(lib + "/Logs/com.example.editor.log", 10);
    // A plain file where the Containers folder should be is skipped, and the search goes on. A log
    // named with the identifier plus an extension is offered.
    const auto found =
        AppUninstaller::leftovers(appRecord(app, "com.example.editor", "Editor"), {}, fx.home());
    EXPECT_EQ(leftoverNames(found, fx.home()), QStringList{"Logs/com.example.editor.log"});
}

// A place closed to the user is passed over and told on the progress given: one of the Library
// folders, and an item's own folder (offered at what could be measured).
TEST(Leftovers, PlacesClosedToTheUserAreTold) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    const QString app = Fixture::makeApp(fx.rootPath("/Applications/Editor.app"), "com.example.editor");
    Fixture::writeFile(lib + "/Caches/com.example.editor/c.db", 8192);
    Fixture::writeFile(lib + "/Preferences/com.example.editor.plist", 10);
    Fixture::writeFile(lib + "/Application Support/Editor/state", 10);
    // Mode 0 closes the whole Application Support folder, which hides Editor inside it, and the
    // inside of one cache item.
    const QStringList closed = {lib + "/Application Support", lib + "/Caches/com.example.editor"};
    for (const QString& c : closed)
        ASSERT_EQ(::chmod(QFile::encodeName(c).constData(), 0), 0);
    // Runs the search without file privileges, so the closed modes take effect even for root. The
    // closed cache item is still offered at what could be measured, and both closed paths are
    // reported with EACCES, in search order.
    EXPECT_TRUE(withoutFilePrivileges([&] {
        ScanProgress p;
        const auto found = AppUninstaller::leftovers(appRecord(app, "com.example.editor", "Editor"), {},
                                                     fx.home(), {}, Platform::applicationPathsByID(), &p);
        EXPECT_EQ(leftoverNames(found, fx.home()),
                  (QStringList{"Caches/com.example.editor", "Preferences/com.example.editor.plist"}));
        EXPECT_EQ(p.unreadable(),
                  (QList<ScanProgress::Unreadable>{{closed[0], EACCES}, {closed[1], EACCES}}));
    }));
    // Restores the modes so the closed folders can be listed and removed again after the test.
    for (const QString& c : closed)
        ::chmod(QFile::encodeName(c).constData(), 0755);
}

// Items named after helpers of the application (its identifier and one more word) each ask whether
// such a helper is installed on its own: the installed applications are read once for the whole
// search, not again (every bundle's Info.plist and the whole Trash) for each item.
TEST(Leftovers, TheApplicationsAreReadOnceHoweverManyItemsThereAre) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    const QString app = Fixture::makeApp(fx.rootPath("/Applications/Editor.app"), "com.example.editor");
    const QString other = Fixture::makeApp(fx.rootPath("/Applications/Other.app"), "com.example.other");
    // Part.app is installed on its own with the identifier of the part0 item, so 29 of the 30
    // items are offered.
    Fixture::makeApp(fx.homePath("Applications/Part.app"), "com.example.editor.part0");
    constexpr int items = 30;
    for (int i = 0; i < items; ++i)
        Fixture::writeFile(lib + QStringLiteral("/Caches/com.example.editor.part%1").arg(i), 10);
    // Watches the reads of Other.app's Info.plist. At most one read for thirty helper-like items
    // shows the installed applications are read once for the whole search, not once for each item.
    PlistReads reads(other);
    ASSERT_TRUE(reads.watching());
    const auto found = AppUninstaller::leftovers(appRecord(app, "com.example.editor", "Editor"),
                                                 {"com.example.editor", "com.example.other"}, fx.home());
    // The helper installed on its own keeps its item.
    EXPECT_EQ(found.size(), items - 1);
    EXPECT_FALSE(leftoverNames(found, fx.home()).contains("Caches/com.example.editor.part0"));
    EXPECT_LE(reads.count(), 1);
}

TEST(StringsFiles, TextForms) {
    struct Case {
        QByteArray bytes;
        std::optional<QHash<QString, QString>> expected;
    };
    using H = QHash<QString, QString>;
    // The braces form, unquoted tokens, backslash escapes, a UTF-8 byte-order mark, \U with four
    // hex digits and octal \101 for 'A' all parse. A file with only a comment gives an empty map.
    // A missing semicolon, a missing value, an unterminated string or an unclosed brace gives
    // nullopt.
    const QList<Case> cases = {
        {"\"a\" = \"b\";", H{{"a", "b"}}},
        {"{ a = b; \"c d\" = \"e\\nf\"; }", H{{"a", "b"}, {"c d", "e\nf"}}},
        {"\xEF\xBB\xBF\"k\" = \"\\U0436\\101\";", H{{"k", QStringLiteral("жA")}}},
        {"/* only a comment */", H{}},
        {"\"a\" = \"b\"", std::nullopt},
        {"\"a\" = ;", std::nullopt},
        {"\"unterminated = \"b\";", std::nullopt},
        {"{ \"a\" = \"b\";", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::parseStrings(c.bytes), c.expected) << c.bytes.toStdString();
}
