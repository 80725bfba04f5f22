/*
 * Holds the state of the encryption tool and draws its screens. A dropped or chosen item becomes
 * an encrypt or decrypt request, the form feeds the password, repeat, hint and Trash choice into
 * the model, and run hands copies of them to a background task. EncryptModel emits changed when
 * the screen may switch and fieldsChanged when only field texts moved. EncryptView answers the
 * first with render, which rebuilds the scene only when the screen or the item changes, and the
 * second with refreshForm. Passwords are wiped from the model on each new pick and after a
 * successful run.
 */
#include "EncryptView.h"

#include "Common.h"
#include "Design.h"
#include "Encryption.h"
#include "SafetyGuard.h"
#include "Shared.h"

#include <QAbstractListModel>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent>

// MARK: Encryption model

namespace {
// Overwrites a text's characters before letting it go, so the password does not linger in memory.
void wipe(QString& text) {
    // Writes zero characters over the text's current contents before clear drops it; an empty text
    // is only cleared.
    if (!text.isEmpty()) text.fill(QChar(0));
    text.clear();
}
} // namespace

EncryptModel::EncryptModel(QObject* parent) : QObject(parent) {}

void EncryptModel::setPassword(const QString& v) {
    // Equal values return early, so the textChanged echo from the line edit does not emit
    // fieldsChanged again.
    if (v == password_) return;
    password_ = v;
    emit fieldsChanged();
}
void EncryptModel::setRepeatPassword(const QString& v) {
    if (v == repeatPassword_) return;
    repeatPassword_ = v;
    emit fieldsChanged();
}
void EncryptModel::setHint(const QString& v) {
    if (v == hint_) return;
    hint_ = v;
    emit fieldsChanged();
}
void EncryptModel::setTrashOriginal(bool v) {
    if (v == trashOriginal_) return;
    trashOriginal_ = v;
    emit fieldsChanged();
}

void EncryptModel::pick(const QString& url) {
    // Ignored during a run, so a pick cannot replace the item the running task works on.
    if (working_) return;
    // Each new item starts with empty password fields and no hint, whatever was typed for the item
    // before.
    wipe(password_);
    wipe(repeatPassword_);
    hint_.clear();
    // A file named just ".vesmund" has no extension: it is offered for encryption.
    if (Archives::extensionOf(url) == Encryption::fileExtension) {
        // If reading the header throws, the described message is stored in error_ for render to
        // show.
        try {
            mode_ = Mode{Mode::Kind::decrypt, url, Encryption::readHeader(url)};
        } catch (const std::exception& e) {
            error_ = Encryption::describe(e);
        }
    } else {
        // Encryption needs no header, so it stays default-constructed.
        mode_ = Mode{Mode::Kind::encrypt, url, {}};
    }
    // Both signals: the fields were emptied, and the screen may now switch to the form.
    emit fieldsChanged();
    emit changed();
}

namespace {
// What the background task hands back: path set on success, otherwise error holds the described
// exception.
struct Outcome {
    std::optional<QString> path;
    QString error;
};
} // namespace

