// Models and screens of the Mail attachments and privacy sections on fixture homes; the screens are
// rendered to PNG files under /var/tmp/kalvoro-shots for looking at them.
#include "ActionLog.h"
#include "Checklist.h"
#include "Design.h"
#include "FakeApp.h"
#include "Fixture.h"
#include "JournalHome.h"
#include "Keys.h"
#include "MoreSections.h"
#include "Platform/RunningApps.h"
#include "SceneTexts.h"
#include "Shared.h"
#include "Shots.h"
#include "UiWait.h"
#include "VesmundApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool scanned(MailModel& model) {
    model.scan();
    return spinUntil([&] { return !model.scanning(); });
}

bool scanned(PrivacyModel& model) {
    model.scan();
    return spinUntil([&] { return model.loaded(); });
}

void render(QWidget& view, Pane pane, const QString& name) {
    SceneBackground stage(Panes::theme(pane));
    Look::setTextColor(&stage, Qt::white);
    auto* l = new QVBoxLayout(&stage);
    l->setContentsMargins(0, 0, 0, 0);
    QWidget* old = view.parentWidget();
    view.setParent(&stage);
    l->addWidget(&view);
    stage.resize(960, 700);
    stage.show();
    saveShot(stage, name, 5);
    l->removeWidget(&view);
    view.setParent(old);
}

// Fakes the running applications with the given bundle identifiers while alive.
struct Running {
    explicit Running(const QStringList& ids) {
        Platform::setRunningApplicationsProvider([ids] {
            QList<Platform::RunningApp> apps;
            int pid = 900000;
            for (const QString& id : ids)
                apps.append({pid++, "/Applications/" + id + ".app", id, {}});
            return apps;
        });
    }
    ~Running() { Platform::setRunningApplicationsProvider({}); }
};

class Sections : public ::testing::Test {
  protected:
    void SetUp() override {
        VesmundApp::applyLook(*static_cast<QApplication*>(QCoreApplication::instance()));
    }
    Fixture fx;
};

const char* const kDownloads = "Library/Containers/com.apple.mail/Data/Library/Mail Downloads";

// Mail downloads of 3 entries and two stored "Attachments" folders.
void mailLayout(const Fixture& fx) {
    const QString dl = fx.homePath(kDownloads);
    Fixture::writeFile(dl + "/Договор.pdf", 300000);
    Fixture::writeFile(dl + "/photo.jpg", 120000);
    Fixture::writeFile(dl + "/notes.txt", 5000);
    const QString acct = fx.homePath("Library/Mail/V10/ACCT");
    Fixture::writeFile(acct + "/INBOX.mbox/G1/Data/Attachments/1/a.bin", 900000);
    Fixture::writeFile(acct + "/Работа.mbox/G2/Data/Attachments/2/b.bin", 40000);
}

void privacyLayout(const Fixture& fx) {
    const QString support = fx.homePath("Library/Application Support");
    for (const QString& browser :
         {QStringLiteral("Google/Chrome"), QStringLiteral("BraveSoftware/Brave-Browser")}) {
        Fixture::writeFile(support + u'/' + browser + "/Default/History", 90000);
        Fixture::writeFile(support + u'/' + browser + "/Default/Cookies", 20000);
        Fixture::writeFile(support + u'/' + browser + "/Default/Cache/x", 400000);
    }
    Fixture::writeFile(fx.homePath("Library/Safari/History.db"), 30000);
    Fixture::writeFile(fx.homePath("Library/Cookies/Cookies.binarycookies"), 4000);
    Fixture::writeFile(support + "/com.apple.sharedfilelist/com.apple.LSSharedFileList.RecentDocuments.sfl3",
                       2000);
}

// What an update may leave of a running application's Info.plist; empty: it is gone.
struct PlistNow {
    const char* what;
    QByteArray plist;
};
const PlistNow kPlistsAnUpdateLeaves[] = {
    {"half written", "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdentifier</key><str"},
    {"another identifier", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                           "<string>com.example.Other</string></dict></plist>"},
    {"gone", {}},
};

// A running application whose Info.plist an update rewrote after it started. While alive, the
// running-applications layer lists this process alone, as it now tells it: a quit asked by identifier
// must not reach the applications other tests run at the same time.
class Updated {
  public:
    Updated(const QString& bundle, const QString& id, const QByteArray& plist) : app_(bundle, id), id_(id) {
        if (!app_.waitUntilListed()) return;
        const QString path = bundle + "/Contents/Info.plist";
        if (plist.isEmpty()) {
            if (!QFile::remove(path)) return;
        } else {
            Fixture::writeFile(path, plist);
        }
        for (const Platform::RunningApp& a : Platform::runningApplications())
            if (a.pid == app_.pid()) listed_ << a;
        Platform::setRunningApplicationsProvider([this] { return listed_; });
    }
    ~Updated() { Platform::setRunningApplicationsProvider({}); }
    Updated(const Updated&) = delete;
    Updated& operator=(const Updated&) = delete;

    // Listed alone, and no longer under the identifier it started with.
    bool ready() const { return listed_.size() == 1 && listed_.first().bundleID != id_; }
    FakeApp& app() { return app_; }
    void ended() { listed_.clear(); }

  private:
    FakeApp app_;
    QString id_;
    QList<Platform::RunningApp> listed_;
};

} // namespace

