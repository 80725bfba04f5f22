#include "Fixture.h"
#include "Gate.h"
#include "TestHttpsServer.h"
#include "UiWait.h"
#include "Updates.h"

#include <QDir>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// A server whose certificate authority only the update check trusts, and the store lookup pointed
// at it, for the life of one test. Its requests end at a bound for a failing run, far past what a
// loaded machine needs: the check's own limit would fail a sound request on a busy two-core runner.
// A test of the limit sets its own after this.
struct Network {
    explicit Network(TestHttpsServer::Handler handler = {}) : server(std::move(handler)) {
        Updates::setExtraCertificates(server.authorities());
        // Not the shared settings file: suites run side by side.
        Updates::setAppStoreLookupBase(server.origin() + "/");
        Updates::setTimeoutForTests(30000);
    }
    ~Network() {
        Updates::setExtraCertificates({});
        Updates::setAppStoreLookupBase(std::nullopt);
        Updates::setTimeoutForTests(std::nullopt);
    }
    QUrl url(const QString& path) const { return QUrl(server.origin() + path); }
    TestHttpsServer server;
};

HttpResponse xml(const QByteArray& body) {
    return {200, body, {{"Content-Type", "application/rss+xml"}}};
}

QByteArray feed(const QByteArray& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><title>App</"
           "title>" +
           items + "</channel></rss>";
}

InstalledApp app(const QString& url, const QString& name, std::optional<QString> version,
                 const QString& bundleID = "org.example.app") {
    return {url, name, bundleID, version, 4096, std::nullopt};
}

} // namespace

TEST(Updates, VersionComparison) {
    struct Row {
        const char *a, *b;
        bool newer;
    };
    const Row rows[] = {
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.2.0", "1.2", false},
        {"1.2", "1.2.0", false},
        {"2.0 (1234)", "2.0", true},
        {"Version 1.5b2", "1.5.1", true},
        {"1.0", "1.0 beta", false},
        {"", "", false},
        {"v2", "1.9", true},
        {"2.0.0.0.0.1", "2", true},
        {"1.0 (beta)", "1.0", false},
        {"99999999999999999999.1", "1.0", false}, // a run too long for 64 bits is left out: 1
        {"1.٣", "1.2", false},                    // digits that are not ASCII are left out
        {"1.٣.5", "1.4", true},                   // …so this reads 1, 5
        {"1.٣.5", "1.5.1", false},
        {"0010", "9", true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Updates::isNewer(QString::fromUtf8(r.a), QString::fromUtf8(r.b)), r.newer)
            << r.a << " vs " << r.b;
}

TEST(Updates, PrereleaseWords) {
    struct Row {
        const char* v;
        bool pre;
    };
    const Row rows[] = {
        {"2.0b3", true},       {"1.0-rc.1", true},     {"3.1 Beta", true},      {"1.0a", true},
        {"5.0 dev2", true},    {"2.0 build 7", false}, {"devtools 1.2", false}, {"1.2", false},
        {"4.0-ALPHA", true},   {"1.0 preview", true},  {"nightly", true},       {"1.0 (beta)", true},
        {"2.0 stable", false}, {"abc", false},         {"1.0rc", true},         {"", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Updates::isPrerelease(QString::fromUtf8(r.v)), r.pre) << r.v;
}

TEST(Updates, SourceRawValues) {
    EXPECT_EQ(AppUpdate::rawValue(AppUpdate::Source::appStore), "App Store");
    EXPECT_EQ(AppUpdate::rawValue(AppUpdate::Source::sparkle), "Сайт разработчика");
    EXPECT_EQ(AppUpdate::fromRawValue("App Store"), AppUpdate::Source::appStore);
    EXPECT_EQ(AppUpdate::fromRawValue("Сайт разработчика"), AppUpdate::Source::sparkle);
    EXPECT_EQ(AppUpdate::fromRawValue("app store"), std::nullopt);
}

TEST(Updates, AppcastItemsVersionsChannelsAndLinks) {
    const auto cast = Updates::parseAppcast(feed(
        // Short version in the enclosure wins over the build; the second https enclosure's url wins.
        "<item><title>2.1</title><enclosure url=\"https://e.org/a.zip\" sparkle:version=\"210\" "
        "sparkle:shortVersionString=\"2.1\"/><enclosure url=\"https://e.org/b.zip\"/></item>"
        // A beta channel; an http link is not taken.
        "<item><sparkle:channel>beta</sparkle:channel><enclosure url=\"http://e.org/c.zip\" "
        "sparkle:version=\"3.0\"/></item>"
        // Version only as an element; of several build versions the first counts.
        "<item><sparkle:version> 1.9 </sparkle:version><sparkle:version>1.8</sparkle:version></item>"
        // Element short version after an enclosure build version: the short one wins.
        "<item><enclosure sparkle:version=\"500\" url=\"ftp://x\"/><sparkle:shortVersionString>5.0"
        "</sparkle:shortVersionString></item>"
        // No version at all: not an item.
        "<item><title>none</title><enclosure url=\"https://e.org/n.zip\"/></item>"
        // CDATA is not read as text.
        "<item><sparkle:version><![CDATA[7.0]]></sparkle:version></item>"
        // Names are compared exactly: another letter case is another element.
        "<item><Sparkle:Version>8.0</Sparkle:Version><enclosure sparkle:version=\"\"/></item>"));
    EXPECT_TRUE(cast.ok);
    EXPECT_EQ(cast.items, (QList<Updates::AppcastItem>{{"2.1", QUrl("https://e.org/b.zip"), ""},
                                                       {"3.0", std::nullopt, "beta"},
                                                       {"1.9", std::nullopt, ""},
                                                       {"5.0", std::nullopt, ""}}));
    // A parse error keeps what was finished before it.
    const auto broken =
        Updates::parseAppcast(feed("<item><sparkle:version>1.0</sparkle:version></item><item><x>"));
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.items.size(), 1);
    // Entity expansion stays bounded.
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i < 10; ++i)
        laughs +=
            "<!ENTITY lol" + QByteArray::number(i) + " \"" +
            QByteArray("&lol" + (i == 1 ? QByteArray() : QByteArray::number(i - 1)) + ";").repeated(10) +
            "\">";
    laughs += "]><rss><channel><item><sparkle:version>&lol9;</sparkle:version></item></channel></rss>";
    const auto bomb = Updates::parseAppcast(laughs);
    EXPECT_TRUE(bomb.items.isEmpty() || bomb.items[0].version.size() < 10'000'000);
    EXPECT_TRUE(Updates::parseAppcast("").items.isEmpty());
    EXPECT_FALSE(Updates::parseAppcast("not xml at all").ok);
}

