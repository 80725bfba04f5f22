/*
 * Checks the shared scanning helpers against the file system: progress counters, the rule that
 * measures allocated size once per inode, which paths are protected, byte formatting, finding
 * installed apps, plist and mount-table parsing, private-size queries, and removing the program's
 * own item while names are swapped. Most tests build a throwaway tree through Fixture and compare
 * a helper's answer with what stat or find report for the same files. Some tests run their checks
 * inside withoutFilePrivileges, so folder modes apply even to a privileged user. LinkRegistry is
 * the state shared between size calls: passing one registry across calls makes a hard-linked inode
 * count only on its first visit.
 */
#include "Common.h"
#include "Fixture.h"
#include "NameSwapper.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

// Counters add up across calls: two add(3, 4096) calls give 6 files and 8192 bytes. Calling cancel
// a second time leaves the flag set.
TEST(ScanProgress, StartsEmptyAndAccumulates) {
    ScanProgress p;
    EXPECT_EQ(p.files(), 0);
    EXPECT_EQ(p.bytes(), 0);
    EXPECT_EQ(p.phase(), QString());
    EXPECT_FALSE(p.isCancelled());
    p.add(3, 4096);
    p.add(3, 4096);
    EXPECT_EQ(p.files(), 6);
    EXPECT_EQ(p.bytes(), 8192);
    p.cancel();
    p.cancel();
    EXPECT_TRUE(p.isCancelled());
}

#include "Platform/FileFlags.h"
#include "Platform/Plist.h"
#include "Platform/RunningApps.h"
#include "Platform/Volumes.h"
#include "SafetyGuard.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fresh registry per call means each measurement counts hard links independently of every other.
qint64 measure(const QString& path) {
    LinkRegistry links;
    return allocatedSize(path, links);
}

// What du would report for the regular files of a tree: every inode's blocks once, from find's own
// listing so the expectation does not come from our walker.
qint64 findBlocks(const QString& dir) {
    // %i is the inode and %b the count of 512-byte blocks. -xdev keeps the listing on one file
    // system. The wait is bounded at 60 s.
    QProcess find;
    find.start("find", {dir, "-xdev", "-type", "f", "-printf", "%i %b\n"});
    find.waitForFinished(60000);
    QSet<QByteArray> seen;
    qint64 total = 0;
    // Blank lines and repeat inodes are skipped, so a file with two names adds its blocks once, as
    // the walker must.
    for (const QByteArray& line : find.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 2 || seen.contains(f[0])) continue;
        seen.insert(f[0]);
        total += f[1].toLongLong() * 512;
    }
    return total;
}

} // namespace

// firstSeen answers true every time for a file with one link, because such a file can never be met
// again. For st_nlink of 2 it answers true once and then false. Setting a bit above 32 in st_dev
// must still count as a new file, so the device is not truncated when it is stored.
TEST(LinkRegistry, CountsMultiplyLinkedFilesOnce) {
    LinkRegistry r;
    struct stat one {};
    one.st_nlink = 1;
    one.st_ino = 5;
    EXPECT_TRUE(r.firstSeen(one));
    EXPECT_TRUE(r.firstSeen(one));
    struct stat two = one;
    two.st_nlink = 2;
    EXPECT_TRUE(r.firstSeen(two));
    EXPECT_FALSE(r.firstSeen(two));
    struct stat otherDevice = two;
    otherDevice.st_dev = two.st_dev + (uint64_t(1) << 40); // 64-bit device numbers stay distinct
    EXPECT_TRUE(r.firstSeen(otherDevice));
}

