#include "Fixture.h"
#include "PhotoFixtures.h"
#include "TestPictures.h"
#include "Unprivileged.h"
#include "PhotosLibraryDuplicates.h"
#include "Platform/SystemPaths.h"
#include "Platform/TrashFolder.h"

#include <QBuffer>
#include <QDir>
#include <QHash>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QTransform>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using Platform::PhotoAsset;
using Platform::PhotoResource;

// A library of chosen images: each with its key fields, resources and a print made of one number,
// the image's tag; distances between tags come from a table (a missing pair: plain distance of the
// prints, "fail": the measure fails).
class FixtureLibrary : public Platform::PhotoLibrary {
  public:
    struct Image {
        QString id;
        std::optional<QDateTime> created;
        qint64 width = 100, height = 80;
        QList<PhotoResource> resources;
        bool printable = true;
    };
    std::vector<Image> images;
    std::map<std::pair<QString, QString>, float> distances; // (seed, candidate) by id
    std::set<std::pair<QString, QString>> failing;
    bool granted = true;
    std::function<void(const QString&)> onPrint;
    std::function<void(const QString&, const QString&)> onDistance;
    std::atomic<int> prints{0};
    QStringList deleted;

    Image& add(const QString& id, qint64 size,
               std::optional<QDateTime> created = QDateTime::fromSecsSinceEpoch(1700000000,
                                                                                QTimeZone::utc())) {
        images.push_back({id, created, 100, 80, {PhotoResource{id + QStringLiteral(".jpg"), size}}, true});
        return images.back();
    }

    bool requestAuthorization() override { return granted; }
    void enumerateImages(const std::function<bool(const PhotoAsset&)>& each) override {
        for (const Image& i : images)
            if (!each(PhotoAsset{i.id, i.created, i.width, i.height})) return;
    }
    QList<PhotoResource> resources(const QString& id) override {
        return find(id) ? find(id)->resources : QList<PhotoResource>{};
    }
    QImage requestImage(const QString&, qreal) override { return {}; }
    Platform::PhotoChange deleteImages(const QStringList& ids) override {
        deleted << ids;
        Platform::PhotoChange c;
        c.deleted = ids;
        return c;
    }
    std::optional<std::vector<float>> featurePrint(const QString& id, qreal side) override {
        EXPECT_EQ(side, 360);
        ++prints;
        if (onPrint) onPrint(id);
        const Image* i = find(id);
        if (!i || !i->printable) return std::nullopt;
        return std::vector<float>{float(index(id))};
    }
    std::optional<float> distance(const std::vector<float>& a, const std::vector<float>& b) override {
        const QString s = images[size_t(a[0])].id, c = images[size_t(b[0])].id;
        if (onDistance) onDistance(s, c);
        if (failing.count({s, c})) return std::nullopt;
        const auto it = distances.find({s, c});
        return it != distances.end() ? it->second : 1.0f;
    }

  private:
    const Image* find(const QString& id) const {
        for (const Image& i : images)
            if (i.id == id) return &i;
        return nullptr;
    }
    int index(const QString& id) const {
        for (size_t k = 0; k < images.size(); ++k)
            if (images[k].id == id) return int(k);
        return -1;
    }
};

QStringList ids(const LibraryGroup& g) {
    QStringList out;
    for (const LibraryAsset& a : g.assets)
        out << a.id;
    return out;
}

QList<QStringList> groupIds(const QList<LibraryGroup>& groups) {
    QList<QStringList> out;
    for (const LibraryGroup& g : groups)
        out << ids(g);
    return out;
}

QDateTime at(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
}

} // namespace

// The date a library gives a file without EXIF: birth time where known, else modification time.
std::optional<QDateTime> fileDate(const QString& path) {
    struct statx stx;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) != 0)
        return std::nullopt;
    const statx_timestamp t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000, Qt::UTC);
}

// Writes undated files that the library must date to one second (their birth times). The contents are
// made before the first file is written, so only the writes fall between the dates; a write that
// crossed into the next second is made again, as a new file with a new birth time.
void writeWithinOneSecond(const QList<std::pair<QString, QByteArray>>& files) {
    for (int tries = 0; tries < 5; ++tries) {
        for (const auto& [path, bytes] : files)
            QFile::remove(path);
        for (const auto& [path, bytes] : files)
            Fixture::writeFile(path, bytes);
        std::set<qint64> seconds;
        for (const auto& [path, bytes] : files)
            seconds.insert(fileDate(path)->toSecsSinceEpoch());
        if (seconds.size() == 1) return;
    }
}

