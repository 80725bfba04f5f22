#include "DupScan.h"
#include "DuplicateFinder.h"
#include "DuplicateFinderTesting.h"
#include "DuplicateFolders.h"
#include "Fixture.h"
#include "OneCore.h"
#include "SimilarPhotos.h"
#include "TestPictures.h"
#include "Unprivileged.h"
#include "Platform/BatchRead.h"
#include "Platform/FileFlags.h"
#include "Platform/PhotoLibrary.h"
#include "Platform/TreeWalker.h"
#include "WalkFaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sched.h>
#include <set>
#include <thread>
#include <tuple>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

DupFile copy(const QString& url, qint64 size, std::optional<qint64> freeable = std::nullopt) {
    DupFile f{url, std::nullopt, size};
    f.freeable = freeable;
    return f;
}

DuplicateGroup group(const QString& id, const QStringList& urls, qint64 size = 10) {
    DuplicateGroup g{id, size, {}};
    for (const QString& u : urls)
        g.files.push_back(copy(u, size));
    return g;
}

QByteArray bytes(int seed, qint64 size) {
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator gen(quint32(seed + 1));
    for (qint64 i = 0; i < size; ++i)
        b[i] = char(gen.generate() & 0xff);
    return b;
}

QString sha(const QByteArray& b) {
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// Each group's sorted urls by its id; an id reported twice is a failure of its own.
QMap<QString, QStringList> groupsById(const QString& root, int threads) {
    ScanProgress p;
    QMap<QString, QStringList> found;
    for (const DuplicateGroup& g : DuplicateFinder::find(root, 1, p, threads)) {
        QStringList urls;
        for (const DupFile& f : g.files)
            urls << f.url;
        urls.sort();
        EXPECT_FALSE(found.contains(g.id)) << g.id.toStdString();
        found[g.id] = urls;
    }
    return found;
}

// Lists of paths as one readable text, for failure messages.
std::string printable(const QList<QStringList>& lists) {
    std::string out;
    for (const QStringList& l : lists)
        out += "[" + l.join(QStringLiteral(" | ")).toStdString() + "]\n";
    return out;
}

QList<QStringList> urlsOf(const QList<DuplicateGroup>& groups) {
    QList<QStringList> out;
    for (const DuplicateGroup& g : groups) {
        QStringList urls;
        for (const DupFile& f : g.files)
            urls << f.url;
        out << urls;
    }
    return out;
}

// A change made to a file of a known size while it is searched.
struct SizedChange {
    const char* what;
    std::function<void(const QString& file, qint64 size)> change;
};

struct HookReset {
    ~HookReset() {
        DupScan::setCollectedHook({});
        DupScan::setComparedHook({});
        DupScan::setFirstStepHook({});
        DupScan::setSideBySideHook({});
        DupScan::setPartedHook({});
        DupScan::setQuickKeysCollide(false);
        Platform::setDatalessProbe({});
        Platform::BatchReader::allowRings(true);
    }
};

// The groups found under `root`, by id, on one thread and on eight, with reads batched through a ring
// and plain, and with every quick key alike (the exact comparisons alone must tell files apart).
void expectGroupsEveryWay(const QString& root, const QMap<QString, QStringList>& expected) {
    HookReset reset;
    for (const bool collide : {false, true})
        for (const bool rings : {true, false}) {
            DupScan::setQuickKeysCollide(collide);
            Platform::BatchReader::allowRings(rings);
            for (const int threads : {1, 8})
                EXPECT_EQ(groupsById(root, threads), expected)
                    << threads << " threads" << (rings ? " (ring)" : " (plain)") << (collide ? " colliding" : "");
        }
}

} // namespace

// MARK: Records and the keep-one rule

TEST(DuplicateGroup, WastedCountsEveryCopyButTheFirst) {
    DuplicateGroup g{"g", 10, {copy("/a", 10)}};
    EXPECT_EQ(g.wasted(), 0);
    g.files.push_back(copy("/b", 10));
    EXPECT_EQ(g.wasted(), 10);
    g.files[1].freeable = 0;
    EXPECT_EQ(g.wasted(), 0);
    g.files[0].freeable = 0; // the kept copy never counts
    g.files.push_back(copy("/c", 10, 4));
    EXPECT_EQ(g.wasted(), 4);
}

TEST(DuplicateSafety, KeepsOneCopyOfEveryFullySelectedGroup) {
    const DuplicateGroup three = group("3", {"/u/a/x", "/u/b/x", "/u/c/x"});
    struct Case {
        const char* what;
        QSet<QString> selected;
        QList<DuplicateGroup> groups;
        QSet<QString> expected;
        int kept;
    };
    const QList<Case> cases = {
        {"all three", {"/u/a/x", "/u/b/x", "/u/c/x"}, {three}, {"/u/b/x", "/u/c/x"}, 1},
        {"two of three", {"/u/b/x", "/u/c/x"}, {three}, {"/u/b/x", "/u/c/x"}, 0},
        {"folder above every copy", {"/u", "/other"}, {three}, {"/other"}, 1},
        {"folder and its parent", {"/u", "/u/a", "/u/b/x"}, {three}, {"/u/b/x"}, 1},
        {"copy and a folder above the rest", {"/u/a/x", "/u/b", "/u/c"}, {three}, {"/u/b", "/u/c"}, 1},
        {"two groups in one folder",
         {"/u"},
         {group("1", {"/u/a/x", "/u/b/x"}), group("2", {"/u/a/y", "/u/b/y"})},
         {},
         1},
        {"root covers nothing", {"/"}, {three}, {"/"}, 0},
        {"empty selection", {}, {three}, {}, 0},
        {"no groups", {"/u/a/x"}, {}, {"/u/a/x"}, 0},
        {"empty group skipped",
         {"/u/a/x", "/u/b/x", "/u/c/x"},
         {DuplicateGroup{"e", 0, {}}, three},
         {"/u/b/x", "/u/c/x"},
         1},
    };
    for (const Case& c : cases) {
        const auto r = DuplicateSafety::trashable(c.selected, c.groups);
        EXPECT_EQ(r.urls, c.expected) << c.what;
        EXPECT_EQ(r.kept, c.kept) << c.what;
    }
}

// MARK: Identical files

TEST(DuplicateFinder, HashIsSha256OfTheHeadOrTheWhole) {
    Fixture fx;
    const QByteArray data = bytes(1, 70000);
    const QString f = Fixture::writeFile(fx.homePath("f"), data);
    EXPECT_EQ(DuplicateFinder::hash(f), sha(data));
    EXPECT_EQ(DuplicateFinder::hash(f, 65536), sha(data.left(65536)));
    EXPECT_EQ(DuplicateFinder::hash(f, 0), sha({}));
    EXPECT_FALSE(DuplicateFinder::hash(fx.homePath("missing")).has_value());
    EXPECT_FALSE(DuplicateFinder::hash(fx.home()).has_value());
}

TEST(DuplicateFinder, SizeHeadAndFullDigestDecide) {
    Fixture fx;
    const QString d = fx.homePath("Docs");
    const QByteArray hundred = bytes(2, 100);
    const QByteArray head = bytes(3, 65536);
    QByteArray longA = bytes(4, 65537), longB = longA;
    longB[65536] = char(longA[65536] ^ 1);
    Fixture::writeFile(d + "/min1", bytes(5, 50));
    Fixture::writeFile(d + "/min2", bytes(5, 50));
    Fixture::writeFile(d + "/below1", bytes(6, 49));
    Fixture::writeFile(d + "/below2", bytes(6, 49));
    Fixture::writeFile(d + "/h1", hundred);
    Fixture::writeFile(d + "/sub/h2", hundred);
    Fixture::writeFile(d + "/head1", head);
    Fixture::writeFile(d + "/head2", head);
    Fixture::writeFile(d + "/long1", longA);
    Fixture::writeFile(d + "/long2", longB);
    Fixture::writeFile(d + "/other", bytes(7, 100)); // same size as h1, other content
    ScanProgress p;
    const auto groups = DuplicateFinder::find(d, 50, p);
    ASSERT_EQ(groups.size(), 3);
    QMap<QString, QStringList> byId;
    for (const auto& g : groups) {
        QStringList names;
        for (const auto& f : g.files)
            names << QFileInfo(f.url).fileName();
        names.sort();
        byId[g.id] = names;
    }
    EXPECT_EQ(byId.value("100-" + sha(hundred)), QStringList({"h1", "h2"}));
    EXPECT_EQ(byId.value("65536-" + sha(head)), QStringList({"head1", "head2"}));
    EXPECT_EQ(byId.value("50-" + sha(bytes(5, 50))), QStringList({"min1", "min2"}));
    // Sorted by wasted, largest first.
    EXPECT_EQ(groups[0].size, 65536);
    EXPECT_EQ(p.phase(), QStringLiteral("Сравниваю содержимое…"));
    EXPECT_EQ(p.files(), 11 - 2); // the two below the minimum are not taken
}

TEST(DuplicateFinder, LinksHiddenPackagesAndCloudOnlyFilesAreNoCandidates) {
    Fixture fx;
    HookReset reset;
    const QString d = fx.homePath("Pics");
    const QByteArray data = bytes(8, 4000);
    const QString original = Fixture::writeFile(d + "/a.bin", data);
    Fixture::hardLink(original, d + "/hard.bin");
    Fixture::symlink(original, d + "/link.bin");
    Fixture::writeFile(d + "/.hidden/b.bin", data);
    Fixture::writeFile(d + "/.c.bin", data);
    Fixture::writeFile(d + "/Tool.app/Contents/c.bin", data);
    const QString cloud = Fixture::writeFile(d + "/cloud.bin", data);
    struct stat cst;
    ::lstat(QFile::encodeName(cloud).constData(), &cst);
    Platform::setDatalessProbe([ino = cst.st_ino](const struct stat& st) { return st.st_ino == ino; });
    ScanProgress p;
    EXPECT_TRUE(DuplicateFinder::find(d, 1, p).isEmpty());

    // A real second copy makes a group of two: the hard link still counts once.
    const QString second = Fixture::writeFile(d + "/z/copy.bin", data);
    ScanProgress p2;
    const auto groups = DuplicateFinder::find(d, 1, p2);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].files.size(), 2);
}

