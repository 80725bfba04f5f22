/*
 * Builds the Yandex.Disk tab as a stack of whole screens chosen from the model's state: the
 * not-configured notice, waiting for the keyring, sign-in, the first reading, a spinner, and the
 * results. The constructor and every model `changed` signal go through `update`, which picks the
 * wanted screen. It rebuilds the page only when the screen, or the state that page was built from,
 * has changed, and then refreshes the live parts: progress, sign-in controls and the model's
 * message. Control pointers are cleared before each build, so they are null on screens that lack
 * them. Confirmations for the Disk's trash are held in guarded pointers, so a second request does
 * nothing while one is open.
 */
#include "YandexPanel.h"

#include "ActionLog.h"
#include "Checklist.h"
#include "Common.h"
#include "RelativeDate.h"
#include "Shared.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent>
#include <algorithm>

// ================================================================ tab panel

namespace {

// A thin bar filled to `used` out of `total`.
class UsageBar : public QWidget {
  public:
    // A figure that is not known fills nothing.
    UsageBar(std::optional<qint64> used, std::optional<qint64> total, QWidget* parent)
        : QWidget(parent), used_(used && total ? *used : 0), total_(std::max<qint64>(total.value_or(1), 1)) {
        setFixedHeight(6);
        setMinimumWidth(160);
        setAccessibleName(QStringLiteral("Занято"));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(Look::white(0.18));
        p.drawRoundedRect(r, 3, 3);
        // The filled share is clamped to 0..1, so a used figure above the total fills the bar
        // exactly. For example, 3 of 12 gives 0.25, which fills 40 pixels of a 160-pixel bar.
        const qreal f = std::clamp(double(used_) / double(total_), 0.0, 1.0);
        p.setBrush(Look::accent());
        // A non-zero share is drawn at least 6 pixels wide, twice the corner radius, so a tiny
        // share still shows as a rounded dot.
        if (f > 0)
            p.drawRoundedRect(QRectF(r.left(), r.top(), std::max(6.0, r.width() * f), r.height()), 3, 3);
    }

  private:
    // This is zero unless both figures were known. `total_` is at least 1, because a missing or
    // zero total becomes 1, so the division in `paintEvent` is never by zero.
    qint64 used_;
    qint64 total_;
};

// "Занято … из …", each figure the service gave none that a Disk can have told as such.
QString usageLine(const YandexDiskInfo& info) {
    // One of four phrasings is chosen by which of used and total the service reported; an unknown
    // figure is written as the no-data text, never as zero bytes.
    const QString none = QStringLiteral("нет данных");
    if (info.used && info.total)
        return QStringLiteral("Занято ") + formatBytes(*info.used) + QStringLiteral(" из ") + formatBytes(*info.total);
    if (info.used) return QStringLiteral("Занято ") + formatBytes(*info.used) + QStringLiteral(", объём Диска: ") + none;
    if (info.total) return QStringLiteral("Занято: ") + none + QStringLiteral(", объём Диска ") + formatBytes(*info.total);
    return QStringLiteral("Занято: ") + none;
}

// Counts what `YandexDisk::codeDigits` returns for the typed code; both the sign-in button's
// enabled state and its click handler require exactly 7.
int numberCount(const QString& s) {
    return int(YandexDisk::codeDigits(s).size());
}

} // namespace

YandexPanel::YandexPanel(YandexModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    stack_ = new QStackedLayout(this);
    // Any model change goes through `update`. A selection change only re-ticks rows of the cards
    // already built, with no rebuild.
    connect(model_, &YandexModel::changed, this, [this] { update(); });
    connect(model_, &YandexModel::selectionChanged, this, [this] {
        for (YandexGroupCard* c : cards_)
            c->refresh();
    });
    // `force`, and the still-null `current_`, both make this first call build a page even though
    // `screen_` already holds its default value.
    update(true);
}

