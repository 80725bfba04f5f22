#include "DuplicateFinder.h"

#include "Platform/BatchRead.h"
#include "Platform/FileFlags.h"
#include "Platform/Packages.h"
#include "Platform/SystemPaths.h"
#include "Platform/TreeWalker.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <memory_resource>
#include <map>
#include <mutex>
#include <span>
// The digest goes through OpenSSL's SHA-256 block function directly (see Sha256 below).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <future>
#include <string_view>
#include <thread>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// MARK: Records

size_t qHash(const DupFile& file, size_t seed) noexcept {
    return qHashMulti(seed, file.url, file.modified ? file.modified->toMSecsSinceEpoch() : LLONG_MIN,
                      file.size, file.freeable.value_or(LLONG_MIN), file.freeable.has_value(),
                      file.inProject);
}

qint64 DuplicateGroup::wasted() const {
    if (files.size() < 2) return 0;
    qint64 total = 0;
    for (qsizetype i = 1; i < files.size(); ++i)
        total += files[i].freeable.value_or(files[i].size);
    return total;
}

// MARK: Keep-one rule

namespace {
// The path without its last component ("/a/b" -> "/a", "/a" -> "/").
QString parentPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash <= 0) return QStringLiteral("/");
    return path.left(slash);
}
} // namespace

DuplicateSafety::Trashable DuplicateSafety::trashable(const QSet<QString>& urls,
                                                      const QList<DuplicateGroup>& groups) {
    Trashable result{urls, 0};
    if (groups.isEmpty()) return result;
    auto covered = [&](const QString& path) {
        if (path.size() < 2) return false;
        for (QString p = path; p.size() >= 2; p = parentPath(p))
            if (result.urls.contains(p)) return true;
        return false;
    };
    for (const DuplicateGroup& group : groups) {
        if (group.files.isEmpty()) continue;
        const bool all = std::all_of(group.files.begin(), group.files.end(),
                                     [&](const DupFile& f) { return covered(f.url); });
        if (!all) continue;
        for (QString p = group.files[0].url; p.size() >= 2; p = parentPath(p))
            result.urls.remove(p);
        ++result.kept;
    }
    return result;
}

// MARK: Shared pieces

namespace DupScan {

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

// Reads [from, to) of a file in pieces of at most kReadPiece bytes into `buffer` (kReadPiece + 1
// bytes), handing each on. With `atEnd` the file must end at `to`: one byte more is asked for with
// the last piece, so a file that grew since it was measured gives it. False when the file ends early,
// grew or cannot be read, and when `piece` returns false (which stops the reading).
bool readSpan(int fd, qint64 from, qint64 to, bool atEnd, unsigned char* buffer,
              const std::function<bool(const unsigned char*, size_t)>& piece);

// SHA-256 on OpenSSL's block function rather than through EVP: fetching the digest from a provider
// costs about 2 MiB of resident tables for the search's lifetime, and the plain state copies cheaply
// when the copies of one content part (readSideBySide).
Sha256::Sha256() {
    SHA256_Init(&ctx_);
}

void Sha256::add(const void* bytes, size_t length) {
    SHA256_Update(&ctx_, bytes, length);
}

Digest Sha256::finish() {
    Digest d;
    SHA256_Final(d.data(), &ctx_);
    return d;
}

QString hex(const Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    QString s(64, Qt::Uninitialized);
    for (size_t i = 0; i < digest.size(); ++i) {
        s[qsizetype(2 * i)] = QLatin1Char(digits[digest[i] >> 4]);
        s[qsizetype(2 * i + 1)] = QLatin1Char(digits[digest[i] & 15]);
    }
    return s;
}

Digest sha256(const QByteArray& bytes) {
    Sha256 sha;
    sha.add(bytes.constData(), size_t(bytes.size()));
    return sha.finish();
}

int openRegularAt(int folder, const char* name, struct stat* status) {
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (status) *status = st;
    return fd;
}

int openRegular(const QByteArray& path, struct stat* status) {
    if (path.size() < PATH_MAX) return openRegularAt(AT_FDCWD, path.constData(), status);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return -1;
    const int dir = Platform::openFolderPath(AT_FDCWD, slash == 0 ? "/" : path.left(slash).toStdString(), true);
    if (dir < 0) return -1;
    const int fd = openRegularAt(dir, path.constData() + slash + 1, status);
    ::close(dir);
    return fd;
}

std::optional<Digest> digestFile(const QByteArray& path, std::optional<qint64> limit,
                                 std::optional<qint64> expectedSize) {
    struct stat st;
    const int fd = openRegular(path, &st);
    if (fd < 0) return std::nullopt;
    const auto d = digestOpened(fd, st, limit, expectedSize);
    ::close(fd);
    return d;
}

bool readSpan(int fd, qint64 from, qint64 to, bool atEnd, unsigned char* buffer,
              const std::function<bool(const unsigned char*, size_t)>& piece) {
    if (atEnd && from < to && to - from > 256 * 1024)
        ::posix_fadvise(fd, off_t(from), 0, POSIX_FADV_SEQUENTIAL); // read-ahead beyond the usual window
    for (;;) {
        const qint64 want = std::min<qint64>(to - from, kReadPiece);
        if (want == 0 && !atEnd) return true;
        // With the last piece one byte more is asked for: a file that grew since it was measured gives it.
        const bool last = want == to - from;
        const size_t ask = size_t(want) + (atEnd && last ? 1 : 0);
        const ssize_t n = ::pread(fd, buffer, ask, off_t(from));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false; // a file read only in part must never match another
        }
        if (qint64(n) > want) return false;
        if (n == 0) return want == 0;
        if (!piece(buffer, size_t(n))) return false;
        from += n;
        if (last && qint64(n) == want) return true;
    }
}

std::optional<Digest> digestOpened(int fd, const struct stat& st, std::optional<qint64> limit,
                                   std::optional<qint64> expectedSize) {
    if (expectedSize && qint64(st.st_size) != *expectedSize) return std::nullopt;
    // Read-ahead pays off only for reads longer than the usual window.
    if (qint64(st.st_size) > 256 * 1024 && (!limit || *limit > 256 * 1024))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Each thread's buffer grows to what its reads need, at most one piece.
    thread_local std::vector<unsigned char> buffer;
    const qint64 need = std::min({kReadPiece, limit.value_or(kReadPiece), qint64(st.st_size) + 1});
    if (qint64(buffer.size()) < need) buffer.resize(size_t(std::max<qint64>(need, 4096)));
    Sha256 sha;
    qint64 budget = limit ? *limit : std::numeric_limits<qint64>::max();
    qint64 total = 0;
    while (budget > 0) {
        const qint64 asked = std::min(budget, qint64(buffer.size()));
        const ssize_t n = ::read(fd, buffer.data(), size_t(asked));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt; // a file read only in part must never match another
        }
        if (n == 0) break;
        sha.add(buffer.data(), size_t(n));
        budget -= n;
        total += n;
        // A short read of a regular file is its end: at the measured length that shows it did not
        // grow, without one more read to hear it.
        if (n < asked && expectedSize && total == *expectedSize) break;
    }
    if (expectedSize) {
        const qint64 want = limit ? std::min(*limit, *expectedSize) : *expectedSize;
        if (total != want) return std::nullopt; // shrank or grew since it was measured
    }
    return sha.finish();
}

int defaultThreads() {
    // The cores the process may run on, not the machine's: under "taskset -c 0" one thread.
    return std::clamp(Platform::usableCores(), 1, 16);
}