TEST(DuplicateFinder, OldestCopyFirstAndProjectsMarked) {
    Fixture fx;
    const QByteArray data = bytes(9, 3000);
    const QString newer = Fixture::writeFile(fx.homePath("A/new.txt"), data);
    const QString older = Fixture::writeFile(fx.homePath("B/old.txt"), data);
    const QString project = Fixture::writeFile(fx.homePath("Code/app/src/deep/copy.txt"), data);
    Fixture::writeFile(fx.homePath("Code/app/package.json"), QByteArray("{}"));
    Fixture::writeFile(fx.homePath("package.json"), QByteArray("{ }")); // in home itself: no project
    Fixture::mkdirs(fx.homePath("Xc/Thing.xcodeproj"));
    const QString xc = Fixture::writeFile(fx.homePath("Xc/sub/copy.txt"), data);
    // A marker beside the copy itself; a copy in home, beside home's own marker.
    const QString rust = Fixture::writeFile(fx.homePath("Rust/copy.txt"), data);
    Fixture::writeFile(fx.homePath("Rust/Cargo.toml"), QByteArray("[package]"));
    const QString inHome = Fixture::writeFile(fx.homePath("copy.txt"), data);
    Fixture::setTimes(newer, QDateTime::fromSecsSinceEpoch(2000000000, Qt::UTC));
    Fixture::setTimes(rust, QDateTime::fromSecsSinceEpoch(2100000000, Qt::UTC));
    Fixture::setTimes(inHome, QDateTime::fromSecsSinceEpoch(2200000000, Qt::UTC));
    Fixture::setTimes(older, QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC));
    Fixture::setTimes(project, QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC));
    Fixture::setTimes(xc, QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC));
    ScanProgress p;
    const auto groups = DuplicateFinder::find(fx.home(), 1, p);
    ASSERT_EQ(groups.size(), 1);
    const auto& files = groups[0].files;
    ASSERT_EQ(files.size(), 6);
    EXPECT_EQ(files[0].url, older);
    EXPECT_EQ(files[1].url, project);
    EXPECT_EQ(files[2].url, xc);
    EXPECT_EQ(files[3].url, newer);
    EXPECT_EQ(files[4].url, rust);
    EXPECT_EQ(files[5].url, inHome);
    EXPECT_FALSE(files[0].inProject);
    EXPECT_TRUE(files[1].inProject);
    EXPECT_TRUE(files[2].inProject);
    EXPECT_FALSE(files[3].inProject);
    EXPECT_TRUE(files[4].inProject);
    EXPECT_FALSE(files[5].inProject);
    EXPECT_EQ(files[0].modified, QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC));
    EXPECT_EQ(files[3].size, 3000);
}

TEST(DuplicateFinder, EmptyFilesOnlyWithoutAMinimum) {
    Fixture fx;
    Fixture::writeFile(fx.homePath("e/a"), QByteArray());
    Fixture::writeFile(fx.homePath("e/b"), QByteArray());
    ScanProgress p1, p2;
    EXPECT_TRUE(DuplicateFinder::find(fx.homePath("e"), 1, p1).isEmpty());
    const auto groups = DuplicateFinder::find(fx.homePath("e"), 0, p2);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].id, "0-" + sha({}));
}

TEST(DuplicateFinder, FilesThatChangeOrVanishBeforeHashingMatchNothing) {
    Fixture fx;
    HookReset reset;
    const QString d = fx.homePath("d");
    const QByteArray small = bytes(10, 1000), large = bytes(11, 200000);
    struct Case {
        const char* what;
        std::function<void(const QString&)> change;
    };
    int held = -1; // the test's end of a FIFO
    const QList<Case> cases = {
        {"vanishes", [](const QString& f) { QFile::remove(f); }},
        {"shrinks", [](const QString& f) { ::truncate(QFile::encodeName(f).constData(), 10); }},
        {"grows",
         [](const QString& f) {
             QFile file(f);
             file.open(QIODevice::Append);
             file.write("more");
         }},
        {"becomes a folder",
         [](const QString& f) {
             QFile::remove(f);
             QDir().mkpath(f);
         }},
        {"becomes a link",
         [](const QString& f) {
             const QString other = f + ".real";
             QFile::rename(f, other);
             QFile::link(other, f);
         }},
        {"becomes a FIFO holding its bytes",
         [&](const QString& f) {
             const QByteArray path = QFile::encodeName(f);
             const QByteArray content = QFileInfo(f).size() == small.size() ? small : large;
             QFile::remove(f);
             ASSERT_EQ(::mkfifo(path.constData(), 0644), 0);
             // Opened both ways, the FIFO keeps what was written (as much as it holds) for a reader.
             held = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(held, 0);
             ASSERT_GT(::write(held, content.constData(), size_t(content.size())), 0);
         }},
        {"becomes a device", // only root may make one; for others the file is gone
         [](const QString& f) {
             QFile::remove(f);
             ::mknod(QFile::encodeName(f).constData(), S_IFCHR | 0644, makedev(1, 5));
         }},
    };
    for (const bool rings : {true, false}) {
        Platform::BatchReader::allowRings(rings);
        for (const QByteArray& content : {small, large})
            for (const Case& c : cases)
                for (const int threads : {1, 8}) {
                    QDir(d).removeRecursively();
                    Fixture::writeFile(d + "/a", content);
                    const QString b = Fixture::writeFile(d + "/b", content);
                    DupScan::setCollectedHook([&] { c.change(b); });
                    ScanProgress p;
                    EXPECT_TRUE(DuplicateFinder::find(d, 1, p, threads).isEmpty())
                        << c.what << " " << content.size() << (rings ? " (ring)" : " (plain)") << " " << threads;
                    if (held >= 0) ::close(held);
                    held = -1;
                }
    }
}

// Copies whose names (or folders' names) are not valid UTF-8 are found like any other and shown with
// the replacement mark. A name that shows like another entry of its folder is left out, and so is that
// other entry: no text could tell which one a move would act on.
TEST(DuplicateFinder, CopiesWhoseNamesAreNotUtf8AreFoundUnlessTheyShowAlike) {
    Fixture fx;
    const QString d = fx.homePath("n");
    const QByteArray root = QFile::encodeName(Fixture::mkdirs(d));
    const QByteArray mark("\xef\xbf\xbd");
    struct Case {
        const char* what;
        QList<QByteArray> files;   // relative raw paths, all holding one content
        QList<QByteArray> offered; // those in the group; fewer than two: no group
    };
    const QList<Case> cases = {
        {"odd name beside a plain one", {"plain1", "bad\xff\xfe"}, {"plain1", "bad\xff\xfe"}},
        {"line break, colon and Latin-1", {"plain2", "two\nli:n\xe9s"}, {"plain2", "two\nli:n\xe9s"}},
        {"lone continuation byte", {"plain3", "cont\x80.bin"}, {"plain3", "cont\x80.bin"}},
        {"overlong encoding of a slash", {"plain4", "over\xc0\xaf.bin"}, {"plain4", "over\xc0\xaf.bin"}},
        {"odd folder", {"plain5", "dir\xfe/copy"}, {"plain5", "dir\xfe/copy"}},
        {"two odd copies alone", {"odd\xfe\x80", "odd\xe9"}, {"odd\xfe\x80", "odd\xe9"}},
        {"odd name beside a readable look-alike", {"plain6a", "plain6b", "tw\xff", "tw" + mark},
         {"plain6a", "plain6b"}},
        {"two odd names that show alike", {"plain7a", "plain7b", "x\xfe", "x\xff"}, {"plain7a", "plain7b"}},
        {"folders that show alike", {"plain8a", "plain8b", "d\xff/c", "d\xfe/c"}, {"plain8a", "plain8b"}},
        {"readable name holding the mark, alone", {"plain9", "m" + mark}, {"plain9", "m" + mark}},
    };
    QMap<QString, QStringList> expected;
    int files = 0;
    for (int i = 0; i < cases.size(); ++i) {
        const QByteArray data = bytes(100 + i, 5000);
        for (const QByteArray& rel : cases[i].files) {
            const qsizetype slash = rel.indexOf('/');
            if (slash > 0) ::mkdir((root + '/' + rel.left(slash)).constData(), 0755);
            const int fd = ::open((root + '/' + rel).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0) << cases[i].what;
            ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
            ::close(fd);
            ++files;
        }
        QStringList urls;
        for (const QByteArray& rel : cases[i].offered)
            urls << QFile::decodeName(root + '/' + rel);
        urls.sort();
        if (urls.size() >= 2) expected[QStringLiteral("5000-") + sha(data)] = urls;
    }
    HookReset reset;
    for (const bool rings : {true, false})
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(rings ? "rings, " : "plain, ") + std::to_string(threads) + " threads");
            Platform::BatchReader::allowRings(rings);
            EXPECT_EQ(printable(groupsById(d, threads).values()), printable(expected.values()));
            ScanProgress p;
            DuplicateFinder::find(d, 1, p, threads);
            EXPECT_EQ(p.files(), files);
            EXPECT_EQ(p.bytes(), qint64(files) * 5000);
        }
}

