#include "YandexView.h"

#include "ActionLog.h"
#include "Checklist.h"
#include "Common.h"
#include "Platform/AppLauncher.h"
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

namespace {
// A symbol in a small rounded square of faint white.
class SymbolTile : public QWidget {
  public:
    SymbolTile(const QString& symbol, int side, int symbolSize, QWidget* parent)
        : QWidget(parent), symbol_(symbol), symbolSize_(symbolSize) {
        setFixedSize(side, side);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Look::continuousRect(QRectF(rect()), 8), Look::white(0.14));
        const qreal s = symbolSize_;
        Symbols::paint(p, QRectF((width() - s) / 2, (height() - s) / 2, s, s), symbol_, Qt::white);
    }

  private:
    QString symbol_;
    int symbolSize_;
};

QString grouped(qint64 n) {
    static const QLocale ru(QLocale::Russian, QLocale::Russia);
    return ru.toString(n);
}
} // namespace

YandexLocalCard::YandexLocalCard(const YandexDiskLocal::Info& info, QWidget* parent)
    : GlassCard(18, parent), info_(info) {
    setAccessibleName(QStringLiteral("Яндекс.Диск · папка на этом Mac"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(new SymbolTile(QStringLiteral("externaldrive.badge.icloud"), 36, 18, this), 0,
                   Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(
        Look::label(QStringLiteral("Яндекс.Диск · папка на этом Mac"), 14.5, QFont::DemiBold, 1.0, this));
    text_ = Look::label(textFor(info.files), 12, QFont::Normal, 0.7, this);
    text_->setWordWrap(true);
    // At most three lines.
    text_->setMaximumHeight(text_->fontMetrics().lineSpacing() * 3);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    texts->addWidget(text_);
    // Heading and text stay together, centred, when the buttons make the card taller.
    texts->insertStretch(0, 1);
    texts->addStretch(1);
    row->addLayout(texts, 1);

    // The size and the buttons follow the texts on the row; where that leaves the text more than its
    // three lines (the smallest windows), they stand one under another at the right instead.
    trailing_ = new QBoxLayout(QBoxLayout::LeftToRight);
    trailing_->setSpacing(12);
    row->addLayout(trailing_);
    row_ = row;
    size_ = Look::label(formatBytes(info.size), 15, QFont::DemiBold, 1.0, this);
    size_->setFont(Look::font(15, QFont::DemiBold, true));
    trailing_->addWidget(size_, 0, Qt::AlignRight | Qt::AlignVCenter);
    if (info.appPath) {
        open_ = pillButton(QStringLiteral("Открыть Яндекс.Диск"), false, this);
        // Starts the program, as the other sections open applications, rather than showing its bundle.
        connect(open_, &QPushButton::clicked, this, [this, path = *info.appPath] {
            if (!Platform::launchApplication(path))
                showFailureAlert(this, QStringLiteral("Программа Яндекс.Диск не запустилась."), {});
        });
        trailing_->addWidget(open_, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    folder_ = pillButton(QStringLiteral("Папка"), false, this);
    connect(folder_, &QPushButton::clicked, this, [folder = info.folder] { revealInFileManager({folder}); });
    trailing_->addWidget(folder_, 0, Qt::AlignRight | Qt::AlignVCenter);
}

bool YandexLocalCard::isStacked() const {
    return trailing_->direction() == QBoxLayout::TopToBottom;
}

void YandexLocalCard::resizeEvent(QResizeEvent* e) {
    GlassCard::resizeEvent(e);
    // The text's room with everything on one row.
    int trailing = 0;
    int items = 0;
    for (QWidget* w : {static_cast<QWidget*>(size_), static_cast<QWidget*>(open_), static_cast<QWidget*>(folder_)})
        if (w) {
            trailing += w->sizeHint().width();
            ++items;
        }
    trailing += trailing_->spacing() * (items - 1);
    const QMargins m = row_->contentsMargins();
    const int tile = row_->itemAt(0)->sizeHint().width(); // the symbol tile comes first
    const int room = width() - m.left() - m.right() - tile - trailing - 2 * row_->spacing();
    const QFontMetrics fm(text_->font());
    const int lines =
        room <= 0 ? 4 : fm.boundingRect(QRect(0, 0, room, 1 << 20), Qt::TextWordWrap, text_->text()).height() /
                            fm.lineSpacing();
    const auto wanted = lines > 3 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (trailing_->direction() != wanted) {
        trailing_->setDirection(wanted);
        trailing_->setSpacing(wanted == QBoxLayout::TopToBottom ? 6 : 12);
    }
}

QString YandexLocalCard::textFor(int files) {
    return grouped(files) +
           QStringLiteral(
               " файлов лежат на диске целиком. Kalvoro их не удаляет: удаление здесь сотрёт файлы и в "
               "облаке. Освободить место можно выборочной синхронизацией в программе Яндекс.Диск.");
}

QString YandexLocalCard::text() const {
    return text_->text();
}

QString YandexLocalCard::sizeText() const {
    return size_->text();
}

QWidget* makeYandexTab(QWidget* parent) {
    return new YandexPanel(&YandexModel::shared(), parent);
}

// ================================================================ tab model

namespace {
// The outcome of one client call made on the thread pool.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::optional<YandexDiskError> error;
};

template <typename T>
void runClient(QObject* context, std::function<T()> work, std::function<void(Outcome<T>)> done) {
    whenFinished<Outcome<T>>(QtConcurrent::run([work = std::move(work)] {
                                 Outcome<T> o;
                                 try {
                                     o.value = work();
                                 } catch (const YandexDiskError& e) {
                                     o.error = e;
                                 }
                                 return o;
                             }),
                             context, std::move(done));
}
} // namespace

YandexModel& YandexModel::shared() {
    static YandexModel* model = new YandexModel(&YandexDisk::shared()); // kept for the process
    return *model;
}

YandexModel::YandexModel(YandexDisk* client, QObject* parent)
    : QObject(parent), client_(client), poller_(new ProgressPoller(this)) {
    // The keyring may ask the user to unlock it and take its time: it is asked on the pool, and the
    // tab counts as signed out until it answers.
    const int generation = keyringGeneration_;
    whenFinished<bool>(QtConcurrent::run([client] { return client->isSignedIn(); }), this,
                       [this, generation](bool signedIn) {
                           checkingKeyring_ = false;
                           // A sign-in or sign-out since then knows better.
                           if (generation == keyringGeneration_) signedIn_ = signedIn;
                           emit changed();
                       });
}

YandexModel::~YandexModel() = default;

QList<YandexFile> YandexModel::selectedFiles() const {
    QList<YandexFile> out;
    if (!report_) return out;
    for (const YandexFile& f : report_->files)
        if (selected_.contains(f.path)) out.push_back(f);
    return out;
}

qint64 YandexModel::selectedSize() const {
    qint64 sum = 0;
    for (const YandexFile& f : selectedFiles())
        sum += f.size;
    return sum;
}

void YandexModel::setCode(const QString& code) {
    if (code == code_) return;
    code_ = code;
    emit changed();
}

void YandexModel::setTicked(const QString& path, bool on) {
    if (on == selected_.contains(path)) return;
    if (on)
        selected_.insert(path);
    else
        selected_.remove(path);
    emit selectedChanged();
}

void YandexModel::setSelected(const QSet<QString>& selected) {
    if (selected == selected_) return;
    selected_ = selected;
    emit selectedChanged();
}

void YandexModel::setMessage(const std::optional<QString>& message) {
    message_ = message;
    emit changed();
}

void YandexModel::clearMessage() {
    if (!message_) return;
    setMessage(std::nullopt);
}

void YandexModel::startSignIn() {
    const std::optional<QUrl> url = client_->authorizeURL();
    if (!url) {
        setMessage(YandexDiskError::notConfigured().description());
        return;
    }
    waitingForCode_ = true;
    // Without a browser the page never shows: the user gets its address to open by hand.
    if (openInBrowser(*url))
        signInAddress_.reset();
    else
        signInAddress_ = url->toString(QUrl::FullyEncoded);
    emit changed();
}

void YandexModel::finishSignIn() {
    const QString code = code_;
    YandexDisk* client = client_;
    QFuture<void> signingOut = signingOut_;
    runClient<bool>(
        this,
        [client, code, signingOut]() mutable {
            // A sign-out still under way must not remove the token this sign-in stores.
            signingOut.waitForFinished();
            client->signIn(code);
            return true;
        },
        [this](Outcome<bool> o) {
            if (o.error) {
                setMessage(o.error->description());
                return;
            }
            ++keyringGeneration_;
            signedIn_ = true;
            waitingForCode_ = false;
            signInAddress_.reset();
            code_.clear();
            emit changed();
            load();
        });
}

void YandexModel::load() {
    const int generation = ++generation_;
    auto progress = std::make_shared<ScanProgress>();
    loading_ = true;
    emit changed();
    poller_->start(progress, [this](const ScanProgress& p) {
        if (p.files() == files_) return;
        files_ = p.files();
        emit changed();
    });
    YandexDisk* client = client_;
    runClient<YandexReport>(
        this, [client, progress] { return client->report(*progress); },
        [this, generation](Outcome<YandexReport> o) {
            // A newer load, or a sign-out, came after this one: it has the say.
            if (generation != generation_) return;
            poller_->stop();
            loading_ = false;
            if (o.value) {
                report_ = std::move(o.value);
                ++reportVersion_;
                QSet<QString> extras;
                for (const auto& group : report_->duplicates)
                    for (int i = 1; i < group.size(); ++i)
                        extras.insert(group[i].path);
                selected_ = extras;
                emit selectedChanged();
            } else if (o.error->kind == YandexDiskError::Kind::notSignedIn) {
                signedIn_ = false;
            } else {
                message_ = o.error->description();
            }
            emit changed();
        });
}

void YandexModel::signOut() {
    ++generation_; // a reading still under way publishes nothing
    ++keyringGeneration_;
    poller_->stop();
    YandexDisk* client = client_;
    // The keyring may take its time; the tab is signed out at once.
    signingOut_ = QtConcurrent::run([client] { client->signOut(); });
    signedIn_ = false;
    loading_ = false;
    if (report_) ++reportVersion_;
    report_.reset();
    const bool hadSelection = !selected_.isEmpty();
    selected_.clear();
    emit changed();
    if (hadSelection) emit selectedChanged();
}

QString YandexModel::trashMessage(int moved, const QStringList& problems) {
    QString text = QStringLiteral("В Корзину Яндекс.Диска: ") + QString::number(moved) +
                   QStringLiteral(". Место на Диске освободится, когда вы очистите его Корзину.");
    if (!problems.isEmpty()) text += QStringLiteral("\n\nНе удалось:\n") + problems.mid(0, 5).join(u'\n');
    return text;
}

void YandexModel::trashSelected() {
    if (!report_ || working_ > 0) return;
    const QList<YandexFile> files = selectedFiles();
    const QList<QList<YandexFile>> groups = report_->duplicates;
    YandexDisk* client = client_;
    ++working_;
    emit changed();
    runClient<SafeDelete::Result>(
        this, [client, files, groups] { return client->trash(files, groups, ActionLog::shared()); },
        [this](Outcome<SafeDelete::Result> o) {
            --working_;
            if (o.value)
                message_ = trashMessage(int(o.value->moved.size()), o.value->problems());
            else
                message_ = o.error->description();
            emit changed();
            load();
        });
}

void YandexModel::emptyTrash() {
    if (working_ > 0) return;
    YandexDisk* client = client_;
    ++working_;
    emit changed();
    runClient<bool>(
        this,
        [client] {
            client->emptyTrash(ActionLog::shared());
            return true;
        },
        [this](Outcome<bool> o) {
            --working_;
            if (o.error) {
                setMessage(o.error->description());
                return;
            }
            setMessage(QStringLiteral(
                "Корзина Яндекс.Диска очищается. Яндекс может заканчивать это несколько минут."));
            load();
        });
}

// ================================================================ tab views

namespace {

class ChevronButton : public QAbstractButton {
  public:
    explicit ChevronButton(QWidget* parent) : QAbstractButton(parent) {
        setAccessibleName(QStringLiteral("Развернуть"));
        setToolTip(accessibleName());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(24, 24);
    }
    void setAngle(qreal a) {
        angle_ = a;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(angle_);
        Symbols::paint(p, QRectF(-7, -7, 14, 14), QStringLiteral("chevron.down"),
                       isDown() ? Look::white(0.6) : Qt::white);
        if (hasFocus()) {
            p.resetTransform();
            p.setPen(QPen(Look::accent(), 1.5));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
    }

  private:
    qreal angle_ = 0;
};

// The "оригинал" badge: a small bold caption in a tinted capsule.
class Badge : public QLabel {
  public:
    explicit Badge(QWidget* parent) : QLabel(QStringLiteral("оригинал"), parent) {
        setTextFormat(Qt::PlainText);
        setFont(Look::font(10, QFont::Bold));
        Look::setTextColor(this, Qt::white);
        setContentsMargins(7, 1, 7, 1);
    }

  protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(QColor(52, 199, 89, 110));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.end();
        QLabel::paintEvent(e);
    }
};

// A thin bar filled to `used` out of `total`.
class UsageBar : public QWidget {
  public:
    UsageBar(qint64 used, qint64 total, QWidget* parent)
        : QWidget(parent), used_(used), total_(std::max<qint64>(total, 1)) {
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
        const qreal f = std::clamp(double(used_) / double(total_), 0.0, 1.0);
        p.setBrush(Look::accent());
        if (f > 0)
            p.drawRoundedRect(QRectF(r.left(), r.top(), std::max(6.0, r.width() * f), r.height()), 3, 3);
    }

  private:
    qint64 used_;
    qint64 total_;
};

QString ru(qint64 n) {
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale.toString(n);
}

int numberCount(const QString& s) {
    return int(YandexDisk::codeDigits(s).size());
}

} // namespace

YandexGroupCard::YandexGroupCard(const QString& title, const QString& note, const QList<YandexFile>& files,
                                 const QSet<QString>& originals, YandexModel* model, QWidget* parent)
    : GlassCard(18, parent), title_(title), note_(note), files_(files), originals_(originals), model_(model) {
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new QWidget(this);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(16, 14, 14, 14);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(Look::label(title, 14.5, QFont::DemiBold, 1.0, head));
    QLabel* noteLabel = Look::label(note, 12, QFont::Normal, 0.65, head);
    noteLabel->setWordWrap(true);
    noteLabel->setMaximumHeight(noteLabel->fontMetrics().lineSpacing() * 2);
    texts->addWidget(noteLabel);
    row->addLayout(texts, 1);
    auto* chevron = new ChevronButton(head);
    connect(chevron, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
    chevron_ = chevron;
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    column->addWidget(head);
    rows_ = new QWidget(this);
    auto* rowsLayout = new QVBoxLayout(rows_);
    rowsLayout->setContentsMargins(16, 0, 14, 10);
    rowsLayout->setSpacing(0);
    rows_->hide();
    column->addWidget(rows_);
}

void YandexGroupCard::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    chevron_->setAccessibleName(expanded ? QStringLiteral("Свернуть") : QStringLiteral("Развернуть"));
    auto* turn = new QVariantAnimation(this);
    turn->setDuration(200);
    turn->setEasingCurve(QEasingCurve::InOutQuad);
    turn->setStartValue(expanded ? 0.0 : 180.0);
    turn->setEndValue(expanded ? 180.0 : 0.0);
    auto* chevron = static_cast<ChevronButton*>(chevron_);
    connect(turn, &QVariantAnimation::valueChanged, chevron,
            [chevron](const QVariant& v) { chevron->setAngle(v.toReal()); });
    turn->start(QAbstractAnimation::DeleteWhenStopped);
    rebuildRows();
}

void YandexGroupCard::rebuildRows() {
    auto* layout = static_cast<QVBoxLayout*>(rows_->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    boxes_.clear();
    dated_.clear();
    badges_ = 0;
    rows_->setVisible(expanded_);
    if (!expanded_) return;
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    const int n = std::min<int>(files_.size(), rowLimit);
    for (int i = 0; i < n; ++i) {
        const YandexFile& f = files_[i];
        auto* rowWidget = new QWidget(rows_);
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(10);
        auto* box = new QCheckBox(rowWidget);
        box->setAccessibleName(f.name);
        box->setChecked(model_->selected().contains(f.path));
        connect(box, &QCheckBox::toggled, this,
                [this, path = f.path](bool on) { model_->setTicked(path, on); });
        boxes_ << box;
        row->addWidget(box);
        auto* names = new QVBoxLayout;
        names->setSpacing(1);
        auto* top = new QHBoxLayout;
        top->setSpacing(6);
        QLabel* name = Look::label(f.name, 12.5, QFont::Normal, 1.0, rowWidget);
        name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        top->addWidget(name);
        if (originals_.contains(f.path)) {
            top->addWidget(new Badge(rowWidget));
            ++badges_;
        }
        top->addStretch(1);
        names->addLayout(top);
        auto* path = new ElidedLabel(f.displayPath(), rowWidget);
        path->setFont(Look::font(11));
        Look::setTextColor(path, Look::white(0.55));
        names->addWidget(path);
        row->addLayout(names, 1);
        dated_ << f.modified.has_value();
        if (f.modified) {
            QLabel* date =
                Look::label(locale.toString(f.modified->toLocalTime().date(), QLocale::ShortFormat), 11,
                            QFont::Normal, 0.55, rowWidget);
            row->addWidget(date);
        }
        QLabel* size = Look::label(formatBytes(f.size), 12.5, QFont::Normal, 1.0, rowWidget);
        size->setFont(Look::font(12.5, QFont::Normal, true));
        size->setFixedWidth(80);
        size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(size);
        layout->addWidget(rowWidget);
    }
}

void YandexGroupCard::refresh() {
    for (int i = 0; i < boxes_.size(); ++i) {
        const QSignalBlocker block(boxes_[i]);
        boxes_[i]->setChecked(model_->selected().contains(files_[i].path));
    }
}

YandexPanel::YandexPanel(YandexModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    stack_ = new QStackedLayout(this);
    connect(model_, &YandexModel::changed, this, [this] { update(); });
    connect(model_, &YandexModel::selectedChanged, this, [this] {
        for (YandexGroupCard* c : cards_)
            c->refresh();
        if (bar_)
            bar_->setState(model_->selectedSize(), model_->selected().size(), model_->selected().isEmpty());
    });
    update(true);
}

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
    const bool rebuild = force || !current_ || next != screen_ ||
                         (next == Screen::signIn && (waitingShown_ != model_->waitingForCode() ||
                                                     addressShown_ != model_->signInAddress())) ||
                         (next == Screen::results && shownVersion_ != model_->reportVersion());
    // The keyring answered while the tab is on screen: the spinner comes on screen now.
    const bool startReading = rebuild && screen_ == Screen::checking && next == Screen::spinner && isVisible();
    if (rebuild) {
        screen_ = next;
        connect_ = nullptr;
        address_ = nullptr;
        signIn_ = reopen_ = empty_ = refresh_ = signOut_ = retry_ = nullptr;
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
            shownVersion_ = model_->reportVersion();
            widget = buildResults(*model_->report());
            break;
        }
        QWidget* old = current_;
        current_ = widget;
        stack_->addWidget(widget);
        stack_->setCurrentWidget(widget);
        if (old) {
            stack_->removeWidget(old);
            old->hide();
            old->deleteLater();
        }
    }
    if (reading_) reading_->setProgress(QStringLiteral("Читаю Яндекс.Диск…"), model_->files(), -1);
    if (refresh_) refresh_->setEnabled(!model_->loading());
    if (signIn_) updateSignInControls();
    syncMessage();
    if (startReading && !model_->loading()) model_->load();
}

void YandexPanel::syncMessage() {
    if (model_->message() == shownMessage_) return;
    shownMessage_ = model_->message();
    replaceAlert(messageBox_, this, QStringLiteral("Яндекс.Диск"), shownMessage_, [this] {
        shownMessage_.reset();
        model_->clearMessage();
    });
}

void YandexPanel::updateSignInControls() {
    if (codeField_ && codeField_->text() != model_->code()) {
        const QSignalBlocker block(codeField_);
        codeField_->setText(model_->code());
    }
    signIn_->setEnabled(numberCount(model_->code()) == 7);
}

void YandexPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The spinner starts a reading each time the tab comes on screen.
    if (screen_ == Screen::spinner && !model_->loading()) model_->load();
}

namespace {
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

QLabel* centredText(const QString& text, qreal points, QFont::Weight weight, qreal opacity, QWidget* parent) {
    QLabel* l = Look::label(text, points, weight, opacity, parent);
    l->setAlignment(Qt::AlignHCenter);
    Look::wrapTo(l, 520);
    return l;
}
} // namespace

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
    codeField_->setMaxLength(64);
    codeField_->setStyleSheet(
        QStringLiteral("QLineEdit { background: rgba(0, 0, 0, 60); color: white; border: 1px "
                       "solid rgba(255, 255, 255, 90); border-radius: 8px; padding: 4px 8px; }"));
    codeField_->setText(model_->code());
    connect(codeField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_->setCode(text); });
    signIn_ = pillButton(QStringLiteral("Войти"), true, page);
    connect(signIn_, &QPushButton::clicked, this, [this] {
        if (numberCount(model_->code()) == 7) model_->finishSignIn();
    });
    connect(codeField_, &QLineEdit::returnPressed, signIn_, [this] {
        if (signIn_->isEnabled()) signIn_->click();
    });
    reopen_ = pillButton(QStringLiteral("Открыть страницу ещё раз"), false, page);
    connect(reopen_, &QPushButton::clicked, this, [this] { model_->startSignIn(); });
    row->addWidget(codeField_);
    row->addWidget(signIn_);
    row->addWidget(reopen_);
    column->addLayout(row);
    column->setAlignment(row, Qt::AlignHCenter);
    if (model_->signInAddress()) {
        column->addSpacing(6);
        column->addWidget(centredText(QStringLiteral("Браузер не открылся. Откройте эту страницу в браузере сами:"),
                                      13, QFont::Normal, 1.0, page),
                          0, Qt::AlignHCenter);
        address_ = new AddressBox(*model_->signInAddress(), page);
        address_->setFixedWidth(560);
        column->addWidget(address_, 0, Qt::AlignHCenter);
    }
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
    connect(retry_, &QPushButton::clicked, this, [this] { model_->load(); });
    signOut_ = pillButton(QStringLiteral("Выйти"), false, page);
    connect(signOut_, &QPushButton::clicked, this, [this] { model_->signOut(); });
    row->addStretch(1);
    row->addWidget(retry_);
    row->addWidget(signOut_);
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
    usage_ = Look::label(QStringLiteral("Занято ") + formatBytes(report.info.used) + QStringLiteral(" из ") +
                             formatBytes(report.info.total) + QStringLiteral(" · файлов ") +
                             ru(report.files.size()),
                         12.5, QFont::Normal, 0.75, page);
    left->addWidget(usage_);
    header->addLayout(left, 1);
    if (report.info.trash >= 1) {
        empty_ = pillButton(QStringLiteral("Очистить Корзину Диска · ") + formatBytes(report.info.trash),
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

    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(12);
    QList<YandexFile> dupFiles;
    QSet<QString> originals;
    for (const auto& group : report.duplicates) {
        dupFiles += group;
        if (!group.isEmpty()) originals.insert(group.first().path);
    }
    auto addCard = [&](const QString& title, const QString& note, const QList<YandexFile>& files,
                       const QSet<QString>& badged) {
        if (files.isEmpty()) return;
        auto* card = new YandexGroupCard(title, note, files, badged, model_, list);
        cards_ << card;
        listLayout->addWidget(card);
    };
    addCard(QStringLiteral("Дубли · ") + QString::number(report.duplicates.size()) + QStringLiteral(" групп"),
            QStringLiteral(
                "Одинаковые файлы (совпадает MD5). Копии отмечены, самый старый файл остаётся. Лишнее: ") +
                formatBytes(report.duplicatesWasted()),
            dupFiles, originals);
    const QList<YandexFile> old = report.old(52428800, 365);
    qint64 oldSize = 0;
    for (const YandexFile& f : old)
        oldSize += f.size;
    addCard(QStringLiteral("Большие и старые · ") + QString::number(old.size()),
            QStringLiteral("От 50 МБ, не менялись больше года · ") + formatBytes(oldSize), old, {});
    const QList<YandexFile> large = report.large(104857600);
    addCard(QStringLiteral("Самые большие · ") + QString::number(large.size()),
            QStringLiteral("От 100 МБ — проверьте, нужны ли они"), large, {});
    listLayout->addStretch(1);
    QScrollArea* scroll = Look::transparentScrollArea(list, page);
    list->setAutoFillBackground(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll, 1);

    bar_ = new BottomBar(
        model_->selectedSize(), model_->selected().size(), model_->selected().isEmpty(),
        QStringLiteral("В Корзину Диска"), [this] { askToTrash(); }, page);
    column->addWidget(bar_);
    return page;
}

QString YandexPanel::usageText() const {
    return usage_ ? usage_->text() : QString();
}

QStringList YandexPanel::texts() const {
    QStringList out;
    if (!current_) return out;
    for (QLabel* l : current_->findChildren<QLabel*>())
        if (!l->text().isEmpty()) out << l->text();
    return out;
}

void YandexPanel::askToTrash() {
    if (trashBox_ || model_->selected().isEmpty() || model_->working()) return;
    QMessageBox* box = plainMessageBox(
        this,
        QStringLiteral("Переместить ") + QString::number(model_->selected().size()) +
            QStringLiteral(" файлов в Корзину Яндекс.Диска?"),
        QStringLiteral(
            "Файлы можно будет вернуть из Корзины Диска. Место освободится после её очистки. В каждой группе "
            "дублей оригинал останется."));
    QPushButton* move = box->addButton(QStringLiteral("Переместить · ") + formatBytes(model_->selectedSize()),
                                       QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box->setDefaultButton(move);
    connect(box, &QMessageBox::finished, this, [this, box, move] {
        if (box->clickedButton() == move) model_->trashSelected();
    });
    trashBox_ = box;
    box->open();
}

void YandexPanel::askToEmpty() {
    if (emptyBox_ || model_->working()) return;
    QMessageBox* box = plainMessageBox(
        this, QStringLiteral("Очистить Корзину Яндекс.Диска навсегда?"),
        QStringLiteral(
            "Файлы из Корзины Диска удалятся окончательно на всех устройствах, вернуть их будет нельзя."));
    QPushButton* erase = box->addButton(QStringLiteral("Очистить навсегда"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    // Nothing can bring these files back: Return cancels.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, erase] {
        if (box->clickedButton() == erase) model_->emptyTrash();
    });
    emptyBox_ = box;
    box->open();
}
