/*
 * Tests LargeFiles::find, which walks a search folder, counts the regular files it meets on the
 * ScanProgress and returns those whose allocated size reaches a threshold, largest first, each
 * dated by its modification time and by the desktop's recently-used list. Fixture gives every test
 * a fresh home, and the helpers below make files with reserved blocks, write that list where find
 * reads it, and restore the dataless probe hook. The last tests feed the found list's identities
 * to Trash::move to check that a file put in the listed one's place is refused. Tests that change
 * the environment or the probe set it back before the next case.
 */
#include "Fixture.h"
#include "JournalHome.h"
#include "Unprivileged.h"
#include "LargeFiles.h"
#include "Platform/FileFlags.h"
#include "Platform/Packages.h"
#include "Platform/RecentlyUsed.h"
#include "Platform/SystemPaths.h"
#include "SafetyGuard.h"

#include <QDir>
#include <QFile>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// A file whose blocks are reserved without writing them: real allocated size, made at once.
QString allocated(const QString& path, qint64 size) {
    Fixture::mkdirs(QFileInfo(path).path());
    // Parent folders come first because open with O_CREAT makes only the file; O_TRUNC lets a
    // reused path start from zero before its blocks are reserved.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    // EXPECT rather than ASSERT because gtest's ASSERT macros need a void function and this one
    // returns the path.
    EXPECT_EQ(::posix_fallocate(fd, 0, size), 0);
    ::close(fd);
    return path;
}

// Keeps the order of find's result, so tests that check order compare these lists directly.
QStringList urls(const QList<LargeFile>& files) {
    QStringList out;
    for (const LargeFile& f : files)
        out << f.url;
    return out;
}

// An unparsable string gives an invalid QDateTime, which would then fail the comparison it is used
// in.
QDateTime utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toUTC();
}

// The desktop's recently-used list, as GLib writes it.
struct Xbel {
    // Tests may append raw bookmark XML here to make entries that add() cannot, such as one with
    // no info element.
    QByteArray body;
    // Appends one bookmark whose own modified and visited stamps are given (visited defaults to
    // the epoch) and, only when appModified is set, an application entry carrying its own modified
    // stamp; it returns *this so calls chain.
    Xbel& add(const QByteArray& href, const char* modified, const char* appModified = nullptr,
              const char* visited = "1970-01-01T00:00:00Z") {
        body += "  <bookmark href=\"" + href + "\" added=\"2001-01-01T00:00:00Z\" modified=\"" + modified +
                "\" visited=\"" + visited +
                "\">\n    <info>\n      <metadata owner=\"http://freedesktop.org\">\n"
                "        <mime:mime-type type=\"video/mp4\"/>\n        <bookmark:applications>\n";
        // Without appModified the applications element stays empty, so only the bookmark's own
        // stamps can date the file.
        if (appModified)
            body += "          <bookmark:application name=\"mpv\" exec=\"&apos;mpv %u&apos;\" modified=\"" +
                    QByteArray(appModified) + "\" count=\"1\"/>\n";
        body += "        </bookmark:applications>\n      </metadata>\n    </info>\n  </bookmark>\n";
        return *this;
    }
    QByteArray document() const {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\"\n"
               "      xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"\n"
               "      xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
               body + "</xbel>\n";
    }
    // Writes to the same path find reads; the overload taking bytes lets a test store truncated or
    // non-XML content.
    void write(const QByteArray& content) const { Fixture::writeFile(Platform::recentlyUsedFile(), content); }
    void write() const { write(document()); }
};

QByteArray href(const QString& path) {
    // Slashes stay literal while spaces, '#' and non-ASCII bytes are percent-encoded, the form the
    // list's href uses; "мой фильм #1.mp4" is matched this way.
    return "file://" + QFile::encodeName(path).toPercentEncoding("/");
}

struct ProbeReset {
    // Clears the hook at scope exit, so a test's probe does not reach later tests even when an
    // ASSERT returns early.
    ~ProbeReset() { Platform::setDatalessProbe({}); }
};

} // namespace