// ================================================================ Mail

TEST_F(Sections, MailScanTicksTheOpenedCopiesOnly) {
    mailLayout(fx);
    MailModel model;
    MailView view(&model);
    EXPECT_EQ(view.scene(), MailView::Scene::intro);
    model.scan();
    EXPECT_TRUE(model.scanning());
    EXPECT_EQ(view.scene(), MailView::Scene::scanning);
    // The scan cannot be stopped: no stop button.
    auto* scanning = qobject_cast<ScanningScene*>(view.sceneWidget());
    ASSERT_NE(scanning, nullptr);
    EXPECT_EQ(scanning->cancelButton(), nullptr);
    {
        // Drawn at once, before the scan's result can arrive.
        SceneBackground stage(Panes::theme(Pane::mail));
        stage.resize(960, 700);
        view.resize(960, 700);
        view.layout()->activate();
        if (scanning->layout()) scanning->layout()->activate();
        QImage image = stage.grab().toImage();
        QPainter p(&image);
        view.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        p.end();
        QDir().mkpath(shotsFolder());
        image.save(shotsFolder() + "/mail-scanning.png");
    }
    ASSERT_TRUE(spinUntil([&] { return !model.scanning(); }));

    ASSERT_TRUE(model.result().has_value());
    EXPECT_TRUE(model.result()->readable);
    EXPECT_EQ(model.result()->downloads.size(), 3);
    EXPECT_EQ(model.result()->stored.size(), 2);
    QSet<QString> downloads;
    qint64 size = 0;
    for (const CleanupItem& i : model.result()->downloads) {
        downloads.insert(i.url);
        size += i.size;
    }
    EXPECT_EQ(model.selected(), downloads);
    EXPECT_EQ(model.selectedSize(), size);
    EXPECT_EQ(model.all().size(), 5);

    EXPECT_EQ(view.scene(), MailView::Scene::results);
    EXPECT_EQ(view.groups().size(), 2);
    EXPECT_EQ(view.banner(), nullptr);
    ASSERT_NE(view.bottomBar(), nullptr);
    EXPECT_EQ(view.bottomBar()->sizeText(), formatBytes(size));
    EXPECT_TRUE(view.bottomBar()->button()->isEnabled());
    render(view, Pane::mail, "mail-results");
}

TEST_F(Sections, MailEmptyScanShowsZeroBannerAndDisabledBar) {
    MailModel model;
    MailView view(&model);
    render(view, Pane::mail, "mail-intro");
    ASSERT_TRUE(scanned(model));
    EXPECT_EQ(view.scene(), MailView::Scene::results);
    EXPECT_TRUE(view.groups().isEmpty());
    ASSERT_NE(view.banner(), nullptr); // "~/Library/Mail" is missing: unreadable
    EXPECT_EQ(view.banner()->textLabel()->text(), "Папка Mail закрыта для Kalvoro. Дайте «Полный доступ к "
                                                  "диску», чтобы найти копии вложений из базы Mail.");
    EXPECT_FALSE(view.bottomBar()->button()->isEnabled());
    render(view, Pane::mail, "mail-empty");
}

TEST_F(Sections, MailCleanIsRefusedWhileMailRuns) {
    mailLayout(fx);
    MailModel model;
    ASSERT_TRUE(scanned(model));
    Running mail({"com.apple.mail"});
    std::optional<QString> note;
    bool called = false;
    model.clean([&](const std::optional<QString>& n) {
        called = true;
        note = n;
    });
    ASSERT_TRUE(called);
    EXPECT_EQ(note, QString("Закройте Mail и повторите: пока он открыт, он держит эти файлы."));
    EXPECT_TRUE(model.result().has_value());
    EXPECT_FALSE(model.freed().has_value());
    for (const QString& url : model.selected())
        EXPECT_TRUE(QFileInfo::exists(url));
}

// Mail keeps the identifier it started with: an update rewriting its Info.plist while it runs (half
// written, another identifier, taken away) leaves it open all the same, so nothing is moved.
TEST_F(Sections, MailRunningFromItsBundleRefusesTheCleanWhateverItsInfoPlistNowSays) {
    for (const PlistNow& c : kPlistsAnUpdateLeaves) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        mailLayout(fx);
        Updated mail(fx.rootPath("/System/Applications/Mail.app"), "com.apple.mail", c.plist);
        ASSERT_TRUE(mail.ready());

        MailModel model;
        ASSERT_TRUE(scanned(model));
        ASSERT_FALSE(model.selected().isEmpty());
        std::optional<QString> note;
        bool called = false;
        model.clean([&](const std::optional<QString>& n) {
            called = true;
            note = n;
        });
        ASSERT_TRUE(spinUntil([&] { return called; })); // a move that was not refused ends later
        EXPECT_EQ(note, QString("Закройте Mail и повторите: пока он открыт, он держит эти файлы."));
        EXPECT_TRUE(model.result().has_value());
        EXPECT_FALSE(model.freed().has_value());
        for (const QString& url : model.selected())
            EXPECT_TRUE(QFileInfo::exists(url)) << url.toStdString();
    }
}

