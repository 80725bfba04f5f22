// The model every list section shares: a move that ends after a new search began, a second move
// while one runs, and a search and a move overlapping the other way round; first on one section,
// then as one table over every section's model.
#include "Cleanup.h"
#include "DiskMapModel.h"
#include "Duplicates.h"
#include "LargeFilesView.h"
#include "LeftoversAndDev.h"
#include "MoreSections.h"
#include "OpenLibrary.h"
#include "PhotosLibraryView.h"
#include "Platform/SecretStore.h"
#include "SmartScanView.h"
#include "Uninstaller.h"
#include "UiWait.h"
#include "YandexModel.h"

#include <QSemaphore>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kSize = 4096;

// Searches that wait for the test: call n returns results[n] once gate n is released.
struct Searches {
    QList<QStringList> results;
    std::vector<std::unique_ptr<QSemaphore>> gates;
    std::atomic<int> calls{0};

    explicit Searches(QList<QStringList> r) : results(std::move(r)) {
        for (int i = 0; i < results.size(); ++i)
            gates.push_back(std::make_unique<QSemaphore>());
    }
    // Runs on the pool: waits for its gate, then hands out its locations (counted as found where the
    // search has counters).
    QStringList next(ScanProgress* progress = nullptr) {
        const int n = calls++;
        if (progress) progress->add(int(results.at(n).size()), results.at(n).size() * kSize);
        gates.at(size_t(n))->acquire();
        return results.at(n);
    }
    void release(int n) { gates.at(size_t(n))->release(); }
    ~Searches() {
        for (auto& g : gates)
            g->release(4);
        QThreadPool::globalInstance()->waitForDone();
    }
};

// A road to the Trash the test completes by hand.
struct HeldRoad {
    int calls = 0;
    QStringList urls;
    std::function<void(const Trash::Result&)> pending;

    ResultModel::MoveFunction function() {
        return [this](const QStringList& u, const QList<QStringList>&, QObject*,
                      std::function<void(const Trash::Result&)> done) {
            ++calls;
            urls = u;
            pending = std::move(done);
        };
    }
    void finish(const QStringList& moved, const QStringList& errors = {}) {
        auto f = std::move(pending);
        pending = nullptr;
        f({moved, errors});
    }
};

QList<CleanupItem> cleanupItems(const QStringList& urls) {
    QList<CleanupItem> out;
    for (const QString& u : urls)
        out << CleanupItem(u, kSize);
    return out;
}

CleanupCategory category(const QStringList& urls) {
    CleanupCategory c;
    c.id = "caches";
    c.title = "Кэши";
    c.symbol = "archivebox";
    c.selectedByDefault = true;
    c.items = cleanupItems(urls);
    return c;
}

// One group of all the locations, each kSize bytes: the first stays.
template <typename Group, typename Member>
Group groupOf(const QStringList& urls, QList<Member> Group::*members, QString Member::*location) {
    Group g;
    for (const QString& u : urls) {
        Member m;
        m.*location = u;
        m.size = kSize;
        (g.*members) << m;
    }
    return g;
}

// Copies of one file.
DuplicateGroup copies(const QStringList& urls) {
    DuplicateGroup g = groupOf(urls, &DuplicateGroup::files, &DupFile::url);
    g.size = kSize;
    return g;
}

// One image stored several times.
LibraryGroup images(const QStringList& ids) {
    return groupOf(ids, &LibraryGroup::assets, &LibraryAsset::id);
}

// One section in the table: its model over the gated searches, and its own action that moves what
// is ticked.
struct Section {
    const char* name;
    std::function<std::unique_ptr<ResultModel>(Searches&)> make;
    std::function<bool(ResultModel&, std::function<void(const std::optional<QString>&)>)> act;
    // Ticks these locations as a person would; by default through the model's ticks.
    std::function<void(ResultModel&, const QStringList&)> tick = {};
};

void tick(const Section& section, ResultModel& model, const QStringList& urls) {
    if (section.tick)
        section.tick(model, urls);
    else
        model.setSelected(QSet<QString>(urls.begin(), urls.end()));
}

template <typename M> M& as(ResultModel& m) {
    return static_cast<M&>(m);
}

