/*
 * Finds which installed applications have a newer version. An application with a store receipt is
 * looked up in the store for two countries in turn; any other one is checked through the feed
 * address in its Info.plist, whose newest stable release is chosen. Both go through `fetch`, an
 * HTTPS-only GET bounded in time and size that maps each transfer outcome to a `Failure`.
 * `check(apps, progress)` runs the per-application `check` on a thread pool and folds the answers
 * into counts, updates and failures, each list sorted by name. The test overrides (timeout, lookup
 * base, extra certificates) live in one mutex-guarded set of globals read at each request.
 */
#include "Updates.h"

#include "Platform/HttpTransfer.h"
#include "Platform/Plist.h"
#include "Platform/SystemPaths.h"

#include <QCollator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QSettings>
#include <QThreadPool>
#include <QUrlQuery>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

// MARK: AppUpdate

QString AppUpdate::rawValue(Source source) {
    // `fromRawValue` accepts exactly these two texts, so a change to either label must be made
    // there as well.
    return source == Source::appStore ? QStringLiteral("App Store") : QStringLiteral("Сайт разработчика");
}

std::optional<AppUpdate::Source> AppUpdate::fromRawValue(const QString& raw) {
    if (raw == QLatin1String("App Store")) return Source::appStore;
    if (raw == QStringLiteral("Сайт разработчика")) return Source::sparkle;
    return std::nullopt;
}

