/*
 * Connects to Yandex.Disk. It reads the client identifier and service origins, signs in with a
 * typed seven-digit code and a verifier/challenge pair, and stores the token as JSON in the
 * platform secret store. `token()` renews an expiring token, one renewal at a time, and keeps a
 * renewed token in memory while the keyring refuses it. Every request goes through `exchange`, a
 * bounded transfer with one retry on a busy reply that turns each outcome into a YandexDiskError.
 * Above that, `allFiles` pages through the listing within size and count limits, `duplicates`
 * groups files by digest and size, and `vet` and `trash` move the chosen files to the service's
 * trash. `lock` guards the settings, `tokenLock_` the token state and `renewal_` the renewals, and
 * `accountChanges` ties a removal to the account it was listed from.
 */
#include "YandexDisk.h"

#include "ActionLog.h"
#include "Platform/HttpTransfer.h"
#include "Platform/Plist.h"
#include "Platform/SecretStore.h"
#include "RelativeDate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSysInfo>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <openssl/rand.h>

// ================================================================ configuration

namespace YandexDiskConfig {
namespace {
// Guards `pathOverride`, which callers may set from any thread.
std::mutex pathLock;
std::optional<QString> pathOverride;

// Only spaces and tabs are removed at the ends; any other whitespace, line breaks included, stays
// in the value.
QString trimBlanks(QString s) {
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (!s.isEmpty() && blank(s.front()))
        s.remove(0, 1);
    while (!s.isEmpty() && blank(s.back()))
        s.chop(1);
    return s;
}

// An absent, non-string or blank setting gives the fallback; trailing slashes are chopped so that
// the paths appended later start with a single "/".
QString origin(const char* key, const char* fallback) {
    const QVariant v = QSettings().value(QLatin1String(key));
    QString s = v.typeId() == QMetaType::QString ? v.toString().trimmed() : QString();
    if (s.isEmpty()) s = QLatin1String(fallback);
    while (s.endsWith(u'/'))
        s.chop(1);
    return s;
}
} // namespace

// The override wins; otherwise the first of two locations relative to the executable that exists
// is returned, made absolute, and an empty string when neither exists.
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

// An override stays for the rest of the process; an empty path makes `clientID` find no plist and
// return empty.
void setInfoPlistPath(const QString& path) {
    std::lock_guard g(pathLock);
    pathOverride = path;
}

QString clientID() {
    const QString key = QStringLiteral("YandexDiskClientID");
    const QVariant setting = QSettings().value(key);
    // Any value stored under the key decides, even one that is not a string: such a value gives an
    // empty identifier, and the plist is not consulted.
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
    // Only the http kind adds the status number; the refused, transport and bad-reply kinds show
    // the message they were built with.
    switch (kind) {
    case Kind::http:
        return QStringLiteral("Яндекс.Диск ответил ошибкой ") + QString::number(status) +
               QStringLiteral(". ") + message;
    case Kind::refused:
    case Kind::transport:
    case Kind::badReply:
        return message;
    case Kind::notConfigured:
        return QStringLiteral("Подключение Яндекс.Диска ещё не настроено в этой сборке Kalvoro.");
    case Kind::notSignedIn:
        return QStringLiteral("Войдите в Яндекс.Диск заново.");
    case Kind::badCode:
        return QStringLiteral("Код не подошёл. Код живёт 10 минут: попробуйте войти ещё раз.");
    case Kind::keyring:
        return QStringLiteral("Яндекс подтвердил вход, но связка ключей не сохранила его: она заблокирована или "
                              "недоступна. Откройте связку ключей и войдите ещё раз.");
    case Kind::cancelled:
        return QStringLiteral("Отменено.");
    }
    return message;
}

namespace {
// Seconds between 1970-01-01 and 2001-01-01, the epoch of the stored expiry.
constexpr qint64 kReferenceEpochMs = 978307200000LL;
const QString kService = QStringLiteral("ru.vesmund.yandex-disk");
const QString kAccount = QStringLiteral("token");
} // namespace

// Expiry is written as fractional seconds since 2001-01-01 UTC, and a missing refresh token is
// left out of the object rather than written as null.
QByteArray YandexToken::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("access"), access);
    if (refresh) o.insert(QStringLiteral("refresh"), *refresh);
    o.insert(QStringLiteral("expires"), double(expires.toMSecsSinceEpoch() - kReferenceEpochMs) / 1000.0);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Access must be a string and expiry a number. Refresh may be absent or null, but any other
// non-string value rejects the whole item.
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
    // A damaged item may hold any number: beyond about 30,000 years either way it is read as that far,
    // as the conversion to whole milliseconds would otherwise overflow.
    constexpr double kFarSeconds = 1e12;
    // At the clamp 1e12 s is 1e15 ms, well inside qint64, so the sum with the epoch offset cannot
    // overflow.
    const double seconds = std::clamp(expires.toDouble(), -kFarSeconds, kFarSeconds);
    t.expires = QDateTime::fromMSecsSinceEpoch(kReferenceEpochMs + qint64(seconds * 1000.0), Qt::UTC);
    return t;
}

namespace YandexKeychain {
// Three outcomes: an unreadable store gives no token with the flag set; a missing item gives the
// default reading; a present item gives whatever `fromJson` makes of it, possibly nothing, with
// the flag clear.
Reading read() {
    const Platform::SecretRead r = Platform::SecretStore::current().lookUp(kService, kAccount);
    if (r.state == Platform::SecretRead::State::unreadable) return {std::nullopt, true};
    if (r.state == Platform::SecretRead::State::missing) return {};
    return {YandexToken::fromJson(r.data), false};
}

// A store that cannot be read, a missing item and a malformed item all come back as none.
std::optional<YandexToken> load() {
    return read().token;
}

bool save(const YandexToken& token) {
    return Platform::SecretStore::current().write(kService, kAccount, token.toJson());
}

void remove() {
    Platform::SecretStore::current().remove(kService, kAccount);
}
} // namespace YandexKeychain

