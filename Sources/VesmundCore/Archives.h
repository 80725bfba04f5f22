#pragma once
// Archives: telling them by name, listing their members, extracting them into a new folder next to
// them and packing items into a ZIP next to them. Listing and extraction read the archive in the
// program itself (only real archive formats, names kept as bytes or decoded from old Russian
// encodings); packing runs "/usr/bin/ditto" through runProcess with a one-hour limit.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace Archives {

// The 17 extensions (lower case) that mark a file as an archive.
const QStringList& extensions();

constexpr double toolTimeout = 3600;

// One member as the listing shows it; a link's path carries its target ("name -> target").
struct Entry {
    QString path;
    qint64 size = 0;
    // Mode letter ('-', 'd', 'l', 'c', 'b', 'p', 's').
    QChar type = u'-';
    // The old encoding the member's name was decoded from ("CP866", "KOI8-R", "CP1251"), if any.
    QString encoding;
    QString id() const { return path; }
    // By the member's type: ISO and cpio listings do not end folder names with "/".
    bool isFolder() const { return type == u'd'; }
    bool operator==(const Entry& o) const { return path == o.path && size == o.size && type == o.type; }
};

// The one failure of the archive tool; `message` is the Russian text shown.
struct ArchiveError {
    QString message;
    // The technical line behind it (a library's or a tool's own words); never shown.
    QString detail;
    // From a tool's error text or an error description, by the mapping rules.
    explicit ArchiveError(const QString& text);
    static ArchiveError fixed(const QString& message, const QString& detail = {});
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

// The text after the last dot of the last path component; none for a name whose only dot leads it
// (".zip", ".bashrc") or ends it.
QString extensionOf(const QString& path);
bool isArchive(const QString& path);
Result<QList<Entry>> list(const QString& archive);
// Extracts next to the archive; `freeSpace` stands in for the measured free bytes (tests).
Result<QString> extract(const QString& archive, std::optional<qint64> freeSpace = std::nullopt);
Result<QString> zip(const QStringList& items);
QString uniqueURL(const QString& wanted);
// What packing, extraction and encryption name their outputs and their failures by: the item's own
// name after "." and ".." are resolved (empty for the root), and the folder it lies in.
QString lastComponent(const QString& path);
QString parentOf(const QString& path);
// Whether the path, however written ("/", "/.."), is the disk root: no name, and no folder beside it.
bool isDiskRoot(const QString& path);
qint64 availableSpace(const QString& path);

// ---- pieces, exposed for tests

// The room left for extracting: free minus the reserve min(free / 10, 1 GiB).
qint64 usableSpace(qint64 free);
// What an extraction may write besides the free space: the listed total and a margin, or, when the
// listing failed, a budget by the archive's own size (100 times it, at least 1 GB).
qint64 extractionBudget(std::optional<qint64> listedTotal, qint64 archiveSize);
// Tests only: the budget's lower bound in place of 1 GB (0 restores it).
void setBudgetFloorForTesting(qint64 floor);
// The folder name for an archive: without its last extension, and without ".tar" after that.
QString folderName(const QString& archive);

} // namespace Archives