TEST(PhotosLibraryDuplicates, BucketKeys) {
    struct Case {
        PhotoAsset asset;
        QString key;
    };
    const QList<Case> cases = {
        {{"a", at(1700000000000), 4032, 3024}, "4032x3024@1700000000"},
        {{"b", at(1700000000999), 4032, 3024}, "4032x3024@1700000000"}, // fraction cut
        {{"c", std::nullopt, 640, 480}, "640x480@0"},
        {{"d", at(-1500), 1, 1}, "1x1@-1"}, // toward zero, before 1970
        {{"e", at(0), 0, 0}, "0x0@0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhotosLibraryDuplicates::bucketKey(c.asset), c.key)
            << c.asset.localIdentifier.toStdString();
}

TEST(PhotosLibraryDuplicates, NothingSharedMeansNoPrints) {
    FixtureLibrary empty;
    ScanProgress p1;
    EXPECT_TRUE(PhotosLibraryDuplicates::find(p1, empty).isEmpty());
    EXPECT_EQ(empty.prints, 0);

    FixtureLibrary lib;
    lib.add("a", 10, at(1700000000000));
    lib.add("b", 10, at(1700000001000)).width = 100; // one second later
    lib.add("c", 10, at(1700000000000)).width = 101; // other size
    lib.distances[{"a", "b"}] = 0;
    ScanProgress p;
    EXPECT_TRUE(PhotosLibraryDuplicates::find(p, lib).isEmpty());
    EXPECT_EQ(lib.prints, 0);
    EXPECT_EQ(p.files(), 3);
    EXPECT_EQ(p.bytes(), 0);
    EXPECT_EQ(p.phase(), QStringLiteral("Сравниваю снимки…"));
}

TEST(PhotosLibraryDuplicates, TwoCopiesLargerFirst) {
    FixtureLibrary lib;
    lib.add("small", 1000, at(1700000000100));
    lib.add("large", 3000, at(1700000000900)); // same second
    lib.distances[{"small", "large"}] = 0;
    ScanProgress p;
    const auto groups = PhotosLibraryDuplicates::find(p, lib);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(ids(groups[0]), QStringList({"large", "small"}));
    EXPECT_EQ(groups[0].id(), QStringLiteral("large"));
    EXPECT_EQ(groups[0].wasted(), 1000);
    const LibraryAsset& a = groups[0].assets[0];
    EXPECT_EQ(a.filename, QStringLiteral("large.jpg"));
    EXPECT_EQ(a.width, 100);
    EXPECT_EQ(a.height, 80);
    EXPECT_EQ(a.created, at(1700000000900));
}

// Of two equal pictures of one size, a person keeps the original: the name that is not a copy's,
// else the older one; the library's order decides only when neither tells.
TEST(PhotosLibraryDuplicates, EqualSizesKeepTheOriginalThenTheOlder) {
    struct Case {
        QString first, second;    // file names, in library order
        qint64 firstMs, secondMs; // creation dates within one second
        QString kept;
        qint64 firstSize = 2000, secondSize = 2000;
    };
    const QList<Case> cases = {
        {"Screenshot 1 copy.png", "Screenshot 1.png", 100, 100, "Screenshot 1.png"},
        {"Screenshot 1 Copy 2.png", "Screenshot 1.png", 100, 900, "Screenshot 1.png"},
        {"Снимок копия.png", "Снимок.png", 100, 100, "Снимок.png"},
        {"Снимок копия 3.png", "Снимок.png", 100, 100, "Снимок.png"},
        {"IMG_0001 (1).jpg", "IMG_0001.jpg", 100, 100, "IMG_0001.jpg"},
        {"IMG_0001(2).jpg", "IMG_0001.jpg", 100, 100, "IMG_0001.jpg"},
        {"photo (copy).jpg", "photo.jpg", 100, 100, "photo.jpg"},
        // No copy's name: the older one.
        {"Screenshot 2.png", "Screenshot 1.png", 900, 100, "Screenshot 1.png"},
        {"b.jpg", "a.jpg", 100, 900, "b.jpg"},
        // Both copies: the older one.
        {"x copy.jpg", "x (1).jpg", 500, 200, "x (1).jpg"},
        // Nothing tells: library order.
        {"b.jpg", "a.jpg", 100, 100, "b.jpg"},
        {"copyright.jpg", "photo.jpg", 100, 100, "copyright.jpg"},
        // Size still comes first: a larger copy is kept over a smaller original.
        {"Screenshot 1.png", "Screenshot 1 copy.png", 100, 100, "Screenshot 1 copy.png", 1000, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.first + " / " + c.second).toStdString());
        FixtureLibrary lib;
        lib.add("one", c.firstSize, at(1700000000000 + c.firstMs)).resources = {PhotoResource{c.first, c.firstSize}};
        lib.add("two", c.secondSize, at(1700000000000 + c.secondMs)).resources = {PhotoResource{c.second, c.secondSize}};
        lib.distances[{"one", "two"}] = 0;
        ScanProgress p;
        const auto groups = PhotosLibraryDuplicates::find(p, lib);
        ASSERT_EQ(groups.size(), 1);
        EXPECT_EQ(groups[0].assets[0].filename, c.kept);
    }
}

// Each case: images (id, size, bucket tag) in library order, the distances below the threshold (or
// failing), and the groups expected, most wasteful first.
TEST(PhotosLibraryDuplicates, GroupingTable) {
    struct Img {
        QString id;
        qint64 size;
        int bucket;
        bool printable = true;
    };
    struct Case {
        const char* name;
        QList<Img> images;
        QList<std::tuple<QString, QString, float>> distances;
        QList<std::pair<QString, QString>> failing;
        QList<QStringList> expected;
    };
    const QList<Case> cases = {
        {"seed only, not transitive",
         {{"A", 10, 0}, {"B", 10, 0}, {"C", 10, 0}},
         {{"A", "B", 0.01f}, {"A", "C", 0.5f}, {"B", "C", 0.01f}},
         {},
         {{"A", "B"}}},
        {"exactly the threshold is no match", {{"A", 10, 0}, {"B", 10, 0}}, {{"A", "B", 0.08f}}, {}, {}},
        {"just below the threshold matches",
         {{"A", 10, 0}, {"B", 10, 0}},
         {{"A", "B", std::nextafter(0.08f, 0.f)}},
         {},
         {{"A", "B"}}},
        {"a failed print is never grouped", {{"A", 10, 0, false}, {"B", 10, 0}}, {{"A", "B", 0}}, {}, {}},
        {"others still compared past a failed print",
         {{"A", 10, 0, false}, {"B", 10, 0}, {"C", 5, 0}},
         {{"B", "C", 0}},
         {},
         {{"B", "C"}}},
        {"a failed distance is no match", {{"A", 10, 0}, {"B", 10, 0}}, {}, {{"A", "B"}}, {}},
        {"equal key, different pictures", {{"A", 10, 0}, {"B", 10, 0}}, {{"A", "B", 0.3f}}, {}, {}},
        {"two groups in one bucket, most wasteful first",
         {{"A", 10, 0}, {"B", 4, 0}, {"C", 50, 0}, {"D", 40, 0}},
         {{"A", "B", 0}, {"C", "D", 0}},
         {},
         {{"C", "D"}, {"A", "B"}}},
        {"a seed without partner is passed, later seeds still grow",
         {{"A", 10, 0}, {"B", 10, 0}, {"C", 10, 0}},
         {{"B", "C", 0}},
         {},
         {{"B", "C"}}},
        {"equal sizes keep member order, largest leads",
         {{"A", 5, 0}, {"B", 9, 0}, {"C", 5, 0}},
         {{"A", "B", 0}, {"A", "C", 0}},
         {},
         {{"B", "A", "C"}}},
        {"groups of separate buckets sorted by waste",
         {{"A", 10, 0}, {"B", 1, 0}, {"C", 10, 1}, {"D", 9, 1}},
         {{"A", "B", 0}, {"C", "D", 0}},
         {},
         {{"C", "D"}, {"A", "B"}}},
    };
    for (const Case& c : cases) {
        FixtureLibrary lib;
        for (const Img& i : c.images) {
            auto& img = lib.add(i.id, i.size, at(1700000000000 + i.bucket * 1000));
            img.printable = i.printable;
        }
        for (const auto& [a, b, d] : c.distances)
            lib.distances[{a, b}] = d;
        for (const auto& f : c.failing)
            lib.failing.insert({f.first, f.second});
        ScanProgress p;
        EXPECT_EQ(groupIds(PhotosLibraryDuplicates::find(p, lib)), c.expected) << c.name;
    }
}

TEST(PhotosLibraryDuplicates, UndatedImagesShareTheirSizeBucket) {
    FixtureLibrary lib;
    lib.add("a", 10, std::nullopt);
    lib.add("b", 5, std::nullopt);
    lib.add("epoch", 5, at(0)); // the same seconds as no date
    lib.distances[{"a", "b"}] = 0;
    lib.distances[{"a", "epoch"}] = 0;
    ScanProgress p;
    const auto groups = PhotosLibraryDuplicates::find(p, lib);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(ids(groups[0]), QStringList({"a", "b", "epoch"}));
    EXPECT_EQ(groups[0].assets[0].created, std::nullopt);
}

TEST(PhotosLibraryDuplicates, ResourcesGiveNameAndSize) {
    FixtureLibrary lib;
    lib.add("none", 0).resources = {};
    lib.add("nosize", 0).resources = {PhotoResource{"IMG_1.HEIC", std::nullopt}};
    lib.add("two", 0).resources = {PhotoResource{"first.jpg", 7}, PhotoResource{"second.jpg", 900}};
    lib.distances[{"none", "nosize"}] = 0;
    lib.distances[{"none", "two"}] = 0;
    ScanProgress p;
    const auto groups = PhotosLibraryDuplicates::find(p, lib);
    ASSERT_EQ(groups.size(), 1);
    ASSERT_EQ(groups[0].assets.size(), 3);
    EXPECT_EQ(groups[0].assets[0].filename, QStringLiteral("first.jpg"));
    EXPECT_EQ(groups[0].assets[0].size, 7);
    EXPECT_EQ(groups[0].assets[1].filename, QStringLiteral("Снимок"));
    EXPECT_EQ(groups[0].assets[1].size, 0);
    EXPECT_EQ(groups[0].assets[2].filename, QStringLiteral("IMG_1.HEIC"));
    EXPECT_EQ(groups[0].assets[2].size, 0);
}

TEST(PhotosLibraryDuplicates, CancelledSearchesReturnNothing) {
    // During the enumeration: the third image stops it, nothing more is counted or printed.
    {
        FixtureLibrary inner;
        for (int i = 0; i < 5; ++i)
            inner.add(QString::number(i), 10);
        for (int i = 1; i < 5; ++i)
            inner.distances[{"0", QString::number(i)}] = 0;
        ScanProgress q;
        int handed = 0;
        struct Wrap : Platform::PhotoLibrary {
            FixtureLibrary& inner;
            ScanProgress& progress;
            int& handed;
            Wrap(FixtureLibrary& i, ScanProgress& p, int& h) : inner(i), progress(p), handed(h) {}
            bool requestAuthorization() override { return true; }
            void enumerateImages(const std::function<bool(const PhotoAsset&)>& each) override {
                inner.enumerateImages([&](const PhotoAsset& a) {
                    if (++handed == 3) progress.cancel();
                    return each(a);
                });
            }
            QList<PhotoResource> resources(const QString& id) override { return inner.resources(id); }
            QImage requestImage(const QString& id, qreal s) override { return inner.requestImage(id, s); }
            Platform::PhotoChange deleteImages(const QStringList& ids) override {
                return inner.deleteImages(ids);
            }
        } wrap(inner, q, handed);
        EXPECT_TRUE(PhotosLibraryDuplicates::find(q, wrap).isEmpty());
        EXPECT_EQ(q.files(), 2);
        EXPECT_EQ(handed, 3);
        EXPECT_EQ(inner.prints, 0);
    }
    // After one group was found, before the next bucket of two: the found group is dropped too.
    {
        FixtureLibrary lib;
        lib.add("a", 10, at(1000));
        lib.add("b", 5, at(1000));
        lib.add("c", 10, at(5000));
        lib.add("d", 5, at(5000));
        lib.distances[{"a", "b"}] = 0;
        lib.distances[{"c", "d"}] = 0;
        ScanProgress p;
        lib.onDistance = [&](const QString&, const QString&) { p.cancel(); };
        EXPECT_TRUE(PhotosLibraryDuplicates::find(p, lib).isEmpty());
        EXPECT_LE(lib.prints, 2);
    }
}

// MARK: The pictures folder as a library

namespace {

// XDG_CONFIG_HOME pointed into the fixture while the object lives.
struct ConfigHome {
    QByteArray old;
    bool had;
    explicit ConfigHome(const QString& path)
        : old(qgetenv("XDG_CONFIG_HOME")), had(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
        if (path.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(path));
    }
    ~ConfigHome() {
        if (had)
            qputenv("XDG_CONFIG_HOME", old);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
};

QByteArray photoBytes(quint32 seed, int quality = 92, const QByteArray& date = "2024:06:01 12:30:45",
                      int width = 320, int height = 240) {
    const QByteArray jpeg = PhotoFixtures::jpeg(PhotoFixtures::photo(width, height, seed), quality);
    return date.isEmpty() ? jpeg : PhotoFixtures::withExifDate(jpeg, date, "+03:00");
}

QStringList listed(Platform::PhotoLibrary& lib) {
    QStringList out;
    lib.enumerateImages([&](const PhotoAsset& a) {
        out << a.localIdentifier;
        return true;
    });
    return out;
}

} // namespace

TEST(PicturesLibrary, FolderFromUserDirs) {
    Fixture fx;
    struct Case {
        QByteArray line;
        QString expected; // relative to the home folder, or absolute
    };
    const QList<Case> cases = {
        {"", "Pictures"},
        {"XDG_PICTURES_DIR=\"$HOME/Фото\"", "Фото"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Media/Pics\"", "Media/Pics"},
        {"XDG_PICTURES_DIR=\"/srv/photos\"", "/srv/photos"},
        {"XDG_PICTURES_DIR=\"$HOME\"", "Pictures"},    // the desktop's way to say "none"
        {"XDG_PICTURES_DIR=\"$HOME/\"", "Pictures"},   // the same
        {"XDG_PICTURES_DIR=\"Pictures\"", "Pictures"}, // neither absolute nor $HOME: ignored
        {"XDG_PICTURES_DIR=$HOME/x", "Pictures"},      // unquoted: ignored
        {"XDG_PICTURES_DIR=\"/\"", "Pictures"},
        // ".." above the root stays at the root, as the system takes it
        {"XDG_PICTURES_DIR=\"$HOME/../../../../../../../../../../../../srv/photos\"", "/srv/photos"},
        {"XDG_PICTURES_DIR=\"/../../srv/../srv/photos\"", "/srv/photos"},
        // Read as the desktop reads it: the last line that names a folder counts, others are passed over
        {"XDG_PICTURES_DIR=\"$HOME/Old\"\nXDG_PICTURES_DIR=\"$HOME/New\"", "New"},
        {"XDG_PICTURES_DIR=$HOME/x\nXDG_PICTURES_DIR=\"$HOME/Media\"", "Media"},
        {"XDG_PICTURES_DIR=\"$HOME/Media\"\nXDG_PICTURES_DIR=\"Pictures2\"", "Media"},
    };
    const QString config = fx.homePath(".config-test");
    ConfigHome env(config);
    for (const Case& c : cases) {
        QDir().mkpath(config);
        Fixture::writeFile(config + "/user-dirs.dirs", c.line);
        const QString want = c.expected.startsWith(u'/') ? c.expected : fx.home() + u'/' + c.expected;
        EXPECT_EQ(Platform::picturesFolder(), want) << c.line.toStdString();
    }
    // Without XDG_CONFIG_HOME the file under ~/.config counts.
    ConfigHome unset({});
    Fixture::writeFile(fx.homePath(".config/user-dirs.dirs"),
                       QByteArray("XDG_PICTURES_DIR=\"$HOME/Снимки\"\n"));
    EXPECT_EQ(Platform::picturesFolder(), fx.homePath("Снимки"));
}

// The section asks for the pictures folder on the window's thread, once for every tile it shows: a
// named pipe in the settings file's place, or a link to one, must not keep it waiting for a writer.
TEST(PicturesLibrary, ASettingsFileThatIsAPipeNamesTheUsualFolderAtOnce) {
    Fixture fx;
    const QString config = fx.homePath(".config-test");
    QDir().mkpath(config);
    ConfigHome env(config);
    const QByteArray pipe = QFile::encodeName(fx.homePath("pipe"));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    const QByteArray settings = QFile::encodeName(config + "/user-dirs.dirs");
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "a link to a pipe" : "a pipe");
        ::unlink(settings.constData());
        ASSERT_EQ(linked ? ::symlink(pipe.constData(), settings.constData()) : ::mkfifo(settings.constData(), 0600), 0);
        auto answer = std::async(std::launch::async, [] { return Platform::picturesFolder(); });
        const bool atOnce = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(atOnce);
        // A reader still waiting is let go, so the test ends either way.
        while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            const int writer = ::open(settings.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        EXPECT_EQ(answer.get(), fx.homePath("Pictures"));
    }
}

TEST(PicturesLibrary, ExifCreationDates) {
    const QByteArray jpeg = PhotoFixtures::jpeg(PhotoFixtures::photo(64, 48, 1));
    struct Case {
        QByteArray bytes;
        std::optional<QDateTime> expected;
    };
    const QList<Case> cases = {
        {PhotoFixtures::withExifDate(jpeg, "2024:06:01 12:30:45", "+03:00"),
         QDateTime(QDate(2024, 6, 1), QTime(9, 30, 45), QTimeZone::utc())},
        {PhotoFixtures::withExifDate(jpeg, "2024:06:01 12:30:45", "-05:30"),
         QDateTime(QDate(2024, 6, 1), QTime(18, 0, 45), QTimeZone::utc())},
        {PhotoFixtures::withExifDate(jpeg, "2024:06:01 12:30:45"),
         QDateTime(QDate(2024, 6, 1), QTime(12, 30, 45), Qt::LocalTime)},
        {PhotoFixtures::withExifDate(jpeg, "2024:06:01 12:30:45", "garbage"),
         QDateTime(QDate(2024, 6, 1), QTime(12, 30, 45), Qt::LocalTime)},
        {PhotoFixtures::withExifDate(jpeg, "0000:00:00 00:00:00"), std::nullopt},
        {PhotoFixtures::withExifDate(jpeg, "    :  :     :  :  "), std::nullopt},
        {PhotoFixtures::withExifDate(jpeg, "2024:13:45 99:00:00"), std::nullopt},
        {PhotoFixtures::withOrientation(jpeg, 6), std::nullopt},
        {jpeg, std::nullopt},
        {QByteArray(), std::nullopt},
        {QByteArray("\xff\xd8\xff\xe1\xff\xff"
                    "Exif\0\0MM\0\x2a\xff\xff\xff\xff",
                    20),
         std::nullopt},
        {PhotoFixtures::withExifDate(jpeg, "2024:06:01 12:30:45").left(40), std::nullopt},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const auto got = Platform::PicturesLibrary::exifCreationDate(cases[i].bytes);
        EXPECT_EQ(got.has_value(), cases[i].expected.has_value()) << i;
        if (got && cases[i].expected) {
            EXPECT_EQ(got->toMSecsSinceEpoch(), cases[i].expected->toMSecsSinceEpoch()) << i;
        }
    }
}

TEST(PicturesLibrary, ListsImagesInPathOrder) {
    Fixture fx;
    const QString pics = fx.homePath("Pictures");
    Fixture::writeFile(pics + "/b.jpg", photoBytes(1));
    Fixture::writeFile(pics + "/a.JPG", photoBytes(2));
    Fixture::writeFile(pics + "/2023/лето/c.jpeg", photoBytes(3));
    Fixture::writeFile(pics + "/notes.txt", QByteArray("x"));
    Fixture::writeFile(pics + "/.hidden.jpg", photoBytes(4));
    Fixture::writeFile(pics + "/.thumbnails/t.png", photoBytes(5));
    Fixture::writeFile(pics + "/Old.photoslibrary/originals/o.jpg", photoBytes(6));
    Fixture::writeFile(pics + "/broken.jpg", QByteArray("not a picture at all"));
    Fixture::symlink(pics + "/b.jpg", pics + "/link.jpg");
    Fixture::mkdirs(pics + "/dir.jpg");
    const QByteArray raw = QFile::encodeName(pics) + "/bad\xff.jpg";
    QFile bad(QString::fromLocal8Bit(raw));
    {
        FILE* f = ::fopen(raw.constData(), "w");
        ASSERT_NE(f, nullptr);
        ::fclose(f);
    }
    Fixture::writeFile(pics + "/turned.jpg",
                       PhotoFixtures::withExifDate(PhotoFixtures::jpeg(PhotoFixtures::photo(300, 100, 7)),
                                                   "2020:01:02 03:04:05", "+00:00", 6));

    Platform::PicturesLibrary lib;
    EXPECT_EQ(lib.location(), pics);
    ASSERT_TRUE(lib.requestAuthorization());
    QList<PhotoAsset> assets;
    lib.enumerateImages([&](const PhotoAsset& a) {
        assets << a;
        return true;
    });
    QStringList names;
    for (const PhotoAsset& a : assets)
        names << a.localIdentifier;
    EXPECT_EQ(names, QStringList({"2023/лето/c.jpeg", "a.JPG", "b.jpg", "broken.jpg", "turned.jpg"}));
    ASSERT_EQ(assets.size(), 5);
    EXPECT_EQ(assets[2].pixelWidth, 320);
    EXPECT_EQ(assets[2].pixelHeight, 240);
    EXPECT_EQ(assets[2].creationDate, QDateTime(QDate(2024, 6, 1), QTime(9, 30, 45), QTimeZone::utc()));
    EXPECT_EQ(assets[3].pixelWidth, 0); // unreadable header: listed, never printed
    EXPECT_EQ(assets[3].creationDate, fileDate(pics + "/broken.jpg")); // no EXIF: the file's own date
    EXPECT_EQ(assets[4].pixelWidth, 100); // upright by the EXIF orientation
    EXPECT_EQ(assets[4].pixelHeight, 300);

    EXPECT_EQ(lib.resources("b.jpg"), QList<PhotoResource>({{"b.jpg", QFileInfo(pics + "/b.jpg").size()}}));
    EXPECT_TRUE(lib.resources("gone.jpg").isEmpty());
    EXPECT_TRUE(lib.resources("../Pictures/b.jpg").isEmpty());
    EXPECT_FALSE(lib.requestImage("b.jpg", 260).isNull());
    EXPECT_LE(lib.requestImage("b.jpg", 260).width(), 260);
    EXPECT_TRUE(lib.requestImage("broken.jpg", 260).isNull());
    EXPECT_TRUE(lib.requestImage("link.jpg", 260).isNull());
    EXPECT_TRUE(lib.requestImage("/etc/passwd", 260).isNull());
    EXPECT_FALSE(lib.featurePrint("broken.jpg", 360).has_value());

    // Stopping the listing stops it.
    int handed = 0;
    lib.enumerateImages([&](const PhotoAsset&) { return ++handed < 2; });
    EXPECT_EQ(handed, 2);
}

TEST(PicturesLibrary, AccessIsRefusedWithAReason) {
    Fixture fx;
    const QString pics = fx.homePath("Pictures");
    {
        Platform::PicturesLibrary lib;
        EXPECT_FALSE(lib.requestAuthorization()); // missing
        EXPECT_TRUE(lib.accessProblem()->contains(pics));
        EXPECT_TRUE(listed(lib).isEmpty());
    }
    Fixture::writeFile(fx.homePath("elsewhere/x.jpg"), photoBytes(1));
    Fixture::symlink(fx.homePath("elsewhere"), pics);
    {
        Platform::PicturesLibrary lib;
        EXPECT_FALSE(lib.requestAuthorization()); // a link to elsewhere
        EXPECT_TRUE(lib.accessProblem()->contains(QStringLiteral("ссылка")));
        EXPECT_TRUE(listed(lib).isEmpty());
        EXPECT_EQ(lib.deleteImages({"x.jpg"}).failed, QStringList({"x.jpg"}));
        EXPECT_TRUE(QFile::exists(fx.homePath("elsewhere/x.jpg")));
    }
    QFile::remove(pics);
    Fixture::writeFile(pics, QByteArray("a file"));
    EXPECT_FALSE(Platform::PicturesLibrary().requestAuthorization());
    QFile::remove(pics);

    // Rights judged for another user: the owner's bits for the owner, the others' for anyone else;
    // the superuser passes.
    Fixture::mkdirs(pics);
    const QByteArray path = QFile::encodeName(pics);
    struct stat st;
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    const uid_t owner = st.st_uid == 0 ? 4242 : st.st_uid;
    if (owner != st.st_uid) {
        ASSERT_EQ(::chown(path.constData(), owner, st.st_gid), 0);
    }
    const uid_t stranger = owner + 1;
    struct Case {
        mode_t mode;
        uid_t uid;
        bool granted;
    };
    const QList<Case> cases = {{0755, stranger, false}, {0700, stranger, false}, {0777, stranger, true},
                               {0700, owner, true},     {0500, owner, false},    {0300, owner, false},
                               {0000, 0, true}};
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        EXPECT_EQ(Platform::PicturesLibrary(pics, c.uid).requestAuthorization(), c.granted)
            << std::oct << c.mode << " uid " << std::dec << c.uid;
    }
    ::chmod(path.constData(), 0755);
}

