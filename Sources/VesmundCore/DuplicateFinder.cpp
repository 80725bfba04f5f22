#include "DuplicateFinder.h"

#include "Platform/Packages.h"
#include "Platform/SystemPaths.h"
#include "Platform/TreeWalker.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <map>
#include <mutex>
#include <openssl/evp.h>
#include <thread>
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
    Digest d{};
    unsigned int len = 0;
    EVP_Digest(bytes.constData(), size_t(bytes.size()), d.data(), &len, EVP_sha256(), nullptr);
    return d;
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

std::optional<Digest> digestOpened(int fd, const struct stat& st, std::optional<qint64> limit,
                                   std::optional<qint64> expectedSize) {
    if (expectedSize && qint64(st.st_size) != *expectedSize) return std::nullopt;
    // Read-ahead pays off only for reads longer than the usual window.
    if (qint64(st.st_size) > 256 * 1024 && (!limit || *limit > 256 * 1024))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    constexpr qint64 chunk = 1 << 20;
    // Each thread's buffer grows to what its reads need, at most one chunk.
    thread_local std::vector<unsigned char> buffer;
    const qint64 need = std::min({chunk, limit.value_or(chunk), qint64(st.st_size) + 1});
    if (qint64(buffer.size()) < need) buffer.resize(size_t(std::max<qint64>(need, 4096)));
    // One context per thread and one fetched digest, started afresh for every file: a large tree
    // hashes tens of thousands of small files, where setting them up would cost more than the hashing.
    static EVP_MD* const sha = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                               EVP_MD_CTX_free);
    EVP_MD_CTX* const ctx = context.get();
    if (!sha || !ctx || EVP_DigestInit_ex2(ctx, sha, nullptr) != 1) return std::nullopt;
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
        EVP_DigestUpdate(ctx, buffer.data(), size_t(n));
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
    Digest d{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, d.data(), &len) != 1) return std::nullopt;
    return d;
}

int defaultThreads() {
    // The cores the process may run on, not the machine's: under "taskset -c 0" one thread.
    return std::clamp(Platform::usableCores(), 1, 16);
}