TEST(LargeFiles, CutsOnlyTheSearchFoldersOwnLibrary) {
    Fixture fx;
    // Only the search folder's own Library is cut: this 60 MiB file is skipped, while the one
    // under Documents/Library is kept.
    allocated(fx.homePath("Library/Caches/big.bin"), 60 * MiB);
    const QString kept = allocated(fx.homePath("Documents/Library/big.bin"), 60 * MiB);
    // A small file under the cut Library checks that the cut also keeps files out of the count.
    Fixture::writeFile(fx.homePath("Library/small.txt"), 10);
    ScanProgress p;
    const auto found = LargeFiles::find(fx.home(), 50 * MiB, p);
    EXPECT_EQ(urls(found), QStringList{kept});
    EXPECT_EQ(p.files(), 1); // nothing under ~/Library is even counted
    // The walk sets this phase text once it starts; tests with no walk see it empty.
    EXPECT_EQ(p.phase(), QStringLiteral("Ищу большие файлы…"));
}

TEST(LargeFiles, ThresholdIsAllocatedSizeInclusive) {
    Fixture fx;
    // Size is measured as allocated bytes: with blocksOf giving 102400, a threshold of 102400 or
    // 101888 lists the file and 102912 does not, so the threshold is inclusive.
    const QString file = Fixture::writeFile(fx.homePath("a.bin"), 100 * 1024);
    const qint64 blocks = Fixture::blocksOf(file);
    ASSERT_GT(blocks, 0);
    struct Case {
        qint64 minSize;
        bool listed;
    } cases[] = {{blocks, true}, {blocks - 512, true}, {blocks + 512, false}};
    for (const Case& c : cases) {
        ScanProgress p;
        const auto found = LargeFiles::find(fx.home(), c.minSize, p);
        EXPECT_EQ(found.size(), c.listed ? 1 : 0) << c.minSize;
        if (!found.isEmpty()) { EXPECT_EQ(found[0].size, blocks); }
        // Counters cover every file walked, whether or not it reaches the threshold.
        EXPECT_EQ(p.files(), 1);
        EXPECT_EQ(p.bytes(), blocks);
    }
}

TEST(LargeFiles, SparseFileIsMeasuredByItsBlocks) {
    Fixture fx;
    // 200 MiB apparent size but few blocks, so at 50 MiB it is counted yet not listed.
    const QString sparse = Fixture::sparseFile(fx.homePath("disk.img"), 200 * MiB);
    ScanProgress p;
    EXPECT_TRUE(LargeFiles::find(fx.home(), 50 * MiB, p).isEmpty());
    EXPECT_EQ(p.files(), 1);
    EXPECT_EQ(p.bytes(), Fixture::blocksOf(sparse));
    EXPECT_LT(p.bytes(), 50 * MiB);
}

TEST(LargeFiles, HiddenPackagesLinksAndSpecialFilesAreNeitherListedNorCounted) {
    Fixture fx;
    const qint64 size = 64 * 1024;
    // Only three plain files should count: package contents (by extension, case-insensitively),
    // hidden files and folders, symlinks to files or folders and a FIFO are all skipped.
    const QString target = Fixture::writeFile(fx.homePath("Movies/film.mp4"), size);
    // A regular file named like a package is no package folder, so it is listed; a Library deeper
    // than the search root is not cut either.
    const QString fileNamedLikeApp = Fixture::writeFile(fx.homePath("Downloads/setup.app"), size);
    const QString deepLibrary = Fixture::writeFile(fx.homePath("Projects/x/Library/data.bin"), size);
    for (const char* rel : {"Applications/Big.app/Contents/Resources/asset.bin",
                            "Pictures/Photos Library.photoslibrary/originals/a.heic", "Music/Old.APP/blob",
                            "Documents/Report.pages/Data/image.png", ".hidden.bin",
                            "Documents/.cache/blob.bin", ".local/share/big.bin"})
        Fixture::writeFile(fx.homePath(QString::fromUtf8(rel)), size);
    Fixture::symlink(target, fx.homePath("Desktop/link.mp4"));
    Fixture::symlink(fx.homePath("Movies"), fx.homePath("Desktop/MoviesLink"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fx.homePath("Desktop/pipe")).constData(), 0600), 0);

    ScanProgress p;
    // A threshold of 1 makes every counted file listed, so the listed set and the counters can be
    // checked together.
    const auto found = LargeFiles::find(fx.home(), 1, p);
    QStringList expected{target, fileNamedLikeApp, deepLibrary};
    QStringList got = urls(found);
    // Both lists are sorted because the walk order is not fixed.
    expected.sort();
    got.sort();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(p.files(), 3);
    EXPECT_EQ(p.bytes(), Fixture::blocksOf(target) + Fixture::blocksOf(fileNamedLikeApp) +
                             Fixture::blocksOf(deepLibrary));
}

