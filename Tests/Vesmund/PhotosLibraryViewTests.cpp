/*
 * Drives the photo-duplicates section through PhotosLibraryModel and PhotosLibraryView, mostly
 * against TestLibrary, an in-memory Platform::PhotoLibrary whose images, access, refusals and held
 * calls each test sets, and in the last tests against a real pictures folder in a fixture home.
 * Images of one group number share a capture time, a one-number feature print and a picture, so
 * the model groups them. Gates hold authorization, the listing after its first image, or deletion,
 * letting tests see the scanning scene or overlap a deletion with a new search. Screen frames the
 * view over its background for shots, and deleteAndWait deletes through the bottom bar and returns
 * any alert text.
 */
#include "Checklist.h"
#include "Fixture.h"
#include "Gate.h"
#include "PhotoFixtures.h"
#include "PhotosLibraryView.h"
#include "Platform/SystemPaths.h"
#include "SceneTexts.h"
#include "Shared.h"
#include "Shots.h"
#include "UiWait.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeZone>
#include <QUrl>
#include <QVBoxLayout>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

// Declared inside Qt's namespace so googletest finds it through argument-dependent lookup and
// prints a failing QString as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using Platform::PhotoAsset;
using Platform::PhotoResource;

// A library of chosen images. Images of one `group` number share their key and print, so they form
// one group; the group number also picks the picture. Access, the listing and the deletion can be
// held at gates; chosen images refuse to be deleted.
class TestLibrary : public Platform::PhotoLibrary {
  public:
    // id doubles as the path below location() in some tests; size is the byte count of the image's
    // only resource; group chooses the capture time, the feature print and the picture.
    struct Image {
        QString id;
        qint64 size;
        int group;
    };
    QList<Image> images;
    // Atomic because the test flips it while the model may be asking from another thread;
    // accessProblem reads it too.
    std::atomic<bool> granted{true};
    // Each gate, when set, holds its call until the test releases it: authorization before
    // answering, the listing before its second image, deletion before anything is removed.
    std::shared_ptr<Gate> authorizeGate, listGate, deleteGate;
    QSet<QString> refuse;    // deletion fails for these
    QSet<QString> noPicture; // no thumbnail for these
    QSet<QString> changed;   // no longer the pictures listed
    QStringList unreadable;  // folders the listing could not read
    // Guards images and deleted, and is held while noPicture, changed and refuse are read.
    std::mutex lock;
    // Ids deleted so far, in the order deletion met them.
    QStringList deleted;
    std::atomic<int> authorizations{0};

    // Counted before the gate, so a request still held there already shows in authorizations.
    bool requestAuthorization() override {
        ++authorizations;
        if (authorizeGate) authorizeGate->wait();
        return granted;
    }
    // The list is copied under the lock and walked without it, so a deletion may change images
    // meanwhile and each callback can call back into the library without blocking on the mutex.
    void enumerateImages(const std::function<bool(const PhotoAsset&)>& each) override {
        QList<Image> now;
        {
            std::lock_guard<std::mutex> g(lock);
            now = images;
        }
        for (qsizetype i = 0; i < now.size(); ++i) {
            // With a list gate set, exactly one image has been reported when the listing stops,
            // which is why the scanning counter reads one item.
            if (i == 1 && listGate) listGate->wait();
            const Image& im = now[i];
            if (!each(PhotoAsset{
                    im.id, QDateTime::fromSecsSinceEpoch(1700000000 + im.group, QTimeZone::utc()), 400, 300}))
                return;
        }
    }
    QList<PhotoResource> resources(const QString& id) override {
        std::lock_guard<std::mutex> g(lock);
        // One resource per image, sized as listed; an unknown id has none.
        for (const Image& im : images)
            if (im.id == id) return {PhotoResource{id, im.size}};
        return {};
    }
    QImage requestImage(const QString& id, qreal side) override {
        int group = -1;
        {
            std::lock_guard<std::mutex> g(lock);
            // noPicture and unknown ids give a null image, and the tile then keeps its
            // placeholder.
            if (noPicture.contains(id)) return {};
            for (const Image& im : images)
                if (im.id == id) group = im.group;
        }
        if (group < 0) return {};
        // Seeded by group + 1, so one group's images look identical; height is three quarters of
        // side, so a side of 200 gives 200 by 150.
        return PhotoFixtures::photo(int(side), int(side * 3 / 4), quint32(group + 1));
    }
    std::optional<std::vector<float>> featurePrint(const QString& id, qreal) override {
        std::lock_guard<std::mutex> g(lock);
        // The print is the group number alone; an unknown id has none.
        for (const Image& im : images)
            if (im.id == id) return std::vector<float>{float(im.group)};
        return std::nullopt;
    }
    std::optional<float> distance(const std::vector<float>& a, const std::vector<float>& b) override {
        // Exact match only: prints of one group lie at distance 0, all others at 1.
        return a == b ? 0.f : 1.f;
    }
    Platform::PhotoChange deleteImages(const QStringList& ids) override {
        // Waits before taking the lock, so a held deletion does not block listing or reads.
        if (deleteGate) deleteGate->wait();
        std::lock_guard<std::mutex> g(lock);
        Platform::PhotoChange c;
        for (const QString& id : ids) {
            // A refused id goes into failed, with a message in problems, and stays in images.
            if (refuse.contains(id)) {
                c.failed << id;
                c.problems << id + QStringLiteral(": нет прав");
                continue;
            }
            c.deleted << id;
            deleted << id;
            // Deleted ids leave images, so the next listing no longer finds them.
            images.removeIf([&](const Image& im) { return im.id == id; });
        }
        return c;
    }
    bool stillAsListed(const QString& id) override {
        std::lock_guard<std::mutex> g(lock);
        // An id is still as listed only if it is present and not marked changed.
        return !changed.contains(id) &&
               std::any_of(images.begin(), images.end(), [&](const Image& im) { return im.id == id; });
    }
    void tellUnreadable(ScanProgress& progress) const override {
        // Each unreadable folder is told to progress with EACCES as its error.
        for (const QString& folder : unreadable)
            progress.addUnreadable(folder.toStdString(), EACCES);
    }
    // Fixed location, shown in the access help and joined with ids to form tile folders.
    QString location() const override { return QStringLiteral("/home/user/Pictures"); }
    std::optional<QString> accessProblem() const override {
        // A problem is reported only while access is not granted.
        if (granted) return std::nullopt;
        return QStringLiteral("Нет права на чтение и запись в папку «/home/user/Pictures».");
    }
};

