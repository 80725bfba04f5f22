/*
 * Tests the extensions screen, its model and the browser launcher against a fixture home and root.
 * The model gets either a canned lister or the real inventory of the fixture folders. A canned
 * lister can be held by a Gate, so a test can look at the view while loading is still in progress.
 * Tests then drive the view through showing, confirming a removal, failure alerts and the manage
 * buttons. Asynchronous work is awaited with waitFor and settle before each assertion. Fake
 * browsers are shell scripts that record their arguments into a file, which readWhenThere polls
 * for.
 */
#include "ActionLog.h"
#include "Checklist.h"
#include "Common.h"
#include "ExtensionsView.h"
#include "Fixture.h"
#include "Gate.h"
#include "Keys.h"
#include "Platform/AppLauncher.h"
#include "Platform/SystemPaths.h"
#include "Platform/ToolTable.h"
#include "RootView.h"
#include "Shared.h"
#include "Shots.h"
#include "UiWait.h"
#include "VesmundApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <atomic>
#include <gtest/gtest.h>

// Declared in Qt's namespace, which is empty when Qt is built without one, so that gtest finds it
// by argument-dependent lookup and prints QString values in failure messages as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Builds a non-browser item whose last field, the managing browser, is nullopt; the first test
// relies on this when it expects a lock on every non-removable plug-in.
ExtensionItem plugin(const QString& name, const QString& kind, const QString& path, bool removable,
                     std::optional<QString> version = std::nullopt) {
    return {name, kind, path, version, removable, std::nullopt};
}

ExtensionItem browserItem(const QString& name, const QString& browser, const QString& path) {
    // The kind is "Расширение " plus the browser, so groups are titled per browser. The item is
    // never removable and has managedBy set, so its row gets neither a remove button nor a lock.
    return {name, QStringLiteral("Расширение ") + browser, path, QStringLiteral("1.0"), false, browser};
}

// The lister ignores its argument and hands back the captured items. With a gate it blocks until
// the gate is released, which keeps model.loading() true so the in-between state can be checked.
ExtensionsModel::Lister returning(QList<ExtensionItem> items, std::shared_ptr<Gate> gate = nullptr) {
    return [items, gate](const QString&) {
        if (gate) gate->wait();
        return items;
    };
}

// The assertion fails the test but returns only from this helper, so the calling test goes on
// after a timeout.
void loadAndWait(ExtensionsModel& model) {
    model.load();
    ASSERT_TRUE(waitFor([&] { return model.loaded() && !model.loading(); }));
}

// Press and release are delivered synchronously, then settle lets a dialog that closes on Return
// finish closing before the caller checks confirmation().
void pressReturn(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
    settle();
}

// A fake browser whose executable writes its arguments into `record`.
QString fakeBrowser(const QString& bundle, const QString& bundleID, const QString& record) {
    // The script sits beside the bundle, not inside it.
    const QString script = QFileInfo(bundle).path() + QStringLiteral("/browser.sh");
    // Each argument is printed followed by "|" into record.part, which is then renamed to record,
    // so a poller never reads a half-written file. With no arguments printf applies the format
    // once to an empty value and writes just "|", which is what the Safari check expects.
    Fixture::writeFile(script, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + QFile::encodeName(record) +
                                   ".part'\nmv '" + QFile::encodeName(record) + ".part' '" +
                                   QFile::encodeName(record) + "'\n");
    // Owner-only permissions, including execute, so the shell can run the script.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The script is handed to makeApp, and the manage tests expect launching the returned bundle
    // to run it.
    return Fixture::makeApp(bundle, bundleID, {}, Fixture::PlistFormat::xml, script);
}

// Chrome in the applications folder and Яндекс Браузер in the user's, each writing its arguments into
// `record` + "-chrome" or "-yandex".
void chromeAndYandex(const Fixture& fx, const QString& record) {
    // Chrome sits in the root's Applications and Yandex in the home's, so browser lookups must
    // search both places.
    fakeBrowser(fx.rootPath("/Applications/Google Chrome.app"), "com.google.Chrome", record + "-chrome");
    fakeBrowser(fx.homePath("Applications/Yandex.app"), "ru.yandex.desktop.yandex-browser",
                record + "-yandex");
}

