#include "ActionLog.h"
#include "AtOnce.h"
#include "Common.h"
#include "Fixture.h"
#include "Maintenance.h"
#include "Platform/FileErrors.h"
#include "Platform/SystemPaths.h"
#include "Platform/TrashFolder.h"
#include "Platform/TreeWalker.h"
#include "TrashBins.h"
#include "Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <functional>
#include <utility>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Owns the folders the emptying may not open up.
constexpr uid_t kOtherUser = 4321;

bool chattr(const QString& path, bool on) {
    return runProcess(QStringLiteral("/usr/bin/chattr"), {on ? "+i" : "-i", path}, 10).status == 0;
}

QStringList listing(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

namespace TrashBins {
void PrintTo(const Info& i, std::ostream* os) {
    *os << "{size " << i.size << ", items " << i.items << ", readable " << i.readable << ", unread "
        << i.unread << ", link " << i.link.toStdString() << '}';
}
} // namespace TrashBins

TEST(TrashBins, UserTrashIsTheFreedesktopOne) {
    Fixture fx;
    EXPECT_EQ(TrashBins::userTrash(), fx.home() + QStringLiteral("/.local/share/Trash"));
}

TEST(TrashBins, NeverUsedOrEmptyTrashIsEmptyAndReadable) {
    Fixture fx;
    EXPECT_EQ(TrashBins::info(), (TrashBins::Info{0, 0, true}));
    Fixture::writeFile(Platform::userTrashFiles() + QStringLiteral("/.DS_Store"), 5000);
    EXPECT_EQ(TrashBins::info(), (TrashBins::Info{0, 0, true}));
}

TEST(TrashBins, CountsHardLinkedFileOnceAcrossTheTrash) {
    Fixture fx;
    const QString big = Fixture::writeFile(Platform::userTrashFiles() + QStringLiteral("/big.bin"), 10000000);
    Fixture::hardLink(big, Platform::userTrashFiles() + QStringLiteral("/folder/link.bin"));
    Fixture::symlink(QStringLiteral("/usr"), Platform::userTrashFiles() + QStringLiteral("/usr-link"));
    // A name that is not valid UTF-8 still counts.
    const QByteArray odd = QFile::encodeName(Platform::userTrashFiles()) + "/odd\xff";
    FILE* f = ::fopen(odd.constData(), "w");
    ASSERT_NE(f, nullptr);
    ::fputs("x", f);
    ::fclose(f);
    struct stat st;
    ASSERT_EQ(::lstat(odd.constData(), &st), 0);
    EXPECT_EQ(TrashBins::info(),
              (TrashBins::Info{Fixture::blocksOf(big) + qint64(st.st_blocks) * 512, 4, true}));
}

TEST(TrashBins, UnlistableTrashIsNotReadable) {
    Fixture fx;
    Fixture::writeFile(Platform::userTrashFiles(), QByteArray("not a folder"));
    EXPECT_EQ(TrashBins::info(), (TrashBins::Info{0, 0, false}));
}

TEST(TrashBins, WhatCouldNotBeReadIsCountedAsUnreadNeverAsZero) {
    // Folders closed with mode 000 (at the top of the Trash or inside a trashed folder) beside files
    // that can be read: the size holds what was read, and the entries not read through are counted.
    struct Case {
        QStringList closed;   // folders to close, relative to the Trash's files
        QStringList readable; // files that can be read, relative to the Trash's files
        int items;
        int unread;
    };
    const QList<Case> cases = {
        {{QStringLiteral("locked")}, {}, 1, 1},
        {{QStringLiteral("locked")}, {QStringLiteral("free.bin")}, 2, 1},
        {{QStringLiteral("half/closed")}, {QStringLiteral("half/open.bin")}, 1, 1},
        {{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c.bin")}, 3, 2},
    };
    for (const Case& c : cases) {
        Fixture fx;
        const QString files = Platform::userTrashFiles();
        qint64 readableSize = 0;
        for (const QString& f : c.readable)
            readableSize += Fixture::blocksOf(Fixture::writeFile(files + u'/' + f, 9000));
        for (const QString& d : c.closed) {
            Fixture::writeFile(files + u'/' + d + QStringLiteral("/inside.bin"), 50000);
            ::chmod(QFile::encodeName(files + u'/' + d).constData(), 0);
        }
        EXPECT_TRUE(withoutFilePrivileges([&] {
            EXPECT_EQ(TrashBins::info(), (TrashBins::Info{readableSize, c.items, true, c.unread}))
                << c.closed.join(u',').toStdString();
        }));
        for (const QString& d : c.closed)
            ::chmod(QFile::encodeName(files + u'/' + d).constData(), 0700);
    }
}

TEST(TrashBins, EntriesThatCannotBeLookedAtAreUnread) {
    // The Trash can be listed but its entries not looked at (no search permission): names without sizes.
    Fixture fx;
    const QString files = Platform::userTrashFiles();
    Fixture::writeFile(files + QStringLiteral("/one.bin"), 9000);
    Fixture::writeFile(files + QStringLiteral("/two/f.bin"), 9000);
    ::chmod(QFile::encodeName(files).constData(), 0444);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        EXPECT_EQ(TrashBins::info(), (TrashBins::Info{0, 2, true, 2}));
    }));
    ::chmod(QFile::encodeName(files).constData(), 0700);
}

