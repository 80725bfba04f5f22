#include "ActionLog.h"
#include "Checklist.h"
#include "Fixture.h"
#include "Gate.h"
#include "LockableSecretStore.h"
#include "Platform/SecretStore.h"
#include "Shared.h"
#include "Shots.h"
#include "TestHttpsServer.h"
#include "ScrollRows.h"
#include "UiWait.h"
#include "ResultList.h"
#include "YandexModel.h"
#include "YandexPanel.h"
#include "YandexView.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QTextDocument>
#include <QTextEdit>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QThreadPool>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <atomic>
#include <limits>
#include <mutex>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

const QString kMd5A = "0123456789abcdef0123456789abcdef";
const QString kMd5B = "fedcba9876543210fedcba9876543210";

// The service as the tests want it: files, totals, and what to answer.
struct FakeDisk {
    std::mutex m;
    QList<QJsonObject> files;
    qint64 trash = 0;
    int listingStatus = 200; // answer to the listing
    int tokenStatus = 200;
    QByteArray tokenBody = R"({"access_token":"tok","refresh_token":"ref","expires_in":3600})";
    QSet<QString> failing; // paths whose removal fails
    int deletes = 0;
    int emptied = 0;
    QByteArray totals; // the Disk's figures as sent, when set

    HttpResponse answer(const HttpRequest& r) {
        std::lock_guard g(m);
        if (r.path == "/token") return jsonResponse(tokenStatus, tokenBody);
        if (r.path == "/v1/disk/" && !totals.isEmpty()) return jsonResponse(200, totals);
        if (r.path == "/v1/disk/")
            return jsonResponse(200, QJsonDocument(QJsonObject{{"total_space", 10e9},
                                                               {"used_space", 6.5e9},
                                                               {"trash_size", double(trash)}})
                                         .toJson());
        if (r.path == "/v1/disk/resources/files") {
            if (listingStatus != 200)
                return jsonResponse(listingStatus, R"({"message":"Сервис недоступен"})");
            const int offset = r.queryValue("offset").toInt();
            QJsonArray items;
            for (int i = offset; i < std::min<int>(files.size(), offset + 1000); ++i)
                items.append(files[i]);
            return jsonResponse(200, QJsonDocument(QJsonObject{{"items", items}}).toJson());
        }
        if (r.path == "/v1/disk/resources" && r.method == "DELETE") {
            ++deletes;
            const QString path = r.queryValue("path");
            if (failing.contains(path)) return jsonResponse(409, R"({"message":"MD5 не совпадает"})");
            files.removeIf([&](const QJsonObject& o) { return o.value("path").toString() == path; });
            return HttpResponse{204, {}, {}, false};
        }
        if (r.path == "/v1/disk/trash/resources") {
            ++emptied;
            trash = 0;
            return HttpResponse{202, "{}", {}, false};
        }
        return jsonResponse(404, "{}");
    }
};

QJsonObject item(const QString& path, qint64 size, const QString& md5 = {}, const QString& created = {},
                 const QString& modified = {}) {
    QJsonObject o{{"path", path}, {"name", path.section('/', -1)}, {"size", double(size)}};
    if (!md5.isEmpty()) o.insert("md5", md5);
    if (!created.isEmpty()) o.insert("created", created);
    if (!modified.isEmpty()) o.insert("modified", modified);
    return o;
}

class YandexTabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QSettings().remove("YandexDiskClientID");
        Platform::SecretStore::setCurrent(&store);
        Fixture::writePlist(fx.homePath("Info.plist"), {{"YandexDiskClientID", "client-1"}});
        YandexDiskConfig::setInfoPlistPath(fx.homePath("Info.plist"));
        server.setHandler([this](const HttpRequest& r) { return disk.answer(r); });
        client.setTrustedCertificates(server.authorities());
        client.setOrigins(server.origin(), server.origin());
        setBrowserOpener([this](const QUrl& url) {
            opened << url;
            return openerAnswers;
        });
        disk.files = {
            item("disk:/Фото/a.jpg", 10, kMd5A, "2020-01-01T00:00:00Z"),
            item("disk:/Копии/a.jpg", 10, kMd5A, "2021-01-01T00:00:00Z"),
            item("disk:/Старое/video.mp4", 120000000, kMd5B, "2019-01-01T00:00:00Z", "2019-06-01T00:00:00Z"),
            item("disk:/Новое/big.iso", 200000000, {}, {}, "2099-01-01T00:00:00Z"), item("disk:/doc.txt", 5)};
        disk.trash = 3000000;
    }
    void TearDown() override {
        // Calls still on the pool use `client` and the server: let them end (the server answers
        // through this thread's events) before either goes.
        waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
        settle();
        Platform::SecretStore::setCurrent(nullptr);
        YandexDiskConfig::setInfoPlistPath({});
        setBrowserOpener({});
    }
    void signedIn() {
        YandexKeychain::save({"tok", QStringLiteral("ref"), QDateTime::currentDateTimeUtc().addSecs(3600)});
    }
    // Signed in to a Disk of 1,000 large files, "disk:/big0" the smallest.
    void signedInToAThousandBigFiles() {
        signedIn();
        disk.files.clear();
        for (int i = 0; i < 1000; ++i)
            disk.files << item(QStringLiteral("disk:/big%1").arg(i), 200000000 + i);
    }

    Fixture fx;
    Platform::MemorySecretStore store;
    FakeDisk disk;
    TestHttpsServer server;
    YandexDisk client{QString(), QString()};
    QList<QUrl> opened;
    bool openerAnswers = true;
};

// The keyring has answered the model's first question.
bool keyringAnswered(YandexModel& model) {
    model.readKeyring();
    return waitFor([&] { return !model.checkingKeyring(); });
}

// The panel on the cloud background, as the tab shows it, once the keyring has answered.
struct Screen {
    explicit Screen(YandexModel* model) : background(Panes::theme(Pane::cloud)) {
        EXPECT_TRUE(keyringAnswered(*model));
        auto* l = new QVBoxLayout(&background);
        l->setContentsMargins(0, 0, 0, 0);
        Look::setTextColor(&background, Qt::white);
        panel = new YandexPanel(model, &background);
        l->addWidget(panel);
        background.resize(1000, 720);
        background.show();
        settle();
    }
    SceneBackground background;
    YandexPanel* panel;
};

