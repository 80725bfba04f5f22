#include "Common.h"
#include "Fixture.h"
#include "Platform/FileFlags.h"
#include "Unprivileged.h"
#include "YandexDiskLocal.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(YandexDiskLocal, NoFolderNoCardEvenWithTheProgram) {
    Fixture fx;
    Fixture::mkdirs(fx.rootPath("/Applications/Yandex.Disk.2.app/Contents"));
    EXPECT_FALSE(YandexDiskLocal::info(fx.home()).has_value());
}

TEST(YandexDiskLocal, TheFirstCandidateIsMeasuredHardLinksOnceLinksNever) {
    Fixture fx;
    const QString folder = fx.homePath("Yandex.Disk.localized");
    const QString a = Fixture::writeFile(folder + "/Docs/a.bin", 100000);
    Fixture::hardLink(a, folder + "/Docs/a-link.bin");
    Fixture::writeFile(folder + "/.sync/state", 5000); // hidden items count too
    Fixture::symlink(a, folder + "/link.bin");
    Fixture::symlink(fx.homePath("Elsewhere"), folder + "/LinkedDir");
    Fixture::writeFile(fx.homePath("Elsewhere/big.bin"), 300000);
    Fixture::writeFile(fx.homePath("Yandex.Disk/other.bin"), 500000);
    Fixture::mkdirs(fx.rootPath("/Applications/Yandex.Disk.app"));
    Fixture::mkdirs(fx.rootPath("/Applications/Яндекс.Диск.app"));

    const auto info = YandexDiskLocal::info(fx.home());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->folder, folder);
    EXPECT_EQ(info->files, 3);
    EXPECT_EQ(info->size, Fixture::blocksOf(a) + Fixture::blocksOf(folder + "/.sync/state"));
    EXPECT_EQ(info->appPath, fx.rootPath("/Applications/Yandex.Disk.app"));
}

TEST(YandexDiskLocal, TheLinuxClientsFolderAndPlaceholders) {
    Fixture fx;
    const QString folder = fx.homePath("Yandex.Disk");
    const QString placeholder = Fixture::writeFile(folder + "/cloud.bin", 4096);
    Fixture::writeFile(folder + "/local.bin", 8192);
    const QByteArray marked = QFile::encodeName(placeholder);
    Platform::setDatalessProbe([marked](const struct stat& st) {
        struct stat p;
        return ::lstat(marked.constData(), &p) == 0 && p.st_ino == st.st_ino;
    });
    const auto info = YandexDiskLocal::info(fx.home());
    Platform::setDatalessProbe({});
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->files, 2);
    EXPECT_EQ(info->size, Fixture::blocksOf(folder + "/local.bin"));
    EXPECT_FALSE(info->appPath.has_value());
}

TEST(YandexDiskLocal, EmptyOrLinkedFolders) {
    Fixture fx;
    Fixture::mkdirs(fx.homePath("Яндекс.Диск"));
    auto info = YandexDiskLocal::info(fx.home());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->files, 0);
    EXPECT_EQ(info->size, 0);

    // A folder that is a link to another disk is measured where it points.
    Fixture::writeFile(fx.homePath("Disk2/Y/a.bin"), 4096);
    Fixture::symlink(fx.homePath("Disk2/Y"), fx.homePath("Yandex.Disk"));
    info = YandexDiskLocal::info(fx.home());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->folder, fx.homePath("Yandex.Disk"));
    EXPECT_EQ(info->files, 1);
}

// A folder inside closed to the user measures nothing, and the scan the measurement belongs to says
// it could not read it (by the path measured, the folder's own when it is a link).
TEST(YandexDiskLocal, AFolderClosedToTheUserIsToldOnTheProgress) {
    Fixture fx;
    Fixture::writeFile(fx.homePath("Yandex.Disk/open/a.txt"), 8192);
    Fixture::writeFile(fx.homePath("Yandex.Disk/shut/b.txt"), 8192);
    const QString shut = QFileInfo(fx.homePath("Yandex.Disk")).canonicalFilePath() + QStringLiteral("/shut");
    ASSERT_EQ(::chmod(QFile::encodeName(shut).constData(), 0), 0);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        ScanProgress p;
        const auto info = YandexDiskLocal::info(fx.home(), p);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->files, 1);
        EXPECT_EQ(p.unreadable(), (QList<ScanProgress::Unreadable>{{shut, EACCES}}));
    }));
    ::chmod(QFile::encodeName(shut).constData(), 0755);
}

// A folder name that leads to the home, a folder holding it, the system's root or one of its
// folders is no Yandex.Disk folder: nothing there is counted, and the next name is tried.
TEST(YandexDiskLocal, ALinkToTheHomeOrTheSystemIsNoDiskFolder) {
    Fixture fx;
    Fixture::writeFile(fx.homePath("Documents/big.bin"), 300000);
    Fixture::writeFile(fx.rootPath("/System/Library/core.bin"), 300000);
    Fixture::writeFile(fx.homePath("Yandex.Disk/a.bin"), 4096);
    const QList<std::pair<const char*, QString>> cases = {
        {"the home", fx.home()},
        {"the home's parent", QStringLiteral("..")},
        {"the home's parent, spelled out", fx.homePath("Documents/../..")},
        {"a folder of the home the system keeps", fx.homePath("Documents")},
        {"the system's folder", fx.rootPath("/System")},
        {"inside the system's folder", fx.rootPath("/System/Library")},
        {"the root", QStringLiteral("/")},
    };
    for (const auto& [what, target] : cases) {
        const QString link = Fixture::symlink(target, fx.homePath("Yandex.Disk.localized"));
        const auto info = YandexDiskLocal::info(fx.home());
        ASSERT_TRUE(info.has_value()) << what;
        EXPECT_EQ(info->folder, fx.homePath("Yandex.Disk")) << what;
        EXPECT_EQ(info->files, 1) << what;
        EXPECT_EQ(info->size, Fixture::blocksOf(fx.homePath("Yandex.Disk/a.bin"))) << what;
        QFile::remove(link);
    }
    // With no other name there is no folder to show.
    QDir(fx.homePath("Yandex.Disk")).removeRecursively();
    Fixture::symlink(fx.home(), fx.homePath("Яндекс.Диск"));
    EXPECT_FALSE(YandexDiskLocal::info(fx.home()).has_value());
}

// A home that itself lies in a system folder (the data volume's "/System/Volumes/Data/Users/…", or
// "/var/home/…" on some Linux systems) still has its Yandex.Disk folder measured: inside the home is
// the user's own.
TEST(YandexDiskLocal, AHomeInsideASystemFolderKeepsItsDiskFolder) {
    Fixture fx;
    const QString home = fx.rootPath("/System/Volumes/Data/Users/user");
    Fixture::writeFile(home + "/Yandex.Disk/a.bin", 4096);
    const auto info = YandexDiskLocal::info(home);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->folder, home + "/Yandex.Disk");
    EXPECT_EQ(info->files, 1);
}
