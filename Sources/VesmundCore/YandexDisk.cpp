#include "YandexDisk.h"

#include "ActionLog.h"
#include "Platform/Plist.h"
#include "Platform/SecretStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QTimer>
#include <algorithm>
#include <openssl/rand.h>

// ================================================================ configuration

namespace YandexDiskConfig {
namespace {
std::mutex pathLock;
std::optional<QString> pathOverride;

QString trimBlanks(QString s) {
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (!s.isEmpty() && blank(s.front()))
        s.remove(0, 1);
    while (!s.isEmpty() && blank(s.back()))
        s.chop(1);
    return s;
}

QString origin(const char* key, const char* fallback) {
    const QVariant v = QSettings().value(QLatin1String(key));
    QString s = v.typeId() == QMetaType::QString ? v.toString().trimmed() : QString();
    if (s.isEmpty()) s = QLatin1String(fallback);
    while (s.endsWith(u'/'))
        s.chop(1);
    return s;
}
} // namespace

QString infoPlistPath() {
    {
        std::lock_guard g(pathLock);
        if (pathOverride) return *pathOverride;
    }
    const QString app = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {app + QStringLiteral("/Resources/Info.plist"),
                                     app + QStringLiteral("/../share/kalvoro/Info.plist")})
        if (QFileInfo::exists(candidate)) return QFileInfo(candidate).absoluteFilePath();
    return QString();
}

void setInfoPlistPath(const QString& path) {
    std::lock_guard g(pathLock);
    pathOverride = path;
}

QString clientID() {
    const QString key = QStringLiteral("YandexDiskClientID");
    const QVariant setting = QSettings().value(key);
    if (setting.isValid())
        return setting.typeId() == QMetaType::QString ? trimBlanks(setting.toString()) : QString();
    const QString path = infoPlistPath();
    if (path.isEmpty()) return QString();
    const auto plist = Platform::readPlist(path);
    if (!plist) return QString();
    const QVariant v = plist->value(key);
    return v.typeId() == QMetaType::QString ? trimBlanks(v.toString()) : QString();
}

bool isConfigured() {
    return !clientID().isEmpty();
}

QString oauthOrigin() {
    return origin("yandexOAuthOrigin", "https://oauth.yandex.ru");
}

QString apiOrigin() {
    return origin("yandexApiOrigin", "https://cloud-api.yandex.net");
}
} // namespace YandexDiskConfig

// ================================================================ errors, token, keyring

QString YandexDiskError::description() const {
    switch (kind) {
    case Kind::http:
        return QStringLiteral("Яндекс.Диск ответил ошибкой ") + QString::number(status) +
               QStringLiteral(". ") + message;
    case Kind::refused:
    case Kind::transport:
        return message;
    case Kind::notConfigured:
        return QStringLiteral("Подключение Яндекс.Диска ещё не настроено в этой сборке Kalvoro.");
    case Kind::notSignedIn:
        return QStringLiteral("Войдите в Яндекс.Диск заново.");
    case Kind::badCode:
        return QStringLiteral("Код не подошёл. Код живёт 10 минут: попробуйте войти ещё раз.");
    }
    return message;
}

namespace {
// Seconds between 1970-01-01 and 2001-01-01, the epoch of the stored expiry.
constexpr qint64 kReferenceEpochMs = 978307200000LL;
const QString kService = QStringLiteral("ru.vesmund.yandex-disk");
const QString kAccount = QStringLiteral("token");
} // namespace

QByteArray YandexToken::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("access"), access);
    if (refresh) o.insert(QStringLiteral("refresh"), *refresh);
    o.insert(QStringLiteral("expires"), double(expires.toMSecsSinceEpoch() - kReferenceEpochMs) / 1000.0);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<YandexToken> YandexToken::fromJson(const QByteArray& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue access = o.value(QStringLiteral("access"));
    const QJsonValue expires = o.value(QStringLiteral("expires"));
    if (!access.isString() || !expires.isDouble()) return std::nullopt;
    YandexToken t;
    t.access = access.toString();
    const QJsonValue refresh = o.value(QStringLiteral("refresh"));
    if (refresh.isString())
        t.refresh = refresh.toString();
    else if (!refresh.isUndefined() && !refresh.isNull())
        return std::nullopt;
    t.expires =
        QDateTime::fromMSecsSinceEpoch(kReferenceEpochMs + qint64(expires.toDouble() * 1000.0), Qt::UTC);
    return t;
}

