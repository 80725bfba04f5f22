#pragma once
// The Yandex.Disk client: configuration, the token in the keyring, sign-in with a typed code (OAuth
// with PKCE), the REST calls, the account report, moving files to the Disk's trash and emptying it.
// Every network operation blocks its caller until the reply (or its time-out): run them off the
// main thread.
#include "Common.h"
#include "SafetyGuard.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <mutex>
#include <optional>

class ActionLog;

// Where the client's identifier and the service's addresses come from.
namespace YandexDiskConfig {
// "YandexDiskClientID" of the setting of that name when set, else of the application's own
// Info.plist; blanks (spaces and tabs) trimmed; empty when missing or not a string. Read afresh each time.
QString clientID();
bool isConfigured();
// The application's Info.plist ("Resources/Info.plist" beside the executable, or the installed
// share folder); tests point it elsewhere.
QString infoPlistPath();
void setInfoPlistPath(const QString& path);
// The OAuth host's and the REST service's HTTPS origins: the settings "yandexOAuthOrigin" and
// "yandexApiOrigin", else the real service.
QString oauthOrigin();
QString apiOrigin();
} // namespace YandexDiskConfig

// A failure that stops a client operation; `description()` is the Russian text shown. Texts that
// came from the service are cut and scrubbed of secrets before they land here.
struct YandexDiskError {
    // transport: the connection failed or the reply did not arrive whole; badReply: a whole reply the
    // client cannot use (a redirect elsewhere, an unreadable body, a listing without end); keyring: the
    // keyring would not keep the token of a sign-in; cancelled: stopped by the user or the program's end.
    enum class Kind { http, refused, notConfigured, notSignedIn, badCode, transport, badReply, keyring, cancelled };
    Kind kind = Kind::transport;
    int status = 0;
    QString message; // the service's message (http), the reason (refused), what went wrong

    QString description() const;
    static YandexDiskError http(int status, const QString& message) { return {Kind::http, status, message}; }
    static YandexDiskError refused(const QString& reason) { return {Kind::refused, 0, reason}; }
    static YandexDiskError notConfigured() { return {Kind::notConfigured, 0, {}}; }
    static YandexDiskError notSignedIn() { return {Kind::notSignedIn, 0, {}}; }
    static YandexDiskError badCode() { return {Kind::badCode, 0, {}}; }
    static YandexDiskError transport(const QString& text) { return {Kind::transport, 0, text}; }
    static YandexDiskError badReply(const QString& text) { return {Kind::badReply, 0, text}; }
    static YandexDiskError keyring() { return {Kind::keyring, 0, {}}; }
    static YandexDiskError cancelled() { return {Kind::cancelled, 0, {}}; }
    bool operator==(const YandexDiskError&) const = default;
};

// The stored OAuth token.
struct YandexToken {
    QString access;
    std::optional<QString> refresh;
    QDateTime expires;

    // {"access", "refresh" (left out when none), "expires": seconds since 2001-01-01 UTC}.
    QByteArray toJson() const;
    static std::optional<YandexToken> fromJson(const QByteArray& json);
    bool operator==(const YandexToken&) const = default;
};

// The token's one keyring item: service "ru.vesmund.yandex-disk", key "token".
namespace YandexKeychain {
struct Reading {
    std::optional<YandexToken> token; // none when missing or damaged
    bool unreadable = false;          // locked or out of reach: it may still hold one
};
Reading read();
std::optional<YandexToken> load(); // read().token
// False when the keyring refused (locked, absent).
bool save(const YandexToken& token);
void remove();
} // namespace YandexKeychain

// The Disk's figures; none where the service gave one no Disk can have (below zero, not a finite
// number, past what 64 bits hold): that figure is not known.
struct YandexDiskInfo {
    std::optional<qint64> total = 0;
    std::optional<qint64> used = 0;
    std::optional<qint64> trash = 0;
    bool operator==(const YandexDiskInfo&) const = default;
};

