#include "Fixture.h"
#include "NameKinds.h"
#include "PhotoFixtures.h"
#include "TestPictures.h"
#include "Platform/FileFlags.h"
#include "SimilarPhotos.h"

#include <QFile>
#include <QTransform>
#include <QFileInfo>
#include <QImageWriter>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>
#include "Platform/Picture.h"
#include "Platform/TreeWalker.h"

namespace {

DupFile photo(const QString& url, qint64 size) {
    return DupFile{url, std::nullopt, size};
}

// Unit vectors along one axis, moved by `offset` along a second axis: distances are easy to choose.
std::vector<float> vec(float x, float y) {
    return {x, y, 0.f, 0.f};
}

QList<QStringList> urlsOf(const QList<DuplicateGroup>& groups) {
    QList<QStringList> out;
    for (const DuplicateGroup& g : groups) {
        QStringList urls;
        for (const DupFile& f : g.files)
            urls << f.url;
        out << urls;
    }
    return out;
}

// The grouping as first building every pair and the neighbour table: the reference the streaming
// grouping must match.
QList<DuplicateGroup> groupFromPairs(const QList<DupFile>& photos,
                                     const std::vector<std::vector<float>>& vectors, float threshold) {
    ScanProgress p;
    const auto pairs = SimilarPhotos::closePairs(vectors, threshold, p);
    std::map<int, std::vector<int>> neighbours;
    for (const auto& [i, j] : pairs) {
        neighbours[i].push_back(j);
        neighbours[j].push_back(i);
    }
    std::vector<int> seeds(vectors.size());
    for (size_t i = 0; i < seeds.size(); ++i)
        seeds[i] = int(i);
    std::stable_sort(seeds.begin(), seeds.end(),
                     [&](int a, int b) { return photos[a].size > photos[b].size; });
    std::vector<char> visited(vectors.size(), 0);
    QList<DuplicateGroup> groups;
    for (int s : seeds) {
        if (visited[size_t(s)]) continue;
        std::vector<int> members;
        for (int j : neighbours[s])
            if (!visited[size_t(j)]) members.push_back(j);
        if (members.empty()) continue;
        visited[size_t(s)] = 1;
        for (int j : members)
            visited[size_t(j)] = 1;
        std::stable_sort(members.begin(), members.end(),
                         [&](int a, int b) { return photos[a].size > photos[b].size; });
        DuplicateGroup g{"sim-" + photos[s].url, photos[s].size, {photos[s]}};
        for (int j : members)
            g.files.push_back(photos[j]);
        groups.push_back(g);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
        return a.wasted() > b.wasted();
    });
    return groups;
}

} // namespace

TEST(SimilarPhotos, GroupingTable) {
    const QList<DupFile> abc = {photo("/p/a", 300), photo("/p/b", 200), photo("/p/c", 100)};
    struct Case {
        const char* what;
        QList<DupFile> photos;
        std::vector<std::vector<float>> vectors;
        QList<QStringList> expected;
    };
    const QList<Case> cases = {
        // A–B and B–C close, A–C not: A takes B, C stays alone.
        {"chain", abc, {vec(0, 0), vec(0.2f, 0), vec(0.4f, 0)}, {{"/p/a", "/p/b"}}},
        // The larger photo is the seed whatever the order found.
        {"larger first",
         {photo("/p/small", 10), photo("/p/big", 20)},
         {vec(0, 0), vec(0.1f, 0)},
         {{"/p/big", "/p/small"}}},
        // Exactly at the threshold: not paired. (0.25² and 0.5² are exact in binary.)
        {"at the threshold", {photo("/p/x", 2), photo("/p/y", 1)}, {vec(0, 0), vec(0.25f, 0)}, {}},
        {"just below",
         {photo("/p/x", 2), photo("/p/y", 1)},
         {vec(0, 0), vec(0.2499f, 0)},
         {{"/p/x", "/p/y"}}},
        {"differing lengths", {photo("/p/x", 2), photo("/p/y", 1)}, {vec(0, 0), {0.f, 0.f, 0.f}}, {}},
        {"one vector", {photo("/p/x", 2)}, {vec(0, 0)}, {}},
        // A seed without free neighbours stays free and joins a later seed.
        {"late join",
         {photo("/p/a", 400), photo("/p/b", 300), photo("/p/c", 200), photo("/p/d", 100)},
         {vec(0, 0), vec(0.1f, 0), vec(0.3f, 0), vec(0.4f, 0)},
         {{"/p/a", "/p/b"}, {"/p/c", "/p/d"}}},
    };
    for (const Case& c : cases) {
        ScanProgress p;
        const auto groups = SimilarPhotos::group(c.photos, c.vectors, 0.25f, p);
        EXPECT_EQ(urlsOf(groups), c.expected) << c.what;
        EXPECT_EQ(urlsOf(groupFromPairs(c.photos, c.vectors, 0.25f)), c.expected) << c.what;
    }
    ScanProgress p;
    const auto g = SimilarPhotos::group(abc, {vec(0, 0), vec(0.1f, 0), vec(3, 0)}, 0.25f, p);
    ASSERT_EQ(g.size(), 1);
    EXPECT_EQ(g[0].id, "sim-/p/a");
    EXPECT_EQ(g[0].size, 300);
    EXPECT_EQ(g[0].wasted(), 200);
}

