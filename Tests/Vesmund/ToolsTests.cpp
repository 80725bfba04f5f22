/*
 * GUI tests for the encryption and archive tool screens, driven as a user would. Small helpers
 * find widgets by their visible text or accessible name and send key and drag-and-drop events
 * straight to them, so each action is handled before the helper returns. The fixture swaps the
 * file chooser and the reveal action for test hooks, and tests swap the chooser again as needed.
 * Each test builds a Fixture home, a model, and a view owned by a Stage background. It then waits
 * with waitFor for the model's background work and checks the screen, the shown texts and the
 * files on disk, saving screenshots at the main steps.
 */
#include "Archives.h"
#include "Common.h"
#include "Design.h"
#include "Encryption.h"
#include "EncryptView.h"
#include "Fixture.h"
#include "Keys.h"
#include "Shots.h"
#include "Tools.h"
#include "UiWait.h"
#include "VesmundApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Returns the first button whose text or accessible name equals title and that would be visible
// once root is shown; widgets of screens that are hidden are skipped. Returns nullptr when none
// matches, and callers that chain ->click() rely on the button being there.
QAbstractButton* button(QWidget* root, const QString& title) {
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if ((b->text() == title || b->accessibleName() == title) && b->isVisibleTo(root)) return b;
    return nullptr;
}

// Matches on accessible name only, so a field is found by its label even when empty. A hidden
// field gives nullptr, which the decrypt test uses to check that the repeat field is absent.
QLineEdit* field(QWidget* root, const QString& name) {
    for (QLineEdit* e : root->findChildren<QLineEdit*>())
        if (e->accessibleName() == name && e->isVisibleTo(root)) return e;
    return nullptr;
}

// The comparison is exact, not a substring match, so a label holding the text plus anything else
// does not count.
bool showsText(QWidget* root, const QString& text) {
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->text() == text && l->isVisibleTo(root)) return true;
    return false;
}

// Checks isVisible rather than isVisibleTo(root), since a message box is its own window; an alert
// already closed but not yet deleted is skipped.
QMessageBox* openAlert(QWidget* root) {
    for (QMessageBox* b : root->findChildren<QMessageBox*>())
        if (b->isVisible()) return b;
    return nullptr;
}

