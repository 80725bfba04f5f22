#include "Platform/ArchiveReader.h"

#include "Platform/FileErrors.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform::ArchiveReader {

namespace {

// MARK: Texts

const QString notArchiveText = QStringLiteral("Это не архив, или такой формат Kalvoro не знает.");
const QString passwordText = QStringLiteral("Архив защищён паролем. Такие архивы Kalvoro пока не открывает.");
const QString damagedText =
    QStringLiteral("Архив повреждён или обрезан: Kalvoro не смог прочитать его до конца.");
const QString specialText =
    QStringLiteral("В архиве есть файлы устройств или каналы. Такие архивы Kalvoro не распаковывает.");

// A member's name inside a sentence: readable, and short enough for an alert.
QString shown(const QByteArray& path) {
    QString text = QString::fromUtf8(path);
    text.replace(QChar(0), QChar::ReplacementCharacter);
    if (text.size() > 120) text = text.left(60) + u'…' + text.right(59);
    return text;
}

Failure failure(Problem problem, const QString& message, const QString& detail = {}) {
    return {problem, message, detail.left(400)};
}

// MARK: Legacy encodings

// The upper halves (0x80–0xFF) of the three encodings Russian names were written in.
constexpr char16_t cp866[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
    0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};
constexpr char16_t koi8r[128] = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C, 0x2580, 0x2584,
    0x2588, 0x258C, 0x2590, 0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248, 0x2264, 0x2265,
    0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7, 0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555,
    0x2556, 0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E, 0x255F, 0x2560, 0x2561, 0x0401,
    0x2562, 0x2563, 0x2564, 0x2565, 0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x00A9, 0x044E,
    0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433, 0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C,
    0x043D, 0x043E, 0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432, 0x044C, 0x044B, 0x0437,
    0x0448, 0x044D, 0x0449, 0x0447, 0x044A, 0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x042F, 0x0420, 0x0421, 0x0422,
    0x0423, 0x0416, 0x0412, 0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};
constexpr char16_t cp1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

QString decode(const QByteArray& raw, const char16_t (&table)[128]) {
    QString text;
    text.reserve(raw.size());
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        text.append(b < 0x80 ? QChar(b) : QChar(table[b - 0x80]));
    }
    return text;
}

// How much a decoding reads as Russian: −1 when it holds anything but Cyrillic letters and the
// punctuation such names carry, or a Cyrillic letter right beside a Latin one (a Western name with
// an accent, "café", decodes so); otherwise its count of small letters (names are mostly small
// letters, and the two 8-bit encodings swap small and capital).
int russianScore(const QString& text) {
    const auto isLatin = [](char16_t u) { return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'); };
    const auto isCyrillic = [](char16_t u) {
        return (u >= 0x0410 && u <= 0x044F) || u == 0x0401 || u == 0x0451;
    };
    int small = 0;
    char16_t previous = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((isCyrillic(u) && isLatin(previous)) || (isLatin(u) && isCyrillic(previous))) return -1;
        previous = u;
        if (u < 0x80) continue;
        if ((u >= 0x0430 && u <= 0x044F) || u == 0x0451) {
            ++small;
            continue;
        }
        if (isCyrillic(u)) continue;
        if (u == 0x00A0 || u == 0x00AB || u == 0x00BB || u == 0x2013 || u == 0x2014 || u == 0x2116 ||
            u == 0x2026)
            continue;
        return -1;
    }
    return small;
}

// MARK: Libarchive

struct Reader {
    archive* a = archive_read_new();
    int fd = -1; // the archive, opened by openReader; the library does not close it
    ~Reader() {
        archive_read_free(a);
        if (fd >= 0) ::close(fd);
    }
};