TEST(SimilarPhotos, PairsComeInOrderAndMatchTheStreamingGroups) {
    QRandomGenerator gen(3);
    const int n = 1500, d = 100;
    std::vector<std::vector<float>> vectors;
    QList<DupFile> photos;
    // Clusters of near copies among scattered vectors, sizes colliding so the stable order matters.
    for (int i = 0; i < n; ++i) {
        std::vector<float> v(d);
        const int cluster = int(gen.bounded(300));
        QRandomGenerator c(static_cast<quint32>(cluster));
        for (float& x : v)
            x = float(c.generateDouble()) + float(gen.generateDouble()) * 0.02f;
        float norm = 0;
        for (float x : v)
            norm += x * x;
        for (float& x : v)
            x /= std::sqrt(norm);
        vectors.push_back(v);
        photos.push_back(photo(QString("/p/%1").arg(i), qint64(gen.bounded(5))));
    }
    ScanProgress p;
    const auto pairs = SimilarPhotos::closePairs(vectors, 0.05f, p);
    EXPECT_GT(pairs.size(), 500u);
    EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end()));
    for (const auto& [i, j] : pairs)
        EXPECT_LT(i, j);
    const auto streamed = SimilarPhotos::group(photos, vectors, 0.05f, p);
    const auto reference = groupFromPairs(photos, vectors, 0.05f);
    EXPECT_GT(streamed.size(), 50);
    EXPECT_EQ(urlsOf(streamed), urlsOf(reference));
}

TEST(SimilarPhotos, FindsAlikePhotosOnDisk) {
    Fixture fx;
    const QString d = fx.homePath("Pictures");
    auto save = [](const QImage& img, const QString& path, int quality, const char* format = "jpg") {
        Fixture::mkdirs(QFileInfo(path).path());
        QImageWriter w(path, format);
        w.setQuality(quality);
        ASSERT_TRUE(w.write(img));
    };
    const QImage a = PhotoFixtures::photo(900, 600, 1), b = PhotoFixtures::photo(900, 600, 2);
    save(a, d + "/trip/a.jpg", 95);
    save(a.scaled(450, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), d + "/small/a-small.JPG", 80);
    save(b, d + "/b.png", 0, "png");
    save(b, d + "/b.jpe", 90);                   // not an image extension here
    save(a, d + "/.hidden/a.jpg", 95);           // hidden
    save(a, d + "/Lib.photoslibrary/a.jpg", 95); // package contents
    Fixture::writeFile(d + "/broken.jpg", QByteArray("not a picture"));
    Fixture::writeFile(d + "/empty.jpeg", QByteArray());
    ScanProgress p;
    const auto groups = SimilarPhotos::find(d, 0.25f, 50000, p);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(urlsOf(groups)[0], QStringList({d + "/trip/a.jpg", d + "/small/a-small.JPG"}));
    EXPECT_EQ(groups[0].id, "sim-" + d + "/trip/a.jpg");
    EXPECT_TRUE(groups[0].files[0].modified.has_value());
    EXPECT_EQ(p.phase(), QStringLiteral("Сравниваю снимки…"));
    EXPECT_EQ(p.files(), 5); // every candidate counts, decodable or not

    // The limit: only the first photos found are examined.
    ScanProgress one;
    EXPECT_TRUE(SimilarPhotos::find(d, 0.25f, 1, one).isEmpty());

    // Cancelling at any stage gives nothing.
    ScanProgress cancelled;
    cancelled.cancel();
    EXPECT_TRUE(SimilarPhotos::find(d, 0.25f, 50000, cancelled).isEmpty());
    ScanProgress missing;
    EXPECT_TRUE(SimilarPhotos::find(d + "/nothing", 0.25f, 50000, missing).isEmpty());
    EXPECT_TRUE(missing.phase().isEmpty());
}