// Both events go through sendEvent, which delivers synchronously, so whatever Return triggers has
// started by the time this returns.
void pressReturn(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

// Select-all followed by insert replaces the whole contents the way typing over a selection does,
// rather than appending to earlier text.
void type(QLineEdit* e, const QString& text) {
    e->setFocus();
    e->selectAll();
    e->insert(text);
}

// Absolute paths become file URLs; anything else is parsed as a URL as it stands, so a web address
// stays a non-local location. The caller owns the returned object.
QMimeData* mimeFor(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << (p.startsWith(u'/') ? QUrl::fromLocalFile(p) : QUrl(p));
    data->setUrls(urls);
    return data;
}

// Drags `paths` over `view` and drops them, the way a file manager does; `taken`: whether the view
// accepts the drop.
void drop(QWidget* view, const QStringList& paths, bool release = true, bool taken = true) {
    // One mime object is shared by all three events and freed when the helper returns.
    std::unique_ptr<QMimeData> data(mimeFor(paths));
    const QPoint at = view->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    // With release false the drag stays hovering after the move event, so a test can inspect the
    // hover state and send its own leave event.
    if (!release) return;
    QDropEvent dropEvent(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &dropEvent);
    // Checks whether the view accepted the drop; tests pass taken=false where a drop must be
    // refused.
    EXPECT_EQ(dropEvent.isAccepted(), taken);
}

void save(QWidget& w, const QString& name) {
    saveShot(w, name, 5);
}

// Places a screen in a themed background sized 960 by 700 and shows it, so visibility checks and
// label geometry reflect a real layout. addWidget reparents the screen, so the background deletes
// the view created with new. Models are declared before the Stage so they outlive their view.
struct Stage {
    SceneBackground background;
    Stage(QWidget* screen, Pane pane) : background(Panes::theme(pane)) {
        Look::setTextColor(&background, Qt::white);
        auto* layout = new QVBoxLayout(&background);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        background.resize(960, 700);
        background.show();
    }
};

// Entry 0 is the folder "docs/" and entries 1 to count-1 are 10-byte files "docs/file i.txt". For
// count 2501 that gives one folder and 2500 files totalling 25000 bytes.
void tarWith(const QString& path, int count) {
    archive* a = archive_write_new();
    archive_write_set_format_ustar(a);
    ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (int i = 0; i < count; ++i) {
        archive_entry* e = archive_entry_new();
        const QByteArray name = i == 0 ? QByteArray("docs/") : "docs/file " + QByteArray::number(i) + ".txt";
        archive_entry_set_pathname(e, name.constData());
        archive_entry_set_filetype(e, i == 0 ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, i == 0 ? 0 : 10);
        archive_write_header(a, e);
        if (i) archive_write_data(a, "0123456789", 10);
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// SetUp applies the app look and makes reveal requests record their path in revealed. TearDown
// clears both hooks so no later test calls a lambda that captured a finished test's locals, then
// drains remaining work.
class ToolScreens : public ::testing::Test {
  protected:
    void SetUp() override {
        VesmundApp::applyLook(*qApp);
        setRevealHandler([this](const QString& p) { revealed << p; });
    }
    void TearDown() override {
        setItemChooser({});
        setRevealHandler({});
        drain();
    }
    QStringList revealed;
};

} // namespace

// Walks the whole encrypt flow: cancelled pick, form validation, trashing the original, the done
// screen and the reveal action.
TEST_F(ToolScreens, EncryptAFileAndMoveTheOriginalToTheTrash) {
    Fixture fx;
    const QString src =
        Fixture::writeFile(fx.homePath(QStringLiteral("Documents/отчёт.pdf")), QByteArray("pdf data"));
    EncryptModel model;
    auto& view = *new EncryptView(&model);
    Stage stage(&view, Pane::encrypt);
    save(stage.background, QStringLiteral("encrypt-intro"));
    EXPECT_TRUE(
        showsText(&view, QStringLiteral("Закройте файл или папку паролем, чтобы безопасно отправить или "
                                        "хранить. Перетащите их сюда.")));
    // Cancelling the dialog changes nothing.
    QList<std::tuple<bool, bool, bool>> asked;
    // A chooser returning an empty list stands for a cancelled dialog; the screen must stay on the
    // introduction.
    setItemChooser([&](bool files, bool folders, bool multiple, const QStringList&) {
        asked << std::make_tuple(files, folders, multiple);
        return QStringList();
    });
    button(&view, QStringLiteral("Выбрать файл"))->click();
    EXPECT_EQ(view.screen(), EncryptView::Screen::intro);
    setItemChooser([&](bool files, bool folders, bool multiple, const QStringList&) {
        asked << std::make_tuple(files, folders, multiple);
        return QStringList{src};
    });
    button(&view, QStringLiteral("Выбрать файл"))->click();
    // Both picks ask with files and folders allowed and a single choice, recorded as (true, true,
    // false).
    EXPECT_EQ(asked, (QList<std::tuple<bool, bool, bool>>{{true, true, false}, {true, true, false}}));
    ASSERT_EQ(view.screen(), EncryptView::Screen::form);
    EXPECT_TRUE(showsText(&view, QStringLiteral("Зашифровать")));
    QAbstractButton* go = button(&view, QStringLiteral("Зашифровать"));
    ASSERT_TRUE(go);
    // With both password fields empty the main button starts disabled.
    EXPECT_FALSE(go->isEnabled());

    type(field(&view, QStringLiteral("Пароль")), QStringLiteral("abc"));
    type(field(&view, QStringLiteral("Повторите пароль")), QStringLiteral("abc"));
    // A 3-character password only warns; matching fields are enough to enable the button.
    EXPECT_TRUE(showsText(&view, QStringLiteral("Короткий пароль легко подобрать — лучше от 8 символов")));
    EXPECT_TRUE(go->isEnabled());
    // A mismatch replaces the short-password warning with the mismatch message and disables the
    // button again.
    type(field(&view, QStringLiteral("Повторите пароль")), QStringLiteral("abd"));
    EXPECT_TRUE(showsText(&view, QStringLiteral("Пароли не совпадают")));
    EXPECT_FALSE(showsText(&view, QStringLiteral("Короткий пароль легко подобрать — лучше от 8 символов")));
    EXPECT_FALSE(go->isEnabled());
    type(field(&view, QStringLiteral("Пароль")), QStringLiteral("длинный пароль"));
    type(field(&view, QStringLiteral("Повторите пароль")), QStringLiteral("длинный пароль"));
    type(field(&view, QStringLiteral("Подсказка (необязательно, видна всем)")), QStringLiteral("кот"));
    EXPECT_FALSE(showsText(&view, QStringLiteral("Пароли не совпадают")));
    // The form's only check box is the move-to-Trash option; clicking it sets trashOriginal on the
    // model.
    view.findChild<QCheckBox*>()->click();
    EXPECT_TRUE(model.trashOriginal());
    save(stage.background, QStringLiteral("encrypt-form"));

    // Return in a field acts as the main button, so the encryption starts without a click.
    pressReturn(field(&view, QStringLiteral("Повторите пароль")));
    // Encryption runs in the background, so the result is awaited rather than read at once.
    ASSERT_TRUE(waitFor([&] { return model.result().has_value(); }));
    const QString out = fx.homePath(QStringLiteral("Documents/отчёт.pdf.vesmund"));
    EXPECT_EQ(*model.result(), out);
    EXPECT_EQ(
        model.resultText(),
        QStringLiteral("Зашифровано в «отчёт.pdf.vesmund». Без пароля его не открыть — запомните его."));
    EXPECT_TRUE(QFile::exists(out));
    EXPECT_FALSE(QFile::exists(src)); // moved to the Trash
    // Both password fields of the model are emptied once the work succeeds.
    EXPECT_TRUE(model.password().isEmpty());
    EXPECT_TRUE(model.repeatPassword().isEmpty());
    EXPECT_EQ(view.screen(), EncryptView::Screen::done);
    EXPECT_TRUE(showsText(&view, model.resultText()));
    save(stage.background, QStringLiteral("encrypt-done"));
    // Revealing the output hands its path to the recorded handler and brings the screen back to
    // the introduction.
    button(&view, QStringLiteral("Показать в Finder"))->click();
    EXPECT_EQ(revealed, QStringList{out});
    EXPECT_EQ(view.screen(), EncryptView::Screen::intro);
}

// The section can leave its introduction while the picker is open (a file handed over meanwhile, a
// screen reader pressing on behind the dialog): the pick made in the picker still lands.
TEST_F(ToolScreens, APickMadeAfterTheIntroductionWentIsStillTaken) {
    // The chooser hook stands in for the open picker: it picks another file into the model first,
    // which replaces the introduction with the form.
    Fixture fx;
    const QString src = Fixture::writeFile(fx.homePath(QStringLiteral("note.txt")), QByteArray("text"));
    EncryptModel model;
    auto& view = *new EncryptView(&model);
    Stage stage(&view, Pane::encrypt);
    const QString other = Fixture::writeFile(fx.homePath(QStringLiteral("other.txt")), QByteArray("other"));
    setItemChooser([&](bool, bool, bool, const QStringList&) {
        model.pick(other); // handed over meanwhile: the form replaces the introduction
        // Flushes deferred deletions so widgets that deleteLater scheduled on the switch are
        // really gone before the pick returns; the pick must still land, giving mode url src.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return QStringList{src};
    });
    button(&view, QStringLiteral("Выбрать файл"))->click();
    EXPECT_EQ(view.screen(), EncryptView::Screen::form);
    ASSERT_TRUE(model.mode());
    EXPECT_EQ(model.mode()->url, src);
}

// The original goes to the Trash only if it is still the file that was encrypted: its folder swapped
// for a link to a folder the user keeps, which holds a file of the same name, leaves that file alone.
TEST_F(ToolScreens, TheOriginalSwappedMidWayIsNotTheOneMovedToTheTrash) {
    // The written hook runs once the encrypted file is written and before the original is trashed.
    // It renames the work folder away and leaves a symlink to the kept folder in its place, so the
    // old path now leads to a different notes.txt.
    Fixture fx;
    const QString work = Fixture::mkdirs(fx.homePath(QStringLiteral("Загрузки")));
    const QString moved = fx.homePath(QStringLiteral("Загрузки.old"));
    const QString kept = Fixture::mkdirs(fx.homePath(QStringLiteral("Документы")));
    const QString keptFile = Fixture::writeFile(kept + QStringLiteral("/notes.txt"), QByteArray("keep"));
    const QString src = Fixture::writeFile(work + QStringLiteral("/notes.txt"), QByteArray("secret"));
    Encryption::setWrittenHookForTesting([&](const QString&) {
        ASSERT_EQ(::rename(QFile::encodeName(work).constData(), QFile::encodeName(moved).constData()), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(kept).constData(), QFile::encodeName(work).constData()), 0);
    });
    EncryptModel model;
    model.pick(src);
    model.setPassword(QStringLiteral("длинный пароль"));
    model.setRepeatPassword(QStringLiteral("длинный пароль"));
    model.setTrashOriginal(true);
    model.run();
    const bool finished = waitFor([&] { return !model.working(); });
    // The hook is cleared before any assertion, so it is removed whether or not the wait
    // succeeded.
    Encryption::setWrittenHookForTesting({});
    ASSERT_TRUE(finished);
    ASSERT_TRUE(model.result().has_value()) << model.error().value_or(QString()).toStdString();
    // Only the kept file must survive; the encrypted output is found in the renamed folder, where
    // the real original lived.
    EXPECT_TRUE(QFile::exists(keptFile)) << "the kept file of the same name went to the Trash";
    EXPECT_TRUE(QFile::exists(moved + QStringLiteral("/notes.txt.vesmund")));
}

// Decrypts with a wrong password and then the right one, checking that the typed password survives
// the alert.
TEST_F(ToolScreens, DecryptWithAWrongThenTheRightPassword) {
    Fixture fx;
    const QString src = Fixture::writeFile(fx.homePath(QStringLiteral("notes.txt")), QByteArray("секрет"));
    const QString sealed = Encryption::encrypt(src, QStringLiteral("верный"), QStringLiteral("имя кота"));
    EncryptModel model;
    auto& view = *new EncryptView(&model);
    Stage stage(&view, Pane::encrypt);
    // Two items are dropped, and the screen still goes to the single decrypt form for the
    // encrypted file.
    drop(&view, {sealed, fx.homePath(QStringLiteral("ignored.txt"))});
    ASSERT_EQ(view.screen(), EncryptView::Screen::form);
    EXPECT_TRUE(showsText(&view, QStringLiteral("Расшифровать")));
    // The hint stored at encryption is shown on the form with a "Подсказка: " prefix.
    EXPECT_TRUE(showsText(&view, QStringLiteral("Подсказка: имя кота")));
    // Decrypting needs no repeat field and offers no move-to-Trash box.
    EXPECT_FALSE(field(&view, QStringLiteral("Повторите пароль")));
    EXPECT_FALSE(view.findChild<QCheckBox*>());
    save(stage.background, QStringLiteral("decrypt-form"));

    type(field(&view, QStringLiteral("Пароль")), QStringLiteral("неверный"));
    button(&view, QStringLiteral("Расшифровать"))->click();
    ASSERT_TRUE(waitFor([&] { return openAlert(&view) != nullptr; }));
    QMessageBox* alert = openAlert(&view);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Шифрование"));
    // The wrong-password message may sit in either the main or the informative text of the alert;
    // either passes.
    EXPECT_TRUE(alert->text().contains(QStringLiteral("Неверный пароль.")) ||
                alert->informativeText().contains(QStringLiteral("Неверный пароль.")));
    // Return dismisses the alert, which clears the model's error; the wait covers the case where
    // clearing is delivered later.
    pressReturn(alert);
    ASSERT_TRUE(waitFor([&] { return !model.error(); }));
    // Back on the form with the typed password in place.
    EXPECT_EQ(view.screen(), EncryptView::Screen::form);
    EXPECT_EQ(field(&view, QStringLiteral("Пароль"))->text(), QStringLiteral("неверный"));
    type(field(&view, QStringLiteral("Пароль")), QStringLiteral("верный"));
    pressReturn(field(&view, QStringLiteral("Пароль")));
    ASSERT_TRUE(waitFor([&] { return model.result().has_value(); }));
    // The expected name carries " 2", since notes.txt still sits beside the encrypted file.
    EXPECT_EQ(model.resultText(),
              QStringLiteral("Расшифровано: «notes 2.txt» лежит рядом с зашифрованным файлом."));
    // Decrypting leaves the encrypted file where it was.
    EXPECT_TRUE(QFile::exists(sealed)); // the encrypted file stays
}

// The main button answers Return from the ticked box too, as it does from the fields; from an incomplete
// form Return does nothing.
TEST_F(ToolScreens, ReturnOnTheTickedBoxIsTheMainButton) {
    // Return on the focused check box must act like the main button, but only once the form is
    // complete.
    Fixture fx;
    const QString src = Fixture::writeFile(fx.homePath(QStringLiteral("notes.txt")), QByteArray("text"));
    EncryptModel model;
    auto& view = *new EncryptView(&model);
    Stage stage(&view, Pane::encrypt);
    model.pick(src);
    ASSERT_EQ(view.screen(), EncryptView::Screen::form);
    QCheckBox* box = view.findChild<QCheckBox*>();
    ASSERT_TRUE(box);
    box->setFocus();
    // The fields are still empty here, so Return must leave the form untouched.
    pressReturn(box);
    EXPECT_EQ(view.screen(), EncryptView::Screen::form);
    type(field(&view, QStringLiteral("Пароль")), QStringLiteral("пароль длинный"));
    type(field(&view, QStringLiteral("Повторите пароль")), QStringLiteral("пароль длинный"));
    box->setFocus();
    pressReturn(box);
    ASSERT_TRUE(waitFor([&] { return model.result().has_value(); }));
    EXPECT_EQ(*model.result(), fx.homePath(QStringLiteral("notes.txt.vesmund")));
}

// Checks how picked names and contents choose the mode, and how the short-password warning counts
// characters.
TEST_F(ToolScreens, PickRules) {
    Fixture fx;
    const QString fake = Fixture::writeFile(fx.homePath(QStringLiteral("x.vesmund")), QByteArray("not ours"));
    const QString upper = Fixture::writeFile(fx.homePath(QStringLiteral("y.VESMUND")), QByteArray("plain"));
    EncryptModel model;
    auto& view = *new EncryptView(&model);
    Stage stage(&view, Pane::encrypt);
    // A plain file with an upper-case extension is offered for encryption.
    model.pick(upper);
    ASSERT_TRUE(model.mode());
    EXPECT_EQ(model.mode()->kind, EncryptModel::Mode::Kind::encrypt);
    type(field(&view, QStringLiteral("Пароль")), QStringLiteral("typed"));
    // A file with the encrypted extension but other content is refused with an error. The earlier
    // mode stays while the password fields are emptied, both in the model and on screen.
    model.pick(fake);
    EXPECT_EQ(model.error(), QStringLiteral("Это не файл, зашифрованный Kalvoro."));
    EXPECT_EQ(model.mode()->url, upper); // the mode stays, the fields are emptied
    EXPECT_TRUE(model.password().isEmpty());
    EXPECT_TRUE(field(&view, QStringLiteral("Пароль"))->text().isEmpty());
    // The error also appears as an alert, which Return dismisses before the next pick.
    ASSERT_TRUE(waitFor([&] { return openAlert(&view) != nullptr; }));
    pressReturn(openAlert(&view));
    EXPECT_TRUE(waitFor([&] { return !model.error(); }));
    // A file named just ".vesmund" has no extension: it is offered for encryption.
    const QString dotName = Fixture::writeFile(fx.homePath(QStringLiteral(".vesmund")), QByteArray("plain"));
    model.pick(dotName);
    EXPECT_EQ(model.mode()->kind, EncryptModel::Mode::Kind::encrypt);
    EXPECT_EQ(model.mode()->url, dotName);
    EXPECT_FALSE(model.error());
    // The family emoji joins several code points into one visible character. With 7 digits that
    // makes 8 characters and no warning, while 6 digits make 7 and a warning, so the length is
    // counted in visible characters.
    EXPECT_EQ(EncryptModel::warning(QStringLiteral("👨‍👩‍👧1234567"), QString()), std::nullopt);
    EXPECT_TRUE(EncryptModel::warning(QStringLiteral("👨‍👩‍👧123456"), QString()).has_value());
}

// Covers hover highlighting, a large preview, a failed open, extraction, packing by a drop of two
// items and a drop of a non-local location.
TEST_F(ToolScreens, ArchivePreviewExtractAndPackByDrop) {
    Fixture fx;
    const QString tar = fx.homePath(QStringLiteral("Work/site.tar"));
    QDir().mkpath(fx.homePath(QStringLiteral("Work")));
    // 2501 entries: the folder and 2500 files of 10 bytes, which the summary must count as 2500
    // files and 25000 bytes.
    tarWith(tar, 2501); // one folder and 2500 files
    ArchivesModel model;
    auto& view = *new ArchivesView(&model);
    Stage stage(&view, Pane::archives);
    save(stage.background, QStringLiteral("archives-intro"));

    // While files hover, the highlight covers the screen; it goes when they leave.
    drop(&view, {tar}, false);
    // A drag that has not been released sets the hover state and shows the highlight over the
    // screen.
    EXPECT_TRUE(view.dropHover());
    EXPECT_TRUE(view.highlight()->isVisible());
    save(stage.background, QStringLiteral("archives-hover"));
    // A leave event ends the hover, just as a drag moving off the screen does.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(view.highlight()->isVisible());

    drop(&view, {tar});
    EXPECT_FALSE(view.highlight()->isVisible());
    ASSERT_TRUE(waitFor([&] { return view.screen() == ArchivesView::Screen::preview; }));
    // Only 1000 rows are listed even though the archive holds 2501 entries.
    EXPECT_EQ(view.shownRows(), 1000);
    EXPECT_EQ(ArchivesModel::summary(model.entries()),
              QStringLiteral("2500 файлов · ") + formatBytes(25000) + QStringLiteral(" после распаковки"));
    EXPECT_TRUE(showsText(&view, ArchivesModel::summary(model.entries())));
    save(stage.background, QStringLiteral("archives-preview"));

    // A file that is not an archive: the alert, and the old preview stays.
    const QString notArchive =
        Fixture::writeFile(fx.homePath(QStringLiteral("Work/fake.zip")), QByteArray(500, 'x'));
    setItemChooser([&](bool, bool, bool, const QStringList&) { return QStringList{notArchive}; });
    // Dropping a file that is not an archive raises an "Архив" alert and keeps the earlier archive
    // and its preview.
    drop(&view, {notArchive});
    ASSERT_TRUE(waitFor([&] { return openAlert(&view) != nullptr; }));
    EXPECT_EQ(openAlert(&view)->windowTitle(), QStringLiteral("Архив"));
    pressReturn(openAlert(&view));
    ASSERT_TRUE(waitFor([&] { return !model.error(); }));
    EXPECT_EQ(view.screen(), ArchivesView::Screen::preview);
    EXPECT_EQ(*model.archive(), tar);

    // Extraction goes into a folder named after the archive next to it; the last file must exist
    // there.
    button(&view, QStringLiteral("Распаковать"))->click();
    ASSERT_TRUE(waitFor([&] { return model.result().has_value(); }));
    EXPECT_EQ(model.resultText(), QStringLiteral("Распаковано в папку «site» рядом с архивом."));
    EXPECT_TRUE(QFile::exists(fx.homePath(QStringLiteral("Work/site/docs/file 2500.txt"))));
    save(stage.background, QStringLiteral("archives-done"));
    button(&view, QStringLiteral("Показать в Finder"))->click();
    EXPECT_EQ(revealed, QStringList{fx.homePath(QStringLiteral("Work/site"))});
    EXPECT_EQ(view.screen(), ArchivesView::Screen::intro);

    // Two archives dropped are packed together, not opened.
    drop(&view, {tar, notArchive});
    ASSERT_TRUE(waitFor([&] { return model.result().has_value(); }));
    EXPECT_EQ(*model.result(), fx.homePath(QStringLiteral("Work/Архив.zip")));
    EXPECT_EQ(model.resultText(), QStringLiteral("Создан архив «Архив.zip» рядом с оригиналом."));
    // Locations that are not local files are left out; with none left nothing happens.
    button(&view, QStringLiteral("Показать в Finder"))->click();
    // A web location is not a local file and is dropped from the list; with nothing left, no work
    // starts and the screen stays put.
    drop(&view, {QStringLiteral("https://example.invalid/a.zip")});
    // settle lets any queued events run, so a wrongly started job would show up as working.
    settle();
    EXPECT_FALSE(model.working());
    EXPECT_EQ(view.screen(), ArchivesView::Screen::intro);
}

// While a tool works, what is dropped on its screen starts nothing: no second operation runs beside the
// first, whose outcome is the one the screen tells.
TEST_F(ToolScreens, WhileAToolWorksADropStartsNothing) {
    // Each block builds its own model, view and stage, so the archive and encrypt screens are
    // checked apart.
    Fixture fx;
    const QString tar = fx.homePath(QStringLiteral("Work/site.tar"));
    QDir().mkpath(fx.homePath(QStringLiteral("Work")));
    tarWith(tar, 3);
    const QString note = Fixture::writeFile(fx.homePath(QStringLiteral("Work/note.txt")), QByteArray("n"));
    const QString other = Fixture::writeFile(fx.homePath(QStringLiteral("Work/other.txt")), QByteArray("o"));
    {
        ArchivesModel model;
        auto& view = *new ArchivesView(&model);
        Stage stage(&view, Pane::archives);
        drop(&view, {tar});
        ASSERT_TRUE(waitFor([&] { return view.screen() == ArchivesView::Screen::preview; }));
        button(&view, QStringLiteral("Распаковать"))->click();
        // Work has begun by the time click returns; the drops that follow happen while it runs.
        ASSERT_TRUE(model.working());
        drop(&view, {note, other}, false);
        // While working, a hovering drag sets no hover state.
        EXPECT_FALSE(view.dropHover());
        // The released drop must be refused by the view while the extraction runs.
        drop(&view, {note, other}, true, false);
        ASSERT_TRUE(waitFor([&] { return !model.working(); }));
        // Whatever the drop might have started has ended too, and told its outcome.
        QThreadPool::globalInstance()->waitForDone();
        settle();
        EXPECT_FALSE(model.working());
        EXPECT_EQ(model.result(), fx.homePath(QStringLiteral("Work/site")));
        EXPECT_FALSE(QFile::exists(fx.homePath(QStringLiteral("Work/Архив.zip"))));
    }
    {
        EncryptModel model;
        auto& view = *new EncryptView(&model);
        Stage stage(&view, Pane::encrypt);
        model.pick(note);
        type(field(&view, QStringLiteral("Пароль")), QStringLiteral("пароль длинный"));
        type(field(&view, QStringLiteral("Повторите пароль")), QStringLiteral("пароль длинный"));
        button(&view, QStringLiteral("Зашифровать"))->click();
        ASSERT_TRUE(model.working());
        // The encrypt screen also refuses the drop while it works, and the picked file stays the
        // one being encrypted.
        drop(&view, {other}, true, false);
        EXPECT_EQ(model.mode()->url, note);
        ASSERT_TRUE(waitFor([&] { return model.result().has_value(); }));
        EXPECT_EQ(*model.result(), fx.homePath(QStringLiteral("Work/note.txt.vesmund")));
    }
}

// Checks what the two introduction buttons ask of the chooser and what packing one file produces.
TEST_F(ToolScreens, PackingFromTheIntroduction) {
    Fixture fx;
    const QString photo = Fixture::writeFile(fx.homePath(QStringLiteral("photo.jpg")), QByteArray("jpg"));
    ArchivesModel model;
    auto& view = *new ArchivesView(&model);
    Stage stage(&view, Pane::archives);
    QList<std::tuple<bool, bool, bool>> asked;
    setItemChooser([&](bool files, bool folders, bool multiple, const QStringList&) {
        asked << std::make_tuple(files, folders, multiple);
        return QStringList{photo};
    });
    button(&view, QStringLiteral("Упаковать в ZIP…"))->click();
    ASSERT_TRUE(waitFor([&] { return model.result().has_value(); }));
    // Packing a single file names the zip after the file, extension included.
    EXPECT_EQ(*model.result(), fx.homePath(QStringLiteral("photo.jpg.zip")));
    // Packing asks for files or folders, several at once.
    EXPECT_EQ(asked, (QList<std::tuple<bool, bool, bool>>{{true, true, true}}));
    button(&view, QStringLiteral("Показать в Finder"))->click();
    // "Открыть архив" asks for one file, folders not selectable.
    setItemChooser([&](bool files, bool folders, bool multiple, const QStringList&) {
        asked << std::make_tuple(files, folders, multiple);
        return QStringList();
    });
    button(&view, QStringLiteral("Открыть архив"))->click();
    // Opening an archive asks for a single file with folders not allowed, and a cancelled choice
    // leaves the introduction in place.
    EXPECT_EQ(asked.last(), std::make_tuple(true, false, false));
    EXPECT_EQ(view.screen(), ArchivesView::Screen::intro);
}

// The hint under the password field shows whole: a short hint on one line, a long one wrapped in full.
TEST_F(ToolScreens, DecryptHintShowsWhole) {
    // Runs one short and one long hint, each with its own encrypted file, model and view.
    Fixture fx;
    const QString src = Fixture::writeFile(fx.homePath(QStringLiteral("notes.txt")), QByteArray("секрет"));
    for (const QString& hint : {QStringLiteral("имя кота"),
                                QStringLiteral("девичья фамилия бабушки по маминой линии и год, когда мы "
                                               "впервые поехали на море все вместе")}) {
        const QString sealed = Encryption::encrypt(src, QStringLiteral("верный"), hint);
        EncryptModel model;
        auto& view = *new EncryptView(&model);
        Stage stage(&view, Pane::encrypt);
        drop(&view, {sealed});
        ASSERT_EQ(view.screen(), EncryptView::Screen::form);
        // Lets pending layout requests run so the label's size is final before it is measured.
        QCoreApplication::processEvents();
        QLabel* label = nullptr;
        for (QLabel* l : view.findChildren<QLabel*>())
            if (l->text() == QStringLiteral("Подсказка: ") + hint && l->isVisibleTo(&view)) label = l;
        ASSERT_TRUE(label);
        const int full = label->fontMetrics().horizontalAdvance(label->text());
        // A hint narrower than 400 pixels must fit on one line. Any hint must be at least as tall
        // as its wrapped text needs at its width, so no line is cut off.
        if (full < 400) { EXPECT_GE(label->width(), full) << hint.toStdString(); }
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << hint.toStdString();
        // The screenshot name carries the hint's length so the two runs do not overwrite each
        // other.
        save(stage.background, QStringLiteral("decrypt-hint-") + QString::number(hint.size()));
    }
}

// A disc image's folders are told by their type (its listing ends no folder name with "/"), and names
// read from an old encoding are said so above the list.
TEST_F(ToolScreens, PreviewCountsFoldersByTypeAndNamesTheOldEncoding) {
    Fixture fx;
    // Builds an archive in the given format. Names ending in "/" become folder entries written
    // without the slash, so the format's listing decides how folders look; the others are 4-byte
    // files.
    const auto make = [](const QString& path, int (*format)(archive*), const QList<QByteArray>& names) {
        archive* a = archive_write_new();
        format(a);
        ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
        for (const QByteArray& name : names) {
            const bool dir = name.endsWith('/');
            archive_entry* e = archive_entry_new();
            archive_entry_set_pathname(e, dir ? name.chopped(1).constData() : name.constData());
            archive_entry_set_filetype(e, dir ? AE_IFDIR : AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, dir ? 0 : 4);
            archive_write_header(a, e);
            if (!dir) archive_write_data(a, "data", 4);
            archive_entry_free(e);
        }
        archive_write_close(a);
        archive_write_free(a);
    };
    const QString iso = fx.homePath(QStringLiteral("sample.iso"));
    // Three folders and five files, so the summary must count 5 files, telling folders apart by
    // type.
    make(iso, archive_write_set_format_iso9660,
         {"a/", "a/b/", "a/1.txt", "a/b/2.txt", "3.txt", "c/", "c/4.txt", "c/5.txt"});
    const QString old = fx.homePath(QStringLiteral("old.tar"));
    make(old, archive_write_set_format_ustar,
         {"\xf0\xd2\xc9\xd7\xc5\xd4/", "\xf0\xd2\xc9\xd7\xc5\xd4/\xd3\xcf\xcb.txt"});
    ArchivesModel model;
    auto& view = *new ArchivesView(&model);
    Stage stage(&view, Pane::archives);

    model.open(iso);
    ASSERT_TRUE(waitFor([&] { return view.screen() == ArchivesView::Screen::preview; }));
    const QString summary = ArchivesModel::summary(model.entries());
    EXPECT_TRUE(summary.startsWith(QStringLiteral("5 файлов · "))) << summary.toStdString();
    EXPECT_TRUE(showsText(&view, summary));
    // The names here are plain, so no encoding note is given.
    EXPECT_FALSE(ArchivesModel::encodingNote(model.entries()));

    // The wait checks that the archive path has switched to the new file as well as the screen, so
    // the earlier preview is not mistaken for this one; it allows up to 30000 ms.
    model.open(old);
    ASSERT_TRUE(waitFor(
        [&] { return model.archive() == old && view.screen() == ArchivesView::Screen::preview; }, 30000));
    const QString note = QStringLiteral(
        "Имена записаны в старой кодировке (KOI8-R) — Kalvoro прочитал их по-русски, так они и распакуются.");
    EXPECT_EQ(ArchivesModel::encodingNote(model.entries()), note);
    EXPECT_TRUE(showsText(&view, note));
    // One folder and one 4-byte file, so the summary reads one file of 4 bytes.
    EXPECT_TRUE(
        showsText(&view, QStringLiteral("1 файл · ") + formatBytes(4) + QStringLiteral(" после распаковки")));
    save(stage.background, QStringLiteral("archives-old-encoding"));
    button(&view, QStringLiteral("Распаковать"))->click();
    ASSERT_TRUE(waitFor([&] { return model.result().has_value(); }));
    // Extraction must write the names as read in the old encoding, inside a folder named after the
    // archive.
    EXPECT_TRUE(QFile::exists(fx.homePath(QStringLiteral("old/Привет/сок.txt"))));
}

// A member whose name holds a line break or a tab is shown on one line, the break as a space, within
// its row: drawn exactly as the member named with spaces instead.
TEST_F(ToolScreens, PreviewShowsEveryMemberNameOnOneLine) {
    Fixture fx;
    struct Row {
        QByteArray name;
        QByteArray shown;
    };
    // Each row pairs a name holding a control character with the name the list should show. A CR
    // LF pair becomes two spaces.
    const Row rows[] = {
        {"new\nline.txt", "new line.txt"},
        {"old\r\nmac.txt", "old  mac.txt"},
        {"tab\there.txt", "tab here.txt"},
    };
    const QString tar = fx.homePath(QStringLiteral("names.tar"));
    archive* a = archive_write_new();
    archive_write_set_format_pax(a);
    ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(tar).constData()), ARCHIVE_OK);
    // Both names of each row go into the archive, so the list holds a row for each to draw.
    for (const Row& row : rows)
        for (const QByteArray& name : {row.name, row.shown}) {
            archive_entry* e = archive_entry_new();
            archive_entry_set_pathname(e, name.constData());
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, 4);
            archive_write_header(a, e);
            archive_write_data(a, "data", 4);
            archive_entry_free(e);
        }
    archive_write_close(a);
    archive_write_free(a);

    ArchivesModel model;
    auto& view = *new ArchivesView(&model);
    Stage stage(&view, Pane::archives);
    model.open(tar);
    ASSERT_TRUE(waitFor([&] { return view.screen() == ArchivesView::Screen::preview; }));
    auto* list = view.findChild<QListView*>();
    ASSERT_NE(list, nullptr);
    // Paints the row whose text equals name into a 420 by 30 transparent image with the list's own
    // delegate. A name with no row records a failure and returns the blank image.
    const auto drawn = [&](const QByteArray& name) {
        QImage image(420, 30, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        for (int i = 0; i < list->model()->rowCount(); ++i) {
            const QModelIndex index = list->model()->index(i, 0);
            if (index.data().toString() != QString::fromUtf8(name)) continue;
            QStyleOptionViewItem option;
            option.initFrom(list);
            option.rect = image.rect();
            QPainter p(&image);
            list->itemDelegate()->paint(&p, option, index);
            return image;
        }
        ADD_FAILURE() << "no row for " << name.toStdString();
        return image;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown.toStdString());
        // Equal images mean the control characters are drawn exactly as spaces, on a single line.
        EXPECT_EQ(drawn(row.name), drawn(row.shown));
    }
}

