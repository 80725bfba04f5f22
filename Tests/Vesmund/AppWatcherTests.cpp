// The application watcher on a fixture applications folder, with its delays shortened so no test
// waits for the real ones.
#include "AccessibleTree.h"
#include "ActionLog.h"
#include "AppWatcher.h"
#include "DesktopNotifier.h"
#include "Fixture.h"
#include "Gate.h"
#include "MenuBar.h"
#include "PlistReads.h"
#include "SceneTexts.h"
#include "Shared.h"
#include "Shots.h"
#include "UiWait.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace {

void pressReturn(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

QPushButton* buttonTitled(QMessageBox* box, const QString& prefix) {
    for (QAbstractButton* b : box->buttons())
        if (b->text().startsWith(prefix)) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// A fixture Mac with two applications in "/Applications", one in "~/Applications", and what the
// editor and the notes app left in the Library.
struct Mac {
    Fixture fx;
    QString apps = Fixture::mkdirs(fx.rootPath("/Applications"));
    QString userApps = Fixture::mkdirs(fx.homePath("Applications"));
    QString editor = Fixture::makeApp(apps + "/Editor.app", "com.acme.editor", {{"CFBundleName", "Editor"}});
    QString stays = Fixture::makeApp(apps + "/Stays.app", "com.acme.stays", {{"CFBundleName", "Stays"}});
    QString notes = Fixture::makeApp(userApps + "/Notes.app", "org.quiet.notes", {{"CFBundleName", "Notes"}});
    QStringList editorLeft = {
        Fixture::writeFile(fx.homePath("Library/Caches/com.acme.editor/cache.db"), 40000),
        Fixture::writeFile(fx.homePath("Library/Preferences/com.acme.editor.plist"), 900),
        Fixture::writeFile(fx.homePath("Library/Application Support/Editor/state.json"), 12000),
    };
    QString notesLeft = Fixture::writeFile(fx.homePath("Library/Caches/org.quiet.notes/x"), 5000);
    QStringList notified;

    Mac() { Fixture::mkdirs(fx.homePath(".local/share/Trash/files")); }

    // Library items as the leftover search names them (the folder, not the file inside).
    QStringList editorItems() const {
        return {fx.homePath("Library/Caches/com.acme.editor"),
                fx.homePath("Library/Preferences/com.acme.editor.plist"),
                fx.homePath("Library/Application Support/Editor")};
    }
    // A watcher with short delays whose notifications take the fallback (no bus at all).
    void prepare(AppWatcher& w, int settleMs, int waitMs) {
        w.setDelays(settleMs, waitMs);
        w.notifier()->setConnection(QDBusConnection(QStringLiteral("kalvoro-no-bus")));
        w.notifier()->setFallback(
            [this](const QString& title, const QString& body) { notified << title << body; });
        w.start();
        ASSERT_TRUE(waitFor([&] { return !w.isBusy(); }));
    }
    // The editor and the notes app dragged to the Trash, and both listed by the watcher.
    void trashBoth(AppWatcher& w) {
        trash(editor);
        trash(notes);
        ASSERT_TRUE(waitFor([&] { return w.removed().size() == 2 && !w.isBusy(); }));
    }
    // `count` tools in "/Applications/Tools", each with a cache left in the Library.
    void addTools(int count) {
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("com.acme.tool%1").arg(i);
            Fixture::makeApp(apps + QStringLiteral("/Tools/Tool %1.app").arg(i), id);
            Fixture::writeFile(fx.homePath("Library/Caches/" + id + "/c"), 4000);
        }
    }
    // Drags a bundle to the Trash, as the file manager does.
    QString trash(const QString& bundle) {
        const QString to = fx.homePath(".local/share/Trash/files/") + bundle.section('/', -1);
        EXPECT_TRUE(QDir().rename(bundle, to));
        return to;
    }
};

QStringList urlsOf(const AppWatcher::Removed& r) {
    QStringList out;
    for (const AppLeftover& l : r.leftovers)
        out << l.url;
    out.sort();
    return out;
}

} // namespace

