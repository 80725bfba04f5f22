#include "ActionLog.h"
#include "Common.h"
#include "Fixture.h"
#include "JournalHome.h"
#include "Maintenance.h"
#include "Platform/FileErrors.h"
#include "Platform/ItemRoad.h"
#include "Platform/SystemPaths.h"
#include "Platform/TrashFolder.h"

#include "Platform/FileFlags.h"
#include "NameSwapper.h"
#include "Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <atomic>
#include <functional>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Kind = ActionLog::Kind;

bool existsNoFollow(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Oldest first.
QList<ActionLog::Entry> journal() {
    QList<ActionLog::Entry> es = ActionLog::shared().entries(100000);
    std::reverse(es.begin(), es.end());
    return es;
}

SafetyContext contextFor(const Fixture& fx) {
    return SafetyContext(fx.home(), uint32_t(::getuid()), {}, {}, {},
                         {SafetyGuard::selfBundlePath(), ActionLog::shared().folder()});
}

// Clears the act hook whatever the test's outcome.
struct HookReset {
    ~HookReset() { Platform::setBeforeActHookForTesting({}); }
};

// Makes a folder whose entries cannot be removed: immutable for root (who ignores permissions),
// read-only for anyone else. False when that is not possible here.
bool lockFolder(const QString& path, bool lock) {
    if (::getuid() == 0)
        return runProcess(QStringLiteral("/usr/bin/chattr"), {lock ? "+i" : "-i", path}, 10).status == 0;
    return ::chmod(QFile::encodeName(path).constData(), lock ? 0555 : 0755) == 0;
}

// A tiny tmpfs on `path` for as long as the object lives; `mounted` false where mounting is refused.
struct TinyDisk {
    QString path;
    bool mounted = false;
    TinyDisk(const QString& where, const char* size) : path(Fixture::mkdirs(where)) {
        const QByteArray options = QByteArray("size=") + size;
        mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~TinyDisk() {
        if (mounted) ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    // Fills the disk to the last byte.
    void fill() const {
        const int fd = ::open(QFile::encodeName(path + QStringLiteral("/filler")).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        while (::write(fd, "f", 1) == 1) { // the last partly used page too
        }
        ::close(fd);
    }
};

// A folder bound to a second place of the same disk for the life of the object (needs the right to
// mount).
struct BoundFolder {
    QByteArray at;
    bool ok = false;
    BoundFolder(const QString& folder, const QString& place) : at(QFile::encodeName(place)) {
        // In mounts of the test's own: one a failing test moved away (where it can no longer be
        // unmounted by its place) ends with the test's process.
        static const bool own = ::unshare(CLONE_NEWNS) == 0 &&
                                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        ok = own && ::mount(QFile::encodeName(folder).constData(), at.constData(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BoundFolder() {
        if (ok) ::umount2(at.constData(), MNT_DETACH);
    }
};

QStringList listing(const QString& folder) {
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

std::optional<Platform::ItemIdentity> identityAt(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return Platform::identityOf(st);
}

const QString kReplaced = QStringLiteral("на месте проверенного файла теперь другой, Kalvoro ничего не тронул");
const QString kGone = QStringLiteral("файла уже нет на месте");

// A file the guard refuses whoever asks: another user's where the test may give it away (root, as in
// CI), else one it reads as living only in the cloud.
class StrangersFile {
  public:
    explicit StrangersFile(const QString& path) : path(Fixture::writeFile(path, QByteArray("stranger"))) {
        identity = *identityAt(path);
        if (::geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0) return;
        const uint64_t ino = identity.ino;
        Platform::setDatalessProbe([ino](const struct stat& st) { return uint64_t(st.st_ino) == ino; });
    }
    ~StrangersFile() { Platform::setDatalessProbe({}); }
    QString path;
    Platform::ItemIdentity identity;
};

enum class Removal { trash, erase };

// Removes the judged file again and again while another thread exchanges its name with a stranger's
// file beside it. Whatever the timing, the stranger's file is never erased, moved or journalled, and
// whatever is reported removed is the judged file. Bounded in rounds and time; it asserts safety, not
// that the race was met.
void raceRemoval(Removal removal) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath(QStringLiteral("Library/Caches/shared")));
    const QString judged = dir + QStringLiteral("/judged");
    const QString other = dir + QStringLiteral("/other");
    StrangersFile stranger(other);
    const SafetyContext context = contextFor(fx);
    ASSERT_TRUE(SafetyGuard::check(other, SafetyOperation::cleanup, context).has_value());
    NameSwapper swapper(dir, "judged", "other");

    int moved = 0, refused = 0, failed = 0, rounds = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (; rounds < 400 && std::chrono::steady_clock::now() < deadline; ++rounds) {
        Fixture::writeFile(judged, QByteArray("judged"));
        const Platform::ItemIdentity mine = *identityAt(judged);
        swapper.start();
        const SafeDelete::Result r =
            removal == Removal::trash
                ? SafeDelete::trash({judged}, SafetyOperation::cleanup, {}, context, ActionLog::shared())
                : SafeDelete::erase({judged}, SafetyOperation::cleanup, context, ActionLog::shared());
        swapper.pause();

        const auto atJudged = identityAt(judged), atOther = identityAt(other);
        const QString strangerAt = atJudged == stranger.identity ? judged : other;
        ASSERT_EQ(identityAt(strangerAt), stranger.identity) << "round " << rounds << ": the stranger's file is gone";
        ASSERT_EQ(readAll(strangerAt), QByteArray("stranger")) << "round " << rounds;
        // Nothing else was left in the folder (no private folder, no other name).
        for (const QString& name : listing(dir))
            ASSERT_TRUE(name == QLatin1String("judged") || name == QLatin1String("other"))
                << "round " << rounds << ": " << name.toStdString();
        const QStringList trashed = listing(Platform::userTrashFiles());
        const QStringList records = listing(Platform::userTrashInfo());
        if (r.moved == QStringList{judged}) {
            ++moved;
            ASSERT_NE(atJudged, mine) << "round " << rounds;
            ASSERT_NE(atOther, mine) << "round " << rounds;
            if (removal == Removal::trash) {
                ASSERT_EQ(trashed, QStringList{QStringLiteral("judged")}) << "round " << rounds;
                ASSERT_EQ(identityAt(Platform::userTrashFiles() + QStringLiteral("/judged")), mine)
                    << "round " << rounds << ": the Trash holds another file";
                ASSERT_EQ(records, QStringList{QStringLiteral("judged.trashinfo")});
                ASSERT_TRUE(readAll(Platform::userTrashInfo() + QStringLiteral("/judged.trashinfo"))
                                .contains("\nPath=" + QUrl::toPercentEncoding(judged, "/") + "\n"));
            }
        } else {
            ASSERT_TRUE(atJudged == mine || atOther == mine) << "round " << rounds << ": the judged file is gone";
            ASSERT_TRUE(trashed.isEmpty()) << "round " << rounds << ": " << trashed.join(u' ').toStdString();
            ASSERT_TRUE(records.isEmpty()) << "round " << rounds;
            ASSERT_EQ(r.problems().size(), 1);
            (r.refused.isEmpty() ? failed : refused)++;
            if (r.refused.isEmpty()) {
                const QString line = r.problems()[0];
                ASSERT_TRUE(line == QStringLiteral("judged: ") + kReplaced) << line.toStdString();
            }
        }
        // Back to the start: the stranger's file under its own name, no judged file.
        for (const QString& p : {judged, other})
            if (identityAt(p) == mine) QFile::remove(p);
        if (strangerAt == judged) { ASSERT_TRUE(QFile::rename(judged, other)); }
        for (const QString& f : trashed)
            removeItem(Platform::userTrashFiles() + u'/' + f);
        for (const QString& f : records)
            QFile::remove(Platform::userTrashInfo() + u'/' + f);
    }
    // The journal names only the judged path, and says removed exactly as often as it was.
    int journalled = 0;
    for (const ActionLog::Entry& e : journal()) {
        EXPECT_EQ(e.path, judged);
        if (e.kind == Kind::trashed || e.kind == Kind::erased) ++journalled;
    }
    EXPECT_EQ(journalled, moved);
    std::printf("%d rounds, %ld exchanges: %d removed, %d refused, %d failed\n", rounds, swapper.swaps(), moved,
                refused, failed);
}

} // namespace

TEST(RemovalRace, EraseNeverReachesAnotherFileThroughTheName) {
    raceRemoval(Removal::erase);
}

TEST(RemovalRace, TheTrashNeverTakesAnotherFileThroughTheName) {
    raceRemoval(Removal::trash);
}

// By the time the item is taken its name leads to another file: that file goes back where it was,
// untouched, and neither the Trash nor the private folder keeps anything.
TEST(RemovalHardening, AnotherItemTakenByTheNameGoesBackUntouched) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath(QStringLiteral("Library/Caches/shared")));
    const QString a = Fixture::writeFile(dir + QStringLiteral("/a"), QByteArray("judged"));
    const QString b = Fixture::writeFile(dir + QStringLiteral("/b"), QByteArray("stranger"));
    const auto exchange = [&] {
        return ::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                           RENAME_EXCHANGE) == 0;
    };
    for (const Removal removal : {Removal::trash, Removal::erase}) {
        {
            Platform::OpenedItem item;
            ASSERT_EQ(Platform::openItem(a, nullptr, item).failure, Platform::RoadFailure::none);
            const Platform::ItemIdentity judged = Platform::identityOf(item.st);
            ASSERT_TRUE(exchange());
            if (removal == Removal::trash) {
                const Platform::TrashMove m = Platform::moveToTrash(item, judged, a);
                EXPECT_FALSE(m.ok);
                EXPECT_EQ(m.error, kReplaced);
            } else {
                Platform::PrivateFolder aside(item.parent);
                ASSERT_EQ(aside.error(), 0);
                const Platform::RoadResult r = Platform::takeItem(item, judged, aside.fd(), item.name, dir);
                EXPECT_EQ(r.failure, Platform::RoadFailure::itemChanged);
                EXPECT_EQ(Platform::roadFailureText(r), kReplaced);
            }
        }
        EXPECT_EQ(readAll(a), QByteArray("stranger"));
        EXPECT_EQ(readAll(b), QByteArray("judged"));
        EXPECT_EQ(listing(dir), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        EXPECT_TRUE(listing(Platform::userTrashFiles()).isEmpty());
        EXPECT_TRUE(listing(Platform::userTrashInfo()).isEmpty());
        ASSERT_TRUE(exchange());
    }
}

// Putting an item back never replaces what took its name meanwhile: it gets a numbered name beside it.
TEST(RemovalHardening, PutBackNeverReplacesAName) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath(QStringLiteral("Library/Caches/place")));
    const QString aside = Fixture::mkdirs(fx.homePath(QStringLiteral("Library/Caches/aside")));
    Fixture::writeFile(dir + QStringLiteral("/a.txt"), QByteArray("newcomer"));
    Fixture::writeFile(aside + QStringLiteral("/a.txt"), QByteArray("returning"));
    const int from = ::open(QFile::encodeName(aside).constData(), O_RDONLY | O_DIRECTORY);
    const int to = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    const auto as = Platform::putBack(from, "a.txt", to, "a.txt");
    ::close(from);
    ::close(to);
    ASSERT_TRUE(as.has_value());
    EXPECT_EQ(*as, QByteArray("a 2.txt"));
    EXPECT_EQ(readAll(dir + QStringLiteral("/a.txt")), QByteArray("newcomer"));
    EXPECT_EQ(readAll(dir + QStringLiteral("/a 2.txt")), QByteArray("returning"));
    EXPECT_TRUE(listing(aside).isEmpty());
}

// A judged file that vanished, or that another mover took first, is reported gone, never as replaced.
TEST(RemovalHardening, AVanishedItemReadsAsGone) {
    Fixture fx;
    HookReset reset;
    const QString item = fx.homePath(QStringLiteral("Library/Caches/app/x"));
    const QString elsewhere = Fixture::mkdirs(fx.homePath(QStringLiteral("Library/Caches/other")));
    const QList<std::pair<const char*, std::function<void()>>> ways = {
        {"deleted", [&] { QFile::remove(item); }},
        {"moved by another", [&] { QFile::rename(item, elsewhere + QStringLiteral("/x")); }},
    };
    for (const auto& [what, vanish] : ways) {
        for (const Removal removal : {Removal::trash, Removal::erase}) {
            Fixture::writeFile(item, 100);
            Platform::setBeforeActHookForTesting([&](const QString&) { vanish(); });
            const SafeDelete::Result r =
                removal == Removal::trash
                    ? SafeDelete::trash({item}, SafetyOperation::cleanup, {}, contextFor(fx), ActionLog::shared())
                    : SafeDelete::erase({item}, SafetyOperation::cleanup, contextFor(fx), ActionLog::shared());
            Platform::setBeforeActHookForTesting({});
            EXPECT_TRUE(r.moved.isEmpty()) << what;
            EXPECT_EQ(r.problems(), QStringList{QStringLiteral("x: ") + kGone}) << what;
            EXPECT_EQ(journal().last().note, kGone) << what;
            QFile::remove(elsewhere + QStringLiteral("/x"));
        }
    }
    // The mover itself, handed an item whose name went away after it was reached.
    Fixture::writeFile(item, 100);
    Platform::OpenedItem opened;
    ASSERT_EQ(Platform::openItem(item, nullptr, opened).failure, Platform::RoadFailure::none);
    QFile::remove(item);
    const Platform::TrashMove m = Platform::moveToTrash(opened, Platform::identityOf(opened.st), item);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.error, kGone);
    EXPECT_TRUE(listing(Platform::userTrashInfo()).isEmpty());
}

