#include "Common.h"

#include "Platform/AppRegistry.h"
#include "Platform/FileFlags.h"
#include "Platform/SystemPaths.h"
#include "Platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

// MARK: ScanProgress

int ScanProgress::files() const {
    std::lock_guard g(lock);
    return _files;
}
qint64 ScanProgress::bytes() const {
    std::lock_guard g(lock);
    return _bytes;
}
QString ScanProgress::phase() const {
    std::lock_guard g(lock);
    return _phase;
}
bool ScanProgress::isCancelled() const {
    std::lock_guard g(lock);
    return _cancelled;
}
void ScanProgress::add(int files, qint64 bytes) {
    std::lock_guard g(lock);
    _files += files;
    _bytes += bytes;
}
void ScanProgress::setPhase(const QString& phase) {
    std::lock_guard g(lock);
    _phase = phase;
}
void ScanProgress::cancel() {
    std::lock_guard g(lock);
    _cancelled = true;
}

// MARK: LinkRegistry

bool LinkRegistry::firstSeen(const struct stat& st) {
    if (st.st_nlink < 2) return true;
    std::lock_guard g(lock);
    return seen.emplace(uint64_t(st.st_dev), uint64_t(st.st_ino)).second;
}

// MARK: DirReader

namespace {
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1]; // really as long as the record
};
constexpr long kDirBuffer = 64 * 1024;
} // namespace

DirReader::DirReader(int dirfd, const char* name) {
    fd_ = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

DirReader::DirReader(const QString& path) : DirReader(AT_FDCWD, QFile::encodeName(path).constData()) {}

DirReader::~DirReader() {
    if (fd_ >= 0) ::close(fd_);
    delete[] buf_;
}

bool DirReader::next(const char*& name, unsigned char& type) {
    if (fd_ < 0) return false;
    if (!buf_) buf_ = new char[kDirBuffer];
    for (;;) {
        if (pos_ >= len_) {
            len_ = ::syscall(SYS_getdents64, fd_, buf_, kDirBuffer);
            pos_ = 0;
            if (len_ <= 0) {
                len_ = 0;
                return false;
            }
        }
        auto* d = reinterpret_cast<LinuxDirent64*>(buf_ + pos_);
        pos_ += d->d_reclen;
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        name = n;
        type = d->d_type;
        return true;
    }
}

// MARK: Size rule

bool isDataless(const struct stat& st) { return Platform::isDatalessStatus(st); }

bool isDataless(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && isDataless(st);
}

qint64 diskUsage(const struct stat& st, LinkRegistry& links) {
    if (isDataless(st)) return 0;
    if (!links.firstSeen(st)) return 0;
    return qint64(st.st_blocks) * 512;
}

namespace TreeWalk {

int openFolder(int dirfd, const char* name) {
    return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

void closeOldest(std::vector<Frame>& frames) {
    for (Frame& f : frames)
        if (f.fd >= 0) {
            ::close(f.fd);
            f.fd = -1;
            return;
        }
}

bool reopenParent(std::vector<Frame>& frames, size_t i) {
    const int fd = ::openat(frames[i + 1].fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != frames[i].dev || st.st_ino != frames[i].ino) {
        ::close(fd);
        return false;
    }
    frames[i].fd = fd;
    return true;
}

} // namespace TreeWalk

qint64 directoryUsage(const QString& path, uint64_t device, LinkRegistry& links) {
    return directoryUsageAt(AT_FDCWD, QFile::encodeName(path).constData(), device, links);
}

qint64 directoryUsageAt(int dirfd, const char* name, uint64_t device, LinkRegistry& links) {
    qint64 total = 0;
    walkTreeAt(
        dirfd, name,
        [&](int, const char*, const struct stat& st) {
            if (uint64_t(st.st_dev) != device) return false;
            if (S_ISREG(st.st_mode)) total += diskUsage(st, links);
            return S_ISDIR(st.st_mode);
        },
        [] { return false; });
    return total;
}

qint64 allocatedSize(const QString& path, LinkRegistry& links) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return diskUsage(st, links);
    if (S_ISDIR(st.st_mode)) return directoryUsage(path, uint64_t(st.st_dev), links);
    return 0;
}

std::optional<qint64> privateSize(const QString& path) { return Platform::privateBytes(path); }

std::optional<QStringList> directoryEntries(const QString& path) {
    DIR* d = ::opendir(QFile::encodeName(path).constData());
    if (!d) return std::nullopt;
    QStringList names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names << QFile::decodeName(e->d_name);
        errno = 0;
    }
    const bool failed = errno != 0;
    ::closedir(d);
    if (failed) return std::nullopt;
    return names;
}

