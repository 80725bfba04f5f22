#include "Platform/ItemRoad.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

namespace {

std::atomic<bool> noOpenat2{false};
std::mutex hookLock;
std::function<void(const QString&)> actHook;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One component at a time from "/", each opened without following a link.
int openByComponents(const QByteArray& path) {
    int fd = ::open("/", kFolderFlags);
    if (fd < 0) return -1;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") { // standardised paths hold none; refuse rather than climb
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        const int next = ::openat(fd, part.constData(), kFolderFlags);
        const int err = errno;
        ::close(fd);
        if (next < 0) {
            errno = err;
            return -1;
        }
        fd = next;
    }
    return fd;
}

} // namespace

int openFolderNoLinks(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || bytes[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    if (bytes.size() < 4000 && !noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = uint64_t(kFolderFlags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, bytes.constData(), &how, sizeof how);
        if (fd >= 0) return int(fd);
        if (errno != ENOSYS && errno != EPERM) return -1;
        noOpenat2.store(true); // filtered or missing here: the steps below do the same
    }
    return openByComponents(bytes);
}

OpenedItem::OpenedItem(OpenedItem&& o) noexcept : parent(o.parent), name(std::move(o.name)), st(o.st) {
    o.parent = -1;
}

OpenedItem& OpenedItem::operator=(OpenedItem&& o) noexcept {
    if (this != &o) {
        if (parent >= 0) ::close(parent);
        parent = o.parent;
        name = std::move(o.name);
        st = o.st;
        o.parent = -1;
    }
    return *this;
}

OpenedItem::~OpenedItem() {
    if (parent >= 0) ::close(parent);
}

RoadResult openItem(const QString& path, const ItemIdentity* judged, OpenedItem& out) {
    const int slash = path.lastIndexOf(u'/');
    const QString name = path.mid(slash + 1);
    if (slash < 0 || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {RoadFailure::system, EINVAL};
    const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
    OpenedItem item;
    item.parent = openFolderNoLinks(folder);
    if (item.parent < 0) {
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR || err == EXDEV) return {RoadFailure::pathChanged, err};
        return {RoadFailure::system, err};
    }
    item.name = QFile::encodeName(name);
    if (::fstatat(item.parent, item.name.constData(), &item.st, AT_SYMLINK_NOFOLLOW) != 0)
        return {RoadFailure::system, errno};
    if (judged && identityOf(item.st) != *judged) return {RoadFailure::itemChanged, 0};
    out = std::move(item);
    return {};
}

bool stillThere(const OpenedItem& item, const ItemIdentity& judged) {
    struct stat st;
    return ::fstatat(item.parent, item.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           identityOf(st) == judged;
}

QString roadFailureText(const RoadResult& result) {
    switch (result.failure) {
    case RoadFailure::none:
        return {};
    case RoadFailure::pathChanged:
        return QStringLiteral("путь к файлу изменился после проверки (в нём ссылка вместо папки), "
                              "Kalvoro ничего не тронул");
    case RoadFailure::itemChanged:
        return QStringLiteral("на месте проверенного файла теперь другой, Kalvoro ничего не тронул");
    case RoadFailure::system:
        break;
    }
    return qt_error_string(result.error);
}

void setBeforeActHookForTesting(std::function<void(const QString&)> hook) {
    std::lock_guard g(hookLock);
    actHook = std::move(hook);
}

void beforeAct(const QString& path) {
    std::function<void(const QString&)> hook;
    {
        std::lock_guard g(hookLock);
        hook = actHook;
    }
    if (hook) hook(path);
}

} // namespace Platform
