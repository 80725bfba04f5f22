#include "ResultList.h"

#include "Common.h"
#include "Design.h"
#include "RelativeDate.h"
#include "Shared.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

// ================================================================ ItemRow

ItemRow::ItemRow(const QString& url, const Spacing& spacing, QWidget* parent) : QWidget(parent), url_(url) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(spacing.horizontal, spacing.vertical, spacing.horizontal, spacing.vertical);
    row_->setSpacing(spacing.between);
    // Items of one name in different places differ only by their path.
    setToolTip(url);
}

void ItemRow::setOn(bool on) {
    if (!tick_) return;
    const QSignalBlocker block(tick_);
    tick_->setChecked(on);
}

QCheckBox* ItemRow::addTick(bool on, const QString& purpose, std::function<void(bool)> toggled) {
    tick_ = new QCheckBox(this);
    tick_->setChecked(on);
    tick_->setAccessibleName(purpose);
    tick_->setAccessibleDescription(url_);
    connect(tick_, &QCheckBox::toggled, this, [toggled = std::move(toggled)](bool v) {
        if (toggled) toggled(v);
    });
    row_->addWidget(tick_, 0, Qt::AlignVCenter);
    return tick_;
}

void ItemRow::addPreview(qreal side) {
    row_->addWidget(new Thumbnail(url_, side, this), 0, Qt::AlignVCenter);
}

ElidedLabel* ItemRow::addTexts(QWidget* title, const QString& detail, qreal detailSize, qreal detailOpacity,
                               int spacing) {
    auto* texts = new QVBoxLayout;
    texts_ = texts;
    texts->setSpacing(spacing);
    title->setParent(this);
    texts->addWidget(title);
    ElidedLabel* line = elided(detail, detailSize, QFont::Normal, Look::white(detailOpacity));
    line->setParent(this);
    texts->addWidget(line);
    row_->addLayout(texts, 1);
    return line;
}

QLabel* ItemRow::addRelativeDate(const QDateTime& at, const QDateTime& now, qreal size, const QColor& color) {
    QLabel* date = Look::label(QString(), size, QFont::Normal, 1.0, this);
    keepFresh(date, now, [at](const QDateTime& time) { return relativeDateText(at, time); });
    Look::setTextColor(date, color);
    row_->addWidget(date, 0, Qt::AlignVCenter);
    return date;
}

QLabel* ItemRow::addSize(qint64 bytes, qreal size, int width, bool bold, qreal opacity) {
    const QFont::Weight weight = bold ? QFont::DemiBold : QFont::Normal;
    QLabel* label = Look::label(formatBytes(bytes), size, weight, opacity, this);
    label->setFont(Look::font(size, weight, true));
    if (width > 0) {
        label->setFixedWidth(width);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    row_->addWidget(label, 0, Qt::AlignVCenter);
    return label;
}

QAbstractButton* ItemRow::addReveal(const QColor& color, const QString& purpose) {
    QToolButton* reveal = flatSymbolButton(QStringLiteral("magnifyingglass"), color, purpose, this);
    connect(reveal, &QAbstractButton::clicked, this, [this] { revealInFileManager({url_}, this); });
    row_->addWidget(reveal, 0, Qt::AlignVCenter);
    return reveal;
}

void ItemRow::refuse(const QString& reason) {
    refusal_ = reason;
    if (tick_) {
        setOn(false);
        tick_->setEnabled(false);
        tick_->setAccessibleDescription(url_ + QStringLiteral(" — ") + reason);
    }
    setToolTip(url_ + u'\n' + reason);
    QLabel* why = refusalLabel(reason, this);
    if (texts_)
        texts_->addWidget(why);
    else
        row_->addWidget(why, 1, Qt::AlignVCenter);
}

void ItemRow::addPart(QWidget* part, int stretch) {
    part->setParent(this);
    row_->addWidget(part, stretch, Qt::AlignVCenter);
}

ElidedLabel* ItemRow::elided(const QString& text, qreal size, QFont::Weight weight, const QColor& color) {
    auto* label = new ElidedLabel(text);
    label->setFont(Look::font(size, weight));
    Look::setTextColor(label, color);
    return label;
}

QLabel* refusalLabel(const QString& reason, QWidget* parent) {
    QLabel* why = Look::label(QString(), 11, QFont::Normal, 1.0, parent);
    why->setTextFormat(Qt::PlainText);
    why->setText(QStringLiteral("Нельзя убрать: ") + oneLine(reason));
    why->setWordWrap(true);
    Look::setTextColor(why, QColor(255, 210, 122));
    why->setAccessibleName(why->text());
    return why;
}

// ================================================================ Divider

Divider::Divider(QWidget* parent, qreal opacity) : QWidget(parent), opacity_(opacity) {
    setFixedHeight(1);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Look::white(opacity_));
}