void parallelForWorkers(size_t n, int threads, const std::function<void(size_t, int)>& body) {
    if (n == 0) return;
    const size_t workers = std::min(size_t(std::max(threads, 1)), n);
    if (workers <= 1) {
        for (size_t i = 0; i < n; ++i)
            body(i, 0);
        return;
    }
    std::atomic<size_t> next{0};
    auto run = [&](int worker) {
        for (size_t i = next++; i < n; i = next++)
            body(i, worker);
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (size_t t = 1; t < workers; ++t)
        pool.emplace_back(run, int(t));
    run(0);
    for (std::thread& t : pool)
        t.join();
}

void parallelFor(size_t n, int threads, const std::function<void(size_t)>& body) {
    parallelForWorkers(n, threads, [&](size_t i, int) { body(i); });
}

bool isDecodable(const char* bytes, size_t length) {
    bool plain = true;
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
            plain = false;
            break;
        }
    if (plain) return true;
    const QByteArray raw = QByteArray::fromRawData(bytes, qsizetype(length));
    return QFile::encodeName(QFile::decodeName(raw)) == raw;
}

bool isDecodable(const std::string& bytes) {
    return isDecodable(bytes.data(), bytes.size());
}

namespace {

// The kept files of one folder and its place in the walk: its own and its folders' positions in
// their listings, from the top. Compared as lists (a folder before its subfolders), places give the
// order of a one-thread walk that lists a folder before it walks into its subfolders. Files are kept
// compact (names in one arena, device and inode only for files with several links), since a large
// tree keeps all of them at once.
// Pages of their own, given back as soon as they are freed.
class MappedPages final : public std::pmr::memory_resource {
    void* do_allocate(size_t bytes, size_t) override {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return p;
    }
    void do_deallocate(void* p, size_t bytes, size_t) override { ::munmap(p, bytes); }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

struct KeptFolder {
    // A listing thread of a cold walk gathers a folder's records in pages of their own: its heap
    // would keep a large folder's lists resident, one arena for each of dozens of threads.
    explicit KeptFolder(bool mapped)
        : pages(mapped ? std::make_unique<std::pmr::monotonic_buffer_resource>(kFirstPages, mappedPages())
                       : nullptr),
          names(resource()), files(resource()), links(resource()) {}
    struct File {
        qint64 size;
        qint64 mtimeNs;
        uint64_t ino;  // on the folder's device; 0 for a file of another one
        uint32_t name; // offset into names
        uint32_t link; // index into links, or kNoLink
    };
    static constexpr uint32_t kNoLink = UINT32_MAX;
    static constexpr size_t kFirstPages = 64 * 1024; // most folders' lists fit; more come as needed
    std::unique_ptr<std::pmr::monotonic_buffer_resource> pages;
    std::vector<uint32_t> place;
    std::string path;
    uint64_t dev = 0;
    std::pmr::string names; // NUL-terminated, one after another
    std::pmr::vector<File> files;
    std::pmr::vector<std::pair<uint64_t, uint64_t>> links;

  private:
    static std::pmr::memory_resource* mappedPages() {
        static MappedPages pages;
        return &pages;
    }
    std::pmr::memory_resource* resource() const {
        return pages ? pages.get() : std::pmr::new_delete_resource();
    }
};

// A listed folder's records, packed into memory of the collector's own.
struct PackedFolder {
    const uint32_t* place;
    size_t placeLength;
    const char* path;
    const KeptFolder::File* files;
    size_t fileCount;
    const char* names;
    const std::pair<uint64_t, uint64_t>* links;
    uint64_t dev; // the folder's device

    bool before(const PackedFolder& other) const {
        return std::lexicographical_compare(place, place + placeLength, other.place, other.place + other.placeLength);
    }
};

// Memory mapped in blocks for the records a walk keeps until it hands them on. What the walk's
// threads take from the heap stays with their arenas once they end (glibc gives a thread arena's
// free top back only on large frees), and the records of a large tree are megabytes.
class RecordBlocks {
  public:
    RecordBlocks() = default;
    RecordBlocks(const RecordBlocks&) = delete;
    RecordBlocks& operator=(const RecordBlocks&) = delete;
    ~RecordBlocks() {
        for (const auto& [base, length] : blocks_)
            ::munmap(base, length);
    }
    // Room for `length` bytes, 8-aligned; nullptr when no memory can be mapped. Callers hold a lock.
    void* take(size_t length) {
        length = (length + 7) & ~size_t(7);
        if (length > left_) {
            const size_t block = std::max<size_t>(kBlock, (length + 4095) & ~size_t(4095));
            void* base = ::mmap(nullptr, block, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (base == MAP_FAILED) return nullptr;
            blocks_.emplace_back(base, block);
            at_ = static_cast<char*>(base);
            left_ = block;
        }
        void* out = at_;
        at_ += length;
        left_ -= length;
        return out;
    }
    template <typename T>
    const T* copy(const T* items, size_t count) {
        if (count == 0) return nullptr;
        void* out = take(count * sizeof(T));
        if (out) std::memcpy(out, items, count * sizeof(T));
        return static_cast<const T*>(out);
    }

  private:
    static constexpr size_t kBlock = 256 * 1024;
    std::vector<std::pair<void*, size_t>> blocks_;
    char* at_ = nullptr;
    size_t left_ = 0;
};

// A folder's place in the walk, from the top.
std::vector<uint32_t> placeOf(const Platform::WalkFolder& folder) {
    std::vector<uint32_t> place;
    for (const Platform::WalkFolder* f = &folder; f->parent; f = f->parent)
        place.push_back(uint32_t(f->index));
    std::reverse(place.begin(), place.end());
    return place;
}

class FileCollector : public Platform::WalkVisitor {
  public:
    FileCollector(const WantedFile& wanted, ScanProgress& progress, size_t limit)
        : wanted_(wanted), progress_(progress), limit_(limit) {}
    std::vector<PackedFolder> kept;
    bool failed = false; // records were lost for want of memory

    bool visit(Platform::WalkFolder& folder, const Platform::WalkEntry& e) override {
        if (e.name[0] == '.') return false;
        if (S_ISDIR(e.st.st_mode)) {
            if (Platform::isPackageName(e.name, std::strlen(e.name))) return false;
            if (!limited_) return true;
            // With the first `limit` files in walk order known, a folder that comes after the last of
            // them holds none of them: it is not entered.
            std::vector<uint32_t> place = placeOf(folder);
            place.push_back(uint32_t(e.index));
            return !beyondCutoff(place);
        }
        if (!S_ISREG(e.st.st_mode) || (wanted_ && !wanted_(e.name, e.st))) return false;
        auto* k = static_cast<KeptFolder*>(folder.data);
        if (!k) folder.data = k = new KeptFolder(Platform::onDiskWaitingHelper());
        uint32_t link = KeptFolder::kNoLink;
        if (e.st.st_nlink > 1) {
            link = uint32_t(k->links.size());
            k->links.emplace_back(uint64_t(e.st.st_dev), uint64_t(e.st.st_ino));
        }
        k->files.push_back({qint64(e.st.st_size),
                            qint64(e.st.st_mtim.tv_sec) * 1000000000LL + e.st.st_mtim.tv_nsec,
                            uint64_t(e.st.st_dev) == folder.dev ? uint64_t(e.st.st_ino) : 0,
                            uint32_t(k->names.size()), link});
        k->names.append(e.name, std::strlen(e.name) + 1);
        return false;
    }
    bool stillWanted(Platform::WalkFolder& folder) override {
        return !limited_ || !beyondCutoff(placeOf(folder));
    }
    void listed(Platform::WalkFolder& folder) override {
        std::unique_ptr<KeptFolder> k(static_cast<KeptFolder*>(folder.data));
        folder.data = nullptr;
        if (!k) return;
        k->place = placeOf(folder);
        k->path = folder.path();
        std::lock_guard g(lock_);
        if (limited_ && k->place > cutoff_) return;
        if (limit_ != SIZE_MAX) {
            counts_[k->place] = k->files.size();
            total_ += k->files.size();
            // Keep only as many folders, first in walk order, as hold the first `limit` files.
            while (total_ >= limit_ && counts_.size() > 1 && total_ - counts_.rbegin()->second >= limit_) {
                total_ -= counts_.rbegin()->second;
                counts_.erase(std::prev(counts_.end()));
            }
            if (total_ >= limit_) {
                cutoff_ = counts_.rbegin()->first;
                limited_ = true;
            }
        }
        PackedFolder packed{blocks_.copy(k->place.data(), k->place.size()),
                            k->place.size(),
                            blocks_.copy(k->path.c_str(), k->path.size() + 1),
                            blocks_.copy(k->files.data(), k->files.size()),
                            k->files.size(),
                            blocks_.copy(k->names.data(), k->names.size()),
                            blocks_.copy(k->links.data(), k->links.size()),
                            folder.dev};
        if (!packed.path || !packed.files || !packed.names || (!k->place.empty() && !packed.place) ||
            (!k->links.empty() && !packed.links)) {
            failed = true;
            return;
        }
        kept.push_back(packed);
    }
    void error(Platform::WalkFolder& folder, int err) override {
        progress_.addUnreadable(folder.path(), err);
    }