// The tree mixes a hard link, a 100 MiB sparse file, symlinks to a file and to a folder outside
// the tree, a UTF-8 name and a non-UTF-8 name. The whole tree must match find's per-inode total. A
// link measured directly counts 0, so it is not followed. A sparse file counts only its allocated
// blocks. A missing path counts 0.
TEST(SizeRule, MatchesDuOnATreeWithLinksSparseFilesAndSymlinks) {
    Fixture fx;
    const QString t = fx.home() + "/tree";
    Fixture::writeFile(t + "/a/one", 8192);
    Fixture::writeFile(t + "/a/b/c/deep", 100000);
    Fixture::hardLink(t + "/a/one", t + "/a/b/one-again");
    Fixture::sparseFile(t + "/sparse", 100 * 1024 * 1024);
    Fixture::writeFile(t + "/big", 3 * 1024 * 1024);
    Fixture::mkdirs(fx.home() + "/elsewhere");
    Fixture::writeFile(fx.home() + "/elsewhere/huge", 2 * 1024 * 1024);
    Fixture::symlink(fx.home() + "/elsewhere", t + "/link-to-folder");
    Fixture::symlink(fx.home() + "/elsewhere/huge", t + "/link-to-file");
    Fixture::writeFile(t + QString::fromUtf8("/\xd0\xb8\xd0\xbc\xd1\x8f"), 5000);
    // A name that is not UTF-8 still counts.
    {
        // The name is built as raw bytes and created with fopen, because it has no QString form.
        const QByteArray raw = QFile::encodeName(t) + "/bad-\xff\xfe";
        FILE* f = fopen(raw.constData(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(QByteArray(70000, 'z').constData(), 1, 70000, f);
        fclose(f);
    }
    EXPECT_EQ(measure(t), findBlocks(t));
    EXPECT_EQ(measure(t + "/link-to-folder"), 0);
    EXPECT_EQ(measure(t + "/link-to-file"), 0);
    EXPECT_EQ(measure(t + "/sparse"), Fixture::blocksOf(t + "/sparse"));
    EXPECT_LT(measure(t + "/sparse"), 1024 * 1024);
    EXPECT_EQ(measure(t + "/big"), Fixture::blocksOf(t + "/big"));
    EXPECT_EQ(measure(t + "/missing"), 0);
}

// Sharing one registry across calls makes the second measurement of the pair, and of y alone, come
// to 0. A fresh registry counts y in full again.
TEST(SizeRule, HardLinksOncePerRegistry) {
    Fixture fx;
    const QString d = fx.home() + "/pair";
    Fixture::writeFile(d + "/x", 8192);
    Fixture::hardLink(d + "/x", d + "/y");
    LinkRegistry links;
    const qint64 first = allocatedSize(d, links);
    EXPECT_EQ(first, Fixture::blocksOf(d + "/x"));
    EXPECT_EQ(allocatedSize(d, links), 0);
    EXPECT_EQ(allocatedSize(d + "/y", links), 0);
    LinkRegistry fresh;
    EXPECT_EQ(allocatedSize(d + "/y", fresh), first);
}

// The probe marks only the inode of "cloud" as dataless, so that file measures 0 while its folder
// still counts "local".
TEST(SizeRule, CloudOnlyFilesCountZero) {
    Fixture fx;
    const QString f = Fixture::writeFile(fx.home() + "/c/cloud", 1 << 20);
    Fixture::writeFile(fx.home() + "/c/local", 4096);
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(f).constData(), &st), 0);
    const ino_t ino = st.st_ino;
    Platform::setDatalessProbe([ino](const struct stat& s) { return s.st_ino == ino; });
    EXPECT_TRUE(isDataless(f));
    EXPECT_EQ(measure(f), 0);
    EXPECT_EQ(measure(fx.home() + "/c"), Fixture::blocksOf(fx.home() + "/c/local"));
    // Clearing the probe with an empty function makes isDataless false again for the same file.
    Platform::setDatalessProbe({});
    EXPECT_FALSE(isDataless(f));
}

// With no privileges, the closed folder cannot be listed, so it adds nothing and measuring it
// alone gives 0 instead of failing.
TEST(SizeRule, UnreadableFoldersAddNothing) {
    Fixture fx;
    const QString d = fx.home() + "/u";
    Fixture::writeFile(d + "/ok", 4096);
    Fixture::writeFile(d + "/locked/secret", 4096);
    ::chmod(QFile::encodeName(d + "/locked").constData(), 0);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        EXPECT_EQ(measure(d), Fixture::blocksOf(d + "/ok"));
        EXPECT_EQ(measure(d + "/locked"), 0);
    }));
}

// Only the final file's blocks are expected. The 3,000 folders contribute nothing, which matches
// the rule that only regular files are counted.
TEST(SizeRule, DeepTreesDoNotExhaustTheStackOrDescriptors) {
    Fixture fx;
    QByteArray p = QFile::encodeName(fx.home() + "/deep");
    ASSERT_EQ(::mkdir(p.constData(), 0755), 0);
    // 3,000 levels, built relative to keep every path short for the kernel.
    const int top = ::open(p.constData(), O_RDONLY | O_DIRECTORY);
    // A duplicate is walked down the chain so that top stays open to be closed at the end. Each
    // step opens the next level before closing the previous one.
    int fd = ::dup(top);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(file, QByteArray(5000, 'x').constData(), 5000), 5000);
    ::close(file);
    struct stat st;
    ASSERT_EQ(::fstatat(fd, "f", &st, 0), 0);
    ::close(fd);
    ::close(top);
    EXPECT_EQ(measure(fx.home() + "/deep"), qint64(st.st_blocks) * 512);
}

