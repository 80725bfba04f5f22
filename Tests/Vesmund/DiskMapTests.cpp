#include "DiskMap.h"
#include "DiskMapModel.h"
#include "DiskMapParts.h"
#include "Fixture.h"
#include "Gate.h"
#include "Platform/SystemPaths.h"
#include "Shared.h"
#include "Shots.h"
#include "UiWait.h"
#include "VesmundApp.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QWheelEvent>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

constexpr qint64 MiB = 1048576;
constexpr double kTwoPi = 6.283185307179586;

// A node added under `parent` (children kept largest first by the caller's order).
FileNodePtr add(const FileNodePtr& parent, const QString& name, qint64 size, bool dir = false,
                bool aggregate = false) {
    const QString url = aggregate ? parent->url : parent->url + u'/' + name;
    auto n = std::make_shared<FileNode>(name, url, dir, aggregate, size, dir ? 0 : 1);
    n->parent = parent;
    parent->children.push_back(n);
    return n;
}

FileNodePtr folder(const QString& url, qint64 size) {
    return std::make_shared<FileNode>(QFileInfo(url).fileName(), url, true, false, size, 0);
}

// A model whose scan returns `tree` once released (or at once).
void useTree(DiskMapModel& model, FileNodePtr tree, std::shared_ptr<Gate> gate = nullptr) {
    model.setScanner([tree, gate](const QString&, qint64 min, ScanProgress& p) {
        EXPECT_EQ(min, MiB);
        p.add(7, 7000);
        if (gate) gate->wait();
        return tree;
    });
    model.setVolumeQuery([](const QString&, qint64) { return std::nullopt; });
}

// Counts the posts of vesmundDiskChanged while it lives.
struct PostCounter {
    int n = 0;
    QMetaObject::Connection c;
    PostCounter() {
        c = QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged,
                             [this] { ++n; });
    }
    ~PostCounter() { QObject::disconnect(c); }
    int count() const { return n; }
};

// A sample tree: root 100 MB with folders, files and an aggregate.
FileNodePtr sampleTree(const QString& base) {
    auto root = folder(base, 100'000'000);
    root->fileCount = 1234;
    auto work = add(root, "Work", 60'000'000, true);
    work->fileCount = 1000;
    auto site = add(work, "site", 40'000'000, true);
    site->fileCount = 900;
    add(site, "video.mov", 30'000'000);
    add(site, "Мелкие файлы (899)", 10'000'000, false, true)->fileCount = 899;
    add(work, "notes.pdf", 20'000'000);
    add(root, "Documents", 30'000'000, true)->fileCount = 200;
    add(root, "Мелкие файлы (34)", 10'000'000, false, true)->fileCount = 34;
    return root;
}

} // namespace

// MARK: ring layout and hit testing

TEST(Sunburst, FirstRingHuesAndSubRingOffsets) {
    auto root = folder("/r", 1000);
    for (int i = 0; i < 4; ++i)
        add(root, QString("c%1").arg(i), 250, true);
    const auto segs = SunburstView::layout(root, 4, 0.006);
    ASSERT_EQ(segs.size(), 4);
    const double expected[] = {0, 0.618034, 0.236068, 0.854102};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(segs[i].hue, expected[i], 1e-9);
        EXPECT_EQ(segs[i].depth, 1);
        EXPECT_NEAR(segs[i].start, i * kTwoPi / 4, 1e-9);
    }
    // Child 7 of a parent with hue 0.2 gets 0.2 + 2 × 0.012.
    auto p = folder("/p", 800);
    auto mid = add(p, "m", 800, true);
    for (int i = 0; i < 8; ++i)
        add(mid, QString("k%1").arg(i), 100);
    const auto sub = SunburstView::layout(p, 4, 0.006);
    // Parent hue is 0 at index 0; shift it by taking offsets relative to it.
    ASSERT_EQ(sub.size(), 9);
    EXPECT_NEAR(sub[8].hue, 0 + 2 * 0.012, 1e-9);
    EXPECT_EQ(sub[8].depth, 2);
}

TEST(Sunburst, LayoutTable) {
    // One child holding everything: drawn to 2π − 0.0001.
    auto one = folder("/one", 500);
    add(one, "all", 500);
    auto segs = SunburstView::layout(one, 4, 0.006);
    ASSERT_EQ(segs.size(), 1);
    EXPECT_DOUBLE_EQ(segs[0].end, 6.2830853071795865);

    // A span of 0.005 rad is skipped with its subtree; the next sibling starts after the gap.
    auto gap = folder("/gap", 1'000'000);
    const qint64 tiny = qint64(std::llround(1'000'000 * 0.005 / kTwoPi));
    add(gap, "big", 1'000'000 - 2 * tiny, true);
    auto small = add(gap, "tiny", tiny, true);
    add(small, "inside", tiny);
    add(gap, "tiny2", tiny);
    segs = SunburstView::layout(gap, 4, 0.006);
    ASSERT_EQ(segs.size(), 1);
    EXPECT_EQ(segs[0].node->name, "big");

    // A fifth level is never drawn with four rings; a file has a segment but no descent.
    auto deep = folder("/d", 100);
    FileNodePtr n = deep;
    for (int i = 0; i < 6; ++i)
        n = add(n, QString("l%1").arg(i), 100, true);
    segs = SunburstView::layout(deep, 4, 0.006);
    ASSERT_EQ(segs.size(), 4);
    EXPECT_EQ(segs.back().depth, 4);

    // A root of size 0 draws nothing.
    auto empty = folder("/e", 0);
    add(empty, "x", 0);
    EXPECT_TRUE(SunburstView::layout(empty, 4, 0.006).isEmpty());
}