// A Trash, or its folder of items, that is a link to a folder the user keeps is not measured through
// the link, as nothing is moved there or emptied there: the summary names the link.
TEST(TrashBins, ALinkedTrashIsNamedNotMeasured) {
    for (const QString part : {QString(), QStringLiteral("/files")}) {
        SCOPED_TRACE(part.toStdString());
        Fixture fx;
        const QString kept = fx.homePath(QStringLiteral("Documents/Kept"));
        Fixture::writeFile(kept + QStringLiteral("/files/photo.jpg"), 100000);
        Fixture::writeFile(kept + QStringLiteral("/photo.jpg"), 100000);
        const QString link = Platform::userTrashRoot() + part;
        Fixture::mkdirs(QFileInfo(link).path());
        Fixture::symlink(kept + (part.isEmpty() ? QString() : QStringLiteral("/files")), link);
        EXPECT_EQ(TrashBins::info(), (TrashBins::Info{0, 0, false, 0, link}));
    }
}

TEST(EmptyTrash, RemovesItemsAndTheirRecords) {
    Fixture fx;
    const QString outside =
        Fixture::writeFile(fx.homePath(QStringLiteral("Documents/keep")), QByteArray("k"));
    const QString a = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/a.bin")), 3000);
    const QString d = fx.homePath(QStringLiteral("Downloads/dir"));
    Fixture::writeFile(d + QStringLiteral("/deep/b.bin"), 3000);
    Fixture::symlink(fx.homePath(QStringLiteral("Documents")), d + QStringLiteral("/docs"));
    ASSERT_EQ(Trash::move({a, d}, SafetyOperation::cleanup).moved.size(), 2);
    const QString stray =
        Fixture::writeFile(Platform::userTrashInfo() + QStringLiteral("/other.trashinfo"), QByteArray("x"));
    ASSERT_GT(TrashBins::info().size, 0);

    EXPECT_EQ(Maintenance::emptyTrash(), std::nullopt);
    EXPECT_TRUE(listing(Platform::userTrashFiles()).isEmpty());
    // A record whose item is gone is the Trash's own bookkeeping: it goes too.
    EXPECT_TRUE(listing(Platform::userTrashInfo()).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_FALSE(QFileInfo::exists(stray));
    EXPECT_EQ(TrashBins::info(), (TrashBins::Info{0, 0, true}));
}

// The Trash's two folders are never followed through a link, and one of them missing is no empty
// Trash: emptying says what it could not do, erases what it can and removes the records it may.
TEST(EmptyTrash, ALinkedOrMissingFolderOfTheTrashIsReported) {
    Fixture fx;
    struct Case {
        const char* what;
        std::function<void(const QString& elsewhere)> make;
        QString expected; // the text's start
        QStringList filesAfter, infoAfter;
    };
    const QString files = Platform::userTrashFiles(), info = Platform::userTrashInfo();
    const QList<Case> cases = {
        {"records reached through a link",
         [&](const QString& elsewhere) {
             Fixture::writeFile(files + QStringLiteral("/a"), 10);
             Fixture::writeFile(elsewhere + QStringLiteral("/a.trashinfo"), QByteArray("x"));
             Fixture::symlink(elsewhere, info);
         },
         QStringLiteral("info: "),
         {},
         {}},
        {"items reached through a link",
         [&](const QString& elsewhere) {
             Fixture::writeFile(elsewhere + QStringLiteral("/a"), QByteArray("x"));
             Fixture::writeFile(info + QStringLiteral("/a.trashinfo"), QByteArray("x"));
             Fixture::symlink(elsewhere, files);
         },
         QStringLiteral("files: "),
         {},
         {QStringLiteral("a.trashinfo")}},
        {"no records folder",
         [&](const QString&) { Fixture::writeFile(files + QStringLiteral("/a"), 10); },
         QStringLiteral("info: ") + Platform::systemErrorText(ENOENT),
         {},
         {}},
        {"no items folder",
         [&](const QString&) { Fixture::writeFile(info + QStringLiteral("/a.trashinfo"), QByteArray("x")); },
         QStringLiteral("files: ") + Platform::systemErrorText(ENOENT),
         {},
         {}},
    };
    for (const Case& c : cases) {
        const QString elsewhere = Fixture::mkdirs(fx.homePath(QStringLiteral("Documents/elsewhere")));
        Fixture::mkdirs(Platform::userTrashRoot());
        c.make(elsewhere);
        const QStringList elsewhereBefore = listing(elsewhere);
        const auto text = Maintenance::emptyTrash();
        ASSERT_TRUE(text.has_value()) << c.what;
        EXPECT_TRUE(text->startsWith(c.expected)) << c.what << ": " << text->toStdString();
        // What the links lead to is never touched.
        EXPECT_EQ(listing(elsewhere), elsewhereBefore) << c.what;
        if (!QFileInfo(files).isSymLink()) { EXPECT_EQ(listing(files), c.filesAfter) << c.what; }
        if (!QFileInfo(info).isSymLink()) { EXPECT_EQ(listing(info), c.infoAfter) << c.what; }
        QDir(Platform::userTrashRoot()).removeRecursively();
        QFile::remove(files);
        QFile::remove(info);
        QDir(elsewhere).removeRecursively();
    }
    // A Trash folder holding neither is simply empty.
    Fixture::mkdirs(Platform::userTrashRoot());
    EXPECT_EQ(Maintenance::emptyTrash(), std::nullopt);
}

namespace {

// The emptying process stops once, as it starts listing the folder `pauseAtFolder`.
PausedProcess* pausedEmptier = nullptr;
ino_t pauseAtFolder = 0;
long pauseWhenListing(int fd, char* buffer, size_t length) {
    struct stat st;
    if (pausedEmptier && ::fstat(fd, &st) == 0 && st.st_ino == pauseAtFolder)
        std::exchange(pausedEmptier, nullptr)->pause();
    return ::syscall(SYS_getdents64, fd, buffer, length);
}

// Another Kalvoro's emptying, stopping once at `pauseAtFolder`; fails when it reports a failure.
int emptyPausingOnce(PausedProcess& self) {
    pausedEmptier = &self;
    Platform::setReadEntriesHookForTesting(pauseWhenListing);
    const auto text = Maintenance::emptyTrash();
    if (text) std::fprintf(stderr, "emptying: %s\n", qPrintable(*text));
    return text ? 1 : 0;
}

} // namespace

// Another Kalvoro empties the Trash while this one puts a trashed folder back from the journal: the
// folder comes back whole, or stays in the Trash to be emptied and the restore says it is gone; it
// never comes back emptied while the journal says it was put back.
TEST(EmptyTrash, AFolderPutBackMeanwhileComesBackWholeOrNotAtAll) {
    Fixture fx;
    const QString folder = fx.homePath(QStringLiteral("Downloads/project"));
    for (int i = 0; i < 5; ++i)
        Fixture::writeFile(folder + QStringLiteral("/f%1.txt").arg(i), QByteArray("data"));
    ASSERT_EQ(Trash::move({folder}, SafetyOperation::cleanup).moved.size(), 1);
    const QList<ActionLog::Entry> journal = ActionLog::shared().entries(1);
    ASSERT_EQ(journal.size(), 1);
    const ActionLog::Entry trashed = journal[0];
    ASSERT_TRUE(trashed.trashPath);
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(*trashed.trashPath).constData(), &st), 0);
    pauseAtFolder = st.st_ino;

    PausedProcess emptier(emptyPausingOnce);
    ASSERT_TRUE(emptier.waitPaused());
    const std::optional<QString> failure = ActionLog::shared().restore(trashed);
    emptier.resume();
    EXPECT_TRUE(emptier.finish());

    if (!failure) {
        EXPECT_EQ(listing(folder).size(), 5);
    } else {
        EXPECT_EQ(*failure, QStringLiteral("В Корзине этого файла уже нет (Корзину очистили или его вернули)"));
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_EQ(ActionLog::shared().entries(1).value(0).kind, ActionLog::Kind::trashed);
    }
    EXPECT_TRUE(listing(Platform::userTrashFiles()).isEmpty());
    EXPECT_TRUE(listing(Platform::userTrashInfo()).isEmpty());
}

