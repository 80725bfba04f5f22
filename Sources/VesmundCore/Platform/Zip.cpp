#include "Platform/Zip.h"

#include "Platform/ArchiveReader.h"
#include "Platform/FileErrors.h"
#include "Platform/ItemRoad.h"
#include "Platform/TreeWalker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace Platform::Zip {

namespace {

QByteArray bytes(const QString& path) {
    return QFile::encodeName(path);
}

struct Reader {
    archive* a;
    explicit Reader(archive* r) : a(r) {}
    ~Reader() { archive_read_free(a); }
};
struct Writer {
    archive* a;
    explicit Writer(archive* w) : a(w) {}
    ~Writer() { archive_write_free(a); }
};
struct Entry {
    archive_entry* e = archive_entry_new();
    ~Entry() { archive_entry_free(e); }
};

QString shown(const char* path) {
    return QString::fromUtf8(path ? path : "");
}

// The system's words for what went wrong in `a`, or `fallback` when it gave no error number.
QString reason(archive* a, const QString& fallback) {
    const int err = archive_errno(a);
    return err > 0 ? systemErrorText(err) : fallback;
}

// The same for what went wrong writing into the folder `folder`.
QString writeReason(archive* a, const QString& folder) {
    const int err = archive_errno(a);
    return err > 0 ? writeErrorTextAt(err, folder) : QStringLiteral("ошибка записи");
}

QString specialText(const char* path) {
    return QStringLiteral("«") + shown(path) +
           QStringLiteral(
               "» — особый файл (канал, устройство или сокет), в ZIP его не сохранить. Уберите его "
               "и попробуйте снова.");
}

QString changedText(const char* path) {
    return QStringLiteral("Файл «") + shown(path) +
           QStringLiteral("» изменился во время упаковки. Попробуйте снова, когда он перестанет меняться.");
}

QString folderChangedText(const std::string& path) {
    return QStringLiteral("Папка «") + shown(path.c_str()) +
           QStringLiteral("» изменилась во время упаковки. Попробуйте снова, когда она перестанет меняться.");
}

// A ZIP stores a name's length in 16 bits: a longer path cannot be written (libarchive would write a
// broken archive, or overrun its buffer).
constexpr size_t kLongestZipName = 65535;

QString tooLongText(const QString& item) {
    return QStringLiteral("В «") + item +
           QStringLiteral("» есть путь длиннее 65\u00a0535 байт, а ZIP хранит пути только до этой длины. "
                          "Сократите имена или вложенность папок и попробуйте снова.");
}

// A failure to look at an item again that says it is no longer where it was read: it changed.
bool gone(int err) {
    return err == ENOENT || err == ENOTDIR || err == ELOOP;
}

bool isSpecial(archive_entry* entry) {
    const mode_t type = archive_entry_filetype(entry);
    return type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK;
}

// "source/rest" → "name/rest" for an entry read from disk under `source`.
std::string rebase(const std::string& path, const std::string& source, const std::string& name) {
    if (path == source) return name;
    if (path.size() > source.size() && path.compare(0, source.size(), source) == 0 &&
        path[source.size()] == '/')
        return name + path.substr(source.size());
    return {};
}

// The packed item, opened once as the walk opens it: what the walk met below it is looked at again
// relative to it, from the descriptor of the folder holding it, so a path longer than the system takes
// at once (PATH_MAX) is reached as the walk reached it, one folder at a time.
class Below {
  public:
    explicit Below(const std::string& top) : top_(top), fd_(::open(top.c_str(), O_PATH | O_CLOEXEC)) {}
    ~Below() {
        if (folder_ >= 0) ::close(folder_);
        if (fd_ >= 0) ::close(fd_);
    }
    Below(const Below&) = delete;
    Below& operator=(const Below&) = delete;

    // The status of the item the walk met as `path`: the item itself followed when it is a link, as
    // the walk does, nothing below it. 0, or the errno.
    int stat(const std::string& path, struct stat& st) {
        std::string leaf;
        const int dir = parentOf(path, leaf);
        if (dir == kTop) return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
        if (dir < 0) return errno;
        return ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    }

