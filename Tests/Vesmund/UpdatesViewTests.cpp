#include "Fixture.h"
#include "Gate.h"
#include "RootView.h"
#include "SceneTexts.h"
#include "Shared.h"
#include "Shots.h"
#include "UiWait.h"
#include "UpdatesView.h"
#include "VesmundApp.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <gtest/gtest.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

UpdatesModel::Check returning(Updates::CheckResult result, std::shared_ptr<Gate> gate = nullptr,
                              int files = 7) {
    return [result, gate, files](ScanProgress& p) {
        p.setPhase("Сверяю версии…");
        p.add(files, 123);
        if (gate) gate->wait();
        return result;
    };
}

QList<AppUpdate> sample() {
    return {
        {"/Applications/Affinity.app", "Affinity", "2.4", "2.5.1", AppUpdate::Source::appStore,
         QUrl("https://apps.apple.com/app/id1")},
        {"/Applications/Mapper.app", "Mapper", "1.9", "1.10", AppUpdate::Source::sparkle,
         QUrl("https://example.org/Mapper-1.10.zip")},
        {"/Applications/Notes <b>Pro</b>.app", "Notes <b>Pro</b>", "3.0", "3.1", AppUpdate::Source::appStore,
         std::nullopt},
    };
}

} // namespace

TEST(UpdatesView, IntroScanningAndResults) {
    Fixture fx;
    UpdatesModel model;
    UpdatesView view(&model);
    EXPECT_EQ(view.scene(), UpdatesView::Scene::intro);
    EXPECT_TRUE(showsInOrder(sceneTexts(view.introScene()),
                             {"Новые версии исправляют ошибки и дыры в безопасности.", "bag",
                              "Программы из App Store", "Сверяем с каталогом App Store", "globe",
                              "С сайтов разработчиков", "По ленте обновлений, которую программа указала сама",
                              "hand.tap", "Обновляете вы", "Kalvoro показывает, откуда взять новую версию",
                              "Проверить"}));
    auto gate = std::make_shared<Gate>();
    model.setCheck(returning({sample(), 40, 12}, gate));
    view.introScene()->button()->click();
    EXPECT_EQ(view.scene(), UpdatesView::Scene::scanning);
    ASSERT_TRUE(waitFor([&] { return model.files() == 7; }));
    EXPECT_EQ(view.scanningScene()->phaseText(), QStringLiteral("Сверяю версии…"));
    EXPECT_EQ(view.scanningScene()->counterText(), QStringLiteral("Проверено программ: 7"));
    EXPECT_EQ(view.scanningScene()->cancelButton(), nullptr);
    gate->release();
    ASSERT_TRUE(waitFor([&] { return model.done() && !model.scanning(); }));
    EXPECT_EQ(view.scene(), UpdatesView::Scene::results);
    EXPECT_EQ(view.title(), QStringLiteral("Есть обновления: 3"));
    EXPECT_EQ(view.subtitle(),
              QStringLiteral("Проверено программ: 40. Ещё 12 обновляются сами или не сообщают версию."));
    ASSERT_EQ(view.rows().size(), 3);
    EXPECT_EQ(view.rows()[0]->versionsText(), QStringLiteral("2.4 → 2.5.1 · App Store"));
    EXPECT_EQ(view.rows()[1]->versionsText(), QStringLiteral("1.9 → 1.10 · Сайт разработчика"));
    EXPECT_EQ(view.rows()[0]->button()->text(), QStringLiteral("Открыть в App Store"));
    EXPECT_EQ(view.rows()[1]->button()->text(), QStringLiteral("Скачать"));
    EXPECT_EQ(view.rows()[2]->button()->text(), QStringLiteral("Открыть программу"));

    // Again: the scanning scene shows the last count until the first poll, then the result replaces.
    auto second = std::make_shared<Gate>();
    model.setCheck(returning({{}, 0, 0}, second, 2));
    view.againButton()->click();
    EXPECT_EQ(view.scene(), UpdatesView::Scene::scanning);
    EXPECT_EQ(view.scanningScene()->counterText(), QStringLiteral("Проверено программ: 7"));
    EXPECT_EQ(view.rows().size(), 3);
    second->release();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    EXPECT_EQ(view.title(), QStringLiteral("Всё обновлено"));
    EXPECT_EQ(view.subtitle(),
              QStringLiteral("Проверено программ: 0. Ещё 0 обновляются сами или не сообщают версию."));
    EXPECT_TRUE(view.rows().isEmpty());
}