namespace YandexKeychain {
std::optional<YandexToken> load() {
    const std::optional<QByteArray> data = Platform::SecretStore::current().read(kService, kAccount);
    if (!data) return std::nullopt;
    return YandexToken::fromJson(*data);
}

void save(const YandexToken& token) {
    Platform::SecretStore::current().write(kService, kAccount, token.toJson());
}

void remove() {
    Platform::SecretStore::current().remove(kService, kAccount);
}
} // namespace YandexKeychain

// ================================================================ records

QString YandexFile::displayPath() const {
    return path.startsWith(QLatin1String("disk:")) ? path.mid(5) : path;
}

QString YandexFile::location() const {
    return QStringLiteral("/Яндекс.Диск") + displayPath();
}

QList<YandexFile> YandexReport::large(qint64 minSize) const {
    QList<YandexFile> out;
    for (const YandexFile& f : files)
        if (f.size >= minSize) out.push_back(f);
    std::stable_sort(out.begin(), out.end(),
                     [](const YandexFile& a, const YandexFile& b) { return a.size > b.size; });
    return out;
}

QList<YandexFile> YandexReport::old(qint64 minSize, double days) const {
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addMSecs(qint64(-days * 86400.0 * 1000.0));
    QList<YandexFile> out;
    for (const YandexFile& f : files)
        if (f.size >= minSize && f.modified && *f.modified < cutoff) out.push_back(f);
    std::stable_sort(out.begin(), out.end(),
                     [](const YandexFile& a, const YandexFile& b) { return a.size > b.size; });
    return out;
}

qint64 YandexReport::duplicatesWasted() const {
    qint64 sum = 0;
    for (const auto& group : duplicates)
        for (int i = 1; i < group.size(); ++i)
            sum += group[i].size;
    return sum;
}

// ================================================================ client

YandexDisk& YandexDisk::shared() {
    static YandexDisk* client =
        new YandexDisk(YandexDiskConfig::oauthOrigin(), YandexDiskConfig::apiOrigin());
    return *client;
}

YandexDisk::YandexDisk(const QString& oauthOrigin, const QString& apiOrigin)
    : oauth_(oauthOrigin), api_(apiOrigin) {}

QString YandexDisk::api() const {
    std::lock_guard g(lock);
    return api_ + QStringLiteral("/v1/disk");
}

QString YandexDisk::oauthOrigin() const {
    std::lock_guard g(lock);
    return oauth_;
}

void YandexDisk::setOrigins(const QString& oauthOrigin, const QString& apiOrigin) {
    std::lock_guard g(lock);
    oauth_ = oauthOrigin;
    api_ = apiOrigin;
}

void YandexDisk::setTrustedCertificates(const QList<QSslCertificate>& authorities) {
    std::lock_guard g(lock);
    authorities_ = authorities;
}

void YandexDisk::setTimeouts(int tokenMs, int callMs) {
    std::lock_guard g(lock);
    tokenTimeout_ = tokenMs;
    callTimeout_ = callMs;
}

