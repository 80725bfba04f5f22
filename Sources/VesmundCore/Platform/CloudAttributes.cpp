#include "Platform/CloudAttributes.h"

#include "Platform/ItemRoad.h"

#include <QByteArray>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Platform {

const char* const XattrCloudAttributes::ubiquitousName = "user.vesmund.cloud.ubiquitous";
const char* const XattrCloudAttributes::uploadedName = "user.vesmund.cloud.uploaded";
const char* const XattrCloudAttributes::conflictName = "user.vesmund.cloud.conflict";
const char* const XattrCloudAttributes::statusName = "user.vesmund.cloud.status";

namespace {
std::atomic<CloudAttributes*> installed{nullptr};

// One mark of an open file: absent, or its value with blanks trimmed. A value too long for any mark
// we know reads as present but unknown.
struct Mark {
    bool present = false;
    QByteArray value;
};

Mark readMark(int fd, const char* name) {
    char buf[64];
    const ssize_t n = ::fgetxattr(fd, name, buf, sizeof buf);
    if (n >= 0) return {true, QByteArray(buf, int(n)).trimmed()};
    if (errno == ENODATA || errno == ENOTSUP) return {};
    return {true, QByteArray("?")};
}

CloudValues readValues(int fd, const struct stat& st) {
    CloudValues v;
    v.regularFile = true;
    v.hasData = st.st_blocks > 0;
    v.links = uint64_t(st.st_nlink);
    v.ubiquitous = readMark(fd, XattrCloudAttributes::ubiquitousName).value == "1";
    if (const Mark m = readMark(fd, XattrCloudAttributes::uploadedName); m.present)
        v.uploaded = m.value == "1"; // anything but "1" is taken as not uploaded
    if (const Mark m = readMark(fd, XattrCloudAttributes::conflictName); m.present)
        v.conflict = m.value != "0"; // anything but "0" is taken as a conflict
    if (const Mark m = readMark(fd, XattrCloudAttributes::statusName); m.present) {
        if (m.value == "current")
            v.status = CloudDownload::current;
        else if (m.value == "downloaded")
            v.status = CloudDownload::downloaded;
        else if (m.value == "notDownloaded")
            v.status = CloudDownload::notDownloaded;
    }
    if (v.ubiquitous) {
        // A marked file is cloud-only when no data extents remain; the marks themselves may take a
        // block on ext4, so the block count cannot tell.
        const off_t at = ::lseek(fd, 0, SEEK_DATA);
        if (at >= 0)
            v.hasData = true;
        else if (errno == ENXIO)
            v.hasData = false;
    }
    return v;
}

std::optional<CloudValues> valuesOf(int dirfd, const char* name) {
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return CloudValues{};
    const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat now;
    std::optional<CloudValues> v;
    // The file looked at must be the one just stat'ed.
    if (::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) v = readValues(fd, now);
    ::close(fd);
    return v;
}

// The whole file rounded up to its blocks: a hole punched to the exact length would keep the last,
// partly used block.
off_t punchLength(const struct stat& st) {
    const off_t block = st.st_blksize > 0 ? st.st_blksize : 4096;
    return (st.st_size + block - 1) / block * block;
}

// Takes a write lease on the open file: the kernel grants it only while no one else has the file
// open (for reading, writing, or mapped), and while it is held anyone who opens the file waits. 0, or
// the errno (EAGAIN: another program holds it; EACCES: a file of another user, which only root may
// lease; others: leases are not to be had here, as on file systems without them).
int takeWriteLease(int fd) {
    // A lease broken by another opener is told with a signal; SIGIO would end the process, SIGURG is
    // ignored unless someone asks for it. The lease goes within moments anyway.
    ::fcntl(fd, F_SETSIG, SIGURG);
    return ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 0 : errno;
}

// Whether the open file is still the item looked at on the road, unwritten since; `now` gets its status.
RoadFailure changedSince(int fd, const struct stat& looked, struct stat& now) {
    if (::fstat(fd, &now) != 0 || now.st_dev != looked.st_dev || now.st_ino != looked.st_ino)
        return RoadFailure::itemChanged;
    return modifiedNs(now) == modifiedNs(looked) ? RoadFailure::none : RoadFailure::contentChanged;
}

QString errnoText(int e) {
    switch (e) {
    case EAGAIN:
        return QStringLiteral("файл открыт в другой программе — закройте её и попробуйте ещё раз");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на изменение файла");
    case ENOENT:
        return QStringLiteral("файла уже нет на месте");
    case EOPNOTSUPP:
        return QStringLiteral("файловая система не умеет убирать данные из файла");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("файл занят");
    case ELOOP:
        return QStringLiteral("это символическая ссылка, а не файл");
    default:
        return QString::fromLocal8Bit(std::strerror(e));
    }
}
} // namespace