// The checks run in order and the first match wins. A report that exists stays on results even
// while a new reading runs; with no report, loading shows the reading scene and idle shows the
// spinner with its retry.
YandexPanel::Screen YandexPanel::wantedScreen() const {
    if (!YandexDiskConfig::isConfigured()) return Screen::notConfigured;
    if (model_->checkingKeyring() && !model_->signedIn()) return Screen::checking;
    if (!model_->signedIn()) return Screen::signIn;
    if (model_->loading() && !model_->report()) return Screen::reading;
    if (!model_->report()) return Screen::spinner;
    return Screen::results;
}

void YandexPanel::update(bool force) {
    const Screen next = wantedScreen();
    // The page is rebuilt on a screen change, on the first call, when the sign-in page's waiting
    // state or fallback address changed, or when a new report version arrived. Otherwise the same
    // widgets stay, so a typed code or a scroll position survives.
    const bool rebuild = force || !current_ || next != screen_ ||
                         (next == Screen::signIn && (waitingShown_ != model_->waitingForCode() ||
                                                     addressShown_ != model_->signInAddress())) ||
                         (next == Screen::results && shownVersion_ != model_->reportVersion());
    // The keyring answered while the tab is on screen: the spinner comes on screen now.
    const bool startReading = rebuild && screen_ == Screen::checking && next == Screen::spinner && isVisible();
    if (rebuild) {
        screen_ = next;
        // Every page-owned pointer is cleared before building, so each build sets only its own
        // controls and the accessors return null for anything the new screen lacks.
        connect_ = nullptr;
        address_ = nullptr;
        signIn_ = reopen_ = empty_ = refresh_ = signOut_ = retry_ = cancelSignIn_ = nullptr;
        waiting_ = nullptr;
        codeField_ = nullptr;
        reading_ = nullptr;
        bar_ = nullptr;
        usage_ = nullptr;
        cards_.clear();
        QWidget* widget = nullptr;
        switch (next) {
        case Screen::notConfigured:
            widget = buildNotConfigured();
            break;
        case Screen::checking:
            widget = buildChecking();
            break;
        case Screen::signIn:
            // Recorded so that a later change in either value is seen as a reason to rebuild this
            // screen.
            waitingShown_ = model_->waitingForCode();
            addressShown_ = model_->signInAddress();
            widget = buildSignIn();
            break;
        case Screen::reading:
            widget = buildReading();
            break;
        case Screen::spinner:
            widget = buildSpinner();
            break;
        case Screen::results:
            // Recorded so that unrelated model changes do not rebuild the cards for the same
            // report version.
            shownVersion_ = model_->reportVersion();
            widget = buildResults(*model_->report());
            break;
        }
        // `std::exchange` stores the new page in `current_` and passes the old one in the same
        // call.
        replaceScene(stack_, std::exchange(current_, widget), widget);
    }
    // Runs on every update as well as on show, because the condition depends on the screen just
    // chosen.
    readKeyringIfShown();
    // The reading scene keeps its page across updates, so only the model's file count is pushed
    // into it here, with the same -1 it was built with.
    if (reading_) reading_->setProgress(QStringLiteral("Читаю Яндекс.Диск…"), model_->files(), -1);
    if (signIn_) updateSignInControls();
    syncMessage();
    // The load starts only after the new page is in place, and only when no other operation is
    // running.
    if (startReading && !model_->busy()) model_->load();
}

void YandexPanel::readKeyringIfShown() {
    // The notice of a build that cannot connect needs no token: the keyring is not asked for it.
    if (isVisible() && screen_ != Screen::notConfigured) model_->readKeyring();
}

void YandexPanel::syncMessage() {
    // Comparing with the last message shown keeps repeated updates from reopening the same alert.
    // Dismissing the alert resets `shownMessage_`, so it matches the model's cleared message.
    if (model_->message() == shownMessage_) return;
    shownMessage_ = model_->message();
    replaceAlert(messageBox_, this, QStringLiteral("Яндекс.Диск"), shownMessage_, [this] {
        shownMessage_.reset();
        model_->clearMessage();
    });
}

