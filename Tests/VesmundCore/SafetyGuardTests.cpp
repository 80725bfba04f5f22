/*
 * Tests the path-safety checker. SafetyGuard::check takes a path, an operation and a
 * SafetyContext, and returns either no value (the path may go) or the first refusal reason, which
 * is a localized string compared here word for word. The GuardTest fixture builds a fake home and
 * a mapped system root holding bundles, caches and volumes. Its context() supplies the home, the
 * uid, the external volumes, the running bundle paths and identifiers, and the program's own
 * paths. Table-driven cases walk the ordered checks, and vet() is tested for deduplication and for
 * keeping one copy in each duplicate group. Free-standing tests pin down the operation table,
 * allowed roots, zone and whole-folder lists, canonical() and system-volume detection.
 */
#include "ActionLog.h"
#include "Common.h"
#include "Fixture.h"
#include "Platform/FileFlags.h"
#include "Platform/RunningApps.h"
#include "Platform/SystemPaths.h"
#include "Platform/ToolTable.h"
#include "SafetyGuard.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Op = SafetyOperation;
// Reason expected when the path does not exist. The table shows the empty path gets it too, after
// the service-path check.
const QString kGone = QStringLiteral("файла уже нет на месте");
// Reason for any path isBareFolder treats as a whole folder: standard folders, a disk's lost+found
// at its top, and a disk's own Trash folders.
const QString kBare = QStringLiteral("это папка целиком, без неё перестанут работать система или программы");
const QString kOther = QStringLiteral("файл в папке другого пользователя");
// Reason for anything at or under the context's selfPaths, which hold the program's executable and
// its journal folder.
const QString kSelf = QStringLiteral("это сам Kalvoro или его журнал");
// Expected when the file belongs to uid 0 and the context's uid is another one; the ownership test
// forces this by passing uid 4242.
const QString kRoot = QStringLiteral("файл принадлежит системе (root)");
// Expected when a third, non-root uid owns the file and the context's uid differs, as after the
// chown to 1234 below.
const QString kOtherOwner = QStringLiteral("файл принадлежит другому пользователю");
// Reason given when the injected dataless probe reports the file as held only in the cloud. The
// message sends the user to the system file manager instead.
const QString kCloud =
    QStringLiteral("файл лежит только в облаке: удаление сотрёт его на всех устройствах. Если он "
                   "правда не нужен, удалите его в Finder");
// Reason for a whole bundle under an operation that cannot remove applications;
// ~/Downloads/Tool.app gets it under duplicates but not under cleanup.
const QString kWholeApp =
    QStringLiteral("это программа целиком; программы убираются в разделе «Удаление программ»");
// Reason for a bundle whose identifier marks it as part of macOS; it covers files inside that
// bundle as well as the bundle itself.
const QString kApple = QStringLiteral("программа Apple, входит в macOS");
// Reason for a running application, for anything inside it, and for any folder that contains it.
// An application counts as running by its path or by its bundle identifier.
const QString kRunning = QStringLiteral("программа сейчас запущена. Закройте её и повторите");
// Reason for something inside a non-running application, including a nested bundle, because the
// outermost bundle is taken as the application.
const QString kInsideApp = QStringLiteral("файл внутри программы: без него она сломается");
// vet() gives this for the copy it keeps when every existing, allowed copy of a duplicate group
// was selected.
const QString kLastCopy = QStringLiteral("последняя копия в группе одинаковых файлов");
// Builds the system-zone reason around the prefix systemZone reports. Mapped-root paths show the
// unmapped zone, e.g. "/Library/Keychains", but a second installation shows its full path.
QString zone(const QString& z) {
    return "системная зона (" + z + "): эти файлы нужны macOS";
}
// Reason for a path outside every allowed root of `op`. It quotes the operation's display name
// from rawValue, so it differs for each operation.
QString outside(Op op) {
    return "вне папок, с которыми работает раздел «" + SafetyOperations::rawValue(op) + "»";
}

// A fixture Mac: home with its standard folders, a mapped system root with applications.
class GuardTest : public ::testing::Test {
  protected:
    // A fresh Fixture for each test, because gtest builds a new test object per test. It provides
    // the temporary home and the mapped root the checker sees.
    Fixture fx;
    // Canonical home and root, so expected paths and context paths match the canonical forms
    // check() compares against.
    QString H, R;
    // Lays out the fake Mac every GuardTest relies on; the table below depends on each of these
    // folders, bundles and files existing.
    void SetUp() override {
        H = SafetyGuard::canonical(fx.home());
        R = SafetyGuard::canonical(fx.root());
        // Standard home folders, an app cache, a cloud-storage folder and the journal folder; the
        // whole-folder cases and the allowed-root cases need each of them.
        for (const char* d : {"Documents", "Downloads", "Music", "Sites", "Library/Caches/com.example.app",
                              "Library/Logs", "Library/Application Support/App",
                              "Library/CloudStorage/Dropbox", "Library/Application Support/Vesmund", ".ssh"})
            Fixture::mkdirs(H + "/" + d);
        // A file inside a whole folder, which other checks then decide on.
        Fixture::writeFile(H + "/Documents/a.txt", 10);
        Fixture::writeFile(H + "/Library/Caches/com.example.app/blob", 100);
        Fixture::writeFile(H + "/Library/Application Support/Vesmund/actions.jsonl", 10);
        // A bundle outside any Applications folder. It may go under cleanup, smartScan and
        // largeFiles, but duplicates refuses it as a whole application.
        Fixture::makeApp(H + "/Downloads/Tool.app", "com.example.tool");
        // Editor is not in the running paths; it counts as running only through its identifier in
        // context().
        Fixture::makeApp(H + "/Applications/Editor.app", "com.example.editor");
        Fixture::makeApp(R + "/Applications/Foo.app", "com.example.foo");
        Fixture::makeApp(R + "/Applications/Utilities/Bar.app", "com.example.bar");
        // Written as a binary plist with a system identifier, so reading binary Info.plist files
        // and the macOS-bundle refusal are both exercised.
        Fixture::makeApp(R + "/Applications/Safari.app", "com.apple.Safari", {},
                         Fixture::PlistFormat::binary);
        // Busy.app is in the context's running paths, so the bundle and its executable are refused
        // as running.
        Fixture::makeApp(R + "/Applications/Busy.app", "com.example.busy");
        Fixture::makeApp(R + "/Applications/Outer.app", "com.example.outer");
        // Inner.app sits inside Outer.app, so under uninstall it is refused as a part of Outer
        // rather than treated as an application.
        Fixture::makeApp(R + "/Applications/Outer.app/Contents/Helpers/Inner.app", "com.example.inner");
        // Lets the mapped root hit the /Library/Keychains zone.
        Fixture::writeFile(R + "/Library/Keychains/login.keychain", 10);
        // /Volumes/Data is a listed system zone; Backup is listed in context() as an external
        // volume instead.
        Fixture::writeFile(R + "/Volumes/Data/x", 10);
        Fixture::writeFile(R + "/Volumes/Backup/photo.jpg", 10);
        // A SystemVersion.plist at this depth marks Other as a second system installation, which
        // SecondSystemInstallationIsAZone expects as a zone.
        Fixture::writeFile(R + "/Volumes/Other/System/Library/CoreServices/SystemVersion.plist", 10);
        Fixture::writeFile(R + "/Volumes/Other/file", 10);
        Fixture::writeFile(R + "/Users/Shared/x", 10);
    }
    // Clears the dataless probe set by the cloud test, so its inode match cannot leak into later
    // tests that share the process.
    void TearDown() override { Platform::setDatalessProbe({}); }