TEST(AppWatcher, RemovedAppIsListedWithItsLeftoversThenCleanedIntoTheTrash) {
    Mac mac;
    AppWatcher w;
    mac.prepare(w, 30, 30);
    EXPECT_EQ(w.known().size(), 3);
    EXPECT_EQ(w.watchedFolders().size(), 2);
    EXPECT_TRUE(w.removed().isEmpty());
    EXPECT_TRUE(mac.notified.isEmpty()) << "the first check only records what is installed";
    int diskChanges = 0;
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, &w,
                     [&] { ++diskChanges; });

    mac.trash(mac.editor);
    ASSERT_TRUE(waitFor([&] { return !w.removed().isEmpty() && !w.isBusy(); }));
    ASSERT_EQ(w.removed().size(), 1);
    const AppWatcher::Removed entry = w.removed().first();
    EXPECT_EQ(entry.name, "Editor");
    EXPECT_EQ(entry.bundleID, "com.acme.editor");
    QStringList expected = mac.editorItems();
    expected.sort();
    EXPECT_EQ(urlsOf(entry), expected);
    EXPECT_GE(entry.leftovers.first().size, entry.leftovers.last().size) << "largest first";
    EXPECT_EQ(w.known().size(), 2);
    ASSERT_EQ(mac.notified.size(), 2);
    EXPECT_EQ(mac.notified[0], "«Editor» удалена");
    EXPECT_EQ(mac.notified[1], "После неё осталось " + formatBytes(entry.total()) +
                                   ": настройки и кэши. Откройте Kalvoro в строке меню, чтобы убрать.");

    // Removing it again while the entry is listed gives no second entry.
    w.clean(entry);
    ASSERT_TRUE(waitFor([&] { return w.confirmation() != nullptr; }));
    QMessageBox* box = w.confirmation();
    EXPECT_EQ(box->text(), "Переместить остатки «Editor» в Корзину?");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_TRUE(box->informativeText().endsWith("\n\nИх можно будет вернуть из Корзины."));
    EXPECT_TRUE(box->informativeText().contains("• ~/Library/Caches/com.acme.editor"));
    QPushButton* move = buttonTitled(box, "Переместить · ");
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->text(), "Переместить · " + formatBytes(entry.total()));
    EXPECT_NE(buttonTitled(box, "Отменить"), nullptr);
    EXPECT_EQ(box->defaultButton(), move);
    pressReturn(box);
    ASSERT_TRUE(waitFor([&] { return diskChanges == 1; }));
    drain();
    EXPECT_TRUE(w.removed().isEmpty());
    EXPECT_EQ(w.problemAlert(), nullptr);
    for (const QString& item : mac.editorItems()) {
        EXPECT_FALSE(QFileInfo::exists(item)) << item.toStdString();
        EXPECT_TRUE(QFileInfo::exists(mac.fx.homePath(".local/share/Trash/files/") + item.section('/', -1)));
    }
    int journalled = 0;
    for (const ActionLog::Entry& e : ActionLog::shared().entries(10))
        if (e.kind == ActionLog::Kind::trashed && e.operation == "Сторож" &&
            mac.editorItems().contains(e.path))
            ++journalled;
    EXPECT_EQ(journalled, 3);
    EXPECT_TRUE(QFileInfo::exists(mac.notesLeft)) << "nothing else moved";
}

TEST(AppWatcher, CancelDismissAndAnAppAlreadyBackChangeNothingOnDisk) {
    Mac mac;
    AppWatcher w;
    mac.prepare(w, 30, 30);
    mac.trashBoth(w);
    EXPECT_EQ(w.removed()[0].bundleID, "com.acme.editor") << "in the order found";

    // "Отменить" keeps the entry.
    w.clean(w.removed()[0]);
    ASSERT_TRUE(waitFor([&] { return w.confirmation() != nullptr; }));
    buttonTitled(w.confirmation(), "Отменить")->click();
    settle();
    EXPECT_EQ(w.removed().size(), 2);
    // "Не надо" drops it, files stay.
    w.dismiss(w.removed()[0]);
    ASSERT_EQ(w.removed().size(), 1);
    EXPECT_EQ(w.removed()[0].bundleID, "org.quiet.notes");
    for (const QString& f : mac.editorLeft)
        EXPECT_TRUE(QFileInfo::exists(f));
    // Installed again meanwhile: cleaning drops the entry silently.
    Fixture::makeApp(mac.apps + "/Notes.app", "org.quiet.notes", {{"CFBundleName", "Notes"}});
    w.clean(w.removed()[0]);
    ASSERT_TRUE(waitFor([&] { return !w.isBusy(); }));
    drain();
    EXPECT_EQ(w.confirmation(), nullptr);
    EXPECT_TRUE(w.removed().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(mac.notesLeft));
}

// Whether the application came back is asked of every bundle: the panel goes on answering while it
// is, a second press asks nothing more, and the answer lands on the entry asked about, never on one
// dismissed meanwhile.
TEST(AppWatcher, CleaningLooksForTheApplicationWhileThePanelGoesOn) {
    Mac mac;
    AppWatcher w;
    mac.prepare(w, 30, 30);
    mac.trashBoth(w);
    const std::vector<std::shared_ptr<Gate>> gates = {std::make_shared<Gate>(), std::make_shared<Gate>()};
    // Opened however the test ends, so no look-up is left waiting.
    struct Opens {
        std::vector<std::shared_ptr<Gate>> gates;
        ~Opens() {
            for (const auto& g : gates)
                g->release();
        }
    } opens{gates};
    auto asked = std::make_shared<std::atomic<int>>(0);
    w.setInstalledCheck([gates, asked](const QString& id) {
        gates.at(std::min<size_t>(asked->fetch_add(1), gates.size() - 1))->wait();
        return isAppInstalled(id);
    });
    const AppWatcher::Removed editor = w.removed()[0], notes = w.removed()[1];
    w.clean(editor);
    w.clean(editor);
    EXPECT_EQ(w.confirmation(), nullptr);
    w.dismiss(notes);
    ASSERT_EQ(w.removed().size(), 1);
    gates[0]->release();
    ASSERT_TRUE(waitFor([&] { return w.confirmation() != nullptr; }));
    EXPECT_EQ(w.confirmation()->text(), "Переместить остатки «Editor» в Корзину?");
    EXPECT_EQ(asked->load(), 1);
    buttonTitled(w.confirmation(), "Отменить")->click();
    settle();
    // Dismissed while its application is looked for: nothing is asked afterwards.
    w.clean(editor);
    w.dismiss(editor);
    EXPECT_TRUE(w.removed().isEmpty());
    gates[1]->release();
    ASSERT_TRUE(waitFor([&] { return asked->load() == 2 && !w.isBusy(); }));
    drain();
    EXPECT_EQ(w.confirmation(), nullptr);
    for (const QString& f : mac.editorLeft)
        EXPECT_TRUE(QFileInfo::exists(f));
}