TEST_F(Sections, MailCleanMovesTheTickedCopiesAndCountsWhatMoved) {
    mailLayout(fx);
    MailModel model;
    MailView view(&model);
    ASSERT_TRUE(scanned(model));
    // One ticked copy vanishes before the move; a database copy is ticked as well.
    QSet<QString> chosen = model.selected();
    const CleanupItem stored = model.result()->stored.first();
    chosen.insert(stored.url);
    model.setSelected(chosen);
    const QString gone = fx.homePath(kDownloads) + "/notes.txt";
    QFile::remove(gone);
    qint64 expected = 0;
    for (const CleanupItem& i : model.all())
        if (chosen.contains(i.url) && i.url != gone) expected += i.size;

    int diskChanged = 0;
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, &model,
                     [&] { ++diskChanged; });
    std::optional<QString> note;
    bool called = false;
    model.clean([&](const std::optional<QString>& n) {
        called = true;
        note = n;
    });
    ASSERT_TRUE(spinUntil([&] { return called; }));
    EXPECT_EQ(note, QString("notes.txt: файла уже нет на месте"));
    EXPECT_EQ(model.freed(), expected);
    EXPECT_FALSE(model.result().has_value());
    EXPECT_EQ(diskChanged, 1);
    EXPECT_FALSE(QFileInfo::exists(stored.url));
    EXPECT_TRUE(QFileInfo::exists(fx.homePath("Library/Mail/V10/ACCT/INBOX.mbox/G1/Data")));
    EXPECT_EQ(view.scene(), MailView::Scene::done);
    render(view, Pane::mail, "mail-done");

    // The next scan clears the done screen.
    model.scan();
    EXPECT_FALSE(model.freed().has_value());
    ASSERT_TRUE(spinUntil([&] { return !model.scanning(); }));
    EXPECT_EQ(view.scene(), MailView::Scene::results);
}

// A download whose name is not UTF-8 is refused on every move: it is listed, so the user sees what
// the scan counted, but not ticked for them. A real name that merely holds the replacement mark is.
TEST_F(Sections, MailDownloadTheMoveAlwaysRefusesIsListedButNotTicked) {
    const QString dl = Fixture::mkdirs(fx.homePath(kDownloads));
    struct Case {
        QByteArray name; // raw bytes
        bool ticked;
    };
    const QList<Case> cases = {
        {"invoice.pdf", true},
        {"caf\xe9.doc", false},
        {"r\xe9sum\xe9", false}, // a folder
        {"real \xef\xbf\xbd.txt", true},
    };
    QMap<QString, bool> expected;
    for (const Case& c : cases) {
        QByteArray path = QFile::encodeName(dl) + '/' + c.name;
        expected.insert(QFile::decodeName(path), c.ticked);
        if (!c.name.contains('.')) {
            ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
            path += "/inner.bin";
        }
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path.constData();
        const QByteArray data(16 * 1024, 'x');
        ASSERT_EQ(::write(fd, data.constData(), data.size()), data.size());
        ::close(fd);
    }
    MailModel model;
    MailView view(&model);
    ASSERT_TRUE(scanned(model));
    QMap<QString, bool> got;
    qint64 tickedBytes = 0;
    for (const CleanupItem& item : model.result()->downloads) {
        got.insert(item.url, model.selected().contains(item.url));
        if (model.selected().contains(item.url)) tickedBytes += item.size;
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(model.selectedSize(), tickedBytes);
    ASSERT_NE(view.bottomBar(), nullptr);
    EXPECT_EQ(view.bottomBar()->countText(), QStringLiteral("выбрано · 2"));

    // What was ticked moves whole: no alert of refusals the user never chose.
    std::optional<std::optional<QString>> message;
    model.clean([&](const std::optional<QString>& m) { message = m; });
    ASSERT_TRUE(spinUntil([&] { return message.has_value(); }));
    EXPECT_FALSE(message->has_value()) << message->value_or(QString()).toStdString();
    EXPECT_EQ(model.freed(), tickedBytes);
}

TEST_F(Sections, MailShowsAtMostFiveProblemLines) {
    mailLayout(fx);
    MailModel model;
    ASSERT_TRUE(scanned(model));
    // Seven forged locations outside Mail's folders: all refused.
    QSet<QString> forged;
    for (int i = 0; i < 7; ++i)
        forged.insert(Fixture::writeFile(fx.homePath("Documents/f" + QString::number(i)), 10));
    model.setSelected(forged);
    std::optional<QString> note;
    bool called = false;
    model.clean([&](const std::optional<QString>& n) {
        called = true;
        note = n;
    });
    ASSERT_TRUE(spinUntil([&] { return called; }));
    ASSERT_TRUE(note.has_value());
    const QStringList lines = note->split(u'\n');
    // Five of the seven, and how many more.
    ASSERT_EQ(lines.size(), 6);
    for (const QString& l : lines.mid(0, 5))
        EXPECT_TRUE(l.endsWith("вне папок, с которыми работает раздел «Вложения почты»")) << l.toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("…и ещё 2"));
    EXPECT_EQ(model.freed(), 0);
    for (const QString& f : forged)
        EXPECT_TRUE(QFileInfo::exists(f));
}