TEST(Sunburst, HitTestTable) {
    const FileNodePtr root = sampleTree("/h");
    const auto segs = SunburstView::layout(root, 4, 0.006);
    const auto g = SunburstView::geometry(QSizeF(400, 400), 4);
    EXPECT_DOUBLE_EQ(g.inner, 196 * 0.26);
    EXPECT_DOUBLE_EQ(g.ring, (196 - 196 * 0.26) / 4);
    auto at = [&](double angle, int ring, double within = 0.5) {
        const double d = g.inner + g.ring * (ring - 1 + within);
        return QPointF(g.center.x() + d * std::sin(angle), g.center.y() - d * std::cos(angle));
    };
    struct Case {
        QPointF point;
        std::optional<QString> node; // "centre" for the disc
    } cases[] = {
        {g.center, QString("centre")},
        {at(0.1, 1), QString("Work")},                        // first 60 % of the circle
        {at(kTwoPi * 0.7, 1), QString("Documents")},          // 60…90 %
        {at(kTwoPi * 0.95, 1), QString("Мелкие файлы (34)")}, // the aggregate
        {at(0.1, 2), QString("site")},
        {at(0.1, 3), QString("video.mov")},
        {at(kTwoPi * 0.7, 2), std::nullopt}, // Documents has no children here
        {at(0.1, 4), std::nullopt},          // nothing that deep
        {at(0.1, 5), std::nullopt},          // beyond the rings
        {at(0.1, 2, 0.99), QString("site")}, // the gap belongs to the inner ring
    };
    for (const Case& c : cases) {
        const auto h = SunburstView::hit(c.point, g, segs, 4);
        if (!c.node) {
            EXPECT_FALSE(h) << c.point.x() << "," << c.point.y();
            continue;
        }
        ASSERT_TRUE(h) << c.node->toStdString();
        if (*c.node == "centre")
            EXPECT_TRUE(h->centre);
        else
            EXPECT_EQ(h->node ? h->node->name : QString(), *c.node);
    }
    // A root of size 0: every click on the ring area hits nothing.
    auto empty = folder("/e", 0);
    EXPECT_FALSE(SunburstView::hit(at(1, 1), g, SunburstView::layout(empty, 4, 0.006), 4));
}

TEST(Sunburst, ColoursByDepthAndAggregateGray) {
    auto n = std::make_shared<FileNode>("a", "/a", true, false, 1, 0);
    auto agg = std::make_shared<FileNode>("Мелкие файлы (1)", "/a", false, true, 1, 1);
    const double sat[] = {0.62, 0.53, 0.44, 0.35}, bri[] = {0.80, 0.85, 0.90, 0.95};
    for (int d = 1; d <= 4; ++d) {
        const QColor c = SunburstView::fill({n, d, 0, 1, 0.3});
        EXPECT_NEAR(c.hsvSaturationF(), sat[d - 1], 0.01);
        EXPECT_NEAR(c.valueF(), bri[d - 1], 0.01);
        EXPECT_NEAR(c.alphaF(), 1.0, 1e-6);
    }
    EXPECT_NEAR(SunburstView::fill({agg, 1, 0, 1, 0.3}).alphaF(), 0.35, 0.01);
}

TEST(Sunburst, CentreTextWrapsInsideItsColumnAndTheNameStopsAtTwoLines) {
    const QFont font = Look::font(13, QFont::DemiBold);
    const QFontMetricsF fm(font);
    const double width = 60;
    struct Case {
        QString text;
        int maxLines;
        int expectLines; // 0: more than one, any number
        bool elided;
    };
    const Case cases[] = {
        {"ok", 2, 1, false},
        {"Очень длинное имя папки с проектами", 2, 2, true},
        {"Оченьдлинноеимябезпробеловвовсе", 2, 2, true},
        {"нажмите — наверх", 0, 0, false},
    };
    for (const Case& c : cases) {
        const QStringList lines = SunburstView::wrappedLines(c.text, font, width, c.maxLines);
        if (c.expectLines > 0)
            EXPECT_EQ(lines.size(), c.expectLines) << c.text.toStdString();
        else
            EXPECT_GT(lines.size(), 1) << c.text.toStdString();
        for (const QString& l : lines)
            EXPECT_LE(fm.horizontalAdvance(l), width + 0.5) << l.toStdString();
        EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), c.elided) << c.text.toStdString();
        if (!c.elided) { EXPECT_EQ(lines.join(QString()).remove(u' '), QString(c.text).remove(u' ')); }
    }
}

// MARK: model

TEST(DiskMapModel, BasketRules) {
    Fixture fx;
    const QString home = fx.home();
    auto root = folder(home, 100);
    auto work = add(root, "Work", 50, true);
    auto site = add(work, "site", 20, true);
    auto img = add(site, "img", 10, true);
    auto site2 = add(work, "site2", 20, true);
    auto docs = add(root, "Documents", 20, true);
    auto agg = add(root, "Мелкие файлы (3)", 5, false, true);
    auto volume = std::make_shared<FileNode>("Ext", Platform::mapped("/Volumes/Ext"), true, false, 5, 0);
    auto homeNode = root;

    DiskMapModel m;
    for (const FileNodePtr& refused : {agg, homeNode, docs, volume}) {
        m.collect(refused);
        EXPECT_TRUE(m.collected().isEmpty()) << refused->url.toStdString();
    }
    m.collect(site);
    m.collect(site);
    EXPECT_EQ(m.collected(), (QList<FileNodePtr>{site}));
    m.collect(img); // inside a collected folder
    EXPECT_EQ(m.collected(), (QList<FileNodePtr>{site}));
    m.collect(site2);
    EXPECT_EQ(m.collected(), (QList<FileNodePtr>{site, site2}));
    m.collect(work); // replaces what it holds
    EXPECT_EQ(m.collected(), (QList<FileNodePtr>{work}));
    EXPECT_EQ(m.collectedSize(), 50);
    m.uncollect(work.get());
    EXPECT_TRUE(m.collected().isEmpty());
}

