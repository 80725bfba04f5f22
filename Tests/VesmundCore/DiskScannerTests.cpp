#include "Common.h"
#include "DiskScanner.h"
#include "Fixture.h"
#include "Unprivileged.h"
#include "Platform/FileFlags.h"
#include "Platform/SystemPaths.h"
#include "Platform/TreeWalker.h"
#include "Platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1048576;

FileNodePtr scan(const QString& path, qint64 min = MiB, int threads = 0) {
    ScanProgress p;
    DiskScanner::Options o;
    o.threads = threads;
    return DiskScanner::scan(path, min, p, o);
}

FileNodePtr child(const FileNodePtr& n, const QString& name) {
    for (const auto& c : n->children)
        if (c->name == name) return c;
    return nullptr;
}

QStringList names(const FileNodePtr& n) {
    QStringList out;
    for (const auto& c : n->children)
        out << c->name;
    return out;
}

// Names in the order the kernel lists the folder.
QStringList listingOrder(const QString& dir) {
    QStringList out;
    DirReader r(dir);
    const char* name;
    unsigned char type;
    while (r.next(name, type))
        out << QFile::decodeName(name);
    return out;
}

// Every folder's size and count are the sums of its children; every child points back.
void expectConsistent(const FileNodePtr& n) {
    if (!n->isDirectory || n->children.empty()) return;
    qint64 size = 0, count = 0;
    for (const auto& c : n->children) {
        EXPECT_EQ(c->parentNode().get(), n.get()) << c->url.toStdString();
        size += c->size;
        count += c->fileCount;
        expectConsistent(c);
    }
    for (size_t i = 1; i < n->children.size(); ++i)
        EXPECT_GE(n->children[i - 1]->size, n->children[i]->size);
    EXPECT_EQ(n->size, size) << n->url.toStdString();
    EXPECT_EQ(n->fileCount, count) << n->url.toStdString();
}

void expectSameTree(const FileNodePtr& a, const FileNodePtr& b) {
    ASSERT_EQ(a->name, b->name);
    ASSERT_EQ(a->url, b->url);
    ASSERT_EQ(a->isDirectory, b->isDirectory) << a->url.toStdString();
    ASSERT_EQ(a->isAggregate, b->isAggregate) << a->url.toStdString();
    ASSERT_EQ(a->size, b->size) << a->url.toStdString();
    ASSERT_EQ(a->fileCount, b->fileCount) << a->url.toStdString();
    ASSERT_EQ(a->children.size(), b->children.size()) << a->url.toStdString();
    for (size_t i = 0; i < a->children.size(); ++i)
        expectSameTree(a->children[i], b->children[i]);
}