    // Default context. The uid is the real one unless a test passes another. Backup is the only
    // external volume, Busy.app the only running path, com.example.editor the only running
    // identifier, and the self paths are a fake R/self plus the journal folder.
    SafetyContext context(uint32_t uid = uint32_t(::getuid())) const {
        return SafetyContext(H, uid, {R + "/Volumes/Backup"}, {R + "/Applications/Busy.app"},
                             {"com.example.editor"},
                             {R + "/self", H + "/Library/Application Support/Vesmund"});
    }
};

// One table row. A missing reason means the path is allowed.
struct Case {
    const char* path; // "~/" = fixture home, "@/" = fixture root, else absolute
    Op op;
    std::optional<QString> reason;
};

// Each row checks only the first reason returned, so a path that fails several checks shows the
// earliest. For example, Busy's executable is inside an app but reports kRunning, and
// Documents/a.txt passes the whole-folder step yet fails the privacy roots.
TEST_F(GuardTest, ChecksRunInOrderAndGiveTheFirstReason) {
    const QList<Case> cases = {
        // 1. service paths, whether or not they exist
        {"/.vol/1/2", Op::cleanup, "служебный путь к файлу: такие Kalvoro не удаляет"},
        {"/.nofollow/x", Op::diskMap, "служебный путь к файлу: такие Kalvoro не удаляет"},
        // 2. vanished
        {"~/Library/Caches/gone", Op::cleanup, kGone},
        {"", Op::cleanup, kGone},
        // 4. system zones, real and mapped
        {"/etc", Op::diskMap, zone("/etc")},
        {"/tmp", Op::diskMap, zone("/tmp")},
        {"/proc/self", Op::diskMap, zone("/proc")},
        {"@/Library/Keychains/login.keychain", Op::extensions, zone("/Library/Keychains")},
        {"@/Volumes/Data/x", Op::diskMap, zone("/Volumes/Data")},
        // 5. whole folders
        {"~/Documents", Op::largeFiles, kBare},
        {"~/Sites", Op::largeFiles, kBare},
        {"~/Library/Application Support", Op::leftovers, kBare},
        {"~/Library/CloudStorage/Dropbox", Op::cloud, kBare},
        {"~/Library/Caches", Op::cleanup, kBare},
        {"~/.ssh", Op::diskMap, kBare},
        {"~", Op::diskMap, kBare},
        {"@/Volumes/Backup", Op::diskMap, kBare},
        {"@/Applications", Op::uninstall, kBare},
        {"@/Applications/Utilities", Op::uninstall, kBare},
        {"@/Library", Op::uninstall, kBare},
        // later tests decide for what lies inside
        {"~/Documents/a.txt", Op::largeFiles, std::nullopt},
        {"~/Library/Application Support/App", Op::leftovers, std::nullopt},
        {"@/Volumes/Backup/photo.jpg", Op::diskMap, std::nullopt},
        // 7. the program and its journal
        {"~/Library/Application Support/Vesmund", Op::leftovers, kSelf},
        {"~/Library/Application Support/Vesmund/actions.jsonl", Op::leftovers, kSelf},
        // 10. applications
        {"~/Downloads/Tool.app", Op::cleanup, std::nullopt},
        {"~/Downloads/Tool.app", Op::smartScan, std::nullopt},
        {"~/Downloads/Tool.app", Op::largeFiles, std::nullopt},
        {"~/Downloads/Tool.app", Op::duplicates, kWholeApp},
        {"@/Applications/Foo.app", Op::cleanup, kWholeApp},
        {"@/Applications/Foo.app", Op::uninstall, std::nullopt},
        {"@/Applications/Safari.app", Op::uninstall, kApple},
        {"@/Applications/Safari.app/Contents/Info.plist", Op::uninstall, kApple},
        {"@/Applications/Busy.app", Op::uninstall, kRunning},
        {"@/Applications/Busy.app/Contents/MacOS/Busy", Op::diskMap, kRunning},
        {"~/Applications/Editor.app", Op::uninstall, kRunning}, // by identifier
        {"@/Applications/Foo.app/Contents/MacOS/Foo", Op::uninstall, kInsideApp},
        // the outermost bundle is the application
        {"@/Applications/Outer.app/Contents/Helpers/Inner.app", Op::uninstall, kInsideApp},
        // 11/12. the operation's folders
        {"~/Library/Caches/com.example.app/blob", Op::cleanup, std::nullopt},
        {"~/Library/Caches/com.example.app", Op::cleanup, std::nullopt},
        {"~/Documents/a.txt", Op::privacy, outside(Op::privacy)},
        {"~/Documents/a.txt", Op::leftovers, outside(Op::leftovers)},
        {"~/Documents/a.txt", Op::watcher, outside(Op::watcher)},
        {"~/Documents/a.txt", Op::cleanup, outside(Op::cleanup)},
        {"~/Documents/a.txt", Op::devArtifacts, std::nullopt},
        {"@/Users/Shared/x", Op::largeFiles, outside(Op::largeFiles)},
    };
    // Built once and shared by every row, so all rows see the same running apps and volumes.
    const SafetyContext ctx = context();
    for (const Case& c : cases) {
        // Expands the prefixes. "~" alone becomes H, and "~/x" becomes H + "/x" because mid(1)
        // keeps the slash. "@/Volumes/Data/x" becomes R + "/Volumes/Data/x". Absolute paths such
        // as "/etc" are checked against the real machine.
        QString path = QString::fromUtf8(c.path);
        if (path.startsWith("~/") || path == "~")
            path = H + path.mid(1);
        else if (path.startsWith("@/"))
            path = R + path.mid(1);
        // Prints the expanded path and the operation name with any mismatch, since the table
        // itself gives no row label.
        EXPECT_EQ(SafetyGuard::check(path, c.op, ctx), c.reason)
            << path.toStdString() << " for " << SafetyOperations::rawValue(c.op).toStdString();
    }
}

