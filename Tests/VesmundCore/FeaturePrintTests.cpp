#include "Fixture.h"
#include "PhotoFixtures.h"
#include "TestPictures.h"
#include "Platform/FeaturePrint.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QMap>
#include <QPainter>
#include <QTransform>
#include <gtest/gtest.h>
#include <atomic>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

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


QString fixture(const QString& rel) {
    return testPicture(rel);
}

float between(const QString& a, const QString& b) {
    return featureDistance(printOf(a), printOf(b));
}

} // namespace

// The calibration the photo finders rely on, measured on real photographs and screenshots: copies
// of one picture well under the library's 0.08, visible edits between 0.08 and the similar-photo
// threshold 0.25, different pictures far above it. The bands written in FeaturePrint.h are these.
TEST(FeaturePrint, CalibrationOnRealPictures) {
    Fixture fx;
    const QString d = fx.homePath("cal");
    const bool talk = qEnvironmentVariableIsSet("KALVORO_CALIBRATION");
    struct Variant {
        const char* what;
        std::function<QString(const QImage&, const QString&)> make;
        float low, high;
    };
    const QList<Variant> same = {
        {"re-encoded at quality 75", [](const QImage& p, const QString& at) { return save(p, at, "jpg", 75); }},
        {"re-encoded at quality 40", [](const QImage& p, const QString& at) { return save(p, at, "jpg", 40); }},
        {"half size",
         [](const QImage& p, const QString& at) {
             return save(p.scaled(p.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), at);
         }},
        {"as PNG", [](const QImage& p, const QString& at) { return save(p, at + ".png", "png"); }},
        {"stored sideways with an EXIF orientation",
         [](const QImage& p, const QString& at) {
             Fixture::writeFile(at, PhotoFixtures::withOrientation(
                                        PhotoFixtures::jpeg(p.transformed(QTransform().rotate(-90))), 6));
             return at;
         }},
    };
    const QList<Variant> edits = {
        {"brightness +10 %", [](const QImage& p, const QString& at) { return save(scaledBy(p, 1.1), at); }},
        {"brightness -10 %", [](const QImage& p, const QString& at) { return save(scaledBy(p, 0.9), at); }},
        {"a corner watermark",
         [](const QImage& p, const QString& at) {
             const QImage marked = watermarked(p);
             EXPECT_FALSE(marked.isNull());
             return save(marked, at);
         }},
        {"5 % cropped (2.5 % off each side)",
         [](const QImage& p, const QString& at) {
             const int dx = p.width() * 25 / 1000, dy = p.height() * 25 / 1000;
             return save(p.copy(dx, dy, p.width() - 2 * dx, p.height() - 2 * dy), at);
         }},
    };
    struct Band {
        float lo = 10, hi = 0;
        void add(float v) { lo = std::min(lo, v), hi = std::max(hi, v); }
    };
    QMap<QString, Band> bands;
    std::vector<std::vector<float>> originals;
    for (const QString& name : realPhotos()) {
        const QString original = fixture("photos/" + name + ".jpg");
        const QImage photo(original);
        ASSERT_FALSE(photo.isNull()) << qPrintable(original);
        const auto base = printOf(original);
        ASSERT_EQ(base.size(), size_t(Platform::kFeatureLength));
        auto measure = [&](const Variant& v) {
            const float dist = featureDistance(base, printOf(v.make(photo, d + "/" + name + "-" + v.what + ".jpg")));
            bands[v.what].add(dist);
            if (talk) std::printf("%-40s %-7s %.3f\n", v.what, qPrintable(name), dist);
            return dist;
        };
        for (const Variant& v : same)
            EXPECT_LT(measure(v), 0.055f) << v.what << " " << qPrintable(name);
        for (const Variant& v : edits) {
            const float dist = measure(v);
            EXPECT_LT(dist, 0.45f) << v.what << " " << qPrintable(name);
            if (QString(v.what).startsWith("brightness")) {
                EXPECT_GE(dist, 0.08f) << v.what << " " << qPrintable(name);
                EXPECT_LT(dist, 0.25f) << v.what << " " << qPrintable(name);
            }
        }
        // Halves: left against right, and the whole against its left half.
        const QString left = save(photo.copy(0, 0, photo.width() / 2, photo.height()), d + "/" + name + "-l.jpg");
        const QString right = save(photo.copy(photo.width() / 2, 0, photo.width() - photo.width() / 2, photo.height()),
                                   d + "/" + name + "-r.jpg");
        for (const float dist : {between(left, right), between(original, left)}) {
            bands["halves of one photo"].add(dist);
            EXPECT_GT(dist, 0.3f) << qPrintable(name);
        }
        for (const auto& other : originals) {
            const float dist = featureDistance(base, other);
            bands["different photographs"].add(dist);
            EXPECT_GT(dist, 0.4f) << qPrintable(name);
        }
        originals.push_back(base);
    }
    // Screenshots of one window layout with different text lines.
    std::vector<std::vector<float>> screens;
    for (int i = 0; i < 8; ++i) {
        const auto print = printOf(fixture(QString("screens/window%1.png").arg(i)));
        for (const auto& other : screens) {
            const float dist = featureDistance(print, other);
            bands["screenshots with different text"].add(dist);
            EXPECT_GT(dist, 0.25f) << "window" << i;
        }
        screens.push_back(print);
    }
    // A phone's HEIC of a photo prints as its JPEG does.
    const float heic = between(fixture("photos/boats.jpg"), fixture("photos/boats.heic"));
    bands["HEIC of the same photo"].add(heic);
    EXPECT_LT(heic, 0.05f);
    for (auto it = bands.cbegin(); it != bands.cend(); ++it)
        std::printf("%-42s %.3f – %.3f\n", qPrintable(it.key()), it->lo, it->hi);
    // The edits whose band is wider than wished, as FeaturePrint.h states them: a watermark never
    // reaches "similar", a crop never "identical".
    EXPECT_LT(bands["a corner watermark"].hi, 0.25f);
    EXPECT_GT(bands["5 % cropped (2.5 % off each side)"].lo, 0.05f);
}

