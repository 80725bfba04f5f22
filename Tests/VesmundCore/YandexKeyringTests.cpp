// The token in a real Secret Service: a private D-Bus session with gnome-keyring-daemon, started and
// stopped by this suite, so the user's own keyring is never touched.
#include "Fixture.h"
#include "Platform/SecretStore.h"
#include "TestHttpsServer.h"
#include "YandexDisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <sys/stat.h>

namespace {

class PrivateKeyring : public ::testing::Environment {
  public:
    void SetUp() override {
        const QString dbus = QStandardPaths::findExecutable("dbus-daemon");
        const QString keyring = QStandardPaths::findExecutable("gnome-keyring-daemon");
        if (dbus.isEmpty() || keyring.isEmpty()) {
            why = "dbus-daemon or gnome-keyring-daemon is not installed (scripts/deps.sh installs them)";
            return;
        }
        base = QDir::homePath() +
               QStringLiteral("/.cache/kalvoro-tests/keyring-%1").arg(QCoreApplication::applicationPid());
        QDir(base).removeRecursively();
        QDir().mkpath(base + "/run");
        QDir().mkpath(base + "/data");
        ::chmod(QFile::encodeName(base + "/run").constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base + "/run"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(base + "/data"));
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("KDE_FULL_SESSION");

        // A bus without service activation: the only keyring on it is the one started below, so no
        // activated daemon can outlive the suite.
        QFile config(base + "/bus.conf");
        config.open(QIODevice::WriteOnly);
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:path=" +
                     QFile::encodeName(base) +
                     "/run/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                     "<allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        bus.start(dbus,
                  {"--config-file=" + base + "/bus.conf", "--nofork", "--nopidfile", "--print-address=1"});
        if (!bus.waitForStarted(10000) || !bus.waitForReadyRead(10000)) {
            why = "the private D-Bus session did not start";
            return;
        }
        const QByteArray address = bus.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        daemon.start(keyring, {"--foreground", "--unlock", "--components=secrets"});
        if (!daemon.waitForStarted(10000)) {
            why = "gnome-keyring-daemon did not start";
            return;
        }
        daemon.write("kalvoro-test");
        // The password must reach the daemon now: nothing on this thread runs an event loop that would
        // send it later.
        daemon.waitForBytesWritten(10000);
        daemon.closeWriteChannel();
        // Ready once the login keyring can hold a secret.
        Platform::KeyringSecretStore store;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            if (store.write("ru.vesmund.test-probe", "probe", "1")) {
                store.remove("ru.vesmund.test-probe", "probe");
                ready = true;
                instance = this;
                return;
            }
            QThread::msleep(100);
        }
        why = "gnome-keyring-daemon did not accept a secret: " + daemon.readAllStandardError().toStdString();
    }
    void TearDown() override {
        // The keyring's bus connection lives on a thread of its own, whose events run: the bus going
        // away would end this process with SIGTERM, as it ends a desktop session's programs.
        std::signal(SIGTERM, SIG_IGN);
        for (QProcess* p : {&daemon, &bus}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        if (!base.isEmpty()) QDir(base).removeRecursively();
    }
    // Stops the keyring daemon: the session then has no Secret Service at all.
    static void stopKeyring() {
        if (!instance) return;
        instance->daemon.terminate();
        instance->daemon.waitForFinished(5000);
    }
    static inline PrivateKeyring* instance = nullptr;
    static inline bool ready = false;
    static inline std::string why;
    QString base;
    QProcess bus;
    QProcess daemon;
};

const auto* const keyringEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateKeyring);

class KeyringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PrivateKeyring::ready) GTEST_SKIP() << "no private keyring: " << PrivateKeyring::why;
        Platform::SecretStore::setCurrent(nullptr); // the real Secret Service
    }
};

} // namespace

TEST_F(KeyringTest, TheTokenRoundTripsThroughTheSecretService) {
    EXPECT_FALSE(YandexKeychain::load().has_value());
    const YandexToken first{"access-1", std::nullopt, QDateTime::currentDateTimeUtc().addSecs(3600)};
    YandexKeychain::save(first);
    auto loaded = YandexKeychain::load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->access, "access-1");
    EXPECT_FALSE(loaded->refresh.has_value());
    EXPECT_LE(std::abs(loaded->expires.msecsTo(first.expires)), 1);

    // A second save replaces the first.
    YandexKeychain::save({"access-2", QStringLiteral("refresh-2"), first.expires});
    loaded = YandexKeychain::load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->access, "access-2");
    EXPECT_EQ(loaded->refresh, "refresh-2");
    const auto raw = Platform::KeyringSecretStore().read("ru.vesmund.yandex-disk", "token");
    ASSERT_TRUE(raw.has_value());
    EXPECT_TRUE(raw->contains("\"access\":\"access-2\""));

    YandexKeychain::remove();
    EXPECT_FALSE(YandexKeychain::load().has_value());
    YandexKeychain::remove(); // harmless
    EXPECT_FALSE(YandexDisk("https://127.0.0.1:9", "https://127.0.0.1:9").isSignedIn());
}

TEST_F(KeyringTest, ADamagedItemReadsAsSignedOut) {
    Platform::KeyringSecretStore().write("ru.vesmund.yandex-disk", "token", "{not json");
    EXPECT_FALSE(YandexKeychain::load().has_value());
    YandexKeychain::remove();
}

namespace {
// Locks the login keyring the way the desktop does after a while or on the user's request.
bool lockKeyring() {
    QProcess gdbus;
    gdbus.start("gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                          "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                          "['/org/freedesktop/secrets/collection/login']"});
    return gdbus.waitForFinished(10000) && gdbus.exitCode() == 0;
}

