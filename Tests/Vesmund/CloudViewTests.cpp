/*
 * Drives the cloud section's model and view through whole user flows. Each test gives CloudModel a
 * scripted scan and a scripted measurement of the local Yandex.Disk folder, pumps events until the
 * model's background work has published, then checks scenes, texts, the selection and what
 * eviction left on disk. A scan can block on a Gate, so a test can look at the scanning scene or
 * race two scans against each other. Screen puts the view on the themed background the window
 * uses, and save writes screenshots of key scenes. The fixture clears the remembered tab and
 * installs its own secret store around every test.
 */
#include "ActionLog.h"
#include "CloudView.h"
#include "Fixture.h"
#include "Gate.h"
#include "LayoutCheck.h"
#include "Platform/CloudAttributes.h"
#include "Platform/SecretStore.h"
#include "Shared.h"
#include "Shots.h"
#include "ScrollRows.h"
#include "UiWait.h"
#include "VesmundApp.h"
#include "YandexPanel.h"
#include "YandexView.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QVBoxLayout>
#include <gtest/gtest.h>

// gtest finds PrintTo by argument-dependent lookup, so it has to sit in QString's namespace;
// failed QString comparisons then print quoted text instead of raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

using Platform::XattrCloudAttributes;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// A total of 0 means "as many as the local copies": two local files with total 0 give totalFiles
// 2, while total 10 is kept as 10.
CloudDrive drive(const QString& name, const QString& root, QList<CloudFile> local, int total = 0,
                 int pending = 0, bool detached = false) {
    CloudDrive d;
    d.name = name;
    d.root = root;
    d.local = std::move(local);
    d.totalFiles = total ? total : int(d.local.size());
    d.pendingUpload = pending;
    d.detached = detached;
    return d;
}

// Reports 42 files and 5,000,000 bytes before blocking on the gate, so a held scan already shows
// those figures. The EXPECT checks that the model asks only for copies of at least 1 MiB. The
// drives are captured by copy, so the lambda still holds them when the model calls it later.
CloudModel::Scan returning(QList<CloudDrive> drives, std::shared_ptr<Gate> gate = nullptr) {
    return [drives, gate](const QString&, qint64 minSize, ScanProgress& p) {
        EXPECT_EQ(minSize, 1048576);
        p.add(42, 5'000'000);
        if (gate) gate->wait();
        return drives;
    };
}

// With no local Yandex.Disk folder found, the results show no Yandex card, which keeps the other
// checks about the cloud drives alone.
CloudModel::Measure noLocalFolder() {
    return [](const QString&, ScanProgress&) { return std::optional<YandexDiskLocal::Info>(); };
}

// The ASSERT inside this void helper returns only from the helper, so a timed-out scan does not
// stop the calling test by itself.
void scanAndWait(CloudModel& model) {
    model.scan();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
}

// Writes the file and sets the three provider marks a cloud copy carries. Passing "0" as uploaded
// makes a copy whose changes are not yet uploaded, and eviction refuses such a copy.
QString cloudFile(const QString& path, qint64 size, const QByteArray& uploaded = "1") {
    Fixture::writeFile(path, size);
    XattrCloudAttributes::setMark(path, XattrCloudAttributes::ubiquitousName, "1");
    XattrCloudAttributes::setMark(path, XattrCloudAttributes::uploadedName, uploaded);
    XattrCloudAttributes::setMark(path, XattrCloudAttributes::statusName, "current");
    return path;
}

// Widgets already shown keep their size. Deferred deletes are flushed first so that widgets
// scheduled for deletion do not appear in the shot.
void save(QWidget& w, const char* name) {
    if (!w.isVisible()) {
        w.resize(1000, 700);
        w.show();
    }
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    saveShot(w, QStringLiteral("cloud-") + QString::fromLatin1(name), 0);
}