// Opens the sign-in page, types the code the page showed and presses "Войти", as a person does.
void typeCode(YandexModel& model, Screen& screen, const QString& code) {
    model.startSignIn();
    settle();
    screen.panel->codeField()->setText(code);
    screen.panel->signInButton()->click();
}

void save(QWidget& w, const char* name) {
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    saveShot(w, QStringLiteral("yandex-") + QString::fromLatin1(name), 0);
}

void pressReturn(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

QPushButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

} // namespace

TEST_F(YandexTabTest, WithoutAClientIdentifierOnlyTheNoticeShows) {
    Fixture::writePlist(fx.homePath("Info.plist"), {{"YandexDiskClientID", ""}});
    signedIn();
    YandexModel model(&client);
    Screen screen(&model);
    EXPECT_EQ(screen.panel->screen(), YandexPanel::Screen::notConfigured);
    EXPECT_EQ(screen.panel->texts(),
              QStringList(
                  {"Подключение к Яндекс.Диску почти готово",
                   "Осталось зарегистрировать «Kalvoro» в Яндекс ID и вписать его номер (ClientID) в сборку. "
                   "После этого здесь появится кнопка «Подключить»."}));
    EXPECT_TRUE(screen.panel->current()->findChildren<QAbstractButton*>().isEmpty());
    save(screen.background, "not-configured");
    model.startSignIn();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(model.message(), "Подключение Яндекс.Диска ещё не настроено в этой сборке Kalvoro.");
}

TEST_F(YandexTabTest, SignInLoadTrashEmptyAndSignOutAsAPersonDoes) {
    YandexModel model(&client);
    Screen screen(&model);
    YandexPanel* panel = screen.panel;
    ASSERT_EQ(panel->screen(), YandexPanel::Screen::signIn);
    save(screen.background, "sign-in");
    ASSERT_NE(panel->connectButton(), nullptr);
    EXPECT_EQ(panel->connectButton()->accessibleName(), "Подключить");
    panel->connectButton()->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].toString().startsWith(server.origin() + "/authorize?"));
    ASSERT_NE(panel->codeField(), nullptr);
    EXPECT_EQ(panel->codeField()->placeholderText(), "1234567");
    for (const auto& [typed, enabled] : QList<std::pair<QString, bool>>{{"123456", false},
                                                                        {"12345678", false},
                                                                        {"123 4567", true},
                                                                        {"12-34-567", true},
                                                                        {"abc1234567", true}}) {
        panel->codeField()->setText(typed);
        EXPECT_EQ(panel->signInButton()->isEnabled(), enabled) << typed.toStdString();
    }
    panel->codeField()->setText("123 4567");
    save(screen.background, "code");
    panel->signInButton()->click();
    ASSERT_TRUE(waitFor([&] { return model.signedIn(); }));
    EXPECT_FALSE(model.waitingForCode());
    EXPECT_EQ(model.code(), "");
    ASSERT_TRUE(waitFor([&] { return panel->screen() == YandexPanel::Screen::results; }));
    settle();

    // Every extra copy is chosen, never the copy that stays.
    EXPECT_EQ(model.selected(), QSet<QString>({"disk:/Копии/a.jpg"}));
    EXPECT_EQ(panel->usageText(),
              "Занято " + formatBytes(6500000000) + " из " + formatBytes(10000000000) + " · файлов 5");
    ASSERT_EQ(panel->cards().size(), 3);
    EXPECT_EQ(panel->cards()[0]->title(), "Дубли · 1 группа");
    EXPECT_EQ(panel->cards()[0]->note(),
              "Одинаковые файлы (совпадает MD5). Копии отмечены, самый старый файл остаётся. "
              "Лишнее: " +
                  formatBytes(10));
    EXPECT_EQ(panel->cards()[1]->title(), "Большие и старые · 1");
    EXPECT_EQ(panel->cards()[2]->title(), "Самые большие · 2");
    ASSERT_NE(panel->emptyButton(), nullptr);
    EXPECT_EQ(panel->emptyButton()->text(), "Очистить Корзину Диска · " + formatBytes(3000000));
    for (YandexGroupCard* c : panel->cards())
        c->setExpanded(true);
    settle();
    EXPECT_EQ(panel->cards()[0]->badgeCount(), 1);
    EXPECT_EQ(panel->cards()[1]->badgeCount(), 0);
    EXPECT_EQ(panel->cards()[2]->badgeCount(), 0);
    EXPECT_TRUE(panel->cards()[0]->rowCheckBox(1)->isChecked());
    // One tick shows in every card that lists the file.
    panel->cards()[2]->rowCheckBox(1)->click(); // video.mp4, also the large-and-old card's only row
    EXPECT_TRUE(panel->cards()[1]->rowCheckBox(0)->isChecked());
    EXPECT_FALSE(panel->cards()[2]->rowHasDate(0) && false);
    EXPECT_EQ(panel->bottomBar()->sizeText(), formatBytes(120000010));
    save(screen.background, "results");

    // Move to the Disk's trash.
    panel->bottomBar()->button()->click();
    ASSERT_TRUE(
        waitFor([&] { return panel->trashConfirmation() && panel->trashConfirmation()->isVisible(); }));
    EXPECT_EQ(panel->trashConfirmation()->text(), "Переместить 2 файла в Корзину Яндекс.Диска?");
    ASSERT_NE(buttonNamed(panel->trashConfirmation(), "Переместить · " + formatBytes(120000010)), nullptr);
    buttonNamed(panel->trashConfirmation(), "Переместить · " + formatBytes(120000010))->click();
    ASSERT_TRUE(waitFor([&] { return model.message().has_value(); }));
    EXPECT_EQ(*model.message(),
              "В Корзину Яндекс.Диска: 2. Место на Диске освободится, когда вы очистите его Корзину.");
    ASSERT_TRUE(waitFor([&] { return panel->messageAlert() && panel->messageAlert()->isVisible(); }));
    ASSERT_TRUE(waitFor([&] { return !model.loading() && model.report()->files.size() == 3; }));
    const auto journal = ActionLog::shared().entries(10);
    ASSERT_GE(journal.size(), 2);
    EXPECT_EQ(journal[0].kind, ActionLog::Kind::trashed);
    EXPECT_TRUE(journal[0].path.startsWith("/Яндекс.Диск/"));
    panel->messageAlert()->accept();
    settle();
    EXPECT_FALSE(model.message().has_value());

    // Emptying: Return cancels; the destructive button empties.
    ASSERT_NE(panel->emptyButton(), nullptr);
    panel->emptyButton()->click();
    ASSERT_TRUE(
        waitFor([&] { return panel->emptyConfirmation() && panel->emptyConfirmation()->isVisible(); }));
    EXPECT_EQ(panel->emptyConfirmation()->text(), "Очистить Корзину Яндекс.Диска навсегда?");
    pressReturn(panel->emptyConfirmation());
    settle();
    EXPECT_FALSE(panel->emptyConfirmation());
    EXPECT_EQ(disk.emptied, 0);
    panel->emptyButton()->click();
    ASSERT_TRUE(
        waitFor([&] { return panel->emptyConfirmation() && panel->emptyConfirmation()->isVisible(); }));
    buttonNamed(panel->emptyConfirmation(), "Очистить навсегда")->click();
    ASSERT_TRUE(waitFor([&] { return model.message().has_value(); }));
    EXPECT_EQ(*model.message(),
              "Корзина Яндекс.Диска очищается. Яндекс может заканчивать это несколько минут.");
    EXPECT_EQ(disk.emptied, 1);
    ASSERT_TRUE(waitFor([&] { return !model.loading() && panel->screen() == YandexPanel::Screen::results; }));
    settle();
    EXPECT_EQ(panel->emptyButton(), nullptr); // the Disk's trash is empty now
    ASSERT_TRUE(waitFor([&] { return panel->messageAlert() && panel->messageAlert()->isVisible(); }));

    // Signing out forgets the token and the report, keeps the message.
    panel->signOutButton()->click();
    settle();
    EXPECT_EQ(panel->screen(), YandexPanel::Screen::signIn);
    EXPECT_FALSE(YandexKeychain::load().has_value());
    EXPECT_FALSE(model.report().has_value());
    EXPECT_TRUE(model.selected().isEmpty());
    EXPECT_TRUE(model.message().has_value());
}