QString sharedDataReason() {
    return QStringLiteral("у файла есть другое имя на диске (жёсткая ссылка): убрать копию нельзя, данные "
                          "пропадут и там");
}

CloudAttributes& CloudAttributes::current() {
    static XattrCloudAttributes fallback;
    CloudAttributes* layer = installed.load();
    return layer ? *layer : fallback;
}

void CloudAttributes::setCurrent(CloudAttributes* layer) {
    installed.store(layer);
}

std::optional<CloudValues> XattrCloudAttributes::values(const QString& path) const {
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.size() < PATH_MAX) return valuesOf(AT_FDCWD, bytes.constData());
    // Longer than the kernel takes at once: looked at from its folder.
    QByteArray name;
    const int folder = openParentFolder(path, name);
    if (folder < 0) return std::nullopt;
    std::optional<CloudValues> v = valuesOf(folder, name.constData());
    ::close(folder);
    return v;
}

std::optional<CloudValues> XattrCloudAttributes::valuesAt(int dirfd, const char* name) const {
    return valuesOf(dirfd, name);
}

bool XattrCloudAttributes::supported(const QString& path) const {
    char buf[1];
    if (::lgetxattr(QFile::encodeName(path).constData(), ubiquitousName, buf, 0) >= 0) return true;
    return errno != ENOTSUP;
}

std::optional<QString> XattrCloudAttributes::evict(const QString& path, const ItemIdentity* judged) {
    // Reached without following any link on the way: a folder swapped for a link since the checks
    // leads nowhere else.
    OpenedItem item;
    if (const RoadResult road = openItem(path, judged, item); road.failure != RoadFailure::none)
        return road.failure == RoadFailure::system ? errnoText(road.error) : roadFailureText(road);
    beforeAct(path);
    const int fd = ::openat(item.parent, item.name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errnoText(errno);
    struct stat st;
    std::optional<QString> failure;
    int leased = -1;
    if (::fstat(fd, &st) != 0) {
        failure = errnoText(errno);
    } else if (st.st_dev != item.st.st_dev || st.st_ino != item.st.st_ino) {
        failure = roadFailureText({RoadFailure::itemChanged, 0});
    } else if (!S_ISREG(st.st_mode)) {
        failure = QStringLiteral("убираются только файлы, не папки");
    } else if (st.st_nlink > 1) {
        failure = sharedDataReason();
    } else if (leased = takeWriteLease(fd); leased == EAGAIN) {
        failure = errnoText(EAGAIN);
    } else if (leased == EACCES || leased == EPERM) {
        // Only root leases another user's file: without the lease nothing tells whether a program
        // holds it open, and its reader or writer would lose the data under it.
        failure = QStringLiteral("файл другого пользователя: нельзя проверить, не открыт ли он в другой "
                                 "программе, копия не убрана");
    } else if (const RoadFailure changed = changedSince(fd, item.st, st); changed != RoadFailure::none) {
        // Written since it was looked at (a provider still syncing it, an editor saving).
        failure = roadFailureText({changed, 0});
    } else {
        const CloudValues v = readValues(fd, st);
        // Only a copy the provider has fully uploaded and holds current loses its data.
        if (!v.ubiquitous || v.uploaded != true || v.conflict.value_or(false) ||
            v.status != CloudDownload::current) {
            failure = QStringLiteral("файл изменился после проверки, копия не убрана");
        } else if (st.st_size > 0 &&
                   ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, punchLength(st)) != 0) {
            failure = errnoText(errno);
        } else {
            // Blocks reserved past the end (a download reserves them before it writes) are not
            // punched; cutting the file to its own length frees them.
            ::ftruncate(fd, st.st_size);
            // The data went, not the content: the file keeps its modification time.
            const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
            ::futimens(fd, times);
            // The data is gone either way; a refused status mark still leaves a cloud-only file.
            ::fsetxattr(fd, statusName, "notDownloaded", 13, 0);
        }
    }
    if (leased == 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return failure;
}

bool XattrCloudAttributes::setMark(const QString& path, const char* name, const QByteArray& value) {
    const QByteArray p = QFile::encodeName(path);
    if (value.isEmpty()) return ::lremovexattr(p.constData(), name) == 0 || errno == ENODATA;
    return ::lsetxattr(p.constData(), name, value.constData(), size_t(value.size()), 0) == 0;
}

} // namespace Platform