TEST(AppWatcher, AnAppThatComesBackBeforeTheWaitEndsIsNotReported) {
    // Back in its place (an update), or in the other folder (a move): either way not removed.
    for (const bool otherFolder : {false, true}) {
        Mac mac;
        AppWatcher w;
        // The wait is long; the event of the app coming back ends it at once.
        mac.prepare(w, 30, 600000);
        const QString inTrash = mac.trash(mac.editor);
        ASSERT_TRUE(waitFor([&] { return w.known().size() == 2; }));
        EXPECT_TRUE(w.isBusy()) << "waiting before looking at the gone app";
        ASSERT_TRUE(QDir().rename(inTrash, otherFolder ? mac.userApps + "/Editor.app" : mac.editor));
        ASSERT_TRUE(waitFor([&] { return w.known().size() == 3 && !w.isBusy(); }));
        EXPECT_TRUE(w.removed().isEmpty()) << otherFolder;
        EXPECT_TRUE(mac.notified.isEmpty());
    }
}

// A bundle still in its place was not removed, whatever its Info.plist now says: an update that gave
// the application another identifier, or a property list half written or damaged. Reporting it would
// tell of a removal that did not happen and offer the data of an application still installed (its
// folder named after it) for the Trash.
TEST(AppWatcher, ABundleStillInItsPlaceIsNoRemovalWhateverItsInfoPlistNowSays) {
    enum class Change { otherIdentifier, damaged, noIdentifier, emptied };
    for (const Change change : {Change::otherIdentifier, Change::damaged, Change::noIdentifier, Change::emptied}) {
        SCOPED_TRACE(int(change));
        Mac mac;
        AppWatcher w;
        mac.prepare(w, 30, 30);
        ASSERT_EQ(w.known().size(), 3);
        int checks = 0;
        QObject::connect(&w, &AppWatcher::checked, [&] { ++checks; });
        const QString plist = mac.editor + "/Contents/Info.plist";
        switch (change) {
        case Change::otherIdentifier:
            Fixture::writePlist(plist, {{"CFBundleIdentifier", "com.acme.editor2"}, {"CFBundleName", "Editor"}});
            break;
        case Change::damaged:
            ASSERT_TRUE(Fixture::writeOver(plist, "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdentifier"));
            break;
        case Change::noIdentifier:
            Fixture::writePlist(plist, {{"CFBundleName", "Editor"}});
            break;
        case Change::emptied:
            ASSERT_TRUE(Fixture::writeOver(plist, QByteArray()));
            break;
        }
        Fixture::writeFile(mac.apps + "/note.txt", 1); // an event that makes the check run
        ASSERT_TRUE(waitFor([&] { return checks > 0 && !w.isBusy(); }));
        EXPECT_TRUE(w.removed().isEmpty());
        EXPECT_TRUE(mac.notified.isEmpty());
        // Its data stays where it is.
        for (const QString& item : mac.editorItems())
            EXPECT_TRUE(QFileInfo::exists(item)) << item.toStdString();

        // Dragged away for real afterwards, it is reported once, under the identifier it goes by now
        // (the one it was known by when its Info.plist says none).
        mac.trash(mac.editor);
        ASSERT_TRUE(waitFor([&] { return w.removed().size() == 1 && !w.isBusy(); }));
        EXPECT_EQ(w.removed()[0].bundleID,
                  change == Change::otherIdentifier ? "com.acme.editor2" : "com.acme.editor");
        EXPECT_TRUE(urlsOf(w.removed()[0]).contains(mac.fx.homePath("Library/Application Support/Editor")));
        EXPECT_EQ(mac.notified.size(), 2);
    }
}

// A bundle moved elsewhere and reached again through a link in its place (the bundle itself, or the
// applications folder holding it) is still installed: its data is in use and no removal is told. A
// link that leads nowhere any more is a removal like any other.
TEST(AppWatcher, AnApplicationStillReachedThroughALinkInItsPlaceIsNoRemoval) {
    enum class Change { bundleLinked, folderLinked, linkToNothing };
    for (const Change change : {Change::bundleLinked, Change::folderLinked, Change::linkToNothing}) {
        SCOPED_TRACE(int(change));
        Mac mac;
        AppWatcher w;
        mac.prepare(w, 30, 30);
        ASSERT_EQ(w.known().size(), 3);
        int checks = 0;
        QObject::connect(&w, &AppWatcher::checked, [&] { ++checks; });
        const QString keep = Fixture::mkdirs(mac.fx.homePath("Keep"));
        QString gone; // the application whose place changed
        switch (change) {
        case Change::bundleLinked:
            ASSERT_TRUE(QDir().rename(mac.editor, keep + "/Editor.app"));
            ASSERT_TRUE(QFile::link(keep + "/Editor.app", mac.editor));
            gone = "com.acme.editor";
            break;
        case Change::folderLinked:
            ASSERT_TRUE(QDir().rename(mac.userApps, keep + "/Applications"));
            ASSERT_TRUE(QFile::link(keep + "/Applications", mac.userApps));
            gone = "org.quiet.notes";
            break;
        case Change::linkToNothing:
            mac.trash(mac.editor);
            ASSERT_TRUE(QFile::link(keep + "/Editor.app", mac.editor));
            gone = "com.acme.editor";
            break;
        }
        Fixture::writeFile(mac.apps + "/note.txt", 1); // an event that makes the check run
        ASSERT_TRUE(waitFor([&] { return checks > 0 && !w.isBusy(); }));
        if (change == Change::linkToNothing) {
            ASSERT_EQ(w.removed().size(), 1);
            EXPECT_EQ(w.removed()[0].bundleID, gone);
            continue;
        }
        EXPECT_TRUE(w.removed().isEmpty());
        EXPECT_TRUE(mac.notified.isEmpty());
        EXPECT_TRUE(w.known().contains(gone));
    }
}

