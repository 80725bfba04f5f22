#include "CleanupScanner.h"
#include "Common.h"
#include "DiskScanner.h"
#include "Fixture.h"
#include "LargeFiles.h"
#include "MailAttachments.h"
#include "Platform/SystemPaths.h"
#include "Platform/TreeWalker.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Records what a walk saw: every file with the bytes it was given (links decided in walk order),
// the folders entered and left, and the errors.
class Recorder : public Platform::WalkVisitor {
  public:
    std::mutex lock;
    std::map<std::string, qint64> files;
    std::map<std::string, int> errors;
    std::atomic<int> entered{0}, left{0};
    std::set<std::pair<uint64_t, uint64_t>> seen;

    bool visit(Platform::WalkFolder& folder, const Platform::WalkEntry& e) override {
        if (S_ISDIR(e.st.st_mode)) return true;
        if (e.linkPending) return true;
        std::lock_guard g(lock);
        files[folder.path() + '/' + e.name] = qint64(e.st.st_blocks) * 512;
        return false;
    }
    void link(Platform::WalkFolder& folder, const Platform::WalkLink& l) override {
        const bool first = seen.emplace(l.st.st_dev, l.st.st_ino).second;
        std::lock_guard g(lock);
        files[folder.path() + '/' + l.name] = first ? qint64(l.st.st_blocks) * 512 : 0;
    }
    void enter(Platform::WalkFolder&) override { ++entered; }
    void leave(Platform::WalkFolder&) override { ++left; }
    void error(Platform::WalkFolder& folder, int err) override {
        std::lock_guard g(lock);
        errors[folder.path()] = err;
    }
};

// A random tree from a fixed seed: uneven fan-out and file sizes, hard links between folders.
void makeRandomTree(const QString& root, quint32 seed) {
    QRandomGenerator rng(seed);
    QStringList folders{root};
    Fixture::mkdirs(root);
    QStringList files;
    for (int i = 0; i < 60; ++i) {
        const QString parent = folders[rng.bounded(int(folders.size()))];
        folders << Fixture::mkdirs(parent + "/d" + QString::number(i));
    }
    for (int i = 0; i < 300; ++i) {
        const QString parent = folders[rng.bounded(int(folders.size()))];
        files << Fixture::writeFile(parent + "/f" + QString::number(i), rng.bounded(1, 20000));
    }
    for (int i = 0; i < 40; ++i) {
        const QString parent = folders[rng.bounded(int(folders.size()))];
        Fixture::hardLink(files[rng.bounded(int(files.size()))], parent + "/h" + QString::number(i));
    }
}

// A chain of 100-byte folder names whose path is longer than PATH_MAX; returns the bottom folder's
// path relative to `top` (which the test opens to reach it).
std::string makeDeepChain(const QString& top, int levels) {
    const std::string name(100, 'n');
    int fd = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY);
    std::string rel;
    for (int i = 0; i < levels; ++i) {
        ::mkdirat(fd, name.c_str(), 0755);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        rel += (rel.empty() ? "" : "/") + name;
    }
    ::close(fd);
    return rel;
}

// Writes `size` bytes at `rel` below `top`, however long the path.
qint64 writeDeep(const QString& top, const std::string& relFolder, const char* name, qint64 size) {
    const int base = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY);
    const int dir = Platform::openFolderPath(base, relFolder);
    ::close(base);
    EXPECT_GE(dir, 0);
    const int f = ::openat(dir, name, O_WRONLY | O_CREAT, 0644);
    const QByteArray data(int(size), 'x');
    EXPECT_EQ(::write(f, data.constData(), size_t(size)), size);
    ::fsync(f);
    struct stat st;
    ::fstat(f, &st);
    ::close(f);
    ::close(dir);
    return qint64(st.st_blocks) * 512;
}