QString readWhenThere(const QString& path) {
    // A timeout is recorded as a non-fatal failure naming the path. A file that cannot be opened
    // yields an empty string, so the caller's comparison fails instead of the test stopping.
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(path); })) << path.toStdString();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

} // namespace

TEST(ExtensionsView, LoadsOnceShownAndGroupsByKindInCodeOrder) {
    Fixture fx;
    ExtensionsModel model;
    const QList<ExtensionItem> items{
        browserItem("uBlock", "Яндекс Браузер", fx.homePath("y/a")),
        plugin("Flash", "Плагин браузера", fx.rootPath("/Library/Internet Plug-Ins/Flash.plugin"), false),
        browserItem("Dark Reader", "Chrome", fx.homePath("c/a")),
        plugin("Mine", "Просмотр Quick Look", fx.homePath("Library/QuickLook/Mine.qlgenerator"), true, "2.1"),
        {"Blocker", "Расширение Safari", "/Applications/Foo.app/Contents/PlugIns/B.appex", "3", false,
         "Safari"},
        plugin("Pinyin", "Метод ввода", fx.rootPath("/Library/Input Methods/Pinyin.app"), false),
        browserItem("Bitwarden", "Brave", fx.homePath("b/a")),
        plugin("Panel", "Панель настроек", fx.homePath("Library/PreferencePanes/Panel.prefPane"), true),
        plugin("Importer", "Плагин Spotlight", fx.homePath("Library/Spotlight/I.mdimporter"), true),
        browserItem("Grammarly", "Chrome", fx.homePath("c/b")),
        browserItem("Tabs", "Edge", fx.homePath("e/a")),
    };
    auto gate = std::make_shared<Gate>();
    model.setLister(returning(items, gate));
    ExtensionsView view(&model);
    // The lister is not called before the view is first shown.
    EXPECT_FALSE(model.loading()); // nothing before the screen is shown
    view.resize(1000, 700);
    view.show();
    EXPECT_TRUE(model.loading());
    // While loading is in progress the list is not shown.
    EXPECT_FALSE(view.showsList());
    view.hide();
    view.show(); // shown again while loading: no second load
    gate->release();
    // A single release of the gate lets loading finish.
    ASSERT_TRUE(waitFor([&] { return model.loaded(); }));
    EXPECT_TRUE(view.showsList());
    // Titles are the kind plus its count, sorted by code point. For example "Плагин Spotlight"
    // precedes "Плагин браузера" because Latin 'S' comes before Cyrillic 'б', and Chrome counts 2
    // for Dark Reader and Grammarly.
    EXPECT_EQ(
        view.groupTitles(),
        (QStringList{"Метод ввода · 1", "Панель настроек · 1", "Плагин Spotlight · 1", "Плагин браузера · 1",
                     "Просмотр Quick Look · 1", "Расширение Brave · 1", "Расширение Chrome · 2",
                     "Расширение Edge · 1", "Расширение Safari · 1", "Расширение Яндекс Браузер · 1"}));
    // There is one manage button per browser group, in group order: Brave, Chrome, Edge, Safari,
    // Yandex. That makes five buttons even though Chrome has two items, and only Safari's button
    // names it.
    QStringList manage;
    for (QPushButton* b : view.manageButtons())
        manage << b->text();
    EXPECT_EQ(manage, (QStringList{"Настроить в браузере", "Настроить в браузере", "Настроить в браузере",
                                   "Настроить в Safari", "Настроить в браузере"}));
    // Rows: removable ones offer "Удалить", shared plug-ins the lock, browser items neither.
    for (ExtensionRow* row : view.rows()) {
        const ExtensionItem& i = row->item();
        // A remove button appears exactly when the item is removable.
        EXPECT_EQ(row->removeButton() != nullptr, i.removable) << i.name.toStdString();
        // A lock appears only on a non-removable item that no browser manages: here Flash and
        // Pinyin, but not the Safari item Blocker.
        EXPECT_EQ(row->lock() != nullptr, !i.removable && !i.managedBy) << i.name.toStdString();
        if (row->lock()) {
            EXPECT_EQ(row->lock()->toolTip(),
                      QStringLiteral("Общий для всех пользователей: удаляется с паролем администратора"));
        }
    }
    // Version when there is one, else the path with "~".
    for (ExtensionRow* row : view.rows()) {
        // Mine has a version, so its detail line shows the version.
        if (row->item().name == QLatin1String("Mine")) {
            EXPECT_EQ(row->detailText(), QStringLiteral("Версия 2.1"));
        }
        // Panel has no version, so its detail line is its path, with the home prefix shown as "~".
        if (row->item().name == QLatin1String("Panel")) {
            EXPECT_EQ(row->detailText(), QStringLiteral("~/Library/PreferencePanes/Panel.prefPane"));
        }
    }
    // No browser data folders exist in this fixture, so no banner appears.
    EXPECT_EQ(view.banner(), nullptr);
}