// An applications folder that could not be read (closed to the user, a failing disk) says nothing of
// what is in it: its applications are not taken for removed (nor forgotten, so that their real
// removal later would go untold), and are reported once they really go.
TEST(AppWatcher, AnApplicationsFolderThatCannotBeReadIsNoRemoval) {
    Mac mac;
    AppWatcher w;
    std::atomic<bool> closed{false};
    const QString apps = mac.apps;
    w.setListFunction([&closed, apps](const QString& home, ScanProgress& progress) {
        QList<InstalledApp> list = AppUninstaller::listApps(home, progress);
        if (closed) {
            // What the listing gives when "/Applications" cannot be opened.
            list.removeIf([&](const InstalledApp& a) { return a.url.startsWith(apps + '/'); });
            progress.addUnreadable(QFile::encodeName(apps).toStdString(), EACCES);
        }
        return list;
    });
    // The register of applications reads the same folders: it finds nothing there either.
    w.setInstalledCheck([](const QString&) { return false; });
    mac.prepare(w, 30, 30);
    ASSERT_EQ(w.known().size(), 3);

    int checks = 0;
    QObject::connect(&w, &AppWatcher::checked, [&] { ++checks; });
    closed = true;
    Fixture::writeFile(mac.userApps + "/note.txt", 1); // an event that makes the check run
    ASSERT_TRUE(waitFor([&] { return checks > 0 && !w.isBusy(); }));
    EXPECT_TRUE(w.removed().isEmpty());
    EXPECT_TRUE(mac.notified.isEmpty());
    EXPECT_EQ(w.known().size(), 3);

    // Readable again, the editor really gone: it is reported.
    closed = false;
    mac.trash(mac.editor);
    ASSERT_TRUE(waitFor([&] { return w.removed().size() == 1 && !w.isBusy(); }));
    EXPECT_EQ(w.removed()[0].bundleID, "com.acme.editor");
}

TEST(AppWatcher, AnAppWithoutLeftoversOrTheProgramItselfIsNotReported) {
    Mac mac;
    const QString self =
        Fixture::makeApp(mac.apps + "/Kalvoro.app", "ru.vesmund.Vesmund", {{"CFBundleName", "Kalvoro"}});
    Fixture::writeFile(mac.fx.homePath("Library/Caches/ru.vesmund.Vesmund/x"), 100);
    AppWatcher w;
    mac.prepare(w, 30, 30);
    mac.trash(mac.stays);
    mac.trash(self);
    ASSERT_TRUE(waitFor([&] { return w.known().size() == 2 && !w.isBusy(); }));
    EXPECT_TRUE(w.removed().isEmpty());
    EXPECT_TRUE(mac.notified.isEmpty());
}