TEST(LargeFiles, PackageNamesByExtension) {
    struct Case {
        const char* name;
        bool package;
    } cases[] = {{"Safari.app", true},    {"X.APP", true},         {"Photos Library.photoslibrary", true},
                 {"Plugin.bundle", true}, {"Kit.framework", true}, {"Notes.rtfd", true},
                 {"app", false},          {".app", false},         {"Folder.app.old", false},
                 {"Documents", false},    {"archive.zip", false},  {"name.", false}};
    for (const Case& c : cases)
        EXPECT_EQ(Platform::isPackageName(QString::fromUtf8(c.name)), c.package) << c.name;
}

TEST(LargeFiles, DatalessFilesAreNeitherListedNorCounted) {
    Fixture fx;
    ProbeReset reset;
    const QString cloud = Fixture::writeFile(fx.homePath("Cloud/only.bin"), 64 * 1024);
    const QString local = Fixture::writeFile(fx.homePath("Cloud/local.bin"), 64 * 1024);
    struct stat cs;
    ASSERT_EQ(::lstat(QFile::encodeName(cloud).constData(), &cs), 0);
    const ino_t cloudInode = cs.st_ino;
    // The hook marks the one file as dataless by its inode; find must neither list nor count it.
    Platform::setDatalessProbe([cloudInode](const struct stat& st) { return st.st_ino == cloudInode; });
    ScanProgress p;
    EXPECT_EQ(urls(LargeFiles::find(fx.home(), 1, p)), QStringList{local});
    EXPECT_EQ(p.files(), 1);
}

TEST(LargeFiles, CancelDuringWalkDropsFindsAndKeepsCounters) {
    Fixture fx;
    ProbeReset reset;
    // Walk order decides which folder comes first; the cancel fires on the second file met.
    const QString a = Fixture::writeFile(fx.homePath("A/first.bin"), 64 * 1024);
    const QString b = Fixture::writeFile(fx.homePath("B/second.bin"), 64 * 1024);
    ScanProgress p;
    int seen = 0;
    // The probe runs for each file before that file is counted, so cancelling on the second call
    // stops the walk with one file counted; returning false keeps every file local.
    Platform::setDatalessProbe([&](const struct stat&) {
        if (++seen == 2) p.cancel();
        return false;
    });
    // A cancelled walk returns nothing, not even the file it had already found.
    EXPECT_TRUE(LargeFiles::find(fx.home(), 1, p).isEmpty());
    EXPECT_EQ(p.files(), 1); // the first file was counted before the cancel
    EXPECT_EQ(p.bytes(), Fixture::blocksOf(a));
}

TEST(LargeFiles, CancelledBeforeStartAndMissingFolder) {
    Fixture fx;
    Fixture::writeFile(fx.homePath("a.bin"), 64 * 1024);
    ScanProgress cancelled;
    // Cancelled before the call: the walk counts nothing.
    cancelled.cancel();
    EXPECT_TRUE(LargeFiles::find(fx.home(), 1, cancelled).isEmpty());
    EXPECT_EQ(cancelled.files(), 0);

    ScanProgress missing;
    // A missing search folder, like a regular file given as one, returns empty and leaves the
    // phase unset.
    EXPECT_TRUE(LargeFiles::find(fx.homePath("nowhere"), 1, missing).isEmpty());
    EXPECT_EQ(missing.phase(), QString()); // no walk could start: the record is untouched
    ScanProgress onFile;
    EXPECT_TRUE(LargeFiles::find(fx.homePath("a.bin"), 1, onFile).isEmpty());
    EXPECT_EQ(onFile.phase(), QString());
}

// Passed over, and told on the progress: the section says what it could not look into.
TEST(LargeFiles, UnreadableFolderIsPassedOverAndTold) {
    Fixture fx;
    Fixture::writeFile(fx.homePath("Locked/secret.bin"), 64 * 1024);
    const QString open = Fixture::writeFile(fx.homePath("Open/file.bin"), 64 * 1024);
    ::chmod(QFile::encodeName(fx.homePath("Locked")).constData(), 0);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        ScanProgress p;
        EXPECT_EQ(urls(LargeFiles::find(fx.home(), 1, p)), QStringList{open});
        EXPECT_EQ(p.unreadable(), (QList<ScanProgress::Unreadable>{{fx.homePath("Locked"), EACCES}}));
    }));
}

