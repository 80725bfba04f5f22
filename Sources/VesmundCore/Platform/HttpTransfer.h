#pragma once
// One HTTP exchange carried to its end on the calling thread (in a local event loop), and an honest
// account of what came of it: a reply counts as whole only when it finished without a network error
// and its body is complete (Content-Length met, chunked stream ended). Blocks the caller: run it off
// the main thread.
#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <functional>

namespace Platform {

struct HttpExchange {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int timeoutMs = 10000; // without a byte for this long, the exchange ends
    int wholeMs = 40000;   // however the bytes trickle in, it ends here
    qint64 cap = 64LL * 1024 * 1024; // bodies longer than this are not taken
    qint64 headCap = 64 * 1024;      // transferBounded: a header longer than this is not taken
    QNetworkRequest::RedirectPolicy redirects = QNetworkRequest::NoLessSafeRedirectPolicy;
    int maxRedirects = 5;
    QList<QSslCertificate> onlyAuthorities;  // trusted instead of the system's, when given
    QList<QSslCertificate> extraAuthorities; // trusted beside the system's
    bool plainHttp = false; // transferBounded: http addresses are spoken too (tests only)
    // Asked while the exchange waits: once true the exchange ends at once (its answer has no reader).
    // The program's end ends every exchange the same way.
    std::function<bool()> stopped;
};

struct HttpReply {
    enum class Result {
        whole,            // a complete reply: `status` and `body` (an HTTP error status included)
        capped,           // the body passed the cap; none of it is kept
        cutShort,         // the reply began but broke off
        timedOut,         // silent for the time-out, or past the whole exchange's deadline
        noNetwork,        // no connection could be made
        insecure,         // TLS failed, or a redirect would leave the origin or drop TLS
        tooManyRedirects, // redirected in circles
        stopped,          // ended because `stopped` said so; nothing of it is kept
        failed,           // anything else
    };
    Result result = Result::failed;
    bool deadlinePassed = false; // timedOut: the whole deadline rather than a silence
    int status = 0;
    QByteArray body;
    QUrl redirectTarget; // where an unfollowed redirect pointed
    QByteArray retryAfter;
    QString errorText; // the network layer's own words (may quote the server: cut it before showing)
};

// An exchange with a server that may lie, read by a small HTTP/1.1 reader of our own over TLS: the
// network layer keeps every header byte it is sent, however many, so a header that never ends would
// take all memory before any limit of time ends it. Here a header past `headCap` is `capped`, as a
// body past `cap` is. The same limits of time, redirects, authorities and `stopped` hold; a body is
// taken as sent (never inflated, and none is asked for compressed), and only https is spoken unless
// `plainHttp` lets http through.
HttpReply transferBounded(const HttpExchange& exchange);

} // namespace Platform