// A vendor folder of applications dragged to the Trash at once: the installed applications are read
// once for all of them, not twice more (every bundle's Info.plist and the whole Trash) for each.
TEST(AppWatcher, ApplicationsRemovedTogetherAreLookedUpWithOneReadingOfTheInstalledOnes) {
    Mac mac;
    constexpr int gone = 12;
    mac.addTools(gone);
    // Found by the look-ups only: the listing of the applications folders never opens it.
    PlistReads reads(Fixture::makeApp(mac.fx.rootPath("/System/Applications/Calculator.app"),
                                      "com.apple.calculator"));
    ASSERT_TRUE(reads.watching());
    AppWatcher w;
    mac.prepare(w, 30, 30);
    EXPECT_EQ(w.known().size(), 3 + gone);
    EXPECT_EQ(reads.count(), 0);
    // The panel rebuilds all its blocks on each change: those found together come as one change.
    int changes = 0;
    QObject::connect(&w, &AppWatcher::removedChanged, &w, [&] { ++changes; });
    mac.trash(mac.apps + "/Tools");
    ASSERT_TRUE(waitFor([&] { return w.removed().size() == gone && !w.isBusy(); }));
    EXPECT_EQ(w.known().size(), 3);
    EXPECT_LE(reads.count(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(mac.notified.size(), 2 * gone) << "each application is still told of";
}

TEST(AppWatcher, FoldersThatVanishOrBecomeLinksWhileWatched) {
    Mac mac;
    AppWatcher w;
    mac.prepare(w, 30, 30);
    ASSERT_TRUE(w.watchedFolders().contains(mac.userApps));

    // "~/Applications" replaced by a link to a folder that still holds Notes: nothing is gone (Notes
    // stays known, so its real removal later is told), and the link is not watched.
    const QString real = mac.fx.homePath("Apps-real");
    ASSERT_TRUE(QDir().rename(mac.userApps, real));
    Fixture::symlink(real, mac.userApps);
    // An event in the other folder makes the check run.
    int checks = 0;
    QObject::connect(&w, &AppWatcher::checked, [&] { ++checks; });
    Fixture::writeFile(mac.apps + "/note.txt", 1);
    ASSERT_TRUE(waitFor([&] { return checks > 0 && !w.isBusy(); }));
    EXPECT_EQ(w.known().size(), 3);
    EXPECT_FALSE(w.watchedFolders().contains(mac.userApps));
    EXPECT_TRUE(w.removed().isEmpty()) << "Notes is still installed through the link";

    // The link gives way to a real folder again, which is watched anew once the window shows.
    QFile::remove(mac.userApps);
    Fixture::mkdirs(mac.userApps);
    w.start();
    EXPECT_TRUE(w.watchedFolders().contains(mac.userApps));
    Fixture::makeApp(mac.userApps + "/Notes.app", "org.quiet.notes", {{"CFBundleName", "Notes"}});
    ASSERT_TRUE(waitFor([&] { return w.known().size() == 3 && !w.isBusy(); }));

    // "/Applications" vanishes with its apps: the editor is reported, and watching goes on for the rest.
    QDir(mac.apps).removeRecursively();
    ASSERT_TRUE(waitFor([&] { return w.removed().size() == 1 && !w.isBusy(); }));
    EXPECT_EQ(w.removed()[0].bundleID, "com.acme.editor");
    EXPECT_EQ(w.watchedFolders(), QStringList{mac.userApps});
    QDir(mac.userApps + "/Notes.app").removeRecursively();
    ASSERT_TRUE(waitFor([&] { return w.removed().size() == 2 && !w.isBusy(); }));
    EXPECT_EQ(w.removed()[1].bundleID, "org.quiet.notes");
}

// What is still there but did not move stays listed under the entry; what went by itself
// meanwhile is no longer offered (cleaning it again could only fail again). Either way the user sees why.
TEST(AppWatcher, ItemsThatDoNotMoveStayListedAndTheUserSeesWhy) {
    enum class Before { linkOnTheWay, gone, allGone, replaced };
    for (const Before before : {Before::linkOnTheWay, Before::gone, Before::allGone, Before::replaced}) {
        SCOPED_TRACE(int(before));
        Mac mac;
        AppWatcher w;
        mac.prepare(w, 30, 30);
        mac.trash(mac.editor);
        ASSERT_TRUE(waitFor([&] { return w.removed().size() == 1 && !w.isBusy(); }));
        const QString prefs = mac.fx.homePath("Library/Preferences/com.acme.editor.plist");
        const QString cache = mac.fx.homePath("Library/Caches/com.acme.editor");
        QStringList stays;
        QString told = "com.acme.editor.plist";
        QString newcomer;
        switch (before) {
        case Before::linkOnTheWay: {
            // Its folder becomes a link to Documents, where it now lies: the item is there, and the
            // watcher may not remove from outside the Library.
            const QString real = Fixture::mkdirs(mac.fx.homePath("Documents"));
            ASSERT_TRUE(QDir().rename(mac.fx.homePath("Library/Preferences"), real + "/p"));
            Fixture::symlink(real + "/p", mac.fx.homePath("Library/Preferences"));
            ASSERT_TRUE(QFileInfo::exists(prefs));
            stays = {prefs};
            break;
        }
        case Before::gone:
            ASSERT_TRUE(QFile::remove(prefs));
            break;
        case Before::allGone:
            for (const QString& item : mac.editorItems()) {
                ASSERT_TRUE(QFileInfo(item).isDir() ? QDir(item).removeRecursively() : QFile::remove(item));
            }
            break;
        case Before::replaced:
            // Another folder now stands where the searched one was: it is not what was offered.
            ASSERT_TRUE(QDir().rename(cache, Fixture::mkdirs(mac.fx.homePath("Documents")) + "/old-cache"));
            newcomer = Fixture::writeFile(cache + "/fresh.db", 3000);
            stays = {cache};
            told = "com.acme.editor: ";
            break;
        }
        w.clean(w.removed()[0]);
        ASSERT_TRUE(waitFor([&] { return w.confirmation() != nullptr; }));
        buttonTitled(w.confirmation(), "Переместить")->click();
        ASSERT_TRUE(waitFor([&] { return w.problemAlert() != nullptr; }));
        drain();
        if (stays.isEmpty()) {
            EXPECT_TRUE(w.removed().isEmpty()) << urlsOf(w.removed().value(0)).join(' ').toStdString();
        } else {
            ASSERT_EQ(w.removed().size(), 1);
            EXPECT_EQ(urlsOf(w.removed()[0]), stays);
        }
        EXPECT_EQ(w.problemAlert()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(w.problemAlert()->informativeText().contains(told))
            << w.problemAlert()->informativeText().toStdString();
        if (newcomer.isEmpty())
            EXPECT_FALSE(QFileInfo::exists(cache));
        else
            EXPECT_TRUE(QFileInfo::exists(newcomer)) << "the newcomer stays where it is";
        w.problemAlert()->close();
    }
}

TEST(AppWatcher, ConfirmationListsTwelveItemsAndCountsTheRest) {
    Fixture fx;
    for (const int count : {15, 12}) {
        AppWatcher::Removed r{QUuid::createUuid(), "A", "com.a", {}};
        for (int i = 0; i < count; ++i)
            r.leftovers << AppLeftover{fx.homePath(QStringLiteral("Library/Caches/i%1").arg(i)), "Кэш", 1000};
        const QStringList lines = AppWatcher::confirmationText(r).split('\n');
        EXPECT_EQ(lines.first(), "• ~/Library/Caches/i0");
        EXPECT_EQ(lines.size(), count == 15 ? 15 : 14);
        EXPECT_EQ(lines.filter("• ").size(), 12);
        EXPECT_EQ(lines.contains("…и ещё 3"), count == 15);
        EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{"", "Их можно будет вернуть из Корзины."}));
        EXPECT_EQ(AppWatcher::moveButtonText(r), "Переместить · " + formatBytes(count * 1000));
    }
}

// Leftovers named with as many wide letters as a name holds: the confirmation that lists twelve of
// them stays on the screen, its buttons within reach.
TEST(AppWatcher, AConfirmationListingLongNamesStaysOnTheScreen) {
    Mac mac;
    for (int i = 0; i < 15; ++i)
        Fixture::writeFile(mac.fx.homePath(QStringLiteral("Library/Caches/com.acme.editor.%1").arg(i, 2, 10, QChar(u'0')) +
                                           QString(236, u'W')),
                           100);
    AppWatcher w;
    mac.prepare(w, 30, 30);
    mac.trash(mac.editor);
    ASSERT_TRUE(waitFor([&] { return w.removed().size() == 1 && !w.isBusy(); }));
    ASSERT_GE(w.removed()[0].leftovers.size(), 15);
    w.clean(w.removed()[0]);
    ASSERT_TRUE(waitFor([&] { return w.confirmation() != nullptr && w.confirmation()->isVisible(); }));
    QMessageBox* box = w.confirmation();
    QCoreApplication::processEvents();
    const QRect area = box->screen()->availableGeometry();
    EXPECT_LE(box->sizeHint().height(), area.height());
    EXPECT_LE(box->height(), area.height());
    for (QAbstractButton* b : box->buttons()) {
        const QRect onScreen(b->mapToGlobal(QPoint(0, 0)), b->size());
        EXPECT_TRUE(area.contains(onScreen)) << b->text().toStdString();
    }
    // Each item on one line, its folder whole and the start of its name in sight: they stay apart.
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(label, nullptr);
    QString shown = label->text();
    shown.remove(QChar(0x200B));
    const QStringList items = shown.split(u'\n').filter(QStringLiteral("• "));
    EXPECT_EQ(items.size(), 12) << shown.toStdString();
    EXPECT_EQ(QSet<QString>(items.begin(), items.end()).size(), 12) << shown.toStdString();
    for (const QString& item : items.filter(QStringLiteral("WWW")))
        EXPECT_TRUE(item.startsWith(QStringLiteral("• ~/Library/Caches/com.acme.editor.")) &&
                    item.contains(QChar(0x2026)))
            << item.toStdString();
    buttonTitled(box, "Отменить") ? buttonTitled(box, "Отменить")->click() : box->reject();
}

// A desktop notification shows the application's name on one line, whatever breaks the name holds.
TEST(AppWatcher, NotificationShowsTheNameOnOneLine) {
    const struct {
        QString name, title;
    } cases[] = {
        {"Editor", "«Editor» удалена"},
        {"Line\nBreak", "«Line Break» удалена"},
        {"Tab\tStop\r\nEnd", "«Tab Stop  End» удалена"},
        {QStringLiteral("Para\u2029graph"), "«Para graph» удалена"},
    };
    for (const auto& c : cases) {
        const AppWatcher::Removed r{QUuid::createUuid(), c.name, "com.a", {{"/x", "Кэш", 1000}}};
        EXPECT_EQ(AppWatcher::notificationTitle(r), c.title) << c.name.toStdString();
        EXPECT_FALSE(AppWatcher::notificationBody(r).contains(u'\n'));
    }
}

TEST(MenuBarPanel, ListsRemovedApplicationsWithCleanAndDismiss) {
    Mac mac;
    AppWatcher w;
    mac.prepare(w, 30, 30);
    MenuBarPanel panel(nullptr, &w);
    panel.show();
    EXPECT_TRUE(panel.findChildren<QFrame*>("removedApp").isEmpty()) << "nothing removed: no blocks";
    const int plainHeight = panel.sizeHint().height();

    mac.trash(mac.editor);
    mac.trash(mac.notes);
    ASSERT_TRUE(waitFor([&] { return w.removed().size() == 2 && !w.isBusy(); }));
    settle();
    const QList<QFrame*> blocks = panel.findChildren<QFrame*>("removedApp");
    ASSERT_EQ(blocks.size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(sceneTexts(blocks[i]), (QStringList{"«" + w.removed()[i].name + "» удалена, остатки " +
                                                          formatBytes(w.removed()[i].total()),
                                                      "Убрать остатки", "Не надо"}));
    // Under the readings, in the watcher's order, above the two buttons.
    QPushButton* open = nullptr;
    for (QPushButton* b : panel.findChildren<QPushButton*>())
        if (b->text() == "Открыть Kalvoro") open = b;
    ASSERT_NE(open, nullptr);
    EXPECT_LT(blocks[0]->geometry().bottom(), blocks[1]->geometry().top());
    EXPECT_LT(blocks[1]->geometry().bottom(), open->mapTo(&panel, QPoint(0, 0)).y());
    for (QLabel* l : panel.findChildren<QLabel*>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
    EXPECT_GT(panel.sizeHint().height(), plainHeight);
    saveShot(panel, QStringLiteral("tray-panel-removed-apps"));

    // "Не надо" on the notes app: its block goes, its files stay.
    const auto buttonIn = [&](int block, const QString& title) {
        for (QPushButton* b : panel.findChildren<QFrame*>("removedApp")[block]->findChildren<QPushButton*>())
            if (b->text() == title && b->accessibleName() == title) return b;
        return static_cast<QPushButton*>(nullptr);
    };
    ASSERT_NE(buttonIn(1, "Не надо"), nullptr);
    buttonIn(1, "Не надо")->click();
    settle();
    ASSERT_EQ(w.removed().size(), 1);
    EXPECT_EQ(panel.findChildren<QFrame*>("removedApp").size(), 1);
    EXPECT_TRUE(QFileInfo::exists(mac.notesLeft));

    // "Убрать остатки" asks first; Return moves the editor's leftovers, and the block goes.
    buttonIn(0, "Убрать остатки")->click();
    ASSERT_TRUE(waitFor([&] { return w.confirmation() != nullptr; }));
    EXPECT_EQ(w.confirmation()->text(), "Переместить остатки «Editor» в Корзину?");
    pressReturn(w.confirmation());
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(mac.editorItems()[0]); }));
    drain();
    EXPECT_TRUE(w.removed().isEmpty());
    panel.show();
    settle();
    EXPECT_TRUE(panel.findChildren<QFrame*>("removedApp").isEmpty());
}