TEST(DiskMapModel, SecondScanWinsAndCancelLeavesNoMap) {
    DiskMapModel m;
    auto first = std::make_shared<Gate>();
    auto firstTree = sampleTree("/first");
    useTree(m, firstTree, first);
    m.scan("/first");
    EXPECT_TRUE(m.scanning());
    auto secondTree = sampleTree("/second");
    useTree(m, secondTree);
    m.scan("/second");
    ASSERT_TRUE(waitFor([&] { return !m.scanning(); }));
    first->release();
    drain();
    EXPECT_EQ(m.root(), secondTree);
    EXPECT_EQ(m.current(), secondTree);

    // Cancelling: no map, the late result is dropped, the basket stays until a result is accepted.
    m.collect(secondTree->children[0]);
    auto gate = std::make_shared<Gate>();
    useTree(m, sampleTree("/third"), gate);
    m.scan("/third");
    EXPECT_EQ(m.root(), nullptr);
    m.cancel();
    EXPECT_FALSE(m.scanning());
    gate->release();
    drain();
    EXPECT_EQ(m.root(), nullptr);
    EXPECT_EQ(m.current(), nullptr);
    EXPECT_EQ(m.collected().size(), 1);
}

TEST(DiskMapModel, OpenAndUp) {
    DiskMapModel m;
    auto tree = sampleTree("/t");
    useTree(m, tree);
    m.scan("/t");
    ASSERT_TRUE(waitFor([&] { return m.root() != nullptr; }));
    const FileNodePtr work = tree->children[0];
    const FileNodePtr agg = tree->children[2];
    const FileNodePtr docs = tree->children[1]; // a folder without children
    for (const FileNodePtr& n : {agg, docs, work->children[1]}) {
        m.open(n);
        EXPECT_EQ(m.current(), tree);
    }
    m.setHovered(agg);
    m.open(work);
    EXPECT_EQ(m.current(), work);
    EXPECT_EQ(m.hovered(), nullptr);
    m.setHovered(work->children[0]);
    m.up();
    EXPECT_EQ(m.current(), tree);
    EXPECT_EQ(m.hovered(), work->children[0]); // going up keeps the hover
    m.up();
    EXPECT_EQ(m.current(), tree);
}

namespace {

// A real tree in the fixture home, scanned by the real scanner.
struct RealMap {
    Fixture fx;
    DiskMapModel model;
    RealMap() {
        Fixture::writeFile(fx.homePath("Work/site/video.mov"), 3 * MiB);
        Fixture::writeFile(fx.homePath("Work/site/img/photo.jpg"), 2 * MiB);
        Fixture::writeFile(fx.homePath("Work/big.iso"), 4 * MiB);
        Fixture::writeFile(fx.homePath("Work/other.bin"), 2 * MiB);
        model.setVolumeQuery([](const QString&, qint64) { return std::nullopt; });
        model.scan(fx.home());
        EXPECT_TRUE(waitFor([&] { return model.root() != nullptr; }));
    }
    FileNodePtr node(const QString& rel) const {
        FileNodePtr n = model.root();
        for (const QString& part : rel.split('/')) {
            FileNodePtr next;
            for (const auto& c : n->children)
                if (c->name == part) next = c;
            if (!next) return nullptr;
            n = next;
        }
        return n;
    }
};

} // namespace

TEST(DiskMapModel, SingleMoveInTheBackgroundPrunesTreeBasketAndHover) {
    RealMap map;
    DiskMapModel& m = map.model;
    const FileNodePtr work = map.node("Work");
    const FileNodePtr site = map.node("Work/site");
    const FileNodePtr img = map.node("Work/site/img");
    const FileNodePtr other = map.node("Work/other.bin");
    ASSERT_TRUE(site && img && other);
    m.collect(img);
    m.collect(other);
    m.open(work);
    m.setHovered(map.node("Work/site/video.mov"));
    const qint64 rootBefore = m.root()->size, workBefore = work->size, siteSize = site->size;
    PostCounter posted;

    std::optional<std::optional<QString>> result;
    ASSERT_TRUE(m.trash(site, [&](const std::optional<QString>& e) { result = e; }));
    EXPECT_EQ(m.trashing(), site);
    EXPECT_FALSE(m.trash(other, nullptr)); // one at a time
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(m.trashing(), nullptr);
    EXPECT_FALSE(QFile::exists(map.fx.homePath("Work/site")));
    EXPECT_EQ(work->size, workBefore - siteSize);
    EXPECT_EQ(m.root()->size, rootBefore - siteSize);
    EXPECT_EQ(map.node("Work/site"), nullptr);
    EXPECT_EQ(m.collected(), (QList<FileNodePtr>{other})); // the item inside the removed folder left
    EXPECT_EQ(m.collectedSize(), other->size);
    EXPECT_EQ(m.hovered(), nullptr);
    EXPECT_EQ(posted.count(), 1);
}

TEST(DiskMapModel, RefusedSingleMoveChangesNothing) {
    RealMap map;
    DiskMapModel& m = map.model;
    // The home folder itself: the guard refuses.
    const FileNodePtr home = m.root();
    const FileNodePtr work = map.node("Work");
    m.setHovered(work);
    const qint64 before = home->size;
    PostCounter posted;
    std::optional<std::optional<QString>> result;
    auto fake = std::make_shared<FileNode>("missing", map.fx.homePath("missing"), false, false, 5, 1);
    fake->parent = home;
    home->children.push_back(fake);
    ASSERT_TRUE(m.trash(home, [&](const std::optional<QString>& e) { result = e; }));
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    EXPECT_FALSE((*result)->isEmpty());
    EXPECT_EQ(home->size, before);
    EXPECT_EQ(m.hovered(), work);
    EXPECT_EQ(posted.count(), 0);
    EXPECT_TRUE(QFile::exists(map.fx.homePath("Work")));
}