// A disk map whose scan lists the search's locations as the children of its root.
std::unique_ptr<DiskMapModel> diskMapOver(Searches& s) {
    auto m = std::make_unique<DiskMapModel>();
    m->setScanner([&s](const QString& url, qint64, ScanProgress& p) {
        auto root = std::make_shared<FileNode>("u", url, true, false, 0, 0);
        for (const QString& u : s.next(&p)) {
            auto n = std::make_shared<FileNode>(u.section('/', -1), u, false, false, kSize, 1);
            n->parent = root;
            root->children.push_back(n);
            root->size += kSize;
        }
        return root;
    });
    m->setVolumeQuery([](const QString&, qint64) { return std::nullopt; });
    return m;
}

std::vector<Section> sections() {
    return {
        {"junk",
         [](Searches& s) {
             auto m = std::make_unique<CleanupModel>();
             m->setScanFunction([&s](const QString&, const QSet<QString>&, ScanProgress& p) {
                 return QList<CleanupCategory>{category(s.next(&p))};
             });
             return m;
         },
         [](ResultModel& m, auto done) { return as<CleanupModel>(m).clean(done); }},
        {"mail",
         [](Searches& s) {
             auto m = std::make_unique<MailModel>();
             m->setSearch([&s](const QString&, ScanProgress& p) {
                 MailAttachments::Result r;
                 r.downloads = cleanupItems(s.next(&p));
                 r.readable = true;
                 return r;
             });
             return m;
         },
         [](ResultModel& m, auto done) { return as<MailModel>(m).clean(done); }},
        {"large files",
         [](Searches& s) {
             auto m = std::make_unique<LargeFilesModel>();
             m->setSearch([&s](const QString&, qint64, ScanProgress& p) {
                 QList<LargeFile> out;
                 for (const QString& u : s.next(&p))
                     out << LargeFile{u, kSize, {}, {}};
                 return out;
             });
             return m;
         },
         [](ResultModel& m, auto done) { return as<LargeFilesModel>(m).trashSelected(done); }},
        {"duplicates",
         [](Searches& s) {
             auto m = std::make_unique<DuplicatesModel>();
             m->setSearch([&s](DupMode, const QString&, qint64, ScanProgress& p) {
                 return QList<DuplicateGroup>{copies(s.next(&p))};
             });
             return m;
         },
         [](ResultModel& m, auto done) { return as<DuplicatesModel>(m).trashSelected(done); }},
        {"leftovers",
         [](Searches& s) {
             auto m = std::make_unique<OrphansModel>();
             m->setSearch([&s](const QString&, ScanProgress& p) {
                 QList<OrphanItem> out;
                 for (const QString& u : s.next(&p))
                     out << OrphanItem{u, "Gone", "Кэш", kSize};
                 return out;
             });
             return m;
         },
         [](ResultModel& m, auto done) { return as<OrphansModel>(m).clean(done); }},
        {"developer projects",
         [](Searches& s) {
             auto m = std::make_unique<DevModel>();
             m->setSearch([&s](const QString&, ScanProgress& p) {
                 QList<DevArtifact> out;
                 for (const QString& u : s.next(&p))
                     out << DevArtifact{u, "site", "Зависимости Node.js", kSize, {}, true};
                 return out;
             });
             return m;
         },
         [](ResultModel& m, auto done) { return as<DevModel>(m).clean(done); }},
        {"smart scan",
         [](Searches& s) {
             auto m = std::make_unique<SmartScanModel>();
             m->setRun([&s](const QSet<QString>&, ScanProgress& p) {
                 SmartScanResult r;
                 r.cleanup = {category(s.next(&p))};
                 return r;
             });
             return m;
         },
         [](ResultModel& m, auto done) { return as<SmartScanModel>(m).cleanSafe(done); }},
        {"yandex disk",
         [](Searches& s) {
             // Signed out, with a keyring of its own: the reading is the test's.
             static Platform::MemorySecretStore store;
             Platform::SecretStore::setCurrent(&store);
             static YandexDisk client{QString(), QString()};
             auto m = std::make_unique<YandexModel>(&client);
             m->setSearch([&s](ScanProgress& p) {
                 YandexReport r;
                 for (const QString& u : s.next(&p))
                     r.files << YandexFile{u, u.section('/', -1), kSize};
                 return r;
             });
             return m;
         },
         [](ResultModel& m, auto done) { return as<YandexModel>(m).trashSelected(done); }},
        {"disk map basket", [](Searches& s) { return diskMapOver(s); },
         [](ResultModel& m, auto done) { return as<DiskMapModel>(m).trashCollected(done); },
         // Gathered into the basket from the map.
         [](ResultModel& m, const QStringList& urls) {
             auto& map = as<DiskMapModel>(m);
             for (const FileNodePtr& n : map.root()->children)
                 if (urls.contains(n->url)) map.collect(n);
         }},
        {"photos library",
         [](Searches& s) {
             auto m = std::make_unique<PhotosLibraryModel>();
             m->setLibrary(std::make_shared<OpenLibrary>());
             m->setSearch([&s](ScanProgress& p, Platform::PhotoLibrary&) {
                 return QList<LibraryGroup>{images(s.next(&p))};
             });
             return m;
         },
         [](ResultModel& m, auto done) { return as<PhotosLibraryModel>(m).deleteSelected(done); }},
        {"uninstaller",
         [](Searches& s) {
             auto m = std::make_unique<AppLeftoversModel>();
             m->setRegistryFunction([] { return AppLeftoversModel::Registry(); });
             m->setLeftoversFunction([&s](const InstalledApp&, const QSet<QString>&, const QString&,
                                          const QList<InstalledApp>&, const AppLeftoversModel::Registry&,
                                          ScanProgress&) {
                 QList<AppLeftover> out;
                 for (const QString& u : s.next())
                     out << AppLeftover{u, "Кэш", kSize};
                 return out;
             });
             m->setCopiesFunction([](const InstalledApp&, const QList<InstalledApp>&,
                                     const AppLeftoversModel::Registry&) { return QStringList(); });
             InstalledApp app;
             app.url = "/Applications/Editor.app";
             app.name = "Editor";
             app.bundleID = "com.example.editor";
             app.size = kSize;
             m->show(app, {app});
             return m;
         },
         // The application goes with its ticked leftovers.
         [](ResultModel& m, auto done) {
             return as<AppLeftoversModel>(m).remove([done](const Trash::Result& result) {
                 if (done) done(ResultModel::firstFive(result.errors));
             });
         }},
    };
}

