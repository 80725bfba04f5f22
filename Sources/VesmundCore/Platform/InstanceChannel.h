#pragma once
// A per-user local socket on which the running instance takes file locations from a second start
// (`kalvoro --uninstall PATH…`), or a plain second start's request to show its window. Only a peer of the same user is heard, in both directions, and a
// message is at most `maxMessage` bytes of UTF-8 paths; anything else is dropped unread.
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QLocalServer;

namespace Platform {

// The name a local socket at `path` is reached by: the path itself, or, when it is longer than a
// socket address holds (107 bytes: a long home folder), the same place through a descriptor of its
// folder, held open while this lives.
class SocketAddress {
  public:
    explicit SocketAddress(const QString& path);
    ~SocketAddress();
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    const QString& name() const { return name_; }

  private:
    int folder_ = -1;
    QString name_;
};

class InstanceChannel : public QObject {
    Q_OBJECT
  public:
    static constexpr qint64 maxMessage = 1 << 20;

    // The socket's path: in $XDG_RUNTIME_DIR when that is this user's private folder, else in
    // ~/.cache/kalvoro (made 0700).
    static QString defaultPath();

    explicit InstanceChannel(QString path = defaultPath(), QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Starts listening; a socket left behind by an instance that is gone is replaced. False when
    // another live instance holds it or the socket cannot be made.
    bool listen();
    bool isListening() const;

    // What a start without paths sends: not a path (the paths handed over are absolute), it asks the
    // running instance to bring up its window.
    static QStringList showRequest() { return {QStringLiteral("show")}; }

    // Hands the paths to the instance listening at `path`; true once it confirmed them. `reached`, when
    // given, tells whether an instance took the connection at all (it may have the message then).
    static bool send(const QStringList& paths, const QString& path = defaultPath(), int timeoutMs = 3000,
                     bool* reached = nullptr);

    // The wire form (exposed for tests): a 4-byte big-endian length, then the paths in UTF-8 joined by NUL.
    static QByteArray encode(const QStringList& paths);
    // None for a message that is not valid UTF-8.
    static std::optional<QStringList> decode(const QByteArray& payload);

  signals:
    void received(const QStringList& paths);

  private:
    void accept();

    QString path_;
    std::unique_ptr<SocketAddress> address_; // the listening socket's, for the server's life
    QLocalServer* server_;
};

// The one start of this user that is the instance: a lock beside the channel's socket, taken without
// waiting and held while this lives (and so for the process's life when kept to its end). Only its
// holder listens, so two starts at the same moment never both become the instance.
class InstanceClaim {
  public:
    InstanceClaim() = default;
    ~InstanceClaim();
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;
    // True when this now holds the claim for the channel at `socketPath` (or held it already).
    bool take(const QString& socketPath);
    bool held() const { return fd_ >= 0; }
    // Whether the last `take` failed because another holds the claim (not because the lock could
    // not be made at all: a full or read-only home, something else in its place).
    bool heldElsewhere() const { return heldElsewhere_; }

  private:
    int fd_ = -1;
    bool heldElsewhere_ = false;
};

// The user id of the process at the other end of a connected local socket, or none.
std::optional<uint> peerUid(qintptr socketDescriptor);

} // namespace Platform