namespace {
// Every byte but ASCII letters and digits as "%XX": nothing in a value can change what it means.
QByteArray encodeValue(const QString& value) {
    QByteArray out;
    const QByteArray utf8 = value.toUtf8();
    out.reserve(utf8.size() * 3);
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += char(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

QByteArray encodeQuery(const QList<QPair<QString, QString>>& items) {
    QByteArray out;
    for (const auto& [k, v] : items) {
        if (!out.isEmpty()) out += '&';
        out += encodeValue(k) + '=' + encodeValue(v);
    }
    return out;
}

QJsonObject jsonObject(const QByteArray& data) {
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString stringOr(const QJsonObject& o, const char* key, const QString& fallback = {}) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

bool isLoopback(const QString& host) {
    if (host == QLatin1String("localhost")) return true;
    const QHostAddress a(host);
    return !a.isNull() && a.isLoopback();
}

// Internet date-time with a zone and without fractions.
std::optional<QDateTime> parseDate(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    const QString s = v.toString();
    if (!form.match(s).hasMatch()) return std::nullopt;
    const QDateTime d = QDateTime::fromString(s, Qt::ISODate);
    if (!d.isValid()) return std::nullopt;
    return d.toUTC();
}

bool isMd5(const QString& s) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return hex.match(s).hasMatch();
}
} // namespace

YandexDisk::Raw YandexDisk::send(const QByteArray& method, const QUrl& url,
                                 const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                                 int timeoutMs) {
    // The token travels only over TLS (plain http only to this machine, for tests of the client).
    if (url.scheme() != QLatin1String("https") &&
        !(url.scheme() == QLatin1String("http") && isLoopback(url.host())))
        throw YandexDiskError::transport(
            QStringLiteral("Адрес сервиса Яндекс.Диска должен начинаться с https://."));
    QList<QSslCertificate> authorities;
    {
        std::lock_guard g(lock);
        authorities = authorities_;
    }
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    // Redirects may only stay on the same origin, so the token never reaches another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    if (!authorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(authorities);
        request.setSslConfiguration(tls);
    }
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = network.sendCustomRequest(request, method, body);
    bool tooLarge = false;
    bool timedOut = false;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        if (received > maxReplyBytes || total > maxReplyBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    // A server that keeps trickling bytes still ends at four time-outs.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(timeoutMs * 4);
    if (!reply->isFinished()) loop.exec();
    deadline.stop();

    Raw raw;
    raw.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    if (!tooLarge) raw.body = reply->readAll();
    const QString errorText = reply->errorString();
    delete reply;
    if (tooLarge)
        throw YandexDiskError::transport(QStringLiteral("Яндекс.Диск прислал слишком большой ответ."));
    if (raw.status != 0) return raw;
    if (timedOut || error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError)
        throw YandexDiskError::transport(
            QStringLiteral("Яндекс.Диск не ответил вовремя. Проверьте интернет и попробуйте ещё раз."));
    switch (error) {
    case QNetworkReply::NoError:
        return raw;
    case QNetworkReply::SslHandshakeFailedError:
        throw YandexDiskError::transport(
            QStringLiteral("Не удалось установить защищённое соединение с Яндекс.Диском."));
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        throw YandexDiskError::transport(QStringLiteral("Нет связи с Яндекс.Диском. Проверьте интернет."));
    default:
        throw YandexDiskError::transport(QStringLiteral("Не удалось связаться с Яндекс.Диском: ") +
                                         errorText);
    }
}

QString YandexDisk::randomVerifier() {
    unsigned char bytes[48];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw YandexDiskError::transport(QStringLiteral("Нет источника случайных чисел."));
    QByteArray b64 = QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toBase64();
    b64.replace('+', '-').replace('/', '_').replace("=", "");
    return QString::fromLatin1(b64);
}

QString YandexDisk::challenge(const QString& verifier) {
    QByteArray b64 = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256).toBase64();
    b64.replace('+', '-').replace('/', '_').replace("=", "");
    return QString::fromLatin1(b64);
}

QString YandexDisk::codeDigits(const QString& typed) {
    QString out;
    for (QChar c : typed)
        if (c.isNumber()) out += c;
    return out;
}

std::optional<QUrl> YandexDisk::authorizeURL() {
    const QString client = YandexDiskConfig::clientID();
    if (client.isEmpty()) return std::nullopt;
    const QString verifier = randomVerifier();
    QString origin;
    {
        std::lock_guard g(lock);
        verifier_ = verifier;
        origin = oauth_;
    }
    QString device = QSysInfo::machineHostName();
    if (device.isEmpty()) device = QStringLiteral("Mac");
    QUrl url(origin + QStringLiteral("/authorize"));
    url.setQuery(QString::fromLatin1(encodeQuery({{"response_type", "code"},
                                                  {"client_id", client},
                                                  {"device_name", device},
                                                  {"code_challenge", challenge(verifier)},
                                                  {"code_challenge_method", "S256"},
                                                  {"force_confirm", "yes"}})),
                 QUrl::StrictMode);
    return url;
}

YandexToken YandexDisk::requestToken(const QList<QPair<QString, QString>>& form) {
    QString origin;
    int timeout;
    {
        std::lock_guard g(lock);
        origin = oauth_;
        timeout = tokenTimeout_;
    }
    const Raw raw = send("POST", QUrl(origin + QStringLiteral("/token")),
                         {{"Content-Type", "application/x-www-form-urlencoded"}}, encodeQuery(form), timeout);
    const QJsonObject o = jsonObject(raw.body);
    if (raw.status == 200 && o.value(QStringLiteral("access_token")).isString()) {
        const QJsonValue expiresIn = o.value(QStringLiteral("expires_in"));
        const double lifetime = expiresIn.isDouble() ? expiresIn.toDouble() : 31536000.0;
        YandexToken t;
        t.access = o.value(QStringLiteral("access_token")).toString();
        if (o.value(QStringLiteral("refresh_token")).isString())
            t.refresh = o.value(QStringLiteral("refresh_token")).toString();
        t.expires = QDateTime::currentDateTimeUtc().addMSecs(qint64(lifetime * 1000.0));
        return t;
    }
    const QString error = stringOr(o, "error");
    if (error == QLatin1String("invalid_grant") || error == QLatin1String("bad_verification_code"))
        throw YandexDiskError::badCode();
    throw YandexDiskError::http(raw.status, stringOr(o, "error_description", error));
}

void YandexDisk::signIn(const QString& code) {
    const QString client = YandexDiskConfig::clientID();
    if (client.isEmpty()) throw YandexDiskError::notConfigured();
    const QString digits = codeDigits(code);
    if (digits.size() != 7) throw YandexDiskError::badCode();
    std::optional<QString> verifier;
    {
        std::lock_guard g(lock);
        verifier = verifier_;
    }
    QList<QPair<QString, QString>> form = {
        {"grant_type", "authorization_code"}, {"code", digits}, {"client_id", client}};
    if (verifier) form.push_back({"code_verifier", *verifier});
    YandexKeychain::save(requestToken(form));
}

QString YandexDisk::token() {
    const std::optional<YandexToken> stored = YandexKeychain::load();
    if (!stored) throw YandexDiskError::notSignedIn();
    if (stored->expires > QDateTime::currentDateTimeUtc().addSecs(60)) return stored->access;
    if (!stored->refresh) throw YandexDiskError::notSignedIn();
    try {
        const YandexToken fresh = requestToken({{"grant_type", "refresh_token"},
                                                {"refresh_token", *stored->refresh},
                                                {"client_id", YandexDiskConfig::clientID()}});
        YandexKeychain::save(fresh);
        return fresh.access;
    } catch (const YandexDiskError& e) {
        // A renewal the service refused for good will never succeed: forget the dead token, so the
        // tab offers to sign in again instead of failing on every call.
        if (e.kind != YandexDiskError::Kind::badCode) throw;
        YandexKeychain::remove();
        throw YandexDiskError::notSignedIn();
    }
}

bool YandexDisk::isSignedIn() const {
    return YandexKeychain::load().has_value();
}

void YandexDisk::signOut() {
    YandexKeychain::remove();
}

YandexDisk::Reply YandexDisk::call(const QByteArray& method, const QString& path, const Query& query) {
    QUrl url(api() + path);
    if (!query.isEmpty()) url.setQuery(QString::fromLatin1(encodeQuery(query)), QUrl::StrictMode);
    int timeout;
    {
        std::lock_guard g(lock);
        timeout = callTimeout_;
    }
    const QString access = token();
    const Raw raw = send(method, url, {{"Authorization", "OAuth " + access.toUtf8()}}, {}, timeout);
    if (raw.status == 401) throw YandexDiskError::notSignedIn();
    if (raw.status >= 200 && raw.status <= 299) return {raw.status, raw.body};
    const QJsonObject o = jsonObject(raw.body);
    throw YandexDiskError::http(raw.status, stringOr(o, "message", stringOr(o, "description")));
}

YandexDiskInfo YandexDisk::parseInfo(const QByteArray& data) {
    const QJsonObject o = jsonObject(data);
    auto number = [&](const char* key) -> qint64 {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isDouble()) return 0;
        const double d = v.toDouble();
        if (!(d >= -9.2e18 && d <= 9.2e18)) return 0;
        return qint64(d);
    };
    return {number("total_space"), number("used_space"), number("trash_size")};
}