// A photo with several names (hard links) is one photo: its names are never offered as copies of each
// other, and a name whose file keeps another name elsewhere frees nothing when it goes.
TEST(SimilarPhotos, AFileWithSeveralNamesIsOnePhoto) {
    struct Case {
        const char* what;
        const char* otherName; // below home
        int files;             // in the one group
    };
    const Case cases[] = {
        {"other name in the searched folder", "Pictures/again/a.jpg", 2},
        {"other name outside it", "Backup/a.jpg", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        const QString d = fx.homePath("Pictures");
        const QImage a = PhotoFixtures::photo(900, 600, 1);
        Fixture::mkdirs(d + "/trip");
        ASSERT_TRUE(QImageWriter(d + "/trip/a.jpg").write(a));
        ASSERT_TRUE(QImageWriter(d + "/a-small.jpg").write(a.scaled(450, 300)));
        Fixture::mkdirs(QFileInfo(fx.homePath(c.otherName)).path());
        Fixture::hardLink(d + "/trip/a.jpg", fx.homePath(c.otherName));
        ScanProgress p;
        const auto groups = SimilarPhotos::find(d, 0.25f, 50000, p);
        ASSERT_EQ(groups.size(), 1);
        ASSERT_EQ(groups[0].files.size(), c.files);
        EXPECT_EQ(groups[0].files[1].url, d + "/a-small.jpg");
        EXPECT_EQ(groups[0].wasted(), QFileInfo(d + "/a-small.jpg").size());

        // With the smaller picture first, the linked one frees nothing.
        ASSERT_TRUE(QImageWriter(d + "/a-large.png").write(a.scaled(1800, 1200)));
        ScanProgress again;
        const auto larger = SimilarPhotos::find(d, 0.25f, 50000, again);
        ASSERT_EQ(larger.size(), 1);
        ASSERT_EQ(larger[0].files.size(), 3);
        EXPECT_EQ(larger[0].files[0].url, d + "/a-large.png");
        for (const DupFile& f : larger[0].files.mid(1))
            if (QFileInfo(f.url).fileName() == "a.jpg") EXPECT_EQ(f.freeable, std::optional<qint64>(0));
            else EXPECT_EQ(f.freeable, std::nullopt) << f.url.toStdString();
        EXPECT_EQ(larger[0].wasted(), QFileInfo(d + "/a-small.jpg").size());
    }
}

// Pictures whose names, or whose folders' names, are not valid UTF-8 are never offered (their text
// could name another file) and so never printed, but the search went over them: like pictures that
// cannot be read, they are counted with their bytes while it runs, and take their place under the
// limit.
TEST(SimilarPhotos, PicturesWhoseNamesAreNotUtf8AreCounted) {
    Fixture fx;
    const QString d = fx.homePath("Pictures");
    Fixture::mkdirs(d);
    const QByteArray root = QFile::encodeName(d), cyrillic("\xf0\xd2\xc9\xd7\xc5\xd4"); // koi8-r bytes
    const QByteArray boats = PhotoFixtures::jpeg(QImage(testPicture("photos/boats.jpg")), 90),
                     pier = PhotoFixtures::jpeg(QImage(testPicture("photos/pier.jpg")), 90);
    ASSERT_TRUE(NameKinds::writeRaw(root + "/boats.jpg", boats));
    ASSERT_TRUE(NameKinds::writeRaw(root + "/caf\xe9.jpg", pier));
    ASSERT_EQ(::mkdir((root + "/" + cyrillic).constData(), 0755), 0);
    ASSERT_TRUE(NameKinds::writeRaw(root + "/" + cyrillic + "/boats.jpg", boats));
    ScanProgress all;
    EXPECT_TRUE(SimilarPhotos::find(d, 0.25f, 50000, all).isEmpty()); // the one offered has no partner
    EXPECT_EQ(all.files(), 3);
    EXPECT_EQ(all.bytes(), 2 * boats.size() + pier.size());
    ScanProgress limited;
    EXPECT_TRUE(SimilarPhotos::find(d, 0.25f, 2, limited).isEmpty());
    EXPECT_EQ(limited.files(), 2);
}

namespace {
std::mutex listedLock;
std::set<std::string> listedFolders;
long countListings(int fd, char* buffer, size_t length) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n > 0) {
        std::lock_guard<std::mutex> g(listedLock);
        listedFolders.insert(std::string(target, size_t(n)));
    }
    return ::syscall(SYS_getdents64, fd, buffer, length);
}
} // namespace

