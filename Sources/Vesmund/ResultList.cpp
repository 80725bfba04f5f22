#include "ResultList.h"

#include "Checklist.h"
#include "Common.h"
#include "Design.h"
#include "Platform/RelativeDate.h"
#include "Shared.h"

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
    keepFresh(date, now, [at](const QDateTime& time) { return Platform::relativeDateText(at, time); });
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
    for (QWidget* w : entries_ + dividers_) {
        w->hide();
        layout_->removeWidget(w);
        w->deleteLater();
    }
    entries_.clear();
    dividers_.clear();
    count_ = count;
    make_ = std::move(make);
    loadMore();
}

void BatchColumn::loadMore() {
    const int end = std::min(count_, int(entries_.size()) + shape_.batch);
    for (int i = int(entries_.size()); i < end; ++i) {
        QWidget* entry = make_(i, list_);
        layout_->insertWidget(layout_->count() - 1, entry); // before the closing stretch
        entries_ << entry;
        if (shape_.dividers) {
            auto* divider = new Divider(list_);
            layout_->insertWidget(layout_->count() - 1, divider);
            dividers_ << divider;
        }
    }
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

void clearRows(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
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