// Pins the exact quoted name for largeFiles, then shows that /Users/Shared/x under the mapped root
// is not itself whole but lies outside the largeFiles roots.
TEST_F(GuardTest, LargeFilesQuotesItsOwnNameWhenOutside) {
    EXPECT_EQ(outside(Op::largeFiles),
              QStringLiteral("вне папок, с которыми работает раздел «Большие файлы»"));
    EXPECT_EQ(SafetyGuard::check(R + "/Users/Shared/x", Op::largeFiles, context()), outside(Op::largeFiles));
}

// Only the parents are resolved. docs in Downloads points at Documents, so docs/a.txt is judged as
// Documents/a.txt and lies outside cleanup's roots, while the link itself lies in Downloads.
TEST_F(GuardTest, SymlinkedParentsAreResolvedButTheItemIsNot) {
    // ~/link -> ~/Documents: a path through the link is judged where it really is.
    Fixture::symlink(H + "/Documents", H + "/Downloads/docs");
    EXPECT_EQ(SafetyGuard::check(H + "/Downloads/docs/a.txt", Op::cleanup, context()), outside(Op::cleanup));
    // The link itself lies in Downloads and may go; its target is never touched.
    EXPECT_EQ(SafetyGuard::check(H + "/Downloads/docs", Op::cleanup, context()), std::nullopt);
    // ".." is removed textually before anything else.
    EXPECT_EQ(SafetyGuard::check(H + "/Downloads/../Documents", Op::diskMap, context()), kBare);
    // A link to a system folder is judged as the link.
    Fixture::symlink("/etc", H + "/Downloads/etc");
    // A link to /etc is judged as the link in Downloads and may go; a path through it resolves
    // into /etc and is refused as a zone.
    EXPECT_EQ(SafetyGuard::check(H + "/Downloads/etc", Op::cleanup, context()), std::nullopt);
    EXPECT_EQ(SafetyGuard::check(H + "/Downloads/etc/hostname", Op::cleanup, context()), zone("/etc"));
}

