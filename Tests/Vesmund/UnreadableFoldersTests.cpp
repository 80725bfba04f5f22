// Sections that walk the home folder tell which folders their search could not read: what lies in
// them was not looked at, and the results must not read as complete.
#include "Cleanup.h"
#include "DiskMap.h"
#include "Duplicates.h"
#include "Fixture.h"
#include "LargeFilesView.h"
#include "LeftoversAndDev.h"
#include "MoreSections.h"
#include "Shared.h"
#include "UiWait.h"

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
    DuplicatesView duplicatesView(&duplicates);
    LargeFilesView largeView(&large);
    DevView devView(&dev);
    struct Case {
        const char* name;
        QWidget* view;
        ResultModel* model;
    };
    const Case sections[] = {{"junk", &junkView, &junk},
                             {"identical files", &duplicatesView, &duplicates},
                             {"large files", &largeView, &large},
                             {"developer projects", &devView, &dev},
                             {"disk map", &mapView, &map},
                             {"mail attachments", &mailView, &mail}};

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