// Plain pictures (a frame shot with the lens covered, an overexposed one, an empty page) differ only
// in brightness and colour: a grey and the same grey 10 % brighter look alike, but black never looks
// like white, nor a dark grey like a light one, however the brightness's angle turns between them.
TEST(FeaturePrint, PlainPicturesAreAsAlikeAsTheirBrightness) {
    struct Case {
        int a, b; // grey levels in percent
        bool alike;
    };
    const Case cases[] = {
        {20, 22, true}, {50, 55, true},   {0, 100, false}, {10, 60, false},
        {5, 40, false}, {0, 20, false},   {25, 100, false},
    };
    auto plain = [](int percent) {
        QImage image(64, 48, QImage::Format_RGB32);
        const int v = (percent * 255 + 50) / 100;
        image.fill(qRgb(v, v, v));
        return image;
    };
    for (const Case& c : cases) {
        const float d = featureDistance(featurePrint(plain(c.a)), featurePrint(plain(c.b)));
        if (c.alike)
            EXPECT_LT(d, 0.25f) << c.a << " % and " << c.b << " %";
        else
            EXPECT_GE(d, 0.25f) << c.a << " % and " << c.b << " %";
    }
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
    if (t) { EXPECT_EQ(t->size(), size_t(Platform::kFeatureLength)); }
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

namespace {

// The header facts of a picture file, as the photo library reads them.
Platform::PictureInfo infoOf(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const Platform::PictureInfo info = Platform::readPictureInfo(fd);
    ::close(fd);
    return info;
}

// A complete progressive grey picture of the given size that is flat grey: one scan of DC values only,
// one bit a block, so a 15000 × 15000 picture fits in 440 KB.
QByteArray flatProgressive(int width, int height) {
    auto segment = [](uchar marker, const QByteArray& body) {
        QByteArray s;
        s += char(0xFF), s += char(marker);
        s += char((body.size() + 2) >> 8), s += char((body.size() + 2) & 0xff);
        return s + body;
    };
    QByteArray out("\xff\xd8", 2);
    out += segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));                    // one table of ones
    QByteArray frame("\x08", 1);
    frame += char(height >> 8), frame += char(height & 0xff), frame += char(width >> 8), frame += char(width & 0xff);
    frame += QByteArray("\x01\x01\x11\x00", 4);                                          // one component
    out += segment(0xC2, frame);
    out += segment(0xC4, QByteArray("\x00\x01", 2) + QByteArray(15, '\0') + QByteArray(1, '\0')); // "0": no change
    out += segment(0xDA, QByteArray("\x01\x01\x00\x00\x00\x00", 6));                       // DC only
    const qint64 blocks = qint64((width + 7) / 8) * ((height + 7) / 8);
    out += QByteArray(qsizetype((blocks + 7) / 8), '\0');
    return out + QByteArray("\xff\xd9", 2);
}