// The limit stops the walk: once the first photos in walk order are known, folders after them are
// never listed, and exactly `limit` photos are examined.
TEST(SimilarPhotos, TheLimitStopsTheWalk) {
    Fixture fx;
    const QString d = fx.homePath("Pictures");
    for (int f = 0; f < 60; ++f)
        for (int i = 0; i < 3; ++i)
            Fixture::writeFile(d + QString("/f%1/sub/p%2.jpg").arg(f).arg(i), QByteArray("not decoded"));
    listedFolders.clear();
    Platform::setReadEntriesHookForTesting(countListings);
    ScanProgress p;
    EXPECT_TRUE(SimilarPhotos::find(d, 0.25f, 4, p).isEmpty());
    Platform::setReadEntriesHookForTesting(nullptr);
    EXPECT_EQ(p.files(), 4); // the photos examined
    size_t deep = 0;
    for (const std::string& f : listedFolders)
        if (f.size() > 4 && f.compare(f.size() - 4, 4, "/sub") == 0) ++deep;
    // Two "sub" folders hold the first four photos; a few more may be under way when that is known.
    EXPECT_LT(deep, 20u) << listedFolders.size();
    EXPECT_GE(deep, 2u);
}

// A phone's HEIC and the JPEG of the same photo are one group; the HEIC's size and upright shape
// come from libheif.
TEST(SimilarPhotos, HeicPicturesAreCompared) {
    Fixture fx;
    const QString d = fx.homePath("Pictures");
    Fixture::mkdirs(d);
    ASSERT_TRUE(QFile::copy(testPicture("photos/boats.jpg"), d + "/boats.jpg"));
    ASSERT_TRUE(QFile::copy(testPicture("photos/boats.heic"), d + "/IMG_0001.HEIC"));
    ASSERT_TRUE(QFile::copy(testPicture("photos/pier.jpg"), d + "/pier.jpg"));
    ScanProgress p;
    const auto groups = SimilarPhotos::find(d, 0.25f, 50000, p);
    ASSERT_EQ(groups.size(), 1);
    QStringList urls;
    for (const DupFile& f : groups[0].files)
        urls << f.url;
    urls.sort();
    EXPECT_EQ(urls, QStringList({d + "/IMG_0001.HEIC", d + "/boats.jpg"}));
    const QImage thumb = Platform::decodeReduced(d + "/IMG_0001.HEIC", 260);
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.width(), 260);
    EXPECT_EQ(thumb.size(), QImage(d + "/boats.jpg").size().scaled(260, 260, Qt::KeepAspectRatio));
}