void YandexPanel::updateSignInControls() {
    // The field is written back only when its text differs from the model's, and with its signals
    // blocked, so the write does not echo through `textChanged` into `setCode`. Skipping equal
    // text also leaves the cursor where the user put it.
    if (codeField_ && codeField_->text() != model_->code()) {
        const QSignalBlocker block(codeField_);
        codeField_->setText(model_->code());
    }
    // Disabled while a sign-in is in flight and whenever the digit count is not 7; for example,
    // six digits keep it disabled.
    signIn_->setEnabled(!model_->signingIn() && numberCount(model_->code()) == 7);
    waiting_->setVisible(model_->signingIn());
}

void YandexPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The keyring is asked only once the tab is actually visible, not when the panel is merely
    // built.
    readKeyringIfShown();
    // The spinner starts a reading each time the tab comes on screen.
    if (screen_ == Screen::spinner && !model_->busy()) model_->load();
}

namespace {
// Returns the page and hands back, through `column`, the inner layout for the caller to fill; the
// equal stretches above and below centre that layout vertically.
QWidget* centredColumn(QWidget* parent, QVBoxLayout*& column) {
    auto* page = new QWidget(parent);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(40, 24, 40, 32);
    outer->addStretch(1);
    column = new QVBoxLayout;
    column->setSpacing(14);
    column->setAlignment(Qt::AlignHCenter);
    outer->addLayout(column);
    outer->addStretch(1);
    return page;
}

// Each line is centred and the text wraps at 520 pixels.
QLabel* centredText(const QString& text, qreal points, QFont::Weight weight, qreal opacity, QWidget* parent) {
    QLabel* l = Look::label(text, points, weight, opacity, parent);
    l->setAlignment(Qt::AlignHCenter);
    Look::wrapTo(l, 520);
    return l;
}
} // namespace

// This screen has only art and two texts and no controls, so every control pointer stays null
// while it is shown.
QWidget* YandexPanel::buildNotConfigured() {
    QVBoxLayout* column;
    QWidget* page = centredColumn(this, column);
    auto* art = new ArtImage(Panes::theme(Pane::cloud).art, true, page);
    art->setFixedSize(180, 180);
    column->addWidget(art, 0, Qt::AlignHCenter);
    column->addWidget(
        centredText(QStringLiteral("Подключение к Яндекс.Диску почти готово"), 20, QFont::Bold, 1.0, page), 0,
        Qt::AlignHCenter);
    column->addWidget(
        centredText(QStringLiteral("Осталось зарегистрировать «Kalvoro» в Яндекс ID и вписать его номер "
                                   "(ClientID) в сборку. После этого здесь появится кнопка «Подключить»."),
                    13, QFont::Normal, 0.75, page),
        0, Qt::AlignHCenter);
    return page;
}