// A version text from a store or a feed may hold line breaks: the row's line stays one line.
TEST(UpdateRow, VersionsFromTheServerStayOnOneLine) {
    UpdateRow row({"/Applications/Notes.app", "Notes", "1.0\n", "2.0\r\n\r\nдля всех\tсразу",
                   AppUpdate::Source::sparkle, std::nullopt});
    EXPECT_EQ(row.versionsText(), QStringLiteral("1.0  → 2.0    для всех сразу · Сайт разработчика"));
    for (QLabel* label : row.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(u'\n') || label->text().contains(u'\r')) << label->text().toStdString();
}

TEST(UpdateRow, OpenProgramLaunchesTheBundle) {
    Fixture fx;
    const QString record = fx.homePath("launched");
    const QString script =
        Fixture::writeFile(fx.homePath("run.sh"), "#!/bin/sh\ntouch '" + QFile::encodeName(record) + "'\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString bundle = Fixture::makeApp(fx.rootPath("/Applications/Notes.app"), "org.example.notes", {},
                                            Fixture::PlistFormat::xml, script);
    UpdateRow row({bundle, "Notes", "1", "2", AppUpdate::Source::appStore, std::nullopt});
    row.button()->click();
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(record); }));
}

// A program that cannot be started any more (removed or broken since the check) is told, not left to
// a button that does nothing.
TEST(UpdateRow, AProgramThatDoesNotStartIsTold) {
    Fixture fx;
    struct Case {
        const char* what;
        std::function<void(const QString& bundle)> spoil;
    };
    const Case cases[] = {
        {"bundle gone", [](const QString& b) { QDir(b).removeRecursively(); }},
        {"executable gone", [](const QString& b) { QFile::remove(b + "/Contents/MacOS/Notes"); }},
        {"not executable",
         [](const QString& b) { QFile::setPermissions(b + "/Contents/MacOS/Notes", QFile::ReadOwner); }},
    };
    for (const Case& c : cases) {
        const QString bundle =
            Fixture::makeApp(fx.rootPath("/Applications/Notes.app"), "org.example.notes", {{"CFBundleExecutable", "Notes"}});
        c.spoil(bundle);
        QWidget window;
        UpdateRow row({bundle, "Notes\nPro", "1", "2", AppUpdate::Source::sparkle, std::nullopt}, &window);
        window.show();
        row.button()->click();
        settle();
        const QList<QMessageBox*> boxes = window.findChildren<QMessageBox*>();
        ASSERT_EQ(boxes.size(), 1) << c.what;
        EXPECT_TRUE(boxes[0]->isVisible()) << c.what;
        EXPECT_EQ(boxes[0]->text(), "Не получилось") << c.what;
        EXPECT_EQ(boxes[0]->informativeText(),
                  "Программа «Notes Pro» не запустилась: её нет на прежнем месте или она повреждена.")
            << c.what;
        boxes[0]->accept();
        settle();
        QDir(bundle).removeRecursively();
    }
}