TEST(Updates, FeedGivesTheNewestReleaseWithoutChannel) {
    Network net([](const HttpRequest& r) -> HttpResponse {
        if (r.path == "/feed")
            return xml(feed(
                "<item><enclosure sparkle:shortVersionString=\"2.0\" url=\"https://d.org/2.zip\"/></item>"
                "<item><enclosure sparkle:shortVersionString=\"3.0\" url=\"https://d.org/3.zip\"/>"
                "<sparkle:channel>beta</sparkle:channel></item>"
                "<item><enclosure sparkle:shortVersionString=\"2.5b1\"/></item>"
                "<item><enclosure sparkle:shortVersionString=\"2.1\" url=\"https://d.org/21.zip\"/></item>"
                "<item><enclosure sparkle:shortVersionString=\"2.1.0\" url=\"https://d.org/210.zip\"/>"
                "</item>"));
        if (r.path == "/pre") return xml(feed("<item><sparkle:version>3.0 beta</sparkle:version></item>"));
        if (r.path == "/broken")
            return xml(feed("<item><sparkle:version>1.4</sparkle:version></item><item><sparkle:vers"));
        if (r.path == "/missing") return {404, "<rss/>", {}};
        if (r.path == "/big")
            return xml(feed("<item><sparkle:version>1.0</sparkle:version></item>") +
                       QByteArray(5 * 1024 * 1024, ' '));
        if (r.path == "/to-https") return {302, "", {{"Location", "/feed"}}};
        if (r.path == "/to-http") return {302, "", {{"Location", "http://127.0.0.1:1/feed"}}};
        return {200, "garbage", {}};
    });
    EXPECT_EQ(Updates::sparkleVersion(net.url("/feed")),
              (Updates::Found{"2.1", QUrl("https://d.org/21.zip")}));
    EXPECT_EQ(Updates::sparkleVersion(net.url("/pre")), std::nullopt);
    EXPECT_EQ(Updates::sparkleVersion(net.url("/broken")), (Updates::Found{"1.4", std::nullopt}));
    EXPECT_EQ(Updates::sparkleVersion(net.url("/missing")), std::nullopt);
    EXPECT_EQ(Updates::sparkleVersion(net.url("/other")), std::nullopt);
    EXPECT_EQ(Updates::sparkleVersion(net.url("/to-https")),
              (Updates::Found{"2.1", QUrl("https://d.org/21.zip")}));
    EXPECT_EQ(Updates::sparkleVersion(net.url("/to-http")), std::nullopt);
    // A body past the cap is not read: its first part would pass for the whole.
    std::optional<Updates::Failure> tooLarge;
    EXPECT_EQ(Updates::fetch(net.url("/big"), &tooLarge), std::nullopt);
    EXPECT_EQ(tooLarge, Updates::Failure::tooLarge);
    // Only https is fetched.
    EXPECT_EQ(Updates::fetch(QUrl("http://127.0.0.1:1/feed")), std::nullopt);
    EXPECT_EQ(Updates::fetch(QUrl("file:///etc/passwd")), std::nullopt);
    for (const HttpRequest& r : net.server.requests())
        EXPECT_EQ(r.headers.value("user-agent"), "Vesmund");
}