TEST(LargeFiles, LargestFirstAndEqualSizesInWalkOrder) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("Same"));
    // Twelve equal 64 KiB files and one of 256 KiB: the large one comes first, and ties keep the
    // order in which the walk met them.
    for (int i = 0; i < 12; ++i)
        Fixture::writeFile(dir + QStringLiteral("/f%1.bin").arg(i), 64 * 1024);
    const QString big = Fixture::writeFile(fx.homePath("Same/zz-big.bin"), 256 * 1024);
    // The walk meets a folder's entries in the order the directory hands them out.
    QStringList listed;
    // readdir hands back the same order the walk sees; dot entries and the big file are skipped to
    // get the expected tail.
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.' && QString::fromUtf8(e->d_name) != QStringLiteral("zz-big.bin"))
            listed << dir + u'/' + QString::fromUtf8(e->d_name);
    ::closedir(d);
    ScanProgress p;
    const auto found = LargeFiles::find(fx.home(), 1, p);
    ASSERT_EQ(found.size(), 13);
    EXPECT_EQ(found[0].url, big);
    EXPECT_EQ(urls(found.mid(1)), listed);
}

TEST(LargeFiles, NamesThatAreNotUtf8AreCountedListedAndMatched) {
    Fixture fx;
    // The name has bytes that are not valid UTF-8; it must still be counted, listed with a
    // replacement character in its url, and matched to its bookmark.
    const QByteArray raw = QFile::encodeName(fx.home()) + "/caf\xe9-\xff.bin";
    {
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::posix_fallocate(fd, 0, 64 * 1024), 0);
        ::close(fd);
    }
    // The href percent-encodes the raw bytes, so the match is on the bytes on disk rather than on
    // the shown text.
    Xbel().add("file://" + raw.toPercentEncoding("/"), "2023-01-02T03:04:05Z").write();
    ScanProgress p;
    const auto found = LargeFiles::find(fx.home(), 1, p);
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found[0].url.contains(QChar(QChar::ReplacementCharacter)));
    EXPECT_EQ(found[0].lastUsed, utc("2023-01-02T03:04:05Z"));
}

