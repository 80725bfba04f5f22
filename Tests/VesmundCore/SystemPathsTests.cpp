#include "Fixture.h"
#include "Platform/SystemPaths.h"

#include <QDir>
#include <QHash>
#include <gtest/gtest.h>
#include <unistd.h>

using Platform::chooseHome;
using Platform::HomeChoice;
using Platform::leadsToOwnFolder;

namespace {

constexpr uid_t kStranger = 54321; // no passwd entry: "another user"

// Whose home: the given environment and folders, the home in the password database, and what the
// program works in then.
TEST(HomeChoice, AnotherUsersHomeOrFoldersAreSetAside) {
    const QString mine = QStringLiteral("/root");
    const QString theirs = QStringLiteral("/home/u");
    const auto own = [&](const QString& p) { return p == mine || p.startsWith(mine + u'/'); };
    struct Case {
        const char* what;
        QHash<QString, QString> env;
        QString passwdHome;
        HomeChoice expected;
    };
    HomeChoice plain;
    plain.home = mine;
    HomeChoice replaced = plain;
    replaced.homeReplaced = true;
    replaced.dropped = {QStringLiteral("XDG_DATA_HOME"), QStringLiteral("XDG_RUNTIME_DIR")};
    HomeChoice onlyData = plain;
    onlyData.dropped = {QStringLiteral("XDG_CONFIG_HOME")};
    HomeChoice unset = plain;
    const std::vector<Case> cases = {
        {"its own home", {{"HOME", mine}, {"XDG_DATA_HOME", mine + "/.local/share"}}, mine, plain},
        {"sudo -E",
         {{"HOME", theirs},
          {"XDG_DATA_HOME", theirs + "/.local/share"},
          {"XDG_RUNTIME_DIR", "/run/user/1000"},
          {"XDG_CACHE_HOME", mine + "/.cache"},
          {"XDG_STATE_HOME", "relative/state"}},
         mine,
         replaced},
        {"one folder of another user's", {{"HOME", mine}, {"XDG_CONFIG_HOME", theirs + "/.config"}}, mine, onlyData},
        {"no HOME at all", {}, mine, unset},
    };
    for (const Case& c : cases) {
        const HomeChoice got = chooseHome(0, c.passwdHome, [&](const QString& n) { return c.env.value(n); }, own);
        EXPECT_EQ(got, c.expected) << c.what << ": " << got.home.toStdString() << " / "
                                   << got.dropped.join(u',').toStdString();
    }
    const HomeChoice sudo = chooseHome(0, mine, [&](const QString& n) { return cases[1].env.value(n); }, own);
    EXPECT_EQ(sudo.note(), QStringLiteral("Kalvoro работает в домашней папке /root: HOME, XDG_DATA_HOME, "
                                          "XDG_RUNTIME_DIR ведут в чужую папку, туда Kalvoro не заходит."));
    EXPECT_TRUE(plain.note().isEmpty());
    // With no home of its own anywhere it does not start, and says why.
    const HomeChoice none = chooseHome(0, theirs, [&](const QString& n) { return n == "HOME" ? theirs : QString(); }, own);
    EXPECT_TRUE(none.home.isEmpty());
    EXPECT_TRUE(none.refusal.startsWith(QStringLiteral("Kalvoro не запущен"))) << none.refusal.toStdString();
}

// What "leads to a folder of the user's own" means on the disk: every folder the name passes through,
// links' targets included, is the user's or root's, and the folder itself is the user's.
TEST(HomeChoice, AFolderLeadingIntoAnotherUsersTreeIsNotOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
    Fixture fx;
    const QString theirs = Fixture::mkdirs(fx.base() + QStringLiteral("/u/Library"));
    const QString theirsTop = fx.base() + QStringLiteral("/u");
    ASSERT_EQ(::chown(QFile::encodeName(theirsTop).constData(), kStranger, kStranger), 0);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), kStranger, kStranger), 0);
    // A folder of root's inside the stranger's tree: the stranger may put another in its place.
    const QString rootsInTheirs = Fixture::mkdirs(theirsTop + QStringLiteral("/rootsown"));
    Fixture::symlink(theirs, fx.homePath(QStringLiteral("Library")));
    Fixture::symlink(theirsTop + QStringLiteral("/nothing"), fx.homePath(QStringLiteral("dangling")));
    Fixture::mkdirs(fx.homePath(QStringLiteral("Documents")));
    Fixture::symlink(fx.homePath(QStringLiteral("Documents")), fx.homePath(QStringLiteral("Docs")));
    struct Case {
        const char* what;
        QString path;
        bool own;
    };
    const std::vector<Case> cases = {
        {"the home", fx.home(), true},
        {"a folder in it", fx.homePath(QStringLiteral("Documents")), true},
        {"a link to a folder of its own", fx.homePath(QStringLiteral("Docs")), true},
        {"a folder not made yet", fx.homePath(QStringLiteral("Library2/Caches")), true},
        {"another user's folder", theirs, false},
        {"a link into another user's tree", fx.homePath(QStringLiteral("Library")), false},
        {"below such a link", fx.homePath(QStringLiteral("Library/Caches")), false},
        {"root's folder in another user's tree", rootsInTheirs, false},
        {"a link leading nowhere yet", fx.homePath(QStringLiteral("dangling/x")), false},
        {"a relative path", QStringLiteral("home"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(leadsToOwnFolder(c.path, 0), c.own) << c.what;
    EXPECT_FALSE(leadsToOwnFolder(fx.home(), kStranger)) << "root's home is not the stranger's";
}

} // namespace
