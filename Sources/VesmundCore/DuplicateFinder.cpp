// The identical-file search (DuplicateFinder::find) runs these stages in order, each dearer per file
// than the one before and each on fewer files:
//   collect          walks the tree in parallel (DupScan::walkFiles). Keeps one Candidate per file of at
//                    least the minimum size (size, time, inode, folder, name: a few dozen bytes), each
//                    hard-linked file once. The walk's own records live in mapped pages until handed on;
//                    what its threads freed is trimmed back before any reading starts.
//   bucketBySize     ranges of candidates of one size, two or more; the rest drop out here.
//   startReading     three read buffers per thread; with threads to share, files more than 4 MiB past
//                    the head go to a reader of their own that runs beside the next stages.
//   firstBytes       the first 4 KiB, then the first 64 KiB, read in batches folder by folder: each
//                    file keyed by a quick key (or its digest when read whole); ranges split by key.
//   wholeFiles       the rest of each file: a few files read side by side, many or long ones one by one.
//   exactCheck       files that only a quick key joined are compared byte by byte.
//   keepGroupedOnly  the files still in groups are copied apart; the walk's records, names and the
//                    read buffers go.
//   lookAgain        every copy looked at once more (still the file compared, what it frees, its
//                    birth), and its folder for a project's marker; the walk's folder list goes.
//   markProjects     whether each copy's folder lies in a project.
//   groups           copies still there, the one that stays first (DupScan::keptFirst); groups the most
//                    wasteful first. Built in place: the result is the last large allocation.
// The peak is the collect stage's candidates and folder list, plus one key per candidate during a
// reading stage; a cancelled search returns nothing from any stage.

#include "DuplicateFinder.h"

#include "DupScan.h"
#include "DuplicateFinderTesting.h"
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

// Past the head, a few files of one size are read side by side (see wholeFiles), unless they are long
// and threads can share them.
constexpr size_t kMaxSideBySide = 16;       // files open at once in one task
constexpr qint64 kSideBySideSpan = 4 << 20; // longer ranges go file by file when threads share them
// A read buffer: one piece and a little more.
constexpr size_t kBuffer = size_t(DupScan::kReadPiece) + 64;

// How a file longer than the head is read to its end.
enum class Way : unsigned char { together, digest, quick };
struct ReadTask {
    qint64 cost; // roughly: hashing costs about four times what reading and comparing do
    Way way;
    size_t begin, end;     // positions: files read together, or the one file
    bool lonesToo = false; // together: other files of their range are read in other tasks
};

// What the reader of long files (startReading) finds of each of them.
struct Early {
    std::optional<DupScan::Digest> prefix, head, full; // quick keys of the prefix and the head; digest
};

// One search for identical files, its stages run in order by DuplicateFinder::find. Each stage leaves
// what the next one needs in the fields below and frees what no later stage reads.
class IdenticalFiles {
  public:
    IdenticalFiles(ScanProgress& progress, int threads)
        : progress_(progress), threads_(threads), workers_(std::max(threads, 1)) {}

    bool collect(const QString& folder, qint64 minSize);
    void bucketBySize();
    void startReading();
    bool firstBytes();
    bool wholeFiles();
    bool exactCheck();
    void keepGroupedOnly();
    bool lookAgain();
    void markProjects();
    QList<DuplicateGroup> groups();

  private:
    QByteArray pathOf(const Candidate& c) const;
    qint64 sizeOf(const Range& r) const { return files_[members_[r.begin]].size; }
    bool cancelledNow();
    unsigned char* bufferOf(int worker, int which) const {
        return buffers_.get() + (size_t(worker) * 3 + size_t(which)) * kBuffer;
    }
    Early& recordOf(uint32_t i) { return early_.find(i)->second; }
    using InFolderRun = std::function<void(int folder, std::span<const uint32_t> positions, int worker)>;
    template <typename WalkOrder, typename DirOf>
    void runsInFolders(std::vector<uint32_t> positions, const WalkOrder& walkOrder, const DirOf& dirOf,
                       const InFolderRun& run);
    int openMeasured(uint32_t i);
    void readLongFiles();
    std::vector<std::optional<DupScan::Digest>> step(qint64 from, qint64 limit);
    std::function<bool(const Range&)> upTo(qint64 length) const {
        return [this, length](const Range& r) { return sizeOf(r) <= length; };
    }
    void readToTheEnd(std::vector<ReadTask> tasks, std::vector<std::optional<DupScan::Digest>>& out);
    void measure();
    QString urlOf(const Candidate& c);