// ================================================================ records

QString YandexFile::displayPath() const {
    // Example: "disk:/a/b.txt" gives "/a/b.txt", so `location()` is "/Яндекс.Диск/a/b.txt"; a path
    // without the prefix is shown as it is.
    return path.startsWith(QLatin1String("disk:")) ? path.mid(5) : path;
}

QString YandexFile::location() const {
    return QStringLiteral("/Яндекс.Диск") + displayPath();
}

QList<YandexFile> YandexReport::large(qint64 minSize) const {
    QList<YandexFile> out;
    for (const YandexFile& f : files)
        if (f.size >= minSize) out.push_back(f);
    // Largest first; the stable sort keeps listing order among files of equal size.
    std::stable_sort(out.begin(), out.end(),
                     [](const YandexFile& a, const YandexFile& b) { return a.size > b.size; });
    return out;
}

QList<YandexFile> YandexReport::old(qint64 minSize, double days) const {
    // Fractional days are allowed; a file with no modification date never counts as old.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addMSecs(qint64(-days * 86400.0 * 1000.0));
    QList<YandexFile> out;
    for (const YandexFile& f : files)
        if (f.size >= minSize && f.modified && *f.modified < cutoff) out.push_back(f);
    std::stable_sort(out.begin(), out.end(),
                     [](const YandexFile& a, const YandexFile& b) { return a.size > b.size; });
    return out;
}

// Every member of a group after the first counts as surplus; the first is the copy that stays.
qint64 YandexReport::duplicatesWasted() const {
    qint64 sum = 0;
    for (const auto& group : duplicates)
        for (int i = 1; i < group.size(); ++i)
            sum = addBytes(sum, group[i].size);
    return sum;
}

qint64 YandexReport::sizeOf(const QList<YandexFile>& files) {
    qint64 sum = 0;
    for (const YandexFile& f : files)
        sum = addBytes(sum, f.size);
    return sum;
}

// ================================================================ client

YandexDisk& YandexDisk::shared() {
    // Built on first use with the origins read from settings at that moment and never destroyed;
    // later origin changes reach it only through `setOrigins`.
    static YandexDisk* client =
        new YandexDisk(YandexDiskConfig::oauthOrigin(), YandexDiskConfig::apiOrigin());
    return *client;
}

YandexDisk::YandexDisk(const QString& oauthOrigin, const QString& apiOrigin)
    : oauth_(oauthOrigin), api_(apiOrigin) {}