// Fails the listing of one folder (by inode) after its first few entries.
std::atomic<ino_t> failingFolder{0};
std::atomic<int> failingCalls{0};
std::atomic<int> firstBatchFiles{0}; // the entries other than "." and ".." that the first read gave
long failSecondRead(int fd, char* buffer, size_t length) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_ino == failingFolder.load()) {
        if (failingCalls++ == 0) {
            const long n = ::syscall(SYS_getdents64, fd, buffer, std::min<size_t>(length, 128));
            int count = 0;
            for (long at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++count;
                at += e->d_reclen;
            }
            firstBatchFiles = count;
            return n;
        }
        errno = EIO;
        return -1;
    }
    return ::syscall(SYS_getdents64, fd, buffer, length);
}

// 64 folders of 4 subfolders holding one small file each: enough folders for a walk to call for help.
QString wideTree(Fixture& fx) {
    const QString tree = fx.homePath("wide");
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 4; ++j)
            Fixture::writeFile(tree + "/d" + QString::number(i) + "/e" + QString::number(j) + "/f", 10);
    return tree;
}

} // namespace

TEST(TreeWalker, ParallelWalkSeesExactlyWhatOneThreadSees) {
    Fixture fx;
    const QString tree = fx.homePath("tree");
    makeRandomTree(tree, 20261212);
    std::map<std::string, qint64> one;
    // 0: the walker's own choice, here as many folders in flight as when it waits for the disk.
    for (int threads : {1, 8, 0}) {
        Platform::setDiskBoundForTesting(threads == 0);
        for (int round = 0; round < 3; ++round) {
            Recorder r;
            Platform::WalkOptions o;
            o.threads = threads;
            o.linksOnce = true;
            const Platform::WalkStats s =
                Platform::walkTree(AT_FDCWD, QFile::encodeName(tree).toStdString(), r, o);
            EXPECT_TRUE(s.opened);
            EXPECT_EQ(s.errors, 0);
            EXPECT_EQ(r.entered.load(), 61);
            EXPECT_EQ(r.left.load(), 61);
            EXPECT_EQ(r.files.size(), 340u);
            if (one.empty())
                one = r.files;
            else
                EXPECT_EQ(r.files, one) << threads << " threads";
        }
    }
    Platform::setDiskBoundForTesting(false);
    // Every hard-linked file counted once: the sum is what du reports for the files.
    qint64 sum = 0;
    for (const auto& [path, bytes] : one)
        sum += bytes;
    LinkRegistry links;
    EXPECT_EQ(allocatedSize(tree, links), sum);
}

// The bytes a walk keeps beside each folder for the visitor: aligned, the folder's own from enter()
// to leave() (no two folders alive at once share them, nothing else writes into them), and built
// and taken down once per folder, whatever the number of threads.
TEST(TreeWalker, FolderStateBesideEachFolderIsItsOwnFromEnterToLeave) {
    Fixture fx;
    const QString tree = fx.homePath("tree");
    makeRandomTree(tree, 20261214);
    struct State {
        const Platform::WalkFolder* owner;
        std::string name;
        qint64 files = 0;
        alignas(16) char tail[3];
    };
    struct Keeper : Platform::WalkVisitor {
        std::atomic<int> built{0}, takenDown{0}, wrong{0};
        std::atomic<qint64> files{0};
        State& of(Platform::WalkFolder& f) {
            if (reinterpret_cast<uintptr_t>(f.data) % alignof(std::max_align_t) != 0) ++wrong;
            return *static_cast<State*>(f.data);
        }
        void enter(Platform::WalkFolder& f) override {
            new (f.data) State{&f, f.name, 0, {}};
            ++built;
        }
        bool visit(Platform::WalkFolder& f, const Platform::WalkEntry& e) override {
            State& s = of(f);
            if (s.owner != &f || s.name != f.name) ++wrong;
            if (S_ISREG(e.st.st_mode)) ++s.files;
            return S_ISDIR(e.st.st_mode);
        }
        void leave(Platform::WalkFolder& f) override {
            State& s = of(f);
            if (s.owner != &f || s.name != f.name) ++wrong;
            files += s.files;
            s.~State();
            ++takenDown;
        }
    };
    for (const int threads : {1, 8}) {
        for (const bool links : {false, true}) {
            Keeper k;
            Platform::WalkOptions o;
            o.threads = threads;
            o.linksOnce = links;
            o.folderData = sizeof(State);
            const Platform::WalkStats s = Platform::walkTree(AT_FDCWD, QFile::encodeName(tree).toStdString(), k, o);
            EXPECT_TRUE(s.opened);
            EXPECT_EQ(k.built.load(), 61) << threads << " threads";
            EXPECT_EQ(k.takenDown.load(), 61);
            EXPECT_EQ(k.wrong.load(), 0);
            EXPECT_EQ(k.files.load(), 340);
        }
    }
}

