// How long the main thread is held when a section's result page first shows: from the moment the
// search hands its result over (or the user opens a card) until the page is laid out and painted
// once, offscreen. Each page is built from a generated result of a big size; the median and the
// slowest of the runs are printed, with the share of taking the result (building the rows), of the
// events that follow (polish, show, layout) and of the first paint.
// Usage: bench_result_pages [PAGE…]   (similar exact copies large largemore dev junk junkcard junktick cloud
//                                      yandexcard apps appsearch; all by default)
//        KALVORO_BENCH_PHOTOS=FOLDER   similar photos: the groups found in FOLDER, not generated names
//        KALVORO_BENCH_SHOTS=FOLDER    each page's first paint saved there as PNG
//        KALVORO_BENCH_RUNS=N          runs per page (5)
#include "BenchSupport.h"
#include "Cleanup.h"
#include "CloudView.h"
#include "Duplicates.h"
#include "LargeFilesView.h"
#include "LeftoversAndDev.h"
#include "Shared.h"
#include "SimilarPhotos.h"
#include "Uninstaller.h"
#include "UninstallerView.h"
#include "VesmundApp.h"
#include "YandexModel.h"
#include "YandexView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QPixmap>
#include <QScrollArea>
#include <QThreadPool>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// When the last search handed its result over (set on the pool thread as it returns).
std::atomic<Clock::time_point> handed{Clock::now()};

template <typename T> T handOver(const T& result) {
    handed = Clock::now();
    return result;
}

// CPU time of the calling thread, in milliseconds: what the main thread itself spent, whatever the load.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Run {
    double cpu = 0;    // the main thread's own CPU time over the three
    double accept = 0; // result handed over until the section's handlers are done (rows built)
    double layout = 0; // the events that follow: polish, show, layout
    double paint = 0;  // the first paint of the whole page
    double total() const { return accept + layout + paint; }
};

// The section area of a main window of its smallest size.
constexpr int kWidth = 860, kHeight = 700;

// Lays `page` out and paints it once; `start` is when the result was handed over, `accepted` when its
// handlers returned.
Run finish(QWidget* page, Clock::time_point start, double cpuAtStart, Clock::time_point accepted,
           const QString& shot) {
    Run run;
    run.accept = msBetween(start, accepted);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const auto laid = Clock::now();
    run.layout = msBetween(accepted, laid);
    const QPixmap painted = page->grab();
    run.paint = msBetween(laid, Clock::now());
    run.cpu = threadCpuMs() - cpuAtStart;
    const QString folder = qEnvironmentVariable("KALVORO_BENCH_SHOTS");
    if (!shot.isEmpty() && !folder.isEmpty()) painted.save(folder + QLatin1Char('/') + shot + QStringLiteral(".png"));
    return run;
}

void showIdle(QWidget* view) {
    view->resize(kWidth, kHeight);
    view->show();
    QCoreApplication::processEvents();
    view->grab();
}

// Starts a search of `model` whose result is ready at once and times the page `view` shows for it.
Run timeSearch(ResultModel& model, QWidget* view, const QString& shot) {
    showIdle(view);
    Clock::time_point accepted;
    bool seen = false;
    // Connected after the view's own handlers: it runs once they have built the page.
    const auto c = QObject::connect(&model, &ResultModel::stateChanged, [&] {
        if (!model.scanning() && model.scannedOnce() && !seen) {
            seen = true;
            accepted = Clock::now();
        }
    });
    const double cpu = threadCpuMs();
    model.scan();
    while (!seen)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(c);
    return finish(view, handed.load(), cpu, accepted, shot);
}

QDateTime someDate(int i) {
    return QDateTime(QDate(2023, 1, 1).addDays(i % 700), QTime(12, 0), Qt::UTC);
}

// MARK: Generated results