// An item that went away after it was reached may leave its inode number to a folder made next, the
// Trash itself when it is made for this very move: the item is still gone, not "in the Trash".
TEST(RemovalHardening, AVanishedItemWhoseNumberTheTrashTookReadsAsGone) {
    Fixture fx;
    const QString folder = Fixture::mkdirs(fx.homePath(QStringLiteral("Library/Caches/app")));
    const QString trash = Fixture::mkdirs(Platform::userTrashRoot());
    Platform::OpenedItem opened;
    opened.parent = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(opened.parent, 0);
    opened.name = "x"; // no longer there
    ASSERT_EQ(::lstat(QFile::encodeName(trash).constData(), &opened.st), 0); // its number, now the Trash's
    const Platform::TrashMove m =
        Platform::moveToTrash(opened, Platform::identityOf(opened.st), folder + QStringLiteral("/x"));
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.error, kGone);
    EXPECT_TRUE(QFileInfo::exists(trash));
}

// A folder part of which cannot be read is journalled with the size that could be read, and the entry
// says that size is partial.
TEST(RemovalHardening, ASizeThatMissedUnreadablePartsSaysSo) {
    Fixture fx;
    for (const Removal removal : {Removal::trash, Removal::erase}) {
        const QString folder = fx.homePath(QStringLiteral("Library/Caches/app"));
        const QString readable = Fixture::writeFile(folder + QStringLiteral("/a"), 20000);
        Fixture::writeFile(folder + QStringLiteral("/locked/secret"), 9000);
        const qint64 part = Fixture::blocksOf(readable);
        ::chmod(QFile::encodeName(folder + QStringLiteral("/locked")).constData(), 0);
        EXPECT_TRUE(withoutFilePrivileges([&] {
            const SafeDelete::Result r =
                removal == Removal::trash
                    ? SafeDelete::trash({folder}, SafetyOperation::cleanup, {}, contextFor(fx), ActionLog::shared())
                    : SafeDelete::erase({folder}, SafetyOperation::cleanup, contextFor(fx), ActionLog::shared());
            const QString partial = QStringLiteral("размер неполный: часть вложенных папок не прочитать (") +
                                    Platform::systemErrorText(EACCES) + u')';
            const ActionLog::Entry last = journal().last();
            EXPECT_EQ(last.size, part);
            if (removal == Removal::trash) {
                EXPECT_EQ(r.moved, QStringList{folder});
                EXPECT_EQ(last.kind, Kind::trashed);
                EXPECT_EQ(last.note, partial);
            } else {
                // The locked folder cannot be emptied: a partial erase, whose remainder is back in place.
                EXPECT_TRUE(r.moved.isEmpty());
                EXPECT_EQ(last.kind, Kind::failed);
                EXPECT_TRUE(existsNoFollow(folder + QStringLiteral("/locked")));
                EXPECT_EQ(listing(QFileInfo(folder).path()), QStringList{QStringLiteral("app")});
            }
        }));
        ::chmod(QFile::encodeName(folder + QStringLiteral("/locked")).constData(), 0700);
        ::chmod(QFile::encodeName(Platform::userTrashFiles() + QStringLiteral("/app/locked")).constData(), 0700);
        removeItem(folder);
        removeItem(Platform::userTrashFiles() + QStringLiteral("/app"));
    }
}