// Many applications removed at once: their blocks scroll, and the panel with its buttons fits on the
// screen, where it would otherwise run off its bottom.
TEST(MenuBarPanel, ManyRemovedApplicationsScrollWithinTheScreen) {
    Mac mac;
    mac.addTools(12);
    AppWatcher w;
    mac.prepare(w, 30, 30);
    MenuBarPanel panel(nullptr, &w);
    panel.show();
    mac.trash(mac.apps + "/Tools");
    ASSERT_TRUE(waitFor([&] { return w.removed().size() == 12 && !w.isBusy(); }));
    settle();
    const QList<QFrame*> blocks = panel.findChildren<QFrame*>("removedApp");
    ASSERT_EQ(blocks.size(), 12);
    ASSERT_NE(panel.screen(), nullptr);
    EXPECT_LE(panel.height(), panel.screen()->availableGeometry().height());
    for (const QString title : {"Открыть Kalvoro", "Выйти"})
        for (QPushButton* b : panel.findChildren<QPushButton*>())
            if (b->text() == title) {
                EXPECT_TRUE(panel.rect().contains(QRect(b->mapTo(&panel, QPoint(0, 0)), b->size())))
                    << title.toStdString();
            }
    // The last block is reached by scrolling, and its buttons work from there.
    auto* area = panel.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    area->ensureWidgetVisible(blocks.last());
    settle();
    const QRect last(blocks.last()->mapTo(area->viewport(), QPoint(0, 0)), blocks.last()->size());
    EXPECT_TRUE(area->viewport()->rect().contains(last))
        << last.x() << "," << last.y() << " " << last.width() << "x" << last.height() << " in "
        << area->viewport()->width() << "x" << area->viewport()->height();
    for (QPushButton* b : blocks.last()->findChildren<QPushButton*>())
        if (b->text() == "Не надо") b->click();
    settle();
    EXPECT_EQ(w.removed().size(), 11);
    // Only the dismissed block goes: the others stay as they were, in their order, not built anew.
    EXPECT_EQ(panel.findChildren<QFrame*>("removedApp"), blocks.mid(0, 11));
}