// Walks side by side (the smart scan runs four) share one set of helper threads: together they never
// run more threads than one walk alone may, plus each walk's own. Both walks are kept alive until both
// are done, so every helper either started lives through the other's walk. They walk as if their
// listings waited for the disk, where one walk alone may take the most helpers: a walk turns so by
// itself once its listings read from the disk, which a loaded machine can make happen on any tree.
TEST(TreeWalker, WalksSideBySideShareTheirHelpers) {
    Fixture fx;
    const QString tree = wideTree(fx);
    struct Walk : Platform::WalkVisitor {
        std::mutex lock;
        std::set<std::thread::id> threads;
        std::function<void()> atTheEnd;
        bool visit(Platform::WalkFolder&, const Platform::WalkEntry& e) override {
            const std::lock_guard g(lock);
            threads.insert(std::this_thread::get_id());
            return S_ISDIR(e.st.st_mode);
        }
        void leave(Platform::WalkFolder& folder) override {
            if (!folder.parent) atTheEnd();
        }
    } walks[2];
    std::mutex lock;
    std::condition_variable cv;
    int ended = 0;
    for (Walk& w : walks)
        w.atTheEnd = [&] {
            std::unique_lock g(lock);
            ++ended;
            cv.notify_all();
            cv.wait(g, [&] { return ended == 2; });
        };
    const std::string root = QFile::encodeName(tree).toStdString();
    Platform::setDiskBoundForTesting(true);
    std::thread other([&] { Platform::walkTree(AT_FDCWD, root, walks[1]); });
    Platform::walkTree(AT_FDCWD, root, walks[0]);
    other.join();
    Platform::setDiskBoundForTesting(false);
    std::set<std::thread::id> all = walks[0].threads;
    all.insert(walks[1].threads.begin(), walks[1].threads.end());
    EXPECT_EQ(all.size(), walks[0].threads.size() + walks[1].threads.size());
    constexpr int foldersInFlightForDisk = 64; // what one walk waiting for the disk keeps, cores or not
    EXPECT_LE(int(all.size()), 2 + foldersInFlightForDisk - 1);
}

// Only the helpers a walk starts while it waits for the disk say so: not the thread that called
// the walk, not the helpers of a warm walk.
TEST(TreeWalker, OnlyHelpersStartedForTheDiskSayTheyWaitForIt) {
    Fixture fx;
    const QString tree = wideTree(fx);
    const std::string root = QFile::encodeName(tree).toStdString();
    struct Asker : Platform::WalkVisitor {
        std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> waiting{0}, callerSaidSo{0};
        bool visit(Platform::WalkFolder&, const Platform::WalkEntry&) override {
            if (!Platform::onDiskWaitingHelper()) return true;
            ++waiting;
            if (std::this_thread::get_id() == caller) ++callerSaidSo;
            return true;
        }
    };
    for (const bool disk : {false, true}) {
        Platform::setDiskBoundForTesting(disk);
        Asker a;
        Platform::walkTree(AT_FDCWD, root, a);
        Platform::setDiskBoundForTesting(false);
        EXPECT_EQ(a.callerSaidSo.load(), 0);
        if (disk)
            EXPECT_GT(a.waiting.load(), 0);
        else
            EXPECT_EQ(a.waiting.load(), 0);
        EXPECT_FALSE(Platform::onDiskWaitingHelper());
    }
}