// The picture in a format Qt writes ("webp", "tiff", "bmp", …).
QByteArray encodedAs(const QImage& image, const char* format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter w(&buffer, format);
    EXPECT_TRUE(w.write(image)) << format;
    return out;
}

// The BMP with the pixel size and depth in its header replaced (the rows stay the real picture's).
QByteArray bmpClaiming(QByteArray bmp, quint32 width, quint32 height, quint16 depth) {
    for (int i = 0; i < 4; ++i) {
        bmp[18 + i] = char(width >> (8 * i));
        bmp[22 + i] = char(height >> (8 * i));
    }
    bmp[28] = char(depth), bmp[29] = char(depth >> 8);
    return bmp;
}

long peakMemoryMiB() {
    struct rusage use;
    ::getrusage(RUSAGE_SELF, &use);
    return use.ru_maxrss / 1024;
}

} // namespace

// The ways a photo's own pixels are commonly stored all print as the photo: a person sees one picture.
TEST(FeaturePrint, EveryStorageOfAPhotoPrintsAsThePhoto) {
    Fixture fx;
    const QString d = fx.homePath("kinds");
    const QImage photo(fixture("photos/boats.jpg"));
    ASSERT_FALSE(photo.isNull());
    const auto base = printOf(fixture("photos/boats.jpg"));
    const QList<std::pair<QString, QByteArray>> kinds = {
        {"cmyk.jpg", PhotoFixtures::cmykJpeg(photo)},
        {"progressive.jpg", PhotoFixtures::progressiveJpeg(photo)},
        {"sideways.jpg",
         PhotoFixtures::withOrientation(PhotoFixtures::jpeg(photo.transformed(QTransform().rotate(-90))), 6)},
        {"sixteen-bit.png", PhotoFixtures::png(photo.convertToFormat(QImage::Format_RGBX64))},
        {"alpha.png", PhotoFixtures::png(photo.convertToFormat(QImage::Format_ARGB32))},
        {"palette.gif", PhotoFixtures::gif(photo)},
    };
    for (const auto& [name, bytes] : kinds) {
        ASSERT_FALSE(bytes.isEmpty()) << qPrintable(name);
        Fixture::writeFile(d + "/" + name, bytes);
        const auto print = featurePrint(d + "/" + name);
        ASSERT_TRUE(print.has_value()) << qPrintable(name);
        EXPECT_LT(featureDistance(base, *print), 0.055f) << qPrintable(name);
    }
}

// A panorama or a large scan, past Qt's own allocation limit (32 megapixels at four bytes a pixel),
// prints as the photo it shows in every format Qt reads for us.
TEST(FeaturePrint, PicturesPastQtsOwnLimitPrint) {
    Fixture fx;
    const QString d = fx.homePath("panorama");
    const QImage photo(fixture("photos/boats.jpg"));
    ASSERT_FALSE(photo.isNull());
    const auto base = printOf(fixture("photos/boats.jpg"));
    const QImage wide = photo.scaled(7680, 4800); // 37 MP; nearest pixels: smoothing so many costs the test seconds
    const QList<std::pair<QString, std::function<QByteArray()>>> kinds = {
        {"wide.gif", [&] { return PhotoFixtures::gif(wide); }},
        {"wide.webp", [&] { return encodedAs(wide, "webp"); }},
        {"wide.tif", [&] { return encodedAs(wide, "tiff"); }},
        {"wide.bmp", [&] { return encodedAs(wide, "bmp"); }},
        {"wide.png", [&] { return PhotoFixtures::png(wide); }},
    };
    for (const auto& [name, make] : kinds) {
        Fixture::writeFile(d + "/" + name, make());
        const auto print = featurePrint(d + "/" + name);
        QFile::remove(d + "/" + name);
        ASSERT_TRUE(print.has_value()) << qPrintable(name);
        EXPECT_LT(featureDistance(base, *print), 0.055f) << qPrintable(name);
    }
}