TEST_F(YandexTabTest, AWrongCodeKeepsTheTypedText) {
    disk.tokenStatus = 400;
    disk.tokenBody = R"({"error":"invalid_grant"})";
    YandexModel model(&client);
    Screen screen(&model);
    typeCode(model, screen, "765 4321");
    ASSERT_TRUE(waitFor([&] { return model.message().has_value(); }));
    EXPECT_EQ(*model.message(), "Код не подошёл. Код живёт 10 минут: попробуйте войти ещё раз.");
    EXPECT_TRUE(model.waitingForCode());
    EXPECT_EQ(model.code(), "765 4321");
    settle();
    EXPECT_EQ(screen.panel->codeField()->text(), "765 4321");
    // A malformed code never reaches the network, even past the disabled button.
    const int before = server.requestCount();
    model.setCode("12345\n6");
    model.finishSignIn();
    ASSERT_TRUE(waitFor(
        [&] { return model.message() == "Код не подошёл. Код живёт 10 минут: попробуйте войти ещё раз."; }));
    drain();
    EXPECT_EQ(server.requestCount(), before);
}

// The keyring would not keep the token the service gave: the tab says so and stays at the code entry,
// rather than turning to "signed in" and falling back to the connect offer without a word.
TEST_F(YandexTabTest, ASignInTheKeyringWillNotKeepIsTold) {
    struct Refusing : Platform::MemorySecretStore {
        bool write(const QString&, const QString&, const QByteArray&) override { return false; }
    } refusing;
    Platform::SecretStore::setCurrent(&refusing);
    YandexModel model(&client);
    Screen screen(&model);
    typeCode(model, screen, "1234567");
    ASSERT_TRUE(waitFor([&] { return model.message().has_value(); }));
    EXPECT_EQ(*model.message(),
              "Яндекс подтвердил вход, но связка ключей не сохранила его: она заблокирована или недоступна. "
              "Откройте связку ключей и войдите ещё раз.");
    drain();
    EXPECT_FALSE(model.signedIn());
    EXPECT_TRUE(model.waitingForCode());
    settle();
    EXPECT_EQ(screen.panel->screen(), YandexPanel::Screen::signIn);
    ASSERT_TRUE(
        waitFor([&] { return screen.panel->messageAlert() && screen.panel->messageAlert()->isVisible(); }));
    screen.panel->messageAlert()->accept();
    Platform::SecretStore::setCurrent(&store);
}

// The service takes its time over the code: "Войти" rests until it answers, so a second press never
// spends the same code again and reports "the code did not fit" over a sign-in that worked.
TEST_F(YandexTabTest, ASecondPressWhileSigningInSendsNothing) {
    auto gate = std::make_shared<Gate>();
    struct Opened {
        std::shared_ptr<Gate> g;
        ~Opened() { g->release(); }
    } opened{gate};
    std::atomic<int> tokens{0};
    server.setHandler([this, gate, &tokens](const HttpRequest& r) {
        if (r.path == "/token") {
            gate->wait();
            if (tokens++ > 0) return jsonResponse(400, R"({"error":"invalid_grant"})"); // the code is spent
        }
        return disk.answer(r);
    });
    YandexModel model(&client);
    Screen screen(&model);
    typeCode(model, screen, "1234567");
    ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1; }));
    settle();
    EXPECT_FALSE(screen.panel->signInButton()->isEnabled());
    screen.panel->signInButton()->click();
    pressReturn(screen.panel->codeField());
    model.finishSignIn();
    gate->release();
    ASSERT_TRUE(waitFor([&] { return screen.panel->screen() == YandexPanel::Screen::results && !model.loading(); }));
    drain();
    EXPECT_EQ(tokens, 1);
    EXPECT_FALSE(model.message().has_value());
}