QWidget* YandexPanel::buildChecking() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    column->addWidget(new BusyIndicator(44, page), 0, Qt::AlignHCenter);
    column->addSpacing(12);
    column->addWidget(centredText(QStringLiteral("Жду ответа связки ключей…"), 13, QFont::Normal, 0.75, page), 0,
                      Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget* YandexPanel::buildSignIn() {
    QVBoxLayout* column;
    QWidget* page = centredColumn(this, column);
    // Uses the cloud mascot when that image loads, and falls back to the collector mascot
    // otherwise.
    auto* art =
        new ArtImage(ArtImage::load(QStringLiteral("mascot-cloud")) ? QStringLiteral("mascot-cloud")
                                                                    : QStringLiteral("mascot-collector"),
                     true, page);
    art->setFixedSize(170, 170);
    column->addWidget(art, 0, Qt::AlignHCenter);
    column->addWidget(centredText(QStringLiteral("Яндекс.Диск в облаке"), 20, QFont::Bold, 1.0, page), 0,
                      Qt::AlignHCenter);
    column->addWidget(
        centredText(QStringLiteral("Kalvoro найдёт на Диске дубли и тяжёлые старые файлы и уберёт их в "
                                   "Корзину Диска. Вы входите в Яндекс в своём браузере — пароль Kalvoro "
                                   "не видит."),
                    13, QFont::Normal, 0.75, page),
        0, Qt::AlignHCenter);
    // Before sign-in starts, there is only the connect button. The code row, waiting row and
    // address belong to the second stage, so their pointers stay null here.
    if (!model_->waitingForCode()) {
        auto* button = new BigRoundButton(
            QStringLiteral("Подключить"), [this] { model_->startSignIn(); }, page);
        connect_ = button;
        column->addSpacing(8);
        column->addWidget(button, 0, Qt::AlignHCenter);
        return page;
    }
    column->addWidget(
        centredText(QStringLiteral("Войдите в браузере и введите 7 цифр, которые покажет Яндекс:"), 13,
                    QFont::Normal, 1.0, page),
        0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    codeField_ = new QLineEdit(page);
    codeField_->setPlaceholderText(QStringLiteral("1234567"));
    codeField_->setAccessibleName(QStringLiteral("Код из браузера"));
    codeField_->setFont(Look::font(16, QFont::Normal, true));
    codeField_->setFixedWidth(150);
    codeField_->setAlignment(Qt::AlignCenter);
    // Allows up to 64 characters; only the digit count decides whether signing in is allowed.
    codeField_->setMaxLength(64);
    codeField_->setStyleSheet(
        QStringLiteral("QLineEdit { background: rgba(0, 0, 0, 60); color: white; border: 1px "
                       "solid rgba(255, 255, 255, 90); border-radius: 8px; padding: 4px 8px; }"));
    codeField_->setText(model_->code());
    // Each edit is stored in the model, so a rebuilt page starts from the same code and
    // `updateSignInControls` can compare against it.
    connect(codeField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_->setCode(text); });
    signIn_ = pillButton(QStringLiteral("Войти"), true, page);
    connect(signIn_, &QPushButton::clicked, this, [this] {
        // The digit count is checked again here, not only through the button's enabled state.
        if (numberCount(model_->code()) == 7) model_->finishSignIn();
    });
    // Return clicks the button only while it is enabled, so keyboard and mouse pass the same
    // checks. The connection ends with the button.
    connect(codeField_, &QLineEdit::returnPressed, signIn_, [this] {
        if (signIn_->isEnabled()) signIn_->click();
    });
    reopen_ = pillButton(QStringLiteral("Открыть страницу ещё раз"), false, page);
    // Starts the sign-in again, so the page opens once more.
    connect(reopen_, &QPushButton::clicked, this, [this] { model_->startSignIn(); });
    row->addWidget(codeField_);
    row->addWidget(signIn_);
    row->addWidget(reopen_);
    column->addLayout(row);
    column->setAlignment(row, Qt::AlignHCenter);
    // While the code is on its way (up to the token request's time limit): a sign that it waits, and a
    // way out of a service that never answers.
    waiting_ = new QWidget(page);
    auto* wait = new QHBoxLayout(waiting_);
    wait->setContentsMargins(0, 0, 0, 0);
    wait->setSpacing(10);
    wait->addWidget(new BusyIndicator(18, waiting_));
    wait->addWidget(Look::label(QStringLiteral("Ожидание входа…"), 13, QFont::Normal, 0.85, waiting_));
    cancelSignIn_ = pillButton(QStringLiteral("Отменить"), false, waiting_);
    connect(cancelSignIn_, &QPushButton::clicked, this, [this] { model_->cancelSignIn(); });
    wait->addWidget(cancelSignIn_);
    // Its place is kept while hidden, so the screen does not jump when it shows.
    QSizePolicy keep = waiting_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    waiting_->setSizePolicy(keep);
    column->addWidget(waiting_, 0, Qt::AlignHCenter);
    // The address appears only when the model kept one; a change in it rebuilds this screen
    // through `addressShown_`.
    if (model_->signInAddress()) {
        column->addSpacing(6);
        column->addWidget(centredText(QStringLiteral("Браузер не открылся. Откройте эту страницу в браузере сами:"),
                                      13, QFont::Normal, 1.0, page),
                          0, Qt::AlignHCenter);
        address_ = new AddressBox(*model_->signInAddress(), page);
        address_->setFixedWidth(560);
        column->addWidget(address_, 0, Qt::AlignHCenter);
    }
    // Sets the button's enabled state and the waiting row's visibility for the fresh page.
    updateSignInControls();
    return page;
}

QWidget* YandexPanel::buildReading() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 24);
    reading_ = new ScanningScene(
        Pane::cloud, QStringLiteral("Читаю Яндекс.Диск…"), model_->files(), -1, [] {}, false, page);
    column->addWidget(reading_, 1);
    // A reading that hangs on the service must not trap the user: signing out is always possible.
    signOut_ = pillButton(QStringLiteral("Выйти"), false, page);
    connect(signOut_, &QPushButton::clicked, this, [this] { model_->signOut(); });
    column->addWidget(signOut_, 0, Qt::AlignHCenter);
    return page;
}