// Two Kalvoro processes empty the Trash at once, one taking over what the other was erasing: the Trash
// ends empty and neither reports a failure for what the other erased.
TEST(EmptyTrash, TwoEmptyingsAtOnceBothSucceed) {
    Fixture fx;
    const QString folder = fx.homePath(QStringLiteral("Downloads/project"));
    for (int i = 0; i < 5; ++i)
        Fixture::writeFile(folder + QStringLiteral("/sub/f%1.txt").arg(i), QByteArray("data"));
    const Trash::Result moved = Trash::move({folder}, SafetyOperation::cleanup);
    ASSERT_EQ(moved.moved.size(), 1);
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(Platform::userTrashFiles() + QStringLiteral("/project/sub")).constData(), &st),
              0);
    pauseAtFolder = st.st_ino;
    PausedProcess first(emptyPausingOnce);
    ASSERT_TRUE(first.waitPaused());
    EXPECT_EQ(Maintenance::emptyTrash(), std::nullopt);
    first.resume();
    EXPECT_TRUE(first.finish());
    EXPECT_TRUE(listing(Platform::userTrashFiles()).isEmpty());
    EXPECT_TRUE(listing(Platform::userTrashInfo()).isEmpty());
}

namespace {

// Whether a process waits to lock the file `ino` (its line in /proc/locks is marked "->").
bool someoneWaitsToLock(ino_t ino) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) return false;
    const QByteArray file = ':' + QByteArray::number(quint64(ino)) + ' ';
    for (const QByteArray& line : locks.readAll().split('\n'))
        if (line.contains("->") && line.contains(file)) return true;
    return false;
}

} // namespace