  private:
    bool beyondCutoff(const std::vector<uint32_t>& place) {
        std::lock_guard g(lock_);
        return place > cutoff_;
    }
    const WantedFile& wanted_;
    ScanProgress& progress_;
    const size_t limit_;
    std::mutex lock_;
    std::map<std::vector<uint32_t>, size_t> counts_; // kept folders that may still count
    size_t total_ = 0;
    std::vector<uint32_t> cutoff_;
    std::atomic<bool> limited_{false};
    RecordBlocks blocks_; // under lock_
};

} // namespace

bool walkFiles(const QString& folder, ScanProgress& progress, const WantedFile& wanted, const TakeFile& file,
               const std::function<void()>& opened, size_t limit) {
    const QString root = standardizedPath(folder);
    if (!root.startsWith(u'/')) return false;
    const std::string rootBytes = QFile::encodeName(root).toStdString();
    // A linked folder is walked, as the user picked it.
    const int fd = Platform::openFolderPath(AT_FDCWD, rootBytes, true);
    if (fd < 0) {
        // A folder that is there but cannot be read is told, as one below it would be: the empty
        // result must not read as "nothing here".
        if (const int err = errno; unreadableFolderError(err)) progress.addUnreadable(rootBytes, err);
        return false;
    }
    ::close(fd);
    if (opened) opened();
    FileCollector collector(wanted, progress, limit);
    Platform::WalkOptions options;
    options.progress = &progress;
    options.followRoot = true;
    Platform::walkTree(AT_FDCWD, rootBytes, collector, options);
    if (collector.failed) return false;
    std::vector<PackedFolder>& kept = collector.kept;
    std::sort(kept.begin(), kept.end(), [](const PackedFolder& a, const PackedFolder& b) { return a.before(b); });
    std::string path;
    for (const PackedFolder& k : kept) {
        path.assign(k.path);
        for (size_t i = 0; i < k.fileCount; ++i) {
            const KeptFolder::File& f = k.files[i];
            FileFacts facts;
            facts.size = f.size;
            facts.mtimeNs = f.mtimeNs;
            if (f.ino) {
                facts.dev = k.dev;
                facts.ino = f.ino;
            }
            if (f.link != KeptFolder::kNoLink) {
                facts.severalLinks = true;
                facts.dev = k.links[f.link].first;
                facts.ino = k.links[f.link].second;
            }
            if (!file(path, k.names + f.name, facts)) return true;
        }
    }
    return true;
}

QDateTime modifiedDate(const struct stat& st) {
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000,
                                          Qt::UTC);
}

QDateTime modifiedDate(qint64 mtimeNs) {
    // Whole milliseconds towards the past, as for a status record (seconds and nanoseconds apart).
    const qint64 seconds = mtimeNs >= 0 ? mtimeNs / 1000000000LL : -((-mtimeNs + 999999999LL) / 1000000000LL);
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + (mtimeNs - seconds * 1000000000LL) / 1000000,
                                          Qt::UTC);
}

namespace {
// A test's hook: nothing set, nothing runs.
template <typename... Args> struct TestHook {
    std::function<void(Args...)> hook;
    void operator()(Args... args) const {
        if (hook) hook(args...);
    }
};
TestHook<> collectedHook, comparedHook, firstStepHook;
TestHook<qint64> sideBySideHook, partedHook;
std::atomic<bool> collidingKeys{false};
} // namespace

void setCollectedHook(std::function<void()> hook) {
    collectedHook.hook = std::move(hook);
}

void collected() {
    collectedHook();
}

void setComparedHook(std::function<void()> hook) {
    comparedHook.hook = std::move(hook);
}

void compared() {
    comparedHook();
}

void setFirstStepHook(std::function<void()> hook) {
    firstStepHook.hook = std::move(hook);
}

void firstStepDone() {
    firstStepHook();
}

void setSideBySideHook(std::function<void(qint64)> hook) {
    sideBySideHook.hook = std::move(hook);
}

void sideBySidePiece(qint64 at) {
    sideBySideHook(at);
}

void setPartedHook(std::function<void(qint64)> hook) {
    partedHook.hook = std::move(hook);
}

void partedSideBySide(qint64 at) {
    partedHook(at);
}

void setQuickKeysCollide(bool collide) {
    collidingKeys = collide;
}

bool quickKeysCollide() {
    return collidingKeys.load(std::memory_order_relaxed);
}

} // namespace DupScan

// MARK: Identical files

std::optional<QString> DuplicateFinder::hash(const QString& url, std::optional<qint64> limit) {
    const auto d = DupScan::digestFile(QFile::encodeName(url), limit);
    if (!d) return std::nullopt;
    return DupScan::hex(*d);
}

DuplicateFinder::ProjectDetector::ProjectDetector() : home_(standardizedPath(Platform::homePath())) {}

bool DuplicateFinder::ProjectDetector::hasMarkers(const char* path) {
    // Names are looked at as bytes, without making a text of each: the markers are ASCII, so a name
    // is one exactly when its text is. A listing that fails counts as an empty folder.
    static constexpr std::string_view markers[] = {".git", "node_modules", "package.json", "Package.swift",
                                                   "Cargo.toml"};
    bool answer = false;
    if (DIR* d = ::opendir(path)) {
        errno = 0;
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name(e->d_name);
            if (std::find(std::begin(markers), std::end(markers), name) != std::end(markers) ||
                name.ends_with(".xcodeproj"))
                answer = true;
            errno = 0;
        }
        if (errno != 0) answer = false;
        ::closedir(d);
    }
    return answer;
}

bool DuplicateFinder::ProjectDetector::isProject(const QString& path) {
    if (path.size() < 2 || path == home_) return false;
    const auto memo = cache_.constFind(path);
    if (memo != cache_.constEnd()) return *memo;
    return isProject(path, hasMarkers(QFile::encodeName(path).constData()));
}

bool DuplicateFinder::ProjectDetector::isProject(const QString& path, bool marked) {
    if (path.size() < 2 || path == home_) return false;
    const auto memo = cache_.constFind(path);
    if (memo != cache_.constEnd()) return *memo;
    const bool answer = marked || isProject(parentPath(path));
    cache_.insert(path, answer);
    return answer;
}

namespace {

constexpr qint64 kPrefixBytes = 4096;
constexpr qint64 kHeadBytes = 65536;

// A quick key of some bytes, to sort candidates apart before their bytes are compared exactly: equal
// bytes give equal keys and unequal ones almost never do. Several times as fast as SHA-256, which is
// then worked out only for files that still have a copy, and once for all the copies of one content.
// Four lanes of 64-bit multiply-rotate rounds, 32 bytes a step.
class QuickKey {
  public:
    QuickKey() : lanes_{kSeed[0], kSeed[1], kSeed[2], kSeed[3]} {}
    // Goes on from a key given by finish().
    explicit QuickKey(const DupScan::Digest& from) { std::memcpy(lanes_, from.data(), sizeof lanes_); }
    // Every call but the last hands a whole number of 32-byte blocks.
    void add(const unsigned char* bytes, size_t n) {
        size_t at = 0;
        for (; at + 32 <= n; at += 32)
            block(bytes + at);
        if (at < n) {
            unsigned char last[32] = {};
            std::memcpy(last, bytes + at, n - at);
            block(last);
        }
        length_ += n;
    }
    DupScan::Digest finish() const {
        DupScan::Digest d{};
        if (DupScan::quickKeysCollide()) return d;
        uint64_t all = length_ * kPrime[4];
        for (const uint64_t lane : lanes_)
            all = (all ^ round(0, lane)) * kPrime[0] + kPrime[3];
        for (size_t l = 0; l < 4; ++l) {
            const uint64_t out = mix(lanes_[l] ^ (all + l));
            std::memcpy(d.data() + 8 * l, &out, 8);
        }
        return d;
    }