// A folder of the user's that is a disk of its own (made with ext2/3/4) holds the checker's lost+found at
// its top: the disk's own, as its Trash is, in every section. Below the top a folder of that name is the
// user's like any other.
TEST_F(GuardTest, ALostAndFoundAtADiskTopIsTheDisks) {
    // The mount point lies inside Downloads, so the paths under it are in the home and only the
    // disk-top rule decides them.
    const QString disk = Fixture::mkdirs(H + "/Downloads/disk");
    const QByteArray at = QFile::encodeName(disk);
    // Mounting needs privileges, so the test skips where the mount fails rather than failing.
    if (::mount("tmpfs", at.constData(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount here";
    // lost+found is written by hand; a fresh tmpfs has none of its own.
    Fixture::writeFile(disk + "/lost+found/#1234", 100);
    Fixture::writeFile(disk + "/sub/lost+found/x", 100);
    // The same verdicts are expected under four different operations: whole at the disk's top, an
    // ordinary folder one level down.
    for (const Op op : {Op::cleanup, Op::diskMap, Op::largeFiles, Op::duplicates}) {
        SCOPED_TRACE(SafetyOperations::rawValue(op).toStdString());
        EXPECT_EQ(SafetyGuard::check(disk + "/lost+found", op, context()), kBare);
        EXPECT_EQ(SafetyGuard::check(disk + "/sub/lost+found", op, context()), std::nullopt);
    }
    ::umount2(at.constData(), MNT_DETACH);
}

// The zone reported is the volume's full mapped path, because the SystemVersion.plist laid out in
// SetUp marks it as an installation.
TEST_F(GuardTest, SecondSystemInstallationIsAZone) {
    EXPECT_EQ(SafetyGuard::check(R + "/Volumes/Other/file", Op::diskMap, context()),
              zone(R + "/Volumes/Other"));
}

// Needs root so every fixture file is owned by uid 0; a context with uid 4242 then sees them as
// belonging to root.
TEST_F(GuardTest, OwnershipWithInjectedUid) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root-owned fixture files";
    // Every fixture file belongs to root; a context for another user sees them as root's.
    const SafetyContext other = context(4242);
    // For the four operations that may remove applications, the Foo bundle is not refused for root
    // ownership; every other operation refuses it as kRoot. Files inside Foo, and Bar in
    // Utilities, stay kRoot under every operation.
    for (Op op : SafetyOperations::allCases()) {
        const auto r = SafetyGuard::check(R + "/Applications/Foo.app", op, other);
        if (SafetyOperations::mayRemoveApps(op))
            EXPECT_NE(r, std::optional<QString>(kRoot)) << SafetyOperations::rawValue(op).toStdString();
        else
            EXPECT_EQ(r, kRoot) << SafetyOperations::rawValue(op).toStdString();
        EXPECT_EQ(SafetyGuard::check(R + "/Applications/Foo.app/Contents/Info.plist", op, other), kRoot);
        EXPECT_EQ(SafetyGuard::check(R + "/Applications/Utilities/Bar.app", op, other), kRoot);
    }
    // Under uninstall, Foo.app with the foreign uid passes every check.
    EXPECT_EQ(SafetyGuard::check(R + "/Applications/Foo.app", Op::uninstall, other), std::nullopt);

    // A file of a third user.
    const QString f = Fixture::writeFile(H + "/Documents/theirs.txt", 10);
    // chown works only because the test runs as root. The check uses the real uid 0 context, so
    // owner 1234 yields kOtherOwner rather than kRoot.
    ASSERT_EQ(::chown(QFile::encodeName(f).constData(), 1234, 1234), 0);
    EXPECT_EQ(SafetyGuard::check(f, Op::largeFiles, context()), kOtherOwner);
}

// The probe matches only the inode of Foo's executable. That file would otherwise be kInsideApp,
// so kCloud shows the dataless check runs before the application checks.
TEST_F(GuardTest, CloudOnlyFilesAreRefusedBeforeApplicationTests) {
    const QString inside = R + "/Applications/Foo.app/Contents/MacOS/Foo";
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(inside).constData(), &st), 0);
    const ino_t ino = st.st_ino;
    Platform::setDatalessProbe([ino](const struct stat& s) { return s.st_ino == ino; });
    EXPECT_EQ(SafetyGuard::check(inside, Op::uninstall, context()), kCloud);
    // A different inode is not matched, so an ordinary file stays allowed.
    EXPECT_EQ(SafetyGuard::check(H + "/Documents/a.txt", Op::largeFiles, context()), std::nullopt);
}

// Takes the first folder under /home as another user's home and skips if none exists.
TEST_F(GuardTest, OtherUsersHomes) {
    // /home/<name> stands for /Users/<name> here; the fixture home lies elsewhere, so any folder
    // there is another user's home.
    const QStringList homes = QDir("/home").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (homes.isEmpty()) GTEST_SKIP() << "no other home on this machine";
    const QString other = "/home/" + homes.first();
    // Seen from the fixture home it belongs to another user; made the context's home it is the
    // home itself and so whole. /home itself is always whole.
    EXPECT_EQ(SafetyGuard::check(other, Op::diskMap, context()), kOther);
    SafetyContext theirs = context();
    theirs.home = other;
    EXPECT_EQ(SafetyGuard::check(other, Op::diskMap, theirs), kBare);
    EXPECT_EQ(SafetyGuard::check("/home", Op::diskMap, context()), kBare);
}

// Builds a bundle whose executable is a copy of /bin/sleep, runs it, and lets
// SafetyContext::current() find it among the live processes by both path and identifier.
TEST_F(GuardTest, RunningProcessFromAFakeBundleIsRefused) {
    const QString app = Fixture::makeApp(H + "/Applications/Sleeper.app", "com.example.sleeper", {},
                                         Fixture::PlistFormat::binary, "/bin/sleep");
    Fixture::writeFile(app + "/Contents/Resources/data", 10);
    QProcess p;
    p.start(app + "/Contents/MacOS/Sleeper", {"30"});
    ASSERT_TRUE(p.waitForStarted());
    const SafetyContext ctx = SafetyContext::current();
    EXPECT_TRUE(ctx.runningAppPaths.contains(SafetyGuard::canonical(app)));
    EXPECT_TRUE(ctx.runningBundleIDs.contains("com.example.sleeper"));
    // The bundle and a data file inside it are refused while the process runs.
    EXPECT_EQ(SafetyGuard::check(app, Op::uninstall, ctx), kRunning);
    EXPECT_EQ(SafetyGuard::check(app + "/Contents/Resources/data", Op::diskMap, ctx), kRunning);
    // terminateApplication returns the number of processes signalled: one here.
    EXPECT_EQ(Platform::terminateApplication(app), 1);
    ASSERT_TRUE(p.waitForFinished(5000));
    // The first context is a snapshot and would still list the app, so a new one is taken after
    // the process has ended.
    const SafetyContext after = SafetyContext::current();
    EXPECT_FALSE(after.runningAppPaths.contains(SafetyGuard::canonical(app)));
    EXPECT_EQ(SafetyGuard::check(app, Op::uninstall, after), std::nullopt);
}