// Another Kalvoro moves an item to the Trash while this one empties it: an item whose record was
// written just before the emptying looked at the records keeps its record, and with it the way back.
TEST(EmptyTrash, AnItemArrivingMeanwhileKeepsItsRecord) {
    Fixture fx;
    const QString file = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/late.txt")), QByteArray("late"));
    Fixture::writeFile(Platform::userTrashFiles() + QStringLiteral("/old.txt"), 10);
    Fixture::writeFile(Platform::userTrashInfo() + QStringLiteral("/old.txt.trashinfo"), QByteArray("x"));
    PausedProcess mover([&](PausedProcess& self) {
        Platform::setRecordWrittenHookForTesting([&] { self.pause(); });
        return Trash::move({file}, SafetyOperation::cleanup).moved == QStringList{file} ? 0 : 1;
    });
    ASSERT_TRUE(mover.waitPaused());
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(Platform::userTrashInfo()).constData(), &info), 0);
    std::atomic<bool> done{false};
    std::optional<QString> text;
    std::thread emptier([&] {
        text = Maintenance::emptyTrash();
        done = true;
    });
    // The emptying ends, or waits for the move under way to finish.
    while (!done && !someoneWaitsToLock(info.st_ino))
        std::this_thread::yield();
    mover.resume();
    emptier.join();
    EXPECT_TRUE(mover.finish());
    EXPECT_EQ(text, std::nullopt);

    EXPECT_EQ(listing(Platform::userTrashFiles()), QStringList{QStringLiteral("late.txt")});
    EXPECT_EQ(listing(Platform::userTrashInfo()), QStringList{QStringLiteral("late.txt.trashinfo")});
    const QList<ActionLog::Entry> journal = ActionLog::shared().entries(1);
    ASSERT_EQ(journal.size(), 1);
    EXPECT_EQ(ActionLog::shared().restore(journal[0]), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(file));
}

