// Sections that walk the home folder tell which folders their search could not read: what lies in
// them was not looked at, and the results must not read as complete.
#include "Cleanup.h"
#include "CloudView.h"
#include "DiskMap.h"
#include "Duplicates.h"
#include "Fixture.h"
#include "Gate.h"
#include "LargeFilesView.h"
#include "LeftoversAndDev.h"
#include "MoreSections.h"
#include "Shared.h"
#include "SmartScanView.h"
#include "UiWait.h"
#include "Uninstaller.h"
#include "UninstallerView.h"

#include <QLabel>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The notes about unreadable folders a person sees on the section now.
QStringList notesShown(QWidget& view) {
    QStringList out;
    for (QLabel* l : view.findChildren<QLabel*>())
        if (l->isVisibleTo(&view) && l->text().startsWith(QStringLiteral("Не удалось прочитать")))
            out << l->text();
    return out;
}

void meet(ScanProgress& p, const QStringList& unreadable) {
    for (const QString& u : unreadable)
        p.addUnreadable(QFile::encodeName(u).toStdString(), EACCES);
}

} // namespace

TEST(UnreadableFolders, EverySectionThatWalksTheHomeTellsWhatItCouldNotRead) {
    Fixture fx;
    const QString one = fx.homePath("Documents/secret");
    const QString two = fx.homePath("Developer/app/node_modules");
    const QString three = fx.homePath("Music/Старое");
    const QString four = fx.homePath("Movies/locked");

    DuplicatesModel duplicates;
    LargeFilesModel large;
    DevModel dev;
    QStringList unreadable;
    bool findsSomething = true;
    duplicates.setSearch([&](DupMode, const QString&, qint64, ScanProgress& p) {
        meet(p, unreadable);
        QList<DuplicateGroup> out;
        if (findsSomething)
            out << DuplicateGroup{"g", 10,
                                  {DupFile{fx.homePath("a.txt"), std::nullopt, 10},
                                   DupFile{fx.homePath("b.txt"), std::nullopt, 10}}};
        return out;
    });
    large.setSearch([&](const QString&, qint64, ScanProgress& p) {
        meet(p, unreadable);
        return QList<LargeFile>{{fx.homePath("big.mov"), 60 * 1024 * 1024}};
    });
    dev.setSearch([&](const QString&, ScanProgress& p) {
        meet(p, unreadable);
        DevArtifact a;
        a.url = fx.homePath("code/web/node_modules");
        a.project = QStringLiteral("web");
        a.kind = QStringLiteral("Зависимости Node.js");
        a.size = 2 * 1024 * 1024;
        return QList<DevArtifact>{a};
    });
    DiskMapModel map;
    map.setScanner([&](const QString& url, qint64, ScanProgress& p) {
        meet(p, unreadable);
        auto root = std::make_shared<FileNode>(QStringLiteral("home"), url, true, false, 3 * 1024 * 1024, 1);
        root->children.push_back(std::make_shared<FileNode>(QStringLiteral("a.mov"), url + QStringLiteral("/a.mov"),
                                                            false, false, 3 * 1024 * 1024, 1));
        root->children.back()->parent = root;
        return root;
    });
    map.setVolumeQuery([](const QString&, qint64) { return std::nullopt; });
    DiskMapView mapView(&map);
    CleanupModel junk;
    junk.setScanFunction([&](const QString&, const QSet<QString>&, ScanProgress& p) {
        meet(p, unreadable);
        CleanupCategory c;
        c.id = QStringLiteral("caches");
        c.title = QStringLiteral("Кэши приложений");
        c.selectedByDefault = true;
        c.items = {CleanupItem(fx.homePath("Library/Caches/com.open.app"), 8192)};
        return QList<CleanupCategory>{c};
    });
    CleanupView junkView(&junk);
    MailModel mail;
    mail.setSearch([&](const QString&, ScanProgress& p) {
        meet(p, unreadable);
        MailAttachments::Result r;
        r.readable = true;
        r.stored = {CleanupItem(fx.homePath("Library/Mail/V10/A/INBOX.mbox/M/Data/Attachments"), 8192)};
        return r;
    });
    MailView mailView(&mail);
    SmartScanModel smart;
    smart.setRun([&](const QSet<QString>&, ScanProgress& p) {
        meet(p, unreadable);
        return SmartScanResult{};
    });
    SmartScanView smartView(&smart, [](Pane) {});
    CloudModel cloud;
    cloud.setScan([&](const QString&, qint64, ScanProgress& p) {
        meet(p, unreadable);
        CloudDrive d;
        d.name = QStringLiteral("Dropbox");
        d.root = fx.homePath("Library/CloudStorage/Dropbox");
        d.local = {CloudFile{d.root + QStringLiteral("/a.bin"), 2 * 1024 * 1024, std::nullopt}};
        d.totalFiles = 1;
        d.detached = false;
        return QList<CloudDrive>{d};
    });
    cloud.setMeasure([](const QString&, ScanProgress&) { return std::optional<YandexDiskLocal::Info>(); });
    CloudLocalTab cloudView(&cloud);
    OrphansModel orphans;
    orphans.setSearch([&](const QString&, ScanProgress& p) {
        meet(p, unreadable);
        QList<OrphanItem> out;
        if (findsSomething)
            out << OrphanItem{fx.homePath("Library/Caches/com.gone.app"), QStringLiteral("Gone"),
                              QStringLiteral("Кэш"), 8192};
        return out;
    });
    OrphansView orphansView(&orphans);
    DuplicatesView duplicatesView(&duplicates);
    LargeFilesView largeView(&large);
    DevView devView(&dev);
    struct Case {
        const char* name;
        QWidget* view;
        ResultModel* model;
    };
    const Case sections[] = {
        {"junk", &junkView, &junk},           {"identical files", &duplicatesView, &duplicates},
        {"large files", &largeView, &large},  {"developer projects", &devView, &dev},
        {"disk map", &mapView, &map},         {"mail attachments", &mailView, &mail},
        {"smart scan", &smartView, &smart},   {"cloud copies", &cloudView, &cloud},
        {"leftovers", &orphansView, &orphans}};

    struct Expect {
        QStringList unreadable;
        QStringList notes;
    };
    const Expect table[] = {
        {{one},
         {QStringLiteral("Не удалось прочитать папку ~/Documents/secret — что в ней, здесь не учтено.")}},
        {{one, two, three, four},
         {QStringLiteral("Не удалось прочитать папки (4): ~/Documents/secret, ~/Developer/app/node_modules, "
                         "~/Music/Старое и другие — что в них, здесь не учтено.")}},
        {{}, {}},
    };
    for (const Case& s : sections) {
        s.view->resize(1000, 700);
        s.view->show();
        for (const Expect& e : table) {
            SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(e.unreadable.size()) + " unreadable");
            unreadable = e.unreadable;
            s.model->scan();
            ASSERT_TRUE(waitFor([&] { return !s.model->scanning(); }));
            settle();
            EXPECT_EQ(notesShown(*s.view), e.notes);
        }
        s.view->hide();
    }

    // A search that found nothing says so together with what it could not read.
    findsSomething = false;
    unreadable = {one};
    duplicatesView.show();
    duplicates.scan();
    ASSERT_TRUE(waitFor([&] { return !duplicates.scanning(); }));
    settle();
    ASSERT_EQ(duplicatesView.state(), DuplicatesView::State::empty);
    ASSERT_NE(duplicatesView.doneScene(), nullptr);
    QStringList texts;
    for (QLabel* l : duplicatesView.doneScene()->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(
        QStringLiteral("В папке Домашняя папка ничего похожего не нашлось.\n"
                       "Не удалось прочитать папку ~/Documents/secret — что в ней, здесь не учтено.")))
        << texts.join(u'|').toStdString();

    orphansView.show();
    orphans.scan();
    ASSERT_TRUE(waitFor([&] { return !orphans.scanning(); }));
    settle();
    ASSERT_EQ(orphansView.scene(), HomeSearchView::Scene::clean);
    QStringList clean;
    for (QLabel* l : orphansView.sceneWidget()->findChildren<QLabel*>())
        if (l->isVisibleTo(&orphansView)) clean << l->text();
    EXPECT_TRUE(clean.contains(QStringLiteral("Остатков удалённых программ не нашлось.\n"
                                              "Не удалось прочитать папку ~/Documents/secret — что в ней, "
                                              "здесь не учтено.")))
        << clean.join(u'|').toStdString();
}

