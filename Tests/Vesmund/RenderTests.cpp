// Renders the main window with every section and the shared scenes to PNG files under
// /var/tmp/kalvoro-shots, for looking at them; each picture must show its title and its buttons, whole.
#include "AppWatcher.h"
#include "CloudView.h"
#include "Design.h"
#include "DiskMapModel.h"
#include "Fixture.h"
#include "HealthView.h"
#include "LayoutCheck.h"
#include "LeftoversAndDev.h"
#include "MenuBar.h"
#include "RootView.h"
#include "Shots.h"
#include "Uninstaller.h"
#include "VesmundApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QSettings>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace {

// Whether `widget` shows `text` as a label or a button title, visible and inside it (not cut off by
// its edge).
bool shows(QWidget& widget, const QString& text) {
    // Walks every descendant, not only direct children, so a label nested in inner layouts still
    // counts; it returns at the first copy of `text` that is visible and wholly inside, so one
    // clipped duplicate does not fail the check if another copy passes.
    for (QWidget* w : widget.findChildren<QWidget*>()) {
        QString shown;
        // The child's rectangle is moved into `widget`'s coordinates so it can be compared with
        // `widget.rect()`; in the child's own coordinates it would always start at 0,0 and never
        // look cut off.
        QRect r(w->mapTo(&widget, QPoint(0, 0)), w->size());
        // Only labels and buttons give `shown` a value; any other widget keeps it empty and falls
        // to the comparison below.
        if (auto* l = qobject_cast<QLabel*>(w)) {
            shown = l->text();
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            // Worked example of the shrink below: a 100×40 button loses 20 px on the left and
            // right and 8 px at the top and bottom, so only its central 60×24 has to fit inside
            // `widget`.
            shown = b->text();
            // A round button's glow may reach past the edge; its disc may not.
            r.adjust(r.width() / 5, r.height() / 5, -r.width() / 5, -r.height() / 5);
        }
        // The match is exact string equality, and a hidden widget is skipped even when its text
        // matches.
        if (shown != text || !w->isVisibleTo(&widget)) continue;
        // `QRect::contains(QRect)` needs the whole rectangle inside, so a title clipped by a
        // single pixel at the edge does not count.
        if (widget.rect().contains(r)) return true;
    }
    // Reached when no descendant both matched and fitted, including when `widget` has no children
    // at all.
    return false;
}

// Saves the picture, checks it is not one flat colour and that it shows each of `texts`.
void save(QWidget& widget, const QString& name, const QStringList& texts = {}) {
    // `settle()` is called before the grab, so the picture is taken only after it returns.
    settle();
    // `mkpath` also creates missing parent folders and succeeds when the folder already exists, so
    // every test can call it.
    QDir().mkpath(shotsFolder());
    // `grab()` renders the widget and its children into a pixmap, which is turned into an image so
    // single pixels can be read.
    const QImage image = widget.grab().toImage();
    // An ASSERT inside this helper returns from `save` only, not from the calling test, so a
    // caller's loop goes on to its next picture.
    ASSERT_FALSE(image.isNull());
    // The file is named after `name`, so a later save under the same name overwrites it; the
    // window tests put the section or state and the size into the name.
    ASSERT_TRUE(image.save(shotsFolder() + QLatin1Char('/') + name + QStringLiteral(".png")));
    // Pixels are sampled every 7th column and row: a 1180×760 grab gives 169×109 = 18421 samples.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    // More than 20 distinct colours among the samples rules out a blank or single-colour grab; the
    // name is streamed so the failing picture can be found.
    EXPECT_GT(colours.size(), 20) << name.toStdString();
    // Texts are checked after the file is written, so a picture that fails a check is still on
    // disk to look at.
    for (const QString& text : texts)
        EXPECT_TRUE(shows(widget, text)) << name.toStdString() << ": " << text.toStdString();
}