// A folder unpacked from an old archive holds thousands of names in a legacy encoding, none valid
// UTF-8: each is offered, and the folder is looked over for look-alikes once, not once per name.
TEST(DuplicateFinder, AFolderFullOfNamesThatAreNotUtf8IsLookedOverOnce) {
    Fixture fx;
    const QString d = fx.homePath("legacy");
    const QByteArray root = QFile::encodeName(Fixture::mkdirs(d));
    const int n = 4000;
    QStringList expected;
    for (int i = 0; i < n; ++i) {
        // Cyrillic in the Windows code page: "песня" and a number, never valid UTF-8.
        const QByteArray name = QByteArray("\xef\xe5\xf1\xed\xff-") + QByteArray::number(i) + ".mp3";
        const QByteArray data = i < 2 ? QByteArray(300, 'a') : QByteArray::number(i).repeated(300);
        const int fd = ::open((root + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
        ::close(fd);
        if (i < 2) expected << QFile::decodeName(root + '/' + name);
    }
    // And one pair that shows alike: left out, while the rest of the folder is still offered.
    for (const char* twin : {"tw\xfe", "tw\xff"}) {
        const int fd = ::open((root + '/' + twin).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "twin-content", 12), 12);
        ::close(fd);
    }
    expected.sort();
    ScanProgress p;
    const QList<DuplicateGroup> groups = DuplicateFinder::find(d, 1, p, 2);
    ASSERT_EQ(groups.size(), 1);
    QStringList urls;
    for (const DupFile& f : groups[0].files)
        urls << f.url;
    urls.sort();
    EXPECT_EQ(urls, expected);
    EXPECT_EQ(p.files(), n + 2);
}

TEST(DuplicateFinder, CancellingAtEveryStageGivesNothing) {
    Fixture fx;
    HookReset reset;
    const QByteArray data = bytes(13, 100000);
    Fixture::writeFile(fx.homePath("c/a"), data);
    Fixture::writeFile(fx.homePath("c/b"), data);
    {
        ScanProgress p;
        p.cancel();
        EXPECT_TRUE(DuplicateFinder::find(fx.homePath("c"), 1, p).isEmpty());
    }
    {
        ScanProgress p;
        DupScan::setCollectedHook([&] { p.cancel(); });
        EXPECT_TRUE(DuplicateFinder::find(fx.homePath("c"), 1, p).isEmpty());
        EXPECT_TRUE(DuplicateFolders::find(fx.home(), 1, p).isEmpty());
    }
    DupScan::setCollectedHook({});
    ScanProgress p;
    EXPECT_EQ(DuplicateFinder::find(fx.homePath("c"), 1, p).size(), 1);
    ScanProgress none;
    EXPECT_TRUE(DuplicateFinder::find(fx.homePath("missing"), 1, none).isEmpty());
    EXPECT_TRUE(none.phase().isEmpty());
}

TEST(DuplicateFinder, TreesDeeperThanPathMax) {
    Fixture fx;
    const QByteArray data = bytes(14, 3000);
    const QString top = Fixture::writeFile(fx.homePath("deep/top.bin"), data);
    const int base = ::open(QFile::encodeName(fx.homePath("deep")).constData(), O_RDONLY | O_DIRECTORY);
    int fd = ::dup(base);
    const std::string name(200, 'd');
    for (int i = 0; i < 30; ++i) { // about 6,000 bytes of path
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    const int file = ::openat(fd, "bottom.bin", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(file, data.constData(), size_t(data.size())), data.size());
    ::close(file);
    ::close(fd);
    ::close(base);
    ScanProgress p;
    const auto groups = DuplicateFinder::find(fx.homePath("deep"), 1, p);
    ASSERT_EQ(groups.size(), 1);
    ASSERT_EQ(groups[0].files.size(), 2);
    EXPECT_GT(groups[0].files[0].url.size() + groups[0].files[1].url.size(), PATH_MAX);
    removeItem(fx.homePath("deep"));
}

TEST(DuplicateFinder, ParallelHashingGivesTheSameGroupsInTheSameOrder) {
    Fixture fx;
    const QString d = fx.homePath("many");
    QRandomGenerator gen(42);
    for (int i = 0; i < 400; ++i) {
        const int content = int(gen.bounded(120));
        const qint64 size = (content % 3 == 0) ? 70000 + content : 100 + content % 7; // sizes collide
        Fixture::writeFile(d + QString("/f%1/x%2").arg(i % 13).arg(i), bytes(content, size));
        Fixture::setTimes(d + QString("/f%1/x%2").arg(i % 13).arg(i),
                          QDateTime::fromSecsSinceEpoch(1000000 + gen.bounded(5), Qt::UTC));
    }
    ScanProgress p1;
    const auto serial = DuplicateFinder::find(d, 1, p1, 1);
    EXPECT_GT(serial.size(), 50);
    HookReset reset;
    for (const bool collide : {false, true}) {
        DupScan::setQuickKeysCollide(collide);
        for (const int threads : {1, 8}) {
            ScanProgress p;
            const auto found = DuplicateFinder::find(d, 1, p, threads);
            EXPECT_EQ(urlsOf(found), urlsOf(serial)) << threads << (collide ? " colliding" : "");
            for (qsizetype i = 0; i < serial.size() && i < found.size(); ++i)
                EXPECT_EQ(found[i].id, serial[i].id);
        }
    }
}

TEST(DuplicateFinder, FilesDifferingAtAnyStepBoundaryAreToldApart) {
    Fixture fx;
    const QString d = fx.homePath("steps");
    // Pairs of one size: identical, or differing at one byte around the prefix and head lengths.
    const qint64 sizes[] = {1, 4095, 4096, 4097, 65535, 65536, 65537, 200000};
    const qint64 offsets[] = {-1, 0, 4095, 4096, 65535, 65536, -2}; // -1 identical, -2 the last byte
    QMap<QString, QStringList> expected;
    int seed = 100;
    for (const qint64 size : sizes)
        for (const qint64 at : offsets) {
            const qint64 where = at == -2 ? size - 1 : at;
            if (where >= size) continue;
            const QByteArray a = bytes(++seed, size);
            QByteArray b = a;
            if (where >= 0) b[where] = char(a[where] ^ 0x20);
            const QString name = QString("s%1-at%2").arg(size).arg(at);
            // The copy lies in another folder, so one pair spans two runs of files.
            Fixture::writeFile(d + "/one/" + name, a);
            Fixture::writeFile(d + "/two/" + name, b);
            if (where < 0)
                expected[QString::number(size) + "-" + sha(a)] =
                    QStringList{d + "/one/" + name, d + "/two/" + name};
        }
    // A folder of more files than one hashing task takes: copies split across tasks still match.
    for (int i = 0; i < 150; ++i)
        Fixture::writeFile(d + QString("/many/f%1").arg(i, 3, 10, QChar('0')), bytes(1000 + i % 50, 5000 + i % 50));
    for (int k = 0; k < 50; ++k)
        expected[QString::number(5000 + k) + "-" + sha(bytes(1000 + k, 5000 + k))] =
            QStringList{d + QString("/many/f%1").arg(k, 3, 10, QChar('0')),
                        d + QString("/many/f%1").arg(k + 50, 3, 10, QChar('0')),
                        d + QString("/many/f%1").arg(k + 100, 3, 10, QChar('0'))};
    expectGroupsEveryWay(d, expected);
}

TEST(DuplicateFinder, LongFilesOfOneSizeAndHeadGoByTheirWholeContent) {
    Fixture fx;
    const QString d = fx.homePath("long");
    // Files of one size sharing their first 64 KiB: several contents, each copied a few times or not
    // at all, parting from one another at the head's end, at a piece boundary, in the middle or at
    // the last byte. Spread over folders, so that any of them may come first in the walk.
    const qint64 sizes[] = {65537, 70000, 65536 + 3 * 65536 + 17, (5 << 20) + 3};
    QMap<QString, QStringList> expected;
    int seed = 300;
    for (const qint64 size : sizes) {
        const QByteArray base = bytes(++seed, size);
        const qint64 parts[] = {-1, 65536, 65536 + 65536, size / 2, size - 1};
        const int copies[] = {3, 2, 1, 2, 1};
        for (int c = 0; c < 5; ++c) {
            if (parts[c] >= size) continue;
            QByteArray content = base;
            if (parts[c] >= 0) content[parts[c]] = char(content[parts[c]] ^ (c + 1));
            QStringList urls;
            for (int k = 0; k < copies[c]; ++k)
                urls << Fixture::writeFile(d + QString("/f%1/s%2-c%3-%4").arg((c + k) % 3).arg(size).arg(c).arg(k),
                                           content);
            urls.sort();
            if (urls.size() >= 2) expected[QString::number(size) + "-" + sha(content)] = urls;
        }
    }
    // More files of one size than are read side by side: ten copies among ten others.
    const QByteArray copied = bytes(400, 80000);
    QStringList copiedUrls;
    for (int i = 0; i < 20; ++i) {
        QByteArray content = copied;
        if (i % 2) content[70000 + i] = char(i);
        const QString url = Fixture::writeFile(d + QString("/many/m%1").arg(i, 2, 10, QChar('0')), content);
        if (i % 2 == 0) copiedUrls << url;
    }
    expected[QString::number(80000) + "-" + sha(copied)] = copiedUrls;
    expectGroupsEveryWay(d, expected);
}

// Files of `size` read side by side to their end: three copies of one content and two of another that
// differs from it only in its last byte. Each file lies a folder deeper than the one before, so that
// the walk meets them in this order, the two contents mixed: files read side by side part from one
// another, two of them at once. While they are read, `change(file, size, at)` is made to each victim
// in turn, once, before the first piece at or past `from`. The copies left as they were keep their
// groups and each group's id is the digest of its content, on one thread and on eight; the changed
// file matches nothing.
void expectCopiesKeepTheirGroupsWhileOneChanges(const QString& d, qint64 size, const std::string& what,
                                                const QStringList& victims, qint64 from,
                                                const std::function<void(const QString&, qint64, qint64)>& change) {
    const QStringList names = {"a0", "z0", "z1", "a1", "a2"};
    auto pathOf = [&](const QString& name) { return d + QString("/s").repeated(qsizetype(names.indexOf(name))) + "/" + name; };
    const QByteArray a = bytes(int(size % 991), size);
    QByteArray z = a;
    z[size - 1] = char(a[size - 1] ^ 1);
    for (const QString& victim : victims)
        for (const int threads : {1, 8}) {
            const std::string context = what + " " + victim.toStdString() + " " + std::to_string(size) + " " +
                                        std::to_string(threads);
            QDir(d).removeRecursively();
            QMap<QString, QStringList> expected;
            for (qsizetype k = 0; k < names.size(); ++k) {
                const QString name = names[k];
                const QByteArray& content = name.startsWith('a') ? a : z;
                const QString f = Fixture::writeFile(pathOf(name), content);
                // Dated in the past: the change is seen in the time as well.
                Fixture::setTimes(f, QDateTime::currentDateTime().addDays(-10 - k));
                if (name != victim) expected[QString::number(size) + "-" + sha(content)] << f;
            }
            expected.removeIf([](const auto& group) { return group.value().size() < 2; });
            for (QStringList& urls : expected)
                urls.sort();
            std::atomic<bool> changed{false};
            DupScan::setSideBySideHook([&](qint64 at) {
                if (change && at >= from && !changed.exchange(true)) change(pathOf(victim), size, at);
            });
            EXPECT_EQ(groupsById(d, threads), expected) << context;
            EXPECT_EQ(changed.load(), bool(change)) << context;
        }
}

TEST(DuplicateFinder, CopiesReadSideBySideKeepTheirDigestWhileAnotherChangesUnderTheRead) {
    Fixture fx;
    HookReset reset;
    const QString d = fx.homePath("under");
    const QList<SizedChange> cases = {
        {"stays", {}},
        {"cut short", [](const QString& f, qint64 size) { ::truncate(QFile::encodeName(f).constData(), size / 3); }},
        {"grows", [](const QString& f, qint64 size) { ::truncate(QFile::encodeName(f).constData(), size + 1); }},
        {"its last byte written over",
         [](const QString& f, qint64 size) {
             QFile file(f);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(size - 1);
             file.putChar('\x5a');
         }},
    };
    for (const qint64 size : {300000LL, (5LL << 20) + 3})
        for (const SizedChange& c : cases) {
            std::function<void(const QString&, qint64, qint64)> change;
            if (c.change) change = [&c](const QString& f, qint64 size, qint64) { c.change(f, size); };
            expectCopiesKeepTheirGroupsWhileOneChanges(d, size, c.what,
                                                       c.change ? QStringList{"a0", "z0", "a1", "a2"} : QStringList{QString()},
                                                       size / 2, change);
        }
}

// A long copy cut short while files of its size are read side by side: to nothing, to a length just
// before the bytes read next, to one inside them, or by only its last byte as its end is read. It
// matches nothing, as a file read short does; the copies left as they were keep their groups and
// digests, on one thread and on eight.
TEST(DuplicateFinder, ALongCopyCutShortWhileItIsReadMatchesNothing) {
    Fixture fx;
    HookReset reset;
    const QString d = fx.homePath("cut");
    const qint64 size = (5LL << 20) + 3;
    auto cutTo = [](const QString& f, qint64 length) { ::truncate(QFile::encodeName(f).constData(), length); };
    struct Cut {
        const char* what;
        qint64 from;
        std::function<qint64(qint64 at)> length;
    };
    const Cut cuts[] = {
        {"to nothing", size / 2, [](qint64) { return 0; }},
        {"to just before the bytes read next", size / 2, [](qint64 at) { return at - 1; }},
        {"inside the bytes read next", size / 2, [](qint64 at) { return at + 100; }},
        {"by its last byte as its end is read", size - 3, [](qint64) { return size - 1; }},
    };
    for (const Cut& cut : cuts)
        expectCopiesKeepTheirGroupsWhileOneChanges(d, size, cut.what, {"a0", "z0", "a1", "a2"}, cut.from,
                                                   [&](const QString& f, qint64, qint64 at) { cutTo(f, cut.length(at)); });
}

// Very long files of one size and head, on more threads than they make pairs: copies, one differing
// in its last byte, one in its middle, and a copy written over in its middle once the walk has seen
// it. The copies left as they were make one group whose id is the digest of their content, on one
// thread and on eight; the others match nothing.
TEST(DuplicateFinder, VeryLongCopiesAreToldByTheirWholeContentOnAnyNumberOfThreads) {
    Fixture fx;
    HookReset reset;
    const QString d = fx.homePath("verylong");
    const qint64 size = (32LL << 20) + 5;
    QByteArray a = bytes(91, 1 << 20).repeated(33).left(size);
    a[size / 3] = char(a[size / 3] ^ 0x40); // no piece repeats at the same offset of a megabyte
    QByteArray z = a, y = a;
    z[size - 1] = char(z[size - 1] ^ 1);
    y[size / 2] = char(y[size / 2] ^ 1);
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        QDir(d).removeRecursively();
        QStringList copies;
        for (const QString name : {"a0", "a1"})
            copies << Fixture::writeFile(d + "/" + name + "/f", a);
        Fixture::writeFile(d + "/z0/f", z);
        Fixture::writeFile(d + "/y0/f", y);
        const QString changed = Fixture::writeFile(d + "/a2/f", a);
        for (const QString& f : {copies[0], copies[1], changed})
            Fixture::setTimes(f, QDateTime::currentDateTime().addDays(-3));
        DupScan::setCollectedHook([&] {
            QFile file(changed);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.seek(size / 2);
            file.putChar(char(a[size / 2] ^ 2));
        });
        copies.sort();
        const QMap<QString, QStringList> expected = {{QString::number(size) + "-" + sha(a), copies}};
        EXPECT_EQ(groupsById(d, threads), expected);
    }
}

// Files that part from their class at one piece are sorted by that piece as the first of them read
// it: a file that starts a new class and is written over before the next one is sorted never makes
// that one its copy. Here z0 and z1 part from the a's at their last byte; once z1 has joined z0, z0
// is written over to y0's content, and y0, which parts there too, is not z1's copy.
TEST(DuplicateFinder, FilesPartingAtOnePieceAreSortedByWhatTheFirstOfThemRead) {
    Fixture fx;
    HookReset reset;
    const QString d = fx.homePath("parted");
    const QStringList names = {"a0", "z0", "z1", "y0", "a1"};
    auto pathOf = [&](const QString& name) { return d + QString("/s").repeated(qsizetype(names.indexOf(name))) + "/" + name; };
    for (const qint64 size : {300000LL, (5LL << 20) + 3})
        for (const int threads : {1, 8}) {
            const QByteArray a = bytes(int(size % 991), size);
            QByteArray z = a, y = a;
            z[size - 1] = char(a[size - 1] ^ 1);
            y[size - 1] = char(a[size - 1] ^ 2);
            QDir(d).removeRecursively();
            QStringList as;
            for (qsizetype k = 0; k < names.size(); ++k) {
                const QString f = Fixture::writeFile(pathOf(names[k]), names[k].startsWith('a') ? a : names[k].startsWith('z') ? z : y);
                Fixture::setTimes(f, QDateTime::currentDateTime().addDays(-10 - k));
                if (names[k].startsWith('a')) as << f;
            }
            as.sort();
            int parted = 0;
            DupScan::setPartedHook([&](qint64) {
                if (++parted != 2) return;
                QFile file(pathOf("z0"));
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                file.seek(size - 1);
                file.putChar(y[size - 1]);
            });
            const QMap<QString, QStringList> expected = {{QString::number(size) + "-" + sha(a), as}};
            EXPECT_EQ(groupsById(d, threads), expected) << size << " " << threads;
            EXPECT_GE(parted, 2) << size << " " << threads;
        }
}

TEST(DuplicateFinder, CopiesStillMatchWhenAnotherCopyVanishes) {
    Fixture fx;
    HookReset reset;
    const QString d = fx.homePath("v");
    // Whichever of three copies goes between the walk and the reading (the first read of a range
    // among them), the other two still make a group.
    for (const bool collide : {false, true})
        for (const qint64 size : {3000LL, 30000LL, 200000LL, (5LL << 20) + 1})
            for (int gone = 0; gone < 3; ++gone)
                for (const int threads : {1, 8}) {
                    DupScan::setQuickKeysCollide(collide);
                    QDir(d).removeRecursively();
                    const QByteArray content = bytes(int(size % 1000), size);
                    QStringList urls;
                    for (int k = 0; k < 3; ++k)
                        urls << Fixture::writeFile(d + QString("/d%1/copy").arg(k), content);
                    DupScan::setCollectedHook([&] { QFile::remove(urls[gone]); });
                    ScanProgress p;
                    const auto groups = DuplicateFinder::find(d, 1, p, threads);
                    ASSERT_EQ(groups.size(), 1) << size << " " << gone << " " << threads;
                    QStringList left = urls;
                    left.removeAt(gone);
                    QStringList found = urlsOf(groups)[0];
                    found.sort();
                    EXPECT_EQ(found, left);
                    EXPECT_EQ(groups[0].id, QString::number(size) + "-" + sha(content));
                }
}

// A copy whose bytes change after its first few KiB were compared with its twin's is told apart by
// what it holds when it is read to the end, wherever the change lies.
TEST(DuplicateFinder, ACopyChangedAfterItsFirstBytesWereComparedMatchesNothing) {
    Fixture fx;
    HookReset reset;
    const QString d = fx.homePath("changed");
    auto flipAt = [](const QString& f, qint64 at) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(at);
        char c = 0;
        file.getChar(&c);
        file.seek(at);
        file.putChar(char(c ^ 0x41));
    };
    const QList<SizedChange> cases = {
        {"first byte", [&](const QString& f, qint64) { flipAt(f, 0); }},
        {"a byte of the first KiB", [&](const QString& f, qint64) { flipAt(f, 1000); }},
        {"the last byte", [&](const QString& f, qint64 size) { flipAt(f, size - 1); }},
        {"shrinks", [](const QString& f, qint64 size) { ::truncate(QFile::encodeName(f).constData(), size - 1); }},
        {"grows", [](const QString& f, qint64 size) { ::truncate(QFile::encodeName(f).constData(), size + 1); }},
    };
    for (const bool collide : {false, true})
        for (const qint64 size : {5000LL, 65536LL, 70000LL, 200000LL})
            for (const SizedChange& c : cases)
                for (const int threads : {1, 8}) {
                    DupScan::setQuickKeysCollide(collide);
                    QDir(d).removeRecursively();
                    const QByteArray content = bytes(int(size % 777), size);
                    Fixture::writeFile(d + "/a", content);
                    const QString b = Fixture::writeFile(d + "/b", content);
                    Fixture::writeFile(d + "/c", bytes(9, size)); // of the same size, another content
                    DupScan::setFirstStepHook([&] { c.change(b, size); });
                    ScanProgress p;
                    EXPECT_TRUE(DuplicateFinder::find(d, 1, p, threads).isEmpty())
                        << c.what << " " << size << " " << threads << (collide ? " colliding" : "");
                }
}

