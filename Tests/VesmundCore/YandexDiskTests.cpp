/*
 * Exercises the Yandex Disk client end to end against a local HTTPS server whose request handler
 * each test swaps in. The flows covered are sign-in with a PKCE verifier, token storage in the
 * platform secret store, renewal shortly before expiry, listing pages into a report, and moving
 * chosen files to the trash with a journal entry for each outcome. Tests built on the YandexTest
 * fixture point the current secret store, the client ID property list and both origins of the
 * client at per-test objects, and restore the globals afterwards. Handlers run on the server's own
 * thread, so values they share with the test are atomics or are read only after the call returns.
 * A last group plays hostile servers and checks that each such exchange ends in a typed error with
 * a short, secret-free text, never in a partial report.
 */
#include "ActionLog.h"
#include "Fixture.h"
#include "LockableSecretStore.h"
#include "Platform/SecretStore.h"
#include "TestHttpsServer.h"
#include "YandexDisk.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QUrlQuery>
#include <QDir>
#include <QFile>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>

// Placed in Qt's namespace so that GoogleTest finds this printer for QString by argument-dependent
// lookup; a failing string comparison then shows the text in quotes instead of the object's raw
// bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

using Kind = YandexDiskError::Kind;

namespace {

// Runs `f`, which must throw a YandexDiskError; returns it.
template <typename F> YandexDiskError failure(F&& f) {
    // Only YandexDiskError is caught and handed back, so the caller can inspect its kind and text;
    // an exception of any other type passes through to GoogleTest unchanged.
    try {
        f();
    } catch (const YandexDiskError& e) {
        return e;
    }
    // Reaching here means f returned normally: the test is marked failed but goes on, and the
    // default-constructed error lets the caller's comparisons run instead of crashing on nothing.
    ADD_FAILURE() << "no error";
    return {};
}

// Serialises without whitespace, the form every reply body built in these tests takes.
QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Builds one listing entry as the service sends it; md5, created and modified are left out of the
// object entirely when empty, so a test models a reply that omits them rather than one that sends
// empty strings.
QJsonObject item(const QString& path, qint64 size, const QString& md5 = {}, const QString& created = {},
                 const QString& modified = {}) {
    // The size goes in as a double because QJsonValue holds every number as one; name is the part
    // after the last slash, so "disk:/a/x.jpg" gives "x.jpg".
    QJsonObject o{{"path", path}, {"name", path.section('/', -1)}, {"size", double(size)}, {"type", "file"}};
    if (!md5.isEmpty()) o.insert("md5", md5);
    if (!created.isEmpty()) o.insert("created", created);
    if (!modified.isEmpty()) o.insert("modified", modified);
    return o;
}

// Wraps entries into the {"items": [...]} shape of a listing page; an empty list gives the empty
// page that ends a walk.
QByteArray page(const QList<QJsonObject>& items) {
    QJsonArray a;
    for (const auto& i : items)
        a.append(i);
    return json({{"items", a}});
}

// Builds the parsed form directly, for duplicate, report and vetting tests that need no server;
// optionals left unset model fields the service did not send.
YandexFile file(const QString& path, qint64 size, std::optional<QString> md5 = std::nullopt,
                std::optional<QDateTime> created = std::nullopt,
                std::optional<QDateTime> modified = std::nullopt) {
    YandexFile f;
    f.path = path;
    f.name = path.section('/', -1);
    f.size = size;
    f.md5 = md5;
    f.created = created;
    f.modified = modified;
    return f;
}

// Two different 32-character digests used as content keys: files sharing kMd5A and a size form one
// duplicate group in the tests below.
const QString kMd5A = "0123456789abcdef0123456789abcdef";
// Expected description when sign-in gets a token from the service but the secret store refuses to
// write it.
const QString kKeyringText =
    "Яндекс подтвердил вход, но связка ключей не сохранила его: она заблокирована или недоступна. "
    "Откройте связку ключей и войдите ещё раз.";
const QString kMd5B = "fedcba9876543210fedcba9876543210";
// Expected notice when a renewal's fresh token could not be written because the keyring locked;
// takeKeyringNotice hands it out once.
const QString kUnkeptRenewalText =
    "Яндекс выдал новый ключ доступа, но связка ключей не сохранила его: она заблокирована или недоступна. "
    "До выхода из Kalvoro он действует. Откройте связку ключей: ключ сохранится при следующем обращении к "
    "Диску. Иначе после перезапуска, возможно, придётся войти ещё раз.";

// Collects the Qt messages logged while it lives, from every thread: the local server logs from its own.
class CapturedMessages {
  public:
    // The list and lock are static because a Qt message handler is a plain function pointer with
    // no object to reach; clearing here means each instance sees only messages logged after it was
    // built.
    CapturedMessages() {
        std::lock_guard g(lock_);
        texts_.clear();
        previous_ = qInstallMessageHandler(&CapturedMessages::take);
    }
    // Puts back the handler that was active before, so messages after this object dies go where
    // they went before it.
    ~CapturedMessages() { qInstallMessageHandler(previous_); }
    QStringList texts() const {
        std::lock_guard g(lock_);
        return texts_;
    }

  private:
    // Called on whichever thread logs, the server's included, hence the lock around the shared
    // list.
    static void take(QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard g(lock_);
        texts_ << text;
    }
    static inline std::mutex lock_;
    static inline QStringList texts_;
    QtMessageHandler previous_ = nullptr;
};

// Gives each test a private home folder, an in-memory secret store made current for the
// YandexKeychain calls, a client ID of "client-1" read from a property list, and a local HTTPS
// server whose authority the client trusts.
class YandexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Removes a client ID setting left by an earlier test, so the ID comes from the property
        // list written below.
        QSettings().remove("YandexDiskClientID");
        Platform::SecretStore::setCurrent(&store);
        Fixture::writePlist(fx.homePath("Info.plist"), {{"YandexDiskClientID", "client-1"}});
        YandexDiskConfig::setInfoPlistPath(fx.homePath("Info.plist"));
        // Without the server's authorities the handshake with the local server fails, as the
        // untrusted-client case further down shows.
        client.setTrustedCertificates(server.authorities());
        // The client is built with empty origins; both are pointed at the local server here,
        // before any test makes a call.
        client.setOrigins(server.origin(), server.origin());
    }
    void TearDown() override {
        // The store and property list belong to this fixture and die with it: resetting the
        // globals keeps a later test from reaching a destroyed store or a removed file.
        Platform::SecretStore::setCurrent(nullptr);
        YandexDiskConfig::setInfoPlistPath({});
    }
    // Writes a token straight into the keychain, bypassing sign-in; a negative secondsLeft stores
    // one already expired, which the next token() call tries to renew when a refresh token is
    // present.
    void storeToken(const QString& access, std::optional<QString> refresh, qint64 secondsLeft) {
        YandexKeychain::save({access, refresh, QDateTime::currentDateTimeUtc().addSecs(secondsLeft)});
    }
    Fixture fx;
    Platform::MemorySecretStore store;
    TestHttpsServer server;
    // Declared last, so it is destroyed first, before the server its origins name.
    YandexDisk client{QString(), QString()};
};

} // namespace

// The local server every network test talks to starts and stops its worker on the worker's own
// thread: an object of that thread touched or destroyed from the test's thread races with it, and on
// a loaded machine ends the run.
TEST(LocalHttpsServer, StartsAndStopsTouchingNoObjectOfAnotherThread) {
    // Built before the loop so any message from building or tearing down a server, on either
    // thread, lands in the list checked below.
    CapturedMessages messages;
    // Twenty rounds because a thread race shows only now and then; each server is built and
    // destroyed within one round.
    for (int i = 0; i < 20; ++i) {
        TestHttpsServer server;
        EXPECT_TRUE(server.origin().startsWith("https://127.0.0.1:"));
    }
    const QStringList logged = messages.texts();
    // Any captured message fails the test, and every captured line is printed to show what was
    // logged.
    EXPECT_TRUE(logged.isEmpty()) << logged.join('\n').toStdString();
}

TEST(YandexConfig, ClientIdFromThePropertyListOrTheSetting) {
    Fixture fx;
    QSettings().remove("YandexDiskClientID");
    const QString plist = fx.homePath("Info.plist");
    YandexDiskConfig::setInfoPlistPath(plist);
    // Surrounding spaces and tabs are trimmed, a trailing newline is kept as it is, a non-string
    // value and an empty string both count as no ID, and isConfigured follows whether the expected
    // ID is empty.
    const QList<std::pair<QVariant, QString>> cases = {
        {QString("  abc \t"), "abc"},
        {QString("abc\n"), "abc\n"},
        {42, ""},
        {QString(""), ""},
    };
    for (const auto& [value, expected] : cases) {
        Fixture::writePlist(plist, {{"YandexDiskClientID", value}});
        EXPECT_EQ(YandexDiskConfig::clientID(), expected);
        EXPECT_EQ(YandexDiskConfig::isConfigured(), !expected.isEmpty());
    }
    // With the key absent from the list the ID is empty until a setting supplies one; the
    // setting's value is trimmed too.
    Fixture::writePlist(plist, {{"Other", "x"}});
    EXPECT_EQ(YandexDiskConfig::clientID(), "");
    QSettings().setValue("YandexDiskClientID", " from-setting ");
    EXPECT_EQ(YandexDiskConfig::clientID(), "from-setting");
    QSettings().remove("YandexDiskClientID");
    // A property list path with no file behind it leaves the client unconfigured once the setting
    // is gone.
    YandexDiskConfig::setInfoPlistPath(fx.homePath("missing.plist"));
    EXPECT_FALSE(YandexDiskConfig::isConfigured());
    // Resets the global path so later tests do not read this test's home folder after it is
    // removed.
    YandexDiskConfig::setInfoPlistPath({});
}

TEST(YandexErrors, EveryCaseDescribesItself) {
    // An HTTP error with no detail still ends in the space after the status sentence: the detail
    // is appended without trimming.
    EXPECT_EQ(YandexDiskError::http(404, "").description(), "Яндекс.Диск ответил ошибкой 404. ");
    EXPECT_EQ(YandexDiskError::http(409, "Конфликт").description(),
              "Яндекс.Диск ответил ошибкой 409. Конфликт");
    EXPECT_EQ(YandexDiskError::refused("нельзя").description(), "нельзя");
    EXPECT_EQ(YandexDiskError::notConfigured().description(),
              "Подключение Яндекс.Диска ещё не настроено в этой сборке Kalvoro.");
    EXPECT_EQ(YandexDiskError::notSignedIn().description(), "Войдите в Яндекс.Диск заново.");
    EXPECT_EQ(YandexDiskError::badCode().description(),
              "Код не подошёл. Код живёт 10 минут: попробуйте войти ещё раз.");
    EXPECT_EQ(YandexDiskError::cancelled().description(), "Отменено.");
}