TEST_F(Sections, MailConfirmationNamesTheSizeAndTheAlertShowsTheRefusal) {
    mailLayout(fx);
    MailModel model;
    MailView view(&model);
    view.resize(960, 700);
    ASSERT_TRUE(scanned(model));
    Running mail({"com.apple.mail"});
    view.bottomBar()->button()->click();
    ASSERT_TRUE(view.confirming());
    ASSERT_NE(view.confirmDialog(), nullptr);
    EXPECT_EQ(view.confirmDialog()->text(), "Переместить вложения в Корзину?");
    EXPECT_EQ(view.confirmDialog()->informativeText(),
              "Закройте Mail перед очисткой. Письма останутся на месте.");
    QDir().mkpath(shotsFolder());
    view.confirmDialog()->grab().save(shotsFolder() + "/mail-confirm.png");
    QAbstractButton* move = nullptr;
    for (QAbstractButton* b : view.confirmDialog()->buttons())
        if (b->text() == "Переместить · " + formatBytes(model.selectedSize())) move = b;
    ASSERT_NE(move, nullptr);
    move->click();
    ASSERT_TRUE(spinUntil([&] { return view.note().has_value(); }));
    EXPECT_EQ(*view.note(), "Закройте Mail и повторите: пока он открыт, он держит эти файлы.");
    EXPECT_EQ(view.scene(), MailView::Scene::results);
    ASSERT_NE(view.noteAlert(), nullptr);
    view.noteAlert()->buttons().first()->click();
    ASSERT_TRUE(spinUntil([&] { return !view.note().has_value(); }));
}

// ================================================================ privacy

TEST_F(Sections, PrivacyDefaultSelectionLeavesCookiesAndOpenBrowsers) {
    privacyLayout(fx);
    Running chrome({"com.google.Chrome"});
    PrivacyModel model;
    PrivacyView view(&model);
    EXPECT_EQ(view.scene(), PrivacyView::Scene::intro);
    render(view, Pane::privacy, "privacy-intro");
    ASSERT_TRUE(scanned(model));
    EXPECT_EQ(model.selected(),
              (QSet<QString>{"Brave|История", "Brave|Кэш", "Safari|История", "macOS|Недавние объекты"}));
    EXPECT_EQ(view.scene(), PrivacyView::Scene::results);
    // Cards in ascending order of their names; the open browser offers to quit.
    EXPECT_EQ(view.cardNames(), (QStringList{"Brave", "Chrome", "Safari", "macOS"}));
    EXPECT_NE(view.quitButton("Chrome"), nullptr);
    EXPECT_EQ(view.quitButton("Brave"), nullptr);
    EXPECT_EQ(view.quitButton("macOS"), nullptr);
    EXPECT_EQ(view.banner(), nullptr);
    ASSERT_NE(view.checkBox("Safari|Cookies"), nullptr);
    EXPECT_FALSE(view.checkBox("Safari|Cookies")->isChecked());
    EXPECT_TRUE(view.checkBox("Safari|История")->isChecked());
    render(view, Pane::privacy, "privacy-results");

    view.checkBox("Safari|Cookies")->click();
    EXPECT_TRUE(model.selected().contains("Safari|Cookies"));
    EXPECT_EQ(view.bottomBar()->countText(), "выбрано · 5");
}

TEST_F(Sections, PrivacyEmptyResultNamesTheUnreadableBrowsersInTheBanner) {
    Fixture::makeApp(fx.rootPath("/Applications/Firefox.app"), "org.mozilla.firefox");
    Fixture::writeFile(fx.homePath("Library/Application Support/Firefox"), 10); // unlistable
    Fixture::writeFile(fx.homePath("Library/Safari"), 10);                      // unlistable
    PrivacyModel model;
    PrivacyView view(&model);
    ASSERT_TRUE(scanned(model));
    EXPECT_TRUE(view.cardNames().isEmpty());
    ASSERT_NE(view.banner(), nullptr);
    EXPECT_EQ(view.banner()->textLabel()->text(),
              "macOS не пускает Kalvoro к данным: Firefox, Safari. Дайте «Полный "
              "доступ к диску», чтобы очистить и их.");
    EXPECT_FALSE(view.bottomBar()->button()->isEnabled());
    render(view, Pane::privacy, "privacy-empty");
}

TEST_F(Sections, PrivacyEraseIsRefusedWhileATickedBrowserRuns) {
    privacyLayout(fx);
    PrivacyModel model;
    ASSERT_TRUE(scanned(model));
    QSet<QString> all;
    for (const PrivacyItem& i : model.items())
        all.insert(i.id());
    model.setSelected(all);
    Running open({"com.google.Chrome", "com.brave.Browser"});
    EXPECT_EQ(model.erase(),
              QString("Закройте Brave, Chrome и повторите: открытый браузер сразу запишет всё заново."));
    EXPECT_TRUE(model.loaded());
    EXPECT_FALSE(model.erased().has_value());
    for (const PrivacyItem& i : model.items())
        for (const QString& p : i.paths)
            EXPECT_TRUE(QFileInfo::exists(p));

    // The "macOS" item alone never meets the running check.
    model.setSelected({"macOS|Недавние объекты"});
    EXPECT_EQ(model.erase(), std::nullopt);
    EXPECT_TRUE(model.erased().has_value());
}

