/*
 * Exercises the root window and its surroundings. It checks that section models outlive section
 * switches while each switch builds a new screen and retires the old one with deleteLater, which
 * is why many tests flush DeferredDelete events after setPane. It also covers the sidebar's
 * groups, keys and width limits, uninstall requests that arrive through the notifier, and the disk
 * footer, whose figures come from a volume query the tests inject. The remaining tests check how
 * modal pickers and alerts behave when their section is closed under them, and that a removal
 * finishing while another section shows is reported once when that section returns.
 */
#include "Cleanup.h"
#include "DiskMap.h"
#include "Duplicates.h"
#include "EncryptView.h"
#include "Gate.h"
#include "LargeFilesView.h"
#include "LeftoversAndDev.h"
#include "MoreSections.h"
#include "OpenLibrary.h"
#include "PhotosLibraryView.h"
#include "RootView.h"
#include "SmartScanView.h"
#include "TrashView.h"
#include "Shared.h"
#include "Tools.h"
#include "UiWait.h"
#include "Uninstaller.h"
#include "UninstallerView.h"
#include "VesmundApp.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QSplitter>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A reading without a reserve: used is all that is not free.
Platform::Capacity reading(qint64 total, qint64 free) {
    // For example, reading(1000, 400) gives total 1000, free 400, reserve 0 and used 600.
    return {total, free, 0, total - free};
}

// While it lives, it installs the volume query for every DiskFreeView, counts the calls and
// returns whatever figures holds at the time of each call; an empty figures plays a failed query.
struct FakeVolume {
    std::optional<Platform::Capacity> figures;
    int queries = 0;
    FakeVolume() {
        DiskFreeView::setVolumeQuery([this](const QString&) {
            ++queries;
            return figures;
        });
    }
    // Clears the query, because the installed lambda captures this and would otherwise outlive the
    // object.
    ~FakeVolume() { DiskFreeView::setVolumeQuery({}); }
};

} // namespace

TEST(RootViewModels, ModelsLiveAcrossSwitchesWhileScreensAreNew) {
    RootView root;
    root.resize(1180, 760);
    root.show();
    EXPECT_EQ(root.pane(), Pane::smart);
    UninstallerModel* apps = root.appsModel();
    root.setPane(Pane::apps);
    apps->request(QStringLiteral("/Applications/Foo.app"));
    QPointer<QWidget> appsScreen = root.screen();
    root.setPane(Pane::trash);
    // Old screens are deleted later, so only after this flush can the QPointer show that the apps
    // screen is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(appsScreen.isNull());
    root.setPane(Pane::apps);
    // The same model object comes back, still holding the request made before the switch.
    EXPECT_EQ(root.appsModel(), apps);
    EXPECT_EQ(apps->pending(), QStringLiteral("/Applications/Foo.app"));
    EXPECT_NE(root.screen(), nullptr);
}

TEST(RootViewModels, SwitchingBlendsOnlyTheBackground) {
    RootView root;
    root.resize(1180, 760);
    root.show();
    // Nothing blends until the first switch; setPane then starts the background animating towards
    // the new pane's theme.
    EXPECT_FALSE(root.background()->isAnimating());
    root.setPane(Pane::trash);
    EXPECT_TRUE(root.background()->isAnimating());
    EXPECT_EQ(root.background()->theme(), Panes::theme(Pane::trash));
}