// Removes a tree whatever its depth or names (Qt's removal stops at paths past PATH_MAX and at names
// that are not UTF-8).
void removeTree(const QString& path) {
    QProcess rm;
    rm.start(QStringLiteral("/bin/rm"), {QStringLiteral("-rf"), path});
    rm.waitForFinished(300'000);
}

// Removes a chain of "level" folders (with "leaf" files) of any depth in linear time: the chain is
// pulled up one level at a time, so every step works at the top.
void removeChain(const QString& dir) {
    const int top = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (top < 0) return;
    for (;;) {
        ::unlinkat(top, "leaf", 0);
        const int level = ::openat(top, "level", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (level < 0) break;
        ::unlinkat(level, "leaf", 0);
        const bool more = ::renameat(level, "level", top, "next") == 0;
        ::close(level);
        ::unlinkat(top, "level", AT_REMOVEDIR);
        if (!more || ::renameat(top, "next", top, "level") != 0) break;
    }
    ::close(top);
    ::rmdir(QFile::encodeName(dir).constData());
}

// A random tree of folders, files of every size class and hard links scattered across it.
void makeRandomTree(const QString& dir, quint32 seed) {
    QRandomGenerator rng(seed);
    QStringList folders{dir};
    QStringList files;
    for (int i = 0; i < 250; ++i) {
        const QString parent = folders[rng.bounded(int(folders.size()))];
        folders << Fixture::mkdirs(QString("%1/d%2").arg(parent).arg(i));
    }
    for (int i = 0; i < 900; ++i) {
        const QString parent = folders[rng.bounded(int(folders.size()))];
        const int kind = rng.bounded(10);
        const qint64 size = kind == 0   ? 2 * MiB + rng.bounded(4096)
                            : kind == 1 ? 600 * 1024
                                        : rng.bounded(20000);
        files << Fixture::writeFile(QString("%1/f%2").arg(parent).arg(i), size);
    }
    // Hard links scattered across folders, some large.
    for (int i = 0; i < 80; ++i) {
        const QString target = files[rng.bounded(int(files.size()))];
        const QString parent = folders[rng.bounded(int(folders.size()))];
        Fixture::hardLink(target, QString("%1/l%2").arg(parent).arg(i));
    }
}

// The size tree a scan must give, worked out plainly: one recursive walk in listing order (a hard
// link counts where this order meets it first), then the nodes of the scanned folder and of every
// folder of at least `min` bytes, their children largest first, ties in listing order, the small
// files' aggregate after its equals.
class ExpectedTree {
  public:
    struct Node {
        QString name, url;
        bool isDirectory = true, isAggregate = false;
        qint64 size = 0, count = 0;
        Platform::ItemIdentity identity;
        std::vector<Node> children;
    };

    static Node of(const QString& path, qint64 min) {
        ExpectedTree t(min);
        const QString url = QDir::cleanPath(path);
        const int fd = ::open(QFile::encodeName(url).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const Walked w = t.walk(fd);
        ::close(fd);
        return t.build(w, DiskScanner::rootName(url), url, true);
    }

  private:
    struct Walked {
        struct Item {
            std::string name;
            qint64 bytes = 0;
            Platform::ItemIdentity identity;
            std::shared_ptr<Walked> folder;
        };
        std::vector<Item> items;
        qint64 size = 0, count = 0;
    };

    explicit ExpectedTree(qint64 min) : min_(min) {}
    qint64 min_;
    std::set<std::pair<uint64_t, uint64_t>> seen_;

    Walked walk(int fd) {
        Walked w;
        DirReader r(fd, ".");
        const char* name;
        unsigned char type;
        while (r.next(name, type)) {
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            Walked::Item item;
            item.name = name;
            if (S_ISREG(st.st_mode)) {
                item.bytes = qint64(st.st_blocks) * 512;
                if (st.st_nlink >= 2 && !seen_.insert({uint64_t(st.st_dev), uint64_t(st.st_ino)}).second)
                    item.bytes = 0;
                if (item.bytes >= min_) item.identity = Platform::identityWithBirth(fd, name, st);
                w.size += item.bytes;
                w.count += 1;
            } else if (S_ISDIR(st.st_mode)) {
                const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                item.folder = std::make_shared<Walked>(walk(sub));
                ::close(sub);
                item.identity = Platform::withBirthAt(fd, name, Platform::identityOf(st));
                w.size += item.folder->size;
                w.count += item.folder->count;
            } else {
                continue;
            }
            w.items.push_back(std::move(item));
        }
        return w;
    }

    Node build(const Walked& w, const QString& name, const QString& url, bool root) const {
        Node n{name, url, true, false, w.size, w.count, {}, {}};
        if (!root && w.size < min_) return n;
        qint64 smallCount = 0, smallBytes = 0;
        for (const Walked::Item& item : w.items) {
            const QString childName = QFile::decodeName(item.name.c_str());
            const QString childUrl = (url == "/" ? QString() : url) + "/" + childName;
            if (item.folder) {
                n.children.push_back(build(*item.folder, childName, childUrl, false));
                n.children.back().identity = item.identity;
            } else if (item.bytes >= min_) {
                n.children.push_back({childName, childUrl, false, false, item.bytes, 1, item.identity, {}});
            } else {
                ++smallCount;
                smallBytes += item.bytes;
            }
        }
        if (smallCount > 0)
            n.children.push_back(
                {QString("Мелкие файлы (%1)").arg(smallCount), url, false, true, smallBytes, smallCount, {}, {}});
        std::stable_sort(n.children.begin(), n.children.end(),
                         [](const Node& a, const Node& b) { return a.size > b.size; });
        return n;
    }
};

void expectTree(const FileNodePtr& got, const ExpectedTree::Node& want) {
    const std::string at = want.url.toStdString() + " " + want.name.toStdString();
    ASSERT_EQ(got->name, want.name) << at;
    ASSERT_EQ(got->url, want.url) << at;
    ASSERT_EQ(got->isDirectory, want.isDirectory) << at;
    ASSERT_EQ(got->isAggregate, want.isAggregate) << at;
    ASSERT_EQ(got->size, want.size) << at;
    ASSERT_EQ(got->fileCount, want.count) << at;
    ASSERT_EQ(got->identity.dev, want.identity.dev) << at;
    ASSERT_EQ(got->identity.ino, want.identity.ino) << at;
    ASSERT_EQ(got->identity.born, want.identity.born) << at;
    ASSERT_EQ(got->children.size(), want.children.size()) << at;
    for (size_t i = 0; i < want.children.size(); ++i) {
        ASSERT_EQ(got->children[i]->parentNode(), got) << at;
        expectTree(got->children[i], want.children[i]);
    }
}

} // namespace

TEST(DiskScanner, SmallFilesGatherIntoOneAggregateAfterLargeOnes) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("a"));
    const qint64 s1 = Fixture::blocksOf(Fixture::writeFile(dir + "/s1", 10'000));
    const qint64 s2 = Fixture::blocksOf(Fixture::writeFile(dir + "/s2", 20'000));
    const qint64 big = Fixture::blocksOf(Fixture::writeFile(dir + "/big", 5'000'000));
    const FileNodePtr root = scan(dir);
    ASSERT_EQ(names(root), (QStringList{"big", "Мелкие файлы (2)"}));
    const FileNodePtr agg = root->children[1];
    EXPECT_TRUE(agg->isAggregate);
    EXPECT_FALSE(agg->isDirectory);
    EXPECT_EQ(agg->url, dir);
    EXPECT_EQ(agg->size, s1 + s2);
    EXPECT_EQ(agg->fileCount, 2);
    EXPECT_EQ(root->children[0]->size, big);
    EXPECT_EQ(root->children[0]->url, dir + "/big");
    EXPECT_EQ(root->children[0]->fileCount, 1);
    EXPECT_EQ(root->fileCount, 3);
    EXPECT_EQ(root->size, s1 + s2 + big);
    EXPECT_EQ(root->name, "a");
    EXPECT_EQ(root->url, dir);
    EXPECT_TRUE(root->isDirectory);
    EXPECT_EQ(root->parentNode(), nullptr);
}

TEST(DiskScanner, ThresholdTable) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("t"));
    Fixture::writeFile(dir + "/f1", 2 * MiB);
    Fixture::writeFile(dir + "/f2", 3 * MiB);
    Fixture::writeFile(dir + "/tiny", 100);
    Fixture::writeFile(dir + "/sub/x", 800 * 1024); // a folder below the minimum
    Fixture::writeFile(dir + "/sub/y", 1000);
    Fixture::writeFile(dir + "/bigsub/z", 2 * MiB);
    Fixture::writeFile(dir + "/bigsub/w", 10);
    struct Case {
        qint64 min;
        QStringList top; // children names, largest first
    } cases[] = {
        {MiB, {"f2", "bigsub", "f1", "sub", "Мелкие файлы (1)"}},
        {0, {"f2", "bigsub", "f1", "sub", "tiny"}},
        {10 * MiB, {"f2", "bigsub", "f1", "sub", "tiny"}}, // order by size; all small
    };
    for (const Case& c : cases) {
        const FileNodePtr root = scan(dir, c.min);
        expectConsistent(root);
        EXPECT_EQ(root->fileCount, 7) << c.min;
        if (c.min == MiB) {
            EXPECT_EQ(names(root), c.top);
            const FileNodePtr sub = child(root, "sub");
            EXPECT_TRUE(sub->isDirectory);
            EXPECT_TRUE(sub->children.empty());
            EXPECT_EQ(sub->fileCount, 2);
            EXPECT_EQ(sub->size, Fixture::blocksOf(dir + "/sub/x") + Fixture::blocksOf(dir + "/sub/y"));
            EXPECT_EQ(names(child(root, "bigsub")), (QStringList{"z", "Мелкие файлы (1)"}));
        } else if (c.min == 0) {
            EXPECT_EQ(names(root), c.top);
            for (const auto& n : root->children)
                EXPECT_FALSE(n->isAggregate);
            EXPECT_EQ(child(root, "sub")->children.size(), 2u); // a 0 minimum keeps every detail
        } else {
            // Everything is below 10 MiB: one aggregate of the 3 files, folders without detail.
            EXPECT_EQ(names(root), (QStringList{"Мелкие файлы (3)", "bigsub", "sub"}));
            EXPECT_TRUE(child(root, "bigsub")->children.empty());
        }
    }
}

// A folder below the smallest node size keeps no detail, but under a folder that keeps its children
// it is a node of its own with its name, location, size and count, whatever its name's bytes; below
// a small folder it leaves no node at all. On one thread and on several.
TEST(DiskScanner, SmallFoldersAreNodesOnlyUnderAFolderThatKeepsDetail) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("small"));
    const QByteArray base = QFile::encodeName(dir);
    Fixture::writeFile(dir + "/big.bin", 3 * MiB);
    const struct {
        QByteArray name; // raw bytes
        QString shown;
    } folders[] = {
        {"plain", QStringLiteral("plain")},
        {"\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0", QStringLiteral("папка")},
        {"odd-\xff", QString()}, // not UTF-8: shown with the replacement mark
    };
    for (const auto& f : folders) {
        const QByteArray path = base + '/' + f.name;
        ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
        ASSERT_EQ(::mkdir((path + "/inner").constData(), 0755), 0);
        for (const QByteArray& file : {path + "/a.txt", path + "/inner/b.txt"}) {
            const int fd = ::open(file.constData(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "12345", 5), 5);
            ::close(fd);
        }
    }
    // A kept folder two levels down, below a name that is not UTF-8 and one that is Cyrillic: its
    // url and its file's are each name decoded on its own.
    const QByteArray keptParent = base + "/big-\xff", kept = keptParent + "/\xd0\xb2\xd0\xbd\xd1\x83\xd1\x82\xd1\x80\xd0\xb8";
    ASSERT_EQ(::mkdir(keptParent.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(kept.constData(), 0755), 0);
    {
        const int fd = ::open((kept + "/big.bin").constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        const QByteArray chunk(2 * MiB, 'x');
        ASSERT_EQ(::write(fd, chunk.constData(), chunk.size()), chunk.size());
        ::close(fd);
    }
    const QString keptUrl = dir + u'/' + QFile::decodeName("big-\xff") + QStringLiteral("/внутри");
    for (int threads : {1, 4}) {
        const FileNodePtr root = scan(dir, MiB, threads);
        expectConsistent(root);
        EXPECT_EQ(root->fileCount, 8) << threads;
        ASSERT_EQ(root->children.size(), 5u) << threads; // big.bin, the three folders, the kept one
        const FileNodePtr keptParentNode = child(root, QFile::decodeName("big-\xff"));
        ASSERT_TRUE(keptParentNode);
        ASSERT_EQ(keptParentNode->children.size(), 1u);
        EXPECT_EQ(keptParentNode->children[0]->url, keptUrl);
        ASSERT_EQ(keptParentNode->children[0]->children.size(), 1u);
        EXPECT_EQ(keptParentNode->children[0]->children[0]->url, keptUrl + QStringLiteral("/big.bin"));
        for (const auto& f : folders) {
            const QByteArray path = base + '/' + f.name;
            const QString name = f.shown.isEmpty() ? QFile::decodeName(f.name) : f.shown;
            const FileNodePtr sub = child(root, name);
            ASSERT_TRUE(sub) << name.toStdString() << " " << threads;
            EXPECT_TRUE(sub->isDirectory);
            EXPECT_FALSE(sub->isAggregate);
            EXPECT_EQ(sub->url, dir + u'/' + name);
            EXPECT_EQ(sub->fileCount, 2);
            const auto blocks = [](const QByteArray& file) {
                struct stat st {};
                EXPECT_EQ(::lstat(file.constData(), &st), 0);
                return qint64(st.st_blocks) * 512;
            };
            EXPECT_EQ(sub->size, blocks(path + "/a.txt") + blocks(path + "/inner/b.txt"));
            EXPECT_TRUE(sub->children.empty()) << name.toStdString();
            EXPECT_EQ(sub->parentNode(), root);
        }
        EXPECT_TRUE(child(root, QFile::decodeName("odd-\xff"))->name.contains(QChar(0xFFFD)));
    }
    removeTree(dir);
}

TEST(DiskScanner, HardLinkCountsOnceAtFirstPlaceInWalkOrder) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("links"));
    const QString orig = Fixture::writeFile(dir + "/one/file", 2 * MiB);
    Fixture::hardLink(orig, dir + "/two/file");
    Fixture::hardLink(orig, dir + "/file");
    const qint64 blocks = Fixture::blocksOf(orig);
    for (int threads : {1, 4}) {
        const FileNodePtr root = scan(dir, MiB, threads);
        expectConsistent(root);
        EXPECT_EQ(root->size, blocks);
        EXPECT_EQ(root->fileCount, 3);
        // The first place met: the root's own entry if it comes before both folders, else the first
        // folder listed.
        const QStringList order = listingOrder(dir);
        QString first;
        for (const QString& n : order) {
            first = n;
            break;
        }
        const FileNodePtr winner = child(root, first);
        ASSERT_TRUE(winner);
        EXPECT_EQ(winner->size, blocks) << first.toStdString();
        for (const auto& c : root->children)
            if (c != winner) {
                EXPECT_EQ(c->size, 0) << c->name.toStdString();
                EXPECT_EQ(c->fileCount, 1);
            }
    }
}