// A picture whose data ends before the picture does (cut short, or still being written) or cannot
// fill the size its header claims has no print: grey filler would make it look like a copy of its
// original, or of another such file. Finding that out costs no more memory than a real photo does.
TEST(FeaturePrint, PicturesWhoseDataEndsEarlyHaveNoPrint) {
    Fixture fx;
    const QString d = fx.homePath("short");
    const QImage photo(fixture("photos/boats.jpg"));
    ASSERT_FALSE(photo.isNull());
    const QByteArray baseline = PhotoFixtures::jpeg(photo, 95), progressive = PhotoFixtures::progressiveJpeg(photo, 95);
    const QByteArray gif = PhotoFixtures::gif(photo), png = PhotoFixtures::png(photo),
                     webp = encodedAs(photo, "webp"), tiff = encodedAs(photo, "tiff"),
                     bmp = encodedAs(photo, "bmp");
    const QList<std::pair<QString, QByteArray>> cases = {
        {"baseline cut at 97 %", baseline.left(baseline.size() * 97 / 100)},
        {"progressive cut at 97 %", progressive.left(progressive.size() * 97 / 100)},
        {"baseline claiming 15000 × 15000", PhotoFixtures::claimingSize(baseline, 15000, 15000)},
        {"progressive claiming 15000 × 15000", PhotoFixtures::claimingSize(progressive, 15000, 15000)},
        {"progressive claiming 60000 × 60000", PhotoFixtures::claimingSize(progressive, 60000, 60000)},
        {"GIF cut at 97 %", gif.left(gif.size() * 97 / 100)},
        {"GIF cut at 40 %", gif.left(gif.size() * 40 / 100)},
        {"GIF cut inside its palette", gif.left(400)},
        {"GIF claiming 8400 × 4200", PhotoFixtures::gif(photo, QSize(8400, 4200))},
        {"PNG cut at 97 %", png.left(png.size() * 97 / 100)},
        {"WebP cut at 97 %", webp.left(webp.size() * 97 / 100)},
        {"TIFF cut at 97 %", tiff.left(tiff.size() * 97 / 100)},
        {"BMP cut at 97 %", bmp.left(bmp.size() * 97 / 100)},
        {"BMP cut inside its rows", bmp.left(bmp.size() / 3)},
        {"BMP claiming 2147483647 × 2147483647 at 32 bits", bmpClaiming(bmp, 0x7fffffff, 0x7fffffff, 32)},
    };
    // A whole progressive picture too large to hold in the memory of a real photo's decode: refused
    // before the memory is taken.
    const QList<std::pair<QString, QByteArray>> tooLarge = {
        {"flat progressive 15000 × 15000", flatProgressive(15000, 15000)},
    };
    // The whole pictures print, and the decoder's own first allocations are made.
    for (const auto& [name, bytes] :
         QList<std::pair<QString, QByteArray>>{{"whole.jpg", baseline},
                                               {"whole-progressive.jpg", progressive},
                                               {"whole.gif", gif},
                                               {"whole.png", png},
                                               {"whole.webp", webp},
                                               {"whole.tif", tiff},
                                               {"whole.bmp", bmp}}) {
        Fixture::writeFile(d + "/" + name, bytes);
        ASSERT_TRUE(featurePrint(d + "/" + name).has_value()) << qPrintable(name);
    }
    const long before = peakMemoryMiB();
    Fixture::writeFile(d + "/flat.jpg", flatProgressive(640, 480));
    ASSERT_TRUE(featurePrint(d + "/flat.jpg").has_value()); // the same kind of file, at a sane size
    for (const auto& [what, bytes] : cases + tooLarge) {
        const QString path = d + "/" + what + ".jpg";
        Fixture::writeFile(path, bytes);
        EXPECT_FALSE(featurePrint(path).has_value()) << qPrintable(what);
    }
    EXPECT_LT(peakMemoryMiB() - before, 100) << "MiB more at the peak";
}