TEST(RootViewModels, EverySectionGetsAScreen) {
    RootView root;
    root.resize(1180, 760);
    root.show();
    for (Pane pane : Panes::allCases()) {
        root.setPane(pane);
        ASSERT_NE(root.screen(), nullptr);
        EXPECT_EQ(root.background()->theme(), Panes::theme(pane));
        // Flushing on each pass keeps retired screens from piling up while all sections are
        // visited.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// One clock for the window keeps relative dates fresh: it ticks once a minute while the window is
// shown, stops while it is hidden, and brings the dates up to now as soon as it is shown again.
TEST(RootViewModels, OneClockTicksTheDatesOnceAMinuteWhileShown) {
    int ticks = 0;
    // counter is the context of the connection, so the connection ends when the test returns.
    QObject counter;
    QObject::connect(&RelativeDates::shared(), &RelativeDates::ticked, &counter, [&] { ++ticks; });
    RootView root;
    root.resize(1180, 760);
    // The clock starts only when the window is shown.
    EXPECT_FALSE(root.dateClock()->isActive());
    root.show();
    EXPECT_TRUE(root.dateClock()->isActive());
    EXPECT_EQ(root.dateClock()->interval(), 60 * 1000);
    EXPECT_FALSE(root.dateClock()->isSingleShot());
    // Emitting timeout by hand plays one elapsed minute without waiting.
    QMetaObject::invokeMethod(root.dateClock(), "timeout");
    const int shown = ticks;
    EXPECT_GE(shown, 1);
    root.hide();
    EXPECT_FALSE(root.dateClock()->isActive());
    root.show();
    EXPECT_TRUE(root.dateClock()->isActive());
    // Hiding produced no tick; showing again must produce exactly one more.
    EXPECT_EQ(ticks, shown + 1) << "showing again brings the dates up to now";
}

TEST(RootViewSidebar, EightGroupsAndJournalLast) {
    RootView root;
    QListWidget* list = root.sidebar();
    QStringList headers;
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        // Group headers are the items without flags, so they cannot be selected; the first header
        // has empty text, which gives eight headers and 21 rows.
        if (item->flags() == Qt::NoItemFlags)
            headers << item->text();
        else
            rows << item->text();
    }
    EXPECT_EQ(headers, (QStringList{QString(), "Очистка", "Защита", "Скорость", "Программы", "Файлы",
                                    "Инструменты", "Kalvoro"}));
    EXPECT_EQ(rows.size(), 21);
    EXPECT_EQ(rows.first(), QStringLiteral("Умная проверка"));
    EXPECT_EQ(rows.at(1), QStringLiteral("Здоровье Mac"));
    EXPECT_EQ(rows.last(), QStringLiteral("Журнал"));
    // The item before the last is the last group's header, so the journal stands alone in the last
    // group.
    EXPECT_EQ(list->item(list->count() - 2)->text(), QStringLiteral("Kalvoro"));
    // Clicking a row selects its section.
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == QStringLiteral("Корзина")) list->setCurrentItem(list->item(i));
    EXPECT_EQ(root.pane(), Pane::trash);
}

TEST(RootViewSidebar, ArrowKeysStepOverGroupHeaders) {
    RootView root;
    root.resize(1180, 760);
    root.show();
    root.sidebar()->setFocus();
    auto press = [&](Qt::Key key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(root.sidebar(), &down);
    };
    // From the first row, Down reaches health and the second Down must skip the "Очистка" header
    // to reach cleanup; two Ups lead back to smart.
    press(Qt::Key_Down);
    EXPECT_EQ(root.pane(), Pane::health);
    press(Qt::Key_Down);
    EXPECT_EQ(root.pane(), Pane::cleanup);
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    EXPECT_EQ(root.pane(), Pane::smart);
}

TEST(RootViewSidebar, ColumnStartsAt220AndDragsOnlyBetween210And260) {
    RootView root;
    root.resize(1180, 760);
    root.show();
    // Events are processed so the splitter has laid out before the starting width of 220 is read.
    QCoreApplication::processEvents();
    QWidget* column = root.sidebar()->parentWidget();
    auto* split = root.findChild<QSplitter*>(QStringLiteral("splitView"));
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(column->width(), 220);
    // Requested sizes outside the limits are clamped: asking for 600 gives 260 and asking for 50
    // gives 210.
    split->setSizes({600, 580});
    EXPECT_EQ(column->width(), 260);
    split->setSizes({50, 1130});
    EXPECT_EQ(column->width(), 210);
}

TEST(RootViewRequests, UninstallRequestOpensTheUninstaller) {
    RootView root;
    root.setPane(Pane::map);
    // A payload that is not a string is ignored: the pane stays on the map and nothing is pending.
    VesmundNotifier::postUninstallRequest(QVariant(42));
    EXPECT_EQ(root.pane(), Pane::map);
    EXPECT_FALSE(root.appsModel()->pending().has_value());
    VesmundNotifier::postUninstallRequest(QVariant(QStringLiteral("/Applications/Bar.app")));
    EXPECT_EQ(root.pane(), Pane::apps);
    EXPECT_EQ(root.appsModel()->pending(), QStringLiteral("/Applications/Bar.app"));
}