TEST(DiskScanner, CloudOnlyFileCountsAsZeroBytes) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("cloud"));
    const QString f = Fixture::writeFile(dir + "/remote", 3 * MiB);
    struct stat target;
    ASSERT_EQ(::lstat(QFile::encodeName(f).constData(), &target), 0);
    Platform::setDatalessProbe([ino = target.st_ino](const struct stat& st) { return st.st_ino == ino; });
    const FileNodePtr root = scan(dir);
    Platform::setDatalessProbe(nullptr);
    EXPECT_EQ(root->size, 0);
    EXPECT_EQ(root->fileCount, 1);
    EXPECT_EQ(names(root), (QStringList{"Мелкие файлы (1)"}));
}

TEST(DiskScanner, SymbolicLinksAndSpecialFilesAddNothing) {
    Fixture fx;
    const QString big = Fixture::mkdirs(fx.homePath("big"));
    Fixture::writeFile(big + "/data", 4 * MiB);
    const QString dir = Fixture::mkdirs(fx.homePath("s"));
    Fixture::symlink(big, dir + "/to-folder");
    Fixture::symlink(big + "/data", dir + "/to-file");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/pipe").constData(), 0600), 0);
    const FileNodePtr root = scan(dir);
    EXPECT_EQ(root->size, 0);
    EXPECT_EQ(root->fileCount, 0);
    EXPECT_TRUE(root->children.empty());
}

