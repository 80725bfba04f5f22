// Feature prints of camera-size JPEGs in parallel, and the pairing and grouping of synthetic prints.
// Usage: bench_similar_photos [photos=2000] [vectors=50000]
#include "BenchSupport.h"
#include "Platform/FeaturePrint.h"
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

namespace {

// A 12-megapixel picture: soft blobs drawn small, enlarged, with grain.
QImage cameraPhoto(quint32 seed) {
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
                const double w = std::exp(-(dx * dx + dy * dy) / (cr[i] * cr[i]));
                for (int k = 0; k < 3; ++k)
                    c[k] += (col[i][k] - c[k]) * w;
            }
            small.setPixel(x, y, qRgb(int(c[0]), int(c[1]), int(c[2])));
        }
    QImage big = small.scaled(4000, 3000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int y = 0; y < big.height(); y += 3) {
        QRgb* line = reinterpret_cast<QRgb*>(big.scanLine(y));
        for (int x = 0; x < big.width(); x += 7)
            line[x] ^= gen.generate() & 0x0f0f0f;
    }
    return big;
}

QString makePhotos(int count) {
    const QString dir = QDir::homePath() + "/.cache/kalvoro-bench/photos-" + QString::number(count);
    if (QFile::exists(dir + "/.complete")) return dir;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    QList<int> seeds;
    for (int i = 0; i < count; ++i)
        seeds << i;
    QtConcurrent::blockingMap(seeds, [&](int i) {
        QImageWriter w(dir + QString("/IMG_%1.jpg").arg(i, 5, 10, QChar('0')));
        w.setQuality(88);
        w.write(cameraPhoto(quint32(i / 3))); // every three photos share a picture
    });
    QFile(dir + "/.complete").open(QIODevice::WriteOnly);
    return dir;
}

long peakRssMb() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int photos = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int vectors = argc > 2 ? std::atoi(argv[2]) : 50000;

    std::printf("generating %d photos of 4000 × 3000…\n", photos);
    std::fflush(stdout);
    const QString dir = makePhotos(photos);
    QList<DupFile> files;
    for (const QString& name : QDir(dir).entryList({"*.jpg"}, QDir::Files, QDir::Name))
        files.push_back({dir + "/" + name, std::nullopt, QFileInfo(dir + "/" + name).size()});
    ScanProgress progress;
    QElapsedTimer t;
    t.start();
    const auto prints = SimilarPhotos::featureVectors(files, progress);
    const double printMs = Bench::elapsedMs(t);
    int made = 0;
    for (const auto& p : prints)
        made += p.has_value();
    std::printf("feature prints: %d of %lld in %.0f ms = %.1f images/s\n", made, (long long)files.size(),
                printMs, 1000.0 * made / printMs);

    // Synthetic prints: clusters of near copies among scattered ones.
    QRandomGenerator gen(11);
    std::vector<std::vector<float>> v;
    QList<DupFile> owners;
    for (int i = 0; i < vectors; ++i) {
        std::vector<float> x(Platform::kFeatureLength);
        QRandomGenerator base(quint32(i % 2 == 0 ? i : i - 1)); // pairs of near copies
        double n = 0;
        for (float& e : x) {
            e = float(base.generateDouble() - 0.5) + float(gen.generateDouble() - 0.5) * 0.01f;
            n += double(e) * e;
        }
        for (float& e : x)
            e = float(e / std::sqrt(n));
        v.push_back(std::move(x));
        owners.push_back({QString("/p/%1").arg(i), std::nullopt, qint64(gen.bounded(1000000))});
    }
    t.restart();
    const auto pairs = SimilarPhotos::closePairs(v, 0.25f, progress);
    const double pairMs = Bench::elapsedMs(t);
    t.restart();
    const auto groups = SimilarPhotos::group(owners, v, 0.25f, progress);
    const double groupMs = Bench::elapsedMs(t);
    std::printf("closePairs on %d vectors of %d: %zu pairs in %.0f ms\n", vectors, Platform::kFeatureLength,
                pairs.size(), pairMs);
    std::printf("grouping without a pair list: %lld groups in %.0f ms\n", (long long)groups.size(), groupMs);
    std::printf("product buffer: %d × %d floats = %.1f MB; peak RSS %ld MB\n", 256, vectors,
                256.0 * vectors * 4 / 1e6, peakRssMb());
    return 0;
}