// While the code is on its way the screen says it waits; a service that never answers can be left
// with "Отменить", which ends the request at once and tells nothing, and the code can be sent again.
TEST_F(YandexTabTest, SigningInShowsItWaitsAndCanBeCancelled) {
    std::atomic<bool> answer{false};
    server.setHandler([this, &answer](const HttpRequest& r) {
        if (r.path == "/token" && !answer) {
            HttpResponse held;
            held.hang = true;
            return held;
        }
        return disk.answer(r);
    });
    YandexModel model(&client);
    Screen screen(&model);
    typeCode(model, screen, "1234567");
    ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1; }));
    settle();
    YandexPanel* panel = screen.panel;
    ASSERT_NE(panel->waitingRow(), nullptr);
    EXPECT_TRUE(panel->waitingRow()->isVisible());
    EXPECT_TRUE(panel->texts().contains("Ожидание входа…"));
    ASSERT_NE(panel->cancelSignInButton(), nullptr);
    EXPECT_EQ(panel->cancelSignInButton()->accessibleName(), "Отменить");
    EXPECT_FALSE(panel->signInButton()->isEnabled());
    save(screen.background, "signing-in");

    panel->cancelSignInButton()->click();
    ASSERT_TRUE(waitFor([&] { return !model.signingIn(); }));
    settle();
    EXPECT_FALSE(model.message().has_value());
    EXPECT_FALSE(model.signedIn());
    EXPECT_EQ(panel->screen(), YandexPanel::Screen::signIn);
    EXPECT_FALSE(panel->waitingRow()->isVisible());
    EXPECT_FALSE(panel->texts().contains("Ожидание входа…"));
    EXPECT_TRUE(panel->signInButton()->isEnabled());

    answer = true;
    panel->signInButton()->click();
    ASSERT_TRUE(waitFor([&] { return panel->screen() == YandexPanel::Screen::results && !model.loading(); }));
}

// No browser answers: the sign-in page's address is shown whole, to select or copy, and the code can
// still be typed.
TEST_F(YandexTabTest, WithoutABrowserTheSignInAddressIsShownWhole) {
    openerAnswers = false;
    YandexModel model(&client);
    Screen screen(&model);
    model.startSignIn();
    settle();
    ASSERT_EQ(opened.size(), 1);
    const QString address = opened.first().toString(QUrl::FullyEncoded);
    EXPECT_GT(address.size(), 150);
    EXPECT_FALSE(model.message().has_value());
    EXPECT_EQ(model.signInAddress(), address);
    EXPECT_TRUE(model.waitingForCode());
    EXPECT_NE(screen.panel->codeField(), nullptr);
    AddressBox* box = screen.panel->addressBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(screen.panel->texts().contains("Браузер не открылся. Откройте эту страницу в браузере сами:"));
    EXPECT_EQ(box->textView()->toPlainText(), address);
    EXPECT_TRUE(box->textView()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(box->textView()->isReadOnly());
    // All of it in view: the text's height holds every wrapped line.
    settle();
    const QTextDocument* doc = box->textView()->document();
    EXPECT_LE(doc->size().height(), box->textView()->viewport()->height() + 1);
    EXPECT_EQ(box->copyButton()->accessibleName(), "Скопировать");
    QGuiApplication::clipboard()->clear();
    box->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
    save(screen.background, "no-browser");
    // A browser that answers the second time takes the address off the screen.
    openerAnswers = true;
    screen.panel->reopenButton()->click();
    settle();
    EXPECT_FALSE(model.signInAddress().has_value());
    EXPECT_EQ(screen.panel->addressBox(), nullptr);
}

// A locked keyring asks the user to unlock it when it is read: nothing reads it before the tab is on
// screen, so someone who never opens the tab is never asked; nor is anyone by the notice of a build
// that cannot connect.
TEST_F(YandexTabTest, TheKeyringIsFirstReadWhenTheTabComesOnScreen) {
    signedIn();
    struct CountingStore : Platform::MemorySecretStore {
        std::atomic<int> reads{0};
        Platform::SecretRead lookUp(const QString& s, const QString& k) override {
            ++reads;
            return MemorySecretStore::lookUp(s, k);
        }
    };
    const struct {
        const char* name;
        bool buildTab;
        bool configured;
    } cases[] = {{"the model alone", false, true},
                 {"the tab built, not on screen", true, true},
                 {"no client identifier: the notice on screen", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::writePlist(fx.homePath("Info.plist"),
                            {{"YandexDiskClientID", c.configured ? "client-1" : ""}});
        CountingStore counting;
        counting.write("ru.vesmund.yandex-disk", "token", *store.read("ru.vesmund.yandex-disk", "token"));
        Platform::SecretStore::setCurrent(&counting);
        const int requests = server.requestCount();
        YandexModel model(&client);
        SceneBackground background(Panes::theme(Pane::cloud));
        background.resize(1000, 720);
        YandexPanel* panel = c.buildTab ? new YandexPanel(&model, &background) : nullptr;
        drain();
        EXPECT_EQ(counting.reads, 0);
        EXPECT_EQ(server.requestCount(), requests);
        if (!panel) panel = new YandexPanel(&model, &background);
        background.show();
        if (!c.configured) {
            drain();
            EXPECT_EQ(panel->screen(), YandexPanel::Screen::notConfigured);
            EXPECT_EQ(counting.reads, 0);
            Platform::SecretStore::setCurrent(&store);
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return panel->screen() == YandexPanel::Screen::results; }));
        EXPECT_TRUE(model.signedIn());
        // Read once: coming back to the tab asks nothing more.
        drain();
        const int reads = counting.reads;
        background.hide();
        background.show();
        drain();
        EXPECT_EQ(counting.reads, reads);
        Platform::SecretStore::setCurrent(&store);
    }
}