QString YandexDisk::api() const {
    std::lock_guard g(lock);
    // Every API path is appended to this base, so `call("GET", "/")` asks for the disk itself.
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

void YandexDisk::setTimeouts(int tokenMs, int callMs, std::optional<int> wholeMs) {
    std::lock_guard g(lock);
    tokenTimeout_ = tokenMs;
    callTimeout_ = callMs;
    wholeTimeout_ = wholeMs;
}

void YandexDisk::setListingLimits(const ListingLimits& limits) {
    std::lock_guard g(lock);
    listing_ = limits;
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

// Keys as well as values are escaped, and pairs are joined with "&" in the given order.
QByteArray encodeQuery(const QList<QPair<QString, QString>>& items) {
    QByteArray out;
    for (const auto& [k, v] : items) {
        if (!out.isEmpty()) out += '&';
        out += encodeValue(k) + '=' + encodeValue(v);
    }
    return out;
}

// Anything but a JSON object becomes an empty object, so every later lookup reads as undefined and
// falls back.
QJsonObject jsonObject(const QByteArray& data) {
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString stringOr(const QJsonObject& o, const char* key, const QString& fallback = {}) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

// One switch for the whole process, read by `send` at every request.
std::atomic<bool> plainHttpAllowed{false};

// Sign-ins and sign-outs so far: the keyring holds one token for the whole process, so after any of
// them a path names a file of another account, or of none.
std::atomic<quint64> accountChanges{0};

// Milliseconds a Retry-After header asks to wait (seconds or an HTTP date); none when unreadable.
std::optional<qint64> retryAfterMs(const QByteArray& header) {
    // Example: "120" gives 120000 ms and "-5" gives none; numbers are capped at 2^40 seconds
    // before the multiplication so it cannot overflow. An HTTP date is read in the C locale as UTC
    // with " GMT" removed, and a date already past gives 0.
    const QByteArray h = header.trimmed();
    if (h.isEmpty()) return std::nullopt;
    bool ok = false;
    const qint64 seconds = h.toLongLong(&ok);
    if (ok) return seconds < 0 ? std::nullopt : std::optional<qint64>(std::min<qint64>(seconds, 1LL << 40) * 1000);
    const QDateTime when = QLocale::c().toDateTime(QString::fromLatin1(h).replace(QLatin1String(" GMT"), QString()),
                                                   QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"));
    if (!when.isValid()) return std::nullopt;
    const QDateTime utc(when.date(), when.time(), Qt::UTC);
    return std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(utc));
}

QString waitText(qint64 ms) {
    // Rounded up. Example: 1500 ms gives "2 с"; 125000 ms is 125 s, at least 120, so it gives
    // three minutes, "3 мин".
    const qint64 seconds = (ms + 999) / 1000;
    if (seconds < 120) return QString::number(seconds) + QStringLiteral(" с");
    return QString::number((seconds + 59) / 60) + QStringLiteral(" мин");
}

const QString kCutText = QStringLiteral(
    "Ответ Яндекс.Диска оборвался на середине. Проверьте интернет и попробуйте ещё раз.");

// Secrets stay in the list for the client's life (a few at most: tokens are renewed rarely).
void remember(QStringList& list, const QStringList& more) {
    // Empty and repeated values are skipped, and beyond 32 entries the oldest ones go first.
    for (const QString& s : more)
        if (!s.isEmpty() && !list.contains(s)) list << s;
    while (list.size() > 32)
        list.removeFirst();
}

QStringList tokenSecrets(const std::optional<YandexToken>& t) {
    if (!t) return {};
    QStringList out{t->access};
    if (t->refresh) out << *t->refresh;
    return out;
}
// Internet date-time with a zone and without fractions.
std::optional<QDateTime> parseDate(const QJsonValue& v) {
    // The pattern rejects fractional seconds and dates without a zone before Qt parses them, so
    // such a date reads as none; accepted ones are converted to UTC.
    if (!v.isString()) return std::nullopt;
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    const QString s = v.toString();
    if (!form.match(s).hasMatch()) return std::nullopt;
    const QDateTime d = QDateTime::fromString(s, Qt::ISODate);
    if (!d.isValid()) return std::nullopt;
    return d.toUTC();
}

// A token goes into a header as it is: only visible ASCII may, or a line break in it would add
// headers of its own.
bool sendable(const QString& token) {
    // Only 0x21 to 0x7E is accepted, so a space, like a line break, also disqualifies a token.
    return !token.isEmpty() &&
           std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
}

// Exactly 32 hexadecimal digits of either case; the caller lower-cases the accepted ones.
bool isMd5(const QString& s) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return hex.match(s).hasMatch();
}
} // namespace

void YandexDisk::setPlainHttpAllowed(bool allowed) {
    plainHttpAllowed = allowed;
}

// Every request of the client goes through here. The scheme is checked before any connection, so
// an http origin fails at once unless plain HTTP was allowed for the process.
YandexDisk::Raw YandexDisk::send(const QByteArray& method, const QUrl& url, const Headers& headers,
                                 const QByteArray& body, int timeoutMs, const QStringList& secrets, qint64 cap,
                                 const Cancellation* asking) {
    // The token travels only over TLS.
    if (url.scheme() != QLatin1String("https") &&
        !(plainHttpAllowed && url.scheme() == QLatin1String("http")))
        throw YandexDiskError::transport(
            QStringLiteral("Адрес сервиса Яндекс.Диска должен начинаться с https://."));
    Platform::HttpExchange x;
    x.method = method;
    x.url = url;
    x.headers = headers;
    x.body = body;
    x.timeoutMs = timeoutMs;
    x.cap = cap;
    // Redirects may only stay on the same origin, so the token never reaches another host.
    x.redirects = QNetworkRequest::SameOriginRedirectPolicy;
    x.plainHttp = plainHttpAllowed;
    {
        std::lock_guard g(lock);
        x.onlyAuthorities = authorities_;
        // Without an explicit whole-exchange limit, four times the per-request limit applies:
        // 10000 ms gives 40000 ms.
        x.wholeMs = wholeTimeout_.value_or(timeoutMs * 4);
    }
    if (asking) x.stopped = [asking] { return asking->isCancelled(); };
    // Read by our own bounded reader: the network layer would keep a header without end until the
    // time limit, however much memory it took.
    const Platform::HttpReply reply = Platform::transferBounded(x);
    using R = Platform::HttpReply::Result;
    switch (reply.result) {
    case R::whole:
        // A 3xx that arrived whole is a redirect that was not followed, so there is no answer to
        // hand back.
        if (reply.status >= 300 && reply.status <= 399)
            throw YandexDiskError::badReply(QStringLiteral(
                "Яндекс.Диск перенаправил запрос на другой адрес, а не ответил на него. Попробуйте позже."));
        // Every other status, errors included, is returned for the caller to judge.
        return {reply.status, reply.body, reply.retryAfter};
    case R::capped:
        throw YandexDiskError::badReply(QStringLiteral("Яндекс.Диск прислал слишком большой ответ."));
    case R::cutShort:
        throw YandexDiskError::transport(kCutText);
    case R::timedOut:
        if (reply.deadlinePassed)
            throw YandexDiskError::transport(QStringLiteral("Яндекс.Диск отвечал слишком долго, ответ не дошёл "
                                                            "целиком. Проверьте интернет и попробуйте ещё раз."));
        throw YandexDiskError::transport(
            QStringLiteral("Яндекс.Диск не ответил вовремя. Проверьте интернет и попробуйте ещё раз."));
    case R::noNetwork:
        throw YandexDiskError::transport(QStringLiteral("Нет связи с Яндекс.Диском. Проверьте интернет."));
    case R::insecure:
        // An insecure outcome that carries a redirect target is a redirect the policy refused,
        // reported as http or as another host; without a target it is a TLS failure.
        if (reply.redirectTarget.isEmpty())
            throw YandexDiskError::transport(
                QStringLiteral("Не удалось установить защищённое соединение с Яндекс.Диском."));
        if (reply.redirectTarget.scheme() != QLatin1String("https"))
            throw YandexDiskError::badReply(QStringLiteral(
                "Яндекс.Диск перенаправил запрос на незащищённый адрес (http). Kalvoro не отправляет туда "
                "ключ доступа."));
        throw YandexDiskError::badReply(QStringLiteral(
            "Яндекс.Диск перенаправил запрос на другой сервер. Kalvoro не отправляет туда ключ доступа."));
    case R::tooManyRedirects:
        throw YandexDiskError::badReply(
            QStringLiteral("Яндекс.Диск перенаправлял запрос по кругу. Попробуйте позже."));
    case R::stopped:
        throw YandexDiskError::cancelled();
    case R::failed:
        break;
    }
    throw YandexDiskError::transport(QStringLiteral("Не удалось связаться с Яндекс.Диском: ") +
                                     outsideText(reply.errorText, secrets));
}

YandexDisk::Raw YandexDisk::exchange(const QByteArray& method, const QUrl& url, const Headers& headers,
                                     const QByteArray& body, int timeoutMs, const QStringList& secrets,
                                     qint64 cap, const Cancellation* asking) {
    Raw raw = send(method, url, headers, body, timeoutMs, secrets, cap, asking);
    // 429 and 503 are the two statuses treated as a busy service.
    const auto busy = [](const Raw& r) { return r.status == 429 || r.status == 503; };
    if (!busy(raw)) return raw;
    const std::optional<qint64> wait = retryAfterMs(raw.retryAfter);
    // A 503 that names no wait is an error of the service like any other.
    if (raw.status == 503 && !wait) return raw;
    // One wait, and only as long as the request itself may take.
    if (wait && *wait <= timeoutMs) {
        // Waited in steps, so a cancel or the program's end is not kept waiting.
        QElapsedTimer waited;
        waited.start();
        // Each pass sleeps at most 50 ms and recomputes what remains from the timer, so
        // oversleeping never adds up.
        for (qint64 left = *wait; left > 0; left = *wait - waited.elapsed()) {
            if (Quitting::begun() || (asking && asking->isCancelled())) throw YandexDiskError::cancelled();
            QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, 50)));
        }
        raw = send(method, url, headers, body, timeoutMs, secrets, cap, asking);
        if (!busy(raw)) return raw;
    }
    // The second reply's header is preferred, and the first reply's wait is used when the second
    // names none.
    const std::optional<qint64> asked = retryAfterMs(raw.retryAfter) ? retryAfterMs(raw.retryAfter) : wait;
    if (!asked)
        throw YandexDiskError::http(
            raw.status, QStringLiteral("Слишком много запросов подряд. Попробуйте ещё раз через минуту."));
    // A wait under a second would read as "1 с" or less, so a plain "busy" text is used instead.
    if (*asked < 1000)
        throw YandexDiskError::http(raw.status, QStringLiteral("Сервис занят. Попробуйте ещё раз позже."));
    throw YandexDiskError::http(raw.status, QStringLiteral("Сервис занят и просит подождать ") + waitText(*asked) +
                                                QStringLiteral(". Попробуйте ещё раз позже."));
}