const QStringList kFirst = {"/home/u/first/a", "/home/u/first/b", "/home/u/first/c"};
const QStringList kSecond = {"/home/u/second/x", "/home/u/second/y"};

bool searched(ResultModel& m) {
    return waitFor([&] { return m.scannedOnce() && !m.scanning(); });
}

// The section's model moving through `road`, once its first search (kFirst) ended, with kFirst ticked;
// none when that search did not end.
std::unique_ptr<ResultModel> searchedAndTicked(const Section& section, Searches& searches, HeldRoad& road) {
    auto model = section.make(searches);
    model->setMoveFunction(road.function());
    searches.release(0);
    model->scan();
    if (!searched(*model)) return nullptr;
    tick(section, *model, kFirst);
    return model;
}

} // namespace

// The leftovers section as it was: "Проверить ещё раз" stayed live while a clean ran, and the clean
// that ended after the new scan began set the freed figure again, so the new scan ended on the old
// done scene.
// The problem lines of a move: five at most and how many more, each item's on one line even when its
// name holds a break.
TEST(ResultModel, ProblemLinesKeepEveryItemOnOneLine) {
    struct Case {
        QStringList lines;
        std::optional<QString> shown;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"a\nb.txt: защищено", "c\td.txt: нет доступа"}, "a b.txt: защищено\nc d.txt: нет доступа"},
        {{"1: x", "2: x", "3: x", "4: x", "5\r\n: x", "6: x"}, "1: x\n2: x\n3: x\n4: x\n5  : x\n…и ещё 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResultModel::firstFive(c.lines), c.shown) << c.lines.join(u'|').toStdString();
}

TEST(ResultModel, ALateCleanLeavesTheNewScanItsOwnScene) {
    Searches searches({kFirst, kSecond});
    OrphansModel model;
    model.setSearch([&searches](const QString&, ScanProgress&) {
        QList<OrphanItem> out;
        for (const QString& u : searches.next())
            out << OrphanItem{u, "Gone", "Кэш", kSize};
        return out;
    });
    HeldRoad road;
    model.setMoveFunction(road.function());
    searches.release(0);
    model.scan();
    ASSERT_TRUE(searched(model));
    model.setSelected({kFirst[0], kFirst[1]});

    ASSERT_TRUE(model.clean());
    EXPECT_TRUE(model.busy());
    const quint64 moveGeneration = model.generation();
    model.scan(); // "Проверить ещё раз" while the clean runs
    EXPECT_GT(model.generation(), moveGeneration);
    road.finish({kFirst[0]}, {"b: занято"});

    // What moved is gone from the list, but the freed figure does not come back over the new scan.
    EXPECT_FALSE(model.moving());
    EXPECT_TRUE(model.scanning());
    EXPECT_EQ(model.freed(), std::nullopt);
    EXPECT_EQ(model.problems(), QStringList{"b: занято"});
    searches.release(1);
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    EXPECT_EQ(model.freed(), std::nullopt);
    QStringList shown;
    for (const OrphanItem& i : model.items())
        shown << i.url;
    EXPECT_EQ(shown, kSecond);
}

