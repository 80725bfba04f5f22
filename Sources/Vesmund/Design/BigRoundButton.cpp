/*
 * Draws and drives the large round start button: a translucent disc with a glowing rim and a
 * centred title, with a ring that keeps pulsing outward while the widget is shown. The hover
 * animation moves hoverPhase between 0 and 1, which scales everything by up to 4 %. The looping
 * pulse animation moves pulsePhase, which grows and fades the ring. The disc is cached in a pixmap
 * keyed by a DiscLook of text, size, pixel ratio, hover phase, enabled state and keyboard focus,
 * so pulse frames redraw only the ring and then copy the disc over it.
 */
#include "Design/BigRoundButton.h"

#include "Design/Look.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QFont>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QRadialGradient>
#include <QShowEvent>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

BigRoundButton::BigRoundButton(const QString& title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)), hoverAnimation_(new QVariantAnimation(this)),
      pulseAnimation_(new QVariantAnimation(this)) {
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hoverAnimation_->setDuration(180);
    hoverAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(hoverAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setHoverPhase(v.toReal()); });
    pulseAnimation_->setDuration(2200);
    pulseAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    pulseAnimation_->setStartValue(0.0);
    pulseAnimation_->setEndValue(1.0);
    // A loop count of -1 repeats without end, so the pulse stops only in hideEvent.
    pulseAnimation_->setLoopCount(-1);
    // Between most frames the ring moves by a fraction of a pixel. Each drawing of it wakes the
    // painter's helper threads, so an idle start scene redraws only when the ring visibly moved:
    // 48 steps a round, each under a quarter pixel and two levels of its white apart.
    connect(pulseAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // Snaps the phase to 48ths. For example, every v from about 0.4896 up to 0.5104 gives
        // round(v × 48) = 24, so the step is 0.5, and frames inside that band skip setPulsePhase
        // and its repaint.
        const qreal step = std::round(v.toReal() * 48) / 48;
        if (step != pulsePhase_) setPulsePhase(step);
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Run from a copy: an action that opens a dialog may outlive this widget, which the scene
        // drawn anew meanwhile deletes.
        if (const std::function<void()> run = action_) run();
    });
}

void BigRoundButton::setHoverPhase(qreal v) {
    hoverPhase_ = v;
    update();
}

void BigRoundButton::setPulsePhase(qreal v) {
    pulsePhase_ = v;
    update();
}

QSize BigRoundButton::sizeHint() const {
    return QSize(176, 176);
}

// Only points inside the visible disc count, not the corners of the 176-square widget. The radius
// is 56 at rest and 58.24 at full hover.
bool BigRoundButton::hitButton(const QPoint& pos) const {
    const QPointF c = QRectF(rect()).center();
    const qreal r = 56 * (1 + 0.04 * hoverPhase_);
    return QLineF(c, pos).length() <= r;
}

// The animation restarts from the current phase rather than from 0 or 1, so a pointer that leaves
// mid-grow shrinks back from where it was. A repeated call with the same state returns early and
// leaves a running animation alone.
void BigRoundButton::setHover(bool on) {
    if (on == hover_) return;
    hover_ = on;
    hoverAnimation_->stop();
    hoverAnimation_->setStartValue(hoverPhase_);
    hoverAnimation_->setEndValue(on ? 1.0 : 0.0);
    hoverAnimation_->start();
}

void BigRoundButton::enterEvent(QEnterEvent* e) {
    QAbstractButton::enterEvent(e);
    // A disabled button never grows on hover; changeEvent also drops the hover when the button
    // becomes disabled.
    if (isEnabled()) setHover(true);
}

void BigRoundButton::leaveEvent(QEvent* e) {
    QAbstractButton::leaveEvent(e);
    setHover(false);
}

void BigRoundButton::changeEvent(QEvent* e) {
    QAbstractButton::changeEvent(e);
    if (e->type() == QEvent::EnabledChange) {
        if (!isEnabled()) setHover(false);
        update();
    }
}

void BigRoundButton::showEvent(QShowEvent* e) {
    QAbstractButton::showEvent(e);
    pulse_ = true;
    // A running pulse is not restarted, so a second show event keeps its phase.
    if (pulseAnimation_->state() != QAbstractAnimation::Running) pulseAnimation_->start();
}

void BigRoundButton::hideEvent(QHideEvent* e) {
    QAbstractButton::hideEvent(e);
    pulseAnimation_->stop();
}

void BigRoundButton::focusInEvent(QFocusEvent* e) {
    QAbstractButton::focusInEvent(e);
    // The focus ring is shown only for focus that came from Tab, Backtab or a shortcut; a mouse
    // click that focuses the button leaves it off.
    keyboardFocus_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason ||
                     e->reason() == Qt::ShortcutFocusReason;
    update();
}

