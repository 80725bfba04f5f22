/*
 * Makes a throwaway certificate authority and a leaf certificate with OpenSSL, then runs a Worker
 * on the server's own thread that accepts TLS connections. For each connection it buffers the
 * bytes until the headers and the Content-Length body have arrived, parses them into an
 * HttpRequest and passes it to handle(). handle() records the request and asks the test's handler
 * for an answer, which is written with whatever misbehaviour the HttpResponse asks for. The
 * handler and the recorded requests are shared with the test's thread under lock_; endlessSent_ is
 * atomic. The worker is built and deleted on the server thread through blocking queued calls.
 */
#include "TestHttpsServer.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// Form-style decoding: '+' becomes a space before percent-decoding, so "a+b%21" gives "a b!".
QString decoded(const QByteArray& s) {
    QByteArray t = s;
    t.replace('+', ' ');
    return QUrl::fromPercentEncoding(t);
}

// Splits at '&' and at the first '=' of each part, so "k=a=b" gives key "k" and value "a=b". Empty
// parts are skipped, a part without '=' gets an empty value, and keys and values stay raw.
QList<std::pair<QByteArray, QByteArray>> pairs(const QByteArray& text) {
    QList<std::pair<QByteArray, QByteArray>> out;
    for (const QByteArray& part : text.split('&')) {
        if (part.isEmpty()) continue;
        const int eq = part.indexOf('=');
        out.push_back(eq < 0 ? std::pair{part, QByteArray()} : std::pair{part.left(eq), part.mid(eq + 1)});
    }
    return out;
}

// The first item whose decoded key matches wins; an absent item and one with an empty value both
// give an empty string.
QString valueIn(const QByteArray& text, const QString& name) {
    for (const auto& [k, v] : pairs(text))
        if (decoded(k) == name) return decoded(v);
    return {};
}

// The data pointer belongs to the memory BIO, so it is copied into the QByteArray before BIO_free.
QByteArray pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    QByteArray out(data, int(n));
    BIO_free(bio);
    return out;
}

// The context names issuer and subject so that values such as "hash" and "keyid" can be computed;
// a value OpenSSL rejects gives no extension and is skipped.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

// Version 2 means an X.509 v3 certificate; it is valid from an hour ago to seven days ahead.
// Without an issuer the certificate is self-signed: its issuer name is its own subject, and its
// extensions are computed against itself.
X509* makeCert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* cn, long serial, bool ca) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1,
                               0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* issuerCert = issuer ? issuer : cert;
    // The CA's subject key identifier is what the leaf's authority key identifier ("keyid") refers
    // to, so the CA must exist before its leaf is made.
    if (ca) {
        addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth");
        // Both the address origin() uses and the name localhost pass hostname checks.
        addExtension(cert, issuerCert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(cert, issuerCert, NID_authority_key_identifier, "keyid");
    }
    // Signed last, after every extension, because the signature covers them.
    X509_sign(cert, signer, EVP_sha256());
    return cert;
}

} // namespace

QString HttpRequest::queryValue(const QString& name) const {
    return valueIn(query, name);
}
QString HttpRequest::formValue(const QString& name) const {
    return valueIn(body, name);
}
bool HttpRequest::hasQueryItem(const QString& name) const {
    for (const auto& [k, v] : pairs(query))
        if (decoded(k) == name) return true;
    return false;
}
QList<QByteArray> HttpRequest::queryNames() const {
    QList<QByteArray> out;
    for (const auto& [k, v] : pairs(query))
        out << k;
    return out;
}
QList<QByteArray> HttpRequest::formNames() const {
    QList<QByteArray> out;
    for (const auto& [k, v] : pairs(body))
        out << k;
    return out;
}

HttpResponse jsonResponse(int status, const QByteArray& json) {
    HttpResponse r;
    r.status = status;
    r.body = json;
    r.headers = {{"Content-Type", "application/json"}};
    return r;
}