struct YandexFile {
    QString path; // with its "disk:" prefix
    QString name;
    qint64 size = 0;
    std::optional<QString> md5;
    std::optional<QDateTime> modified;
    std::optional<QDateTime> created;
    std::optional<QString> mimeType;

    QString id() const { return path; }
    // The path without its leading "disk:".
    QString displayPath() const;
    // How results and the journal name it: "/Яндекс.Диск" + the path without "disk:".
    QString location() const;
    bool operator==(const YandexFile&) const = default;
};

inline size_t qHash(const YandexFile& f, size_t seed = 0) {
    return qHashMulti(seed, f.path, f.name, f.size);
}

struct YandexReport {
    YandexDiskInfo info;
    QList<YandexFile> files;
    QList<QList<YandexFile>> duplicates; // first member of each group stays

    QList<YandexFile> large(qint64 minSize) const;
    QList<YandexFile> old(qint64 minSize, double days) const;
    qint64 duplicatesWasted() const;
    // The files' sizes together; a service's sizes past any Disk's stop the sum at the largest count.
    static qint64 sizeOf(const QList<YandexFile>& files);
};

class YandexDisk {
  public:
    // The process-wide client, its origins from YandexDiskConfig.
    static YandexDisk& shared();
    YandexDisk(const QString& oauthOrigin, const QString& apiOrigin);
    YandexDisk(const YandexDisk&) = delete;
    YandexDisk& operator=(const YandexDisk&) = delete;

    QString api() const;
    QString oauthOrigin() const;
    void setOrigins(const QString& oauthOrigin, const QString& apiOrigin);
    // Certificate authorities this client alone trusts instead of the system's (tests).
    void setTrustedCertificates(const QList<QSslCertificate>& authorities);
    // Time limits of token requests and REST calls, in milliseconds (20 000 and 30 000). Each also
    // bounds the wait a busy service asks for. The whole exchange, however the bytes trickle in, ends
    // after `wholeMs`, by default four of its time-outs.
    void setTimeouts(int tokenMs, int callMs, std::optional<int> wholeMs = std::nullopt);
    // How much one listing may hold before it stops with an error instead of a partial report.
    struct ListingLimits {
        qint64 files = 2'000'000;
        qint64 replyBytes = 1024LL * 1024 * 1024; // the pages' bodies together
        // What the files read may take in memory, on average per file: a real file's record takes a few
        // hundred bytes, so a service must list as many files as a real Disk of that size to make the
        // listing hold as much.
        qint64 heldPerFile = 2048;
    };
    void setListingLimits(const ListingLimits& limits);
    // Lets origins of plain http through. Only tests set it: the program refuses any origin but https,
    // so the token never travels in the clear.
    static void setPlainHttpAllowed(bool allowed);

    // Sign-in.
    std::optional<QUrl> authorizeURL();
    // Throws YandexDiskError; `asking`, when given, stops the exchange of the code once cancelled.
    void signIn(const QString& code, const Cancellation* asking = nullptr);
    QString token();                  // throws YandexDiskError
    bool isSignedIn() const;
    void signOut();
    // Once after a renewal whose token the keyring would not keep: what to tell the user.
    std::optional<QString> takeKeyringNotice();
    // The numeric characters of a typed code, in order.
    static QString codeDigits(const QString& typed);
    static QString randomVerifier();
    static QString challenge(const QString& verifier);

    // REST.
    struct Reply {
        int status = 0;
        QByteArray body;
    };
    using Query = QList<QPair<QString, QString>>;
    // `cap`: the longest body taken (maxReplyBytes when not given).
    Reply call(const QByteArray& method, const QString& path, const Query& query = {},
               std::optional<qint64> cap = std::nullopt); // throws
    YandexDiskInfo info();
    static YandexDiskInfo parseInfo(const QByteArray& data);
    // Every file, page by page; throws rather than return a part of the Disk as the whole of it.
    QList<YandexFile> allFiles(ScanProgress& progress);
    // The files of one page; `items` receives how many entries the page held before any was dropped,
    // or -1 when the body is not an object with an "items" list.
    static QList<YandexFile> parseFiles(const QByteArray& data, int* items = nullptr);