TEST_F(Sections, PrivacyDoneCountsOnlyWhatWasErased) {
    privacyLayout(fx);
    PrivacyModel model;
    PrivacyView view(&model);
    ASSERT_TRUE(scanned(model));
    model.setSelected({"Safari|История", "Brave|История"});
    qint64 safari = 0;
    for (const PrivacyItem& i : model.items())
        if (i.id() == "Safari|История") safari = i.size;
    // Brave's history goes away before the erase: it is refused, not counted.
    QFile::remove(fx.homePath("Library/Application Support/BraveSoftware/Brave-Browser/Default/History"));
    EXPECT_EQ(model.erase(), QString("Brave, История: History: файла уже нет на месте"));
    EXPECT_EQ(model.erased(), safari);
    EXPECT_FALSE(model.loaded());
    EXPECT_EQ(view.scene(), PrivacyView::Scene::done);
    render(view, Pane::privacy, "privacy-done");

    // "Проверить ещё раз" shows the intro until the new scan publishes, then ticks the default again.
    model.scan();
    EXPECT_EQ(view.scene(), PrivacyView::Scene::intro);
    ASSERT_TRUE(spinUntil([&] { return model.loaded(); }));
    EXPECT_TRUE(model.selected().contains("Brave|Кэш"));
}

// A journal that cannot be written (a full disk) is told once, after the problems of the items, and
// is never cut off; it no longer took one line per item and pushed out a refusal the user must see.
TEST_F(Sections, PrivacyJournalThatMissedTheEraseIsToldOnceAfterTheProblems) {
    privacyLayout(fx);
    PrivacyModel model;
    PrivacyView view(&model);
    ASSERT_TRUE(scanned(model));
    QSet<QString> all;
    for (const PrivacyItem& i : model.items())
        all.insert(i.id());
    model.setSelected(all);
    ASSERT_GE(model.selectedItems().size(), 7);
    // Brave's history goes before the erase: its refusal comes after Chrome's three items.
    QFile::remove(fx.homePath("Library/Application Support/BraveSoftware/Brave-Browser/Default/History"));
    Fixture::mkdirs(ActionLog::shared().folder());
    Fixture::fullDisk(ActionLog::shared().file());

    const std::optional<QString> message = model.erase();
    ASSERT_TRUE(message.has_value());
    const QStringList lines = message->split(u'\n');
    ASSERT_EQ(lines.size(), 2) << message->toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Brave, История: History: файла уже нет на месте"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Журнал действий: не удалось записать ("))) << lines[1].toStdString();
    EXPECT_EQ(view.scene(), PrivacyView::Scene::done);
}

// A scan that was still running when the erase came measured what the erase then took: its result
// no longer lands after the erase, so "Проверить ещё раз" on the done screen shows the intro until a
// new scan publishes, not the erased traces with their old sizes, ticked to be erased again.
TEST_F(Sections, PrivacyScanOvertakenByAnEraseIsDropped) {
    privacyLayout(fx);
    PrivacyModel model;
    PrivacyView view(&model);
    ASSERT_TRUE(scanned(model));
    model.scan(); // "Проверить ещё раз" on the results; the erase comes before it ends
    EXPECT_EQ(model.erase(), std::nullopt);
    EXPECT_EQ(view.scene(), PrivacyView::Scene::done);
    // The scan that was running ends and reports.
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(model.loaded());
    EXPECT_EQ(view.scene(), PrivacyView::Scene::done);

    model.scan();
    EXPECT_EQ(view.scene(), PrivacyView::Scene::intro);
    ASSERT_TRUE(spinUntil([&] { return model.loaded(); }));
    for (const PrivacyItem& i : model.items())
        EXPECT_EQ(i.title, QStringLiteral("Cookies")) << i.id().toStdString(); // only what was not ticked is left
}

TEST_F(Sections, PrivacyProfileWhoseNameIsNotUtf8IsCountedAndItsEraseFailsInTheAlert) {
    Fixture::writeFile(fx.homePath("Library/Safari/History.db"), 30000);
    const QString profiles = fx.homePath("Library/Application Support/Firefox/Profiles");
    Fixture::writeFile(profiles + "/odd/places.sqlite", 60000);
    const QByteArray odd = QFile::encodeName(profiles) + "/x\xff.default";
    ASSERT_EQ(::rename(QFile::encodeName(profiles + "/odd").constData(), odd.constData()), 0);
    struct stat st;
    ASSERT_EQ(::lstat((odd + "/places.sqlite").constData(), &st), 0);

    PrivacyModel model;
    PrivacyView view(&model);
    ASSERT_TRUE(scanned(model));
    qint64 safari = -1, firefox = -1;
    for (const PrivacyItem& i : model.items()) {
        if (i.id() == "Safari|История") safari = i.size;
        if (i.id() == "Firefox|История") firefox = i.size;
    }
    EXPECT_EQ(firefox, qint64(st.st_blocks) * 512);
    model.setSelected({"Safari|История", "Firefox|История"});
    EXPECT_EQ(model.erase(),
              QString("Firefox, История: places.sqlite: имя файла не в кодировке UTF-8, Kalvoro не "
                      "может с ним работать"));
    EXPECT_EQ(model.erased(), safari);
    EXPECT_EQ(::lstat((odd + "/places.sqlite").constData(), &st), 0);
}

