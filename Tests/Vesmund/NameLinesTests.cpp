/*
 * Checks that every screen showing a file or application name draws a name stored with breaks,
 * tabs or direction marks exactly as it draws that name's shown form. Each Case builds one screen
 * for a given name and returns a Shown, which owns the widget, keeps alive whatever the widget
 * reads from, and may pick the child widget to compare. The test first checks oneLine on each
 * stored and shown pair. It then builds every case twice per pair, once per form, grabs both at
 * one size through drawn and requires the two images to be equal.
 */
#include "Design/SceneHeader.h"
#include "Checklist.h"
#include "DiskMapParts.h"
#include "Fixture.h"
#include "HealthView.h"
#include "LeftoversAndDev.h"
#include "Platform/SecretStore.h"
#include "Platform/Zip.h"
#include "ResultList.h"
#include "Shared.h"
#include "StartupView.h"
#include "Tools.h"
#include "UiWait.h"
#include "Uninstaller.h"
#include "UninstallerView.h"
#include "UpdatesView.h"
#include "YandexModel.h"
#include "YandexView.h"

#include <QImage>
#include <QListWidget>
#include <QThreadPool>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// A file or application name with a line break or a tab is shown on one line, the break as a space,
// wherever a screen shows it: every view below draws exactly as it does for the name written with
// spaces instead. A name with a direction override is shown in the order its letters are stored:
// "evil\u202Etxt.exe" would otherwise show as "evilexe.txt".

