#pragma once
// Archives: telling them by name, listing their members, extracting them into a new folder next to
// them and packing items into a ZIP next to them. Listing and extraction run "/usr/bin/bsdtar",
// packing "/usr/bin/ditto", each through runProcess with a one-hour limit.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace Archives {

// The 17 extensions (lower case) that mark a file as an archive.
const QStringList& extensions();

constexpr double toolTimeout = 3600;

// One member as the listing prints it; folders end with "/".
struct Entry {
    QString path;
    qint64 size = 0;
    // Mode letter of the listing ('-', 'd', 'l', 'c', 'b', 'p', 's', …).
    QChar type = u'-';
    QString id() const { return path; }
    bool isFolder() const { return path.endsWith(u'/'); }
    bool operator==(const Entry& o) const { return path == o.path && size == o.size; }
};

// The one failure of the archive tool; `message` is the Russian text shown.
struct ArchiveError {
    QString message;
    // From a tool's error text or an error description, by the mapping rules.
    explicit ArchiveError(const QString& text);
    static ArchiveError fixed(const QString& message);
    bool operator==(const ArchiveError&) const = default;

  private:
    ArchiveError() = default;
};

// Either the value or the error.
template <typename T> struct Result {
    std::optional<T> value;
    std::optional<ArchiveError> error;
    static Result success(T v) { return {std::move(v), std::nullopt}; }
    static Result failure(ArchiveError e) { return {std::nullopt, std::move(e)}; }
    bool ok() const { return value.has_value(); }
};

bool isArchive(const QString& path);
Result<QList<Entry>> list(const QString& archive);
// Extracts next to the archive; `freeSpace` stands in for the measured free bytes (tests).
Result<QString> extract(const QString& archive, std::optional<qint64> freeSpace = std::nullopt);
Result<QString> zip(const QStringList& items);
QString uniqueURL(const QString& wanted);
qint64 availableSpace(const QString& path);

// ---- pieces, exposed for tests

// Entries of a long listing (nine fields per line; other lines skipped).
QList<Entry> parseListing(const QString& output);
// The room left for extracting: free minus the reserve min(free / 10, 1 GiB).
qint64 usableSpace(qint64 free);
// The folder name for an archive: without its last extension, and without ".tar" after that.
QString folderName(const QString& archive);
// Bytes the process `pid` has written so far (its I/O accounting); none when unreadable.
std::optional<qint64> bytesWritten(pid_t pid);

} // namespace Archives