// A walk on a yielding thread (the smart scan's smaller jobs) leaves the helpers to a walk that
// calls for them and still sees everything; with no such walk it takes helpers as any walk does.
TEST(TreeWalker, YieldingWalkLeavesHelpersToAnotherWalkAndStillSeesEverything) {
    Fixture fx;
    const QString tree = wideTree(fx);
    const std::string root = QFile::encodeName(tree).toStdString();
    // Counts the files and the threads that visited; `onFile` runs on every file, outside the lock.
    struct Walk : Platform::WalkVisitor {
        std::mutex lock;
        std::set<std::thread::id> threads;
        int files = 0;
        std::function<void()> onFile = [] {};
        bool visit(Platform::WalkFolder&, const Platform::WalkEntry& e) override {
            {
                const std::lock_guard g(lock);
                threads.insert(std::this_thread::get_id());
                if (S_ISREG(e.st.st_mode)) ++files;
            }
            if (S_ISREG(e.st.st_mode)) onFile();
            return S_ISDIR(e.st.st_mode);
        }
    };
    const auto wait = [](std::condition_variable& cv, std::unique_lock<std::mutex>& g, auto done) {
        return cv.wait_for(g, std::chrono::seconds(30), done);
    };

    // The other walk calls for help at its sixteenth folder (its twelfth file, while one thread walks
    // it); from its thirteenth file on, each of its threads waits there until the yielding walk
    // ended, so it holds only the one or two helpers it started and leaves the rest to take.
    std::mutex lock;
    std::condition_variable cv;
    bool holding = false, yieldingDone = false;
    Walk other;
    int seen = 0;
    other.onFile = [&] {
        std::unique_lock g(lock);
        if (++seen < 13) return;
        holding = true;
        cv.notify_all();
        EXPECT_TRUE(wait(cv, g, [&] { return yieldingDone; }));
    };
    std::thread otherThread([&] { Platform::walkTree(AT_FDCWD, root, other); });
    {
        std::unique_lock g(lock);
        ASSERT_TRUE(wait(cv, g, [&] { return holding; }));
    }
    Walk yielding;
    std::thread([&] {
        const Platform::YieldingWalks y;
        Platform::walkTree(AT_FDCWD, root, yielding);
    }).join();
    {
        std::lock_guard g(lock);
        yieldingDone = true;
        cv.notify_all();
    }
    otherThread.join();
    EXPECT_EQ(yielding.files, 256);
    EXPECT_EQ(yielding.threads.size(), 1u);
    EXPECT_EQ(other.files, 256);

    // Alone, it is helped: its calling thread waits in a file until another thread has visited one.
    if (std::min(8, Platform::usableCores()) < 2) return;
    Walk alone;
    const std::thread::id caller = std::this_thread::get_id();
    bool helped = false;
    int callerFiles = 0;
    alone.onFile = [&] {
        std::unique_lock g(lock);
        if (std::this_thread::get_id() != caller) {
            helped = true;
            cv.notify_all();
        } else if (++callerFiles == 40) {
            EXPECT_TRUE(wait(cv, g, [&] { return helped; }));
        }
    };
    const Platform::YieldingWalks y;
    Platform::walkTree(AT_FDCWD, root, alone);
    EXPECT_TRUE(helped);
    EXPECT_EQ(alone.files, 256);
}

// A walk whose listings wait for the disk keeps more folders in flight than there are cores: 64
// folders listed at once, each held in listed() until more threads than a warm walk takes are in.
TEST(TreeWalker, WaitingForTheDiskKeepsMoreFoldersInFlight) {
    Fixture fx;
    const QString tree = fx.homePath("wide");
    for (int i = 0; i < 64; ++i)
        Fixture::writeFile(tree + "/d" + QString::number(i) + "/f", 10);
    const size_t warmThreads = size_t(std::min(8, Platform::usableCores()));
    struct Walk : Platform::WalkVisitor {
        std::mutex lock;
        std::condition_variable cv;
        std::set<std::thread::id> inside;
        size_t enough = 0;
        bool gaveUp = false; // waited long enough once: the others pass straight through
        std::atomic<int> files{0};
        bool visit(Platform::WalkFolder&, const Platform::WalkEntry& e) override {
            if (S_ISREG(e.st.st_mode)) ++files;
            return S_ISDIR(e.st.st_mode);
        }
        void listed(Platform::WalkFolder& folder) override {
            if (folder.depth != 1) return;
            std::unique_lock g(lock);
            inside.insert(std::this_thread::get_id());
            cv.notify_all();
            if (!gaveUp && !cv.wait_for(g, std::chrono::seconds(20), [&] { return inside.size() >= enough; }))
                gaveUp = true;
        }
    } walk;
    walk.enough = warmThreads + 1;
    Platform::setDiskBoundForTesting(true);
    const Platform::WalkStats s = Platform::walkTree(AT_FDCWD, QFile::encodeName(tree).toStdString(), walk);
    Platform::setDiskBoundForTesting(false);
    EXPECT_EQ(s.errors, 0);
    EXPECT_EQ(walk.files.load(), 64);
    EXPECT_GT(walk.inside.size(), warmThreads);
}

