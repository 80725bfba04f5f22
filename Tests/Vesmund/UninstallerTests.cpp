/*
 * Tests for the uninstaller: the model that lists installed applications, finds a chosen
 * application's leftovers and moves both to the Trash, the view that takes a person from the intro
 * through scanning to removal, and the icon reader. Most model and view tests replace every engine
 * function with a lambda through fakeEngine, listing, leftoversBy and road. A shared Gate can hold
 * a listing or leftover search back, so the test decides whether a late result arrives before or
 * after a newer request. The removal tests instead build a real bundle and its leftovers in a
 * Fixture and let the real engine move them. Reports are compared as exact texts built from the
 * Trash::Result the move function answers with.
 */
#include "FakeApp.h"
#include "Fixture.h"
#include "Gate.h"
#include "Keys.h"
#include "Platform/FileErrors.h"
#include "PlistReads.h"
#include "SceneTexts.h"
#include "Shared.h"
#include "Shots.h"
#include "UiWait.h"
#include "Uninstaller.h"
#include "UninstallerView.h"

#include "Platform/SystemPaths.h"
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QItemSelectionModel>
#include <QListView>
#include <QScrollBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Placed in Qt's namespace, which is empty unless Qt is built with one, so googletest's lookup
// finds it beside QString and a failed comparison prints the text in quotes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// With no id the bundle identifier is built from the name, lowercased with spaces removed: "Visual
// Studio Code" gives "com.example.visualstudiocode". The detail checks rely on this
// ("com.example.telegram", "com.example.bare").
InstalledApp app(const QString& url, const QString& name, qint64 size, const QString& id = {}) {
    InstalledApp a;
    a.url = url;
    a.name = name;
    a.bundleID = id.isEmpty() ? QStringLiteral("com.example.") + name.toLower().remove(u' ') : id;
    a.size = size;
    return a;
}

// A listing the test releases when it wants.
UninstallerModel::ListFunction listing(QList<InstalledApp> apps, std::shared_ptr<Gate> gate = nullptr) {
    // The list and gate are captured by value, so the function stays usable after the test's own
    // list goes out of scope or is replaced.
    return [apps, gate](const QString&, ScanProgress& p) {
        // Progress is fed before the gate is waited on, so the counters (m.files() == 1, the
        // scanning screen's "4 объекта") already show while the listing is held.
        p.add(int(apps.size()), 1000);
        if (gate) gate->wait();
        return apps;
    };
}

// Answers from a table keyed by bundle URL; an application missing from the table gets an empty
// list, because QHash::value returns a default value.
UninstallerModel::LeftoversFunction leftoversBy(QHash<QString, QList<AppLeftover>> table,
                                                std::shared_ptr<Gate> gate = nullptr) {
    return [table, gate](const InstalledApp& a, const QSet<QString>&, const QString&,
                         const QList<InstalledApp>&, const UninstallerModel::Registry&, ScanProgress&) {
        // With a gate, the search blocks here until the test releases it, which is how a test
        // makes one application's leftovers arrive after another's.
        if (gate) gate->wait();
        return table.value(a.url);
    };
}

// Replaces every engine function with one that touches no disk: an empty registry, no other copies
// and nothing running. Tests that need one function to differ call its setter after this, which
// replaces only that one.
void fakeEngine(UninstallerModel& m, QList<InstalledApp> apps,
                QHash<QString, QList<AppLeftover>> table = {}) {
    m.setListFunction(listing(std::move(apps)));
    m.setRegistryFunction([] { return UninstallerModel::Registry(); });
    m.setLeftoversFunction(leftoversBy(std::move(table)));
    m.setCopiesFunction([](const InstalledApp&, const QList<InstalledApp>&,
                           const UninstallerModel::Registry&) { return QStringList(); });
    m.setRunningFunction([] { return QSet<QString>(); });
}

// The names the application list shows, in its order.
QStringList listed(const UninstallerView& view) {
    // Reads the view's own list model, so the result reflects the search and the sort exactly as
    // the screen shows them.
    QStringList names;
    const QAbstractItemModel* rows = view.appList()->model();
    for (int i = 0; i < rows->rowCount(); ++i)
        names << rows->index(i, 0).data().toString();
    return names;
}

// The names of the selected rows.
QStringList selectedNames(const UninstallerView& view) {
    QStringList names;
    for (const QModelIndex& row : view.appList()->selectionModel()->selectedRows())
        names << row.data().toString();
    return names;
}

// Selects row `i` as a click does.
void selectRow(const UninstallerView& view, int i) {
    // ClearAndSelect leaves exactly this one row selected, which the view takes as a choice in the
    // model (the walkthrough then expects m.chosen() to be that application).
    view.appList()->selectionModel()->select(view.appList()->model()->index(i, 0),
                                             QItemSelectionModel::ClearAndSelect);
}

// A road to the Trash that answers at once with what `answer` says for the locations handed to it.
ResultModel::MoveFunction road(std::function<Trash::Result(const QStringList&)> answer) {
    // The answer is handed to done before the move function returns, so the removal ends at once.
    // The list of string lists and the QObject are ignored; a test that needs a removal still
    // running stores done instead.
    return [answer](const QStringList& urls, const QList<QStringList>&, QObject*,
                    std::function<void(const Trash::Result&)> done) { done(answer(urls)); };
}

// Removes the chosen application and waits for the report.
QString removeNow(UninstallerModel& m) {
    // Holds the report only once the callback runs. A missing report becomes "(no report)", so the
    // comparison fails with a readable text instead of throwing.
    std::optional<QString> report;
    // uninstall returns whether a removal started; the callback receives the report text.
    EXPECT_TRUE(m.uninstall([&](const QString& text) { report = text; }));
    EXPECT_TRUE(waitFor([&] { return report.has_value(); }));
    return report.value_or(QStringLiteral("(no report)"));
}

// The failure kind used with errno values in the cases below. EACCES or EPERM on the bundle
// selects the administrator wording; EIO on a leftover does not change it.
constexpr auto SystemFailure = SafeDelete::Failure::Kind::system;

// A removal's outcome and the report it must give.
struct ReportCase {
    // Labels the case in every failure message of the loop.
    const char* what;
    Trash::Result result;
    QString expected;
};

// Matches by prefix because the button's title ends with a total size that changes as leftovers
// arrive. Gives null when no button matches or the match is not a QPushButton.
QPushButton* buttonTitled(QMessageBox* box, const QString& prefix) {
    for (QAbstractButton* b : box->buttons())
        if (b->text().startsWith(prefix)) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

} // namespace

// MARK: Model

TEST(UninstallerModel, LoadsWithCountersAndDropsAStaleListing) {
    // The first listing is held by its gate while a request starts a second one with a new list
    // function. The first is released only after the second has been published, so its late list
    // must not replace the two applications.
    UninstallerModel m;
    auto firstGate = std::make_shared<Gate>();
    fakeEngine(m, {});
    m.setListFunction(listing({app("/A/Old.app", "Old", 1)}, firstGate));
    m.load();
    EXPECT_TRUE(m.scanning());
    // Waiting for the first listing's counter ensures it is really running before the request
    // replaces it.
    EXPECT_TRUE(waitFor([&] { return m.files() == 1; }));
    // A request while listing starts a second listing; the first one's late list is dropped.
    m.setListFunction(listing({app("/A/New.app", "New", 2), app("/A/Other.app", "Other", 3)}));
    m.request("/A/New.app");
    ASSERT_TRUE(waitFor([&] { return m.loaded(); }));
    // Released only after the newer listing is loaded; drain then lets the stale one finish, and
    // the checks below confirm its single application never appears.
    firstGate->release();
    drain();
    ASSERT_EQ(m.apps().size(), 2);
    EXPECT_EQ(m.apps()[0].name, "New");
    // A request answered by a loaded list becomes the choice and leaves nothing pending.
    EXPECT_EQ(m.chosen(), std::optional<QString>("/A/New.app"));
    EXPECT_FALSE(m.pending().has_value());
    EXPECT_FALSE(m.scanning());
}

