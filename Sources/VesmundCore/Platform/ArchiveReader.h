#pragma once
// Reading archives in the program itself: listing their members and unpacking them into a folder,
// through libarchive with only real archive formats enabled. Names are bytes: a ZIP's names are
// taken as they are stored (its UTF-8 flag and the system that wrote it decide how to read them),
// names from old Russian encodings are decoded, and nothing is written outside the folder, through a
// link, as a device, pipe or socket, with a set-id bit or for another owner.
#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <locale.h>
#include <optional>

namespace Platform::ArchiveReader {

// Which formats are opened: ZIP alone (the encryption's own archives), or every format the archive
// tool offers: ZIP, the tar family, 7z, RAR, ISO 9660, cpio, CAB, LHA and XAR, compressed or not.
enum class Formats { zip, tool };

enum class Problem {
    cannotOpen,  // the file could not be opened or read
    notArchive,  // no enabled format recognises it
    password,    // an encrypted member or header
    damaged,     // cut short or broken inside
    unsafePath,  // a member that would land outside the folder, through a link or over a folder
    specialFile, // a device, pipe or socket
    writeFailed, // the disk refused
    limit,       // more bytes than allowed
    timedOut,
};

struct Failure {
    Problem problem = Problem::damaged;
    QString message; // Russian, as the user sees it
    QString detail;  // the technical line from the library or the system; never shown
};

struct Member {
    QByteArray path; // the bytes the member is written under; folders may end with "/"
    QByteArray link; // target of a symbolic ('l') or hard ('h') link
    char type = '-'; // '-' file, 'd' folder, 'l' symbolic link, 'h' hard link, 'c' 'b' 'p' 's' special
    int64_t size = 0;
    QString encoding; // "CP866", "KOI8-R" or "CP1251" when the name was decoded from one
    bool encrypted = false;
};

struct Listing {
    QList<Member> members;
    std::optional<Failure> failure;
};

struct Limits {
    int64_t bytes = INT64_MAX; // stop once more than this would be written
    std::optional<std::chrono::steady_clock::time_point> deadline;
};
// Only the deadline of `limits` applies to a listing. It is also kept while the reader passes over a
// member's data, which in a compressed stream means decompressing all of it.
Listing list(const QString& archive, Formats formats, const Limits& limits = {});
// Unpacks into the existing folder `dest`; what was written stays there on failure (the caller
// removes it). `written`, when given, receives the bytes written.
std::optional<Failure> unpack(const QString& archive, const QString& dest, Formats formats,
                              const Limits& limits = {}, int64_t* written = nullptr);

// Called after each member is written by `unpack`.
void setMemberWrittenHookForTesting(std::function<void()> hook);
// Tests only: the clock deadlines are read against (an empty one restores the system's).
void setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock);

// libarchive converts names by the calling thread's character set: this sets the thread's locale
// for its own life and puts the old one back after. A locale the system cannot make changes nothing.
class ThreadLocale {
  public:
    explicit ThreadLocale(const char* name);
    ~ThreadLocale();
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

  private:
    locale_t locale_;
    locale_t old_ = locale_t(0);
};

// ---- pieces, exposed for tests and the archive tool's errors

// Whether a message of the library says that data is encrypted in a way it cannot read.
bool saysEncrypted(const QString& text);

// Whether the bytes survive the trip through text unchanged (valid UTF-8).
bool isUtf8(const QByteArray& bytes);
// A ZIP name: as stored when flagged UTF-8, valid UTF-8, or written on a Unix-like system; CP866 when
// a DOS or Windows archiver (or an unknown one) wrote bytes that are not UTF-8 and read as Russian.
// Such an archiver's backslashes in a name read as text are folder separators ("/").
QByteArray zipName(const QByteArray& raw, bool utf8Flag, int host, QString* encoding = nullptr);
// A name from a format that stores plain bytes (tar, cpio…): UTF-8 as it is; otherwise KOI8-R or
// CP1251, whichever reads as Russian text; otherwise unchanged.
QByteArray legacyName(const QByteArray& raw, QString* encoding = nullptr);

// One record of a ZIP's central directory.
struct ZipRecord {
    QByteArray name;
    bool utf8Flag = false;
    int host = -1;       // the "version made by" system: 0 DOS, 3 Unix, 10 NTFS, 19 macOS…
    int64_t offset = -1; // where its local header starts in the file (past any self-extractor)
};
// The central directory of a ZIP file in its order; empty when there is none to read.
QList<ZipRecord> zipDirectory(const QString& path);

} // namespace Platform::ArchiveReader