QWidget* YandexPanel::buildSpinner() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 24);
    column->addStretch(1);
    column->addWidget(new BusyIndicator(44, page), 0, Qt::AlignHCenter);
    column->addStretch(1);
    auto* row = new QHBoxLayout;
    retry_ = pillButton(QStringLiteral("Обновить"), false, page);
    // Retrying starts a new load directly; the spinner screen is also what starts a load when the
    // tab is shown.
    connect(retry_, &QPushButton::clicked, this, [this] { model_->load(); });
    signOut_ = pillButton(QStringLiteral("Выйти"), false, page);
    connect(signOut_, &QPushButton::clicked, this, [this] { model_->signOut(); });
    row->addStretch(1);
    row->addWidget(retry_);
    row->addWidget(signOut_);
    offWhileBusy(model_, {retry_});
    row->addStretch(1);
    column->addLayout(row);
    return page;
}

QWidget* YandexPanel::buildResults(const YandexReport& report) {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 24, 32, 32);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    left->addWidget(Look::label(QStringLiteral("Яндекс.Диск"), 24, QFont::Bold, 1.0, page));
    left->addWidget(new UsageBar(report.info.used, report.info.total, page));
    usage_ = Look::label(usageLine(report.info) + QStringLiteral(" · файлов ") + groupedNumber(report.files.size()),
                         12.5, QFont::Normal, 0.75, page);
    left->addWidget(usage_);
    header->addLayout(left, 1);
    // The empty-trash button appears only when the service reported a trash of at least one byte;
    // an unknown trash size shows no button.
    if (report.info.trash.value_or(0) >= 1) {
        empty_ = pillButton(QStringLiteral("Очистить Корзину Диска · ") + formatBytes(*report.info.trash),
                            false, page);
        connect(empty_, &QPushButton::clicked, this, [this] { askToEmpty(); });
        header->addWidget(empty_, 0, Qt::AlignVCenter);
    }
    refresh_ = pillButton(QStringLiteral("Обновить"), false, page);
    connect(refresh_, &QPushButton::clicked, this, [this] { model_->load(); });
    header->addWidget(refresh_, 0, Qt::AlignVCenter);
    signOut_ = pillButton(QStringLiteral("Выйти"), false, page);
    connect(signOut_, &QPushButton::clicked, this, [this] { model_->signOut(); });
    header->addWidget(signOut_, 0, Qt::AlignVCenter);
    column->addLayout(header);
    // No reading, move or emptying starts while another runs; signing out always can.
    offWhileBusy(model_, {refresh_});
    // `empty_` is null when the trash was empty or unknown, and then there is nothing to tie to
    // the busy state.
    if (empty_) offWhileBusy(model_, {empty_});

    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(12);
    QList<YandexFile> dupFiles;
    QSet<QString> originals;
    // All duplicate groups are flattened into one card, and the first file of each group is
    // badged. For example, groups [a, b] and [c, d, e] make a five-row card with a and c badged.
    for (const auto& group : report.duplicates) {
        dupFiles += group;
        if (!group.isEmpty()) originals.insert(group.first().path);
    }
    // Empty lists make no card, so `cards_` holds only cards that have rows.
    auto addCard = [&](const QString& title, const QString& note, const QList<YandexFile>& files,
                       const QSet<QString>& badged) {
        if (files.isEmpty()) return;
        auto* card = new YandexGroupCard(title, note, files, badged, model_, list);
        cards_ << card;
        listLayout->addWidget(card);
    };
    addCard(QStringLiteral("Дубли · ") + QString::number(report.duplicates.size()) +
                russianPlural(report.duplicates.size(), QStringLiteral(" группа"),
                                        QStringLiteral(" группы"), QStringLiteral(" групп")),
            QStringLiteral(
                "Одинаковые файлы (совпадает MD5). Копии отмечены, самый старый файл остаётся. Лишнее: ") +
                formatBytes(report.duplicatesWasted()),
            dupFiles, originals);
    // 52428800 bytes is 50 × 1024 × 1024, and 365 days is one year, matching the note's figures.
    const QList<YandexFile> old = report.old(52428800, 365);
    addCard(QStringLiteral("Большие и старые · ") + QString::number(old.size()),
            QStringLiteral("От 50 МБ, не менялись больше года · ") + formatBytes(YandexReport::sizeOf(old)), old,
            {});
    // 104857600 bytes is 100 × 1024 × 1024.
    const QList<YandexFile> large = report.large(104857600);
    addCard(QStringLiteral("Самые большие · ") + QString::number(large.size()),
            QStringLiteral("От 100 МБ — проверьте, нужны ли они"), large, {});
    listLayout->addStretch(1);
    QScrollArea* scroll = Look::transparentScrollArea(list, page);
    list->setAutoFillBackground(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll, 1);

    // The bar's action goes through `askToTrash`, with that method's checks against a second box
    // or a refused move.
    bar_ = new BottomBar(0, 0, true, QStringLiteral("В Корзину Диска"), [this] { askToTrash(); }, page);
    bar_->follow(model_);
    column->addWidget(bar_);
    return page;
}