// The smart scan as it was: a second confirmation while the first cleanup ran started a second move
// of the same items, and the later result overwrote the freed figure.
TEST(ResultModel, ASecondCleanupWhileOneRunsStartsNothing) {
    Searches searches({kFirst});
    SmartScanModel model;
    model.setRun([&searches](const QSet<QString>&, ScanProgress&) {
        SmartScanResult r;
        r.cleanup = {category(searches.next())};
        return r;
    });
    HeldRoad road;
    model.setMoveFunction(road.function());
    searches.release(0);
    model.scan();
    ASSERT_TRUE(searched(model));

    int answers = 0;
    ASSERT_TRUE(model.cleanSafe([&](const std::optional<QString>&) { ++answers; }));
    EXPECT_FALSE(model.cleanSafe([&](const std::optional<QString>&) { ++answers; }));
    EXPECT_EQ(road.calls, 1);
    road.finish(kFirst);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(model.cleaned(), 3 * kSize);
}

class EverySection : public ::testing::TestWithParam<Section> {};

// A move that ends after a new search began frees nothing on screen and leaves the new search its
// result; a second move while one runs starts nothing; a search while one runs drops the first.
TEST_P(EverySection, ALateMoveNeverOverwritesANewerSearch) {
    const Section& section = GetParam();
    Searches searches({kFirst, kSecond});
    auto model = section.make(searches);
    HeldRoad road;
    model->setMoveFunction(road.function());
    int stateSignals = 0;
    QObject::connect(model.get(), &ResultModel::stateChanged, [&] { ++stateSignals; });

    searches.release(0);
    model->scan();
    ASSERT_TRUE(searched(*model)) << section.name;
    tick(section, *model, kFirst);
    const qint64 ticked = model->selectedSize();
    EXPECT_GT(ticked, 0) << section.name;

    int answers = 0;
    ASSERT_TRUE(section.act(*model, [&](const std::optional<QString>&) { ++answers; })) << section.name;
    EXPECT_TRUE(model->moving()) << section.name;
    EXPECT_TRUE(model->busy()) << section.name;
    EXPECT_FALSE(model->canMove()) << section.name;
    // A second confirmation while the move runs starts nothing.
    EXPECT_FALSE(section.act(*model, [&](const std::optional<QString>&) { ++answers; })) << section.name;
    EXPECT_EQ(road.calls, 1) << section.name;

    model->scan();
    EXPECT_TRUE(model->busy()) << section.name;
    // A section that first asks for access starts its search once access is granted.
    ASSERT_TRUE(waitFor([&] { return model->scanning(); })) << section.name;
    const int before = stateSignals;
    road.finish(road.urls);
    EXPECT_EQ(answers, 1) << section.name;
    EXPECT_FALSE(model->moving()) << section.name;
    EXPECT_TRUE(model->scanning()) << section.name;
    EXPECT_EQ(model->freed(), std::nullopt) << section.name;
    EXPECT_GT(stateSignals, before) << section.name;

    searches.release(1);
    ASSERT_TRUE(waitFor([&] { return !model->scanning(); })) << section.name;
    EXPECT_EQ(model->freed(), std::nullopt) << section.name;
    EXPECT_FALSE(model->busy()) << section.name;

    // The newer search's result is the one shown, and a move of it is current again.
    tick(section, *model, kSecond);
    ASSERT_TRUE(section.act(*model, [&](const std::optional<QString>&) { ++answers; })) << section.name;
    road.finish(road.urls);
    EXPECT_TRUE(model->freed().has_value()) << section.name;
    EXPECT_GT(*model->freed(), 0) << section.name;
    EXPECT_EQ(answers, 2) << section.name;
}

