/*
 * Finds pictures that look alike. find walks a folder for image files, featureVectors computes one
 * feature print per picture in parallel, and group clusters the prints by Euclidean distance. The
 * distance comes from dot products, since |a−b|² = |a|² + |b|² − 2a·b, and those products are
 * taken in blocks of up to kBlockRows seed rows against all rows. closePairs and group apply the
 * identical test to identical sums, so both decide every pair the same way. A cancelled
 * ScanProgress makes every stage return an empty result.
 */
#include "SimilarPhotos.h"

#include "DupScan.h"
#include "Platform/FeaturePrint.h"
#include "Platform/Picture.h"

#include <QFile>
#include <Eigen/Core>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/stat.h>

const QSet<QString>& SimilarPhotos::extensions() {
    return Platform::imageExtensions();
}

// MARK: Products

namespace {

// Seed rows per block. The product buffer holds this many rows of n floats each, so memory grows
// linearly in n: with n = 10000 it is 2.56 million floats.
constexpr int kBlockRows = 256;

// The vectors as the rows of one matrix, and their squared norms.
struct Matrix {
    int n = 0, d = 0;
    std::vector<float> rows;  // n × d, row-major
    std::vector<float> norms; // n squared norms
};

using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Callers must pass at least one vector, all of the same length. closePairs and group check this
// before calling.
Matrix layout(const std::vector<std::vector<float>>& vectors) {
    Matrix m;
    m.n = int(vectors.size());
    m.d = int(vectors.front().size());
    m.rows.resize(size_t(m.n) * size_t(m.d));
    m.norms.resize(size_t(m.n));
    for (int i = 0; i < m.n; ++i) {
        std::memcpy(m.rows.data() + size_t(i) * size_t(m.d), vectors[size_t(i)].data(), sizeof(float) * size_t(m.d));
        float s = 0;
        for (float x : vectors[size_t(i)])
            s += x * x;
        m.norms[size_t(i)] = s;
    }
    return m;
}

} // namespace

// The chosen rows are copied into a dense count × d matrix, and all n rows are mapped in place
// without a copy. The result is count × n, row-major.
void SimilarPhotos::blockProducts(const float* rows, int n, int d, const std::vector<int>& chosen,
                                  std::vector<float>& product, int threads) {
    const int count = int(chosen.size());
    RowMajor a(count, d);
    for (int r = 0; r < count; ++r)
        std::memcpy(a.row(r).data(), rows + size_t(chosen[size_t(r)]) * size_t(d), sizeof(float) * size_t(d));
    product.resize(size_t(count) * size_t(n));
    const Eigen::Map<const RowMajor> all(rows, n, d);
    // Column ranges across threads, each one matrix product of the same shape (so every dot product
    // is summed in the same order wherever it lies, and a pair is judged alike from either side).
    const int chunks = std::max(1, std::min(threads, n / 64));
    DupScan::parallelFor(size_t(chunks), chunks, [&](size_t c) {
        // Chunk c covers columns [n·c/chunks, n·(c+1)/chunks), so the chunks tile the columns
        // without overlapping.
        const int c0 = int(size_t(n) * c / size_t(chunks)), c1 = int(size_t(n) * (c + 1) / size_t(chunks));
        // An empty range, as when n is 0.
        if (c1 <= c0) return;
        // Maps this chunk's column slice of `product` with row stride n, so row r of the result
        // lands at product[r·n + c0 … c1). Each thread writes only its own columns.
        Eigen::Map<RowMajor, 0, Eigen::OuterStride<>> out(product.data() + c0, count, c1 - c0,
                                                          Eigen::OuterStride<>(n));
        out.noalias() = a * all.middleRows(c0, c1 - c0).transpose();
    });
}

namespace {

void products(const Matrix& m, const std::vector<int>& chosen, std::vector<float>& product) {
    SimilarPhotos::blockProducts(m.rows.data(), m.n, m.d, chosen, product, DupScan::defaultThreads());
}

// With no vectors this is true, so callers check the count first.
bool sameLengths(const std::vector<std::vector<float>>& vectors) {
    return std::all_of(vectors.begin(), vectors.end(),
                       [&](const std::vector<float>& v) { return v.size() == vectors.front().size(); });
}

} // namespace