// Without a network nothing was compared: the screen says so and why, never "Всё обновлено".
TEST(UpdatesView, FailedRequestsAreToldNotCalledUpToDate) {
    Fixture fx;
    UpdatesModel model;
    UpdatesView view(&model);
    Updates::CheckResult offline;
    offline.unknown = 2;
    offline.failed = 12;
    offline.failure = Updates::Failure::noNetwork;
    model.setCheck(returning(offline));
    model.check();
    ASSERT_TRUE(waitFor([&] { return model.done() && !model.scanning(); }));
    EXPECT_EQ(view.title(), QStringLiteral("Проверить не удалось"));
    EXPECT_EQ(view.subtitle(),
              QStringLiteral("Проверено программ: 0. Ещё 2 обновляются сами или не сообщают версию."));
    EXPECT_EQ(view.failureNote(), QStringLiteral("Не удалось проверить программ: 12. Нет связи с сервером: "
                                                 "проверьте интернет и нажмите «Проверить ещё раз»."));
    EXPECT_TRUE(showsInOrder(sceneTexts(&view), {"Проверить не удалось", view.failureNote()}));

    Updates::CheckResult some{sample(), 30, 1, 4, Updates::Failure::timedOut};
    model.setCheck(returning(some));
    model.check();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    EXPECT_EQ(view.title(), QStringLiteral("Есть обновления: 3"));
    EXPECT_EQ(view.failureNote(), QStringLiteral("Не удалось проверить программ: 4. Сервер не ответил вовремя: "
                                                 "попробуйте проверить ещё раз позже."));
    // Each application with its own reason, under the count.
    Updates::CheckResult each{{}, 30, 1, 3, Updates::Failure::timedOut,
                              {{"Broken", AppUpdate::Source::sparkle, Updates::Failure::serverError},
                               {"Store", AppUpdate::Source::appStore, Updates::Failure::noNetwork},
                               {"Timer", AppUpdate::Source::sparkle, Updates::Failure::timedOut}}};
    model.setCheck(returning(each));
    model.check();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    EXPECT_EQ(view.failureNote(), QStringLiteral("Не удалось проверить программ: 3.\n"
                                                 "Broken (Сайт разработчика): Сервер ответил ошибкой.\n"
                                                 "Store (App Store): Нет связи с сервером.\n"
                                                 "Timer (Сайт разработчика): Сервер не ответил вовремя."));
    EXPECT_TRUE(showsInOrder(sceneTexts(&view), {"Проверены не все программы", view.failureNote()}));
    Updates::CheckResult partly{{}, 30, 1, 4, Updates::Failure::serverError};
    model.setCheck(returning(partly));
    model.check();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    EXPECT_EQ(view.title(), QStringLiteral("Проверены не все программы"));
    Updates::CheckResult all{{}, 30, 1, 0, std::nullopt};
    model.setCheck(returning(all));
    model.check();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    EXPECT_EQ(view.title(), QStringLiteral("Всё обновлено"));
    EXPECT_TRUE(view.failureNote().isEmpty());
}

// Store pages and downloads open as web pages; without a browser their address is shown to copy.
TEST(UpdateRow, LinksOpenInTheBrowserOrShowTheirAddress) {
    Fixture fx;
    QList<QUrl> opened;
    bool answers = true;
    setBrowserOpener([&](const QUrl& url) {
        opened << url;
        return answers;
    });
    QWidget window;
    UpdateRow store(sample()[0], &window);
    UpdateRow download(sample()[1], &window);
    window.show();
    store.button()->click();
    download.button()->click();
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://apps.apple.com/app/id1"), QUrl("https://example.org/Mapper-1.10.zip")}));
    EXPECT_TRUE(window.findChildren<QDialog*>().isEmpty());
    answers = false;
    store.button()->click();
    settle();
    const QList<AddressBox*> boxes = store.findChildren<AddressBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->address(), "https://apps.apple.com/app/id1");
    EXPECT_EQ(boxes[0]->copyButton()->text(), "Скопировать");
    QDialog* dialog = qobject_cast<QDialog*>(boxes[0]->window());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    dialog->accept();
    setBrowserOpener({});
}

