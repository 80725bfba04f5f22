#include "Platform/Zip.h"

#include "Common.h"
#include "Platform/FileErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

QString errorOf(archive* a, const QString& fallback) {
    const char* text = archive_error_string(a);
    if (text && *text) return QString::fromUtf8(text);
    return fallback;
}

// "source/rest" → "name/rest" for an entry read from disk under `source`.
std::string rebase(const std::string& path, const std::string& source, const std::string& name) {
    if (path == source) return name;
    if (path.size() > source.size() && path.compare(0, source.size(), source) == 0 &&
        path[source.size()] == '/')
        return name + path.substr(source.size());
    return {};
}

// Walks `source` with libarchive's disk reader (links below it never followed; `source` itself only with
// `followTop`) and hands
// each entry, renamed under `name`, to `write`.
template <typename Write>
std::optional<QString> readTree(const QString& source, const std::string& name, bool followTop,
                                Write&& write) {
    Reader disk(archive_read_disk_new());
    if (followTop)
        archive_read_disk_set_symlink_hybrid(disk.a);
    else
        archive_read_disk_set_symlink_physical(disk.a);
    archive_read_disk_set_behavior(disk.a, ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL |
                                               ARCHIVE_READDISK_NO_FFLAGS);
    archive_read_disk_set_standard_lookup(disk.a);
    const std::string src = bytes(source).toStdString();
    if (archive_read_disk_open(disk.a, src.c_str()) != ARCHIVE_OK)
        return errorOf(disk.a, QStringLiteral("Не удалось прочитать «") + source + QStringLiteral("»."));
    for (;;) {
        Entry entry;
        const int r = archive_read_next_header2(disk.a, entry.e);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return errorOf(disk.a, QStringLiteral("Не удалось прочитать «") + source + QStringLiteral("»."));
        archive_read_disk_descend(disk.a);
        const char* raw = archive_entry_pathname(entry.e);
        const std::string renamed = rebase(raw ? raw : "", src, name);
        if (renamed.empty()) continue;
        archive_entry_set_pathname(entry.e, renamed.c_str());
        if (auto error = write(disk.a, entry.e)) return error;
    }
    return std::nullopt;
}

} // namespace

int64_t unpackLimit(const QString& dest) {
    struct statvfs vfs;
    QString probe = dest;
    // The destination may not exist yet: ask its nearest existing parent.
    while (::statvfs(bytes(probe).constData(), &vfs) != 0) {
        const QString parent = QFileInfo(probe).absolutePath();
        if (parent == probe) return INT64_MAX;
        probe = parent;
    }
    uint64_t avail = 0;
    if (__builtin_mul_overflow(uint64_t(vfs.f_bavail), uint64_t(vfs.f_frsize), &avail)) avail = UINT64_MAX;
    const int64_t free = avail > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(avail);
    return free - std::min<int64_t>(free / 10, int64_t(1) << 30);
}

std::optional<QString> pack(const QString& source, const QString& zipPath) {
    const QString clean = QDir::cleanPath(QFileInfo(source).absoluteFilePath());
    struct stat st;
    if (::stat(bytes(clean).constData(), &st) != 0)
        return QStringLiteral("Не удалось прочитать «") + clean + QStringLiteral("»: ") +
               systemErrorText(errno) + u'.';
    const QString target = QFileInfo(zipPath).absoluteFilePath();
    const QString temp = QFileInfo(target).absolutePath() + QStringLiteral("/.") +
                         QFileInfo(target).fileName() + u'.' + QUuid::createUuid().toString(QUuid::Id128) +
                         QStringLiteral(".part");
    const std::string name = bytes(QFileInfo(clean).fileName()).toStdString();

    std::optional<QString> error;
    {
        Writer zip(archive_write_new());
        archive_write_set_format_zip(zip.a);
        archive_write_zip_set_compression_deflate(zip.a);
        if (archive_write_open_filename(zip.a, bytes(temp).constData()) != ARCHIVE_OK) {
            const int err = errno;
            return QStringLiteral("Не удалось создать «") + QFileInfo(target).fileName() +
                   QStringLiteral("»: ") + (err ? systemErrorText(err) : errorOf(zip.a, QString())) + u'.';
        }
        std::unique_ptr<char[]> buf(new char[1 << 20]);
        error =
            readTree(clean, name, true, [&](archive* disk, archive_entry* entry) -> std::optional<QString> {
                const int h = archive_write_header(zip.a, entry);
                if (h != ARCHIVE_OK && h != ARCHIVE_WARN)
                    return errorOf(zip.a, QStringLiteral("Не удалось записать архив."));
                if (archive_entry_filetype(entry) != AE_IFREG) return std::nullopt;
                for (;;) {
                    const la_ssize_t n = archive_read_data(disk, buf.get(), 1 << 20);
                    if (n == 0) break;
                    if (n < 0) return errorOf(disk, QStringLiteral("Не удалось прочитать файл."));
                    if (archive_write_data(zip.a, buf.get(), size_t(n)) != n)
                        return errorOf(zip.a, QStringLiteral("Не удалось записать архив."));
                }
                return std::nullopt;
            });
        if (!error && archive_write_close(zip.a) != ARCHIVE_OK)
            error = errorOf(zip.a, QStringLiteral("Не удалось записать архив."));
    }
    if (!error) {
        const int fd = ::open(bytes(temp).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (::fsync(fd) != 0)
                error = QStringLiteral("Не удалось записать архив: ") + systemErrorText(errno) + u'.';
            ::close(fd);
        }
    }
    if (!error && ::renameat2(AT_FDCWD, bytes(temp).constData(), AT_FDCWD, bytes(target).constData(),
                              RENAME_NOREPLACE) != 0)
        error = QStringLiteral("Не удалось создать «") + QFileInfo(target).fileName() +
                QStringLiteral("»: ") + systemErrorText(errno) + u'.';
    if (error) ::unlink(bytes(temp).constData());
    return error;
}