TEST(UninstallerModel, StoppingShowsTheIntroAndAPendingRequestSurvives) {
    // A request before any listing starts one; cancel stops it. The location stays pending through
    // the stopped listing, so the next load picks it.
    UninstallerModel m;
    auto gate = std::make_shared<Gate>();
    fakeEngine(m, {});
    m.setListFunction(listing({app("/A/X.app", "X", 1)}, gate));
    m.request("/A/X.app");
    m.cancel();
    EXPECT_FALSE(m.scanning());
    EXPECT_FALSE(m.loaded());
    gate->release();
    drain();
    EXPECT_FALSE(m.loaded()); // the stopped listing is not published
    EXPECT_EQ(m.pending(), std::optional<QString>("/A/X.app"));
    m.setListFunction(listing({app("/A/X.app", "X", 1)}));
    m.load();
    ASSERT_TRUE(waitFor([&] { return m.loaded(); }));
    EXPECT_EQ(m.chosenApp()->name, "X");
}

// Sizes 10, 30 and 20 order by size as beta, Gamma, Alpha; leftovers only for beta (5 and 7).
TEST(UninstallerModel, FilterSortAndTotals) {
    UninstallerModel m;
    fakeEngine(
        m,
        {app("/A/Alpha.app", "Alpha", 10), app("/A/beta.app", "beta", 30), app("/A/Gamma.app", "Gamma", 20)},
        {{"/A/beta.app", {{"/L/one", "Кэш", 5}, {"/L/two", "Данные", 7}}}});
    m.load();
    ASSERT_TRUE(waitFor([&] { return m.loaded(); }));
    auto names = [&] {
        QStringList out;
        for (const InstalledApp& a : m.visibleApps())
            out << a.name;
        return out;
    };
    EXPECT_EQ(names(), (QStringList{"beta", "Gamma", "Alpha"}));
    // The search ignores case: "A" matches all three, since beta and Gamma contain a lowercase
    // "a".
    m.setSearch("A");
    EXPECT_EQ(names(), (QStringList{"beta", "Gamma", "Alpha"}));
    // Without size order the three come in the engine's order, which here is also alphabetical.
    m.setSortBySize(false);
    EXPECT_EQ(names(), (QStringList{"Alpha", "beta", "Gamma"}));
    m.setSearch("gam");
    EXPECT_EQ(names(), QStringList{"Gamma"});
    // A lone space is not treated as an empty search: no name here contains one, so nothing shows.
    m.setSearch(" ");
    EXPECT_EQ(names(), QStringList{});

    EXPECT_EQ(m.totalToRemove(), 0);
    m.choose("/A/beta.app");
    EXPECT_EQ(m.totalToRemove(), 30); // the application alone until its leftovers arrive
    ASSERT_TRUE(waitFor([&] { return m.leftovers().size() == 2; }));
    EXPECT_EQ(m.selectedLeftovers(), (QSet<QString>{"/L/one", "/L/two"}));
    // 30 for the application plus 5 and 7 for both ticked leftovers gives 42; unticking "/L/two"
    // drops 7 and gives 35.
    EXPECT_EQ(m.totalToRemove(), 42);
    m.setLeftoverTicked("/L/two", false);
    EXPECT_EQ(m.totalToRemove(), 35);
    // Choosing it again searches anew and ticks everything again.
    m.choose("/A/beta.app");
    EXPECT_TRUE(m.selectedLeftovers().isEmpty());
    ASSERT_TRUE(waitFor([&] { return m.selectedLeftovers().size() == 2; }));
    // A location outside the list is chosen but has no application.
    m.request("/Elsewhere/Thing.app");
    EXPECT_EQ(m.chosen(), std::optional<QString>("/Elsewhere/Thing.app"));
    EXPECT_FALSE(m.chosenApp().has_value());
    EXPECT_EQ(m.search(), QString());
    // Once pending work has run, a choice with no application has no leftovers either.
    drain();
    EXPECT_TRUE(m.leftovers().isEmpty());
}

// A location asked for from outside (the command line, a file manager) names a listed bundle however
// it is written: a shell completes a folder with a slash at its end, and a path may carry "." or "..".
TEST(UninstallerModel, ARequestedLocationWrittenAnotherWayPicksTheListedApplication) {
    // Each form names "/A/Editor.app": a trailing slash, doubled slashes, "." and "Sub/..". Each
    // form is tried both as a request into a loaded list and as a request that starts the listing
    // itself.
    const QStringList forms = {"/A/Editor.app/", "/A/Editor.app//", "/A//Editor.app", "/A/./Editor.app",
                               "/A/Sub/../Editor.app"};
    for (const bool loadedFirst : {true, false})
        for (const QString& form : forms) {
            SCOPED_TRACE(form.toStdString() + (loadedFirst ? " (list loaded)" : " (list not loaded)"));
            UninstallerModel m;
            fakeEngine(m, {app("/A/Editor.app", "Editor", 1), app("/A/Other.app", "Other", 2)},
                       {{"/A/Editor.app", {AppLeftover{"/L/editor", "Кэш", 5}}}});
            if (loadedFirst) {
                m.load();
                ASSERT_TRUE(waitFor([&] { return m.loaded(); }));
            }
            m.request(form);
            ASSERT_TRUE(waitFor([&] { return m.loaded() && m.chosen().has_value(); }));
            ASSERT_TRUE(m.chosenApp().has_value());
            EXPECT_EQ(m.chosenApp()->name, "Editor");
            // The leftover table is keyed by the clean path, so finding "/L/editor" shows the
            // leftover search was given the listed bundle rather than the form as written.
            EXPECT_TRUE(waitFor([&] { return m.leftovers().size() == 1; }));
        }
}

// A's leftover search blocks on the gate while B is chosen and answers at once. A's answer,
// released later, must be dropped, so B's single leftover stays.
TEST(UninstallerModel, OnlyTheLatestChoiceGetsItsLeftovers) {
    UninstallerModel m;
    auto gate = std::make_shared<Gate>();
    fakeEngine(m, {app("/A/A.app", "A", 1), app("/A/B.app", "B", 2)});
    m.setLeftoversFunction([gate](const InstalledApp& a, const QSet<QString>&, const QString&,
                                  const QList<InstalledApp>&, const UninstallerModel::Registry&,
                                  ScanProgress&) {
        if (a.name == "A") gate->wait();
        return QList<AppLeftover>{{"/L/" + a.name, "Кэш", 1}};
    });
    m.load();
    ASSERT_TRUE(waitFor([&] { return m.loaded(); }));
    m.choose("/A/A.app");
    m.choose("/A/B.app");
    ASSERT_TRUE(waitFor([&] { return !m.leftovers().isEmpty(); }));
    gate->release();
    drain();
    ASSERT_EQ(m.leftovers().size(), 1);
    EXPECT_EQ(m.leftovers()[0].url, "/L/B");
}