void BigRoundButton::focusOutEvent(QFocusEvent* e) {
    QAbstractButton::focusOutEvent(e);
    keyboardFocus_ = false;
    update();
}

namespace {
// Counts disc redraws across all buttons and is read through discRenders().
int discRenderCount = 0;
}

int BigRoundButton::discRenders() {
    return discRenderCount;
}

BigRoundButton::DiscLook BigRoundButton::discLook() const {
    // The focus ring needs both current focus and a keyboard reason recorded in focusInEvent.
    return DiscLook{text(), size(), devicePixelRatioF(), hoverPhase_, isEnabled(), hasFocus() && keyboardFocus_};
}

void BigRoundButton::drawDisc(const DiscLook& look) {
    ++discRenderCount;
    // The pixmap is sized in device pixels (176×176 at ratio 2 gives 352×352) and tagged with that
    // ratio, so drawPixmap places it at logical size.
    disc_ = QPixmap((QSizeF(look.size) * look.dpr).toSize());
    disc_.setDevicePixelRatio(look.dpr);
    disc_.fill(Qt::transparent);
    discShown_ = look;
    QPainter p(&disc_);
    p.setRenderHint(QPainter::Antialiasing);
    if (!look.enabled) p.setOpacity(0.4);
    p.translate(QRectF(QPointF(0, 0), QSizeF(look.size)).center());
    const qreal scale = 1 + 0.04 * look.hover;
    p.scale(scale, scale);
    // Glow round the disc (a shadow that leaves the disc's own translucency alone).
    {
        // The blur is 14 at rest and 24 at full hover. At rest the gradient is clear up to radius
        // 55, jumps to 35 % white at the rim (56/70 = 0.8) and fades out at radius 70.
        const qreal blur = 14 + 10 * look.hover;
        const qreal outer = 56 + blur;
        QRadialGradient g(QPointF(0, 0), outer);
        g.setColorAt(0, Look::white(0));
        g.setColorAt(55.0 / outer, Look::white(0));
        g.setColorAt(56.0 / outer, Look::white(0.35));
        g.setColorAt(1, Look::white(0));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(QPointF(0, 0), outer, outer);
        p.setBrush(Look::white(0.22 + 0.10 * look.hover));
        p.setPen(QPen(Look::white(0.70), 1.5));
        p.drawEllipse(QPointF(0, 0), 56, 56);
    }
    if (look.focusRing) {
        p.setPen(QPen(Look::accent(), 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(0, 0), 59, 59);
    }
    p.setPen(Qt::white);
    // A long single word ("Посмотреть") gets a smaller font rather than losing its ends to the circle.
    qreal points = 16;
    QFont font = Look::font(points, QFont::DemiBold);
    const QStringList words = look.text.split(u' ', Qt::SkipEmptyParts);
    auto widest = [&] {
        int w = 0;
        for (const QString& word : words)
            w = std::max(w, QFontMetrics(font).horizontalAdvance(word));
        return w;
    };
    // The font shrinks by half a point while any single word is wider than 92 pixels, stopping at
    // 11 points. Words are measured separately because the text wraps between them inside the
    // 96-wide box.
    while (points > 11 && widest() > 92) {
        points -= 0.5;
        font = Look::font(points, QFont::DemiBold);
    }
    p.setFont(font);
    p.drawText(QRectF(-48, -50, 96, 100), Qt::AlignCenter | Qt::TextWordWrap, look.text);
}

void BigRoundButton::paintEvent(QPaintEvent*) {
    const DiscLook look = discLook();
    // The disc is redrawn only when a DiscLook field differs from the cached one; during a hover
    // animation every frame differs.
    if (disc_.isNull() || !(look == discShown_)) drawDisc(look);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.4);
    p.translate(QRectF(rect()).center());
    const qreal scale = 1 + 0.04 * hoverPhase_;
    p.scale(scale, scale);
    // Pulse ring, under the disc.
    const qreal s = 1 + 0.18 * pulsePhase_;
    p.setOpacity(p.opacity() * (1 - pulsePhase_));
    p.setPen(QPen(Look::white(0.35), 2 / s));
    p.setBrush(Qt::NoBrush);
    p.scale(s, s);
    p.drawEllipse(QPointF(0, 0), 64, 64);
    p.resetTransform();
    // Opacity returns to 1 because a disabled disc already carries its 0.4 in the pixmap; applying
    // it again would give 0.16.
    p.setOpacity(1);
    p.drawPixmap(0, 0, disc_);
}