YandexDiskInfo YandexDisk::info() {
    return parseInfo(call("GET", QStringLiteral("/")).body);
}

QList<YandexFile> YandexDisk::parseFiles(const QByteArray& data, int* items) {
    const QJsonValue list = jsonObject(data).value(QStringLiteral("items"));
    const QJsonArray array = list.isArray() ? list.toArray() : QJsonArray();
    if (items) *items = int(array.size());
    QList<YandexFile> out;
    for (const QJsonValue& entry : array) {
        if (!entry.isObject()) continue;
        const QJsonObject o = entry.toObject();
        const QJsonValue type = o.value(QStringLiteral("type"));
        if (type.isString() && type.toString() != QLatin1String("file")) continue;
        const QJsonValue path = o.value(QStringLiteral("path"));
        if (!path.isString()) continue;
        YandexFile f;
        f.path = path.toString();
        f.name = stringOr(o, "name", f.path.section(u'/', -1));
        const QJsonValue size = o.value(QStringLiteral("size"));
        if (size.isDouble() && size.toDouble() >= 0 && size.toDouble() < 9.2e18)
            f.size = qint64(size.toDouble());
        // Only a well-formed digest may group files or guard a removal.
        const QString md5 = stringOr(o, "md5");
        if (isMd5(md5)) f.md5 = md5.toLower();
        f.modified = parseDate(o.value(QStringLiteral("modified")));
        f.created = parseDate(o.value(QStringLiteral("created")));
        if (o.value(QStringLiteral("mime_type")).isString())
            f.mimeType = o.value(QStringLiteral("mime_type")).toString();
        out.push_back(f);
    }
    return out;
}