TEST(DiskMapModel, BasketMoveKeepsFailuresAndReturnsFiveLines) {
    RealMap map;
    DiskMapModel& m = map.model;
    const FileNodePtr home = m.root();
    QList<FileNodePtr> basket;
    basket << map.node("Work/big.iso") << map.node("Work/other.bin");
    for (int i = 0; i < 7; ++i) {
        auto gone = std::make_shared<FileNode>(
            QString("gone%1").arg(i), map.fx.homePath(QString("gone%1").arg(i)), false, false, 10, 1);
        gone->parent = home;
        home->children.push_back(gone);
        basket << gone;
    }
    m.setCollected(basket);
    const FileNodePtr work = map.node("Work");
    const qint64 workBefore = work->size;
    const qint64 movedSize = basket[0]->size + basket[1]->size;
    PostCounter posted;
    std::optional<std::optional<QString>> result;
    ASSERT_TRUE(m.trashCollected([&](const std::optional<QString>& e) { result = e; }));
    EXPECT_FALSE(m.trashCollected(nullptr)); // a second one waits for the first
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    // Five of the seven, and how many more.
    EXPECT_EQ((*result)->split('\n').size(), 6);
    EXPECT_EQ((*result)->split('\n').last(), QStringLiteral("…и ещё 2"));
    EXPECT_EQ(m.collected(), basket.mid(2));
    EXPECT_EQ(work->size, workBefore - movedSize);
    EXPECT_EQ(posted.count(), 1);

    // An empty basket returns none and still posts.
    m.setCollected({});
    result.reset();
    ASSERT_TRUE(m.trashCollected([&](const std::optional<QString>& e) { result = e; }));
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(posted.count(), 2);
}

// Another process put a newcomer under a listed name after the scan: neither the single move nor the
// basket takes it, the map keeps the item and says why.
TEST(DiskMapModel, AnItemReplacedSinceTheScanIsNotMoved) {
    const QString replaced = QStringLiteral("на месте проверенного файла теперь другой, Kalvoro ничего не тронул");
    RealMap map;
    DiskMapModel& m = map.model;
    const FileNodePtr site = map.node("Work/site");
    const FileNodePtr iso = map.node("Work/big.iso");
    ASSERT_TRUE(site && iso);
    const qint64 before = m.root()->size;
    ASSERT_TRUE(QDir().rename(map.fx.homePath("Work/site"), map.fx.homePath("Work/site.aside")));
    Fixture::writeFile(map.fx.homePath("Work/site/newcomer"), QByteArray("newcomer"));
    ASSERT_TRUE(QDir().rename(map.fx.homePath("Work/big.iso"), map.fx.homePath("Work/big.iso.aside")));
    Fixture::writeFile(map.fx.homePath("Work/big.iso"), QByteArray("newcomer"));

    std::optional<std::optional<QString>> result;
    ASSERT_TRUE(m.trash(site, [&](const std::optional<QString>& e) { result = e; }));
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::optional<QString>(QStringLiteral("site: ") + replaced));
    EXPECT_TRUE(QFile::exists(map.fx.homePath("Work/site/newcomer")));

    m.setCollected({iso});
    result.reset();
    ASSERT_TRUE(m.trashCollected([&](const std::optional<QString>& e) { result = e; }));
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::optional<QString>(QStringLiteral("big.iso: ") + replaced));
    EXPECT_EQ(m.collected(), QList<FileNodePtr>{iso});
    EXPECT_TRUE(QFile::exists(map.fx.homePath("Work/big.iso")));

    EXPECT_EQ(map.node("Work/site"), site);
    EXPECT_EQ(m.root()->size, before);
    EXPECT_TRUE(QDir(Platform::userTrashFiles()).isEmpty());
}