// Another process holds the Trash records' lock and never lets go (a move stopped halfway, or a
// stuck emptying): the emptying erases the items, says the Trash is busy instead of waiting for ever,
// and leaves the records to the next emptying, which clears them once the lock is free.
TEST(EmptyTrash, RecordsLockedForEverByAnotherAreToldNotWaitedOn) {
    Fixture fx;
    for (const int how : {LOCK_SH, LOCK_EX}) {
        SCOPED_TRACE(how == LOCK_SH ? "held by a move" : "held by an emptying");
        Fixture::writeFile(Platform::userTrashFiles() + QStringLiteral("/old.txt"), 10);
        Fixture::writeFile(Platform::userTrashInfo() + QStringLiteral("/old.txt.trashinfo"), QByteArray("x"));
        const int holder = ::open(QFile::encodeName(Platform::userTrashInfo()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, how), 0);
        EXPECT_EQ(Maintenance::emptyTrash(), QStringLiteral("info: Корзина занята: попробуйте ещё раз чуть позже"));
        ::close(holder);
        EXPECT_TRUE(listing(Platform::userTrashFiles()).isEmpty());
        EXPECT_EQ(listing(Platform::userTrashInfo()), QStringList{QStringLiteral("old.txt.trashinfo")});
        EXPECT_EQ(Maintenance::emptyTrash(), std::nullopt);
        EXPECT_TRUE(listing(Platform::userTrashInfo()).isEmpty());
    }
}

TEST(EmptyTrash, NoTrashIsNothingToDo) {
    Fixture fx;
    EXPECT_EQ(Maintenance::emptyTrash(), std::nullopt);
}

TEST(EmptyTrash, ReportsWhatStayed) {
    Fixture fx;
    if (::getuid() != 0) GTEST_SKIP() << "needs an immutable folder (root)";
    const QString locked = Fixture::writeFile(Platform::userTrashFiles() + QStringLiteral("/locked/f"), 10);
    Fixture::writeFile(Platform::userTrashInfo() + QStringLiteral("/locked.trashinfo"), QByteArray("x"));
    Fixture::writeFile(Platform::userTrashFiles() + QStringLiteral("/free"), 10);
    if (!chattr(QFileInfo(locked).path(), true)) GTEST_SKIP() << "chattr not available";
    const auto text = Maintenance::emptyTrash();
    chattr(QFileInfo(locked).path(), false);
    EXPECT_EQ(text, QStringLiteral("locked: ") + Platform::systemErrorText(EPERM));
    EXPECT_EQ(listing(Platform::userTrashFiles()), QStringList{QStringLiteral("locked")});
    EXPECT_EQ(listing(Platform::userTrashInfo()), QStringList{QStringLiteral("locked.trashinfo")});
}