TEST(DiskScanner, EqualSizesKeepListingOrderAndAggregateComesLast) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("eq"));
    for (const char* n : {"p", "q", "r", "s"})
        Fixture::writeFile(dir + "/" + n, 8192);
    const qint64 each = Fixture::blocksOf(dir + "/p");
    ASSERT_GT(each, 0);
    // Two small files whose sum equals one large file.
    Fixture::writeFile(dir + "/small1", each / 2);
    Fixture::writeFile(dir + "/small2", each / 2);
    if (Fixture::blocksOf(dir + "/small1") * 2 != each) GTEST_SKIP() << "block size does not allow the case";
    const FileNodePtr root = scan(dir, each);
    QStringList expected;
    for (const QString& n : listingOrder(dir))
        if (!n.startsWith("small")) expected << n;
    expected << "Мелкие файлы (2)";
    EXPECT_EQ(names(root), expected);
}

TEST(DiskScanner, UnreadableRootIsAnEmptyFolder) {
    Fixture fx;
    for (const QString& p : {fx.homePath("missing"), Fixture::writeFile(fx.homePath("plain"), 5 * MiB)}) {
        const FileNodePtr root = scan(p);
        EXPECT_TRUE(root->isDirectory);
        EXPECT_EQ(root->size, 0);
        EXPECT_EQ(root->fileCount, 0);
        EXPECT_TRUE(root->children.empty());
    }
}

// A folder closed to the user counts nothing on the map, and the scan tells it could not read it.
TEST(DiskScanner, UnreadableFolderIsToldOnTheProgress) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("r"));
    Fixture::writeFile(dir + "/Locked/secret.bin", 2 * MiB);
    Fixture::writeFile(dir + "/Open/file.bin", 2 * MiB);
    ASSERT_EQ(::chmod(QFile::encodeName(dir + "/Locked").constData(), 0), 0);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        ScanProgress p;
        const FileNodePtr root = DiskScanner::scan(dir, MiB, p);
        ASSERT_TRUE(root);
        EXPECT_EQ(p.unreadable(), (QList<ScanProgress::Unreadable>{{dir + "/Locked", EACCES}}));
    }));
    ::chmod(QFile::encodeName(dir + "/Locked").constData(), 0755);
}

TEST(DiskScanner, RemoveFromTreeUpdatesEveryAncestorOnce) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("r"));
    Fixture::writeFile(dir + "/a/b/three", 3'000'000);
    Fixture::writeFile(dir + "/a/b/other", 2 * MiB);
    Fixture::writeFile(dir + "/a/keep", 2 * MiB);
    const FileNodePtr root = scan(dir);
    const FileNodePtr a = child(root, "a");
    const FileNodePtr b = child(a, "b");
    FileNodePtr three = child(b, "three");
    ASSERT_TRUE(three);
    const qint64 rs = root->size, as = a->size, bs = b->size, sz = three->size;
    const qint64 rc = root->fileCount, ac = a->fileCount, bc = b->fileCount;
    three->removeFromTree();
    EXPECT_EQ(root->size, rs - sz);
    EXPECT_EQ(a->size, as - sz);
    EXPECT_EQ(b->size, bs - sz);
    EXPECT_EQ(root->fileCount, rc - 1);
    EXPECT_EQ(a->fileCount, ac - 1);
    EXPECT_EQ(b->fileCount, bc - 1);
    EXPECT_EQ(child(b, "three"), nullptr);
    EXPECT_EQ(three->parentNode(), nullptr);
    EXPECT_EQ(three->size, sz);
    three->removeFromTree();
    EXPECT_EQ(root->size, rs - sz);
    EXPECT_EQ(b->fileCount, bc - 1);
    // A folder leaves with its whole subtree; the rest keeps its order.
    b->removeFromTree();
    EXPECT_EQ(names(a), (QStringList{"keep"}));
    EXPECT_EQ(root->size, child(a, "keep")->size);
}

TEST(DiskScanner, ShareOfRootAndOfChildOfEmptyFolder) {
    auto parent = std::make_shared<FileNode>("p", "/p", true, false, 0, 0);
    auto c = std::make_shared<FileNode>("c", "/p/c", false, false, 0, 1);
    c->parent = parent;
    parent->children.push_back(c);
    EXPECT_EQ(parent->share(), 1.0);
    EXPECT_EQ(c->share(), 1.0);
    parent->size = 400;
    c->size = 100;
    EXPECT_DOUBLE_EQ(c->share(), 0.25);
}