TEST(PicturesLibrary, DeletesOnlyTheListedFilesToTheTrash) {
    Fixture fx;
    const QString pics = fx.homePath("Pictures");
    Fixture::writeFile(pics + "/keep.jpg", photoBytes(1));
    Fixture::writeFile(pics + "/go.jpg", photoBytes(1, 60));
    Fixture::writeFile(pics + "/sub/swapped.jpg", photoBytes(2));
    Fixture::writeFile(pics + "/sub/gone.jpg", photoBytes(3));
    Fixture::writeFile(pics + "/deep/inner/linked.jpg", photoBytes(4));
    Fixture::writeFile(fx.homePath("outside/inner/linked.jpg"), photoBytes(4));
    Fixture::writeFile(fx.homePath("secret.jpg"), photoBytes(5));
    Platform::PicturesLibrary lib;
    ASSERT_EQ(listed(lib).size(), 5);

    // After the listing: one file replaced by another, one removed, one folder turned into a link.
    Fixture::writeFile(pics + "/sub/swap.tmp", photoBytes(9)); // made while the old one still exists
    ASSERT_EQ(::rename(QFile::encodeName(pics + "/sub/swap.tmp").constData(),
                       QFile::encodeName(pics + "/sub/swapped.jpg").constData()),
              0);
    QFile::remove(pics + "/sub/gone.jpg");
    QDir(pics + "/deep").removeRecursively();
    Fixture::symlink(fx.homePath("outside"), pics + "/deep");

    const auto change =
        lib.deleteImages({"go.jpg", "sub/swapped.jpg", "sub/gone.jpg", "deep/inner/linked.jpg",
                          "../secret.jpg", "/etc/hostname", "never-listed.jpg"});
    EXPECT_EQ(change.deleted, QStringList({"go.jpg"}));
    EXPECT_EQ(change.failed, QStringList({"sub/swapped.jpg", "sub/gone.jpg", "deep/inner/linked.jpg",
                                          "../secret.jpg", "/etc/hostname", "never-listed.jpg"}));
    ASSERT_EQ(change.problems.size(), 6);
    EXPECT_EQ(
        change.problems[0],
        QStringLiteral("swapped.jpg: на месте проверенного файла теперь другой, Kalvoro ничего не тронул"));
    EXPECT_EQ(change.problems[1], QStringLiteral("gone.jpg: файла больше нет на месте"));
    EXPECT_TRUE(QFile::exists(pics + "/sub/swapped.jpg"));
    EXPECT_TRUE(QFile::exists(fx.homePath("outside/inner/linked.jpg")));
    EXPECT_TRUE(QFile::exists(fx.homePath("secret.jpg")));
    EXPECT_TRUE(QFile::exists(pics + "/keep.jpg"));
    EXPECT_FALSE(QFile::exists(pics + "/go.jpg"));

    // In the Trash with its record, and back again on request.
    const QString trashed = Platform::userTrashFiles() + "/go.jpg";
    ASSERT_TRUE(QFile::exists(trashed));
    QFile info(Platform::userTrashInfo() + "/go.jpg.trashinfo");
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    EXPECT_TRUE(info.readAll().contains("Path=" + QUrl::toPercentEncoding(pics + "/go.jpg", "/")));
    EXPECT_EQ(Platform::renameNoReplace(trashed, pics + "/go.jpg"), 0);

    // Deleting the same image twice: the second time it is no longer listed.
    EXPECT_EQ(lib.deleteImages({"go.jpg"}).failed, QStringList({"go.jpg"}));
}