// Choosing an application searches its leftovers and its other copies with one reading of the
// installed applications (every bundle's Info.plist and the whole Trash), not one for each.
TEST(UninstallerModel, AChoiceReadsTheInstalledApplicationsOnce) {
    // A real layout: Editor, an unrelated Other, a copy of Editor under another name with the same
    // identifier, and a helper whose identifier extends Editor's. Both cache folders hold 4000
    // bytes.
    Fixture fx;
    const QString editor = Fixture::makeApp(fx.rootPath("/Applications/Editor.app"), "com.example.editor");
    const QString other = Fixture::makeApp(fx.rootPath("/Applications/Other.app"), "com.example.other");
    const QString copy = Fixture::makeApp(fx.homePath("Applications/Editor Beta.app"), "com.example.editor");
    Fixture::makeApp(fx.homePath("Applications/Part.app"), "com.example.editor.part");
    Fixture::writeFile(fx.homePath("Library/Caches/Editor/c"), 4000);
    Fixture::writeFile(fx.homePath("Library/Caches/com.example.editor.part/c"), 4000);
    UninstallerModel m;
    m.setRunningFunction([] { return QSet<QString>(); });
    m.load();
    ASSERT_TRUE(waitFor([&] { return m.loaded(); }));
    // Counts reads of Other's Info.plist. Other is neither chosen nor related, so any read of it
    // comes from reading all installed applications.
    PlistReads reads(other);
    ASSERT_TRUE(reads.watching());
    m.choose(editor);
    ASSERT_TRUE(waitFor([&] { return m.leftoverModel()->scannedOnce() && !m.leftoverModel()->scanning(); }));
    // The copy is found by its identifier, not its name ("Editor Beta.app").
    EXPECT_EQ(m.otherCopies(), QStringList{copy});
    // The helper installed on its own keeps its item.
    ASSERT_EQ(m.leftovers().size(), 1);
    EXPECT_EQ(m.leftovers()[0].url, fx.homePath("Library/Caches/Editor"));
    // At most one read of the unrelated bundle means the leftover search and the copy search
    // shared a single reading of the installed applications.
    EXPECT_LE(reads.count(), 1);
}

TEST(UninstallerModel, ReportTexts) {
    const QString appURL = "/Applications/Editor.app";
    const QStringList seven = {"a: x", "b: x", "c: x", "d: x", "e: x", "f: x", "g: x"};
    // The count word agrees with its number: 2 "остатка", 0 "остатков", 1 "остаток". Past five
    // problem lines the rest are counted: seven lines give five shown and "…и ещё 2". The journal
    // line comes after that count and is never cut. A failed bundle lists its problems first, then
    // whatever leftovers did move.
    const QList<ReportCase> cases = {
        {"everything moved",
         {{appURL, "/L/one", "/L/two"}, {}},
         "«Editor» и 2 остатка перемещены в Корзину."},
        {"leftovers refused",
         {{appURL}, {"one: защищено", "two: защищено"}},
         "«Editor» и 0 остатков перемещены в Корзину.\n\nНе удалось:\none: защищено\ntwo: защищено"},
        {"seven problems, five shown and how many more",
         {{appURL, "/L/one"}, seven},
         "«Editor» и 1 остаток перемещены в Корзину.\n\nНе удалось:\na: x\nb: x\nc: x\nd: x\ne: x\n…и ещё 2"},
        {"seven problems and the journal's line, which is never cut off",
         {{appURL, "/L/one"}, seven + QStringList{"Журнал действий: не удалось записать"}, true},
         "«Editor» и 1 остаток перемещены в Корзину.\n\nНе удалось:\na: x\nb: x\nc: x\nd: x\ne: x\n…и ещё 2\n"
         "Журнал действий: не удалось записать"},
        {"no rights",
         {{}, {"Editor.app: " + Platform::systemErrorText(EACCES)}, false, {{appURL, SystemFailure, EACCES}}},
         "Не удалось удалить «Editor». Возможно, оно установлено от администратора: перетащите его в Корзину "
         "из "
         "Finder.\n\nEditor.app: " +
             Platform::systemErrorText(EACCES)},
        {"not permitted",
         {{},
          {"Editor.app: " + Platform::systemErrorText(EPERM), "one: x"},
          false,
          {{appURL, SystemFailure, EPERM}, {"/L/one", SystemFailure, EIO}}},
         "Не удалось удалить «Editor». Возможно, оно установлено от администратора: перетащите его в Корзину "
         "из "
         "Finder.\n\nEditor.app: " +
             Platform::systemErrorText(EPERM) + "\none: x"},
        {"guard refusal",
         {{}, {"Editor.app: программа сейчас запущена"}},
         "Не удалось удалить «Editor».\n\nEditor.app: программа сейчас запущена"},
        {"nothing said", {{}, {}}, "Не удалось удалить «Editor».\n\n"},
        {"bundle gone, leftovers moved",
         {{"/L/one", "/L/two"}, {"Editor.app: файла уже нет на месте"}},
         "Не удалось удалить «Editor».\n\nEditor.app: файла уже нет на месте\n\n2 остатка перемещены в "
         "Корзину."},
        {"some leftovers moved, nothing said",
         {{"/L/one"}, {}},
         "Не удалось удалить «Editor».\n\n1 остаток перемещён в Корзину."},
    };
    // A new model for each case, so a removed application or an earlier report cannot leak into
    // the next case.
    for (const ReportCase& c : cases) {
        UninstallerModel m;
        fakeEngine(m, {app(appURL, "Editor", 100)},
                   {{appURL, {{"/L/one", "Кэш", 5}, {"/L/two", "Данные", 7}}}});
        QStringList handed;
        m.setMoveFunction(road([&](const QStringList& urls) {
            handed = urls;
            return c.result;
        }));
        int diskChanged = 0;
        // Connected with the model as context, so the connection ends when this iteration's model
        // is destroyed and the lambda never touches a finished iteration's counter.
        QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, &m,
                         [&] { ++diskChanged; });
        m.load();
        ASSERT_TRUE(waitFor([&] { return m.loaded(); }));
        m.choose(appURL);
        ASSERT_TRUE(waitFor([&] { return m.leftovers().size() == 2; }));
        // Besides the text, each case checks that all three locations are handed over with the
        // application first, that the disk change is announced exactly once, and that the
        // application leaves the list and the choice only when it actually moved.
        EXPECT_EQ(removeNow(m), c.expected) << c.what;
        EXPECT_EQ(handed.value(0), appURL) << c.what;
        EXPECT_EQ(handed.size(), 3) << c.what;
        EXPECT_EQ(diskChanged, 1) << c.what;
        const bool appMoved = c.result.moved.contains(appURL);
        EXPECT_EQ(m.apps().isEmpty(), appMoved) << c.what;
        EXPECT_EQ(m.chosen().has_value(), !appMoved) << c.what;
    }
}

TEST(UninstallerModel, WhenTheApplicationStaysMovedLeftoversLeaveTheList) {
    // Only "/L/one" moves while the bundle fails, so "/L/one" leaves both the list and the ticks,
    // "/L/two" keeps its tick and the application stays chosen.
    UninstallerModel m;
    const QString appURL = "/Applications/Editor.app";
    fakeEngine(m, {app(appURL, "Editor", 100)}, {{appURL, {{"/L/one", "Кэш", 5}, {"/L/two", "Данные", 7}}}});
    m.setMoveFunction(road([](const QStringList&) { return Trash::Result{{"/L/one"}, {"Editor.app: занято"}}; }));
    m.load();
    ASSERT_TRUE(waitFor([&] { return m.loaded(); }));
    m.choose(appURL);
    ASSERT_TRUE(waitFor([&] { return m.leftovers().size() == 2; }));
    removeNow(m);
    ASSERT_EQ(m.leftovers().size(), 1);
    EXPECT_EQ(m.leftovers()[0].url, "/L/two");
    EXPECT_EQ(m.selectedLeftovers(), QSet<QString>{"/L/two"});
    EXPECT_EQ(m.chosen(), std::optional<QString>(appURL));
}

