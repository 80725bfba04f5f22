#include "DuplicateFinder.h"

#include "Platform/Packages.h"
#include "Platform/SystemPaths.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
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

int openRegular(const QByteArray& path, struct stat* status) {
    constexpr int fileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    if (path.size() < PATH_MAX) {
        fd = ::open(path.constData(), fileFlags);
    } else {
        // Too long for one call: go down one folder at a time, never through a link.
        if (!path.startsWith('/')) return -1;
        int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const QList<QByteArray> parts = path.mid(1).split('/');
        for (qsizetype i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
            if (parts[i].isEmpty()) continue;
            const int next =
                ::openat(dir, parts[i].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(dir);
            dir = next;
        }
        if (dir < 0) return -1;
        fd = ::openat(dir, parts.last().constData(), fileFlags);
        ::close(dir);
    }
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (status) *status = st;
    return fd;
}

std::optional<Digest> digestFile(const QByteArray& path, std::optional<qint64> limit,
                                 std::optional<qint64> expectedSize) {
    struct stat st;
    const int fd = openRegular(path, &st);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (expectedSize && qint64(st.st_size) != *expectedSize) return std::nullopt;
    // Read-ahead pays off only for reads longer than the usual window.
    if (qint64(st.st_size) > 256 * 1024 && (!limit || *limit > 256 * 1024))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    constexpr qint64 chunk = 1 << 20;
    thread_local std::vector<unsigned char> buffer(chunk);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return std::nullopt;
    struct CtxFree {
        EVP_MD_CTX* c;
        ~CtxFree() { EVP_MD_CTX_free(c); }
    } ctxFree{ctx};
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) return std::nullopt;
    qint64 budget = limit ? *limit : std::numeric_limits<qint64>::max();
    qint64 total = 0;
    while (budget > 0) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(std::min(budget, chunk)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt; // a file read only in part must never match another
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx, buffer.data(), size_t(n));
        budget -= n;
        total += n;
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
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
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

bool walkFiles(
    const QString& folder,
    const std::function<bool(const std::string& dir, const char* name, const struct stat& st)>& file,
    const std::function<void()>& opened) {
    const QString root = standardizedPath(folder);
    if (!root.startsWith(u'/')) return false;
    const QByteArray rootBytes = QFile::encodeName(root);
    // "folder/." opens the folder even when the folder itself is a link, as the user picked it.
    const int fd = TreeWalk::openFolder(AT_FDCWD, (rootBytes + "/.").constData());
    if (fd < 0) return false;
    if (opened) opened();
    bool stopped = false;
    walkTreeFrom(
        fd, rootBytes.toStdString(),
        [&](int, const char* name, const struct stat& st, const std::string& dir) {
            if (!name || stopped) return !stopped;
            if (name[0] == '.') return false;
            if (S_ISDIR(st.st_mode)) return !Platform::isPackageName(name, std::strlen(name));
            if (S_ISREG(st.st_mode) && !file(dir, name, st)) stopped = true;
            return false;
        },
        [&] { return stopped; });
    return true;
}

QDateTime modifiedDate(const struct stat& st) {
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000,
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

constexpr qint64 kHeadBytes = 65536;

struct Candidate {
    qint64 size;
    qint64 mtimeNs;
    uint64_t pathAt; // offset into the path arena
    uint32_t pathLength;
};

struct PairHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& p) const noexcept {
        return std::hash<uint64_t>()(p.first * 0x9e3779b97f4a7c15ULL ^ p.second);
    }
};

// Splits `members` by key, keeping the order in which each key first appears; files without a key
// belong to no bucket.
std::vector<std::vector<uint32_t>> splitByKey(const std::vector<uint32_t>& members,
                                              const std::vector<std::optional<DupScan::Digest>>& keys) {
    std::vector<std::vector<uint32_t>> buckets;
    std::unordered_map<DupScan::Digest, size_t, DupScan::DigestHash> index;
    for (uint32_t i : members) {
        if (!keys[i]) continue;
        const auto [it, fresh] = index.try_emplace(*keys[i], buckets.size());
        if (fresh) buckets.emplace_back();
        buckets[it->second].push_back(i);
    }
    return buckets;
}

} // namespace

QList<DuplicateGroup> DuplicateFinder::find(const QString& folder, qint64 minSize, ScanProgress& progress) {
    return find(folder, minSize, progress, DupScan::defaultThreads());
}

