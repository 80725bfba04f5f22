#include "Fixture.h"
#include "Platform/InstanceChannel.h"
#include "StrangerSocket.h"
#include "UiWait.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QtConcurrent>
#include <QtEndian>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using Platform::InstanceChannel;

namespace {

// send() blocks, so it runs on a worker while this thread's loop lets the channel answer.
bool sendFromWorker(const QStringList& paths, const QString& at) {
    QFuture<bool> f = QtConcurrent::run([=] { return InstanceChannel::send(paths, at); });
    waitFor([&] { return f.isFinished(); });
    return f.isFinished() && f.result();
}

// Writes raw bytes as a peer would and waits until the channel closes the connection.
void sendRaw(const QString& at, const QByteArray& bytes) {
    const Platform::SocketAddress address(at);
    QLocalSocket s;
    s.connectToServer(address.name());
    ASSERT_TRUE(s.waitForConnected(3000));
    s.write(bytes);
    s.flush();
    EXPECT_TRUE(waitFor([&] { return s.state() == QLocalSocket::UnconnectedState; }));
}

TEST(InstanceChannel, HandsPathsToTheRunningInstanceVerbatim) {
    Fixture fx;
    const QString at = fx.base() + QLatin1String("/s");
    InstanceChannel channel(at);
    ASSERT_TRUE(channel.listen());
    QList<QStringList> got;
    QObject::connect(&channel, &InstanceChannel::received, [&](const QStringList& p) { got.append(p); });
    const QStringList paths = {QStringLiteral("/Applications/Тест.app"), QStringLiteral("/a b/c\nd.app/"),
                               QStringLiteral("/x.txt")};
    EXPECT_TRUE(sendFromWorker(paths, at));
    ASSERT_TRUE(waitFor([&] { return !got.isEmpty(); }));
    EXPECT_EQ(got.first(), paths);
    EXPECT_TRUE(sendFromWorker({}, at));
    ASSERT_TRUE(waitFor([&] { return got.size() == 2; }));
    EXPECT_TRUE(got.last().isEmpty());
}

TEST(InstanceChannel, NobodyListeningMeansTheCallerStartsItself) {
    Fixture fx;
    EXPECT_FALSE(InstanceChannel::send({QStringLiteral("/A.app")}, fx.base() + QLatin1String("/none"), 300));
}

TEST(InstanceChannel, HugeOrNonTextMessagesAreDroppedUnread) {
    Fixture fx;
    const QString at = fx.base() + QLatin1String("/s");
    InstanceChannel channel(at);
    ASSERT_TRUE(channel.listen());
    int received = 0;
    QObject::connect(&channel, &InstanceChannel::received, [&] { ++received; });
    QByteArray huge(4, '\0');
    qToBigEndian<quint32>(quint32(InstanceChannel::maxMessage + 1), huge.data());
    sendRaw(at, huge + QByteArray(64, 'a'));
    QByteArray bad = InstanceChannel::encode({QStringLiteral("xx")});
    bad[4] = char(0xff);
    sendRaw(at, bad);
    // The channel still serves a proper message afterwards, and only that one arrived.
    EXPECT_TRUE(sendFromWorker({QStringLiteral("/B.app")}, at));
    ASSERT_TRUE(waitFor([&] { return received == 1; }));
    settle();
    EXPECT_EQ(received, 1);
    EXPECT_EQ(InstanceChannel::decode(QByteArray("\xc3\x28")), std::nullopt);
}

// A home folder whose path is long puts the socket past what a socket address holds (107 bytes): the
// channel still listens there, takes what a second start sends, and leaves no socket behind.
TEST(InstanceChannel, ASocketPathLongerThanAnAddressHoldsStillServes) {
    Fixture fx;
    const QString folder = fx.base() + u'/' + QString(120, u'd');
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString at = folder + QLatin1String("/instance.socket");
    ASSERT_GT(QFile::encodeName(at).size(), 107);
    QStringList got;
    {
        InstanceChannel channel(at);
        ASSERT_TRUE(channel.listen());
        EXPECT_TRUE(QFileInfo(at).exists());
        QObject::connect(&channel, &InstanceChannel::received, [&](const QStringList& p) { got = p; });
        EXPECT_TRUE(sendFromWorker({QStringLiteral("/A.app")}, at));
        ASSERT_TRUE(waitFor([&] { return !got.isEmpty(); }));
        InstanceChannel second(at);
        EXPECT_FALSE(second.listen()) << "a live instance keeps its socket";
    }
    EXPECT_EQ(got, QStringList({QStringLiteral("/A.app")}));
    EXPECT_FALSE(QFileInfo::exists(at));
}

TEST(InstanceChannel, OneInstanceHoldsTheSocketAndAStaleOneIsReplaced) {
    Fixture fx;
    const QString at = fx.base() + QLatin1String("/s");
    {
        InstanceChannel first(at);
        ASSERT_TRUE(first.listen());
        InstanceChannel second(at);
        EXPECT_FALSE(second.listen()) << "a live instance keeps its socket";
    }
    // A socket file left by an instance that died.
    Fixture::writeFile(at, QByteArray());
    InstanceChannel third(at);
    EXPECT_TRUE(third.listen());
}

// The channel's folder under the home reached through a link (planted by whoever may write the home):
// the folder it leads to (root's, say) keeps its mode and what it holds; the channel refuses it.
TEST(InstanceChannel, ALinkedChannelFolderIsNeitherMadePrivateNorEmptied) {
    struct Case {
        const char* what;
        QString link;   // relative to the home
        QString target; // relative to the fixture's base
    };
    const std::vector<Case> cases = {
        {"the channel's folder a link", QStringLiteral(".cache/kalvoro"), QStringLiteral("victim")},
        {"the cache folder a link", QStringLiteral(".cache"), QStringLiteral("victimcache")},
    };
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    for (const Case& c : cases) {
        Fixture fx;
        const QString target = Fixture::mkdirs(fx.base() + u'/' + c.target);
        const QString victim = c.target == QLatin1String("victimcache") ? Fixture::mkdirs(target + QStringLiteral("/kalvoro")) : target;
        ::chmod(QFile::encodeName(victim).constData(), 0755);
        Fixture::writeFile(victim + QStringLiteral("/instance.socket"), QByteArray("not a socket"));
        Fixture::mkdirs(fx.homePath(QStringLiteral(".cache")));
        if (c.link == QLatin1String(".cache")) QDir(fx.homePath(QStringLiteral(".cache"))).removeRecursively();
        Fixture::symlink(target, fx.homePath(c.link));

        const QString at = InstanceChannel::defaultPath();
        InstanceChannel channel(at);
        EXPECT_FALSE(channel.listen()) << c.what;
        EXPECT_FALSE(InstanceChannel::send({QStringLiteral("/A.app")}, at, 300)) << c.what;
        Platform::InstanceClaim claim;
        EXPECT_FALSE(claim.take(at)) << c.what;
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << c.what;
        ASSERT_EQ(::lstat(QFile::encodeName(victim + QStringLiteral("/instance.socket")).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        QFile kept(victim + QStringLiteral("/instance.socket"));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("not a socket")) << c.what;
        EXPECT_FALSE(QFileInfo::exists(victim + QStringLiteral("/instance.socket.lock"))) << c.what;
    }
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
}

// A live socket of another user's at the channel's name (only root could have put it in this user's
// folder; a second start must not be kept from starting by it): it is never asked, nor removed.
TEST(InstanceChannel, AnotherUsersLiveSocketIsNeitherAskedNorRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's socket needs root to make";
    Fixture fx;
    const QString mine = Fixture::mkdirs(fx.base() + QStringLiteral("/mine"));
    ::chmod(QFile::encodeName(mine).constData(), 0700);
    const QString at = mine + QStringLiteral("/s");
    StrangerSocket stranger(at, 54321);
    ASSERT_TRUE(stranger.listening());

    bool reached = true;
    EXPECT_FALSE(InstanceChannel::send({QStringLiteral("/A.app")}, at, 3000, &reached));
    EXPECT_FALSE(reached) << "another user's socket is no instance of this user's";
    InstanceChannel channel(at);
    EXPECT_FALSE(channel.listen());
    EXPECT_FALSE(channel.refusal().isEmpty());
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(at).constData(), &st), 0) << "left where it was";
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_uid, 54321u);
}

TEST(InstanceChannel, DefaultPathIsPrivateToTheUser) {
    Fixture fx;
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(fx.base() + QLatin1String("/open")));
    Fixture::mkdirs(fx.base() + QLatin1String("/open"));
    QFile::setPermissions(fx.base() + QLatin1String("/open"), QFileDevice::Permissions(0x7777));
    // A world-readable runtime folder is not used.
    EXPECT_EQ(InstanceChannel::defaultPath(), fx.home() + QLatin1String("/.cache/kalvoro/instance.socket"));
    EXPECT_EQ(QFile::permissions(fx.home() + QLatin1String("/.cache/kalvoro")) & 0x0077, 0);
    qputenv("XDG_RUNTIME_DIR", old);
}

} // namespace