void enableFormats(archive* a, Formats formats) {
    archive_read_support_format_zip(a);
    if (formats == Formats::zip) return;
    archive_read_support_format_tar(a);
    archive_read_support_format_7zip(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_support_format_iso9660(a);
    archive_read_support_format_cpio(a);
    archive_read_support_format_cab(a);
    archive_read_support_format_lha(a);
    archive_read_support_format_xar(a);
    // Compression the library does itself; never one that would start another program.
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_lzma(a);
    archive_read_support_filter_lzip(a);
    archive_read_support_filter_zstd(a);
    archive_read_support_filter_lz4(a);
    archive_read_support_filter_compress(a);
}

bool isPasswordText(const QString& text) {
    return text.contains(QLatin1String("passphrase"), Qt::CaseInsensitive) || saysEncrypted(text);
}

// A failure of the library while reading; `recognised` once a format took the file.
Failure readFailure(archive* a, bool recognised) {
    const char* raw = archive_error_string(a);
    const QString detail = QString::fromUtf8(raw ? raw : "");
    const int err = archive_errno(a);
    if (isPasswordText(detail)) return failure(Problem::password, passwordText, detail);
    switch (err) {
    case EIO:
    case EACCES:
    case EPERM:
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case ESTALE:
    case ENOMEM:
        return failure(Problem::cannotOpen,
                       QStringLiteral("Не удалось прочитать архив: ") + systemErrorText(err) + u'.', detail);
    case EISDIR:
        return failure(Problem::notArchive, notArchiveText, detail);
    default:
        break;
    }
    if (!recognised) return failure(Problem::notArchive, notArchiveText, detail);
    return failure(Problem::damaged, damagedText, detail);
}

uint16_t le16(const char* p) {
    return uint16_t(uint8_t(p[0]) | (uint8_t(p[1]) << 8));
}
uint32_t le32(const char* p) {
    return uint32_t(le16(p)) | (uint32_t(le16(p + 2)) << 16);
}
uint64_t le64(const char* p) {
    return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32);
}

bool readAt(int fd, char* buf, size_t size, off_t at) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buf + done, size - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The ZIP names as stored: libarchive hands out names converted (and recomposed) from UTF-8, so the
// bytes, the flag and the writing system are read from the file itself. The library reads the members
// in the order of their headers in the file, so a member is the first directory record at or past
// the place where the library began reading it (a data descriptor may lie between).
class ZipNames {
  public:
    explicit ZipNames(const QString& path) : path_(path) {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    }
    ~ZipNames() {
        if (fd_ >= 0) ::close(fd_);
    }
    ZipNames(const ZipNames&) = delete;
    ZipNames& operator=(const ZipNames&) = delete;

    // The stored name of the member the library began reading at `position`; none when it cannot be
    // told.
    std::optional<ZipRecord> at(int64_t position) {
        if (fd_ < 0 || position < 0) return std::nullopt;
        if (!directoryRead_) {
            directoryRead_ = true;
            directory_ = zipDirectory(path_);
            std::stable_sort(directory_.begin(), directory_.end(),
                             [](const ZipRecord& a, const ZipRecord& b) { return a.offset < b.offset; });
        }
        if (!directory_.isEmpty()) {
            const auto it = std::lower_bound(directory_.begin(), directory_.end(), position,
                                             [](const ZipRecord& r, int64_t p) { return r.offset < p; });
            if (it == directory_.end() || !isLocalHeader(it->offset)) return std::nullopt;
            return *it;
        }
        // No directory (a ZIP read as a stream): the next local header close by.
        char window[64 + 4];
        const ssize_t got = ::pread(fd_, window, sizeof window, off_t(position));
        for (ssize_t i = 0; i + 4 <= got; ++i)
            if (le32(window + i) == 0x04034b50) return local(position + i);
        return std::nullopt;
    }

  private:
    bool isLocalHeader(int64_t offset) const {
        char sig[4];
        return offset >= 0 && readAt(fd_, sig, 4, off_t(offset)) && le32(sig) == 0x04034b50;
    }

    std::optional<ZipRecord> local(int64_t offset) const {
        char head[30];
        if (!readAt(fd_, head, sizeof head, off_t(offset)) || le32(head) != 0x04034b50) return std::nullopt;
        ZipRecord r;
        r.utf8Flag = (le16(head + 6) & 0x0800) != 0;
        r.offset = offset;
        const uint16_t length = le16(head + 26);
        r.name.resize(length);
        if (length && !readAt(fd_, r.name.data(), length, off_t(offset) + 30)) return std::nullopt;
        return r;
    }

    QString path_;
    int fd_ = -1;
    bool directoryRead_ = false;
    QList<ZipRecord> directory_;
};