TEST(ExtensionsView, BannerNamesTheLockedBrowsers) {
    Fixture fx;
    // Each browser is installed and has an entry made at its Application Support path, and the
    // banner names both, comma-separated.
    const QString support = fx.homePath("Library/Application Support/");
    Fixture::makeApp(fx.rootPath("/Applications/Google Chrome.app"), "com.google.Chrome");
    Fixture::writeFile(support + "Google/Chrome", 10);
    Fixture::makeApp(fx.rootPath("/Applications/Firefox.app"), "org.mozilla.firefox");
    Fixture::writeFile(support + "Firefox", 10);
    ExtensionsModel model;
    model.setLister(returning({}));
    ExtensionsView view(&model);
    loadAndWait(model);
    ASSERT_NE(view.banner(), nullptr);
    EXPECT_EQ(
        view.banner()->textLabel()->text(),
        QStringLiteral("Расширения Chrome, Firefox скрыты: macOS не пускает Kalvoro к данным браузера без "
                       "«Полного доступа к диску»."));
    // The banner does not replace the list: an empty list is still shown, with no groups.
    EXPECT_TRUE(view.showsList());
    EXPECT_TRUE(view.groupTitles().isEmpty());
}

TEST(ExtensionsView, RemovingAPluginMovesItAndPutsItBackFromTheJournal) {
    Fixture fx;
    const QString mine = fx.homePath("Library/QuickLook/Mine.qlgenerator");
    Fixture::writePlist(mine + "/Contents/Info.plist", {{"CFBundleShortVersionString", "2.1"}});
    const QString other = fx.homePath("Library/Spotlight/Other.mdimporter");
    Fixture::writePlist(other + "/Contents/Info.plist", {});
    // pluginkit is pointed at a missing path so the inventory comes only from the fixture folders.
    // The tool paths are reset after loading so later tests use the real ones.
    Platform::setToolPath(QStringLiteral("/usr/bin/pluginkit"), fx.homePath("bin/missing"));
    ExtensionsModel model; // the real inventory of the fixture home
    ExtensionsView view(&model);
    int diskChanges = 0;
    // The receiver owns the connection, so the connection ends with the test.
    QObject receiver;
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, &receiver,
                     [&] { ++diskChanges; });
    loadAndWait(model);
    Platform::resetToolPaths();
    ASSERT_EQ(view.rows().size(), 2);
    ExtensionRow* row = view.rows()[1]; // "Просмотр Quick Look" sorts after "Плагин Spotlight"
    ASSERT_EQ(row->item().path, mine);
    ASSERT_NE(row->removeButton(), nullptr);

    // Escape in the confirmation cancels; Return moves, as in every move to the Trash.
    row->removeButton()->click();
    ASSERT_NE(view.confirmation(), nullptr);
    EXPECT_EQ(view.confirmation()->text(), QStringLiteral("Переместить «Mine» в Корзину?"));
    EXPECT_EQ(view.confirmation()->informativeText(), QStringLiteral("Его можно будет вернуть из Корзины."));
    // Escape cancels: the file stays and no removal is pending.
    pressKey(view.confirmation(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return view.confirmation() == nullptr; }));
    EXPECT_TRUE(QFileInfo::exists(mine));
    EXPECT_EQ(view.pending(), std::nullopt);

    // A fresh row pointer is taken from the view rather than reusing the earlier one.
    view.rows()[1]->removeButton()->click();
    ASSERT_NE(view.confirmation(), nullptr);
    // Return confirms the move, and settle lets it complete.
    pressKey(view.confirmation(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(QFileInfo::exists(mine));
    EXPECT_EQ(view.failureAlert(), nullptr);
    ASSERT_EQ(view.rows().size(), 1); // the card of its kind is gone with it
    EXPECT_EQ(view.groupTitles(), QStringList{"Плагин Spotlight · 1"});
    // The move must not raise the notifier's disk-changed signal.
    EXPECT_EQ(diskChanges, 0);

    // The newest entry is expected to be this move, logged as trashed under the section's
    // operation name. restore returns nullopt when the item comes back, as the following file
    // check confirms.
    const auto entries = ActionLog::shared().entries(5);
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries[0].kind, ActionLog::Kind::trashed);
    EXPECT_EQ(entries[0].operation, QStringLiteral("Расширения"));
    EXPECT_EQ(ActionLog::shared().restore(entries[0]), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(mine + "/Contents/Info.plist"));
}