// A cache folder swapped for a link to Documents between judging and acting: nothing of Documents
// moves, the judged item stays where it now lies, and the failure says why.
TEST(RemovalHardening, ParentSwappedForALinkBetweenJudgingAndActingMovesNothing) {
    Fixture fx;
    HookReset reset;
    const QString cache = fx.homePath(QStringLiteral("Library/Caches/app"));
    const QString judged = Fixture::writeFile(cache + QStringLiteral("/x"), QByteArray("cache"));
    const QString precious =
        Fixture::writeFile(fx.homePath(QStringLiteral("Documents/x")), QByteArray("keep"));
    const QString moved = cache + QStringLiteral(".old/x");
    Platform::setBeforeActHookForTesting([&](const QString&) {
        if (existsNoFollow(cache + QStringLiteral(".old"))) return;
        QDir().rename(cache, cache + QStringLiteral(".old"));
        Fixture::symlink(fx.homePath(QStringLiteral("Documents")), cache);
    });
    const QString changed =
        QStringLiteral("x: путь к файлу изменился после проверки (в нём ссылка вместо папки), "
                       "Kalvoro ничего не тронул");

    const Trash::Result r = Trash::move({judged}, SafetyOperation::cleanup);
    EXPECT_TRUE(r.moved.isEmpty());
    EXPECT_EQ(r.errors, QStringList{changed});
    EXPECT_EQ(readAll(precious), QByteArray("keep"));
    EXPECT_EQ(readAll(moved), QByteArray("cache"));
    EXPECT_TRUE(QDir(Platform::userTrashFiles()).isEmpty());
    const QList<ActionLog::Entry> es = journal();
    ASSERT_EQ(es.size(), 1);
    EXPECT_EQ(es[0].kind, Kind::refused); // Kalvoro declined: nothing failed
    EXPECT_EQ(es[0].path, judged);

    // Erasing takes the same road.
    QFile::remove(cache);
    QDir().rename(cache + QStringLiteral(".old"), cache);
    const SafeDelete::Result e =
        SafeDelete::erase({judged}, SafetyOperation::cleanup, contextFor(fx), ActionLog::shared());
    EXPECT_TRUE(e.moved.isEmpty());
    EXPECT_EQ(e.errors, QStringList{changed});
    EXPECT_EQ(readAll(precious), QByteArray("keep"));
    EXPECT_EQ(readAll(moved), QByteArray("cache"));
}