// MARK: Members

char typeOf(archive_entry* e) {
    switch (archive_entry_filetype(e)) {
    case AE_IFDIR:
        return 'd';
    case AE_IFLNK:
        return 'l';
    case AE_IFCHR:
        return 'c';
    case AE_IFBLK:
        return 'b';
    case AE_IFIFO:
        return 'p';
    case AE_IFSOCK:
        return 's';
    default:
        return archive_entry_hardlink(e) ? 'h' : '-';
    }
}

// Reads the current header into a member, its names decoded; a failure when it has no name at all.
std::optional<Failure> describe(archive* a, archive_entry* e, ZipNames& zip, Member& m) {
    m.type = typeOf(e);
    m.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    m.encrypted = archive_entry_is_encrypted(e);
    const char* path = archive_entry_pathname(e);
    const char* link = m.type == 'h'   ? archive_entry_hardlink(e)
                       : m.type == 'l' ? archive_entry_symlink(e)
                                       : nullptr;
    if ((archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP) {
        if (const auto stored = zip.at(archive_read_header_position(a))) {
            m.path = zipName(stored->name, stored->utf8Flag, stored->host, &m.encoding);
            if (link) m.link = zipName(QByteArray(link), stored->utf8Flag, stored->host);
            if (m.path.isEmpty()) return failure(Problem::damaged, damagedText, QStringLiteral("empty name"));
            return std::nullopt;
        }
    }
    if (!path || !*path) {
        const char* why = archive_error_string(a);
        return failure(Problem::damaged, damagedText, QString::fromUtf8(why ? why : "empty name"));
    }
    m.path = legacyName(QByteArray(path), &m.encoding);
    if (link) m.link = legacyName(QByteArray(link));
    return std::nullopt;
}

// MARK: Time

std::function<std::chrono::steady_clock::time_point()>& testClock() {
    static std::function<std::chrono::steady_clock::time_point()> clock;
    return clock;
}

bool pastDeadline(const Limits& limits) {
    if (!limits.deadline) return false;
    const auto now = testClock() ? testClock()() : std::chrono::steady_clock::now();
    return now > *limits.deadline;
}

Failure listingTimedOut() {
    return failure(Problem::timedOut, QStringLiteral("Чтение архива шло дольше часа и остановлено."));
}

// Passes over the current member's data. Where that means decoding it (a compressed stream, or a 7z,
// whose members share compressed blocks), it is read through block by block so that the deadline
// holds inside a member too: a small archive can hold terabytes of zeros. Elsewhere the library steps
// over the data, mostly without reading it. A member whose data cannot be read is left to the
// library's own skip at the next header, as before.
std::optional<Failure> passOver(archive* a, const Member& m, const Limits& limits) {
    if (!limits.deadline || m.encrypted) return std::nullopt;
    const bool decodes = archive_filter_count(a) > 1 ||
                         (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_7ZIP;
    if (!decodes) return std::nullopt;
    for (;;) {
        if (pastDeadline(limits)) return listingTimedOut();
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        if (archive_read_data_block(a, &block, &size, &offset) != ARCHIVE_OK) return std::nullopt;
    }
}

// MARK: Writing

// The umask, read without changing it (umask() would race with other threads).
mode_t currentUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) return mode_t(value & 0777);
            }
    return 022;
}

// The components of a member's path below the folder; none for a path that would leave it.
std::optional<QList<QByteArray>> componentsOf(const QByteArray& path) {
    // A ZIP name may hold a NUL byte, and the system reads a name only up to it: "..\0" would pass
    // for a plain name here and be ".." there.
    if (path.startsWith('/') || path.contains('\0')) return std::nullopt;
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        parts << part;
    }
    return parts;
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

class Writer {
  public:
    Writer(int root, const Limits& limits) : root_(root), limits_(limits), umask_(currentUmask()) {}

    int64_t written() const { return written_; }