TEST(DiskMapModel, RemovingTheFolderInViewStepsUpToItsParent) {
    RealMap map;
    DiskMapModel& m = map.model;
    const FileNodePtr work = map.node("Work");
    const FileNodePtr site = map.node("Work/site");
    m.collect(site);
    m.open(work);
    m.open(site);
    ASSERT_EQ(m.current(), site);
    std::optional<std::optional<QString>> result;
    m.trashCollected([&](const std::optional<QString>& e) { result = e; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(m.current(), work);
}

// A single move and a basket move used to run side by side: an item of the basket could go to the
// road twice, and the later road reported it missing.
TEST(DiskMapModel, OneMoveAtATimeWhateverItsKind) {
    RealMap map;
    DiskMapModel& m = map.model;
    const FileNodePtr big = map.node("Work/big.iso");
    const FileNodePtr other = map.node("Work/other.bin");
    const FileNodePtr site = map.node("Work/site");
    ASSERT_TRUE(big && other && site);
    m.collect(big);
    std::optional<std::optional<QString>> basket;
    int singles = 0;
    ASSERT_TRUE(m.trashCollected([&](const std::optional<QString>& e) { basket = e; }));
    EXPECT_FALSE(m.trash(big, [&](const std::optional<QString>&) { ++singles; }));
    EXPECT_FALSE(m.trash(other, [&](const std::optional<QString>&) { ++singles; }));
    ASSERT_TRUE(waitFor([&] { return basket.has_value(); }));
    EXPECT_EQ(*basket, std::nullopt);
    drain();
    EXPECT_EQ(singles, 0);
    EXPECT_TRUE(QFile::exists(map.fx.homePath("Work/other.bin")));

    // The other way round: no basket move while a single one runs.
    m.collect(site);
    std::optional<std::optional<QString>> single;
    ASSERT_TRUE(m.trash(other, [&](const std::optional<QString>& e) { single = e; }));
    EXPECT_FALSE(m.trashCollected([&](const std::optional<QString>&) { ++singles; }));
    ASSERT_TRUE(waitFor([&] { return single.has_value(); }));
    EXPECT_EQ(*single, std::nullopt);
    drain();
    EXPECT_EQ(singles, 0);
    EXPECT_TRUE(QFile::exists(map.fx.homePath("Work/site")));
    EXPECT_EQ(m.collected(), (QList<FileNodePtr>{site}));
}

// MARK: screens

TEST(DiskMapView, StatusLineBreadcrumbsAndMenus) {
    Fixture fx;
    DiskMapModel m;
    auto tree = sampleTree(fx.homePath("Data"));
    useTree(m, tree);
    DiskMapView view(&m);
    view.resize(1100, 760);
    EXPECT_EQ(view.screen(), DiskMapView::Screen::intro);
    m.scan(tree->url);
    ASSERT_TRUE(waitFor([&] { return view.screen() == DiskMapView::Screen::map; }));

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(view.hoverLine(tree), "1,234 файла · " + formatBytes(100'000'000));
    EXPECT_FALSE(view.backButton()->isEnabled());
    ASSERT_EQ(view.breadcrumbButtons().size(), 1);
    const FileNodePtr video = tree->children[0]->children[0]->children[0];
    m.setHovered(video); // two rings down: the share is of the node in the centre
    EXPECT_EQ(view.hoverLine(tree), "video.mov — " + formatBytes(30'000'000) + " · 30.0% · 1 файл");
    auto zero = folder("/z", 0);
    EXPECT_EQ(view.hoverLine(zero), "video.mov — " + formatBytes(30'000'000) + " · 0.0% · 1 файл");
    EXPECT_EQ(view.statusLine()->text(), view.hoverLine(tree));
    QLocale::setDefault(QLocale::system());

    m.open(tree->children[0]);
    m.open(tree->children[0]->children[0]);
    EXPECT_TRUE(view.backButton()->isEnabled());
    ASSERT_EQ(view.breadcrumbButtons().size(), 3);
    view.breadcrumbButtons()[1]->click();
    EXPECT_EQ(m.current(), tree->children[0]);
    EXPECT_EQ(view.rows().size(), 2);

    struct Case {
        FileNodePtr node;
        QList<bool> enabled; // open, reveal, collect, trash
    };
    const FileNodePtr agg = tree->children[2];
    const FileNodePtr docs = tree->children[1]; // "Documents" right in the home: protected only there
    auto homeDocs = std::make_shared<FileNode>("Documents", fx.homePath("Documents"), true, false, 1, 0);
    const Case cases[] = {
        {agg, {false, false, false, false}},
        {tree->children[0], {true, true, true, true}},
        {tree->children[0]->children[1], {false, true, true, true}},
        {homeDocs, {true, true, false, false}},
        {docs, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QMenu> menu(view.menuFor(c.node, &view));
        QList<bool> enabled;
        QStringList texts;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) {
                enabled << a->isEnabled();
                texts << a->text();
            }
        EXPECT_EQ(texts, (QStringList{"Открыть", "Показать в Finder", "Положить в корзинку",
                                      "Переместить в Корзину…"}));
        EXPECT_EQ(enabled, c.enabled) << c.node->url.toStdString();
        if (c.node == homeDocs) saveShot(*menu, "diskmap-menu-protected", 3);
    }
}

TEST(DiskMapView, BasketBarChipsAndDialogs) {
    Fixture fx;
    DiskMapModel m;
    auto tree = sampleTree(fx.homePath("Data"));
    useTree(m, tree);
    DiskMapView view(&m);
    view.resize(1100, 760);
    m.scan(tree->url);
    ASSERT_TRUE(waitFor([&] { return view.screen() == DiskMapView::Screen::map; }));
    EXPECT_EQ(view.basketBar(), nullptr);
    const FileNodePtr notes = tree->children[0]->children[1];
    m.collect(notes);
    ASSERT_TRUE(view.basketBar());
    EXPECT_EQ(view.chips().size(), 1);

    view.askToTrashCollected();
    ASSERT_TRUE(view.basketDialog());
    EXPECT_TRUE(view.confirmCollected());
    EXPECT_EQ(view.basketDialog()->informativeText(), "1 объект. Его можно будет вернуть из Корзины.");
    QStringList buttons;
    for (QAbstractButton* b : view.basketDialog()->buttons())
        buttons << b->text();
    EXPECT_TRUE(buttons.contains("Переместить · " + formatBytes(20'000'000)));
    view.basketDialog()->reject(); // cancel changes nothing
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.confirmCollected());
    EXPECT_EQ(m.collected().size(), 1);

    view.askToTrash(notes);
    ASSERT_TRUE(view.trashDialog());
    EXPECT_EQ(view.pendingTrash(), notes);
    buttons.clear();
    for (QAbstractButton* b : view.trashDialog()->buttons())
        buttons << b->text();
    EXPECT_TRUE(buttons.contains("Переместить «notes.pdf» · " + formatBytes(20'000'000)));
    EXPECT_EQ(view.trashDialog()->informativeText(), "Его можно будет вернуть из Корзины.");
    view.trashDialog()->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.pendingTrash(), nullptr);
    EXPECT_EQ(view.errorText(), std::nullopt);

    // The chip's cross on the last item removes the bar; "Очистить" empties the basket.
    QList<QToolButton*> crosses = view.chips()[0]->findChildren<QToolButton*>();
    ASSERT_EQ(crosses.size(), 1);
    crosses[0]->click();
    EXPECT_TRUE(m.collected().isEmpty());
    EXPECT_EQ(view.basketBar(), nullptr);
    m.collect(notes);
    m.collect(tree->children[1]);
    view.clearBasketButton()->click();
    EXPECT_TRUE(m.collected().isEmpty());
    EXPECT_EQ(view.basketBar(), nullptr);

    view.setError(QString("a: refused"));
    ASSERT_TRUE(view.failureAlert());
    EXPECT_EQ(view.failureAlert()->text(), "Не получилось");
    view.failureAlert()->accept();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.errorText(), std::nullopt);
}