void parallelFor(size_t n, int threads, const std::function<void(size_t)>& body) {
    if (n == 0) return;
    const size_t workers = std::min(size_t(std::max(threads, 1)), n);
    if (workers <= 1) {
        for (size_t i = 0; i < n; ++i)
            body(i);
        return;
    }
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i = next++; i < n; i = next++)
            body(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (size_t t = 1; t < workers; ++t)
        pool.emplace_back(run);
    run();
    for (std::thread& t : pool)
        t.join();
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
struct KeptFolder {
    struct File {
        qint64 size;
        qint64 mtimeNs;
        uint32_t name; // offset into names
        uint32_t link; // index into links, or kNoLink
    };
    static constexpr uint32_t kNoLink = UINT32_MAX;
    std::vector<uint32_t> place;
    std::string path;
    std::string names; // NUL-terminated, one after another
    std::vector<File> files;
    std::vector<std::pair<uint64_t, uint64_t>> links;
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
    std::vector<KeptFolder> kept;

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
        if (!k) folder.data = k = new KeptFolder;
        uint32_t link = KeptFolder::kNoLink;
        if (e.st.st_nlink > 1) {
            link = uint32_t(k->links.size());
            k->links.emplace_back(uint64_t(e.st.st_dev), uint64_t(e.st.st_ino));
        }
        k->files.push_back({qint64(e.st.st_size),
                            qint64(e.st.st_mtim.tv_sec) * 1000000000LL + e.st.st_mtim.tv_nsec,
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
        k->files.shrink_to_fit();
        k->names.shrink_to_fit();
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
        kept.push_back(std::move(*k));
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
};

} // namespace

bool walkFiles(const QString& folder, ScanProgress& progress, const WantedFile& wanted, const TakeFile& file,
               const std::function<void()>& opened, size_t limit) {
    const QString root = standardizedPath(folder);
    if (!root.startsWith(u'/')) return false;
    const std::string rootBytes = QFile::encodeName(root).toStdString();
    // A linked folder is walked, as the user picked it.
    const int fd = Platform::openFolderPath(AT_FDCWD, rootBytes, true);
    if (fd < 0) return false;
    ::close(fd);
    if (opened) opened();
    FileCollector collector(wanted, progress, limit);
    Platform::WalkOptions options;
    options.progress = &progress;
    options.followRoot = true;
    Platform::walkTree(AT_FDCWD, rootBytes, collector, options);
    std::vector<KeptFolder>& kept = collector.kept;
    std::sort(kept.begin(), kept.end(),
              [](const KeptFolder& a, const KeptFolder& b) { return a.place < b.place; });
    for (KeptFolder& k : kept) {
        for (const KeptFolder::File& f : k.files) {
            FileFacts facts;
            facts.size = f.size;
            facts.mtimeNs = f.mtimeNs;
            if (f.link != KeptFolder::kNoLink) {
                facts.severalLinks = true;
                facts.dev = k.links[f.link].first;
                facts.ino = k.links[f.link].second;
            }
            if (!file(k.path, k.names.data() + f.name, facts)) return true;
        }
        k = KeptFolder(); // handed on: its memory goes back at once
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
std::function<void()>& collectedHook() {
    static std::function<void()> hook;
    return hook;
}
} // namespace

void setCollectedHook(std::function<void()> hook) {
    collectedHook() = std::move(hook);
}

void collected() {
    if (collectedHook()) collectedHook()();
}

} // namespace DupScan

// MARK: Identical files

std::optional<QString> DuplicateFinder::hash(const QString& url, std::optional<qint64> limit) {
    const auto d = DupScan::digestFile(QFile::encodeName(url), limit);
    if (!d) return std::nullopt;
    return DupScan::hex(*d);
}

DuplicateFinder::ProjectDetector::ProjectDetector() : home_(standardizedPath(Platform::homePath())) {}

bool DuplicateFinder::ProjectDetector::isProject(const QString& path) {
    if (path.size() < 2 || path == home_) return false;
    const auto memo = cache_.constFind(path);
    if (memo != cache_.constEnd()) return *memo;
    static const QStringList markers = {QStringLiteral(".git"),         QStringLiteral("node_modules"),
                                        QStringLiteral("package.json"), QStringLiteral("Package.swift"),
                                        QStringLiteral("Cargo.toml"),   QStringLiteral(".xcodeproj")};
    bool answer = false;
    for (const QString& name : directoryEntries(path).value_or(QStringList()))
        if (markers.contains(name) || name.endsWith(QLatin1String(".xcodeproj"))) {
            answer = true;
            break;
        }
    if (!answer) answer = isProject(parentPath(path));
    cache_.insert(path, answer);
    return answer;
}

namespace {

constexpr qint64 kPrefixBytes = 4096;
constexpr qint64 kHeadBytes = 65536;

// One file taken in the walk; paths are kept as folder + name to save memory on large trees.
struct Candidate {
    qint64 size;
    qint64 mtimeNs;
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

} // namespace

QList<DuplicateGroup> DuplicateFinder::find(const QString& folder, qint64 minSize, ScanProgress& progress) {
    return find(folder, minSize, progress, DupScan::defaultThreads());
}

QList<DuplicateGroup> DuplicateFinder::find(const QString& folder, qint64 minSize, ScanProgress& progress,
                                            int threads) {
    // Collecting: every regular file of at least minSize, each inode once.
    std::deque<Candidate> files; // grows without copying on large trees
    std::vector<std::string> dirs;
    std::string names;
    std::unordered_set<std::pair<uint64_t, uint64_t>, PairHash> seen;
    bool cancelled = false;
    bool dirDecodable = true;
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
            if (dirs.empty() || dirs.back() != dir) {
                dirs.push_back(dir);
                dirDecodable = DupScan::isDecodable(dir);
            }
            const size_t nameLength = std::strlen(name);
            // A name that is not valid UTF-8 is measured but never offered: its text could name another file.
            if (!dirDecodable || !DupScan::isDecodable(name, nameLength)) return true;
            files.push_back({size, st.mtimeNs, uint32_t(dirs.size() - 1), uint32_t(names.size())});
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
    auto pathOf = [&](uint32_t i) {
        const std::string& dir = dirs[files[i].dir];
        QByteArray path;
        path.reserve(qsizetype(dir.size() + 64));
        path.append(dir.data(), qsizetype(dir.size()));
        if (!path.endsWith('/')) path.append('/');
        path.append(names.data() + files[i].name);
        return path;
    };

    // Size buckets: candidates ordered by size, runs of two or more, in the order each size first
    // appears in the walk.
    std::vector<uint32_t> members(files.size());
    std::vector<Range> ranges;
    {
        for (uint32_t i = 0; i < members.size(); ++i)
            members[i] = i;
        std::stable_sort(members.begin(), members.end(),
                         [&](uint32_t a, uint32_t b) { return files[a].size < files[b].size; });
        for (size_t b = 0; b < members.size();) {
            size_t e = b + 1;
            while (e < members.size() && files[members[e]].size == files[members[b]].size)
                ++e;
            if (e - b >= 2) ranges.push_back({b, e});
            b = e;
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

    // Hashes only what can still match. The short steps go folder by folder: a task takes a run of
    // one folder's files in walk order and opens them by name from that folder, so the path is not
    // walked again for every file. The full step takes the largest files first, so that one long
    // file does not start last.
    std::atomic<bool> stop{false};
    auto cancelledNow = [&] {
        if (stop.load(std::memory_order_relaxed)) return true;
        if (!progress.isCancelled()) return false;
        stop = true;
        return true;
    };
    auto hashInFolders = [&](std::vector<size_t> positions, qint64 limit,
                             std::vector<std::optional<DupScan::Digest>>& keys) {
        std::sort(positions.begin(), positions.end(), [&](size_t a, size_t b) { return members[a] < members[b]; });
        constexpr size_t kRun = 64; // files per task: a folder of thousands still spreads over the pool
        std::vector<size_t> runs;
        for (size_t p = 0; p < positions.size(); ++p)
            if (p == 0 || p - runs.back() == kRun ||
                files[members[positions[p]]].dir != files[members[positions[p - 1]]].dir)
                runs.push_back(p);
        DupScan::parallelFor(runs.size(), threads, [&](size_t r) {
            if (cancelledNow()) return;
            const size_t end = r + 1 < runs.size() ? runs[r + 1] : positions.size();
            const int folder = Platform::openFolderPath(AT_FDCWD, dirs[files[members[positions[runs[r]]]].dir], true);
            if (folder < 0) return; // its files match nothing
            for (size_t q = runs[r]; q < end && !cancelledNow(); ++q) {
                const Candidate& c = files[members[positions[q]]];
                struct stat st;
                const int fd = DupScan::openRegularAt(folder, names.data() + c.name, &st);
                if (fd < 0) continue;
                keys[positions[q]] = DupScan::digestOpened(fd, st, limit, c.size);
                ::close(fd);
            }
            ::close(folder);
        });
    };
    auto hashWhole = [&](std::vector<size_t> positions, std::vector<std::optional<DupScan::Digest>>& keys) {
        std::stable_sort(positions.begin(), positions.end(),
                         [&](size_t a, size_t b) { return files[members[a]].size > files[members[b]].size; });
        DupScan::parallelFor(positions.size(), threads, [&](size_t k) {
            if (cancelledNow()) return;
            const uint32_t i = members[positions[k]];
            keys[positions[k]] = DupScan::digestFile(pathOf(i), std::nullopt, files[i].size);
        });
    };
    // The positions of the ranges whose files are longer than `length`.
    auto longerThan = [&](qint64 length) {
        std::vector<size_t> out;
        for (const Range& r : ranges)
            if (files[members[r.begin]].size > length)
                for (size_t p = r.begin; p < r.end; ++p)
                    out.push_back(p);
        return out;
    };
    // Files up to a step's length were read whole there and keep that digest as their key.
    auto upTo = [&](qint64 length) {
        return [&, length](const Range& r) { return files[members[r.begin]].size <= length; };
    };

    std::vector<DupScan::Digest> keys(ranges.size());
    {
        // The first few KiB tell most files of one size apart.
        std::vector<std::optional<DupScan::Digest>> prefix(members.size());
        hashInFolders(longerThan(-1), kPrefixBytes, prefix);
        if (stop || progress.isCancelled()) return {};
        splitByKey(members, ranges, keys, prefix, [](const Range&) { return false; });
    }
    {
        std::vector<std::optional<DupScan::Digest>> head(members.size());
        hashInFolders(longerThan(kPrefixBytes), kHeadBytes, head);
        if (stop || progress.isCancelled()) return {};
        splitByKey(members, ranges, keys, head, upTo(kPrefixBytes));
    }
    {
        std::vector<std::optional<DupScan::Digest>> full(members.size());
        hashWhole(longerThan(kHeadBytes), full);
        if (stop || progress.isCancelled()) return {};
        splitByKey(members, ranges, keys, full, upTo(kHeadBytes));
    }

    ::malloc_trim(0); // the hashing threads' buffers and tables, before the result is built
    DuplicateFinder::ProjectDetector projects;
    QList<DuplicateGroup> groups;
    groups.reserve(qsizetype(ranges.size()));
    for (size_t k = 0; k < ranges.size(); ++k) {
        const Range& r = ranges[k];
        std::vector<uint32_t> group(members.begin() + qsizetype(r.begin), members.begin() + qsizetype(r.end));
        // Oldest first; equal times keep the walk's order.
        std::stable_sort(group.begin(), group.end(),
                         [&](uint32_t a, uint32_t b) { return files[a].mtimeNs < files[b].mtimeNs; });
        DuplicateGroup g;
        g.files.reserve(qsizetype(group.size()));
        g.size = files[group.front()].size;
        g.id = QString::number(g.size);
        g.id.reserve(g.id.size() + 65); // exactly: a result may hold tens of thousands
        g.id += u'-';
        g.id += DupScan::hex(keys[k]);
        for (uint32_t i : group) {
            const Candidate& c = files[i];
            DupFile f;
            f.url = QFile::decodeName(pathOf(i));
            f.modified = DupScan::modifiedDate(c.mtimeNs);
            f.size = c.size;
            f.freeable = privateSize(f.url);
            f.inProject = projects.isProject(parentPath(f.url));
            g.files.push_back(std::move(f));
        }
        groups.push_back(std::move(g));
    }
    std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
        return a.wasted() > b.wasted();
    });
    return groups;
}