// Two groups of three (a: 3 + 2 + 1 MB, b: 5 + 5 + 4 MB) and a lone image.
std::shared_ptr<TestLibrary> twoGroups() {
    // Group a wastes 3 MB (a2 and a3 beside the 3 MB a1) and group b wastes 9 MB (b2 and b3 beside
    // b1); lone.jpg has no twin and forms no group.
    auto lib = std::make_shared<TestLibrary>();
    lib->images = {{"a1.jpg", 3'000'000, 1},  {"a2.jpg", 2'000'000, 1}, {"a3.jpg", 1'000'000, 1},
                   {"b1.jpg", 5'000'000, 2},  {"b2.jpg", 5'000'000, 2}, {"b3.jpg", 4'000'000, 2},
                   {"lone.jpg", 9'000'000, 3}};
    return lib;
}

void pressReturn(QWidget* w) {
    // Press and release are sent straight to the widget, then settle lets the dialog react and
    // close.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
    settle();
}

// The section over its background, as the window shows it.
struct Screen {
    QWidget frame;
    SceneBackground* background;
    PhotosLibraryView* view;
    explicit Screen(PhotosLibraryModel* model) {
        frame.resize(1000, 700);
        // The background is placed over the whole frame by geometry, outside the layout; the view,
        // created after it as a sibling, stacks above it. The frame owns both.
        background = new SceneBackground(Panes::theme(Pane::photos), &frame);
        background->setGeometry(frame.rect());
        auto* column = new QVBoxLayout(&frame);
        column->setContentsMargins(0, 0, 0, 0);
        view = new PhotosLibraryView(model, &frame);
        column->addWidget(view);
        Look::setTextColor(&frame, Qt::white);
        frame.show();
        settle();
    }
    void shot(const char* name) {
        // Widgets scheduled with deleteLater are destroyed first, so the shot does not include
        // them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        saveShot(frame, QStringLiteral("photos-") + QString::fromLatin1(name));
    }
};

void scanAndWait(PhotosLibraryModel& model) {
    model.scan();
    // On failure this ASSERT ends only the helper, as googletest does for void helpers; the
    // calling test goes on.
    ASSERT_TRUE(waitFor([&] { return model.scannedOnce() && !model.scanning(); }));
}

QStringList tileNames(PhotosLibraryView* view, int card) {
    QStringList out;
    for (LibraryTile* t : view->tiles(card))
        out << t->asset().id;
    return out;
}

QStringList badges(QWidget* w) {
    QStringList out;
    for (auto* b : w->findChildren<CapsuleBadge*>())
        out << b->text();
    return out;
}

// Presses the bottom bar's button and waits for the deletion to end; returns the alert's text and
// informative text joined by a line break, or nullopt when no alert is up.
std::optional<QString> deleteAndWait(PhotosLibraryView* view) {
    view->bottomBar()->button()->click();
    EXPECT_TRUE(waitFor([&] { return !view->model()->deleting(); }));
    settle();
    if (view->alert()) return view->alert()->text() + u'\n' + view->alert()->informativeText();
    return std::nullopt;
}

} // namespace

