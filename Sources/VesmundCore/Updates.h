#pragma once
#include "AppUninstaller.h"
#include "Common.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <optional>
#include <utility>

// One installed application with a newer version available.
struct AppUpdate {
    enum class Source { appStore, sparkle };
    static QString rawValue(Source source); // also the label shown
    static std::optional<Source> fromRawValue(const QString& raw);

    QString app; // the bundle; also its identity
    QString name;
    QString installed;
    QString latest;
    Source source = Source::sparkle;
    std::optional<QUrl> link;

    QString id() const { return app; }
    bool operator==(const AppUpdate&) const = default;
};

namespace Updates {

// Why a source could not be asked: the request failed, or its answer could not be read, so nothing
// is known of the version.
enum class Failure { noNetwork, timedOut, insecure, serverError, cutShort, tooLarge, unreadable };
// What the user reads about it: one sentence.
QString failureText(Failure failure);

// An application whose source could not be asked, and why.
struct FailedCheck {
    QString name;
    AppUpdate::Source source = AppUpdate::Source::sparkle;
    Failure failure = Failure::serverError;
    bool operator==(const FailedCheck&) const = default;
};

struct CheckResult {
    QList<AppUpdate> updates; // by name
    int checked = 0;          // applications whose version was compared
    int unknown = 0;          // applications that report no version to compare (no feed, not in the store)
    int failed = 0;           // applications whose source could not be asked
    std::optional<Failure> failure; // the most frequent reason among them
    QList<FailedCheck> failures;    // each of them with its own reason, by name
    bool operator==(const CheckResult&) const = default;
};

// A version text and where to get it.
using Found = std::pair<QString, std::optional<QUrl>>;

constexpr int timeoutMs = 10000;
constexpr qint64 bodyCap = 4 * 1024 * 1024; // a longer reply is not read at all
// A version text longer than this is no version (it would not fit on its row either).
constexpr qsizetype maxVersionLength = 64;
// A download address longer than this is no address (real ones stay far below it).
constexpr qsizetype maxLinkLength = 2048;
constexpr int parallelRequests = 8;

// What the user reads about a failed source: the application, the source and its own reason.
QString failedCheckText(const FailedCheck& failed);

// Lists the installed applications (advancing `progress`, its phase empty meanwhile), then, with the
// phase "Сверяю версии…" and the file counter counting the applications checked from 0, asks each
// one's source, at most
// `parallelRequests` at a time. Blocks the calling thread; never fails. Once `progress` is cancelled
// no further source is asked and the requests already out end at once (the applications left count
// as unknown).
CheckResult check(ScanProgress& progress);
// The same for a given list (the counter goes up by one for each application checked).
CheckResult check(const QList<InstalledApp>& apps, ScanProgress& progress);
// Whether the application came from the App Store (its store receipt), so the store is asked for it.
bool fromAppStore(const InstalledApp& app);
// One application: whether its version was compared, and the update when there is one. `failure`
// receives why the source could not be asked, when that is why nothing was compared. Once `asking`
// (when given) is cancelled, its requests end at once with no failure.
std::pair<bool, std::optional<AppUpdate>> check(const InstalledApp& app, std::optional<Failure>* failure = nullptr,
                                                 const ScanProgress* asking = nullptr);

// The store's version of an application (countries "ru", then "us") and its store page on the web.
// Without a version, `failure` tells whether a request failed (rather than the store not knowing it).
std::optional<Found> appStoreVersion(const QString& bundleID, std::optional<Failure>* failure = nullptr,
                                     const ScanProgress* asking = nullptr);
// The version and store page a lookup reply names for its first result; none when it names none.
// `readable` tells whether the reply had the lookup's shape (an empty "results" list included:
// the store does not know the application).
std::optional<Found> parseStoreLookup(const QByteArray& body, bool* readable = nullptr);
// The newest release of a feed that is no pre-release, and its download address. A reply that is no
// feed at all (an error page, a broken or empty document without a finished item) is a failure.
std::optional<Found> sparkleVersion(const QUrl& feed, std::optional<Failure>* failure = nullptr,
                                    const ScanProgress* asking = nullptr);
// A GET of `url` with the 10-second limit on the whole exchange: the body of a 2xx reply that arrived
// whole and within `bodyCap` bytes. Without a body, `failure` tells why the request failed (none for
// an address that is not fetched at all, or a request ended because `asking` was cancelled).
std::optional<QByteArray> fetch(const QUrl& url, std::optional<Failure>* failure = nullptr,
                                const ScanProgress* asking = nullptr);
// The store's web page of an application.
QUrl storePage(qint64 trackId);

bool isNewer(const QString& version, const QString& than);
bool isPrerelease(const QString& version);

// One release of a feed.
struct AppcastItem {
    QString version;
    std::optional<QUrl> link;
    QString channel;
    bool operator==(const AppcastItem&) const = default;
};
// The releases of a feed in document order; `ok` false when the document did not parse to its end.
struct Appcast {
    QList<AppcastItem> items;
    bool ok = true;
    QString root; // the document element's name ("rss" for a feed)
};
Appcast parseAppcast(const QByteArray& body);

// The store lookup's base address (setting "updates/appStoreLookup", default the real service).
QString appStoreLookupBase();
// Puts another base address in place of the setting for this process (tests); none restores it.
void setAppStoreLookupBase(const std::optional<QString>& base);
// Puts another time limit (milliseconds) in place of the 10 seconds for this process (tests); none
// restores it.
void setTimeoutForTests(const std::optional<int>& ms);
// Certificate authorities trusted by the update check's own connections on top of the system's,
// for tests and private mirrors; nothing else in the process trusts them.
void setExtraCertificates(const QList<QSslCertificate>& certificates);

} // namespace Updates