QString YandexDisk::randomVerifier() {
    // 48 random bytes are 64 base64 characters; 48 is a multiple of 3, so there is no padding to
    // strip.
    unsigned char bytes[48];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw YandexDiskError::transport(QStringLiteral("Нет источника случайных чисел."));
    QByteArray b64 = QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toBase64();
    // Replacing "+" and "/" and dropping "=" turns standard base64 into the URL-safe form, which
    // needs no escaping in a query.
    b64.replace('+', '-').replace('/', '_').replace("=", "");
    return QString::fromLatin1(b64);
}

QString YandexDisk::challenge(const QString& verifier) {
    // The SHA-256 of the verifier, URL-safe base64 without padding, matching the "S256" method
    // named in the authorization address.
    QByteArray b64 = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256).toBase64();
    b64.replace('+', '-').replace('/', '_').replace("=", "");
    return QString::fromLatin1(b64);
}

QString YandexDisk::codeDigits(const QString& typed) {
    QString out;
    // `isNumber` accepts any Unicode numeric character. Example: "123 45-67" gives "1234567";
    // spaces and dashes the user typed are dropped.
    for (QChar c : typed)
        if (c.isNumber()) out += c;
    return out;
}

// Each call draws a new verifier and moves the previous one into the known secrets, so only the
// code from the latest authorization page matches what `signIn` sends.
std::optional<QUrl> YandexDisk::authorizeURL() {
    const QString client = YandexDiskConfig::clientID();
    if (client.isEmpty()) return std::nullopt;
    const QString verifier = randomVerifier();
    QString origin;
    {
        std::lock_guard g(lock);
        if (verifier_) remember(knownSecrets_, {*verifier_});
        verifier_ = verifier;
        origin = oauth_;
    }
    QString device = QSysInfo::machineHostName();
    // The host name becomes the device name; an empty one is replaced by a fixed fallback.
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

// The known secrets plus the current verifier, handed to every request for use in error texts.
QStringList YandexDisk::secrets() const {
    std::lock_guard g(lock);
    QStringList out = knownSecrets_;
    if (verifier_) out << *verifier_;
    return out;
}

YandexToken YandexDisk::requestToken(const QList<QPair<QString, QString>>& form, const Cancellation* asking) {
    QString origin;
    int timeout;
    QStringList secret;
    // The code, the verifier and the refresh token are remembered before the request goes out, so
    // the error texts of this very request already know them.
    for (const auto& [key, value] : form)
        if (key == QLatin1String("code") || key == QLatin1String("code_verifier") ||
            key == QLatin1String("refresh_token"))
            secret << value;
    {
        std::lock_guard g(lock);
        origin = oauth_;
        timeout = tokenTimeout_;
        remember(knownSecrets_, secret);
    }
    const Raw raw = exchange("POST", QUrl(origin + QStringLiteral("/token")),
                             {{"Content-Type", "application/x-www-form-urlencoded"}}, encodeQuery(form), timeout,
                             secrets(), maxReplyBytes, asking);
    const QJsonObject o = jsonObject(raw.body);
    if (raw.status == 200 && o.value(QStringLiteral("access_token")).isString() &&
        sendable(o.value(QStringLiteral("access_token")).toString())) {
        const QJsonValue expiresIn = o.value(QStringLiteral("expires_in"));
        // Without a number for the lifetime, one year (31536000 s) is assumed; the lifetime is
        // clamped to 0–3.2e9 s before it becomes milliseconds.
        const double lifetime = expiresIn.isDouble() ? expiresIn.toDouble() : 31536000.0;
        YandexToken t;
        t.access = o.value(QStringLiteral("access_token")).toString();
        if (o.value(QStringLiteral("refresh_token")).isString())
            t.refresh = o.value(QStringLiteral("refresh_token")).toString();
        t.expires = QDateTime::currentDateTimeUtc().addMSecs(qint64(std::clamp(lifetime, 0.0, 3.2e9) * 1000.0));
        std::lock_guard g(lock);
        // Taken under `lock` because `knownSecrets_` is shared with other requests.
        remember(knownSecrets_, tokenSecrets(t));
        return t;
    }
    // A token that arrived but cannot go into a header gets its own message rather than the "no
    // token" one below.
    if (raw.status == 200 && !stringOr(o, "access_token").isEmpty() && !sendable(stringOr(o, "access_token")))
        throw YandexDiskError::badReply(QStringLiteral("Яндекс выдал ключ доступа, который нельзя передать в "
                                                       "запросе: вход не завершён. Попробуйте войти ещё раз."));
    const QString error = stringOr(o, "error");
    // These two codes map to badCode whatever the status; `token()` takes badCode from a renewal
    // as a refusal for good.
    if (error == QLatin1String("invalid_grant") || error == QLatin1String("bad_verification_code"))
        throw YandexDiskError::badCode();
    // A reply that says it worked but carries no token is no sign-in.
    if (raw.status >= 200 && raw.status <= 299)
        throw YandexDiskError::badReply(QStringLiteral(
            "Яндекс ответил на вход без ключа доступа: вход не завершён. Попробуйте войти ещё раз."));
    // Any other reply becomes an http error with the service's description, or its bare error code
    // when there is no description.
    throw YandexDiskError::http(raw.status, outsideText(stringOr(o, "error_description", error), secrets()));
}

namespace {
// A token serves calls until a minute before it runs out; from then on it is renewed first.
bool usable(const YandexToken& t) {
    // Example: a token expiring in 90 seconds is usable; one expiring in 30 seconds is renewed
    // before the next call.
    return t.expires > QDateTime::currentDateTimeUtc().addSecs(60);
}
} // namespace

void YandexDisk::signIn(const QString& code, const Cancellation* asking) {
    const QString client = YandexDiskConfig::clientID();
    if (client.isEmpty()) throw YandexDiskError::notConfigured();
    const QString digits = codeDigits(code);
    // Exactly seven digits after filtering; anything else fails without a request.
    if (digits.size() != 7) throw YandexDiskError::badCode();
    std::optional<QString> verifier;
    {
        std::lock_guard g(lock);
        verifier = verifier_;
    }
    QList<QPair<QString, QString>> form = {
        {"grant_type", "authorization_code"}, {"code", digits}, {"client_id", client}};
    // The verifier goes along only when `authorizeURL` has made one in this process.
    if (verifier) form.push_back({"code_verifier", *verifier});
    const YandexToken fresh = requestToken(form, asking);
    // By the rule every call follows, such a token is already spent and cannot be renewed: kept, the
    // sign-in would read as signed out at the first call, without a word.
    if (!usable(fresh) && !fresh.refresh)
        throw YandexDiskError::badReply(QStringLiteral(
            "Яндекс выдал ключ доступа, который истекает меньше чем через минуту, и не выдал ключа для его "
            "продления: вход не завершён. Попробуйте войти ещё раз."));
    // The account counts as changed before the save, so a failed save still counts and still
    // clears any unkept token.
    std::lock_guard g(tokenLock_);
    ++signIns_;
    ++accountChanges;
    unkept_.reset();
    // Unkept, the sign-in would read as signed out at the next call, without a word.
    if (!YandexKeychain::save(fresh)) throw YandexDiskError::keyring();
}

// The keyring state read under `tokenLock_`, so it cannot interleave with `replaceToken`, `signIn`
// or `signOut`.
YandexDisk::Held YandexDisk::held() {
    std::lock_guard g(tokenLock_);
    return heldLocked();
}

// Expects `tokenLock_` held. `unkept_` is a renewed token the keyring refused, and `unkeptOver_`
// the stored token it replaced. While the keyring is unreadable the unkept token is served; once
// the keyring reads back `unkeptOver_` unchanged, the save is retried and the token served either
// way; any other content means a sign-in or sign-out elsewhere, so the unkept token is dropped.
YandexDisk::Held YandexDisk::heldLocked() {
    const YandexKeychain::Reading r = YandexKeychain::read();
    if (unkept_) {
        if (r.unreadable) return {unkept_, true, signIns_};
        if (r.token == unkeptOver_) {
            // Readable again and unchanged: the renewed token is stored at last.
            const YandexToken t = *unkept_;
            if (YandexKeychain::save(t)) unkept_.reset();
            return {t, false, signIns_};
        }
        // Signed out or in elsewhere meanwhile: that stands.
        unkept_.reset();
    }
    return {r.token, r.unreadable, signIns_};
}

// A compare-and-swap on the stored token: `was` is what the caller read before renewing, and its
// result is the token now in force, the caller's or someone else's.
std::optional<YandexToken> YandexDisk::replaceToken(const Held& was, const std::optional<YandexToken>& fresh) {
    std::lock_guard g(tokenLock_);
    const Held now = heldLocked();
    // Someone else signed out, signed in or renewed meanwhile: theirs stands. A keyring that cannot be
    // read now can tell of none of it, but a sign-in or sign-out here would have been counted.
    if (now.signings != was.signings) return now.token;
    // An unreadable keyring showing no token does not count as a change; any other token than the
    // one read before means another renewal won, and the fresh token is not stored.
    if (!(now.unreadable && !now.token) && now.token != was.token) return now.token;
    // No fresh token means the stored one is forgotten, both in the keyring and in memory.
    if (!fresh) {
        YandexKeychain::remove();
        unkept_.reset();
        return std::nullopt;
    }
    if (YandexKeychain::save(*fresh)) {
        unkept_.reset();
        return fresh;
    }
    // The keyring locked or went away mid-session. The service may have spent the old refresh token:
    // the fresh one serves until the keyring takes it, and the user hears that it was not kept.
    if (!unkept_ || *unkept_ != *was.token) unkeptOver_ = *was.token;
    unkept_ = fresh;
    // Reported once through `takeKeyringNotice`.
    unkeptUntold_ = true;
    return fresh;
}

QString YandexDisk::token() {
    const auto current = [&] {
        const Held h = held();
        if (!h.token) throw YandexDiskError::notSignedIn();
        std::lock_guard g(lock);
        remember(knownSecrets_, tokenSecrets(h.token));
        return h;
    };
    // The fast path does not take `renewal_`, so calls with a usable token never wait behind a
    // renewal.
    if (const Held h = current(); usable(*h.token)) return h.token->access;
    // One renewal at a time: a second caller waits for the first and takes what it stored instead of
    // spending the same refresh token again, which the service may refuse, and a refusal signs out.
    std::lock_guard renewing(renewal_);
    // Read again under `renewal_`: a caller that waited finds the token the first caller stored
    // and returns it at the check below.
    const Held h = current();
    const YandexToken& stored = *h.token;
    if (usable(stored)) return stored.access;
    // Without a refresh token an expiring token cannot be renewed; it stays stored and the caller
    // hears it is signed out.
    if (!stored.refresh) throw YandexDiskError::notSignedIn();
    YandexToken fresh;
    try {
        // The client identifier is read again for the renewal, so a changed setting applies.
        fresh = requestToken({{"grant_type", "refresh_token"},
                              {"refresh_token", *stored.refresh},
                              {"client_id", YandexDiskConfig::clientID()}});
    } catch (const YandexDiskError& e) {
        // A renewal the service refused for good will never succeed: forget the dead token, so the
        // tab offers to sign in again instead of failing on every call. A token stored meanwhile by
        // another renewal or a new sign-in is not this one and stays.
        if (e.kind != YandexDiskError::Kind::badCode) throw;
        const std::optional<YandexToken> now = replaceToken(h, std::nullopt);
        // A token that another renewal or a new sign-in stored meanwhile is used if it is still
        // usable.
        if (now && usable(*now)) return now->access;
        throw YandexDiskError::notSignedIn();
    }
    const std::optional<YandexToken> now = replaceToken(h, fresh);
    // Signed out while the renewal ran: the fresh token is not kept and not used.
    if (!now) throw YandexDiskError::notSignedIn();
    return fresh.access;
}

bool YandexDisk::isSignedIn() const {
    // Reads the keyring alone, so an unreadable store or a malformed item reads as signed out even
    // while an unkept token serves calls.
    return YandexKeychain::load().has_value();
}

void YandexDisk::signOut() {
    // Counting the change makes a `replaceToken` already under way keep its hands off, and makes
    // `trash` stop before its next removal.
    std::lock_guard g(tokenLock_);
    ++signIns_;
    ++accountChanges;
    unkept_.reset();
    unkeptUntold_ = false;
    YandexKeychain::remove();
}

std::optional<QString> YandexDisk::takeKeyringNotice() {
    std::lock_guard g(tokenLock_);
    // `std::exchange` clears the flag as it reads it, so the notice is handed out once per refused
    // save.
    if (!std::exchange(unkeptUntold_, false)) return std::nullopt;
    return QStringLiteral("Яндекс выдал новый ключ доступа, но связка ключей не сохранила его: она заблокирована "
                          "или недоступна. До выхода из Kalvoro он действует. Откройте связку ключей: ключ "
                          "сохранится при следующем обращении к Диску. Иначе после перезапуска, возможно, "
                          "придётся войти ещё раз.");
}

YandexDisk::Reply YandexDisk::call(const QByteArray& method, const QString& path, const Query& query,
                                   std::optional<qint64> cap) {
    QUrl url(api() + path);
    if (!query.isEmpty()) url.setQuery(QString::fromLatin1(encodeQuery(query)), QUrl::StrictMode);
    int timeout;
    {
        std::lock_guard g(lock);
        timeout = callTimeout_;
    }
    // Obtained before the request and possibly renewed on the way; the secrets passed below
    // therefore include the token actually sent.
    const QString access = token();
    // Not stored by this program: such a token never travels.
    if (!sendable(access)) throw YandexDiskError::notSignedIn();
    const Raw raw = exchange(method, url, {{"Authorization", "OAuth " + access.toUtf8()}}, {}, timeout, secrets(),
                             cap.value_or(maxReplyBytes));
    // 401 always reads as signed out, whatever the body says.
    if (raw.status == 401) throw YandexDiskError::notSignedIn();
    if (raw.status >= 200 && raw.status <= 299) return {raw.status, raw.body};
    const QJsonObject o = jsonObject(raw.body);
    // The error text is the service's "message", else its "description", else empty.
    throw YandexDiskError::http(raw.status,
                                outsideText(stringOr(o, "message", stringOr(o, "description")), secrets()));
}

YandexDiskInfo YandexDisk::parseInfo(const QByteArray& data) {
    const QJsonObject o = jsonObject(data);
    auto number = [&](const char* key) -> std::optional<qint64> {
        const QJsonValue v = o.value(QLatin1String(key));
        // A missing or non-numeric field reads as 0, while a number out of range reads as none.
        if (!v.isDouble()) return 0;
        const double d = v.toDouble();
        // No byte count is below zero or past 64 bits: such a figure measures nothing.
        if (!std::isfinite(d) || d < 0 || d > 9.2e18) return std::nullopt;
        return qint64(d);
    };
    return {number("total_space"), number("used_space"), number("trash_size")};
}

namespace {
// The totals of a whole reply that is a JSON object; anything else is no answer to read zeros from.
YandexDiskInfo readInfo(const QByteArray& body) {
    // Only a reply that is a JSON object is read; otherwise `parseInfo` would report zeros for
    // every total.
    if (!QJsonDocument::fromJson(body).isObject())
        throw YandexDiskError::badReply(
            QStringLiteral("Яндекс.Диск прислал сведения о Диске, которые не удалось прочитать. Попробуйте позже."));
    return YandexDisk::parseInfo(body);
}

const QString kNoReportText = QStringLiteral(" Отчёт не составлен: неполный список выдал бы часть Диска за весь.");
} // namespace

YandexDiskInfo YandexDisk::info() {
    return readInfo(call("GET", QStringLiteral("/")).body);
}

QList<YandexFile> YandexDisk::parseFiles(const QByteArray& data, int* items) {
    const QJsonValue list = jsonObject(data).value(QStringLiteral("items"));
    const QJsonArray array = list.isArray() ? list.toArray() : QJsonArray();
    // -1 tells the caller the reply had no "items" array at all, as opposed to an empty page.
    if (items) *items = list.isArray() ? int(array.size()) : -1;
    QList<YandexFile> out;
    for (const QJsonValue& entry : array) {
        if (!entry.isObject()) continue;
        const QJsonObject o = entry.toObject();
        const QJsonValue type = o.value(QStringLiteral("type"));
        // Entries without a type are kept; only an explicit type other than "file" is skipped.
        if (type.isString() && type.toString() != QLatin1String("file")) continue;
        const QJsonValue path = o.value(QStringLiteral("path"));
        if (!path.isString()) continue;
        YandexFile f;
        f.path = path.toString();
        // Without a name, the last path segment is used: "disk:/a/b.txt" gives "b.txt".
        f.name = stringOr(o, "name", f.path.section(u'/', -1));
        const QJsonValue size = o.value(QStringLiteral("size"));
        // A negative, huge or non-numeric size leaves the field at its default.
        if (size.isDouble() && size.toDouble() >= 0 && size.toDouble() < 9.2e18)
            f.size = qint64(size.toDouble());
        // Only a well-formed digest may group files or guard a removal.
        const QString md5 = stringOr(o, "md5");
        // Lower-cased, so the same digest in two cases lands in one duplicate group.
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
    ListingLimits limits;
    {
        std::lock_guard g(lock);
        limits = listing_;
    }
    QList<YandexFile> result;
    QSet<QString> seen;
    qint64 replyBytes = 0;
    qint64 heldBytes = 0;
    for (qint64 page = 0;; ++page) {
        // A cancel returns the files gathered so far, without an error.
        if (progress.isCancelled()) return result;
        const Reply reply =
            call("GET", QStringLiteral("/resources/files"),
                 {{"limit", QString::number(pageSize)},
                  {"offset", QString::number(page * pageSize)},
                  {"fields", "items.path,items.name,items.size,items.md5,items.modified,items."
                             "created,items.mime_type,items.type"}},
                 maxPageBytes);
        replyBytes += reply.body.size();
        // The replies' total size is capped over the whole listing, not only per page.
        if (replyBytes > limits.replyBytes)
            throw YandexDiskError::badReply(QStringLiteral("Список файлов Яндекс.Диска больше ") +
                                            formatBytes(limits.replyBytes) + u'.' + kNoReportText);
        int items = 0;
        const QList<YandexFile> files = parseFiles(reply.body, &items);
        // More files than asked for is no page of this listing.
        if (items < 0 || items > pageSize)
            throw YandexDiskError::badReply(
                QStringLiteral("Яндекс.Диск прислал страницу списка файлов, которую не удалось прочитать.") +
                kNoReportText);
        int added = 0;
        qint64 bytes = 0;
        for (const YandexFile& f : files) {
            if (seen.contains(f.path)) continue; // a file listed twice is one file
            seen.insert(f.path);
            result.push_back(f);
            ++added;
            bytes = addBytes(bytes, f.size);
            // The path twice (here and in `seen`), the texts, the record itself.
            heldBytes += qint64(sizeof(YandexFile)) +
                         2 * (2 * f.path.size() + f.name.size() + (f.md5 ? f.md5->size() : 0) +
                              (f.mimeType ? f.mimeType->size() : 0));
        }
        // The count stops at its largest, as every sum of the service's sizes does.
        progress.add(added, std::min(bytes, std::numeric_limits<qint64>::max() - progress.bytes()));
        // The allowance is computed for at least `pageSize` files, so a first page of a few
        // long-named files is not rejected for its size per file.
        if (heldBytes > std::max<qint64>(result.size(), pageSize) * limits.heldPerFile)
            throw YandexDiskError::badReply(QStringLiteral("Яндекс.Диск прислал слишком большой ответ.") +
                                            kNoReportText);
        if (result.size() > limits.files)
            throw YandexDiskError::badReply(
                QStringLiteral("На Яндекс.Диске больше ") +
                QLocale(QLocale::Russian, QLocale::Russia).toString(limits.files) +
                russianPlural(limits.files, QStringLiteral(" файла"), QStringLiteral(" файлов"),
                              QStringLiteral(" файлов")) +
                QStringLiteral(": столько Kalvoro не разбирает.") + kNoReportText);
        // The page's own length decides whether more follow.
        if (items < pageSize) return result;
        // Each full page must bring its share of new files: pages that repeat what came before would
        // run on without end, so after a page of nothing new, or two pages more than the files
        // gathered fill, the listing stops.
        if (added == 0 || page + 1 > result.size() / pageSize + 2)
            throw YandexDiskError::badReply(
                QStringLiteral("Яндекс.Диск отдаёт список файлов по кругу: новые страницы повторяют прежние.") +
                kNoReportText);
    }
}

std::optional<QString> YandexDisk::unplainPath(const QString& path) {
    // Invalid UTF-16 (a lone surrogate, say) is refused before the path is split.
    if (!QStringView(path).isValidUtf16()) return QStringLiteral("имя пришло с Диска с ошибкой кодировки");
    // Without a colon `indexOf` gives -1, so the whole path is split.
    const QStringView rest = QStringView(path).mid(path.indexOf(u':') + 1);
    // "disk:/" and then parts: the first split part is the empty one before the leading "/".
    const QList<QStringView> parts = rest.split(u'/');
    // Example: "disk:/a//b" splits into "", "a", "", "b", and the empty part at index 2 is
    // refused, as is the trailing empty part of "disk:/a/". "disk:" alone yields a single part and
    // passes.
    for (qsizetype i = 1; i < parts.size(); ++i)
        if (parts[i].isEmpty() || parts[i] == u"." || parts[i] == u"..")
            return QStringLiteral("путь с «.», «..» или пустым звеном: неясно, какой это файл");
    return std::nullopt;
}

QList<QList<YandexFile>> YandexDisk::duplicates(const QList<YandexFile>& files) {
    QHash<QString, int> index;
    QList<QList<YandexFile>> groups;
    for (const YandexFile& f : files) {
        // A file without a digest, or empty, joins no group: every empty file would otherwise
        // match every other.
        if (!f.md5 || f.size < 1) continue;
        // A second spelling of a path may be the very file it would be a copy of.
        if (unplainPath(f.path)) continue;
        // Both digest and size must match; the size is part of the key.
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
    // Example: three copies of 10 MB waste 20 MB; groups are ordered by that, largest first.
    auto wasted = [](const QList<YandexFile>& g) { return multiplyBytes(g.first().size, g.size() - 1); };
    std::stable_sort(
        groups.begin(), groups.end(),
        [&](const QList<YandexFile>& a, const QList<YandexFile>& b) { return wasted(a) > wasted(b); });
    return groups;
}

YandexReport YandexDisk::report(ScanProgress& progress) {
    YandexReport r;
    // The totals come first, so an error in them ends the report before any listing is asked for.
    r.info = info();
    r.files = allFiles(progress);
    r.duplicates = duplicates(r.files);
    return r;
}

YandexDisk::Vetting YandexDisk::vet(const QList<YandexFile>& files, const QList<QList<YandexFile>>& groups) {
    Vetting v;
    QSet<QString> chosen;
    for (const YandexFile& f : files)
        chosen.insert(f.path);
    // A group whose every member was chosen has its first member, the earliest created, held back
    // and refused, so one copy always stays. Groups with a member left unchosen are untouched.
    for (const auto& group : groups) {
        if (group.size() < 2) continue;
        const bool all = std::all_of(group.begin(), group.end(),
                                     [&](const YandexFile& f) { return chosen.contains(f.path); });
        if (!all) continue;
        chosen.remove(group.first().path);
        v.refused.push_back({group.first(), QStringLiteral("последняя копия в группе одинаковых файлов")});
    }
    // Walked in the order given. A path leaves `chosen` once it is allowed, so a file listed twice
    // in `files` is removed only once, while a refused path stays and is refused again.
    for (const YandexFile& f : files) {
        if (!chosen.contains(f.path)) continue;
        if (!f.path.startsWith(QLatin1String("disk:/"))) {
            v.refused.push_back({f, QStringLiteral("файл вне Диска")});
        } else if (const std::optional<QString> why = unplainPath(f.path)) {
            v.refused.push_back({f, *why});
        } else {
            v.allowed.push_back(f);
            chosen.remove(f.path);
        }
    }
    return v;
}

SafeDelete::Result YandexDisk::trash(const QList<YandexFile>& files, const QList<QList<YandexFile>>& groups,
                                     ActionLog& log) {
    SafeDelete::Result result;
    QStringList locations;
    for (const YandexFile& f : files)
        locations << f.location();
    // Every location is handed over before any line is named, so `lineName` below works with the
    // whole set.
    result.namePlaces(locations);
    const Vetting v = vet(files, groups);
    for (const auto& [file, reason] : v.refused) {
        result.refused.push_back({file.location(), reason});
        log.record(ActionLog::Kind::refused, SafetyOperation::cloud, file.location(), std::nullopt,
                   std::nullopt, reason);
    }
    // The files were chosen from this account's listing; after a sign-out, or a sign-in to another
    // account, the same paths there are other files.
    const quint64 account = accountChanges.load();
    for (const YandexFile& f : v.allowed) {
        // "permanently" set to false sends the file to the service's trash rather than erasing it.
        Query query = {{"path", f.path}, {"permanently", "false"}};
        // Only a digest that passed `isMd5` in `parseFiles` is ever present here.
        if (f.md5) query.push_back({"md5", *f.md5});
        try {
            if (accountChanges.load() != account) throw YandexDiskError::notSignedIn();
            call("DELETE", QStringLiteral("/resources"), query);
            result.moved.push_back(f.location());
            log.record(ActionLog::Kind::trashed, SafetyOperation::cloud, f.location(), f.size, std::nullopt,
                       QStringLiteral("в Корзину Яндекс.Диска"));
        } catch (const YandexDiskError& e) {
            result.errors.push_back(result.lineName(f.location()) + QStringLiteral(": ") + e.description());
            log.record(ActionLog::Kind::failed, SafetyOperation::cloud, f.location(), std::nullopt,
                       std::nullopt, e.description());
        }
    }
    return result;
}

void YandexDisk::emptyTrash(ActionLog& log) {
    // The log entry is written only after the call succeeded; a failure propagates and nothing is
    // logged.
    call("DELETE", QStringLiteral("/trash/resources"));
    log.record(ActionLog::Kind::erased, SafetyOperation::emptyTrash, QStringLiteral("/trash"), std::nullopt,
               std::nullopt, QStringLiteral("Корзина Яндекс.Диска очищена"));
}