TEST(RemovalHardening, ItemReplacedAfterJudgingIsLeftAlone) {
    Fixture fx;
    HookReset reset;
    const QString item = Fixture::writeFile(fx.homePath(QStringLiteral("Library/Caches/app/x")), 100);
    Platform::setBeforeActHookForTesting([&](const QString&) {
        // Kept aside, so the new file cannot take over its inode number.
        QFile::rename(item, item + QStringLiteral(".aside"));
        Fixture::writeFile(item, QByteArray("another"));
    });
    const QString changed =
        QStringLiteral("x: на месте проверенного файла теперь другой, Kalvoro ничего не тронул");
    EXPECT_EQ(Trash::move({item}, SafetyOperation::cleanup).errors, QStringList{changed});
    EXPECT_EQ(readAll(item), QByteArray("another"));
    QFile::remove(item + QStringLiteral(".aside"));
    EXPECT_EQ(SafeDelete::erase({item}, SafetyOperation::cleanup, contextFor(fx), ActionLog::shared()).errors,
              QStringList{changed});
    EXPECT_EQ(readAll(item), QByteArray("another"));
}

// What the road declines by itself after judging (another item in the judged one's place, a link on
// the way, the item gone) is Kalvoro's own refusal: journalled as one, with the reason as its note,
// whichever way the item was to go. Nothing was touched.
TEST(RemovalHardening, WhatTheRoadDeclinesIsJournalledAsARefusal) {
    Fixture fx;
    HookReset reset;
    const QString cache = fx.homePath(QStringLiteral("Library/Caches/app"));
    const QString item = cache + QStringLiteral("/x");
    const struct {
        const char* what;
        std::function<void()> change;
        QString note;
    } cases[] = {
        {"replaced",
         [&] {
             QFile::rename(item, item + QStringLiteral(".aside")); // its inode number stays taken
             Fixture::writeFile(item, QByteArray("another"));
         },
         kReplaced},
        {"gone", [&] { QFile::remove(item); }, kGone},
        {"link on the way",
         [&] {
             QDir().rename(cache, cache + QStringLiteral(".old"));
             Fixture::symlink(Fixture::mkdirs(fx.homePath(QStringLiteral("Documents"))), cache);
         },
         QStringLiteral("путь к файлу изменился после проверки (в нём ссылка вместо папки), Kalvoro ничего не тронул")},
    };
    for (const auto& c : cases)
        for (const Removal removal : {Removal::trash, Removal::erase}) {
            SCOPED_TRACE(std::string(c.what) + (removal == Removal::trash ? ", trash" : ", erase"));
            QDir(cache).removeRecursively();
            QFile::remove(cache);
            QDir(cache + QStringLiteral(".old")).removeRecursively();
            Fixture::writeFile(item, QByteArray("judged"));
            Platform::setBeforeActHookForTesting([&](const QString&) { c.change(); });
            const SafeDelete::Result r =
                removal == Removal::trash
                    ? SafeDelete::trash({item}, SafetyOperation::cleanup, {}, contextFor(fx), ActionLog::shared())
                    : SafeDelete::erase({item}, SafetyOperation::cleanup, contextFor(fx), ActionLog::shared());
            Platform::setBeforeActHookForTesting({});
            EXPECT_TRUE(r.moved.isEmpty());
            EXPECT_EQ(r.problems(), QStringList{QStringLiteral("x: ") + c.note});
            const ActionLog::Entry last = journal().last();
            EXPECT_EQ(last.kind, Kind::refused);
            EXPECT_EQ(last.note, c.note);
            EXPECT_EQ(last.path, item);
            EXPECT_EQ(last.size, std::nullopt);
            EXPECT_TRUE(listing(Platform::userTrashFiles()).isEmpty());
        }
}

