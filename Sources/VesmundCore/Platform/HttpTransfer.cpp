#include "Platform/HttpTransfer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <optional>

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

// The system's authorities, or the exchange's own instead, and any it adds beside them.
QSslConfiguration tlsFor(const HttpExchange& x) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!x.onlyAuthorities.isEmpty()) tls.setCaCertificates(x.onlyAuthorities);
    if (!x.extraAuthorities.isEmpty()) tls.addCaCertificates(x.extraAuthorities);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return tls;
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
    if (!x.onlyAuthorities.isEmpty() || !x.extraAuthorities.isEmpty()) request.setSslConfiguration(tlsFor(x));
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

// MARK: Bounded GET

namespace Platform {

namespace {

using R = HttpReply::Result;

// One HTTP/1.1 reply read from the bytes as they come, never holding more than its limits.
class ReplyReader {
  public:
    enum class State { head, sized, toClose, chunkSize, chunkData, chunkEnd, trailers, done, capped, broken };

    ReplyReader(qint64 headCap, qint64 cap) : headCap_(headCap), cap_(cap) {}

    void take(const QByteArray& bytes) {
        pending_ += bytes;
        step();
    }

    // The server ended the stream: a reply read to its close ends here; one that promised more is cut.
    void closed() {
        if (state_ == State::toClose) state_ = State::done;
    }

    State state() const { return state_; }
    bool ended() const { return state_ == State::done || state_ == State::capped || state_ == State::broken; }
    int status() const { return status_; }
    QByteArray field(const QByteArray& name) const {
        for (const auto& [key, value] : fields_)
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        return {};
    }
    QByteArray body() const { return body_; }

  private:
    // The next line of the framing, without its break; none while it is incomplete.
    std::optional<QByteArray> line(qint64 most) {
        const qsizetype end = pending_.indexOf('\n');
        if (end < 0) {
            if (pending_.size() > most) state_ = State::broken;
            return std::nullopt;
        }
        QByteArray out = pending_.left(end);
        pending_.remove(0, end + 1);
        if (out.endsWith('\r')) out.chop(1);
        return out;
    }

    // Moves what has come into the body, up to `length_`; true once it holds that much.
    bool filled() {
        const qint64 want = length_ - body_.size();
        body_ += pending_.left(want);
        pending_.remove(0, std::min<qint64>(want, pending_.size()));
        return body_.size() == length_;
    }

    void step() {
        while (!ended()) {
            const State before = state_;
            const qsizetype had = pending_.size();
            switch (state_) {
            case State::head:
                readHead();
                break;
            case State::sized:
                if (filled()) state_ = State::done;
                break;
            case State::toClose:
                body_ += pending_;
                pending_.clear();
                if (body_.size() > cap_) state_ = State::capped;
                break;
            case State::chunkSize:
                if (const auto l = line(1024)) {
                    bool ok = false;
                    const qsizetype extension = l->indexOf(';');
                    const QByteArray hex = (extension < 0 ? *l : l->left(extension)).trimmed();
                    const qint64 size = hex.toLongLong(&ok, 16);
                    if (!ok || size < 0 || hex.startsWith('-') || hex.startsWith('+')) {
                        state_ = State::broken;
                    } else if (size == 0) {
                        state_ = State::trailers;
                    } else if (body_.size() + size > cap_) {
                        state_ = State::capped;
                    } else {
                        length_ = body_.size() + size;
                        state_ = State::chunkData;
                    }
                }
                break;
            case State::chunkData:
                if (filled()) state_ = State::chunkEnd;
                break;
            case State::chunkEnd:
                if (const auto l = line(2)) state_ = l->isEmpty() ? State::chunkSize : State::broken;
                break;
            case State::trailers:
                if (const auto l = line(headCap_)) {
                    trailerBytes_ += l->size();
                    if (l->isEmpty()) state_ = State::done;
                    else if (trailerBytes_ > headCap_) state_ = State::capped;
                }
                break;
            default:
                return;
            }
            if (state_ == before && pending_.size() == had) return; // waits for more bytes
        }
    }