// Deleting from the library passes no safety guard: a picture that belongs to someone else (a pictures
// folder set to a shared place, or to another user's folder) is never taken, whoever runs the program.
TEST(PicturesLibrary, APictureOfAnotherUserIsNeverDeleted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand files to other users";
    Fixture fx;
    const QString pics = fx.homePath("Pictures");
    Fixture::writeFile(pics + "/mine.jpg", photoBytes(1));
    Fixture::writeFile(pics + "/theirs.jpg", photoBytes(2));
    Fixture::writeFile(pics + "/system.jpg", photoBytes(3));
    const uid_t me = 4242;
    for (const char* f : {"", "/mine.jpg"})
        ASSERT_EQ(::chown(QFile::encodeName(pics + f).constData(), me, me), 0);
    ASSERT_EQ(::chown(QFile::encodeName(pics + "/theirs.jpg").constData(), me + 1, me + 1), 0);

    // Root running it: a user's picture is not root's to take.
    Platform::PicturesLibrary asRoot;
    ASSERT_EQ(listed(asRoot).size(), 3);
    EXPECT_EQ(asRoot.deleteImages({"theirs.jpg"}).problems,
              QStringList({QStringLiteral("theirs.jpg: файл принадлежит другому пользователю")}));

    Platform::PicturesLibrary lib({}, me);
    ASSERT_EQ(listed(lib).size(), 3);
    const auto change = lib.deleteImages({"theirs.jpg", "system.jpg", "mine.jpg"});
    EXPECT_EQ(change.deleted, QStringList({"mine.jpg"}));
    EXPECT_EQ(change.problems, QStringList({QStringLiteral("theirs.jpg: файл принадлежит другому пользователю"),
                                            QStringLiteral("system.jpg: файл принадлежит системе (root)")}));
    EXPECT_TRUE(QFile::exists(pics + "/theirs.jpg"));
    EXPECT_TRUE(QFile::exists(pics + "/system.jpg"));
    EXPECT_FALSE(QFile::exists(pics + "/mine.jpg"));
}