// Two P-256 keys: the CA is self-signed with serial 1, and the leaf with serial 2 is signed by the
// CA's key. The private key is written as unencrypted PEM, and every OpenSSL object is freed, so
// only the PEM texts remain.
TestHttpsServer::Credentials TestHttpsServer::makeCredentials() {
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* ca = makeCert(caKey, caKey, nullptr, "Kalvoro Test CA", 1, true);
    X509* leaf = makeCert(key, caKey, ca, "127.0.0.1", 2, false);
    Credentials c;
    c.caPem = pem(ca);
    c.certPem = pem(leaf);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    c.keyPem = QByteArray(data, int(n));
    BIO_free(bio);
    X509_free(ca);
    X509_free(leaf);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(key);
    return c;
}

class TestHttpsServer::Worker : public QObject {
  public:
    // VerifyNone: clients are never asked for a certificate. A single signal can leave several
    // connections pending, so they are drained in a loop.
    Worker(TestHttpsServer* owner, const Credentials& c) : owner_(owner) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(c.certPem));
        tls.setPrivateKey(QSslKey(c.keyPem, QSsl::Ec));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(tls);
        connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection())
                accept(s);
        });
    }
    quint16 listen() {
        // Port 0 lets the system pick a free port, which serverPort() then reports.
        server_.listen(QHostAddress::LocalHost, 0);
        return server_.serverPort();
    }

  private:
    // The socket is parented to the worker, so deleting the worker deletes any open sockets. Each
    // socket's heap buffer is freed when the socket is destroyed, and a disconnect schedules that
    // destruction.
    void accept(QTcpSocket* socket) {
        socket->setParent(this);
        auto* buffer = new QByteArray;
        connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const int end = buffer->indexOf("\r\n\r\n");
            // Headers incomplete: the bytes stay in the buffer until the next readyRead.
            if (end < 0) return;
            HttpRequest r;
            // Lines are split at '\n' and trimmed, which drops the '\r'. "GET /a?b=1 HTTP/1.1"
            // gives method GET, path /a and query b=1.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            const QByteArray target = first.value(1);
            const int q = target.indexOf('?');
            r.path = q < 0 ? target : target.left(q);
            r.query = q < 0 ? QByteArray() : target.mid(q + 1);
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines[i].indexOf(':');
                // Lines with no name before the colon are skipped; names are lower-cased, and a
                // repeated name keeps its last value.
                if (colon > 0)
                    r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                     lines[i].mid(colon + 1).trimmed());
            }
            // A missing or non-numeric Content-Length counts as 0.
            const int length = r.headers.value("content-length", "0").toInt();
            // Example: with the blank line found at 100 and a length of 10, at least 114 bytes
            // must be buffered.
            if (buffer->size() < end + 4 + length) return;
            r.body = buffer->mid(end + 4, length);
            // Clearing the buffer also drops any bytes past the body.
            buffer->clear();
            const HttpResponse answer = owner_->handle(r);
            // The request is already recorded; the socket stays open with nothing written.
            if (answer.hang) return;
            respond(socket, answer);
        });
    }

    void respond(QTcpSocket* socket, const HttpResponse& answer) {
        if (answer.endlessHead != HttpResponse::Endless::none) {
            endless(socket, answer.endlessHead);
            return;
        }
        // The reason phrase is always "X".
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n";
        for (const auto& [k, v] : answer.headers)
            head += k + ": " + v + "\r\n";
        QByteArray body = answer.body;
        if (answer.chunked) {
            head += "Transfer-Encoding: chunked\r\n";
            // One chunk per drip step, or 16 KiB pieces, then the closing chunk.
            const int piece = answer.dripMs > 0 ? std::max(1, answer.dripBytes) : 16384;
            QByteArray encoded;
            for (qsizetype at = 0; at < body.size(); at += piece) {
                const QByteArray part = body.mid(at, piece);
                encoded += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
            }
            body = encoded + "0\r\n\r\n";
        } else if (std::none_of(answer.headers.begin(), answer.headers.end(), [](const auto& h) {
                       return h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
                   })) {
            // A Content-Length among the test's own headers is sent as it is, true or not.
            head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        // Applied after chunk encoding, while any Content-Length still promises the whole body.
        if (answer.cutAfter >= 0) body.truncate(answer.cutAfter);
        // With dripHead the header is prepended to the body and goes out at the drip's pace.
        if (answer.dripMs > 0 && answer.dripHead)
            body.prepend(head);
        else
            socket->write(head);
        if (answer.dripMs <= 0) {
            socket->write(body);
            socket->disconnectFromHost();
            return;
        }
        // The body a little at a time; a client that gives up closes the socket and ends the drip.
        auto* timer = new QTimer(socket);
        // Shared so that copies of the lambda work on the same remaining bytes.
        auto left = std::make_shared<QByteArray>(body);
        const int step = std::max(1, answer.dripBytes);
        connect(timer, &QTimer::timeout, socket, [socket, timer, left, step] {
            // The first piece also waits one interval; the socket closes one interval after the
            // last piece.
            if (left->isEmpty()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(left->left(step));
            left->remove(0, step);
        });
        timer->start(answer.dripMs);
    }

    // Tops the socket up as the client takes what was sent, so neither of the socket's buffers grows and
    // what went out to the client is counted.
    void endless(QTcpSocket* plain, HttpResponse::Endless kind) {
        using E = HttpResponse::Endless;
        // QSslServer hands out QSslSocket connections, which is why the cast is expected to
        // succeed.
        auto* socket = qobject_cast<QSslSocket*>(plain);
        // statusLine leaves the status line open, oneHeader opens an X-Pad value that every piece
        // extends, and headerLines completes the status line.
        const QByteArray first = kind == E::statusLine ? "HTTP/1.1 200 "
                                 : kind == E::oneHeader ? "HTTP/1.1 200 X\r\nX-Pad: "
                                                        : "HTTP/1.1 200 X\r\n";
        const QByteArray piece = kind == E::headerLines
                                     ? ("X-Pad: " + QByteArray(1015, 'a') + "\r\n").repeated(64)
                                     : QByteArray(64 * 1024, 'a');
        connect(socket, &QSslSocket::encryptedBytesWritten, socket, [this, socket, piece](qint64 n) {
            owner_->endlessSent_ += n;
            // It refills only while less than two pieces are waiting in the plain and encrypted
            // buffers together, so the queue stays bounded however long the client keeps reading.
            if (socket->bytesToWrite() + socket->encryptedBytesToWrite() < 2 * piece.size()) socket->write(piece);
        });
        socket->write(first + piece);
    }

    TestHttpsServer* owner_;
    QSslServer server_;
};

TestHttpsServer::TestHttpsServer(Handler handler)
    : credentials_(makeCredentials()), handler_(std::move(handler)) {
    thread_.start();
    // The worker is made, and later destroyed, on the server's thread; the call waits for it there.
    // An object of that thread is never touched from this one.
    QObject* starter = new QObject;
    starter->moveToThread(&thread_);
    QMetaObject::invokeMethod(
        starter,
        [this, starter] {
            worker_ = new Worker(this, credentials_);
            port_ = worker_->listen();
            delete starter;
        },
        Qt::BlockingQueuedConnection);
}

TestHttpsServer::~TestHttpsServer() {
    // Deleting the worker on its own thread takes its sockets and timers with it; only then is the
    // thread stopped and joined.
    QMetaObject::invokeMethod(worker_, [this] { delete worker_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

QString TestHttpsServer::origin() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(port_);
}

QList<QSslCertificate> TestHttpsServer::authorities() const {
    // Only the CA; a client that trusts it accepts the leaf, which the server presents itself.
    return {QSslCertificate(credentials_.caPem)};
}

void TestHttpsServer::setHandler(Handler handler) {
    std::lock_guard g(lock_);
    handler_ = std::move(handler);
}

QList<HttpRequest> TestHttpsServer::requests() const {
    std::lock_guard g(lock_);
    return requests_;
}

int TestHttpsServer::requestCount() const {
    std::lock_guard g(lock_);
    return int(requests_.size());
}

void TestHttpsServer::clearRequests() {
    std::lock_guard g(lock_);
    requests_.clear();
}

qint64 TestHttpsServer::endlessBytesSent() const {
    return endlessSent_.load();
}

HttpResponse TestHttpsServer::handle(const HttpRequest& request) {
    // The handler is copied under the lock and called outside it. A handler that calls requests()
    // or setHandler() therefore does not deadlock on the non-recursive mutex, and a concurrent
    // setHandler() cannot change it mid-call. With no handler the answer is 404 "{}".
    Handler h;
    {
        std::lock_guard g(lock_);
        requests_.push_back(request);
        h = handler_;
    }
    return h ? h(request) : jsonResponse(404, "{}");
}
