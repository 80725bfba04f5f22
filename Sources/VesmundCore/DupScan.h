#pragma once
// Pieces the duplicate finders share (identical files and folders, similar photos, the Photos
// library): digests, reading files, the parallel walk, a thread pool. Inside the engine only.
#include "Common.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
// The digest goes through OpenSSL's SHA-256 block function directly (see Sha256).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace DupScan {

using Digest = std::array<unsigned char, 32>;
struct DigestHash {
    size_t operator()(const Digest& d) const noexcept {
        size_t h;
        std::memcpy(&h, d.data(), sizeof h);
        return h;
    }
};
// Reads go in pieces small enough to stay in the core's cache between the read and the hash or
// comparison that follows.
constexpr qint64 kReadPiece = 64 * 1024;

class Sha256 {
  public:
    Sha256();
    void add(const void* bytes, size_t length);
    Digest finish();

  private:
    SHA256_CTX ctx_;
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

// Reads [from, to) of a file in pieces of at most kReadPiece bytes into `buffer` (kReadPiece + 1
// bytes), handing each on. With `atEnd` the file must end at `to`: one byte more is asked for with
// the last piece, so a file that grew since it was measured gives it. False when the file ends early,
// grew or cannot be read, and when `piece` returns false (which stops the reading).
bool readSpan(int fd, qint64 from, qint64 to, bool atEnd, unsigned char* buffer,
              const std::function<bool(const unsigned char*, size_t)>& piece);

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

// Puts the copy that stays first: the oldest by `modified(copy)`; copies of equal times keep the order
// they were found in. The one order of the identical-file and identical-folder finders.
template <typename It, typename Modified> void keptFirst(It begin, It end, const Modified& modified) {
    std::stable_sort(begin, end, [&](const auto& a, const auto& b) { return modified(a) < modified(b); });
}

QDateTime modifiedDate(const struct stat& st);
QDateTime modifiedDate(qint64 mtimeNs);

} // namespace DupScan