TEST(PhotosLibraryView, IntroScanningAndResultsAsAPersonSeesThem) {
    PhotosLibraryModel model;
    auto lib = twoGroups();
    lib->listGate = std::make_shared<Gate>();
    model.setLibrary(lib);
    Screen screen(&model);
    PhotosLibraryView* view = screen.view;

    // Before any press the view stays on its intro scene, with no banner.
    ASSERT_EQ(view->state(), PhotosLibraryView::State::intro);
    EXPECT_TRUE(showsInOrder(
        sceneTexts(view->introScene()),
        {"Одинаковые снимки внутри приложения «Фото» — в том числе те, что хранятся в iCloud.",
         "photo.on.rectangle", "Те же пиксели", "Одинаковое время съёмки, размер и изображение",
         "trash.slash", "Можно вернуть", "Удалённое уходит в Корзину", "lock",
         "Доступ спросит macOS", "Kalvoro работает с медиатекой только с вашего разрешения"}));
    EXPECT_EQ(view->banner(), nullptr);
    EXPECT_EQ(view->introScene()->button()->accessibleName(), QStringLiteral("Найти дубли"));
    screen.shot("intro");

    view->introScene()->button()->click();
    // The listing gate holds the scan after its first image, so the scanning scene can be checked
    // with a count of one.
    ASSERT_TRUE(waitFor([&] { return view->state() == PhotosLibraryView::State::scanning; }));
    // The search cannot be stopped, so no stop button; only the image count, no size.
    EXPECT_EQ(view->scanningScene()->cancelButton(), nullptr);
    ASSERT_TRUE(waitFor([&] { return view->scanningScene()->counterText() == QStringLiteral("1 объект"); }));
    EXPECT_EQ(view->scanningScene()->phaseText(), QStringLiteral("Читаю медиатеку…"));
    screen.shot("scanning");
    lib->listGate->release();
    ASSERT_TRUE(waitFor([&] { return view->state() == PhotosLibraryView::State::results; }));

    // Two groups, because lone.jpg stays out.
    EXPECT_EQ(view->subtitle(), QStringLiteral("2 группы · лучшая копия в каждой остаётся"));
    EXPECT_TRUE(sceneTexts(view).contains(QStringLiteral("2 группы · лучшая копия в каждой остаётся")));
    EXPECT_TRUE(sceneTexts(view).contains(QStringLiteral("Дубли в «Фото»")));
    ASSERT_EQ(view->cardCount(), 2);
    // Cards come with the group wasting more first; within each, tiles run largest first, and the
    // first tile is the best copy, left unticked while the rest are ticked.
    EXPECT_EQ(tileNames(view, 0), QStringList({"b1.jpg", "b2.jpg", "b3.jpg"})); // wastes 9 MB
    EXPECT_EQ(tileNames(view, 1), QStringList({"a1.jpg", "a2.jpg", "a3.jpg"}));
    for (int c = 0; c < 2; ++c) {
        const auto tiles = view->tiles(c);
        EXPECT_FALSE(tiles[0]->checkBox()->isChecked());
        EXPECT_TRUE(tiles[0]->best());
        EXPECT_EQ(badges(tiles[0]), QStringList({"лучшая"}));
        for (int i = 1; i < 3; ++i) {
            EXPECT_TRUE(tiles[i]->checkBox()->isChecked());
            EXPECT_TRUE(badges(tiles[i]).isEmpty());
        }
        EXPECT_EQ(tiles[0]->width(), LibraryTile::side);
        EXPECT_EQ(tiles[0]->checkBox()->accessibleName(), tiles[0]->asset().filename);
    }
    // Ticked total: b2 5 MB + b3 4 MB + a2 2 MB + a3 1 MB = 12 MB over four images.
    EXPECT_EQ(view->bottomBar()->sizeText(), formatBytes(12'000'000));
    EXPECT_EQ(view->bottomBar()->countText(), QStringLiteral("выбрано · 4"));
    EXPECT_TRUE(view->bottomBar()->button()->isEnabled());
    EXPECT_EQ(view->bottomBar()->button()->text(), QStringLiteral("Удалить в «Фото»"));
    // Thumbnails arrive in the tiles.
    ASSERT_TRUE(waitFor([&] {
        for (int c = 0; c < 2; ++c)
            for (LibraryTile* t : view->tiles(c))
                if (!t->hasImage()) return false;
        return true;
    }));
    screen.shot("results");
}