TEST(TreeWalker, FolderThatFailsMidReadIsReportedNotTakenForItsEnd) {
    Fixture fx;
    const QString dir = fx.homePath("big");
    for (int i = 0; i < 40; ++i)
        Fixture::writeFile(dir + "/file-with-a-longer-name-" + QString::number(i), 4096);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
    failingFolder = st.st_ino;
    failingCalls = 0;
    Platform::setReadEntriesHookForTesting(failSecondRead);

    Recorder r;
    Platform::WalkOptions o;
    o.threads = 1;
    const Platform::WalkStats s = Platform::walkTree(AT_FDCWD, QFile::encodeName(dir).toStdString(), r, o);
    EXPECT_EQ(s.errors, 1);
    EXPECT_EQ(s.firstError, EIO);
    EXPECT_EQ(r.errors[QFile::encodeName(dir).toStdString()], EIO);
    // Exactly what came before the failure, nothing made up after it.
    EXPECT_GT(firstBatchFiles.load(), 0);
    EXPECT_EQ(int(r.files.size()), firstBatchFiles.load());

    // The size rule says so too, instead of a silently smaller figure.
    failingCalls = 0;
    LinkRegistry links;
    int readError = 0;
    const qint64 partial =
        directoryUsageAt(AT_FDCWD, QFile::encodeName(dir).constData(), st.st_dev, links, &readError);
    EXPECT_EQ(readError, EIO);
    Platform::setReadEntriesHookForTesting(nullptr);
    LinkRegistry fresh;
    EXPECT_LT(partial, allocatedSize(dir, fresh));
}

TEST(TreeWalker, FolderSwappedForALinkAfterListingIsNotEntered) {
    Fixture fx;
    const QString dir = fx.homePath("walk");
    Fixture::writeFile(dir + "/cache/a", 4096);
    Fixture::writeFile(fx.homePath("Documents/secret"), 4096);
    // Between the listing of "walk" and the walk into "cache", "cache" becomes a link to Documents.
    struct Swapper : Recorder {
        QString dir, documents;
        bool visit(Platform::WalkFolder& folder, const Platform::WalkEntry& e) override {
            const bool r = Recorder::visit(folder, e);
            if (std::string(e.name) == "cache") {
                ::renameat(e.dirfd, "cache", e.dirfd, "cache.old");
                ::symlinkat(QFile::encodeName(documents).constData(), e.dirfd, "cache");
            }
            return r;
        }
    } r;
    r.documents = fx.homePath("Documents");
    Platform::WalkOptions o;
    o.threads = 1;
    const Platform::WalkStats s = Platform::walkTree(AT_FDCWD, QFile::encodeName(dir).toStdString(), r, o);
    EXPECT_EQ(s.errors, 1);
    for (const auto& [path, bytes] : r.files)
        EXPECT_EQ(path.find("secret"), std::string::npos) << path;
    EXPECT_EQ(r.entered.load(), r.left.load());
}