TEST(Updates, StoreLookupTriesRuThenUs) {
    Network net([](const HttpRequest& r) -> HttpResponse {
        const QString id = r.queryValue("bundleId"), country = r.queryValue("country");
        if (r.path != "/lookup") return {404, "", {}};
        if (id == "org.example.us") {
            if (country == "ru") return jsonResponse(200, R"({"resultCount":0,"results":[]})");
            return jsonResponse(200, R"({"results":[{"version":"4.2","trackId":123456789}]})");
        }
        if (id == "org.example.ru") return jsonResponse(200, R"({"results":[{"version":"1.1"}]})");
        if (id == "org.example.types") {
            if (country == "ru") return jsonResponse(200, R"({"results":[{"version":5,"trackId":1}]})");
            return jsonResponse(200, R"({"results":[{"version":"5.0","trackId":"12"}]})");
        }
        if (id == "a&b=c#d +e") return jsonResponse(200, R"({"results":[{"version":"9","trackId":7}]})");
        if (id == "org.example.error") return {500, R"({"results":[{"version":"1.0"}]})", {}};
        if (id == "org.example.shape")
            return jsonResponse(200, country == "ru" ? "[1]" : R"({"results":[3]})");
        return {200, "not json", {}};
    });
    EXPECT_EQ(Updates::appStoreVersion("org.example.us"),
              (Updates::Found{"4.2", QUrl("https://apps.apple.com/app/id123456789")}));
    EXPECT_EQ(Updates::appStoreVersion("org.example.ru"), (Updates::Found{"1.1", std::nullopt}));
    EXPECT_EQ(Updates::appStoreVersion("org.example.types"), (Updates::Found{"5.0", std::nullopt}));
    EXPECT_EQ(Updates::appStoreVersion("org.example.error"), std::nullopt);
    EXPECT_EQ(Updates::appStoreVersion("org.example.shape"), std::nullopt);
    EXPECT_EQ(Updates::appStoreVersion("org.example.none"), std::nullopt);
    // The identifier travels as one query value whatever it holds.
    EXPECT_EQ(Updates::appStoreVersion("a&b=c#d +e"),
              (Updates::Found{"9", QUrl("https://apps.apple.com/app/id7")}));
    QStringList asked;
    for (const HttpRequest& r : net.server.requests()) {
        EXPECT_EQ(r.queryNames(), (QList<QByteArray>{"bundleId", "country"}));
        if (r.queryValue("bundleId") == "org.example.us") asked << r.queryValue("country");
    }
    EXPECT_EQ(asked, (QStringList{"ru", "us"}));
}

TEST(Updates, ServerThatNeverAnswersEndsAtTheLimit) {
    Network net([](const HttpRequest&) { return HttpResponse{200, "", {}, true}; });
    Updates::setTimeoutForTests(600);
    std::optional<Updates::Failure> why;
    EXPECT_EQ(Updates::fetch(net.url("/feed"), &why), std::nullopt);
    EXPECT_EQ(why, Updates::Failure::timedOut);
    Updates::setTimeoutForTests(std::nullopt);
}