// Another process put a newcomer under the listed plug-in's name: it stays, and the section says so.
TEST(ExtensionsView, APluginReplacedSinceTheListingIsNotMoved) {
    Fixture fx;
    const QString mine = fx.homePath("Library/QuickLook/Mine.qlgenerator");
    Fixture::writePlist(mine + "/Contents/Info.plist", {{"CFBundleShortVersionString", "2.1"}});
    Platform::setToolPath(QStringLiteral("/usr/bin/pluginkit"), fx.homePath("bin/missing"));
    ExtensionsModel model;
    ExtensionsView view(&model);
    loadAndWait(model);
    Platform::resetToolPaths();
    ASSERT_EQ(view.rows().size(), 1);
    // The listed bundle is renamed aside and a new folder is created at the same path, so the path
    // still exists but no longer holds what was listed.
    ASSERT_TRUE(QDir().rename(mine, mine + ".aside"));
    Fixture::writeFile(mine + "/Contents/newcomer", QByteArray("newcomer"));

    // The removal is driven directly, without dialog keys.
    view.askToRemove(view.rows()[0]->item());
    view.confirmRemove();
    ASSERT_NE(view.failureAlert(), nullptr);
    // The alert names the file and says nothing was touched. The newcomer stays, the row stays,
    // and the Trash stays empty.
    EXPECT_EQ(view.failureAlert()->informativeText(),
              QStringLiteral("Mine.qlgenerator: на месте проверенного файла теперь другой, Kalvoro ничего не тронул"));
    EXPECT_TRUE(QFileInfo::exists(mine + "/Contents/newcomer"));
    EXPECT_EQ(view.rows().size(), 1);
    EXPECT_TRUE(QDir(Platform::userTrashFiles()).isEmpty());
}

TEST(ExtensionsView, RefusedRemovalKeepsTheRowAndShowsWhy) {
    Fixture fx;
    // Listed as removable but outside every folder the operation may remove from.
    const QString stray = Fixture::mkdirs(fx.homePath("Documents/Stray.qlgenerator"));
    ExtensionsModel model;
    // The lister marks the item removable, so the refusal must come from the removal step itself.
    model.setLister(returning({plugin("Stray", "Просмотр Quick Look", stray, true)}));
    ExtensionsView view(&model);
    loadAndWait(model);
    view.askToRemove(view.rows()[0]->item());
    view.confirmRemove();
    ASSERT_NE(view.failureAlert(), nullptr);
    // Only the file-name prefix is checked; the reason after it is not.
    EXPECT_TRUE(view.failureAlert()->informativeText().startsWith(QStringLiteral("Stray.qlgenerator: ")));
    EXPECT_EQ(view.rows().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(stray));
    // Accepting the alert clears it from the view.
    view.failureAlert()->accept();
    settle();
    EXPECT_EQ(view.failureAlert(), nullptr);
}