// A name with a line break keeps the report's lines apart: the application's name and every problem
// line are each shown on one line, the break as a space.
TEST(UninstallerModel, ReportKeepsEveryNameOnOneLine) {
    const QString appURL = "/Applications/Line\nBreak.app";
    // The leftover "one\ntwo" and the application "Line\nBreak" both show their break as a space,
    // in the title and in every problem line.
    const QList<ReportCase> cases = {
        {"moved, a leftover refused",
         {{appURL}, {"one\ntwo: защищено", "three: защищено"}},
         "«Line Break» и 0 остатков перемещены в Корзину.\n\nНе удалось:\none two: защищено\nthree: "
         "защищено"},
        {"no rights",
         {{}, {"Line\nBreak.app: " + Platform::systemErrorText(EACCES)}, false, {{appURL, SystemFailure, EACCES}}},
         "Не удалось удалить «Line Break». Возможно, оно установлено от администратора: перетащите его в "
         "Корзину из Finder.\n\nLine Break.app: " +
             Platform::systemErrorText(EACCES)},
    };
    for (const ReportCase& c : cases) {
        UninstallerModel m;
        fakeEngine(m, {app(appURL, "Line\nBreak", 100)}, {{appURL, {{"/L/one\ntwo", "Кэш", 5}}}});
        m.setMoveFunction(road([&](const QStringList&) { return c.result; }));
        m.load();
        ASSERT_TRUE(waitFor([&] { return m.loaded(); }));
        m.choose(appURL);
        ASSERT_TRUE(waitFor([&] { return m.leftovers().size() == 1; }));
        EXPECT_EQ(removeNow(m), c.expected) << c.what;
    }
}

TEST(UninstallerModel, NothingChosenGivesAnEmptyReport) {
    // With no load and no choice, uninstall still returns true and reports an empty text without
    // ever calling the move function.
    UninstallerModel m;
    fakeEngine(m, {});
    bool moved = false;
    m.setMoveFunction(road([&](const QStringList&) {
        moved = true;
        return Trash::Result{};
    }));
    EXPECT_EQ(removeNow(m), QString());
    EXPECT_FALSE(moved);
}

// MARK: Removal on a fixture layout

namespace {

// One real application with 50000 bytes of resources and three leftovers: a preferences file, the
// cache folder and the Application Support folder. The beta preferences file has a similar name
// but must never be taken.
struct Layout {
    Fixture fx;
    QString app;
    QStringList leftovers;
    Layout() {
        app = Fixture::makeApp(fx.rootPath("/Applications/Editor.app"), "com.example.editor", {},
                               Fixture::PlistFormat::xml, "/bin/sleep");
        Fixture::writeFile(app + "/Contents/Resources/data", 50000);
        // section('/', 0, -2) drops the last path component, so ".../com.example.editor/cache.db"
        // is recorded as the folder ".../com.example.editor", which is what the model offers.
        leftovers << Fixture::writeFile(fx.homePath("Library/Preferences/com.example.editor.plist"), 100)
                  << Fixture::writeFile(fx.homePath("Library/Caches/com.example.editor/cache.db"), 20000)
                         .section('/', 0, -2)
                  << Fixture::writeFile(fx.homePath("Library/Application Support/Editor/state"), 10)
                         .section('/', 0, -2);
        Fixture::writeFile(fx.homePath("Library/Preferences/com.example.editor.beta.plist"), 100);
    }
};

// Lists the installed applications, chooses one and waits until exactly the expected number of
// leftovers has been found.
void loadAndChoose(UninstallerModel& m, const QString& url, int leftovers) {
    m.load();
    ASSERT_TRUE(waitFor([&] { return m.loaded(); }));
    m.choose(url);
    ASSERT_TRUE(waitFor([&] { return m.leftovers().size() == leftovers; }));
}

} // namespace

// Runs the real move: the bundle and all three leftovers are gone, the near-miss preferences file
// stays, the bundle sits in the user's Trash and the list is empty.
TEST(UninstallerRemoval, MovesTheApplicationAndItsLeftoversToTheTrash) {
    Layout l;
    UninstallerModel m;
    loadAndChoose(m, l.app, 3);
    EXPECT_EQ(removeNow(m), "«Editor» и 3 остатка перемещены в Корзину.");
    EXPECT_FALSE(QFileInfo::exists(l.app));
    for (const QString& p : l.leftovers)
        EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString();
    EXPECT_TRUE(QFileInfo::exists(l.fx.homePath("Library/Preferences/com.example.editor.beta.plist")));
    EXPECT_TRUE(QFileInfo::exists(Platform::userTrashFiles() + "/Editor.app"));
    EXPECT_TRUE(m.apps().isEmpty());
}

TEST(UninstallerRemoval, ARunningApplicationIsRefused) {
    Layout l;
    UninstallerModel m;
    loadAndChoose(m, l.app, 3);
    // The running copy is launched after the listing and the choice, so the refusal comes from the
    // check made at removal time. Bundle and leftovers all stay.
    FakeApp running(l.app, "com.example.editor");
    ASSERT_TRUE(running.waitUntilListed());
    EXPECT_EQ(removeNow(m), "«Editor» сейчас запущено. Закройте его и повторите.");
    EXPECT_TRUE(QFileInfo::exists(l.app));
    EXPECT_EQ(m.leftovers().size(), 3);
}

// A running application is known by what it was when it started: its Info.plist rewritten since (an
// update half written, a property list that now names another program, or none at all) does not let
// it be moved while it runs.
TEST(UninstallerRemoval, AnApplicationRunningFromItsBundleIsRefusedWhateverItsInfoPlistNowSays) {
    const QList<std::pair<const char*, QByteArray>> plists = {
        {"damaged", QByteArray("<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdent")},
        {"another identifier",
         QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                    "<key>CFBundleIdentifier</key><string>com.example.other</string></dict></plist>")},
        {"gone", QByteArray()},
    };
    // Each variant gets a fresh layout and a fresh running copy; an empty byte array means the
    // Info.plist is deleted rather than rewritten.
    for (const auto& [what, plist] : plists) {
        SCOPED_TRACE(what);
        Layout l;
        UninstallerModel m;
        loadAndChoose(m, l.app, 3);
        FakeApp running(l.app, "com.example.editor");
        ASSERT_TRUE(running.waitUntilListed());
        const QString info = l.app + "/Contents/Info.plist";
        if (plist.isEmpty())
            ASSERT_TRUE(QFile::remove(info));
        else
            Fixture::writeFile(info, plist);
        EXPECT_EQ(removeNow(m), "«Editor» сейчас запущено. Закройте его и повторите.");
        // Checking a folder inside the bundle shows that nothing was moved out of it piece by
        // piece, and every leftover is still present.
        EXPECT_TRUE(QFileInfo::exists(l.app + "/Contents/MacOS"));
        for (const QString& p : l.leftovers)
            EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
    }
}