// A folder that holds a running application (an updater run from its application's cache folder,
// say) is refused like the application itself: moved away, the program would lose its own files
// while it runs. A folder beside it, or one holding an application that does not run, may go.
TEST_F(GuardTest, AFolderHoldingARunningApplicationIsRefused) {
    // The updater lives two levels down inside a cache folder. The cache folder and Installation
    // contain it and are refused; vendor2 and other hold nothing running and may go.
    const QString cache = H + "/Library/Caches/com.example.vendor";
    const QString updater = Fixture::makeApp(cache + "/Installation/Autoupdate.app", "com.example.autoupdate");
    Fixture::makeApp(H + "/Library/Caches/com.example.other/Idle.app", "com.example.idle");
    Fixture::writeFile(H + "/Library/Caches/com.example.vendor2/blob", 10);
    // Context with only the updater as a running path: no volumes, identifiers or self paths.
    const SafetyContext ctx(H, uint32_t(::getuid()), {}, {updater}, {}, {});
    struct Case {
        QString path;
        Op op;
        std::optional<QString> reason;
    };
    const QList<Case> cases = {
        {cache, Op::cleanup, kRunning},
        {cache, Op::smartScan, kRunning},
        {cache + "/Installation", Op::diskMap, kRunning},
        {cache + "/Installation", Op::duplicates, kRunning},
        {updater, Op::diskMap, kRunning},
        {H + "/Library/Caches/com.example.vendor2", Op::cleanup, std::nullopt},
        {H + "/Library/Caches/com.example.other", Op::cleanup, std::nullopt},
    };
    for (const Case& c : cases) {
        // Trims the home prefix so failure traces show short paths.
        SCOPED_TRACE(c.path.mid(H.size()).toStdString() + " " + SafetyOperations::rawValue(c.op).toStdString());
        EXPECT_EQ(SafetyGuard::check(c.path, c.op, ctx), c.reason);
    }
}

// The Trash another disk keeps for what was trashed from it (".Trash-<uid>", or "<uid>" in a shared
// ".Trash"), with its "files" and "info", is a whole folder like the user's own Trash: moved to the
// Trash, the records of everything in it went into it, and the folders themselves cannot go into
// themselves. What lies in that Trash stays an item like any other.
TEST_F(GuardTest, ADisksOwnTrashIsAWholeFolder) {
    // Trash folders are named after the real uid, so the test builds ".Trash-<uid>" and
    // ".Trash/<uid>" to match what the checker looks for.
    const QString uid = QString::number(::getuid());
    const QString disk = H + "/Downloads/disk";
    // The disk is an ordinary folder in Downloads here; the verdicts rest on the Trash naming
    // alone.
    const QString own = disk + "/.Trash-" + uid;
    const QString shared = disk + "/.Trash";
    for (const QString& f : {own + "/files/a.txt", own + "/info/a.txt.trashinfo", shared + "/" + uid + "/files/b.txt",
                             shared + "/" + uid + "/info/b.txt.trashinfo"})
        Fixture::writeFile(f, 10);
    struct Case {
        QString path;
        std::optional<QString> reason;
    };
    // The Trash folders and their files and info folders are whole; the trashed files themselves
    // are allowed.
    const QList<Case> cases = {
        {own, kBare},
        {own + "/files", kBare},
        {own + "/info", kBare},
        {shared, kBare},
        {shared + "/" + uid, kBare},
        {shared + "/" + uid + "/files", kBare},
        {shared + "/" + uid + "/info", kBare},
        {own + "/files/a.txt", std::nullopt},
        {shared + "/" + uid + "/files/b.txt", std::nullopt},
    };
    // All rows use diskMap, whose roots include the home, so only the whole-folder rule decides.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.mid(H.size()).toStdString());
        EXPECT_EQ(SafetyGuard::check(c.path, Op::diskMap, context()), c.reason);
    }
}

// "Downloads/./a" canonicalizes to the same path as a, so a is checked and listed once; Documents
// is refused as whole.
TEST_F(GuardTest, VetChecksEachItemOnce) {
    const QString a = Fixture::writeFile(H + "/Downloads/a", 10);
    const VetResult r =
        SafetyGuard::vet({a, H + "/Downloads/./a", H + "/Documents"}, Op::cleanup, {}, context());
    EXPECT_EQ(r.allowed, QStringList{a});
    ASSERT_EQ(r.refused.size(), 1);
    EXPECT_EQ(r.refused[0], (SafetyRefusal{H + "/Documents", kBare}));
}

// Each row gives the selected paths and the duplicate groups, and expects which paths are allowed
// and which are refused, in order.
TEST_F(GuardTest, VetKeepsOneCopyOfEveryGroup) {
    const QString d = H + "/Downloads/";
    const QString a = Fixture::writeFile(d + "a", 10), b = Fixture::writeFile(d + "b", 10),
                  c = Fixture::writeFile(d + "c", 10);
    const QString f = Fixture::mkdirs(d + "F");
    const QString fa = Fixture::writeFile(f + "/a", 10);
    const QString gone = d + "gone";
    // Editor.app counts as running through its identifier, so this copy is refused kRunning, which
    // vet lists before the kLastCopy refusals.
    const QString apps = H + "/Applications/Editor.app/Contents/MacOS/copy"; // refused: inside a running app
    Fixture::writeFile(apps, 10);
    struct Row {
        QStringList urls;
        QList<QStringList> groups;
        QStringList allowed;
        QList<SafetyRefusal> refused;
    };
    // Row four: gone does not exist, and a and b are both selected, so a, the first existing copy,
    // is kept and refused as last copy. Row six: the first group keeps a; in the second group a is
    // still kept, so c may go.
    const QList<Row> rows = {
        // all three selected: the first stays
        {{a, b, c}, {{a, b, c}}, {b, c}, {{a, kLastCopy}}},
        // one copy unselected: nothing to keep
        {{b, c}, {{a, b, c}}, {b, c}, {}},
        // the first copy lies in a selected folder: the folder stays
        {{f, b}, {{fa, b}}, {b}, {{f, kLastCopy}}},
        // an unselected copy that no longer exists does not count as the one that stays
        {{a, b}, {{gone, a, b}}, {b}, {{a, kLastCopy}}},
        // a refused copy does not count either
        {{a, b, apps}, {{apps, a, b}}, {b}, {{apps, kRunning}, {a, kLastCopy}}},
        // later groups see earlier decisions
        {{a, b, c}, {{a, b}, {a, c}}, {b, c}, {{a, kLastCopy}}},
        // empty groups are skipped
        {{a}, {{}}, {a}, {}},
    };
    // Every row runs against the same files, since vet only decides and moves nothing.
    for (const Row& row : rows) {
        const VetResult r = SafetyGuard::vet(row.urls, Op::cleanup, row.groups, context());
        EXPECT_EQ(r.allowed, row.allowed) << row.urls.join(",").toStdString();
        EXPECT_EQ(r.refused, row.refused) << row.urls.join(",").toStdString();
    }
}