    void readHead() {
        const qsizetype end = pending_.indexOf("\r\n\r\n");
        const qsizetype bare = pending_.indexOf("\n\n");
        qsizetype stop = -1, skip = 0;
        if (end >= 0 && (bare < 0 || end < bare)) stop = end, skip = 4;
        else if (bare >= 0) stop = bare, skip = 2;
        if (stop < 0 ? pending_.size() > headCap_ : stop > headCap_) {
            state_ = State::capped;
            return;
        }
        if (stop < 0) return;
        const QList<QByteArray> lines = pending_.left(stop).split('\n');
        pending_.remove(0, stop + skip);
        const QByteArray first = lines.value(0).trimmed();
        // "HTTP/1.x NNN reason"
        bool ok = false;
        const int status = first.mid(9, 3).toInt(&ok);
        if (!first.startsWith("HTTP/1.") || first.size() < 12 || first.at(8) != ' ' || !ok || status < 100 ||
            status > 999 || (first.size() > 12 && first.at(12) != ' ')) {
            state_ = State::broken;
            return;
        }
        if (status < 200 && status != 101) return; // an interim reply: the real one follows
        if (status == 101) {
            state_ = State::broken; // nothing here asks to switch protocols
            return;
        }
        status_ = status;
        fields_.clear();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray l = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = l.indexOf(':');
            if (colon > 0) fields_.append({l.left(colon).trimmed(), l.mid(colon + 1).trimmed()});
        }
        if (status == 204 || status == 304) {
            state_ = State::done;
            return;
        }
        if (field("Transfer-Encoding").toLower().contains("chunked")) {
            state_ = State::chunkSize;
            return;
        }
        QByteArray length;
        for (const auto& [key, value] : fields_)
            if (key.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                if (!length.isNull() && length != value) {
                    state_ = State::broken; // two lengths: which one is the reply's is anyone's guess
                    return;
                }
                length = value;
            }
        if (length.isNull()) {
            state_ = State::toClose;
            return;
        }
        length_ = length.toLongLong(&ok);
        if (!ok || length_ < 0 || length.startsWith('+')) state_ = State::broken;
        else if (length_ > cap_) state_ = State::capped;
        else state_ = length_ == 0 ? State::done : State::sized;
    }