// MARK: Paths

QString standardizedPath(const QString& path) {
    QString p = path;
    if (p == u'~' || p.startsWith(QLatin1String("~/"))) p = Platform::homePath() + p.mid(1);
    if (p.isEmpty()) return p;
    return QDir::cleanPath(p);
}

bool isProtectedPath(const QString& path, const QString& home) {
    const QString p = standardizedPath(path);
    const QString h = standardizedPath(home);
    static const char* const roots[] = {"/", "/Applications", "/Library", "/System", "/Users", "/private",
                                        "/usr", "/bin", "/sbin", "/opt", "/etc", "/var", "/tmp", "/cores",
                                        "/Volumes"};
    for (const char* r : roots) {
        const QString root = QLatin1String(r);
        if (p == root || p == Platform::mapped(root)) return true;
    }
    // Linux's own top-level folders are just as vital.
    static const char* const linuxRoots[] = {"/home", "/root", "/boot", "/proc", "/sys", "/run", "/lib",
                                             "/lib64", "/srv", "/snap", "/media", "/mnt", "/dev"};
    for (const char* r : linuxRoots)
        if (p == QLatin1String(r)) return true;
    if (p == h) return true;
    static const char* const homeChildren[] = {"Library", "Documents", "Desktop",      "Downloads", "Pictures",
                                               "Movies",  "Music",     "Applications", "Public"};
    for (const char* c : homeChildren)
        if (p == h + u'/' + QLatin1String(c)) return true;
    if (p.startsWith(QLatin1String("/Volumes/")) && p.split(u'/', Qt::SkipEmptyParts).size() == 2) return true;
    if (Platform::isUnderVolumesFolder(p)) {
        for (const QString& f : Platform::volumeFolders())
            if (p.startsWith(f + u'/') && !p.mid(f.size() + 1).contains(u'/')) return true;
    }
    const QString lib = h + QLatin1String("/Library/");
    if (p.startsWith(lib)) {
        const QString rest = p.mid(lib.size());
        if (!rest.contains(u'/')) {
            static const QStringList keyFolders = {
                "Application Support", "Preferences", "Containers",       "Group Containers",
                "Keychains",           "Mail",        "Messages",         "Mobile Documents",
                "CloudStorage",        "Caches",      "Safari",           "Accounts"};
            return keyFolders.contains(rest);
        }
    }
    return false;
}

// MARK: Installed applications

QStringList installedAppURLs(const QString& bundleID) {
    QStringList out;
    if (bundleID.isEmpty()) return out;
    const QString trash = Platform::userTrashRoot() + u'/';
    for (const QString& p : Platform::applicationsWithBundleID(bundleID)) {
        if (p.contains(QLatin1String("/.Trash/")) || p.startsWith(trash)) continue;
        if (QFileInfo::exists(p)) out << p;
    }
    return out;
}

bool isAppInstalled(const QString& bundleID, const std::optional<QString>& ignoringInside) {
    for (const QString& p : installedAppURLs(bundleID)) {
        if (!ignoringInside) return true;
        const QString place = *ignoringInside;
        if (p == place || p.startsWith(place + u'/')) continue;
        return true;
    }
    return false;
}

// MARK: Sizes as text

QString formatBytes(qint64 bytes) {
    // Decimal units in the file style: whole bytes and kilobytes, one decimal for megabytes and two
    // above, trailing zeros dropped.
    static const QLocale ru(QLocale::Russian, QLocale::Russia);
    const qint64 a = bytes < 0 ? -bytes : bytes;
    if (a < 1000) return ru.toString(bytes) + QStringLiteral(" байт");
    static const char* const units[] = {"КБ", "МБ", "ГБ", "ТБ", "ПБ", "ЭБ"};
    double v = double(bytes) / 1000.0;
    int u = 0;
    while (std::abs(v) >= 999.5 && u < 5) {
        v /= 1000.0;
        ++u;
    }
    const int digits = u == 0 ? 0 : (u == 1 ? 1 : 2);
    QString num = ru.toString(v, 'f', digits);
    if (digits > 0) {
        const QChar dec = ru.decimalPoint().at(0);
        while (num.endsWith(u'0')) num.chop(1);
        if (num.endsWith(dec)) num.chop(1);
    }
    return num + u' ' + QString::fromUtf8(units[u]);
}