// Pictures with a large block after their data (a phone's motion photo carries its video there, a
// scan can be huge) are read as far as their picture goes: the file is never held whole in memory,
// where parallel prints of a folder of them would take gigabytes.
TEST(FeaturePrint, LargeFilesAreNotHeldWholeInMemory) {
    Fixture fx;
    const QString d = fx.homePath("large");
    const QImage photo(fixture("photos/boats.jpg"));
    ASSERT_FALSE(photo.isNull());
    QFile heic(fixture("photos/boats.heic"));
    ASSERT_TRUE(heic.open(QIODevice::ReadOnly));
    const QList<std::pair<QString, QByteArray>> kinds = {
        {"motion.jpg", PhotoFixtures::jpeg(photo)},
        {"scan.png", PhotoFixtures::png(photo)},
        {"phone.heic", heic.readAll()},
    };
    const auto base = printOf(fixture("photos/boats.jpg"));
    constexpr qint64 kLarge = qint64(160) << 20;
    for (const auto& [name, bytes] : kinds) {
        // Printed once at its own size first, so the decoders' own first allocations are made.
        Fixture::writeFile(d + "/small-" + name, bytes);
        ASSERT_TRUE(featurePrint(d + "/small-" + name).has_value()) << qPrintable(name);
        Fixture::writeFile(d + "/" + name, bytes);
        ASSERT_TRUE(QFile::resize(d + "/" + name, kLarge)); // a hole: nothing written to the disk
    }
    const long before = peakMemoryMiB();
    for (const auto& [name, bytes] : kinds) {
        const auto print = featurePrint(d + "/" + name);
        ASSERT_TRUE(print.has_value()) << qPrintable(name);
        EXPECT_LT(featureDistance(base, *print), 0.055f) << qPrintable(name);
    }
    EXPECT_LT(peakMemoryMiB() - before, 64) << "MiB more at the peak";
}

