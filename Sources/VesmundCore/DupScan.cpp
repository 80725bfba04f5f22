#include "DupScan.h"

#include "Platform/FileFlags.h"
#include "Platform/Packages.h"
#include "Platform/SystemPaths.h"
#include "Platform/TreeWalker.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace DupScan {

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

} // namespace DupScan