  private:
    static constexpr uint64_t kPrime[5] = {0x9E3779B185EBCA87ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL,
                                           0x85EBCA77C2B2AE63ULL, 0x27D4EB2F165667C5ULL};
    static constexpr uint64_t kSeed[4] = {kPrime[0] + kPrime[1], kPrime[1], 0, 0 - kPrime[0]};
    static uint64_t round(uint64_t lane, uint64_t word) {
        lane += word * kPrime[1];
        lane = (lane << 31) | (lane >> 33);
        return lane * kPrime[0];
    }
    static uint64_t mix(uint64_t h) {
        h ^= h >> 33;
        h *= kPrime[1];
        h ^= h >> 29;
        h *= kPrime[2];
        return h ^ (h >> 32);
    }
    void block(const unsigned char* p) {
        for (size_t l = 0; l < 4; ++l) {
            uint64_t word;
            std::memcpy(&word, p + 8 * l, 8);
            lanes_[l] = round(lanes_[l], word);
        }
    }
    uint64_t lanes_[4];
    uint64_t length_ = 0;
};

// One file taken in the walk; paths are kept as folder + name to save memory on large trees.
// Its modification time is read again for the files in groups only, when they are looked at once more.
struct Candidate {
    qint64 size;
    qint64 mtimeNs; // as the walk saw it, before any of its content was read
    uint64_t ino;  // on its folder's device (0: not kept), so a move takes only the copy compared
    uint32_t dir;  // index into the folder list
    uint32_t name; // offset into the name arena (NUL-terminated)
};

struct PairHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& p) const noexcept {
        return std::hash<uint64_t>()(p.first * 0x9e3779b97f4a7c15ULL ^ p.second);
    }
};

// A run of candidates that may still match: positions [begin, end) of one list.
struct Range {
    size_t begin, end;
};

// Splits each range of `members` by the key at the same position, keeping the order in which each key
// first appears; members without a key drop out. A range for which `unchanged` holds is kept as it is
// with its key. Leaves the new member list, its ranges of two or more and each range's key.
void splitByKey(std::vector<uint32_t>& members, std::vector<Range>& ranges,
                std::vector<DupScan::Digest>& rangeKeys,
                const std::vector<std::optional<DupScan::Digest>>& keys,
                const std::function<bool(const Range&)>& unchanged) {
    std::vector<uint32_t> out;
    std::vector<Range> outRanges;
    std::vector<DupScan::Digest> outKeys;
    std::unordered_map<DupScan::Digest, size_t, DupScan::DigestHash> index;
    std::vector<std::vector<uint32_t>> buckets;
    std::vector<DupScan::Digest> bucketKeys;
    for (size_t k = 0; k < ranges.size(); ++k) {
        const Range& r = ranges[k];
        if (unchanged(r)) {
            outRanges.push_back({out.size(), out.size() + (r.end - r.begin)});
            out.insert(out.end(), members.begin() + qsizetype(r.begin), members.begin() + qsizetype(r.end));
            outKeys.push_back(rangeKeys[k]);
            continue;
        }
        index.clear();
        buckets.clear();
        bucketKeys.clear();
        for (size_t p = r.begin; p < r.end; ++p) {
            if (!keys[p]) continue;
            const auto [it, fresh] = index.try_emplace(*keys[p], buckets.size());
            if (fresh) {
                buckets.emplace_back();
                bucketKeys.push_back(*keys[p]);
            }
            buckets[it->second].push_back(members[p]);
        }
        for (size_t b = 0; b < buckets.size(); ++b) {
            if (buckets[b].size() < 2) continue;
            outRanges.push_back({out.size(), out.size() + buckets[b].size()});
            out.insert(out.end(), buckets[b].begin(), buckets[b].end());
            outKeys.push_back(bucketKeys[b]);
        }
    }
    members = std::move(out);
    ranges = std::move(outRanges);
    rangeKeys = std::move(outKeys);
}

// Reads exactly `n` bytes at `at`.
bool readExactly(int fd, unsigned char* into, size_t n, qint64 at) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, into, n, off_t(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        n -= size_t(got);
        at += got;
    }
    return true;
}

// Reads files of one `size` side by side from their start, piece by piece: files whose bytes part
// from the others' form a class of their own, which takes over the digest's state at that point, so
// one digest serves all the copies of one content and every file is read once. `fds` are the files,
// open (-1: not opened); all are closed. `done(f, digest)` tells the digest of the f-th file, for files
// that still had a copy at their end, or for every file read to its end with `lonesToo` (for when other
// files of this size are read elsewhere). `buffers` holds three pieces of kReadPiece bytes and a little
// more, one after another.
void readSideBySide(std::vector<int> fds, qint64 size, unsigned char* buffers, bool lonesToo,
                    const std::function<bool()>& cancelled,
                    const std::function<void(size_t, const DupScan::Digest&)>& done) {
    struct Class {
        std::vector<std::pair<size_t, int>> files; // which, descriptor; the first one is read for all
        DupScan::Sha256 sha;
    };
    std::vector<Class> classes(1);
    classes.reserve(fds.size() + 1); // every class holds a file: no class moves while it is read
    for (size_t f = 0; f < fds.size(); ++f)
        if (fds[f] >= 0) classes[0].files.emplace_back(f, fds[f]);
    constexpr size_t kBuffer = size_t(DupScan::kReadPiece) + 64;
    unsigned char* const mine = buffers;
    unsigned char* const theirs = buffers + kBuffer;
    unsigned char* const another = buffers + 2 * kBuffer;
    std::vector<unsigned char> parted; // pieces of the second and later classes parted at one piece
    for (qint64 at = 0; at < size && !cancelled();) {
        DupScan::sideBySidePiece(at);
        const size_t n = size_t(std::min<qint64>(size - at, DupScan::kReadPiece));
        const size_t before = classes.size();
        for (size_t c = 0; c < before; ++c) {
            auto& list = classes[c].files;
            // The first file that can still be read speaks for its class.
            while (!list.empty() && !readExactly(list.front().second, mine, n, at)) {
                ::close(list.front().second);
                list.erase(list.begin());
            }
            if (list.empty()) continue;
            const DupScan::Sha256 upToHere = classes[c].sha;
            classes[c].sha.add(mine, n);
            const size_t firstNew = classes.size();
            // The piece as the first file of each class parted here read it: later files are sorted by
            // those bytes, the ones its digest took, not by whatever the file holds by then.
            auto partedPiece = [&](size_t o) { return o == firstNew ? another : parted.data() + (o - firstNew - 1) * n; };
            for (size_t f = 1; f < list.size();) {
                const auto [p, fd] = list[f];
                if (!readExactly(fd, theirs, n, at)) {
                    ::close(fd);
                    list.erase(list.begin() + qsizetype(f));
                    continue;
                }
                if (std::memcmp(mine, theirs, n) == 0) {
                    ++f;
                    continue;
                }
                // Parts here: with a class that parted at this piece too, or as a new one.
                size_t joined = SIZE_MAX;
                for (size_t o = firstNew; o < classes.size() && joined == SIZE_MAX; ++o)
                    if (std::memcmp(partedPiece(o), theirs, n) == 0) joined = o;
                if (joined == SIZE_MAX) {
                    classes.push_back(Class{{}, upToHere});
                    classes.back().sha.add(theirs, n);
                    joined = classes.size() - 1;
                    if (joined > firstNew) parted.resize((joined - firstNew) * n);
                    std::memcpy(partedPiece(joined), theirs, n);
                }
                classes[joined].files.emplace_back(p, fd);
                list.erase(list.begin() + qsizetype(f));
                DupScan::partedSideBySide(at);
            }
        }
        // A file alone in its class matches nothing here: it is read no further, unless files of its
        // size are read elsewhere.
        for (size_t c = 0; c < classes.size();) {
            if (classes[c].files.size() >= (lonesToo ? 1 : 2)) {
                ++c;
                continue;
            }
            for (const auto& file : classes[c].files)
                ::close(file.second);
            classes.erase(classes.begin() + qsizetype(c));
        }
        at += qint64(n);
    }
    const bool whole = !cancelled();
    for (Class& c : classes) {
        std::optional<DupScan::Digest> digest;
        for (const auto& [p, fd] : c.files) {
            unsigned char more;
            // Nothing after the measured length: a file that grew is not the same.
            if (whole && ::pread(fd, &more, 1, off_t(size)) == 0) {
                if (!digest) digest = c.sha.finish();
                done(p, *digest);
            }
            ::close(fd);
        }
    }
}

} // namespace