namespace Updates {

namespace {

// Despite its name this mutex guards all four overrides below, not only the certificates.
std::mutex certificatesLock;
QList<QSslCertificate> extraCertificates;
std::optional<QString> lookupOverride;
std::optional<int> timeoutOverride;

// The test override, when set, replaces `timeoutMs` (10000) for every later request of the
// process.
int currentTimeout() {
    std::lock_guard g(certificatesLock);
    return timeoutOverride.value_or(timeoutMs);
}

// Asked in this order; the first country whose reply names a version ends the search.
const char* const kCountries[] = {"ru", "us"};
constexpr const char* kLookupDefault = "https://itunes.apple.com";
constexpr const char* kStorePageHost = "apps.apple.com";

} // namespace

void setExtraCertificates(const QList<QSslCertificate>& certificates) {
    std::lock_guard g(certificatesLock);
    extraCertificates = certificates;
}

void setTimeoutForTests(const std::optional<int>& ms) {
    std::lock_guard g(certificatesLock);
    timeoutOverride = ms;
}

void setAppStoreLookupBase(const std::optional<QString>& base) {
    std::lock_guard g(certificatesLock);
    lookupOverride = base;
}

QString appStoreLookupBase() {
    std::optional<QString> override;
    {
        std::lock_guard g(certificatesLock);
        override = lookupOverride;
    }
    const QVariant v =
        override ? QVariant(*override) : QSettings().value(QStringLiteral("updates/appStoreLookup"));
    QString s = v.typeId() == QMetaType::QString ? v.toString().trimmed() : QString();
    if (s.isEmpty()) s = QLatin1String(kLookupDefault);
    while (s.endsWith(u'/'))
        s.chop(1);
    return s;
}

// MARK: Network

QString failureText(Failure failure) {
    // Every enumerator has its case; the empty return after the switch is reached only by a value
    // outside the enumeration.
    switch (failure) {
    case Failure::noNetwork:
        return QStringLiteral("Нет связи с сервером: проверьте интернет и нажмите «Проверить ещё раз».");
    case Failure::timedOut:
        return QStringLiteral("Сервер не ответил вовремя: попробуйте проверить ещё раз позже.");
    case Failure::insecure:
        return QStringLiteral("Не удалось установить защищённое соединение с сервером.");
    case Failure::serverError:
        return QStringLiteral("Сервер ответил ошибкой.");
    case Failure::cutShort:
        return QStringLiteral("Ответ сервера оборвался на середине.");
    case Failure::tooLarge:
        return QStringLiteral("Сервер прислал слишком большой ответ.");
    case Failure::unreadable:
        return QStringLiteral("Сервер прислал ответ, который не удалось прочитать.");
    }
    return QString();
}

QString failedCheckText(const FailedCheck& failed) {
    QString why = failureText(failed.failure);
    // One sentence after the name: the advice after a colon is the same for every line.
    if (const qsizetype colon = why.indexOf(QStringLiteral(": ")); colon > 0) why = why.left(colon) + u'.';
    return oneLine(failed.name) + QStringLiteral(" (") + AppUpdate::rawValue(failed.source) +
           QStringLiteral("): ") + why;
}

QUrl storePage(qint64 trackId) {
    return QUrl(QStringLiteral("https://") + QLatin1String(kStorePageHost) + QStringLiteral("/app/id") +
                QString::number(trackId));
}

// Every exit either returns the body or returns none, and `failure` is set only on the exits that
// mean the request was made and did not succeed.
std::optional<QByteArray> fetch(const QUrl& url, std::optional<Failure>* failure, const ScanProgress* asking) {
    const auto failed = [failure](Failure why) -> std::optional<QByteArray> {
        if (failure) *failure = why;
        return std::nullopt;
    };
    // Cleared first, so the two exits that report nothing (an address not fetched, a stopped
    // request) leave it empty rather than holding a stale reason.
    if (failure) failure->reset();
    // Feed addresses come from other applications' Info.plist: only TLS is fetched.
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    Platform::HttpExchange x;
    x.url = url;
    // Uncompressed: what arrives is what is counted against the cap, and nothing inflates past it.
    x.headers = {{"User-Agent", "Vesmund"}, {"Accept-Encoding", "identity"}};
    // The whole exchange, not only each pause in it, ends with the limit.
    x.timeoutMs = x.wholeMs = currentTimeout();
    // No feed or lookup reply is this long; the first part of one would pass for the whole.
    x.cap = bodyCap;
    // Qt's policy follows redirects except from https to http; at most ten are followed before the
    // transfer gives up.
    x.redirects = QNetworkRequest::NoLessSafeRedirectPolicy;
    x.maxRedirects = 10;
    {
        std::lock_guard g(certificatesLock);
        // Copied under the lock so a concurrent `setExtraCertificates` cannot change the list
        // mid-request.
        x.extraAuthorities = extraCertificates;
    }
    // The transfer is handed a predicate that reads the progress object's cancel flag, so
    // cancelling ends requests that are already out.
    if (asking) x.stopped = [asking] { return asking->isCancelled(); };
    const Platform::HttpReply reply = Platform::transferBounded(x);
    using R = Platform::HttpReply::Result;
    switch (reply.result) {
    case R::whole:
        // A reply that arrived whole but with a status outside 200–299 (a 404 page, say) is a
        // server error, not a body to parse.
        if (reply.status < 200 || reply.status > 299) return failed(Failure::serverError);
        return reply.body;
    case R::capped:
        return failed(Failure::tooLarge);
    case R::cutShort:
        return failed(Failure::cutShort);
    case R::timedOut:
        return failed(Failure::timedOut);
    case R::insecure:
        return failed(Failure::insecure);
    case R::noNetwork:
        return failed(Failure::noNetwork);
    case R::stopped:
        return std::nullopt; // no one reads the answer: nothing failed
    case R::tooManyRedirects:
    // Too many redirects and other transfer errors fall through to the server-error return after
    // the switch.
    case R::failed:
        break;
    }
    return failed(Failure::serverError);
}

// MARK: Store

std::optional<Found> parseStoreLookup(const QByteArray& body, bool* readable) {
    // `readable` stays false unless the reply has the lookup's shape; `appStoreVersion` reads
    // false as an unreadable reply.
    if (readable) *readable = false;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return std::nullopt;
    const QJsonValue results = doc.object().value(QStringLiteral("results"));
    if (!results.isArray()) return std::nullopt;
    const QJsonArray list = results.toArray();
    // An empty list is a well-formed answer that the store does not know the bundle: readable, but
    // no version, and no failure is recorded.
    if (list.isEmpty()) {
        if (readable) *readable = true;
        return std::nullopt;
    }
    // Any entry that is not an object makes the whole reply unreadable, even when the first entry
    // is fine.
    if (!std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isObject(); }))
        return std::nullopt;
    const QJsonObject first = list.first().toObject();
    const QJsonValue version = first.value(QStringLiteral("version"));
    // A missing, non-string or over-64-character version leaves `readable` false, so it is
    // reported as unreadable.
    if (!version.isString() || version.toString().size() > maxVersionLength) return std::nullopt;
    if (readable) *readable = true;
    // Blanks name no version: any installed one would read as up to date against them.
    if (version.toString().trimmed().isEmpty()) return std::nullopt;
    std::optional<QUrl> link;
    const QJsonValue track = first.value(QStringLiteral("trackId"));
    if (track.isDouble()) {
        const double d = track.toDouble();
        // The web page, which any browser opens; the store application has no handler here.
        if (std::floor(d) == d && d >= 0 && d < 9.0e15) link = storePage(qint64(d));
    }
    return Found{version.toString(), link};
}