QList<DuplicateGroup> DuplicateFinder::find(const QString& folder, qint64 minSize, ScanProgress& progress,
                                            int threads) {
    // Collecting: every regular file of at least minSize, each inode once.
    std::vector<Candidate> files;
    std::string arena;
    std::unordered_set<std::pair<uint64_t, uint64_t>, PairHash> seen;
    bool cancelled = false;
    std::string lastDir;
    bool lastDirDecodable = true;
    const bool walked = DupScan::walkFiles(
        folder,
        [&](const std::string& dir, const char* name, const struct stat& st) {
            if (progress.isCancelled()) {
                cancelled = true;
                return false;
            }
            const qint64 size = qint64(st.st_size);
            if (size < minSize) return true;
            if (isDataless(st)) return true;
            if (st.st_nlink > 1 && !seen.emplace(uint64_t(st.st_dev), uint64_t(st.st_ino)).second)
                return true;
            progress.add(1, size);
            if (dir != lastDir) {
                lastDir = dir;
                lastDirDecodable = DupScan::isDecodable(dir);
            }
            const size_t nameLength = std::strlen(name);
            // A name that is not valid UTF-8 is measured but never offered: its text could name another file.
            if (!lastDirDecodable || !DupScan::isDecodable(name, nameLength)) return true;
            Candidate c{size, qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec, arena.size(), 0};
            arena += dir;
            if (arena.back() != '/') arena += '/';
            arena.append(name, nameLength);
            c.pathLength = uint32_t(arena.size() - c.pathAt);
            files.push_back(c);
            return true;
        },
        [&] { progress.setPhase(QStringLiteral("Ищу файлы…")); });
    if (!walked || cancelled || progress.isCancelled()) return {};
    seen = {};
    DupScan::collected();

    progress.setPhase(QStringLiteral("Сравниваю содержимое…"));
    auto pathOf = [&](uint32_t i) {
        return QByteArray(arena.data() + files[i].pathAt, qsizetype(files[i].pathLength));
    };

    // Size buckets, in the order each size first appears.
    std::vector<std::vector<uint32_t>> sizeBuckets;
    {
        std::unordered_map<qint64, size_t> index;
        for (uint32_t i = 0; i < files.size(); ++i) {
            const auto [it, fresh] = index.try_emplace(files[i].size, sizeBuckets.size());
            if (fresh) sizeBuckets.emplace_back();
            sizeBuckets[it->second].push_back(i);
        }
        sizeBuckets.erase(std::remove_if(sizeBuckets.begin(), sizeBuckets.end(),
                                         [](const auto& b) { return b.size() < 2; }),
                          sizeBuckets.end());
    }

    // Hashes only what can still match; the files of each step are hashed in parallel.
    std::atomic<bool> stop{false};
    auto hashAll = [&](std::vector<uint32_t> work, std::optional<qint64> limit,
                       std::vector<std::optional<DupScan::Digest>>& keys) {
        // Largest first, so one long file does not start last.
        std::stable_sort(work.begin(), work.end(),
                         [&](uint32_t a, uint32_t b) { return files[a].size > files[b].size; });
        DupScan::parallelFor(work.size(), threads, [&](size_t k) {
            if (stop.load(std::memory_order_relaxed)) return;
            if (progress.isCancelled()) {
                stop = true;
                return;
            }
            const uint32_t i = work[k];
            keys[i] = DupScan::digestFile(pathOf(i), limit, files[i].size);
        });
    };

    std::vector<std::optional<DupScan::Digest>> head(files.size()), full;
    {
        std::vector<uint32_t> work;
        for (const auto& bucket : sizeBuckets)
            work.insert(work.end(), bucket.begin(), bucket.end());
        hashAll(std::move(work), kHeadBytes, head);
    }
    if (stop || progress.isCancelled()) return {};

    struct Pending {
        qint64 size;
        std::vector<uint32_t> members;
    };
    std::vector<Pending> headBuckets;
    for (const auto& bucket : sizeBuckets)
        for (auto& members : splitByKey(bucket, head))
            if (members.size() >= 2) headBuckets.push_back({files[bucket.front()].size, std::move(members)});
    sizeBuckets = {};

    {
        std::vector<uint32_t> work;
        for (const Pending& p : headBuckets)
            if (p.size > kHeadBytes) work.insert(work.end(), p.members.begin(), p.members.end());
        if (!work.empty()) {
            full.resize(files.size());
            hashAll(std::move(work), std::nullopt, full);
        }
    }
    if (stop || progress.isCancelled()) return {};

    DuplicateFinder::ProjectDetector projects;
    QList<DuplicateGroup> groups;
    auto makeGroup = [&](std::vector<uint32_t> members, const DupScan::Digest& key) {
        // Oldest first; equal times keep the walk's order.
        std::stable_sort(members.begin(), members.end(),
                         [&](uint32_t a, uint32_t b) { return files[a].mtimeNs < files[b].mtimeNs; });
        DuplicateGroup g;
        g.size = files[members.front()].size;
        g.id = QString::number(g.size) + u'-' + DupScan::hex(key);
        for (uint32_t i : members) {
            const Candidate& c = files[i];
            DupFile f;
            f.url = QFile::decodeName(pathOf(i));
            f.modified = QDateTime::fromMSecsSinceEpoch(c.mtimeNs / 1000000, Qt::UTC);
            f.size = c.size;
            f.freeable = privateSize(f.url);
            f.inProject = projects.isProject(parentPath(f.url));
            g.files.push_back(std::move(f));
        }
        groups.push_back(std::move(g));
    };
    for (Pending& p : headBuckets) {
        if (p.size <= kHeadBytes) {
            const DupScan::Digest key = *head[p.members.front()];
            makeGroup(std::move(p.members), key);
            continue;
        }
        for (auto& members : splitByKey(p.members, full))
            if (members.size() >= 2) {
                const DupScan::Digest key = *full[members.front()];
                makeGroup(std::move(members), key);
            }
    }
    std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
        return a.wasted() > b.wasted();
    });
    return groups;
}