// A folder of the user's own is opened up to be emptied; another user's is not, and stays, told.
TEST(EmptyTrash, AFolderItCannotOpenIsReportedForWhatStoppedIt) {
    Fixture fx;
    if (::getuid() != 0) GTEST_SKIP() << "needs a folder of another user (root)";
    const QString locked = Fixture::writeFile(Platform::userTrashFiles() + QStringLiteral("/locked/f"), 10);
    Fixture::writeFile(Platform::userTrashInfo() + QStringLiteral("/locked.trashinfo"), QByteArray("x"));
    Fixture::writeFile(Platform::userTrashFiles() + QStringLiteral("/free"), 10);
    ASSERT_EQ(::chown(QFile::encodeName(QFileInfo(locked).path()).constData(), kOtherUser, kOtherUser), 0);
    ::chmod(QFile::encodeName(QFileInfo(locked).path()).constData(), 0);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        // Not "the item changed": nothing else stands there, it just cannot be read.
        EXPECT_EQ(Maintenance::emptyTrash(), QStringLiteral("locked: ") + Platform::systemErrorText(EACCES));
        EXPECT_EQ(listing(Platform::userTrashFiles()), QStringList{QStringLiteral("locked")});
    }));
    ::chmod(QFile::encodeName(QFileInfo(locked).path()).constData(), 0700);
}

// The failure lines reach an alert one per item: a name with a line break must not read as two items.
TEST(EmptyTrash, ANameWithABreakIsToldOnOneLine) {
    Fixture fx;
    if (::getuid() != 0) GTEST_SKIP() << "needs folders of another user (root)";
    const QStringList names{QStringLiteral("two\nlines"), QStringLiteral("carriage\rreturn"),
                            QStringLiteral("tab\tbed")};
    for (const QString& n : names) {
        const QString locked = Fixture::writeFile(Platform::userTrashFiles() + u'/' + n + QStringLiteral("/f"), 10);
        Fixture::writeFile(Platform::userTrashInfo() + u'/' + n + QStringLiteral(".trashinfo"), QByteArray("x"));
        ASSERT_EQ(::chown(QFile::encodeName(QFileInfo(locked).path()).constData(), kOtherUser, kOtherUser), 0);
        ::chmod(QFile::encodeName(QFileInfo(locked).path()).constData(), 0);
    }
    EXPECT_TRUE(withoutFilePrivileges([&] {
        const auto text = Maintenance::emptyTrash();
        ASSERT_TRUE(text);
        QStringList lines = text->split(u'\n');
        lines.sort();
        const QString why = QStringLiteral(": ") + Platform::systemErrorText(EACCES);
        EXPECT_EQ(lines, (QStringList{QStringLiteral("carriage return") + why, QStringLiteral("tab bed") + why,
                                      QStringLiteral("two lines") + why}));
    }));
    for (const QString& n : names)
        ::chmod(QFile::encodeName(Platform::userTrashFiles() + u'/' + n).constData(), 0700);
}