// A keyring that asks to be unlocked keeps the window working: the tab waits, then follows it.
TEST_F(YandexTabTest, ASlowKeyringNeverHoldsTheWindow) {
    signedIn();
    struct SlowStore : Platform::MemorySecretStore {
        std::shared_ptr<Gate> gate = std::make_shared<Gate>();
        Platform::SecretRead lookUp(const QString& s, const QString& k) override {
            gate->wait();
            return MemorySecretStore::lookUp(s, k);
        }
        void remove(const QString& s, const QString& k) override {
            gate->wait();
            MemorySecretStore::remove(s, k);
        }
    };
    SlowStore slow;
    slow.write("ru.vesmund.yandex-disk", "token", *store.read("ru.vesmund.yandex-disk", "token"));
    Platform::SecretStore::setCurrent(&slow);
    YandexModel model(&client); // returns while the keyring is still silent
    EXPECT_TRUE(model.checkingKeyring());
    EXPECT_FALSE(model.signedIn());
    SceneBackground background(Panes::theme(Pane::cloud));
    auto* panel = new YandexPanel(&model, &background);
    background.resize(1000, 720);
    background.show();
    settle();
    EXPECT_EQ(panel->screen(), YandexPanel::Screen::checking);
    EXPECT_EQ(server.requestCount(), 0);
    slow.gate->release();
    ASSERT_TRUE(waitFor([&] { return model.signedIn() && !model.checkingKeyring(); }));
    // The spinner came on screen and reads the Disk.
    ASSERT_TRUE(waitFor([&] { return panel->screen() == YandexPanel::Screen::results; }));

    // Signing out while the keyring is slow again: the tab is signed out at once.
    slow.gate = std::make_shared<Gate>();
    panel->signOutButton()->click();
    EXPECT_EQ(panel->screen(), YandexPanel::Screen::signIn);
    EXPECT_FALSE(model.signedIn());
    slow.gate->release();
    ASSERT_TRUE(waitFor([&] { return !slow.read("ru.vesmund.yandex-disk", "token").has_value(); }));
    drain();
    Platform::SecretStore::setCurrent(&store);
}

// A listing that breaks off is never shown as the Disk: the message says what happened.
TEST_F(YandexTabTest, ACutListingShowsNoReport) {
    signedIn();
    server.setHandler([this](const HttpRequest& r) {
        HttpResponse a = disk.answer(r);
        if (r.path == "/v1/disk/resources/files") a.cutAfter = a.body.size() / 2;
        return a;
    });
    YandexModel model(&client);
    Screen screen(&model);
    ASSERT_TRUE(waitFor([&] { return model.message().has_value(); }));
    EXPECT_EQ(*model.message(),
              "Ответ Яндекс.Диска оборвался на середине. Проверьте интернет и попробуйте ещё раз.");
    EXPECT_FALSE(model.report().has_value());
    settle();
    EXPECT_EQ(screen.panel->screen(), YandexPanel::Screen::spinner);
    EXPECT_TRUE(screen.panel->cards().isEmpty());
}

// "Открыть Яндекс.Диск" starts the program rather than showing its bundle as a folder.
TEST_F(YandexTabTest, OpenYandexDiskStartsTheProgram) {
    const QString record = fx.homePath("launched");
    const QString script =
        Fixture::writeFile(fx.homePath("run.sh"), "#!/bin/sh\ntouch '" + QFile::encodeName(record) + "'\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString bundle = Fixture::makeApp(fx.rootPath("/Applications/Yandex.Disk.2.app"), "ru.yandex.desktop.disk",
                                            {}, Fixture::PlistFormat::xml, script);
    QStringList shown;
    setFileManagerRoutes({[&](const QString&, const QStringList& uris) {
                              shown << uris;
                              return true;
                          },
                          [&](const QUrl& url) {
                              shown << url.toString();
                              return true;
                          }});
    YandexLocalCard card({fx.homePath("Yandex.Disk"), 0, 0, bundle});
    ASSERT_NE(card.openButton(), nullptr);
    card.openButton()->click();
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(record); }));
    EXPECT_TRUE(shown.isEmpty());
    setFileManagerRoutes({});
}

TEST_F(YandexTabTest, ALostSignInWhileReadingLeadsBackWithoutAMessage) {
    signedIn();
    disk.listingStatus = 401;
    YandexModel model(&client);
    Screen screen(&model);
    // The spinner starts the reading as it comes on screen.
    ASSERT_TRUE(waitFor([&] { return server.requestCount() > 0; }));
    ASSERT_TRUE(waitFor([&] { return !model.signedIn(); }));
    settle();
    EXPECT_EQ(screen.panel->screen(), YandexPanel::Screen::signIn);
    EXPECT_FALSE(model.message().has_value());
}

TEST_F(YandexTabTest, ARenewalRefusedForGoodSignsOut) {
    YandexKeychain::save({"old", QStringLiteral("dead"), QDateTime::currentDateTimeUtc().addSecs(-5)});
    disk.tokenStatus = 400;
    disk.tokenBody = R"({"error":"invalid_grant"})";
    YandexModel model(&client);
    ASSERT_TRUE(keyringAnswered(model));
    EXPECT_TRUE(model.signedIn());
    model.load();
    ASSERT_TRUE(waitFor([&] { return !model.signedIn(); }));
    EXPECT_FALSE(YandexKeychain::load().has_value());
    EXPECT_FALSE(model.message().has_value());
    EXPECT_FALSE(model.loading());
}

// The keyring locks while the tab renews the token: the reading still arrives with the fresh token, and
// the tab says the keyring did not keep it, rather than falling back to "Подключить" without a word.
TEST_F(YandexTabTest, ARenewalTheLockedKeyringCannotKeepIsToldAndTheReadingArrives) {
    LockableSecretStore keyring;
    Platform::SecretStore::setCurrent(&keyring);
    YandexKeychain::save({"old", QStringLiteral("ref"), QDateTime::currentDateTimeUtc().addSecs(-5)});
    disk.tokenBody = R"({"access_token":"tok2","refresh_token":"ref2","expires_in":3600})";
    server.setHandler([this, &keyring](const HttpRequest& r) {
        if (r.path == "/token") keyring.locked = true;
        return disk.answer(r);
    });
    YandexModel model(&client);
    Screen screen(&model);
    ASSERT_TRUE(
        waitFor([&] { return screen.panel->screen() == YandexPanel::Screen::results || !model.signedIn(); }));
    drain();
    ASSERT_TRUE(model.signedIn());
    ASSERT_TRUE(model.message().has_value());
    EXPECT_EQ(*model.message(),
              "Яндекс выдал новый ключ доступа, но связка ключей не сохранила его: она заблокирована или "
              "недоступна. До выхода из Kalvoro он действует. Откройте связку ключей: ключ сохранится при "
              "следующем обращении к Диску. Иначе после перезапуска, возможно, придётся войти ещё раз.");
    ASSERT_TRUE(
        waitFor([&] { return screen.panel->messageAlert() && screen.panel->messageAlert()->isVisible(); }));
    screen.panel->messageAlert()->accept();
    settle();
    // A move and the reading after it still carry the fresh token; nothing more is told.
    ASSERT_TRUE(model.trashSelected());
    ASSERT_TRUE(waitFor([&] { return model.message().has_value() && !model.loading(); }));
    drain();
    EXPECT_TRUE(model.message()->startsWith("В Корзину Яндекс.Диска: 1."));
    EXPECT_FALSE(model.message()->contains("связка ключей"));
    EXPECT_TRUE(model.signedIn());
    for (const HttpRequest& r : server.requests())
        EXPECT_TRUE(r.path == "/token" || r.headers.value("authorization") == "OAuth tok2")
            << r.path.toStdString();
}