// A name with a line break stays on one line in the done scene, as it does on the form: read on two
// lines, "two" would pass for the name.
TEST_F(ToolScreens, DoneSceneShowsANameWithALineBreakOnOneLine) {
    Fixture fx;
    const QString src = Fixture::writeFile(fx.homePath(QStringLiteral("two\nlines.txt")), QByteArray("x"));
    EncryptModel model;
    auto& view = *new EncryptView(&model);
    Stage stage(&view, Pane::encrypt);
    // Drops an item, fills whichever password fields the form shows (the repeat field only exists
    // for encryption), presses Return and waits for the result.
    const auto runWith = [&](const QString& item) {
        drop(&view, {item});
        ASSERT_EQ(view.screen(), EncryptView::Screen::form);
        for (const QString& name : {QStringLiteral("Пароль"), QStringLiteral("Повторите пароль")})
            if (QLineEdit* edit = field(&view, name)) type(edit, QStringLiteral("пароль123"));
        pressReturn(field(&view, QStringLiteral("Пароль")));
        ASSERT_TRUE(waitFor([&] { return model.result().has_value(); }));
    };
    runWith(src);
    EXPECT_TRUE(showsText(&view, QStringLiteral("Зашифровано в «two lines.txt.vesmund». Без пароля его не "
                                                "открыть — запомните его.")));
    // The model's result text keeps the real line break, so it must not be shown as it stands; the
    // screen shows a space instead.
    EXPECT_FALSE(showsText(&view, model.resultText()));
    const QString sealed = *model.result();
    button(&view, QStringLiteral("Показать в Finder"))->click();
    // Decrypts the file just made; with the original still present the output gets " 2".
    runWith(sealed);
    EXPECT_TRUE(
        showsText(&view, QStringLiteral("Расшифровано: «two lines 2.txt» лежит рядом с зашифрованным файлом.")));

    // And in the alert that names it.
    button(&view, QStringLiteral("Показать в Finder"))->click();
    // This item's encryption ends in an alert rather than a result; the alert's text must show the
    // name with a space in place of the break.
    const QString refused =
        Fixture::writeFile(fx.homePath(QStringLiteral(".vesmund-two\nlines")), QByteArray("x"));
    drop(&view, {refused});
    for (const QString& name : {QStringLiteral("Пароль"), QStringLiteral("Повторите пароль")})
        type(field(&view, name), QStringLiteral("пароль123"));
    pressReturn(field(&view, QStringLiteral("Пароль")));
    ASSERT_TRUE(waitFor([&] { return openAlert(&view) != nullptr; }));
    // Joins both alert texts so the name is searched for wherever it is shown.
    const QString said = openAlert(&view)->text() + openAlert(&view)->informativeText();
    EXPECT_TRUE(said.contains(QStringLiteral("«.vesmund-two lines»"))) << said.toStdString();
    EXPECT_FALSE(said.contains(u'\n')) << said.toStdString();
}