// Names that are not UTF-8 and show alike (two files, or two folders on the way) are counted but never
// listed: no text could tell which of them a row means, and ticking one ticked both. A name of that
// kind alone is listed.
TEST(LargeFiles, NamesThatShowAlikeAreCountedButNotListed) {
    Fixture fx;
    const QByteArray home = QFile::encodeName(fx.home());
    const QByteArray mark("\xef\xbf\xbd");
    // Of these eight files the two x files, the two d folders' files and the tw pair show alike
    // and are counted but not listed; only the alone and plain files are listed.
    const QList<QByteArray> files = {"x\xfe.bin", "x\xff.bin",       // files that show alike
                                     "d\xfe/c.bin", "d\xff/c.bin",   // folders that show alike
                                     "tw\xff.bin", "tw" + mark + ".bin", // beside a readable look-alike
                                     "alone\xff.bin", "plain.bin"};
    for (const QByteArray& rel : files) {
        const qsizetype slash = rel.indexOf('/');
        // Makes the one-level folder a two-part name sits in.
        if (slash > 0) ::mkdir((home + '/' + rel.left(slash)).constData(), 0755);
        // O_EXCL proves every name made a file of its own, so all eight exist on disk.
        const int fd = ::open((home + '/' + rel).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << rel.toStdString();
        ASSERT_EQ(::posix_fallocate(fd, 0, 64 * 1024), 0);
        ::close(fd);
    }
    ScanProgress p;
    const auto found = LargeFiles::find(fx.home(), 1, p);
    QStringList expected{QFile::decodeName(home + "/alone\xff.bin"), fx.home() + "/plain.bin"};
    QStringList got = urls(found);
    expected.sort();
    got.sort();
    EXPECT_EQ(got.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
    // Every file is counted, listed or not.
    EXPECT_EQ(p.files(), files.size());
}

TEST(LargeFiles, ModifiedInWholeSecondsAndLastUsedFromTheDesktopList) {
    Fixture fx;
    const QString opened = Fixture::writeFile(fx.homePath("Videos/мой фильм #1.mp4"), 64 * 1024);
    const QString appLater = Fixture::writeFile(fx.homePath("Videos/b.mp4"), 64 * 1024);
    const QString never = Fixture::writeFile(fx.homePath("Videos/c.mp4"), 64 * 1024);
    for (const QString& f : {opened, appLater, never})
        Fixture::setTimes(f, utc("2020-03-04T05:06:07Z").addMSecs(789));
    Xbel()
        .add(href(opened), "2024-01-01T10:00:00.123456Z")
        .add(href(appLater), "2022-01-01T00:00:00Z", "2023-06-01T12:00:00Z")
        .add("https://example.org/c.mp4", "2025-01-01T00:00:00Z")
        .write();
    ScanProgress p;
    const auto found = LargeFiles::find(fx.home(), 1, p);
    ASSERT_EQ(found.size(), 3);
    for (const LargeFile& f : found) {
        EXPECT_EQ(f.modified, utc("2020-03-04T05:06:07Z")) << f.url.toStdString();
        const std::optional<QDateTime> expected =
            f.url == opened     ? std::optional(utc("2024-01-01T10:00:00.123Z"))
            : f.url == appLater ? std::optional(utc("2023-06-01T12:00:00Z"))
                                : std::nullopt;
        EXPECT_EQ(f.lastUsed, expected) << f.url.toStdString();
        // lastUsedDate must agree with what find recorded for each path.
        EXPECT_EQ(lastUsedDate(f.url), expected);
    }
}

// A use the list dates after now never happened: a damaged or lying list would have a file opened
// thousands of years ahead ("через 7973 года") and keep a forgotten one out of the old files. The
// bookmark's other stamps still count.
TEST(LargeFiles, AStampLaterThanNowIsNoUse) {
    Fixture fx;
    // Sizes of 64, 128 and 192 KiB fix the order as byApp, mixed, ahead.
    const QString ahead = Fixture::writeFile(fx.homePath("ahead.bin"), 64 * 1024);
    const QString mixed = Fixture::writeFile(fx.homePath("mixed.bin"), 128 * 1024);
    const QString byApp = Fixture::writeFile(fx.homePath("app.bin"), 192 * 1024);
    for (const QString& f : {ahead, mixed, byApp})
        Fixture::setTimes(f, utc("2020-03-04T05:06:07Z"));
    // Two days ahead keeps the stamp in the future however long the test runs.
    const QByteArray later = QDateTime::currentDateTimeUtc().addDays(2).toString(Qt::ISODate).toLatin1();
    Xbel x;
    // For mixed the 9999 modified stamp is dropped and the visited 2022 one used; for byApp the
    // future application stamp is dropped and the bookmark's 2021 one used.
    x.add(href(mixed), "9999-12-31T23:59:59Z", nullptr, "2022-05-05T00:00:00Z")
        .add(href(byApp), "2021-01-01T00:00:00Z", later.constData());
    // Every stamp of this bookmark lies ahead, so the file has no use and falls back to its 2020
    // modification, which is old at 365 days.
    x.body += "  <bookmark href=\"" + href(ahead) +
              "\" added=\"9999-12-31T23:59:59Z\" modified=\"" + later + "\" visited=\"" + later + "\"/>\n";
    x.write();
    ScanProgress p;
    const auto found = LargeFiles::find(fx.home(), 1, p);
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].url, byApp);
    EXPECT_EQ(found[0].lastUsed, std::optional(utc("2021-01-01T00:00:00Z")));
    EXPECT_EQ(found[1].url, mixed);
    EXPECT_EQ(found[1].lastUsed, std::optional(utc("2022-05-05T00:00:00Z")));
    EXPECT_EQ(found[2].url, ahead);
    EXPECT_EQ(found[2].lastUsed, std::nullopt);
    EXPECT_EQ(found[2].lastTouched(), found[2].modified);
    EXPECT_TRUE(found[2].isOld(QDateTime::currentDateTimeUtc(), 365));
    EXPECT_EQ(lastUsedDate(ahead), std::nullopt);
}