QList<DuplicateGroup> generatedPhotoGroups() {
    // As a photo folder gives them: one burst of 24 frames, then 272 photos in five sizes each.
    QList<DuplicateGroup> groups;
    const QString base = QDir::homePath() + QStringLiteral("/Pictures/bench");
    auto group = [&](int n, int g) {
        DuplicateGroup dg;
        dg.id = QString::number(g);
        for (int i = 0; i < n; ++i) {
            DupFile f;
            f.url = base + QStringLiteral("/v%1/IMG_%2_%3.jpg").arg(i % 5).arg(g, 4, 10, QLatin1Char('0')).arg(i);
            f.size = 4'000'000 - i * 600'000 + g;
            f.modified = someDate(g);
            dg.files << f;
        }
        dg.size = dg.files[0].size;
        return dg;
    };
    groups << group(24, 0);
    for (int g = 1; g < 273; ++g)
        groups << group(g % 3 == 0 ? 6 : 5, g);
    return groups;
}

QList<DuplicateGroup> photoGroups() {
    static QList<DuplicateGroup> groups = [] {
        const QString folder = qEnvironmentVariable("KALVORO_BENCH_PHOTOS");
        if (folder.isEmpty()) return generatedPhotoGroups();
        ScanProgress progress;
        return SimilarPhotos::find(folder, DuplicatesModel::similarThreshold, DuplicatesModel::similarLimit,
                                   progress);
    }();
    return groups;
}

QList<DuplicateGroup> exactGroups() {
    QList<DuplicateGroup> groups;
    const QString base = QDir::homePath() + QStringLiteral("/Dups");
    for (int g = 0; g < 20000; ++g) {
        DuplicateGroup dg;
        dg.id = QString::number(g);
        dg.size = 100'000 + (20000 - g) * 50;
        const int copies = g % 7 == 0 ? 3 : 2;
        for (int i = 0; i < copies; ++i) {
            DupFile f;
            f.url = base + QStringLiteral("/set%1/copy%2/file-%3.bin").arg(g / 100).arg(i).arg(g);
            f.size = dg.size;
            f.modified = someDate(g + i);
            dg.files << f;
        }
        groups << dg;
    }
    return groups;
}

QList<LargeFile> largeFiles() {
    QList<LargeFile> files;
    const QString base = QDir::homePath() + QStringLiteral("/Large");
    for (int i = 0; i < 3007; ++i) {
        LargeFile f;
        f.url = base + QStringLiteral("/folder%1/movie-%2.mp4").arg(i / 50).arg(i);
        f.size = 60'000'000 + qint64(3007 - i) * 100'000;
        f.modified = someDate(i);
        if (i % 2) f.lastUsed = someDate(i + 3);
        files << f;
    }
    return files;
}

QList<DevArtifact> devArtifacts() {
    QList<DevArtifact> items;
    const QString base = QDir::homePath() + QStringLiteral("/Code");
    for (int i = 0; i < 2000; ++i) {
        DevArtifact a;
        a.project = QStringLiteral("project-%1").arg(i);
        a.url = base + QLatin1Char('/') + a.project + QStringLiteral("/node_modules");
        a.kind = QStringLiteral("Зависимости Node.js");
        a.size = 2'000'000 + qint64(2000 - i) * 1000;
        a.projectTouched = someDate(i);
        items << a;
    }
    return items;
}

QList<CleanupCategory> junk() {
    // 25,000 caches and 5,000 logs, as a big home gives them.
    QList<CleanupCategory> categories;
    const QString lib = QDir::homePath() + QStringLiteral("/Library");
    CleanupCategory caches{QStringLiteral("caches"), QStringLiteral("Кэши программ"), QStringLiteral("Пересоздаются сами"),
                           QStringLiteral("shippingbox"), true, {}};
    for (int i = 0; i < 25000; ++i)
        caches.items << CleanupItem(lib + QStringLiteral("/Caches/com.example.app%1").arg(i), 4096 + (25000 - i) * 10);
    CleanupCategory logs{QStringLiteral("logs"), QStringLiteral("Журналы"), QStringLiteral("Старые записи программ"),
                         QStringLiteral("doc.text"), true, {}};
    for (int i = 0; i < 5000; ++i)
        logs.items << CleanupItem(lib + QStringLiteral("/Logs/app%1.log").arg(i), 4096 + (5000 - i) * 10);
    categories << caches << logs;
    return categories;
}