TEST(ExtensionsSection, ManageOpensTheBrowserOnItsPageOrSafariItself) {
    Fixture fx;
    const QString record = fx.homePath("launched");
    chromeAndYandex(fx, record);
    fakeBrowser(fx.rootPath("/Applications/Safari.app"), "com.apple.Safari", record + "-safari");
    EXPECT_TRUE(ExtensionsSection::manage("Chrome"));
    EXPECT_EQ(readWhenThere(record + "-chrome"), QStringLiteral("chrome://extensions|"));
    EXPECT_TRUE(ExtensionsSection::manage(QStringLiteral("Яндекс Браузер")));
    EXPECT_EQ(readWhenThere(record + "-yandex"), QStringLiteral("browser://tune|"));
    EXPECT_TRUE(ExtensionsSection::manage("Safari"));
    EXPECT_EQ(readWhenThere(record + "-safari"), QStringLiteral("|")); // no arguments
    // Not installed, or unknown: nothing happens.
    EXPECT_FALSE(ExtensionsSection::manage("Edge"));
    EXPECT_FALSE(ExtensionsSection::manage("Firefox"));
}

// Finding where a browser is installed reads every application bundle: the window goes on answering
// meanwhile, a second press of the same button opens no second window, and each browser opens on its
// own page whatever order the look-ups end in.
TEST(ExtensionsView, ManageFindsTheBrowserWhileTheWindowGoesOn) {
    Fixture fx;
    const QString record = fx.homePath("launched");
    chromeAndYandex(fx, record);
    ExtensionsModel model;
    model.setLister(returning(
        {browserItem("uBlock Origin", "Chrome", fx.homePath("c/a")),
         browserItem(QStringLiteral("Переводчик"), QStringLiteral("Яндекс Браузер"), fx.homePath("y/a"))}));
    auto gate = std::make_shared<Gate>();
    // Opened however the test ends, so no look-up is left waiting.
    struct Opens {
        std::shared_ptr<Gate> gate;
        ~Opens() { gate->release(); }
    } opens{gate};
    // The counter is shared and atomic because the test reads it while look-ups may run outside
    // the test's thread.
    auto chromeLookups = std::make_shared<std::atomic<int>>(0);
    // Only the Chrome look-up blocks; every other id goes straight to installedAppURLs.
    model.setAppLookup([gate, chromeLookups](const QString& id) {
        if (id == QLatin1String("com.google.Chrome")) {
            ++*chromeLookups;
            gate->wait();
        }
        return installedAppURLs(id);
    });
    ExtensionsView view(&model);
    view.show();
    ASSERT_TRUE(waitFor([&] { return view.showsList(); }));
    ASSERT_EQ(view.manageButtons().size(), 2);
    QPushButton* chrome = view.manageButtons()[0];
    QPushButton* yandex = view.manageButtons()[1];
    chrome->click();
    // A second click while the first look-up is pending must not start another look-up; the count
    // checked at the end must be 1.
    chrome->click();
    // The window answers while Chrome is looked for: a dialog opens and Return closes it.
    view.askToRemove(view.rows()[0]->item());
    ASSERT_NE(view.confirmation(), nullptr);
    pressReturn(view.confirmation());
    EXPECT_EQ(view.confirmation(), nullptr);
    // Yandex is clicked later but launches first, and Chrome's record stays absent until the gate
    // opens.
    yandex->click();
    EXPECT_EQ(readWhenThere(record + "-yandex"), QStringLiteral("browser://tune|"));
    EXPECT_FALSE(QFileInfo::exists(record + "-chrome"));
    gate->release();
    EXPECT_EQ(readWhenThere(record + "-chrome"), QStringLiteral("chrome://extensions|"));
    EXPECT_EQ(chromeLookups->load(), 1);
}

