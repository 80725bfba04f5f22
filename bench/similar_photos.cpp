// Both photo finders on generated camera-size pictures: feature prints per second (12-megapixel
// JPEGs alone, then a mixed tree), the similar-photo pairing against one plain SGEMM of the same
// shape with the same BLAS (Eigen), and the photo-library search over the same tree.
// Usage: bench_similar_photos [counts=20000,50000] [twelveMegapixelPrints=2000]
//        bench_similar_photos repeat N FOLDER   (the process's memory after each of N searches)
// The pictures are a pool of distinct photos hard-linked many times (50,000 distinct 12 MP JPEGs
// would fill a disk); each link is printed like any file, from the page cache.
#include "BenchSupport.h"
#include "DupScan.h"
#include "DuplicateFinder.h"
#include "PhotosLibraryDuplicates.h"
#include "Platform/FeaturePrint.h"
#include "Platform/PhotoLibrary.h"
#include "SimilarPhotos.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtConcurrent>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A camera-like picture of `w` × `h`: soft blobs drawn small, enlarged, with grain.
QImage cameraPhoto(quint32 seed, int w, int h) {
    QRandomGenerator gen(seed);
    QImage small(160, 120, QImage::Format_RGB32);
    double cx[6], cy[6], cr[6], col[6][3];
    for (int i = 0; i < 6; ++i) {
        cx[i] = gen.generateDouble();
        cy[i] = gen.generateDouble();
        cr[i] = 0.05 + 0.3 * gen.generateDouble();
        for (double& c : col[i])
            c = 255 * gen.generateDouble();
    }
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) {
            double c[3] = {128, 128, 128};
            for (int i = 0; i < 6; ++i) {
                const double dx = double(x) / small.width() - cx[i], dy = double(y) / small.height() - cy[i];
                const double wgt = std::exp(-(dx * dx + dy * dy) / (cr[i] * cr[i]));
                for (int k = 0; k < 3; ++k)
                    c[k] += (col[i][k] - c[k]) * wgt;
            }
            small.setPixel(x, y, qRgb(int(c[0]), int(c[1]), int(c[2])));
        }
    QImage big = small.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int y = 0; y < big.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(big.scanLine(y));
        for (int x = 0; x < big.width(); x += 3)
            line[x] ^= gen.generate() & 0x070707;
    }
    return big;
}

struct Pool {
    const char* name;
    int width, height, count;
};
const Pool kPools[] = {{"12mp", 4000, 3000, 48}, {"3mp", 2000, 1500, 96}, {"2mp", 1600, 1200, 96}};

// The distinct photos, made once and kept.
QString makePools() {
    const QString dir = QDir::homePath() + "/.cache/kalvoro-bench/photo-pools";
    if (QFile::exists(dir + "/.complete")) return dir;
    QDir(dir).removeRecursively();
    for (const Pool& p : kPools) {
        QDir().mkpath(dir + "/" + p.name);
        QList<int> seeds;
        for (int i = 0; i < p.count; ++i)
            seeds << i;
        QtConcurrent::blockingMap(seeds, [&](int i) {
            QImageWriter w(dir + QString("/%1/IMG_%2.jpg").arg(p.name).arg(i, 4, 10, QChar('0')));
            w.setQuality(90);
            w.write(cameraPhoto(quint32(i * 31 + p.width), p.width, p.height));
        });
    }
    QFile(dir + "/.complete").open(QIODevice::WriteOnly);
    return dir;
}

// A tree of `count` links to the pools: one in ten a 12 MP photo, the rest 3 and 2 MP, 500 a folder.
QString makeTree(const QString& pools, int count) {
    const QString dir = QDir::homePath() + "/.cache/kalvoro-bench/photo-tree-" + QString::number(count);
    if (QFile::exists(dir + "/.complete")) return dir;
    QDir(dir).removeRecursively();
    for (int i = 0; i < count; ++i) {
        const Pool& p = kPools[i % 10 == 0 ? 0 : (i % 2 ? 1 : 2)];
        const QString folder = dir + QString("/%1").arg(i / 500, 3, 10, QChar('0'));
        if (i % 500 == 0) QDir().mkpath(folder);
        const QString from = pools + QString("/%1/IMG_%2.jpg").arg(p.name).arg((i / 7) % p.count, 4, 10, QChar('0'));
        ::link(QFile::encodeName(from).constData(),
               QFile::encodeName(folder + QString("/IMG_%1.jpg").arg(i, 6, 10, QChar('0'))).constData());
    }
    QFile(dir + "/.complete").open(QIODevice::WriteOnly);
    return dir;
}

long currentRssMb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
    return -1;
}

// The same search again and again: the memory it leaves behind must not add up.
int repeatSearches(int times, const QString& folder) {
    std::printf("rss before: %ld MiB\n", currentRssMb());
    for (int i = 1; i <= times; ++i) {
        ScanProgress progress;
        QElapsedTimer t;
        t.start();
        const auto groups = SimilarPhotos::find(folder, 0.25f, 50000, progress);
        std::printf("search %d: %lld groups, %.0f ms, rss %ld MiB\n", i, (long long)groups.size(),
                    Bench::elapsedMs(t), currentRssMb());
        std::fflush(stdout);
    }
    return 0;
}

long peakRssMb() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