TEST(DiskScanner, StartupDevicesAndSkippedPaths) {
    const QSet<QString> skipped = DiskScanner::skippedPaths();
    EXPECT_FALSE(skipped.contains("/home"));
    for (const char* p : {"/Volumes", "/System/Volumes", "/dev", "/net", "/private/var/vm", "/proc", "/sys"})
        EXPECT_TRUE(skipped.contains(p)) << p;
    struct stat st;
    ASSERT_EQ(::lstat("/", &st), 0);
    EXPECT_TRUE(DiskScanner::allowedDevices("/").count(uint64_t(st.st_dev)));
    ASSERT_EQ(::lstat("/proc", &st), 0);
    EXPECT_FALSE(DiskScanner::allowedDevices("/proc").count(uint64_t(st.st_dev)));
    EXPECT_EQ(DiskScanner::rootName("/"), "Macintosh HD");
    EXPECT_EQ(DiskScanner::rootName("/home/x/Work"), "Work");
}

TEST(DiskScanner, AllowedDevicesSeamKeepsTheWalkOnItsDevice) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("dev"));
    Fixture::writeFile(dir + "/here", 2 * MiB);
    Fixture::writeFile(dir + "/sub/there", 2 * MiB);
    ScanProgress p;
    DiskScanner::Options o;
    o.devices = std::set<uint64_t>{}; // no device: only the root's own files
    FileNodePtr root = DiskScanner::scan(dir, MiB, p, o);
    EXPECT_EQ(names(root), (QStringList{"here"}));
    o.devices = std::set<uint64_t>{0xFFFF'FFFF'0000'0001ull}; // another (64-bit) device
    root = DiskScanner::scan(dir, MiB, p, o);
    EXPECT_EQ(names(root), (QStringList{"here"}));
}

// A real second file system mounted inside the tree (needs the right to mount; skipped otherwise).
TEST(DiskScanner, NeverEntersAnotherDevice) {
    Fixture fx;
    const QString ext = Fixture::mkdirs(fx.rootPath("/Volumes/Ext"));
    Fixture::writeFile(ext + "/onext", 2 * MiB);
    const QString inner = Fixture::mkdirs(ext + "/inner");
    const QString homeMount = Fixture::mkdirs(fx.homePath("mnt"));
    Fixture::writeFile(fx.homePath("local"), 2 * MiB);
    if (::mount("kalvoro", QFile::encodeName(inner).constData(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "cannot mount here";
    ::mount("kalvoro", QFile::encodeName(homeMount).constData(), "tmpfs", 0, "size=16m");
    Fixture::writeFile(inner + "/hidden", 2 * MiB);
    Fixture::writeFile(homeMount + "/hidden", 2 * MiB);

    const FileNodePtr home = scan(fx.home());
    const FileNodePtr vol = scan(ext);
    const FileNodePtr top = scan(fx.root());
    const FileNodePtr mounted = scan(inner);

    ::umount2(QFile::encodeName(inner).constData(), MNT_DETACH);
    ::umount2(QFile::encodeName(homeMount).constData(), MNT_DETACH);

    EXPECT_EQ(child(home, "mnt"), nullptr);
    EXPECT_TRUE(child(home, "local"));
    EXPECT_EQ(names(vol), (QStringList{"onext"})); // "inner" is on another device
    EXPECT_EQ(child(top, "Volumes"), nullptr);     // the mapped "/Volumes" is never entered
    EXPECT_EQ(names(mounted), (QStringList{"hidden"}));
}

// A file system shown a second time inside the scanned tree (a bind mount of one of its folders, the
// same disk mounted twice) is the same files again: they count once, at their first place. Another
// part of the same disk (a subvolume) or a folder shown from outside the tree counts as usual.
TEST(DiskScanner, AFileSystemShownAgainInsideTheTreeCountsOnce) {
    struct Case {
        const char* what;
        QStringList mounts; // mountinfo lines: "major:minor root mountpoint-below-home"; "/" for the root
        bool viewCounted;
    };
    const QList<Case> cases = {
        {"a folder of the home's disk bound again", {"254:0 / /", "254:0 {home}/Data {home}/View"}, false},
        {"the same disk mounted twice", {"254:0 / /", "8:17 / {home}/Disk", "8:17 / {home}/View"}, false},
        {"the whole root bound inside", {"254:0 / /", "254:0 / {home}/View"}, false},
        {"a sub-folder of a disk mounted twice", {"254:0 / /", "8:17 / {home}/Disk", "8:17 /sub {home}/View"}, false},
        {"a folder from outside the tree", {"254:0 / /", "254:0 /elsewhere {home}/View"}, true},
        {"another subvolume of the same disk", {"0:40 /@ /", "0:40 /@home {home}/View"}, true},
        {"no mounts listed", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        Fixture::writeFile(fx.homePath("Data/a.bin"), 3 * MiB);
        Fixture::writeFile(fx.homePath("Disk/sub/b.bin"), 2 * MiB);
        Fixture::writeFile(fx.homePath("View/a.bin"), 3 * MiB); // what the second mount would show
        fx.writeMountInfo(c.mounts);
        qputenv("VESMUND_PROC_ROOT", QFile::encodeName(fx.base() + "/proc"));
        ScanProgress p;
        const FileNodePtr root = DiskScanner::scan(fx.home(), MiB, p);
        qunsetenv("VESMUND_PROC_ROOT");
        const qint64 view = Fixture::blocksOf(fx.homePath("View/a.bin"));
        const qint64 rest = Fixture::blocksOf(fx.homePath("Data/a.bin")) + Fixture::blocksOf(fx.homePath("Disk/sub/b.bin"));
        EXPECT_EQ(child(root, "View") != nullptr, c.viewCounted);
        EXPECT_EQ(root->size, rest + (c.viewCounted ? view : 0));
        EXPECT_EQ(root->fileCount, c.viewCounted ? 3 : 2);
        EXPECT_EQ(p.bytes(), root->size);
        EXPECT_TRUE(child(root, "Data") && child(root, "Disk"));
    }
}

TEST(DiskScanner, CancelBeforeStartGivesEmptyRootAndMidwayAConsistentTree) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("c"));
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < 40; ++j)
            Fixture::writeFile(QString("%1/d%2/f%3").arg(dir).arg(i).arg(j), (j % 7) * 5000);
    {
        ScanProgress p;
        p.cancel();
        const FileNodePtr root = DiskScanner::scan(dir, 0, p);
        EXPECT_EQ(root->size, 0);
        EXPECT_EQ(root->fileCount, 0);
        EXPECT_TRUE(root->children.empty());
    }
    for (int threads : {1, 8}) {
        ScanProgress p;
        DiskScanner::Options o;
        o.threads = threads;
        FileNodePtr root;
        std::atomic<bool> finished = false; // the tree is read only after the worker is done with it
        std::thread t([&] {
            root = DiskScanner::scan(dir, 0, p, o);
            finished = true;
        });
        while (p.files() == 0 && !finished)
            std::this_thread::yield();
        p.cancel();
        t.join();
        expectConsistent(root);
        // What the tree holds was counted on the way; a cancelled walk adds nothing afterwards.
        EXPECT_LE(root->fileCount, p.files());
    }
}

TEST(DiskScanner, ParallelWalkBuildsTheSameTreeAsOneThread) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("par"));
    makeRandomTree(dir, 42);
    const FileNodePtr one = scan(dir, MiB, 1);
    expectConsistent(one);
    for (int run = 0; run < 5; ++run) {
        const FileNodePtr many = scan(dir, MiB, 8);
        expectSameTree(one, many);
    }
    // The default entry (as the map uses it) agrees too.
    ScanProgress p;
    expectSameTree(one, DiskScanner::scan(dir, MiB, p));
    EXPECT_EQ(p.files(), one->fileCount);
    EXPECT_EQ(p.bytes(), one->size);
    // With as many folders in flight as a cold cache gets: the same tree, every file counted once.
    Platform::setDiskBoundForTesting(true);
    for (int run = 0; run < 3; ++run) {
        ScanProgress cold;
        const FileNodePtr inFlight = DiskScanner::scan(dir, MiB, cold);
        expectSameTree(one, inFlight);
        EXPECT_EQ(cold.files(), one->fileCount);
        EXPECT_EQ(cold.bytes(), one->size);
    }
    Platform::setDiskBoundForTesting(false);
}