TEST(DiskFooter, RefreshesWhenShownAndOnDiskChanged) {
    FakeVolume volume;
    volume.figures = reading(1000, 400);
    DiskFreeView view;
    // Nothing is queried before the view is shown, so the total is still zero.
    EXPECT_EQ(view.total(), 0);
    view.show();
    EXPECT_EQ(view.total(), 1000);
    EXPECT_EQ(view.free(), 400);
    volume.figures = reading(1000, 700);
    // A disk-changed notice queries again, and the caption is built from the new free figure and
    // the total.
    VesmundNotifier::postDiskChanged();
    EXPECT_EQ(view.free(), 700);
    EXPECT_EQ(view.caption(),
              QStringLiteral("Свободно ") + formatBytes(700) + QStringLiteral(" из ") + formatBytes(1000));
    // A failed query keeps what was shown.
    volume.figures.reset();
    VesmundNotifier::postDiskChanged();
    EXPECT_EQ(view.total(), 1000);
    EXPECT_EQ(view.free(), 700);
}

TEST(DiskFooter, FirstFailureLeavesZeros) {
    FakeVolume volume;
    DiskFreeView view;
    view.show();
    // Showing makes exactly one query; when it fails, the view keeps its starting zeros.
    EXPECT_EQ(volume.queries, 1);
    EXPECT_EQ(view.total(), 0);
    EXPECT_EQ(view.free(), 0);
}

TEST(DiskFooter, LowSpaceAndFractionRules) {
    // The cases fit "low when free < total / 10": 90 < 100 is low, 100 is not, and a zero total
    // never is.
    EXPECT_TRUE(DiskFreeView::isLow(1000, 90));
    EXPECT_FALSE(DiskFreeView::isLow(1000, 100));
    EXPECT_FALSE(DiskFreeView::isLow(0, 0));
    EXPECT_FALSE(DiskFreeView::isLow(9, 0)); // the tenth is taken with integer division: 9 / 10 = 0
    // A zero sum gives 0 instead of a division by zero; 0.6 is 600 / (600 + 400).
    EXPECT_DOUBLE_EQ(DiskFreeView::fraction(0, 0), 0);
    EXPECT_DOUBLE_EQ(DiskFreeView::fraction(600, 400), 0.6);
}

// A disk keeps part of its free space for the superuser (5 % of an ext4 disk by default): it holds no
// files. The footer's bar shows what is used as df does, out of the room for files, as the disk map's
// volume cards and strip do; the caption tells the disk's whole size and what the user may fill.
TEST(DiskFooter, TheSuperusersReserveIsNoUsedSpace) {
    FakeVolume volume;
    // 57.4 MB, 3.0 MB used, 2.9 MB kept back, 51.5 MB free: as df shows such a disk.
    volume.figures = Platform::Capacity{57'400'000, 51'500'000, 2'900'000, 3'000'000};
    DiskFreeView view;
    view.show();
    EXPECT_EQ(view.total(), 57'400'000);
    EXPECT_EQ(view.free(), 51'500'000);
    // The reserve is left out: 3.0 / (3.0 + 51.5) = 3.0 / 54.5, not 3.0 / 57.4.
    EXPECT_DOUBLE_EQ(view.shownFraction(), 3.0 / 54.5);
    MountedDisk card{"/media/small", "small", 57'400'000, 51'500'000, 3'000'000};
    EXPECT_DOUBLE_EQ(card.usedShare(), view.shownFraction());
    const auto strip = VolumeInfo::make("/media/small", 1'000'000,
                                        VolumeInfo::Facts{"/media/small", "small", 57'400'000, 51'500'000,
                                                          std::nullopt, 2'900'000});
    ASSERT_TRUE(strip);
    // The strip must give the same share, and total minus used must equal the 51.5 MB free, so the
    // strip's total is the 54.5 MB room for files.
    EXPECT_DOUBLE_EQ(double(strip->used) / double(strip->total), view.shownFraction());
    EXPECT_EQ(strip->total - strip->used, view.free());
}

// The modal pickers run a loop of their own. Whatever closes the section meanwhile (a second start
// that asks for the uninstaller switches it; a screen reader can too) takes the dialog with it: the
// picker then answers "cancelled" and nothing of the closed section is touched.
TEST(RootViewModels, ASectionClosedWhileItsPickerIsOpenTakesThePickerAlong) {
    struct Row {
        const char* what;
        // Each row opens its modal with the section as parent and reports whether it answered with
        // something.
        std::function<bool(QWidget*)> open; // true when the picker answered with something
    };
    const std::vector<Row> rows = {
        {"folder picker", [](QWidget* p) { return chooseFolder(p).has_value(); }},
        {"file picker", [](QWidget* p) { return !chooseItems(true, true, false, {}, p).isEmpty(); }},
        {"disk access note", [](QWidget* p) { openFullDiskAccessSettings(p); return false; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto* section = new QWidget;
        section->show();
        QPointer<QWidget> dialog;
        // A zero-delay timer fires inside the picker's own loop; it grabs the modal dialog and
        // retires the section that parents it.
        QTimer::singleShot(0, section, [&] {
            dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            section->deleteLater();
        });
        // Every row must answer "nothing": the pickers because they are cancelled, the note
        // because its lambda always returns false.
        EXPECT_FALSE(row.open(section));
        // The dialog was the section's child, so it must be gone along with the section.
        EXPECT_TRUE(dialog.isNull());
    }
}

// The folder picker runs alerts of its own inside its loop (a typed folder that does not exist), made
// on the stack as its children. A screen reader can switch sections under such an alert: the section
// goes, the picker and its alert must not go with it while their loops run.
TEST(RootViewModels, ASectionClosedUnderThePickersOwnAlertLeavesThePickerWhole) {
    QWidget window;
    // The section is a child of a separate window, so retiring it leaves a window on screen.
    auto* section = new QWidget(&window);
    window.resize(800, 600);
    window.show();
    QPointer<QWidget> sectionWatch = section;
    bool alertSeen = false;
    // The poll runs every 5 ms inside whichever nested loop is active: it types a missing folder
    // into the picker and accepts, then meets the picker's alert.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* picker = qobject_cast<QFileDialog*>(modal)) {
            if (auto* edit = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                edit->setText(QStringLiteral("no-such-folder-here"));
            // The accept is queued so it runs after this slot returns rather than inside it.
            QMetaObject::invokeMethod(picker, "accept", Qt::QueuedConnection);
        } else if (auto* alert = qobject_cast<QMessageBox*>(modal)) {
            if (!alertSeen) {
                alertSeen = true;
                section->deleteLater(); // as the root view retires a section, inside the alert's loop
            } else if (sectionWatch.isNull()) {
                alert->reject();
            }
        }
    });
    poll.start();
    // With the folder missing and the alert rejected, the picker must come back with no value.
    EXPECT_FALSE(chooseFolder(section).has_value());
    poll.stop();
    EXPECT_TRUE(alertSeen);
    EXPECT_TRUE(sectionWatch.isNull());
}

// As a person meets it: the disk map's folder picker is open when the uninstaller is asked for.
TEST(RootViewModels, SwitchingSectionsUnderAnOpenFolderPickerIsNoCrash) {
    RootView root;
    root.resize(1180, 760);
    root.show();
    root.setPane(Pane::map);
    QPushButton* pick = nullptr;
    // The map screen's "Выбрать папку…" button opens the folder picker.
    for (QPushButton* b : root.screen()->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Выбрать папку…")) pick = b;
    ASSERT_NE(pick, nullptr);
    QPointer<QWidget> mapScreen = root.screen();
    // This runs inside the picker's loop, asserts that a modal is open, and switches to the
    // uninstaller under it.
    QTimer::singleShot(0, &root, [&] {
        ASSERT_NE(QApplication::activeModalWidget(), nullptr);
        root.setPane(Pane::apps);
    });
    pick->click();
    // Once the picker's loop has returned, the flush must remove the map screen while the pane
    // stays on the uninstaller.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(mapScreen.isNull());
    EXPECT_EQ(root.pane(), Pane::apps);
}

// A section's alert goes where every alert goes, centred on the window, also when its message came
// while another section was showing and the section is only now being built. Closing the section
// takes the alert along.
TEST(RootViewModels, ASectionsAlertIsCentredOnTheWindowWhenItsSectionComesBack) {
    struct Row {
        const char* what;
        bool awayWhileItFails; // the failure comes while another section shows
    };
    const std::vector<Row> rows = {
        {"failure while the section shows", false},
        {"failure while another section shows", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RootView root;
        root.resize(760, 560);
        root.show();
        // Depending on the row, the failure comes either with the encrypt section showing or while
        // archives shows.
        root.setPane(row.awayWhileItFails ? Pane::archives : Pane::encrypt);
        // No such file: reading its header fails at once.
        root.encryptModel()->pick(QDir::current().filePath(QStringLiteral("no-such-file.vesmund")));
        // The file does not exist, so the error is set before pick returns.
        ASSERT_TRUE(root.encryptModel()->error().has_value());
        if (row.awayWhileItFails) root.setPane(Pane::encrypt);
        QPointer<QMessageBox> alert;
        // The section's alert is taken to be the only visible message box among the window's
        // children.
        for (QMessageBox* b : root.findChildren<QMessageBox*>())
            if (b->isVisible()) alert = b;
        ASSERT_NE(alert, nullptr);
        const QPoint windowCentre = root.mapToGlobal(root.rect().center());
        const QPoint alertCentre = alert->mapToGlobal(alert->rect().center());
        // A 2-pixel tolerance allows for rounding when centring odd sizes.
        EXPECT_LE(std::abs(alertCentre.x() - windowCentre.x()), 2) << alertCentre.x() << " " << windowCentre.x();
        EXPECT_LE(std::abs(alertCentre.y() - windowCentre.y()), 2) << alertCentre.y() << " " << windowCentre.y();

        // Switching away and flushing deferred deletes must destroy the alert together with its
        // section.
        root.setPane(Pane::archives);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alert.isNull());
        root.encryptModel()->clearError();
    }
}

// A removal that ends while the user looks at another section still tells its outcome: the section's
// alert shows once the section is opened again (the disk map's failure of one item or of the basket,
// the uninstaller's report, the junk, large-file, smart-scan, duplicate, leftover, build-folder and
// Mail-attachment moves, the Trash's emptying, the Photos library's deletion). Only once: the next
// visit shows nothing more.
TEST(RootViewModels, ARemovalThatEndsWhileAnotherSectionShowsIsToldOnComingBack) {
    // Each road drives one section's removal up to the point where its outcome is still pending.
    enum class Road { mapItem, mapBasket, uninstaller, junk, large, smart, trash, copies, photos, leftovers, dev, mail };
    struct Row {
        const char* what;
        Road road;
        Pane pane;
        QString title;
        QString text;
    };
    const std::vector<Row> rows = {
        {"one item of the map", Road::mapItem, Pane::map, "Не получилось", "big.iso: файла уже нет на месте"},
        {"the basket", Road::mapBasket, Pane::map, "Не получилось", "big.iso: файла уже нет на месте"},
        {"an application", Road::uninstaller, Pane::apps, "Удаление",
         "Не удалось удалить «Editor».\n\nEditor.app: файла уже нет на месте"},
        {"the junk", Road::junk, Pane::cleanup, "Очистка", "cache.db: файла уже нет на месте"},
        {"large files", Road::large, Pane::large, "Не всё получилось", "big.iso: файла уже нет на месте"},
        {"the smart scan's junk", Road::smart, Pane::smart, "Почти всё готово",
         "Часть файлов занята программами и осталась на месте (1)."},
        {"the Trash", Road::trash, Pane::trash, "Не получилось", "Корзину очистить не удалось"},
        // Nothing moved: no "Готово".
        {"identical files", Road::copies, Pane::duplicates, "Не получилось",
         "Не удалось переместить:\ncopy.bin: файла уже нет на месте"},
        {"the Photos library", Road::photos, Pane::photos, "Фото",
         "«Фото» не удалили снимки: copy.jpg: файла уже нет на месте"},
        {"leftovers", Road::leftovers, Pane::orphans, "Остатки", "Editor.plist: файла уже нет на месте"},
        {"build folders", Road::dev, Pane::dev, "Проекты", "node_modules: файла уже нет на месте"},
        {"Mail attachments", Road::mail, Pane::mail, "Вложения", "report.pdf: файла уже нет на месте"},
    };
    // Clicks the first button whose text starts with start and fails when there is none; the
    // ASSERT and FAIL only leave the lambda.
    const auto press = [](QMessageBox* box, const QString& start) {
        ASSERT_TRUE(box);
        for (QAbstractButton* b : box->buttons())
            if (b->text().startsWith(start)) {
                b->click();
                return;
            }
        FAIL() << "no button " << start.toStdString();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RootView root;
        root.resize(1180, 760);
        root.show();
        // hold stores the completion here without calling it, so the removal stays unfinished
        // until the test answers it after switching away.
        std::function<void(const Trash::Result&)> pending;
        const auto hold = [&](const QStringList&, const QList<QStringList>&, QObject*,
                              std::function<void(const Trash::Result&)> done) { pending = std::move(done); };
        QString gone;
        // The Trash road has no held callback; instead its empty function blocks on this gate
        // until release.
        auto emptyGate = std::make_shared<Gate>();
        // The junk and smart-scan roads share one caches category holding a single
        // default-selected item, cache.db.
        if (row.road == Road::junk || row.road == Road::smart) {
            CleanupCategory caches;
            caches.id = "caches";
            caches.title = "Кэши";
            caches.selectedByDefault = true;
            caches.items = {CleanupItem("/home/u/Library/Caches/cache.db", 4096)};
            if (row.road == Road::junk) {
                CleanupModel* m = root.cleanModel();
                m->setScanFunction([caches](const QString&, const QSet<QString>&, ScanProgress&) {
                    return QList<CleanupCategory>{caches};
                });
                m->setMoveFunction(hold);
                root.setPane(Pane::cleanup);
                m->scan();
                ASSERT_TRUE(waitFor([&] { return !m->scanning() && !m->categories().isEmpty(); }));
                auto* view = qobject_cast<CleanupView*>(root.screen());
                ASSERT_TRUE(view);
                view->askToClean();
                press(view->confirmDialog(), "Переместить");
            } else {
                SmartScanModel* m = root.smartModel();
                m->setRun([caches](const QSet<QString>&, ScanProgress&) {
                    SmartScanResult r;
                    r.cleanup = {caches};
                    return r;
                });
                m->setMoveFunction(hold);
                root.setPane(Pane::smart);
                m->scan();
                ASSERT_TRUE(waitFor([&] { return m->result().has_value() && !m->scanning(); }));
                auto* view = qobject_cast<SmartScanView*>(root.screen());
                ASSERT_TRUE(view);
                view->askToClean();
                press(view->confirmation(), "Переместить");
            }
            gone = "cache.db";
        } else if (row.road == Road::large) {
            LargeFilesModel* m = root.largeModel();
            m->setSearch([](const QString&, qint64, ScanProgress&) {
                return QList<LargeFile>{{"/home/u/big.iso", 60'000'000, std::nullopt, std::nullopt}};
            });
            m->setMoveFunction(hold);
            root.setPane(Pane::large);
            m->scan();
            ASSERT_TRUE(waitFor([&] { return !m->scanning() && !m->files().isEmpty(); }));
            // The file is ticked so the confirmation covers it.
            m->setTicked("/home/u/big.iso", true);
            auto* view = qobject_cast<LargeFilesView*>(root.screen());
            ASSERT_TRUE(view);
            view->askToTrash();
            press(view->confirmation(), "Переместить");
            gone = "big.iso";
        } else if (row.road == Road::copies) {
            DuplicatesModel* m = root.dupModel();
            m->setSearch([](DupMode, const QString&, qint64, ScanProgress&) {
                DuplicateGroup g;
                g.id = "copies";
                g.size = 4096;
                g.files = {{"/home/u/orig.bin", std::nullopt, 4096}, {"/home/u/copy.bin", std::nullopt, 4096}};
                return QList<DuplicateGroup>{g};
            });
            m->setMoveFunction(hold);
            root.setPane(Pane::duplicates);
            m->scan();
            ASSERT_TRUE(waitFor([&] { return !m->scanning() && !m->groups().isEmpty(); }));
            auto* view = qobject_cast<DuplicatesView*>(root.screen());
            ASSERT_TRUE(view);
            view->askToTrash();
            press(view->confirmation(), "Переместить");
            gone = "copy.bin";
        } else if (row.road == Road::photos) {
            PhotosLibraryModel* m = root.photosModel();
            m->setLibrary(std::make_shared<OpenLibrary>());
            m->setSearch([](ScanProgress&, Platform::PhotoLibrary&) {
                LibraryGroup g;
                g.assets = {{"orig.jpg", std::nullopt, 64, 64, "orig.jpg", 200},
                            {"copy.jpg", std::nullopt, 64, 64, "copy.jpg", 100}};
                return QList<LibraryGroup>{g};
            });
            m->setMoveFunction(hold);
            root.setPane(Pane::photos);
            m->scan();
            ASSERT_TRUE(waitFor([&] { return !m->busy() && !m->groups().isEmpty(); }));
            auto* view = qobject_cast<PhotosLibraryView*>(root.screen());
            ASSERT_TRUE(view);
            // The photos view deletes without a confirmation step; the outcome is expected to name
            // copy.jpg.
            view->deleteSelected();
            gone = "copy.jpg";
        } else if (row.road == Road::leftovers || row.road == Road::dev) {
            // One item found in the home folder, ticked and moved.
            const auto moveFound = [&](auto* m, auto item, Pane pane, auto* viewType) {
                using Item = decltype(item);
                using View = std::remove_pointer_t<decltype(viewType)>;
                m->setSearch([item](const QString&, ScanProgress&) { return QList<Item>{item}; });
                m->setMoveFunction(hold);
                root.setPane(pane);
                m->scan();
                ASSERT_TRUE(waitFor([&] { return !m->scanning() && !m->items().isEmpty(); }));
                m->setTicked(item.url, true);
                auto* view = qobject_cast<View*>(root.screen());
                ASSERT_TRUE(view);
                view->askToClean();
                press(view->confirmation(), "Переместить");
                // gone is the last path part: "/home/u/site/node_modules" gives "node_modules".
                gone = item.url.section(u'/', -1);
            };
            if (row.road == Road::leftovers)
                moveFound(root.orphansModel(),
                          OrphanItem{"/home/u/Library/Preferences/Editor.plist", "Editor", "Настройки", 4096},
                          Pane::orphans, static_cast<OrphansView*>(nullptr));
            else
                moveFound(root.devModel(),
                          DevArtifact{"/home/u/site/node_modules", "site", "Зависимости Node.js", 4096,
                                      std::nullopt, true},
                          Pane::dev, static_cast<DevView*>(nullptr));
        } else if (row.road == Road::mail) {
            MailModel* m = root.mailModel();
            m->setSearch([](const QString&, ScanProgress&) {
                MailAttachments::Result r;
                r.downloads = {CleanupItem("/home/u/Library/Mail Downloads/report.pdf", 4096)};
                r.readable = true;
                return r;
            });
            m->setMoveFunction(hold);
            root.setPane(Pane::mail);
            m->scan();
            ASSERT_TRUE(waitFor([&] { return !m->scanning() && m->result().has_value(); }));
            auto* view = qobject_cast<MailView*>(root.screen());
            ASSERT_TRUE(view);
            view->askToClean();
            press(view->confirmDialog(), "Переместить");
            gone = "report.pdf";
        } else if (row.road == Road::trash) {
            TrashModel* m = root.trashModel();
            // One item of 4096 bytes leaves something to empty; the empty function waits on the
            // gate and then returns a failure message.
            m->setMeasure([] { return TrashBins::Info{4096, 1, true}; });
            m->setEmpty([emptyGate]() -> std::optional<QString> {
                emptyGate->wait();
                return QStringLiteral("Корзину очистить не удалось");
            });
            root.setPane(Pane::trash);
            auto* view = qobject_cast<TrashView*>(root.screen());
            ASSERT_TRUE(view);
            view->askToEmpty();
            press(view->confirmation(), "Очистить навсегда");
            // The test checks that emptying is under way before it switches away.
            ASSERT_TRUE(m->emptying());
        } else if (row.road == Road::uninstaller) {
            UninstallerModel* m = root.appsModel();
            InstalledApp editor;
            editor.url = "/Applications/Editor.app";
            editor.name = "Editor";
            editor.bundleID = "com.example.editor";
            editor.size = 100;
            // The uninstaller's other lookups are replaced too: one app, an empty registry, no
            // leftovers, no copies and nothing running.
            m->setListFunction([editor](const QString&, ScanProgress&) { return QList<InstalledApp>{editor}; });
            m->setRegistryFunction([] { return UninstallerModel::Registry(); });
            m->setLeftoversFunction([](const InstalledApp&, const QSet<QString>&, const QString&,
                                       const QList<InstalledApp>&, const UninstallerModel::Registry&,
                                       ScanProgress&) { return QList<AppLeftover>(); });
            m->setCopiesFunction([](const InstalledApp&, const QList<InstalledApp>&,
                                    const UninstallerModel::Registry&) { return QStringList(); });
            m->setRunningFunction([] { return QSet<QString>(); });
            m->setMoveFunction(hold);
            root.setPane(Pane::apps);
            m->load();
            ASSERT_TRUE(waitFor([&] { return m->loaded(); }));
            m->choose(editor.url);
            // Events are processed so the choice reaches the view before its remove button is
            // clicked.
            QCoreApplication::processEvents();
            auto* view = qobject_cast<UninstallerView*>(root.screen());
            ASSERT_TRUE(view);
            view->removeButton()->click();
            ASSERT_TRUE(view->confirmation());
            for (QAbstractButton* b : view->confirmation()->buttons())
                if (b->text().startsWith("Удалить")) b->click();
            gone = "Editor.app";
        } else {
            DiskMapModel* m = root.mapModel();
            // A one-level tree: home with a single 5,000,000-byte child, big.iso, linked in both
            // directions; the volume query always fails.
            auto top = std::make_shared<FileNode>("home", "/home/u", true, false, 5'000'000, 1);
            auto big = std::make_shared<FileNode>("big.iso", "/home/u/big.iso", false, false, 5'000'000, 1);
            big->parent = top;
            top->children.push_back(big);
            m->setScanner([top](const QString&, qint64, ScanProgress&) { return top; });
            m->setVolumeQuery([](const QString&, qint64) { return std::nullopt; });
            m->setMoveFunction(hold);
            root.setPane(Pane::map);
            m->scan("/home/u");
            ASSERT_TRUE(waitFor([&] { return m->root() == top; }));
            auto* view = qobject_cast<DiskMapView*>(root.screen());
            ASSERT_TRUE(view);
            QMessageBox* box = nullptr;
            // mapItem goes through the per-item dialog; mapBasket collects the file first and goes
            // through the basket dialog.
            if (row.road == Road::mapItem) {
                view->askToTrash(big);
                box = view->trashDialog();
            } else {
                m->collect(big);
                view->askToTrashCollected();
                box = view->basketDialog();
            }
            ASSERT_TRUE(box);
            for (QAbstractButton* b : box->buttons())
                if (b->text().startsWith("Переместить")) b->click();
            gone = "big.iso";
        }
        QCoreApplication::processEvents();
        // elsewhere is always a different section: trash, or journal when the Trash itself is
        // under test.
        const Pane elsewhere = row.pane == Pane::trash ? Pane::journal : Pane::trash;
        root.setPane(elsewhere);
        // The flush makes sure the section's screen is destroyed before the outcome arrives.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (row.road == Road::trash) {
            emptyGate->release();
            ASSERT_TRUE(waitFor([&] { return !root.trashModel()->emptying(); }));
        } else {
            ASSERT_TRUE(pending);
            Trash::Result result;
            // The outcome reports one error naming the file, for example "big.iso: файла уже нет
            // на месте".
            result.errors << gone + ": файла уже нет на месте";
            pending(result);
        }
        QCoreApplication::processEvents();
        // Coming back builds a new screen, and that screen must show exactly one alert with the
        // row's title and text.
        root.setPane(row.pane);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QStringList shown;
        for (QMessageBox* b : root.findChildren<QMessageBox*>())
            if (b->isVisible()) shown << b->text() + " / " + b->informativeText();
        ASSERT_EQ(shown.size(), 1) << shown.join(" | ").toStdString();
        EXPECT_TRUE(shown[0].startsWith(row.title + " / ")) << shown[0].toStdString();
        EXPECT_TRUE(shown[0].endsWith(row.text)) << shown[0].toStdString();
        for (QMessageBox* b : root.findChildren<QMessageBox*>())
            if (b->isVisible()) b->accept();
        QCoreApplication::processEvents();

        // Told once.
        root.setPane(elsewhere);
        root.setPane(row.pane);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        for (QMessageBox* b : root.findChildren<QMessageBox*>())
            EXPECT_FALSE(b->isVisible()) << b->text().toStdString();
    }
}