TEST(UpdatesView, RendersInTheWindow) {
    Fixture fx;
    VesmundApp::applyLook(*qApp);
    MainWindow window(nullptr);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.resize(1180, 760);
    window.show();
    window.root()->setPane(Pane::updater);
    window.root()->background()->setTheme(Panes::theme(Pane::updater), false);
    UpdatesModel* model = window.root()->updatesModel();
    saveShot(window, "updates-intro");
    auto gate = std::make_shared<Gate>();
    model->setCheck(returning({sample(), 40, 12}, gate, 86));
    model->check();
    ASSERT_TRUE(waitFor([&] { return model->files() > 0; }));
    saveShot(window, "updates-scanning");
    gate->release();
    ASSERT_TRUE(waitFor([&] { return model->done(); }));
    saveShot(window, "updates-results");
}

// Names and versions as long as a bundle or a feed may give them shorten themselves in the smallest
// window: every row keeps its button whole inside the list.
TEST(UpdatesView, LongNamesAndVersionsLeaveEveryButtonInSight) {
    Fixture fx;
    VesmundApp::applyLook(*qApp);
    MainWindow window(nullptr);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    window.resize(window.minimumSizeHint().expandedTo(window.minimumSize()));
    window.root()->setPane(Pane::updater);
    const QString longest = "2." + QString(Updates::maxVersionLength - 2, u'1');
    const QList<AppUpdate> updates{
        {"/Applications/A.app", "Short", "1.0", longest, AppUpdate::Source::sparkle, QUrl("https://d.org/a")},
        {"/Applications/B.app", QString(255, u'L'), "1.0", "2.0", AppUpdate::Source::appStore, std::nullopt},
        {"/Applications/C.app", QString(255, u'Ж'), longest, longest + "1", AppUpdate::Source::appStore,
         QUrl("https://apps.apple.com/app/id1")},
    };
    UpdatesModel* model = window.root()->updatesModel();
    model->setCheck(returning({updates, 3, 0}));
    model->check();
    ASSERT_TRUE(waitFor([&] { return model->done(); }));
    settle();
    const QList<UpdateRow*> rows = window.findChildren<UpdateRow*>();
    ASSERT_EQ(rows.size(), updates.size());
    for (UpdateRow* row : rows) {
        auto* area = qobject_cast<QScrollArea*>(row->parentWidget()->parentWidget()->parentWidget());
        ASSERT_NE(area, nullptr);
        const QRect button(row->button()->mapTo(area->viewport(), QPoint(0, 0)), row->button()->size());
        EXPECT_TRUE(area->viewport()->rect().contains(button))
            << row->update().name.left(10).toStdString() << " button at " << button.x() << "+"
            << button.width() << " in " << area->viewport()->width();
    }
}

// A check that ends after a newer one began, or after its window is gone, shows nothing and breaks
// nothing: the screen keeps the newest answer.
TEST(UpdatesModel, ALateAnswerNeverReplacesANewerOne) {
    Fixture fx;
    UpdatesModel model;
    UpdatesView view(&model);
    auto first = std::make_shared<Gate>(), second = std::make_shared<Gate>();
    model.setCheck(returning({sample(), 40, 12}, first));
    model.check();
    model.setCheck(returning({{}, 5, 1}, second));
    model.check();
    second->release();
    ASSERT_TRUE(waitFor([&] { return !model.scanning(); }));
    first->release();
    drain(); // the first check's answer has come back (and been dropped)
    EXPECT_EQ(view.title(), QStringLiteral("Всё обновлено"));
    EXPECT_EQ(model.checked(), 5);
    EXPECT_TRUE(view.rows().isEmpty());

    auto late = std::make_shared<Gate>();
    {
        auto* window = new QWidget;
        auto* gone = new UpdatesModel(window);
        new UpdatesView(gone, window);
        gone->setCheck(returning({sample(), 40, 12}, late));
        gone->check();
        delete window;
    }
    late->release();
    drain(); // its answer has come back to no one
}