// The section on the themed background, as the window shows it.
struct Screen {
    // The view fills the background with no margins. It is shown and settled before the
    // constructor returns, so tests read a laid-out screen.
    explicit Screen(CloudModel* model) : background(Panes::theme(Pane::cloud)) {
        auto* l = new QVBoxLayout(&background);
        l->setContentsMargins(0, 0, 0, 0);
        Look::setTextColor(&background, Qt::white);
        view = new CloudView(model, &background);
        l->addWidget(view);
        background.resize(1000, 720);
        background.show();
        settle();
    }
    // The view is a child of background, so Qt deletes it along with the background when a Screen
    // goes out of scope.
    SceneBackground background;
    CloudView* view;
};

class CloudViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A tab remembered by an earlier test would change which tab the view opens with.
        QSettings().remove(QStringLiteral("cloudTab"));
        // The Yandex.Disk tab never reaches the user's keyring from here.
        Platform::SecretStore::setCurrent(&secrets);
    }
    void TearDown() override {
        QSettings().remove(QStringLiteral("cloudTab"));
        // Unsets the store before the secrets member is destroyed, so nothing keeps a pointer to
        // it.
        Platform::SecretStore::setCurrent(nullptr);
    }
    Fixture fx;
    Platform::MemorySecretStore secrets;
};

} // namespace

TEST_F(CloudViewTest, IntroScanningResultsAsAPersonSeesThem) {
    CloudModel model;
    auto gate = std::make_shared<Gate>();
    // The drive reports 10 files in the cloud, 2 local copies and 2 pending uploads; these three
    // figures are what the card's subtitle repeats.
    model.setScan(returning(
        {drive("iCloud Drive", fx.homePath("i"),
               {{fx.homePath("i/a.mov"), 3 * MiB, {}}, {fx.homePath("i/b.pdf"), 2 * MiB, {}}}, 10, 2)},
        gate));
    model.setMeasure(noLocalFolder());
    Screen screen(&model);
    CloudLocalTab* tab = screen.view->localTab();
    EXPECT_EQ(screen.view->tab(), 0);
    ASSERT_EQ(tab->scene(), CloudLocalTab::Scene::intro);
    save(screen.background, "intro");
    auto* start = tab->current()->findChild<BigRoundButton*>();
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->accessibleName(), "Посмотреть");
    start->click();
    ASSERT_EQ(tab->scene(), CloudLocalTab::Scene::scanning);
    // 42 is the count the scan reports before waiting on the gate, so the counters can be checked
    // while the scan is held.
    ASSERT_TRUE(waitFor([&] { return model.files() == 42; }));
    settle();
    EXPECT_EQ(tab->scanningScene()->phaseText(), "Смотрю облака…");
    EXPECT_EQ(tab->scanningScene()->counterText(), ScanningScene::counterLine(42, 5'000'000));
    save(screen.background, "scanning");
    gate->release();
    ASSERT_TRUE(waitFor([&] { return tab->scene() == CloudLocalTab::Scene::results; }));
    settle();
    // The two copies add up to 3 + 2 = 5 MiB over 2 files.
    EXPECT_EQ(tab->subtitle(), "Скачанные копии: " + formatBytes(5 * MiB) + " в 2 файлах от 1 МБ");
    ASSERT_EQ(tab->cards().size(), 1);
    DriveCard* card = tab->cards()[0];
    EXPECT_EQ(card->subtitle(), "10 файлов в облаке · 2 скачано · 2 ещё загружаются — их не трогаем");
    // Nothing is selected after a scan, so the remove button stays disabled.
    EXPECT_FALSE(tab->bottomBar()->button()->isEnabled());
    card->expandButton()->click();
    settle();
    ASSERT_EQ(card->rowCount(), 2);
    // Row 1 is b.pdf, the 2 MiB copy, so the bar shows exactly its size.
    card->rowCheckBox(1)->click();
    EXPECT_EQ(model.selected(), QSet<QString>({fx.homePath("i/b.pdf")}));
    EXPECT_TRUE(tab->bottomBar()->button()->isEnabled());
    EXPECT_EQ(tab->bottomBar()->sizeText(), formatBytes(2 * MiB));
    save(screen.background, "results");
}

