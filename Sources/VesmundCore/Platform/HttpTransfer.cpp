#include "Platform/HttpTransfer.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

namespace Platform {

namespace {
// HTTP statuses Qt reports as errors of the reply: the reply itself arrived.
bool isStatusError(QNetworkReply::NetworkError e) {
    switch (e) {
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}
} // namespace

HttpReply transfer(const HttpExchange& x) {
    if (x.stopped && x.stopped()) {
        HttpReply out;
        out.result = HttpReply::Result::stopped;
        return out;
    }
    QNetworkAccessManager network;
    QNetworkRequest request(x.url);
    request.setTransferTimeout(x.timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, x.redirects);
    request.setMaximumRedirectsAllowed(x.maxRedirects);
    // A compressed body is held to the cap as it inflates (read as it comes, below), so one that
    // inflates past it is told as too large. The network layer's own ratio check would end it first,
    // as a failed reply that reads like a cut one.
    request.setDecompressedSafetyCheckThreshold(-1);
    if (!x.onlyAuthorities.isEmpty() || !x.extraAuthorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (!x.onlyAuthorities.isEmpty()) tls.setCaCertificates(x.onlyAuthorities);
        if (!x.extraAuthorities.isEmpty()) tls.addCaCertificates(x.extraAuthorities);
        request.setSslConfiguration(tls);
    }
    for (const auto& [name, value] : x.headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = x.method == "GET" ? network.get(request)
                                             : network.sendCustomRequest(request, x.method, x.body);
    HttpReply out;
    bool capped = false;
    bool deadline = false;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Read as it comes, so the cap holds whatever the header promised.
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (capped) return;
        out.body += reply->read(x.cap + 1 - out.body.size());
        if (out.body.size() > x.cap) {
            capped = true;
            reply->abort();
        }
    });
    QTimer whole;
    whole.setSingleShot(true);
    QObject::connect(&whole, &QTimer::timeout, &loop, [&] {
        deadline = true;
        reply->abort();
    });
    whole.start(x.wholeMs);
    bool stopped = false;
    QTimer asking;
    if (x.stopped) {
        QObject::connect(&asking, &QTimer::timeout, &loop, [&] {
            if (stopped || !x.stopped()) return;
            stopped = true;
            reply->abort();
        });
        asking.start(50);
    }
    if (!reply->isFinished()) loop.exec();
    whole.stop();
    asking.stop();
    if (!capped && reply->isOpen()) out.body += reply->read(x.cap + 1 - out.body.size());
    if (out.body.size() > x.cap) capped = true;

    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.retryAfter = reply->rawHeader("Retry-After");
    out.errorText = reply->errorString();
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const bool encoded = !reply->rawHeader("Content-Encoding").isEmpty();
    const QByteArray location = reply->rawHeader("Location");
    delete reply;
    if (!location.isEmpty()) out.redirectTarget = x.url.resolved(QUrl::fromEncoded(location));

    using R = HttpReply::Result;
    const auto result = [&out](R r) {
        out.result = r;
        if (r != R::whole) out.body.clear(); // nothing of a broken or capped reply is read
        return out;
    };
    if (stopped) return result(R::stopped);
    if (capped) return result(R::capped);
    if (deadline) {
        out.deadlinePassed = true;
        return result(R::timedOut);
    }
    if (error == QNetworkReply::NoError || (out.status >= 400 && isStatusError(error))) {
        // The promised length is checked here too, not left to the network layer alone.
        if (length.isValid() && !encoded && out.body.size() != length.toLongLong()) return result(R::cutShort);
        if (out.status != 0) return result(R::whole);
        return result(R::failed);
    }
    switch (error) {
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::SslHandshakeFailedError:
        return result(R::insecure);
    case QNetworkReply::TooManyRedirectsError:
        return result(R::tooManyRedirects);
    case QNetworkReply::ProtocolUnknownError:
        // Redirected to an address of another kind (file:, ftp:…): nothing that leaves TLS is followed.
        if (!out.redirectTarget.isEmpty()) return result(R::insecure);
        return result(R::failed);
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return result(R::timedOut);
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProtocolFailure:
        // Closed before the reply ended: a cut once anything of it had come, else no connection.
        return result(out.status != 0 ? R::cutShort : R::noNetwork);
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return result(R::noNetwork);
    default:
        return result(out.status != 0 ? R::cutShort : R::failed);
    }
}

} // namespace Platform
