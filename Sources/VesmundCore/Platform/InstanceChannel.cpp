#include "InstanceChannel.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

bool isPrivateFolder(const QString& dir) {
    struct stat st {};
    if (lstat(QFile::encodeName(dir).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

} // namespace

SocketAddress::SocketAddress(const QString& path) : name_(path) {
    constexpr qsizetype kAddressBytes = 107; // sun_path without its closing zero
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.size() <= kAddressBytes) return;
    const qsizetype slash = bytes.lastIndexOf('/');
    if (slash <= 0) return;
    folder_ = ::open(bytes.left(slash).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return;
    name_ = QStringLiteral("/proc/self/fd/") + QString::number(folder_) + QFile::decodeName(bytes.mid(slash));
}

SocketAddress::~SocketAddress() {
    if (folder_ >= 0) ::close(folder_);
}

std::optional<uint> peerUid(qintptr socketDescriptor) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

QString InstanceChannel::defaultPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime)) return runtime + QLatin1String("/kalvoro.socket");
    const QString dir = QDir::homePath() + QLatin1String("/.cache/kalvoro");
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    return dir + QLatin1String("/instance.socket");
}

InstanceChannel::InstanceChannel(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::accept);
}

InstanceChannel::~InstanceChannel() {
    server_->close(); // while the address still reaches the socket it removes
}

bool InstanceChannel::isListening() const {
    return server_->isListening();
}

bool InstanceChannel::listen() {
    if (server_->isListening()) return true;
    // Someone answering there is a live instance (Qt would quietly take its socket over); a dead
    // socket file is ours to replace.
    auto address = std::make_unique<SocketAddress>(path_);
    QLocalSocket probe;
    probe.connectToServer(address->name());
    if (probe.waitForConnected(500)) return false;
    QLocalServer::removeServer(address->name());
    if (!server_->listen(address->name())) return false;
    address_ = std::move(address);
    return true;
}

QByteArray InstanceChannel::encode(const QStringList& paths) {
    const QByteArray payload = paths.join(QChar(0)).toUtf8();
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), out.data());
    return out + payload;
}

std::optional<QStringList> InstanceChannel::decode(const QByteArray& payload) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(payload);
    if (utf8.hasError()) return std::nullopt;
    if (text.isEmpty()) return QStringList{};
    return text.split(QChar(0));
}

void InstanceChannel::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const std::optional<uint> uid = peerUid(socket->socketDescriptor());
        if (!uid || *uid != getuid()) {
            socket->abort();
            continue;
        }
        // A peer that never finishes its message is let go.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < 4) return;
            char head[4];
            socket->peek(head, 4);
            const quint32 size = qFromBigEndian<quint32>(head);
            if (size > maxMessage) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < qint64(size) + 4) return;
            socket->read(4);
            const std::optional<QStringList> paths = decode(socket->read(size));
            if (!paths) {
                socket->abort();
                return;
            }
            socket->write("ok");
            socket->flush();
            socket->disconnectFromServer();
            emit received(*paths);
        });
    }
}

bool InstanceChannel::send(const QStringList& paths, const QString& path, int timeoutMs, bool* reached) {
    if (reached) *reached = false;
    const QByteArray message = encode(paths);
    if (message.size() - 4 > maxMessage) return false;
    const SocketAddress address(path);
    QLocalSocket socket;
    socket.connectToServer(address.name());
    if (!socket.waitForConnected(timeoutMs)) return false;
    if (reached) *reached = true;
    // Paths go only to an instance of this same user.
    const std::optional<uint> uid = peerUid(socket.socketDescriptor());
    if (!uid || *uid != getuid()) return false;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    QByteArray answer;
    while (answer.size() < 2 && socket.waitForReadyRead(timeoutMs))
        answer += socket.readAll();
    return answer.startsWith("ok");
}

InstanceClaim::~InstanceClaim() {
    if (fd_ >= 0) ::close(fd_);
}

bool InstanceClaim::take(const QString& socketPath) {
    heldElsewhere_ = false;
    if (fd_ >= 0) return true;
    const int fd = ::open(QFile::encodeName(socketPath + QLatin1String(".lock")).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        heldElsewhere_ = errno == EWOULDBLOCK;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

} // namespace Platform