TEST(PhotosLibraryView, UntickTickTheBestAndDeleteThenScanAgain) {
    PhotosLibraryModel model;
    auto lib = twoGroups();
    model.setLibrary(lib);
    Screen screen(&model);
    PhotosLibraryView* view = screen.view;
    scanAndWait(model);
    settle();
    ASSERT_EQ(view->cardCount(), 2);

    // In the first group: keep b3 instead of b1 — tick the best, untick another.
    auto tiles = view->tiles(0);
    // Ticking b1 and unticking b3 selects b1, b2, a2 and a3: 5 + 5 + 2 + 1 = 13 MB.
    tiles[0]->checkBox()->click();
    tiles[2]->checkBox()->click();
    EXPECT_EQ(model.selected(), QSet<QString>({"b1.jpg", "b2.jpg", "a2.jpg", "a3.jpg"}));
    EXPECT_EQ(view->bottomBar()->sizeText(), formatBytes(13'000'000));
    // In the second group: untick everything; that group stays untouched by the deletion.
    view->tiles(1)[1]->checkBox()->click();
    // With a2 and a3 both unticked only b1 and b2 remain, count 2; a2 is then ticked again, so b1,
    // b2 and a2 are deleted.
    view->tiles(1)[2]->checkBox()->click();
    EXPECT_EQ(view->bottomBar()->countText(), QStringLiteral("выбрано · 2"));
    view->tiles(1)[1]->checkBox()->click();
    screen.shot("ticked");

    EXPECT_EQ(deleteAndWait(view), std::nullopt);
    EXPECT_EQ(QSet<QString>(lib->deleted.begin(), lib->deleted.end()),
              QSet<QString>({"b1.jpg", "b2.jpg", "a2.jpg"}));
    // All three went, so the view moves to the removed scene and removed() reports 3.
    ASSERT_EQ(view->state(), PhotosLibraryView::State::removed);
    EXPECT_EQ(model.removed(), 3);
    EXPECT_TRUE(model.groups().isEmpty()); // the unticked images' group goes too
    EXPECT_TRUE(model.selected().isEmpty());
    EXPECT_TRUE(
        showsInOrder(sceneTexts(view->doneScene()), {"3", PhotosLibraryView::doneText, "Проверить ещё раз"}));
    screen.shot("deleted");

    // A new search clears the report at once, before access is granted.
    lib->authorizeGate = std::make_shared<Gate>();
    // The authorization gate holds this search, so the cleared report and the empty state are seen
    // while access is still being asked.
    view->doneScene()->button()->click();
    settle();
    EXPECT_EQ(model.removed(), std::nullopt);
    EXPECT_EQ(view->state(), PhotosLibraryView::State::empty);
    // Pressing again while access is asked for starts nothing more.
    view->doneScene()->button()->click();
    // Two requests in all, the first scan's and this one; the second press added none.
    lib->authorizeGate->release();
    ASSERT_TRUE(waitFor([&] { return view->state() == PhotosLibraryView::State::results; }));
    drain();
    EXPECT_EQ(lib->authorizations, 2);
    // What is left: a1, a3 of one group and b3 alone.
    ASSERT_EQ(view->cardCount(), 1);
    EXPECT_EQ(tileNames(view, 0), QStringList({"a1.jpg", "a3.jpg"}));
    EXPECT_EQ(model.selected(), QSet<QString>({"a3.jpg"}));

    // The whole group may go.
    view->tiles(0)[0]->checkBox()->click();
    // With a1 ticked too the whole group goes and removed() reports 2; the next search then finds
    // nothing.
    EXPECT_EQ(deleteAndWait(view), std::nullopt);
    EXPECT_EQ(model.removed(), 2);
    view->doneScene()->button()->click();
    ASSERT_TRUE(waitFor([&] { return view->state() == PhotosLibraryView::State::empty; }));
    EXPECT_TRUE(showsInOrder(sceneTexts(view->doneScene()),
                             {"Дублей нет", PhotosLibraryView::emptyText, "Проверить ещё раз"}));
    screen.shot("empty");
}

// A search that found nothing says which folders it could not read, on the scene that says so and
// beside the results; a later search that read everything no longer does.
TEST(PhotosLibraryView, FoldersThatCouldNotBeReadAreTold) {
    PhotosLibraryModel model;
    auto lib = std::make_shared<TestLibrary>();
    // One image alone forms no group, so the search ends on the empty scene, with the unreadable
    // folder added to its text on a new line.
    lib->images = {{"lone.jpg", 9'000'000, 3}};
    lib->unreadable = {"/home/user/Pictures/closed"};
    model.setLibrary(lib);
    Screen screen(&model);
    PhotosLibraryView* view = screen.view;
    scanAndWait(model);
    ASSERT_TRUE(waitFor([&] { return view->state() == PhotosLibraryView::State::empty; }));
    const QString told = "Не удалось прочитать папку /home/user/Pictures/closed — что в ней, здесь не учтено.";
    EXPECT_TRUE(showsInOrder(sceneTexts(view->doneScene()),
                             {"Дублей нет", PhotosLibraryView::emptyText + "\n" + told, "Проверить ещё раз"}))
        << sceneTexts(view->doneScene()).join(" | ").toStdString();

    lib->unreadable.clear();
    // busy() turns true at once on the press.
    view->doneScene()->button()->click();
    EXPECT_TRUE(model.busy());
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    ASSERT_TRUE(waitFor([&] { return view->state() == PhotosLibraryView::State::empty; }));
    EXPECT_TRUE(showsInOrder(sceneTexts(view->doneScene()),
                             {"Дублей нет", PhotosLibraryView::emptyText, "Проверить ещё раз"}));
    EXPECT_FALSE(sceneTexts(view->doneScene()).join(" ").contains("Не удалось прочитать"));

    // Beside results too.
    lib->images = twoGroups()->images;
    // Two groups again, with the folder unreadable once more: the notice now stands beside
    // results.
    lib->unreadable = {"/home/user/Pictures/closed"};
    view->doneScene()->button()->click();
    ASSERT_TRUE(waitFor([&] { return view->state() == PhotosLibraryView::State::results; }));
    EXPECT_TRUE(sceneTexts(view).contains(told)) << sceneTexts(view).join(" | ").toStdString();
}

TEST(PhotosLibraryView, NothingTickedDisablesTheButtonAndDeletesNothing) {
    PhotosLibraryModel model;
    auto lib = twoGroups();
    model.setLibrary(lib);
    Screen screen(&model);
    scanAndWait(model);
    settle();
    // Unticking every ticked box leaves nothing selected.
    for (int c = 0; c < 2; ++c)
        for (LibraryTile* t : screen.view->tiles(c))
            if (t->checkBox()->isChecked()) t->checkBox()->click();
    EXPECT_FALSE(screen.view->bottomBar()->button()->isEnabled());
    EXPECT_EQ(screen.view->bottomBar()->countText(), QStringLiteral("выбрано · 0"));
    // deleteSelected refuses when nothing is ticked, and after drain the library has still deleted
    // nothing.
    EXPECT_FALSE(model.deleteSelected({}));
    drain();
    EXPECT_TRUE(lib->deleted.isEmpty());
    EXPECT_EQ(screen.view->state(), PhotosLibraryView::State::results);
}