// The uninstaller's detail of the chosen application says which folders its leftovers' search could
// not read, and only for that application: choosing another one forgets them at once.
TEST(UnreadableFolders, TheUninstallerTellsWhatTheChosenApplicationsSearchCouldNotRead) {
    Fixture fx;
    const QString shut = fx.homePath("Library/Application Support");
    UninstallerModel m;
    auto app = [](const QString& url, const QString& name) {
        InstalledApp a;
        a.url = url;
        a.name = name;
        a.bundleID = QStringLiteral("com.example.") + name.toLower();
        a.size = 4096;
        return a;
    };
    m.setListFunction([&](const QString&, ScanProgress&) {
        return QList<InstalledApp>{app("/A/Editor.app", "Editor"), app("/A/Viewer.app", "Viewer")};
    });
    m.setRegistryFunction([] { return UninstallerModel::Registry(); });
    auto viewerGate = std::make_shared<Gate>();
    m.setLeftoversFunction([&, viewerGate](const InstalledApp& a, const QSet<QString>&, const QString&,
                                           const QList<InstalledApp>&, const UninstallerModel::Registry&,
                                           ScanProgress& p) {
        if (a.name == QStringLiteral("Viewer")) viewerGate->wait();
        if (a.name == QStringLiteral("Editor")) meet(p, {shut});
        return QList<AppLeftover>{{fx.homePath("Library/Caches/") + a.bundleID, QStringLiteral("Кэш"), 4096}};
    });
    m.setCopiesFunction([](const InstalledApp&, const QList<InstalledApp>&,
                           const UninstallerModel::Registry&) { return QStringList(); });
    m.setRunningFunction([] { return QSet<QString>(); });
    UninstallerView view(&m);
    view.resize(1000, 700);
    view.show();
    m.load();
    ASSERT_TRUE(waitFor([&] { return m.loaded(); }));
    m.choose(QStringLiteral("/A/Editor.app"));
    ASSERT_TRUE(waitFor([&] { return m.leftovers().size() == 1; }));
    settle();
    EXPECT_EQ(notesShown(view),
              QStringList{QStringLiteral(
                  "Не удалось прочитать папку ~/Library/Application Support — что в ней, здесь не учтено.")});

    m.choose(QStringLiteral("/A/Viewer.app"));
    settle();
    EXPECT_EQ(notesShown(view), QStringList()); // while its own search runs
    viewerGate->release();
    ASSERT_TRUE(waitFor([&] { return m.leftovers().size() == 1 && !m.leftoverModel()->scanning(); }));
    settle();
    EXPECT_EQ(notesShown(view), QStringList());
}

TEST(UnreadableFolders, ANameWithALineBreakStaysOnOneLine) {
    Fixture fx;
    const QList<ScanProgress::Unreadable> first = {{fx.homePath("Documents/Первая\nвторая"), EACCES},
                                                   {fx.homePath("Music/a\tb"), EACCES}};
    EXPECT_EQ(unreadableText(1, first),
              QStringLiteral("Не удалось прочитать папку ~/Documents/Первая вторая — что в ней, здесь не учтено."));
    EXPECT_EQ(unreadableText(2, first), QStringLiteral("Не удалось прочитать папки (2): ~/Documents/Первая вторая, "
                                                       "~/Music/a b — что в них, здесь не учтено."));
}