// ================================================================ BatchColumn

BatchColumn::BatchColumn(QWidget* owner, const Shape& shape) : QObject(owner), shape_(shape) {
    list_ = new QWidget;
    layout_ = new QVBoxLayout(list_);
    layout_->setContentsMargins(shape.margins);
    layout_->setSpacing(shape.spacing);
    layout_->addStretch(1);
    scroll_ = Look::transparentScrollArea(list_, owner);
    list_->setAutoFillBackground(false); // the scroll area turns it on when it adopts the list
    scroll_->setVerticalScrollBarPolicy(shape.scrollBar);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScrollBar* bar = scroll_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (value >= bar->maximum() - shape_.nearEnd) loadMore();
    });
}

void BatchColumn::reset(int count, Make make) {
    // Taken out at once (the new list must not show old entries), freed once events settle.
    for (QWidget* w : batches_) {
        w->hide();
        layout_->removeWidget(w);
        w->deleteLater();
    }
    batches_.clear();
    entries_.clear();
    count_ = count;
    make_ = std::move(make);
    loadMore();
}

void BatchColumn::loadMore() {
    const int end = std::min(count_, int(entries_.size()) + shape_.batch);
    if (end <= int(entries_.size())) return;
    // Each batch stands in a box of its own: a new batch lays out its own rows and moves the boxes
    // before it as wholes, instead of laying out again every row made so far (a second for a list
    // scrolled to its 1,200th row).
    auto* batch = new QWidget(list_);
    auto* rows = new QVBoxLayout(batch);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(shape_.spacing);
    for (int i = int(entries_.size()); i < end; ++i) {
        QWidget* entry = make_(i, batch);
        rows->addWidget(entry);
        entries_ << entry;
        if (shape_.dividers) rows->addWidget(new Divider(batch));
    }
    layout_->insertWidget(layout_->count() - 1, batch); // before the closing stretch
    batches_ << batch;
}

// ================================================================ RowStack

namespace {
// How far below the visible part rows are made ahead, in points.
constexpr int kRowsAhead = 300;
// Rows made past the last one when the keyboard focus reaches it, so Tab goes on to the next row.
constexpr int kRowsAfterFocus = 8;
} // namespace

RowStack::RowStack(QWidget* parent) : QWidget(parent) {
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && !rows_.isEmpty() && rows_.size() < count_ && rows_.back()->isAncestorOf(now))
            makeThrough(int(rows_.size()) - 1 + kRowsAfterFocus);
    });
}

void RowStack::reset(int count, Make make) {
    qDeleteAll(rows_);
    rows_.clear();
    hints_.clear();
    mins_.clear();
    lastStop_ = nullptr;
    width_ = minWidth_ = 0;
    count_ = std::max(0, count);
    make_ = std::move(make);
    updateGeometry();
    fill();
}

QWidget* RowStack::row(int index) {
    if (index < 0 || index >= count_) return nullptr;
    makeThrough(index);
    return rows_.value(index);
}

int RowStack::rowHeight(int i) const {
    // As a column's layout shares out the height it is given: each row at its preferred height when
    // there is room, squeezed towards its minimum (as a scrolled list's content is) when not.
    const int hint = sizeHint().height(), least = minimumSizeHint().height();
    if (height() >= hint || hint == least) return hints_[i];
    if (height() <= least) return mins_[i];
    return mins_[i] + int(qint64(hints_[i] - mins_[i]) * (height() - least) / (hint - least));
}

int RowStack::madeBottom() const {
    int y = 0;
    for (int i = 0; i < rows_.size(); ++i)
        y += rowHeight(i);
    return y;
}

// The rows made with their own heights, the rest at the first row's.
int RowStack::stackHeight(const QList<int>& made) const {
    int h = (count_ - int(rows_.size())) * made.value(0, 0);
    for (int v : made)
        h += v;
    return h;
}

QSize RowStack::sizeHint() const {
    return {width_, stackHeight(hints_)};
}

QSize RowStack::minimumSizeHint() const {
    return {minWidth_, stackHeight(mins_)};
}