// Fifteen operations. Each enum value equals its index, rawValue and fromRawValue round-trip the
// display names, unknown or empty names give no value, and exactly four may remove applications.
TEST(SafetyOperation, RawValuesAndSets) {
    const QStringList raws = {"Мусор",
                              "Умная проверка",
                              "Вложения почты",
                              "Проекты разработчика",
                              "Удаление программ",
                              "Остатки программ",
                              "Сторож",
                              "Расширения",
                              "Карта диска",
                              "Большие файлы",
                              "Дубли",
                              "Шифрование",
                              "Конфиденциальность",
                              "Корзина",
                              "Облака"};
    // Checked first so the index loop below cannot read past the end of raws.
    ASSERT_EQ(SafetyOperations::allCases().size(), 15);
    for (int i = 0; i < 15; ++i) {
        const Op op = SafetyOperations::allCases()[i];
        EXPECT_EQ(int(op), i);
        EXPECT_EQ(SafetyOperations::rawValue(op), raws[i]);
        EXPECT_EQ(SafetyOperations::fromRawValue(raws[i]), op);
    }
    EXPECT_EQ(SafetyOperations::fromRawValue("Duplicates"), std::nullopt);
    EXPECT_EQ(SafetyOperations::fromRawValue(""), std::nullopt);
    QList<Op> apps;
    for (Op op : SafetyOperations::allCases())
        if (SafetyOperations::mayRemoveApps(op)) apps << op;
    EXPECT_EQ(apps, (QList<Op>{Op::uninstall, Op::extensions, Op::diskMap, Op::largeFiles}));
}

// allowedRoots is built from the context. devArtifacts with no volumes is just the home, and
// largeFiles adds the mapped Applications. External volumes come between the home and
// Applications, in the order given.
TEST(SafetyOperation, AllowedRootsFollowTheContext) {
    Fixture fx;
    const QString H = SafetyGuard::canonical(fx.home());
    const QString apps = fx.root() + "/Applications";
    SafetyContext none(H, 0, {}, {}, {}, {});
    EXPECT_EQ(SafetyOperations::allowedRoots(Op::devArtifacts, none), QStringList{H});
    EXPECT_EQ(SafetyOperations::allowedRoots(Op::largeFiles, none), (QStringList{H, apps}));
    SafetyContext two(H, 0, {"/Volumes/A", "/Volumes/B"}, {}, {}, {});
    EXPECT_EQ(SafetyOperations::allowedRoots(Op::diskMap, two),
              (QStringList{H, "/Volumes/A", "/Volumes/B", apps}));
    // These three operations work only inside ~/Library.
    for (Op op : {Op::privacy, Op::leftovers, Op::watcher})
        EXPECT_EQ(SafetyOperations::allowedRoots(op, none), QStringList{H + "/Library"});
}

// Full roots table, run with two external volumes so the volume-based rows show the insertion
// order.
TEST(SafetyOperation, AllowedRootsOfEveryOperation) {
    Fixture fx;
    const QString H = SafetyGuard::canonical(fx.home());
    const QString L = H + "/Library";
    const QString R = fx.root();
    const SafetyContext two(H, 0, {"/Volumes/A", "/Volumes/B"}, {}, {}, {});
    const QStringList B = {H, "/Volumes/A", "/Volumes/B"};
    const QStringList cleanup = {L + "/Caches", L + "/Logs",    L + "/Developer/Xcode", H + "/.npm",
                                 H + "/.cache", H + "/.gradle", H + "/Downloads"};
    const QList<std::pair<Op, QStringList>> table = {
        {Op::cleanup, cleanup},
        {Op::smartScan, cleanup},
        {Op::mailAttachments, {L + "/Mail", L + "/Containers/com.apple.mail/Data/Library/Mail Downloads"}},
        {Op::devArtifacts, B},
        {Op::uninstall, {R + "/Applications", H + "/Applications", L}},
        {Op::leftovers, {L}},
        {Op::watcher, {L}},
        {Op::extensions,
         {L, R + "/Library/Internet Plug-Ins", R + "/Library/Input Methods", R + "/Library/Screen Savers",
          R + "/Library/PreferencePanes", R + "/Library/QuickLook", R + "/Library/Spotlight",
          R + "/Library/Services", R + "/Applications", H + "/Applications"}},
        {Op::diskMap, B + QStringList{R + "/Applications"}},
        {Op::largeFiles, B + QStringList{R + "/Applications"}},
        {Op::duplicates, B + QStringList{R + "/Applications"}},
        {Op::encryptOriginal, B + QStringList{R + "/Applications"}},
        {Op::privacy, {L}},
        // The freedesktop Trash follows the macOS name.
        {Op::emptyTrash, {H + "/.Trash", Platform::userTrashRoot()}},
        {Op::cloud, {L + "/Mobile Documents", L + "/CloudStorage"}},
    };
    // Equal sizes ensure every operation has a row.
    ASSERT_EQ(table.size(), SafetyOperations::allCases().size());
    for (const auto& [op, roots] : table)
        EXPECT_EQ(SafetyOperations::allowedRoots(op, two), roots)
            << SafetyOperations::rawValue(op).toStdString();
}