// Two Chrome profiles of equal traces, one whose folder name is not UTF-8: its traces are listed and
// counted on their rows, but the erase refuses them, so they are neither ticked nor in the bar, and
// the done figure is what went.
TEST_F(Sections, PrivacyTracesUnderNamesNotUtf8AreListedButNotCountedAsErasable) {
    const QString chrome = fx.homePath("Library/Application Support/Google/Chrome");
    for (const char* profile : {"Default", "odd"}) {
        Fixture::writeFile(chrome + u'/' + profile + "/History", 40960);
        Fixture::writeFile(chrome + u'/' + profile + "/Cache/data", 81920);
    }
    Fixture::writeFile(chrome + "/Profile 2/Cache/data", 4096); // a readable cache beside the odd one
    const QByteArray odd = QFile::encodeName(chrome) + "/Profile \xff";
    ASSERT_EQ(::rename(QFile::encodeName(chrome + "/odd").constData(), odd.constData()), 0);
    // A Firefox whose only profile has such a name: its history lies wholly where no erase goes.
    const QString profiles = fx.homePath("Library/Application Support/Firefox/Profiles");
    Fixture::writeFile(profiles + "/odd/places.sqlite", 8192);
    const QByteArray ffOdd = QFile::encodeName(profiles) + "/x\xff.default";
    ASSERT_EQ(::rename(QFile::encodeName(profiles + "/odd").constData(), ffOdd.constData()), 0);
    const auto blocks = [](const QByteArray& raw) {
        struct stat st;
        EXPECT_EQ(::lstat(raw.constData(), &st), 0) << raw.constData();
        return qint64(st.st_blocks) * 512;
    };
    const qint64 readable = blocks(QFile::encodeName(chrome) + "/Default/History") +
                            blocks(QFile::encodeName(chrome) + "/Default/Cache/data") +
                            blocks(QFile::encodeName(chrome) + "/Profile 2/Cache/data");
    const qint64 refused = blocks(odd + "/History") + blocks(odd + "/Cache/data") + blocks(ffOdd + "/places.sqlite");

    PrivacyModel model;
    PrivacyView view(&model);
    ASSERT_TRUE(scanned(model));
    qint64 listed = 0;
    for (const PrivacyItem& i : model.items())
        listed += i.size;
    EXPECT_EQ(listed, readable + refused); // every row shows what is there
    // Chrome's history and cache are ticked for their readable part; Firefox's history is listed only.
    EXPECT_EQ(model.selected(), (QSet<QString>{"Chrome|История", "Chrome|Кэш"}));
    ASSERT_NE(view.checkBox("Firefox|История"), nullptr);
    EXPECT_FALSE(view.checkBox("Firefox|История")->isChecked());
    ASSERT_NE(view.bottomBar(), nullptr);
    EXPECT_EQ(view.bottomBar()->sizeText(), formatBytes(readable));

    // Ticked by hand all the same, Firefox's history goes nowhere and counts for nothing.
    view.checkBox("Firefox|История")->click();
    EXPECT_TRUE(model.selected().contains("Firefox|История"));
    EXPECT_EQ(view.bottomBar()->sizeText(), formatBytes(readable));
    const std::optional<QString> note = model.erase();
    ASSERT_TRUE(note.has_value());
    EXPECT_TRUE(note->contains("имя файла не в кодировке UTF-8")) << note->toStdString();
    EXPECT_EQ(model.erased(), readable);
    EXPECT_EQ(view.scene(), PrivacyView::Scene::done);
    EXPECT_TRUE(sceneTexts(view.sceneWidget()).contains(formatBytes(readable)));
    struct stat st;
    EXPECT_EQ(::lstat((odd + "/History").constData(), &st), 0);
    EXPECT_EQ(::lstat((ffOdd + "/places.sqlite").constData(), &st), 0);
}

// The banner names a browser only when its folder is there and cannot be read: a home without any
// Safari data names nobody, an unreadable Safari folder names Safari.
TEST_F(Sections, PrivacyBannerNamesOnlyBrowsersWhoseFolderCannotBeRead) {
    struct Case {
        const char* what;
        std::function<void()> make;
        QString banner; // empty: none
    };
    const QString kText = QStringLiteral("macOS не пускает Kalvoro к данным: %1. Дайте «Полный доступ к диску», "
                                         "чтобы очистить и их.");
    const QList<Case> cases = {
        {"empty home", [] {}, {}},
        {"only a Chrome profile",
         [&] { Fixture::writeFile(fx.homePath("Library/Application Support/Google/Chrome/Default/History"), 4096); },
         {}},
        {"Safari's folder unreadable", [&] { Fixture::writeFile(fx.homePath("Library/Safari"), 10); },
         kText.arg("Safari")},
        {"Safari's container unreadable",
         [&] { Fixture::writeFile(fx.homePath("Library/Containers/com.apple.Safari"), 10); }, kText.arg("Safari")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(fx.homePath("Library")).removeRecursively();
        c.make();
        PrivacyModel model;
        PrivacyView view(&model);
        ASSERT_TRUE(scanned(model));
        if (c.banner.isEmpty()) {
            EXPECT_EQ(view.banner(), nullptr);
        } else {
            ASSERT_NE(view.banner(), nullptr);
            EXPECT_EQ(view.banner()->textLabel()->text(), c.banner);
        }
    }
}

TEST_F(Sections, PrivacyConfirmationThenAlert) {
    privacyLayout(fx);
    PrivacyModel model;
    PrivacyView view(&model);
    ASSERT_TRUE(scanned(model));
    Running open({"com.google.Chrome"});
    model.setSelected({"Chrome|Кэш", "Chrome|История"});
    view.bottomBar()->button()->click();
    ASSERT_TRUE(view.confirming());
    EXPECT_EQ(view.confirmDialog()->text(), "Стереть выбранное навсегда?");
    EXPECT_EQ(view.confirmDialog()->informativeText(), "Это нельзя отменить. Браузеры должны быть закрыты.");
    // Return cancels: "Отменить" is the default and focused button, and nothing is erased.
    QMessageBox* first = view.confirmDialog();
    QPushButton* cancel = nullptr;
    for (QAbstractButton* b : first->buttons())
        if (b->text() == "Отменить") cancel = qobject_cast<QPushButton*>(b);
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_EQ(first->focusWidget(), cancel);
    pressKey(first, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !view.confirming(); }));
    EXPECT_FALSE(view.note().has_value());
    EXPECT_EQ(view.scene(), PrivacyView::Scene::results);
    view.bottomBar()->button()->click();
    ASSERT_TRUE(view.confirming());
    QAbstractButton* erase = nullptr;
    for (QAbstractButton* b : view.confirmDialog()->buttons())
        if (b->text() == "Стереть навсегда") erase = b;
    ASSERT_NE(erase, nullptr);
    erase->click();
    ASSERT_TRUE(spinUntil([&] { return view.note().has_value(); }));
    EXPECT_EQ(*view.note(), "Закройте Chrome и повторите: открытый браузер сразу запишет всё заново.");
    EXPECT_FALSE(view.confirming());
}