TEST(RemovalHardening, PartlyErasedFolderSaysSoWithTheBytesErased) {
    Fixture fx;
    const QString folder = fx.homePath(QStringLiteral("Library/Caches/app"));
    const QString a = Fixture::writeFile(folder + QStringLiteral("/a"), 20000);
    const QString b = Fixture::writeFile(folder + QStringLiteral("/sub/b"), 9000);
    const QString kept = Fixture::writeFile(folder + QStringLiteral("/locked/kept"), 5000);
    const qint64 erasable = Fixture::blocksOf(a) + Fixture::blocksOf(b);
    if (!lockFolder(QFileInfo(kept).path(), true)) GTEST_SKIP() << "cannot lock a folder here";
    const SafeDelete::Result r =
        SafeDelete::erase({folder}, SafetyOperation::cleanup, contextFor(fx), ActionLog::shared());
    lockFolder(QFileInfo(kept).path(), false);
    const int err = ::getuid() == 0 ? EPERM : EACCES;

    EXPECT_TRUE(r.moved.isEmpty());
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_EQ(r.errors[0], QStringLiteral("app: удалено не полностью, стёрто ") + formatBytes(erasable) +
                               QStringLiteral(": ") + Platform::systemErrorText(err));
    EXPECT_FALSE(existsNoFollow(a));
    EXPECT_FALSE(existsNoFollow(b));
    EXPECT_TRUE(existsNoFollow(kept));
    const QList<ActionLog::Entry> es = journal();
    ASSERT_EQ(es.size(), 1);
    EXPECT_EQ(es[0].kind, Kind::failed);
    EXPECT_EQ(es[0].size, erasable);
    EXPECT_EQ(es[0].note, QStringLiteral("удалено не полностью, стёрто ") + formatBytes(erasable) +
                              QStringLiteral(": ") + Platform::systemErrorText(err));
}

// A folder whose entries cannot be taken out (append-only): what could not be removed stays, the
// failure is told, and no folder of ours is left behind in it, which nothing could remove again.
TEST(RemovalHardening, AnAppendOnlyFolderIsLeftAsItWasAndToldWhy) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to make a folder append-only";
    struct Case {
        const char* what;
        QString folder; // made append-only
        QString item;
        std::function<QStringList()> remove; // the problem lines
    };
    Fixture fx;
    const QString traces = fx.homePath(QStringLiteral("Library/Caches/traces"));
    const QString trace = Fixture::writeFile(traces + QStringLiteral("/History"), 100);
    const QString trashed = Fixture::writeFile(Platform::userTrashFiles() + QStringLiteral("/old"), 100);
    Fixture::writeFile(Platform::userTrashInfo() + QStringLiteral("/old.trashinfo"), QByteArray("[Trash Info]\n"));
    const QList<Case> cases = {
        {"erasing", traces, trace,
         [&] { return SafeDelete::erase({trace}, SafetyOperation::cleanup, contextFor(fx), ActionLog::shared()).problems(); }},
        {"emptying the Trash", Platform::userTrashFiles(), trashed,
         [] {
             const auto text = Maintenance::emptyTrash();
             return text ? text->split(u'\n') : QStringList();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList before = listing(c.folder);
        if (runProcess(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("+a"), c.folder}, 10).status != 0)
            GTEST_SKIP() << "this disk has no append-only folders";
        const QStringList problems = c.remove();
        const QStringList after = listing(c.folder);
        runProcess(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("-a"), c.folder}, 10);
        EXPECT_EQ(after, before);
        EXPECT_TRUE(existsNoFollow(c.item));
        EXPECT_EQ(problems, QStringList{QFileInfo(c.item).fileName() + QStringLiteral(": ") +
                                        Platform::systemErrorText(EPERM)});
    }
}

// A full journal disk: the removal goes ahead and one problem line says the journal missed it.
// Not yet green: here the filled tmpfs still took the journal's lines (to be looked into); the
// /dev/full case in RemovalRoad covers the problem line meanwhile.
TEST(RemovalHardening, FullJournalDiskIsOneProblemLineAndLeavesNoCutLine) {
    Fixture fx;
    const QString folder = ActionLog::shared().folder();
    TinyDisk disk(folder, "16k");
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    // The journal's last page keeps room after the disk is full (tmpfs allocates whole pages), so
    // the first line is sized to leave less room than any line needs: the next line is cut short.
    const QString file = ActionLog::shared().file();
    ActionLog::shared().record(Kind::erased, SafetyOperation::cleanup, QStringLiteral("/before"), 1);
    const qint64 shortLine = QFileInfo(file).size();
    ASSERT_TRUE(QFile::resize(file, 0));
    const QString before = QStringLiteral("/before") + QString(int(4096 - 40 - shortLine), QLatin1Char('x'));
    ActionLog::shared().record(Kind::erased, SafetyOperation::cleanup, before, 1);
    ASSERT_EQ(QFileInfo(file).size(), 4096 - 40);
    disk.fill();
    const QString a = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/a")), 10);
    const QString b = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/b")), 10);
    const Trash::Result r = Trash::move({a, b}, SafetyOperation::cleanup);
    EXPECT_EQ(r.moved, (QStringList{a, b}));
    EXPECT_FALSE(existsNoFollow(a));
    EXPECT_EQ(r.errors, QStringList{QStringLiteral("Журнал действий: не удалось записать (") +
                                    Platform::systemErrorText(ENOSPC) +
                                    QStringLiteral("), эти удаления не вернуть из журнала")});
    // Space again: the next line lands whole after the last good one.
    QFile::remove(folder + QStringLiteral("/filler"));
    ActionLog::shared().record(Kind::erased, SafetyOperation::cleanup, QStringLiteral("/after"), 2);
    const QList<ActionLog::Entry> es = journal();
    ASSERT_EQ(es.size(), 2);
    EXPECT_EQ(es[0].path, before);
    EXPECT_EQ(es[1].path, QStringLiteral("/after"));
    EXPECT_TRUE(readAll(ActionLog::shared().file()).endsWith("}\n"));
    EXPECT_EQ(readAll(ActionLog::shared().file()).count('\n'), 2);
}

