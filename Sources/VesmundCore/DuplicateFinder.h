#pragma once
#include "Common.h"
#include "Platform/ItemRoad.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>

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

// Pieces the duplicate finders share.
namespace DupScan {

using Digest = std::array<unsigned char, 32>;
struct DigestHash {
    size_t operator()(const Digest& d) const noexcept {
        size_t h;
        std::memcpy(&h, d.data(), sizeof h);
        return h;
    }
};
QString hex(const Digest& digest);
Digest sha256(const QByteArray& bytes);

// Opens a regular file for reading, also beyond PATH_MAX, without following a link as its last
// component; -1 when it is no regular file or cannot be opened.
int openRegular(const QByteArray& path, struct stat* status = nullptr);
// The same for a name in an open folder.
int openRegularAt(int folder, const char* name, struct stat* status = nullptr);
// SHA-256 of the first `limit` bytes (all without one), read in 1 MiB blocks. With `expectedSize`,
// a file whose length is no longer that size gives none, so a file that changed since it was
// measured never matches. None on any failure to open or to read to the end.
std::optional<Digest> digestFile(const QByteArray& path, std::optional<qint64> limit,
                                 std::optional<qint64> expectedSize = std::nullopt);
// The same for a file opened by openRegular or openRegularAt, with the status they gave.
std::optional<Digest> digestOpened(int fd, const struct stat& st, std::optional<qint64> limit,
                                   std::optional<qint64> expectedSize = std::nullopt);

// Runs body(i) for i in [0, n) on `threads` threads (the calling thread among them).
void parallelFor(size_t n, int threads, const std::function<void(size_t)>& body);
// The same, telling the body which of the threads runs it (0 = the calling thread, below `threads`).
void parallelForWorkers(size_t n, int threads, const std::function<void(size_t i, int worker)>& body);
// Threads for hashing and decoding: the cores the process may run on (its CPU affinity), up to 16.
int defaultThreads();

// Whether raw name bytes survive the trip through a QString unchanged (valid UTF-8).
bool isDecodable(const char* bytes, size_t length);
bool isDecodable(const std::string& bytes);

// What a walk keeps of one file: enough to measure it, date it and tell its hard links apart.
struct FileFacts {
    qint64 size = 0;              // logical bytes
    qint64 mtimeNs = 0;           // content modification, nanoseconds since 1970
    bool severalLinks = false;    // more than one hard link: dev and ino tell it apart
    uint64_t dev = 0, ino = 0;    // the file's; 0 where not kept (a file mounted over another)
};

// Walks the regular files below `folder` (itself followed when it is a link, as the user picked it):
// hidden entries neither listed nor entered, package folders not entered, links never followed.
// Folders are listed in parallel; `wanted(name, st)`, called on the walk's threads at once, picks the
// files worth keeping. Those then go to `file(dirPath, name, facts)` on the calling thread in one
// stable order: a folder's files in listing order, then its subfolders' in listing order. `file`
// returns false to stop. `opened` runs once the folder is open. Folders that cannot be read are added
// to `progress`, whose cancel stops the walk. With a `limit`, the walk stops going into folders once
// the first `limit` wanted files in that order are known. False when the folder cannot be opened. A
// kept file costs a few dozen bytes until it is handed on: the walk may keep hundreds of thousands.
using WantedFile = std::function<bool(const char* name, const struct stat& st)>;
using TakeFile = std::function<bool(const std::string& dir, const char* name, const FileFacts& facts)>;
bool walkFiles(const QString& folder, ScanProgress& progress, const WantedFile& wanted, const TakeFile& file,
               const std::function<void()>& opened = {}, size_t limit = SIZE_MAX);

QDateTime modifiedDate(const struct stat& st);
QDateTime modifiedDate(qint64 mtimeNs);

// Tests: runs between a finder's walk and its first read of file contents.
void setCollectedHook(std::function<void()> hook);
void collected();
// Tests: runs once a finder has compared the contents, before it looks at the copies again.
void setComparedHook(std::function<void()> hook);
void compared();
// Tests: runs once the identical-file finder has compared the first few KiB of its candidates.
void setFirstStepHook(std::function<void()> hook);
void firstStepDone();
// Tests: runs before each piece of files that the identical-file finder reads side by side, with the
// piece's offset; on the reading threads, several at once.
void setSideBySideHook(std::function<void(qint64 at)> hook);
void sideBySidePiece(qint64 at);
// Tests: runs each time a file read side by side parts from its class and starts or joins another,
// with the piece's offset.
void setPartedHook(std::function<void(qint64 at)> hook);
void partedSideBySide(qint64 at);
// Tests: makes every quick key the identical-file finder sorts candidates by alike, so that only its
// exact comparisons tell files apart.
void setQuickKeysCollide(bool collide);
bool quickKeysCollide();

} // namespace DupScan