// A browser that is installed but does not start (its program broken or not executable) is told; one
// that is not installed still does nothing and says nothing.
TEST(ExtensionsView, ABrowserThatDoesNotStartIsTold) {
    Fixture fx;
    const QString chrome = Fixture::makeApp(fx.rootPath("/Applications/Google Chrome.app"), "com.google.Chrome",
                                            {{"CFBundleExecutable", "Google Chrome"}});
    // The program file is filled with bytes that are not a runnable program, so Chrome is found
    // but fails to start.
    Fixture::writeFile(chrome + "/Contents/MacOS/Google Chrome", QByteArray(4096, '\x7f'));
    bool installed = false;
    // The third argument reports whether the browser was found. A false return with installed set
    // to true tells a broken browser apart from a missing one.
    EXPECT_FALSE(ExtensionsSection::manage("Chrome", {}, &installed));
    EXPECT_TRUE(installed);
    EXPECT_FALSE(ExtensionsSection::manage("Edge", {}, &installed));
    EXPECT_FALSE(installed);
    ExtensionsModel model;
    model.setLister(returning({browserItem("uBlock Origin", "Chrome", fx.homePath("c/a")),
                               browserItem("Bitwarden", "Edge", fx.homePath("e/a"))}));
    ExtensionsView view(&model);
    view.show();
    ASSERT_TRUE(waitFor([&] { return view.showsList(); }));
    ASSERT_EQ(view.manageButtons().size(), 2);
    // Edge is clicked first to show that a missing browser raises no alert; the only alert is
    // Chrome's.
    view.manageButtons()[1]->click(); // Edge, not installed
    view.manageButtons()[0]->click(); // Chrome, broken
    ASSERT_TRUE(waitFor([&] { return view.failureAlert() != nullptr; }));
    EXPECT_EQ(view.failureAlert()->informativeText(), QStringLiteral("Браузер «Chrome» не запустился."));
    view.failureAlert()->accept();
    settle();
    EXPECT_EQ(view.failureAlert(), nullptr);
}