const QString kKeyringText =
    "Яндекс подтвердил вход, но связка ключей не сохранила его: она заблокирована или недоступна. "
    "Откройте связку ключей и войдите ещё раз.";
} // namespace

// A sign-in the keyring cannot keep (locked, or no keyring in the session) is told, not dropped.
TEST_F(KeyringTest, ASignInALockedOrMissingKeyringCannotKeepIsTold) {
    Fixture fx;
    Fixture::writePlist(fx.homePath("Info.plist"), {{"YandexDiskClientID", "client-1"}});
    YandexDiskConfig::setInfoPlistPath(fx.homePath("Info.plist"));
    TestHttpsServer server([](const HttpRequest&) {
        return jsonResponse(200, R"({"access_token":"tok","refresh_token":"ref","expires_in":3600})");
    });
    YandexDisk client(server.origin(), server.origin());
    client.setTrustedCertificates(server.authorities());
    for (const char* state : {"locked", "missing"}) {
        SCOPED_TRACE(state);
        if (QByteArray(state) == "locked") {
            ASSERT_TRUE(lockKeyring());
        } else {
            PrivateKeyring::stopKeyring();
        }
        EXPECT_FALSE(client.isSignedIn());
        client.authorizeURL();
        try {
            client.signIn("1234567");
            ADD_FAILURE() << "the sign-in passed for kept";
        } catch (const YandexDiskError& e) {
            EXPECT_EQ(e.kind, YandexDiskError::Kind::keyring);
            EXPECT_EQ(e.description(), kKeyringText);
        }
        EXPECT_FALSE(client.isSignedIn());
        EXPECT_THROW(client.token(), YandexDiskError);
    }
    YandexDiskConfig::setInfoPlistPath({});
}

// A locked keyring still holds the token: it reads as out of reach, never as "no token", while a key
// it does not hold reads as missing, locked or not.
TEST_F(KeyringTest, ALockedSecretIsToldFromAMissingOne) {
    using State = Platform::SecretRead::State;
    Platform::KeyringSecretStore store;
    const QString service = "ru.vesmund.yandex-disk";
    EXPECT_EQ(store.lookUp(service, "token").state, State::missing);
    ASSERT_TRUE(store.write(service, "token", "{}"));
    EXPECT_EQ(store.lookUp(service, "token").state, State::found);
    ASSERT_TRUE(lockKeyring());
    const struct {
        const char* key;
        State state;
    } cases[] = {{"token", State::unreadable}, {"other", State::missing}};
    for (const auto& c : cases)
        EXPECT_EQ(store.lookUp(service, c.key).state, c.state) << c.key;
    EXPECT_TRUE(YandexKeychain::read().unreadable);
    PrivateKeyring::stopKeyring();
    for (const char* key : {"token", "other"})
        EXPECT_EQ(store.lookUp(service, key).state, State::unreadable) << key;
}

// The desktop locks the keyring while a renewal is on its way: the fresh token still serves the
// session, and the user is told it was not kept.
TEST_F(KeyringTest, ARenewalWhileTheKeyringLocksServesTheSession) {
    Fixture fx;
    Fixture::writePlist(fx.homePath("Info.plist"), {{"YandexDiskClientID", "client-1"}});
    YandexDiskConfig::setInfoPlistPath(fx.homePath("Info.plist"));
    std::atomic<int> renewals{0};
    std::atomic<bool> locked{false};
    TestHttpsServer server([&](const HttpRequest& r) {
        if (r.path != "/token") return jsonResponse(200, "{}");
        ++renewals;
        locked = lockKeyring();
        return jsonResponse(200, R"({"access_token":"new","refresh_token":"ref2","expires_in":3600})");
    });
    YandexDisk client(server.origin(), server.origin());
    client.setTrustedCertificates(server.authorities());
    ASSERT_TRUE(
        YandexKeychain::save({"old", QStringLiteral("ref"), QDateTime::currentDateTimeUtc().addSecs(-5)}));
    EXPECT_EQ(client.token(), "new");
    ASSERT_TRUE(locked);
    EXPECT_TRUE(client.takeKeyringNotice().has_value());
    EXPECT_EQ(client.token(), "new");
    EXPECT_EQ(renewals, 1);
    YandexDiskConfig::setInfoPlistPath({});
}

// The tab asks the keyring from the pool's threads, each call on whichever thread is free, and a pool
// thread ends after a while idle. Every call answers, whatever thread made the one before it and
// whether that thread still runs.
TEST_F(KeyringTest, CallsFromThreadsThatComeAndGoAllAnswer) {
    const auto onThread = [](auto work) {
        decltype(work()) out{};
        std::thread t([&] { out = work(); });
        t.join();
        return out;
    };
    const auto access = [] {
        const auto t = YandexKeychain::load();
        return t ? t->access : QStringLiteral("none");
    };
    EXPECT_EQ(onThread(access), "none");
    EXPECT_TRUE(onThread([] {
        return YandexKeychain::save({"access-t", std::nullopt, QDateTime::currentDateTimeUtc().addSecs(3600)});
    }));
    EXPECT_EQ(onThread(access), "access-t");
    EXPECT_EQ(access(), "access-t"); // and from the main thread
    EXPECT_EQ(onThread(access), "access-t");
    onThread([] {
        YandexKeychain::remove();
        return true;
    });
    EXPECT_EQ(onThread(access), "none");
    EXPECT_EQ(access(), "none");
}