TEST(LargeFiles, DamagedHugeOrMissingListFallsBackToModified) {
    // a is the smaller file, so it comes second in every case and b first.
    Fixture fx;
    const QString a = Fixture::writeFile(fx.homePath("a.bin"), 64 * 1024);
    const QString b = Fixture::writeFile(fx.homePath("b.bin"), 128 * 1024);
    const QByteArray good =
        Xbel().add(href(a), "2024-01-01T00:00:00Z").add(href(b), "2024-02-02T00:00:00Z").document();
    // Cutting at b's href leaves a's bookmark whole and b's lost, so only a is dated in that case.
    const qsizetype cut = good.indexOf(href(b).constData());
    struct Case {
        const char* name;
        std::function<void()> make;
        bool aDated;
    } cases[] = {
        {"missing", [] {}, false},
        {"truncated after the first entry", [&] { Xbel().write(good.left(cut)); }, true},
        {"not xml", [] { Xbel().write(QByteArray("\x00\x01garbage<<<", 13)); }, false},
        {"bad stamps",
         [&] {
             Xbel x;
             x.body = "<bookmark href=\"" + href(a) +
                      "\" added=\"yesterday\" modified=\"2024-13-45T99:00:00Z\" visited=\"\"/>";
             x.write();
         },
         false},
        {"over the size limit",
         [] { Fixture::sparseFile(Platform::recentlyUsedFile(), Platform::kRecentlyUsedLimit + 1); }, false},
        {"a folder in its place", [] { Fixture::mkdirs(Platform::recentlyUsedFile()); }, false},
        {"a pipe in its place",
         [] {
             Fixture::mkdirs(QFileInfo(Platform::recentlyUsedFile()).path());
             ::mkfifo(QFile::encodeName(Platform::recentlyUsedFile()).constData(), 0600);
         },
         false},
    };
    for (const Case& c : cases) {
        const QString list = Platform::recentlyUsedFile();
        // Clears what the previous case left, whether a file or a folder.
        QFile::remove(list);
        QDir(list).removeRecursively();
        c.make();
        ScanProgress p;
        const auto found = LargeFiles::find(fx.home(), 1, p);
        ASSERT_EQ(found.size(), 2) << c.name;
        EXPECT_EQ(found[1].url, a);
        EXPECT_EQ(found[1].lastUsed.has_value(), c.aDated) << c.name;
        EXPECT_FALSE(found[0].lastUsed.has_value()) << c.name;
        EXPECT_EQ(found[0].lastTouched(), found[0].modified) << c.name;
    }
}

TEST(LargeFile, LastTouchedAndIsOld) {
    const QDateTime now = utc("2025-06-01T12:00:00Z");
    const QDateTime yearAgo = now.addDays(-365);
    const QDateTime yesterday = now.addDays(-1);
    // Fields run url, size, modified, last use; lastTouched is the later of the two dates.
    LargeFile both{"/x", 1, yearAgo, yesterday};
    EXPECT_EQ(both.lastTouched(), yesterday);
    EXPECT_FALSE(both.isOld(now, 365));
    LargeFile laterModified{"/x", 1, yesterday, yearAgo};
    EXPECT_EQ(laterModified.lastTouched(), yesterday);
    LargeFile none{"/x", 1, std::nullopt, std::nullopt};
    EXPECT_EQ(none.lastTouched(), std::nullopt);
    // With neither date a file is never old, even at a limit of zero days.
    EXPECT_FALSE(none.isOld(now, 365));
    EXPECT_FALSE(none.isOld(now, 0));

    struct Case {
        qint64 secondsAgo;
        bool old;
    } cases[] = {
        {365 * 86400, false}, {365 * 86400 + 1, true}, {0, false}, {-86400, false}, {400 * 86400, true}};
    for (const Case& c : cases) {
        LargeFile onlyUsed{"/x", 1, std::nullopt, now.addSecs(-c.secondsAgo)};
        LargeFile onlyModified{"/x", 1, now.addSecs(-c.secondsAgo), std::nullopt};
        EXPECT_EQ(onlyUsed.isOld(now, 365), c.old) << c.secondsAgo;
        EXPECT_EQ(onlyModified.isOld(now, 365), c.old) << c.secondsAgo;
    }
    // Days may be fractional: 1/86400 of a day is one second, so a file modified two seconds ago
    // is old.
    EXPECT_TRUE((LargeFile{"/x", 1, now.addSecs(-2), std::nullopt}.isOld(now, 1.0 / 86400)));
}