// The user opens a browser after the scan and erases what was ticked: the refusal and the card agree
// at once, the card showing the browser open with its quit button, no rescan needed.
TEST_F(Sections, PrivacyRefusalShowsTheOpenBrowserOnItsCard) {
    privacyLayout(fx);
    PrivacyModel model;
    PrivacyView view(&model);
    ASSERT_TRUE(scanned(model));
    ASSERT_TRUE(model.selected().contains("Chrome|История"));
    EXPECT_EQ(view.quitButton("Chrome"), nullptr);
    Running open({"com.google.Chrome"});
    view.bottomBar()->button()->click();
    ASSERT_TRUE(view.confirming());
    for (QAbstractButton* b : view.confirmDialog()->buttons())
        if (b->text() == "Стереть навсегда") b->click();
    ASSERT_TRUE(spinUntil([&] { return view.note().has_value(); }));
    EXPECT_EQ(*view.note(), "Закройте Chrome и повторите: открытый браузер сразу запишет всё заново.");
    ASSERT_NE(view.quitButton("Chrome"), nullptr);
    EXPECT_EQ(view.quitButton("Chrome")->text(), "Закрыть Chrome");
    EXPECT_TRUE(sceneTexts(view.sceneWidget()).contains("открыт — закройте перед очисткой"));
}

TEST_F(Sections, PrivacyQuitsARealBrowserFromItsCard) {
    privacyLayout(fx);
    FakeApp chrome(fx.rootPath("/Applications/Google Chrome.app"), "com.google.Chrome");
    ASSERT_TRUE(chrome.waitUntilListed());
    PrivacyModel model;
    PrivacyView view(&model);
    view.resize(960, 700);
    ASSERT_TRUE(scanned(model));
    EXPECT_FALSE(model.selected().contains("Chrome|История"));
    model.setSelected(model.selected() + QSet<QString>{"Chrome|История"});
    EXPECT_EQ(model.erase(),
              QString("Закройте Chrome и повторите: открытый браузер сразу запишет всё заново."));

    QPushButton* quit = view.quitButton("Chrome");
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->text(), "Закрыть Chrome");
    quit->click();
    EXPECT_EQ(chrome.waitForEnd(), SIGTERM);
    // The card drops its label and button once the browser has gone; nothing is rescanned.
    ASSERT_TRUE(spinUntil([&] { return view.quitButton("Chrome") == nullptr; }));
    EXPECT_TRUE(model.loaded());
    EXPECT_EQ(model.erase(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(fx.homePath("Library/Application Support/Google/Chrome/Default/History")));
}

// A browser keeps the identifier it started with; an update rewriting its Info.plist while it runs
// (half written, another identifier, taken away) leaves it open all the same, in either Applications
// folder: its card says so, nothing of it is ticked or erased, and its card's button reaches it.
TEST_F(Sections, PrivacyABrowserRunningFromItsBundleIsOpenWhateverItsInfoPlistNowSays) {
    for (const PlistNow& c : kPlistsAnUpdateLeaves) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        privacyLayout(fx);
        // Both folders count: the bundle taken away lies in ~/Applications, the others in /Applications.
        const QString bundle = c.plist.isEmpty() ? fx.homePath("Applications/Google Chrome.app")
                                                 : fx.rootPath("/Applications/Google Chrome.app");
        Updated chrome(bundle, "com.google.Chrome", c.plist);
        ASSERT_TRUE(chrome.ready());

        PrivacyModel model;
        PrivacyView view(&model);
        view.resize(960, 700);
        ASSERT_TRUE(scanned(model));
        EXPECT_FALSE(model.selected().contains("Chrome|История"));
        EXPECT_FALSE(model.selected().contains("Chrome|Кэш"));
        model.setSelected(model.selected() + QSet<QString>{"Chrome|История"});
        EXPECT_EQ(model.erase(),
                  QString("Закройте Chrome и повторите: открытый браузер сразу запишет всё заново."));
        EXPECT_TRUE(QFileInfo::exists(fx.homePath("Library/Application Support/Google/Chrome/Default/History")));

        QPushButton* quit = view.quitButton("Chrome");
        ASSERT_NE(quit, nullptr);
        quit->click();
        EXPECT_EQ(chrome.app().waitForEnd(), SIGTERM);
        chrome.ended();
        ASSERT_TRUE(spinUntil([&] { return view.quitButton("Chrome") == nullptr; }));
    }
}