std::optional<Found> appStoreVersion(const QString& bundleID, std::optional<Failure>* failure,
                                     const ScanProgress* asking) {
    if (failure) failure->reset();
    std::optional<Failure> why;
    // `why` keeps the latest failure over both countries. Example: "ru" times out, so `why` =
    // timedOut; "us" answers with an empty list, which leaves `why` unchanged, so the caller gets
    // timedOut and no version.
    for (const char* country : kCountries) {
        // The base is read again for each country, so an override set meanwhile applies to the
        // next request.
        QUrl url(appStoreLookupBase() + QStringLiteral("/lookup"));
        // The identifier is a query value, so "&" or "#" in it cannot change the request.
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("bundleId"),
                           QString(bundleID).replace(u'+', QStringLiteral("%2B")));
        query.addQueryItem(QStringLiteral("country"), QString::fromLatin1(country));
        url.setQuery(query);
        // An address that cannot be built skips this country without recording a failure.
        if (!url.isValid()) continue;
        std::optional<Failure> fetchFailure;
        const auto body = fetch(url, &fetchFailure, asking);
        if (!body) {
            // A fetch that returned none without a reason (stopped, or an address not fetched)
            // keeps the reason from an earlier country.
            if (fetchFailure) why = fetchFailure;
            continue;
        }
        bool readable = false;
        if (auto found = parseStoreLookup(*body, &readable)) return found;
        // A reply with the lookup's shape but no version leaves `why` as it was; only a reply of
        // the wrong shape counts as unreadable.
        if (!readable) why = Failure::unreadable;
    }
    // A country that could not be asked leaves the answer open: the store may well know the version.
    if (failure) *failure = why;
    return std::nullopt;
}

// MARK: Feed

Appcast parseAppcast(const QByteArray& body) {
    // A single streaming pass: `text` collects the character data since the last start tag, so at
    // an end tag it holds that leaf element's text, and `current` gathers one item between its
    // start and end tags.
    Appcast out;
    QXmlStreamReader xml(body);
    xml.setNamespaceProcessing(false); // names arrive as written, prefix included
    bool inItem = false;
    AppcastItem current;
    QString text;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Cleared at every start tag, so text read before a child element does not run into
            // the child's own text.
            text.clear();
            const QStringView name = xml.qualifiedName();
            // The first start tag seen is the document element; `sparkleVersion` uses it to tell a
            // feed from another XML document.
            if (out.root.isEmpty()) out.root = name.toString();
            if (name == u"item") {
                inItem = true;
                current = AppcastItem();
            } else if (name == u"enclosure" && inItem) {
                const QXmlStreamAttributes attrs = xml.attributes();
                auto attribute = [&attrs](QStringView key) -> std::optional<QString> {
                    for (const QXmlStreamAttribute& a : attrs)
                        if (a.qualifiedName() == key) return a.value().toString();
                    return std::nullopt;
                };
                // A short version string, from an attribute or an element, replaces whatever came
                // before; a build number fills in only while no version is known. So the short
                // string wins whichever order the two appear in.
                if (const auto short_ = attribute(u"sparkle:shortVersionString"))
                    current.version = *short_;
                else if (current.version.isEmpty())
                    if (const auto build = attribute(u"sparkle:version")) current.version = *build;
                // Only an https address of at most `maxLinkLength` characters is kept; a later
                // enclosure with an acceptable address replaces an earlier one.
                if (const auto link = attribute(u"url"); link && link->size() <= maxLinkLength) {
                    const QUrl url(*link);
                    if (url.isValid() && url.scheme().toLower() == QLatin1String("https")) current.link = url;
                }
            }
        } else if (token == QXmlStreamReader::Characters) {
            // Text inside CDATA sections is skipped, so a version written that way is not read.
            if (!xml.isCDATA()) text += xml.text();
        } else if (token == QXmlStreamReader::EndElement && inItem) {
            const QString t = text.trimmed();
            const QStringView name = xml.qualifiedName();
            if (name == u"sparkle:shortVersionString") {
                if (!t.isEmpty()) current.version = t;
            } else if (name == u"sparkle:version") {
                if (!t.isEmpty() && current.version.isEmpty()) current.version = t;
            } else if (name == u"sparkle:channel") {
                // Any non-empty channel later keeps the item out of `sparkleVersion`'s choice.
                current.channel = t;
            } else if (name == u"item") {
                inItem = false;
                // A version of blanks (an attribute is taken untrimmed) is none.
                if (!current.version.trimmed().isEmpty()) out.items << current;
            }
        }
    }
    // False after any parse error, even when some items were read before it.
    out.ok = !xml.hasError();
    return out;
}