// Every zone covers itself and anything below it. "/Libraryx" and "/usrx/a" are not zones, showing
// that a match must end at a path separator, not at any string prefix.
TEST(SystemZone, EveryListedZoneCoversItselfAndWhatLiesBelow) {
    const QStringList zones = {"/System",
                               "/usr",
                               "/bin",
                               "/sbin",
                               "/private",
                               "/var",
                               "/etc",
                               "/tmp",
                               "/cores",
                               "/dev",
                               "/opt",
                               "/Library/Apple",
                               "/Library/Frameworks",
                               "/Library/Extensions",
                               "/Library/Filesystems",
                               "/Library/Keychains",
                               "/Library/LaunchDaemons",
                               "/Library/Security",
                               "/Library/SystemExtensions",
                               "/Library/StagedExtensions",
                               "/Library/Preferences",
                               "/Library/Updates",
                               "/Library/Receipts",
                               "/System/Volumes",
                               "/Volumes/Recovery",
                               "/Volumes/Preboot",
                               "/Volumes/VM",
                               "/Volumes/Update",
                               "/Volumes/Data"};
    // Pins the count, so any zone added or dropped shows up here.
    ASSERT_EQ(zones.size(), 29);
    for (const QString& z : zones) {
        // "/System" comes first in the list, so it names everything below it.
        const QString expected = z.startsWith("/System/") ? QStringLiteral("/System") : z;
        EXPECT_EQ(SafetyGuard::systemZone(z), expected) << z.toStdString();
        EXPECT_EQ(SafetyGuard::systemZone(z + "/x/y"), expected) << z.toStdString();
    }
    for (const char* free : {"/Library/Application Support/x", "/Libraryx", "/usrx/a", "/Volumes/Backup/x"})
        EXPECT_EQ(SafetyGuard::systemZone(QString::fromUtf8(free)), std::nullopt) << free;
}

// A made-up home /Users/bob with uid 501 is used; nothing needs to exist, so the rule is purely
// about the path's text.
TEST(BareFolder, EveryListedFolderIsWholeButNotWhatLiesInside) {
    const QString H = "/Users/bob";
    const SafetyContext ctx(H, 501, {}, {}, {}, {});
    const QStringList bare = {"/",
                              "/Users",
                              "/Users/Shared",
                              "/Library",
                              "/Applications",
                              "/Applications/Utilities",
                              "/Volumes",
                              H,
                              H + "/Library/Mobile Documents",
                              H + "/Library/Mobile Documents/com~apple~CloudDocs",
                              H + "/Library/CloudStorage",
                              H + "/Library/Developer",
                              H + "/Library/Developer/Xcode",
                              H + "/Library/Logs",
                              H + "/Library/Caches",
                              H + "/.Trash",
                              H + "/Library/Mail",
                              H + "/.npm",
                              H + "/.cache",
                              H + "/.gradle",
                              H + "/.ssh",
                              H + "/.gnupg",
                              H + "/Library/Keychains"};
    // Pins the count of listed whole folders.
    ASSERT_EQ(bare.size(), 23);
    for (const QString& b : bare)
        EXPECT_TRUE(SafetyGuard::isBareFolder(b, ctx)) << b.toStdString();
    // The standard home folders are whole but their children are not, except ~/Library, whose
    // direct children are all whole.
    for (const char* name : {"Documents", "Desktop", "Downloads", "Pictures", "Music", "Movies", "Library",
                             "Applications", "Public", "Sites"}) {
        EXPECT_TRUE(SafetyGuard::isBareFolder(H + "/" + name, ctx)) << name;
        // Every direct child of ~/Library is whole as well.
        if (QLatin1String(name) != QLatin1String("Library")) {
            EXPECT_FALSE(SafetyGuard::isBareFolder(H + "/" + name + "/x", ctx)) << name;
        }
    }
    // Direct children of CloudStorage, Mobile Documents, ~/Library and /Volumes are whole; the
    // level below them, /Users/Shared/x and ~/Templates are not.
    for (const QString& whole : {H + "/Library/CloudStorage/Dropbox", H + "/Library/Mobile Documents/X~y",
                                 H + "/Library/Preferences", QString("/Volumes/Backup")})
        EXPECT_TRUE(SafetyGuard::isBareFolder(whole, ctx)) << whole.toStdString();
    for (const QString& inside : {H + "/.ssh/id", H + "/Library/Caches/x", H + "/Library/Preferences/a.plist",
                                  H + "/Templates", QString("/Volumes/Backup/x"), QString("/Users/Shared/x")})
        EXPECT_FALSE(SafetyGuard::isBareFolder(inside, ctx)) << inside.toStdString();
}

// The constructor canonicalizes home, volumes, running paths and self paths: "./", "//" and a
// trailing slash go, and the symlinked parent resolves to real. Identifiers and the uid are stored
// as given.
TEST(SafetyContext, CanonicalisesWhatItStores) {
    Fixture fx;
    const QString real = Fixture::mkdirs(fx.base() + "/real/bob");
    Fixture::symlink(fx.base() + "/real", fx.base() + "/users");
    const SafetyContext c(fx.base() + "/users/bob", 7, {fx.base() + "/users/./bob/vol"},
                          {fx.base() + "/users/bob/X.app"}, {"id"}, {fx.base() + "/users/bob//self/"});
    const QString realBase = SafetyGuard::canonical(fx.base() + "/real");
    EXPECT_EQ(c.home, realBase + "/bob");
    EXPECT_EQ(c.externalVolumes, QStringList{realBase + "/bob/vol"});
    EXPECT_TRUE(c.runningAppPaths.contains(realBase + "/bob/X.app"));
    EXPECT_EQ(c.selfPaths, QStringList{realBase + "/bob/self"});
    EXPECT_EQ(c.uid, 7u);
    EXPECT_TRUE(c.runningBundleIDs.contains("id"));
}