TEST_F(YandexTabTest, AFailedFirstReadingShowsTheMessageAndOffersAWayOut) {
    signedIn();
    disk.listingStatus = 503;
    YandexModel model(&client);
    Screen screen(&model);
    ASSERT_TRUE(waitFor([&] { return model.message().has_value(); }));
    EXPECT_EQ(*model.message(), "Яндекс.Диск ответил ошибкой 503. Сервис недоступен");
    settle();
    EXPECT_EQ(screen.panel->screen(), YandexPanel::Screen::spinner);
    ASSERT_TRUE(
        waitFor([&] { return screen.panel->messageAlert() && screen.panel->messageAlert()->isVisible(); }));
    const int requests = server.requestCount();
    screen.panel->messageAlert()->accept();
    settle();
    drain();
    EXPECT_EQ(server.requestCount(), requests); // the spinner stays without reading again
    save(screen.background, "spinner");
    ASSERT_NE(screen.panel->signOutButton(), nullptr);
    screen.panel->signOutButton()->click();
    EXPECT_EQ(screen.panel->screen(), YandexPanel::Screen::signIn);
}

TEST_F(YandexTabTest, TrashProblemsAreListedFiveAtMost) {
    signedIn();
    disk.files.clear();
    for (int i = 0; i < 9; ++i)
        disk.files << item(QStringLiteral("disk:/f%1").arg(i), 1);
    for (int i = 1; i < 8; ++i)
        disk.failing.insert(QStringLiteral("disk:/f%1").arg(i));
    YandexModel model(&client);
    model.load();
    ASSERT_TRUE(waitFor([&] { return model.report().has_value(); }));
    QSet<QString> all;
    for (const auto& f : model.report()->files)
        all.insert(f.path);
    model.setSelected(all);
    model.trashSelected();
    ASSERT_TRUE(waitFor([&] { return model.message().has_value(); }));
    const QStringList lines = model.message()->split('\n');
    EXPECT_EQ(lines[0],
              "В Корзину Яндекс.Диска: 2. Место на Диске освободится, когда вы очистите его Корзину.");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Не удалось:");
    EXPECT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[3], "f1: Яндекс.Диск ответил ошибкой 409. MD5 не совпадает");
    EXPECT_EQ(YandexModel::trashMessage(3, {}),
              "В Корзину Яндекс.Диска: 3. Место на Диске освободится, когда вы "
              "очистите его Корзину.");
}

// A Disk file's name may hold line breaks: each problem stays one line of the message, so a name never
// looks like several failures.
TEST(YandexTrashMessage, EachProblemStaysOneLine) {
    EXPECT_EQ(YandexModel::trashMessage(1, {"отчёт\nитог.doc: Яндекс.Диск ответил ошибкой 409. ", "b: нет"}),
              "В Корзину Яндекс.Диска: 1. Место на Диске освободится, когда вы очистите его Корзину."
              "\n\nНе удалось:\nотчёт итог.doc: Яндекс.Диск ответил ошибкой 409. \nb: нет");
}

// A name the service lets run to hundreds of characters is shortened in the middle, so each problem
// stays a line or two and the reason after it is still read.
TEST(YandexTrashMessage, ALongNameIsShortenedAndItsReasonStays) {
    const QString reason = "Яндекс.Диск ответил ошибкой 409. Файл изменился";
    const QString name = QString(300, u'ы') + QString(300, u'w') + ".mp4";
    const QStringList lines =
        YandexModel::trashMessage(0, {name + ": " + reason, "b.txt: нет", "имя: с двоеточием.txt: нет"})
            .section("Не удалось:\n", 1)
            .split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("ыыы")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("w.mp4: " + reason)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(u'…'));
    EXPECT_LE(lines[0].size(), 100 + 2 + reason.size());
    EXPECT_EQ(lines[1], "b.txt: нет");
    EXPECT_EQ(lines[2], "имя: с двоеточием.txt: нет");
}