// A chip named by a very long name is shortened in its middle (its whole name stays its accessible
// name), so it never fills the basket's strip alone; and the strip, which has no scroll bar, follows
// an ordinary mouse wheel sideways, so every chip can be brought into sight.
TEST(DiskMapView, EveryChipOfTheBasketCanBeBroughtIntoSight) {
    Fixture fx;
    DiskMapModel m;
    auto root = folder(fx.homePath("Data"), 200 * MiB);
    const QString longName = QString(127, QChar(0x042F)) + 'z'; // 255 bytes
    add(root, longName, 100 * MiB, true);
    for (int i = 0; i < 12; ++i)
        add(root, QString("file-%1.bin").arg(i), 8 * MiB);
    useTree(m, root);
    DiskMapView view(&m);
    view.resize(1100, 760);
    view.show();
    m.scan(root->url);
    ASSERT_TRUE(waitFor([&] { return view.screen() == DiskMapView::Screen::map; }));
    for (const FileNodePtr& n : root->children)
        m.collect(n);
    ASSERT_EQ(view.chips().size(), 13);
    settle();

    QWidget* first = view.chips()[0];
    EXPECT_EQ(first->accessibleName(), longName);
    QStringList texts;
    for (QLabel* l : first->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_FALSE(texts.contains(longName));
    QScrollArea* strip = view.basketBar()->findChild<QScrollArea*>();
    ASSERT_TRUE(strip);
    const auto shows = [&](QWidget* chip) {
        const QRect r(chip->mapTo(strip->viewport(), QPoint(0, 0)), chip->size());
        return strip->viewport()->rect().contains(r);
    };
    EXPECT_TRUE(shows(first));
    EXPECT_TRUE(shows(view.chips()[1])) << first->width() << " of " << strip->viewport()->width();

    // Wheel down over the strip until the last chip shows whole.
    QWidget* last = view.chips().last();
    const auto lastShows = [&] { return shows(last); };
    EXPECT_FALSE(lastShows());
    for (int i = 0; i < 100 && !lastShows(); ++i) {
        const QPointF at(strip->viewport()->width() / 2.0, strip->viewport()->height() / 2.0);
        QWheelEvent wheel(at, strip->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(strip->viewport(), &wheel);
    }
    EXPECT_TRUE(lastShows());
}

// Names that are not UTF-8 show alike ("x\uFFFD") and so share one shown location; the basket still
// holds each of them, and its total, in the bar and in the dialog, is the sum of all of them.
TEST(DiskMapView, TheBasketTotalCountsEveryItemWhoseNameShowsAlike) {
    Fixture fx;
    const QByteArray folder = QFile::encodeName(fx.homePath("Names/"));
    QDir().mkpath(fx.homePath("Names"));
    const qint64 sizes[] = {3 * MiB, 2 * MiB, 4 * MiB};
    const QByteArray names[] = {"x\xff", "x\xfe", "x\xef\xbf\xbd"}; // the last is a real U+FFFD
    for (int i = 0; i < 3; ++i) {
        const int fd = ::open((folder + names[i]).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, QByteArray(int(sizes[i]), 'x').constData(), size_t(sizes[i])), sizes[i]);
        ::close(fd);
    }
    DiskMapModel m;
    m.setVolumeQuery([](const QString&, qint64) { return std::nullopt; });
    DiskMapView view(&m);
    view.resize(1100, 760);
    m.scan(fx.homePath("Names"));
    ASSERT_TRUE(waitFor([&] { return view.screen() == DiskMapView::Screen::map; }));
    qint64 total = 0;
    for (const FileNodePtr& n : m.root()->children) {
        m.collect(n);
        total += n->size;
    }
    ASSERT_EQ(m.collected().size(), 3);
    EXPECT_EQ(m.collectedSize(), total);
    ASSERT_TRUE(view.basketBar());
    QStringList labels;
    for (QLabel* l : view.basketBar()->findChildren<QLabel*>())
        labels << l->text();
    EXPECT_TRUE(labels.contains(formatBytes(total))) << labels.join(" | ").toStdString();
    view.askToTrashCollected();
    ASSERT_TRUE(view.basketDialog());
    QStringList buttons;
    for (QAbstractButton* b : view.basketDialog()->buttons())
        buttons << b->text();
    EXPECT_TRUE(buttons.contains("Переместить · " + formatBytes(total))) << buttons.join(" | ").toStdString();
    view.basketDialog()->reject();
    QCoreApplication::processEvents();
}

namespace {
QPushButton* pushButtonNamed(QWidget* w, const QString& name) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if ((b->accessibleName() == name || b->text() == name) && b->isVisibleTo(w)) return b;
    return nullptr;
}
} // namespace