    ScanProgress& progress_;
    const int threads_;
    const int workers_;
    std::atomic<bool> stop_{false};

    // collect: one record per file, paths as folder + name.
    std::deque<Candidate> files_; // grows without copying on large trees
    std::vector<std::string> dirs_;
    std::vector<uint64_t> dirDevs_; // of each folder entry: a file of another device starts another
    std::string names_;
    LookAlikes lookAlikes_;

    // bucketBySize and the reading stages: the candidates that may still match.
    std::vector<uint32_t> members_;
    std::vector<Range> ranges_;
    std::vector<DupScan::Digest> keys_; // of each range
    std::unique_ptr<unsigned char[]> buffers_;

    // startReading: long files read beside the short steps.
    std::unordered_map<uint32_t, Early> early_; // by candidate; its entries made before the reading starts
    std::vector<uint32_t> earlyFiles_;
    std::promise<void> earlyHeadsPromise_;
    std::future<void> earlyHeads_;
    std::vector<char> isEarly_;
    std::vector<char> checkLater_; // by candidate: keyed by a quick key, to be compared exactly

    // keepGroupedOnly and after: only the files in groups.
    std::vector<Candidate> grouped_;
    std::string groupedNames_;
    std::vector<uint32_t> walkOrder_; // of each grouped file
    std::vector<qint64> freeable_;    // -1: unknown
    std::vector<int64_t> born_;       // 0 where the file system keeps none
    std::vector<char> present_;
    std::vector<signed char> marked_;
    std::string copyDirs_;            // NUL-terminated, one after another
    std::vector<uint32_t> copyDirAt_; // offset into copyDirs, by folder
    QByteArray path_;                 // one buffer for every path's bytes
    std::vector<signed char> inProject_;

    // Last, so that they are joined on every way out of the search, before what they use goes.
    std::jthread measuring_;
    std::jthread earlyReader_;
};

// Collecting: every regular file of at least minSize, each inode once. False when the folder cannot
// be walked or the search was cancelled.
bool IdenticalFiles::collect(const QString& folder, qint64 minSize) {
    std::unordered_set<std::pair<uint64_t, uint64_t>, PairHash> seen;
    bool cancelled = false;
    bool dirAlone = true;
    const bool walked = DupScan::walkFiles(
        folder, progress_,
        [&](const char*, const struct stat& st) {
            if (qint64(st.st_size) < minSize || isDataless(st)) return false;
            // A file with one link is met once: counted while the walk goes on.
            if (st.st_nlink <= 1) progress_.add(1, qint64(st.st_size));
            return true;
        },
        [&](const std::string& dir, const char* name, const DupScan::FileFacts& st) {
            if (progress_.isCancelled()) {
                cancelled = true;
                return false;
            }
            const qint64 size = st.size;
            if (st.severalLinks) {
                if (!seen.emplace(st.dev, st.ino).second) return true;
                progress_.add(1, size);
            }
            // The walk gives one folder's files one after another.
            if (dirs_.empty() || dirs_.back() != dir || (st.ino && dirDevs_.back() != st.dev)) {
                dirs_.push_back(dir);
                dirDevs_.push_back(st.dev);
                dirAlone = !lookAlikes_.showsLikeAnother(QByteArray::fromStdString(dir));
            }
            const size_t nameLength = std::strlen(name);
            // A name that is not valid UTF-8 is offered, shown with the replacement mark; one that shows
            // like another entry of its folder is measured but never offered: no text could tell them apart.
            if (!dirAlone ||
                lookAlikes_.showsLikeAnother(QByteArray::fromRawData(dir.data(), qsizetype(dir.size())),
                                             QByteArray::fromRawData(name, qsizetype(nameLength))))
                return true;
            files_.push_back({size, st.mtimeNs, st.ino, uint32_t(dirs_.size() - 1), uint32_t(names_.size())});
            names_.append(name, nameLength + 1);
            return true;
        },
        [&] { progress_.setPhase(QStringLiteral("Ищу файлы…")); });
    if (!walked || cancelled || progress_.isCancelled()) return false;
    seen = {};
    // The walk's threads kept their folders in arenas of their own; what they freed goes back now,
    // before the hashing threads take arenas of theirs.
    ::malloc_trim(0);
    DupScan::collected();
    return true;
}