// Short files (read whole at the first steps) of one size: several contents, some copied three times,
// one that differs from another only in its last byte, a copy that cannot be opened as a file and one
// written to after the first step. Groups, ids, order and the copy listed first come out the same
// every way.
TEST(DuplicateFinder, ShortFilesOfOneSizeGoByTheirWholeContent) {
    Fixture fx;
    HookReset reset;
    const QString d = fx.homePath("short");
    for (const qint64 size : {1LL, 100LL, 4096LL, 4097LL, 30000LL, 65536LL}) {
        QList<QStringList> first; // the groups' order on one thread, plain keys: every other way gives it
        for (const bool collide : {false, true})
            for (const bool rings : {true, false})
                for (const int threads : {1, 8}) {
                    DupScan::setQuickKeysCollide(collide);
                    Platform::BatchReader::allowRings(rings);
                    QDir(d).removeRecursively();
                    // Contents apart in their first or last byte.
                    const QByteArray a = bytes(int(size % 1000), size);
                    QByteArray b = a, almostA = a, lone = a;
                    b[0] = char(a[0] ^ 0x80);
                    lone[0] = char(a[0] ^ 0x40);
                    almostA[size - 1] = char(a[size - 1] ^ 1);
                    // Written in this order, a day apart: the oldest copy comes first.
                    const QList<std::pair<QString, QByteArray>> written = {
                        {"/f0/b1", b}, {"/f1/a1", a},       {"/f2/lone", lone}, {"/f0/a2", a},
                        {"/f2/b2", b}, {"/f1/almost", almostA}, {"/f2/a3", a},           {"/f1/b3", b},
                        {"/f0/unopened", a}, {"/f2/changed", b}};
                    const QDateTime start = QDateTime::currentDateTime().addDays(-30);
                    for (qsizetype k = 0; k < written.size(); ++k) {
                        const QString f = Fixture::writeFile(d + written[k].first, written[k].second);
                        QFile file(f);
                        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                        ASSERT_TRUE(file.setFileTime(start.addDays(k), QFileDevice::FileModificationTime));
                    }
                    const QByteArray unopened = QFile::encodeName(d + "/f0/unopened");
                    DupScan::setCollectedHook([&] {
                        QFile::remove(d + "/f0/unopened");
                        ASSERT_EQ(::mkfifo(unopened.constData(), 0644), 0);
                    });
                    DupScan::setFirstStepHook([&] {
                        QFile file(d + "/f2/changed");
                        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                        file.seek(size - 1);
                        file.putChar(char(b[size - 1] ^ 0x10));
                    });
                    ScanProgress p;
                    const auto groups = DuplicateFinder::find(d, 1, p, threads);
                    const std::string what = std::to_string(size) + " " + std::to_string(threads) +
                                             (rings ? " (ring)" : " (plain)") + (collide ? " colliding" : "");
                    const QMap<QString, QStringList> expected = {
                        {QString::number(size) + "-" + sha(a), {d + "/f1/a1", d + "/f0/a2", d + "/f2/a3"}},
                        {QString::number(size) + "-" + sha(b), {d + "/f0/b1", d + "/f2/b2", d + "/f1/b3"}}};
                    QMap<QString, QStringList> found;
                    for (const DuplicateGroup& g : groups)
                        found[g.id] = urlsOf({g})[0]; // oldest first
                    EXPECT_EQ(found, expected) << what << "\n" << printable(urlsOf(groups));
                    if (first.isEmpty()) first = urlsOf(groups);
                    EXPECT_EQ(urlsOf(groups), first) << what;
                }
    }
}

