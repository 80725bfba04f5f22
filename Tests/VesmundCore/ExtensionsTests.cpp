#include "Extensions.h"
#include "Fixture.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(BrowserProfiles, KeepsDefaultAndProfilesInPlainTextOrder) {
    Fixture fx;
    const QString data = fx.homePath("Library/Application Support/Google/Chrome");
    for (const char* d : {"Profile 2", "Default", "Profile 10", "System Profile", "Guest Profile", "default",
                          "profile 3", "PROFILE 4", "Profile", "Crashpad"})
        Fixture::mkdirs(data + u'/' + QString::fromUtf8(d));
    // Whether an entry is a folder is not checked.
    Fixture::writeFile(data + "/Profile 5", 10);
    Fixture::writeFile(data + "/Local State", 10);
    EXPECT_EQ(Extensions::browserProfiles(data), (QStringList{data + "/Default", data + "/Profile 10",
                                                              data + "/Profile 2", data + "/Profile 5"}));
}

TEST(BrowserProfiles, NothingWhenTheFolderCannotBeListed) {
    Fixture fx;
    EXPECT_TRUE(
        Extensions::browserProfiles(fx.homePath("Library/Application Support/Google/Chrome")).isEmpty());
    const QString file = Fixture::writeFile(fx.homePath("Library/Application Support/Microsoft Edge"), 10);
    EXPECT_TRUE(Extensions::browserProfiles(file).isEmpty());
    const QString loop = fx.homePath("Library/Application Support/Loop");
    Fixture::symlink(loop, loop);
    EXPECT_TRUE(Extensions::browserProfiles(loop).isEmpty());
}

TEST(BrowserProfiles, FollowsALinkAtTheDataFolderItself) {
    Fixture fx;
    const QString real = Fixture::mkdirs(fx.homePath("Elsewhere/Chrome"));
    Fixture::mkdirs(real + "/Default");
    const QString link = Fixture::symlink(real, fx.homePath("Library/Application Support/Google/Chrome"));
    EXPECT_EQ(Extensions::browserProfiles(link), QStringList{link + "/Default"});
}

TEST(LockedBrowsers, NamesInstalledBrowsersWhoseDataCannotBeListed) {
    Fixture fx;
    const QString support = fx.homePath("Library/Application Support/");
    // Chrome: installed system-wide, data folder exists but is not a listable folder.
    Fixture::makeApp(fx.rootPath("/Applications/Google Chrome.app"), "com.google.Chrome");
    Fixture::mkdirs(support + "Google");
    Fixture::writeFile(support + "Google/Chrome", 10);
    // Edge: installed only in the user's own Applications folder, data unlistable.
    Fixture::makeApp(fx.homePath("Applications/Microsoft Edge.app"), "com.microsoft.edgemac");
    Fixture::writeFile(support + "Microsoft Edge", 10);
    // Brave: installed, never started.
    Fixture::makeApp(fx.rootPath("/Applications/Brave Browser.app"), "com.brave.Browser");
    // Firefox: installed, data readable.
    Fixture::makeApp(fx.rootPath("/Applications/Firefox.app"), "org.mozilla.firefox");
    Fixture::mkdirs(support + "Firefox/Profiles");
    // Yandex: data unlistable, but not installed anywhere.
    Fixture::writeFile(support + "Yandex/YandexBrowser", 10);

    EXPECT_EQ(Extensions::lockedBrowsers(fx.home()), (QStringList{"Chrome", "Edge"}));
}

TEST(LockedBrowsers, EmptyOnAFreshHome) {
    Fixture fx;
    EXPECT_TRUE(Extensions::lockedBrowsers(fx.home()).isEmpty());
}

TEST(LockedBrowsers, AFolderWithoutReadPermissionIsLocked) {
    if (::getuid() == 0) GTEST_SKIP() << "root reads every folder";
    Fixture fx;
    Fixture::makeApp(fx.rootPath("/Applications/Firefox.app"), "org.mozilla.firefox");
    const QString data = Fixture::mkdirs(fx.homePath("Library/Application Support/Firefox"));
    ::chmod(QFile::encodeName(data).constData(), 0);
    EXPECT_EQ(Extensions::lockedBrowsers(fx.home()), QStringList{"Firefox"});
    EXPECT_TRUE(Extensions::browserProfiles(data).isEmpty());
}

TEST(LockedBrowsers, EveryRowOfTheTableInItsOrder) {
    Fixture fx;
    const QString support = fx.homePath("Library/Application Support/");
    // Each browser installed under its own application name, each data folder present but unlistable.
    struct Row {
        const char *data, *name, *app;
    };
    const Row rows[] = {
        {"Google/Chrome", "Chrome", "Google Chrome.app"},
        {"Yandex/YandexBrowser", "Яндекс Браузер", "Yandex.app"},
        {"Microsoft Edge", "Edge", "Microsoft Edge.app"},
        {"BraveSoftware/Brave-Browser", "Brave", "Brave Browser.app"},
        {"Firefox", "Firefox", "Firefox.app"},
    };
    QStringList expected;
    for (const Row& r : rows) {
        Fixture::makeApp(fx.rootPath(QStringLiteral("/Applications/") + QString::fromUtf8(r.app)),
                         "org.example.b");
        Fixture::writeFile(support + QString::fromUtf8(r.data), 10);
        expected << QString::fromUtf8(r.name);
    }
    EXPECT_EQ(Extensions::lockedBrowsers(fx.home()), expected);
}