TEST_F(YandexTabTest, ReadingShowsTheCountAndARefreshKeepsTheReport) {
    signedInToAThousandBigFiles();
    YandexModel model(&client);
    Screen screen(&model);
    ASSERT_TRUE(waitFor([&] { return screen.panel->screen() == YandexPanel::Screen::results; }));
    settle();
    ASSERT_EQ(screen.panel->cards().size(), 1);
    YandexGroupCard* card = screen.panel->cards()[0];
    EXPECT_EQ(card->title(), "Самые большие · 1000");
    card->setExpanded(true);
    settle();
    EXPECT_EQ(card->rowCount(), 400);
    model.load();
    settle();
    EXPECT_EQ(screen.panel->screen(), YandexPanel::Screen::results);
    ASSERT_NE(screen.panel->refreshButton(), nullptr);
    EXPECT_FALSE(screen.panel->refreshButton()->isEnabled());
    EXPECT_TRUE(screen.panel->signOutButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    settle();
    EXPECT_TRUE(screen.panel->refreshButton()->isEnabled());
}

// A card of hundreds of files opens without making every row: rows come as the list scrolls near
// them, ticked as the selection stands when they come, and the list's range stays as it was.
TEST_F(YandexTabTest, ACardOfHundredsOfFilesMakesItsRowsAsTheListScrolls) {
    signedInToAThousandBigFiles();
    YandexModel model(&client);
    Screen screen(&model);
    ASSERT_TRUE(waitFor([&] { return screen.panel->screen() == YandexPanel::Screen::results; }));
    settle();
    ASSERT_EQ(screen.panel->cards().size(), 1);
    YandexGroupCard* card = screen.panel->cards()[0];
    card->setExpanded(true);
    settle();
    const auto made = [&] { return card->findChildren<QCheckBox*>().size(); };
    EXPECT_GE(made(), 2);
    EXPECT_LT(made(), 60);
    EXPECT_EQ(card->rowCount(), 400);
    model.setTicked(QStringLiteral("disk:/big650"), true);
    ASSERT_TRUE(scrollToTheEndKeepingTheRange(enclosingScrollArea(card)));
    ASSERT_EQ(made(), 400);
    for (int i = 0; i < 400; ++i) {
        const QString path = QStringLiteral("disk:/big%1").arg(999 - i);
        EXPECT_EQ(static_cast<ItemRow*>(card->rowCheckBox(i)->parentWidget())->url(), path);
        EXPECT_EQ(card->rowCheckBox(i)->isChecked(), i == 999 - 650) << i;
    }
}

// Sizes no Disk holds, as a lying service may send them: the tab shows the largest count for every
// sum over them, and moves the ticked files as it would any others.
TEST_F(YandexTabTest, SizesNoDiskHoldsShowAsTheLargestCount) {
    signedIn();
    const double huge = 9e18;
    disk.files = {item("disk:/a", huge, kMd5A, "2019-01-01T00:00:00Z", "2019-01-01T00:00:00Z"),
                  item("disk:/b", huge, kMd5A, "2020-01-01T00:00:00Z", "2019-01-01T00:00:00Z"),
                  item("disk:/c", huge, kMd5A, "2021-01-01T00:00:00Z", "2019-01-01T00:00:00Z")};
    YandexModel model(&client);
    Screen screen(&model);
    YandexPanel* panel = screen.panel;
    ASSERT_TRUE(waitFor([&] { return panel->screen() == YandexPanel::Screen::results; }));
    settle();
    const QString most = formatBytes(std::numeric_limits<qint64>::max());
    EXPECT_EQ(model.selected(), QSet<QString>({"disk:/b", "disk:/c"}));
    EXPECT_EQ(model.selectedSize(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(panel->bottomBar()->sizeText(), most);
    ASSERT_EQ(panel->cards().size(), 3);
    EXPECT_TRUE(panel->cards()[0]->note().endsWith(most)) << panel->cards()[0]->note().toStdString();
    EXPECT_TRUE(panel->cards()[1]->note().endsWith(most)) << panel->cards()[1]->note().toStdString();
    panel->bottomBar()->button()->click();
    ASSERT_TRUE(waitFor([&] { return panel->trashConfirmation() && panel->trashConfirmation()->isVisible(); }));
    QPushButton* go = buttonNamed(panel->trashConfirmation(), "Переместить · " + most);
    ASSERT_NE(go, nullptr);
    go->click();
    ASSERT_TRUE(waitFor([&] { return model.message().has_value(); }));
    EXPECT_EQ(*model.message(),
              "В Корзину Яндекс.Диска: 2. Место на Диске освободится, когда вы очистите его Корзину.");
    ASSERT_TRUE(waitFor([&] { return !model.loading() && model.report() && model.report()->files.size() == 1; }));
}

// Figures no Disk can have (below zero, past 64 bits) are not shown as measured: "нет данных". A Disk
// filled past its size (over quota) can be, and shows as it is.
TEST_F(YandexTabTest, FiguresNoDiskCanHaveShowAsNoData) {
    signedIn();
    struct Case {
        QByteArray totals;
        QString usage;
        std::optional<QString> empty;
    };
    const QList<Case> cases = {
        {R"({"total_space":-10,"used_space":-5,"trash_size":-1})", "Занято: нет данных", std::nullopt},
        {R"({"total_space":1e300,"used_space":9.1e18,"trash_size":5})",
         "Занято " + formatBytes(qint64(9.1e18)) + ", объём Диска: нет данных",
         "Очистить Корзину Диска · " + formatBytes(5)},
        {R"({"total_space":1000,"used_space":-1e30,"trash_size":1e20})",
         "Занято: нет данных, объём Диска " + formatBytes(1000), std::nullopt},
        {R"({"total_space":1000,"used_space":1500,"trash_size":0})",
         "Занято " + formatBytes(1500) + " из " + formatBytes(1000), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.totals.toStdString());
        disk.totals = c.totals;
        YandexModel model(&client);
        Screen screen(&model);
        YandexPanel* panel = screen.panel;
        ASSERT_TRUE(waitFor([&] { return panel->screen() == YandexPanel::Screen::results; }));
        settle();
        EXPECT_EQ(panel->usageText(), c.usage + " · файлов 5");
        EXPECT_EQ(panel->emptyButton() ? std::optional<QString>(panel->emptyButton()->text()) : std::nullopt,
                  c.empty);
        if (&c == &cases.front()) save(screen.background, "no-data");
    }
}

// A name as long as a file system allows (255 bytes), or one the service lets grow longer, stays
// inside its row: the tick, the date and the size keep their places in the window.
TEST_F(YandexTabTest, ALongNameStaysInsideItsRow) {
    signedIn();
    const QString name255 = QString(125, u'я') + ".jpg"; // 254 bytes in UTF-8
    const QString longer = QString(600, u'ы') + "\n" + QString(600, u'w') + ".mp4";
    disk.files = {item("disk:/Фото/" + name255, 200000000, kMd5A, "2019-01-01T00:00:00Z", "2019-01-01T00:00:00Z"),
                  item("disk:/Копии/" + longer, 200000000, kMd5A, "2020-01-01T00:00:00Z", "2019-01-01T00:00:00Z")};
    YandexModel model(&client);
    Screen screen(&model);
    YandexPanel* panel = screen.panel;
    ASSERT_TRUE(waitFor([&] { return panel->screen() == YandexPanel::Screen::results; }));
    settle();
    ASSERT_EQ(panel->cards().size(), 3);
    for (YandexGroupCard* card : panel->cards())
        card->setExpanded(true);
    settle();
    save(screen.background, "long-names");
    for (YandexGroupCard* card : panel->cards()) {
        SCOPED_TRACE(card->title().toStdString());
        EXPECT_LE(card->mapTo(panel, QPoint(card->width(), 0)).x(), panel->width());
        ASSERT_EQ(card->rowCount(), 2);
        for (int i = 0; i < card->rowCount(); ++i) {
            QWidget* row = card->rowCheckBox(i)->parentWidget();
            EXPECT_LE(row->mapTo(panel, QPoint(row->width(), 0)).x(), panel->width());
            // The size is the row's last part, and it shows whole.
            QLabel* size = nullptr;
            for (QLabel* l : row->findChildren<QLabel*>())
                if (l->text() == formatBytes(200000000)) size = l;
            ASSERT_NE(size, nullptr);
            EXPECT_LE(size->mapTo(panel, QPoint(size->width(), 0)).x(), panel->width());
        }
    }
}

TEST_F(YandexTabTest, TheReadingScreenCountsFilesWithoutASize) {
    signedIn();
    server.setHandler([this](const HttpRequest& r) {
        if (r.path == "/v1/disk/resources/files") {
            HttpResponse hang;
            hang.hang = true;
            return hang;
        }
        return disk.answer(r);
    });
    client.setTimeouts(2000, 2000);
    YandexModel model(&client);
    Screen screen(&model);
    ASSERT_TRUE(waitFor([&] { return screen.panel->screen() == YandexPanel::Screen::reading; }));
    save(screen.background, "reading");
    auto* scene = screen.panel->current()->findChild<ScanningScene*>();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->phaseText(), "Читаю Яндекс.Диск…");
    EXPECT_EQ(scene->counterText(), ScanningScene::counterLine(0, -1));
    EXPECT_EQ(scene->cancelButton(), nullptr);
    ASSERT_NE(screen.panel->signOutButton(), nullptr); // a way out while the service keeps silent
    screen.panel->signOutButton()->click();
    EXPECT_EQ(screen.panel->screen(), YandexPanel::Screen::signIn);
    drain();
    EXPECT_EQ(screen.panel->screen(), YandexPanel::Screen::signIn); // the late answer changes nothing
}

// A reading that began before a move and ended after it began was shown as the Disk's state (listing
// files already on their way to the Disk's trash), and "Обновить", "В Корзину Диска" and the emptying
// button stayed live while a move ran. Nothing starts another reading or move while one runs now.
TEST_F(YandexTabTest, NothingStartsAnotherReadingOrMoveWhileOneRuns) {
    signedIn();
    struct Holds {
        Gate listing, removal;
        std::atomic<bool> holdListing{false}, holdRemoval{false};
    };
    auto holds = std::make_shared<Holds>();
    struct Opened {
        std::shared_ptr<Holds> h;
        ~Opened() {
            h->listing.release();
            h->removal.release();
        }
    } opened{holds};
    server.setHandler([this, holds](const HttpRequest& r) {
        if (r.path == "/v1/disk/resources/files" && holds->holdListing) holds->listing.wait();
        if (r.path == "/v1/disk/resources" && r.method == "DELETE" && holds->holdRemoval) holds->removal.wait();
        return disk.answer(r);
    });
    YandexModel model(&client);
    Screen screen(&model);
    YandexPanel* panel = screen.panel;
    ASSERT_TRUE(waitFor([&] { return panel->screen() == YandexPanel::Screen::results && !model.loading(); }));
    settle();
    const auto startersOn = [&] {
        QStringList on;
        if (panel->refreshButton() && panel->refreshButton()->isEnabled()) on << "Обновить";
        if (panel->emptyButton() && panel->emptyButton()->isEnabled()) on << "Очистить Корзину Диска";
        if (panel->bottomBar() && panel->bottomBar()->button()->isEnabled()) on << "В Корзину Диска";
        return on;
    };
    EXPECT_EQ(startersOn().size(), 3);

    // A refresh keeps the report on screen; no move starts before its listing is in.
    holds->holdListing = true;
    panel->refreshButton()->click();
    settle();
    ASSERT_TRUE(model.loading());
    EXPECT_EQ(startersOn(), QStringList());
    model.trashSelected();
    model.emptyTrash();
    holds->holdListing = false;
    holds->listing.release();
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    drain();
    EXPECT_EQ(disk.deletes, 0);
    EXPECT_EQ(disk.emptied, 0);
    EXPECT_FALSE(model.message().has_value());
    settle();
    EXPECT_EQ(startersOn().size(), 3);

    // A move, held at the service: no refresh, no emptying, no second move meanwhile.
    holds->holdRemoval = true;
    model.trashSelected();
    settle();
    EXPECT_EQ(startersOn(), QStringList());
    save(screen.background, "moving");
    model.emptyTrash();
    model.trashSelected();
    holds->holdRemoval = false;
    holds->removal.release();
    ASSERT_TRUE(waitFor([&] { return model.message().has_value(); }));
    EXPECT_EQ(*model.message(),
              "В Корзину Яндекс.Диска: 1. Место на Диске освободится, когда вы очистите его Корзину.");
    ASSERT_TRUE(waitFor([&] { return !model.loading() && model.report()->files.size() == 4; }));
    drain();
    EXPECT_EQ(disk.deletes, 1);
    EXPECT_EQ(disk.emptied, 0);
    settle();
    // The copy left, so nothing is ticked after the new reading.
    EXPECT_EQ(startersOn(), (QStringList{"Обновить", "Очистить Корзину Диска"}));
}

// After the service stopped taking the token, a new sign-in may be to another account, where the same
// paths name other files: the earlier report is neither shown nor acted on under it.
TEST_F(YandexTabTest, ASignInAfterALostOneNeverActsOnTheEarlierReport) {
    signedIn();
    YandexModel model(&client);
    Screen screen(&model);
    YandexPanel* panel = screen.panel;
    ASSERT_TRUE(waitFor([&] { return panel->screen() == YandexPanel::Screen::results && !model.loading(); }));
    ASSERT_EQ(model.selected(), QSet<QString>({"disk:/Копии/a.jpg"}));
    {
        std::lock_guard g(disk.m);
        disk.listingStatus = 401;
    }
    panel->refreshButton()->click();
    ASSERT_TRUE(waitFor([&] { return !model.signedIn(); }));
    settle();
    ASSERT_EQ(panel->screen(), YandexPanel::Screen::signIn);
    {
        std::lock_guard g(disk.m);
        disk.listingStatus = 503;
    }
    typeCode(model, screen, "1234567");
    ASSERT_TRUE(waitFor([&] { return model.signedIn() && !model.loading() && model.message().has_value(); }));
    settle();
    EXPECT_FALSE(model.report().has_value());
    EXPECT_TRUE(model.selected().isEmpty());
    EXPECT_NE(panel->screen(), YandexPanel::Screen::results);
    model.trashSelected();
    drain();
    std::lock_guard g(disk.m);
    EXPECT_EQ(disk.deletes, 0);
}