QList<CloudDrive> cloudDrives() {
    CloudDrive d;
    d.name = QStringLiteral("Google Drive");
    d.root = QDir::homePath() + QStringLiteral("/Library/CloudStorage/GoogleDrive-bench");
    d.totalFiles = 50000;
    d.pendingUpload = 2000;
    d.detached = false;
    for (int i = 0; i < 290; ++i) {
        CloudFile f;
        f.url = d.root + QStringLiteral("/folder%1/file-%2.dat").arg(i / 2).arg(i);
        f.size = 3'000'000 - i * 5000;
        d.local << f;
    }
    return {d};
}

QList<InstalledApp> installedApps() {
    QList<InstalledApp> apps;
    for (int i = 0; i < 5000; ++i) {
        InstalledApp a;
        a.name = QStringLiteral("Программа %1").arg(i, 4, 10, QLatin1Char('0'));
        a.url = QStringLiteral("/Applications/") + a.name + QStringLiteral(".app");
        a.bundleID = QStringLiteral("com.example.app%1").arg(i);
        a.version = QStringLiteral("1.%1").arg(i % 10);
        a.size = 10'000'000 + qint64(i) * 1000;
        a.lastUsed = someDate(i);
        apps << a;
    }
    return apps;
}

// MARK: Pages

// The duplicates section showing `groups` found in `mode`.
Run duplicatesPage(DupMode mode, const QList<DuplicateGroup>& groups, const QString& shot) {
    DuplicatesModel model;
    model.setMode(mode);
    model.setSearch([groups](DupMode, const QString&, qint64, ScanProgress&) { return handOver(groups); });
    DuplicatesView view(&model);
    return timeSearch(model, &view, shot);
}

Run similarPage(const QString& shot) {
    return duplicatesPage(DupMode::similar, photoGroups(), shot);
}

Run exactPage(const QString& shot) {
    return duplicatesPage(DupMode::exact, exactGroups(), shot);
}

// The junk pages' search: it hands over the generated categories.
void scanFindsJunk(CleanupModel& model) {
    const QList<CleanupCategory> categories = junk();
    model.setScanFunction(
        [categories](const QString&, const QSet<QString>&, ScanProgress&) { return handOver(categories); });
}

// One file copied 5,000 times: a single group whose card holds every copy.
Run copiesPage(const QString& shot) {
    DuplicateGroup group;
    group.id = QStringLiteral("copies");
    group.size = 150'000;
    const QString base = QDir::homePath() + QStringLiteral("/Copies");
    for (int i = 0; i < 5000; ++i) {
        DupFile f;
        f.url = base + QStringLiteral("/batch%1/photo-%2.jpg").arg(i / 100).arg(i);
        f.size = group.size;
        f.modified = someDate(i);
        group.files << f;
    }
    return duplicatesPage(DupMode::exact, {group}, shot);
}

Run largePage(const QString& shot) {
    LargeFilesModel model;
    const QList<LargeFile> files = largeFiles();
    model.setSearch([files](const QString&, qint64, ScanProgress&) { return handOver(files); });
    LargeFilesView view(&model);
    return timeSearch(model, &view, shot);
}

Run devPage(const QString& shot) {
    DevModel model;
    const QList<DevArtifact> items = devArtifacts();
    model.setSearch([items](const QString&, ScanProgress&) { return handOver(items); });
    DevView view(&model);
    return timeSearch(model, &view, shot);
}

Run junkPage(const QString& shot) {
    CleanupModel model;
    scanFindsJunk(model);
    CleanupView view(&model);
    return timeSearch(model, &view, shot);
}

// Clicks `expand` of a card on `view`'s page, already shown, and times the page until it is painted.
Run openCard(QWidget* view, QAbstractButton* expand, const QString& shot) {
    if (!expand) return {};
    const auto start = Clock::now();
    const double cpu = threadCpuMs();
    expand->click();
    const auto accepted = Clock::now();
    return finish(view, start, cpu, accepted, shot);
}

