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

// The name a local socket at `path` is reached by: the same place through a descriptor of its
// folder, held open while this lives, so nothing swapped in on the way (a link) leads elsewhere. The
// folder must be a real folder of this user that no one else may write; otherwise `refusal` says why
// and nothing there is to be touched.
class SocketAddress {
  public:
    explicit SocketAddress(const QString& path);
    ~SocketAddress();
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    const QString& name() const { return name_; }
    // Russian; empty when the folder is fit.
    const QString& refusal() const { return refusal_; }
    int folder() const { return folder_; }
    const QByteArray& leaf() const { return leaf_; }
    // The uid owning what stands at the socket's name (links not followed); none when nothing does.
    std::optional<uint> ownerOfName() const;

  private:
    int folder_ = -1;
    QByteArray leaf_;
    QString name_;
    QString refusal_;
};

class InstanceChannel : public QObject {
    Q_OBJECT
  public:
    static constexpr qint64 maxMessage = 1 << 20;

    // The socket's path: in $XDG_RUNTIME_DIR when that is this user's private folder, else in
    // ~/.cache/kalvoro, made (or made again) a 0700 folder of this user's on the way there, each step
    // taken without following a link; a step that is not the user's own folder is left as it is, and
    // the channel then refuses that folder.
    static QString defaultPath();

    explicit InstanceChannel(QString path = defaultPath(), QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Starts listening; a socket of this user's left behind by an instance that is gone is replaced.
    // False when another live instance holds it or the socket cannot be made; `refusal` then says why
    // when the folder or what stands at the name is not this user's own (which is never removed).
    bool listen();
    bool isListening() const;
    const QString& refusal() const { return refusal_; }

    // What a start without paths sends: not a path (the paths handed over are absolute), it asks the
    // running instance to bring up its window.
    static QStringList showRequest() { return {QStringLiteral("show")}; }

    // Hands the paths to the instance listening at `path`; true once it confirmed them. `reached`, when
    // given, tells whether an instance took the connection at all (it may have the message then). A
    // socket in a folder the channel refuses, or one that is not this user's, is never reached.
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
    QString refusal_;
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