// A listed picture that another picture took the place of after the listing, through the same file
// (written over, as `cp` over a file does) or under the same name right after its deletion (which
// usually hands the same inode number back), is not deleted: only the pictures compared go.
TEST(PicturesLibrary, APictureWrittenAnewAfterTheListingIsNotDeleted) {
    Fixture fx;
    const QString pics = fx.homePath("Pictures");
    const QByteArray path = QFile::encodeName(pics + "/over.jpg");
    Fixture::writeFile(pics + "/over.jpg", photoBytes(1));
    Fixture::writeFile(pics + "/anew.jpg", photoBytes(1, 60));
    Fixture::writeFile(pics + "/go.jpg", photoBytes(1, 70));
    struct stat before {};
    ASSERT_EQ(::stat(path.constData(), &before), 0);
    Platform::PicturesLibrary lib;
    ASSERT_EQ(listed(lib).size(), 3);

    {
        QFile f(pics + "/over.jpg");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(photoBytes(7));
    }
    // Written a moment later, whatever the clock's grain.
    const struct timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.constData(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_TRUE(QFile::remove(pics + "/anew.jpg"));
    Fixture::writeFile(pics + "/anew.jpg", photoBytes(8));

    const auto change = lib.deleteImages({"over.jpg", "anew.jpg", "go.jpg"});
    EXPECT_EQ(change.deleted, QStringList({"go.jpg"}));
    EXPECT_EQ(change.failed, QStringList({"over.jpg", "anew.jpg"}));
    ASSERT_EQ(change.problems.size(), 2);
    EXPECT_EQ(change.problems[0], QStringLiteral("over.jpg: файл изменился после поиска, Kalvoro ничего не тронул"));
    // Another file where the file system keeps births; else the same one changed.
    EXPECT_TRUE(change.problems[1] ==
                    QStringLiteral("anew.jpg: на месте проверенного файла теперь другой, Kalvoro ничего не тронул") ||
                change.problems[1] == QStringLiteral("anew.jpg: файл изменился после поиска, Kalvoro ничего не тронул"))
        << change.problems[1].toStdString();
    EXPECT_TRUE(QFile::exists(pics + "/over.jpg"));
    EXPECT_TRUE(QFile::exists(pics + "/anew.jpg"));
    EXPECT_EQ(QDir(Platform::userTrashFiles()).entryList(QDir::Files), QStringList({"go.jpg"}));
}

// Every image has a creation date, as a photo library gives one: EXIF, else the file's birth time,
// else its modification time. Undated screenshots of one size no longer share one bucket.
TEST(PicturesLibrary, UndatedImagesAreDatedByTheirFiles) {
    Fixture fx;
    const QString pics = fx.homePath("Pictures");
    QImage shot(64, 40, QImage::Format_RGB32);
    shot.fill(Qt::white);
    QByteArray png;
    {
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        ASSERT_TRUE(shot.save(&b, "PNG"));
    }
    Fixture::writeFile(pics + "/Screenshot 1.png", png);
    Fixture::writeFile(pics + "/dated.jpg", PhotoFixtures::withExifDate(PhotoFixtures::jpeg(PhotoFixtures::photo(64, 40, 3)),
                                                                     "2021:05:06 07:08:09", "+03:00"));
    // An old modification time: where the file system keeps no birth time, this is the date.
    const QByteArray path = QFile::encodeName(pics + "/Screenshot 1.png");
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    Platform::PicturesLibrary lib;
    QHash<QString, PhotoAsset> got;
    lib.enumerateImages([&](const PhotoAsset& a) {
        got.insert(a.localIdentifier, a);
        return true;
    });
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got["dated.jpg"].creationDate, QDateTime(QDate(2021, 5, 6), QTime(4, 8, 9), QTimeZone::utc()));
    ASSERT_TRUE(got["Screenshot 1.png"].creationDate.has_value());
    EXPECT_EQ(got["Screenshot 1.png"].creationDate, fileDate(pics + "/Screenshot 1.png"));
    EXPECT_NE(PhotosLibraryDuplicates::bucketKey(got["Screenshot 1.png"]), QStringLiteral("64x40@0"));
}

