#include "Fixture.h"
#include "PhotoFixtures.h"
#include "Platform/FeaturePrint.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QTransform>
#include <gtest/gtest.h>

using Platform::featureDistance;
using Platform::featurePrint;

namespace {

QString save(const QImage& image, const QString& path, const char* format = "jpg", int quality = 92) {
    Fixture::mkdirs(QFileInfo(path).path());
    QImageWriter w(path, format);
    w.setQuality(quality);
    EXPECT_TRUE(w.write(image)) << qPrintable(path);
    return path;
}

std::vector<float> printOf(const QString& path) {
    const auto v = featurePrint(path);
    EXPECT_TRUE(v.has_value()) << qPrintable(path);
    return v.value_or(std::vector<float>(Platform::kFeatureLength, 0.f));
}

} // namespace

// The calibration the similar-photo finders rely on: copies of one photo far below 0.08, small edits
// between 0.08 and 0.25, unrelated photos far above 0.25.
TEST(FeaturePrint, CalibrationOnGeneratedPhotos) {
    Fixture fx;
    const QString d = fx.homePath("cal");
    struct Variant {
        const char* what;
        std::function<QString(const QImage&, const QString&)> make;
        float low, high;
    };
    const QList<Variant> variants = {
        {"re-encoded at quality 75",
         [](const QImage& p, const QString& at) { return save(p, at, "jpg", 75); }, 0.f, 0.04f},
        {"recompressed at quality 35",
         [](const QImage& p, const QString& at) { return save(p, at, "jpg", 35); }, 0.f, 0.05f},
        {"half size",
         [](const QImage& p, const QString& at) {
             return save(p.scaled(p.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), at);
         },
         0.f, 0.04f},
        {"as PNG", [](const QImage& p, const QString& at) { return save(p, at + ".png", "png"); }, 0.f,
         0.04f},
        {"cropped 5 % at each side",
         [](const QImage& p, const QString& at) {
             const int dx = p.width() * 5 / 100, dy = p.height() * 5 / 100;
             return save(p.copy(dx, dy, p.width() - 2 * dx, p.height() - 2 * dy), at);
         },
         0.08f, 0.25f},
        {"shifted 6 %",
         [](const QImage& p, const QString& at) {
             const int dx = p.width() * 6 / 100;
             return save(p.copy(dx, 0, p.width() - dx, p.height()), at);
         },
         0.08f, 0.25f},
        {"brighter by a quarter",
         [](const QImage& p, const QString& at) {
             QImage b = p.convertToFormat(QImage::Format_RGB32);
             for (int y = 0; y < b.height(); ++y) {
                 QRgb* line = reinterpret_cast<QRgb*>(b.scanLine(y));
                 for (int x = 0; x < b.width(); ++x)
                     line[x] =
                         qRgb(qMin(255, qRed(line[x]) * 5 / 4 + 12), qMin(255, qGreen(line[x]) * 5 / 4 + 12),
                              qMin(255, qBlue(line[x]) * 5 / 4 + 12));
             }
             return save(b, at);
         },
         0.08f, 0.25f},
    };
    constexpr int photos = 8;
    std::vector<std::vector<float>> originals;
    float closest = 10, farthest = 0;
    for (int s = 0; s < photos; ++s) {
        const QImage photo = PhotoFixtures::photo(1200, 900, quint32(s + 1));
        const QString original = save(photo, d + QString("/p%1.jpg").arg(s), "jpg", 95);
        const auto base = printOf(original);
        ASSERT_EQ(base.size(), size_t(Platform::kFeatureLength));
        for (const Variant& v : variants) {
            const float dist =
                featureDistance(base, printOf(v.make(photo, d + QString("/p%1-%2.jpg").arg(s).arg(v.what))));
            if (qEnvironmentVariableIsSet("KALVORO_CALIBRATION"))
                std::printf("%-28s %d %.3f\n", v.what, s, dist);
            EXPECT_GE(dist, v.low) << v.what << " photo " << s;
            EXPECT_LT(dist, v.high) << v.what << " photo " << s;
            farthest = std::max(farthest, v.high < 0.1f ? 0.f : dist);
        }
        for (const auto& other : originals)
            closest = std::min(closest, featureDistance(base, other));
        originals.push_back(base);
    }
    // Unrelated photos: far above the threshold.
    EXPECT_GT(closest, 0.4f);
    std::printf("closest unrelated pair %.3f, farthest edit %.3f\n", closest, farthest);
}

TEST(FeaturePrint, PrintsAreUnitLengthAndStable) {
    const QImage photo = PhotoFixtures::photo(640, 480, 77);
    const auto a = featurePrint(photo), b = featurePrint(photo);
    EXPECT_EQ(a, b);
    double n = 0;
    for (float x : a)
        n += double(x) * x;
    EXPECT_NEAR(n, 1.0, 1e-4);
    QImage black(50, 50, QImage::Format_RGB32);
    black.fill(Qt::black);
    const auto k = featurePrint(black);
    EXPECT_EQ(k.size(), size_t(Platform::kFeatureLength));
    for (float x : k)
        EXPECT_TRUE(std::isfinite(x));
}

TEST(FeaturePrint, BadInputGivesNoPrint) {
    Fixture fx;
    const QString d = fx.homePath("bad");
    const QImage photo = PhotoFixtures::photo(800, 600, 5);
    const QString good = save(photo, d + "/good.jpg");
    QFile f(good);
    f.open(QIODevice::ReadOnly);
    const QByteArray jpeg = f.readAll();
    Fixture::writeFile(d + "/empty.jpg", QByteArray());
    Fixture::writeFile(d + "/text.jpg", QByteArray("this is not a picture\n"));
    Fixture::writeFile(d + "/.jpg", QByteArray("neither is this"));
    Fixture::writeFile(d + "/garbage.png", QByteArray(5000, '\x5a'));
    for (const char* name : {"empty.jpg", "text.jpg", ".jpg", "garbage.png", "missing.jpg"})
        EXPECT_FALSE(featurePrint(d + "/" + name).has_value()) << name;
    // A truncated JPEG may still decode in part; it must not crash and gives a print of full length.
    Fixture::writeFile(d + "/truncated.jpg", jpeg.left(jpeg.size() / 3));
    const auto t = featurePrint(d + "/truncated.jpg");
    if (t) EXPECT_EQ(t->size(), size_t(Platform::kFeatureLength));
    // A header claiming 20,000 × 20,000 pixels is refused before any decoding.
    QImage huge(20000, 20000, QImage::Format_Mono);
    ASSERT_FALSE(huge.isNull());
    huge.fill(0);
    const QString hugePath = save(huge, d + "/huge.png", "png");
    EXPECT_FALSE(featurePrint(hugePath).has_value());
}

TEST(FeaturePrint, ExifOrientationIsApplied) {
    Fixture fx;
    const QImage photo = PhotoFixtures::photo(800, 600, 9);
    // The same photo stored sideways with an orientation flag, and stored upright.
    const QImage sideways = photo.transformed(QTransform().rotate(-90));
    const QString upright = save(photo, fx.homePath("o/upright.jpg"));
    const QString flagged = fx.homePath("o/flagged.jpg");
    Fixture::writeFile(flagged, PhotoFixtures::withOrientation(PhotoFixtures::jpeg(sideways), 6));
    EXPECT_LT(featureDistance(printOf(upright), printOf(flagged)), 0.05f);
    const QString unflagged = save(sideways, fx.homePath("o/sideways.jpg"));
    EXPECT_GT(featureDistance(printOf(upright), printOf(unflagged)), 0.25f);
}