    std::optional<Failure> write(archive* a, archive_entry* e, const Member& m) {
        if (m.type == 'c' || m.type == 'b' || m.type == 'p' || m.type == 's')
            return failure(Problem::specialFile, specialText, QString::fromUtf8(m.path));
        if (m.encrypted) return failure(Problem::password, passwordText, QString::fromUtf8(m.path));
        const auto parts = componentsOf(m.path);
        if (!parts) return unsafe(m.path, QStringLiteral("leaves the folder"));
        if (parts->isEmpty()) return std::nullopt; // the folder itself
        const QByteArray leaf = parts->last();
        const int parent = folder(parts->mid(0, parts->size() - 1), true);
        if (parent < 0) return folderFailure(m.path, *parts);
        const mode_t perm = mode_t(archive_entry_perm(e)) & 0777 & ~umask_;
        if (m.type == 'd') {
            Fd dir(openFolder(parent, leaf, true));
            if (dir.fd < 0) return folderFailure(m.path, *parts);
            folders_.push_back({*parts, perm, archive_entry_mtime(e), archive_entry_mtime_nsec(e)});
            return std::nullopt;
        }
        if (auto clash = clear(parent, leaf, m.path)) return clash;
        if (m.type == 'l') {
            if (::symlinkat(m.link.constData(), parent, leaf.constData()) != 0) return writeFailure(m.path);
            setTimes(parent, leaf, e, AT_SYMLINK_NOFOLLOW);
            return std::nullopt;
        }
        Fd file;
        if (m.type == 'h') {
            const auto target = componentsOf(m.link);
            if (!target || target->isEmpty())
                return unsafe(m.link, QStringLiteral("hard link leaves the folder"));
            const Fd targetParent = openPath(target->mid(0, target->size() - 1));
            if (targetParent.fd < 0 ||
                ::linkat(targetParent.fd, target->last().constData(), parent, leaf.constData(), 0) != 0)
                return failure(
                    Problem::damaged,
                    QStringLiteral("В архиве ссылка «") + shown(m.path) +
                        QStringLiteral("» указывает на файл, которого в нём нет. Распаковка отменена."),
                    QString::fromUtf8(m.link) + QStringLiteral(": ") + systemErrorText(errno));
            if (m.size <= 0) return std::nullopt;
            // A link that carries the data itself (cpio): the data goes into the linked file.
            file.fd = ::openat(parent, leaf.constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
            // The linked file came out of this archive a moment ago, already with its own mode: a
            // read-only one is opened up for its data, which the mode below then closes again.
            struct stat st;
            if (file.fd < 0 && errno == EACCES &&
                ::fstatat(parent, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                ::fchmodat(parent, leaf.constData(), (st.st_mode & 0777) | S_IWUSR, 0) == 0)
                file.fd = ::openat(parent, leaf.constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        } else {
            file.fd = ::openat(parent, leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               0600);
        }
        if (file.fd < 0) return writeFailure(m.path);
        if (auto f = copyData(a, file.fd, m)) return f;
        if (::fchmod(file.fd, perm) != 0) return writeFailure(m.path);
        const struct timespec times[2] = {
            {archive_entry_atime_is_set(e) ? archive_entry_atime(e) : archive_entry_mtime(e),
             archive_entry_atime_is_set(e) ? archive_entry_atime_nsec(e) : archive_entry_mtime_nsec(e)},
            {archive_entry_mtime(e), archive_entry_mtime_nsec(e)}};
        if (archive_entry_mtime_is_set(e)) ::futimens(file.fd, times);
        const int fd = file.fd;
        file.fd = -1;
        if (::close(fd) != 0) return writeFailure(m.path);
        return std::nullopt;
    }

    // Folder modes and dates, set last so that a read-only folder still took its members.
    void finish() {
        for (const FolderFix& f : folders_) {
            const Fd dir = openPath(f.parts);
            if (dir.fd < 0) continue;
            if (f.mtime) {
                const struct timespec times[2] = {{f.mtime, f.nsec}, {f.mtime, f.nsec}};
                ::futimens(dir.fd, times);
            }
            ::fchmod(dir.fd, f.perm);
        }
    }

    std::optional<Failure> timeCheck() const {
        if (pastDeadline(limits_))
            return failure(Problem::timedOut, QStringLiteral("Распаковка шла дольше часа и остановлена."));
        return std::nullopt;
    }

  private:
    struct FolderFix {
        QList<QByteArray> parts;
        mode_t perm;
        time_t mtime;
        long nsec;
    };

    static Failure unsafe(const QByteArray& path, const QString& why) {
        return failure(
            Problem::unsafePath,
            QStringLiteral("В архиве есть путь «") + shown(path) +
                QStringLiteral("», который ведёт за пределы папки или через ссылку. Распаковка отменена."),
            why);
    }
    Failure writeFailure(const QByteArray& path) const {
        const int err = errno;
        return failure(Problem::writeFailed,
                       QStringLiteral("Не удалось записать «") + shown(path) + QStringLiteral("»: ") +
                           writeErrorText(err, root_) + u'.',
                       QString::number(err));
    }
    // One name given to a file and to a folder: the second could only land by replacing the first.
    static Failure clash(const QByteArray& path, const QString& why) {
        return failure(Problem::unsafePath,
                       QStringLiteral("В архиве «") + shown(path) +
                           QStringLiteral("» записан и как файл, и как папка. Распаковка отменена."),
                       why);
    }

    // A folder on the way to `path` (along `parts`) could not be opened: a link stands there (a way
    // out of the folder), or a file of the same name.
    Failure folderFailure(const QByteArray& path, const QList<QByteArray>& parts) const {
        const int err = errno;
        if (err != ELOOP && err != ENOTDIR && err != EEXIST) {
            errno = err;
            return writeFailure(path);
        }
        Fd at(::dup(root_));
        QByteArray walked;
        for (const QByteArray& part : parts) {
            walked += walked.isEmpty() ? part : '/' + part;
            struct stat st;
            if (::fstatat(at.fd, part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
            if (S_ISLNK(st.st_mode)) break;
            if (!S_ISDIR(st.st_mode)) return clash(walked, QStringLiteral("a file on the way"));
            Fd next(openFolder(at.fd, part, false));
            if (next.fd < 0) break;
            at = std::move(next);
        }
        return unsafe(path, QStringLiteral("a link on the way"));
    }

    // The folder `name` in `parent`, made when missing and `make`; never through a link.
    static int openFolder(int parent, const QByteArray& name, bool make) {
        int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && make) {
            if (::mkdirat(parent, name.constData(), 0777) != 0 && errno != EEXIST) return -1;
            fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        return fd;
    }

    // The existing folder below the root along `parts`, opened on its own; never through a link.
    Fd openPath(const QList<QByteArray>& parts) const {
        Fd current(::dup(root_));
        for (const QByteArray& part : parts) {
            Fd next(openFolder(current.fd, part, false));
            if (next.fd < 0) return next;
            current = std::move(next);
        }
        return current;
    }

    // The folder below the root along `parts` (the root itself for none), kept open for the members
    // that follow it; −1 with errno set when a step fails.
    int folder(const QList<QByteArray>& parts, bool make) {
        if (parts.isEmpty()) return root_;
        if (cached_.fd >= 0 && cachedParts_ == parts) return cached_.fd;
        Fd current;
        int at = root_;
        for (const QByteArray& part : parts) {
            Fd next(openFolder(at, part, make));
            if (next.fd < 0) return -1;
            current = std::move(next);
            at = current.fd;
        }
        cached_ = std::move(current);
        cachedParts_ = parts;
        return cached_.fd;
    }

    // Makes room for a new member: an earlier one of the same name goes (the later copy wins, as in
    // an appended tar), but never a folder.
    std::optional<Failure> clear(int parent, const QByteArray& leaf, const QByteArray& path) {
        struct stat st;
        if (::fstatat(parent, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        if (S_ISDIR(st.st_mode)) return clash(path, QStringLiteral("a folder of that name exists"));
        if (::unlinkat(parent, leaf.constData(), 0) != 0) return writeFailure(path);
        return std::nullopt;
    }

    void setTimes(int parent, const QByteArray& leaf, archive_entry* e, int flags) {
        if (!archive_entry_mtime_is_set(e)) return;
        const struct timespec times[2] = {{archive_entry_mtime(e), archive_entry_mtime_nsec(e)},
                                          {archive_entry_mtime(e), archive_entry_mtime_nsec(e)}};
        ::utimensat(parent, leaf.constData(), times, flags);
    }

    std::optional<Failure> copyData(archive* a, int fd, const Member& m) {
        int64_t end = 0;
        int64_t mine = 0;
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(a, &block, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            // The library warns, and still hands the bytes over, when a member's data fails its
            // checksum: those bytes are damaged and never land as the member.
            if (r != ARCHIVE_OK) return readFailure(a, true);
            if (auto late = timeCheck()) return late;
            // Declared sizes are not trusted: what is actually written counts.
            if (int64_t(size) > limits_.bytes - written_) return failure(Problem::limit, QString());
            written_ += int64_t(size);
            mine += int64_t(size);
            size_t done = 0;
            while (done < size) {
                const ssize_t n = ::pwrite(fd, static_cast<const char*>(block) + done, size - done,
                                           off_t(offset) + off_t(done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return writeFailure(m.path);
                done += size_t(n);
            }
            end = std::max<int64_t>(end, offset + int64_t(size));
        }
        // A hole at the end still makes the file that long; its length counts against the limit too.
        const int64_t length = std::max<int64_t>(end, m.size);
        if (length > mine) {
            if (length - mine > limits_.bytes - written_) return failure(Problem::limit, QString());
            written_ += length - mine;
            if (::ftruncate(fd, off_t(length)) != 0) return writeFailure(m.path);
        }
        return std::nullopt;
    }

    int root_;
    Limits limits_;
    mode_t umask_;
    int64_t written_ = 0;
    Fd cached_;
    QList<QByteArray> cachedParts_;
    std::vector<FolderFix> folders_;
};

// Opens `archive` for reading with the given formats; a failure when it cannot be or is none of them.
std::optional<Failure> openReader(Reader& r, const QString& archivePath, Formats formats) {
    enableFormats(r.a, formats);
    // Opened here without waiting for a writer, which a pipe named like an archive would make the
    // library do for ever: only a regular file can be an archive.
    r.fd = ::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (r.fd < 0) {
        const int err = errno;
        return failure(Problem::cannotOpen,
                       QStringLiteral("Не удалось открыть архив: ") + systemErrorText(err) + u'.',
                       QString::fromLocal8Bit(std::strerror(err)));
    }
    struct stat st;
    if (::fstat(r.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return failure(Problem::notArchive, notArchiveText, QStringLiteral("not a regular file"));
    ::fcntl(r.fd, F_SETFL, ::fcntl(r.fd, F_GETFL) & ~O_NONBLOCK);
    if (archive_read_open_fd(r.a, r.fd, 1 << 16) != ARCHIVE_OK) {
        // Only the library's "no format took it" means the file is no archive; anything else (a
        // compressed stream cut short, say) is an archive it could not read.
        const char* why = archive_error_string(r.a);
        Failure f = readFailure(r.a, why && *why && !std::strstr(why, "Unrecognized archive format"));
        if (f.problem == Problem::cannotOpen)
            f.message =
                QStringLiteral("Не удалось открыть архив: ") + systemErrorText(archive_errno(r.a)) + u'.';
        return f;
    }
    return std::nullopt;
}

} // namespace

// MARK: Errors

bool saysEncrypted(const QString& text) {
    // The library's own words for encrypted archives.
    static const char* const phrases[] = {
        "Encryption is not supported",
        "encryption not supported",
        "is encrypted, but currently not supported",
        "RAR encryption support unavailable",
        "Unsupported encryption format",
        "Unknown encryption",
        "Encrypted entry",
    };
    for (const char* phrase : phrases)
        if (text.contains(QLatin1String(phrase), Qt::CaseInsensitive)) return true;
    return false;
}

// MARK: Names

bool isUtf8(const QByteArray& bytes) {
    bool plain = true;
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) {
            plain = false;
            break;
        }
    return plain || QString::fromUtf8(bytes).toUtf8() == bytes;
}

QByteArray zipName(const QByteArray& raw, bool utf8Flag, int host, QString* encoding) {
    if (encoding) encoding->clear();
    // DOS, OS/2, NTFS and VFAT archivers write the OEM code page; Unix-like ones the bytes they had.
    const bool dos = host < 0 || host == 0 || host == 6 || host == 10 || host == 14;
    // No name there holds a backslash: such an archiver wrote it between folders. Only in a name read
    // as text, where it cannot be the second byte of an East Asian letter.
    const auto separated = [dos](QByteArray name) {
        if (dos && isUtf8(name)) name.replace('\\', '/');
        return name;
    };
    if (utf8Flag || isUtf8(raw)) return separated(raw);
    const QString text = decode(raw, cp866);
    // Another DOS code page (a Western "café") does not read as Russian: its bytes stay.
    if (!dos || russianScore(text) < 0) return raw;
    if (encoding) *encoding = QStringLiteral("CP866");
    return separated(text.toUtf8());
}

QByteArray legacyName(const QByteArray& raw, QString* encoding) {
    if (encoding) encoding->clear();
    if (isUtf8(raw)) return raw;
    const QString koi = decode(raw, koi8r);
    const QString win = decode(raw, cp1251);
    const int koiScore = russianScore(koi);
    const int winScore = russianScore(win);
    if (koiScore < 0 && winScore < 0) return raw;
    const bool useKoi = koiScore > winScore;
    if (encoding) *encoding = useKoi ? QStringLiteral("KOI8-R") : QStringLiteral("CP1251");
    return (useKoi ? koi : win).toUtf8();
}

namespace {

// The local header offset from a record's ZIP64 extra field (its fields appear in a fixed order, each
// only when the record's own field is full); −1 when missing.
int64_t zip64Offset(const char* extra, uint16_t length, const char* record) {
    for (uint16_t at = 0; at + 4 <= length;) {
        const uint16_t id = le16(extra + at);
        const uint16_t size = le16(extra + at + 2);
        if (at + 4 + size > length) break;
        if (id == 0x0001) {
            uint16_t skip = 0;
            if (le32(record + 24) == 0xFFFFFFFF) skip += 8; // uncompressed size
            if (le32(record + 20) == 0xFFFFFFFF) skip += 8; // compressed size
            if (skip + 8 <= size) return int64_t(le64(extra + at + 4 + skip));
            return -1;
        }
        at += 4 + size;
    }
    return -1;
}

} // namespace

QList<ZipRecord> zipDirectory(const QString& path) {
    QList<ZipRecord> records;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return records;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 22) return records;
    // The end record lies within the last 64 KiB + 22 bytes (its comment is at most 65535 bytes).
    const int64_t tailSize = std::min<int64_t>(st.st_size, 65557);
    QByteArray tail(tailSize, Qt::Uninitialized);
    if (!readAt(fd, tail.data(), size_t(tailSize), off_t(st.st_size - tailSize))) return records;
    const qsizetype end = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || tail.size() - end < 22) return records;
    const int64_t endAt = st.st_size - tailSize + end;
    uint64_t count = le16(tail.constData() + end + 10);
    uint64_t size = le32(tail.constData() + end + 12);
    int64_t directoryEnd = endAt;
    if (end >= 20 && le32(tail.constData() + end - 20) == 0x07064b50) {
        // ZIP64: the locator before the end record points at the larger end record.
        char big[56];
        const uint64_t bigAt = le64(tail.constData() + end - 20 + 8);
        if (bigAt < uint64_t(st.st_size) && readAt(fd, big, sizeof big, off_t(bigAt)) &&
            le32(big) == 0x06064b50) {
            count = le64(big + 32);
            size = le64(big + 40);
            directoryEnd = int64_t(bigAt);
        }
    }
    // Measured from its end, the directory is found even behind a self-extractor's program, whose
    // length then shifts every recorded offset.
    if (size > uint64_t(directoryEnd) || size > (uint64_t(1) << 29)) return records;
    const int64_t directoryAt = directoryEnd - int64_t(size);
    const uint64_t recordedAt =
        directoryEnd == endAt ? le32(tail.constData() + end + 16) : uint64_t(directoryAt);
    const int64_t shift = directoryAt - int64_t(recordedAt);
    QByteArray dir(qsizetype(size), Qt::Uninitialized);
    if (size && !readAt(fd, dir.data(), size_t(size), off_t(directoryAt))) return records;
    qsizetype at = 0;
    for (uint64_t i = 0; i < count && at + 46 <= dir.size(); ++i) {
        const char* p = dir.constData() + at;
        if (le32(p) != 0x02014b50) break;
        const qsizetype nameLength = le16(p + 28);
        const qsizetype next = at + 46 + nameLength + le16(p + 30) + le16(p + 32);
        if (next > dir.size()) break;
        int64_t offset = le32(p + 42);
        if (offset == 0xFFFFFFFF) offset = zip64Offset(p + 46 + nameLength, le16(p + 30), p);
        // An offset that lands outside the file once shifted tells nothing; it is compared before the
        // addition, which a 64-bit offset could carry past the range.
        const bool inside = offset >= 0 && offset < int64_t(st.st_size) - shift && offset + shift >= 0;
        records.append({QByteArray(p + 46, nameLength), (le16(p + 8) & 0x0800) != 0, int(uint8_t(p[5])),
                        inside ? offset + shift : -1});
        at = next;
    }
    return records;
}

// MARK: Listing and unpacking

ThreadLocale::ThreadLocale(const char* name) : locale_(newlocale(LC_ALL_MASK, name, locale_t(0))) {
    if (locale_) old_ = uselocale(locale_);
}

ThreadLocale::~ThreadLocale() {
    if (!locale_) return;
    uselocale(old_);
    freelocale(locale_);
}

Listing list(const QString& archivePath, Formats formats, const Limits& limits) {
    Listing out;
    // Names are converted by libarchive according to the thread's character set: UTF-8 while reading.
    const ThreadLocale utf8("C.UTF-8");
    Reader r;
    if (auto f = openReader(r, archivePath, formats)) {
        out.failure = f;
        return out;
    }
    ZipNames zip(archivePath);
    bool recognised = false;
    for (;;) {
        if (pastDeadline(limits)) {
            out.failure = listingTimedOut();
            return out;
        }
        archive_entry* e = nullptr;
        const int h = archive_read_next_header(r.a, &e);
        if (h == ARCHIVE_EOF) break;
        // A name that could not be converted still gives a member: its bytes are read below.
        if (h != ARCHIVE_OK && h != ARCHIVE_WARN) {
            out.failure = readFailure(r.a, recognised || archive_format(r.a) != 0);
            return out;
        }
        recognised = true;
        Member m;
        if (auto f = describe(r.a, e, zip, m)) {
            out.failure = f;
            return out;
        }
        if (auto f = passOver(r.a, m, limits)) {
            out.failure = f;
            return out;
        }
        out.members.append(std::move(m));
    }
    return out;
}

namespace {
std::function<void()>& memberWrittenHook() {
    static std::function<void()> hook;
    return hook;
}
} // namespace

void setMemberWrittenHookForTesting(std::function<void()> hook) {
    memberWrittenHook() = std::move(hook);
}

void setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock) {
    testClock() = std::move(clock);
}

std::optional<Failure> unpack(const QString& archivePath, const QString& dest, Formats formats,
                              const Limits& limits, int64_t* written) {
    const ThreadLocale utf8("C.UTF-8");
    Fd root(::open(QFile::encodeName(dest).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0)
        return failure(Problem::writeFailed, QStringLiteral("Не удалось открыть папку для распаковки: ") +
                                                 systemErrorText(errno) + u'.');
    Reader r;
    if (auto f = openReader(r, archivePath, formats)) return f;
    ZipNames zip(archivePath);
    Writer writer(root.fd, limits);
    const auto done = [&](std::optional<Failure> f) {
        if (written) *written = writer.written();
        return f;
    };
    bool recognised = false;
    for (;;) {
        if (auto late = writer.timeCheck()) return done(late);
        archive_entry* e = nullptr;
        const int h = archive_read_next_header(r.a, &e);
        if (h == ARCHIVE_EOF) break;
        if (h != ARCHIVE_OK && h != ARCHIVE_WARN)
            return done(readFailure(r.a, recognised || archive_format(r.a) != 0));
        recognised = true;
        Member m;
        if (auto f = describe(r.a, e, zip, m)) return done(f);
        if (auto f = writer.write(r.a, e, m)) return done(f);
        if (memberWrittenHook()) memberWrittenHook()();
    }
    writer.finish();
    return done(std::nullopt);
}

} // namespace Platform::ArchiveReader