// current() reads the live machine. The USB volume is external, while the second installation and
// Preboot are left out as system volumes.
TEST(SafetyContext, CurrentTakesTheLiveFacts) {
    Fixture fx;
    Fixture::mkdirs(fx.root() + "/Volumes/USB");
    Fixture::writeFile(fx.root() + "/Volumes/Other/System/Library/CoreServices/SystemVersion.plist", 1);
    Fixture::mkdirs(fx.root() + "/Volumes/Preboot");
    const SafetyContext c = SafetyContext::current();
    EXPECT_EQ(c.home, SafetyGuard::canonical(fx.home()));
    EXPECT_EQ(c.uid, uint32_t(::getuid()));
    EXPECT_TRUE(c.externalVolumes.contains(SafetyGuard::canonical(fx.root() + "/Volumes/USB")));
    EXPECT_FALSE(c.externalVolumes.contains(SafetyGuard::canonical(fx.root() + "/Volumes/Other")));
    EXPECT_FALSE(c.externalVolumes.contains(SafetyGuard::canonical(fx.root() + "/Volumes/Preboot")));
    // The first two self paths are the executable and the journal folder, in that order.
    ASSERT_GE(c.selfPaths.size(), 2);
    EXPECT_EQ(c.selfPaths[0], SafetyGuard::canonical(SafetyGuard::selfBundlePath()));
    EXPECT_EQ(c.selfPaths[1], SafetyGuard::canonical(ActionLog::shared().folder()));
    // The program is its executable, not the folder it was run from (a binary in ~/Downloads would
    // make the whole folder refused); the helpers standing in for the system's tools are its own too.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    EXPECT_EQ(c.selfPaths[0], exe);
    EXPECT_FALSE(c.selfPaths.contains(QFileInfo(exe).path()));
    if (!Platform::standInFolder().isEmpty())
        EXPECT_TRUE(c.selfPaths.contains(SafetyGuard::canonical(Platform::standInFolder())));
    // A self path in Downloads refuses only that file; the film beside it stays allowed, so the
    // folder it ran from is not refused.
    const SafetyContext ran(c.home, c.uid, {}, {}, {}, {fx.homePath("Downloads/kalvoro")});
    Fixture::writeFile(fx.homePath("Downloads/kalvoro"), 10);
    Fixture::writeFile(fx.homePath("Downloads/film.mkv"), 10);
    EXPECT_EQ(SafetyGuard::check(fx.homePath("Downloads/kalvoro"), SafetyOperation::largeFiles, ran), kSelf);
    EXPECT_EQ(SafetyGuard::check(fx.homePath("Downloads/film.mkv"), SafetyOperation::largeFiles, ran), std::nullopt);
}

// canonical(): "/" stays as is, and a link in a parent is resolved. The last component is never
// followed, and a missing parent is kept as written. "//", ".", ".." and a trailing slash are
// normalised, and "~" expands to the fixture home.
TEST(Canonical, Cases) {
    Fixture fx;
    // The base itself is canonicalized first, so the expected strings match what canonical()
    // returns.
    const QString base = SafetyGuard::canonical(fx.base());
    Fixture::mkdirs(base + "/real/dir");
    Fixture::symlink(base + "/real", base + "/link");
    Fixture::symlink(base + "/real/dir", base + "/real/dirlink");
    EXPECT_EQ(SafetyGuard::canonical("/"), "/");
    EXPECT_EQ(SafetyGuard::canonical(base + "/link/dir/x"), base + "/real/dir/x");
    EXPECT_EQ(SafetyGuard::canonical(base + "/link"), base + "/link"); // last part never followed
    EXPECT_EQ(SafetyGuard::canonical(base + "/real/dirlink"), base + "/real/dirlink");
    EXPECT_EQ(SafetyGuard::canonical(base + "/none/deeper/x"), base + "/none/deeper/x"); // parent missing
    EXPECT_EQ(SafetyGuard::canonical(base + "//real/./dir/../dir/"), base + "/real/dir");
    EXPECT_EQ(SafetyGuard::canonical("~/x"), SafetyGuard::canonical(fx.home()) + "/x");
    // Long paths are fine (no fixed-size buffer).
    QString deep = base + "/deep";
    // Builds a path over 1500 characters.
    while (deep.size() < 1500)
        deep += "/abcdefghijklmnop";
    Fixture::mkdirs(deep);
    EXPECT_EQ(SafetyGuard::canonical(deep + "/f"), deep + "/f");
}

// Data and Preboot are system volumes by name. A link to "/" counts as one, and so does Other,
// through its SystemVersion.plist. Backup does not, and "data" differs in case and does not match.
TEST(SystemVolume, Cases) {
    Fixture fx;
    const QString v = fx.root() + "/Volumes";
    Fixture::mkdirs(v + "/Backup");
    Fixture::writeFile(v + "/Other/System/Library/CoreServices/SystemVersion.plist", 1);
    Fixture::symlink("/", v + "/Macintosh HD");
    EXPECT_TRUE(SafetyGuard::isSystemVolume(v + "/Data"));
    EXPECT_TRUE(SafetyGuard::isSystemVolume(v + "/Preboot"));
    EXPECT_TRUE(SafetyGuard::isSystemVolume(v + "/Macintosh HD"));
    EXPECT_TRUE(SafetyGuard::isSystemVolume(v + "/Other"));
    EXPECT_FALSE(SafetyGuard::isSystemVolume(v + "/Backup"));
    EXPECT_FALSE(SafetyGuard::isSystemVolume(v + "/data")); // case-sensitive
}

} // namespace