TEST(YandexTokenJson, RefreshLeftOutWhenNoneAndExpiryFrom2001) {
    // The expiry lies 1000.5 s after the start of 2001 in UTC; the serialised "expires" is that
    // offset in seconds, fraction kept.
    YandexToken t{"acc", std::nullopt,
                  QDateTime::fromSecsSinceEpoch(978307200 + 1000, Qt::UTC).addMSecs(500)};
    const QJsonObject o = QJsonDocument::fromJson(t.toJson()).object();
    // No refresh token means the key is left out rather than written as null; the round trip then
    // restores std::nullopt.
    EXPECT_FALSE(o.contains("refresh"));
    EXPECT_DOUBLE_EQ(o.value("expires").toDouble(), 1000.5);
    EXPECT_EQ(YandexToken::fromJson(t.toJson()), t);
    t.refresh = "ref";
    EXPECT_EQ(YandexToken::fromJson(t.toJson()), t);
    // Unparsable text and an object without "expires" both give no token.
    EXPECT_FALSE(YandexToken::fromJson("not json").has_value());
    EXPECT_FALSE(YandexToken::fromJson(R"({"access":"a"})").has_value());
    // A damaged item's date far out of range is read as far away, in its own direction.
    const auto far = YandexToken::fromJson(R"({"access":"a","expires":1e300})");
    ASSERT_TRUE(far.has_value());
    EXPECT_GT(far->expires, QDateTime::currentDateTimeUtc().addYears(1000));
    const auto past = YandexToken::fromJson(R"({"access":"a","expires":-1e300})");
    ASSERT_TRUE(past.has_value());
    EXPECT_LT(past->expires, QDateTime::currentDateTimeUtc().addYears(-1000));
    // A non-string access is rejected, while unknown extra keys are ignored.
    EXPECT_FALSE(YandexToken::fromJson(R"({"access":1,"expires":2})").has_value());
    EXPECT_TRUE(YandexToken::fromJson(R"({"access":"a","expires":2,"other":true})").has_value());
}

