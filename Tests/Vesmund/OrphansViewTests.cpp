/*
 * Tests the model that finds leftovers of removed applications, and the view over it, with the
 * search and the move to the Trash replaced by stubs. returning makes a search that reports its
 * item count, may wait on a Gate so a test can look at the scanning scene, and returns fixed
 * items; sample supplies five items under the fixture's Library folder. The view test walks the
 * scenes in the order a user meets them: intro, scanning, results, confirmation, done and finally
 * clean.
 */
#include "Fixture.h"
#include "Gate.h"
#include "Keys.h"
#include "LeftoversAndDev.h"
#include "SceneTexts.h"
#include "Shared.h"
#include "Shots.h"
#include "UiWait.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Items and gate are captured by copy, so the search outlives the caller's list; the count reaches
// progress before the wait, while the gate still holds.
OrphansModel::Search returning(QList<OrphanItem> items, std::shared_ptr<Gate> gate = nullptr) {
    return [items, gate](const QString&, ScanProgress& p) {
        p.add(int(items.size()), 0);
        if (gate) gate->wait();
        return items;
    };
}

// Three applications: the first item alone at 240,000,000 bytes, three Editor items at 30,012,288
// in all, and a 100-byte item whose name and path contain markup-like tags.
QList<OrphanItem> sample(const Fixture& fx) {
    const QString lib = fx.homePath("Library/");
    return {
        {lib + "Application Support/Telegram Desktop", "Telegram", "Данные", 240'000'000},
        {lib + "Caches/com.gone.editor", "Editor", "Кэш", 30'000'000},
        {lib + "Preferences/com.gone.editor.plist", "Editor", "Настройки", 8192},
        {lib + "Caches/org.other.editor", "Editor", "Кэш", 4096},
        {lib + "Logs/com.acme.<b>tool</b>", "<b>tool</b>", "Журналы", 100},
    };
}

} // namespace

TEST(OrphansModel, GroupsByApplicationLargestFirst) {
    Fixture fx;
    OrphansModel m;
    m.setSearch(returning(sample(fx)));
    m.scan();
    ASSERT_TRUE(waitFor([&] { return m.scannedOnce(); }));
    const auto groups = m.byApp();
    // Groups come largest total first: 240,000,000, then 30,012,288, then 100.
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].first, "Telegram");
    EXPECT_EQ(groups[1].first, "Editor");
    EXPECT_EQ(groups[1].second.size(), 3);
    // A scan ticks nothing by itself.
    EXPECT_TRUE(m.selected().isEmpty());
}

TEST(OrphansModel, StopEndsTheSearchWithWhatWasFound) {
    Fixture fx;
    OrphansModel m;
    // A finder that returns once it sees the stop.
    m.setSearch([&](const QString&, ScanProgress& p) {
        // Polls every millisecond until the stop is seen, then returns one item, which the model
        // must keep.
        while (!p.isCancelled())
            QThread::msleep(1);
        return sample(fx).mid(0, 1);
    });
    m.scan();
    // scan() has returned while the search still loops, so the search runs off this thread and
    // scanning stays true until the stop is seen.
    EXPECT_TRUE(m.scanning());
    m.cancel();
    ASSERT_TRUE(waitFor([&] { return !m.scanning(); }));
    EXPECT_EQ(m.items().size(), 1);
}