void EncryptModel::run() {
    if (!mode_ || working_) return; // one operation at a time
    // Set before anything else, so pick, a second run and the view's busy check all see the
    // operation at once.
    working_ = true;
    // The task works on copies of the mode and fields, so later edits or wiping of the model's
    // strings cannot reach it mid-run.
    const Mode mode = *mode_;
    const QString password = password_;
    const QString hint = hint_;
    const bool trash = trashOriginal_;
    // The original goes to the Trash only while it is still the item encrypted: its folder may be
    // moved or swapped for a link meanwhile, and its path then names something else.
    SafeDelete::SeenItems original;
    // The identity is looked up only when the Trash was asked for and originalIdentity yields one;
    // otherwise original stays empty.
    if (trash)
        if (const auto identity = Encryption::originalIdentity(mode.url))
            SafeDelete::see(original, mode.url, *identity);
    // With working_ set, render switches to the working screen.
    emit changed();
    // QtConcurrent::run performs the encrypt or decrypt on a pool thread; that lambda reads only
    // its own captures, never the model.
    whenFinished<Outcome>(QtConcurrent::run([mode, password, hint] {
                              Outcome o;
                              try {
                                  o.path = mode.kind == Mode::Kind::encrypt
                                               ? Encryption::encrypt(mode.url, password, hint)
                                               : Encryption::decrypt(mode.url, password);
                              } catch (const std::exception& e) {
                                  o.error = Encryption::describe(e);
                              }
                              return o;
                          }),
                          this, [this, mode, trash, original](Outcome o) {
                              // On failure the message goes to error_ and working_ drops, while
                              // mode_ and the typed passwords stay, so the form comes back ready
                              // to try again.
                              if (!o.path) {
                                  error_ = o.error;
                                  working_ = false;
                                  emit changed();
                                  return;
                              }
                              if (mode.kind == Mode::Kind::encrypt) {
                                  // Refusals and failures reach only the journal.
                                  if (trash) Trash::move({mode.url}, SafetyOperation::encryptOriginal, {}, original);
                                  resultText_ =
                                      QStringLiteral("Зашифровано в «") + leafName(*o.path) +
                                      QStringLiteral("». Без пароля его не открыть — запомните его.");
                              } else {
                                  resultText_ = QStringLiteral("Расшифровано: «") + leafName(*o.path) +
                                                QStringLiteral("» лежит рядом с зашифрованным файлом.");
                              }
                              // A set result_ is what sends render to the done screen, since
                              // working_ is false by then.
                              result_ = o.path;
                              // The password has done its work: it does not stay in the model.
                              wipe(password_);
                              wipe(repeatPassword_);
                              // Clearing mode_ means that once the done screen's reset clears
                              // result_, render lands on the intro, not on the old form.
                              mode_.reset();
                              working_ = false;
                              emit fieldsChanged();
                              emit changed();
                          });
}

// Drops the item and the result, which brings render back to the intro; the form's Cancel and the
// done screen's reveal both end here.
void EncryptModel::reset() {
    mode_.reset();
    result_.reset();
    emit changed();
}

void EncryptModel::clearError() {
    // No signal when there is no error, so render is not rerun for nothing.
    if (!error_) return;
    error_.reset();
    emit changed();
}

// A mismatch wins over length: with password "abc" and repeat "abc1" the mismatch text is
// returned. An empty repeat never counts as a mismatch, so that warning appears only once the user
// starts repeating.
std::optional<QString> EncryptModel::warning(const QString& password, const QString& repeat) {
    if (!repeat.isEmpty() && repeat != password) return QStringLiteral("Пароли не совпадают");
    if (password.isEmpty()) return std::nullopt;
    // Counts grapheme clusters, not UTF-16 units, so an emoji or a letter with a combining mark is
    // one character. For a seven-letter password the boundaries come at 1 through 7, then -1 ends
    // the loop; 7 is below 8, so the short-password text is returned. Counting stops at 8.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, password);
    int characters = 0;
    while (finder.toNextBoundary() > 0 && characters < 8)
        ++characters;
    if (characters < 8) return QStringLiteral("Короткий пароль легко подобрать — лучше от 8 символов");
    return std::nullopt;
}

// Decrypting needs only a non-empty password; encrypting also needs the repeat to match exactly.
// The short-password warning never blocks the form.
bool EncryptModel::formComplete() const {
    if (password_.isEmpty()) return false;
    if (mode_ && mode_->kind == Mode::Kind::encrypt) return password_ == repeatPassword_;
    return true;
}

// MARK: Encryption view

EncryptView::EncryptView(EncryptModel* model, QWidget* parent)
    : ToolScreen(QStringLiteral("Отпустите: файл .vesmund расшифруется, остальное — зашифруется"), parent),
      model_(model) {
    setAccessibleName(QStringLiteral("Шифрование"));
    // changed may switch screens; fieldsChanged only refreshes the texts of the form already
    // shown.
    connect(model_, &EncryptModel::changed, this, &EncryptView::render);
    connect(model_, &EncryptModel::fieldsChanged, this, &EncryptView::refreshForm);
    render();
}

void EncryptView::dropped(const QStringList& paths) {
    // Only the first dropped path is used.
    model_->pick(paths.first());
}

// Return on the box is the main button, as it is in the fields; the box itself only toggles on Space.
bool EncryptView::eventFilter(QObject* watched, QEvent* event) {
    // Compared with trash_, which render nulls whenever the form goes away. Return is consumed
    // even while the main button is disabled.
    if (watched == trash_ && trash_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (main_ && main_->isEnabled()) main_->click();
            return true;
        }
    }
    return ToolScreen::eventFilter(watched, event);
}