TEST(PhotosLibraryView, DeniedAccessShowsTheBannerAndItsButtonExplains) {
    PhotosLibraryModel model;
    auto lib = twoGroups();
    lib->granted = false;
    model.setLibrary(lib);
    Screen screen(&model);
    PhotosLibraryView* view = screen.view;

    view->introScene()->button()->click();
    // Refused access ends the attempt: no scan runs and the view stays on its intro, now with the
    // banner.
    ASSERT_TRUE(waitFor([&] { return model.denied(); }));
    settle();
    EXPECT_FALSE(model.scanning());
    EXPECT_FALSE(model.scannedOnce());
    ASSERT_EQ(view->state(), PhotosLibraryView::State::intro);
    ASSERT_NE(view->banner(), nullptr);
    EXPECT_EQ(view->banner()->textLabel()->text(), PhotosLibraryView::bannerText);
    EXPECT_TRUE(view->banner()->isVisible());
    screen.shot("denied");

    // The button says which folder needs which rights; Return closes it.
    view->banner()->button()->click();
    ASSERT_NE(view->accessHelp(), nullptr);
    const QString help = view->accessHelp()->text() + view->accessHelp()->informativeText();
    EXPECT_TRUE(help.contains(QStringLiteral("/home/user/Pictures")));
    EXPECT_TRUE(help.contains(QStringLiteral("чтение и запись")));
    // Plain text, so the folder path is shown as written and never read as markup.
    EXPECT_EQ(view->accessHelp()->textFormat(), Qt::PlainText);
    saveShot(*view->accessHelp(), QStringLiteral("photos-access-help"));
    pressReturn(view->accessHelp());
    EXPECT_TRUE(waitFor([&] { return view->accessHelp() == nullptr || !view->accessHelp()->isVisible(); }));

    // Granted on the next try: the banner goes and the search runs.
    lib->granted = true;
    view->introScene()->button()->click();
    ASSERT_TRUE(waitFor([&] { return view->state() == PhotosLibraryView::State::results; }));
    EXPECT_FALSE(model.denied());
    EXPECT_EQ(view->banner(), nullptr);

    // Refused after a completed search: the results stay as they were.
    lib->granted = false;
    // A refused rescan after results leaves the view on its results and both groups in the model.
    view->rescanButton()->click();
    ASSERT_TRUE(waitFor([&] { return model.denied(); }));
    settle();
    EXPECT_EQ(view->state(), PhotosLibraryView::State::results);
    EXPECT_EQ(model.groups().size(), 2);
}

TEST(PhotosLibraryView, FailedDeletionsKeepWhatStayedAndSayWhich) {
    PhotosLibraryModel model;
    auto lib = twoGroups();
    model.setLibrary(lib);
    Screen screen(&model);
    PhotosLibraryView* view = screen.view;
    scanAndWait(model);
    settle();

    // Every image refused: nothing changes, the alert says so; Return closes it.
    lib->refuse = {"a2.jpg", "a3.jpg", "b2.jpg", "b3.jpg"};
    // All four ticked images are refused: the selection, the groups and removed() stay as they
    // were.
    const QSet<QString> before = model.selected();
    const auto note = deleteAndWait(view);
    ASSERT_TRUE(note.has_value());
    EXPECT_TRUE(note->contains(QStringLiteral("«Фото» не удалили снимки: ")));
    EXPECT_TRUE(note->contains(QStringLiteral("b2.jpg: нет прав")));
    EXPECT_EQ(view->alert()->windowTitle(), QStringLiteral("Фото"));
    EXPECT_EQ(model.selected(), before);
    EXPECT_EQ(model.groups().size(), 2);
    EXPECT_EQ(model.removed(), std::nullopt);
    screen.shot("failed");
    saveShot(*view->alert(), QStringLiteral("photos-failed-alert"));
    pressReturn(view->alert());
    EXPECT_TRUE(waitFor([&] { return view->alert() == nullptr || !view->alert()->isVisible(); }));

    // Some refused: only what left is counted; what stayed is still shown and ticked.
    lib->refuse = {"b3.jpg"};
    // Only b3 is refused, so a2, a3 and b2 went, 3 of 4. Group a is down to a1 alone and leaves
    // the screen; group b keeps b1 and b3, with b3 still ticked.
    const auto partial = deleteAndWait(view);
    ASSERT_TRUE(partial.has_value());
    EXPECT_TRUE(partial->contains(QStringLiteral("Удалено снимков: 3 из 4.")));
    EXPECT_TRUE(partial->contains(QStringLiteral("b3.jpg: нет прав")));
    EXPECT_EQ(model.removed(), std::nullopt);
    EXPECT_EQ(view->state(), PhotosLibraryView::State::results);
    ASSERT_EQ(view->cardCount(), 1);
    EXPECT_EQ(tileNames(view, 0), QStringList({"b1.jpg", "b3.jpg"}));
    EXPECT_EQ(model.selected(), QSet<QString>({"b3.jpg"}));
    EXPECT_EQ(view->bottomBar()->countText(), QStringLiteral("выбрано · 1"));
    pressReturn(view->alert());

    // Delete again once the library lets it go.
    lib->refuse.clear();
    // With nothing refused b3 goes, removed() reports 1 and the view reaches the removed scene.
    EXPECT_EQ(deleteAndWait(view), std::nullopt);
    EXPECT_EQ(model.removed(), 1);
    EXPECT_EQ(view->state(), PhotosLibraryView::State::removed);
}

