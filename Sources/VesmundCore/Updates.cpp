#include "Updates.h"

#include "Platform/Plist.h"
#include "Platform/SystemPaths.h"

#include <QCollator>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

// MARK: AppUpdate

QString AppUpdate::rawValue(Source source) {
    return source == Source::appStore ? QStringLiteral("App Store") : QStringLiteral("Сайт разработчика");
}

std::optional<AppUpdate::Source> AppUpdate::fromRawValue(const QString& raw) {
    if (raw == QLatin1String("App Store")) return Source::appStore;
    if (raw == QStringLiteral("Сайт разработчика")) return Source::sparkle;
    return std::nullopt;
}

namespace Updates {

namespace {

std::mutex certificatesLock;
QList<QSslCertificate> extraCertificates;
std::optional<QString> lookupOverride;

const char* const kCountries[] = {"ru", "us"};
constexpr const char* kLookupDefault = "https://itunes.apple.com";
constexpr const char* kStorePageHost = "apps.apple.com";

} // namespace

void setExtraCertificates(const QList<QSslCertificate>& certificates) {
    std::lock_guard g(certificatesLock);
    extraCertificates = certificates;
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

std::optional<QByteArray> fetch(const QUrl& url) {
    // Feed addresses come from other applications' Info.plist: only TLS is fetched.
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Vesmund"));
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    QList<QSslCertificate> extra;
    {
        std::lock_guard g(certificatesLock);
        extra = extraCertificates;
    }
    if (!extra.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(extra);
        request.setSslConfiguration(tls);
    }
    QNetworkReply* reply = network.get(request);
    QByteArray body;
    bool full = false;
    bool timedOut = false;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (body.size() < bodyCap) body += reply->read(bodyCap - body.size());
        if (body.size() >= bodyCap && reply->bytesAvailable() > 0) {
            full = true; // what lies beyond the cap is not read
            reply->abort();
        }
    });
    // The whole exchange, not only each pause in it, ends with the limit.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(timeoutMs);
    if (!reply->isFinished()) loop.exec();
    deadline.stop();
    if (!full && reply->isOpen()) body += reply->read(bodyCap - body.size());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    delete reply;
    if (timedOut) return std::nullopt;
    if (error != QNetworkReply::NoError && !(full && error == QNetworkReply::OperationCanceledError))
        return std::nullopt;
    if (status < 200 || status > 299) return std::nullopt;
    return body;
}

// MARK: Store

std::optional<Found> appStoreVersion(const QString& bundleID) {
    for (const char* country : kCountries) {
        QUrl url(appStoreLookupBase() + QStringLiteral("/lookup"));
        // The identifier is a query value, so "&" or "#" in it cannot change the request.
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("bundleId"),
                           QString(bundleID).replace(u'+', QStringLiteral("%2B")));
        query.addQueryItem(QStringLiteral("country"), QString::fromLatin1(country));
        url.setQuery(query);
        if (!url.isValid()) continue;
        const auto body = fetch(url);
        if (!body) continue;
        const QJsonDocument doc = QJsonDocument::fromJson(*body);
        if (!doc.isObject()) continue;
        const QJsonValue results = doc.object().value(QStringLiteral("results"));
        if (!results.isArray() || results.toArray().isEmpty()) continue;
        const QJsonArray list = results.toArray();
        if (!std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isObject(); }))
            continue;
        const QJsonObject first = list.first().toObject();
        const QJsonValue version = first.value(QStringLiteral("version"));
        if (!version.isString()) continue;
        std::optional<QUrl> link;
        const QJsonValue track = first.value(QStringLiteral("trackId"));
        if (track.isDouble()) {
            const double d = track.toDouble();
            if (std::floor(d) == d && d >= 0 && d < 9.0e15)
                link = QUrl(QStringLiteral("macappstore://") + QLatin1String(kStorePageHost) +
                            QStringLiteral("/app/id") + QString::number(qint64(d)));
        }
        return Found{version.toString(), link};
    }
    return std::nullopt;
}

// MARK: Feed

Appcast parseAppcast(const QByteArray& body) {
    Appcast out;
    QXmlStreamReader xml(body);
    xml.setNamespaceProcessing(false); // names arrive as written, prefix included
    bool inItem = false;
    AppcastItem current;
    QString text;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            text.clear();
            const QStringView name = xml.qualifiedName();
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
                if (const auto short_ = attribute(u"sparkle:shortVersionString"))
                    current.version = *short_;
                else if (current.version.isEmpty())
                    if (const auto build = attribute(u"sparkle:version")) current.version = *build;
                if (const auto link = attribute(u"url")) {
                    const QUrl url(*link);
                    if (url.isValid() && url.scheme().toLower() == QLatin1String("https")) current.link = url;
                }
            }
        } else if (token == QXmlStreamReader::Characters) {
            if (!xml.isCDATA()) text += xml.text();
        } else if (token == QXmlStreamReader::EndElement && inItem) {
            const QString t = text.trimmed();
            const QStringView name = xml.qualifiedName();
            if (name == u"sparkle:shortVersionString") {
                if (!t.isEmpty()) current.version = t;
            } else if (name == u"sparkle:version") {
                if (!t.isEmpty() && current.version.isEmpty()) current.version = t;
            } else if (name == u"sparkle:channel") {
                current.channel = t;
            } else if (name == u"item") {
                inItem = false;
                if (!current.version.isEmpty()) out.items << current;
            }
        }
    }
    out.ok = !xml.hasError();
    return out;
}