// A bundle whose name is not valid UTF-8 is listed (shown with the replacement mark) with its
// leftovers, but its name cannot be carried back to the Trash exactly: removing it fails clearly before
// anything is touched, the leftovers staying with it.
TEST(UninstallerRemoval, AnApplicationWhoseNameIsNotUtf8FailsClearlyAndLeavesEverything) {
    Layout l;
    // The renamed bundle's file name carries a lone 0xF6 byte, which is not valid UTF-8.
    // QFile::decodeName turns it into U+FFFD, so the path the model holds cannot be encoded back
    // to the raw name.
    const QByteArray raw = QFile::encodeName(l.fx.rootPath("/Applications")) + "/Edit\xf6r.app";
    ASSERT_EQ(::rename(QFile::encodeName(l.app).constData(), raw.constData()), 0);
    const QString shown = QFile::decodeName(raw);
    UninstallerModel m;
    loadAndChoose(m, shown, 3);
    ASSERT_EQ(m.apps().size(), 1);
    EXPECT_EQ(m.apps()[0].name, QStringLiteral("Editor"));
    // The listed name stays "Editor", while the problem line uses the file name with the
    // replacement mark.
    EXPECT_EQ(removeNow(m), QStringLiteral("Не удалось удалить «Editor».\n\nEdit\uFFFDr.app: ") + undecodableNameText());
    struct stat st;
    // lstat on the raw bytes confirms the original entry is untouched; list and leftovers are
    // unchanged.
    EXPECT_EQ(::lstat(raw.constData(), &st), 0);
    for (const QString& p : l.leftovers)
        EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
    EXPECT_EQ(m.apps().size(), 1);
    EXPECT_EQ(m.leftovers().size(), 3);
}

TEST(UninstallerRemoval, AnApplicationTheUserCannotMoveGetsTheAdministratorText) {
    // Only root can set the immutable attribute, and only filesystems with chattr support it; in
    // either case the test is skipped, not failed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the immutable attribute";
    Layout l;
    if (QProcess::execute("chattr", {"+i", l.app}) != 0) GTEST_SKIP() << "no immutable attribute here";
    UninstallerModel m;
    loadAndChoose(m, l.app, 3);
    const QString report = removeNow(m);
    // The attribute is lifted before any check can end the test, so the fixture can still delete
    // the bundle afterwards.
    QProcess::execute("chattr", {"-i", l.app});
    EXPECT_TRUE(report.startsWith("Не удалось удалить «Editor». Возможно, оно установлено от администратора"))
        << report.toStdString();
    EXPECT_TRUE(QFileInfo::exists(l.app));
    // The leftovers that did go are no longer offered.
    EXPECT_TRUE(m.leftovers().isEmpty());
}

// The user trashed the bundle by hand before pressing "Удалить": the leftovers still go, and both the
// report and the detail say so.
TEST(UninstallerRemoval, LeftoversThatWentAreReportedWhenTheBundleIsGone) {
    // The view is built after the bundle is removed but before the removal runs, so its count line
    // must follow the report: the three leftovers that moved.
    Layout l;
    UninstallerModel m;
    loadAndChoose(m, l.app, 3);
    ASSERT_TRUE(QDir(l.app).removeRecursively());
    UninstallerView view(&m);
    const QString report = removeNow(m);
    EXPECT_EQ(report, "Не удалось удалить «Editor».\n\nEditor.app: файла уже нет на месте\n\n3 остатка "
                      "перемещены в Корзину.");
    for (const QString& p : l.leftovers)
        EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString();
    EXPECT_TRUE(m.leftovers().isEmpty());
    settle();
    EXPECT_EQ(view.countText(), "Перемещено в Корзину: 3");
}

// Another application put in the chosen one's place after the listing (the bundle put aside, a
// new one of that name installed) is not the one the user chose: it stays, and the report says so.
TEST(UninstallerRemoval, ABundlePutInTheChosenOnesPlaceStays) {
    Layout l;
    UninstallerModel m;
    loadAndChoose(m, l.app, 3);
    const QString aside = l.fx.rootPath("/Applications/Editor old.app");
    // The chosen bundle is renamed aside and a new bundle with the same name but another
    // identifier is made in its place.
    ASSERT_TRUE(QDir().rename(l.app, aside));
    // An identifier no other test runs a program under: one running elsewhere in the suite would
    // make this bundle "running" instead of replaced.
    Fixture::makeApp(l.app, "com.example.uninstaller.newcomer", {}, Fixture::PlistFormat::xml, "/bin/sleep");
    const QString report = removeNow(m);
    EXPECT_TRUE(report.startsWith("Не удалось удалить «Editor».\n\nEditor.app: на месте проверенного файла "
                                  "теперь другой"))
        << report.toStdString();
    // The newcomer keeps its Info.plist, the renamed original stays and nothing named Editor.app
    // reaches the Trash.
    EXPECT_TRUE(QFileInfo::exists(l.app + "/Contents/Info.plist"));
    EXPECT_TRUE(QFileInfo::exists(aside));
    EXPECT_FALSE(QFileInfo::exists(Platform::userTrashFiles() + "/Editor.app"));
}

// MARK: Screens

namespace {

QList<InstalledApp> sampleApps(const Fixture& fx) {
    // Exercises the list: "<b>…</b>" must show as literal text (the walkthrough reads it back
    // unchanged), Cyrillic names and a home-folder path. Only Telegram has a version; last use is
    // three days and two years ago for the first two, none for the rest.
    QList<InstalledApp> apps = {
        app(fx.rootPath("/Applications/Telegram.app"), "Telegram", 312'000'000),
        app(fx.rootPath("/Applications/Visual Studio Code.app"), "Visual Studio Code", 590'000'000),
        app(fx.rootPath("/Applications/<b>Не жирный</b>.app"), "<b>Не жирный</b>", 4'000'000),
        app(fx.homePath("Applications/Калькулятор.app"), "Калькулятор", 12'000'000),
    };
    apps[0].version = "10.14.5";
    apps[0].lastUsed = QDateTime::currentDateTimeUtc().addDays(-3);
    apps[1].lastUsed = QDateTime::currentDateTimeUtc().addYears(-2);
    return apps;
}

} // namespace