TEST(ExtensionsSection, ExecutableNameFromTheBundleMustStayInsideIt) {
    Fixture fx;
    const QString outside = Fixture::writeFile(fx.homePath("evil.sh"), QByteArray("#!/bin/sh\n"));
    QFile::setPermissions(outside, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Each name gets its own bundle, and qHash of the name keeps the folder names distinct. Every
    // bundle also holds a link, "link", pointing at the outside script. Escaping, absolute, empty,
    // ".." and nested names, a missing file and that link must all be refused.
    for (const char* name : {"../../../evil.sh", "/bin/sh", "..", "", "sub/x", "missing", "link"}) {
        const QString app = fx.homePath(QStringLiteral("Apps/B%1.app").arg(qHash(QString(name))));
        Fixture::makeApp(app, "org.example.b");
        Fixture::writePlist(app + "/Contents/Info.plist", {{"CFBundleExecutable", name}});
        Fixture::symlink(outside, app + "/Contents/MacOS/link");
        EXPECT_EQ(Platform::bundleExecutable(app), std::nullopt) << name;
        EXPECT_FALSE(Platform::launchApplication(app)) << name;
    }
    const QString good = fx.homePath("Apps/Good.app");
    Fixture::makeApp(good, "org.example.good");
    // A plain bundle resolves to Contents/MacOS inside itself.
    EXPECT_EQ(Platform::bundleExecutable(good), good + "/Contents/MacOS/Good");
    // A folder on the way that leads out of the bundle (to a downloaded program of the same name)
    // is no way in either; a bundle that is itself a link is followed to the bundle it names.
    const QString elsewhere = fx.homePath("Downloads/Contents");
    Fixture::writeFile(elsewhere + "/MacOS/Good", QByteArray("#!/bin/sh\n"));
    QFile::setPermissions(elsewhere + "/MacOS/Good", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::copy(good + "/Contents/Info.plist", elsewhere + "/Info.plist");
    // In each bundle either MacOS or the whole Contents folder is replaced by a link to the copy
    // in Downloads. The program is then reachable by path, as the next assertion shows, yet must
    // still be refused.
    for (const char* led : {"MacOS", "Contents"}) {
        const QString app = fx.homePath(QStringLiteral("Apps/Led %1.app").arg(QString::fromUtf8(led)));
        Fixture::makeApp(app, "org.example.good", {{"CFBundleExecutable", "Good"}});
        const bool programs = QByteArray(led) == "MacOS";
        const QString place = app + (programs ? "/Contents/MacOS" : "/Contents");
        QDir(place).removeRecursively();
        Fixture::symlink(programs ? elsewhere + "/MacOS" : elsewhere, place);
        ASSERT_TRUE(QFileInfo::exists(app + "/Contents/MacOS/Good")) << led;
        EXPECT_EQ(Platform::bundleExecutable(app), std::nullopt) << led;
        EXPECT_FALSE(Platform::launchApplication(app)) << led;
    }
    // A bundle that is itself a link is followed and accepted.
    const QString linked = fx.homePath("Apps/Linked.app");
    Fixture::symlink(good, linked);
    EXPECT_TRUE(Platform::bundleExecutable(linked).has_value());
}

TEST(ExtensionsView, RendersInTheWindow) {
    Fixture fx;
    const QString support = fx.homePath("Library/Application Support/");
    Fixture::makeApp(fx.rootPath("/Applications/Firefox.app"), "org.mozilla.firefox");
    Fixture::writeFile(support + "Firefox", 10);
    VesmundApp::applyLook(*qApp);
    MainWindow window(nullptr);
    // The window lives on the stack, so it must not delete itself when closed.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.resize(1180, 760);
    window.show();
    ExtensionsModel* model = window.root()->extensionsModel();
    auto gate = std::make_shared<Gate>();
    // The lister is swapped on the window's own model before the pane is switched, and the gate
    // holds loading so the first shot captures the loading state.
    model->setLister(
        returning({plugin("QLMarkdown", "Просмотр Quick Look",
                          fx.homePath("Library/QuickLook/QLMarkdown.qlgenerator"), true, "1.0.18"),
                   plugin("Syntax <b>Highlight</b>", "Просмотр Quick Look",
                          fx.homePath("Library/QuickLook/Syntax.qlgenerator"), true),
                   plugin("Flash Player", "Плагин браузера",
                          fx.rootPath("/Library/Internet Plug-Ins/Flash Player.plugin"), false, "32.0.0.465"),
                   {"1Blocker", "Расширение Safari", "/Applications/1Blocker.app/Contents/PlugIns/B.appex",
                    "5.6", false, "Safari"},
                   browserItem("uBlock Origin", "Chrome", fx.homePath("c/a")),
                   browserItem("Переводчик", "Яндекс Браузер", fx.homePath("y/a"))},
                  gate));
    window.root()->setPane(Pane::extensions);
    window.root()->background()->setTheme(Panes::theme(Pane::extensions), false);
    settle();
    saveShot(window, "extensions-loading");
    gate->release();
    ASSERT_TRUE(waitFor([&] { return model->loaded(); }));
    saveShot(window, "extensions-list");
    // qobject_cast yields null unless the root's current screen is the extensions view, and the
    // assertion catches that case.
    auto* view = qobject_cast<ExtensionsView*>(window.root()->screen());
    ASSERT_NE(view, nullptr);
    view->askToRemove(view->rows()[1]->item());
    ASSERT_NE(view->confirmation(), nullptr);
    saveShot(*view->confirmation(), "extensions-confirm");
    // Rejecting closes the dialog without moving anything.
    view->confirmation()->reject();
}
