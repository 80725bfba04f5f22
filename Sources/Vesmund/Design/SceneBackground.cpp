/*
 * Paints a section's backdrop, a diagonal two-colour gradient with two soft radial glows, and
 * blends it from one theme to the next. setTheme records the colours now on screen as from_ and
 * the new theme as target_. It then either starts a 450 ms animation, which writes its progress
 * into blend_ and repaints, or jumps straight to the end. While the animation runs, paintEvent
 * draws the mixed colours in full on every frame. Once it has settled, the backdrop is drawn once
 * into steady_ at device-pixel size, and only the region Qt asks for is copied from it.
 */
#include "Design/SceneBackground.h"

#include "Design/Look.h"

#include <QColor>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {

// Straight per-channel interpolation, alpha included: t = 0 gives a and t = 1 gives b; halfway
// between black and white gives grey 0.5.
QColor mix(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t,
                            a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// A disc of diameter `diameter` softened by a blur of `blur` points, as a radial gradient.
void paintBlurredDisc(QPainter& p, QPointF center, qreal diameter, qreal blur, QColor color) {
    const qreal r = diameter / 2;
    // A zero or negative diameter draws nothing.
    if (r <= 0) return;
    const qreal outer = r + blur;
    // The gradient reaches `blur` past the disc's rim, so the fall-off happens outside the disc.
    QRadialGradient g(center, outer);
    const qreal a = color.alphaF();
    auto at = [&](qreal alpha) {
        QColor c = color;
        c.setAlphaF(alpha);
        return c;
    };
    // A Gaussian-like fall-off that reaches half strength at the disc's edge.
    const int steps = 12;
    for (int i = 0; i <= steps; ++i) {
        const qreal d = outer * i / steps; // distance from the centre
        // x is the distance past the rim in half-blurs. With diameter 520 and blur 120, r = 260
        // and outer = 380, so the last stop has x = 2 and strength ≈ 0.012; at the rim x = 0 and
        // strength = 0.5.
        const qreal x = (d - r) / (blur * 0.5);
        const qreal strength = 1.0 / (1.0 + std::exp(2.2 * x)); // logistic edge
        // A disc no wider than its blur is dimmed: r = 50 with blur = 100 gives 0.55.
        const qreal core = r > blur ? 1.0 : (r / blur) * 0.9 + 0.1;
        g.setColorAt(qreal(i) / steps, at(a * strength * core));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(center, outer, outer);
}

} // namespace

SceneBackground::SceneBackground(const Theme& theme, QWidget* parent)
    : QWidget(parent), from_(theme), target_(theme), animation_(new QVariantAnimation(this)) {
    // paint fills the whole rect, so Qt need not clear the widget before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    animation_->setDuration(450);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // paintEvent reads blend_ to mix from_ toward target_.
        blend_ = v.toReal();
        update();
    });
}

bool SceneBackground::isAnimating() const {
    return animation_->state() == QAbstractAnimation::Running;
}

void SceneBackground::setTheme(const Theme& theme, bool animated) {
    // A repeated request for the settled theme is ignored; during a blend even the same theme
    // restarts from the current mix.
    if (theme == target_ && !isAnimating()) return;
    // Start from what is on screen now, so a switch in the middle of a blend does not jump.
    Theme now{mix(from_.top, target_.top, blend_), mix(from_.bottom, target_.bottom, blend_),
              mix(from_.glow, target_.glow, blend_), target_.art};
    animation_->stop();
    from_ = now;
    target_ = theme;
    // Dropping the cache makes the next settled paint draw the new theme afresh.
    steady_ = QPixmap();
    // A hidden widget, or animated = false, goes straight to the target.
    if (animated && isVisible()) {
        blend_ = 0;
        animation_->start();
    } else {
        blend_ = 1;
    }
    update();
}

void SceneBackground::paint(QPainter& p, const QRectF& rect, const Theme& theme) {
    p.save();
    // The clip keeps the offset glows inside rect; save and restore hand the painter back
    // unchanged.
    p.setClipRect(rect);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0, theme.top);
    g.setColorAt(1, theme.bottom);
    p.fillRect(rect, g);

    const QPointF c = rect.center();
    QColor glow = theme.glow;
    glow.setAlphaF(0.35);
    // Offsets are fixed points from the centre and diameters are capped at the rect's height: a
    // 300-high rect gets 300-wide discs.
    paintBlurredDisc(p, c + QPointF(260, -220), std::min(520.0, rect.height()), 120, glow);
    paintBlurredDisc(p, c + QPointF(-300, 260), std::min(420.0, rect.height()), 100, Look::white(0.10));
    p.restore();
}

namespace {
// Shared by every instance; it only grows when a widget rebuilds steady_.
int renderCount = 0;
}

int SceneBackground::renders() {
    return renderCount;
}

void SceneBackground::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    if (isAnimating()) {
        steady_ = QPixmap();
        Theme now{mix(from_.top, target_.top, blend_), mix(from_.bottom, target_.bottom, blend_),
                  mix(from_.glow, target_.glow, blend_), target_.art};
        paint(p, rect(), now);
        return;
    }
    // Scenes repaint small parts many times a second (the start button's pulse, a spinner), each
    // asking for the backdrop behind it: gradients are drawn once, then copied.
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    // Rebuilt when size or ratio changes: an 800×600 widget at ratio 2 needs a 1600×1200 pixmap.
    if (steady_.size() != pixels || steady_.devicePixelRatio() != dpr) {
        steady_ = QPixmap(pixels);
        steady_.setDevicePixelRatio(dpr);
        QPainter q(&steady_);
        paint(q, rect(), target_);
        ++renderCount;
    }
    for (const QRect& r : e->region())
        p.drawPixmap(r, steady_, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr));
}