// Between the listing of a folder and the walk into its subfolder "cache", "cache" is taken away:
// replaced by another folder, by a link, or gone. Nothing of what stands there now is walked, and
// the failure is reported. "cache" lies right below the top (opened from the top) or one level
// further down (opened by its name from its listed parent).
TEST(TreeWalker, SubfolderChangedAfterListingIsNotWalked) {
    enum Change { otherFolder, link, gone };
    struct Case {
        Change change;
        const char* parent; // below the walked folder
        int error;          // 0: any
    };
    const Case cases[] = {{otherFolder, "", ESTALE}, {otherFolder, "mid", ESTALE}, {link, "", 0},
                          {link, "mid", 0},          {gone, "", ENOENT},          {gone, "mid", ENOENT}};
    for (const Case& c : cases) {
        for (int threads : {1, 0}) {
            SCOPED_TRACE(std::to_string(int(c.change)) + " below '" + c.parent + "', threads " +
                         std::to_string(threads));
            Fixture fx;
            const QString top = fx.homePath("walk");
            const QString parent = *c.parent ? top + "/" + c.parent : top;
            Fixture::writeFile(parent + "/cache/a", 4096);
            Fixture::writeFile(parent + "/kept/b", 4096);
            Fixture::writeFile(fx.homePath("outside/x/secret"), 4096);
            struct Changer : Recorder {
                Change change;
                QString outside;
                bool visit(Platform::WalkFolder& folder, const Platform::WalkEntry& e) override {
                    const bool r = Recorder::visit(folder, e);
                    if (std::string(e.name) != "cache") return r;
                    const QByteArray x = QFile::encodeName(outside + "/x");
                    if (change == gone) {
                        ::unlinkat(e.dirfd, "cache/a", 0);
                        ::unlinkat(e.dirfd, "cache", AT_REMOVEDIR);
                    } else {
                        ::renameat(e.dirfd, "cache", e.dirfd, "cache.old");
                        if (change == otherFolder)
                            ::renameat(AT_FDCWD, x.constData(), e.dirfd, "cache");
                        else
                            ::symlinkat(x.constData(), e.dirfd, "cache");
                    }
                    return r;
                }
            } r;
            r.change = c.change;
            r.outside = fx.homePath("outside");
            Platform::WalkOptions o;
            o.threads = threads;
            const Platform::WalkStats s =
                Platform::walkTree(AT_FDCWD, QFile::encodeName(top).toStdString(), r, o);
            EXPECT_EQ(s.errors, 1);
            if (c.error) {
                EXPECT_EQ(s.firstError, c.error);
            }
            EXPECT_EQ(r.files.size(), 1u); // kept/b
            for (const auto& [path, bytes] : r.files)
                EXPECT_NE(path.find("kept/b"), std::string::npos) << path;
            EXPECT_EQ(r.entered.load(), r.left.load());
        }
    }
}

TEST(TreeWalker, CancelLeavesEveryFolderItEntered) {
    Fixture fx;
    const QString tree = fx.homePath("tree");
    makeRandomTree(tree, 7);
    ScanProgress p;
    struct Canceller : Recorder {
        ScanProgress* p = nullptr;
        void listed(Platform::WalkFolder&) override { p->cancel(); }
    } r;
    r.p = &p;
    Platform::WalkOptions o;
    o.progress = &p;
    const Platform::WalkStats s = Platform::walkTree(AT_FDCWD, QFile::encodeName(tree).toStdString(), r, o);
    EXPECT_TRUE(s.cancelled);
    EXPECT_EQ(r.entered.load(), r.left.load());
    // Stopped while the top folder was listed: no folder below it is opened, so every file seen lies
    // directly in the top folder.
    const std::string top = QFile::encodeName(tree).toStdString();
    EXPECT_FALSE(r.files.empty());
    for (const auto& [path, bytes] : r.files)
        EXPECT_EQ(path.rfind('/'), top.size()) << path;
}