// Opening the junk category of 25,000 caches: its first 300 rows.
Run junkCard(const QString& shot) {
    CleanupModel model;
    scanFindsJunk(model);
    CleanupView view(&model);
    timeSearch(model, &view, QString());
    QCoreApplication::processEvents();
    CategoryCard* card = view.cards().value(0);
    return openCard(&view, card ? card->expandButton() : nullptr, shot);
}

// Unticking one row of the open category of 25,000 caches: the totals, the card's checkbox and the
// button follow the tick.
Run junkTick(const QString& shot) {
    CleanupModel model;
    scanFindsJunk(model);
    CleanupView view(&model);
    timeSearch(model, &view, QString());
    CategoryCard* card = view.cards().value(0);
    if (!card) return {};
    card->setExpanded(true);
    QCoreApplication::processEvents();
    view.grab();
    QCheckBox* box = card->rowCheckBox(3);
    if (!box) return {};
    const auto start = Clock::now();
    const double cpu = threadCpuMs();
    box->click();
    const auto accepted = Clock::now();
    return finish(&view, start, cpu, accepted, shot);
}

// The scrolled area of `view` that scrolls the longest way.
QScrollArea* longestScroll(QWidget* view) {
    QScrollArea* best = nullptr;
    for (QScrollArea* a : view->findChildren<QScrollArea*>())
        if (a->isVisible() && (!best || a->verticalScrollBar()->maximum() > best->verticalScrollBar()->maximum()))
            best = a;
    return best;
}