// The best image, kept, changed or went after the search: one of the ticked copies of its group stays
// in its stead, told in the alert and still ticked; the other group goes as ticked. Once the user ticks
// the best too, the group goes whole.
TEST(PhotosLibraryView, AGroupWhoseKeptImageChangedKeepsACopy) {
    PhotosLibraryModel model;
    auto lib = twoGroups();
    model.setLibrary(lib);
    Screen screen(&model);
    PhotosLibraryView* view = screen.view;
    scanAndWait(model);
    settle();
    ASSERT_EQ(tileNames(view, 1), QStringList({"a1.jpg", "a2.jpg", "a3.jpg"}));

    // a1 is marked changed, so stillAsListed reports it no longer as listed; a2, the first ticked
    // copy of its group, is kept in its stead and named in the alert.
    lib->changed = {"a1.jpg"};
    const auto note = deleteAndWait(view);
    ASSERT_TRUE(note.has_value());
    EXPECT_TRUE(note->contains(QStringLiteral("Удалено снимков: 3 из 4.")));
    EXPECT_TRUE(note->contains(QStringLiteral("a2.jpg: последняя копия в группе одинаковых снимков")));
    // The b group is deleted first, as its card comes first: b2, b3, then a3.
    EXPECT_EQ(lib->deleted, QStringList({"b2.jpg", "b3.jpg", "a3.jpg"}));
    ASSERT_EQ(view->cardCount(), 1);
    EXPECT_EQ(tileNames(view, 0), QStringList({"a1.jpg", "a2.jpg"}));
    EXPECT_EQ(model.selected(), QSet<QString>({"a2.jpg"}));
    pressReturn(view->alert());

    // Selecting a1 as well through the model sends both remaining copies, so 2 are removed.
    QSet<QString> whole = model.selected();
    whole.insert(QStringLiteral("a1.jpg"));
    model.setSelected(whole);
    EXPECT_EQ(deleteAndWait(view), std::nullopt);
    EXPECT_EQ(model.removed(), 2);
    EXPECT_EQ(view->state(), PhotosLibraryView::State::removed);
}

namespace {

// The two groups found and on screen; the library holds deletions until the test opens its gate.
struct HeldDeletions {
    // Members are built in order, so lib exists when the constructor body sets its gate before
    // handing it to the model; they are destroyed in reverse, so screen and its view go before the
    // model they point to.
    PhotosLibraryModel model;
    std::shared_ptr<TestLibrary> lib = twoGroups();
    std::unique_ptr<Screen> screen;
    HeldDeletions() {
        lib->deleteGate = std::make_shared<Gate>();
        model.setLibrary(lib);
        screen = std::make_unique<Screen>(&model);
        scanAndWait(model);
        settle();
    }
};

} // namespace

TEST(PhotosLibraryView, ASecondPressWhileDeletingDoesNothing) {
    HeldDeletions held;
    PhotosLibraryModel& model = held.model;
    // The click starts the deletion, which stops at the gate; meanwhile the button is disabled and
    // a direct deleteSelected is refused.
    held.screen->view->bottomBar()->button()->click();
    settle();
    EXPECT_TRUE(model.deleting());
    EXPECT_FALSE(held.screen->view->bottomBar()->button()->isEnabled());
    EXPECT_FALSE(model.deleteSelected({}));
    held.lib->deleteGate->release();
    ASSERT_TRUE(waitFor([&] { return model.removed().has_value(); }));
    // Once released, exactly the four ticked images were deleted, a single time.
    EXPECT_EQ(held.lib->deleted.size(), 4);
}

// "Проверить ещё раз" used to stay live while a deletion ran; the deletion that ended after the new
// search began set its report again, and the new search ended on the old done scene.
TEST(PhotosLibraryView, ADeletionEndingDuringANewSearchLeavesItItsResults) {
    HeldDeletions held;
    PhotosLibraryModel& model = held.model;
    Screen& screen = *held.screen;
    const std::shared_ptr<TestLibrary>& lib = held.lib;
    // The outer optional is set when the callback runs; the inner one holds the alert text,
    // nullopt when there is none.
    std::optional<std::optional<QString>> answer;
    ASSERT_TRUE(model.deleteSelected([&](const std::optional<QString>& a) { answer = a; }));
    settle();
    EXPECT_FALSE(screen.view->bottomBar()->button()->isEnabled());
    // The delete button and the rescan button are both disabled while the deletion is held.
    EXPECT_FALSE(screen.view->rescanButton()->isEnabled());

    lib->listGate = std::make_shared<Gate>();
    // The list gate holds the new search after its first image while the deletion is released.
    model.scan(); // as the header's button did
    ASSERT_TRUE(waitFor([&] { return model.scanning(); }));
    lib->deleteGate->release();
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    // The deletion ends with no alert text, and since a search is running its report is not set:
    // removed() stays nullopt and the view stays on scanning.
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_EQ(model.removed(), std::nullopt);
    EXPECT_EQ(screen.view->state(), PhotosLibraryView::State::scanning);
    lib->listGate->release();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    settle();
    // The new search ran over the library after the deletion: nothing doubled is left.
    EXPECT_EQ(model.removed(), std::nullopt);
    // After the deletion only a1, b1 and lone.jpg are left in the library, none with a twin, so
    // the search ends with no groups and on the empty scene.
    EXPECT_TRUE(model.groups().isEmpty());
    EXPECT_EQ(screen.view->state(), PhotosLibraryView::State::empty);
    EXPECT_TRUE(showsInOrder(sceneTexts(screen.view->doneScene()),
                             {"Дублей нет", PhotosLibraryView::emptyText, "Проверить ещё раз"}));
    // With both jobs over, the rescan button is live again.
    EXPECT_TRUE(screen.view->rescanButton()->isEnabled());
}