// Requests that fail are told apart from applications that report no version: the check says how
// many could not be asked and why, never that they are up to date.
TEST(Updates, FailedRequestsAreCountedWithTheirReason) {
    Fixture fx;
    Network net([](const HttpRequest& r) -> HttpResponse {
        const QByteArray good =
            feed("<item><enclosure sparkle:shortVersionString=\"2.0\" url=\"https://d.org/2.zip\"/></item>");
        if (r.path == "/good") return xml(good);
        if (r.path == "/error") return {500, "oops", {}};
        if (r.path == "/cut") {
            HttpResponse a = xml(good);
            a.cutAfter = a.body.size() / 2;
            return a;
        }
        if (r.path == "/chunks") {
            HttpResponse a = xml(good);
            a.chunked = true;
            a.cutAfter = a.body.size() / 2;
            return a;
        }
        if (r.path == "/lookup") return jsonResponse(200, R"({"results":[]})");
        return {404, "", {}};
    });
    struct Row {
        const char* path;
        std::optional<Updates::Failure> failure;
    };
    const QString refused = "https://127.0.0.1:1/feed"; // nothing listens on port 1
    const Row rows[] = {
        {"/good", std::nullopt},
        {"/error", Updates::Failure::serverError},
        {"/missing", Updates::Failure::serverError},
        {"/cut", Updates::Failure::cutShort},
        {"/chunks", Updates::Failure::cutShort},
    };
    for (const Row& row : rows) {
        std::optional<Updates::Failure> why;
        const auto found = Updates::sparkleVersion(net.url(row.path), &why);
        EXPECT_EQ(found.has_value(), !row.failure) << row.path;
        EXPECT_EQ(why, row.failure) << row.path;
    }
    std::optional<Updates::Failure> why;
    EXPECT_EQ(Updates::sparkleVersion(QUrl(refused), &why), std::nullopt);
    EXPECT_EQ(why, Updates::Failure::noNetwork);
    // Not found in the store is no failure; a store that cannot be reached is.
    EXPECT_EQ(Updates::appStoreVersion("org.example.none", &why), std::nullopt);
    EXPECT_EQ(why, std::nullopt);
    Updates::setAppStoreLookupBase("https://127.0.0.1:1");
    EXPECT_EQ(Updates::appStoreVersion("org.example.none", &why), std::nullopt);
    EXPECT_EQ(why, Updates::Failure::noNetwork);

    // The whole check: without a network every application is counted as not checked, with why.
    auto bundle = [&](const QString& name, const QString& feedUrl, bool receipt = false) {
        const QString path = fx.rootPath("/Applications/" + name + ".app");
        Fixture::makeApp(path, "org.example." + name.toLower(), {{"SUFeedURL", feedUrl}});
        if (receipt) Fixture::writeFile(path + "/Contents/_MASReceipt/receipt", QByteArray("r"));
        return app(path, name, "1.0", "org.example." + name.toLower());
    };
    const QList<InstalledApp> offline{bundle("A", refused), bundle("B", refused), bundle("S", refused, true),
                                      bundle("N", "not a url at all")};
    ScanProgress progress;
    const Updates::CheckResult none = Updates::check(offline, progress);
    EXPECT_TRUE(none.updates.isEmpty());
    EXPECT_EQ(none.checked, 0);
    EXPECT_EQ(none.failed, 3);
    EXPECT_EQ(none.unknown, 1);
    EXPECT_EQ(none.failure, Updates::Failure::noNetwork);
    EXPECT_EQ(Updates::failureText(*none.failure),
              "Нет связи с сервером: проверьте интернет и нажмите «Проверить ещё раз».");
    const QList<InstalledApp> mixed{bundle("G", net.server.origin() + "/good"),
                                    bundle("E1", net.server.origin() + "/error"),
                                    bundle("E2", net.server.origin() + "/missing"),
                                    bundle("C", net.server.origin() + "/cut")};
    const Updates::CheckResult some = Updates::check(mixed, progress);
    EXPECT_EQ(some.updates.size(), 1);
    EXPECT_EQ(some.checked, 1);
    EXPECT_EQ(some.failed, 3);
    EXPECT_EQ(some.unknown, 0);
    EXPECT_EQ(some.failure, Updates::Failure::serverError);
    Updates::setTimeoutForTests(std::nullopt);
}

TEST(Updates, WholeCheckCountsAndSortsByName) {
    Fixture fx;
    Network net([](const HttpRequest& r) -> HttpResponse {
        if (r.path == "/lookup") {
            if (r.queryValue("bundleId") == "org.example.store")
                return jsonResponse(200, R"({"results":[{"version":"3.0","trackId":42}]})");
            return jsonResponse(200, R"({"results":[]})");
        }
        if (r.path == "/zeta")
            return xml(
                feed("<item><enclosure sparkle:shortVersionString=\"1.10\" url=\"https://z/1\"/></item>"));
        if (r.path == "/same") return xml(feed("<item><sparkle:version>1.2.0</sparkle:version></item>"));
        if (r.path == "/alpha") return xml(feed("<item><sparkle:version>2.0</sparkle:version></item>"));
        return {404, "", {}};
    });
    auto bundle = [&](const QString& name, const QVariantMap& info, bool receipt = false) {
        const QString path = fx.rootPath("/Applications/" + name + ".app");
        Fixture::makeApp(path, "org.example." + name.toLower(), info);
        if (receipt) Fixture::writeFile(path + "/Contents/_MASReceipt/receipt", QByteArray("r"));
        return path;
    };
    const QString zeta = bundle("Zeta", {{"SUFeedURL", net.server.origin() + "/zeta"}});
    const QString store = bundle("Store", {{"SUFeedURL", net.server.origin() + "/storefeed"}}, true);
    const QString lost = bundle("Lost", {}, true);
    const QString same = bundle("Same", {{"SUFeedURL", net.server.origin() + "/same"}});
    const QString plain = bundle("Plain", {{"SUFeedURL", "http://127.0.0.1:1/x"}});
    const QString bad = bundle("Bad", {{"SUFeedURL", 5}});
    const QString alpha = bundle("alpha", {{"SUFeedURL", net.server.origin() + "/alpha"}});
    const QString noVersion = bundle("NoVersion", {{"SUFeedURL", net.server.origin() + "/alpha"}});
    const QList<InstalledApp> apps{
        app(zeta, "Zeta", "1.9"),
        app(store, "Store", "2.5", "org.example.store"),
        app(lost, "Lost", "1.0", "org.example.lost"),
        app(same, "Same", "1.2"),
        app(plain, "Plain", "1.0"),
        app(bad, "Bad", "1.0"),
        app(alpha, "alpha", "1.0"),
        app(noVersion, "NoVersion", std::nullopt),
    };
    ScanProgress progress;
    const Updates::CheckResult result = Updates::check(apps, progress);
    EXPECT_EQ(result.updates,
              (QList<AppUpdate>{
                  {alpha, "alpha", "1.0", "2.0", AppUpdate::Source::sparkle, std::nullopt},
                  {store, "Store", "2.5", "3.0", AppUpdate::Source::appStore,
                   QUrl("https://apps.apple.com/app/id42")},
                  {zeta, "Zeta", "1.9", "1.10", AppUpdate::Source::sparkle, QUrl("https://z/1")},
              }));
    EXPECT_EQ(result.checked, 4); // Zeta, Store, Same, alpha
    EXPECT_EQ(result.unknown, 4); // Lost (its feed is never asked), Plain, Bad, NoVersion
    EXPECT_EQ(progress.files(), 8);
    EXPECT_EQ(progress.phase(), "Сверяю версии…");
    for (const HttpRequest& r : net.server.requests())
        EXPECT_NE(r.path, "/storefeed") << "a store application's feed is never asked";
    EXPECT_EQ(Updates::check(QList<InstalledApp>{}, progress), (Updates::CheckResult{}));
}