// A copy that goes, or is replaced, after the contents were compared is not shown in its group: the
// list holds only files that are there as they were compared. A FIFO put in its place never holds
// the search up.
TEST(DuplicateFinder, ACopyGoneOrReplacedAfterTheComparisonIsLeftOut) {
    Fixture fx;
    HookReset reset;
    const QString d = fx.homePath("r");
    struct Case {
        const char* what;
        std::function<void(const QString&)> change;
    };
    const QList<Case> cases = {
        {"removed", [](const QString& f) { QFile::remove(f); }},
        {"replaced by another file of the same content",
         [](const QString& f) {
             const QString other = f + ".new";
             QFile::copy(f, other);
             ::rename(QFile::encodeName(other).constData(), QFile::encodeName(f).constData());
         }},
        {"replaced by a FIFO",
         [](const QString& f) {
             QFile::remove(f);
             ::mkfifo(QFile::encodeName(f).constData(), 0644);
         }},
    };
    for (const Case& c : cases)
        for (const int copies : {2, 3})
            for (const int threads : {1, 8}) {
                QDir(d).removeRecursively();
                const QByteArray content = bytes(5, 20000);
                QStringList urls;
                for (int k = 0; k < copies; ++k)
                    urls << Fixture::writeFile(d + QString("/d%1/copy").arg(k), content);
                DupScan::setComparedHook([&] { c.change(urls[1]); });
                ScanProgress p;
                const auto groups = DuplicateFinder::find(d, 1, p, threads);
                QStringList left = urls;
                left.removeAt(1);
                if (left.size() < 2) {
                    EXPECT_TRUE(groups.isEmpty()) << c.what << " " << copies << " " << threads;
                    continue;
                }
                ASSERT_EQ(groups.size(), 1) << c.what << " " << copies << " " << threads;
                QStringList found = urlsOf(groups)[0];
                found.sort();
                EXPECT_EQ(found.join(' ').toStdString(), left.join(' ').toStdString()) << c.what << " " << threads;
            }
}

// A copy written over in place (same file, same size) after its content was read no longer holds what
// was compared: it is left out of its group.
TEST(DuplicateFinder, ACopyWrittenOverAfterItWasReadIsLeftOut) {
    Fixture fx;
    HookReset reset;
    const QString d = fx.homePath("w");
    for (const qsizetype length : {qsizetype(20000), qsizetype(300000)})
        for (const int copies : {2, 3})
            for (const int threads : {1, 8}) {
                SCOPED_TRACE(std::to_string(length) + " bytes, " + std::to_string(copies) + " copies, " +
                             std::to_string(threads) + " threads");
                QDir(d).removeRecursively();
                const QByteArray content = bytes(6, length);
                QStringList urls;
                for (int k = 0; k < copies; ++k)
                    urls << Fixture::writeFile(d + QString("/d%1/copy").arg(k), content);
                DupScan::setComparedHook([&] { ASSERT_TRUE(Fixture::writeOver(urls[1], bytes(7, length))); });
                ScanProgress p;
                const auto groups = DuplicateFinder::find(d, 1, p, threads);
                QStringList left = urls;
                left.removeAt(1);
                if (left.size() < 2) {
                    EXPECT_TRUE(groups.isEmpty());
                    continue;
                }
                ASSERT_EQ(groups.size(), 1);
                QStringList found = urlsOf(groups)[0];
                found.sort();
                EXPECT_EQ(found, left);
            }
}

TEST(DuplicateFinder, CancellingWhileLongFilesAreReadGivesNothing) {
    Fixture fx;
    HookReset reset;
    const QByteArray content = bytes(77, (5 << 20) + 9);
    Fixture::writeFile(fx.homePath("l/a"), content);
    Fixture::writeFile(fx.homePath("l/b"), content);
    Fixture::writeFile(fx.homePath("l/small1"), bytes(78, 100));
    Fixture::writeFile(fx.homePath("l/small2"), bytes(78, 100));
    for (const int threads : {1, 8}) {
        ScanProgress p;
        DupScan::setCollectedHook([&] { p.cancel(); });
        EXPECT_TRUE(DuplicateFinder::find(fx.homePath("l"), 1, p, threads).isEmpty()) << threads;
        DupScan::setCollectedHook({});
        ScanProgress whole;
        EXPECT_EQ(DuplicateFinder::find(fx.homePath("l"), 1, whole, threads).size(), 2) << threads;
    }
}

TEST(DuplicateFinder, EveryCopyTellsWhatRemovingItFrees) {
    Fixture fx;
    const QString d = fx.homePath("free");
    for (int i = 0; i < 40; ++i)
        Fixture::writeFile(d + QString("/f%1/x%2").arg(i % 5).arg(i), bytes(i % 8, 3000 + (i % 8) * 20000));
    for (const int threads : {1, 8}) {
        ScanProgress p;
        const auto groups = DuplicateFinder::find(d, 1, p, threads);
        ASSERT_EQ(groups.size(), 8);
        for (const DuplicateGroup& g : groups)
            for (const DupFile& f : g.files)
                EXPECT_EQ(f.freeable, Platform::privateBytes(f.url)) << f.url.toStdString();
    }
}

// A copy with another name (a hard link) frees nothing when it goes: its data stays under that name,
// whether the name lies in the searched folder or elsewhere.
TEST(DuplicateFinder, ACopyWithAnotherNameFreesNothing) {
    struct Case {
        const char* what;
        const char* otherName; // below home
    };
    const Case cases[] = {
        {"other name beside it", "Pics/sub/again.bin"},
        {"other name outside the searched folder", "Backup/again.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        const QString d = fx.homePath("Pics");
        const QByteArray data = bytes(21, 200000);
        const QString older = Fixture::writeFile(d + "/old.bin", data);
        const QString linked = Fixture::writeFile(d + "/new.bin", data);
        const QString plain = Fixture::writeFile(d + "/plain.bin", data);
        Fixture::hardLink(linked, fx.homePath(c.otherName));
        Fixture::setTimes(older, QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC));
        Fixture::setTimes(linked, QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC));
        Fixture::setTimes(plain, QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC));
        for (const int threads : {1, 8}) {
            ScanProgress p;
            const auto groups = DuplicateFinder::find(d, 1, p, threads);
            ASSERT_EQ(groups.size(), 1);
            ASSERT_EQ(groups[0].files.size(), 3);
            EXPECT_EQ(groups[0].files[0].url, older);
            EXPECT_EQ(groups[0].files[1].freeable, std::optional<qint64>(0)) << groups[0].files[1].url.toStdString();
            EXPECT_EQ(groups[0].files[2].url, plain);
            EXPECT_EQ(groups[0].files[2].freeable, Platform::privateBytes(plain));
            EXPECT_EQ(groups[0].wasted(), *Platform::privateBytes(plain));
        }
    }
}