TEST(LargeFile, EqualityAndHashCoverEveryField) {
    const QDateTime t = utc("2024-01-01T00:00:00Z");
    const LargeFile base{"/a", 10, t, t};
    const LargeFile variants[] = {
        {"/b", 10, t, t}, {"/a", 11, t, t}, {"/a", 10, std::nullopt, t}, {"/a", 10, t, t.addSecs(1)}};
    EXPECT_EQ(base, (LargeFile{"/a", 10, t, t}));
    EXPECT_EQ(qHash(base), qHash(LargeFile{"/a", 10, t, t}));
    for (const LargeFile& v : variants)
        EXPECT_NE(base, v);
    // The id is the url.
    EXPECT_EQ(base.id(), QStringLiteral("/a"));
}

TEST(LargeFiles, EveryLinkOfAHardLinkedFileIsItsOwnEntry) {
    Fixture fx;
    const QString a = Fixture::writeFile(fx.homePath("A/movie.mkv"), 64 * 1024);
    // A hard link shares blocks, yet each path is listed and counted with the full blocks, so
    // bytes are twice one file's.
    const QString b = Fixture::hardLink(a, fx.homePath("B/movie.mkv"));
    ScanProgress p;
    QStringList got = urls(LargeFiles::find(fx.home(), 1, p));
    got.sort();
    EXPECT_EQ(got, (QStringList{a, b}));
    EXPECT_EQ(p.files(), 2);
    EXPECT_EQ(p.bytes(), 2 * Fixture::blocksOf(a));
}

TEST(LargeFiles, LinkedOrSlashEndedSearchFolderIsWalked) {
    Fixture fx;
    const QString real = Fixture::mkdirs(fx.base() + QStringLiteral("/data/home"));
    Fixture::writeFile(real + QStringLiteral("/Library/Caches/c.bin"), 64 * 1024);
    Fixture::writeFile(real + QStringLiteral("/Movies/m.bin"), 64 * 1024);
    const QString linked = Fixture::symlink(real, fx.base() + QStringLiteral("/linked-home"));
    Xbel()
        .add("file://localhost" + QFile::encodeName(real + QStringLiteral("/Movies/m.bin")),
             "2024-05-05T05:05:05Z")
        .write();
    // The search folder may be a link or end in a slash; urls start with its standardized form and
    // hold no double slash.
    for (const QString& folder : {linked, linked + u'/', real + u'/'}) {
        ScanProgress p;
        // Only one file is found each time, so the Library under the linked home is cut too.
        const auto found = LargeFiles::find(folder, 1, p);
        ASSERT_EQ(found.size(), 1) << folder.toStdString();
        EXPECT_TRUE(found[0].url.startsWith(standardizedPath(folder) + QStringLiteral("/Movies/")))
            << found[0].url.toStdString();
        EXPECT_FALSE(found[0].url.contains(QStringLiteral("//")));
        // Recorded under the resolved path, still found through the link.
        EXPECT_EQ(found[0].lastUsed, utc("2024-05-05T05:05:05Z")) << folder.toStdString();
    }
}

// A move of `listed` that met the 12-byte newcomer in its place: nothing moved, the reason told, the
// newcomer untouched and nothing in the Trash.
static void expectNewcomerLeftAlone(const Trash::Result& r, const QString& listed) {
    // Nothing moved, the reason given, the newcomer's 12 bytes unchanged and the Trash empty.
    EXPECT_TRUE(r.moved.isEmpty());
    EXPECT_EQ(r.errors,
              QStringList{QStringLiteral("film.mkv: на месте проверенного файла теперь другой, Kalvoro ничего не тронул")});
    QFile newcomer(listed);
    ASSERT_TRUE(newcomer.open(QIODevice::ReadOnly));
    EXPECT_EQ(newcomer.readAll(), QByteArray("newcomer 12b"));
    EXPECT_TRUE(QDir(Platform::userTrashFiles()).isEmpty());
}

// The list keeps which file it found: one put in its place under the same name before the move is
// not moved, and the move says so.
TEST(LargeFiles, AFileReplacedAfterTheSearchIsNotMoved) {
    Fixture fx;
    const QString listed = allocated(fx.homePath(QStringLiteral("Movies/film.mkv")), 2 * MiB);
    ScanProgress p;
    const QList<LargeFile> found = LargeFiles::find(fx.home(), MiB, p);
    ASSERT_EQ(urls(found), QStringList{listed});

    // Kept aside, so the newcomer cannot take over its inode number.
    ASSERT_TRUE(QFile::rename(listed, listed + QStringLiteral(".aside")));
    Fixture::writeFile(listed, QByteArray("newcomer 12b"));

    // identities(found) maps each listed path to the identity seen during the search; Trash::move
    // checks it before moving.
    const Trash::Result r = Trash::move({listed}, SafetyOperation::largeFiles, {}, LargeFiles::identities(found));
    expectNewcomerLeftAlone(r, listed);

    // The file found is still moved while it stands there.
    ASSERT_TRUE(QFile::remove(listed));
    ASSERT_TRUE(QFile::rename(listed + QStringLiteral(".aside"), listed));
    EXPECT_EQ(Trash::move({listed}, SafetyOperation::largeFiles, {}, LargeFiles::identities(found)).moved,
              QStringList{listed});
}