// Placed above a tray at the bottom of the screen, the panel that grows while open (applications
// removed meanwhile) stays on the screen, its bottom where it was, instead of running under the taskbar.
TEST(MenuBarPanel, GrowingWhileOpenStaysOnTheScreen) {
    Mac mac;
    mac.addTools(4);
    AppWatcher w;
    mac.prepare(w, 30, 30);
    MenuBarPanel panel(nullptr, &w);
    panel.adjustSize();
    ASSERT_NE(panel.screen(), nullptr);
    const QRect area = panel.screen()->availableGeometry();
    panel.move(area.left() + 10, area.bottom() + 1 - panel.height());
    panel.show();
    settle();
    const int before = panel.height();
    const int bottom = panel.geometry().bottom();
    ASSERT_EQ(bottom, area.bottom());
    mac.trash(mac.apps + "/Tools");
    ASSERT_TRUE(waitFor([&] { return w.removed().size() == 4 && !w.isBusy(); }));
    settle();
    ASSERT_GT(panel.height(), before);
    EXPECT_TRUE(area.contains(panel.geometry()))
        << panel.geometry().y() << "+" << panel.height() << " in " << area.y() << "+" << area.height();
    EXPECT_EQ(panel.geometry().bottom(), bottom);
    EXPECT_EQ(panel.x(), area.left() + 10);
}