// A new search counts from zero: the scanning scene never shows the last search's figures.
TEST_P(EverySection, ANewSearchCountsFromZero) {
    const Section& section = GetParam();
    Searches searches({kFirst, kSecond});
    auto model = section.make(searches);
    model->scan();
    // Where the search has counters, the scene shows them while it runs.
    const bool counts = waitFor([&] { return model->files() > 0; }, 2000);
    searches.release(0);
    ASSERT_TRUE(searched(*model)) << section.name;
    int progressSignals = 0;
    QObject::connect(model.get(), &ResultModel::progressChanged, [&] { ++progressSignals; });
    model->scan();
    ASSERT_TRUE(waitFor([&] { return model->scanning(); })) << section.name;
    EXPECT_EQ(model->files(), 0) << section.name;
    EXPECT_EQ(model->bytes(), 0) << section.name;
    if (counts) { EXPECT_GT(progressSignals, 0) << section.name << ": the scene must hear of the reset"; }
    searches.release(1);
    ASSERT_TRUE(waitFor([&] { return !model->busy(); })) << section.name;
}

// A move cannot start while a search runs: its result would describe items the search replaces.
TEST_P(EverySection, NoMoveStartsWhileASearchRuns) {
    const Section& section = GetParam();
    Searches searches({kFirst, kSecond});
    HeldRoad road;
    const auto model = searchedAndTicked(section, searches, road);
    ASSERT_TRUE(model) << section.name;
    model->scan();
    EXPECT_TRUE(model->busy()) << section.name;
    EXPECT_FALSE(section.act(*model, {})) << section.name;
    EXPECT_EQ(road.calls, 0) << section.name;
    searches.release(1);
    ASSERT_TRUE(waitFor([&] { return !model->busy(); })) << section.name;
}

// Removals the journal could not record cannot be put back from it: every section that moves through
// the road tells so, however many items stayed.
TEST_P(EverySection, AJournalThatMissedTheMoveIsAlwaysTold) {
    const Section& section = GetParam();
    // These remove through roads of their own, which keep no journal of ours; the uninstaller's row
    // here stands in for its section with a report of the test's own.
    const std::string name = section.name;
    if (name == "yandex disk" || name == "photos library" || name == "uninstaller")
        GTEST_SKIP() << "not the road's own report";
    Searches searches({kFirst});
    HeldRoad road;
    const auto model = searchedAndTicked(section, searches, road);
    ASSERT_TRUE(model) << section.name;
    std::optional<QString> told;
    ASSERT_TRUE(section.act(*model, [&](const std::optional<QString>& text) { told = text; })) << section.name;
    const QString journal =
        QStringLiteral("Журнал действий: не удалось записать (нет места), эти удаления не вернуть из журнала");
    Trash::Result r;
    r.moved = {kFirst[0]};
    for (int i = 1; i <= 6; ++i)
        r.errors << QStringLiteral("%1: занято").arg(i);
    r.errors << journal;
    r.journalMissed = true;
    auto finish = std::move(road.pending);
    finish(r);
    ASSERT_TRUE(told.has_value()) << section.name;
    EXPECT_TRUE(told->endsWith(journal)) << section.name << ": " << told->toStdString();
    // Still at most five lines of the items that stayed.
    EXPECT_FALSE(told->contains(QStringLiteral("6: занято"))) << section.name;
}

// The disk map's single removal that moved its item still tells when the journal missed it.
TEST(ResultModel, ASingleRemovalTheJournalMissedIsTold) {
    Searches searches({kFirst});
    const auto map = diskMapOver(searches);
    DiskMapModel& model = *map;
    HeldRoad road;
    model.setMoveFunction(road.function());
    searches.release(0);
    model.scan();
    ASSERT_TRUE(searched(model));
    const QString journal =
        QStringLiteral("Журнал действий: не удалось записать (нет места), эти удаления не вернуть из журнала");
    for (const bool missed : {false, true}) {
        SCOPED_TRACE(missed ? "journal missed" : "journal written");
        std::optional<QString> told = QStringLiteral("unset");
        const FileNodePtr node = model.root()->children.front();
        ASSERT_TRUE(model.trash(node, [&](const std::optional<QString>& text) { told = text; }));
        Trash::Result r;
        r.moved = {node->url};
        if (missed) {
            r.errors << journal;
            r.journalMissed = true;
        }
        auto finish = std::move(road.pending);
        finish(r);
        EXPECT_EQ(told, missed ? std::optional<QString>(journal) : std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(Sections, EverySection, ::testing::ValuesIn(sections()),
                         [](const ::testing::TestParamInfo<Section>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });
