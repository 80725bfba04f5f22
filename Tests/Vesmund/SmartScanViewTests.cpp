/*
 * Exercises the smart scan section by pairing a SmartScanModel with a SmartScanView over it. Each
 * test installs a run function on the model, calls scan(), and waits for the view to reach a scene
 * before checking the texts, buttons and dialogs it shows. A shared Gate can hold a run mid-scan,
 * so the scanning scene or a cancelled scan can be observed before any result arrives. sample()
 * builds one result that feeds every card, and button() finds a shown push button by its label.
 */
#include "Fixture.h"
#include "Platform/TrashFolder.h"
#include "Gate.h"
#include "SceneTexts.h"
#include "Shared.h"
#include "Shots.h"
#include "SmartScanView.h"
#include "UiWait.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// The url and bundle id are both built from the name, so each distinct name yields a distinct
// application.
InstalledApp app(const QString& name, qint64 size) {
    InstalledApp a;
    a.url = "/Applications/" + name + ".app";
    a.name = name;
    a.bundleID = "com.example." + name;
    a.size = size;
    return a;
}

// apps indexes a four-name list, so it must stay between 0 and 4. With junk at 0 the selected
// caches group is empty and nothing is preselected for cleaning, while the unselected downloads
// group always holds 9 GB.
SmartScanResult sample(int apps = 2, qint64 junk = 1'500'000) {
    SmartScanResult r;
    r.cleanup = {
        {"caches", "Кэши", "", "", true, junk ? QList<CleanupItem>{{"/c/a", junk}} : QList<CleanupItem>{}},
        {"downloads", "Загрузки", "", "", false, {{"/c/b", 9'000'000'000}}}};
    r.trash = {42'000'000, 7, true};
    r.largeOld = {{"/h/big.iso", 6'200'000'000, QDateTime(), std::nullopt}};
    const QStringList names = {"Альфа", "Бета", "Гамма", "Дельта"};
    for (int i = 0; i < apps; ++i)
        r.unusedApps.append(app(names[i], 100'000'000));
    StartupItem on, off;
    on.label = "on";
    off.label = "off";
    off.isDisabled = true;
    // Two of these three entries are enabled, which is why the results show the count 2 for
    // background tasks.
    r.startup = {on, off, on};
    return r;
}

// Buttons hidden within root are skipped, so a label shared with a hidden scene is not matched;
// returns the first shown match or nullptr.
QPushButton* button(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisibleTo(root)) return b;
    return nullptr;
}

TEST(SmartScanSection, IntroScanningAndResults) {
    SmartScanModel model;
    auto gate = std::make_shared<Gate>();
    // Reports 1234 files and 99 bytes, then blocks until the gate is released, which keeps the
    // view on its scanning scene for the checks below.
    model.setRun([gate](const QSet<QString>&, ScanProgress& p) {
        p.add(1234, 99);
        gate->wait();
        return sample();
    });
    // On the section's own background, as the window shows it.
    SceneBackground stage(Panes::theme(Pane::smart));
    Look::setTextColor(&stage, Qt::white);
    auto* stageLayout = new QVBoxLayout(&stage);
    stageLayout->setContentsMargins(0, 0, 0, 0);
    // Allocated with new because the layout reparents the view to stage, which then deletes it.
    SmartScanView& view = *new SmartScanView(&model, [](Pane) {});
    stageLayout->addWidget(&view);
    stage.resize(1000, 760);
    stage.show();
    EXPECT_EQ(view.scene(), SmartScanView::Scene::intro);
    EXPECT_TRUE(
        showsInOrder(sceneTexts(&view),
                     {"Одна кнопка — и Kalvoro осмотрит весь Mac. Ничего не удаляется без вашего согласия.",
                      "bubbles.and.sparkles", "Мусор", "Кэши программ, журналы, сборки Xcode", "scalemass",
                      "Забытые файлы", "square.grid.2x2", "Забытые программы", "power", "Автозапуск"}));
    saveShot(stage, "smart-intro");
    model.scan();
    EXPECT_EQ(view.scene(), SmartScanView::Scene::scanning);
    // Polls until the reported file count has reached the model.
    ASSERT_TRUE(waitFor([&] { return model.files() == 1234; }));
    settle();
    EXPECT_TRUE(sceneTexts(&view).contains("Осматриваю Mac…"));
    ScanningScene* scene = view.findChild<ScanningScene*>();
    ASSERT_NE(scene, nullptr);
    // Even though the run reported 99 bytes, the counter line is built with -1 for bytes.
    EXPECT_EQ(scene->counterText(), ScanningScene::counterLine(1234, -1)) << "the byte count is left out";
    saveShot(stage, "smart-scanning");
    // Lets the blocked run return sample(); the model publishes it and the view switches to
    // results.
    gate->release();
    ASSERT_TRUE(waitFor([&] { return view.scene() == SmartScanView::Scene::results; }));
    const QStringList texts = sceneTexts(&view);
    // 1,5 МБ is the 1'500'000-byte selected caches item only, since the 9 GB downloads are
    // unselected; 200 МБ is two unused apps at 100'000'000 bytes each; the single largeOld entry
    // gives "1 забытый файл".
    EXPECT_TRUE(showsInOrder(texts, {"Проверка завершена", "Вот что можно сделать прямо сейчас", "1,5 МБ",
                                     "мусора", "Кэши, журналы и сборки — убрать безопасно", "Убрать", "1",
                                     "забытый файл", "2", "забытые программы", "200 МБ · Альфа, Бета",
                                     "42 МБ", "в Корзине", "7 объектов ждут окончательного удаления",
                                     "Открыть", "2", "задачи в фоне", "Проверить ещё раз"}))
        << texts.join('|').toStdString();
    EXPECT_FALSE(texts.contains("Дать доступ")) << "the Trash was readable";
    saveShot(stage, "smart-results");
}

TEST(SmartScanSection, CancelThenScanAgainPublishesOnlyTheSecond) {
    SmartScanModel model;
    auto first = std::make_shared<Gate>();
    // Each scan takes the run set when it starts: the pool may start the second before the first.
    const auto numbered = [first](int call) {
        return [first, call](const QSet<QString>&, ScanProgress&) {
            if (call == 1) first->wait();
            SmartScanResult r = sample();
            // The trash item count marks which run produced the published result.
            r.trash.items = call;
            return r;
        };
    };
    model.setRun(numbered(1));
    SmartScanView view(&model, [](Pane) {});
    model.scan();
    model.cancel();
    // Cancelling returns the view to intro at once, without waiting for the blocked run to end.
    EXPECT_EQ(view.scene(), SmartScanView::Scene::intro);
    model.setRun(numbered(2));
    model.scan();
    ASSERT_TRUE(waitFor([&] { return model.result().has_value(); }));
    EXPECT_EQ(model.result()->trash.items, 2);
    // The first run is released only after the second result is published; drain() then lets any
    // late completion be processed before the result is checked again.
    first->release();
    drain();
    EXPECT_EQ(model.result()->trash.items, 2) << "the cancelled scan's result is never published";
    EXPECT_FALSE(model.scanning());
}

TEST(SmartScanSection, CardsLeadToTheirSectionsAndCountsRead) {
    struct Case {
        int apps;
        QString detail;
    };
    // With no application to name the size stands alone, not followed by a separator.
    for (const Case& c : {Case{3, "300 МБ · Альфа, Бета, Гамма"}, Case{4, "400 МБ · Альфа, Бета, Гамма…"},
                          Case{0, "0 байт"}}) {
        SmartScanResult r = sample(c.apps);
        EXPECT_EQ(SmartScanView::appsDetail(r), c.detail);
    }
    // A name holding a line break is named on one line, as everywhere a name is shown.
    SmartScanResult broken = sample(1);
    broken.unusedApps[0].name = "Two\nLines";
    EXPECT_EQ(SmartScanView::appsDetail(broken), "100 МБ · Two Lines");
    SmartScanModel model;
    model.setRun([](const QSet<QString>&, ScanProgress&) {
        // sample(2, 0) leaves the caches group empty, and an unreadable trash shows a dash and the
        // access prompt instead of a size.
        SmartScanResult r = sample(2, 0);
        r.trash.readable = false;
        return r;
    });
    QList<Pane> went;
    SmartScanView view(&model, [&](Pane p) { went.append(p); });
    model.scan();
    ASSERT_TRUE(waitFor([&] { return view.scene() == SmartScanView::Scene::results; }));
    ASSERT_NE(button(&view, "Убрать"), nullptr);
    EXPECT_FALSE(button(&view, "Убрать")->isEnabled()) << "nothing safe to clean";
    EXPECT_TRUE(sceneTexts(&view).contains("—"));
    EXPECT_TRUE(sceneTexts(&view).contains("Размер виден с «Полным доступом к диску»"));
    EXPECT_TRUE(sceneTexts(&view).contains("Дать доступ"));
    // Clicks every card link; the callback records which pane each one asks for, and the expected
    // list fixes their order.
    for (QPushButton* b : view.findChildren<QPushButton*>())
        if (b->text() == "Посмотреть" || b->text() == "Открыть") b->click();
    EXPECT_EQ(went, (QList<Pane>{Pane::large, Pane::apps, Pane::trash, Pane::startup}));
}

// The Trash card shows a size only as far as it was read: no figure when nothing was, and a partial
// sum says it is one.
TEST(SmartScanSection, TrashCardNeverShowsAnUnreadSizeAsMeasured) {
    struct Case {
        TrashBins::Info trash;
        QString value, detail;
    };
    // The first case measured no size at all, the second summed a size with part of the tree left
    // unread, and the third read everything; only the last shows the figure with no note.
    const QList<Case> cases = {
        {{0, 1, true, 1}, "—", "1 объект ждёт окончательного удаления · размер не удалось прочитать"},
        {{42'000'000, 7, true, 2},
         formatBytes(42'000'000),
         "7 объектов ждут окончательного удаления · размер неполный: часть вложенных папок не прочитать"},
        {{42'000'000, 7, true}, formatBytes(42'000'000), "7 объектов ждут окончательного удаления"},
    };
    for (const Case& c : cases) {
        SmartScanModel model;
        model.setRun([c](const QSet<QString>&, ScanProgress&) {
            SmartScanResult r = sample();
            r.trash = c.trash;
            return r;
        });
        SmartScanView view(&model, [](Pane) {});
        model.scan();
        ASSERT_TRUE(waitFor([&] { return view.scene() == SmartScanView::Scene::results; }));
        const QStringList texts = sceneTexts(&view);
        EXPECT_TRUE(texts.contains(c.value)) << texts.join('|').toStdString();
        EXPECT_TRUE(texts.contains(c.detail)) << texts.join('|').toStdString();
        // An unread trash must not fall back to showing a zero size as if it had been measured.
        if (c.trash.unread) { EXPECT_FALSE(texts.contains(formatBytes(0))) << texts.join('|').toStdString(); }
    }
}

// A Trash that could not be read is told as the Trash section tells it: withheld access asks for it,
// while a link in place of the Trash, or another user's folder, is named, since access would not help
// there.
TEST(SmartScanSection, TrashCardTellsWhyTheTrashWasNotRead) {
    Fixture fx;
    // Only paths are produced here; they serve as the link and foreign owner names shown in the
    // detail text.
    const QString link = fx.homePath(".local/share/Trash");
    const QString theirs = fx.homePath(".local/share");
    struct Case {
        QString link;
        QString foreign;
        QString detail;
        bool asksForAccess;
    };
    const QList<Case> cases = {
        {QString(), QString(), "Размер виден с «Полным доступом к диску»", true},
        {link, QString(), Platform::linkedTrashText(displayPath(link)) + u'.', false},
        {QString(), theirs, Platform::foreignTrashText(displayPath(theirs)) + u'.', false},
    };
    for (const Case& c : cases) {
        SmartScanModel model;
        model.setRun([c](const QSet<QString>&, ScanProgress&) {
            SmartScanResult r = sample();
            // The trash info is reset to its defaults before the link or foreign path is set, so
            // the size is shown as a dash.
            r.trash = {};
            r.trash.link = c.link;
            r.trash.foreign = c.foreign;
            return r;
        });
        SmartScanView view(&model, [](Pane) {});
        model.scan();
        ASSERT_TRUE(waitFor([&] { return view.scene() == SmartScanView::Scene::results; }));
        const QStringList texts = sceneTexts(&view);
        EXPECT_TRUE(texts.contains("—")) << texts.join('|').toStdString();
        EXPECT_TRUE(texts.contains(c.detail)) << texts.join('|').toStdString();
        EXPECT_EQ(texts.contains("Дать доступ"), c.asksForAccess) << texts.join('|').toStdString();
        // When access would not help, neither the button nor any text may mention full disk
        // access.
        EXPECT_EQ(texts.join('|').contains("Полный доступ к диску"), c.asksForAccess) << texts.join('|').toStdString();
    }
}

TEST(SmartScanSection, CleaningMovesTheSafeJunkAndCountsOnlyWhatMoved) {
    Fixture fx;
    // The listed sizes below are what the model sums, not the bytes written: the confirmation
    // shows 40960 + 8192 = 49152.
    const QString a = Fixture::writeFile(fx.homePath("Library/Caches/com.example.one/data"), 40000);
    // This path is never written, so moving it fails and it is reported as left in place.
    const QString gone = fx.homePath("Library/Caches/com.example.gone/data");
    const QString kept = Fixture::writeFile(fx.homePath("Downloads/keep.zip"), 10);
    SmartScanModel model;
    model.setRun([=](const QSet<QString>&, ScanProgress&) {
        SmartScanResult r;
        r.cleanup = {{"caches", "Кэши", "", "", true, {{a, 40960}, {gone, 8192}}},
                     {"downloads", "Загрузки", "", "", false, {{kept, 4096}}}};
        r.trash.readable = true;
        return r;
    });
    int diskChanged = 0;
    // Counts disk-change notifications; a finished cleaning should send exactly one.
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, &model,
                     [&] { ++diskChanged; });
    SmartScanView view(&model, [](Pane) {});
    view.resize(1000, 760);
    view.show();
    model.scan();
    ASSERT_TRUE(waitFor([&] { return view.scene() == SmartScanView::Scene::results; }));
    button(&view, "Убрать")->click();
    QMessageBox* box = view.confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Убрать мусор?");
    QStringList titles;
    for (QAbstractButton* b : box->buttons())
        titles << b->text();
    EXPECT_TRUE(titles.contains("Переместить в Корзину · " + formatBytes(49152))) << titles.join('|').toStdString();
    // Return takes the default: the move, which can be undone from the Trash.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &press);
    ASSERT_TRUE(waitFor([&] { return view.scene() == SmartScanView::Scene::done; }));
    // Only the moved file counts: 40960, not the 49152 offered, because the missing file was not
    // moved.
    EXPECT_EQ(model.cleaned(), 40960);
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(kept)) << "downloads are not selected by default";
    EXPECT_EQ(diskChanged, 1);
    ASSERT_TRUE(waitFor([&] { return view.alert() != nullptr; }));
    EXPECT_EQ(view.alert()->text(), "Почти всё готово");
    // The (1) counts the single file that could not be moved.
    EXPECT_EQ(view.alert()->informativeText(), "Часть файлов занята программами и осталась на месте (1).");
    EXPECT_TRUE(sceneTexts(&view).contains(formatBytes(40960)));
    saveShot(view, "smart-done");
    view.alert()->accept();
    // Starting over returns to intro and clears the previous result from the model.
    button(&view, "Новая проверка")->click();
    EXPECT_EQ(view.scene(), SmartScanView::Scene::intro);
    EXPECT_FALSE(model.result().has_value());
}

} // namespace