namespace {

// A random tree from a fixed seed: uneven fan-out, a few hidden and package folders, hard links.
void randomTree(const QString& root, quint32 seed) {
    QRandomGenerator rng(seed);
    QStringList folders{Fixture::mkdirs(root)};
    QStringList files;
    for (int i = 0; i < 80; ++i) {
        const QString parent = folders[rng.bounded(int(folders.size()))];
        const int kind = int(rng.bounded(20));
        const QString name = kind == 0 ? ".h" : kind == 1 ? "p.app" : "d";
        folders << Fixture::mkdirs(parent + "/" + name + QString::number(i));
    }
    for (int i = 0; i < 400; ++i) {
        const QString parent = folders[rng.bounded(int(folders.size()))];
        files << Fixture::writeFile(parent + "/f" + QString::number(i),
                                    bytes(int(rng.bounded(30)), 100 + rng.bounded(3) * 100));
    }
    for (int i = 0; i < 30; ++i)
        Fixture::hardLink(files[rng.bounded(int(files.size()))],
                          folders[rng.bounded(int(folders.size()))] + "/l" + QString::number(i));
}

// The order the walk promises, worked out by hand: a folder's files in listing order, then its
// subfolders' in listing order; hidden entries and packages left out.
void referenceOrder(const std::string& dir, QStringList& out) {
    Platform::DirReader reader(AT_FDCWD, dir.c_str());
    std::vector<std::string> subfolders;
    const char* name;
    unsigned char type;
    while (reader.next(name, type)) {
        struct stat st;
        if (name[0] == '.' || ::fstatat(reader.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) out << QFile::decodeName((dir + "/" + name).c_str());
        if (S_ISDIR(st.st_mode) && !QByteArray(name).endsWith(".app")) subfolders.emplace_back(name);
    }
    for (const std::string& s : subfolders)
        referenceOrder(dir + "/" + s, out);
}

} // namespace

TEST(DuplicateFinder, ParallelWalkKeepsTheOneThreadOrder) {
    Fixture fx;
    const QString r = fx.homePath("random");
    randomTree(r, 20261213);
    QStringList expected;
    referenceOrder(QFile::encodeName(r).toStdString(), expected);
    ASSERT_GT(expected.size(), 300);
    for (int round = 0; round < 5; ++round) {
        QStringList walked;
        ScanProgress p;
        ASSERT_TRUE(DupScan::walkFiles(
            r, p, [](const char*, const struct stat&) { return true; },
            [&](const std::string& dir, const char* name, const DupScan::FileFacts&) {
                walked << QFile::decodeName((dir + "/" + name).c_str());
                return true;
            }));
        EXPECT_EQ(walked, expected) << "round " << round;
    }
    // Stopping takes nothing after the file that stopped it.
    QStringList first;
    ScanProgress p;
    DupScan::walkFiles(r, p, {}, [&](const std::string& dir, const char* name, const DupScan::FileFacts&) {
        first << QFile::decodeName((dir + "/" + name).c_str());
        return first.size() < 10;
    });
    EXPECT_EQ(first, expected.mid(0, 10));
}

TEST(DuplicateFinder, UnreadableFoldersAreReported) {
    Fixture fx;
    const QByteArray data = bytes(15, 4000);
    Fixture::writeFile(fx.homePath("u/a/one"), data);
    Fixture::writeFile(fx.homePath("u/b/two"), data);
    for (int i = 0; i < 30; ++i)
        Fixture::writeFile(fx.homePath("u/bad/file-with-a-longer-name-%1").arg(i), data);
    for (const bool partly : {false, true}) {
        WalkFaults::FailingFolder failing(fx.homePath("u/bad"), EIO, partly);
        ScanProgress p;
        const auto groups = DuplicateFinder::find(fx.homePath("u"), 1, p);
        ASSERT_EQ(groups.size(), 1) << partly;
        EXPECT_EQ(p.unreadableCount(), 1) << partly;
        ASSERT_EQ(p.unreadable().size(), 1);
        EXPECT_EQ(p.unreadable()[0], (ScanProgress::Unreadable{fx.homePath("u/bad"), EIO}));
        // Read in part: what was seen still counts.
        EXPECT_EQ(groups[0].files.size() > 2, partly);
    }
}

// A chosen folder that cannot be read at all is told, as a folder below it would be: the empty result
// is not "no copies here".
TEST(DuplicateFinder, AChosenFolderThatCannotBeReadIsTold) {
    Fixture fx;
    const QByteArray data = bytes(16, 4000);
    const QString locked = fx.homePath("locked");
    Fixture::writeFile(locked + "/a.jpg", data);
    Fixture::writeFile(locked + "/b.jpg", data);
    ::chmod(QFile::encodeName(locked).constData(), 0);
    using Finder = std::function<QList<DuplicateGroup>(const QString&, ScanProgress&)>;
    const std::pair<const char*, Finder> finders[] = {
        {"files", [](const QString& f, ScanProgress& p) { return DuplicateFinder::find(f, 1, p); }},
        {"folders", [](const QString& f, ScanProgress& p) { return DuplicateFolders::find(f, 1, p); }},
        {"similar photos", [](const QString& f, ScanProgress& p) { return SimilarPhotos::find(f, 0.25f, 50000, p); }},
    };
    EXPECT_TRUE(withoutFilePrivileges([&] {
        for (const auto& [what, find] : finders) {
            SCOPED_TRACE(what);
            ScanProgress p;
            EXPECT_TRUE(find(locked, p).isEmpty());
            EXPECT_EQ(p.unreadable(), QList<ScanProgress::Unreadable>({{locked, EACCES}}));
            // A folder that is not there is no folder that could not be read.
            ScanProgress gone;
            EXPECT_TRUE(find(fx.homePath("gone"), gone).isEmpty());
            EXPECT_EQ(gone.unreadableCount(), 0);
        }
    }));
    ::chmod(QFile::encodeName(locked).constData(), 0755);
}

namespace {
// A folder bound to a second place for the life of the object (needs the right to mount).
struct BoundFolder {
    QByteArray at;
    bool ok = false;
    BoundFolder(const QString& folder, const QString& place) : at(QFile::encodeName(Fixture::mkdirs(place))) {
        ok = ::mount(QFile::encodeName(folder).constData(), at.constData(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BoundFolder() {
        if (ok) ::umount2(at.constData(), MNT_DETACH);
    }
};
} // namespace

// A folder bound to a second place shows the same files twice: one file seen at two places is one
// copy, never a group of itself, so taking "the other copy" can never take the only one.
TEST(DuplicateFinder, AFileShownAtTwoPlacesIsOneCopy) {
    Fixture fx;
    const QString data = fx.homePath("Pictures/Data");
    Fixture::writeFile(data + "/a.bin", bytes(40, 300000));
    Fixture::writeFile(data + "/Album/b.bin", bytes(41, 200000));
    Fixture::mkdirs(data + "/Photos");
    ASSERT_TRUE(QImageWriter(data + "/Photos/p.jpg").write(QImage(testPicture("photos/boats.jpg"))));
    BoundFolder view(data, fx.homePath("Pictures/View"));
    if (!view.ok) GTEST_SKIP() << "cannot mount here";
    using Finder = std::function<QList<DuplicateGroup>(ScanProgress&)>;
    const std::pair<const char*, Finder> finders[] = {
        {"files", [&](ScanProgress& p) { return DuplicateFinder::find(fx.home(), 1, p); }},
        {"folders", [&](ScanProgress& p) { return DuplicateFolders::find(fx.home(), 1, p); }},
        {"similar photos", [&](ScanProgress& p) { return SimilarPhotos::find(fx.home(), 0.25f, 50000, p); }},
    };
    for (const auto& [what, find] : finders) {
        SCOPED_TRACE(what);
        ScanProgress p;
        EXPECT_EQ(printable(urlsOf(find(p))), "");
    }
    // The Photos library lists the picture once.
    Platform::PicturesLibrary library;
    QStringList listed;
    library.enumerateImages([&](const Platform::PhotoAsset& a) {
        listed << a.localIdentifier;
        return true;
    });
    EXPECT_EQ(listed, QStringList({"Data/Photos/p.jpg"}));
}

TEST(DuplicateFinder, WalkHandsOnEachFilesOwnFacts) {
    Fixture fx;
    const QString r = fx.homePath("facts");
    randomTree(r, 7);
    // Times with odd nanoseconds, some before 1970, so a packed time must come back exact.
    const qint64 stamps[] = {1700000000LL * 1000000000LL + 123456789, -86400LL * 1000000000LL + 1,
                             -1, 0, 999999999};
    QStringList all;
    referenceOrder(QFile::encodeName(r).toStdString(), all);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const qint64 ns = stamps[i % 5] + i;
        timespec t[2];
        t[0].tv_nsec = UTIME_OMIT;
        t[1].tv_sec = ns >= 0 ? ns / 1000000000LL : -((-ns + 999999999LL) / 1000000000LL);
        t[1].tv_nsec = long(ns - t[1].tv_sec * 1000000000LL);
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(all[i]).constData(), t, AT_SYMLINK_NOFOLLOW), 0);
    }
    ScanProgress p;
    int handed = 0, linked = 0;
    DupScan::walkFiles(r, p, {}, [&](const std::string& dir, const char* name, const DupScan::FileFacts& f) {
        const std::string path = dir + "/" + name;
        struct stat st;
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(f.size, qint64(st.st_size)) << path;
        EXPECT_EQ(f.mtimeNs, qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec) << path;
        EXPECT_EQ(DupScan::modifiedDate(f.mtimeNs), DupScan::modifiedDate(st)) << path;
        EXPECT_EQ(f.severalLinks, st.st_nlink > 1) << path;
        if (f.severalLinks) {
            ++linked;
            EXPECT_EQ(f.dev, uint64_t(st.st_dev)) << path;
            EXPECT_EQ(f.ino, uint64_t(st.st_ino)) << path;
        }
        ++handed;
        return true;
    });
    EXPECT_EQ(handed, all.size());
    EXPECT_GT(linked, 10);
}

// A walk waiting for the disk gathers each folder's records in pages of their own, a folder of
// thousands of long names over several of them: it hands on what a warm walk does, in its order.
TEST(DuplicateFinder, AWalkWaitingForTheDiskHandsOnWhatAWarmOneDoes) {
    Fixture fx;
    const QString r = fx.homePath("cold");
    randomTree(r, 11);
    const QString wide = r + "/wide";
    for (int i = 0; i < 2500; ++i) {
        const QString path = wide + QString("/%1-a-name-long-enough-to-fill-pages").arg(i, 5, 10, QChar('0'));
        if (i % 50 == 49)
            ASSERT_EQ(::link(QFile::encodeName(wide + "/00000-a-name-long-enough-to-fill-pages").constData(),
                             QFile::encodeName(path).constData()),
                      0);
        else
            Fixture::writeFile(path, QByteArray(i % 7, 'x'));
    }
    using Handed = std::tuple<std::string, qint64, qint64, bool, uint64_t, uint64_t>;
    auto walk = [&] {
        std::vector<Handed> handed;
        ScanProgress p;
        EXPECT_TRUE(DupScan::walkFiles(r, p, {}, [&](const std::string& dir, const char* name,
                                                     const DupScan::FileFacts& f) {
            handed.emplace_back(dir + "/" + name, f.size, f.mtimeNs, f.severalLinks, f.dev, f.ino);
            return true;
        }));
        return handed;
    };
    const std::vector<Handed> warm = walk();
    ASSERT_GT(warm.size(), 2500u);
    Platform::setDiskBoundForTesting(true);
    const std::vector<Handed> cold = walk();
    Platform::setDiskBoundForTesting(false);
    EXPECT_TRUE(cold == warm);
}

TEST(DuplicateFinder, ThreadsFollowTheCoresTheProcessMayRunOn) {
    const int cores = PinnedToOneCore::allowedCores();
    ASSERT_GT(cores, 0);
    Fixture fx;
    const QString r = fx.homePath("pinned");
    for (int i = 0; i < 60; ++i) // enough folders for the walk to call for help
        Fixture::writeFile(r + QString("/d%1/e%2/f").arg(i % 6).arg(i), bytes(i % 4, 200));
    std::mutex lock;
    std::set<std::thread::id> threads;
    auto record = [&] {
        std::lock_guard g(lock);
        threads.insert(std::this_thread::get_id());
    };
    {
        PinnedToOneCore pin;
        ASSERT_TRUE(pin.pinned());
        EXPECT_EQ(Platform::usableCores(), 1);
        EXPECT_EQ(DupScan::defaultThreads(), 1);
        DupScan::parallelFor(64, DupScan::defaultThreads(), [&](size_t) { record(); });
        auto visit = [&](Platform::WalkFolder&, const Platform::WalkEntry& e) {
            record();
            return S_ISDIR(e.st.st_mode);
        };
        Platform::walkEntries(AT_FDCWD, QFile::encodeName(r).toStdString(), visit);
        EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
        // One hashing thread finds the same groups.
        ScanProgress pinned, free;
        const auto one1 = DuplicateFinder::find(r, 1, pinned);
        EXPECT_EQ(urlsOf(one1), urlsOf(DuplicateFinder::find(r, 1, free, 8)));
        EXPECT_EQ(one1.size(), 4);
    }
    EXPECT_EQ(DupScan::defaultThreads(), std::min(16, cores));
}

// MARK: Identical folders

namespace {
QString tree(const QString& dir, const QByteArray& a, const QByteArray& b) {
    Fixture::writeFile(dir + "/one.txt", a);
    Fixture::writeFile(dir + "/sub/two.txt", b);
    return dir;
}
} // namespace

TEST(DuplicateFolders, SameNamesAndContentsMatch) {
    Fixture fx;
    const QString r = fx.homePath("r");
    const QByteArray a = bytes(20, 3000), b = bytes(21, 5000);
    const QString x = tree(r + "/x", a, b);
    const QString y = tree(r + "/y", a, b);
    Fixture::writeFile(y + "/.DS_Store", bytes(22, 100));
    Fixture::writeFile(y + "/sub/Icon\r", bytes(23, 100));
    Fixture::setTimes(x, QDateTime::fromSecsSinceEpoch(2000000000, Qt::UTC));
    Fixture::setTimes(y, QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC));
    // Renamed file; one differing byte: no match.
    const QString renamed = tree(r + "/renamed", a, b);
    QFile::rename(renamed + "/one.txt", renamed + "/uno.txt");
    QByteArray a2 = a;
    a2[7] = char(a2[7] ^ 1);
    tree(r + "/byte", a2, b);
    ScanProgress p;
    const auto groups = DuplicateFolders::find(r, 1, p);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_TRUE(groups[0].id.startsWith("dir-"));
    EXPECT_EQ(groups[0].id.size(), 68);
    EXPECT_EQ(urlsOf(groups)[0], QStringList({y, x})); // the older first
    EXPECT_EQ(groups[0].size, 8000);
    EXPECT_EQ(groups[0].files[1].size, 8000);
    EXPECT_EQ(groups[0].files[0].modified, QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC));
    EXPECT_EQ(groups[0].wasted(), 8000);
    EXPECT_EQ(p.phase(), QStringLiteral("Сравниваю содержимое папок…"));
}