QByteArray IdenticalFiles::pathOf(const Candidate& c) const {
    const std::string& dir = dirs_[c.dir];
    QByteArray path;
    path.reserve(qsizetype(dir.size() + 64));
    path.append(dir.data(), qsizetype(dir.size()));
    if (!path.endsWith('/')) path.append('/');
    path.append(names_.data() + c.name);
    return path;
}

// Size buckets: candidates ordered by size, runs of two or more, in the order each size first appears
// in the walk.
void IdenticalFiles::bucketBySize() {
    progress_.setPhase(QStringLiteral("Сравниваю содержимое…"));
    members_.resize(files_.size());
    {
        // Sizes beside their files: sorting through the records costs more than the copy.
        std::vector<std::pair<qint64, uint32_t>> bySize(files_.size());
        for (uint32_t i = 0; i < bySize.size(); ++i)
            bySize[i] = {files_[i].size, i};
        std::sort(bySize.begin(), bySize.end()); // by size, then walk order
        for (size_t b = 0; b < bySize.size();) {
            size_t e = b + 1;
            while (e < bySize.size() && bySize[e].first == bySize[b].first)
                ++e;
            if (e - b >= 2) ranges_.push_back({b, e});
            b = e;
        }
        for (size_t p = 0; p < bySize.size(); ++p)
            members_[p] = bySize[p].second;
    }
    std::sort(ranges_.begin(), ranges_.end(),
              [&](const Range& x, const Range& y) { return members_[x.begin] < members_[y.begin]; });
    std::vector<uint32_t> ordered;
    for (Range& r : ranges_) {
        const size_t at = ordered.size();
        ordered.insert(ordered.end(), members_.begin() + qsizetype(r.begin), members_.begin() + qsizetype(r.end));
        r = {at, ordered.size()};
    }
    members_ = std::move(ordered);
}

bool IdenticalFiles::cancelledNow() {
    if (stop_.load(std::memory_order_relaxed)) return true;
    if (!progress_.isCancelled()) return false;
    stop_ = true;
    return true;
}

// Runs `run` for the files at the given positions folder by folder: a task takes a run of one folder's
// files in walk order and opens them by name from that folder, so the path is not walked again for
// every file. `walkOrder(position)` is the file's place in the walk, `dirOf(position)` its folder.
template <typename WalkOrder, typename DirOf>
void IdenticalFiles::runsInFolders(std::vector<uint32_t> positions, const WalkOrder& walkOrder, const DirOf& dirOf,
                                   const InFolderRun& run) {
    std::sort(positions.begin(), positions.end(), [&](uint32_t a, uint32_t b) { return walkOrder(a) < walkOrder(b); });
    constexpr size_t kRun = 64; // files per task: a folder of thousands still spreads over the pool
    std::vector<size_t> runs;
    for (size_t p = 0; p < positions.size(); ++p)
        if (p == 0 || p - runs.back() == kRun || dirOf(positions[p]) != dirOf(positions[p - 1])) runs.push_back(p);
    DupScan::parallelForWorkers(runs.size(), threads_, [&](size_t r, int worker) {
        if (cancelledNow()) return;
        const size_t end = r + 1 < runs.size() ? runs[r + 1] : positions.size();
        const int folder = Platform::openFolderPath(AT_FDCWD, dirs_[dirOf(positions[runs[r]])], true);
        if (folder < 0) return; // its files match nothing
        run(folder, std::span<const uint32_t>(positions).subspan(runs[r], end - runs[r]), worker);
        ::close(folder);
    });
}