std::optional<Found> sparkleVersion(const QUrl& feed, std::optional<Failure>* failure, const ScanProgress* asking) {
    const auto body = fetch(feed, failure, asking);
    if (!body) return std::nullopt;
    const Appcast cast = parseAppcast(*body);
    // Example: an HTML error page parses to nothing and has no "rss" root, so it is unreadable; a
    // well-formed rss with no items is a feed without a version, giving none with no failure; a
    // broken document with one finished item is still used.
    if (cast.items.isEmpty() && (!cast.ok || cast.root != u"rss")) {
        // An error page or a broken document says nothing of the version: the feed was not read.
        if (failure) *failure = Failure::unreadable;
        return std::nullopt;
    }
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : cast.items) {
        // Items on a named channel, with an overlong version, or that read as a pre-release are
        // all passed over.
        if (!item.channel.isEmpty() || item.version.size() > maxVersionLength || isPrerelease(item.version))
            continue;
        // `isNewer` is strict, so among equal versions the first in document order is kept.
        if (!best || isNewer(item.version, best->version)) best = item;
    }
    // A feed with only skipped items gives none without a failure, so the application counts as
    // unknown.
    if (!best) return std::nullopt;
    return Found{best->version, best->link};
}

// MARK: Versions

bool isPrerelease(const QString& version) {
    // Each word must stand between non-letters (or the ends), optionally followed by digits.
    // Example: "2.0b3" matches "b3" after "0"; "1.2 beta" matches "beta"; "build 5" does not,
    // since "b" is followed by the letter "u".
    static const QList<QRegularExpression> words = [] {
        QList<QRegularExpression> out;
        for (const char* w : {"beta", "alpha", "rc", "preview", "dev", "nightly", "b", "a"})
            out << QRegularExpression(QStringLiteral("(^|[^a-z])") + QLatin1String(w) +
                                      QStringLiteral("\\d*($|[^a-z])"));
        return out;
    }();
    // Lower-cased first, because the patterns are written in lower case only.
    const QString lower = version.toLower();
    for (const QRegularExpression& re : words)
        if (re.match(lower).hasMatch()) return true;
    return false;
}

namespace {

// Example: "1.10.2b3" gives [1, 10, 2, 3]; separators and letters only split runs. A run that
// overflows qint64 fails `toLongLong` and is dropped.
QList<qint64> numericParts(const QString& version) {
    QList<qint64> parts;
    qsizetype i = 0;
    const qsizetype n = version.size();
    while (i < n) {
        // A run of characters with a numeric property (surrogate pairs included).
        auto numericAt = [&](qsizetype at, qsizetype& width) {
            // A high surrogate at the very end has no partner and is read as the single unit it
            // is.
            const char32_t c = version.at(at).isHighSurrogate() && at + 1 < n
                                   ? QChar::surrogateToUcs4(version.at(at), version.at(at + 1))
                                   : version.at(at).unicode();
            // A code point above 0xFFFF spans two UTF-16 units, so the index steps over both
            // halves.
            width = c > 0xFFFF ? 2 : 1;
            return QChar::isNumber(c);
        };
        qsizetype width = 1;
        if (!numericAt(i, width)) {
            i += width;
            continue;
        }
        const qsizetype start = i;
        while (i < n && numericAt(i, width))
            i += width;
        const QStringView run = QStringView(version).mid(start, i - start);
        bool ascii = true;
        for (QChar c : run)
            ascii = ascii && c >= u'0' && c <= u'9';
        // A run mixing ASCII digits with other numeric characters is dropped as a whole, not split
        // into its ASCII part.
        if (!ascii) continue;
        bool ok = false;
        const qint64 v = run.toLongLong(&ok);
        if (ok) parts << v;
    }
    return parts;
}

} // namespace

// Missing parts count as 0, so "1.2" and "1.2.0" are equal and neither is newer; "1.10" is newer
// than "1.9" because 10 > 9.
bool isNewer(const QString& version, const QString& than) {
    const QList<qint64> a = numericParts(version), b = numericParts(than);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = a.value(i, 0), y = b.value(i, 0);
        if (x != y) return x > y;
    }
    return false;
}

// MARK: Check

