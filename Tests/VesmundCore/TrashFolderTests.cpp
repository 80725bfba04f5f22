#include "ActionLog.h"
#include "Common.h"
#include "Fixture.h"
#include "Maintenance.h"
#include "Platform/SystemPaths.h"
#include "Platform/TrashFolder.h"
#include "SafetyGuard.h"
#include "TrashBins.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kStranger = 54321;

QStringList listing(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

bool chownTo(const QString& path, uid_t uid) {
    return ::lchown(QFile::encodeName(path).constData(), uid, uid) == 0;
}

} // namespace

// The home Trash is reached from the home without following a link: with a folder on the way turned
// into a link to a folder elsewhere (the user's own, or a tree another user owns), nothing is moved
// there, and the line says the Trash is reached through a link.
TEST(TrashFolder, ALinkOnTheWayFromTheHomeToTheTrashIsNeverFollowed) {
    Fixture fx;
    const QString elsewhere = Fixture::mkdirs(fx.homePath(QStringLiteral("elsewhere")));
    const QString share = fx.homePath(QStringLiteral(".local/share"));
    Fixture::mkdirs(QFileInfo(share).path());
    Fixture::symlink(elsewhere, share);
    const QString a = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/a.txt")), QByteArray("keep"));
    const Trash::Result r = Trash::move({a}, SafetyOperation::cleanup);
    EXPECT_TRUE(r.moved.isEmpty());
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_EQ(r.errors[0], QStringLiteral("a.txt: ") + Platform::linkedTrashText(share)) << r.errors[0].toStdString();
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_TRUE(listing(elsewhere).isEmpty());
}

// Run as root with another user's home: a Trash (or a folder on the way to it) of that user's is never
// filled, emptied, measured or restored from; each says whose it is.
TEST(TrashFolder, AnotherUsersTrashIsNeitherFilledNorEmptiedNorTakenFrom) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
    const char* const theirs[] = {".local/share/Trash", ".local/share/Trash/files", ".local/share"};
    for (const char* rel : theirs) {
        SCOPED_TRACE(rel);
        Fixture fx;
        const QString trash = Platform::userTrashRoot();
        const QString kept = Fixture::writeFile(Platform::userTrashFiles() + QStringLiteral("/their.txt"), QByteArray("t"));
        const QString back = fx.homePath(QStringLiteral("Downloads/their.txt"));
        Fixture::writeFile(Platform::userTrashInfo() + QStringLiteral("/their.txt.trashinfo"),
                           "[Trash Info]\nPath=" + QUrl::toPercentEncoding(back, "/") +
                               "\nDeletionDate=2026-12-01T10:00:00\n");
        const QString foreign = fx.homePath(QLatin1String(rel));
        ASSERT_TRUE(chownTo(foreign, kStranger));
        const QString told = Platform::foreignTrashText(foreign);

        const QString a = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/a.txt")), QByteArray("mine"));
        const Trash::Result r = Trash::move({a}, SafetyOperation::cleanup);
        EXPECT_TRUE(r.moved.isEmpty());
        EXPECT_EQ(r.errors, QStringList{QStringLiteral("a.txt: ") + told});
        EXPECT_TRUE(QFileInfo::exists(a));

        EXPECT_EQ(TrashBins::info().foreign, foreign);
        EXPECT_EQ(Maintenance::emptyTrash(), told);
        EXPECT_TRUE(QFileInfo::exists(kept));

        const ActionLog::Entry e{QDateTime::currentDateTimeUtc(), ActionLog::Kind::trashed, QStringLiteral("Мусор"),
                                 back, qint64(4096), kept, std::nullopt};
        EXPECT_FALSE(ActionLog::stillInTrash(e));
        EXPECT_EQ(ActionLog::shared().restore(e), told);
        EXPECT_FALSE(QFileInfo::exists(back));
        EXPECT_TRUE(QFileInfo::exists(kept));
        Q_UNUSED(trash);
    }
}

// Only the user's own Trash folders count: the home one, and each disk's own at its top when it is a
// real folder of the user's. The list is what the Trash figure and emptying go through.
TEST(TrashFolder, OnlyTheUsersOwnTrashFoldersCount) {
    Fixture fx;
    const QString uid = QString::number(::getuid());
    const QString usb = fx.rootPath(QStringLiteral("/Volumes/USB"));
    const QString disk2 = fx.rootPath(QStringLiteral("/Volumes/Disk2"));
    Fixture::mkdirs(usb + QStringLiteral("/.Trash-") + uid + QStringLiteral("/files"));
    Fixture::mkdirs(usb + QStringLiteral("/.Trash-") + uid + QStringLiteral("/info"));
    Fixture::mkdirs(fx.homePath(QStringLiteral("Documents/.Trash-")) + uid + QStringLiteral("/files"));
    Fixture::mkdirs(fx.homePath(QStringLiteral("Documents/sub/files")));
    Fixture::symlink(fx.homePath(QStringLiteral("Documents/sub")), disk2 + QStringLiteral("/.Trash-") + uid);
    EXPECT_EQ(Platform::userTrashFolders(),
              (QStringList{Platform::userTrashRoot(), QFileInfo(usb).canonicalFilePath() + QStringLiteral("/.Trash-") + uid}));
}
