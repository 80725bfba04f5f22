/*
 * Carries one HTTP/1.1 exchange, with its redirects, over a socket of its own. transferBounded
 * checks the scheme and host, then calls sendOnce once per hop and decides whether a redirect may
 * be followed and with which method. sendOnce connects, writes a hand-built request once the
 * socket is connected (or, for https, encrypted), and feeds every byte it receives into a
 * ReplyReader inside a local event loop. Socket signals and three timers (silence, the whole
 * deadline, and a 50 ms stop poll) all race to call `end`, and only the first verdict counts. One
 * `started` timer spans every hop, so redirects share a single overall deadline.
 */
#include "Platform/HttpTransfer.h"

#include "Platform/Cancellation.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <optional>

namespace Platform {

namespace {

// The system's authorities, or the exchange's own instead, and any it adds beside them.
QSslConfiguration tlsFor(const HttpExchange& x) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // With onlyAuthorities given, the system's list is replaced; extraAuthorities are then added
    // on top of whichever list remains.
    if (!x.onlyAuthorities.isEmpty()) tls.setCaCertificates(x.onlyAuthorities);
    if (!x.extraAuthorities.isEmpty()) tls.addCaCertificates(x.extraAuthorities);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return tls;
}

using R = HttpReply::Result;

// Whether the exchange's answer has no reader any more: its owner stopped it, or the program ends.
bool unwanted(const HttpExchange& x) {
    // Checked before each hop and every 50 ms while a hop waits.
    return Quitting::begun() || (x.stopped && x.stopped());
}

// One HTTP/1.1 reply read from the bytes as they come, never holding more than its limits.
class ReplyReader {
  public:
    // Body framing follows the head: sized for Content-Length, toClose when there is no length,
    // and chunkSize, chunkData, chunkEnd and trailers for chunked replies. done, capped and broken
    // are final.
    enum class State { head, sized, toClose, chunkSize, chunkData, chunkEnd, trailers, done, capped, broken };

    ReplyReader(qint64 headCap, qint64 cap) : headCap_(headCap), cap_(cap) {}

    void take(const QByteArray& bytes) {
        pending_ += bytes;
        step();
    }

    // The server ended the stream: a reply read to its close ends here; one that promised more is cut.
    void closed() {
        // Only a body read to the close can finish here. A sized or chunked reply stays in its
        // state, which sendOnce then reports as cutShort.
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
            // A line still without '\n' once more than `most` bytes are waiting breaks the reply.
            // A bare LF is accepted, since a trailing CR is chopped.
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
        // For example, with length_ 10, body 4 and 8 bytes pending, this takes 6 bytes and leaves
        // 2 for the next state.
        const qint64 want = length_ - body_.size();
        body_ += pending_.left(want);
        pending_.remove(0, std::min<qint64>(want, pending_.size()));
        return body_.size() == length_;
    }

