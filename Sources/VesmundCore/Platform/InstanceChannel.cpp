#include "Platform/InstanceChannel.h"

#include "Platform/FileErrors.h"
#include "Platform/SystemPaths.h"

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

// Opens the folder `name` in `parent`, made 0700 when missing: only a real folder of this user's.
int ownFolderAt(int parent, const char* name) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return -1;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The socket's folder, never through a link below the home (whoever may write there could plant
// one leading to a folder of root's); elsewhere (the runtime folder) a final link is not followed.
int openSocketFolder(const QByteArray& folder) {
    const QByteArray home = QFile::encodeName(homePath());
    if (home.size() <= 1 || !folder.startsWith(home + '/'))
        return ::open(folder.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int fd = ::open(home.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& step : folder.mid(home.size() + 1).split('/')) {
        if (fd < 0 || step.isEmpty()) continue;
        const int next = step == ".." ? -1 : ::openat(fd, step.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = step == ".." ? ELOOP : errno;
        ::close(fd);
        fd = next;
        errno = err;
    }
    return fd;
}

} // namespace

SocketAddress::SocketAddress(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    const qsizetype slash = bytes.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? bytes.left(slash) : QByteArray("/");
    leaf_ = bytes.mid(slash + 1);
    const QString shown = QFile::decodeName(folder);
    folder_ = openSocketFolder(folder);
    if (folder_ < 0) {
        refusal_ = errno == ELOOP || errno == ENOTDIR
                       ? QStringLiteral("«%1» — не папка, а ссылка или файл").arg(shown)
                       : QStringLiteral("папку «%1» не открыть: %2").arg(shown, systemErrorText(errno));
        return;
    }
    struct stat st;
    // Anyone else who may write the folder could put a socket of theirs, or a link, at the name.
    if (::fstat(folder_, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022)) {
        refusal_ = QStringLiteral("папка «%1» не принадлежит пользователю или открыта для записи другим").arg(shown);
        return;
    }
    name_ = QStringLiteral("/proc/self/fd/") + QString::number(folder_) + u'/' + QFile::decodeName(leaf_);
}

SocketAddress::~SocketAddress() {
    if (folder_ >= 0) ::close(folder_);
}

std::optional<uint> SocketAddress::ownerOfName() const {
    struct stat st;
    if (folder_ < 0 || ::fstatat(folder_, leaf_.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st.st_uid;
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
    const QString home = homePath();
    // The home itself is whose it was decided to be; below it nothing is followed, and only this user's
    // own folder is made private (never anything a link or another user put in its place).
    const int top = ::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (top >= 0 && ::fstat(top, &st) == 0 && st.st_uid == ::getuid()) {
        if (const int cache = ownFolderAt(top, ".cache"); cache >= 0) {
            if (const int own = ownFolderAt(cache, "kalvoro"); own >= 0) {
                if (::fstat(own, &st) == 0 && (st.st_mode & 077)) ::fchmod(own, 0700);
                ::close(own);
            }
            ::close(cache);
        }
    }
    if (top >= 0) ::close(top);
    return home + QLatin1String("/.cache/kalvoro/instance.socket");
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
    refusal_.clear();
    auto address = std::make_unique<SocketAddress>(path_);
    if (!address->refusal().isEmpty()) {
        refusal_ = QStringLiteral("Kalvoro не принимает запросы второго запуска: ") + address->refusal() + u'.';
        return false;
    }
    // What another user put at the name is neither trusted nor removed.
    if (const std::optional<uint> owner = address->ownerOfName(); owner && *owner != ::getuid()) {
        refusal_ = QStringLiteral("Kalvoro не принимает запросы второго запуска: «%1» принадлежит другому пользователю.")
                       .arg(path_);
        return false;
    }
    // Someone answering there is a live instance (Qt would quietly take its socket over); a dead
    // socket file of ours is ours to replace.
    QLocalSocket probe;
    probe.connectToServer(address->name());
    if (probe.waitForConnected(500)) return false;
    if (::unlinkat(address->folder(), address->leaf().constData(), 0) != 0 && errno != ENOENT) return false;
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
    // Only a socket of this user's, in a folder no one else writes, is asked at all.
    if (!address.refusal().isEmpty() || address.ownerOfName() != std::optional<uint>(::getuid())) return false;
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
    const SocketAddress address(socketPath);
    if (!address.refusal().isEmpty()) return false;
    const int fd = ::openat(address.folder(), (address.leaf() + ".lock").constData(),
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