    // Why the folder the walk met as `path` cannot be opened: the errno, or 0 when it can.
    int openError(const std::string& path) {
        std::string leaf;
        const int dir = parentOf(path, leaf);
        const int fd = dir == kTop ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : dir < 0   ? -1
                                   : ::openat(dir, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    }

  private:
    static constexpr int kTop = -2;

    // The folder holding `path` below the item, kept open for its next entries (the walk lists one
    // folder's entries together), and the name in it; kTop for the item itself or a path not below
    // it (looked at by its path); −1 with errno set when the folder cannot be opened.
    int parentOf(const std::string& path, std::string& leaf) {
        if (fd_ < 0 || path.size() <= top_.size() + 1 || path.compare(0, top_.size(), top_) != 0 ||
            path[top_.size()] != '/')
            return kTop;
        const std::string rel = path.substr(top_.size() + 1);
        const size_t slash = rel.rfind('/');
        leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
        if (slash == std::string::npos) return fd_;
        const std::string dir = rel.substr(0, slash);
        if (folder_ < 0 || dir != folderPath_) {
            if (folder_ >= 0) ::close(folder_);
            folder_ = Platform::openFolderPath(fd_, dir); // errno set when it fails
            folderPath_ = dir;
        }
        return folder_;
    }

    std::string top_;
    int fd_ = -1;
    int folder_ = -1;
    std::string folderPath_;
};

// Walks `source` with libarchive's disk reader (links below it never followed; `source` itself only with
// `followTop`) and hands each entry, renamed under `name`, to `write`. The folder `leaveOut`, when
// given, is passed over with all it holds.
template <typename Write>
std::optional<QString> readTree(const QString& source, const std::string& name, bool followTop,
                                Write&& write, const QString& leaveOut = {}) {
    struct stat skip;
    const bool skipping = !leaveOut.isEmpty() && ::lstat(bytes(leaveOut).constData(), &skip) == 0;
    Reader disk(archive_read_disk_new());
    if (followTop)
        archive_read_disk_set_symlink_hybrid(disk.a);
    else
        archive_read_disk_set_symlink_physical(disk.a);
    archive_read_disk_set_behavior(disk.a, ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL |
                                               ARCHIVE_READDISK_NO_FFLAGS);
    archive_read_disk_set_standard_lookup(disk.a);
    const std::string src = bytes(source).toStdString();
    const std::string leaf = bytes(QFileInfo(source).fileName()).toStdString();
    Below below(src);
    // Names the very item that could not be read, as it sits in the packed item: the packed folder
    // itself is readable, and naming it would send the user looking in the wrong place.
    const auto unreadable = [&](archive_entry* failed) {
        std::string path = failed && archive_entry_pathname(failed) ? archive_entry_pathname(failed) : "";
        // A folder that could not be entered is only in the library's words: "<path>: Couldn't visit
        // directory", without the system's reason, which asking again gives.
        QString why = reason(disk.a, QStringLiteral("ошибка чтения"));
        static const std::string notVisited = ": Couldn't visit directory";
        const char* said = archive_error_string(disk.a);
        const std::string text = said ? said : "";
        if (path.empty() && text.size() > notVisited.size() &&
            text.compare(text.size() - notVisited.size(), notVisited.size(), notVisited) == 0) {
            path = text.substr(0, text.size() - notVisited.size());
            if (const int err = below.openError(path)) why = systemErrorText(err);
        }
        const std::string label = rebase(path, src, leaf);
        return QStringLiteral("Не удалось прочитать «") +
               (label.empty() ? QFileInfo(source).fileName() : shown(label.c_str())) + QStringLiteral("»: ") +
               why + u'.';
    };
    if (archive_read_disk_open(disk.a, src.c_str()) != ARCHIVE_OK) return unreadable(nullptr);
    // Each folder's date as it was listed: an item added or removed after its listing was read would
    // be missing from, or left over in, what was packed.
    struct Listed {
        std::string path;
        struct timespec mtime;
    };
    std::vector<Listed> folders;
    for (;;) {
        Entry entry;
        const int r = archive_read_next_header2(disk.a, entry.e);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return unreadable(entry.e);
        if (skipping && archive_entry_filetype(entry.e) == AE_IFDIR &&
            archive_entry_dev(entry.e) == skip.st_dev && archive_entry_ino64(entry.e) == la_int64_t(skip.st_ino))
            continue;
        archive_read_disk_descend(disk.a);
        const char* raw = archive_entry_pathname(entry.e);
        if (raw && archive_entry_filetype(entry.e) == AE_IFDIR)
            folders.push_back({raw, {archive_entry_mtime(entry.e), archive_entry_mtime_nsec(entry.e)}});
        const std::string renamed = rebase(raw ? raw : "", src, name);
        if (renamed.empty()) continue;
        archive_entry_set_pathname(entry.e, renamed.c_str());
        if (auto error = write(disk.a, entry.e, below)) return error;
    }
    for (const Listed& f : folders) {
        struct stat now;
        const int err = below.stat(f.path, now);
        const std::string label = rebase(f.path, src, leaf);
        if (err != 0 && !gone(err))
            return QStringLiteral("Не удалось прочитать «") + shown(label.c_str()) + QStringLiteral("»: ") +
                   systemErrorText(err) + u'.';
        if (err != 0 || now.st_mtim.tv_sec != f.mtime.tv_sec || now.st_mtim.tv_nsec != f.mtime.tv_nsec)
            return folderChangedText(label);
    }
    return std::nullopt;
}

std::function<void(const QString&)>& readHook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

// Copies the data of the current file from `disk` through `put`, which returns false when it failed;
// the file must stay as long as it was when its header was written.
template <typename Put>
std::optional<QString> copyData(archive* disk, archive_entry* entry, Below& below, const char* label, char* buf,
                                size_t size, Put&& put, const std::function<QString()>& writeFailure) {
    const la_int64_t declared = archive_entry_size(entry);
    la_int64_t total = 0;
    for (;;) {
        const la_ssize_t n = archive_read_data(disk, buf, size);
        if (n == 0) break;
        if (n < 0)
            return QStringLiteral("Не удалось прочитать «") + shown(label) + QStringLiteral("»: ") +
                   reason(disk, QStringLiteral("ошибка чтения")) + u'.';
        total += n;
        if (total > declared) return changedText(label);
        if (!put(n)) return writeFailure();
    }
    if (total != declared) return changedText(label);
    const char* source = archive_entry_sourcepath(entry);
    if (source && readHook()) readHook()(QFile::decodeName(source));
    // Written to after the read began, even to the same length, the file no longer holds what was read.
    struct stat now;
    const int err = source ? below.stat(source, now) : ENOENT;
    if (err != 0 && !gone(err))
        return QStringLiteral("Не удалось прочитать «") + shown(label) + QStringLiteral("»: ") + systemErrorText(err) +
               u'.';
    if (err != 0 || now.st_size != declared || now.st_mtim.tv_sec != archive_entry_mtime(entry) ||
        now.st_mtim.tv_nsec != archive_entry_mtime_nsec(entry))
        return changedText(label);
    return std::nullopt;
}

} // namespace

int64_t unpackLimit(const QString& dest) {
    struct statvfs vfs;
    if (!diskOf(dest, vfs)) return INT64_MAX;
    uint64_t avail = 0;
    if (__builtin_mul_overflow(uint64_t(vfs.f_bavail), uint64_t(vfs.f_frsize), &avail)) avail = UINT64_MAX;
    const int64_t free = avail > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(avail);
    return free - std::min<int64_t>(free / 10, int64_t(1) << 30);
}

void setReadHookForTesting(std::function<void(const QString&)> hook) {
    readHook() = std::move(hook);
}

std::optional<QString> pack(const QString& source, const QString& zipPath) {
    const QString clean = QDir::cleanPath(QFileInfo(source).absoluteFilePath());
    struct stat st;
    if (::stat(bytes(clean).constData(), &st) != 0)
        return QStringLiteral("Не удалось прочитать «") + QFileInfo(clean).fileName() +
               QStringLiteral("»: ") + systemErrorText(errno) + u'.';
    const QString target = QFileInfo(zipPath).absoluteFilePath();
    // Of a fixed length: any name the ZIP itself may have, its half-written form may have too.
    const QString temp = QFileInfo(target).absolutePath() + QStringLiteral("/.") +
                         QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".zip.part");
    const std::string name = bytes(QFileInfo(clean).fileName()).toStdString();
    const QString targetFolder = QFileInfo(target).absolutePath();
    const auto writeFailure = [&](archive* zip) {
        return QStringLiteral("Не удалось записать «") + QFileInfo(target).fileName() +
               QStringLiteral("»: ") + writeReason(zip, targetFolder) + u'.';
    };