TEST(PhotosLibraryView, MissingThumbnailKeepsThePlaceholder) {
    PhotosLibraryModel model;
    auto lib = twoGroups();
    // a2 is the middle tile of the a card, which is the second card.
    lib->noPicture = {"a2.jpg"};
    model.setLibrary(lib);
    Screen screen(&model);
    scanAndWait(model);
    settle();
    ASSERT_TRUE(waitFor(
        [&] { return screen.view->tiles(1)[0]->hasImage() && screen.view->tiles(1)[2]->hasImage(); }));
    // drain lets every pending thumbnail request finish before the check that a2's tile still
    // shows its placeholder.
    drain();
    EXPECT_FALSE(screen.view->tiles(1)[1]->hasImage());
}

// Copies of one name in different folders: each tile says its folder, the home folder as "~".
TEST(PhotosLibraryView, TilesOfOneNameShowTheirFolders) {
    PhotosLibraryModel model;
    auto lib = std::make_shared<TestLibrary>();
    // Ids are paths below location(); tiles run largest first, and a file at the top level shows
    // location itself as its folder.
    lib->images = {{"Trips/2023/Lisbon/IMG_1001.jpg", 2'000'000, 1}, {"Phone/IMG_1001.jpg", 1'000'000, 1},
                   {"IMG_1001.jpg", 500'000, 1}};
    model.setLibrary(lib);
    Screen screen(&model);
    scanAndWait(model);
    settle();
    const auto tiles = screen.view->tiles(0);
    ASSERT_EQ(tiles.size(), 3);
    EXPECT_EQ(tiles[0]->folderText(), QStringLiteral("/home/user/Pictures/Trips/2023/Lisbon"));
    EXPECT_EQ(tiles[1]->folderText(), QStringLiteral("/home/user/Pictures/Phone"));
    EXPECT_EQ(tiles[2]->folderText(), QStringLiteral("/home/user/Pictures"));
    drain();
}

TEST(PhotosLibraryView, LongGroupsAndNamesStayInsideTheirCards) {
    PhotosLibraryModel model;
    auto lib = std::make_shared<TestLibrary>();
    // Nine images of group 1 from 9 MB down to 1 MB, then twenty pairs, groups 10 to 29, of
    // 100,000 and 100,001 bytes: 21 groups in all.
    for (int i = 0; i < 9; ++i)
        lib->images.push_back({QStringLiteral("Очень длинное имя снимка из отпуска на море %1.jpeg").arg(i),
                               qint64(9 - i) * 1'000'000, 1});
    for (int g = 0; g < 20; ++g)
        for (int i = 0; i < 2; ++i)
            lib->images.push_back({QStringLiteral("g%1-%2.jpg").arg(g).arg(i), 100'000 + i, 10 + g});
    model.setLibrary(lib);
    Screen screen(&model);
    scanAndWait(model);
    settle();
    EXPECT_EQ(screen.view->subtitle(), QStringLiteral("21 группа · лучшая копия в каждой остаётся"));
    // Only 12 cards are built at first; loadMoreCards builds the other 9.
    EXPECT_EQ(screen.view->cardCount(), 12); // more as the list scrolls
    screen.view->loadMoreCards();
    EXPECT_EQ(screen.view->cardCount(), 21);
    // No sideways scrolling: the view keeps the window's width, and every image of the long group
    // is in sight inside its card, on a second row.
    EXPECT_LE(screen.view->width(), 1000);
    const auto tiles = screen.view->tiles(0);
    ASSERT_EQ(tiles.size(), 9);
    // The card is the tile's grandparent.
    QWidget* card = tiles[0]->parentWidget()->parentWidget();
    for (LibraryTile* t : tiles) {
        const QRect inCard(t->mapTo(card, QPoint(0, 0)), t->size());
        EXPECT_TRUE(card->rect().contains(inCard)) << t->asset().id.toStdString();
        EXPECT_TRUE(t->isVisible());
    }
    // The ninth tile lies below the first, so the long group wraps onto a second row instead of
    // widening the card.
    EXPECT_GT(tiles[8]->mapTo(card, QPoint(0, 0)).y(), tiles[0]->mapTo(card, QPoint(0, 0)).y());
    ASSERT_TRUE(waitFor([&] { return screen.view->tiles(0)[0]->hasImage(); }));
    screen.shot("long");
}

// The section on a real pictures folder in a fixture home: duplicates found, deleted to the Trash,
// and restorable from there.
TEST(PhotosLibraryView, RealPicturesFolderEndToEnd) {
    Fixture fx;
    // With XDG_CONFIG_HOME unset, the XDG configuration directory falls back to its default under
    // the fixture's home.
    qunsetenv("XDG_CONFIG_HOME");
    const QString pics = fx.homePath("Pictures");
    // The same picture encoded at two qualities: two files of different sizes showing one image,
    // and with one capture date they form one group.
    const QByteArray original = PhotoFixtures::jpeg(PhotoFixtures::photo(640, 480, 21), 95);
    const QByteArray resaved = PhotoFixtures::jpeg(PhotoFixtures::photo(640, 480, 21), 75);
    Fixture::writeFile(pics + "/Отпуск/IMG_2001.jpg",
                       PhotoFixtures::withExifDate(original, "2023:07:14 18:20:05"));
    Fixture::writeFile(pics + "/Импорт/IMG_2001.jpg",
                       PhotoFixtures::withExifDate(resaved, "2023:07:14 18:20:05"));
    // Same date but another picture, so it stays out of the group; only the two copies of IMG_2001
    // end up in the single card.
    Fixture::writeFile(pics + "/Отпуск/IMG_2002.jpg",
                       PhotoFixtures::withExifDate(PhotoFixtures::jpeg(PhotoFixtures::photo(640, 480, 22)),
                                                   "2023:07:14 18:20:05"));
    Fixture::writeFile(pics + "/broken.jpg", QByteArray("\xff\xd8\xff garbage", 12));

    PhotosLibraryModel model; // the real library: the pictures folder of this home
    Screen screen(&model);
    PhotosLibraryView* view = screen.view;
    view->introScene()->button()->click();
    ASSERT_TRUE(waitFor([&] { return view->state() == PhotosLibraryView::State::results; }));
    ASSERT_EQ(view->cardCount(), 1);
    const auto tiles = view->tiles(0);
    ASSERT_EQ(tiles.size(), 2);
    // The quality 95 file is the larger and leads as the kept copy.
    EXPECT_EQ(tiles[0]->asset().id, QStringLiteral("Отпуск/IMG_2001.jpg")); // the larger file
    EXPECT_EQ(tiles[1]->asset().id, QStringLiteral("Импорт/IMG_2001.jpg"));
    EXPECT_EQ(tiles[0]->asset().filename, QStringLiteral("IMG_2001.jpg"));
    EXPECT_EQ(tiles[0]->asset().width, 640);
    ASSERT_TRUE(waitFor([&] { return tiles[0]->hasImage() && tiles[1]->hasImage(); }));
    screen.shot("real");

    // Deleting moves the ticked copy into the user's Trash; its .trashinfo records the original
    // path percent-encoded with slashes left as they are, as the freedesktop Trash format stores
    // it.
    EXPECT_EQ(deleteAndWait(view), std::nullopt);
    EXPECT_EQ(model.removed(), 1);
    EXPECT_FALSE(QFile::exists(pics + "/Импорт/IMG_2001.jpg"));
    EXPECT_TRUE(QFile::exists(pics + "/Отпуск/IMG_2001.jpg"));
    EXPECT_TRUE(QFile::exists(pics + "/Отпуск/IMG_2002.jpg"));
    const QString trashed = Platform::userTrashFiles() + "/IMG_2001.jpg";
    ASSERT_TRUE(QFile::exists(trashed));
    QFile info(Platform::userTrashInfo() + "/IMG_2001.jpg.trashinfo");
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    EXPECT_TRUE(info.readAll().contains(QUrl::toPercentEncoding(pics + "/Импорт/IMG_2001.jpg", "/")));
    // Taken back from the Trash, it is found again.
    ASSERT_TRUE(QFile::rename(trashed, pics + "/Импорт/IMG_2001.jpg"));
    // Moved back into place, the copy is found again by the next search.
    view->doneScene()->button()->click();
    ASSERT_TRUE(waitFor([&] { return view->state() == PhotosLibraryView::State::results; }));
    EXPECT_EQ(view->cardCount(), 1);
}

TEST(PhotosLibraryView, MissingPicturesFolderIsDenied) {
    // The fresh fixture home has no Pictures folder, so access is denied and the banner appears.
    Fixture fx;
    qunsetenv("XDG_CONFIG_HOME");
    PhotosLibraryModel model;
    Screen screen(&model);
    screen.view->introScene()->button()->click();
    ASSERT_TRUE(waitFor([&] { return model.denied(); }));
    settle();
    ASSERT_NE(screen.view->banner(), nullptr);
    screen.view->banner()->button()->click();
    ASSERT_NE(screen.view->accessHelp(), nullptr);
    // A path too wide for the box carries break marks (zero-width spaces) where it may wrap.
    const auto shown = [](QString text) { return text.remove(QChar(0x200B)); };
    // The folder may appear in either text of the help box.
    EXPECT_TRUE(shown(screen.view->accessHelp()->informativeText()).contains(fx.homePath("Pictures")) ||
                shown(screen.view->accessHelp()->text()).contains(fx.homePath("Pictures")));
    pressReturn(screen.view->accessHelp());
}