TEST_F(CloudViewTest, NothingFoundShowsAnEmptyListAndADisabledBar) {
    CloudModel model;
    model.setScan(returning({}));
    model.setMeasure(noLocalFolder());
    Screen screen(&model);
    scanAndWait(model);
    settle();
    CloudLocalTab* tab = screen.view->localTab();
    ASSERT_EQ(tab->scene(), CloudLocalTab::Scene::results);
    // An empty scan still reaches the results scene, with zero bytes in zero files.
    EXPECT_EQ(tab->subtitle(), "Скачанные копии: " + formatBytes(0) + " в 0 файлах от 1 МБ");
    EXPECT_TRUE(tab->cards().isEmpty());
    EXPECT_EQ(tab->yandexCard(), nullptr);
    EXPECT_FALSE(tab->bottomBar()->button()->isEnabled());
}

TEST_F(CloudViewTest, NotOpenedForAMonthTicksOldAndUndatedCopiesOnly) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A copy whose name is not UTF-8 is listed, but every eviction refuses it: it is never ticked for
    // the user.
    QList<CloudFile> files = {{"/c/old", 5, now.addDays(-31)},
                              {"/c/undated", 4, std::nullopt},
                              {"/c/recent", 3, now.addDays(-29)},
                              {QStringLiteral("/c/caf\uFFFD.bin"), 2, std::nullopt}};
    // Only the last 50 of these are 60 days old; the first 300 are dated now.
    for (int i = 0; i < 350; ++i)
        files.push_back({QStringLiteral("/c/many-%1").arg(i), 1, i >= 300 ? now.addDays(-60) : now});
    CloudModel model;
    model.setScan(returning({drive("Dropbox", "/c", files)}));
    model.setMeasure(noLocalFolder());
    Screen screen(&model);
    scanAndWait(model);
    settle();
    // recent is ticked first. The expected set leaves it out, which shows the button replaces the
    // selection rather than adding to it.
    model.setTicked("/c/recent", true);
    CloudLocalTab* tab = screen.view->localTab();
    tab->oldButton()->click();
    QSet<QString> expected = {"/c/old", "/c/undated"};
    for (int i = 300; i < 350; ++i)
        expected.insert(QStringLiteral("/c/many-%1").arg(i));
    EXPECT_EQ(model.selected(), expected);
    // 52 = old + undated + the 50 old "many" copies. The non-UTF-8 copy is never ticked.
    EXPECT_EQ(tab->bottomBar()->countText(), BottomBar(0, 52, false, "x", {}).countText());
    DriveCard* card = tab->cards()[0];
    card->setExpanded(true);
    settle();
    // The drive holds 354 copies, yet the card lists only 300 rows.
    EXPECT_EQ(card->rowCount(), 300);
    // Rows follow size in descending order: old 5, undated 4, recent 3, then the non-UTF-8 copy at
    // 2.
    EXPECT_TRUE(card->rowCheckBox(0)->isChecked());  // old, the largest
    EXPECT_FALSE(card->rowCheckBox(2)->isChecked()); // recent
    EXPECT_FALSE(card->rowCheckBox(3)->isChecked()); // not UTF-8
}

// A card of hundreds of copies opens without making every row: rows come as the list scrolls near
// them, ticked as the selection stands when they come, and the list's range stays as it was.
TEST_F(CloudViewTest, ACardOfHundredsOfCopiesMakesItsRowsAsTheListScrolls) {
    QList<CloudFile> files;
    for (int i = 0; i < 290; ++i)
        files.push_back({QStringLiteral("/c/file-%1.dat").arg(i), 3 * MiB - i, std::nullopt});
    CloudModel model;
    model.setScan(returning({drive("Google Drive", "/c", files)}));
    model.setMeasure(noLocalFolder());
    Screen screen(&model);
    scanAndWait(model);
    settle();
    DriveCard* card = screen.view->localTab()->cards().value(0);
    ASSERT_NE(card, nullptr);
    card->expandButton()->click();
    settle();
    // Counts the checkboxes that actually exist, which tells how many rows have been made, not how
    // many are listed.
    const auto made = [&] { return card->findChildren<QCheckBox*>().size(); };
    EXPECT_GE(made(), 2);
    // Fewer than 60 made rows out of 290 shows that expanding the card did not build every row.
    EXPECT_LT(made(), 60);
    EXPECT_EQ(card->rowCount(), 290);
    // Ticking a copy whose row does not exist yet checks that the row shows the selection as it
    // stands when it is made.
    model.setTicked(QStringLiteral("/c/file-280.dat"), true);
    ASSERT_TRUE(scrollToTheEndKeepingTheRange(enclosingScrollArea(card)));
    ASSERT_EQ(made(), 290);
    for (int i = 0; i < 290; ++i) {
        EXPECT_EQ(card->rowCheckBox(i)->accessibleName(), QStringLiteral("file-%1.dat").arg(i));
        EXPECT_EQ(card->rowCheckBox(i)->isChecked(), i == 280) << i;
    }
}

TEST_F(CloudViewTest, EvictingThroughTheDialogFreesOnlyWhatWasEvicted) {
    // Eviction checks the provider marks, so without user extended attributes on the home volume
    // this test cannot run.
    if (!XattrCloudAttributes().supported(fx.home())) GTEST_SKIP() << "no user extended attributes here";
    const QString root = fx.homePath("Library/Mobile Documents/com~apple~CloudDocs");
    const QString a = cloudFile(root + "/a.bin", 2 * MiB);
    // b is marked as not uploaded, so eviction must refuse it.
    const QString b = cloudFile(root + "/b.bin", 2 * MiB, "0");
    const QString c = cloudFile(root + "/c.bin", 3 * MiB);
    const QList<CloudFile> local = {
        {c, Fixture::blocksOf(c), {}}, {a, Fixture::blocksOf(a), {}}, {b, Fixture::blocksOf(b), {}}};
    CloudModel model;
    model.setScan(returning({drive("iCloud Drive", root, local)}));
    model.setMeasure(noLocalFolder());
    Screen screen(&model);
    scanAndWait(model);
    settle();
    model.setSelected({a, b, c});
    int diskChanged = 0;
    // Using the counter as context ties the connection to its lifetime, so the lambda that
    // captures locals is disconnected when the test ends.
    QObject counter;
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, &counter,
                     [&] { ++diskChanged; });
    CloudLocalTab* tab = screen.view->localTab();
    tab->bottomBar()->button()->click();
    ASSERT_TRUE(waitFor([&] { return tab->confirmation() && tab->confirmation()->isVisible(); }));
    QMessageBox* box = tab->confirmation();
    EXPECT_EQ(box->text(), "Убрать копии с Mac?");
    QStringList buttons;
    for (QAbstractButton* bt : box->buttons())
        buttons << bt->text();
    // The confirm button names the size of the selection.
    EXPECT_TRUE(buttons.contains("Убрать · " + formatBytes(model.selectedSize())));
    EXPECT_TRUE(buttons.contains("Отменить"));
    for (QAbstractButton* bt : box->buttons())
        if (bt->text() == "Отменить") bt->click();
    settle();
    EXPECT_EQ(tab->scene(), CloudLocalTab::Scene::results); // cancelling does nothing
    EXPECT_EQ(diskChanged, 0);

    tab->bottomBar()->button()->click();
    ASSERT_TRUE(waitFor([&] { return tab->confirmation() && tab->confirmation()->isVisible(); }));
    // The scene then reaching done shows that Return triggers the remove button, not cancel.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(tab->confirmation(), &press);
    ASSERT_TRUE(waitFor([&] { return tab->scene() == CloudLocalTab::Scene::done; }));
    // Only c and a count as freed, since b was refused; one disk-changed signal follows the single
    // eviction.
    EXPECT_EQ(*model.freed(), local[0].size + local[1].size); // c and a; b was refused
    EXPECT_EQ(diskChanged, 1);
    ASSERT_TRUE(waitFor([&] { return tab->noteAlert() && tab->noteAlert()->isVisible(); }));
    // The reason may sit in either text or informativeText, so the check accepts whichever one
    // holds it.
    EXPECT_EQ(tab->noteAlert()->informativeText().isEmpty() ? tab->noteAlert()->text()
                                                            : tab->noteAlert()->informativeText(),
              "b.bin: изменения ещё не загружены в облако");
    // The refused copy stays selected and stays the drive's only local copy, while the evicted
    // ones leave the list.
    EXPECT_EQ(model.selected(), QSet<QString>({b}));
    ASSERT_EQ(model.drives()[0].local.size(), 1);
    EXPECT_EQ(model.drives()[0].local[0].url, b);
    save(screen.background, "done");
    tab->noteAlert()->accept();
    settle();
    // Accepting the alert clears the stored note.
    EXPECT_FALSE(tab->note().has_value());
}

TEST_F(CloudViewTest, AtMostFiveProblemLines) {
    const QString root = fx.homePath("Downloads");
    QList<CloudFile> local;
    for (int i = 0; i < 7; ++i)
        local.push_back({Fixture::writeFile(root + QStringLiteral("/f%1.bin").arg(i), 10), 10, {}});
    CloudModel model;
    model.setScan(returning({drive("x", root, local)}));
    model.setMeasure(noLocalFolder());
    scanAndWait(model);
    // Here this ticks all seven files, as the selection size checked at the end shows.
    model.selectOld(0);
    const std::optional<QString> note = model.evict();
    ASSERT_TRUE(note.has_value());
    // Five of the seven, and how many more.
    EXPECT_EQ(note->split(u'\n').size(), 6);
    EXPECT_TRUE(note->split(u'\n')[4].endsWith(": это не облачная папка"));
    EXPECT_TRUE(note->endsWith("…и ещё 2"));
    EXPECT_EQ(model.freed(), 0);
    // A failed eviction frees nothing and leaves the whole selection in place.
    EXPECT_EQ(model.selected().size(), 7);
}

TEST_F(CloudViewTest, ANewerScanIsNeverOverwrittenByAnOlderOne) {
    CloudModel model;
    auto firstGate = std::make_shared<Gate>();
    model.setScan(returning({drive("old", "/old", {})}, firstGate));
    model.setMeasure(noLocalFolder());
    // The first scan blocks on its gate. The second replaces the scan function and finishes, then
    // the first is released and must be dropped.
    model.scan();
    model.setScan(returning({drive("new", "/new", {})}));
    model.scan();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    firstGate->release();
    drain();
    ASSERT_EQ(model.drives().size(), 1);
    EXPECT_EQ(model.drives()[0].name, "new");

    // The older scan's measurement finishing last must not publish either.
    auto measureGate = std::make_shared<Gate>();
    // The flag is atomic because the measure lambda sets it on the scan's thread while the test
    // thread polls it.
    auto measuring = std::make_shared<std::atomic<bool>>(false);
    model.setScan(returning({drive("first", "/first", {})}));
    model.setMeasure([measureGate, measuring](const QString&, ScanProgress&) {
        *measuring = true;
        measureGate->wait();
        return std::optional<YandexDiskLocal::Info>(YandexDiskLocal::Info{"/y", 1, 1, std::nullopt});
    });
    model.scan();
    // Waiting until measuring has started ensures the older scan is really inside its measurement
    // before the newer one begins.
    ASSERT_TRUE(waitFor([&] { return measuring->load(); }));
    model.setScan(returning({drive("second", "/second", {})}));
    model.setMeasure(noLocalFolder());
    model.scan();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    measureGate->release();
    drain();
    EXPECT_EQ(model.drives()[0].name, "second");
    // The newer scan found no Yandex folder, and the older scan's Info, finishing later, must not
    // replace that.
    EXPECT_FALSE(model.yandexLocal().has_value());
}

// The local Yandex.Disk folder is measured inside the scan: the scanning scene's counters keep moving
// while it is measured (they froze at the cloud folders' figures), and a stop ends the measurement.
TEST_F(CloudViewTest, CountersKeepMovingWhileTheYandexFolderIsMeasured) {
    CloudModel model;
    // Scan and measure report into the same ScanProgress: 3 + 40 = 43 files.
    model.setScan([](const QString&, qint64, ScanProgress& p) {
        p.add(3, 3000);
        return QList<CloudDrive>{};
    });
    auto gate = std::make_shared<Gate>();
    model.setMeasure([gate](const QString&, ScanProgress& p) {
        p.add(40, 40000);
        gate->wait();
        return std::optional<YandexDiskLocal::Info>();
    });
    Screen screen(&model);
    model.scan();
    CloudLocalTab* tab = screen.view->localTab();
    // Reaching 43 while the gate holds shows the measurement's files count before the scan
    // finishes.
    ASSERT_TRUE(waitFor([&] { return model.files() == 43; }));
    EXPECT_TRUE(model.scanning());
    ASSERT_EQ(tab->scene(), CloudLocalTab::Scene::scanning);
    EXPECT_TRUE(tab->scanningScene()->counterText().contains("43")) << tab->scanningScene()->counterText().toStdString();
    gate->release();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    EXPECT_EQ(tab->scene(), CloudLocalTab::Scene::results);
}

// The real measurement counts into the scan's record and stops when it is cancelled.
TEST_F(CloudViewTest, TheYandexFolderCountsIntoTheScanAndStopsWithIt) {
    for (int i = 0; i < 5; ++i)
        Fixture::writeFile(fx.homePath("Yandex.Disk/docs/f" + QString::number(i) + ".txt"), 5000);
    ScanProgress counted;
    // The real measurement of five 5000-byte files counts every file into the record, and the
    // bytes it counts equal the size it returns.
    const auto info = YandexDiskLocal::info(fx.home(), counted);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(counted.files(), 5);
    EXPECT_EQ(counted.bytes(), info->size);
    ScanProgress stopped;
    // Cancelling before the call makes the measurement stop early. It still returns a result, but
    // with fewer than five files.
    stopped.cancel();
    const auto partial = YandexDiskLocal::info(fx.home(), stopped);
    ASSERT_TRUE(partial.has_value());
    EXPECT_LT(partial->files, 5);
}

TEST_F(CloudViewTest, StoppingBeforeTheFirstResultReturnsToTheIntroduction) {
    CloudModel model;
    auto gate = std::make_shared<Gate>();
    model.setScan(returning({drive("x", "/x", {})}, gate));
    model.setMeasure(noLocalFolder());
    Screen screen(&model);
    model.scan();
    CloudLocalTab* tab = screen.view->localTab();
    ASSERT_EQ(tab->scene(), CloudLocalTab::Scene::scanning);
    // The intro comes back at once, without waiting for the held scan to end.
    tab->scanningScene()->cancelButton()->click();
    EXPECT_EQ(tab->scene(), CloudLocalTab::Scene::intro);
    gate->release();
    // The result the released scan returns afterwards is thrown away, and the model still counts
    // as never scanned.
    drain();
    EXPECT_TRUE(model.drives().isEmpty());
    EXPECT_FALSE(model.scannedOnce());
}

TEST_F(CloudViewTest, DetachedDriveOffersTheFolderAndTheLocalYandexCardComesFirst) {
    CloudModel model;
    // A detached drive with no copies, and a drive with 5 cloud files but no local copies.
    model.setScan(returning({drive("OneDrive · Personal", fx.homePath("od"), {}, 0, 0, true),
                             drive("Dropbox", fx.homePath("db"), {}, 5)}));
    model.setMeasure([this](const QString&, ScanProgress&) {
        return std::optional<YandexDiskLocal::Info>(
            YandexDiskLocal::Info{fx.homePath("Yandex.Disk"), 1'234'567'890, 1784086, std::nullopt});
    });
    Screen screen(&model);
    scanAndWait(model);
    settle();
    CloudLocalTab* tab = screen.view->localTab();
    ASSERT_EQ(tab->cards().size(), 2);
    DriveCard* detached = tab->cards()[0];
    // A detached drive gets a button to reveal its folder instead of an expand button.
    EXPECT_NE(detached->revealButton(), nullptr);
    EXPECT_EQ(detached->expandButton(), nullptr);
    EXPECT_EQ(detached->subtitle(),
              "Не синхронизируется: папка осталась от отключённого аккаунта. Удалить её "
              "можно вручную в Finder.");
    // A drive with nothing local offers neither button.
    EXPECT_EQ(tab->cards()[1]->revealButton(), nullptr);
    EXPECT_EQ(tab->cards()[1]->expandButton(), nullptr);
    auto* card = qobject_cast<YandexLocalCard*>(tab->yandexCard());
    ASSERT_NE(card, nullptr);
    // Without an app path in the Info (its last member is nullopt), the card offers no open
    // button.
    EXPECT_EQ(card->openButton(), nullptr);
    EXPECT_EQ(card->folderButton()->text(), "Папка");
    // The file count may be grouped with a plain space or a no-break space, depending on how the
    // number is formatted.
    EXPECT_TRUE(card->text().startsWith("1 784 086 файлов лежат на диске целиком.") ||
                card->text().startsWith(QString::fromUtf8("1\u00a0784\u00a0086 файлов")));
    EXPECT_EQ(card->sizeText(), formatBytes(1'234'567'890));
    save(screen.background, "yandex-card");
}

TEST_F(CloudViewTest, TheTabChoiceIsRemembered) {
    CloudModel model;
    model.setMeasure(noLocalFolder());
    {
        // Tab 1 is the Yandex.Disk tab.
        QSettings().setValue("cloudTab", 1);
        Screen screen(&model);
        EXPECT_EQ(screen.view->tab(), 1);
        EXPECT_TRUE(screen.view->yandexSegment()->isChecked());
        EXPECT_TRUE(screen.view->yandexTab()->isVisible());
        EXPECT_NE(qobject_cast<YandexPanel*>(screen.view->yandexTab()), nullptr);
        screen.view->localSegment()->click();
        // Clicking a segment stores the choice at once.
        EXPECT_EQ(QSettings().value("cloudTab").toInt(), 0);
        EXPECT_TRUE(screen.view->localTab()->isVisible());
    }
    {
        // An out-of-range stored value falls back to the local tab without being rewritten.
        QSettings().setValue("cloudTab", 5);
        Screen screen(&model);
        EXPECT_TRUE(screen.view->localTab()->isVisible());
        EXPECT_TRUE(screen.view->localSegment()->isChecked());
        EXPECT_EQ(QSettings().value("cloudTab").toInt(), 5); // only a choice writes it
    }
}

TEST(YandexLocalCardTest, FiguresAsGivenAndBothButtonsWithTheProgram) {
    // With an app path, the card offers the open button next to the folder button even when all
    // figures are zero.
    YandexLocalCard card({"/home/u/Yandex.Disk", 0, 0, QStringLiteral("/Applications/Yandex.Disk.2.app")});
    EXPECT_TRUE(card.text().startsWith("0 файлов лежат на диске целиком."));
    ASSERT_NE(card.openButton(), nullptr);
    EXPECT_EQ(card.openButton()->accessibleName(), "Открыть Яндекс.Диск");
    EXPECT_EQ(card.folderButton()->accessibleName(), "Папка");
    // textFor picks the singular wording for a count of one.
    EXPECT_TRUE(YandexLocalCard::textFor(1).startsWith("1 файл лежит"));
}

// The card keeps its texts whole and clear from the narrowest window up: on one row where the text
// then takes at most three lines, else with the size and buttons one under another.
TEST(YandexLocalCardTest, WholeAndClearFromTheNarrowestWindowUp) {
    // The real look is applied so that fonts and metrics match the window, which the layout checks
    // depend on.
    VesmundApp::applyLook(*qApp);
    SceneBackground stage(Panes::theme(Pane::cloud));
    Look::setTextColor(&stage, Qt::white);
    auto* layout = new QVBoxLayout(&stage);
    auto* card = new YandexLocalCard(
        {"/home/u/Yandex.Disk", 1'234'567'890, 1784086, QStringLiteral("/Applications/Yandex.Disk.2.app")});
    layout->addWidget(card);
    layout->addStretch(1);
    stage.show();
    // 796 is the card's width in a 1080-wide window; 1300 in a 1600-wide one.
    for (const int width : {796, 1000, 1300}) {
        // Adds the layout margins so the card itself gets exactly the listed width.
        stage.resize(width + layout->contentsMargins().left() + layout->contentsMargins().right(), 400);
        settle();
        EXPECT_TRUE(layoutFaults(stage).isEmpty()) << width << ": " << layoutFaults(stage).join('\n').toStdString();
        saveShot(stage, QStringLiteral("yandex-card-%1").arg(width));
    }
    // After the loop the card is 1300 wide and must keep one row; shrinking the stage below 796
    // must stack it.
    EXPECT_FALSE(card->isStacked()) << "a wide card keeps one row";
    stage.resize(796, 400);
    settle();
    EXPECT_TRUE(card->isStacked());
}


// A copy written to after the scan (by a program that keeps the provider's marks), or another
// marked file put in its place, is not the copy the user chose: its data stays and the alert says
// why; the untouched copy beside them is evicted.
TEST_F(CloudViewTest, ACopyChangedOrReplacedAfterTheScanKeepsItsData) {
    if (!XattrCloudAttributes().supported(fx.home())) GTEST_SKIP() << "no user extended attributes here";
    const QString root = fx.homePath("Library/Mobile Documents/com~apple~CloudDocs");
    const QString edited = cloudFile(root + "/edited.bin", 2 * MiB);
    const QString replaced = cloudFile(root + "/replaced.bin", 2 * MiB);
    const QString same = cloudFile(root + "/same.bin", 2 * MiB);
    CloudModel model;
    model.setMeasure(noLocalFolder());
    // No scan function is set here, so the model scans the fixture's home by its own means and
    // finds the three marked copies.
    scanAndWait(model);
    ASSERT_EQ(model.allFiles().size(), 3);

    const QByteArray newWork(2 * MiB, 'n');
    ASSERT_TRUE(Fixture::writeOver(edited, newWork));
    const QString newcomer = cloudFile(root + "/.replaced.bin.tmp", 2 * MiB);
    // The rename puts another marked file in place of replaced.bin after the scan, so the path is
    // the same but the file is not.
    ASSERT_EQ(::rename(QFile::encodeName(newcomer).constData(), QFile::encodeName(replaced).constData()), 0);

    model.setSelected({edited, replaced, same});
    const std::optional<QString> note = model.evict();
    ASSERT_TRUE(note.has_value());
    QStringList lines = note->split(u'\n');
    // The order of the note's lines is not fixed, so they are sorted before comparing.
    lines.sort();
    EXPECT_EQ(lines, (QStringList{"edited.bin: файл изменился после поиска, Kalvoro ничего не тронул",
                                  "replaced.bin: на месте проверенного файла теперь другой, Kalvoro ничего не тронул"}));
    QFile e(edited);
    ASSERT_TRUE(e.open(QIODevice::ReadOnly));
    // The edited copy keeps its new contents byte for byte.
    EXPECT_EQ(e.readAll(), newWork);
    EXPECT_GE(Fixture::blocksOf(replaced), 2 * MiB);
    // Only same.bin drops below 64 KiB of allocated blocks, so only it was evicted; the two
    // refused copies stay selected.
    EXPECT_LT(Fixture::blocksOf(same), 64 * 1024);
    EXPECT_EQ(model.selected(), QSet<QString>({edited, replaced}));
}