void RowStack::makeThrough(int index) {
    index = std::min(index, count_ - 1);
    if (!make_ || index < rows_.size()) return;
    const int from = int(rows_.size());
    const QSize before = sizeHint();
    while (rows_.size() <= index) {
        QWidget* row = make_(int(rows_.size()), this);
        // Keyboard order follows the rows, whatever else was made since the row before. A new row's
        // controls follow it in the chain, as made.
        QList<QWidget*> stops;
        for (QWidget* w = row->nextInFocusChain(); w != row && row->isAncestorOf(w); w = w->nextInFocusChain())
            if (w->focusPolicy() & Qt::TabFocus) stops << w;
        for (QWidget* w : std::as_const(stops)) {
            if (lastStop_) QWidget::setTabOrder(lastStop_, w);
            lastStop_ = w;
        }
        rows_ << row;
        // The heights a column's layout would give it.
        const int least = std::clamp(row->minimumSizeHint().height(), row->minimumHeight(), row->maximumHeight());
        mins_ << (row->minimumHeight() > 0 ? row->minimumHeight() : least);
        hints_ << std::clamp(std::max(row->sizeHint().height(), mins_.back()), row->minimumHeight(),
                             row->maximumHeight());
        width_ = std::max(width_, row->sizeHint().width());
        minWidth_ = std::max(minWidth_, row->minimumSizeHint().width());
    }
    place(from);
    if (isVisible())
        for (int i = from; i < rows_.size(); ++i)
            rows_[i]->show();
    if (sizeHint() != before) updateGeometry();
}

void RowStack::fill() {
    if (!isVisible() || !make_ || rows_.size() >= count_) return;
    if (!area_) {
        makeThrough(count_ - 1);
        return;
    }
    QWidget* viewport = area_->viewport();
    const int wanted = mapFrom(viewport, QPoint(0, viewport->height())).y() + kRowsAhead;
    // Rows not made yet count at the first row's height; the first is made to learn it.
    if (rows_.isEmpty()) makeThrough(0);
    const int h = std::max(1, rowHeight(0));
    int y = madeBottom();
    int last = int(rows_.size()) - 1;
    while (last + 1 < count_ && y < wanted) {
        ++last;
        y += h;
    }
    makeThrough(last);
}

void RowStack::place(int from) {
    int y = 0;
    for (int i = 0; i < from; ++i)
        y += rowHeight(i);
    for (int i = from; i < rows_.size(); ++i) {
        rows_[i]->setGeometry(0, y, width(), rowHeight(i));
        y += rowHeight(i);
    }
}

void RowStack::watchScrollArea() {
    if (area_) return;
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget())
        if (auto* a = qobject_cast<QAbstractScrollArea*>(w->parentWidget()); a && a->viewport() == w) area = a;
    if (!area) return;
    area_ = area;
    // The column comes into view as the scrolled content moves, a card above it closes, or the
    // viewport grows: each is a move or a resize of a widget between the column and the viewport.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        w->installEventFilter(this);
        watched_ << w;
        if (w == area->viewport()) break;
    }
}

bool RowStack::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::Show:
        watchScrollArea();
        fill();
        break;
    case QEvent::Resize:
        place(0);
        fill();
        break;
    case QEvent::Move:
        fill();
        break;
    case QEvent::ParentChange:
        for (QWidget* w : std::as_const(watched_))
            if (w) w->removeEventFilter(this);
        watched_.clear();
        area_ = nullptr;
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

bool RowStack::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Move || e->type() == QEvent::Resize) fill();
    return QWidget::eventFilter(watched, e);
}

// ================================================================ CardChevron

CardChevron::CardChevron(QWidget* parent) : QAbstractButton(parent) {
    const QString purpose = QStringLiteral("Развернуть");
    setAccessibleName(purpose);
    setToolTip(purpose);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(24, 24);
}

void CardChevron::turn(bool expanded) {
    const QString purpose = expanded ? QStringLiteral("Свернуть") : QStringLiteral("Развернуть");
    setAccessibleName(purpose);
    // The tooltip is also what screen readers give as the description.
    setToolTip(purpose);
    setAccessibleDescription(purpose);
    auto* turn = new QVariantAnimation(this);
    turn->setDuration(200);
    turn->setEasingCurve(QEasingCurve::InOutQuad);
    turn->setStartValue(expanded ? 0.0 : 180.0);
    turn->setEndValue(expanded ? 180.0 : 0.0);
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setAngle(v.toReal()); });
    turn->start(QAbstractAnimation::DeleteWhenStopped);
}

void CardChevron::setAngle(qreal degrees) {
    angle_ = degrees;
    update();
}

void CardChevron::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle_);
    Symbols::paint(p, QRectF(-7, -7, 14, 14), QStringLiteral("chevron.down"), isDown() ? Look::white(0.6) : Qt::white);
    if (hasFocus()) {
        p.resetTransform();
        p.setPen(QPen(Look::accent(), 1.5));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

void replaceScene(QStackedLayout* stack, QWidget* old, QWidget* next, bool makeCurrent) {
    stack->addWidget(next);
    if (makeCurrent) stack->setCurrentWidget(next);
    if (!old) return;
    stack->removeWidget(old);
    old->hide();
    old->deleteLater();
}