// Servers that cut, drip or lie: each feed and store answer either gives what a whole, readable
// reply says or counts as failed with its reason; none is taken in part or passed off as "no version".
TEST(Updates, HostileServersAreFailuresWithTheirReason) {
    using F = Updates::Failure;
    const QByteArray good =
        feed("<item><enclosure sparkle:shortVersionString=\"2.0\" url=\"https://d.org/2.zip\"/></item>");
    const Updates::Found two{"2.0", QUrl("https://d.org/2.zip")};
    const QByteArray absurd = QByteArray("9.").repeated(5000); // 10 000 characters, each part a number
    const auto header = [](HttpResponse r, const QByteArray& name, const QByteArray& value) {
        r.headers << qMakePair(name, value);
        return r;
    };
    const auto cut = [](HttpResponse r, bool chunked) {
        r.chunked = chunked;
        r.cutAfter = 0; // right after the header
        return r;
    };
    HttpResponse drip = xml(good + QByteArray(100000, ' '));
    drip.dripMs = 100;
    HttpResponse dripHead = drip;
    dripHead.dripHead = true;
    // A zlib stream, as "deflate" sends it: a feed and a mebibyte of spaces in a few kilobytes.
    const QByteArray bomb = qCompress(good + QByteArray(1024 * 1024, ' '), 9).mid(4);
    const QByteArray atCap = "https://d.org/" + QByteArray(Updates::maxLinkLength - 18, 'a') + ".zip";
    const QByteArray huge = "https://d.org/" + QByteArray(3 * 1024 * 1024, 'a') + ".zip";
    EXPECT_EQ(atCap.size(), Updates::maxLinkLength);
    QByteArray many;
    for (int i = 0; i < 5000; ++i)
        many +=
            "<item><sparkle:version>1." + QByteArray::number(i * 7919 % 5000) + "</sparkle:version></item>";
    struct Row {
        QByteArray path;
        HttpResponse answer;
        std::optional<Updates::Found> found;
        std::optional<F> failure;
        int limitMs = 30000; // a bound for a failing run, far past what a loaded machine needs
    };
    QString elsewhere; // the same server under another host name
    const QList<Row> rows{
        {"/cut-after-headers", cut(xml(good), false), {}, F::cutShort},
        {"/chunks-cut-after-headers", cut(xml(good), true), {}, F::cutShort},
        {"/longer-than-sent",
         header(xml(good), "Content-Length", QByteArray::number(good.size() + 1000)),
         {},
         F::cutShort},
        {"/shorter-than-sent", header(xml(good), "Content-Length", "40"), {}, F::unreadable},
        // A byte at a time, well inside the pause limit, never done: the whole exchange's limit ends it.
        {"/drip", drip, {}, F::timedOut, 600},
        {"/drip-head", dripHead, {}, F::timedOut, 600},
        {"/huge", xml(good + QByteArray(Updates::bodyCap + 1024 * 1024, ' ')), {}, F::tooLarge},
        // A chunk that says it holds nearly all that 64 bits count, after one that held something.
        {"/chunk-past-every-cap",
         header(xml("5\r\n<rss>\r\n7ffffffffffffffb\r\n" + QByteArray(100000, ' ')), "Transfer-Encoding",
                "chunked"),
         {},
         F::tooLarge},
        // Compressed though not asked for: taken as sent, never inflated.
        {"/bomb", header(xml(bomb), "Content-Encoding", "deflate"), {}, F::unreadable},
        {"/html",
         {200,
          "<!DOCTYPE html><html><head><meta charset=utf-8><title>502</title></head><body>Bad gateway<br>"
          "</body></html>",
          {{"Content-Type", "text/html"}}},
         {},
         F::unreadable},
        {"/xhtml", {200, "<html><body><h1>Not Found</h1></body></html>", {}}, {}, F::unreadable},
        {"/empty", xml(""), {}, F::unreadable},
        {"/no-items", xml(feed("")), {}, {}}, // a feed with nothing in it: no version, and no failure
        {"/truncated", xml(good.left(good.indexOf("url="))), {}, F::unreadable},
        {"/loop", {302, "", {{"Location", "/loop"}}}, {}, F::serverError},
        {"/to-http", {302, "", {{"Location", "http://127.0.0.1:1/feed"}}}, {}, F::insecure},
        {"/to-file", {302, "", {{"Location", "file:///etc/hostname"}}}, {}, F::insecure},
        {"/elsewhere", {302, "", {{"Location", "(elsewhere)"}}}, two, {}},
        // Values no real feed holds: a 10 000-character version is no version; sizes and dates are not read.
        {"/absurd",
         xml(feed("<item><sparkle:version>" + absurd +
                  "</sparkle:version></item>"
                  "<item><pubDate>Sat, 01 Jan 99999 00:00:00 +0000</pubDate><enclosure length=\"-5\" "
                  "sparkle:shortVersionString=\"2.0\" url=\"https://d.org/2.zip\"/></item>")),
         two,
         {}},
        {"/only-absurd", xml(feed("<item><sparkle:version>" + absurd + "</sparkle:version></item>")), {}, {}},
        // Download links as long as addresses go are taken; one of megabytes is no link, and leaves the
        // item's link as it was.
        {"/link-at-the-cap",
         xml(feed("<item><enclosure sparkle:shortVersionString=\"2.0\" url=\"" + atCap + "\"/></item>")),
         Updates::Found{"2.0", QUrl(QString::fromLatin1(atCap))},
         {}},
        {"/megabyte-link",
         xml(feed("<item><enclosure sparkle:shortVersionString=\"2.0\" url=\"" + huge + "\"/></item>")),
         Updates::Found{"2.0", std::nullopt},
         {}},
        {"/megabyte-link-after-one",
         xml(feed("<item><enclosure sparkle:shortVersionString=\"2.0\" url=\"https://d.org/2.zip\"/>"
                  "<enclosure url=\"" +
                  huge + "\"/></item>")),
         two,
         {}},
        {"/thousands", xml(feed(many)), Updates::Found{"1.4999", std::nullopt}, {}},
    };
    Network net([&](const HttpRequest& r) -> HttpResponse {
        if (r.path == "/lookup") {
            const QString id = r.queryValue("bundleId"), country = r.queryValue("country");
            if (id == "html") return {200, "<html><body>Service unavailable</body></html>", {}};
            if (id == "huge")
                return jsonResponse(200, R"({"results":[{"version":"2.0","notes":")" +
                                             QByteArray(Updates::bodyCap, 'x') + "\"}]}");
            if (id == "absurd") return jsonResponse(200, R"({"results":[{"version":")" + absurd + "\"}]}");
            if (id == "odd-values")
                return jsonResponse(200, R"({"results":[{"version":"2.0","trackId":-5,"fileSizeBytes":"-5",)"
                                         R"("currentVersionReleaseDate":"99999-01-01T00:00:00Z"}]})");
            if (id == "shape-then-found")
                return jsonResponse(200, country == "ru" ? R"({"results":3})"
                                                         : R"({"results":[{"version":"2.0"}]})");
            if (id == "html-then-none")
                return country == "ru" ? HttpResponse{200, "<html/>", {}}
                                       : jsonResponse(200, R"({"results":[]})");
            return jsonResponse(200, R"({"resultCount":0,"results":[]})");
        }
        if (r.path == "/feed") return xml(good);
        for (const Row& row : rows)
            if (row.path == r.path) {
                HttpResponse a = row.answer;
                for (auto& [k, v] : a.headers)
                    if (v == "(elsewhere)") v = (elsewhere + "/feed").toUtf8();
                return a;
            }
        return {404, "", {}};
    });
    elsewhere = net.server.origin().replace("127.0.0.1", "localhost");
    for (const Row& row : rows) {
        Updates::setTimeoutForTests(row.limitMs);
        std::optional<F> why;
        EXPECT_EQ(Updates::sparkleVersion(net.url(row.path), &why), row.found) << row.path.constData();
        EXPECT_EQ(why, row.failure) << row.path.constData();
    }
    // A server whose certificate no trusted authority signed.
    TestHttpsServer stranger([&](const HttpRequest&) { return xml(good); });
    std::optional<F> refused;
    EXPECT_EQ(Updates::sparkleVersion(QUrl(stranger.origin() + "/feed"), &refused), std::nullopt);
    EXPECT_EQ(refused, F::insecure);
    Updates::setTimeoutForTests(30000);
    struct StoreRow {
        const char* id;
        std::optional<Updates::Found> found;
        std::optional<F> failure;
    };
    const StoreRow store[] = {
        {"html", {}, F::unreadable},
        {"huge", {}, F::tooLarge},
        {"absurd", {}, F::unreadable},
        {"odd-values", Updates::Found{"2.0", std::nullopt}, {}},
        {"shape-then-found", Updates::Found{"2.0", std::nullopt}, {}},
        {"html-then-none", {}, F::unreadable}, // the first country's answer was lost: the store may know it
        {"unknown", {}, {}},
    };
    for (const StoreRow& row : store) {
        std::optional<F> why;
        EXPECT_EQ(Updates::appStoreVersion(row.id, &why), row.found) << row.id;
        EXPECT_EQ(why, row.failure) << row.id;
    }
    Updates::setTimeoutForTests(std::nullopt);
    EXPECT_EQ(Updates::failureText(F::tooLarge), "Сервер прислал слишком большой ответ.");
    EXPECT_EQ(Updates::failureText(F::unreadable), "Сервер прислал ответ, который не удалось прочитать.");
}