// While one move runs, whatever would start another move or a scan waits: the basket's "Удалить всё",
// the menu's "Переместить в Корзину…", "Другая папка…" and "Пересканировать". A rescan started then
// could list the items still on their way to the Trash.
TEST(DiskMapView, NothingStartsAnotherMoveOrScanWhileAMoveRuns) {
    RealMap map;
    DiskMapModel& m = map.model;
    DiskMapView view(&m);
    view.resize(1100, 760);
    ASSERT_EQ(view.screen(), DiskMapView::Screen::map);
    const FileNodePtr big = map.node("Work/big.iso");
    const FileNodePtr other = map.node("Work/other.bin");
    m.collect(big);
    const auto moveAction = [&](const FileNodePtr& node) {
        QMenu* menu = view.menuFor(node, &view);
        QAction* found = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == "Переместить в Корзину…") found = a;
        const bool on = found && found->isEnabled();
        delete menu;
        return on;
    };
    const auto startersOn = [&](const FileNodePtr& node) {
        QStringList on;
        for (const char* name : {"Другая папка…", "Пересканировать"})
            if (QPushButton* b = pushButtonNamed(&view, name); b && b->isEnabled()) on << name;
        if (view.trashBasketButton() && view.trashBasketButton()->isEnabled()) on << "Удалить всё";
        if (moveAction(node)) on << "Переместить в Корзину…";
        return on;
    };
    const FileNodePtr site = map.node("Work/site");
    EXPECT_EQ(startersOn(other).size(), 4);

    // A single move: its answer comes back through the event loop, so it runs until the loop turns.
    std::optional<std::optional<QString>> single;
    ASSERT_TRUE(m.trash(other, [&](const std::optional<QString>& e) { single = e; }));
    EXPECT_EQ(startersOn(site), QStringList());
    ASSERT_TRUE(waitFor([&] { return single.has_value(); }));
    settle();
    EXPECT_EQ(startersOn(site).size(), 4);

    // The basket's move.
    std::optional<std::optional<QString>> basket;
    ASSERT_TRUE(m.trashCollected([&](const std::optional<QString>& e) { basket = e; }));
    EXPECT_EQ(startersOn(site), QStringList());
    ASSERT_TRUE(waitFor([&] { return basket.has_value(); }));
    settle();
    EXPECT_EQ(startersOn(site).size(), 3); // the basket left with its move
}

// A row's menu is built when it opens; while it stays open, the move under way may take its item, or
// the folder holding it, to the Trash. What the menu offers then acts on nothing: the map does not go
// into, nor the basket hold, what has left the disk.
TEST(DiskMapView, AMenuLeftOpenWhileAMoveTakesItsItemAwayActsOnNothing) {
    RealMap map;
    DiskMapModel& m = map.model;
    DiskMapView view(&m);
    view.resize(1100, 760);
    const FileNodePtr work = map.node("Work");
    const FileNodePtr site = map.node("Work/site");
    const FileNodePtr img = map.node("Work/site/img");
    ASSERT_TRUE(work && site && img && !img->children.empty());
    m.collect(site);
    m.open(work);
    m.open(site);
    std::optional<std::optional<QString>> result;
    ASSERT_TRUE(m.trashCollected([&](const std::optional<QString>& e) { result = e; }));
    // Opened on the item itself and on one inside it, while the basket moves.
    std::unique_ptr<QMenu> onSite(view.menuFor(site, &view));
    std::unique_ptr<QMenu> onImg(view.menuFor(img, &view));
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    ASSERT_EQ(*result, std::nullopt);
    settle();
    ASSERT_FALSE(QFile::exists(map.fx.homePath("Work/site")));
    ASSERT_EQ(m.current(), work);
    ASSERT_TRUE(m.collected().isEmpty());
    const qint64 rootSize = m.root()->size;
    for (QMenu* menu : {onSite.get(), onImg.get()})
        for (QAction* a : menu->actions())
            if (a->isEnabled() && (a->text() == "Открыть" || a->text() == "Положить в корзинку")) a->trigger();
    settle();
    EXPECT_EQ(m.current(), work);
    EXPECT_TRUE(m.collected().isEmpty());
    EXPECT_EQ(view.trashBasketButton(), nullptr); // no basket bar
    EXPECT_EQ(m.root()->size, rootSize);
}

// A file with a very long name: the status line under the ring keeps its figures and shortens only
// the name to fit, and the removal dialog stays narrower than the window.
TEST(DiskMapView, AVeryLongNameIsShortenedInTheStatusLineAndTheDialog) {
    Fixture fx;
    DiskMapModel m;
    auto tree = sampleTree(fx.homePath("Data"));
    const QString name = QStringLiteral("Отпуск 2019 — полная версия с очень длинным названием файла, "
                                        "смонтированная заново и сохранённая ещё раз без сжатия.mov");
    auto movie = add(tree, name, 5'000'000);
    useTree(m, tree);
    DiskMapView view(&m);
    view.resize(1080 - 220, 700);
    view.show();
    m.scan(tree->url);
    ASSERT_TRUE(waitFor([&] { return view.screen() == DiskMapView::Screen::map; }));
    m.setHovered(movie);
    settle();
    QLabel* status = view.statusLine();
    const QString shown = status->text();
    EXPECT_LE(status->fontMetrics().horizontalAdvance(shown), status->width()) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" · 1 файл"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral(" — ") + formatBytes(5'000'000) + QStringLiteral(" · ")));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Отпуск"))) << shown.toStdString();
    EXPECT_EQ(status->accessibleName(), view.hoverLine(tree)); // the whole line for screen readers
    view.resize(3000, 700);                                    // room enough: the whole line
    settle();
    EXPECT_EQ(status->text(), view.hoverLine(tree));

    view.resize(1080 - 220, 700);
    view.askToTrash(movie);
    ASSERT_TRUE(view.trashDialog());
    QMessageBox* box = view.trashDialog();
    box->adjustSize();
    EXPECT_LT(box->sizeHint().width(), 1080);
    QAbstractButton* move = box->buttons().value(0);
    for (QAbstractButton* b : box->buttons())
        if (b->text().startsWith(QStringLiteral("Переместить «"))) move = b;
    ASSERT_TRUE(move);
    EXPECT_TRUE(move->text().endsWith(QStringLiteral("» · ") + formatBytes(5'000'000)));
    box->reject();
}