// Fixture shared by every test below; it only prepares the application's look.
class Render : public ::testing::Test {
  protected:
    // Runs before each test so every picture is drawn with the same look; `qApp` requires a
    // `QApplication` to exist already.
    void SetUp() override { VesmundApp::applyLook(*qApp); }
};

// A section-sized area with a themed background holding one scene.
struct Stage {
    // The background is a member object; the layout is created with it as parent, so the layout
    // and every scene added to it belong to the Stage and go away with it.
    SceneBackground background;
    // Owned by `background` through Qt parenting; the tests add their scene to it.
    QVBoxLayout* layout;
    // The theme comes from the pane, with the same `Panes::theme` mapping the window tests use.
    explicit Stage(Pane pane) : background(Panes::theme(pane)) {
        Look::setTextColor(&background, Qt::white);
        layout = new QVBoxLayout(&background);
        // Zero margins let the scene fill the whole area, so an edge check in `shows` judges the
        // scene itself.
        layout->setContentsMargins(0, 0, 0, 0);
        // Fixed 960×760, so `shows` judges every scene against the same rectangle.
        background.resize(960, 760);
    }
};

} // namespace

// Shows each section's first screen in one window and saves a picture per section, checking its
// title and, where listed, its first button.
TEST_F(Render, MainWindowWithEverySection) {
    // The volume query is replaced by a fixed answer so the free-space view shows the same figures
    // on any machine; it is restored to the default after the loop.
    DiskFreeView::setVolumeQuery(
        [](const QString&) { return std::make_optional(Platform::Capacity{qint64(494e9), qint64(41e9), 0, qint64(453e9)}); });
    // No parent, so the window is top level.
    MainWindow window(nullptr);
    // The window lives on the stack; with delete-on-close it could be deleted a second time when
    // closed.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.resize(1180, 760);
    // Shown before the loop so `isVisibleTo` and the layout reflect a window on screen.
    window.show();
    // The button each section's first screen offers (sections that first load a list have none).
    const QMap<Pane, QString> button{
        {Pane::smart, "Проверить"},
        {Pane::cleanup, "Найти мусор"},
        {Pane::mail, "Найти вложения"},
        {Pane::trash, "Очистить"},
        {Pane::privacy, "Найти следы"},
        {Pane::apps, "Показать программы"},
        {Pane::updater, "Проверить"},
        {Pane::map, "Весь диск"},
        {Pane::large, "Найти"},
        {Pane::duplicates, "Найти дубли"},
        {Pane::archives, "Открыть архив"},
        {Pane::encrypt, "Выбрать файл"},
        {Pane::orphans, "Найти остатки"},
        {Pane::dev, "Найти"},
        {Pane::journal, "Файл журнала"},
        {Pane::cloud, "Посмотреть"},
    };
    // Every pane is visited; panes missing from `button` are checked for their title only.
    for (Pane pane : Panes::allCases()) {
        window.root()->setPane(pane);
        // The background theme is set explicitly alongside the pane, with the mapping `Stage`
        // uses.
        window.root()->background()->setTheme(Panes::theme(pane), false);
        // Deferred deletions are delivered now so widgets the previous section scheduled for
        // deletion are gone before the grab and cannot be found by `shows`.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The health section checks the Mac first and says so instead of its title.
        QStringList texts{pane == Pane::health ? QStringLiteral("Осматриваю Mac…") : Panes::title(pane)};
        // For example the trash pane adds "Очистить" to its title; the health pane adds nothing.
        if (button.contains(pane)) texts << button[pane];
        save(window, QStringLiteral("window-") + Panes::rawValue(pane), texts);
    }
    // Restores the default query so later tests in this process see no fixed answer.
    DiskFreeView::setVolumeQuery({});
}

// A state of the window to read: the section and what brings its model there (nothing for the
// section's first screen).
struct SectionState {
    QString name;
    Pane pane;
    // Empty for a section's first screen; the caller runs it only when it is set.
    std::function<void(RootView&, const Fixture&)> prepare;
};