TEST(UninstallerView, WalksFromIntroToRemovalAsAPersonDoes) {
    Fixture fx;
    UninstallerModel m;
    const auto apps = sampleApps(fx);
    const QString tg = apps[0].url;
    fakeEngine(m, apps,
               {{tg,
                 {{fx.homePath("Library/Application Support/Telegram Desktop"), "Данные", 240'000'000},
                  {fx.homePath("Library/Caches/ru.keepcoder.Telegram"), "Кэш", 35'000'000},
                  {fx.homePath("Library/Preferences/ru.keepcoder.Telegram.plist"), "Настройки", 8192}}}});
    // Holds the listing, so the scanning screen and its counter can be checked and shot before the
    // list appears.
    auto gate = std::make_shared<Gate>();
    m.setListFunction(listing(apps, gate));
    QStringList moved;
    m.setMoveFunction(road([&](const QStringList& urls) {
        moved = urls;
        return Trash::Result{urls, {}};
    }));

    UninstallerView view(&m);
    view.resize(1000, 700);
    view.show();
    EXPECT_EQ(view.state(), UninstallerView::State::intro);
    EXPECT_TRUE(showsInOrder(
        sceneTexts(&view),
        {"Перетаскивание в Корзину оставляет за программой настройки, кэши и контейнеры. Kalvoro "
         "уберёт всё вместе.",
         "Находит остатки", "По идентификатору программы — чужое не задевает", "Видно, что забыто",
         "Когда программу открывали последний раз", "Всё — в Корзину", "Передумали — вернёте"}));
    saveShot(view, "uninstaller-intro");

    view.introScene()->button()->click();
    EXPECT_EQ(view.state(), UninstallerView::State::scanning);
    EXPECT_EQ(view.scanningScene()->phaseText(), "Ищу приложения…");
    // The counter comes from listing's progress call made before the gate, so it shows while the
    // gate is still shut.
    ASSERT_TRUE(waitFor([&] { return view.scanningScene()->counterText().startsWith("4 объекта"); }));
    saveShot(view, "uninstaller-scanning");
    gate->release();
    ASSERT_TRUE(waitFor([&] { return view.state() == UninstallerView::State::work; }));

    // Sorted by size; no application chosen yet.
    ASSERT_EQ(listed(view).size(), 4);
    EXPECT_EQ(listed(view)[0], "Visual Studio Code");
    EXPECT_TRUE(sceneTexts(view.detail()).contains("Выберите программу слева"));
    saveShot(view, "uninstaller-list");

    view.sortPicker()->setCurrentIndex(1); // the engine's order
    EXPECT_EQ(listed(view)[0], "Telegram");
    EXPECT_EQ(listed(view)[2], "<b>Не жирный</b>");
    view.searchField()->setText("tele");
    ASSERT_EQ(listed(view).size(), 1);
    selectRow(view, 0);
    EXPECT_EQ(m.chosen(), std::optional<QString>(tg));
    ASSERT_TRUE(waitFor([&] { return view.leftoverBoxes().size() == 3; }));
    EXPECT_TRUE(showsInOrder(sceneTexts(view.detail()),
                             {"Telegram", "Версия 10.14.5 · com.example.telegram", "Будет удалено",
                              "Приложение", "Данные", "Кэш", "Настройки", "Остатков: 3"}));
    EXPECT_EQ(view.removeButton()->text(),
              "Удалить · " + formatBytes(312'000'000 + 240'000'000 + 35'000'000 + 8192));
    saveShot(view, "uninstaller-detail");

    // Untick one: the button shrinks, the count stays.
    view.leftoverBoxes()[0]->click();
    EXPECT_EQ(view.removeButton()->text(), "Удалить · " + formatBytes(312'000'000 + 35'000'000 + 8192));
    EXPECT_EQ(view.countText(), "Остатков: 3");
    // A search with no match empties the list and keeps the detail.
    view.searchField()->setText("нет такого");
    EXPECT_EQ(listed(view).size(), 0);
    EXPECT_EQ(m.chosen(), std::optional<QString>(tg));
    view.searchField()->clear();

    // Escape in the confirmation cancels; Return removes, as in every move to the Trash.
    view.removeButton()->click();
    ASSERT_NE(view.confirmation(), nullptr);
    EXPECT_EQ(view.confirmation()->text(), "Удалить «Telegram»?");
    EXPECT_EQ(view.confirmation()->informativeText(), "Приложение и отмеченные остатки уйдут в Корзину.");
    saveShot(*view.confirmation(), "uninstaller-confirm");
    // Escape only closes the confirmation: nothing is handed to the move function and no report
    // opens.
    pressKey(view.confirmation(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(moved.isEmpty());
    EXPECT_EQ(view.reportAlert(), nullptr);

    // Confirming always ends in the report.
    view.removeButton()->click();
    ASSERT_NE(view.confirmation(), nullptr);
    pressKey(view.confirmation(), Qt::Key_Return);
    settle();
    // Three locations: the application and the two leftovers still ticked.
    EXPECT_EQ(moved.size(), 3);
    ASSERT_NE(view.reportAlert(), nullptr);
    EXPECT_EQ(view.report(), std::optional<QString>("«Telegram» и 2 остатка перемещены в Корзину."));
    saveShot(*view.reportAlert(), "uninstaller-report");
    view.reportAlert()->buttons().first()->click();
    settle();
    EXPECT_FALSE(view.report().has_value());
    // Closing the report leaves the other three applications and the detail back at its prompt.
    EXPECT_EQ(listed(view).size(), 3);
    EXPECT_TRUE(sceneTexts(view.detail()).contains("Выберите программу слева"));
}

TEST(UninstallerView, RowsAndDetailWithoutOptionalFacts) {
    Fixture fx;
    UninstallerModel m;
    QList<InstalledApp> apps = {app(fx.rootPath("/Applications/Bare.app"), "Bare", 1000)};
    fakeEngine(m, apps);
    // The copies function names a second location in the home folder; the detail must show it
    // shortened with "~".
    m.setCopiesFunction(
        [&](const InstalledApp&, const QList<InstalledApp>&, const UninstallerModel::Registry&) {
            return QStringList{fx.homePath("Applications/Bare.app")};
        });
    UninstallerView view(&m);
    view.resize(1000, 700);
    view.show();
    m.request(apps[0].url);
    ASSERT_TRUE(waitFor([&] { return view.state() == UninstallerView::State::work; }));
    drain();
    // Bare has no last use, so this row data is empty rather than a caption.
    EXPECT_EQ(view.appList()->model()->index(0, 0).data(Qt::UserRole + 1).toString(), QString()); // no last use
    const QStringList texts = sceneTexts(view.detail());
    EXPECT_TRUE(texts.contains("com.example.bare"));
    EXPECT_TRUE(texts.contains("Остатков не найдено"));
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const QString& t) { return t.contains("~/Applications/Bare.app"); }));
    EXPECT_EQ(view.removeButton()->text(), "Удалить · " + formatBytes(1000));
    saveShot(view, "uninstaller-bare");
}

// An applications folder the listing could not read is named under the list: the list never reads as
// every installed application. A listing that reads everything again takes the line away.
TEST(UninstallerView, TheListNamesTheFoldersItCouldNotRead) {
    Fixture fx;
    UninstallerModel m;
    const QList<InstalledApp> apps = {app(fx.rootPath("/Applications/Bare.app"), "Bare", 1000)};
    fakeEngine(m, apps);
    // The unreadable folder's name contains a line break, and the line under the list must show it
    // as a space and with the home folder as "~".
    const QString closed = fx.homePath("Applications/Closed\nFolder");
    bool closedOnce = true;
    // Captures closedOnce by reference, so setting it to false makes the next listing read every
    // folder.
    m.setListFunction([&](const QString&, ScanProgress& p) {
        if (closedOnce) p.addUnreadable(QFile::encodeName(closed).toStdString(), EACCES);
        return apps;
    });
    UninstallerView view(&m);
    view.resize(1000, 700);
    view.show();
    m.load();
    ASSERT_TRUE(waitFor([&] { return view.state() == UninstallerView::State::work; }));
    drain();
    const QString line = "Не удалось прочитать папку ~/Applications/Closed Folder — что в ней, здесь не учтено.";
    const auto shown = [&] {
        for (QLabel* l : view.findChildren<QLabel*>())
            if (l->isVisible() && l->text() == line) return true;
        return false;
    };
    EXPECT_TRUE(shown()) << sceneTexts(&view).join('|').toStdString();
    saveShot(view, "uninstaller-unread");
    closedOnce = false;
    m.load();
    ASSERT_TRUE(waitFor([&] { return !m.scanning(); }));
    drain();
    EXPECT_FALSE(shown());
}