// The whole tree, node by node (names, urls, sizes, counts, order, what each node met on the disk),
// against the tree worked out plainly, for each smallest node size and thread count.
TEST(DiskScanner, RandomTreeMatchesThePlainlyWorkedOutTree) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("whole"));
    makeRandomTree(dir, 7);
    Fixture::mkdirs(dir + "/d3/empty");
    Fixture::writeFile(dir + "/d5/exactly-min", MiB);
    struct Case {
        qint64 min;
        int threads;
    };
    for (const Case c : {Case{MiB, 1}, Case{MiB, 0}, Case{512 * 1024, 8}, Case{1, 1}, Case{1, 4}}) {
        SCOPED_TRACE(testing::Message() << "min " << c.min << ", threads " << c.threads);
        const ExpectedTree::Node want = ExpectedTree::of(dir, c.min);
        ASSERT_GT(want.children.size(), 3u);
        ScanProgress p;
        DiskScanner::Options o;
        o.threads = c.threads;
        const FileNodePtr got = DiskScanner::scan(dir, c.min, p, o);
        expectTree(got, want);
        EXPECT_EQ(p.files(), want.count);
        EXPECT_EQ(p.bytes(), want.size);
    }
}

TEST(DiskScanner, NamesThatAreNotUtf8StillCount) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("bytes"));
    const QByteArray base = QFile::encodeName(dir);
    const QByteArray badDir = base + "/\xff\xfe-dir";
    ASSERT_EQ(::mkdir(badDir.constData(), 0755), 0);
    for (const QByteArray& f : {badDir + "/\xc3\x28.bin", base + "/\x80top.bin"}) {
        const int fd = ::open(f.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        const QByteArray chunk(2 * MiB, 'x');
        ASSERT_EQ(::write(fd, chunk.constData(), chunk.size()), chunk.size());
        ::close(fd);
    }
    const FileNodePtr root = scan(dir, MiB, 2);
    expectConsistent(root);
    EXPECT_EQ(root->fileCount, 2);
    EXPECT_GE(root->size, 4 * MiB);
    ASSERT_EQ(root->children.size(), 2u);
    for (const auto& c : root->children)
        EXPECT_TRUE(c->name.contains(QChar(0xFFFD))) << c->name.toStdString();
    removeTree(dir);
}

TEST(DiskScanner, DeepTreeWithFewDescriptorsAndNoRecursion) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("deep"));
    constexpr int depth = 10'000;
    {
        int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < depth; ++i) {
            ASSERT_EQ(::mkdirat(fd, "level", 0755), 0);
            if (i % 1000 == 999) {
                const int f = ::openat(fd, "leaf", O_CREAT | O_WRONLY, 0644);
                ASSERT_EQ(::write(f, "abcd", 4), 4);
                ::close(f);
            }
            const int next = ::openat(fd, "level", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            ASSERT_GE(next, 0);
            fd = next;
        }
        ::close(fd);
    }
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    FileNodePtr root;
    std::thread t([&] { root = scan(dir, MiB, 8); }); // a worker thread's smaller stack
    t.join();
    ::setrlimit(RLIMIT_NOFILE, &old);
    {
        EXPECT_EQ(root->fileCount, depth / 1000);
        ASSERT_EQ(root->children.size(), 1u);
        EXPECT_EQ(root->children[0]->fileCount, depth / 1000);
        EXPECT_TRUE(root->children[0]->children.empty()); // below the minimum: no detail
    }
    removeChain(dir);
}

TEST(FileNode, DeepChainIsReleasedWithoutRecursion) {
    auto root = std::make_shared<FileNode>("r", "/r", true, false);
    FileNodePtr n = root;
    for (int i = 0; i < 200'000; ++i) {
        auto c = std::make_shared<FileNode>("d", QString(), true, false);
        c->parent = n;
        n->children.push_back(c);
        n = c;
    }
    const FileNodePtr held = n; // a node the basket still holds survives the release
    n.reset();
    root.reset();
    EXPECT_EQ(held->parentNode(), nullptr);
    EXPECT_EQ(held.use_count(), 1);
}