// Screen readers reach the panel: it is one of the application's windows in the accessibility tree,
// with every reading and button under its Russian name, and a button pressed from there works.
TEST(MenuBarPanel, ScreenReadersReachEveryReadingAndButton) {
    Mac mac;
    AppWatcher w;
    mac.prepare(w, 30, 30);
    MonitorModel monitor;
    MenuBarPanel panel(&monitor, &w);
    mac.trash(mac.editor);
    ASSERT_TRUE(waitFor([&] { return w.removed().size() == 1 && !w.isBusy(); }));
    panel.show();
    settle();
    QAccessibleInterface* window = accessibleWindow(&panel);
    ASSERT_NE(window, nullptr) << "the panel is missing from the accessibility tree";
    EXPECT_EQ(window->text(QAccessible::Name), "Kalvoro");
    for (const QString name : {"Убрать остатки", "Не надо", "Открыть Kalvoro", "Выйти"})
        EXPECT_NE(accessibleNamed(window, QAccessible::Button, name), nullptr) << name.toStdString();
    const QString everything = accessibleNames(window).join(u'|');
    for (const QString reading : {"Процессор: ", "Память: ", "Диск: свободно ", "Загрузка ", "Отдача ",
                                  "работает ", "«Editor» удалена, остатки "})
        EXPECT_TRUE(everything.contains(reading)) << reading.toStdString() << " in " << everything.toStdString();

    QAccessibleInterface* dismiss = accessibleNamed(window, QAccessible::Button, "Не надо");
    ASSERT_NE(dismiss, nullptr);
    ASSERT_NE(dismiss->actionInterface(), nullptr);
    // A press from the tree is an animated click: it lands a moment later.
    dismiss->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(waitFor([&] { return w.removed().isEmpty(); }));
    EXPECT_TRUE(QFileInfo::exists(mac.editorLeft[0]));
}

namespace {

// org.freedesktop.Notifications as a test answers it: records what it is asked to show.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    QStringList shown;
  public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int) {
        shown << app << summary << body;
        return 7;
    }
};

// A private session bus for one test, without service activation.
struct PrivateBus {
    Fixture fx;
    QProcess daemon;
    QString address;
    PrivateBus() {
        const QString exe = QStandardPaths::findExecutable("dbus-daemon");
        if (exe.isEmpty()) return;
        const QString conf = fx.base() + "/bus.conf";
        Fixture::writeFile(
            conf, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:path=" +
                      QFile::encodeName(fx.base()) +
                      "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n");
        daemon.start(exe, {"--config-file=" + conf, "--nofork", "--nopidfile", "--print-address=1"});
        if (daemon.waitForStarted(10000) && daemon.waitForReadyRead(10000))
            address = QString::fromUtf8(daemon.readLine().trimmed());
    }
    ~PrivateBus() {
        for (const QString& name : {QStringLiteral("svc"), QStringLiteral("client")})
            QDBusConnection::disconnectFromBus(name);
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
};

} // namespace

TEST(DesktopNotifier, PostsToTheServiceWithTheBodyEscapedElseFallsBack) {
    PrivateBus bus;
    if (bus.address.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/deps.sh installs it)";
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, "client");
    ASSERT_TRUE(client.isConnected());
    DesktopNotifier notifier;
    notifier.setConnection(client);
    QStringList fallback;
    notifier.setFallback([&](const QString& t, const QString& b) { fallback << t << b; });
    std::vector<bool> answers;
    QObject::connect(&notifier, &DesktopNotifier::posted,
                     [&](bool byService) { answers.push_back(byService); });

    // No service on the bus yet: the tray's message takes the text unchanged.
    notifier.post("«<b>Tom & Jerry</b>» удалена", "a < b");
    ASSERT_TRUE(waitFor([&] { return answers.size() == 1; }));
    EXPECT_FALSE(answers[0]);
    EXPECT_EQ(fallback, (QStringList{"«<b>Tom & Jerry</b>» удалена", "a < b"}));

    QDBusConnection service = QDBusConnection::connectToBus(bus.address, "svc");
    FakeNotifications fake;
    ASSERT_TRUE(
        service.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));
    notifier.post("«<b>Tom & Jerry</b>» удалена", "После неё <i>осталось</i> & всё");
    ASSERT_TRUE(waitFor([&] { return answers.size() == 2; }));
    EXPECT_TRUE(answers[1]);
    EXPECT_EQ(fallback.size(), 2);
    ASSERT_EQ(fake.shown.size(), 3);
    EXPECT_EQ(fake.shown[0], "Kalvoro");
    EXPECT_EQ(fake.shown[1], "«<b>Tom & Jerry</b>» удалена") << "the summary is plain text to the service";
    EXPECT_EQ(fake.shown[2], "После неё &lt;i&gt;осталось&lt;/i&gt; &amp; всё");
}

#include "AppWatcherTests.moc"