// While the application and its leftovers go, the list and "Удалить" wait and a second removal starts
// nothing; a removal that ends after another application was asked for (the Services entry) takes
// its application off the list and leaves the new choice with its own leftovers and ticks.
TEST(UninstallerView, ARemovalEndingAfterANewChoiceLeavesThatChoiceAlone) {
    UninstallerModel m;
    const QString editor = "/Applications/Editor.app", viewer = "/Applications/Viewer.app";
    fakeEngine(m, {app(editor, "Editor", 100), app(viewer, "Viewer", 200)},
               {{editor, {{"/L/e1", "Кэш", 5}}}, {viewer, {{"/L/v1", "Кэш", 7}, {"/L/v2", "Данные", 9}}}});
    // Stores done instead of calling it, so the removal stays running until the test calls pending
    // itself.
    std::function<void(const Trash::Result&)> pending;
    QStringList handed;
    m.setMoveFunction([&](const QStringList& urls, const QList<QStringList>&, QObject*,
                          std::function<void(const Trash::Result&)> done) {
        handed = urls;
        pending = std::move(done);
    });
    UninstallerView view(&m);
    view.resize(1000, 700);
    view.show();
    m.load();
    ASSERT_TRUE(waitFor([&] { return m.loaded(); }));
    m.choose(editor);
    ASSERT_TRUE(waitFor([&] { return m.leftovers().size() == 1; }));
    settle();

    std::optional<QString> report;
    ASSERT_TRUE(m.uninstall([&](const QString& text) { report = text; }));
    settle();
    EXPECT_EQ(handed, QStringList({editor, "/L/e1"}));
    EXPECT_TRUE(m.removing());
    EXPECT_FALSE(view.removeButton()->isEnabled());
    EXPECT_FALSE(view.appList()->isEnabled());
    // A second removal while one runs starts nothing and returns false.
    EXPECT_FALSE(m.uninstall({}));

    // The new choice's leftovers are found while Editor's removal is still running.
    m.request(viewer);
    ASSERT_TRUE(waitFor([&] { return m.leftovers().size() == 2; }));
    // Ending Editor's removal: its report arrives at once, but Viewer's choice, its two ticks and
    // its zero moved-leftover count must survive, and only Viewer stays listed.
    pending({{editor, "/L/e1"}, {}});
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, "«Editor» и 1 остаток перемещены в Корзину.");
    EXPECT_EQ(m.chosen(), std::optional<QString>(viewer));
    EXPECT_EQ(m.selectedLeftovers(), QSet<QString>({"/L/v1", "/L/v2"}));
    EXPECT_EQ(m.movedLeftovers(), 0);
    ASSERT_EQ(m.apps().size(), 1);
    EXPECT_EQ(m.apps()[0].url, viewer);
    settle();
    EXPECT_FALSE(m.removing());
    EXPECT_TRUE(view.removeButton()->isEnabled());
    EXPECT_TRUE(view.appList()->isEnabled());
    EXPECT_EQ(view.countText(), "Остатков: 2");
}

// The confirmation names one application and one total, and only that is ever moved: a request from
// outside (the Services entry) that picks another application while it is open closes it, and
// leftovers found after it opened show in its button before anyone presses it.
TEST(UninstallerView, TheConfirmationMovesOnlyWhatItNames) {
    const QString editor = "/Applications/Editor.app", viewer = "/Applications/Viewer.app";
    // otherChoice true means another application is requested while the confirmation is open;
    // false means the chosen application's leftovers are held by the gate and arrive while it is
    // open.
    struct Case {
        const char* what;
        bool otherChoice; // else the chosen application's leftovers arrive while it is open
    };
    for (const Case& c : {Case{"another application requested", true}, Case{"leftovers arrive late", false}}) {
        SCOPED_TRACE(c.what);
        UninstallerModel m;
        fakeEngine(m, {app(editor, "Editor", 100), app(viewer, "Viewer", 200)},
                   {{viewer, {{"/L/v1", "Кэш", 7000}}}});
        auto gate = std::make_shared<Gate>();
        // Replaces fakeEngine's leftover table with one covering both applications; only the late
        // case passes the gate.
        m.setLeftoversFunction(leftoversBy({{editor, {{"/L/e1", "Кэш", 5000}}}, {viewer, {{"/L/v1", "Кэш", 7000}}}},
                                           c.otherChoice ? nullptr : gate));
        QStringList moved;
        m.setMoveFunction(road([&](const QStringList& urls) {
            moved = urls;
            return Trash::Result{urls, {}};
        }));
        UninstallerView view(&m);
        view.resize(1000, 700);
        view.show();
        m.load();
        ASSERT_TRUE(waitFor([&] { return m.loaded(); }));
        m.choose(editor);
        // Waiting only in the first case, because in the second the gate keeps Editor's leftovers
        // back until after the confirmation opens.
        if (c.otherChoice) ASSERT_TRUE(waitFor([&] { return m.leftovers().size() == 1; }));
        settle();

        view.removeButton()->click();
        ASSERT_NE(view.confirmation(), nullptr);
        // QPointer because the view may close and delete the box and its button once Viewer is
        // requested; the checks below must not touch a deleted widget.
        const QPointer<QMessageBox> box = view.confirmation();
        const QPointer<QPushButton> remove = buttonTitled(box, "Удалить · ");
        ASSERT_NE(remove, nullptr);
        if (c.otherChoice) {
            m.request(viewer);
            ASSERT_TRUE(waitFor([&] { return m.leftovers().size() == 1 && m.leftovers()[0].url == "/L/v1"; }));
        } else {
            // Before the leftovers arrive the button names the application alone: 100 bytes.
            EXPECT_EQ(remove->text(), "Удалить · " + formatBytes(100));
            gate->release();
            ASSERT_TRUE(waitFor([&] { return m.leftovers().size() == 1; }));
        }
        settle();
        if (c.otherChoice) {
            // Asked about Editor: Viewer is not moved by that answer.
            EXPECT_TRUE(!box || !box->isVisible());
            // Pressed only if the box somehow stayed open, so a confirmation that survives the new
            // choice shows up as Viewer being moved.
            if (box && remove && box->isVisible()) remove->click();
            settle();
            EXPECT_TRUE(moved.isEmpty()) << moved.join(", ").toStdString();
            EXPECT_EQ(m.apps().size(), 2);
            EXPECT_EQ(m.chosen(), std::optional<QString>(viewer));
        } else {
            ASSERT_TRUE(box && remove && box->isVisible());
            // The late leftover's 5000 bytes join the 100 in the open button, whose accessible
            // name follows its text; pressing it moves exactly Editor and "/L/e1".
            EXPECT_EQ(remove->text(), "Удалить · " + formatBytes(100 + 5000));
            EXPECT_EQ(remove->accessibleName(), remove->text());
            remove->click();
            settle();
            EXPECT_EQ(moved, QStringList({editor, "/L/e1"}));
        }
    }
}

// A screen reader picks an application by toggling its row: the view first clears the selection and
// then selects the row, a choice each; the row being toggled must outlive both.
TEST(UninstallerView, AScreenReaderTogglingARowPicksThatApplication) {
    UninstallerModel m;
    const QString editor = "/Applications/Editor.app", viewer = "/Applications/Viewer.app";
    fakeEngine(m, {app(editor, "Editor", 100), app(viewer, "Viewer", 200)});
    UninstallerView view(&m);
    view.resize(1000, 700);
    view.show();
    m.load();
    ASSERT_TRUE(waitFor([&] { return m.loaded(); }));
    // Viewer is chosen first, so the toggle on Editor's row has to replace an existing choice and
    // selection.
    m.choose(viewer);
    settle();
    QAccessible::setActive(true);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.appList());
    ASSERT_NE(list, nullptr);
    QAccessibleInterface* row = nullptr;
    for (int i = 0; i < list->childCount() && !row; ++i)
        if (QAccessibleInterface* c = list->child(i); c && c->text(QAccessible::Name) == "Editor") row = c;
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->actionInterface(), nullptr);
    row->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    settle();
    QAccessible::setActive(false);
    EXPECT_EQ(m.chosen(), std::optional<QString>(editor));
    EXPECT_EQ(selectedNames(view), QStringList({"Editor"}));
}