// A file deleted and written again under the same name usually gets the freed inode number back:
// the list knows it by its birth too, so the newcomer is still not the file found.
TEST(LargeFiles, ANewcomerOnTheFreedInodeIsNotMoved) {
    Fixture fx;
    const QString listed = allocated(fx.homePath(QStringLiteral("Movies/film.mkv")), 2 * MiB);
    ScanProgress p;
    const QList<LargeFile> found = LargeFiles::find(fx.home(), MiB, p);
    ASSERT_EQ(urls(found), QStringList{listed});
    struct statx sx;
    ASSERT_EQ(::statx(AT_FDCWD, QFile::encodeName(listed).constData(), 0, STATX_BTIME, &sx), 0);
    // Without birth times only the inode could tell the files apart, so the test cannot run.
    if (!(sx.stx_mask & STATX_BTIME)) GTEST_SKIP() << "this file system keeps no birth times";

    ASSERT_TRUE(QFile::remove(listed));
    Fixture::writeFile(listed, QByteArray("newcomer 12b"));
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(listed).constData(), &st), 0);
    // Where the file system gave it another number, the list is told it saw that number.
    QHash<QString, Platform::ItemIdentity> seen = LargeFiles::identities(found);
    ASSERT_EQ(seen.size(), 1);
    // The inode is set to the newcomer's, leaving the birth time as the only difference.
    seen[listed].ino = uint64_t(st.st_ino);

    const Trash::Result r = Trash::move({listed}, SafetyOperation::largeFiles, {}, seen);
    expectNewcomerLeftAlone(r, listed);
}

// A file system shown a second time inside the searched folder (a folder bound again, the same disk
// mounted twice) shows the same files again: they are listed and counted once, where the first mount
// shows them. The second place is passed over as what it is, not entered (each file listed twice)
// nor told as a folder that could not be read.
TEST(LargeFiles, AFileSystemShownAgainInsideTheSearchIsSearchedOnce) {
    struct Case {
        const char* what;
        QStringList mounts; // mountinfo lines: "major:minor root mountpoint"
        bool viewListed;
    };
    // The view's file is listed only when the mount there shows a folder from outside the tree or
    // no mounts are known; otherwise it is the same file system shown again.
    const QList<Case> cases = {
        {"a folder of the home's disk bound again", {"254:0 / /", "254:0 {home}/Data {home}/View"}, false},
        {"the same disk mounted twice", {"254:0 / /", "8:17 / {home}/Data", "8:17 / {home}/View"}, false},
        {"a deeper folder bound again", {"254:0 / /", "254:0 {home}/Data/films {home}/View/films"}, false},
        {"a folder from outside the tree", {"254:0 / /", "254:0 /elsewhere {home}/View"}, true},
        {"no mounts listed", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        const QString data = allocated(fx.homePath("Data/films/a.mkv"), 2 * MiB);
        const QString view = allocated(fx.homePath("View/films/a.mkv"), 2 * MiB);
        // Mountinfo lines are written under the fixture's proc folder, which the environment
        // variable points find at; it is unset right after so later cases read no stale lines.
        fx.writeMountInfo(c.mounts);
        qputenv("VESMUND_PROC_ROOT", QFile::encodeName(fx.base() + "/proc"));
        ScanProgress p;
        const QList<LargeFile> found = LargeFiles::find(fx.home(), MiB, p);
        qunsetenv("VESMUND_PROC_ROOT");
        QStringList expected = {data};
        if (c.viewListed) expected << view;
        QStringList got = urls(found);
        got.sort();
        expected.sort();
        EXPECT_EQ(got, expected);
        EXPECT_EQ(p.files(), expected.size());
        // A mount passed over is not told as an unreadable folder.
        EXPECT_EQ(p.unreadableCount(), 0);
    }
}