QList<YandexFile> YandexDisk::allFiles(ScanProgress& progress) {
    progress.setPhase(QStringLiteral("Читаю список файлов Яндекс.Диска…"));
    QList<YandexFile> result;
    QSet<QString> seen;
    for (qint64 offset = 0;; offset += pageSize) {
        if (progress.isCancelled()) return result;
        const Reply reply =
            call("GET", QStringLiteral("/resources/files"),
                 {{"limit", QString::number(pageSize)},
                  {"offset", QString::number(offset)},
                  {"fields", "items.path,items.name,items.size,items.md5,items.modified,items."
                             "created,items.mime_type,items.type"}});
        int items = 0;
        const QList<YandexFile> page = parseFiles(reply.body, &items);
        int added = 0;
        qint64 bytes = 0;
        for (const YandexFile& f : page) {
            if (seen.contains(f.path)) continue; // a file listed twice is one file
            seen.insert(f.path);
            result.push_back(f);
            ++added;
            bytes += f.size;
        }
        progress.add(added, bytes);
        // The page's own length decides whether more follow; a page of nothing new ends a listing
        // that would otherwise repeat forever.
        if (items < pageSize || added == 0) return result;
    }
}

QList<QList<YandexFile>> YandexDisk::duplicates(const QList<YandexFile>& files) {
    QHash<QString, int> index;
    QList<QList<YandexFile>> groups;
    for (const YandexFile& f : files) {
        if (!f.md5 || f.size < 1) continue;
        const QString key = *f.md5 + u'|' + QString::number(f.size);
        auto it = index.constFind(key);
        if (it == index.constEnd()) {
            index.insert(key, int(groups.size()));
            groups.push_back({f});
        } else {
            groups[*it].push_back(f);
        }
    }
    groups.removeIf([](const QList<YandexFile>& g) { return g.size() < 2; });
    for (auto& g : groups)
        std::stable_sort(g.begin(), g.end(), [](const YandexFile& a, const YandexFile& b) {
            if (!a.created) return false;
            if (!b.created) return true;
            return *a.created < *b.created;
        });
    auto wasted = [](const QList<YandexFile>& g) { return g.first().size * (g.size() - 1); };
    std::stable_sort(
        groups.begin(), groups.end(),
        [&](const QList<YandexFile>& a, const QList<YandexFile>& b) { return wasted(a) > wasted(b); });
    return groups;
}