std::vector<std::pair<int, int>> SimilarPhotos::closePairs(const std::vector<std::vector<float>>& vectors,
                                                           float threshold, ScanProgress& progress) {
    // Fewer than two vectors cannot form a pair, and vectors of zero or unequal length have no
    // distance to compare.
    if (vectors.size() < 2 || !sameLengths(vectors) || vectors.front().empty()) return {};
    const Matrix m = layout(vectors);
    // Squared distances are compared against the squared threshold, so no square root is taken. A
    // threshold of 0.5 gives a test of 0.25.
    const float test = threshold * threshold;
    std::vector<std::pair<int, int>> pairs;
    std::vector<float> product;
    // Each block computes the products of its rows with every row. Only a block's worth of
    // products is held at a time.
    for (int start = 0; start < m.n; start += kBlockRows) {
        if (progress.isCancelled()) return {};
        const int rows = std::min(kBlockRows, m.n - start);
        std::vector<int> chosen(static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r)
            chosen[size_t(r)] = start + r;
        products(m, chosen, product);
        for (int r = 0; r < rows; ++r) {
            const int i = start + r;
            const float* dots = product.data() + size_t(r) * size_t(m.n);
            // Starting at i + 1 lists each unordered pair once, in i-then-j order.
            for (int j = i + 1; j < m.n; ++j)
                if (m.norms[size_t(i)] + m.norms[size_t(j)] - 2 * dots[j] < test) pairs.emplace_back(i, j);
        }
    }
    return pairs;
}

QList<DuplicateGroup> SimilarPhotos::group(const QList<DupFile>& photos,
                                           const std::vector<std::vector<float>>& vectors, float threshold,
                                           ScanProgress& progress) {
    // The same preconditions as closePairs.
    if (vectors.size() < 2 || !sameLengths(vectors) || vectors.front().empty()) return {};
    const Matrix m = layout(vectors);
    const float test = threshold * threshold;
    std::vector<int> seeds(size_t(m.n));
    for (int i = 0; i < m.n; ++i)
        seeds[size_t(i)] = i;
    // Seeds go largest file first. The stable sort keeps input order among equal sizes.
    std::stable_sort(seeds.begin(), seeds.end(),
                     [&](int a, int b) { return photos[a].size > photos[b].size; });

    // Set once a photo has joined a group, either as seed or as member. A set flag is never
    // cleared.
    std::vector<char> visited(size_t(m.n), 0);
    QList<DuplicateGroup> groups;
    std::vector<float> product;
    std::vector<int> members;
    size_t next = 0;
    while (next < seeds.size()) {
        if (progress.isCancelled()) return {};
        // The next seeds not yet taken; one taken now stays taken, so none is skipped wrongly.
        std::vector<int> block;
        // Takes up to kBlockRows seeds that are not yet taken. A seed taken by an earlier seed of
        // this same block is caught below.
        while (next < seeds.size() && int(block.size()) < kBlockRows) {
            const int s = seeds[next++];
            if (!visited[size_t(s)]) block.push_back(s);
        }
        // Empty only when every seed has been gone through.
        if (block.empty()) break;
        products(m, block, product);
        for (size_t r = 0; r < block.size(); ++r) {
            const int seed = block[r];
            // Taken as a member by an earlier seed of this block.
            if (visited[size_t(seed)]) continue;
            const float* dots = product.data() + r * size_t(m.n);
            members.clear();
            for (int j = 0; j < m.n; ++j) {
                // Already-grouped photos are skipped, so a photo belongs to at most one group.
                // Members' own neighbours are not drawn in, so a group reaches one step from its
                // seed.
                if (j == seed || visited[size_t(j)]) continue;
                // The same test, from the same sums, as the pair list makes.
                const int lo = std::min(seed, j), hi = std::max(seed, j);
                if (m.norms[size_t(lo)] + m.norms[size_t(hi)] - 2 * dots[j] < test) members.push_back(j);
            }
            // A seed with no free neighbour stays untaken and can still join a later seed's group
            // as a member.
            if (members.empty()) continue;
            visited[size_t(seed)] = 1;
            for (int j : members)
                visited[size_t(j)] = 1;
            // The seed comes first in the files, then its members largest first.
            std::stable_sort(members.begin(), members.end(),
                             [&](int a, int b) { return photos[a].size > photos[b].size; });
            DuplicateGroup g;
            // The id is unique because each photo seeds at most one group.
            g.id = QStringLiteral("sim-") + photos[seed].url;
            g.size = photos[seed].size;
            g.files.push_back(photos[seed]);
            for (int j : members)
                g.files.push_back(photos[j]);
            groups.push_back(std::move(g));
        }
    }
    // Orders by wasted(), largest first. The stable sort keeps seed order among equal values.
    std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
        return a.wasted() > b.wasted();
    });
    return groups;
}

