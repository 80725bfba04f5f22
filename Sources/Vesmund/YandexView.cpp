/*
 * Provides the widgets the Yandex.Disk tab places in its pages: a card for the Disk's local
 * folder, and a card for one list of files from the report. The local-folder card shows a symbol,
 * a text, the folder's size and buttons, and stacks the size and buttons in a column when staying
 * on one row would leave the text more than three lines. A group card starts collapsed; its
 * chevron expands it, and rows are then made through a `RowStack`, capped at `rowLimit`. Each row
 * ticks or unticks its file in the shared model. Built rows are kept in `rowList_`, so `refresh`
 * can re-tick them when the selection changes elsewhere.
 */
#include "YandexView.h"

#include "ActionLog.h"
#include "Bundles.h"
#include "Checklist.h"
#include "Common.h"
#include "RelativeDate.h"
#include "Shared.h"
#include "YandexModel.h"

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
    // `side` sets the fixed square, and `symbolSize` sets the symbol's square, drawn centred. For
    // example, side 36 with size 18 leaves 9 pixels around the symbol.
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
    // The open button exists only when an application path is known, so `open_` can be null;
    // `resizeEvent` then skips it.
    if (info.appPath) {
        open_ = pillButton(QStringLiteral("Открыть Яндекс.Диск"), false, this);
        // Starts the program, as the other sections open applications, rather than showing its bundle.
        connect(open_, &QPushButton::clicked, this, [this, path = *info.appPath] {
            if (!launchApplication(path))
                showFailureAlert(this, QStringLiteral("Программа Яндекс.Диск не запустилась."), {});
        });
        trailing_->addWidget(open_, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    folder_ = pillButton(QStringLiteral("Папка"), false, this);
    connect(folder_, &QPushButton::clicked, this, [this, folder = info.folder] { revealInFileManager({folder}, this); });
    trailing_->addWidget(folder_, 0, Qt::AlignRight | Qt::AlignVCenter);
}

bool YandexLocalCard::isStacked() const {
    // True once `resizeEvent` has switched the size and buttons into a column.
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
    // There are `items` minus one gaps between the items present; `size_` is always made, so
    // `items` is at least 1.
    trailing += trailing_->spacing() * (items - 1);
    const QMargins m = row_->contentsMargins();
    const int tile = row_->itemAt(0)->sizeHint().width(); // the symbol tile comes first
    // Two row spacings: one between the tile and the text, one between the text and the trailing
    // layout.
    const int room = width() - m.left() - m.right() - tile - trailing - 2 * row_->spacing();
    const QFontMetrics fm(text_->font());
    const int lines =
        room <= 0 ? 4 : fm.boundingRect(QRect(0, 0, room, 1 << 20), Qt::TextWordWrap, text_->text()).height() /
                            fm.lineSpacing();
    const auto wanted = lines > 3 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    // The layout is touched only when the direction changes; stacked items use the tighter spacing
    // of 6.
    if (trailing_->direction() != wanted) {
        trailing_->setDirection(wanted);
        trailing_->setSpacing(wanted == QBoxLayout::TopToBottom ? 6 : 12);
    }
}

QString YandexLocalCard::textFor(int files) {
    // The plural form follows the file count, then the same explanation follows every form.
    return groupedNumber(files) +
           russianPlural(files,
                                   QStringLiteral(" файл лежит на диске целиком. Kalvoro его не удаляет"),
                                   QStringLiteral(" файла лежат на диске целиком. Kalvoro их не удаляет"),
                                   QStringLiteral(" файлов лежат на диске целиком. Kalvoro их не удаляет")) +
           QStringLiteral(
               ": удаление здесь сотрёт файлы и в "
               "облаке. Освободить место можно выборочной синхронизацией в программе Яндекс.Диск.");
}

QString YandexLocalCard::text() const {
    return text_->text();
}

QString YandexLocalCard::sizeText() const {
    return size_->text();
}

// ================================================================ tab views

namespace {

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
    // The capsule is painted and the painter ended before `QLabel` draws the text on top. The
    // half-pixel inset keeps the antialiased edge inside the widget.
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

} // namespace

// The rows area starts hidden and empty. The files, originals and model are kept for making rows
// once the card is expanded.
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
    // The note is limited to two lines of its font.
    noteLabel->setMaximumHeight(noteLabel->fontMetrics().lineSpacing() * 2);
    texts->addWidget(noteLabel);
    row->addLayout(texts, 1);
    chevron_ = new CardChevron(head);
    connect(chevron_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
    row->addWidget(chevron_, 0, Qt::AlignVCenter);
    column->addWidget(head);
    rows_ = new QWidget(this);
    auto* rowsLayout = new QVBoxLayout(rows_);
    rowsLayout->setContentsMargins(16, 0, 14, 10);
    rowsLayout->setSpacing(0);
    stack_ = new RowStack(rows_);
    rowsLayout->addWidget(stack_);
    rows_->hide();
    column->addWidget(rows_);
}

void YandexGroupCard::setExpanded(bool expanded) {
    // A call with the state already held does nothing; otherwise the chevron turns and the rows
    // are rebuilt from scratch.
    if (expanded == expanded_) return;
    expanded_ = expanded;
    chevron_->turn(expanded);
    rebuildRows();
}

void YandexGroupCard::rebuildRows() {
    // The row records are cleared before the stack is reset, so they never refer to rows of an
    // earlier build. When collapsed, the stack gets no rows.
    rowList_.clear();
    dated_.clear();
    badges_ = 0;
    if (!expanded_) {
        stack_->reset(0, {});
        rows_->hide();
        return;
    }
    // Only the first `rowLimit` files get rows; when `files_` outnumbers it, the rest stay out of
    // the card.
    stack_->reset(std::min<int>(files_.size(), rowLimit), [this](int i, QWidget* parent) { return makeRow(i, parent); });
    rows_->show();
}

QCheckBox* YandexGroupCard::rowCheckBox(int i) const {
    if (i < 0 || i >= rowCount()) return nullptr;
    // Asking the stack for row `i` first makes it exist before `rowList_` is read; `value()` gives
    // null past the list's end.
    stack_->row(i);
    return rowList_.value(i) ? rowList_[i]->checkBox() : nullptr;
}

QWidget* YandexGroupCard::makeRow(int i, QWidget* parent) {
    // Dates use the Russian short format whatever the system locale is.
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    const YandexFile& f = files_[i];
    auto* row = new ItemRow(f.path, {4, 10, 0}, parent);
    // A row made as the list scrolls shows the selection as it stands by then.
    row->addTick(model_->selected().contains(f.path), f.name,
                 [this, path = f.path](bool on) { model_->setTicked(path, on); });
    auto* title = new QWidget;
    auto* top = new QHBoxLayout(title);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(6);
    // Shortened in the middle to the row's width: a long name never pushes the size out of sight.
    ElidedLabel* name = ItemRow::elided(oneLine(f.name), 12.5);
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); // the badge follows the name
    top->addWidget(name);
    if (originals_.contains(f.path)) {
        top->addWidget(new Badge(title));
        // `badges_` counts the badges on rows made so far, and restarts at zero on each rebuild.
        ++badges_;
    }
    top->addStretch(1);
    row->addTexts(title, f.displayPath(), 11, 0.55, 1);
    // `dated_` records, in the order rows are made, whether each row shows a modification date.
    dated_ << f.modified.has_value();
    if (f.modified)
        row->addPart(Look::label(locale.toString(f.modified->toLocalTime().date(), QLocale::ShortFormat), 11,
                                 QFont::Normal, 0.55));
    row->addSize(f.size, 12.5, 80, false);
    rowList_ << row;
    return row;
}

void YandexGroupCard::refresh() {
    // Re-ticks only the rows already made, comparing each row's `url()` against the model's
    // selection.
    for (ItemRow* row : rowList_)
        row->setOn(model_->selected().contains(row->url()));
}