// A pictures folder as a user has it: a real photo kept in many forms, a burst of frames, another
// photo, and what a stranger could drop there. Every form of the photo is one group around its
// largest copy; broken and lying files are counted but in no group, however alike their grey filler
// looks; nothing hangs on links that loop.
TEST(SimilarPhotos, APicturesFolderAsAUserHasIt) {
    Fixture fx;
    const QString d = fx.homePath("Pictures");
    const QImage boats(testPicture("photos/boats.jpg")), kite(testPicture("photos/kite.jpg"));
    ASSERT_FALSE(boats.isNull());
    ASSERT_FALSE(kite.isNull());
    const QByteArray best = PhotoFixtures::jpeg(boats, 100);
    const QList<std::pair<QString, QByteArray>> files = {
        {"boats.jpg", PhotoFixtures::jpeg(boats, 95)},
        {"Phone/IMG_0001.jpg",
         PhotoFixtures::withOrientation(PhotoFixtures::jpeg(boats.transformed(QTransform().rotate(-90)), 90), 6)},
        {"Web/boats-small.jpg",
         PhotoFixtures::jpeg(boats.scaled(boats.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 60)},
        {"Web/boats-progressive.jpg", PhotoFixtures::progressiveJpeg(boats, 85)},
        {"Print/boats-cmyk.jpg", PhotoFixtures::cmykJpeg(boats, 95)},
        {"Edit/boats-16bit.png", PhotoFixtures::png(boats.convertToFormat(QImage::Format_RGBX64))},
        {"Edit/boats-alpha.png", PhotoFixtures::png(boats.convertToFormat(QImage::Format_ARGB32))},
        {"kite/frame1.jpg", PhotoFixtures::jpeg(kite, 92)},
        {"kite/frame2.jpg", PhotoFixtures::jpeg(kite.copy(2, 1, kite.width() - 2, kite.height() - 1), 92)},
        {"kite/frame3.jpg", PhotoFixtures::jpeg(kite.copy(0, 2, kite.width() - 3, kite.height() - 2), 92)},
        {"pier.jpg", PhotoFixtures::jpeg(QImage(testPicture("photos/pier.jpg")), 92)},
        // Larger than most copies, and alike in all the picture it has.
        {"Incoming/boats-copying.jpg", best.left(best.size() * 98 / 100)},
        {"Incoming/empty.jpg", QByteArray()},
        {"Incoming/readme.jpg", QByteArray("not a picture\n")},
        // Two files claiming a huge size: their grey filler would be alike.
        {"Incoming/huge1.jpg", PhotoFixtures::claimingSize(PhotoFixtures::jpeg(boats, 90), 12000, 9000)},
        {"Incoming/huge2.jpg", PhotoFixtures::claimingSize(PhotoFixtures::jpeg(kite, 90), 12000, 9000)},
    };
    for (const auto& [name, bytes] : files)
        Fixture::writeFile(d + "/" + name, bytes);
    Fixture::mkdirs(d + "/Loop");
    Fixture::symlink(d + "/Loop", d + "/Loop/again");
    Fixture::symlink(d, d + "/Loop2");
    Fixture::symlink(d + "/boats.jpg", d + "/link.jpg");
    Fixture::symlink(d + "/a.jpg", d + "/b.jpg");
    Fixture::symlink(d + "/b.jpg", d + "/a.jpg");

    ScanProgress p;
    const auto groups = SimilarPhotos::find(d, 0.25f, 50000, p);
    QList<QStringList> found;
    for (QStringList urls : urlsOf(groups)) {
        for (QString& u : urls)
            u = u.mid(d.size() + 1);
        found << urls;
    }
    ASSERT_EQ(found.size(), 2) << found.value(0).join(", ").toStdString();
    // Element 0, the copy that stays, is the largest file: the 16-bit PNG.
    QStringList boatsGroup = found[0].first() == "Edit/boats-16bit.png" ? found[0] : found[1];
    QStringList kiteGroup = found[0].first() == "Edit/boats-16bit.png" ? found[1] : found[0];
    EXPECT_EQ(boatsGroup.first(), "Edit/boats-16bit.png");
    boatsGroup.sort();
    EXPECT_EQ(boatsGroup, QStringList({"Edit/boats-16bit.png", "Edit/boats-alpha.png", "Phone/IMG_0001.jpg",
                                       "Print/boats-cmyk.jpg", "Web/boats-progressive.jpg", "Web/boats-small.jpg",
                                       "boats.jpg"}));
    kiteGroup.sort();
    EXPECT_EQ(kiteGroup, QStringList({"kite/frame1.jpg", "kite/frame2.jpg", "kite/frame3.jpg"}));
    EXPECT_EQ(p.files(), int(files.size())); // every picture, readable or not, is counted once
}