// In the file dialog a folder typed with a slash at its end is gone into, as a person typing a path
// expects, not taken: "Упаковать в ZIP…" would pack all of it at once. A folder typed without one is
// still chosen.
TEST_F(ToolScreens, AFolderTypedWithASlashInTheDialogIsOpenedNotChosen) {
    Fixture fx;
    const QString docs = Fixture::mkdirs(fx.homePath(QStringLiteral("Документы")));
    const QString file = Fixture::writeFile(docs + QStringLiteral("/a.txt"), QByteArray("a"));
    // Each case types the folder with a trailing slash first, then its second entry, and expects
    // chooseItems to return chosen.
    const struct {
        const char* what;
        bool multiple;
        QString second; // typed once the dialog is in the folder
        QStringList chosen;
    } cases[] = {
        {"pick one", false, QStringLiteral("a.txt"), {file}},
        {"several", true, QStringLiteral("a.txt"), {file}},
        {"the folder itself, typed without a slash", true, docs, {docs}},
    };
    for (const auto& c : cases) {
        QString shownFolder;
        bool stillOpen = false;
        // A zero-delay timer fires once the modal dialog's event loop is running, so it can reach
        // the dialog as the active modal widget.
        QTimer::singleShot(0, qApp, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            edit->setFocus();
            edit->setText(docs + u'/');
            // After Return on the slash path, the dialog must still be open and showing that
            // folder.
            pressKey(dialog, Qt::Key_Return);
            stillOpen = dialog->isVisible();
            shownFolder = dialog->directory().absolutePath();
            edit->setText(c.second);
            // The second Return accepts: a file name inside the folder, or the folder's own path
            // without a slash.
            pressKey(dialog, Qt::Key_Return);
        });
        EXPECT_EQ(chooseItems(true, true, c.multiple, {}, nullptr), c.chosen) << c.what;
        EXPECT_TRUE(stillOpen) << c.what;
        EXPECT_EQ(shownFolder, docs) << c.what;
    }
}