// Large photos that cannot be decoded reduced, printed side by side as a folder of them is, take the
// memory of one: a phone's HEIC photos (HEIF is decoded whole, several bytes a pixel) and progressive
// JPEGs (all their coefficients are kept, two bytes a sample) are decoded one at a time and reduced
// before the next starts.
TEST(FeaturePrint, LargePhotosPrintedTogetherTakeTheMemoryOfOne) {
    Fixture fx;
    const QString progressive = fx.homePath("large-progressive.jpg");
    {
        QImage flat(8000, 6000, QImage::Format_RGB888); // 48 MP, its coefficients 144 MiB
        flat.fill(QColor(96, 112, 128));
        Fixture::writeFile(progressive, PhotoFixtures::progressiveJpeg(flat, 50));
    }
    const QList<std::pair<const char*, QString>> kinds = {
        {"HEIC, 5000 × 3500", fixture("photos/large.heic")},
        {"progressive JPEG, 8000 × 6000", progressive},
    };
    for (const auto& [what, large] : kinds) {
        SCOPED_TRACE(what);
        // One after another first: the peak of one at a time, with what the allocator keeps of it.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(featurePrint(large).has_value());
        const long alone = peakMemoryMiB();
        std::atomic<int> printed{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, large = large] {
                if (featurePrint(large)) ++printed;
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(printed, 4);
        EXPECT_LT(peakMemoryMiB() - alone, 64) << "MiB more at the peak";
    }
}

// An EXIF block as large as a segment holds, crowded with entries that all point at the same bytes
// and chained to itself, costs a walk over its entries, not a copy of each: its facts (orientation,
// date) are read, and the memory stays that of the picture.
TEST(FeaturePrint, ACrowdedExifBlockIsReadInPlace) {
    Fixture fx;
    const QString d = fx.homePath("exif");
    const QImage photo(fixture("photos/boats.jpg"));
    ASSERT_FALSE(photo.isNull());
    const auto base = printOf(fixture("photos/boats.jpg"));
    const QByteArray sideways = PhotoFixtures::jpeg(photo.transformed(QTransform().rotate(-90)));
    const QByteArray crowded = PhotoFixtures::withCrowdedExif(sideways, "2022:05:04 10:11:12", 6);
    ASSERT_FALSE(crowded.isEmpty());
    const QDateTime taken(QDate(2022, 5, 4), QTime(10, 11, 12), Qt::LocalTime);
    // The same facts in a plain block first, so the readers' own first allocations are made.
    const QString plain = Fixture::writeFile(d + "/plain.jpg",
                                             PhotoFixtures::withExifDate(sideways, "2022:05:04 10:11:12", {}, 6));
    ASSERT_TRUE(featurePrint(plain).has_value());
    EXPECT_EQ(infoOf(plain).taken, taken);
    const long before = peakMemoryMiB();
    const QString path = Fixture::writeFile(d + "/crowded.jpg", crowded);
    const auto print = featurePrint(path);
    ASSERT_TRUE(print.has_value());
    EXPECT_LT(featureDistance(base, *print), 0.055f); // turned upright
    const Platform::PictureInfo info = infoOf(path);
    EXPECT_EQ(info.size, photo.size());
    EXPECT_EQ(info.taken, taken);
    EXPECT_LT(peakMemoryMiB() - before, 32) << "MiB more at the peak";
}

// A picture with hundreds of APP1 segments after its EXIF block (a maker's blocks, a stranger's
// padding) is read past them, never into memory: its print and its header facts cost what the
// picture does.
TEST(FeaturePrint, ManyExifSegmentsAreSteppedOver) {
    Fixture fx;
    const QString d = fx.homePath("segments");
    const QImage photo(fixture("photos/boats.jpg"));
    ASSERT_FALSE(photo.isNull());
    const auto base = printOf(fixture("photos/boats.jpg"));
    const QByteArray dated = PhotoFixtures::withExifDate(
        PhotoFixtures::jpeg(photo.transformed(QTransform().rotate(-90))), "2022:05:04 10:11:12", {}, 6);
    const int afterExif = 4 + ((uchar(dated[4]) << 8) | uchar(dated[5]));
    QByteArray filler("\xff\xe1\xff\xff" "Exif\0\0" "MM\0\x2a\0\0\0\x08", 18);
    filler += QByteArray(0xffff + 2 - filler.size(), '\0');
    // The plain picture first, so the readers' own first allocations are made.
    const QString plain = Fixture::writeFile(d + "/plain.jpg", dated);
    ASSERT_TRUE(featurePrint(plain).has_value());
    EXPECT_EQ(infoOf(plain).size, photo.size());
    // Written a segment at a time: the test itself never holds the file.
    const QString path = d + "/crowded.jpg";
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(dated.left(afterExif));
    for (int i = 0; i < 400; ++i)
        out.write(filler);
    out.write(dated.mid(afterExif));
    out.close();
    const long before = peakMemoryMiB();
    const auto print = featurePrint(path);
    ASSERT_TRUE(print.has_value());
    EXPECT_LT(featureDistance(base, *print), 0.055f); // turned upright by the first block
    const Platform::PictureInfo info = infoOf(path);
    EXPECT_EQ(info.size, photo.size());
    EXPECT_EQ(info.taken, QDateTime(QDate(2022, 5, 4), QTime(10, 11, 12), Qt::LocalTime));
    EXPECT_LT(peakMemoryMiB() - before, 12) << "MiB more at the peak";
}

// Icons, logos and stickers show their shape through transparency. Different shapes are different
// pictures whatever colour the glyph has, and the colour left under fully transparent pixels, which
// nobody sees, changes nothing. Read from files as the finders read them.
TEST(FeaturePrint, ShapesDrawnInTransparencyPrintApart) {
    Fixture fx;
    const QString d = fx.homePath("icons");
    const QStringList shapes = {"circle", "square", "triangle", "cross", "bar"};
    const QList<QRgb> glyphs = {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(0x33, 0x66, 0xcc), qRgb(0xbe, 0xbe, 0xbe)};
    for (QRgb glyph : glyphs) {
        const QString colour = QString::number(glyph & 0xffffff, 16);
        std::map<QString, std::vector<float>> prints;
        for (const QString& shape : shapes) {
            Fixture::writeFile(d + "/" + colour + "-" + shape + ".png", PhotoFixtures::png(PhotoFixtures::cutOut(shape, glyph)));
            prints[shape] = printOf(d + "/" + colour + "-" + shape + ".png");
        }
        for (int i = 0; i < shapes.size(); ++i)
            for (int j = i + 1; j < shapes.size(); ++j)
                EXPECT_GT(featureDistance(prints[shapes[i]], prints[shapes[j]]), 0.25f)
                    << qPrintable(colour + ": " + shapes[i] + " / " + shapes[j]);
        // The same icon: with another colour hidden under its transparent pixels, and at half size.
        Fixture::writeFile(d + "/" + colour + "-hidden.png",
                           PhotoFixtures::png(PhotoFixtures::cutOut("triangle", glyph, 96, qRgb(0x80, 0x20, 0x10))));
        Fixture::writeFile(d + "/" + colour + "-small.png", PhotoFixtures::png(PhotoFixtures::cutOut("triangle", glyph, 48)));
        for (const char* copy : {"-hidden.png", "-small.png"})
            EXPECT_LT(featureDistance(prints["triangle"], printOf(d + "/" + colour + copy)), 0.08f)
                << qPrintable(colour + copy);
    }
}