// A copy made of other names of the first folder's files (as a hard-linked backup is) frees only
// what has no name left outside it.
TEST(DuplicateFolders, ACopyMadeOfOtherNamesFreesOnlyWhatHasNoNameOutsideIt) {
    struct Case {
        const char* what;
        bool oneLinked, twoLinked; // the copy's file is another name of the first folder's
        bool twoTwice;             // the copy holds its two.txt under a second name of its own too
        std::optional<qint64> freeable;
    };
    const Case cases[] = {
        {"nothing linked", false, false, false, std::nullopt},
        {"every file another name", true, true, false, 0},
        {"one file another name", true, false, false, 5000},
        {"two names of one file, both inside", true, false, true, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        const QString r = fx.homePath("r");
        const QByteArray a = bytes(30, 3000), b = bytes(31, 5000);
        const QString x = tree(r + "/x", a, b);
        const QString y = r + "/y";
        if (c.oneLinked) Fixture::hardLink(x + "/one.txt", y + "/one.txt");
        else Fixture::writeFile(y + "/one.txt", a);
        if (c.twoLinked) Fixture::hardLink(x + "/sub/two.txt", y + "/sub/two.txt");
        else Fixture::writeFile(y + "/sub/two.txt", b);
        if (c.twoTwice) {
            Fixture::writeFile(x + "/sub/again.txt", b);
            Fixture::hardLink(y + "/sub/two.txt", y + "/sub/again.txt");
        }
        Fixture::setTimes(x, QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC));
        Fixture::setTimes(y, QDateTime::fromSecsSinceEpoch(2000000000, Qt::UTC));
        for (const int threads : {1, 8}) {
            ScanProgress p;
            const auto groups = DuplicateFolders::find(r, 1, p, threads);
            ASSERT_EQ(groups.size(), 1);
            ASSERT_EQ(urlsOf(groups)[0], QStringList({x, y}));
            EXPECT_EQ(groups[0].files[1].freeable, c.freeable);
            EXPECT_EQ(groups[0].wasted(), c.freeable.value_or(groups[0].files[1].size));
        }
    }
}

// Copies that are other names of each other's files free that content once, when they all go: the
// group's waste counts it once, not never.
TEST(DuplicateFolders, CopiesThatAreOtherNamesOfEachOtherFreeTheirContentOnce) {
    struct Case {
        const char* what;
        const char* linkedTo; // the newest copy is made of other names of this folder's files
    };
    for (const Case& c : {Case{"of the other copy", "y"}, Case{"of the folder kept", "x"}}) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        const QString r = fx.homePath("r");
        const QByteArray a = bytes(32, 3000), b = bytes(33, 5000);
        const QString x = tree(r + "/x", a, b), y = tree(r + "/y", a, b), z = r + "/z";
        for (const char* f : {"/one.txt", "/sub/two.txt"}) {
            Fixture::mkdirs(QFileInfo(z + f).path());
            Fixture::hardLink(r + "/" + c.linkedTo + f, z + f);
        }
        Fixture::setTimes(x, QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC));
        Fixture::setTimes(y, QDateTime::fromSecsSinceEpoch(2000000000, Qt::UTC));
        Fixture::setTimes(z, QDateTime::fromSecsSinceEpoch(3000000000, Qt::UTC));
        ScanProgress p;
        const auto groups = DuplicateFolders::find(r, 1, p);
        ASSERT_EQ(groups.size(), 1);
        ASSERT_EQ(urlsOf(groups)[0], QStringList({x, y, z}));
        EXPECT_EQ(groups[0].wasted(), 8000);
        EXPECT_EQ(groups[0].files[2].freeable, std::optional<qint64>(0));
    }
}