std::optional<Found> sparkleVersion(const QUrl& feed) {
    const auto body = fetch(feed);
    if (!body) return std::nullopt;
    const Appcast cast = parseAppcast(*body);
    if (!cast.ok && cast.items.isEmpty()) return std::nullopt;
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : cast.items) {
        if (!item.channel.isEmpty() || isPrerelease(item.version)) continue;
        if (!best || isNewer(item.version, best->version)) best = item;
    }
    if (!best) return std::nullopt;
    return Found{best->version, best->link};
}

// MARK: Versions

bool isPrerelease(const QString& version) {
    static const QList<QRegularExpression> words = [] {
        QList<QRegularExpression> out;
        for (const char* w : {"beta", "alpha", "rc", "preview", "dev", "nightly", "b", "a"})
            out << QRegularExpression(QStringLiteral("(^|[^a-z])") + QLatin1String(w) +
                                      QStringLiteral("\\d*($|[^a-z])"));
        return out;
    }();
    const QString lower = version.toLower();
    for (const QRegularExpression& re : words)
        if (re.match(lower).hasMatch()) return true;
    return false;
}

namespace {

QList<qint64> numericParts(const QString& version) {
    QList<qint64> parts;
    qsizetype i = 0;
    const qsizetype n = version.size();
    while (i < n) {
        // A run of characters with a numeric property (surrogate pairs included).
        auto numericAt = [&](qsizetype at, qsizetype& width) {
            const char32_t c = version.at(at).isHighSurrogate() && at + 1 < n
                                   ? QChar::surrogateToUcs4(version.at(at), version.at(at + 1))
                                   : version.at(at).unicode();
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
        if (!ascii) continue;
        bool ok = false;
        const qint64 v = run.toLongLong(&ok);
        if (ok) parts << v;
    }
    return parts;
}

} // namespace

bool isNewer(const QString& version, const QString& than) {
    const QList<qint64> a = numericParts(version), b = numericParts(than);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = a.value(i, 0), y = b.value(i, 0);
        if (x != y) return x > y;
    }
    return false;
}

// MARK: Check

std::pair<bool, std::optional<AppUpdate>> check(const InstalledApp& app) {
    if (!app.version) return {false, std::nullopt};
    std::optional<Found> found;
    AppUpdate::Source source = AppUpdate::Source::sparkle;
    if (QFileInfo::exists(app.url + QStringLiteral("/Contents/_MASReceipt"))) {
        source = AppUpdate::Source::appStore;
        found = appStoreVersion(app.bundleID);
    } else {
        const auto info = Platform::readPlist(app.url + QStringLiteral("/Contents/Info.plist"));
        if (!info) return {false, std::nullopt};
        const QVariant feed = info->value(QStringLiteral("SUFeedURL"));
        if (feed.typeId() != QMetaType::QString) return {false, std::nullopt};
        const QUrl url(feed.toString().trimmed(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) return {false, std::nullopt};
        found = sparkleVersion(url);
    }
    if (!found) return {false, std::nullopt};
    if (!isNewer(found->first, *app.version)) return {true, std::nullopt};
    return {true, AppUpdate{app.url, app.name, *app.version, found->first, source, found->second}};
}

CheckResult check(const QList<InstalledApp>& apps, ScanProgress& progress) {
    progress.setPhase(QStringLiteral("Сверяю версии…"));
    CheckResult result;
    std::mutex lock;
    {
        // A bounded number of applications are asked at once.
        QThreadPool pool;
        pool.setMaxThreadCount(parallelRequests);
        for (const InstalledApp& app : apps) {
            pool.start([&, app] {
                const auto [compared, update] = check(app);
                std::lock_guard g(lock);
                if (compared) ++result.checked;
                if (update) result.updates << *update;
                progress.add(1, 0);
            });
        }
        pool.waitForDone();
    }
    QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(
        result.updates.begin(), result.updates.end(),
        [&collator](const AppUpdate& a, const AppUpdate& b) { return collator.compare(a.name, b.name) < 0; });
    result.unknown = int(apps.size()) - result.checked;
    return result;
}

CheckResult check(ScanProgress& progress) {
    const QList<InstalledApp> apps = AppUninstaller::listApps(Platform::homePath(), progress);
    return check(apps, progress);
}

} // namespace Updates