std::vector<std::optional<std::vector<float>>> SimilarPhotos::featureVectors(const QList<DupFile>& photos,
                                                                             ScanProgress& progress) {
    // A picture that cannot be printed, or is skipped after cancellation, stays empty here.
    std::vector<std::optional<std::vector<float>>> result(size_t(photos.size()));
    std::mutex lock;
    DupScan::parallelFor(size_t(photos.size()), DupScan::defaultThreads(), [&](size_t i) {
        if (progress.isCancelled()) return;
        auto v = Platform::featurePrint(photos[qsizetype(i)].url);
        {
            std::lock_guard<std::mutex> guard(lock);
            // Each index is written by exactly one task. The lock serialises the writes into the
            // shared vector.
            result[i] = std::move(v);
        }
        // Counts the picture and its bytes whether or not a print was obtained.
        progress.add(1, photos[qsizetype(i)].size);
    });
    return result;
}

QList<DuplicateGroup> SimilarPhotos::find(const QString& folder, float threshold, int limit,
                                          ScanProgress& progress) {
    QList<DupFile> photos;
    // Pictures whose names are not valid UTF-8: never offered, as their text could name another file,
    // but gone over like a picture that cannot be read, so counted all the same.
    int unnamed = 0;
    qint64 unnamedBytes = 0;
    bool dirDecodable = true;
    std::string lastDir;
    // A picture with several names, or shown at a second place (a folder bound there), is one
    // picture: its first name stands for it.
    std::set<std::pair<uint64_t, uint64_t>> seen;
    const bool walked = DupScan::walkFiles(
        folder, progress,
        [](const char* name, const struct stat& st) {
            // The extension after the last dot. A name that only begins with a dot, such as
            // ".jpg", has no extension. Cloud-only files are left out, so reading them never
            // downloads anything.
            const char* dot = std::strrchr(name, '.');
            return dot && dot != name && extensions().contains(QString::fromUtf8(dot + 1).toLower()) &&
                   !isDataless(st);
        },
        [&](const std::string& dir, const char* name, const DupScan::FileFacts& st) {
            // Returns false to the walk once cancelled or once `limit` pictures, offered and
            // unnamed together, have been counted.
            if (progress.isCancelled() || photos.size() + unnamed >= limit) return false;
            // A (0, 0) device and inode means the walk kept none, and such files are never merged.
            // A repeated pair returns true: skipped, and the walk goes on.
            if ((st.dev || st.ino) && !seen.insert({st.dev, st.ino}).second) return true;
            // Entries of one folder come with the same `dir`, so its decodability is checked once
            // per folder.
            if (dir != lastDir) {
                lastDir = dir;
                dirDecodable = DupScan::isDecodable(dir);
            }
            if (!dirDecodable || !DupScan::isDecodable(name, std::strlen(name))) {
                ++unnamed;
                unnamedBytes += st.size;
                return true;
            }
            // The path is built from raw bytes and decoded only after both parts passed the UTF-8
            // check.
            QByteArray path = QByteArray::fromStdString(dir);
            if (!path.endsWith('/')) path += '/';
            path += name;
            photos.push_back({QFile::decodeName(path), DupScan::modifiedDate(st.mtimeNs), st.size});
            // None (zero) where the walk kept none; with the time the picture printed was written.
            if (st.dev || st.ino) photos.back().identity = {st.dev, st.ino, 0, st.mtimeNs};
            return true;
        },
        [&] { progress.setPhase(QStringLiteral("Ищу фотографии…")); }, size_t(std::max(limit, 0)));
    // The walk reported failure, so there is nothing to offer.
    if (!walked) return {};

    progress.setPhase(QStringLiteral("Изучаю снимки…"));
    // Unnamed pictures are reported as gone over, so the totals cover every picture counted.
    if (unnamed && !progress.isCancelled()) progress.add(unnamed, unnamedBytes);
    const auto vectors = featureVectors(photos, progress);
    if (progress.isCancelled()) return {};

    progress.setPhase(QStringLiteral("Сравниваю снимки…"));
    // Keeps only photos that were printed, in order. `printed` and `prints` stay index-aligned, as
    // group requires.
    QList<DupFile> printed;
    std::vector<std::vector<float>> prints;
    for (qsizetype i = 0; i < photos.size(); ++i)
        if (vectors[size_t(i)]) {
            printed.push_back(photos[i]);
            prints.push_back(*vectors[size_t(i)]);
        }
    auto groups = group(printed, prints, threshold, progress);
    if (progress.isCancelled()) return {};
    // The photos offered keep their birth too: one deleted and written anew usually gets the same
    // inode number back. Their names are all valid UTF-8.
    for (DuplicateGroup& g : groups)
        for (DupFile& f : g.files) {
            const QByteArray path = QFile::encodeName(f.url);
            // Adds the file's birth to the identity, read at the path as it stands now.
            f.identity = Platform::withBirthAt(path.constData(), f.identity);
            // Its data stays under its other names: taking this one away frees nothing.
            struct stat st;
            // A regular file with more than one hard link.
            if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) f.freeable = 0;
        }
    return groups;
}