// HEIC pictures have their pixel size, date and picture through libheif.
TEST(PicturesLibrary, ReadsHeicPictures) {
    Fixture fx;
    const QString pics = fx.homePath("Pictures");
    Fixture::mkdirs(pics);
    ASSERT_TRUE(QFile::copy(testPicture("photos/boats.heic"), pics + "/IMG_0001.HEIC"));
    ASSERT_TRUE(QFile::copy(testPicture("photos/kite-dated.heic"), pics + "/IMG_0002.heic"));
    Platform::PicturesLibrary lib;
    QList<PhotoAsset> assets;
    lib.enumerateImages([&](const PhotoAsset& a) {
        assets << a;
        return true;
    });
    ASSERT_EQ(assets.size(), 2);
    // Its EXIF block: DateTimeOriginal 2019:08:17 14:05:33 at +03:00.
    EXPECT_EQ(assets[1].creationDate, QDateTime(QDate(2019, 8, 17), QTime(11, 5, 33), QTimeZone::utc()));
    EXPECT_EQ(assets[1].pixelWidth, 360);
    EXPECT_EQ(assets[1].pixelHeight, 225);
    const QSize jpeg = QImage(testPicture("photos/boats.jpg")).size();
    EXPECT_EQ(assets[0].pixelWidth, jpeg.width());
    EXPECT_EQ(assets[0].pixelHeight, jpeg.height());
    EXPECT_EQ(assets[0].creationDate, fileDate(pics + "/IMG_0001.HEIC"));
    EXPECT_FALSE(lib.requestImage("IMG_0001.HEIC", 260).isNull());
    EXPECT_TRUE(lib.featurePrint("IMG_0001.HEIC", 360).has_value());
}