// A list of thousands of applications makes the texts of the rows in sight only: when it shows, when
// the search or the order changes and when the clock moves the last-use captions on. The chosen
// application stays selected and is brought into sight.
TEST(UninstallerView, AListOfThousandsMakesOnlyTheRowsInSight) {
    UninstallerModel m;
    QList<InstalledApp> apps;
    const QDateTime now = RelativeDates::now();
    // Sizes 1,000,000 + i make size order the reverse of the numbers: "App 2999" first, "App 0000"
    // last. Every application was used three days ago, so each row has a last-use caption.
    for (int i = 0; i < 3000; ++i) {
        InstalledApp a = app(QStringLiteral("/Applications/App %1.app").arg(i, 4, 10, QLatin1Char('0')),
                             QStringLiteral("App %1").arg(i, 4, 10, QLatin1Char('0')), 1'000'000 + i);
        a.lastUsed = now.addDays(-3);
        apps << a;
    }
    fakeEngine(m, apps);
    UninstallerView view(&m);
    view.resize(1000, 700);
    view.show();
    m.load();
    ASSERT_TRUE(waitFor([&] { return view.state() == UninstallerView::State::work; }));
    settle();
    // grab renders the widget, so the list asks only for the texts of the rows it paints.
    view.grab();
    // A screen holds about a dozen rows of 44 points.
    constexpr int kInSight = 40;
    AppListModel* rows = view.appRows();
    ASSERT_EQ(rows->rowCount(), 3000);
    EXPECT_GT(rows->madeRows(), 0);
    EXPECT_LE(rows->madeRows(), kInSight);
    const QModelIndex first = rows->index(0);
    EXPECT_EQ(first.data().toString(), "App 2999"); // the largest first
    EXPECT_EQ(first.data(AppListModel::sizeRole).toString(), formatBytes(1'000'000 + 2999));
    EXPECT_TRUE(first.data(AppListModel::captionRole).toString().startsWith("открывали "));

    // The smallest, at the far end, chosen from outside: selected and scrolled to.
    m.request(apps[0].url);
    settle();
    view.grab();
    EXPECT_EQ(selectedNames(view), QStringList({"App 0000"}));
    EXPECT_EQ(view.appList()->verticalScrollBar()->value(), view.appList()->verticalScrollBar()->maximum());
    // The list scrolled from the top to the far end, so rows at both ends have been made, hence
    // the doubled bound.
    EXPECT_LE(rows->madeRows(), 2 * kInSight);

    // "App 1" matches only the names "App 1000" to "App 1999", so 1000 rows remain, with the
    // largest first.
    view.searchField()->setText("App 1");
    settle();
    view.grab();
    EXPECT_EQ(rows->rowCount(), 1000);
    EXPECT_EQ(rows->index(0).data().toString(), "App 1999");
    EXPECT_LE(rows->madeRows(), kInSight);
    EXPECT_EQ(m.chosen(), std::optional<QString>(apps[0].url)); // hidden by the search, still chosen

    // The engine's order puts "App 0000" first, and it is still the one selected once the search
    // is cleared.
    view.sortPicker()->setCurrentIndex(1);
    view.searchField()->clear();
    settle();
    view.grab();
    EXPECT_EQ(rows->index(0).data().toString(), "App 0000");
    EXPECT_EQ(selectedNames(view), QStringList({"App 0000"}));
    EXPECT_LE(rows->madeRows(), kInSight);

    // The clock tick refreshes the last-use captions, again only for the rows in sight.
    RelativeDates::shared().tick();
    settle();
    view.grab();
    EXPECT_GT(rows->madeRows(), 0);
    EXPECT_LE(rows->madeRows(), kInSight);
}

TEST(UninstallerView, StoppingTheFirstListingShowsTheIntroAgain) {
    UninstallerModel m;
    auto gate = std::make_shared<Gate>();
    fakeEngine(m, {});
    m.setListFunction(listing({app("/A/X.app", "X", 1)}, gate));
    UninstallerView view(&m);
    // The intro button starts the first listing, which the gate holds.
    view.introScene()->button()->click();
    EXPECT_EQ(view.state(), UninstallerView::State::scanning);
    view.scanningScene()->cancelButton()->click();
    EXPECT_EQ(view.state(), UninstallerView::State::intro);
    // The stopped listing finishing late must not leave the intro.
    gate->release();
    drain();
    EXPECT_EQ(view.state(), UninstallerView::State::intro);
}

TEST(AppIcons, ReadsIcnsAndFallsBackToTheSymbol) {
    Fixture fx;
    // CFBundleIconFile gives the name without an extension; iconFile finds it in
    // Contents/Resources with ".icns" added.
    const QString withIcon = Fixture::makeApp(fx.rootPath("/Applications/Icon.app"), "com.example.icon",
                                              {{"CFBundleIconFile", "AppIcon"}});
    Fixture::mkdirs(withIcon + "/Contents/Resources");
    QImage picture(128, 128, QImage::Format_ARGB32);
    picture.fill(QColor(200, 40, 40));
    ASSERT_TRUE(picture.save(withIcon + "/Contents/Resources/AppIcon.icns", "icns"));
    const QString without = Fixture::makeApp(fx.rootPath("/Applications/None.app"), "com.example.none");
    // This icon name climbs out of its own bundle to a file that exists in Icon.app, yet iconFile
    // still gives no file.
    const QString escaping =
        Fixture::makeApp(fx.rootPath("/Applications/Esc.app"), "com.example.esc",
                         {{"CFBundleIconFile", "../../../Icon.app/Contents/Resources/AppIcon"}});
    EXPECT_EQ(AppIcons::iconFile(withIcon), withIcon + "/Contents/Resources/AppIcon.icns");
    EXPECT_EQ(AppIcons::iconFile(without), QString());
    EXPECT_EQ(AppIcons::iconFile(escaping), QString());
    // read scales the 128-pixel icon to the size asked for.
    EXPECT_EQ(AppIcons::read(withIcon + "/Contents/Resources/AppIcon.icns", 64).width(), 64);
    // A pipe where the icon should be gives no picture and does not block the reader.
    const QString pipe = withIcon + "/Contents/Resources/Pipe.icns";
    // A named pipe with no writer in the icon's place: reading it gives a null image and returns.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_TRUE(AppIcons::read(pipe, 64).isNull());

    AppIconView view(withIcon, 64);
    // An icon view has no image straight after it is built and gains it later, once its icon has
    // been read.
    EXPECT_FALSE(view.hasImage());
    ASSERT_TRUE(waitFor([&] { return view.hasImage(); }));
    AppIconView none(without, 64);
    // Asking for the image must not produce one for a bundle without an icon; the view keeps the
    // generic symbol captured in the shot.
    none.hasImage();
    drain();
    EXPECT_FALSE(none.hasImage());
    saveShot(none, "uninstaller-generic-icon");
}