// ================================================================ texts of every scene

TEST_F(Sections, MailScenesShowTheirTextsInOrder) {
    mailLayout(fx);
    MailModel model;
    MailView view(&model);
    EXPECT_TRUE(
        showsInOrder(sceneTexts(view.sceneWidget()),
                     {"Mail хранит на диске копии всех вложений, которые вы открывали или получали.",
                      "paperclip", "Открытые вложения", "Временные копии — удалять безопасно", "tray.full",
                      "Копии в базе Mail", "IMAP и Exchange скачают их снова. Для POP это единственная копия",
                      "envelope", "Письма не трогаем", "Удаляются только файлы вложений", "Найти вложения"}))
        << sceneTexts(view.sceneWidget()).join(" | ").toStdString();
    ASSERT_TRUE(scanned(model));
    const QStringList results = sceneTexts(view.sceneWidget());
    EXPECT_TRUE(showsInOrder(results, {"Вложения почты",
                                       "Всего " + formatBytes(model.result()->size()) +
                                           ". Временные копии отмечены, копии из базы — на ваше усмотрение.",
                                       "Проверить ещё раз", "Открытые вложения · 3",
                                       "Временные копии файлов, которые вы открывали из писем",
                                       "Копии в базе Mail · 2",
                                       "IMAP и Exchange скачают их снова при открытии письма. Для POP-ящиков "
                                       "это единственная копия — их не "
                                       "отмечайте. Ящики «На моём Mac» не показываем",
                                       "Очистить"}))
        << results.join(" | ").toStdString();
    bool done = false;
    model.clean([&](const std::optional<QString>&) { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_TRUE(
        showsInOrder(sceneTexts(view.sceneWidget()),
                     {formatBytes(*model.freed()), "Вложения перемещены в Корзину. Письма остались на месте.",
                      "Проверить ещё раз"}))
        << sceneTexts(view.sceneWidget()).join(" | ").toStdString();
}

TEST_F(Sections, PrivacyScenesShowTheirTextsInOrder) {
    privacyLayout(fx);
    PrivacyModel model;
    PrivacyView view(&model);
    EXPECT_TRUE(showsInOrder(
        sceneTexts(view.sceneWidget()),
        {"История, cookies и кэш браузеров, списки недавних файлов.", "globe", "Все браузеры и профили",
         "Safari, Chrome, Яндекс Браузер, Firefox, Edge, Brave", "person.badge.key", "Cookies — по выбору",
         "После них придётся заново входить на сайты", "exclamationmark.triangle", "Без Корзины",
         "Стирается сразу. Копии в Time Machine и в синхронизации браузера остаются", "Найти следы"}))
        << sceneTexts(view.sceneWidget()).join(" | ").toStdString();
    ASSERT_TRUE(scanned(model));
    // Cards by name in ascending order; rows in the engine's order.
    const QStringList results = sceneTexts(view.sceneWidget());
    EXPECT_TRUE(showsInOrder(results,
                             {"Конфиденциальность", "Отметьте, что стереть. Открытые браузеры нужно закрыть.",
                              "Проверить ещё раз", "Brave", "История", "Cookies", "Кэш", "Chrome", "Safari",
                              "macOS", "Недавние объекты", "Стереть"}))
        << results.join(" | ").toStdString();
    model.setSelected({"macOS|Недавние объекты"});
    EXPECT_EQ(model.erase(), std::nullopt);
    EXPECT_TRUE(
        showsInOrder(sceneTexts(view.sceneWidget()),
                     {formatBytes(*model.erased()),
                      "Стёрто на этом Mac. Если в браузере включена синхронизация (iCloud, Chrome Sync), "
                      "очистите историю и в нём самом — иначе она вернётся с сервера.",
                      "Проверить ещё раз"}))
        << sceneTexts(view.sceneWidget()).join(" | ").toStdString();
}

TEST_F(Sections, MailSecondCleanWhileMovingNeitherResubmitsNorResetsFreed) {
    mailLayout(fx);
    MailModel model;
    MailView view(&model);
    ASSERT_TRUE(scanned(model));
    const qint64 expected = model.selectedSize();
    int calls = 0;
    std::optional<QString> note;
    ASSERT_TRUE(model.clean([&](const std::optional<QString>& n) {
        ++calls;
        note = n;
    }));
    EXPECT_TRUE(model.moving());
    // A second confirmation while the first move runs starts nothing.
    EXPECT_FALSE(model.clean([&](const std::optional<QString>&) { ++calls; }));
    view.askToClean();
    EXPECT_EQ(view.confirmDialog(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
    settle(5);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(note, std::nullopt);
    EXPECT_EQ(model.freed(), expected);
    EXPECT_FALSE(model.moving());
}