// Opens a candidate by its path, as long as it still has its measured size.
int IdenticalFiles::openMeasured(uint32_t i) {
    struct stat st;
    const int fd = DupScan::openRegular(pathOf(files_[i]), &st);
    if (fd >= 0 && qint64(st.st_size) != files_[i].size) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A piece handed to a key or a digest.
template <typename Key> auto adding(Key& key) {
    return [&key](const unsigned char* bytes, size_t n) {
        key.add(bytes, n);
        return true;
    };
}

// Three read buffers for each thread, taken for this search alone. Long files of one size are read
// beside the short steps of all the others, when threads can share the work: one long file's digest
// takes longer than those steps together, and it may start as soon as the heads of its size agree.
// Their heads are read first; only files whose 64 KiB head another file of their size shares are read
// to the end.
void IdenticalFiles::startReading() {
    buffers_.reset(new unsigned char[size_t(workers_) * 3 * kBuffer]);
    if (threads_ > 1)
        for (const Range& r : ranges_)
            if (sizeOf(r) - kHeadBytes > kSideBySideSpan)
                for (size_t p = r.begin; p < r.end; ++p) {
                    earlyFiles_.push_back(members_[p]);
                    early_[members_[p]];
                }
    // The table itself never changes once the reading starts: threads only look entries up.
    earlyHeads_ = earlyHeadsPromise_.get_future();
    isEarly_.assign(earlyFiles_.empty() ? 0 : files_.size(), 0);
    for (const uint32_t i : earlyFiles_)
        isEarly_[i] = 1;
    if (earlyFiles_.empty())
        earlyHeadsPromise_.set_value();
    else
        earlyReader_ = std::jthread([this] { readLongFiles(); });
    keys_.resize(ranges_.size());
}

// On a thread of its own: the heads of the long files, then those that still have a copy to the end.
void IdenticalFiles::readLongFiles() {
    // One piece for the heads; for the long reads three for each thread they take, made then.
    std::unique_ptr<unsigned char[]> own(new unsigned char[kBuffer]);
    for (const uint32_t i : earlyFiles_) {
        if (cancelledNow()) break;
        const int fd = openMeasured(i);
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
    earlyHeadsPromise_.set_value();
    // Files whose size and head another file shares are read two by two, side by side from their
    // start, each pair on a thread: one digest serves both files of a pair when they are copies, and the
    // copies of one long file are not all read on one thread. The longest first.
    std::map<std::pair<qint64, DupScan::Digest>, std::vector<uint32_t>> sharing;
    for (const uint32_t i : earlyFiles_)
        if (recordOf(i).head) sharing[{files_[i].size, *recordOf(i).head}].push_back(i);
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
        return (files_[task.files.front()].size - kHeadBytes) * qint64(3 + task.files.size());
    };
    auto dearestFirst = [&] {
        std::stable_sort(tasks.begin(), tasks.end(), [&](const Task& a, const Task& b) { return cost(a) > cost(b); });
    };
    dearestFirst();
    // While cores are spare, the dearest pair of very long files goes as two files on threads of their
    // own, each to its own digest: the search waits for its longest task, and one file read and
    // digested ends well before a pair read side by side, at the cost of one digest more. Shorter pairs
    // end within the rest of the search anyway.
    constexpr qint64 kPairApartFrom = 32 << 20;
    while (!tasks.empty() && tasks.size() < size_t(threads_) && tasks.front().files.size() == 2 &&
           files_[tasks.front().files.front()].size >= kPairApartFrom) {
        tasks.push_back({{tasks.front().files[1]}, true});
        tasks.front().files.pop_back();
        tasks.front().shared = true;
        dearestFirst();
    }
    own.reset();
    if (!tasks.empty()) own.reset(new unsigned char[std::min(size_t(workers_), tasks.size()) * 3 * kBuffer]);
    DupScan::parallelForWorkers(tasks.size(), threads_, [&](size_t t, int worker) {
        if (cancelledNow()) return;
        const std::vector<uint32_t>& task = tasks[t].files;
        const qint64 size = files_[task.front()].size;
        unsigned char* const buffer = own.get() + size_t(worker) * 3 * kBuffer;
        if (task.size() > 1) {
            std::vector<int> fds;
            for (const uint32_t i : task)
                fds.push_back(openMeasured(i));
            readSideBySide(std::move(fds), size, buffer, tasks[t].shared, [this] { return cancelledNow(); },
                           [&](size_t f, const DupScan::Digest& digest) { recordOf(task[f]).full = digest; });
            return;
        }
        const uint32_t i = task.front();
        const int fd = openMeasured(i);
        if (fd < 0) return;
        DupScan::Sha256 sha;
        if (DupScan::readSpan(fd, 0, size, true, buffer, adding(sha))) recordOf(i).full = sha.finish();
        ::close(fd);
    });
}

// A short step reads the files longer than `from` (all at 0) up to `limit`: a file no longer is read
// whole, from its start, and keyed by its SHA-256 digest; a longer one is keyed by the quick key of its
// bytes [from, limit), going on from its range's quick key of the bytes before. Equal quick keys mean
// equal bytes so far, almost always: the files they leave together are compared exactly once they are
// read to their end.
std::vector<std::optional<DupScan::Digest>> IdenticalFiles::step(qint64 from, qint64 limit) {
    std::vector<std::optional<DupScan::Digest>> out(members_.size());
    std::vector<uint32_t> positions; // a 32-bit index per file: the step's peak holds one for each
    std::vector<uint32_t> rangeAt(from > 0 ? members_.size() : 0);
    std::vector<size_t> readEarly;
    for (size_t k = 0; k < ranges_.size(); ++k)
        if (from == 0 || sizeOf(ranges_[k]) > from)
            for (size_t p = ranges_[k].begin; p < ranges_[k].end; ++p) {
                if (!isEarly_.empty() && isEarly_[members_[p]]) {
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
    std::vector<std::unique_ptr<Platform::BatchReader>> readers(static_cast<size_t>(workers_));
    runsInFolders(
        std::move(positions), [&](uint32_t p) { return members_[p]; },
        [&](uint32_t p) { return files_[members_[p]].dir; },
        [&](int folder, std::span<const uint32_t> run, int worker) {
            auto& reader = readers[size_t(worker)]; // made on the thread that uses it
            if (!reader) reader = std::make_unique<Platform::BatchReader>();
            Platform::SpanRead reads[32];
            for (size_t at = 0; at < run.size() && !cancelledNow(); at += perBatch) {
                const size_t n = std::min(perBatch, run.size() - at);
                for (size_t q = 0; q < n; ++q) {
                    const Candidate& c = files_[members_[run[at + q]]];
                    const bool whole = c.size <= limit;
                    const qint64 start = whole ? 0 : from, to = std::min(c.size, limit);
                    reads[q] = {folder, names_.data() + c.name, start, uint32_t(to - start), whole,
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
                        QuickKey key = from > 0 ? QuickKey(keys_[rangeAt[p]]) : QuickKey();
                        key.add(r.into, r.length);
                        out[p] = key.finish();
                    }
                }
            }
        });
    earlyHeads_.wait();
    for (const size_t p : readEarly)
        out[p] = from == 0 ? recordOf(members_[p]).prefix : recordOf(members_[p]).head;
    return out;
}

// The first few KiB tell most files of one size apart; then the first 64 KiB.
bool IdenticalFiles::firstBytes() {
    {
        const auto prefix = step(0, kPrefixBytes);
        if (stop_ || progress_.isCancelled()) return false;
        splitByKey(members_, ranges_, keys_, prefix, [](const Range&) { return false; });
    }
    DupScan::firstStepDone();
    {
        const auto head = step(kPrefixBytes, kHeadBytes);
        if (stop_ || progress_.isCancelled()) return false;
        splitByKey(members_, ranges_, keys_, head, upTo(kPrefixBytes));
    }
    return true;
}

void IdenticalFiles::readToTheEnd(std::vector<ReadTask> tasks, std::vector<std::optional<DupScan::Digest>>& out) {
    std::vector<uint32_t> rangeAt(members_.size());
    for (size_t k = 0; k < ranges_.size(); ++k)
        for (size_t p = ranges_[k].begin; p < ranges_[k].end; ++p)
            rangeAt[p] = uint32_t(k);
    // The dearest first, so that one long file does not start last.
    std::stable_sort(tasks.begin(), tasks.end(), [](const ReadTask& a, const ReadTask& b) { return a.cost > b.cost; });
    DupScan::parallelForWorkers(tasks.size(), threads_, [&](size_t t, int worker) {
        if (cancelledNow()) return;
        const ReadTask& task = tasks[t];
        if (task.way == Way::together) {
            std::vector<int> fds;
            for (size_t p = task.begin; p < task.end; ++p)
                fds.push_back(openMeasured(members_[p]));
            readSideBySide(std::move(fds), files_[members_[task.begin]].size, bufferOf(worker, 0), task.lonesToo,
                           [this] { return cancelledNow(); },
                           [&](size_t f, const DupScan::Digest& digest) { out[task.begin + f] = digest; });
            return;
        }
        const size_t p = task.begin;
        const int fd = openMeasured(members_[p]);
        if (fd < 0) return;
        const qint64 size = files_[members_[p]].size;
        if (task.way == Way::digest) {
            DupScan::Sha256 sha;
            if (DupScan::readSpan(fd, 0, size, true, bufferOf(worker, 0), adding(sha))) out[p] = sha.finish();
        } else {
            QuickKey key(keys_[rangeAt[p]]);
            if (DupScan::readSpan(fd, kHeadBytes, size, true, bufferOf(worker, 0), adding(key)))
                out[p] = key.finish();
        }
        ::close(fd);
    });
}

// Files longer than the head are read to their end, in one of three ways. A range of a few files is
// read side by side from the start, piece by piece (readSideBySide): every byte is compared and one
// digest serves all the copies of one content. A range of many files or, when threads can share it, of
// long ones goes file by file: a long file gets its digest from its start; a shorter one the quick key
// of its bytes past the head, and those still alike are compared exactly after (exactCheck).
bool IdenticalFiles::wholeFiles() {
    std::vector<ReadTask> tasks;
    for (size_t k = 0; k < ranges_.size(); ++k) {
        const Range& r = ranges_[k];
        const qint64 size = sizeOf(r);
        if (size <= kHeadBytes) continue;
        if (!isEarly_.empty() && isEarly_[members_[r.begin]]) continue; // being read already
        const size_t count = r.end - r.begin;
        const bool longOnes = size - kHeadBytes > kSideBySideSpan;
        if (count <= kMaxSideBySide && (threads_ <= 1 || !longOnes)) {
            tasks.push_back({size * qint64(3 + count), Way::together, r.begin, r.end});
            continue;
        }
        if (!longOnes && checkLater_.empty()) checkLater_.resize(files_.size(), 0);
        for (size_t p = r.begin; p < r.end; ++p) {
            tasks.push_back(longOnes ? ReadTask{size * 4, Way::digest, p, p + 1}
                                     : ReadTask{size - kHeadBytes, Way::quick, p, p + 1});
            if (!longOnes) checkLater_[members_[p]] = 1;
        }
    }
    std::vector<std::optional<DupScan::Digest>> full(members_.size());
    readToTheEnd(std::move(tasks), full);
    if (earlyReader_.joinable()) earlyReader_.join();
    for (size_t p = 0; p < members_.size(); ++p)
        if (!isEarly_.empty() && isEarly_[members_[p]]) full[p] = recordOf(members_[p]).full;
    if (stop_ || progress_.isCancelled()) return false;
    splitByKey(members_, ranges_, keys_, full, upTo(kHeadBytes));
    return true;
}

// Files that only quick keys told apart past the head: those still alike are compared exactly, side by
// side, a range of many files in parts that each tell every file's digest.
bool IdenticalFiles::exactCheck() {
    if (checkLater_.empty()) return true;
    auto checked = [&](const Range& r) { return !checkLater_[members_[r.begin]]; };
    std::vector<ReadTask> tasks;
    for (const Range& r : ranges_) {
        if (checked(r)) continue;
        const bool parts = r.end - r.begin > kMaxSideBySide;
        for (size_t p = r.begin; p < r.end; p += kMaxSideBySide) {
            const size_t end = std::min(r.end, p + kMaxSideBySide);
            tasks.push_back({sizeOf(r) * qint64(3 + end - p), Way::together, p, end, parts});
        }
    }
    std::vector<std::optional<DupScan::Digest>> exact(members_.size());
    readToTheEnd(std::move(tasks), exact);
    if (stop_ || progress_.isCancelled()) return false;
    splitByKey(members_, ranges_, keys_, exact, checked);
    std::vector<char>().swap(checkLater_);
    return true;
}

// From here only the files in groups count (members lists them, range by range): they are kept apart
// and the walk's records go.
void IdenticalFiles::keepGroupedOnly() {
    // Held until the result is built: no room to spare.
    ranges_.shrink_to_fit();
    keys_.shrink_to_fit();
    buffers_.reset();
    DupScan::compared();

    grouped_.reserve(members_.size());
    walkOrder_.reserve(members_.size());
    for (const uint32_t i : members_) {
        Candidate c = files_[i];
        const char* name = names_.data() + c.name;
        c.name = uint32_t(groupedNames_.size());
        groupedNames_.append(name, std::strlen(name) + 1);
        grouped_.push_back(c);
        walkOrder_.push_back(i);
    }
    groupedNames_.shrink_to_fit();
    std::deque<Candidate>().swap(files_);
    std::string().swap(names_);
    std::vector<uint32_t>().swap(members_);
    ::malloc_trim(0); // what they held goes back before the result is built
}

// Each copy once more, folder by folder: what it frees, its birth, and whether it is still the file
// compared (a regular file of its size, the same inode where one was kept, not written since the walk
// looked at it: a write while or after it was read leaves other bytes than those compared); and whether
// their folders hold a project's marker themselves.
void IdenticalFiles::measure() {
    std::vector<uint32_t> all(grouped_.size());
    for (uint32_t p = 0; p < all.size(); ++p)
        all[p] = p;
    auto measureOne = [&](const Platform::FolderPrivateBytes& privateBytes, size_t p) {
        const Candidate& c = grouped_[p];
        struct statx sx;
        freeable_[p] = privateBytes.at(groupedNames_.data() + c.name, &sx).value_or(-1);
        // Its data stays under its other names: taking this one away frees nothing.
        if ((sx.stx_mask & STATX_NLINK) && sx.stx_nlink > 1) freeable_[p] = 0;
        if (!S_ISREG(sx.stx_mode) || qint64(sx.stx_size) != c.size ||
            (c.ino && (sx.stx_ino != c.ino || makedev(sx.stx_dev_major, sx.stx_dev_minor) != dirDevs_[c.dir])) ||
            qint64(sx.stx_mtime.tv_sec) * 1000000000LL + sx.stx_mtime.tv_nsec != c.mtimeNs)
            return;
        // With its birth: a copy deleted and written anew usually gets the same inode number.
        if (sx.stx_mask & STATX_BTIME) born_[p] = int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
        present_[p] = 1;
    };
    runsInFolders(
        std::move(all), [&](uint32_t p) { return walkOrder_[p]; }, [&](uint32_t p) { return grouped_[p].dir; },
        [&](int folder, std::span<const uint32_t> run, int) {
            const Platform::FolderPrivateBytes privateBytes(folder); // its file system asked once
            for (size_t q = 0; q < run.size() && !cancelledNow(); ++q)
                measureOne(privateBytes, run[q]);
        });
    std::vector<uint32_t> folders;
    for (const Candidate& c : grouped_)
        if (marked_[c.dir] < 0) {
            marked_[c.dir] = 0;
            folders.push_back(c.dir);
        }
    DupScan::parallelFor(folders.size(), threads_, [&](size_t f) {
        if (!cancelledNow())
            marked_[folders[f]] = DuplicateFinder::ProjectDetector::hasMarkers(dirs_[folders[f]].c_str()) ? 1 : 0;
    });
}

QString IdenticalFiles::urlOf(const Candidate& c) {
    path_.resize(0);
    path_.append(copyDirs_.data() + copyDirAt_[c.dir]);
    if (!path_.endsWith('/')) path_.append('/');
    path_.append(groupedNames_.data() + c.name);
    return QFile::decodeName(path_);
}

// The copies looked at again (measure), on the pool while this thread gathers their folders' paths (on
// one thread, before). The copies' folders are kept apart from the walk's list of every folder; with
// their names they make the urls, as the result is built (a list of the urls beforehand would add to its
// peak).
bool IdenticalFiles::lookAgain() {
    freeable_.assign(grouped_.size(), -1);
    born_.assign(grouped_.size(), 0);
    present_.assign(grouped_.size(), 0);
    marked_.assign(dirs_.size(), -1);
    if (threads_ > 1)
        measuring_ = std::jthread([this] { measure(); });
    else
        measure();

    copyDirAt_.assign(dirs_.size(), UINT32_MAX);
    for (const Candidate& c : grouped_)
        if (copyDirAt_[c.dir] == UINT32_MAX) {
            copyDirAt_[c.dir] = uint32_t(copyDirs_.size());
            copyDirs_.append(dirs_[c.dir]);
            copyDirs_.push_back('\0');
        }
    if (measuring_.joinable()) measuring_.join();
    if (stop_ || progress_.isCancelled()) return false;
    // Their room goes to the result.
    std::vector<char>().swap(isEarly_);
    std::vector<std::string>().swap(dirs_);
    std::vector<uint32_t>().swap(walkOrder_);
    return true;
}

// Whether each folder lies in a project, before the result is built: the memo goes first.
void IdenticalFiles::markProjects() {
    inProject_.assign(marked_.size(), -1);
    DuplicateFinder::ProjectDetector projects;
    for (size_t p = 0; p < grouped_.size(); ++p) {
        const uint32_t dir = grouped_[p].dir;
        if (present_[p] && inProject_[dir] < 0)
            inProject_[dir] = projects.isProject(parentPath(urlOf(grouped_[p])), marked_[dir] == 1) ? 1 : 0;
    }
}

// The copies still there, range by range with the copy that stays first, and the groups in the result's
// order, the most wasted first (equal: the order found): the result is built in place, never sorted.
QList<DuplicateGroup> IdenticalFiles::groups() {
    struct Planned {
        qint64 wasted;
        uint32_t begin, end; // positions in `order`
        uint32_t range;      // also the order found
    };
    std::vector<uint32_t> order;
    std::vector<Planned> planned;
    order.reserve(grouped_.size());
    planned.reserve(ranges_.size());
    std::unordered_set<std::pair<uint64_t, uint64_t>, PairHash> shown; // the files of one range
    for (size_t k = 0; k < ranges_.size(); ++k) {
        const size_t begin = order.size();
        shown.clear();
        for (size_t p = ranges_[k].begin; p < ranges_[k].end; ++p) {
            if (!present_[p]) continue;
            // One file shown at a second place (a folder bound there) is one copy, at its first place.
            if (const Candidate& c = grouped_[p]; c.ino) {
                if (!shown.insert({dirDevs_[c.dir], c.ino}).second) continue;
            }
            order.push_back(uint32_t(p));
        }
        if (order.size() - begin < 2) {
            order.resize(begin);
            continue;
        }
        DupScan::keptFirst(order.begin() + qsizetype(begin), order.end(),
                           [&](uint32_t p) { return grouped_[p].mtimeNs; });
        qint64 wasted = 0;
        for (size_t q = begin + 1; q < order.size(); ++q)
            wasted += freeable_[order[q]] >= 0 ? freeable_[order[q]] : grouped_[order[q]].size;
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
        g.size = grouped_[order[plan.begin]].size;
        g.id = QString::number(g.size);
        g.id.reserve(g.id.size() + 65); // exactly: a result may hold tens of thousands
        g.id += u'-';
        g.id += DupScan::hex(keys_[plan.range]);
        for (size_t q = plan.begin; q < plan.end; ++q) {
            const uint32_t p = order[q];
            const Candidate& c = grouped_[p];
            DupFile& f = g.files.emplace_back();
            f.url = urlOf(c);
            f.modified = DupScan::modifiedDate(c.mtimeNs);
            f.size = c.size;
            if (freeable_[p] >= 0) f.freeable = freeable_[p];
            if (c.ino) f.identity = {dirDevs_[c.dir], c.ino, born_[p], c.mtimeNs};
            f.inProject = inProject_[c.dir] == 1;
        }
    }
    return groups;
}

} // namespace

QList<DuplicateGroup> DuplicateFinder::find(const QString& folder, qint64 minSize, ScanProgress& progress) {
    return find(folder, minSize, progress, DupScan::defaultThreads());
}

QList<DuplicateGroup> DuplicateFinder::find(const QString& folder, qint64 minSize, ScanProgress& progress,
                                            int threads) {
    IdenticalFiles search(progress, threads);
    if (!search.collect(folder, minSize)) return {};
    search.bucketBySize();
    search.startReading();
    if (!search.firstBytes()) return {};
    if (!search.wholeFiles()) return {};
    if (!search.exactCheck()) return {};
    search.keepGroupedOnly();
    if (!search.lookAgain()) return {};
    search.markProjects();
    return search.groups();
}