QList<DuplicateGroup> DuplicateFinder::find(const QString& folder, qint64 minSize, ScanProgress& progress) {
    return find(folder, minSize, progress, DupScan::defaultThreads());
}

QList<DuplicateGroup> DuplicateFinder::find(const QString& folder, qint64 minSize, ScanProgress& progress,
                                            int threads) {
    // Collecting: every regular file of at least minSize, each inode once.
    std::deque<Candidate> files; // grows without copying on large trees
    std::vector<std::string> dirs;
    std::vector<uint64_t> dirDevs; // of each folder entry: a file of another device starts another
    std::string names;
    std::unordered_set<std::pair<uint64_t, uint64_t>, PairHash> seen;
    bool cancelled = false;
    bool dirAlone = true;
    LookAlikes lookAlikes;
    const bool walked = DupScan::walkFiles(
        folder, progress,
        [&](const char*, const struct stat& st) {
            if (qint64(st.st_size) < minSize || isDataless(st)) return false;
            // A file with one link is met once: counted while the walk goes on.
            if (st.st_nlink <= 1) progress.add(1, qint64(st.st_size));
            return true;
        },
        [&](const std::string& dir, const char* name, const DupScan::FileFacts& st) {
            if (progress.isCancelled()) {
                cancelled = true;
                return false;
            }
            const qint64 size = st.size;
            if (st.severalLinks) {
                if (!seen.emplace(st.dev, st.ino).second) return true;
                progress.add(1, size);
            }
            // The walk gives one folder's files one after another.
            if (dirs.empty() || dirs.back() != dir || (st.ino && dirDevs.back() != st.dev)) {
                dirs.push_back(dir);
                dirDevs.push_back(st.dev);
                dirAlone = !lookAlikes.showsLikeAnother(QByteArray::fromStdString(dir));
            }
            const size_t nameLength = std::strlen(name);
            // A name that is not valid UTF-8 is offered, shown with the replacement mark; one that shows
            // like another entry of its folder is measured but never offered: no text could tell them apart.
            if (!dirAlone ||
                lookAlikes.showsLikeAnother(QByteArray::fromRawData(dir.data(), qsizetype(dir.size())),
                                            QByteArray::fromRawData(name, qsizetype(nameLength))))
                return true;
            files.push_back({size, st.mtimeNs, st.ino, uint32_t(dirs.size() - 1), uint32_t(names.size())});
            names.append(name, nameLength + 1);
            return true;
        },
        [&] { progress.setPhase(QStringLiteral("Ищу файлы…")); });
    if (!walked || cancelled || progress.isCancelled()) return {};
    seen = {};
    // The walk's threads kept their folders in arenas of their own; what they freed goes back now,
    // before the hashing threads take arenas of theirs.
    ::malloc_trim(0);
    DupScan::collected();

    progress.setPhase(QStringLiteral("Сравниваю содержимое…"));
    auto pathOf = [&](const Candidate& c, const std::string& arena) {
        const std::string& dir = dirs[c.dir];
        QByteArray path;
        path.reserve(qsizetype(dir.size() + 64));
        path.append(dir.data(), qsizetype(dir.size()));
        if (!path.endsWith('/')) path.append('/');
        path.append(arena.data() + c.name);
        return path;
    };

    // Size buckets: candidates ordered by size, runs of two or more, in the order each size first
    // appears in the walk.
    std::vector<uint32_t> members(files.size());
    std::vector<Range> ranges;
    {
        {
            // Sizes beside their files: sorting through the records costs more than the copy.
            std::vector<std::pair<qint64, uint32_t>> bySize(files.size());
            for (uint32_t i = 0; i < bySize.size(); ++i)
                bySize[i] = {files[i].size, i};
            std::sort(bySize.begin(), bySize.end()); // by size, then walk order
            for (size_t b = 0; b < bySize.size();) {
                size_t e = b + 1;
                while (e < bySize.size() && bySize[e].first == bySize[b].first)
                    ++e;
                if (e - b >= 2) ranges.push_back({b, e});
                b = e;
            }
            for (size_t p = 0; p < bySize.size(); ++p)
                members[p] = bySize[p].second;
        }
        std::sort(ranges.begin(), ranges.end(),
                  [&](const Range& x, const Range& y) { return members[x.begin] < members[y.begin]; });
        std::vector<uint32_t> ordered;
        for (Range& r : ranges) {
            const size_t at = ordered.size();
            ordered.insert(ordered.end(), members.begin() + qsizetype(r.begin),
                           members.begin() + qsizetype(r.end));
            r = {at, ordered.size()};
        }
        members = std::move(ordered);
    }
    auto sizeOf = [&](const Range& r) { return files[members[r.begin]].size; };

    std::atomic<bool> stop{false};
    auto cancelledNow = [&] {
        if (stop.load(std::memory_order_relaxed)) return true;
        if (!progress.isCancelled()) return false;
        stop = true;
        return true;
    };
    // Three read buffers for each thread, taken for this search alone.
    const int workers = std::max(threads, 1);
    constexpr size_t kBuffer = size_t(DupScan::kReadPiece) + 64;
    std::unique_ptr<unsigned char[]> buffers(new unsigned char[size_t(workers) * 3 * kBuffer]);
    auto bufferOf = [&](int worker, int which) {
        return buffers.get() + (size_t(worker) * 3 + size_t(which)) * kBuffer;
    };

    // Runs `run` for the files at the given positions folder by folder: a task takes a run of one
    // folder's files in walk order and opens them by name from that folder, so the path is not walked
    // again for every file.
    // `walkOrder(position)` is the file's place in the walk, `dirOf(position)` its folder.
    using InFolderRun = std::function<void(int folder, std::span<const uint32_t> positions, int worker)>;
    auto runsInFolders = [&](std::vector<uint32_t> positions, const auto& walkOrder, const auto& dirOf,
                             const InFolderRun& run) {
        std::sort(positions.begin(), positions.end(),
                  [&](uint32_t a, uint32_t b) { return walkOrder(a) < walkOrder(b); });
        constexpr size_t kRun = 64; // files per task: a folder of thousands still spreads over the pool
        std::vector<size_t> runs;
        for (size_t p = 0; p < positions.size(); ++p)
            if (p == 0 || p - runs.back() == kRun || dirOf(positions[p]) != dirOf(positions[p - 1]))
                runs.push_back(p);
        DupScan::parallelForWorkers(runs.size(), threads, [&](size_t r, int worker) {
            if (cancelledNow()) return;
            const size_t end = r + 1 < runs.size() ? runs[r + 1] : positions.size();
            const int folder = Platform::openFolderPath(AT_FDCWD, dirs[dirOf(positions[runs[r]])], true);
            if (folder < 0) return; // its files match nothing
            run(folder, std::span<const uint32_t>(positions).subspan(runs[r], end - runs[r]), worker);
            ::close(folder);
        });
    };
    // Opens a candidate by its path, as long as it still has its measured size.
    auto openMeasured = [&](size_t position) {
        const Candidate& c = files[members[position]];
        struct stat st;
        const int fd = DupScan::openRegular(pathOf(c, names), &st);
        if (fd >= 0 && qint64(st.st_size) != c.size) {
            ::close(fd);
            return -1;
        }
        return fd;
    };

    // Past the head, a few files of one size are read side by side (see below), unless they are long
    // and threads can share them.
    constexpr size_t kMaxSideBySide = 16;       // files open at once in one task
    constexpr qint64 kSideBySideSpan = 4 << 20; // longer ranges go file by file when threads share them

    // Long files of one size are read beside the short steps of all the others, when threads can
    // share the work: one long file's digest takes longer than those steps together, and it may start
    // as soon as the heads of its size agree. Their heads are read first; only files whose 64 KiB head
    // another file of their size shares are read to the end.
    struct Early {
        std::optional<DupScan::Digest> prefix, head, full; // quick keys of the prefix and the head; digest
    };
    std::unordered_map<uint32_t, Early> early; // by candidate; its entries made before the reading starts
    std::vector<uint32_t> earlyFiles;
    if (threads > 1)
        for (const Range& r : ranges)
            if (sizeOf(r) - kHeadBytes > kSideBySideSpan)
                for (size_t p = r.begin; p < r.end; ++p) {
                    earlyFiles.push_back(members[p]);
                    early[members[p]];
                }
    // The table itself never changes once the reading starts: threads only look entries up.
    auto recordOf = [&](uint32_t i) -> Early& { return early.find(i)->second; };
    std::promise<void> earlyHeadsPromise;
    std::future<void> earlyHeads = earlyHeadsPromise.get_future();
    std::vector<char> isEarly(earlyFiles.empty() ? 0 : files.size(), 0);
    for (const uint32_t i : earlyFiles)
        isEarly[i] = 1;
    // Joined on every way out of the search, before what it reads from goes.
    std::jthread earlyReader;
    if (earlyFiles.empty()) {
        earlyHeadsPromise.set_value();
    } else {
        earlyReader = std::jthread([&] {
            // One piece for the heads; for the long reads three for each thread they take, made then.
            std::unique_ptr<unsigned char[]> own(new unsigned char[kBuffer]);
            auto adding = [](auto& key) {
                return [&key](const unsigned char* bytes, size_t n) {
                    key.add(bytes, n);
                    return true;
                };
            };
            auto openEarly = [&](uint32_t i) {
                struct stat st;
                const int fd = DupScan::openRegular(pathOf(files[i], names), &st);
                if (fd >= 0 && qint64(st.st_size) != files[i].size) {
                    ::close(fd);
                    return -1;
                }
                return fd;
            };
            for (const uint32_t i : earlyFiles) {
                if (cancelledNow()) break;
                const int fd = openEarly(i);
                if (fd < 0) continue;
                QuickKey prefix;
                if (DupScan::readSpan(fd, 0, kPrefixBytes, false, own.get(), adding(prefix))) {
                    recordOf(i).prefix = prefix.finish();
                    QuickKey head(*recordOf(i).prefix);
                    if (DupScan::readSpan(fd, kPrefixBytes, kHeadBytes, false, own.get(), adding(head)))
                        recordOf(i).head = head.finish();
                }
                ::close(fd);
            }
            earlyHeadsPromise.set_value();
            // Files whose size and head another file shares are read two by two, side by side from their
            // start, each pair on a thread: one digest serves both files of a pair when they are copies,
            // and the copies of one long file are not all read on one thread. The longest first.
            std::map<std::pair<qint64, DupScan::Digest>, std::vector<uint32_t>> sharing;
            for (const uint32_t i : earlyFiles)
                if (recordOf(i).head) sharing[{files[i].size, *recordOf(i).head}].push_back(i);
            struct Task {
                std::vector<uint32_t> files; // one or two
                bool shared;                 // other files of this size and head are read elsewhere
            };
            std::vector<Task> tasks;
            for (const auto& [key, list] : sharing) {
                if (list.size() < 2) continue;
                for (size_t k = 0; k < list.size(); k += 2)
                    tasks.push_back({{list.begin() + qsizetype(k), list.begin() + qsizetype(std::min(k + 2, list.size()))},
                                     list.size() > 2});
            }
            auto cost = [&](const Task& task) {
                return (files[task.files.front()].size - kHeadBytes) * qint64(3 + task.files.size());
            };
            auto dearestFirst = [&] {
                std::stable_sort(tasks.begin(), tasks.end(), [&](const Task& a, const Task& b) { return cost(a) > cost(b); });
            };
            dearestFirst();
            // While cores are spare, the dearest pair of very long files goes as two files on threads of
            // their own, each to its own digest: the search waits for its longest task, and one file read
            // and digested ends well before a pair read side by side, at the cost of one digest more.
            // Shorter pairs end within the rest of the search anyway.
            constexpr qint64 kPairApartFrom = 32 << 20;
            while (!tasks.empty() && tasks.size() < size_t(threads) && tasks.front().files.size() == 2 &&
                   files[tasks.front().files.front()].size >= kPairApartFrom) {
                tasks.push_back({{tasks.front().files[1]}, true});
                tasks.front().files.pop_back();
                tasks.front().shared = true;
                dearestFirst();
            }
            own.reset();
            if (!tasks.empty()) own.reset(new unsigned char[std::min(size_t(workers), tasks.size()) * 3 * kBuffer]);
            DupScan::parallelForWorkers(tasks.size(), threads, [&](size_t t, int worker) {
                if (cancelledNow()) return;
                const std::vector<uint32_t>& task = tasks[t].files;
                const qint64 size = files[task.front()].size;
                unsigned char* const buffer = own.get() + size_t(worker) * 3 * kBuffer;
                if (task.size() > 1) {
                    std::vector<int> fds;
                    for (const uint32_t i : task)
                        fds.push_back(openEarly(i));
                    readSideBySide(std::move(fds), size, buffer, tasks[t].shared, cancelledNow,
                                   [&](size_t f, const DupScan::Digest& digest) { recordOf(task[f]).full = digest; });
                    return;
                }
                const uint32_t i = task.front();
                const int fd = openEarly(i);
                if (fd < 0) return;
                DupScan::Sha256 sha;
                if (DupScan::readSpan(fd, 0, size, true, buffer, adding(sha))) recordOf(i).full = sha.finish();
                ::close(fd);
            });
        });
    }

    // A short step reads the files longer than `from` (all at 0) up to `limit`: a file no longer is read
    // whole, from its start, and keyed by its SHA-256 digest; a longer one is keyed by the quick key of
    // its bytes [from, limit), going on from its range's quick key of the bytes before. Equal quick keys
    // mean equal bytes so far, almost always: the files they leave together are compared exactly once
    // they are read to their end.
    std::vector<DupScan::Digest> keys(ranges.size());
    auto step = [&](qint64 from, qint64 limit) {
        std::vector<std::optional<DupScan::Digest>> out(members.size());
        std::vector<uint32_t> positions; // a 32-bit index per file: the step's peak holds one for each
        std::vector<uint32_t> rangeAt(from > 0 ? members.size() : 0);
        std::vector<size_t> readEarly;
        for (size_t k = 0; k < ranges.size(); ++k)
            if (from == 0 || sizeOf(ranges[k]) > from)
                for (size_t p = ranges[k].begin; p < ranges[k].end; ++p) {
                    if (!isEarly.empty() && isEarly[members[p]]) {
                        readEarly.push_back(p);
                        continue;
                    }
                    positions.push_back(uint32_t(p));
                    if (from > 0) rangeAt[p] = uint32_t(k);
                }
        // Many files are read at once in as few system calls as the kernel allows, as many as one
        // worker's buffers hold.
        const size_t span = size_t(limit) + 1;
        const size_t perBatch = std::clamp<size_t>(3 * kBuffer / span, 1, 32);
        std::vector<std::unique_ptr<Platform::BatchReader>> readers(static_cast<size_t>(workers));
        runsInFolders(
            std::move(positions), [&](uint32_t p) { return members[p]; },
            [&](uint32_t p) { return files[members[p]].dir; },
            [&](int folder, std::span<const uint32_t> run, int worker) {
                auto& reader = readers[size_t(worker)]; // made on the thread that uses it
                if (!reader) reader = std::make_unique<Platform::BatchReader>();
                Platform::SpanRead reads[32];
                for (size_t at = 0; at < run.size() && !cancelledNow(); at += perBatch) {
                    const size_t n = std::min(perBatch, run.size() - at);
                    for (size_t q = 0; q < n; ++q) {
                        const Candidate& c = files[members[run[at + q]]];
                        const bool whole = c.size <= limit;
                        const qint64 start = whole ? 0 : from, to = std::min(c.size, limit);
                        reads[q] = {folder, names.data() + c.name, start, uint32_t(to - start), whole,
                                    bufferOf(worker, 0) + q * span};
                    }
                    reader->read({reads, n});
                    for (size_t q = 0; q < n; ++q) {
                        const Platform::SpanRead& r = reads[q];
                        if (!r.ok) continue;
                        const size_t p = run[at + q];
                        if (r.toEnd) {
                            DupScan::Sha256 sha;
                            sha.add(r.into, r.length);
                            out[p] = sha.finish();
                        } else {
                            QuickKey key = from > 0 ? QuickKey(keys[rangeAt[p]]) : QuickKey();
                            key.add(r.into, r.length);
                            out[p] = key.finish();
                        }
                    }
                }
            });
        earlyHeads.wait();
        for (const size_t p : readEarly)
            out[p] = from == 0 ? recordOf(members[p]).prefix : recordOf(members[p]).head;
        return out;
    };
    // Files up to a step's length were read whole there and keep that digest as their key.
    auto upTo = [&](qint64 length) {
        return [&, length](const Range& r) { return sizeOf(r) <= length; };
    };

    {
        // The first few KiB tell most files of one size apart.
        const auto prefix = step(0, kPrefixBytes);
        if (stop || progress.isCancelled()) return {};
        splitByKey(members, ranges, keys, prefix, [](const Range&) { return false; });
    }
    DupScan::firstStepDone();
    {
        const auto head = step(kPrefixBytes, kHeadBytes);
        if (stop || progress.isCancelled()) return {};
        splitByKey(members, ranges, keys, head, upTo(kPrefixBytes));
    }
    // Files longer than the head are read to their end, in one of three ways. A range of a few files
    // is read side by side from the start, piece by piece (readSideBySide): every byte is compared and
    // one digest serves all the copies of one content. A range of many files or, when threads can
    // share it, of long ones goes file by file: a long file gets its digest from its start; a shorter
    // one the quick key of its bytes past the head, and those still alike are compared exactly after.
    enum class Way : unsigned char { together, digest, quick };
    struct Task {
        qint64 cost; // roughly: hashing costs about four times what reading and comparing do
        Way way;
        size_t begin, end;     // positions: files read together, or the one file
        bool lonesToo = false; // together: other files of their range are read in other tasks
    };
    auto readToTheEnd = [&](std::vector<Task> tasks, std::vector<std::optional<DupScan::Digest>>& out) {
        std::vector<uint32_t> rangeAt(members.size());
        for (size_t k = 0; k < ranges.size(); ++k)
            for (size_t p = ranges[k].begin; p < ranges[k].end; ++p)
                rangeAt[p] = uint32_t(k);
        // The dearest first, so that one long file does not start last.
        std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.cost > b.cost; });
        DupScan::parallelForWorkers(tasks.size(), threads, [&](size_t t, int worker) {
            if (cancelledNow()) return;
            const Task& task = tasks[t];
            if (task.way == Way::together) {
                std::vector<int> fds;
                for (size_t p = task.begin; p < task.end; ++p)
                    fds.push_back(openMeasured(p));
                readSideBySide(std::move(fds), files[members[task.begin]].size, bufferOf(worker, 0), task.lonesToo,
                               cancelledNow,
                               [&](size_t f, const DupScan::Digest& digest) { out[task.begin + f] = digest; });
                return;
            }
            const size_t p = task.begin;
            const int fd = openMeasured(p);
            if (fd < 0) return;
            const qint64 size = files[members[p]].size;
            auto adding = [](auto& key) {
                return [&key](const unsigned char* bytes, size_t n) {
                    key.add(bytes, n);
                    return true;
                };
            };
            if (task.way == Way::digest) {
                DupScan::Sha256 sha;
                if (DupScan::readSpan(fd, 0, size, true, bufferOf(worker, 0), adding(sha))) out[p] = sha.finish();
            } else {
                QuickKey key(keys[rangeAt[p]]);
                if (DupScan::readSpan(fd, kHeadBytes, size, true, bufferOf(worker, 0), adding(key)))
                    out[p] = key.finish();
            }
            ::close(fd);
        });
    };
    std::vector<char> checkLater; // by candidate: keyed by a quick key, to be compared exactly
    {
        std::vector<Task> tasks;
        for (size_t k = 0; k < ranges.size(); ++k) {
            const Range& r = ranges[k];
            const qint64 size = sizeOf(r);
            if (size <= kHeadBytes) continue;
            if (!isEarly.empty() && isEarly[members[r.begin]]) continue; // being read already
            const size_t count = r.end - r.begin;
            const bool longOnes = size - kHeadBytes > kSideBySideSpan;
            if (count <= kMaxSideBySide && (threads <= 1 || !longOnes)) {
                tasks.push_back({size * qint64(3 + count), Way::together, r.begin, r.end});
                continue;
            }
            if (!longOnes && checkLater.empty()) checkLater.resize(files.size(), 0);
            for (size_t p = r.begin; p < r.end; ++p) {
                tasks.push_back(longOnes ? Task{size * 4, Way::digest, p, p + 1}
                                         : Task{size - kHeadBytes, Way::quick, p, p + 1});
                if (!longOnes) checkLater[members[p]] = 1;
            }
        }
        std::vector<std::optional<DupScan::Digest>> full(members.size());
        readToTheEnd(std::move(tasks), full);
        if (earlyReader.joinable()) earlyReader.join();
        for (size_t p = 0; p < members.size(); ++p)
            if (!isEarly.empty() && isEarly[members[p]]) full[p] = recordOf(members[p]).full;
        if (stop || progress.isCancelled()) return {};
        splitByKey(members, ranges, keys, full, upTo(kHeadBytes));
    }
    if (!checkLater.empty()) {
        // Files that only quick keys told apart past the head: those still alike are compared exactly,
        // side by side, a range of many files in parts that each tell every file's digest.
        auto checked = [&](const Range& r) { return !checkLater[members[r.begin]]; };
        std::vector<Task> tasks;
        for (const Range& r : ranges) {
            if (checked(r)) continue;
            const bool parts = r.end - r.begin > kMaxSideBySide;
            for (size_t p = r.begin; p < r.end; p += kMaxSideBySide) {
                const size_t end = std::min(r.end, p + kMaxSideBySide);
                tasks.push_back({sizeOf(r) * qint64(3 + end - p), Way::together, p, end, parts});
            }
        }
        std::vector<std::optional<DupScan::Digest>> exact(members.size());
        readToTheEnd(std::move(tasks), exact);
        if (stop || progress.isCancelled()) return {};
        splitByKey(members, ranges, keys, exact, checked);
        std::vector<char>().swap(checkLater);
    }
    // Held until the result is built: no room to spare.
    ranges.shrink_to_fit();
    keys.shrink_to_fit();
    buffers.reset();
    DupScan::compared();

    // From here only the files in groups count (members lists them, range by range): they are kept
    // apart and the walk's records go.
    std::vector<Candidate> grouped;
    std::string groupedNames;
    std::vector<uint32_t> walkOrder; // of each grouped file
    grouped.reserve(members.size());
    walkOrder.reserve(members.size());
    for (const uint32_t i : members) {
        Candidate c = files[i];
        const char* name = names.data() + c.name;
        c.name = uint32_t(groupedNames.size());
        groupedNames.append(name, std::strlen(name) + 1);
        grouped.push_back(c);
        walkOrder.push_back(i);
    }
    groupedNames.shrink_to_fit();
    std::deque<Candidate>().swap(files);
    std::string().swap(names);
    std::vector<uint32_t>().swap(members);
    ::malloc_trim(0); // what they held goes back before the result is built

    // Each copy once more, folder by folder: what it frees, its birth, and whether it is still the file
    // compared (a regular file of its size, the same inode where one was kept, not written since the walk
    // looked at it: a write while or after it was read leaves other bytes than those compared); and
    // whether their folders hold a project's marker themselves. On the pool while this thread gathers
    // their folders' paths (on one thread, before).
    std::vector<qint64> freeable(grouped.size(), -1); // -1: unknown
    std::vector<int64_t> born(grouped.size()); // 0 where the file system keeps none
    std::vector<char> present(grouped.size(), 0);
    std::vector<signed char> marked(dirs.size(), -1);
    auto measure = [&] {
        std::vector<uint32_t> all(grouped.size());
        for (uint32_t p = 0; p < all.size(); ++p)
            all[p] = p;
        auto measureOne = [&](const Platform::FolderPrivateBytes& privateBytes, size_t p) {
            const Candidate& c = grouped[p];
            struct statx sx;
            freeable[p] = privateBytes.at(groupedNames.data() + c.name, &sx).value_or(-1);
            // Its data stays under its other names: taking this one away frees nothing.
            if ((sx.stx_mask & STATX_NLINK) && sx.stx_nlink > 1) freeable[p] = 0;
            if (!S_ISREG(sx.stx_mode) || qint64(sx.stx_size) != c.size ||
                (c.ino && (sx.stx_ino != c.ino || makedev(sx.stx_dev_major, sx.stx_dev_minor) != dirDevs[c.dir])) ||
                qint64(sx.stx_mtime.tv_sec) * 1000000000LL + sx.stx_mtime.tv_nsec != c.mtimeNs)
                return;
            // With its birth: a copy deleted and written anew usually gets the same inode number.
            if (sx.stx_mask & STATX_BTIME) born[p] = int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
            present[p] = 1;
        };
        runsInFolders(
            std::move(all), [&](uint32_t p) { return walkOrder[p]; }, [&](uint32_t p) { return grouped[p].dir; },
            [&](int folder, std::span<const uint32_t> run, int) {
                const Platform::FolderPrivateBytes privateBytes(folder); // its file system asked once
                for (size_t q = 0; q < run.size() && !cancelledNow(); ++q)
                    measureOne(privateBytes, run[q]);
            });
        std::vector<uint32_t> folders;
        for (const Candidate& c : grouped)
            if (marked[c.dir] < 0) {
                marked[c.dir] = 0;
                folders.push_back(c.dir);
            }
        DupScan::parallelFor(folders.size(), threads, [&](size_t f) {
            if (!cancelledNow())
                marked[folders[f]] = DuplicateFinder::ProjectDetector::hasMarkers(dirs[folders[f]].c_str()) ? 1 : 0;
        });
    };
    std::jthread measuring;
    if (threads > 1)
        measuring = std::jthread(measure);
    else
        measure();

    // The copies' folders, apart from the walk's list of every folder; with their names they make the
    // urls, as the result is built (a list of the urls beforehand would add to its peak).
    std::string copyDirs;                                     // NUL-terminated, one after another
    std::vector<uint32_t> copyDirAt(dirs.size(), UINT32_MAX); // offset into copyDirs, by folder
    for (const Candidate& c : grouped)
        if (copyDirAt[c.dir] == UINT32_MAX) {
            copyDirAt[c.dir] = uint32_t(copyDirs.size());
            copyDirs.append(dirs[c.dir]);
            copyDirs.push_back('\0');
        }
    QByteArray path; // one buffer for every path's bytes
    auto urlOf = [&](const Candidate& c) {
        path.resize(0);
        path.append(copyDirs.data() + copyDirAt[c.dir]);
        if (!path.endsWith('/')) path.append('/');
        path.append(groupedNames.data() + c.name);
        return QFile::decodeName(path);
    };
    if (measuring.joinable()) measuring.join();
    if (stop || progress.isCancelled()) return {};
    // Their room goes to the result.
    std::vector<char>().swap(isEarly);
    std::vector<std::string>().swap(dirs);
    std::vector<uint32_t>().swap(walkOrder);
    // Whether each folder lies in a project, before the result is built: the memo goes first.
    std::vector<signed char> inProject(marked.size(), -1);
    {
        DuplicateFinder::ProjectDetector projects;
        for (size_t p = 0; p < grouped.size(); ++p) {
            const uint32_t dir = grouped[p].dir;
            if (present[p] && inProject[dir] < 0)
                inProject[dir] = projects.isProject(parentPath(urlOf(grouped[p])), marked[dir] == 1) ? 1 : 0;
        }
    }

    // The copies still there, range by range and oldest first (equal times keep the walk's order), and
    // the groups in the result's order, the most wasted first (equal: the order found): the result is
    // built in place, never sorted.
    struct Planned {
        qint64 wasted;
        uint32_t begin, end; // positions in `order`
        uint32_t range;      // also the order found
    };
    std::vector<uint32_t> order;
    std::vector<Planned> planned;
    order.reserve(grouped.size());
    planned.reserve(ranges.size());
    std::unordered_set<std::pair<uint64_t, uint64_t>, PairHash> shown; // the files of one range
    for (size_t k = 0; k < ranges.size(); ++k) {
        const size_t begin = order.size();
        shown.clear();
        for (size_t p = ranges[k].begin; p < ranges[k].end; ++p) {
            if (!present[p]) continue;
            // One file shown at a second place (a folder bound there) is one copy, at its first place.
            if (const Candidate& c = grouped[p]; c.ino) {
                if (!shown.insert({dirDevs[c.dir], c.ino}).second) continue;
            }
            order.push_back(uint32_t(p));
        }
        if (order.size() - begin < 2) {
            order.resize(begin);
            continue;
        }
        std::stable_sort(order.begin() + qsizetype(begin), order.end(),
                         [&](uint32_t a, uint32_t b) { return grouped[a].mtimeNs < grouped[b].mtimeNs; });
        qint64 wasted = 0;
        for (size_t q = begin + 1; q < order.size(); ++q)
            wasted += freeable[order[q]] >= 0 ? freeable[order[q]] : grouped[order[q]].size;
        planned.push_back({wasted, uint32_t(begin), uint32_t(order.size()), uint32_t(k)});
    }
    std::sort(planned.begin(), planned.end(), [](const Planned& a, const Planned& b) {
        return a.wasted != b.wasted ? a.wasted > b.wasted : a.range < b.range;
    });

    QList<DuplicateGroup> groups;
    groups.reserve(qsizetype(planned.size()));
    for (const Planned& plan : planned) {
        DuplicateGroup& g = groups.emplace_back();
        g.files.reserve(qsizetype(plan.end - plan.begin));
        g.size = grouped[order[plan.begin]].size;
        g.id = QString::number(g.size);
        g.id.reserve(g.id.size() + 65); // exactly: a result may hold tens of thousands
        g.id += u'-';
        g.id += DupScan::hex(keys[plan.range]);
        for (size_t q = plan.begin; q < plan.end; ++q) {
            const uint32_t p = order[q];
            const Candidate& c = grouped[p];
            DupFile& f = g.files.emplace_back();
            f.url = urlOf(c);
            f.modified = DupScan::modifiedDate(c.mtimeNs);
            f.size = c.size;
            if (freeable[p] >= 0) f.freeable = freeable[p];
            if (c.ino) f.identity = {dirDevs[c.dir], c.ino, born[p], c.mtimeNs};
            f.inProject = inProject[c.dir] == 1;
        }
    }
    return groups;
}
