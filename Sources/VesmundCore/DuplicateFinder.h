#pragma once
#include "Common.h"
#include "Platform/ItemRoad.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

// One copy of some content: a file, or a whole folder for the folder finder.
struct DupFile {
    QString url;                       // where the copy lies; also its identity
    std::optional<QDateTime> modified; // content modification, when the file system gives one
    qint64 size = 0;                   // logical bytes (a folder: all its files)
    std::optional<qint64> freeable;    // what moving it to the Trash really frees, when measured
    bool inProject = false;            // lies inside a software project
    Platform::ItemIdentity identity;   // the copy the search saw, with its birth: only it may be moved

    QString id() const { return url; }
    bool operator==(const DupFile&) const = default;
};
size_t qHash(const DupFile& file, size_t seed = 0) noexcept;

// Copies of one content. files[0] is the copy that stays.
struct DuplicateGroup {
    QString id;
    qint64 size = 0;
    QList<DupFile> files;

    // What removing every copy but the first would free.
    qint64 wasted() const;
};

namespace DuplicateSafety {
struct Trashable {
    QSet<QString> urls; // what may really go to the Trash
    int kept = 0;       // groups that had every copy selected and keep their first one
};
// The keep-one rule: of every group whose copies are all selected (by themselves or by a selected
// folder above them), the first copy and every selected folder above it are taken out.
Trashable trashable(const QSet<QString>& urls, const QList<DuplicateGroup>& groups);
} // namespace DuplicateSafety

// Files with byte-identical content under one folder.
namespace DuplicateFinder {

// Groups of at least two identical files of at least `minSize` bytes, the most wasteful first. Hidden
// entries and package contents are skipped, links never followed, one file with several hard links
// counts once. Empty when the folder cannot be read or the scan was cancelled.
QList<DuplicateGroup> find(const QString& folder, qint64 minSize, ScanProgress& progress);
// The same search with a chosen number of hashing threads (1 hashes on the calling thread).
QList<DuplicateGroup> find(const QString& folder, qint64 minSize, ScanProgress& progress, int threads);

// Lowercase hex SHA-256 of the first `limit` bytes of a regular file (all of it without a limit).
// None when the file cannot be opened, is no regular file, or cannot be read to the end.
std::optional<QString> hash(const QString& url, std::optional<qint64> limit = std::nullopt);

// Whether a folder or one of its ancestors below the home folder is the root of a software project;
// each folder is listed at most once per detector.
class ProjectDetector {
  public:
    ProjectDetector();
    bool isProject(const QString& path);
    // The same, with what hasMarkers told of the folder itself.
    bool isProject(const QString& path, bool marked);
    // Whether the folder itself holds a project's marker; one that cannot be listed holds none. Lists
    // the folder every time; safe on any thread.
    static bool hasMarkers(const char* path);

  private:
    QString home_;
    QHash<QString, bool> cache_;
};

} // namespace DuplicateFinder