std::optional<QString> unpack(const QString& zipPath, const QString& dest, int64_t limit) {
    const QByteArray destBytes = bytes(dest);
    if (::mkdir(destBytes.constData(), 0777) != 0 && errno != EEXIST)
        return QStringLiteral("Не удалось создать папку: ") + systemErrorText(errno) + u'.';
    Reader in(archive_read_new());
    archive_read_support_format_zip(in.a);
    archive_read_support_filter_all(in.a);
    // An encrypted member fails at once instead of asking.
    archive_read_add_passphrase(in.a, "\x01");
    if (archive_read_open_filename(in.a, bytes(zipPath).constData(), 1 << 16) != ARCHIVE_OK)
        return errorOf(in.a, QStringLiteral("Не удалось открыть архив."));
    if (::chdir(destBytes.constData()) != 0)
        return QStringLiteral("Не удалось открыть папку: ") + systemErrorText(errno) + u'.';

    Writer disk(archive_write_disk_new());
    archive_write_disk_set_options(
        disk.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                    ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    int64_t written = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.a, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return errorOf(in.a, QStringLiteral("Архив повреждён."));
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) continue; // devices, FIFOs, sockets
        // Never a set-uid, set-gid or sticky bit, never another owner.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        const int h = archive_write_header(disk.a, entry);
        if (h != ARCHIVE_OK && h != ARCHIVE_WARN)
            return errorOf(disk.a, QStringLiteral("Не удалось распаковать архив."));
        if (type != AE_IFREG || archive_entry_hardlink(entry)) {
            archive_write_finish_entry(disk.a);
            continue;
        }
        const void* block;
        size_t size;
        la_int64_t offset;
        for (;;) {
            const int d = archive_read_data_block(in.a, &block, &size, &offset);
            if (d == ARCHIVE_EOF) break;
            if (d != ARCHIVE_OK && d != ARCHIVE_WARN)
                return errorOf(in.a, QStringLiteral("Архив повреждён."));
            // Declared sizes are not trusted: what is actually written counts.
            written += int64_t(size);
            if (written > limit)
                return QStringLiteral(
                    "Внутри архива больше, чем помещается на диск. Распаковка остановлена.");
            if (archive_write_data_block(disk.a, block, size, offset) != ARCHIVE_OK)
                return errorOf(disk.a, QStringLiteral("Не удалось распаковать архив."));
        }
        if (archive_write_finish_entry(disk.a) != ARCHIVE_OK)
            return errorOf(disk.a, QStringLiteral("Не удалось распаковать архив."));
    }
    if (archive_write_close(disk.a) != ARCHIVE_OK)
        return errorOf(disk.a, QStringLiteral("Не удалось распаковать архив."));
    return std::nullopt;
}

std::optional<QString> copyInto(const QString& source, const QString& destFolder) {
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
    archive_write_disk_set_options(disk.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                               ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                               ARCHIVE_EXTRACT_NO_OVERWRITE);
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    auto error =
        readTree(clean, name, true, [&](archive* reader, archive_entry* entry) -> std::optional<QString> {
            archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
            const int h = archive_write_header(disk.a, entry);
            if (h != ARCHIVE_OK && h != ARCHIVE_WARN)
                return failure(errorOf(disk.a, QStringLiteral("ошибка записи.")));
            if (archive_entry_filetype(entry) == AE_IFREG) {
                for (;;) {
                    const la_ssize_t n = archive_read_data(reader, buf.get(), 1 << 20);
                    if (n == 0) break;
                    if (n < 0) return failure(errorOf(reader, QStringLiteral("ошибка чтения.")));
                    if (archive_write_data(disk.a, buf.get(), size_t(n)) != n)
                        return failure(errorOf(disk.a, QStringLiteral("ошибка записи.")));
                }
            }
            if (archive_write_finish_entry(disk.a) != ARCHIVE_OK)
                return failure(errorOf(disk.a, QStringLiteral("ошибка записи.")));
            return std::nullopt;
        });
    if (!error && archive_write_close(disk.a) != ARCHIVE_OK)
        error = failure(errorOf(disk.a, QStringLiteral("ошибка записи.")));
    return error;
}

} // namespace Platform::Zip