// The home folder, with or without a trailing slash, and the listed folders are protected, but not
// what lies inside them. The same system folders under fx.root() are protected too. Items inside a
// volume such as /Volumes/Backup/x are not.
TEST(ProtectedPath, Table) {
    Fixture fx;
    const QString H = fx.home();
    const QList<std::pair<QString, bool>> cases = {
        {"/", true},
        {"/Applications", true},
        {fx.root() + "/Applications", true},
        {"/usr", true},
        {"/tmp", true},
        {H, true},
        {H + "/", true},
        {H + "/Music", true},
        {H + "/Sites", false},
        {H + "/Library/Safari", true},
        {H + "/Library/Safari/History.db", false},
        {H + "/Library/Logs", false},
        {H + "/Library/Application Support", true},
        {"/Volumes/Backup", true},
        {"/Volumes/Backup/x", false},
        {fx.root() + "/Volumes/Backup", true},
        {"/media/usb", true},
        {H + "/Documents/report.txt", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(isProtectedPath(path, H), expected) << path.toStdString();
}

// Each listed system root, each listed child of home and each listed Library child is protected as
// the folder itself. A path one level below a Library child is not.
TEST(ProtectedPath, EveryListedFolder) {
    const QString H = "/Users/bob";
    for (const char* r : {"/", "/Applications", "/Library", "/System", "/Users", "/private", "/usr", "/bin",
                          "/sbin", "/opt", "/etc", "/var", "/tmp", "/cores", "/Volumes"})
        EXPECT_TRUE(isProtectedPath(QString::fromUtf8(r), H)) << r;
    for (const char* c : {"Library", "Documents", "Desktop", "Downloads", "Pictures", "Movies", "Music",
                          "Applications", "Public"})
        EXPECT_TRUE(isProtectedPath(H + "/" + c, H)) << c;
    for (const char* l :
         {"Application Support", "Preferences", "Containers", "Group Containers", "Keychains", "Mail",
          "Messages", "Mobile Documents", "CloudStorage", "Caches", "Safari", "Accounts"}) {
        EXPECT_TRUE(isProtectedPath(H + "/Library/" + l, H)) << l;
        EXPECT_FALSE(isProtectedPath(H + "/Library/" + l + "/x", H)) << l;
    }
    for (const char* no :
         {"/Users/bob/Sites", "/Users/bob/Library/Logs", "/Users/bob/Library/Fonts", "/Users/bob/x"})
        EXPECT_FALSE(isProtectedPath(QString::fromUtf8(no), H)) << no;
}

// Units step by 1000 and use a comma as the decimal mark. Trailing zeros are dropped, so 2000000
// gives "2 МБ". Values stay in the lower unit until they round past it: 999499 gives "999 КБ".
// Counts ending in 2, including -2 and 22, take a different word form for bytes than 1, 5, 21 or
// 111.
TEST(FormatBytes, DecimalUnits) {
    const QList<std::pair<qint64, QString>> cases = {
        {0, "0 байт"},           {1, "1 байт"},     {2, "2 байта"},          {5, "5 байт"},
        {21, "21 байт"},         {22, "22 байта"},  {111, "111 байт"},       {-2, "-2 байта"},
        {999, "999 байт"},       {1000, "1 КБ"},    {12345, "12 КБ"},        {999499, "999 КБ"},
        {1500000, "1,5 МБ"},     {2000000, "2 МБ"}, {123456789, "123,5 МБ"}, {1230000000, "1,23 ГБ"},
        {5000000000000, "5 ТБ"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatBytes(bytes), text) << bytes;
}

// Copies under either trash location are left out. Root Applications come before home
// Applications, and apps in Utilities are found. The second argument to isAppInstalled leaves that
// path out of the check: foo is still installed through b, while bar's only copy is excluded and
// so bar is not.
TEST(InstalledApps, LeaveOutTrashedAndMissingCopies) {
    Fixture fx;
    const QString a = Fixture::makeApp(fx.root() + "/Applications/Foo.app", "com.example.foo");
    const QString b = Fixture::makeApp(fx.home() + "/Applications/Foo copy.app", "com.example.foo", {},
                                       Fixture::PlistFormat::binary);
    Fixture::makeApp(fx.home() + "/.Trash/Foo.app", "com.example.foo");
    Fixture::makeApp(fx.home() + "/.local/share/Trash/files/Foo.app", "com.example.foo");
    Fixture::makeApp(fx.root() + "/Applications/Utilities/Bar.app", "com.example.bar");
    EXPECT_EQ(installedAppURLs("com.example.foo"), (QStringList{a, b}));
    EXPECT_EQ(installedAppURLs("com.example.bar"),
              QStringList{fx.root() + "/Applications/Utilities/Bar.app"});
    EXPECT_TRUE(installedAppURLs("").isEmpty());
    EXPECT_TRUE(isAppInstalled("com.example.foo"));
    EXPECT_TRUE(isAppInstalled("com.example.foo", a));
    EXPECT_FALSE(isAppInstalled("com.example.bar", fx.root() + "/Applications/Utilities/Bar.app"));
    EXPECT_FALSE(isAppInstalled("com.example.none"));
}

// XML and binary Info.plist files both yield the identifier. A file that is not a plist, or a
// missing bundle, yields an empty string.
TEST(Platform, BundleIdentifiersFromXmlAndBinaryPlists) {
    Fixture fx;
    Fixture::makeApp(fx.home() + "/X.app", "com.example.x", {{"CFBundleShortVersionString", "1.2"}});
    Fixture::makeApp(fx.home() + "/Y.app", "com.example.y", {}, Fixture::PlistFormat::binary);
    Fixture::writeFile(fx.home() + "/Z.app/Contents/Info.plist", QByteArray("not a plist"));
    EXPECT_EQ(Platform::bundleIdentifier(fx.home() + "/X.app"), "com.example.x");
    EXPECT_EQ(Platform::bundleIdentifier(fx.home() + "/Y.app"), "com.example.y");
    EXPECT_EQ(Platform::bundleIdentifier(fx.home() + "/Z.app"), "");
    EXPECT_EQ(Platform::bundleIdentifier(fx.home() + "/none.app"), "");
    EXPECT_EQ(
        Platform::readPlist(fx.home() + "/X.app/Contents/Info.plist")->value("CFBundleShortVersionString"),
        "1.2");
}

// An executable inside a nested helper app resolves to the outermost .app that contains it. A path
// outside any bundle yields an empty string.
TEST(Platform, BundleOfExecutableIsTheOutermostBundle) {
    Fixture fx;
    const QString outer = Fixture::makeApp(fx.home() + "/Outer.app", "o");
    const QString inner = Fixture::makeApp(outer + "/Contents/Helpers/Inner.app", "i");
    EXPECT_EQ(Platform::bundleOfExecutable(outer + "/Contents/MacOS/Outer"), outer);
    EXPECT_EQ(Platform::bundleOfExecutable(inner + "/Contents/MacOS/Inner"), outer);
    EXPECT_EQ(Platform::bundleOfExecutable("/usr/bin/sleep"), "");
}

// The lines use the mountinfo layout: the fields after " - " give the type and the source. Of the
// four well-formed lines, the proc and tmpfs entries are dropped along with the malformed one. The
// \040 escape in a mount point is decoded to a space.
TEST(Platform, MountInfoParsing) {
    const QByteArray text = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                            "23 22 0:5 / /proc rw - proc proc rw\n"
                            "40 22 8:17 / /media/usb\\040disk rw,nosuid - vfat /dev/sdb1 rw\n"
                            "41 22 0:40 / /run/user/0 rw - tmpfs tmpfs rw\n"
                            "garbage\n";
    const QList<Platform::MountedVolume> v = Platform::parseMountInfo(text);
    ASSERT_EQ(v.size(), 2);
    EXPECT_EQ(v[0].path, "/");
    EXPECT_EQ(v[0].fsType, "ext4");
    EXPECT_EQ(v[1].path, "/media/usb disk");
    EXPECT_EQ(v[1].source, "/dev/sdb1");
}

// privateSize returns nullopt when the file system gives no extent data, which skips the test, and
// also for a missing file.
TEST(Platform, PrivateSizeOfAPlainFileIsItsData) {
    Fixture fx;
    const QString f = Fixture::writeFile(fx.home() + "/plain", 64 * 1024);
    const auto p = privateSize(f);
    if (!p) GTEST_SKIP() << "file system does not report extents";
    EXPECT_GE(*p, 64 * 1024);
    EXPECT_EQ(privateSize(fx.home() + "/missing"), std::nullopt);
}

// A file's private size is what it has allocated (a sparse file's holes free nothing), asked of the
// final name without following a link; the same through its folder as through its whole path.
TEST(Platform, PrivateSizeIsWhatTheNameItselfHolds) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("ps"));
    const QString plain = Fixture::writeFile(dir + "/plain", 100001);
    const QString sparse = dir + "/sparse";
    {
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(8 << 20));
        ASSERT_TRUE(f.seek((8 << 20) - 4096));
        ASSERT_EQ(f.write(QByteArray(4096, 'x')), 4096);
    }
    ASSERT_EQ(::symlink(QFile::encodeName(plain).constData(), QFile::encodeName(dir + "/link").constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/fifo").constData(), 0600), 0);
    if (!privateSize(plain)) GTEST_SKIP() << "file system does not report extents";
    // The folder descriptor stays owned by the test, which closes it at the end.
    const int folder = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const Platform::FolderPrivateBytes inFolder(folder);
    struct Case {
        const char* name;
        bool measured;
    };
    // Regular files are measured. A symlink, a FIFO and a missing name all give nullopt, both
    // through the folder and through the full path.
    for (const Case& c : {Case{"plain", true}, Case{"sparse", true}, Case{"link", false}, Case{"fifo", false},
                          Case{"missing", false}}) {
        SCOPED_TRACE(c.name);
        const QString path = dir + "/" + c.name;
        struct statx sx;
        const auto viaFolder = inFolder.at(c.name, &sx);
        EXPECT_EQ(viaFolder, privateSize(path));
        EXPECT_EQ(viaFolder.has_value(), c.measured);
        if (!c.measured) continue;
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The statx filled by at() must describe the same inode and size as a plain stat. The
        // private size must equal the allocated blocks.
        EXPECT_EQ(*viaFolder, qint64(st.st_blocks) * 512);
        EXPECT_EQ(qint64(sx.stx_size), qint64(st.st_size));
        EXPECT_EQ(sx.stx_ino, st.st_ino);
    }
    EXPECT_GE(*privateSize(plain), 100001);
    // The sparse file is 8 MiB long, with only its last 4096 bytes written, so it holds far less
    // than 1 MiB.
    EXPECT_LT(*privateSize(sparse), 1 << 20);
    ::close(folder);
}

namespace {

// Keeps the permission and special bits and follows links. A failed stat gives 0, which never
// equals the 0755 the test expects.
mode_t modeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Whatever stands at `path` goes, folders opened up first (the race may have left one closed).
void clearAway(const QString& path) {
    // lstat is used so that a link is unlinked rather than followed.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(QFile::encodeName(path).constData());
        return;
    }
    ::chmod(QFile::encodeName(path).constData(), 0700);
    QDirIterator it(path, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        ::chmod(QFile::encodeName(it.next()).constData(), 0700);
    QDir(path).removeRecursively();
}

} // namespace

// A tree of the program's own whose folders are closed to writing is opened up to be removed. A link
// swapped in for the tree, or for a folder inside it, while that happens (as whoever may write beside
// it could) never passes the change of mode on to what it names. Bounded in rounds and time: it
// asserts safety, not that the race was met.
TEST(RemoveOwnItem, ALinkSwappedInNeverGetsItsTargetsModeChanged) {
    // victim lies outside home. Its mode 0755 is the value checked after every round.
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath(QStringLiteral("staging")));
    const QString victim = Fixture::mkdirs(fx.base() + QStringLiteral("/victim"));
    ::chmod(QFile::encodeName(victim).constData(), 0755);
    const QString item = dir + QStringLiteral("/item");
    EXPECT_TRUE(withoutFilePrivileges([&] {
        NameSwapper outer(dir, "item", "link");
        int rounds = 0, removed = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(4000);
        // At most 3000 rounds or 4 s, whichever comes first.
        for (; rounds < 3000 && std::chrono::steady_clock::now() < deadline; ++rounds) {
            // Each round rebuilds the item with a subfolder, a link inside it and a sibling link.
            // All of them point at victim, which is what the swappers exchange with the real
            // names.
            Fixture::writeFile(item + QStringLiteral("/sub/f"), QByteArray("x"));
            Fixture::symlink(victim, item + QStringLiteral("/sublink"));
            Fixture::symlink(victim, dir + QStringLiteral("/link"));
            ::chmod(QFile::encodeName(item + QStringLiteral("/sub")).constData(), 0500);
            ::chmod(QFile::encodeName(item).constData(), 0500);
            // This is made fresh each round because the item folder it works in is recreated each
            // round.
            NameSwapper inner(item, "sub", "sublink"); // swaps once the folder is opened up
            outer.start();
            inner.start();
            // A return of 0 counts as a completed removal. At least one is required so the loop is
            // known to have exercised removal.
            if (removeOwnItem(item) == 0) ++removed;
            inner.pause();
            outer.pause();
            ASSERT_EQ(modeOf(victim), mode_t(0755)) << "round " << rounds;
            // Whatever the race left behind is cleared before the next round rebuilds the same
            // names.
            clearAway(item);
            clearAway(dir + QStringLiteral("/link"));
        }
        EXPECT_GT(removed, 0);
    }));
}