    void step() {
        // Runs state after state on the buffered bytes and stops as soon as one round changes
        // neither the state nor the amount pending.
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
                // The cap is checked after appending, so the body may briefly exceed it by up to
                // one read before the reply counts as capped.
                if (body_.size() > cap_) state_ = State::capped;
                break;
            case State::chunkSize:
                if (const auto l = line(1024)) {
                    bool ok = false;
                    const qsizetype extension = l->indexOf(';');
                    const QByteArray hex = (extension < 0 ? *l : l->left(extension)).trimmed();
                    const qint64 size = hex.toLongLong(&ok, 16);
                    // A chunk size must be bare hex digits, with any extension after ';' ignored.
                    // A sign, a bad digit or a negative value breaks the reply.
                    if (!ok || size < 0 || hex.startsWith('-') || hex.startsWith('+')) {
                        state_ = State::broken;
                    } else if (size == 0) {
                        state_ = State::trailers;
                    } else if (size > cap_ - body_.size()) { // the sum could pass any count
                        state_ = State::capped;
                    } else {
                        // length_ becomes an absolute total, so filled() serves chunks exactly as
                        // it serves sized bodies.
                        length_ = body_.size() + size;
                        state_ = State::chunkData;
                    }
                }
                break;
            case State::chunkData:
                if (filled()) state_ = State::chunkEnd;
                break;
            case State::chunkEnd:
                // Exactly an empty line must follow each chunk's data; more than 2 bytes without a
                // line break, or any text, breaks the reply.
                if (const auto l = line(2)) state_ = l->isEmpty() ? State::chunkSize : State::broken;
                break;
            case State::trailers:
                if (const auto l = line(headCap_)) {
                    // Trailer lines are counted against headCap without their line breaks and are
                    // otherwise discarded; the empty line ends the reply.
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
        // The head ends at whichever blank line comes first, CRLF CRLF or LF LF, and skip is the
        // length of that separator.
        const qsizetype end = pending_.indexOf("\r\n\r\n");
        const qsizetype bare = pending_.indexOf("\n\n");
        qsizetype stop = -1, skip = 0;
        if (end >= 0 && (bare < 0 || end < bare)) stop = end, skip = 4;
        else if (bare >= 0) stop = bare, skip = 2;
        // Without a terminator, more than headCap bytes pending caps the reply; with one, a
        // terminator found past headCap does the same.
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
        // For "HTTP/1.1 200 OK", byte 8 is ' ', bytes 9 to 11 are "200" and byte 12 is ' '. A bare
        // "HTTP/1.1 200" of exactly 12 bytes also passes.
        const int status = first.mid(9, 3).toInt(&ok);
        if (!first.startsWith("HTTP/1.") || first.size() < 12 || first.at(8) != ' ' || !ok || status < 100 ||
            status > 999 || (first.size() > 12 && first.at(12) != ' ')) {
            state_ = State::broken;
            return;
        }
        // A 1xx head is dropped and the state stays head; because pending shrank, the loop parses
        // the next head at once.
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
            // Lines with no colon, or one at position 0, are dropped. Repeated fields are all
            // kept, and field() returns the first.
            if (colon > 0) fields_.append({l.left(colon).trimmed(), l.mid(colon + 1).trimmed()});
        }
        // 204 and 304 carry no body, whatever lengths the head gives.
        if (status == 204 || status == 304) {
            state_ = State::done;
            return;
        }
        // Chunked wins over any Content-Length, and any Transfer-Encoding value containing
        // "chunked" selects it.
        if (field("Transfer-Encoding").toLower().contains("chunked")) {
            state_ = State::chunkSize;
            return;
        }
        QByteArray length;
        for (const auto& [key, value] : fields_)
            if (key.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                // The same length repeated is accepted; only differing values break the reply.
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
        // "+5" and "abc" break the reply. A length over the cap is refused before any body byte is
        // read.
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
HttpReply sendOnce(const HttpExchange& x, const QUrl& url, const QByteArray& method, const QByteArray& body,
                   const QElapsedTimer& started) {
    HttpReply out;
    ReplyReader reader(x.headCap, x.cap);
    QSslSocket socket;
    socket.setSslConfiguration(tlsFor(x));
    QEventLoop loop;
    std::optional<R> verdict;
    // Only the first verdict counts, so later signals, such as a disconnect caused by abort,
    // change nothing.
    const auto end = [&](R r) {
        if (verdict) return;
        verdict = r;
        loop.quit();
    };
    // Maps the reader's final states to results; any other state leaves the loop running.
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
    // quiet restarts on each readyRead and once the request is written; whole holds this hop's
    // share of the overall deadline; asking polls unwanted().
    QTimer quiet, whole, asking;
    quiet.setSingleShot(true);
    whole.setSingleShot(true);
    const auto drain = [&] {
        while (!verdict && socket.bytesAvailable() > 0) {
            // Reads in 256 KiB pieces and stops once a verdict exists, so nothing more is taken
            // after capped or broken.
            reader.take(socket.read(256 * 1024));
            judge();
        }
    };
    // For https the request waits for `encrypted`, so nothing is written before the TLS handshake
    // completes.
    const bool plain = url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    const auto ask = [&] {
        QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
        // An empty path becomes "/", and any query follows it, still encoded.
        if (target.isEmpty()) target = "/";
        if (url.hasQuery()) target += "?" + url.query(QUrl::FullyEncoded).toLatin1();
        QByteArray request = method + " " + target + " HTTP/1.1\r\nHost: " +
                             url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toLatin1() + "\r\n";
        for (const auto& [name, value] : x.headers)
            request += name + ": " + value + "\r\n";
        // A POST with an empty body still sends "Content-Length: 0", while a GET without a body
        // sends no length.
        if (method != "GET" || !body.isEmpty()) request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        // Asking the server to close lets a reply with no length end at the disconnect, through
        // the toClose state.
        request += "Connection: close\r\n\r\n";
        socket.write(request + body);
        quiet.start(x.timeoutMs);
    };
    QObject::connect(&socket, plain ? &QAbstractSocket::connected : &QSslSocket::encrypted, &loop, ask);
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
        // Treated like a disconnect, so a body read up to the close still counts as whole.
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
            // Other errors give cutShort once a status line was parsed, and failed otherwise.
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
        if (unwanted(x)) end(R::stopped);
    });
    // For example, with wholeMs 40000 and 38500 ms spent on earlier hops, this hop gets 1500 ms.
    // At zero or less, no connection is tried.
    const qint64 left = x.wholeMs - started.elapsed();
    if (left <= 0) {
        out.deadlinePassed = true;
        out.result = R::timedOut;
        return out;
    }
    whole.start(int(left));
    quiet.start(x.timeoutMs);
    asking.start(50);
    if (plain)
        socket.connectToHost(url.host(), quint16(url.port(80)));
    else
        socket.connectToHostEncrypted(url.host(), quint16(url.port(443)));
    if (!verdict) loop.exec();
    // abort runs after the loop ends, so no bytes are read once a verdict exists.
    socket.abort();
    out.result = *verdict;
    out.deadlinePassed = deadline;
    out.status = reader.status();
    out.retryAfter = reader.field("Retry-After");
    out.errorText = socket.errorString();
    const QByteArray location = reader.field("Location");
    // Location is resolved against this hop's URL, so "/next" becomes absolute. It is kept whether
    // or not it is followed.
    if (!location.isEmpty()) out.redirectTarget = url.resolved(QUrl::fromEncoded(location));
    // Only a whole reply keeps its body; capped, cut or stopped replies return none.
    if (out.result == R::whole) out.body = reader.body();
    return out;
}

bool isRedirect(int status) {
    // 300 and 304 are not followed.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether the exchange may speak this kind of address: https always, plain http only where allowed.
bool spoken(const HttpExchange& x, const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ||
           (x.plainHttp && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0);
}

} // namespace

HttpReply transferBounded(const HttpExchange& x) {
    QElapsedTimer started;
    started.start();
    QUrl url = x.url;
    QByteArray method = x.method;
    QByteArray body = x.body;
    HttpReply out;
    // A URL without a host fails before any connection.
    if (!spoken(x, url) || url.host().isEmpty()) {
        out.result = R::failed;
        return out;
    }
    for (int hops = 0;; ++hops) {
        if (unwanted(x)) {
            out = HttpReply();
            out.result = R::stopped;
            return out;
        }
        out = sendOnce(x, url, method, body, started);
        // The reply is returned as it came when it is not whole, is not a redirect, has no
        // Location, or redirects are to be handled by the caller.
        if (out.result != R::whole || !isRedirect(out.status) || out.redirectTarget.isEmpty() ||
            x.redirects == QNetworkRequest::ManualRedirectPolicy)
            return out;
        const QUrl next = out.redirectTarget;
        // Never from TLS to plain http; plain http stays on its own origin.
        const bool tls = next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        const bool sameScheme = next.scheme().compare(url.scheme(), Qt::CaseInsensitive) == 0;
        const bool sameOrigin = sameScheme && next.host().compare(url.host(), Qt::CaseInsensitive) == 0 &&
                                next.port(tls ? 443 : 80) == url.port(tls ? 443 : 80);
        // Under the default policy, any https target is allowed, while plain http is allowed only
        // on the same origin and only with plainHttp. SameOriginRedirectPolicy requires the same
        // origin even for https.
        if (!(tls || (sameOrigin && spoken(x, next))) || next.host().isEmpty() ||
            (x.redirects == QNetworkRequest::SameOriginRedirectPolicy && !sameOrigin)) {
            out.result = R::insecure; // redirected off TLS, or off its origin where that was asked
            out.body.clear();
            return out;
        }
        // With maxRedirects 5, the sixth redirect (hops 5) ends the exchange, so at most six
        // requests are sent.
        if (hops + 1 > x.maxRedirects) {
            out.result = R::tooManyRedirects;
            out.body.clear();
            return out;
        }
        url = next;
        // As browsers do: a 303, or a POST moved by a 301 or 302, goes on as a GET without its body;
        // 307 and 308 keep both.
        if (out.status == 303 || (method == "POST" && (out.status == 301 || out.status == 302))) {
            method = "GET";
            body.clear();
        }
    }
}

} // namespace Platform