    // Report.
    YandexReport report(ScanProgress& progress);
    static QList<QList<YandexFile>> duplicates(const QList<YandexFile>& files);

    // Trash.
    struct Vetting {
        QList<YandexFile> allowed;
        QList<QPair<YandexFile, QString>> refused;
    };
    // Why a Disk path may not name the file it seems to ("." or ".." or an empty part, or a character
    // that cannot travel as UTF-8); none for a plain path. Such a path is never sent back.
    static std::optional<QString> unplainPath(const QString& path);
    static Vetting vet(const QList<YandexFile>& files, const QList<QList<YandexFile>>& groups);
    SafeDelete::Result trash(const QList<YandexFile>& files, const QList<QList<YandexFile>>& groups,
                             ActionLog& log);
    void emptyTrash(ActionLog& log); // throws

    static constexpr int pageSize = 1000;
    // Replies larger than this are cut off and reported as a failure.
    static constexpr qint64 maxReplyBytes = 64LL * 1024 * 1024;
    // A page of the listing: a thousand files of a real Disk, however long their names, take a few
    // hundred kilobytes; past this a page is no listing, and its reading is not even begun.
    static constexpr qint64 maxPageBytes = pageSize * 4096LL;

  private:
    struct Raw {
        int status = 0;
        QByteArray body;
        QByteArray retryAfter; // the header, when the service sent one
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // One exchange whose reply arrived whole: a 2xx, or an HTTP error status with its body. Everything
    // else throws. `secrets` are hidden from any text taken from the reply.
    // A cancelled `asking`, or the program's end, stops it (Kind::cancelled).
    Raw send(const QByteArray& method, const QUrl& url, const Headers& headers, const QByteArray& body,
             int timeoutMs, const QStringList& secrets, qint64 cap = maxReplyBytes,
             const Cancellation* asking = nullptr);
    // send(), once more after the wait a busy service asks for (429 or 503 with Retry-After) when the
    // wait fits in the time-out; throws when it is still busy.
    Raw exchange(const QByteArray& method, const QUrl& url, const Headers& headers, const QByteArray& body,
                 int timeoutMs, const QStringList& secrets, qint64 cap = maxReplyBytes,
                 const Cancellation* asking = nullptr);
    YandexToken requestToken(const QList<QPair<QString, QString>>& form, const Cancellation* asking = nullptr);
    // The token in use: the keyring's, or while it cannot be read, a renewed one it would not keep.
    struct Held {
        std::optional<YandexToken> token;
        bool unreadable = false;
        quint64 signings = 0; // of signIns_ when read
    };
    Held held(); // takes tokenLock_
    Held heldLocked();
    // Stores `fresh` only while the token in use is still `was`; what is in use afterwards.
    std::optional<YandexToken> replaceToken(const Held& was, const std::optional<YandexToken>& fresh);
    QStringList secrets() const;

    mutable std::mutex lock; // guards everything below
    std::optional<QString> verifier_;
    QString oauth_;
    QString api_;
    QList<QSslCertificate> authorities_;
    int tokenTimeout_ = 20000;
    int callTimeout_ = 30000;
    std::optional<int> wholeTimeout_;
    ListingLimits listing_;
    // The tokens seen last, hidden from the service's texts.
    QStringList knownSecrets_;

    // Orders every read-compare-write of the stored token, never held across a network call.
    std::mutex tokenLock_;
    // Under tokenLock_: a renewed token the keyring would not keep (locked mid-session), the stored one
    // it replaces, whether the user is yet to hear of it, and a count of sign-ins and sign-outs.
    std::optional<YandexToken> unkept_;
    YandexToken unkeptOver_;
    bool unkeptUntold_ = false;
    quint64 signIns_ = 0;
    std::mutex renewal_; // held while a renewal is on its way
};