// Copies of a real photo are identical; an edit of it never is, not even a small mark on a busy
// photo (a corner watermark on wood or leaves), a change of its contrast or of its colours alone
// (black and white, sepia, more saturated), so the section never proposes to delete an original kept beside its edited, larger version.
TEST(PicturesLibrary, EditedPhotosAreNeverIdenticalToTheirOriginals) {
    Fixture fx;
    const QString pics = fx.homePath("Pictures");
    int day = 1;
    QStringList expected;
    for (const QString& name : realPhotos()) {
        const QImage photo(testPicture("photos/" + name + ".jpg"));
        ASSERT_FALSE(photo.isNull()) << qPrintable(name);
        const QImage marked = watermarked(photo);
        ASSERT_FALSE(marked.isNull());
        // One date for all four: one bucket.
        const QByteArray date = QStringLiteral("2020:03:%1 10:00:00").arg(day++, 2, 10, QChar(u'0')).toLatin1();
        auto put = [&](const QString& file, const QImage& image, int quality) {
            Fixture::writeFile(pics + u'/' + name + u'/' + file,
                               PhotoFixtures::withExifDate(PhotoFixtures::jpeg(image, quality), date, "+00:00"));
        };
        put("original.jpg", photo, 95);
        put("copy.jpg", photo, 60);
        put("watermarked.jpg", marked, 95);
        put("brighter.jpg", scaledBy(photo, 1.1), 95);
        put("more-contrast.jpg", contrastBy(photo, 1.15), 95);
        put("less-contrast.jpg", contrastBy(photo, 0.85), 95);
        // Colour edits keep shapes and brightness: sepia, and of a photo in colour black and white
        // and more saturation.
        put("sepia.jpg", sepia(photo), 95);
        if (!photo.allGray()) {
            put("black-and-white.jpg", photo.convertToFormat(QImage::Format_Grayscale8), 95);
            put("more-saturated.jpg", saturatedBy(photo, 1.25), 95);
        }
        expected << name + "/original.jpg + " + name + "/copy.jpg";
    }
    Platform::PicturesLibrary lib;
    ScanProgress p;
    QStringList found;
    for (const QStringList& group : groupIds(PhotosLibraryDuplicates::find(p, lib)))
        found << group.join(" + ");
    found.sort();
    EXPECT_EQ(found.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
}

TEST(PicturesLibrary, FindsDuplicatesInARealPicturesFolder) {
    Fixture fx;
    const QString pics = fx.homePath("Pictures");
    // The same photo saved twice at different qualities, and a different photo of the same size and
    // second; another copy pair without EXIF dates; a corrupt file and a file claiming an absurd size.
    Fixture::writeFile(pics + "/IMG_0001.jpg", photoBytes(11, 95));
    Fixture::writeFile(pics + "/Копии/IMG_0001 (2).jpg", photoBytes(11, 70));
    Fixture::writeFile(pics + "/IMG_0002.jpg", photoBytes(12, 95));
    // Undated copies are dated by their files: written within one second, they share a bucket.
    const QByteArray scan = photoBytes(13, 90, {});
    writeWithinOneSecond({{pics + "/scan.jpg", scan}, {pics + "/scan copy.jpg", scan}});
    Fixture::writeFile(pics + "/corrupt.jpg", photoBytes(11, 95).left(300));
    QByteArray huge = photoBytes(14);
    const int sof = huge.indexOf("\xff\xc0");
    ASSERT_GT(sof, 0);
    huge[sof + 5] = char(0xff), huge[sof + 6] = char(0xff), huge[sof + 7] = char(0xff),
               huge[sof + 8] = char(0xff);
    Fixture::writeFile(pics + "/huge.jpg", huge);
    Fixture::writeFile(pics + "/huge2.jpg", huge);

    Platform::PicturesLibrary lib;
    ASSERT_TRUE(PhotosLibraryDuplicates::authorize(lib));
    ScanProgress p;
    const auto groups = PhotosLibraryDuplicates::find(p, lib);
    EXPECT_EQ(p.files(), 8);
    ASSERT_EQ(groups.size(), 2) << groupIds(groups).value(0).join(", ").toStdString();
    QList<QStringList> found = groupIds(groups);
    EXPECT_TRUE(found.contains(QStringList({"IMG_0001.jpg", "Копии/IMG_0001 (2).jpg"})));
    const QStringList scans = found[0].contains("scan.jpg") ? found[0] : found[1];
    EXPECT_EQ(QSet<QString>(scans.begin(), scans.end()), QSet<QString>({"scan.jpg", "scan copy.jpg"}));
    for (const LibraryGroup& g : groups)
        EXPECT_GE(g.assets[0].size, g.assets[1].size);
    EXPECT_GE(groups[0].wasted(), groups[1].wasted());
    EXPECT_FALSE(PhotosLibraryDuplicates::thumbnail(groups[0].id(), 260, lib).isNull());

    const QString copy = "Копии/IMG_0001 (2).jpg";
    const auto change = PhotosLibraryDuplicates::deleteImages({copy}, lib);
    EXPECT_EQ(change.deleted, QStringList({copy}));
    EXPECT_FALSE(QFile::exists(pics + u'/' + copy));
    EXPECT_TRUE(QFile::exists(pics + "/IMG_0001.jpg"));
    const QString trashed = Platform::userTrashFiles() + "/IMG_0001 (2).jpg";
    ASSERT_TRUE(QFile::exists(trashed));
    EXPECT_EQ(Platform::renameNoReplace(trashed, pics + u'/' + copy), 0);
    EXPECT_TRUE(QFile::exists(pics + u'/' + copy));
}

// A picture with several names (hard links) is one image of the library, listed under its first name
// in path order: its names are never copies of each other.
TEST(PicturesLibrary, AnImageWithSeveralNamesIsListedOnce) {
    Fixture fx;
    const QString pics = fx.homePath("Pictures");
    Fixture::writeFile(pics + "/b/IMG_0001.jpg", photoBytes(11, 95));
    Fixture::hardLink(pics + "/b/IMG_0001.jpg", pics + "/a/IMG_0001.jpg");
    Fixture::hardLink(pics + "/b/IMG_0001.jpg", pics + "/c/IMG_0001.jpg");
    Fixture::writeFile(pics + "/IMG_0002.jpg", photoBytes(12, 95));

    Platform::PicturesLibrary lib;
    ASSERT_TRUE(lib.requestAuthorization());
    QStringList names;
    lib.enumerateImages([&](const PhotoAsset& a) {
        names << a.localIdentifier;
        return true;
    });
    EXPECT_EQ(names, QStringList({"IMG_0002.jpg", "a/IMG_0001.jpg"}));
    ScanProgress p;
    EXPECT_TRUE(PhotosLibraryDuplicates::find(p, lib).isEmpty());
    EXPECT_EQ(p.files(), 2);
}

// A folder below the pictures folder that cannot be read is told with the search, as every other
// section tells one: otherwise "Дублей нет" would speak for pictures no one looked at.
TEST(PicturesLibrary, AFolderBelowThatCannotBeReadIsTold) {
    Fixture fx;
    const QString pics = fx.homePath("Pictures");
    Fixture::writeFile(pics + "/IMG_0002.jpg", photoBytes(12, 95));
    Fixture::writeFile(pics + "/closed/IMG_0001.jpg", photoBytes(11, 95));
    ASSERT_EQ(::chmod(QFile::encodeName(pics + "/closed").constData(), 0), 0);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        Platform::PicturesLibrary lib;
        ASSERT_TRUE(lib.requestAuthorization());
        ScanProgress p;
        EXPECT_TRUE(PhotosLibraryDuplicates::find(p, lib).isEmpty());
        EXPECT_EQ(p.files(), 1);
        ASSERT_EQ(p.unreadableCount(), 1);
        EXPECT_EQ(p.unreadable()[0].path, pics + "/closed");
        // A second search tells it again, and only once.
        ScanProgress again;
        PhotosLibraryDuplicates::find(again, lib);
        EXPECT_EQ(again.unreadableCount(), 1);
    }));
    ::chmod(QFile::encodeName(pics + "/closed").constData(), 0755);
}