double printsPerSecond(const QList<DupFile>& files, double* ms) {
    ScanProgress progress;
    QElapsedTimer t;
    t.start();
    const auto prints = SimilarPhotos::featureVectors(files, progress);
    *ms = Bench::elapsedMs(t);
    int made = 0;
    for (const auto& p : prints)
        made += p.has_value();
    if (made != files.size()) std::printf("  (only %d of %lld printed)\n", made, (long long)files.size());
    return 1000.0 * made / *ms;
}

// Unit vectors of the print's length in pairs of near copies.
std::vector<std::vector<float>> syntheticPrints(int n) {
    QRandomGenerator gen(11);
    std::vector<std::vector<float>> v;
    v.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        std::vector<float> x(Platform::kFeatureLength);
        QRandomGenerator base(quint32(i % 2 == 0 ? i : i - 1));
        double norm = 0;
        for (float& e : x) {
            e = float(base.generateDouble() - 0.5) + float(gen.generateDouble() - 0.5) * 0.01f;
            norm += double(e) * e;
        }
        for (float& e : x)
            e = float(e / std::sqrt(norm));
        v.push_back(std::move(x));
    }
    return v;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 3 && QString(argv[1]) == "repeat") return repeatSearches(std::atoi(argv[2]), argv[3]);
    QList<int> counts = {20000, 50000};
    if (argc > 1) {
        counts.clear();
        for (const QString& c : QString(argv[1]).split(','))
            counts << c.toInt();
    }
    const int twelve = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int threads = DupScan::defaultThreads();
    std::printf("threads: %d; print length %d floats\n", threads, Platform::kFeatureLength);

    std::printf("making the photo pools…\n");
    std::fflush(stdout);
    const QString pools = makePools();

    // 12 MP JPEGs alone, read with DCT scaling.
    {
        QList<DupFile> files;
        for (int i = 0; i < twelve; ++i) {
            const QString f = pools + QString("/12mp/IMG_%1.jpg").arg(i % kPools[0].count, 4, 10, QChar('0'));
            files.push_back({f, std::nullopt, QFileInfo(f).size()});
        }
        double ms = 0;
        const double rate = printsPerSecond(files, &ms);
        std::printf("prints of %d 12 MP JPEGs: %.0f ms = %.0f photos/s (goal ≥ 400)\n", twelve, ms, rate);
    }

    for (const int count : counts) {
        std::printf("\n== %d photos ==\n", count);
        std::fflush(stdout);
        const QString tree = makeTree(pools, count);

        // The similar-photo finder as the section runs it.
        ScanProgress progress;
        QElapsedTimer t;
        t.start();
        const auto groups = SimilarPhotos::find(tree, 0.25f, 50000, progress);
        std::printf("SimilarPhotos::find: %lld groups in %.1f s (%.0f photos/s overall)\n", (long long)groups.size(),
                    Bench::elapsedMs(t) / 1000, 1000.0 * progress.files() / Bench::elapsedMs(t));

        // Pairing against one plain SGEMM of the same shape: n × d times d × n, in row blocks of 256.
        const auto prints = syntheticPrints(count);
        QList<DupFile> owners;
        QRandomGenerator gen(5);
        for (int i = 0; i < count; ++i)
            owners.push_back({QString("/p/%1").arg(i), std::nullopt, qint64(gen.bounded(1000000))});
        ScanProgress p2;
        t.restart();
        const auto grouped = SimilarPhotos::group(owners, prints, 0.25f, p2);
        const double groupMs = Bench::elapsedMs(t);
        std::vector<float> rows(size_t(count) * Platform::kFeatureLength);
        for (int i = 0; i < count; ++i)
            std::copy(prints[size_t(i)].begin(), prints[size_t(i)].end(),
                      rows.begin() + qsizetype(i) * Platform::kFeatureLength);
        std::vector<float> product;
        t.restart();
        for (int start = 0; start < count; start += 256) {
            std::vector<int> chosen;
            for (int r = start; r < std::min(count, start + 256); ++r)
                chosen.push_back(r);
            SimilarPhotos::blockProducts(rows.data(), count, Platform::kFeatureLength, chosen, product, threads);
        }
        const double gemmMs = Bench::elapsedMs(t);
        const double flops = 2.0 * count * double(count) * Platform::kFeatureLength;
        std::printf("pairing and grouping: %lld groups in %.0f ms; plain SGEMM (Eigen, %d threads) of the same "
                    "shape: %.0f ms (%.0f GFLOP/s); ratio %.2f (goal ≤ 1.5)\n",
                    (long long)grouped.size(), groupMs, threads, gemmMs, flops / gemmMs / 1e6, groupMs / gemmMs);

        // The photo-library search over the same tree.
        Platform::PicturesLibrary library(tree);
        ScanProgress p3;
        t.restart();
        const auto libraryGroups = PhotosLibraryDuplicates::find(p3, library);
        std::printf("PhotosLibraryDuplicates::find: %d images, %lld groups in %.1f s\n", p3.files(),
                    (long long)libraryGroups.size(), Bench::elapsedMs(t) / 1000);
        std::printf("peak RSS %ld MB (prints alone: %.0f MB)\n", peakRssMb(),
                    double(count) * Platform::kFeatureLength * 4 / 1e6);
    }
    return 0;
}