// A 64 KB file at the bottom of a path of about 6,000 bytes, reached by every walker of the engine.
TEST(TreeWalker, EveryWalkerReachesBeyondPathMax) {
    Fixture fx;
    constexpr int levels = 60; // 60 × 101 bytes
    struct Case {
        const char* name;
        QString top; // where the chain starts
    };
    const QString docs = Fixture::mkdirs(fx.homePath("Documents/deep"));
    const std::string rel = makeDeepChain(docs, levels);
    ASSERT_GT(QFile::encodeName(docs).size() + qsizetype(rel.size()), PATH_MAX);
    const qint64 bytes = writeDeep(docs, rel, "big.bin", 65536);

    // Size rule.
    {
        LinkRegistry links;
        EXPECT_EQ(allocatedSize(docs, links), bytes);
    }
    // Large files: one result, one file counted.
    {
        ScanProgress p;
        const QList<LargeFile> found = LargeFiles::find(fx.homePath("Documents"), 60000, p);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].size, bytes);
        EXPECT_EQ(found[0].url, docs + "/" + QString::fromStdString(rel) + "/big.bin");
        EXPECT_EQ(p.files(), 1);
    }
    // Disk map.
    {
        ScanProgress p;
        DiskScanner::Options o;
        o.threads = 4;
        const FileNodePtr root = DiskScanner::scan(docs, 1024, p, o);
        EXPECT_EQ(root->size, bytes);
        EXPECT_EQ(root->fileCount, 1);
    }
    // Mail: an attachments folder at the bottom of a deep mailbox.
    {
        const QString mbox = Fixture::mkdirs(fx.homePath("Library/Mail/V10/acct/INBOX.mbox"));
        const std::string mrel = makeDeepChain(mbox, levels);
        const int base = ::open(QFile::encodeName(mbox).constData(), O_RDONLY | O_DIRECTORY);
        const int bottom = Platform::openFolderPath(base, mrel);
        ::close(base);
        ASSERT_GE(bottom, 0);
        ::mkdirat(bottom, "Attachments", 0755);
        ::close(bottom);
        const qint64 att = writeDeep(mbox, mrel + "/Attachments", "a.pdf", 65536);
        ScanProgress p;
        const MailAttachments::Result r = MailAttachments::scan(fx.home(), p);
        ASSERT_EQ(r.stored.size(), 1);
        EXPECT_EQ(r.stored[0].size, att);
    }
    // Junk: a cache entry whose content lies deep below it.
    {
        const QString cache = Fixture::mkdirs(fx.homePath("Library/Caches/com.example.deep"));
        const std::string crel = makeDeepChain(cache, levels);
        const qint64 c = writeDeep(cache, crel, "blob", 65536);
        ScanProgress p;
        const QList<CleanupCategory> cats = CleanupScanner::scan(fx.home(), {}, p);
        ASSERT_FALSE(cats.isEmpty());
        ASSERT_EQ(cats[0].items.size(), 1);
        EXPECT_EQ(cats[0].items[0].size, c);
    }
    // Erase: the whole chain goes.
    {
        const int parent =
            ::open(QFile::encodeName(fx.homePath("Documents")).constData(), O_RDONLY | O_DIRECTORY);
        LinkRegistry links;
        const EraseOutcome out = eraseItemAt(parent, "deep", links);
        ::close(parent);
        EXPECT_EQ(out.error, 0);
        EXPECT_EQ(out.erased, bytes);
        EXPECT_FALSE(QFile::exists(docs));
    }
    // Qt's removal stops at PATH_MAX.
    QProcess::execute(QStringLiteral("/bin/rm"), {QStringLiteral("-rf"), fx.homePath("Library")});
}

TEST(TreeWalker, KernelRootsAreInjectable) {
    qputenv("VESMUND_PROC_ROOT", "/some/proc");
    qputenv("VESMUND_SYS_ROOT", "/some/sys");
    EXPECT_EQ(Platform::procRoot(), "/some/proc");
    EXPECT_EQ(Platform::sysRoot(), "/some/sys");
    EXPECT_TRUE(DiskScanner::skippedPaths().contains("/some/proc"));
    EXPECT_TRUE(DiskScanner::skippedPaths().contains("/some/sys"));
    qunsetenv("VESMUND_PROC_ROOT");
    qunsetenv("VESMUND_SYS_ROOT");
    EXPECT_EQ(Platform::procRoot(), "/proc");
    EXPECT_TRUE(DiskScanner::skippedPaths().contains("/sys"));
}