QString YandexPanel::usageText() const {
    // Empty on every screen except results, which alone sets `usage_`.
    return usage_ ? usage_->text() : QString();
}

QStringList YandexPanel::texts() const {
    // Collects the non-empty texts of labels under the current page, in `findChildren` order. A
    // label inside a hidden parent, such as the waiting row, is left out.
    QStringList out;
    if (!current_) return out;
    for (QLabel* l : current_->findChildren<QLabel*>())
        if (!l->text().isEmpty() && l->isVisibleTo(current_)) out << l->text();
    return out;
}

void YandexPanel::askToTrash() {
    // Does nothing while a confirmation is already open, or when the model refuses a move. The
    // count and size come from the selection at this moment.
    if (trashBox_ || !model_->canMove()) return;
    trashBox_ = askToMoveToTrash(
        this,
        QStringLiteral("Переместить ") + QString::number(model_->selected().size()) +
            russianPlural(model_->selected().size(),
                                    QStringLiteral(" файл в Корзину Яндекс.Диска?"),
                                    QStringLiteral(" файла в Корзину Яндекс.Диска?"),
                                    QStringLiteral(" файлов в Корзину Яндекс.Диска?")),
        QStringLiteral(
            "Файлы можно будет вернуть из Корзины Диска. Место освободится после её очистки. В каждой группе "
            "дублей оригинал останется."),
        model_->selectedSize(), [this] { model_->trashSelected(); });
}

void YandexPanel::askToEmpty() {
    // Does nothing while a box is already open or any operation is running.
    if (emptyBox_ || model_->busy()) return;
    QMessageBox* box = plainMessageBox(
        this, QStringLiteral("Очистить Корзину Яндекс.Диска навсегда?"),
        QStringLiteral(
            "Файлы из Корзины Диска удалятся окончательно на всех устройствах, вернуть их будет нельзя."));
    QPushButton* erase = box->addButton(QStringLiteral("Очистить навсегда"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    // Nothing can bring these files back: Return cancels.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Emptying runs only when the destructive button was the one clicked; Return and Escape both
    // end on Cancel.
    connect(box, &QMessageBox::finished, this, [this, box, erase] {
        if (box->clickedButton() == erase) model_->emptyTrash();
    });
    emptyBox_ = box;
    // `open()` shows the box window-modal without blocking, so the answer arrives through
    // `finished`.
    box->open();
}

// Every tab made here shares the one process-wide model.
QWidget* makeYandexTab(QWidget* parent) {
    return new YandexPanel(&YandexModel::shared(), parent);
}