// A full disk reads as a full disk, not as an input/output error.
TEST(RemovalHardening, MoverOnAFullDiskGivesTheRealError) {
    Fixture fx;
    TinyDisk disk(fx.rootPath(QStringLiteral("/Volumes/Full")), "16k");
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const QString a = Fixture::writeFile(disk.path + QStringLiteral("/a"), 10);
    const QString uid = QString::number(::getuid());
    Fixture::mkdirs(disk.path + QStringLiteral("/.Trash-") + uid + QStringLiteral("/files"));
    Fixture::mkdirs(disk.path + QStringLiteral("/.Trash-") + uid + QStringLiteral("/info"));
    disk.fill();
    Platform::OpenedItem item;
    ASSERT_EQ(Platform::openItem(a, nullptr, item).failure, Platform::RoadFailure::none);
    const Platform::TrashMove m = Platform::moveToTrash(item, Platform::identityOf(item.st), a);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.error, Platform::systemErrorText(ENOSPC));
    EXPECT_TRUE(existsNoFollow(a));
    EXPECT_TRUE(QDir(disk.path + QStringLiteral("/.Trash-") + uid + QStringLiteral("/info")).isEmpty());
}

// A Trash folder that is a link is never followed by emptying.
TEST(RemovalHardening, EmptyingNeverFollowsALinkedTrash) {
    Fixture fx;
    const QString elsewhere = fx.homePath(QStringLiteral("Documents/not-a-trash"));
    const QString precious =
        Fixture::writeFile(elsewhere + QStringLiteral("/files/precious"), QByteArray("keep"));
    Fixture::mkdirs(elsewhere + QStringLiteral("/info"));
    Fixture::mkdirs(QFileInfo(Platform::userTrashRoot()).path());
    Fixture::symlink(elsewhere, Platform::userTrashRoot());
    const auto text = Maintenance::emptyTrash();
    EXPECT_EQ(readAll(precious), QByteArray("keep"));
    // The kernel refuses a link opened as a folder without following it (ENOTDIR here, ELOOP
    // elsewhere): the user is told it is the Trash that is a link, not the kernel's bare word.
    EXPECT_EQ(text, Platform::linkedTrashText(Platform::userTrashRoot())) << text->toStdString();
}

TEST(RemovalHardening, EmptyingReportsARecordThatCannotGo) {
    Fixture fx;
    Fixture::writeFile(Platform::userTrashFiles() + QStringLiteral("/a"), 10);
    // The record's place holds a folder with something in it.
    Fixture::writeFile(Platform::userTrashInfo() + QStringLiteral("/a.trashinfo/x"), 10);
    const auto text = Maintenance::emptyTrash();
    EXPECT_FALSE(existsNoFollow(Platform::userTrashFiles() + QStringLiteral("/a")));
    EXPECT_EQ(text, QStringLiteral("a.trashinfo: ") + Platform::systemErrorText(EISDIR));
}