namespace {

// The break and the tab stand where kPlain has single spaces, so both strings have the same length
// and differ at just those two places.
const QString kBroken = QStringLiteral("Первая\nвторая\tтретья");
const QString kPlain = QStringLiteral("Первая вторая третья");

// Names as stored and as they must look.
const std::pair<QString, QString> kShownAs[] = {
    {kBroken, kPlain},
    {QStringLiteral("отчёт\u202Etxt.exe"), QStringLiteral("отчётtxt.exe")},
    {QStringLiteral("\u202Da\u202Bb\u2067c\u2069\u202C d\u202A\u2066\u2068e"), QStringLiteral("abc de")},
};

// Members are destroyed in reverse order, so by default keep would be released before widget while
// the widget may still point into it; the test therefore resets each widget itself. A null part
// means the whole widget is grabbed.
struct Shown {
    std::unique_ptr<QWidget> widget;
    // What else the view needs while it lives.
    std::shared_ptr<void> keep;
    // The part compared, when not all of it: the rest moves on its own.
    std::function<QWidget*(QWidget*)> part;
};

// A ZIP archive named `name`.zip in `folder` holding one small file.
QString archiveNamed(const QString& folder, const QString& name) {
    // The archive's own file name carries the name under test; the packed file only gives the
    // archive something to hold.
    const QString inside = Fixture::writeFile(folder + QStringLiteral("/inside.txt"), QByteArray("data"));
    const QString path = folder + u'/' + name + QStringLiteral(".zip");
    // A returned value fails the case without leaving it; the path is still returned.
    EXPECT_EQ(Platform::Zip::pack(inside, path), std::nullopt);
    return path;
}

// The uninstaller with one application listed and chosen; `part` picks what is compared.
Shown uninstaller(const QString& name, std::function<QWidget*(QWidget*)> part) {
    // Held by shared_ptr so it can outlive this function through Shown.keep, since the view is
    // given only a raw pointer.
    auto model = std::make_shared<UninstallerModel>();
    InstalledApp app;
    app.url = QStringLiteral("/Applications/Editor.app");
    app.name = name;
    app.bundleID = QStringLiteral("com.example.editor");
    app.size = 1000;
    // The list, registry, leftovers and copies functions are stubbed, so the model lists exactly
    // this one application and finds nothing attached to it; app is captured by copy and does not
    // depend on this frame.
    model->setListFunction([app](const QString&, ScanProgress&) { return QList<InstalledApp>{app}; });
    model->setRegistryFunction([] { return UninstallerModel::Registry(); });
    model->setLeftoversFunction([](const InstalledApp&, const QSet<QString>&, const QString&,
                                   const QList<InstalledApp>&, const UninstallerModel::Registry&,
                                   ScanProgress&) { return QList<AppLeftover>(); });
    model->setCopiesFunction([](const InstalledApp&, const QList<InstalledApp>&,
                                const UninstallerModel::Registry&) { return QStringList(); });
    auto view = std::make_unique<UninstallerView>(model.get());
    // Choosing the application starts its leftovers scan; waiting until that scan has run once and
    // is idle keeps the detail from being grabbed half filled.
    model->request(app.url);
    EXPECT_TRUE(
        waitFor([&] { return model->leftoverModel()->scannedOnce() && !model->leftoverModel()->busy(); }));
    // The model converts to shared_ptr<void>, which still deletes it as an UninstallerModel.
    return Shown{std::move(view), model, std::move(part)};
}

// what labels failures through SCOPED_TRACE; show builds a fresh screen for one name and may use
// the fixture's home for files.
struct Case {
    const char* what;
    std::function<Shown(const Fixture& fx, const QString& name)> show;
};

const Case kCases[] = {
    {"uninstaller: the list row",
     [](const Fixture&, const QString& name) {
         // The cast holds because uninstaller always builds an UninstallerView.
         return uninstaller(name, [](QWidget* w) { return static_cast<UninstallerView*>(w)->appList(); });
     }},
    {"uninstaller: the chosen application's detail",
     [](const Fixture&, const QString& name) {
         return uninstaller(name, [](QWidget* w) { return static_cast<UninstallerView*>(w)->detail(); });
     }},
    {"uninstaller: the confirmation's title",
     [](const Fixture&, const QString& name) {
         // Built without a parent and owned by the unique_ptr; with nothing to keep and no part,
         // the whole box, title included, is compared.
         return Shown{std::unique_ptr<QWidget>(plainMessageBox(
                          nullptr, QStringLiteral("Удалить «") + name + QStringLiteral("»?"),
                          QStringLiteral("Приложение и отмеченные остатки уйдут в Корзину."))),
                      nullptr};
     }},
    {"archive: the preview's title",
     [](const Fixture& fx, const QString& name) {
         auto model = std::make_shared<ArchivesModel>();
         auto view = std::make_unique<ArchivesView>(model.get());
         // Opening goes through the model; the wait holds the grab until the view has reached its
         // preview screen.
         model->open(archiveNamed(fx.homePath(QStringLiteral("archives")), name));
         EXPECT_TRUE(waitFor([&] { return view->screen() == ArchivesView::Screen::preview; }));
         // Without the round button, whose glow breathes.
         return Shown{std::move(view), model, [](QWidget* w) { return w->findChild<SceneHeader*>(); }};
     }},
    {"Yandex.Disk: a file row",
     [](const Fixture&, const QString& name) {
         // Bundles the secret store, the client and the model so that one shared_ptr in Shown
         // keeps them together; the card is given only a raw pointer to model.
         struct Disk {
             Platform::MemorySecretStore store;
             // Never asked: the card only ticks.
             YandexDisk client{QStringLiteral("https://127.0.0.1:9"), QStringLiteral("https://127.0.0.1:9")};
             std::unique_ptr<YandexModel> model;
             Disk() {
                 // The store becomes current before the model exists and stops being current only
                 // after the model is gone, in the destructor below.
                 Platform::SecretStore::setCurrent(&store);
                 model = std::make_unique<YandexModel>(&client);
             }
             ~Disk() {
                 // The keyring is asked on the pool with the client.
                 waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
                 settle();
                 model.reset();
                 Platform::SecretStore::setCurrent(nullptr);
             }
         };
         auto disk = std::make_shared<Disk>();
         YandexFile file;
         file.path = QStringLiteral("disk:/Папка/файл");
         file.name = name;
         file.size = 4000;
         auto card =
             std::make_unique<YandexGroupCard>(QStringLiteral("Дубли"), QStringLiteral("Одинаковые файлы"),
                                               QList<YandexFile>{file}, QSet<QString>(), disk->model.get());
         // Expanded so that the row exists and findChild can reach it.
         card->setExpanded(true);
         // The row only: the chevron turns on its own.
         return Shown{std::move(card), disk, [](QWidget* w) { return w->findChild<ItemRow*>(); }};
     }},
    {"updates: a row",
     [](const Fixture&, const QString& name) {
         AppUpdate update;
         update.app = QStringLiteral("/Applications/Editor.app");
         update.name = name;
         update.installed = QStringLiteral("1.0");
         update.latest = QStringLiteral("2.0");
         // Built from the update alone, so keep is null and the whole row is compared.
         return Shown{std::make_unique<UpdateRow>(update), nullptr};
     }},
    {"developer artifacts: the project's name",
     [](const Fixture&, const QString& name) {
         DevArtifact artifact;
         artifact.url = QStringLiteral("/Projects/app/node_modules");
         artifact.project = name;
         artifact.kind = QStringLiteral("Зависимости Node.js");
         artifact.size = 4000;
         return Shown{std::make_unique<DevArtifactRow>(
                          artifact, true, [](bool) {}, QDateTime::currentDateTimeUtc()),
                      nullptr};
     }},
    {"startup: a task's title",
     [](const Fixture&, const QString& name) {
         StartupItem item;
         item.label = name;
         item.plist = QStringLiteral("/Library/LaunchAgents/a.plist");
         item.program = QStringLiteral("/usr/bin/true");
         return Shown{std::make_unique<StartupRow>(item, [](bool) {}), nullptr};
     }},
    {"leftovers: an application's group",
     [](const Fixture&, const QString& name) {
         // The ticked set lives on the heap and is shared by the binding's getter and setter;
         // passing it as keep lets the group call them after this lambda returns.
         auto ticks = std::make_shared<QSet<QString>>();
         const SelectionBinding binding{[ticks] { return *ticks; },
                                        [ticks](const QSet<QString>& s) { *ticks = s; }};
         return Shown{std::make_unique<SelectableGroup>(
                          name, QStringLiteral("Кэш"),
                          QList<CleanupItem>{CleanupItem(QStringLiteral("/Library/Caches/x"), 4000)}, binding,
                          nullptr),
                      ticks};
     }},
    {"disk map: a volume card",
     [](const Fixture&, const QString& name) {
         return Shown{
             std::make_unique<VolumeCard>(MountedDisk{QStringLiteral("/media/disk"), name, 1000, 400}),
             nullptr};
     }},
    {"health: a heavy process",
     [](const Fixture&, const QString& name) {
         auto model = std::make_shared<HealthModel>();
         // The check, holding a copy of the name, yields a report with one heavy process of that
         // name; refresh runs it, and the wait holds until the report is in and loading has ended.
         model->setCheck([name] {
             HealthReport r;
             r.heavy = {{1, name, 50, 1000, true, std::nullopt}};
             return r;
         });
         auto view = std::make_unique<HealthView>(model.get());
         model->refresh();
         EXPECT_TRUE(waitFor([&] { return model->report().has_value() && !model->loading(); }));
         return Shown{std::move(view), model};
     }},
};

// Lays out and paints the screen at the given size, then grabs the chosen part; settle lets
// pending events run first. A missing part records a failure and yields a null image.
QImage drawn(const Shown& shown, const QSize& size) {
    shown.widget->resize(size);
    shown.widget->show();
    settle();
    QWidget* part = shown.part ? shown.part(shown.widget.get()) : shown.widget.get();
    EXPECT_NE(part, nullptr);
    return part ? part->grab().toImage() : QImage();
}

} // namespace

TEST(NameLines, EveryViewShowsANameWithABreakOnOneLine) {
    // oneLine by itself must already turn each stored name into its shown form.
    for (const auto& [stored, shownAs] : kShownAs)
        EXPECT_EQ(oneLine(stored), shownAs);
    for (const Case& c : kCases)
        for (const auto& [stored, shownAs] : kShownAs) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(stored.toStdString());
            // A fresh fixture for each case and pair, shared by the two screens built from it.
            Fixture fx;
            // The plain screen is built first because its natural size sets the size both are
            // drawn at.
            Shown plain = c.show(fx, shownAs);
            Shown broken = c.show(fx, stored);
            ASSERT_TRUE(plain.widget && broken.widget);
            plain.widget->adjustSize();
            // expandedTo takes the larger of each dimension: a natural 640 by 40 becomes 900 by
            // 60, while 1200 by 80 stays as it is.
            const QSize size = plain.widget->size().expandedTo(QSize(900, 60));
            // Equal images mean the stored name drew exactly as its shown form, down to its width
            // and its line count.
            EXPECT_EQ(drawn(broken, size), drawn(plain, size));
            // The views go before what they show.
            broken.widget.reset();
            plain.widget.reset();
        }
}