TEST(DiskScanner, MillionEntryFolderShapeOnASmallerScale) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("wide"));
    const QByteArray base = QFile::encodeName(dir);
    constexpr int count = 20'000; // many getdents buffers and progress batches
    for (int i = 0; i < count; ++i) {
        const int fd = ::open((base + "/entry-with-a-longish-name-" + QByteArray::number(i)).constData(),
                              O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ScanProgress p;
    const FileNodePtr root = DiskScanner::scan(dir, MiB, p);
    EXPECT_EQ(root->fileCount, count);
    EXPECT_EQ(p.files(), count);
    EXPECT_EQ(names(root), (QStringList{QString("Мелкие файлы (%1)").arg(count)}));
}

// MARK: Volume figures

TEST(VolumeInfo, FiguresOnlyForAVolumeRoot) {
    Fixture fx;
    EXPECT_FALSE(VolumeInfo::make(fx.home(), 5));
    EXPECT_FALSE(VolumeInfo::make("/usr", 5));
    const auto root = VolumeInfo::make("/", 123);
    ASSERT_TRUE(root);
    EXPECT_GT(root->total, 0);
    EXPECT_EQ(root->visible, 123);
    EXPECT_GE(root->used, 0);
    EXPECT_EQ(root->purgeable, 0);
}

TEST(VolumeInfo, RulesTable) {
    using F = VolumeInfo::Facts;
    struct Case {
        QString url;
        std::optional<F> facts;
        std::optional<VolumeInfo> expected;
    } cases[] = {
        {"/media/usb", std::nullopt, std::nullopt},
        {"/media/usb", F{std::nullopt, "USB", 100, 40, std::nullopt}, std::nullopt},
        {"/media/usb/sub", F{"/media/usb", "USB", 100, 40, std::nullopt}, std::nullopt},
        {"/media/usb/", F{"/media/usb", "USB", 100, 40, std::nullopt}, VolumeInfo{"USB", 100, 60, 7, 0}},
        {"/media/usb", F{"/media/usb", std::nullopt, 100, 40, 55}, VolumeInfo{"usb", 100, 60, 7, 15}},
        {"/media/usb", F{"/media/usb", "USB", 100, 40, 30}, VolumeInfo{"USB", 100, 60, 7, 0}},
        {"/media/usb", F{"/media/usb", "USB", std::nullopt, 40, 30}, std::nullopt},
        {"/media/usb", F{"/media/usb", "USB", 100, std::nullopt, 30}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VolumeInfo::make(c.url, 7, c.facts), c.expected) << c.url.toStdString();
}

// A Linux file system keeps part of its free blocks for the superuser (5 % by default on ext4): they
// are not available to the user and hold no files. They are no part of the strip: counted as used, a
// scan of "/" that saw every file still showed them as tens of gigabytes "Скрыто" (files it could not
// see), and the bar gave them that room.
TEST(VolumeInfo, SpaceKeptForTheSuperuserIsNeitherHiddenFilesNorFree) {
    using F = VolumeInfo::Facts;
    struct Case {
        const char* what;
        F facts;
        QList<F> alongside;
        VolumeInfo expected;
    } cases[] = {
        {"nothing kept", F{"/", "rootfs", 100, 40, std::nullopt, 0}, {}, VolumeInfo{"rootfs", 100, 60, 50, 0}},
        {"not told", F{"/", "rootfs", 100, 40, std::nullopt}, {}, VolumeInfo{"rootfs", 100, 60, 50, 0}},
        {"kept blocks", F{"/", "rootfs", 100, 40, std::nullopt, 10}, {}, VolumeInfo{"rootfs", 90, 50, 50, 0}},
        {"kept blocks on the home volume too",
         F{"/", "rootfs", 100, 40, std::nullopt, 10},
         {F{"/home", "home", 400, 100, std::nullopt, 20}},
         VolumeInfo{"rootfs", 470, 330, 50, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto v = VolumeInfo::make("/", 50, c.facts, c.alongside);
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, c.expected);
        // What the strip shows as free stays what the user may fill.
        EXPECT_EQ(v->total - v->used, *c.facts.available + (c.alongside.isEmpty() ? 0 : 100));
    }

    // The capacity read from the file system tells the blocks it keeps back: free, yet not available.
    struct statvfs s;
    ASSERT_EQ(::statvfs("/", &s), 0);
    const auto cap = Platform::capacity("/");
    ASSERT_TRUE(cap);
    const qint64 unit = s.f_frsize ? qint64(s.f_frsize) : qint64(s.f_bsize);
    EXPECT_EQ(cap->reserved, qint64(s.f_bfree - s.f_bavail) * unit);
}

TEST(VolumeInfo, TheStartupVolumeAlsoHoldsTheHomeVolumeItsScanWalks) {
    // Where the home folder lies on a volume of its own (a separate /home), a scan of "/" counts its
    // files too: its capacity belongs to the figures, or the files would outgrow the volume.
    using F = VolumeInfo::Facts;
    const F root{"/", "rootfs", 100, 40, std::nullopt};
    struct Case {
        QList<F> alongside;
        VolumeInfo expected;
    } cases[] = {
        {{}, VolumeInfo{"rootfs", 100, 60, 300, 0}},
        {{F{"/home", "home", 400, 100, std::nullopt}}, VolumeInfo{"rootfs", 500, 360, 300, 0}},
        {{F{"/home", "home", 400, 100, 130}}, VolumeInfo{"rootfs", 500, 360, 300, 30}},
        // Figures that could not be read leave the startup volume's own.
        {{F{"/home", "home", std::nullopt, 100, std::nullopt}}, VolumeInfo{"rootfs", 100, 60, 300, 0}},
        {{F{"/home", "home", 400, std::nullopt, std::nullopt}}, VolumeInfo{"rootfs", 100, 60, 300, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VolumeInfo::make("/", 300, root, c.alongside), c.expected) << c.alongside.size();

    // Only a scan of "/" walks another volume, and only one that is not its own.
    Fixture fx;
    EXPECT_TRUE(VolumeInfo::walkedAlongside(fx.home()).isEmpty());
    EXPECT_TRUE(VolumeInfo::walkedAlongside("/usr").isEmpty());
    struct stat rootSt;
    ASSERT_EQ(::lstat("/", &rootSt), 0);
    for (const F& f : VolumeInfo::walkedAlongside("/")) {
        ASSERT_TRUE(f.volumePath);
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(*f.volumePath).constData(), &st), 0);
        EXPECT_NE(st.st_dev, rootSt.st_dev) << f.volumePath->toStdString();
    }
}

// A home folder on a disk of its own, a memory disk too, and also where it is reached through a linked
// folder: a scan of "/" walks it, so its capacity joins the figures of "/" (needs the right to mount).
TEST(VolumeInfo, AHomeOnADiskOfItsOwnJoinsTheStartupVolume) {
    Fixture fx;
    const QString disk = Fixture::mkdirs(fx.base() + "/disk");
    if (::mount("kalvoro", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "cannot mount here";
    Fixture::mkdirs(disk + "/me");
    Fixture::symlink(disk, fx.base() + "/linked");
    const auto rootCap = Platform::capacity("/");
    const auto diskCap = Platform::capacity(disk);
    const QString homes[] = {disk + "/me", fx.base() + "/linked/me"};
    std::optional<VolumeInfo> got[2];
    bool walked[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        qputenv("HOME", QFile::encodeName(homes[i]));
        got[i] = VolumeInfo::make("/", 1);
        walked[i] = DiskScanner::allowedDevices("/").size() == 2;
    }
    qputenv("HOME", QFile::encodeName(fx.home()));
    ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH);
    ASSERT_TRUE(rootCap && diskCap);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(walked[i]) << homes[i].toStdString();
        ASSERT_TRUE(got[i]) << homes[i].toStdString();
        // Less what each keeps for the superuser (no part of the strip).
        EXPECT_EQ(got[i]->total, rootCap->total - rootCap->reserved + diskCap->total - diskCap->reserved)
            << homes[i].toStdString();
    }
}

// A small ext4 disk that keeps 5 % for the superuser, mounted where external disks are, 3 MB on it:
// one reading of it (df's figures) serves its card and the strip of its scan. The card's bar counted
// the reserve as used (7.7 MB where df says 3.0 MB), the strip did not. Needs the right to mount.
TEST(VolumeInfo, OneReadingOfADiskServesItsCardAndItsStrip) {
    Fixture fx;
    const QString image = fx.homePath("disk.img");
    const QString point = Fixture::mkdirs(fx.rootPath("/Volumes/Small"));
    ASSERT_TRUE(QFile(image).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile(image).resize(qint64(60) << 20));
    if (runProcess("/usr/sbin/mkfs.ext4", {"-q", "-F", "-m", "5", image}, 60).status != 0 ||
        runProcess("/usr/bin/mount", {"-o", "loop", image, point}, 60).status != 0)
        GTEST_SKIP() << "cannot make or mount an ext4 disk here";
    Fixture::writeFile(point + "/photos/a.bin", QByteArray(3 << 20, 'x'));
    ::sync();
    const auto cap = Platform::capacity(point);
    const ProcessResult df = runProcess("/usr/bin/df", {"-B1", "--output=size,used,avail", point}, 60);
    const QList<MountedDisk> disks = MountedDisk::all();
    const auto strip = VolumeInfo::make(point, 3 << 20);
    runProcess("/usr/bin/umount", {point}, 60);

    ASSERT_TRUE(cap);
    EXPECT_GT(cap->reserved, 0);
    EXPECT_EQ(cap->total, cap->used + cap->available + cap->reserved);
    const QStringList dfFigures = df.output.split('\n').value(1).simplified().split(' ');
    ASSERT_EQ(dfFigures.size(), 3) << df.output.toStdString();
    EXPECT_EQ(cap->total, dfFigures[0].toLongLong());
    EXPECT_EQ(cap->used, dfFigures[1].toLongLong());
    EXPECT_EQ(cap->available, dfFigures[2].toLongLong());

    const auto card = std::find_if(disks.begin(), disks.end(), [&](const MountedDisk& d) { return d.url == point; });
    ASSERT_NE(card, disks.end());
    EXPECT_EQ(card->total, cap->total);
    EXPECT_EQ(card->free, cap->available);
    EXPECT_DOUBLE_EQ(card->usedShare(), cap->usedShare());
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->used, cap->used);
    EXPECT_EQ(strip->total - strip->used, cap->available);
    EXPECT_DOUBLE_EQ(double(strip->used) / double(strip->total), cap->usedShare());
}

TEST(MountedDisk, RulesTable) {
    using F = MountedDisk::Facts;
    const QList<F> facts = {
        {"/", true, "rootfs", 1000, 400, true},
        {"/media/a", true, std::nullopt, 500, std::nullopt, std::nullopt}, // no browsable flag: kept
        {"/media/b", true, "Bee", 0, 0, true},                             // no capacity: dropped
        {"/boot", true, "boot", 100, 50, false},                           // not browsable
        {"/media/c", false, "C", 100, 50, true},                           // unreadable
        {"/media/d", true, "Dee", 300, 200, true},
    };
    const QList<MountedDisk> expected = {
        {"/", "Macintosh HD", 1000, 400},
        {"/media/a", "a", 500, 0},
        {"/media/d", "Dee", 300, 200},
    };
    EXPECT_EQ(MountedDisk::make(facts), expected);
}

TEST(MountedDisk, ListsTheRootVolumeAndFixtureVolumes) {
    Fixture fx;
    Fixture::mkdirs(fx.rootPath("/Volumes/Backup"));
    const QList<MountedDisk> all = MountedDisk::all();
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all.front().url, "/");
    EXPECT_EQ(all.front().name, "Macintosh HD");
    bool fixture = false;
    for (const MountedDisk& d : all)
        fixture |= d.url == fx.rootPath("/Volumes/Backup") && d.name == "Backup";
    EXPECT_TRUE(fixture);
}