// The runner never signals a process it has already reaped (its number may belong to another one by
// then); the child's standard input is empty.
TEST(RemovalHardening, RunnerSignalsOnlyItsOwnUnreapedChild) {
    Fixture fx;
    const QString t = fx.homePath(QStringLiteral("parent"));
    Fixture::writeFile(t, QByteArray("#!/bin/sh\nsleep 30 &\necho hi\nexit 3\n"));
    ::chmod(QFile::encodeName(t).constData(), 0755);
    std::vector<std::pair<pid_t, bool>> signalled; // target, still unreaped then
    setProcessSignalHookForTesting([&](pid_t target, int) {
        const pid_t pid = target < 0 ? -target : target;
        signalled.emplace_back(target, QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
    });
    const ProcessResult r = runProcess(t, {}, 0.3);
    setProcessSignalHookForTesting({});
    EXPECT_EQ(r, (ProcessResult{3, QStringLiteral("hi\n"), QString()}));
    ASSERT_FALSE(signalled.empty()); // the grandchild held the pipe past the limit
    for (const auto& [target, unreaped] : signalled)
        EXPECT_TRUE(unreaped) << target;

    const QString in = fx.homePath(QStringLiteral("stdin"));
    Fixture::writeFile(in, QByteArray("#!/bin/sh\nreadlink /proc/self/fd/0\n"));
    ::chmod(QFile::encodeName(in).constData(), 0755);
    EXPECT_EQ(runProcess(in, {}, 10).output, QStringLiteral("/dev/null\n"));
}

// A folder of the same disk bound inside an item (a second view of it, not a copy) is never walked
// into: emptying the Trash leaves the bound folder's files, and the item's size does not count them.
// Wherever it stands: right inside the item, or deeper.
TEST(RemovalHardening, AFolderBoundInsideAnItemIsNeitherEmptiedNorCounted) {
    for (const char* place : {"view", "deeper/view"}) {
        SCOPED_TRACE(place);
        Fixture fx;
        const QString thesis = Fixture::writeFile(fx.homePath(QStringLiteral("Documents/thesis.txt")), 300000);
        const QString item = Platform::userTrashFiles() + QStringLiteral("/cache");
        Fixture::mkdirs(Platform::userTrashInfo());
        Fixture::writeFile(item + QStringLiteral("/blob"), 5000);
        const QString view = Fixture::mkdirs(item + u'/' + QLatin1String(place));
        LinkRegistry before;
        const qint64 own = allocatedSize(item, before);
        BoundFolder bound(fx.homePath(QStringLiteral("Documents")), view);
        if (!bound.ok) GTEST_SKIP() << "mounting is not allowed here";

        LinkRegistry links;
        EXPECT_EQ(allocatedSize(item, links), own);
        // The item could not go whole: that is told in words, not as a bare system error.
        EXPECT_EQ(Maintenance::emptyTrash(),
                  QStringLiteral("cache: объект заменён или на его место подключён другой диск или папка"));
        EXPECT_EQ(readAll(thesis).size(), 300000);
        EXPECT_TRUE(existsNoFollow(view + QStringLiteral("/thesis.txt")));
    }
}

// A folder with another folder bound inside it (a second view of the user's own Documents, say) is
// not moved nor erased: the bound folder would go along, into the Trash or through the eraser. The
// road says why; the folder, its contents and the bound folder stay where they were.
TEST(RemovalHardening, AFolderWithAFolderBoundInsideStaysWhereItIs) {
    struct Case {
        const char* name;
        const char* item;
        SafetyOperation operation;
        bool erase;
    };
    const QList<Case> cases = {
        {"junk cache to the Trash", "Library/Caches/com.example.cache", SafetyOperation::cleanup, false},
        {"large folder to the Trash, deeper", "Downloads/stuff", SafetyOperation::diskMap, false},
        {"browser cache erased", "Library/Caches/Google/Chrome/Default/Cache", SafetyOperation::privacy, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        const QString thesis = Fixture::writeFile(fx.homePath(QStringLiteral("Documents/thesis.txt")), 300000);
        const QString item = fx.homePath(QString::fromUtf8(c.item));
        const QString blob = Fixture::writeFile(item + QStringLiteral("/blob"), 5000);
        const QString view = Fixture::mkdirs(item + (c.erase ? QStringLiteral("/view") : QStringLiteral("/a/view")));
        BoundFolder bound(fx.homePath(QStringLiteral("Documents")), view);
        if (!bound.ok) GTEST_SKIP() << "mounting is not allowed here";

        const QString name = QFileInfo(item).fileName();
        const QString why = QStringLiteral("внутри подключена другая папка или диск, Kalvoro ничего не тронул");
        QStringList moved, errors;
        if (c.erase) {
            const SafeDelete::Result r = SafeDelete::erase({item}, c.operation, contextFor(fx), ActionLog::shared());
            moved = r.moved;
            errors = r.problems();
        } else {
            const Trash::Result r = Trash::move({item}, c.operation);
            moved = r.moved;
            errors = r.errors;
        }
        EXPECT_TRUE(moved.isEmpty());
        EXPECT_EQ(errors, QStringList{name + QStringLiteral(": ") + why});
        EXPECT_EQ(readAll(blob).size(), 5000);
        EXPECT_EQ(readAll(thesis).size(), 300000);
        EXPECT_EQ(readAll(view + QStringLiteral("/thesis.txt")).size(), 300000);
        EXPECT_TRUE(QDir(Platform::userTrashFiles()).isEmpty());
        const QList<ActionLog::Entry> last = ActionLog::shared().entries(1);
        ASSERT_EQ(last.size(), 1);
        EXPECT_EQ(last[0].kind, Kind::refused);
        EXPECT_EQ(last[0].note, why);
    }
}

// A folder on which a disk is mounted cannot move to any Trash: that is told, and no Trash folder is
// made for it in the folder above, which lies on another disk.
TEST(RemovalHardening, AMountPointStaysAndLeavesNoTrashFolderAbove) {
    Fixture fx;
    const QString above = Fixture::mkdirs(fx.homePath(QStringLiteral("Downloads")));
    TinyDisk disk(above + QStringLiteral("/disk"), "1m");
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const QString inside = Fixture::writeFile(disk.path + QStringLiteral("/a.bin"), 100);

    const Trash::Result r = Trash::move({disk.path}, SafetyOperation::diskMap);
    EXPECT_TRUE(r.moved.isEmpty());
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_TRUE(r.errors[0].startsWith(QStringLiteral("disk: ")));
    EXPECT_TRUE(QFileInfo::exists(inside));
    EXPECT_EQ(listing(above), QStringList{QStringLiteral("disk")});
    EXPECT_EQ(listing(disk.path), QStringList{QStringLiteral("a.bin")});
}

// On a disk of its own an item goes to that disk's Trash for this user only when the folder really is
// this user's: a ".Trash-<uid>" or ".Trash/<uid>" another user made (readable to them) or a link
// (leading anywhere) is passed over, and nothing is made through it.
TEST(RemovalHardening, AVolumeTrashThatIsNotThisUsersOwnIsNeverUsed) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
    const QString uid = QString::number(::getuid());
    const uid_t stranger = 54321;
    struct Case {
        const char* name;
        bool foreignOwn;       // ".Trash-<uid>" made by another user
        bool foreignShared;    // ".Trash/<uid>" made by another user
        bool linkedShared;     // ".Trash/<uid>" a link to a folder elsewhere
        const char* landsIn;   // the Trash it goes to on the disk, or none when it cannot go
    };
    const QList<Case> cases = {
        {"own trash of another user", true, false, false, nullptr},
        {"shared trash of another user", false, true, false, ".Trash-"},
        {"shared trash a link", false, false, true, ".Trash-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        TinyDisk disk(fx.homePath(QStringLiteral("disk")), "1m");
        if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
        const QString a = Fixture::writeFile(disk.path + QStringLiteral("/a.txt"), QByteArray("secret"));
        const QString own = disk.path + QStringLiteral("/.Trash-") + uid;
        const QString shared = disk.path + QStringLiteral("/.Trash/") + uid;
        const QString elsewhere = Fixture::mkdirs(disk.path + QStringLiteral("/elsewhere"));
        if (c.foreignShared || c.linkedShared) {
            Fixture::mkdirs(disk.path + QStringLiteral("/.Trash"));
            ::chmod(QFile::encodeName(disk.path + QStringLiteral("/.Trash")).constData(), 01777);
        }
        const auto foreign = [&](const QString& folder) {
            for (const QString& f : {folder, folder + QStringLiteral("/files"), folder + QStringLiteral("/info")}) {
                Fixture::mkdirs(f);
                ASSERT_EQ(::chown(QFile::encodeName(f).constData(), stranger, stranger), 0);
                ::chmod(QFile::encodeName(f).constData(), 0777);
            }
        };
        if (c.foreignOwn) foreign(own);
        if (c.foreignShared) foreign(shared);
        if (c.linkedShared) Fixture::symlink(elsewhere, shared);

        Platform::OpenedItem item;
        ASSERT_EQ(Platform::openItem(a, nullptr, item).failure, Platform::RoadFailure::none);
        const Platform::TrashMove m = Platform::moveToTrash(item, Platform::identityOf(item.st), a);
        if (c.landsIn) {
            EXPECT_TRUE(m.ok) << m.error.toStdString();
            EXPECT_EQ(m.trashPath, own + QStringLiteral("/files/a.txt"));
            struct stat st;
            ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
            EXPECT_EQ(st.st_uid, ::getuid());
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        } else {
            EXPECT_FALSE(m.ok);
            EXPECT_FALSE(m.error.isEmpty());
            EXPECT_TRUE(existsNoFollow(a));
        }
        if (c.foreignOwn) {
            EXPECT_EQ(listing(own + QStringLiteral("/files")), QStringList());
        }
        if (c.foreignShared) {
            EXPECT_EQ(listing(shared + QStringLiteral("/files")), QStringList());
        }
        EXPECT_EQ(listing(elsewhere), QStringList());
    }
}

// An item on a disk that is read-only cannot go to the Trash: the failure says why, not that the item
// cannot move to another disk, and the item stays whole.
// The home's Trash lies on another disk than the home, and the item's own disk gives this user no
// Trash at its top. A move across disks would be a copy of what was judged, not the item itself: the
// item stays, and its line says why instead of a bare "no access" that reads as if about the file.
TEST(RemovalHardening, AnItemWhoseDiskHasNoTrashWhileTheHomeTrashIsElsewhereIsToldWhy) {
    Fixture fx;
    TinyDisk share(fx.homePath(QStringLiteral(".local/share")), "1m");
    TinyDisk downloads(fx.homePath(QStringLiteral("Downloads")), "1m");
    if (!share.mounted || !downloads.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const QString a = Fixture::writeFile(downloads.path + QStringLiteral("/a.txt"), QByteArray("keep"));
    ASSERT_EQ(::chmod(QFile::encodeName(downloads.path).constData(), 0555), 0);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        const Trash::Result r = Trash::move({a}, SafetyOperation::diskMap);
        EXPECT_TRUE(r.moved.isEmpty());
        ASSERT_EQ(r.errors.size(), 1);
        const QString line = r.errors[0];
        EXPECT_TRUE(line.startsWith(QStringLiteral("a.txt: Корзина на другом диске"))) << line.toStdString();
        EXPECT_TRUE(line.contains(downloads.path + QStringLiteral("/.Trash-") + QString::number(::getuid())))
            << line.toStdString();
        EXPECT_TRUE(line.contains(Platform::systemErrorText(EACCES))) << line.toStdString();
    }));
    EXPECT_EQ(readAll(a), QByteArray("keep"));
    EXPECT_EQ(listing(downloads.path), QStringList{QStringLiteral("a.txt")});
    EXPECT_TRUE(listing(Platform::userTrashFiles()).isEmpty());
    ::chmod(QFile::encodeName(downloads.path).constData(), 0755);
}