// The member list shows a scroll bar only when its rows do not all fit.
TEST_F(ToolScreens, PreviewScrollBarOnlyWhenTheRowsDoNotFit) {
    // One view is reused for both archives, so each round must wait for its own archive's preview.
    Fixture fx;
    ArchivesModel model;
    auto& view = *new ArchivesView(&model);
    Stage stage(&view, Pane::archives);
    // 9 entries, one folder and 8 files, fit in the list; 300 do not.
    for (const auto& [count, scrolls] : {std::pair{9, false}, std::pair{300, true}}) {
        SCOPED_TRACE(count);
        const QString tar = fx.homePath(QStringLiteral("a%1.tar").arg(count));
        tarWith(tar, count);
        model.open(tar);
        // Also waiting for the row count keeps the previous archive's preview from satisfying the
        // wait.
        ASSERT_TRUE(waitFor([&, count = count] {
            return view.screen() == ArchivesView::Screen::preview && view.shownRows() == count;
        }));
        // Flushes deferred deletions and settles, so the previous preview's list is gone and the
        // new one has its final size.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
        QListView* list = nullptr;
        // Keeps the last visible list, the one of the current preview.
        for (QListView* l : view.findChildren<QListView*>())
            if (l->isVisible()) list = l;
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->verticalScrollBar()->isVisible(), scrolls);
    }
}
