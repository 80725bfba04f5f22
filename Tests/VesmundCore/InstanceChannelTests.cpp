#include "Fixture.h"
#include "Platform/InstanceChannel.h"
#include "UiWait.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QtConcurrent>
#include <QtEndian>
#include <gtest/gtest.h>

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
