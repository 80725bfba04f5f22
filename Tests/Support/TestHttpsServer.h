#pragma once
// A small HTTPS server on 127.0.0.1 for network tests: its own thread, a certificate authority made
// for the run (trusted by the test's client only), one request per connection, answers from a
// handler the test sets.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

struct HttpRequest {
    QByteArray method;
    QByteArray path;                       // without the query
    QByteArray query;                      // raw, as sent
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    // A query item or form field, percent-decoded; empty when absent.
    QString queryValue(const QString& name) const;
    QString formValue(const QString& name) const;
    bool hasQueryItem(const QString& name) const;
    QList<QByteArray> queryNames() const;
    QList<QByteArray> formNames() const;
};

struct HttpResponse {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // a "Content-Length" here replaces the true one
    bool hang = false; // never answer
    // How the answer misbehaves on the wire.
    bool chunked = false;  // "Transfer-Encoding: chunked" instead of a Content-Length
    qint64 cutAfter = -1;  // close after this many bytes of the (encoded) body, the header promising all
    int dripMs = 0;        // send the body `dripBytes` at a time, this long apart
    int dripBytes = 1;
    bool dripHead = false; // the header too goes out at the drip's pace
    // A header that never ends, sent as fast as the client takes it: header lines without end, one
    // header line without end, or a status line without end.
    enum class Endless { none, headerLines, oneHeader, statusLine };
    Endless endlessHead = Endless::none;
};

class TestHttpsServer {
  public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    explicit TestHttpsServer(Handler handler = {});
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    // "https://127.0.0.1:<port>"
    QString origin() const;
    QList<QSslCertificate> authorities() const;
    void setHandler(Handler handler);
    QList<HttpRequest> requests() const;
    int requestCount() const;
    void clearRequests();
    // Bytes of endless headers the clients have taken so far.
    qint64 endlessBytesSent() const;

    // Called on the server's thread.
    HttpResponse handle(const HttpRequest& request);

    // A certificate authority and a leaf for 127.0.0.1 signed by it (PEM).
    struct Credentials {
        QByteArray caPem, certPem, keyPem;
    };
    static Credentials makeCredentials();

  private:
    class Worker;
    QThread thread_;
    Worker* worker_ = nullptr;
    quint16 port_ = 0;
    Credentials credentials_;
    mutable std::mutex lock_;
    Handler handler_;
    QList<HttpRequest> requests_;
    std::atomic<qint64> endlessSent_{0};
};

// JSON helpers for answers.
HttpResponse jsonResponse(int status, const QByteArray& json);