// A server whose header never ends is told as one whose reply is too large, as soon as the header
// passes what any real one holds: the check neither waits for its limit of time nor keeps what it
// took, however fast the server sends.
TEST(Updates, AHeaderWithoutEndIsTooLargeAndLittleOfItIsTaken) {
    using E = HttpResponse::Endless;
    struct Row {
        QByteArray path;
        E kind;
    };
    const Row rows[] = {{"/lines", E::headerLines}, {"/one-line", E::oneHeader}, {"/status", E::statusLine}};
    Network net([&](const HttpRequest& r) {
        HttpResponse a = xml("");
        for (const Row& row : rows)
            if (row.path == r.path) a.endlessHead = row.kind;
        return a;
    });
    for (const Row& row : rows) {
        const qint64 before = net.server.endlessBytesSent();
        std::optional<Updates::Failure> why;
        EXPECT_EQ(Updates::sparkleVersion(net.url(row.path), &why), std::nullopt) << row.path.constData();
        EXPECT_EQ(why, Updates::Failure::tooLarge) << row.path.constData();
        // What the client took, with what the sockets between hold: a few megabytes at most.
        EXPECT_LT(net.server.endlessBytesSent() - before, 64LL * 1024 * 1024) << row.path.constData();
    }
}

// A check whose answer no one will read (its window closed, the program quitting) asks no further
// source once it is cancelled, and the requests already out end at once: slow servers no longer hold
// a quitting process for their time-outs.
TEST(Updates, ACancelledCheckAsksNoFurtherSource) {
    Fixture fx;
    auto gate = std::make_shared<Gate>();
    Network net([gate](const HttpRequest&) {
        gate->wait(); // holds the server, and with it every request out, until the test opens it
        return xml(feed("<item><sparkle:version>2.0</sparkle:version></item>"));
    });
    QList<InstalledApp> apps;
    for (int i = 0; i < 3 * Updates::parallelRequests; ++i) {
        const QString name = "App" + QString::number(i);
        const QString path = fx.rootPath("/Applications/" + name + ".app");
        Fixture::makeApp(path, "org.example.app" + QString::number(i),
                         {{"SUFeedURL", net.server.origin() + "/feed"}});
        apps << app(path, name, "1.0");
    }
    // Far longer than the wait below: the requests out must end because of the cancel, not their limit.
    Updates::setTimeoutForTests(10 * 60 * 1000);
    ScanProgress progress;
    Updates::CheckResult result;
    std::atomic<bool> ended{false};
    std::thread check([&] {
        result = Updates::check(apps, progress);
        ended = true;
    });
    const bool asked = waitFor([&] { return net.server.requestCount() > 0; });
    progress.cancel();
    const bool endedWhileHeld = waitFor([&] { return ended.load(); });
    gate->release();
    check.join();
    Updates::setTimeoutForTests(std::nullopt);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(endedWhileHeld) << "the requests out waited for their servers after the cancel";
    EXPECT_LE(net.server.requestCount(), Updates::parallelRequests);
    // A request ended by the cancel is no failure: its application is simply not known.
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.checked, 0);
    EXPECT_EQ(result.unknown, apps.size());
}