    std::optional<QString> error;
    {
        Writer zip(archive_write_new());
        archive_write_set_format_zip(zip.a);
        archive_write_zip_set_compression_deflate(zip.a);
        if (archive_write_open_filename(zip.a, bytes(temp).constData()) != ARCHIVE_OK)
            return QStringLiteral("Не удалось создать «") + QFileInfo(target).fileName() +
                   QStringLiteral("»: ") + writeReason(zip.a, targetFolder) + u'.';
        // The item may lead to the folder the archive is written in (a link to it or to one above).
        struct stat written;
        const bool known = ::stat(bytes(temp).constData(), &written) == 0;
        std::unique_ptr<char[]> buf(new char[1 << 20]);
        error =
            readTree(clean, name, true, [&](archive* disk, archive_entry* entry, Below& below) -> std::optional<QString> {
                if (known && archive_entry_dev(entry) == written.st_dev &&
                    archive_entry_ino64(entry) == la_int64_t(written.st_ino))
                    return u'«' + QFileInfo(clean).fileName() +
                           QStringLiteral(
                               "» ведёт в папку, где пишется сам архив: архив попал бы внутрь себя. "
                               "Выберите саму папку, а не ссылку на неё.");
                if (isSpecial(entry)) return specialText(archive_entry_pathname(entry));
                if (std::strlen(archive_entry_pathname(entry)) > kLongestZipName)
                    return tooLongText(QFileInfo(clean).fileName());
                const char* link = archive_entry_symlink(entry);
                const bool utf8 = ArchiveReader::isUtf8(QByteArray(archive_entry_pathname(entry))) &&
                                  (!link || ArchiveReader::isUtf8(QByteArray(link)));
                int h;
                {
                    // The ZIP writer marks a name as UTF-8 exactly when the thread's character set is
                    // UTF-8, so each name is written under a locale that tells the truth about it:
                    // other bytes are stored unmarked, as they are.
                    const ArchiveReader::ThreadLocale names(utf8 ? "C.UTF-8" : "C");
                    h = archive_write_header(zip.a, entry);
                }
                if (h != ARCHIVE_OK && h != ARCHIVE_WARN) return writeFailure(zip.a);
                if (archive_entry_filetype(entry) != AE_IFREG) return std::nullopt;
                return copyData(
                    disk, entry, below, archive_entry_pathname(entry), buf.get(), 1 << 20,
                    [&](la_ssize_t n) { return archive_write_data(zip.a, buf.get(), size_t(n)) == n; },
                    [&] { return writeFailure(zip.a); });
            });
        if (!error && archive_write_close(zip.a) != ARCHIVE_OK) error = writeFailure(zip.a);
    }
    if (!error) {
        const int fd = ::open(bytes(temp).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (::fsync(fd) != 0)
                error = QStringLiteral("Не удалось записать «") + QFileInfo(target).fileName() +
                        QStringLiteral("»: ") + writeErrorText(errno, fd) + u'.';
            ::close(fd);
        }
    }
    if (!error)
        if (const int err = renameNoReplace(temp, target))
            error = QStringLiteral("Не удалось создать «") + QFileInfo(target).fileName() + QStringLiteral("»: ") +
                    writeErrorTextAt(err, targetFolder) + u'.';
    if (error) ::unlink(bytes(temp).constData());
    return error;
}