// Folders whose names are not valid UTF-8 are offered like any other (shown with the replacement
// mark); folders that show alike are left out, as no text could tell which one is meant.
TEST(DuplicateFolders, FoldersWhoseNamesAreNotUtf8AreFoundUnlessTheyShowAlike) {
    Fixture fx;
    const QByteArray r = QFile::encodeName(Fixture::mkdirs(fx.homePath("r")));
    const auto tree = [&](const QByteArray& folder, const QByteArray& content) {
        ASSERT_EQ(::mkdir((r + '/' + folder).constData(), 0755), 0);
        ASSERT_EQ(::mkdir((r + '/' + folder + "/sub").constData(), 0755), 0);
        for (const QByteArray& f : {QByteArray("/one"), QByteArray("/sub/two\xe9")}) {
            const int fd = ::open((r + '/' + folder + f).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
            ::close(fd);
        }
    };
    const QByteArray a = bytes(30, 3000), b = bytes(31, 3000);
    tree("plain", a);
    tree("odd\xff\n:", a);
    for (const QByteArray& f : {QByteArray("x\xfe"), QByteArray("x\xff"), QByteArray("y1"), QByteArray("y2")})
        tree(f, b);
    ScanProgress p;
    QList<QStringList> found;
    for (QStringList urls : urlsOf(DuplicateFolders::find(QFile::decodeName(r), 1, p))) {
        urls.sort();
        found << urls;
    }
    std::sort(found.begin(), found.end());
    QList<QStringList> expected = {QStringList{QFile::decodeName(r + "/odd\xff\n:"), QFile::decodeName(r + "/plain")},
                                   QStringList{QFile::decodeName(r + "/y1"), QFile::decodeName(r + "/y2")}};
    for (QStringList& e : expected)
        e.sort();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(printable(found), printable(expected));
}

// Names and link targets may hold ":" and line breaks on Linux. Two folders that differ must never be
// offered as copies because their entries read alike once run together; two that are the same, odd
// names and all, still are.
TEST(DuplicateFolders, SeparatorsInNamesNeverMakeDifferentFoldersMatch) {
    struct Entry {
        QString name;
        QString linkTo; // a symbolic link to this target; a file when empty
    };
    struct Case {
        const char* what;
        QList<Entry> x, y;
        bool match;
    };
    const QList<Case> cases = {
        {"the colon between a link's name and its target moved", {{"a", "b:c"}}, {{"a:b", "c"}}, false},
        {"a link whose target holds a line break and the other's next link",
         {{"L", "T"}, {"M", "U"}},
         {{"L", "T\nl:M:U"}},
         false},
        // A file's line ends in its size in one key and in its digest in the other, so a name can
        // forge it in one key only; a link's line is the same text in both.
        {"a file whose name holds a line break and the other's next file",
         {{"a", ""}, {"b", ""}},
         {{"a:3000\nf:b", ""}},
         false},
        {"the same odd names on both sides",
         {{"a:b\nf:c", ""}, {"L:\n", "T\nl:M:U"}},
         {{"a:b\nf:c", ""}, {"L:\n", "T\nl:M:U"}},
         true},
        {"ordinary names",
         {{"one.txt", ""}, {"link", "one.txt"}},
         {{"one.txt", ""}, {"link", "one.txt"}},
         true},
    };
    for (const Case& c : cases) {
        Fixture fx;
        const QString r = fx.homePath("r");
        const QByteArray kept = bytes(40, 3000);
        for (const auto& [folder, entries] : {std::pair{r + "/x", c.x}, std::pair{r + "/y", c.y}}) {
            Fixture::writeFile(folder + "/kept.bin", kept); // the same file on both sides
            for (const Entry& e : entries) {
                if (e.linkTo.isEmpty())
                    Fixture::writeFile(folder + "/" + e.name, kept);
                else
                    ASSERT_EQ(::symlink(QFile::encodeName(e.linkTo).constData(),
                                        QFile::encodeName(folder + "/" + e.name).constData()),
                              0)
                        << c.what;
            }
        }
        ScanProgress p;
        const auto groups = DuplicateFolders::find(r, 1, p);
        const QList<QStringList> expected =
            c.match ? QList<QStringList>{QStringList{r + "/x", r + "/y"}} : QList<QStringList>{};
        QList<QStringList> found = urlsOf(groups);
        for (QStringList& urls : found)
            urls.sort();
        EXPECT_EQ(found, expected) << c.what << ": "
                                   << (found.isEmpty() ? "none" : "x and y offered as copies");
    }
}

TEST(DuplicateFolders, OnlyTheOutermostMatchesAndNeverTheRoot) {
    Fixture fx;
    const QString r = fx.homePath("r");
    const QByteArray a = bytes(30, 3000), b = bytes(31, 5000);
    tree(r + "/A/x", a, b);
    tree(r + "/B/x", a, b);
    tree(r + "/C/x", a, b);
    Fixture::writeFile(r + "/C/extra", bytes(32, 10));
    ScanProgress p;
    const auto groups = DuplicateFolders::find(r, 1, p);
    ASSERT_EQ(groups.size(), 1);
    const QStringList urls = urlsOf(groups)[0];
    EXPECT_EQ(urls.size(), 2); // A and B; A/x, B/x and C/x disappear with them
    for (const QString& u : urls)
        EXPECT_TRUE(u == r + "/A" || u == r + "/B") << qPrintable(u);

    // Two identical trees as the root's only content: the root itself is never offered.
    ScanProgress p2;
    const auto inner = DuplicateFolders::find(r + "/A", 1, p2);
    EXPECT_TRUE(inner.isEmpty());
}

TEST(DuplicateFolders, HiddenEmptyAndCloudOnlyFolders) {
    Fixture fx;
    HookReset reset;
    const QString r = fx.homePath("r");
    const QByteArray a = bytes(40, 3000), b = bytes(41, 5000);
    tree(r + "/.h1", a, b);
    tree(r + "/.h2", a, b);
    tree(r + "/.h3/in", a, b);
    tree(r + "/.h4/in", a, b);
    Fixture::writeFile(r + "/.h3/z", bytes(42, 1));
    Fixture::writeFile(r + "/e1/zero", QByteArray());
    Fixture::writeFile(r + "/e2/zero", QByteArray());
    const QString cloud = tree(r + "/c1/deep", bytes(43, 100), bytes(44, 100));
    tree(r + "/c2/deep", bytes(43, 100), bytes(44, 100));
    struct stat cst;
    ::lstat(QFile::encodeName(cloud + "/sub/two.txt").constData(), &cst);
    Platform::setDatalessProbe([ino = cst.st_ino](const struct stat& st) { return st.st_ino == ino; });
    ScanProgress p;
    const auto groups = DuplicateFolders::find(r, 1, p);
    ASSERT_EQ(groups.size(), 1);
    // The hidden folders are not offered, the folders inside them are.
    const QStringList urls = urlsOf(groups)[0];
    EXPECT_EQ(urls.size(), 2);
    for (const QString& u : urls)
        EXPECT_TRUE(u.endsWith("/in")) << qPrintable(u);
}

TEST(DuplicateFolders, ParallelGivesTheSameGroups) {
    Fixture fx;
    const QString r = fx.homePath("r");
    for (int i = 0; i < 30; ++i)
        tree(r + QString("/t%1/p%2").arg(i % 4).arg(i), bytes(i % 6, 2000), bytes(i % 5, 70000));
    ScanProgress p1, p8;
    const auto serial = DuplicateFolders::find(r, 1, p1, 1);
    const auto parallel = DuplicateFolders::find(r, 1, p8, 8);
    EXPECT_GT(serial.size(), 2);
    EXPECT_EQ(urlsOf(serial), urlsOf(parallel));
}

TEST(DuplicateFolders, AFolderWithAnUnreadablePartMatchesNothing) {
    Fixture fx;
    const QString r = fx.homePath("r");
    const QByteArray a = bytes(50, 3000), b = bytes(51, 5000);
    tree(r + "/x", a, b);
    tree(r + "/y", a, b);
    // x/sub/inner holds something; y/sub/inner is empty. Unread, x would look like y.
    Fixture::writeFile(r + "/x/sub/inner/kept.bin", bytes(52, 9000));
    Fixture::mkdirs(r + "/y/sub/inner");
    Fixture::writeFile(r + "/z/one.txt", a);
    Fixture::writeFile(r + "/w/one.txt", a);
    WalkFaults::FailingFolder failing(r + "/x/sub/inner");
    ScanProgress p;
    const auto groups = DuplicateFolders::find(r, 1, p);
    ASSERT_EQ(groups.size(), 1);
    const QStringList urls = urlsOf(groups)[0];
    EXPECT_EQ(urls.size(), 2);
    for (const QString& u : urls)
        EXPECT_TRUE(u == r + "/z" || u == r + "/w") << qPrintable(u);
    EXPECT_EQ(p.unreadable(), (QList<ScanProgress::Unreadable>{{r + "/x/sub/inner", EIO}}));
}

TEST(DuplicateFolders, TreesDeeperThanPathMax) {
    Fixture fx;
    const QString r = Fixture::mkdirs(fx.homePath("deep"));
    const std::string rel = WalkFaults::makeDeepChain(r, 60); // about 6,000 bytes of path
    ASSERT_GT(QFile::encodeName(r).size() + qsizetype(rel.size()), PATH_MAX);
    const QByteArray a = bytes(53, 3000);
    for (const char* twin : {"x", "y"}) {
        ASSERT_TRUE(WalkFaults::mkdirDeep(r, rel, twin));
        ASSERT_TRUE(WalkFaults::writeDeep(r, rel + "/" + twin, "one.bin", a));
    }
    ScanProgress p;
    const auto groups = DuplicateFolders::find(r, 1, p);
    ASSERT_EQ(groups.size(), 1);
    const QString bottom = r + "/" + QString::fromStdString(rel);
    const QStringList urls = urlsOf(groups)[0];
    EXPECT_EQ(urls.size(), 2);
    for (const QString& u : urls)
        EXPECT_TRUE(u == bottom + "/x" || u == bottom + "/y") << qPrintable(u.right(20));
    EXPECT_EQ(groups[0].size, 3000);
    EXPECT_EQ(p.unreadableCount(), 0);
    WalkFaults::removeDeep(r);
}