TEST(DiskMapView, IntroVolumeCardsAndStrip) {
    Fixture fx;
    Fixture::mkdirs(fx.rootPath("/Volumes/Backup"));
    DiskMapModel m;
    DiskMapView view(&m);
    ASSERT_FALSE(view.volumeCards().isEmpty());
    EXPECT_EQ(view.volumeCards()[0]->symbol(), "internaldrive");
    for (VolumeCard* c : view.volumeCards().mid(1))
        EXPECT_EQ(c->symbol(), "externaldrive");
    VolumeCard full({"/media/x", "X", 1000, 0});
    EXPECT_EQ(full.freeLine(), "свободно " + formatBytes(0) + " из " + formatBytes(1000));

    // Strip: 2-point minimums, no capacity, purgeable note.
    auto w = VolumeStrip::barWidths({"v", 1000, 500, 600, 0}, 304);
    EXPECT_DOUBLE_EQ(w[0], 300 * 0.6);
    EXPECT_DOUBLE_EQ(w[1], 2);
    w = VolumeStrip::barWidths({"v", 0, 0, 0, 0}, 304);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 300);
    EXPECT_TRUE(VolumeStrip::purgeableNote({"v", 10, 5, 5, 0}).isEmpty());
    EXPECT_TRUE(VolumeStrip::purgeableNote({"v", 10, 5, 5, 2000}).startsWith("ещё "));
    auto parent = folder("/p", 1'000'000);
    auto tiny = add(parent, "t", 1000);
    EXPECT_DOUBLE_EQ(ChildRow::shareWidth(*tiny, 300), 3);
}

// MARK: pictures

TEST(DiskMapView, RendersIntroScanningMapAndBasket) {
    VesmundApp::applyLook(*qApp);
    Fixture fx;
    DiskMapModel m;
    auto tree = sampleTree(fx.homePath("Проекты"));
    // More children so the list scrolls and the ring shows depth.
    auto media = add(tree->children[0]->children[0], "media", 5'000'000, true);
    add(media, "clip.mp4", 5'000'000);
    auto gate = std::make_shared<Gate>();
    useTree(m, tree, gate);
    m.setVolumeQuery([](const QString&, qint64 visible) {
        return std::make_optional(
            VolumeInfo{"Data", 494'000'000'000, 300'000'000'000, visible + 120'000'000'000, 0});
    });

    SceneBackground stage(Panes::theme(Pane::map));
    Look::setTextColor(&stage, Qt::white);
    auto* layout = new QVBoxLayout(&stage);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new DiskMapView(&m, &stage);
    layout->addWidget(view);
    stage.resize(1100, 780);
    stage.show();
    saveShot(stage, "diskmap-intro");

    m.scan(tree->url);
    ASSERT_TRUE(waitFor([&] { return m.files() == 7; }));
    QElapsedTimer settleTimer;
    settleTimer.start();
    waitFor([&] { return settleTimer.elapsed() > 800; }); // the counters count up
    saveShot(stage, "diskmap-scanning");
    gate->release();
    ASSERT_TRUE(waitFor([&] { return view->screen() == DiskMapView::Screen::map; }));
    m.setHovered(tree->children[0]->children[0]);
    saveShot(stage, "diskmap-map");
    // Drilled in with nothing hovered: the centre names the folder and offers the way up.
    m.open(tree->children[0]);
    saveShot(stage, "diskmap-drilled");
    m.up();
    m.setHovered(tree->children[0]->children[0]);
    m.collect(tree->children[0]->children[1]);
    m.collect(tree->children[1]);
    saveShot(stage, "diskmap-basket");
    EXPECT_TRUE(view->basketBar()->isVisible());
    stage.hide();
}

TEST(DiskMapView, ANewScanLetsGoOfTheOldMapAtOnce) {
    // A map of a big disk is hundreds of megabytes: while the next one is built, the old one, no
    // longer shown, must not stay alive beside it (in the model, the view, its rows or its ring).
    VesmundApp::applyLook(*qApp);
    Fixture fx;
    DiskMapModel m;
    auto first = sampleTree(fx.homePath("Первая"));
    useTree(m, first);
    DiskMapView view(&m);
    view.resize(1100, 780);
    view.show();
    m.scan(first->url);
    ASSERT_TRUE(waitFor([&] { return view.screen() == DiskMapView::Screen::map; }));
    m.open(first->children[0]);
    m.setHovered(first->children[0]->children[0]);
    ASSERT_FALSE(view.rows().isEmpty());
    const std::weak_ptr<FileNode> old = first;
    const std::weak_ptr<FileNode> oldChild = first->children[0]->children[0];
    first.reset();

    auto gate = std::make_shared<Gate>();
    auto second = sampleTree(fx.homePath("Вторая"));
    useTree(m, second, gate);
    m.scan(second->url);
    ASSERT_TRUE(waitFor([&] { return view.screen() == DiskMapView::Screen::scanning; }));
    // Pages replaced while the first map was accepted wait for deletion at more than one loop level.
    EXPECT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return old.expired() && oldChild.expired();
    }));

    gate->release();
    ASSERT_TRUE(waitFor([&] { return view.screen() == DiskMapView::Screen::map; }));
    EXPECT_EQ(view.sunburst()->root(), second);
    EXPECT_EQ(view.rows().size(), int(second->children.size()));
    view.hide();
}