// Scrolling the large files' list down to its 1,200th row, a screen at a time, and timing the last step
// until painted: rows made as the list comes near them must not lay out every row made before.
Run largeMore(const QString& shot) {
    LargeFilesModel model;
    const QList<LargeFile> files = largeFiles();
    model.setSearch([files](const QString&, qint64, ScanProgress&) { return handOver(files); });
    LargeFilesView view(&model);
    timeSearch(model, &view, QString());
    QScrollArea* area = longestScroll(&view);
    if (!area) return {};
    QScrollBar* bar = area->verticalScrollBar();
    const int rowHeight = 60, wanted = 1200 * rowHeight;
    while (bar->value() + area->viewport()->height() < wanted && bar->value() < bar->maximum()) {
        bar->setValue(std::min(bar->maximum(), bar->value() + area->viewport()->height()));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    const auto start = Clock::now();
    const double cpu = threadCpuMs();
    bar->setValue(bar->maximum());
    const auto accepted = Clock::now();
    return finish(&view, start, cpu, accepted, shot);
}

// Opening the card of 290 local copies, on a page already shown.
Run cloudCard(const QString& shot) {
    CloudModel model;
    const QList<CloudDrive> drives = cloudDrives();
    model.setScan([drives](const QString&, qint64, ScanProgress&) { return handOver(drives); });
    model.setMeasure([](const QString&, ScanProgress&) { return std::optional<YandexDiskLocal::Info>(); });
    CloudView view(&model);
    timeSearch(model, &view, QString());
    QCoreApplication::processEvents();
    DriveCard* card = view.localTab()->cards().value(0);
    return openCard(&view, card ? card->expandButton() : nullptr, shot);
}

// Opening the Yandex.Disk card of the largest of 1,000 files: its first 400 rows, in a scrolled column.
Run yandexCard(const QString& shot) {
    YandexModel model(nullptr);
    QList<YandexFile> files;
    for (int i = 0; i < 1000; ++i) {
        YandexFile f;
        f.name = QStringLiteral("IMG_%1.jpg").arg(i);
        f.path = QStringLiteral("disk:/Фото/%1/").arg(i / 100) + f.name;
        f.size = 900'000'000 - qint64(i) * 100'000;
        f.modified = someDate(i);
        files << f;
    }
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* column = new BatchColumn(&page, {12, 12, {}, false, 300});
    layout->addWidget(column->scroll());
    auto* card = new YandexGroupCard(QStringLiteral("Самые большие · 1000"), QString(), files, {}, &model);
    column->reset(1, [card](int, QWidget* parent) {
        card->setParent(parent);
        return static_cast<QWidget*>(card);
    });
    showIdle(&page);
    return openCard(&page, card->expandButton(), shot);
}

// The uninstaller's list of 5,000 applications as the listing hands it over.
Run appsPage(const QString& shot) {
    UninstallerModel model;
    const QList<InstalledApp> apps = installedApps();
    model.setListFunction([apps](const QString&, ScanProgress&) { return handOver(apps); });
    model.setRunningFunction([] { return QSet<QString>(); });
    UninstallerView view(&model);
    showIdle(&view);
    Clock::time_point accepted;
    bool seen = false;
    const auto c = QObject::connect(&model, &UninstallerModel::loadedChanged, [&] {
        if (model.loaded() && !seen) {
            seen = true;
            accepted = Clock::now();
        }
    });
    const double cpu = threadCpuMs();
    model.load();
    while (!seen)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(c);
    return finish(&view, handed.load(), cpu, accepted, shot);
}

// One letter typed into the search of the uninstaller's list of 5,000 applications.
Run appsSearch(const QString& shot) {
    UninstallerModel model;
    const QList<InstalledApp> apps = installedApps();
    model.setListFunction([apps](const QString&, ScanProgress&) { return handOver(apps); });
    model.setRunningFunction([] { return QSet<QString>(); });
    UninstallerView view(&model);
    showIdle(&view);
    model.load();
    while (!model.loaded())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    view.grab();
    const auto start = Clock::now();
    const double cpu = threadCpuMs();
    view.searchField()->setText(QStringLiteral("2"));
    const auto accepted = Clock::now();
    return finish(&view, start, cpu, accepted, shot);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    VesmundApp::applyLook(app);
    leavePoolThreadsForPainting();

    const std::vector<std::pair<QString, std::function<Run(const QString&)>>> pages = {
        {QStringLiteral("similar"), similarPage}, {QStringLiteral("exact"), exactPage},
        {QStringLiteral("copies"), copiesPage},
        {QStringLiteral("large"), largePage},     {QStringLiteral("largemore"), largeMore},
        {QStringLiteral("dev"), devPage},
        {QStringLiteral("junk"), junkPage},       {QStringLiteral("junkcard"), junkCard},
        {QStringLiteral("junktick"), junkTick},
        {QStringLiteral("cloud"), cloudCard},     {QStringLiteral("yandexcard"), yandexCard},
        {QStringLiteral("apps"), appsPage},       {QStringLiteral("appsearch"), appsSearch}};
    QStringList wanted = app.arguments().mid(1);
    const int asked = qEnvironmentVariableIntValue("KALVORO_BENCH_RUNS");
    const int runs = asked > 0 ? asked : 5;

    std::printf("%-8s %9s %9s %9s   %8s %8s %8s  (ms, %d runs, load %s)\n", "page", "median", "slowest",
                "cpu", "rows", "layout", "paint", runs, QByteArray::fromStdString(Bench::loadAverage()).trimmed().constData());
    for (const auto& [name, page] : pages) {
        if (!wanted.isEmpty() && !wanted.contains(name)) continue;
        std::vector<Run> done;
        for (int r = 0; r < runs; ++r) {
            done.push_back(page(r == 0 ? name : QString()));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Previews still on their way belong to no run: let them end.
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
        std::sort(done.begin(), done.end(), [](const Run& a, const Run& b) { return a.total() < b.total(); });
        const Run& mid = done[done.size() / 2];
        std::vector<double> cpu;
        for (const Run& r : done)
            cpu.push_back(r.cpu);
        std::printf("%-8s %9.1f %9.1f %9.1f   %8.1f %8.1f %8.1f\n", qPrintable(name), mid.total(),
                    done.back().total(), Bench::median(cpu), mid.accept, mid.layout, mid.paint);
        std::fflush(stdout);
    }
    return 0;
}