TEST(RemovalHardening, AnItemOnAReadOnlyDiskIsToldWhyItStays) {
    Fixture fx;
    TinyDisk disk(fx.homePath(QStringLiteral("disk")), "1m");
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const QString a = Fixture::writeFile(disk.path + QStringLiteral("/a.txt"), QByteArray("keep"));
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(disk.path).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    const Trash::Result r = Trash::move({a}, SafetyOperation::diskMap);
    EXPECT_TRUE(r.moved.isEmpty());
    EXPECT_EQ(r.errors, QStringList{QStringLiteral("a.txt: ") + Platform::systemErrorText(EROFS)});
    EXPECT_EQ(readAll(a), QByteArray("keep"));
}

// A folder of the user's own without write permission for its owner (a copy of a read-only medium,
// an unpacked archive) moves to the Trash, goes back from it and is emptied from it like any other;
// it keeps its mode all the way.
TEST(RemovalHardening, AnOwnFolderWithoutWritePermissionGoesToTheTrashBackAndAway) {
    Fixture fx;
    struct Case {
        mode_t mode;
        bool withFile;
    };
    for (const Case c : {Case{0555, true}, Case{0500, true}, Case{0, true}, Case{0555, false}}) {
        SCOPED_TRACE(c.mode);
        const QString folder = fx.homePath(QStringLiteral("Downloads/disc"));
        Fixture::mkdirs(folder);
        if (c.withFile) {
            Fixture::writeFile(folder + QStringLiteral("/track.flac"), QByteArray("music"));
            Fixture::writeFile(folder + QStringLiteral("/inner/cover.jpg"), QByteArray("art"));
            ::chmod(QFile::encodeName(folder + QStringLiteral("/inner")).constData(), 0);
        }
        ::chmod(QFile::encodeName(folder).constData(), c.mode);
        EXPECT_TRUE(withoutFilePrivileges([&] {
            const Trash::Result r = Trash::move({folder}, SafetyOperation::cleanup);
            EXPECT_EQ(r.moved, QStringList{folder});
            EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
            const ActionLog::Entry entry = journal().last();
            ASSERT_EQ(entry.kind, Kind::trashed);
            struct stat st;
            ASSERT_EQ(::lstat(QFile::encodeName(*entry.trashPath).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode);

            EXPECT_EQ(ActionLog::shared().restore(entry), std::nullopt);
            ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_TRUE(listing(Platform::userTrashFiles()).isEmpty());

            EXPECT_EQ(Trash::move({folder}, SafetyOperation::cleanup).moved, QStringList{folder});
            EXPECT_EQ(Maintenance::emptyTrash(), std::nullopt);
            EXPECT_TRUE(listing(Platform::userTrashFiles()).isEmpty());
            EXPECT_TRUE(listing(Platform::userTrashInfo()).isEmpty());
        }));
        for (const QString& left : {folder, Platform::userTrashFiles() + QStringLiteral("/disc")}) {
            ::chmod(QFile::encodeName(left).constData(), 0700);
            ::chmod(QFile::encodeName(left + QStringLiteral("/inner")).constData(), 0700);
            removeItem(left);
        }
        QFile::remove(Platform::userTrashInfo() + QStringLiteral("/disc.trashinfo"));
    }
}