// One photo kept in the forms a library gathers (re-saved, progressive, CMYK from a print shop,
// stored sideways with an orientation tag), all dated alike: one group, largest first. A copy cut
// short (still being copied in) shares their bucket but is never one of them.
TEST(PicturesLibrary, EveryFormOfAPhotoIsOneGroupAndACutCopyNone) {
    Fixture fx;
    const QString pics = fx.homePath("Pictures");
    const QImage boats(testPicture("photos/boats.jpg"));
    ASSERT_FALSE(boats.isNull());
    const QByteArray date = "2021:07:14 18:30:02";
    const QByteArray best = PhotoFixtures::jpeg(boats, 100);
    const QList<std::pair<QString, QByteArray>> files = {
        {"IMG_0042.jpg", PhotoFixtures::jpeg(boats, 95)},
        {"Copies/IMG_0042 (2).jpg", PhotoFixtures::jpeg(boats, 60)},
        {"Web/IMG_0042.jpg", PhotoFixtures::progressiveJpeg(boats, 85)},
        {"Print/IMG_0042.jpg", PhotoFixtures::cmykJpeg(boats, 90)},
        {"Phone/IMG_0042.jpg", PhotoFixtures::jpeg(boats.transformed(QTransform().rotate(-90)), 90)},
        {"Incoming/IMG_0042.jpg", best.left(best.size() * 99 / 100)},
    };
    for (const auto& [name, bytes] : files)
        Fixture::writeFile(pics + "/" + name,
                           PhotoFixtures::withExifDate(bytes, date, "+00:00", name.startsWith("Phone") ? 6 : 0));
    Platform::PicturesLibrary lib;
    ScanProgress p;
    const auto groups = PhotosLibraryDuplicates::find(p, lib);
    EXPECT_EQ(p.files(), int(files.size()));
    ASSERT_EQ(groups.size(), 1);
    QStringList got = ids(groups[0]);
    // The largest file is the one proposed to keep.
    qint64 largest = 0;
    for (const LibraryAsset& a : groups[0].assets)
        largest = std::max(largest, a.size);
    EXPECT_EQ(groups[0].assets[0].size, largest);
    got.sort();
    EXPECT_EQ(got, QStringList({"Copies/IMG_0042 (2).jpg", "IMG_0042.jpg", "Phone/IMG_0042.jpg",
                                "Print/IMG_0042.jpg", "Web/IMG_0042.jpg"}));
}

// The image a group keeps must still be the picture compared when the others go: written over, deleted
// or put aside for another after the search, it no longer holds it, so one of the ticked images stays in
// its stead and says why. A group ticked whole goes whole, as the user chose.
TEST(PicturesLibrary, AnImageStaysWhenTheOneKeptChanged) {
    const QString kLast = QStringLiteral("последняя копия в группе одинаковых снимков");
    enum class Change { none, writtenOver, deleted, putAside };
    struct Case {
        const char* what;
        Change change;
        bool wholeGroup;
        QStringList deleted; // by their place in the group
        QStringList problems;
    };
    const QList<Case> cases = {
        {"unchanged", Change::none, false, {"1", "2"}, {}},
        {"written over", Change::writtenOver, false, {"2"}, {"1: " + kLast}},
        {"deleted", Change::deleted, false, {"2"}, {"1: " + kLast}},
        {"put aside for another", Change::putAside, false, {"2"}, {"1: " + kLast}},
        {"deleted, the whole group ticked", Change::deleted, true, {"1", "2"},
         {"0: файла больше нет на месте"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        const QString pics = fx.homePath("Pictures");
        Fixture::writeFile(pics + "/a.jpg", photoBytes(11, 95));
        Fixture::writeFile(pics + "/b.jpg", photoBytes(11, 85));
        Fixture::writeFile(pics + "/c.jpg", photoBytes(11, 70));
        Platform::PicturesLibrary lib;
        ASSERT_TRUE(PhotosLibraryDuplicates::authorize(lib));
        ScanProgress p;
        const QList<LibraryGroup> groups = PhotosLibraryDuplicates::find(p, lib);
        ASSERT_EQ(groups.size(), 1);
        ASSERT_EQ(groups[0].assets.size(), 3);
        QStringList ids, names;
        for (const LibraryAsset& a : groups[0].assets)
            ids << a.id, names << a.filename;
        const QString kept = pics + u'/' + ids[0];
        if (c.change == Change::writtenOver) {
            ASSERT_TRUE(Fixture::writeOver(kept, photoBytes(22)));
        } else if (c.change == Change::deleted) {
            ASSERT_TRUE(QFile::remove(kept));
        } else if (c.change == Change::putAside) {
            ASSERT_TRUE(QFile::rename(kept, kept + ".aside"));
            Fixture::writeFile(kept, photoBytes(22));
        }

        QStringList ticked = ids.mid(1);
        if (c.wholeGroup) ticked.prepend(ids[0]);
        const auto change = PhotosLibraryDuplicates::deleteImages(ticked, groups, lib);
        QStringList deleted, problems;
        for (const QString& place : c.deleted)
            deleted << ids[place.toInt()];
        for (const QString& line : c.problems)
            problems << names[line.section(u':', 0, 0).toInt()] + line.mid(line.indexOf(u':'));
        EXPECT_EQ(change.deleted, deleted);
        EXPECT_EQ(change.problems, problems);
        for (int i = 1; i < 3; ++i)
            EXPECT_EQ(QFile::exists(pics + u'/' + ids[i]), !deleted.contains(ids[i])) << ids[i].toStdString();
    }
}

// Icons and stickers kept in the pictures folder show their shapes only through transparency. Of
// one size and one second, different shapes are never taken for copies of each other (the library
// would offer all but one for deletion); a true copy still is.
TEST(PicturesLibrary, IconsOfDifferentShapesAreNotCopies) {
    Fixture fx;
    const QString pics = fx.homePath("Pictures");
    const QStringList names = {"circle.png", "square.png", "triangle.png", "cross.png", "bar.png", "Копии/bar.png"};
    // Undated: dated by their files, which must share one second.
    QList<std::pair<QString, QByteArray>> files;
    for (const QString& name : names)
        files.append({pics + u'/' + name,
                      PhotoFixtures::png(PhotoFixtures::cutOut(QFileInfo(name).baseName(), qRgb(0, 0, 0)))});
    writeWithinOneSecond(files);
    Platform::PicturesLibrary lib;
    ScanProgress p;
    const auto groups = PhotosLibraryDuplicates::find(p, lib);
    EXPECT_EQ(p.files(), int(names.size()));
    EXPECT_EQ(groupIds(groups), QList<QStringList>({{"bar.png", "Копии/bar.png"}}));
}

// Deleting from the library passes no safety guard, so the library's folder must be the user's: one
// that the settings place in a system folder (by name, climbing out of the home folder with "..", or
// through a link on the way) is refused with the reason, and nothing there is listed.
TEST(PicturesLibrary, APicturesFolderInASystemPlaceIsRefused) {
    Fixture fx;
    Fixture::symlink("/usr", fx.homePath("toUsr"));
    Fixture::writeFile(fx.homePath("Фото/a.jpg"), photoBytes(1));
    struct Case {
        QByteArray line;
        bool granted;
    };
    const QList<Case> cases = {
        {"XDG_PICTURES_DIR=\"$HOME/../../../../../../../../../../usr/share\"", false},
        {"XDG_PICTURES_DIR=\"/etc\"", false},
        {"XDG_PICTURES_DIR=\"$HOME/toUsr/share\"", false},
        {"XDG_PICTURES_DIR=\"$HOME/Фото\"", true},
    };
    const QString config = fx.homePath(".config-test");
    ConfigHome env(config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        Fixture::writeFile(config + "/user-dirs.dirs", c.line);
        Platform::PicturesLibrary lib;
        EXPECT_EQ(lib.requestAuthorization(), c.granted);
        if (c.granted) {
            EXPECT_EQ(listed(lib), QStringList({"a.jpg"}));
            continue;
        }
        ASSERT_TRUE(lib.accessProblem().has_value());
        EXPECT_TRUE(lib.accessProblem()->contains(QStringLiteral("системная папка"))) << lib.accessProblem()->toStdString();
        EXPECT_TRUE(listed(lib).isEmpty());
    }
}