void EncryptView::refreshForm() {
    // Only the form has these widgets; render nulls main_ whenever it builds another screen.
    if (screen_ != Screen::form || !main_) return;
    // Comparing before setText keeps the caret where it is while the user types, since each
    // keystroke comes back here through setPassword and fieldsChanged.
    if (password_->text() != model_->password()) password_->setText(model_->password());
    // repeat_, hint_, trash_ and warning_ exist only in the encrypt form, so they are touched only
    // then.
    const bool encrypting = model_->mode() && model_->mode()->kind == EncryptModel::Mode::Kind::encrypt;
    if (encrypting) {
        if (repeat_->text() != model_->repeatPassword()) repeat_->setText(model_->repeatPassword());
        if (hint_->text() != model_->hint()) hint_->setText(model_->hint());
        trash_->setChecked(model_->trashOriginal());
        const auto warning = EncryptModel::warning(model_->password(), model_->repeatPassword());
        warning_->setText(warning.value_or(QString()));
        warning_->setVisible(warning.has_value());
    }
    main_->setEnabled(model_->formComplete());
}

void EncryptView::render() {
    // Each render passes the current error to showError, with clearError as its callback.
    showError(QStringLiteral("Шифрование"), model_->error(), [m = model_] { m->clearError(); });
    // Priority order: a running operation, then a finished result, then a chosen item, else the
    // intro.
    Screen next = Screen::intro;
    if (model_->working())
        next = Screen::working;
    else if (model_->result())
        next = Screen::done;
    else if (model_->mode())
        next = Screen::form;
    // Same screen and, on the form, the same item: only the field texts are refreshed, so widgets
    // and focus survive. Picking a different file while the form is shown fails the Mode
    // comparison and rebuilds it.
    if (next == screen_ && (next != Screen::form || shownMode_ == model_->mode())) {
        refreshForm();
        return;
    }
    screen_ = next;
    shownMode_ = model_->mode();
    // The old scene's widgets are about to be replaced, so every form pointer is cleared;
    // refreshForm and eventFilter test these for null.
    password_ = repeat_ = hint_ = nullptr;
    trash_ = nullptr;
    warning_ = nullptr;
    main_ = nullptr;

    if (next == Screen::working) {
        setScene(workingScene());
        return;
    }
    if (next == Screen::done) {
        // The path is copied into the callback because the reset it triggers clears result_.
        const QString outcome = *model_->result();
        setScene(new DoneScene(Pane::encrypt, QStringLiteral("Готово"), oneLine(model_->resultText()),
                               QStringLiteral("Показать в Finder"),
                               [this, outcome] { revealAndReset(outcome, [m = model_] { m->reset(); }); }));
        return;
    }
    if (next == Screen::intro) {
        const QList<Bullet> bullets = {
            {QStringLiteral("lock.shield"), QStringLiteral("AES-256"),
             QStringLiteral("Стандартное шифрование, встроенное в macOS")},
            {QStringLiteral("key"), QStringLiteral("Пароль знаете только вы"),
             QStringLiteral("Kalvoro его не хранит. Забыли — открыть нельзя")},
            {QStringLiteral("text.bubble"), QStringLiteral("Подсказка"),
             QStringLiteral("Можно оставить намёк, который увидит получатель")},
        };
        setScene(
            new IntroScene(Pane::encrypt,
                           QStringLiteral("Закройте файл или папку паролем, чтобы безопасно отправить или "
                                          "хранить. Перетащите их сюда."),
                           bullets, QStringLiteral("Выбрать файл"), [this] {
                               const QStringList chosen = chooseItems(true, true, false, {}, this);
                               // As with a drop, only the first chosen item is picked.
                               if (!chosen.isEmpty()) model_->pick(chosen.first());
                           }));
        return;
    }

    // The form.
    const EncryptModel::Mode mode = *model_->mode();
    const bool encrypting = mode.kind == EncryptModel::Mode::Kind::encrypt;
    auto* scene = new QWidget;
    auto* outer = new QVBoxLayout(scene);
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    outer->addLayout(column);
    outer->addStretch(1);
    auto* art = new ArtImage(QStringLiteral("mascot-encrypt"), false);
    art->setFixedSize(150, 150);
    column->addWidget(art, 0, Qt::AlignHCenter);
    const QString action = encrypting ? QStringLiteral("Зашифровать") : QStringLiteral("Расшифровать");
    column->addWidget(Look::label(action, 24, QFont::Bold), 0, Qt::AlignHCenter);
    auto* item = new QWidget;
    auto* itemRow = new QHBoxLayout(item);
    itemRow->setContentsMargins(0, 0, 0, 0);
    itemRow->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(QFileIconProvider().icon(QFileInfo(mode.url)).pixmap(22, 22));
    itemRow->addWidget(icon);
    const QString name = leafName(mode.url);
    // Long names are cut in the middle to 380 pixels; the full name stays in the tooltip and the
    // accessible name.
    auto* nameLabel = Look::label(QFontMetrics(Look::font(14)).elidedText(oneLine(name), Qt::ElideMiddle, 380), 14,
                                  QFont::Normal, 0.85);
    nameLabel->setAccessibleName(name);
    nameLabel->setToolTip(name);
    itemRow->addWidget(nameLabel);
    column->addWidget(item, 0, Qt::AlignHCenter);

    const auto field = [](const QString& placeholder, bool secret) {
        auto* edit = new QLineEdit;
        edit->setPlaceholderText(placeholder);
        edit->setAccessibleName(placeholder);
        if (secret) edit->setEchoMode(QLineEdit::Password);
        edit->setFixedWidth(340);
        edit->setMinimumHeight(32);
        return edit;
    };
    password_ = field(QStringLiteral("Пароль"), true);
    password_->setText(model_->password());
    // Each edit writes straight into the model, whose fieldsChanged then runs refreshForm.
    connect(password_, &QLineEdit::textChanged, model_, &EncryptModel::setPassword);
    column->addWidget(password_, 0, Qt::AlignHCenter);
    if (!encrypting) {
        // This hint was read from the encrypted file's header in pick.
        if (!mode.header.hint.isEmpty()) {
            auto* hintRow = new QWidget;
            auto* row = new QHBoxLayout(hintRow);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            row->addWidget(new SymbolView(QStringLiteral("text.bubble"), 14, Look::white(0.8)));
            auto* hintLabel =
                Look::label(QStringLiteral("Подсказка: ") + mode.header.hint, 13, QFont::Normal, 0.8);
            Look::wrapTo(hintLabel, 420);
            row->addWidget(hintLabel);
            column->addWidget(hintRow, 0, Qt::AlignHCenter);
        }
    } else {
        repeat_ = field(QStringLiteral("Повторите пароль"), true);
        repeat_->setText(model_->repeatPassword());
        connect(repeat_, &QLineEdit::textChanged, model_, &EncryptModel::setRepeatPassword);
        column->addWidget(repeat_, 0, Qt::AlignHCenter);
        warning_ = Look::label(QString(), 12, QFont::Normal, 1.0);
        Look::setTextColor(warning_, QColor(255, 204, 102));
        column->addWidget(warning_, 0, Qt::AlignHCenter);
        hint_ = field(QStringLiteral("Подсказка (необязательно, видна всем)"), false);
        hint_->setText(model_->hint());
        connect(hint_, &QLineEdit::textChanged, model_, &EncryptModel::setHint);
        column->addWidget(hint_, 0, Qt::AlignHCenter);
        trash_ = new QCheckBox(QStringLiteral("Убрать оригинал в Корзину после шифрования"));
        trash_->setAccessibleName(trash_->text());
        trash_->setChecked(model_->trashOriginal());
        connect(trash_, &QCheckBox::toggled, model_, &EncryptModel::setTrashOriginal);
        // Filtered so that Return on the box triggers the main button, through eventFilter.
        trash_->installEventFilter(this);
        column->addWidget(trash_, 0, Qt::AlignHCenter);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* cancel = pillButton(QStringLiteral("Отмена"));
    connect(cancel, &QPushButton::clicked, model_, &EncryptModel::reset);
    buttons->addWidget(cancel);
    main_ = pillButton(action, true);
    main_->setDefault(true);
    // formComplete is checked again before run; run itself also refuses while working or with no
    // item.
    connect(main_, &QPushButton::clicked, model_, [m = model_] {
        if (m->formComplete()) m->run();
    });
    buttons->addWidget(main_);
    buttons->addStretch(1);
    column->addSpacing(6);
    column->addLayout(buttons);
    // Return in any field is the main button.
    for (QLineEdit* edit : {password_, repeat_, hint_})
        if (edit)
            connect(edit, &QLineEdit::returnPressed, this, [this] {
                // Goes through the same enabled check as the button itself, so a disabled button
                // is never clicked.
                if (main_ && main_->isEnabled()) main_->click();
            });
    setScene(scene);
    // Sets the main button's enabled state and the warning line for the texts just loaded.
    refreshForm();
    // Focus lands on the password field each time the form is built.
    password_->setFocus();
}