YandexReport YandexDisk::report(ScanProgress& progress) {
    YandexReport r;
    r.info = parseInfo(call("GET", QStringLiteral("/")).body);
    r.files = allFiles(progress);
    r.duplicates = duplicates(r.files);
    return r;
}

YandexDisk::Vetting YandexDisk::vet(const QList<YandexFile>& files, const QList<QList<YandexFile>>& groups) {
    Vetting v;
    QSet<QString> chosen;
    for (const YandexFile& f : files)
        chosen.insert(f.path);
    for (const auto& group : groups) {
        if (group.size() < 2) continue;
        const bool all = std::all_of(group.begin(), group.end(),
                                     [&](const YandexFile& f) { return chosen.contains(f.path); });
        if (!all) continue;
        chosen.remove(group.first().path);
        v.refused.push_back({group.first(), QStringLiteral("последняя копия в группе одинаковых файлов")});
    }
    for (const YandexFile& f : files) {
        if (!chosen.contains(f.path)) continue;
        if (f.path.startsWith(QLatin1String("disk:/"))) {
            v.allowed.push_back(f);
            chosen.remove(f.path);
        } else {
            v.refused.push_back({f, QStringLiteral("файл вне Диска")});
        }
    }
    return v;
}

SafeDelete::Result YandexDisk::trash(const QList<YandexFile>& files, const QList<QList<YandexFile>>& groups,
                                     ActionLog& log) {
    SafeDelete::Result result;
    const Vetting v = vet(files, groups);
    for (const auto& [file, reason] : v.refused) {
        result.refused.push_back({file.location(), reason});
        log.record(ActionLog::Kind::refused, SafetyOperation::cloud, file.location(), std::nullopt,
                   std::nullopt, reason);
    }
    for (const YandexFile& f : v.allowed) {
        Query query = {{"path", f.path}, {"permanently", "false"}};
        if (f.md5) query.push_back({"md5", *f.md5});
        try {
            call("DELETE", QStringLiteral("/resources"), query);
            result.moved.push_back(f.location());
            log.record(ActionLog::Kind::trashed, SafetyOperation::cloud, f.location(), f.size, std::nullopt,
                       QStringLiteral("в Корзину Яндекс.Диска"));
        } catch (const YandexDiskError& e) {
            result.errors.push_back(f.name + QStringLiteral(": ") + e.description());
            log.record(ActionLog::Kind::failed, SafetyOperation::cloud, f.location(), std::nullopt,
                       std::nullopt, e.description());
        }
    }
    return result;
}

void YandexDisk::emptyTrash(ActionLog& log) {
    call("DELETE", QStringLiteral("/trash/resources"));
    log.record(ActionLog::Kind::erased, SafetyOperation::emptyTrash, QStringLiteral("/trash"), std::nullopt,
               std::nullopt, QStringLiteral("Корзина Яндекс.Диска очищена"));
}