TEST(EmptyTrash, AlsoEmptiesThisUsersTrashOnOtherDisks) {
    Fixture fx;
    const QString uid = QString::number(::getuid());
    const QString usb = fx.rootPath(QStringLiteral("/Volumes/USB"));
    const QString kept = Fixture::writeFile(usb + QStringLiteral("/photos/keep.jpg"), 10);
    // The volume's own Trash of this user, and the shared sticky one.
    Fixture::writeFile(usb + QStringLiteral("/.Trash-") + uid + QStringLiteral("/files/a"), 10);
    Fixture::writeFile(usb + QStringLiteral("/.Trash-") + uid + QStringLiteral("/info/a.trashinfo"),
                       QByteArray("x"));
    Fixture::writeFile(usb + QStringLiteral("/.Trash/") + uid + QStringLiteral("/files/b/c"), 10);
    Fixture::mkdirs(usb + QStringLiteral("/.Trash/") + uid + QStringLiteral("/info"));
    ::chmod(QFile::encodeName(usb + QStringLiteral("/.Trash")).constData(), 01777);
    // Another user's Trash and a Trash reached through a link stay untouched.
    const QString theirs = Fixture::writeFile(usb + QStringLiteral("/.Trash-99999/files/x"), 10);
    const QString disk2 = fx.rootPath(QStringLiteral("/Volumes/Disk2"));
    const QString target = Fixture::writeFile(fx.homePath(QStringLiteral("Documents/files/precious")), 10);
    Fixture::symlink(fx.homePath(QStringLiteral("Documents")), disk2 + QStringLiteral("/.Trash-") + uid);

    EXPECT_EQ(Maintenance::emptyTrash(), std::nullopt);
    EXPECT_TRUE(listing(usb + QStringLiteral("/.Trash-") + uid + QStringLiteral("/files")).isEmpty());
    EXPECT_TRUE(listing(usb + QStringLiteral("/.Trash-") + uid + QStringLiteral("/info")).isEmpty());
    EXPECT_TRUE(listing(usb + QStringLiteral("/.Trash/") + uid + QStringLiteral("/files")).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_TRUE(QFileInfo::exists(theirs));
    EXPECT_TRUE(QFileInfo::exists(target));
}

// A disk (or a memory file system) mounted inside the home folder keeps what was trashed from it in
// its own Trash: emptying reaches it there, whatever the file system, and never takes a folder of
// that name that is no mount point.
TEST(EmptyTrash, AlsoEmptiesTheTrashOfDisksMountedInTheHome) {
    Fixture fx;
    const QString uid = QString::number(::getuid());
    const QString own = QStringLiteral("/.Trash-") + uid;
    struct Mount {
        QString point, type;
    };
    const QList<Mount> mounts = {{fx.homePath(QStringLiteral("data")), QStringLiteral("ext4")},
                                 {fx.homePath(QStringLiteral("scratch")), QStringLiteral("tmpfs")},
                                 {fx.homePath(QStringLiteral("Music/Disk 2")), QStringLiteral("btrfs")}};
    QByteArray mountinfo = "1 0 8:1 / / rw - ext4 /dev/vda rw\n";
    int id = 2;
    for (const Mount& m : mounts) {
        Fixture::writeFile(m.point + own + QStringLiteral("/files/a/b.bin"), 100);
        Fixture::writeFile(m.point + own + QStringLiteral("/info/a.trashinfo"), QByteArray("[Trash Info]\n"));
        Fixture::writeFile(m.point + QStringLiteral("/.Trash/") + uid + QStringLiteral("/files/c"), 100);
        Fixture::mkdirs(m.point + QStringLiteral("/.Trash/") + uid + QStringLiteral("/info"));
        ::chmod(QFile::encodeName(m.point + QStringLiteral("/.Trash")).constData(), 01777);
        QByteArray point = QFile::encodeName(m.point);
        point.replace(" ", "\\040");
        const int n = id++;
        mountinfo += QByteArray::number(n) + " 1 0:" + QByteArray::number(n + 1) + " / " + point + " rw - " +
                     m.type.toLatin1() + " none rw\n";
    }
    // A folder of that name in an ordinary folder is the user's own, not a Trash.
    const QString kept =
        Fixture::writeFile(fx.homePath(QStringLiteral("project")) + own + QStringLiteral("/files/x"), 10);
    Fixture::writeFile(fx.base() + QStringLiteral("/proc/self/mountinfo"), mountinfo);
    qputenv("VESMUND_PROC_ROOT", QFile::encodeName(fx.base() + QStringLiteral("/proc")));

    const std::optional<QString> failure = Maintenance::emptyTrash();
    qunsetenv("VESMUND_PROC_ROOT");
    EXPECT_EQ(failure, std::nullopt);
    for (const Mount& m : mounts) {
        SCOPED_TRACE(m.point.toStdString());
        EXPECT_TRUE(listing(m.point + own + QStringLiteral("/files")).isEmpty());
        EXPECT_TRUE(listing(m.point + own + QStringLiteral("/info")).isEmpty());
        EXPECT_TRUE(listing(m.point + QStringLiteral("/.Trash/") + uid + QStringLiteral("/files")).isEmpty());
    }
    EXPECT_TRUE(QFileInfo::exists(kept));
}

// What was trashed from another disk lies in that disk's own Trash of this user: "<top>/.Trash-<uid>"
// (where our mover puts it) or "<uid>" in the disk's shared sticky ".Trash". It is part of the Trash:
// counted in its figure, and emptied with it. Another user's Trash, one reached through a link, one
// owned by someone else under this user's name and one in a folder that is no disk's top are none of
// this user's: neither counted nor emptied. The mount table is the fixture's own.
TEST(TrashBins, ThisUsersTrashOnOtherDisksIsCountedAndEmptied) {
    Fixture fx;
    const QString uid = QString::number(::getuid());
    const QString own = QStringLiteral("/.Trash-") + uid;
    const QString usb = fx.rootPath(QStringLiteral("/Volumes/USB"));     // a disk where external disks are
    const QString data = fx.homePath(QStringLiteral("data"));            // one mounted in the home folder
    const QString other = fx.rootPath(QStringLiteral("/Volumes/Other")); // one whose Trash is not ours
    fx.writeMountInfo({"8:2 / {home}/data"});
    qputenv("VESMUND_PROC_ROOT", QFile::encodeName(fx.base() + QStringLiteral("/proc")));

    const QString home = Fixture::writeFile(Platform::userTrashFiles() + QStringLiteral("/note.txt"), 100000);
    Fixture::mkdirs(Platform::userTrashInfo());
    const QString big = Fixture::writeFile(usb + own + QStringLiteral("/files/big.bin"), 2900000);
    Fixture::writeFile(usb + own + QStringLiteral("/info/big.bin.trashinfo"), QByteArray("[Trash Info]\n"));
    const QString shared = Fixture::writeFile(data + QStringLiteral("/.Trash/") + uid + QStringLiteral("/files/c"), 30000);
    Fixture::mkdirs(data + QStringLiteral("/.Trash/") + uid + QStringLiteral("/info"));
    ::chmod(QFile::encodeName(data + QStringLiteral("/.Trash")).constData(), 01777);
    const qint64 ours = Fixture::blocksOf(home) + Fixture::blocksOf(big) + Fixture::blocksOf(shared);

    QStringList kept = {
        Fixture::writeFile(usb + QStringLiteral("/.Trash-54321/files/theirs"), 10000),
        Fixture::writeFile(fx.homePath(QStringLiteral("project")) + own + QStringLiteral("/files/mine"), 10000),
        Fixture::writeFile(fx.homePath(QStringLiteral("Documents/files/precious")), 10000),
    };
    Fixture::symlink(fx.homePath(QStringLiteral("Documents")), other + own);
    // A shared ".Trash" without the sticky bit: anyone could have made the folder in it.
    kept << Fixture::writeFile(usb + QStringLiteral("/.Trash/") + uid + QStringLiteral("/files/open"), 10000);
    if (::getuid() == 0) {
        const QString disk3 = fx.rootPath(QStringLiteral("/Volumes/Disk3"));
        kept << Fixture::writeFile(disk3 + own + QStringLiteral("/files/planted"), 10000);
        ASSERT_EQ(::chown(QFile::encodeName(disk3 + own).constData(), 54321, 54321), 0);
    }

    EXPECT_EQ(TrashBins::info(), (TrashBins::Info{ours, 3, true}));
    const std::optional<QString> failure = Maintenance::emptyTrash();
    const TrashBins::Info after = TrashBins::info();
    qunsetenv("VESMUND_PROC_ROOT");
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(after, (TrashBins::Info{0, 0, true}));
    EXPECT_TRUE(listing(usb + own + QStringLiteral("/info")).isEmpty());
    for (const QString& k : kept)
        EXPECT_TRUE(QFileInfo::exists(k)) << k.toStdString();
}