std::optional<QString> unpack(const QString& zipPath, const QString& dest, int64_t limit) {
    if (::mkdir(bytes(dest).constData(), 0777) != 0 && errno != EEXIST)
        return QStringLiteral("Не удалось создать папку: ") + writeErrorTextAt(errno, dest) + u'.';
    ArchiveReader::Limits limits;
    limits.bytes = limit;
    const auto failure = ArchiveReader::unpack(zipPath, dest, ArchiveReader::Formats::zip, limits);
    if (!failure) return std::nullopt;
    if (failure->problem == ArchiveReader::Problem::limit)
        return QStringLiteral("Внутри архива больше, чем помещается на диск. Распаковка остановлена.");
    return failure->message;
}

std::optional<QString> copyInto(const QString& source, const QString& destFolder, const QString& leaveOut) {
    const QString clean = QDir::cleanPath(QFileInfo(source).absoluteFilePath());
    const QString leaf = QFileInfo(clean).fileName();
    const std::string name = bytes(destFolder + u'/' + leaf).toStdString();
    const auto failure = [&](const QString& why) {
        return QStringLiteral("Не удалось скопировать «") + leaf + QStringLiteral("»: ") + why;
    };
    struct stat st;
    if (::lstat(bytes(clean).constData(), &st) != 0) return failure(systemErrorText(errno) + u'.');
    if (::lstat(name.c_str(), &st) == 0) return failure(systemErrorText(EEXIST) + u'.');
    Writer disk(archive_write_disk_new());
    // Runs of zeros stay holes: a sparse disk image copied whole would fill the disk with zeros.
    archive_write_disk_set_options(disk.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                               ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                               ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_SPARSE);
    const auto writeFailure = [&] { return failure(writeReason(disk.a, destFolder) + u'.'); };
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    // The copy shows the item under its own name in messages, not under the staging folder's path.
    const std::string inner = bytes(leaf).toStdString();
    auto error =
        readTree(clean, name, true, [&](archive* reader, archive_entry* entry, Below& below) -> std::optional<QString> {
            const std::string label = rebase(archive_entry_pathname(entry), name, inner);
            if (isSpecial(entry)) return specialText(label.c_str());
            archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
            const int h = archive_write_header(disk.a, entry);
            if (h != ARCHIVE_OK && h != ARCHIVE_WARN) return writeFailure();
            if (archive_entry_filetype(entry) == AE_IFREG) {
                if (auto e = copyData(
                        reader, entry, below, label.c_str(), buf.get(), 1 << 20,
                        [&](la_ssize_t n) { return archive_write_data(disk.a, buf.get(), size_t(n)) == n; },
                        writeFailure))
                    return e;
            }
            if (archive_write_finish_entry(disk.a) != ARCHIVE_OK) return writeFailure();
            return std::nullopt;
        },
        leaveOut);
    if (!error && archive_write_close(disk.a) != ARCHIVE_OK) error = writeFailure();
    return error;
}

} // namespace Platform::Zip