TEST(OrphansView, WalksFromIntroThroughCleaning) {
    Fixture fx;
    OrphansModel m;
    auto gate = std::make_shared<Gate>();
    m.setSearch(returning(sample(fx), gate));
    QStringList handed;
    // Records what it is handed and moves only the path ending in com.gone.editor; every other
    // path is refused with its last path section and a reason. done is called before the function
    // returns.
    m.setMoveFunction([&](const QStringList& urls, const QList<QStringList>&, QObject*,
                          std::function<void(const Trash::Result&)> done) {
        handed = urls;
        QStringList moved, errors;
        for (const QString& u : urls)
            if (u.endsWith("com.gone.editor"))
                moved << u;
            else
                errors << u.section('/', -1) + ": отказано";
        done({moved, errors});
    });
    OrphansView view(&m);
    view.resize(1000, 700);
    view.show();
    EXPECT_EQ(view.scene(), OrphansView::Scene::intro);
    EXPECT_TRUE(
        showsInOrder(sceneTexts(&view),
                     {"Осторожные правила", "Данные Apple и установленных программ не трогаем", "Решаете вы",
                      "Ничего не отмечается само", "Всё — в Корзину", "Ошиблись — вернёте"}));
    // The gate holds the search here, so the scanning scene lasts long enough to be checked and
    // shot.
    view.introScene()->button()->click();
    EXPECT_EQ(view.scene(), OrphansView::Scene::scanning);
    EXPECT_EQ(view.scanningScene()->phaseText(), "Сверяю остатки с программами…");
    saveShot(view, "orphans-scanning");
    gate->release();
    ASSERT_TRUE(waitFor([&] { return view.scene() == OrphansView::Scene::results; }));
    // The subtitle's size is the sum of all five items: 270,012,388 bytes.
    EXPECT_EQ(view.subtitle(), "3 программы · " + formatBytes(240'000'000 + 30'000'000 + 8192 + 4096 + 100));
    ASSERT_EQ(view.groups().size(), 3);
    EXPECT_TRUE(view.groups()[1]->headerTitle().startsWith("Editor"));
    EXPECT_TRUE(sceneTexts(view.groups()[1]).contains("Кэш, Настройки"));
    EXPECT_FALSE(view.bottomBar()->button()->isEnabled());
    saveShot(view, "orphans-results");

    // Ticking all gives the five items; unticking the first group's header drops its single item,
    // leaving 4.
    view.tickAllButton()->click();
    EXPECT_EQ(m.selected().size(), 5);
    view.groups()[0]->headerCheckBox()->click(); // untick Telegram
    EXPECT_EQ(m.selected().size(), 4);
    view.bottomBar()->button()->click();
    ASSERT_NE(view.confirmation(), nullptr);
    EXPECT_EQ(view.confirmation()->text(), "Переместить остатки в Корзину?");
    // Escape cancels; Return moves, as in every move to the Trash.
    pressKey(view.confirmation(), Qt::Key_Escape);
    settle();
    // Escape left the move function uncalled.
    EXPECT_TRUE(handed.isEmpty());

    view.bottomBar()->button()->click();
    ASSERT_NE(view.confirmation(), nullptr);
    pressKey(view.confirmation(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return view.scene() == OrphansView::Scene::done; }));
    // All four ticked paths were handed over and one was moved, so three were refused, three note
    // lines are shown, and the model keeps 4 of its 5 items.
    EXPECT_EQ(handed.size(), 4);
    ASSERT_TRUE(view.note().has_value());
    EXPECT_EQ(view.note()->split('\n').size(), 3);
    EXPECT_EQ(m.items().size(), 4);    // the refused stay
    EXPECT_EQ(m.selected().size(), 3); // and stay ticked
    // The done scene shows the freed size, that of the one item moved.
    EXPECT_TRUE(sceneTexts(&view).contains(formatBytes(30'000'000)));
    saveShot(view, "orphans-done");
    // The note's alert is closed by its first button before searching again.
    view.noteAlert()->buttons().first()->click();

    // Checking again: nothing left gives the clean scene.
    m.setSearch(returning({}));
    m.scan();
    ASSERT_TRUE(waitFor([&] { return view.scene() == OrphansView::Scene::clean; }));
    EXPECT_TRUE(
        showsInOrder(sceneTexts(view.sceneWidget()), {"Чисто", "Остатков удалённых программ не нашлось."}));
}

// Rows of one name (the same identifier in Caches, Preferences, Application Support…) are told apart
// by their full path: each row's tooltip and accessible description, while the row keeps its name.
TEST(OrphansView, RowsOfOneNameCarryTheirFullPath) {
    Fixture fx;
    // Six places end in the same identifier and share the application and the kind, so only the
    // path tells the rows apart.
    const QString id = "com.oldvendor.photoshrink";
    QList<OrphanItem> found;
    for (const char* place : {"Caches/", "Preferences/", "Application Support/", "Containers/", "Logs/",
                              "Saved Application State/"})
        found << OrphanItem{fx.homePath("Library/") + place + id, "PhotoShrink", "Кэш", 1000};
    OrphansModel m;
    m.setSearch(returning(found));
    OrphansView view(&m);
    view.resize(1000, 700);
    view.show();
    m.scan();
    ASSERT_TRUE(waitFor([&] { return view.scene() == OrphansView::Scene::results; }));
    ASSERT_EQ(view.groups().size(), 1);
    // Expanded so that the six rows exist.
    view.groups()[0]->setExpanded(true);
    ASSERT_EQ(view.groups()[0]->rowCount(), 6);
    QStringList described;
    for (int i = 0; i < 6; ++i) {
        QCheckBox* box = view.groups()[0]->rowCheckBox(i);
        EXPECT_EQ(box->accessibleName(), id);
        // The tooltip sits on the row holding the check box and must equal the box's description.
        EXPECT_EQ(box->parentWidget()->toolTip(), box->accessibleDescription());
        described << box->accessibleDescription();
    }
    QStringList paths;
    for (const OrphanItem& item : found)
        paths << item.url;
    // Both lists are sorted, so row order is not part of the check.
    described.sort();
    paths.sort();
    EXPECT_EQ(described, paths);
}