TEST(YandexPkce, VerifierAndChallengeShapes) {
    // Fifty draws, so that a padding, '+' or '/' character coming up only now and then from the
    // random source is still likely caught.
    for (int i = 0; i < 50; ++i) {
        const QString v = YandexDisk::randomVerifier();
        // The verifier avoids the three characters that standard base64 has and base64url lacks;
        // the S256 challenge is the base64url form of a 32-byte SHA-256 digest, 43 characters
        // without padding.
        EXPECT_EQ(v.size(), 64);
        EXPECT_FALSE(v.contains('+') || v.contains('/') || v.contains('='));
        EXPECT_EQ(YandexDisk::challenge(v).size(), 43);
    }
    // The example pair of RFC 7636.
    EXPECT_EQ(YandexDisk::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Every non-digit is dropped, and digits of any script are kept, not only ASCII ones.
    EXPECT_EQ(YandexDisk::codeDigits("123 45-67"), "1234567");
    EXPECT_EQ(YandexDisk::codeDigits(QString::fromUtf8("١٢٣abc")), QString::fromUtf8("١٢٣"));
}

TEST_F(YandexTest, AuthorizeAddressCarriesTheChallengeOfTheLatestVerifier) {
    // The first address's challenge is kept to prove below that a later call replaces the
    // verifier.
    const auto url = client.authorizeURL();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->toString(QUrl::RemoveQuery), server.origin() + "/authorize");
    const QUrlQuery q(*url);
    QStringList keys;
    for (const auto& [k, v] : q.queryItems())
        keys << k;
    // The parameter order is exact, and force_confirm and the S256 method travel with every
    // address.
    EXPECT_EQ(keys, QStringList({"response_type", "client_id", "device_name", "code_challenge",
                                 "code_challenge_method", "force_confirm"}));
    EXPECT_EQ(q.queryItemValue("client_id"), "client-1");
    EXPECT_EQ(q.queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(q.queryItemValue("force_confirm"), "yes");
    EXPECT_FALSE(q.queryItemValue("device_name").isEmpty());
    const QString firstChallenge = q.queryItemValue("code_challenge");

    // A second call makes a new verifier; sign-in must send the one that belongs to this latest
    // address.
    const auto second = client.authorizeURL();
    QString verifier;
    // The handler runs on the server thread, but verifier is read only after signIn returns, when
    // the request has been served.
    server.setHandler([&](const HttpRequest& r) {
        verifier = r.formValue("code_verifier");
        return jsonResponse(200, R"({"access_token":"tok","refresh_token":"ref","expires_in":3600})");
    });
    client.signIn("1234567");
    EXPECT_EQ(YandexDisk::challenge(verifier), QUrlQuery(*second).queryItemValue("code_challenge"));
    // Its challenge matches the second address and differs from the first, so the earlier verifier
    // was dropped, not kept beside the new one.
    EXPECT_NE(YandexDisk::challenge(verifier), firstChallenge);

    // A client ID of only a space trims to empty, so no address can be made.
    Fixture::writePlist(fx.homePath("Info.plist"), {{"YandexDiskClientID", " "}});
    EXPECT_FALSE(client.authorizeURL().has_value());
}

TEST_F(YandexTest, SignInSendsTheSevenDigitsAndStoresTheToken) {
    // Creates the verifier signIn sends; without a preceding address no code_verifier goes out, as
    // the error-mapping test shows.
    client.authorizeURL();
    server.setHandler([](const HttpRequest&) {
        return jsonResponse(200, R"({"access_token":"tok","refresh_token":"ref","expires_in":3600})");
    });
    // Spaces and the hyphen are stripped down to the seven digits before anything is sent.
    client.signIn(" 123 45-67 ");
    ASSERT_EQ(server.requestCount(), 1);
    const HttpRequest r = server.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/token");
    EXPECT_EQ(r.headers.value("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.formValue("grant_type"), "authorization_code");
    EXPECT_EQ(r.formValue("code"), "1234567");
    EXPECT_EQ(r.formValue("client_id"), "client-1");
    // Only letters and digits go literally: the verifier's "-" and "_" are encoded.
    const QString verifier = r.formValue("code_verifier");
    EXPECT_EQ(verifier.size(), 64);
    // Checks every form value byte by byte after its first '=': only letters, digits and percent
    // escapes appear, so reserved characters never reach the body raw.
    for (const QByteArray& part : r.body.split('&'))
        for (char c : part.mid(part.indexOf('=') + 1))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '%') << part.toStdString();
    const auto token = YandexKeychain::load();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->access, "tok");
    EXPECT_EQ(token->refresh, "ref");
    // The stored expiry is now plus expires_in, 3600 s, with 30 s of slack for a slow machine.
    EXPECT_NEAR(double(QDateTime::currentDateTimeUtc().secsTo(token->expires)), 3600, 30);
    EXPECT_TRUE(client.isSignedIn());
    client.signOut();
    EXPECT_FALSE(client.isSignedIn());
    client.signOut(); // harmless
}

// The service gave a token, but the keyring would not keep it: the sign-in says so rather than
// leaving the user signed out without a word.
TEST_F(YandexTest, ASignInTheKeyringWillNotKeepIsTold) {
    // A store that rejects every write while its reads still work, so saving the token is the only
    // step that fails.
    struct Refusing : Platform::MemorySecretStore {
        bool write(const QString&, const QString&, const QByteArray&) override { return false; }
    } refusing;
    Platform::SecretStore::setCurrent(&refusing);
    server.setHandler([](const HttpRequest&) {
        return jsonResponse(200, R"({"access_token":"tok-secret-1","refresh_token":"ref","expires_in":3600})");
    });
    client.authorizeURL();
    // The token endpoint did answer with a token; the failure comes from saving it, and the client
    // is left signed out.
    const YandexDiskError e = failure([&] { client.signIn("1234567"); });
    EXPECT_EQ(e.kind, Kind::keyring);
    EXPECT_EQ(e.description(), kKeyringText);
    EXPECT_FALSE(client.isSignedIn());
    // The local store dies at the end of the body; putting the fixture's store back keeps the
    // global pointer off it until TearDown.
    Platform::SecretStore::setCurrent(&store);
}

// A token that runs out within the minute in which the client renews, with nothing to renew it by, could
// serve no call: the sign-in would hold for an instant and then read as signed out, without a word. The
// sign-in says so instead and keeps nothing; one that can be renewed, or lasts, signs in.
TEST_F(YandexTest, ASignInWhoseTokenCannotServeACallIsTold) {
    const QString shortText = "Яндекс выдал ключ доступа, который истекает меньше чем через минуту, и не выдал "
                              "ключа для его продления: вход не завершён. Попробуйте войти ещё раз.";
    struct Row {
        QByteArray reply;
        bool signedIn;
    };
    // expires_in of 59, 30, 0 and -5 with no refresh token all fall inside the one-minute renewal
    // margin and are refused; 30 with a refresh token can be renewed and is accepted, as is 3600
    // without one.
    const Row rows[] = {
        {R"({"access_token":"tok","expires_in":59})", false},
        {R"({"access_token":"tok","expires_in":30})", false},
        {R"({"access_token":"tok","expires_in":0})", false},
        {R"({"access_token":"tok","expires_in":-5})", false},
        {R"({"access_token":"tok","refresh_token":"ref","expires_in":30})", true},
        {R"({"access_token":"tok","expires_in":3600})", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply.toStdString());
        // Clears the previous row's token, so each row starts signed out.
        client.signOut();
        // Captures row by reference; the handler is replaced before the loop moves on to the next
        // row.
        server.setHandler([&](const HttpRequest&) { return jsonResponse(200, row.reply); });
        client.authorizeURL();
        if (row.signedIn) {
            client.signIn("1234567");
            EXPECT_TRUE(client.isSignedIn());
            continue;
        }
        const YandexDiskError e = failure([&] { client.signIn("1234567"); });
        EXPECT_EQ(e.kind, Kind::badReply);
        EXPECT_EQ(e.description(), shortText);
        EXPECT_FALSE(client.isSignedIn());
    }
}

TEST_F(YandexTest, MalformedCodesNeverReachTheNetwork) {
    // Six digits, eight digits, empty, letters only, and six digits with a newline: each fails
    // with badCode, and the request count below stays zero.
    for (const char* code : {"123456", "12345678", "", "abcdefg", "123 456\n"})
        EXPECT_EQ(failure([&] { client.signIn(code); }).kind, Kind::badCode) << code;
    EXPECT_EQ(server.requestCount(), 0);
    // A well-formed code still fails once the client ID is empty, and still sends nothing.
    Fixture::writePlist(fx.homePath("Info.plist"), {{"YandexDiskClientID", ""}});
    EXPECT_EQ(failure([&] { client.signIn("1234567"); }).kind, Kind::notConfigured);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(YandexTest, TokenEndpointAnswersMapToErrors) {
    struct Case {
        int status;
        QByteArray body;
        YandexDiskError expected;
    };
    // invalid_grant and bad_verification_code mean a wrong code; other errors take
    // error_description when present, else the error name; a non-JSON body gives an empty detail.
    const QList<Case> cases = {
        {400, R"({"error":"invalid_grant"})", YandexDiskError::badCode()},
        {400, R"({"error":"bad_verification_code","error_description":"x"})", YandexDiskError::badCode()},
        {500, R"({"error":"server","error_description":"Сломалось"})",
         YandexDiskError::http(500, "Сломалось")},
        {403, R"({"error":"denied"})", YandexDiskError::http(403, "denied")},
        {502, "<html>bad gateway</html>", YandexDiskError::http(502, "")},
        // A reply that says it worked but brings no token says so, not "error 200".
        {200, R"({"token":"x"})",
         YandexDiskError::badReply(
             "Яндекс ответил на вход без ключа доступа: вход не завершён. Попробуйте войти ещё раз.")},
        {200, R"({"access_token":5})",
         YandexDiskError::badReply(
             "Яндекс ответил на вход без ключа доступа: вход не завершён. Попробуйте войти ещё раз.")},
    };
    for (const Case& c : cases) {
        server.setHandler([&](const HttpRequest&) { return jsonResponse(c.status, c.body); });
        // Compares whole errors, kind and text together, with the body printed when they differ.
        EXPECT_EQ(failure([&] { client.signIn("7654321"); }), c.expected) << c.body.toStdString();
    }
    // None of the failing replies stored anything.
    EXPECT_FALSE(YandexKeychain::load().has_value());
    // Without a preceding address in this process no verifier is sent; without a lifetime, a year.
    server.clearRequests();
    server.setHandler([](const HttpRequest&) { return jsonResponse(200, R"({"access_token":"t"})"); });
    // This fixture's client never built an address, so it has no verifier to send.
    client.signIn("7654321");
    EXPECT_FALSE(server.requests()[0].formNames().contains("code_verifier"));
    const auto token = YandexKeychain::load();
    ASSERT_TRUE(token.has_value());
    EXPECT_FALSE(token->refresh.has_value());
    // 31536000 s is 365 days, the lifetime used when the reply gives none.
    EXPECT_NEAR(double(QDateTime::currentDateTimeUtc().secsTo(token->expires)), 31536000, 30);
}

// The access token travels in a header: one with a line break (or anything but visible ASCII) would
// add headers of the service's choosing to every request. Such a token is never kept nor sent.
TEST_F(YandexTest, ATokenThatCannotTravelInAHeaderIsNeverSent) {
    const QString refusedText =
        "Яндекс выдал ключ доступа, который нельзя передать в запросе: вход не завершён. Попробуйте войти ещё раз.";
    for (const char* access : {"abc\\r\\nX-Evil: 1", "abc def", "ключ", "abc\\u0000"}) {
        SCOPED_TRACE(access);
        server.setHandler([&](const HttpRequest&) {
            return jsonResponse(200, QByteArray(R"({"access_token":")") + access + R"(","expires_in":3600})");
        });
        EXPECT_EQ(failure([&] { client.signIn("7654321"); }), YandexDiskError::badReply(refusedText));
        EXPECT_FALSE(YandexKeychain::load().has_value());
    }
    // One already in the keyring (written by another program, say) is not sent either.
    server.clearRequests();
    server.setHandler([](const HttpRequest&) { return jsonResponse(200, R"({"total_space":1})"); });
    // Written straight to the keychain with a line break in it: loading treats the session as
    // signed out, and no request is made.
    storeToken("abc\r\nX-Evil: 1", std::nullopt, 3600);
    EXPECT_EQ(failure([&] { client.info(); }).kind, Kind::notSignedIn);
    EXPECT_EQ(server.requestCount(), 0);
    // A renewal that brings one keeps the token it had.
    storeToken("old", "ref", 10);
    server.setHandler([](const HttpRequest& r) {
        if (r.path == "/token") return jsonResponse(200, R"({"access_token":"new\r\nX-Evil: 1"})");
        return jsonResponse(200, R"({"total_space":1})");
    });
    EXPECT_EQ(failure([&] { client.info(); }), YandexDiskError::badReply(refusedText));
    EXPECT_EQ(YandexKeychain::load()->access, "old");
    // No request, the renewal included, carried the extra header.
    for (const HttpRequest& r : server.requests())
        EXPECT_FALSE(r.headers.contains("x-evil"));
}

TEST_F(YandexTest, TokenIsRenewedShortlyBeforeItRunsOut) {
    server.setHandler([](const HttpRequest& r) {
        if (r.path == "/token") return jsonResponse(200, R"({"access_token":"new","expires_in":7200})");
        return jsonResponse(200, "{}");
    });
    // 61 s left is outside the one-minute margin: the stored token is used and nothing is sent.
    storeToken("old", "ref", 61);
    EXPECT_EQ(client.token(), "old");
    EXPECT_EQ(server.requestCount(), 0);
    // 59 s left is inside it, so token() renews first and returns the new access.
    storeToken("old", "ref", 59);
    EXPECT_EQ(client.token(), "new");
    ASSERT_EQ(server.requestCount(), 1);
    const HttpRequest r = server.requests()[0];
    EXPECT_EQ(r.formValue("grant_type"), "refresh_token");
    EXPECT_EQ(r.formValue("refresh_token"), "ref");
    EXPECT_EQ(r.formValue("client_id"), "client-1");
    EXPECT_EQ(YandexKeychain::load()->access, "new");
    EXPECT_FALSE(YandexKeychain::load()->refresh.has_value()); // replaced whole

    // About to expire and without a refresh token there is nothing to renew with, so this reads as
    // signed out.
    storeToken("old", std::nullopt, 10);
    EXPECT_EQ(failure([&] { client.token(); }).kind, Kind::notSignedIn);
    YandexKeychain::remove();
    EXPECT_EQ(failure([&] { client.token(); }).kind, Kind::notSignedIn);
}

TEST_F(YandexTest, ARefusedRenewalSignsOutAndAFailedOneKeepsTheToken) {
    // Already 10 s past expiry, so every token() call here renews.
    storeToken("old", "ref", -10);
    server.setHandler([](const HttpRequest&) { return jsonResponse(503, R"({"error":"busy"})"); });
    // A 503 is passed on as it came, and the stored token stays for a later try.
    EXPECT_EQ(failure([&] { client.token(); }), YandexDiskError::http(503, "busy"));
    EXPECT_EQ(YandexKeychain::load()->access, "old");
    // invalid_grant means the refresh token is no longer accepted: the token is removed and the
    // user is signed out.
    server.setHandler([](const HttpRequest&) { return jsonResponse(400, R"({"error":"invalid_grant"})"); });
    EXPECT_EQ(failure([&] { client.token(); }).kind, Kind::notSignedIn);
    EXPECT_FALSE(YandexKeychain::load().has_value());
}

// The keyring locks while a renewal is on its way, so it keeps neither the fresh token nor gives the
// old one. The fresh token serves the session and the user is told once that it was not kept; once
// the keyring opens again, the fresh token is stored if the keyring still holds the one it replaced.
TEST_F(YandexTest, ARenewalALockedKeyringCannotKeepServesTheSessionAndIsTold) {
    struct Case {
        const char* name;
        std::optional<YandexToken> heldOnOpening; // none: signed out elsewhere meanwhile
        QString used;                             // empty: signed out
    };
    // later is an hour ahead; old expired 10 s ago, so the first token() with the keyring open
    // renews it.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(3600);
    const YandexToken old{"old", QStringLiteral("ref"), QDateTime::currentDateTimeUtc().addSecs(-10)};
    const YandexToken other{"other", QStringLiteral("ref-o"), later};
    const QList<Case> cases = {
        {"the keyring opens holding the token the renewal replaced", old, "new"},
        {"another sign-in stored its token meanwhile", other, "other"},
        {"signed out meanwhile", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh keyring and client for each case, so no session token carries over from the
        // previous case; this client shadows the fixture's one.
        LockableSecretStore keyring;
        Platform::SecretStore::setCurrent(&keyring);
        YandexDisk client(server.origin(), server.origin());
        client.setTrustedCertificates(server.authorities());
        YandexKeychain::save(old);
        // Locked from the start, the keyring gives no token: that reads as signed out.
        keyring.locked = true;
        EXPECT_EQ(failure([&] { client.token(); }).kind, Kind::notSignedIn);
        keyring.locked = false;

        // Atomic because the server thread increments it while the test thread reads it.
        std::atomic<int> renewals{0};
        server.setHandler([&](const HttpRequest& r) {
            if (r.path != "/token") return jsonResponse(200, "{}");
            ++renewals;
            // Locking the keyring inside the handler makes the renewal's save fail after the
            // service has already issued the token.
            keyring.locked = true;
            return jsonResponse(200, R"({"access_token":"new","refresh_token":"ref2","expires_in":7200})");
        });
        EXPECT_EQ(client.token(), "new");
        EXPECT_EQ(client.takeKeyringNotice(), kUnkeptRenewalText);
        EXPECT_EQ(client.takeKeyringNotice(), std::nullopt); // told once
        // Still locked: the session keeps the fresh token, and the spent refresh token is not sent again.
        EXPECT_EQ(client.token(), "new");
        // Still one renewal: the second token() used the session's fresh token instead of sending
        // the spent refresh token again.
        EXPECT_EQ(renewals, 1);

        keyring.locked = false;
        // What the keyring holds when it opens decides the outcome: the replaced token lets the
        // fresh one be written, another sign-in's token wins, and an empty keyring means signed
        // out.
        if (c.heldOnOpening)
            YandexKeychain::save(*c.heldOnOpening);
        else
            YandexKeychain::remove();
        if (c.used.isEmpty()) {
            EXPECT_EQ(failure([&] { client.token(); }).kind, Kind::notSignedIn);
            EXPECT_FALSE(YandexKeychain::load().has_value());
        } else {
            EXPECT_EQ(client.token(), c.used);
            ASSERT_TRUE(YandexKeychain::load().has_value());
            EXPECT_EQ(YandexKeychain::load()->access, c.used);
            if (c.used == "new") {
                EXPECT_EQ(YandexKeychain::load()->refresh, "ref2");
                // 7200 s from the renewal lies past later, an hour out, so this is the renewed
                // expiry, not the one of other.
                EXPECT_GT(YandexKeychain::load()->expires, later);
            }
        }
        EXPECT_EQ(renewals, 1);
        EXPECT_EQ(client.takeKeyringNotice(), std::nullopt);

        // Signing out while the keyring is locked ends the session's token too.
        YandexKeychain::save(old);
        renewals = 0;
        EXPECT_EQ(client.token(), "new");
        EXPECT_TRUE(client.takeKeyringNotice().has_value());
        // signOut drops the in-memory token as well, so the next call is signed out without
        // renewing again.
        client.signOut();
        EXPECT_EQ(failure([&] { client.token(); }).kind, Kind::notSignedIn);
        EXPECT_EQ(renewals, 1);
        // The handler and the current store both refer to locals of this round; both are replaced
        // before those locals die.
        server.setHandler([](const HttpRequest&) { return jsonResponse(404, "{}"); });
        Platform::SecretStore::setCurrent(&store);
    }
}

TEST_F(YandexTest, CallsCarryTheTokenAndMapStatuses) {
    storeToken("secret-token", std::nullopt, 3600);
    server.setHandler([](const HttpRequest& r) {
        if (r.path == "/v1/disk/")
            return jsonResponse(200, R"({"total_space":1e10,"used_space":123.9,"trash_size":"7"})");
        if (r.path == "/v1/disk/forbidden") return jsonResponse(403, R"({"description":"Нет доступа"})");
        if (r.path == "/v1/disk/both") return jsonResponse(400, R"({"message":"M","description":"D"})");
        if (r.path == "/v1/disk/gone") return jsonResponse(401, R"({"message":"x"})");
        return jsonResponse(500, "oops");
    });
    EXPECT_EQ(client.info(), (YandexDiskInfo{10000000000, 123, 0}));
    EXPECT_EQ(server.requests()[0].headers.value("authorization"), "OAuth secret-token");
    EXPECT_EQ(server.requests()[0].method, "GET");
    // call() places the given path under /v1/disk, where the handler matches it.
    EXPECT_EQ(failure([&] { client.call("GET", "/forbidden"); }), YandexDiskError::http(403, "Нет доступа"));
    // With both fields present, message wins over description.
    EXPECT_EQ(failure([&] { client.call("GET", "/both"); }), YandexDiskError::http(400, "M"));
    // A 401 from any call reads as signed out, not as an HTTP error.
    EXPECT_EQ(failure([&] { client.call("GET", "/gone"); }).kind, Kind::notSignedIn);
    // A body that is not JSON gives no detail, only the status.
    EXPECT_EQ(failure([&] { client.call("GET", "/other"); }), YandexDiskError::http(500, ""));
    // Every query value is encoded whole: a "+" or "&" in a path names that path, not another.
    server.clearRequests();
    client.call("GET", "/", {{"path", "disk:/a+b&c=d e.txt"}});
    EXPECT_EQ(server.requests()[0].queryValue("path"), "disk:/a+b&c=d e.txt");
    // %2B in the raw query shows the plus was percent-encoded rather than left to be read as a
    // space.
    EXPECT_TRUE(server.requests()[0].query.contains("%2B"));
}

TEST_F(YandexTest, ListingWalksPagesAndStopsOnAShortOne) {
    storeToken("t", std::nullopt, 3600);
    server.setHandler([](const HttpRequest& r) {
        const int offset = r.queryValue("offset").toInt();
        QList<QJsonObject> items;
        // Offset 0 gets a full page of 1000 entries; any other offset gets an empty page.
        if (offset == 0)
            for (int i = 0; i < 1000; ++i)
                items << item(QStringLiteral("disk:/f%1").arg(i), 10);
        return jsonResponse(200, page(items));
    });
    ScanProgress progress;
    // A full page means there may be more, so a second request at offset 1000 is made; its empty
    // reply ends the walk.
    const QList<YandexFile> files = client.allFiles(progress);
    EXPECT_EQ(files.size(), 1000);
    ASSERT_EQ(server.requestCount(), 2);
    const HttpRequest first = server.requests()[0];
    EXPECT_EQ(first.path, "/v1/disk/resources/files");
    // Query names in this exact order; fields limits the reply to the members the parser reads.
    EXPECT_EQ(first.queryNames(), QList<QByteArray>({"limit", "offset", "fields"}));
    EXPECT_EQ(first.queryValue("limit"), "1000");
    EXPECT_EQ(first.queryValue("offset"), "0");
    EXPECT_EQ(
        first.queryValue("fields"),
        "items.path,items.name,items.size,items.md5,items.modified,items.created,items.mime_type,items.type");
    EXPECT_EQ(server.requests()[1].queryValue("offset"), "1000");
    EXPECT_EQ(progress.files(), 1000);
    // 1000 files of 10 bytes each: 10000.
    EXPECT_EQ(progress.bytes(), 10000);
    EXPECT_EQ(progress.phase(), "Читаю список файлов Яндекс.Диска…");
}

TEST_F(YandexTest, AFullPageWithFoldersStillLeadsToTheNextAndRepeatsEnd) {
    storeToken("t", std::nullopt, 3600);
    std::atomic<int> calls{0};
    server.setHandler([&](const HttpRequest& r) {
        ++calls;
        const int offset = r.queryValue("offset").toInt();
        QList<QJsonObject> items;
        if (offset == 0) {
            for (int i = 0; i < 1000; ++i) {
                QJsonObject o = item(QStringLiteral("disk:/d%1").arg(i), 1);
                // Every odd entry is a folder: 500 files and 500 folders, 1000 entries in all.
                if (i % 2) o.insert("type", "dir");
                items << o;
            }
        } else if (offset == 1000) {
            items << item("disk:/last", 5);
        }
        return jsonResponse(200, page(items));
    });
    ScanProgress progress;
    // The page counts as full by its 1000 entries, not its 500 files, so offset 1000 is fetched
    // and adds disk:/last: 500 + 1 = 501.
    EXPECT_EQ(client.allFiles(progress).size(), 501);
    EXPECT_EQ(calls.load(), 2);

    // A server that answers every page with the same thousand files is caught at the first repeat:
    // those thousand are not offered as the whole Disk.
    calls = 0;
    // Every offset gets the same 1000 names, so the second page repeats the first and the walk
    // fails on it.
    server.setHandler([&](const HttpRequest&) {
        ++calls;
        QList<QJsonObject> items;
        for (int i = 0; i < 1000; ++i)
            items << item(QStringLiteral("disk:/same%1").arg(i), 1);
        return jsonResponse(200, page(items));
    });
    ScanProgress again;
    EXPECT_EQ(failure([&] { client.allFiles(again); }).kind, Kind::badReply);
    // Two calls: the repeat is caught on the first page that repeats, with no third fetch.
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(YandexTest, ALostSignInMidListingDropsThePages) {
    storeToken("t", std::nullopt, 3600);
    server.setHandler([](const HttpRequest& r) {
        // The first page arrives; the second is refused with 401.
        if (r.queryValue("offset") == "1000") return jsonResponse(401, "{}");
        QList<QJsonObject> items;
        for (int i = 0; i < 1000; ++i)
            items << item(QStringLiteral("disk:/f%1").arg(i), 1);
        return jsonResponse(200, page(items));
    });
    ScanProgress progress;
    // The whole listing fails, and the 1000 files already read are not handed back.
    EXPECT_EQ(failure([&] { client.allFiles(progress); }).kind, Kind::notSignedIn);
    // Cancelled before a page: what was gathered, without an error.
    ScanProgress cancelled;
    // Cancelled before the call, so the walk ends before its first page and returns nothing,
    // without throwing.
    cancelled.cancel();
    EXPECT_TRUE(client.allFiles(cancelled).isEmpty());
}

TEST(YandexParse, FilesKeepWhatTheServiceSaysAndDropTheRest) {
    const QByteArray body = R"({"items":[
        {"path":"disk:/a/x.jpg","name":"x.jpg","size":10,"md5":"0123456789ABCDEF0123456789abcdef",
         "modified":"2020-01-02T03:04:05+00:00","created":"2019-01-01T00:00:00Z","mime_type":"image/jpeg","type":"file"},
        {"path":"disk:/dir","type":"dir"},
        {"path":"disk:/b/noname.bin"},
        {"path":"disk:/c","name":"c","size":"big","md5":"abc","modified":"2020-01-02T03:04:05.123+00:00",
         "created":"2020-01-02T03:04:05"},
        {"name":"no path"},
        {"path":7},
        "not an object",
        {"path":"disk:/d","type":5}
    ]})";
    // items receives the count of every array entry, kept or not, the string that is no object
    // included.
    int items = 0;
    const QList<YandexFile> files = YandexDisk::parseFiles(body, &items);
    // Eight entries in, four files out: the folder, the two entries without a string path and the
    // non-object are dropped, while a non-string type is not taken for a folder.
    EXPECT_EQ(items, 8);
    ASSERT_EQ(files.size(), 4);
    EXPECT_EQ(files[0].name, "x.jpg");
    // The upper-case digest comes back in lower case.
    EXPECT_EQ(files[0].md5, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(files[0].modified, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_EQ(files[0].created, QDateTime(QDate(2019, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(files[0].mimeType, "image/jpeg");
    // displayPath drops the disk: prefix; location puts the Disk's display name in front of that.
    EXPECT_EQ(files[0].displayPath(), "/a/x.jpg");
    EXPECT_EQ(files[0].location(), "/Яндекс.Диск/a/x.jpg");
    EXPECT_EQ(files[1].name, "noname.bin");
    EXPECT_EQ(files[1].size, 0);
    EXPECT_FALSE(files[1].md5.has_value());
    // A size given as a string counts as 0, and the 3-character digest is dropped.
    EXPECT_EQ(files[2].size, 0);
    EXPECT_FALSE(files[2].md5.has_value());      // a digest of the wrong length is none
    EXPECT_FALSE(files[2].modified.has_value()); // fractions
    EXPECT_FALSE(files[2].created.has_value());  // no zone
    EXPECT_EQ(files[3].path, "disk:/d");
    EXPECT_TRUE(YandexDisk::parseFiles("not json").isEmpty());
    EXPECT_TRUE(YandexDisk::parseFiles(R"({"items":{}})").isEmpty());
    // A path outside disk: keeps its prefix in displayPath.
    EXPECT_EQ(file("trash:/x", 1).displayPath(), "trash:/x");
    // A top level that is an array yields default info, not an error.
    EXPECT_EQ(YandexDisk::parseInfo("[1,2]"), YandexDiskInfo());
}

// A figure no Disk can have is not known; a missing or non-number one is 0, a fraction is cut off, and
// more used than the Disk holds (over quota) stays as the service says.
TEST(YandexInfoTest, FiguresNoDiskCanHaveAreUnknown) {
    const std::optional<qint64> none;
    struct Case {
        QByteArray body;
        YandexDiskInfo info;
    };
    // Negative figures are unknown; 1e300 and 1e19 pass the qint64 range and are unknown while
    // 9.1e18 fits; -0 is 0, 0.9 is cut to 0, a string is 0; used above total is kept, and a
    // missing trash size is 0.
    const QList<Case> cases = {
        {R"({"total_space":-10,"used_space":-5,"trash_size":-0.5})", {none, none, none}},
        {R"({"total_space":1e300,"used_space":9.1e18,"trash_size":1e19})", {none, qint64(9.1e18), none}},
        {R"({"total_space":-0,"used_space":0.9,"trash_size":"7"})", {0, 0, 0}},
        {R"({"total_space":100,"used_space":150})", {100, 150, 0}},
        {R"({"total_space":1e10,"used_space":123.9,"trash_size":4})", {10000000000, 123, 4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(YandexDisk::parseInfo(c.body), c.info) << c.body.toStdString();
}

TEST(YandexReportTest, GroupsLargeOldAndWasted) {
    // Dates 800 days back, the base of the created times below.
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addDays(-800);
    const QList<YandexFile> files = {
        file("disk:/a1", 10, kMd5A, t0.addDays(5)),
        file("disk:/b1", 15, kMd5B, t0),
        file("disk:/a2", 10, kMd5A, std::nullopt),
        file("disk:/a3", 10, kMd5A, t0.addDays(1)),
        file("disk:/b2", 15, kMd5B, t0.addDays(2)),
        file("disk:/a-other-size", 11, kMd5A),
        file("disk:/empty1", 0, kMd5B),
        file("disk:/empty2", 0, kMd5B),
        file("disk:/nomd5-1", 15),
        file("disk:/nomd5-2", 15),
    };
    // a-other-size shares kMd5A but not the size, the empty files share kMd5B at size 0, and the
    // nomd5 pair has no digest: none of these forms a group.
    const auto groups = YandexDisk::duplicates(files);
    ASSERT_EQ(groups.size(), 2);
    // Within a group the earliest created copy comes first and an undated one last: a3 (t0 + 1
    // day), a1 (t0 + 5 days), a2.
    QStringList first;
    for (const auto& f : groups[0])
        first << f.path;
    EXPECT_EQ(first, QStringList({"disk:/a3", "disk:/a1", "disk:/a2"})); // 20 bytes wasted beats 15
    EXPECT_EQ(groups[1][0].path, "disk:/b1");
    YandexReport report{{}, files, groups};
    // Three 10-byte copies waste 20 and two 15-byte copies waste 15: 35 in all.
    EXPECT_EQ(report.duplicatesWasted(), 35);

    // These files have created left empty and modified set, so large() and old() here turn only on
    // size and modified time.
    YandexReport sizes{{},
                       {file("disk:/s", 100, {}, {}, t0),
                        file("disk:/m", 200, {}, {}, QDateTime::currentDateTimeUtc().addSecs(-1)),
                        file("disk:/n", 200), file("disk:/t", 99, {}, {}, t0)},
                       {}};
    QStringList large;
    for (const auto& f : sizes.large(100))
        large << f.path;
    // large(100) keeps files of 100 bytes or more, larger first; t at 99 bytes is left out.
    EXPECT_EQ(large, QStringList({"disk:/m", "disk:/n", "disk:/s"}));
    QStringList old;
    for (const auto& f : sizes.old(100, 365))
        old << f.path;
    // old(100, 365) needs at least 100 bytes and a modified time more than 365 days back: only s,
    // dated 800 days ago.
    EXPECT_EQ(old, QStringList({"disk:/s"}));
    EXPECT_EQ(sizes.old(0, 0).size(), 3); // every dated file before now; the undated never
    // Equal size without digests is no evidence of equal content, so no group forms.
    EXPECT_TRUE(YandexDisk::duplicates({file("disk:/x", 5), file("disk:/y", 5)}).isEmpty());
}

// A service may claim sizes no Disk holds: every sum over them stops at the largest count there is
// instead of running past it (and turning negative, or worse).
TEST_F(YandexTest, SizesNoDiskHoldsNeverRunASumPastItsRange) {
    storeToken("t", std::nullopt, 3600);
    const qint64 most = std::numeric_limits<qint64>::max();
    // Each of a, b and c is 9e18 bytes; any two together pass qint64's largest value, about
    // 9.22e18.
    const qint64 huge = 9'000'000'000'000'000'000LL;
    server.setHandler([&](const HttpRequest& r) {
        if (r.path == "/v1/disk/")
            return jsonResponse(200, R"({"total_space":1000000,"used_space":5000,"trash_size":0})");
        return jsonResponse(200, page({item("disk:/a", huge, kMd5A), item("disk:/b", huge, kMd5A),
                                       item("disk:/c", huge, kMd5A), item("disk:/d", 7, kMd5B),
                                       item("disk:/e", 7, kMd5B), item("disk:/f", huge)}));
    });
    ScanProgress progress;
    const YandexReport report = client.report(progress);
    ASSERT_EQ(report.files.size(), 6);
    // Four huge files plus 14 bytes sum past the range, so the progress total stops at the
    // maximum.
    EXPECT_EQ(progress.bytes(), most);
    ASSERT_EQ(report.duplicates.size(), 2);
    // The a, b, c group wastes two copies, 1.8e19 before clamping; d and e waste only 7.
    EXPECT_EQ(report.duplicates[0].size(), 3); // the group that wastes the most comes first
    EXPECT_EQ(report.duplicatesWasted(), most);
    EXPECT_EQ(YandexReport::sizeOf(report.files), most);
    // large(8) keeps a, b, c and f and leaves the 7-byte files out; their sum clamps too.
    EXPECT_EQ(YandexReport::sizeOf(report.large(8)), most);
    // Small sizes still add normally: 3 + 4 = 7.
    EXPECT_EQ(YandexReport::sizeOf({file("disk:/x", 3), file("disk:/y", 4)}), 7);
}

TEST(YandexVet, OneCopyStaysAndNothingOutsideTheDisk) {
    const auto a1 = file("disk:/a1", 10, kMd5A), a2 = file("disk:/a2", 10, kMd5A),
               a3 = file("disk:/a3", 10, kMd5A);
    const QList<QList<YandexFile>> groups = {{a1, a2, a3}};
    // All three copies of one group are chosen: the first in group order is kept back so one copy
    // survives.
    auto all = YandexDisk::vet({a1, a2, a3}, groups);
    ASSERT_EQ(all.refused.size(), 1);
    EXPECT_EQ(all.refused[0].first.path, "disk:/a1");
    EXPECT_EQ(all.refused[0].second, "последняя копия в группе одинаковых файлов");
    EXPECT_EQ(all.allowed, QList<YandexFile>({a2, a3}));
    // Choosing two of three leaves a3 in place, so nothing is refused.
    auto some = YandexDisk::vet({a1, a2}, groups);
    EXPECT_TRUE(some.refused.isEmpty());
    EXPECT_EQ(some.allowed.size(), 2);
    const auto outside = file("trash:/x", 1), app = file("app:/y", 1);
    // a2 chosen twice is allowed once, while refusals are not merged: both trash:/x entries and
    // app:/y are listed, three in all.
    auto v = YandexDisk::vet({outside, a2, a2, outside, app}, groups);
    EXPECT_EQ(v.allowed, QList<YandexFile>({a2}));
    ASSERT_EQ(v.refused.size(), 3);
    EXPECT_EQ(v.refused[0].second, "файл вне Диска");
}

// A path from the service is sent back only when it names one file plainly: with "." or ".." among
// its parts, an empty part, or a character that cannot travel as UTF-8, it may name another file than
// the row shows (or the same file as another row, so that "the copy" is the original itself).
TEST_F(YandexTest, PathsThatNameNoFilePlainlyAreNeverSent) {
    storeToken("t", std::nullopt, 3600);
    // A 204 with no body: if any refused path were sent, the request count would show it.
    server.setHandler([](const HttpRequest&) { return HttpResponse{204, {}, {}, false}; });
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    const QString dots = "путь с «.», «..» или пустым звеном: неясно, какой это файл";
    const QString broken = "имя пришло с Диска с ошибкой кодировки";
    const QList<std::pair<QString, QString>> cases = {
        {"disk:/Фото/../Документы/отчёт.doc", dots},
        {"disk:/Документы/./отчёт.doc", dots},
        {"disk:/Документы//отчёт.doc", dots},
        {"disk:/Документы/отчёт.doc/", dots},
        {"disk:/..", dots},
        {"disk:/", dots},
        {QString("disk:/x") + QChar(0xD800) + ".txt", broken},
        {QString("disk:/x") + QChar(0xDC00), broken},
        // Unusual but plain names go.
        {"disk:/...txt", {}},
        {"disk:/.hidden", {}},
        {"disk:/a..b/c.", {}},
        {"disk:/строка\nс переносом.txt", {}},
        {"disk:/😀.png", {}},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path.toStdString());
        // Each case starts from an empty request list, so the count checks only this case's trash
        // call.
        server.clearRequests();
        const YandexFile f = file(path, 10, kMd5A);
        // The same file twice: a plain path is allowed once, while a refused one is listed for
        // each time it appears.
        const auto v = YandexDisk::vet({f, f}, {});
        if (reason.isEmpty()) {
            EXPECT_EQ(v.allowed, QList<YandexFile>({f}));
            EXPECT_TRUE(v.refused.isEmpty());
            continue;
        }
        EXPECT_TRUE(v.allowed.isEmpty());
        ASSERT_EQ(v.refused.size(), 2);
        EXPECT_EQ(v.refused[0].second, reason);
        // trash vets its input too: the refusal is reported and nothing reaches the server.
        const SafeDelete::Result r = client.trash({f}, {}, log);
        EXPECT_TRUE(r.moved.isEmpty());
        EXPECT_EQ(r.refused.size(), 1);
        EXPECT_EQ(server.requestCount(), 0);
    }
    // The same file under a second spelling is no copy of itself: no group, nothing chosen for it.
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addDays(-10);
    const auto original = file("disk:/Документы/отчёт.doc", 10, kMd5A, t0);
    // The twin names the original's file through "..", and broken1 holds a lone surrogate: both
    // are kept out of grouping, so only original and real form a group.
    const auto twin = file("disk:/Фото/../Документы/отчёт.doc", 10, kMd5A, t0.addDays(1));
    const auto broken1 = file(QString("disk:/a") + QChar(0xD800), 10, kMd5A, t0.addDays(2));
    const auto real = file("disk:/Копии/отчёт.doc", 10, kMd5A, t0.addDays(3));
    const auto groups = YandexDisk::duplicates({twin, original, broken1, real});
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0], QList<YandexFile>({original, real}));
    // With the twin left out, original stands alone and no group forms.
    EXPECT_TRUE(YandexDisk::duplicates({original, twin}).isEmpty());
}

TEST_F(YandexTest, TrashSendsEachFileOnceAndJournalsEveryOutcome) {
    storeToken("t", std::nullopt, 3600);
    // Only disk:/changed is refused by the server, with a 409 carrying a digest-mismatch message;
    // every other delete is accepted.
    server.setHandler([](const HttpRequest& r) {
        if (r.queryValue("path") == "disk:/changed")
            return jsonResponse(409, R"({"message":"MD5 не совпадает"})");
        return HttpResponse{202, {}, {}, false};
    });
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    const auto a1 = file("disk:/a1", 10, kMd5A), a2 = file("disk:/a2", 10, kMd5A);
    const auto changed = file("disk:/changed", 20, kMd5B), plain = file("disk:/plain", 30);
    const auto outside = file("trash:/x", 1);
    // a1 and a2 are the whole group, so a1 stays; plain appears twice but is sent once; trash:/x
    // lies outside the Disk.
    const SafeDelete::Result r = client.trash({a1, a2, changed, plain, plain, outside}, {{a1, a2}}, log);
    EXPECT_EQ(r.moved, QStringList({"/Яндекс.Диск/a2", "/Яндекс.Диск/plain"}));
    ASSERT_EQ(r.refused.size(), 2);
    EXPECT_EQ(r.refused[0], (SafetyRefusal{"/Яндекс.Диск/a1", "последняя копия в группе одинаковых файлов"}));
    EXPECT_EQ(r.refused[1], (SafetyRefusal{"/Яндекс.Дискtrash:/x", "файл вне Диска"}));
    EXPECT_EQ(r.errors, QStringList({"changed: Яндекс.Диск ответил ошибкой 409. MD5 не совпадает"}));
    const auto requests = server.requests();
    // Three requests, for a2, changed and plain, in that order.
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].path, "/v1/disk/resources");
    EXPECT_EQ(requests[0].queryNames(), QList<QByteArray>({"path", "permanently", "md5"}));
    EXPECT_EQ(requests[0].queryValue("permanently"), "false");
    // The known digest goes along so the server can refuse a file whose content changed since the
    // listing.
    EXPECT_EQ(requests[0].queryValue("md5"), kMd5A);
    // plain has no digest, so its request has no md5 parameter.
    EXPECT_EQ(requests[2].queryNames(), QList<QByteArray>({"path", "permanently"}));

    const auto entries = log.entries(20); // newest first
    // Two refusals, two moves and one failure; the refusals are the two oldest entries.
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[4].kind, ActionLog::Kind::refused);
    EXPECT_EQ(entries[4].operation, "Облака");
    EXPECT_EQ(entries[2].kind, ActionLog::Kind::trashed);
    EXPECT_EQ(entries[2].path, "/Яндекс.Диск/a2");
    EXPECT_EQ(entries[2].size, 10);
    EXPECT_EQ(entries[2].note, "в Корзину Яндекс.Диска");
    EXPECT_EQ(entries[1].kind, ActionLog::Kind::failed);
    EXPECT_EQ(entries[1].note, "Яндекс.Диск ответил ошибкой 409. MD5 не совпадает");
    // A failed move records no size.
    EXPECT_FALSE(entries[1].size.has_value());

    server.clearRequests();
    // Nothing chosen: an empty result and no request.
    EXPECT_EQ(client.trash({}, {}, log), SafeDelete::Result());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(YandexTest, LosingTheTokenMidwayFailsEveryRemainingFile) {
    storeToken("t", std::nullopt, 3600);
    // Removes the stored token while serving the first file, as a sign-out elsewhere would.
    server.setHandler([&](const HttpRequest&) {
        store.remove("ru.vesmund.yandex-disk", "token");
        return HttpResponse{204, {}, {}, false};
    });
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    const SafeDelete::Result r =
        client.trash({file("disk:/1", 1), file("disk:/2", 1), file("disk:/3", 1)}, {}, log);
    // Only the first file went out; the next token lookup finds none, and the rest fail without a
    // request.
    EXPECT_EQ(r.moved.size(), 1);
    EXPECT_EQ(r.errors,
              QStringList({"2: Войдите в Яндекс.Диск заново.", "3: Войдите в Яндекс.Диск заново."}));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(log.entries(10)[0].kind, ActionLog::Kind::failed);
}

// The user signs out while a move runs and signs in to another account before it ends: the files
// chosen from the first account's listing never go to the trash of the second, path for path.
TEST_F(YandexTest, AMoveThatOutlivesItsAccountSendsNothingUnderTheNextOne) {
    storeToken("token-first", std::nullopt, 3600);
    QList<QByteArray> sentWith;
    // Runs on the server thread during the first delete: the user signs out and a second account's
    // token is stored.
    server.setHandler([&](const HttpRequest& r) {
        sentWith << r.headers.value("authorization");
        if (sentWith.size() == 1) {
            client.signOut();
            storeToken("token-second", std::nullopt, 3600);
        }
        return HttpResponse{204, {}, {}, false};
    });
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    const SafeDelete::Result r =
        client.trash({file("disk:/1", 1), file("disk:/2", 1), file("disk:/3", 1)}, {}, log);
    // Only the first token was ever sent; the second account's token never carried a delete.
    EXPECT_EQ(sentWith, QList<QByteArray>({"OAuth token-first"}));
    EXPECT_EQ(r.moved, QStringList({"/Яндекс.Диск/1"}));
    EXPECT_EQ(r.errors,
              QStringList({"2: Войдите в Яндекс.Диск заново.", "3: Войдите в Яндекс.Диск заново."}));
    const auto entries = log.entries(10); // newest first
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].kind, ActionLog::Kind::failed);
    EXPECT_EQ(entries[1].kind, ActionLog::Kind::failed);
    EXPECT_EQ(entries[2].kind, ActionLog::Kind::trashed);
}

TEST_F(YandexTest, EmptyingTheTrashIsJournalledOnlyWhenItWorked) {
    storeToken("t", std::nullopt, 3600);
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    server.setHandler([](const HttpRequest&) { return jsonResponse(500, R"({"message":"нет"})"); });
    EXPECT_EQ(failure([&] { client.emptyTrash(log); }), YandexDiskError::http(500, "нет"));
    // A failed emptying leaves no journal entry.
    EXPECT_TRUE(log.entries(10).isEmpty());
    server.setHandler([](const HttpRequest&) { return jsonResponse(202, R"({"href":"x"})"); });
    client.emptyTrash(log);
    const auto requests = server.requests();
    EXPECT_EQ(requests.last().method, "DELETE");
    EXPECT_EQ(requests.last().path, "/v1/disk/trash/resources");
    // Emptying the whole trash sends no path or other query.
    EXPECT_TRUE(requests.last().query.isEmpty());
    const auto entries = log.entries(10);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].kind, ActionLog::Kind::erased);
    EXPECT_EQ(entries[0].operation, "Корзина");
    EXPECT_EQ(entries[0].path, "/trash");
    EXPECT_EQ(entries[0].note, "Корзина Яндекс.Диска очищена");
}

TEST_F(YandexTest, ASilentServerTimesOutAndUntrustedOnesAreRefused) {
    storeToken("t", std::nullopt, 3600);
    // Timeouts cut to 400 ms, so the hanging handler ends the call quickly.
    client.setTimeouts(400, 400);
    server.setHandler([](const HttpRequest&) {
        HttpResponse r;
        r.hang = true;
        return r;
    });
    const YandexDiskError e = failure([&] { client.info(); });
    EXPECT_EQ(e.kind, Kind::transport);
    EXPECT_EQ(e.description(), "Яндекс.Диск не ответил вовремя. Проверьте интернет и попробуйте ещё раз.");

    // A client that does not trust the test authority never talks to the server. A server of its own:
    // the request given up above may still reach the first server's count late, on a loaded machine.
    TestHttpsServer other([](const HttpRequest&) { return jsonResponse(200, "{}"); });
    // stranger trusts no test authority, so the handshake fails before the server reads any
    // request.
    YandexDisk stranger(other.origin(), other.origin());
    const YandexDiskError tls = failure([&] { stranger.info(); });
    EXPECT_EQ(tls.kind, Kind::transport);
    EXPECT_EQ(other.requestCount(), 0);

    // Plain http is refused before any connection is tried.
    YandexDisk plain("http://example.invalid", "http://example.invalid");
    EXPECT_EQ(failure([&] { plain.info(); }).description(),
              "Адрес сервиса Яндекс.Диска должен начинаться с https://.");
    // Not even to this machine, unless a test lets plain http through.
    YandexDisk local("http://127.0.0.1:1", "http://127.0.0.1:1");
    EXPECT_EQ(failure([&] { local.info(); }).description(),
              "Адрес сервиса Яндекс.Диска должен начинаться с https://.");
    // Allowed for this one call and switched off right after, since the flag is set on the class,
    // not on one client.
    YandexDisk::setPlainHttpAllowed(true);
    const YandexDiskError refused = failure([&] { local.info(); });
    YandexDisk::setPlainHttpAllowed(false);
    // With http allowed the attempt goes out, and the failed connection gives the no-connection
    // text instead of the https one.
    EXPECT_EQ(refused.description(), "Нет связи с Яндекс.Диском. Проверьте интернет.");
}

// ================================================================ hostile servers

namespace {

// A well-behaved Disk of three files; `hostile` answers in its place where it returns something.
// A bound for a failing run, far past what a loaded machine needs.
constexpr int kFailingRunMs = 60000;

// One hostile server: hostile returns a reply for the requests it takes over and nullopt to let
// wellBehaved answer; kind, says and maxRequests describe the failure expected.
struct HostileCase {
    const char* name;
    // Gets the request and the server's origin, which the redirect cases use to build a nearby
    // address.
    std::function<std::optional<HttpResponse>(const HttpRequest&, const QString& origin)> hostile;
    Kind kind;
    QString says;      // the start of what the user reads
    int maxRequests;   // the exchange stops here at most
    // The whole exchange's deadline: short only where the case is about it, so that a loaded machine
    // serving a long page slowly is never taken for a dripping server.
    int wholeMs = kFailingRunMs;
};

// Totals plus one short listing page of three files, two sharing size and digest; any other path
// gets 404.
HttpResponse wellBehaved(const HttpRequest& r) {
    if (r.path == "/v1/disk/")
        return jsonResponse(200, R"({"total_space":1000000,"used_space":5000,"trash_size":0})");
    if (r.path == "/v1/disk/resources/files")
        return jsonResponse(200, page({item("disk:/a", 10, kMd5A), item("disk:/b", 10, kMd5A), item("disk:/c", 5)}));
    return jsonResponse(404, "{}");
}

// 1000 one-byte files named from index first on, so fullPage(0) and fullPage(1000) share no name.
HttpResponse fullPage(int first) {
    QList<QJsonObject> items;
    for (int i = first; i < first + 1000; ++i)
        items << item(QStringLiteral("disk:/f%1").arg(i), 1);
    return jsonResponse(200, page(items));
}

bool isListing(const HttpRequest& r) {
    return r.path == "/v1/disk/resources/files";
}

// Shared text for replies that end before their announced length.
const QString kCut = "Ответ Яндекс.Диска оборвался на середине. Проверьте интернет и попробуйте ещё раз.";

} // namespace

TEST_F(YandexTest, HostileServersNeverYieldAPartialReport) {
    storeToken("t0k3n-access-secret", std::nullopt, 3600);
    // At most 2500 files and 1 GiB of listing for this test; the file-count cases below rely on
    // the 2500.
    client.setListingLimits({2500, 1024LL * 1024 * 1024});
    // The large answers are made before any exchange: made by the server while the client waits, they
    // took longer than a call may on a loaded machine, and the case read as a silent server.
    const QByteArray bomb =
        qCompress("{\"items\":[" + QByteArray(YandexDisk::maxReplyBytes + 1024 * 1024, ' ') + "]}", 9).mid(4);
    QList<QJsonObject> enormous;
    // 900 entries with 5000-letter Cyrillic names, two bytes each in UTF-8: about 9 MB in one
    // page.
    for (int i = 0; i < 900; ++i)
        enormous << item(QStringLiteral("disk:/%1-").arg(i) + QString(5000, u'я'), 1);
    const QByteArray enormousPage = page(enormous);
    const QList<HostileCase> cases = {
        {"dripping totals",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (r.path != "/v1/disk/") return std::nullopt;
             // dripMs makes the server send this reply slowly; the case's 1500 ms whole-exchange
             // deadline runs out before it completes.
             HttpResponse a = jsonResponse(200, R"({"total_space":1000000,"used_space":5000,"trash_size":0})");
             a.dripMs = 100;
             return a;
         },
         Kind::transport, "Яндекс.Диск отвечал слишком долго, ответ не дошёл целиком.", 1, 1500},
        {"listing cut inside its length",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (!isListing(r)) return std::nullopt;
             HttpResponse a = fullPage(0);
             // The headers announce the full length, then the connection ends after 100 bytes.
             a.cutAfter = 100;
             return a;
         },
         Kind::transport, kCut, 2},
        {"chunked listing without its last chunk",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (!isListing(r)) return std::nullopt;
             HttpResponse a = fullPage(0);
             a.chunked = true;
             // Half the chunked body, so the closing zero-size chunk never comes.
             a.cutAfter = a.body.size() / 2;
             return a;
         },
         Kind::transport, kCut, 2},
        {"chunked listing that ends at a chunk boundary",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (!isListing(r)) return std::nullopt;
             HttpResponse a = wellBehaved(r);
             a.chunked = true;
             a.dripMs = 1;
             a.dripBytes = 40;
             // Each 40-byte chunk takes 46 bytes on the wire: two hex digits, CRLF, 40 data bytes,
             // CRLF; cutting at a multiple of 46 ends exactly after a whole chunk, with the
             // zero-size terminator missing.
             a.cutAfter = (a.body.size() / 40) * (2 + 2 + 40 + 2); // whole 0x28-byte chunks, no closing one
             return a;
         },
         Kind::transport, kCut, 2},
        // A few hundred kilobytes on the wire that would inflate past what one reply may hold, sent
        // compressed though not asked for: taken as sent, never inflated, so no page to read.
        {"a listing compressed unasked that would inflate past the reply limit",
         [&bomb](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (!isListing(r)) return std::nullopt;
             return HttpResponse{200, bomb, {{"Content-Type", "application/json"}, {"Content-Encoding", "deflate"}}};
         },
         Kind::badReply, "Яндекс.Диск прислал страницу списка файлов, которую не удалось прочитать.", 2},
        // Far more than a thousand files of any real Disk could need.
        {"a page of a few files with enormous names",
         [&enormousPage](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (!isListing(r)) return std::nullopt;
             return jsonResponse(200, enormousPage);
         },
         Kind::badReply, "Яндекс.Диск прислал слишком большой ответ.", 2},
        // Each page within the limit of one page, but its files far longer than a real Disk's.
        {"full pages of long names",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (!isListing(r)) return std::nullopt;
             const int offset = r.queryValue("offset").toInt();
             QList<QJsonObject> items;
             for (int i = offset; i < offset + 1000; ++i)
                 items << item(QStringLiteral("disk:/%1-").arg(i) + QString(1500, u'x'), 1);
             return jsonResponse(200, page(items));
         },
         Kind::badReply, "Яндекс.Диск прислал слишком большой ответ.", 2},
        {"a page with more files than asked for",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (!isListing(r)) return std::nullopt;
             QList<QJsonObject> items;
             // 1500 entries answer a request for 1000: the page is rejected rather than trimmed.
             for (int i = 0; i < 1500; ++i)
                 items << item(QStringLiteral("disk:/f%1").arg(i), 1);
             return jsonResponse(200, page(items));
         },
         Kind::badReply, "Яндекс.Диск прислал страницу списка файлов, которую не удалось прочитать.", 2},
        // A small first chunk, then one whose size, added to it, passes the largest count there is.
        {"a chunk size past any count",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (!isListing(r)) return std::nullopt;
             // A one-byte chunk holding "{", then a size of 7fffffffffffffff, qint64's largest
             // value in hex, so adding it to the byte already read overflows.
             return HttpResponse{200, "1\r\n{\r\n7fffffffffffffff\r\n" + QByteArray(4096, ' '),
                                 {{"Transfer-Encoding", "chunked"}}};
         },
         Kind::badReply, "Яндекс.Диск прислал слишком большой ответ.", 2},
        {"a page that is no list",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (!isListing(r)) return std::nullopt;
             return HttpResponse{200, "<html>maintenance</html>", {}};
         },
         Kind::badReply, "Яндекс.Диск прислал страницу списка файлов, которую не удалось прочитать.", 2},
        {"totals that are no object",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (r.path != "/v1/disk/") return std::nullopt;
             return HttpResponse{200, "[]", {}};
         },
         Kind::badReply, "Яндекс.Диск прислал сведения о Диске, которые не удалось прочитать.", 1},
        {"endless new pages",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (!isListing(r)) return std::nullopt;
             // Every offset gets a new full page: after the totals request, pages at 0, 1000 and
             // 2000 bring 3000 files, past the 2500 limit, hence at most four requests.
             return fullPage(r.queryValue("offset").toInt());
         },
         Kind::badReply, "На Яндекс.Диске больше 2\u00a0500 файлов: столько Kalvoro не разбирает.", 4},
        {"pages that add one file each",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (!isListing(r)) return std::nullopt;
             const int offset = r.queryValue("offset").toInt();
             // offset / 1000 shifts the names by one per page: offset 1000 gives f1 to f1000, 999
             // already seen and one new.
             return fullPage(offset / 1000); // 999 repeats and one new file
         },
         Kind::badReply, "Яндекс.Диск отдаёт список файлов по кругу", 5},
        {"the same page again",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (!isListing(r)) return std::nullopt;
             // Totals, the first page, then the same page again at offset 1000: three requests.
             return fullPage(0);
         },
         Kind::badReply, "Яндекс.Диск отдаёт список файлов по кругу", 3},
        {"redirect to another origin",
         [](const HttpRequest& r, const QString& origin) -> std::optional<HttpResponse> {
             if (r.path != "/v1/disk/") return std::nullopt;
             QString other = origin;
             // The same server under another host name, which makes a different origin.
             other.replace("127.0.0.1", "localhost");
             return HttpResponse{302, "", {{"Location", (other + "/elsewhere").toUtf8()}}};
         },
         Kind::badReply, "Яндекс.Диск перенаправил запрос на другой сервер.", 1},
        {"redirect to http",
         [](const HttpRequest& r, const QString& origin) -> std::optional<HttpResponse> {
             if (r.path != "/v1/disk/") return std::nullopt;
             QString plain = origin;
             // Same host and port, but http.
             plain.replace("https://", "http://");
             return HttpResponse{302, "", {{"Location", (plain + "/v1/disk/").toUtf8()}}};
         },
         Kind::badReply, "Яндекс.Диск перенаправил запрос на незащищённый адрес (http).", 1},
        {"a redirect that names no place",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (r.path != "/v1/disk/") return std::nullopt;
             // A 3xx with no Location gives the client nowhere to go.
             return HttpResponse{300, "{}", {}};
         },
         Kind::badReply, "Яндекс.Диск перенаправил запрос на другой адрес, а не ответил на него.", 1},
        {"busy, asking for longer than the call may take",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (r.path != "/v1/disk/") return std::nullopt;
             // A 120 s wait is longer than a call may take, so there is no retry and the text
             // states the wait as 2 minutes.
             return HttpResponse{429, R"({"message":"Too Many Requests"})", {{"Retry-After", "120"}}};
         },
         Kind::http, "Яндекс.Диск ответил ошибкой 429. Сервис занят и просит подождать 2 мин.", 1},
        {"still busy after the wait",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (r.path != "/v1/disk/") return std::nullopt;
             // Retry-After 0 lets the client try again, and the second answer is 503 as well.
             return HttpResponse{503, "{}", {{"Retry-After", "0"}}};
         },
         Kind::http, "Яндекс.Диск ответил ошибкой 503. Сервис занят. Попробуйте ещё раз позже.", 2},
        {"busy without a wait",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (r.path != "/v1/disk/") return std::nullopt;
             // A 429 without Retry-After is reported at once.
             return HttpResponse{429, "{}", {}};
         },
         Kind::http, "Яндекс.Диск ответил ошибкой 429. Слишком много запросов подряд.", 1},
        {"signed out by the service",
         [](const HttpRequest& r, const QString&) -> std::optional<HttpResponse> {
             if (!isListing(r)) return std::nullopt;
             return jsonResponse(401, R"({"message":"Unauthorized"})");
         },
         Kind::notSignedIn, "Войдите в Яндекс.Диск заново.", 2},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Connect and read timeouts stay long; only the whole-exchange deadline varies with the
        // case.
        client.setTimeouts(kFailingRunMs, kFailingRunMs, c.wholeMs);
        server.clearRequests();
        const QString origin = server.origin();
        // c is captured by reference and outlives this round's handler; origin is copied.
        server.setHandler([&c, origin](const HttpRequest& r) {
            if (auto a = c.hostile(r, origin)) return *a;
            return wellBehaved(r);
        });
        ScanProgress progress;
        bool reported = false;
        const YandexDiskError e = failure([&] {
            client.report(progress);
            // Set only if report returns, which no case may allow.
            reported = true;
        });
        EXPECT_FALSE(reported) << "a report was made";
        EXPECT_EQ(e.kind, c.kind) << e.description().toStdString();
        EXPECT_TRUE(e.description().startsWith(c.says)) << e.description().toStdString();
        EXPECT_LE(server.requestCount(), c.maxRequests);
        // Whatever the server sends, the text stays within 400 characters and never holds the
        // stored access token.
        EXPECT_LE(e.description().size(), 400);
        EXPECT_FALSE(e.description().contains("t0k3n-access-secret"));
    }
    // A listing whose pages together pass the byte budget stops as well.
    client.setListingLimits({2'000'000, 150'000});
    server.setHandler([](const HttpRequest& r) {
        return isListing(r) ? fullPage(r.queryValue("offset").toInt()) : wellBehaved(r);
    });
    ScanProgress heavy;
    const YandexDiskError bytes = failure([&] { client.report(heavy); });
    EXPECT_EQ(bytes.kind, Kind::badReply);
    EXPECT_TRUE(bytes.description().startsWith("Список файлов Яндекс.Диска больше " + formatBytes(150'000) + "."))
        << bytes.description().toStdString();
    client.setListingLimits({});

    // A real Disk is never cut: full pages of long names in Cyrillic, each page read whole.
    const QString folder = "disk:/" + QString("Фотографии из поездки по Золотому кольцу ").repeated(4);
    server.setHandler([&folder](const HttpRequest& r) {
        if (!isListing(r)) return wellBehaved(r);
        const int offset = r.queryValue("offset").toInt();
        QList<QJsonObject> items;
        // 2500 files in pages of 1000, 1000 and 500, each name a few hundred bytes of Cyrillic;
        // the short last page ends the walk with all 2500 read.
        for (int i = offset; i < std::min(offset + 1000, 2500); ++i)
            items << item(folder + QStringLiteral("/Снимок экрана от %1 — копия (2).png").arg(i), 1000 + i, kMd5A);
        return jsonResponse(200, page(items));
    });
    ScanProgress real;
    EXPECT_EQ(client.report(real).files.size(), 2500);

    // The well-behaved Disk is read whole, the retried request included.
    int busy = 0;
    server.setHandler([&busy](const HttpRequest& r) {
        // The first totals request gets 429 with a one-second wait; the retry meets the ordinary
        // answer, so busy ends at 2.
        if (r.path == "/v1/disk/" && busy++ == 0) return HttpResponse{429, "{}", {{"Retry-After", "1"}}};
        return wellBehaved(r);
    });
    ScanProgress progress;
    const YandexReport report = client.report(progress);
    EXPECT_EQ(report.files.size(), 3);
    EXPECT_EQ(report.info.total, 1000000);
    EXPECT_EQ(busy, 2);
}

// A server whose header never ends is told as sending too large a reply as soon as the header passes
// what any real one holds, whichever request it answers: the client neither waits for its limit of
// time nor keeps what it took, however fast the server sends.
TEST_F(YandexTest, AHeaderWithoutEndIsTooLargeAndLittleOfItIsTaken) {
    using E = HttpResponse::Endless;
    storeToken("t", std::nullopt, 3600);
    client.setTimeouts(kFailingRunMs, kFailingRunMs, kFailingRunMs);
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    // Atomic: written by the test between rows and read by the handler on the server thread.
    std::atomic<E> endless{E::none};
    server.setHandler([&endless](const HttpRequest&) {
        HttpResponse a = jsonResponse(200, "{}");
        a.endlessHead = endless.load();
        return a;
    });
    struct Row {
        const char* name;
        E kind;
        std::function<void()> act;
    };
    const Row rows[] = {
        {"totals, header lines without end", E::headerLines, [&] { client.info(); }},
        {"totals, one header line without end", E::oneHeader, [&] { client.info(); }},
        {"totals, a status line without end", E::statusLine, [&] { client.info(); }},
        {"sign-in", E::headerLines,
         [&] {
             client.authorizeURL();
             client.signIn("1234567");
         }},
        {"emptying the trash", E::oneHeader, [&] { client.emptyTrash(log); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        endless = row.kind;
        // The server's counter only grows, so each row measures its own difference.
        const qint64 before = server.endlessBytesSent();
        const YandexDiskError e = failure(row.act);
        EXPECT_EQ(e.kind, Kind::badReply) << e.description().toStdString();
        EXPECT_EQ(e.description(), "Яндекс.Диск прислал слишком большой ответ.");
        // What the client took, with what the sockets between hold: a few megabytes at most.
        EXPECT_LT(server.endlessBytesSent() - before, 64LL * 1024 * 1024);
    }
    // None of the failed calls, the emptying included, left a journal entry.
    EXPECT_TRUE(log.entries(10).isEmpty());
}

// A redirect on the service's own origin is followed as browsers do: 307 and 308 keep the method and
// its body, a 303 goes on as a GET.
TEST_F(YandexTest, RedirectsOnTheSameOriginAreFollowedWithTheirMethod) {
    storeToken("t", std::nullopt, 3600);
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    struct Row {
        const char* name;
        QByteArray from;
        int status;
        QByteArray method; // of the request that reaches the new place
        std::function<void()> act;
    };
    const Row rows[] = {
        {"totals, 302", "/v1/disk/", 302, "GET", [&] { EXPECT_EQ(client.info().total, 7); }},
        {"emptying the trash, 307", "/v1/disk/trash/resources", 307, "DELETE", [&] { client.emptyTrash(log); }},
        {"sign-in, 308", "/token", 308, "POST",
         [&] {
             client.authorizeURL();
             client.signIn("1234567");
         }},
        {"sign-in, 303", "/token", 303, "GET",
         [&] {
             client.authorizeURL();
             client.signIn("1234567");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.clearRequests();
        server.setHandler([&row](const HttpRequest& r) {
            // Each redirect points to /moved on the same origin; /moved's one body serves both as
            // a totals reply and as a token reply.
            if (r.path == row.from) return HttpResponse{row.status, "", {{"Location", "/moved"}}};
            if (r.path != "/moved") return jsonResponse(404, "{}");
            return jsonResponse(200, R"({"total_space":7,"access_token":"new","expires_in":3600})");
        });
        row.act();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[1].path, "/moved");
        // A 302 on a GET stays GET, 307 keeps DELETE, 308 keeps POST, and 303 turns the POST into
        // a GET.
        EXPECT_EQ(requests[1].method, row.method);
        EXPECT_EQ(requests[1].headers.value("authorization"), requests[0].headers.value("authorization"));
        // Only a request that stays POST resends the form; the others carry no body.
        EXPECT_EQ(requests[1].body, row.method == "POST" ? requests[0].body : QByteArray());
    }
}

TEST_F(YandexTest, ServerTextsAreCutAndNeverCarryASecret) {
    const QString access = "ACCESS-abcdefghijklmnopqrstuvwxyz0123456789";
    const QString refresh = "REFRESH-zyxwvutsrqponmlkjihgfedcba9876543210";
    storeToken(access, refresh, 3600);
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    const QByteArray huge = QByteArray("Очень длинная причина ").repeated(40000); // ~1.6 MB
    // Echoes everything the client sent, inside a huge error text.
    server.setHandler([&](const HttpRequest& r) {
        // The message holds 3000 bytes of text, then the Authorization header the request carried,
        // control characters, then the whole 1.6 MB.
        QJsonObject o{{"message", QString::fromUtf8(huge.left(3000)) + " header: OAuth " +
                                      QString::fromUtf8(r.headers.value("authorization")) + "\n\r\x01 tail " +
                                      QString::fromUtf8(huge)}};
        // File deletes get 409, and emptying the trash gets 500.
        return jsonResponse(r.path == "/v1/disk/trash/resources" ? 500 : 409, json(o));
    });
    const SafeDelete::Result r = client.trash({file("disk:/a", 1), file("disk:/b", 2)}, {}, log);
    ASSERT_EQ(r.errors.size(), 2);
    for (const QString& line : r.errors) {
        // Each line is cut below 400 characters, closes with an ellipsis, and does not hold the
        // access token.
        EXPECT_LT(line.size(), 400);
        EXPECT_TRUE(line.startsWith("a: Яндекс.Диск ответил ошибкой 409. Очень длинная причина") ||
                    line.startsWith("b: "));
        EXPECT_TRUE(line.endsWith("…"));
        EXPECT_FALSE(line.contains(access));
    }
    const YandexDiskError empty = failure([&] { client.emptyTrash(log); });
    EXPECT_EQ(empty.status, 500);
    EXPECT_LT(empty.description().size(), 400);
    const auto entries = log.entries(10);
    // The two failed moves; the failed emptying adds no entry.
    ASSERT_EQ(entries.size(), 2);
    for (const auto& entry : entries) {
        ASSERT_TRUE(entry.note.has_value());
        EXPECT_LT(entry.note->size(), 400);
        EXPECT_FALSE(entry.note->contains(access));
    }
    // The cut keeps whole characters: no half of a surrogate pair at its end.
    const QString emoji = outsideText(QString("😀").repeated(500), {}, 300);
    EXPECT_EQ(emoji, QString("😀").repeated(300) + "…");
    // Runs of whitespace, line breaks and tabs included, become one space.
    EXPECT_EQ(outsideText("a\n\n b\tc", {}), "a b c");
    // A listed secret is masked even in its percent-encoded form.
    EXPECT_EQ(outsideText("key=" + QUrl::toPercentEncoding(refresh), {refresh}), "key=•••");
    // A Bearer credential is masked without being listed.
    EXPECT_EQ(outsideText("Authorization: Bearer abc.def", {}), "Authorization: Bearer •••");
}

TEST_F(YandexTest, NoTokenReachesTheJournalTheSettingsOrALog) {
    // Static because only a capture-less lambda converts to QtMessageHandler, a plain function
    // pointer.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; });
    const QString access = "ACC-4f1b2c3d4e5f60718293a4b5c6d7e8f9";
    const QString refresh = "REF-0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d";
    const QString renewed = "NEW-11223344556677889900aabbccddeeff";
    // The service echoes every request back in its errors.
    auto echo = [](const HttpRequest& r) {
        return QString::fromUtf8(r.method + " " + r.path + "?" + r.query + " " + r.body + " " +
                                 r.headers.value("authorization"));
    };
    server.setHandler([&](const HttpRequest& r) {
        if (r.path == "/token") {
            // The code exchange fails with the echo; a renewal succeeds with the renewed token,
            // which the later calls then send and get echoed back.
            if (r.formValue("grant_type") == "authorization_code")
                return jsonResponse(400, json({{"error", "other"}, {"error_description", echo(r)}}));
            return jsonResponse(200, json({{"access_token", renewed}, {"expires_in", 3600}}));
        }
        return jsonResponse(r.method == "DELETE" ? 409 : 500, json({{"message", echo(r)}}));
    });
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    QStringList shown;
    client.authorizeURL();
    shown << failure([&] { client.signIn("1234567"); }).description();
    // Expires in 10 s, inside the renewal margin, so info() first renews with the refresh token in
    // the form.
    storeToken(access, refresh, 10); // renewed on the next call
    shown << failure([&] { client.info(); }).description();
    const SafeDelete::Result r = client.trash({file("disk:/x", 1)}, {}, log);
    shown << r.errors;
    shown << failure([&] { client.emptyTrash(log); }).description();
    // Writes the settings out so the file read below holds everything set so far.
    QSettings().sync();
    qInstallMessageHandler(previous);

    QByteArray journal;
    // Reads every file the journal wrote in its folder.
    for (const QString& name : QDir(fx.homePath("Library/Application Support/Vesmund")).entryList(QDir::Files)) {
        QFile f(fx.homePath("Library/Application Support/Vesmund/" + name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        journal += f.readAll();
    }
    ASSERT_FALSE(journal.isEmpty());
    QByteArray settings;
    QFile sf(QSettings().fileName());
    if (sf.open(QIODevice::ReadOnly)) settings = sf.readAll();
    for (const QString& key : QSettings().allKeys())
        settings += key.toUtf8() + QSettings().value(key).toString().toUtf8();
    const QByteArray everything = journal + settings + logged.join('\n').toUtf8() + shown.join('\n').toUtf8();
    for (const QString& secret : {access, refresh, renewed}) {
        EXPECT_FALSE(everything.contains(secret.toUtf8())) << secret.toStdString();
        // mid(4) drops the ACC-, REF- or NEW- label, so a leak of the rest of the secret without
        // its label still shows.
        EXPECT_FALSE(everything.contains(secret.mid(4).toUtf8())) << secret.toStdString();
    }
    // At least one echoed secret was masked rather than merely cut away.
    EXPECT_TRUE(shown.join('\n').contains("•••"));
}

TEST_F(YandexTest, ARenewalRefusedAfterAnotherOneSucceededKeepsTheFreshToken) {
    // Expired, so token() renews at once.
    storeToken("old", "ref", -10);
    const YandexToken fresh{"fresh", QStringLiteral("ref2"), QDateTime::currentDateTimeUtc().addSecs(3600)};
    // While this renewal is on its way another one stores its result; this one is then refused.
    server.setHandler([&](const HttpRequest& r) {
        if (r.path == "/token") {
            // Another renewal's result lands while this one is under way; this one then gets
            // invalid_grant.
            YandexKeychain::save(fresh);
            return jsonResponse(400, R"({"error":"invalid_grant"})");
        }
        return jsonResponse(200, "{}");
    });
    // The refusal does not sign out: the keychain no longer holds the token this renewal started
    // from, so the fresh one is used.
    EXPECT_EQ(client.token(), "fresh");
    ASSERT_TRUE(YandexKeychain::load().has_value());
    EXPECT_EQ(YandexKeychain::load()->access, "fresh");

    // A renewal that ends after the user signed out does not sign them back in.
    storeToken("old", "ref", -10);
    server.setHandler([&](const HttpRequest& r) {
        if (r.path == "/token") {
            // The sign-out happens while the renewal is under way, and the late token is dropped.
            YandexKeychain::remove();
            return jsonResponse(200, R"({"access_token":"late","expires_in":3600})");
        }
        return jsonResponse(200, "{}");
    });
    EXPECT_EQ(failure([&] { client.token(); }).kind, Kind::notSignedIn);
    EXPECT_FALSE(YandexKeychain::load().has_value());

    // Two renewals at once: each finds the token it started from or leaves the other's in place.
    storeToken("old", "ref", -10);
    std::atomic<int> issued{0};
    server.setHandler([&](const HttpRequest& r) {
        if (r.path == "/token") {
            // The first /token request gets new tokens and every later one gets invalid_grant, as
            // a refresh token already spent once would.
            if (issued++ == 0)
                return jsonResponse(200, R"({"access_token":"first","refresh_token":"r1","expires_in":3600})");
            return jsonResponse(400, R"({"error":"invalid_grant"})");
        }
        return jsonResponse(200, "{}");
    });
    QString a, b;
    // Two threads call token() on the same client at once; whichever renewal loses must still end
    // with the winner's token.
    std::thread other([&] {
        try {
            a = client.token();
        } catch (const YandexDiskError& e) {
            a = e.description();
        }
    });
    try {
        b = client.token();
    } catch (const YandexDiskError& e) {
        b = e.description();
    }
    other.join();
    ASSERT_TRUE(YandexKeychain::load().has_value());
    EXPECT_EQ(YandexKeychain::load()->access, "first");
    EXPECT_EQ(a, "first");
    // Both callers get first, and the keychain holds it, whatever the order of the two renewals.
    EXPECT_EQ(b, "first");
}