// Builds the states read by the readability test: the first screen of every pane, then named
// result states whose `prepare` swaps a model's work function for canned data and waits for the
// model to finish.
QList<SectionState> sectionStates() {
    QList<SectionState> states;
    for (Pane pane : Panes::allCases())
        states.append({Panes::rawValue(pane), pane, {}});
    // Taken once and captured by the dev state, so its item dates are fixed offsets from one
    // moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    states.append({"health-report", Pane::health, [](RootView& root, const Fixture& fx) {
                       // A real folder is made under the fixture's root so the first heavy process
                       // can point at an existing application path.
                       const QString app = Fixture::mkdirs(fx.rootPath("/Applications/Preview.app"));
                       // The health check is replaced by a canned report with one check in each
                       // status.
                       root.healthModel()->setCheck([app] {
                           using S = HealthCheck::Status;
                           HealthReport r;
                           r.checks = {
                               {"battery.health", "Батарея", "Состояние батареи", "Нормальное", S::ok, {}, {}, 0},
                               {"disk.free", "Диск", "Свободно на диске", "8,2 ГБ из 494 ГБ", S::warn,
                                "Меньше 10 % свободного места: система замедляется, обновления не ставятся.",
                                "x-apple.systempreferences:com.apple.settings.Storage", 10},
                               {"sec.firewall", "Безопасность", "Брандмауэр", "Выключен", S::bad,
                                "Входящие подключения никто не проверяет.",
                                "x-apple.systempreferences:com.apple.preference.security?Firewall", 15},
                           };
                           // Three heavy processes; only the first carries an application path,
                           // the others have none.
                           r.heavy = {{4242, "Preview", 12.9, 812'000'000, true, app},
                                      {1, "kernel_task", 48.0, 2'100'000'000, false, std::nullopt},
                                      {777, "mdworker_shared", 7.5, 96'000'000, true, std::nullopt}};
                           return r;
                       });
                       // `refresh` runs the replaced check; the wait ends once `loading()` turns
                       // false, and an ASSERT here returns from this lambda only.
                       root.healthModel()->refresh();
                       ASSERT_TRUE(waitFor([&] { return !root.healthModel()->loading(); }));
                   }});
    states.append({"cloud-results", Pane::cloud, [](RootView& root, const Fixture& fx) {
                       // Stores 0 under "cloudTab" before scanning, so the section opens on the
                       // same setting in every run.
                       QSettings().setValue("cloudTab", 0);
                       const QString drive = fx.homePath("Library/Mobile Documents/com~apple~CloudDocs");
                       // The scan returns one drive with two local files, whatever folder and
                       // limit it is given.
                       root.cloudModel()->setScan([drive](const QString&, qint64, ScanProgress&) {
                           CloudDrive d{"iCloud Drive", drive, 1784, {}, 3, false};
                           d.local = {{drive + "/Видео/Отпуск 2023.mov", 4'200'000'000, std::nullopt},
                                      {drive + "/Документы/Отчёт.pdf", 620'000'000, std::nullopt}};
                           return QList<CloudDrive>{d};
                       });
                       const QString disk = fx.homePath("Yandex.Disk");
                       // The measure function always returns the same local info.
                       root.cloudModel()->setMeasure([disk](const QString&, ScanProgress&) {
                           return std::optional<YandexDiskLocal::Info>(YandexDiskLocal::Info{
                               disk, 1'234'567'890, 1784086, QStringLiteral("/Applications/Yandex.Disk.2.app")});
                       });
                       root.cloudModel()->scan();
                       // Waits on the measured info rather than on the scan, so both canned
                       // functions have delivered before the picture.
                       ASSERT_TRUE(waitFor([&] { return root.cloudModel()->yandexLocal().has_value(); }));
                   }});
    // Five leftovers from two applications, so the results show more than one group.
    states.append({"orphans-results", Pane::orphans, [](RootView& root, const Fixture& fx) {
                       const QString lib = fx.homePath("Library");
                       root.orphansModel()->setSearch([lib](const QString&, ScanProgress&) {
                           const QString id = "com.oldvendor.photoshrink";
                           return QList<OrphanItem>{
                               {lib + "/Caches/" + id, "PhotoShrink", "Кэш", 310'000'000},
                               {lib + "/Preferences/" + id, "PhotoShrink", "Настройки", 12'000},
                               {lib + "/Application Support/" + id, "PhotoShrink", "Данные программы", 96'000'000},
                               {lib + "/Application Support/Firefox", "Firefox", "Данные программы", 730'000'000},
                               {lib + "/Caches/Firefox", "Firefox", "Кэш", 220'000'000},
                           };
                       });
                       root.orphansModel()->scan();
                       ASSERT_TRUE(waitFor([&] { return root.orphansModel()->scannedOnce(); }));
                   }});
    // Leftovers named after an application whose identifier runs as long as a name holds, without a
    // space to break at: the group's title gives way, its size and its chevron stay in sight.
    states.append({"orphans-long-names", Pane::orphans, [](RootView& root, const Fixture& fx) {
                       const QString lib = fx.homePath("Library");
                       root.orphansModel()->setSearch([lib](const QString&, ScanProgress&) {
                           // 240 letters with no space, so the title has nowhere to wrap.
                           const QString longName = QString("Z").repeated(240);
                           return QList<OrphanItem>{
                               {lib + "/Caches/com.gone." + longName, longName, "Кэш", 3'000'000},
                               {lib + "/Caches/com.gone.removed", "Removed", "Кэш", 766'000},
                           };
                       });
                       root.orphansModel()->scan();
                       ASSERT_TRUE(waitFor([&] { return root.orphansModel()->scannedOnce(); }));
                   }});
    // Names and identifiers from other applications' bundles, as long as they come and without a
    // space to break at.
    states.append({"apps-long-names", Pane::apps, [](RootView& root, const Fixture& fx) {
                       // "Long" repeated 2000 times is an 8000-character name.
                       const QString name = QString("Long").repeated(2000);
                       // 251 letters plus ".app" make a 255-character last path component.
                       const QString url = fx.rootPath("/Applications/") + QString("A").repeated(251) + ".app";
                       // 12 characters of prefix plus 240 make a 252-character identifier.
                       const QString id = "com.hostile." + QString("x").repeated(240);
                       UninstallerModel* model = root.appsModel();
                       model->setListFunction([=](const QString&, ScanProgress&) {
                           InstalledApp app;
                           app.url = url;
                           app.name = name;
                           app.bundleID = id;
                           // "1.0." repeated 2000 times makes an 8000-character version.
                           app.version = QString("1.0.").repeated(2000);
                           app.size = 4096;
                           return QList<InstalledApp>{app};
                       });
                       const QString lib = fx.homePath("Library");
                       // Empty registry and no copies, so only the leftovers function below shapes
                       // what is shown.
                       model->setRegistryFunction([] { return AppLeftoversModel::Registry{}; });
                       model->setCopiesFunction([](const InstalledApp&, const QList<InstalledApp>&,
                                                   const AppLeftoversModel::Registry&) { return QStringList{}; });
                       model->setLeftoversFunction([=](const InstalledApp&, const QSet<QString>&, const QString&,
                                                       const QList<InstalledApp>&, const AppLeftoversModel::Registry&,
                                                       ScanProgress&) {
                           // A single leftover, which is what the second wait counts.
                           return QList<AppLeftover>{{lib + "/Application Support/" + id, "Данные", 8192}};
                       });
                       // The list must be loaded before `choose` can find the application by its
                       // path.
                       model->load();
                       ASSERT_TRUE(waitFor([&] { return model->loaded(); }));
                       model->choose(url);
                       // Waits until the leftovers of the chosen application have arrived.
                       ASSERT_TRUE(waitFor([&] { return model->leftovers().size() == 1; }));
                   }});
    // Drilled down forty folders deep: the breadcrumbs keep to the room the toolbar has.
    states.append({"map-deep", Pane::map, [](RootView& root, const Fixture& fx) {
                       // Root of a chain of folder nodes built by hand; the scanner below returns
                       // it unchanged.
                       auto top = std::make_shared<FileNode>("home", fx.home(), true, false, 5'000'000, 1);
                       FileNodePtr at = top;
                       // Forty levels: the deepest folder is "level40", under 41 folder nodes
                       // counting the root.
                       for (int i = 1; i <= 40; ++i) {
                           const QString name = QStringLiteral("level%1").arg(i);
                           auto next = std::make_shared<FileNode>(name, at->url + u'/' + name, true, false,
                                                                  5'000'000, 1);
                           // Each node is linked both ways, parent and child, as the model walks
                           // the chain in either direction.
                           next->parent = at;
                           at->children.push_back(next);
                           at = next;
                       }
                       auto file = std::make_shared<FileNode>("bottom.bin", at->url + "/bottom.bin", false,
                                                              false, 5'000'000, 1);
                       file->parent = at;
                       at->children.push_back(file);
                       DiskMapModel* model = root.mapModel();
                       // The scanner ignores its arguments and returns the prebuilt tree; the
                       // volume query returns nothing.
                       model->setScanner([top](const QString&, qint64, ScanProgress&) { return top; });
                       model->setVolumeQuery([](const QString&, qint64) { return std::nullopt; });
                       model->scan(fx.home());
                       // Waits until the model holds the canned tree, then drills to the deepest
                       // folder.
                       ASSERT_TRUE(waitFor([&] { return model->root() == top; }));
                       model->setCurrent(at);
                   }});
    // Folders it could not read, named with 255 bytes of Cyrillic each: the note above the map names
    // them without widening the page, so the sidebar keeps its room and the note its words.
    states.append({"map-unreadable", Pane::map, [](RootView& root, const Fixture& fx) {
                       auto top = std::make_shared<FileNode>("home", fx.home(), true, false, 5'000'000, 1);
                       auto file = std::make_shared<FileNode>("movie.mov", fx.homePath("movie.mov"), false,
                                                              false, 5'000'000, 1);
                       file->parent = top;
                       top->children.push_back(file);
                       DiskMapModel* model = root.mapModel();
                       // Each unreadable name is 127 two-byte Cyrillic letters plus "a": 127×2 + 1
                       // = 255 bytes once encoded, four such folders in all.
                       model->setScanner([top, home = fx.home()](const QString&, qint64, ScanProgress& p) {
                           for (const QString& letter : {QStringLiteral("Ж"), QStringLiteral("Щ"), QStringLiteral("Ю"),
                                                         QStringLiteral("Ы")})
                               p.addUnreadable(QFile::encodeName(home + "/Closed/" + letter.repeated(127) + "a")
                                                   .toStdString(),
                                               EACCES);
                           // Unreadable paths are recorded on the progress before the tree is
                           // returned, so the model has them when the scan ends.
                           return top;
                       });
                       model->setVolumeQuery([](const QString&, qint64) { return std::nullopt; });
                       model->scan(fx.home());
                       ASSERT_TRUE(waitFor([&] { return model->root() == top; }));
                   }});
    // Three artifacts: one 200 days old, one 9 seconds old, one with no date.
    states.append({"dev-results", Pane::dev, [now](RootView& root, const Fixture& fx) {
                       const QString code = fx.homePath("Developer");
                       root.devModel()->setSearch([code, now](const QString&, ScanProgress&) {
                           return QList<DevArtifact>{
                               {code + "/shop-frontend/node_modules", "shop-frontend", "Зависимости Node.js",
                                1'900'000'000, now.addDays(-200), true},
                               {code + "/engine/target", "engine", "Сборка Rust", 840'000'000, now.addSecs(-9), false},
                               {code + "/notes/.venv", "notes", "Окружение Python", 120'000'000, std::nullopt, true},
                           };
                       });
                       root.devModel()->scan();
                       ASSERT_TRUE(waitFor([&] { return root.devModel()->scannedOnce(); }));
                   }});
    return states;
}

// Every section, first screen and results, at the smallest window and a large one: each title, button
// and text is whole and clear of the others.
TEST_F(Render, EverySectionIsWholeAndClearAtTheSmallestAndALargeWindow) {
    // One fixture serves both window sizes and every state.
    Fixture fx;
    DiskFreeView::setVolumeQuery(
        [](const QString&) { return std::make_optional(Platform::Capacity{qint64(494e9), qint64(41e9), 0, qint64(453e9)}); });
    // Each size gets a fresh window, so nothing laid out at one size carries over to the other.
    for (const QSize size : {QSize(1080, 720), QSize(1600, 1000)}) {
        MainWindow window(nullptr);
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.resize(size);
        window.show();
        // `sectionStates()` is called again for each size, so every state is prepared anew for
        // each window.
        for (const SectionState& state : sectionStates()) {
            const QString name =
                QStringLiteral("readable-%1-%2x%3").arg(state.name).arg(size.width()).arg(size.height());
            SCOPED_TRACE(name.toStdString());
            // The model is prepared before switching to its pane, so the section is first shown
            // with its data already in place.
            if (state.prepare) state.prepare(*window.root(), fx);
            window.root()->setPane(state.pane);
            window.root()->background()->setTheme(Panes::theme(state.pane), false);
            // `drain()` then deferred deletions, so widgets from the previous state do not stay
            // among the window's children.
            drain();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            save(window, name);
            // `layoutFaults` returns one message per fault found; an empty list means none.
            const QStringList faults = layoutFaults(window);
            EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
        }
    }
    DiskFreeView::setVolumeQuery({});
}

// An intro scene on the trash theme with two highlights and an extra row of two buttons under its
// main button.
TEST_F(Render, IntroScene) {
    Stage stage(Pane::trash);
    // The extra row is handed to the scene, which takes it into its own layout.
    auto* extra = new QWidget;
    auto* row = new QHBoxLayout(extra);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(pillButton(QStringLiteral("Открыть в Finder")));
    row->addWidget(pillButton(QStringLiteral("Дать доступ к диску")));
    stage.layout->addWidget(new IntroScene(
        Pane::trash, QStringLiteral("В Корзине 3 объекта, они занимают 1,2 ГБ."),
        {{"externaldrive", "Место освобождается только здесь",
          "Очистка, дубли, программы — всё сначала попадает в Корзину. Сразу стирается только "
          "«Конфиденциальность»"},
         {"hand.raised", "Сначала проверьте", "Откройте Корзину в Finder и верните нужное, если есть"}},
        QStringLiteral("Очистить"), {}, extra));
    stage.background.show();
    // Every text the scene is given is checked, including the pane's title.
    save(stage.background, QStringLiteral("scene-intro"),
         {"Корзина", "В Корзине 3 объекта, они занимают 1,2 ГБ.", "Место освобождается только здесь",
          "Сначала проверьте", "Открыть в Finder", "Дать доступ к диску", "Очистить"});
}

TEST_F(Render, ScanningScene) {
    Stage stage(Pane::cleanup);
    stage.layout->addWidget(
        new ScanningScene(Pane::cleanup, QStringLiteral("Кэши программ"), 123456, 987654321, [] {}));
    stage.background.show();
    save(stage.background, QStringLiteral("scene-scanning"), {"Кэши программ", "Остановить"});
}

TEST_F(Render, DoneScene) {
    Stage stage(Pane::large);
    stage.layout->addWidget(
        new DoneScene(Pane::large, QStringLiteral("2,4 ГБ"),
                      QStringLiteral("Мусор перемещён в Корзину. Место освободится, когда вы её очистите."),
                      QStringLiteral("Проверить ещё раз"), {}));
    stage.background.show();
    save(stage.background, QStringLiteral("scene-done"),
         {"2,4 ГБ", "Мусор перемещён в Корзину. Место освободится, когда вы её очистите.",
          "Проверить ещё раз"});
}

// A header and two result rows in a padded column, the way a results page is built.
TEST_F(Render, HeaderAndResultRows) {
    Stage stage(Pane::smart);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    column->addWidget(new SceneHeader(
        QStringLiteral("Найден мусор"),
        QStringLiteral("Отметьте, что убрать. Рискованное (загрузки, кэши разработчика) не отмечено."),
        {pillButton(QStringLiteral("Проверить ещё раз")), pillButton(QStringLiteral("Очистить"), true)}));
    column->addWidget(new ResultRow(QStringLiteral("cleanup"), QStringLiteral("3,1 ГБ"),
                                    QStringLiteral("мусора"),
                                    QStringLiteral("Кэши, журналы и сборки, которые можно убрать без вреда."),
                                    pillButton(QStringLiteral("Очистить"), true)));
    column->addWidget(
        new ResultRow(QStringLiteral("large"), QStringLiteral("12"), QStringLiteral("больших файлов"),
                      QStringLiteral("Не открывали больше года."), pillButton(QStringLiteral("Посмотреть"))));
    // A disabled button must still show its title whole.
    auto* disabled = pillButton(QStringLiteral("В Корзину"), true);
    disabled->setEnabled(false);
    column->addWidget(disabled, 0, Qt::AlignLeft);
    // The stretch keeps the rows at the top instead of spreading them over the stage.
    column->addStretch(1);
    stage.layout->addWidget(page);
    stage.background.show();
    save(stage.background, QStringLiteral("scene-rows"),
         {"Найден мусор", "Проверить ещё раз", "Очистить", "3,1 ГБ", "Посмотреть", "В Корзину"});
}

TEST_F(Render, TrayPanel) {
    // The panel takes the monitor and the watcher by pointer, so both must outlive it; declaring
    // them first ensures that.
    MonitorModel monitor;
    AppWatcher watcher;
    MenuBarPanel panel(&monitor, &watcher);
    // No size is set, so the panel takes its preferred size before it is grabbed.
    panel.adjustSize();
    panel.show();
    save(panel, QStringLiteral("tray-panel"), {"Открыть Kalvoro", "Выйти"});
}

// The brightest pixel inside `r` of `image`, as a grey level.
int brightest(const QImage& image, const QRect& r) {
    // Both edges of `r` are included; `qGray` weights red, green and blue into one level from 0 to
    // 255.
    int best = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            best = std::max(best, qGray(image.pixel(x, y)));
    return best;
}

// A disabled menu item ("Положить в корзинку" on a protected folder) must look disabled on the dark
// menu: no light etched copy of its text that makes it read as enabled.
TEST_F(Render, DisabledMenuItemsAreDrawnDimmerThanEnabledOnes) {
    QMenu menu;
    menu.addAction(QStringLiteral("Открыть"));
    // The disabled entry whose drawing the test judges.
    QAction* off = menu.addAction(QStringLiteral("Положить в корзинку"));
    off->setEnabled(false);
    menu.adjustSize();
    menu.show();
    // `settle()` is called before the grab, as in `save`.
    settle();
    const QImage image = menu.grab().toImage();
    image.save(shotsFolder() + QStringLiteral("/menu-disabled.png"));
    // `actions()[0]` is the enabled "Открыть" entry.
    const int on = brightest(image, menu.actionGeometry(menu.actions()[0]));
    const int dim = brightest(image, menu.actionGeometry(off));
    // Enabled text must reach above 200 grey; the disabled row must stay below 160, so a light
    // etched copy of its text fails.
    EXPECT_GT(on, 200);
    EXPECT_LT(dim, 160) << "enabled " << on;
}