// An Info.plist whose short version is empty or blank says no version: the application is not
// asked about and counts among those that do not tell their version, never as one whose feed has
// a newer version (every version read as newer than nothing).
TEST(Updates, AnEmptyInstalledVersionIsNoVersion) {
    Fixture fx;
    Network net([](const HttpRequest&) -> HttpResponse {
        return xml(feed("<item><enclosure sparkle:shortVersionString=\"1.0\" url=\"https://z/1\"/></item>"));
    });
    for (const QString& version : {QString(), QStringLiteral("   "), QStringLiteral("\n\t")}) {
        SCOPED_TRACE(version.toStdString());
        const QString path = fx.rootPath("/Applications/Blank.app");
        Fixture::makeApp(path, "org.example.blank", {{"SUFeedURL", net.server.origin() + "/feed"}});
        ScanProgress progress;
        const Updates::CheckResult result = Updates::check({app(path, "Blank", version)}, progress);
        EXPECT_TRUE(result.updates.isEmpty());
        EXPECT_EQ(result.checked, 0);
        EXPECT_EQ(result.unknown, 1);
    }
    EXPECT_TRUE(net.server.requests().isEmpty());
}

// A source that names a version of blanks names none: the application is not counted as compared and
// up to date on its word. A blank release of a feed leaves the feed's other releases to count.
TEST(Updates, ABlankVersionFromTheSourceIsNoVersion) {
    Fixture fx;
    Network net([](const HttpRequest& r) -> HttpResponse {
        const QString id = r.queryValue("bundleId");
        if (r.path == "/lookup")
            return jsonResponse(200, id == "org.example.store-blank" ? R"({"results":[{"version":"  ","trackId":7}]})"
                                                                     : R"({"results":[{"version":"\n\t"}]})");
        if (r.path == "/blank")
            return xml(feed("<item><enclosure sparkle:shortVersionString=\"  \" url=\"https://d.org/x.zip\"/></item>"));
        if (r.path == "/blank-element")
            return xml(feed("<item><enclosure sparkle:version=\" \t \"/></item>"));
        if (r.path == "/blank-then-real")
            return xml(feed("<item><enclosure sparkle:shortVersionString=\" \"/></item>"
                            "<item><enclosure sparkle:shortVersionString=\"0.9\" url=\"https://d.org/09.zip\"/></item>"));
        return {404, "", {}};
    });
    struct Row {
        const char* name;
        bool store;
        const char* feedPath;
        bool compared;
    };
    const Row rows[] = {
        {"store-blank", true, "", false},
        {"store-breaks", true, "", false},
        {"feed-blank", false, "/blank", false},
        {"feed-blank-build", false, "/blank-element", false},
        {"feed-blank-then-real", false, "/blank-then-real", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = fx.rootPath(QStringLiteral("/Applications/") + row.name + ".app");
        Fixture::makeApp(path, QStringLiteral("org.example.") + row.name,
                         row.store ? QVariantMap{} : QVariantMap{{"SUFeedURL", net.server.origin() + row.feedPath}});
        if (row.store) Fixture::writeFile(path + "/Contents/_MASReceipt/receipt", "r");
        const auto [compared, update] =
            Updates::check(app(path, row.name, QStringLiteral("1.0"), QStringLiteral("org.example.") + row.name));
        EXPECT_EQ(compared, row.compared);
        EXPECT_EQ(update, std::nullopt);
    }
}

// Each application that could not be asked keeps its own reason: a store that refused the
// connection, a feed that never answered and a feed that answered with an error are three reasons,
// not the most frequent one for all.
TEST(Updates, EachFailedSourceKeepsItsOwnReason) {
    Fixture fx;
    Network net([](const HttpRequest& r) -> HttpResponse {
        if (r.path == "/error") return {500, "oops", {}};
        return HttpResponse{200, "", {}, true}; // never answers
    });
    Updates::setAppStoreLookupBase("https://127.0.0.1:1"); // nothing listens on port 1
    Updates::setTimeoutForTests(600);
    auto bundle = [&](const QString& name, const QString& feedUrl, bool receipt = false) {
        const QString path = fx.rootPath("/Applications/" + name + ".app");
        Fixture::makeApp(path, "org.example." + name.toLower(), {{"SUFeedURL", feedUrl}});
        if (receipt) Fixture::writeFile(path + "/Contents/_MASReceipt/receipt", QByteArray("r"));
        return app(path, name, "1.0", "org.example." + name.toLower());
    };
    const QList<InstalledApp> apps{bundle("Timer", net.server.origin() + "/slow"),
                                   bundle("Store", net.server.origin() + "/never", true),
                                   bundle("Broken", net.server.origin() + "/error")};
    ScanProgress progress;
    const Updates::CheckResult result = Updates::check(apps, progress);
    EXPECT_EQ(result.failed, 3);
    using F = Updates::Failure;
    using S = AppUpdate::Source;
    EXPECT_EQ(result.failures, (QList<Updates::FailedCheck>{{"Broken", S::sparkle, F::serverError},
                                                            {"Store", S::appStore, F::noNetwork},
                                                            {"Timer", S::sparkle, F::timedOut}}));
    EXPECT_EQ(Updates::failedCheckText(result.failures[0]),
              QStringLiteral("Broken (Сайт разработчика): Сервер ответил ошибкой."));
    EXPECT_EQ(Updates::failedCheckText(result.failures[1]), QStringLiteral("Store (App Store): Нет связи с сервером."));
    EXPECT_EQ(Updates::failedCheckText(result.failures[2]),
              QStringLiteral("Timer (Сайт разработчика): Сервер не ответил вовремя."));
}

// The counter of a whole check counts the applications checked, not the bundles listed and then the
// applications again.
TEST(Updates, TheCounterCountsTheApplicationsChecked) {
    Fixture fx;
    for (const char* name : {"One", "Two", "Three"})
        Fixture::makeApp(fx.rootPath(QStringLiteral("/Applications/") + name + ".app"),
                         QStringLiteral("org.example.") + name, {{"CFBundleShortVersionString", "1.0"}});
    ScanProgress progress;
    const Updates::CheckResult result = Updates::check(progress);
    EXPECT_EQ(result.unknown, 3);
    EXPECT_EQ(progress.files(), 3);
    EXPECT_EQ(progress.phase(), "Сверяю версии…");
}