std::pair<bool, std::optional<AppUpdate>> check(const InstalledApp& app, std::optional<Failure>* failure,
                                                 const ScanProgress* asking) {
    // Cleared so that every exit below that sets no reason leaves none behind.
    if (failure) failure->reset();
    // A blank version says none: every version would read as newer than it.
    if (!app.version || app.version->trimmed().isEmpty()) return {false, std::nullopt};
    std::optional<Found> found;
    AppUpdate::Source source = AppUpdate::Source::sparkle;
    // The receipt alone decides the source; an application with a receipt is never checked through
    // its feed.
    if (fromAppStore(app)) {
        source = AppUpdate::Source::appStore;
        found = appStoreVersion(app.bundleID, failure, asking);
    } else {
        const auto info = Platform::readPlist(app.url + QStringLiteral("/Contents/Info.plist"));
        // A missing or unreadable plist, a non-string feed value, and an address that is malformed
        // or has no scheme all end as unknown without a failure.
        if (!info) return {false, std::nullopt};
        const QVariant feed = info->value(QStringLiteral("SUFeedURL"));
        if (feed.typeId() != QMetaType::QString) return {false, std::nullopt};
        const QUrl url(feed.toString().trimmed(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) return {false, std::nullopt};
        found = sparkleVersion(url, failure, asking);
    }
    // Nothing found means not compared; `failure` then holds whatever the source reported,
    // possibly nothing.
    if (!found) return {false, std::nullopt};
    // Compared and found not newer, equal included: up to date, so no update is produced.
    if (!isNewer(found->first, *app.version)) return {true, std::nullopt};
    return {true, AppUpdate{app.url, app.name, *app.version, found->first, source, found->second}};
}

bool fromAppStore(const InstalledApp& app) {
    return QFileInfo::exists(app.url + QStringLiteral("/Contents/_MASReceipt"));
}

CheckResult check(const QList<InstalledApp>& apps, ScanProgress& progress) {
    progress.setPhase(QStringLiteral("Сверяю версии…"));
    CheckResult result;
    QMap<Failure, int> reasons;
    // Guards `result` and `reasons`, which every pool thread writes.
    std::mutex lock;
    {
        // A bounded number of applications are asked at once.
        QThreadPool pool;
        pool.setMaxThreadCount(parallelRequests);
        for (const InstalledApp& app : apps) {
            // `app` is captured by value so each task owns its copy, whatever happens to the list.
            pool.start([&, app] {
                // Cancelled, the check's answer has no reader left (its window closed, the program
                // quits, a newer check took its place): the sources not yet asked stay unasked.
                if (progress.isCancelled()) return;
                std::optional<Failure> failure;
                const auto [compared, update] = check(app, &failure, &progress);
                std::lock_guard g(lock);
                if (compared) ++result.checked;
                if (update) result.updates << *update;
                // Only a reason that stopped the comparison is recorded; an unknown application
                // without a reason lands in neither list.
                if (!compared && failure) {
                    ++reasons[*failure];
                    // The receipt is looked up on disk again here to label the source.
                    result.failures << FailedCheck{app.name,
                                                   fromAppStore(app) ? AppUpdate::Source::appStore
                                                                     : AppUpdate::Source::sparkle,
                                                   *failure};
                }
                // One step per application that ran, unknown ones included; tasks skipped after a
                // cancel add nothing.
                progress.add(1, 0);
            });
        }
        pool.waitForDone();
    }
    for (auto it = reasons.cbegin(); it != reasons.cend(); ++it) {
        result.failed += it.value();
        // QMap iterates in enum order and the test is strict, so a tie keeps the earlier
        // enumerator. Example: noNetwork 2 and timedOut 2 give noNetwork.
        if (!result.failure || it.value() > reasons.value(*result.failure)) result.failure = it.key();
    }
    QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The stable sort keeps completion order for equal names, and completion order varies from run
    // to run between threads.
    std::stable_sort(
        result.updates.begin(), result.updates.end(),
        [&collator](const AppUpdate& a, const AppUpdate& b) { return collator.compare(a.name, b.name) < 0; });
    std::stable_sort(
        result.failures.begin(), result.failures.end(),
        [&collator](const FailedCheck& a, const FailedCheck& b) { return collator.compare(a.name, b.name) < 0; });
    // Everything neither compared nor failed. Example: 10 applications, 6 checked and 1 failed
    // leave 3 unknown, including any skipped after a cancel.
    result.unknown = int(apps.size()) - result.checked - result.failed;
    return result;
}

CheckResult check(ScanProgress& progress) {
    const int before = progress.files();
    const QList<InstalledApp> apps = AppUninstaller::listApps(Platform::homePath(), progress);
    // The counter counts the applications checked: the bundles the listing measured leave it.
    progress.add(before - progress.files(), 0);
    return check(apps, progress);
}

} // namespace Updates