    const qint64 headCap_, cap_;
    State state_ = State::head;
    QByteArray pending_;
    int status_ = 0;
    QList<QPair<QByteArray, QByteArray>> fields_;
    QByteArray body_;
    qint64 length_ = 0;
    qint64 trailerBytes_ = 0;
};

// One request and its reply, no redirect followed. `started` times the whole exchange.
HttpReply getOnce(const HttpExchange& x, const QUrl& url, const QElapsedTimer& started) {
    HttpReply out;
    ReplyReader reader(x.headCap, x.cap);
    QSslSocket socket;
    socket.setSslConfiguration(tlsFor(x));
    QEventLoop loop;
    std::optional<R> verdict;
    const auto end = [&](R r) {
        if (verdict) return;
        verdict = r;
        loop.quit();
    };
    const auto judge = [&] {
        switch (reader.state()) {
        case ReplyReader::State::done:
            return end(R::whole);
        case ReplyReader::State::capped:
            return end(R::capped);
        case ReplyReader::State::broken:
            return end(R::failed);
        default:
            return;
        }
    };
    QTimer quiet, whole, asking;
    quiet.setSingleShot(true);
    whole.setSingleShot(true);
    const auto drain = [&] {
        while (!verdict && socket.bytesAvailable() > 0) {
            reader.take(socket.read(256 * 1024));
            judge();
        }
    };
    QObject::connect(&socket, &QSslSocket::encrypted, &loop, [&] {
        QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty()) target = "/";
        if (url.hasQuery()) target += "?" + url.query(QUrl::FullyEncoded).toLatin1();
        QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " +
                             url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toLatin1() + "\r\n";
        for (const auto& [name, value] : x.headers)
            request += name + ": " + value + "\r\n";
        request += "Connection: close\r\n\r\n";
        socket.write(request);
        quiet.start(x.timeoutMs);
    });
    QObject::connect(&socket, &QIODevice::readyRead, &loop, [&] {
        quiet.start(x.timeoutMs);
        drain();
    });
    const auto peerClosed = [&] {
        drain();
        if (verdict) return;
        reader.closed();
        judge();
        // Closed before the reply ended: a cut once anything of it had come, else no connection.
        if (!verdict) end(reader.status() != 0 ? R::cutShort : R::noNetwork);
    };
    QObject::connect(&socket, &QAbstractSocket::disconnected, &loop, peerClosed);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError e) {
        switch (e) {
        case QAbstractSocket::RemoteHostClosedError:
            return peerClosed();
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInvalidUserDataError:
        case QAbstractSocket::SslInternalError:
            return end(R::insecure);
        case QAbstractSocket::ConnectionRefusedError:
        case QAbstractSocket::HostNotFoundError:
        case QAbstractSocket::NetworkError:
        case QAbstractSocket::SocketTimeoutError:
        case QAbstractSocket::ProxyConnectionRefusedError:
        case QAbstractSocket::ProxyConnectionClosedError:
        case QAbstractSocket::ProxyNotFoundError:
        case QAbstractSocket::ProxyConnectionTimeoutError:
        case QAbstractSocket::TemporaryError:
            return end(R::noNetwork);
        default:
            return end(reader.status() != 0 ? R::cutShort : R::failed);
        }
    });
    bool deadline = false;
    QObject::connect(&quiet, &QTimer::timeout, &loop, [&] { end(R::timedOut); });
    QObject::connect(&whole, &QTimer::timeout, &loop, [&] {
        deadline = true;
        end(R::timedOut);
    });
    QObject::connect(&asking, &QTimer::timeout, &loop, [&] {
        if (x.stopped && x.stopped()) end(R::stopped);
    });
    const qint64 left = x.wholeMs - started.elapsed();
    if (left <= 0) {
        out.deadlinePassed = true;
        out.result = R::timedOut;
        return out;
    }
    whole.start(int(left));
    quiet.start(x.timeoutMs);
    if (x.stopped) asking.start(50);
    socket.connectToHostEncrypted(url.host(), quint16(url.port(443)));
    if (!verdict) loop.exec();
    socket.abort();
    out.result = *verdict;
    out.deadlinePassed = deadline;
    out.status = reader.status();
    out.retryAfter = reader.field("Retry-After");
    out.errorText = socket.errorString();
    const QByteArray location = reader.field("Location");
    if (!location.isEmpty()) out.redirectTarget = url.resolved(QUrl::fromEncoded(location));
    if (out.result == R::whole) out.body = reader.body();
    return out;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

HttpReply transferBounded(const HttpExchange& x) {
    QElapsedTimer started;
    started.start();
    QUrl url = x.url;
    HttpReply out;
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()) {
        out.result = R::failed;
        return out;
    }
    for (int hops = 0;; ++hops) {
        if (x.stopped && x.stopped()) {
            out = HttpReply();
            out.result = R::stopped;
            return out;
        }
        out = getOnce(x, url, started);
        if (out.result != R::whole || !isRedirect(out.status) || out.redirectTarget.isEmpty() ||
            x.redirects == QNetworkRequest::ManualRedirectPolicy)
            return out;
        const QUrl next = out.redirectTarget;
        const bool tls = next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        const bool sameOrigin = tls && next.host().compare(url.host(), Qt::CaseInsensitive) == 0 &&
                                next.port(443) == url.port(443);
        if (!tls || next.host().isEmpty() ||
            (x.redirects == QNetworkRequest::SameOriginRedirectPolicy && !sameOrigin)) {
            out.result = R::insecure; // redirected off TLS, or off its origin where that was asked
            out.body.clear();
            return out;
        }
        if (hops + 1 > x.maxRedirects) {
            out.result = R::tooManyRedirects;
            out.body.clear();
            return out;
        }
        url = next;
    }
}

} // namespace Platform
