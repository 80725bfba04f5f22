/*
 * Paints a frosted rounded card. The card fills its own background in paintEvent, and a child
 * Outline widget covering the whole card draws the rim over any content. GlassCard::event keeps
 * the outline sized to the card and raised above its siblings. paintBackground and paintOutline
 * are static, so custom painters can draw the same look. glassCard wraps a widget in a card with a
 * margin-free layout.
 */
#include "Design/GlassCard.h"

#include "Design/Look.h"

#include <QColor>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QTimer>
#include <QVBoxLayout>

class GlassCard::Outline : public QWidget {
  public:
    Outline(GlassCard* card) : QWidget(card), card_(card) {
        // As a child laid over the content, the outline draws above what the card paints beneath
        // it; mouse events pass through it to the widgets below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        GlassCard::paintOutline(p, rect(), card_->radius());
    }

  private:
    GlassCard* card_;
};

GlassCard::GlassCard(qreal radius, QWidget* parent)
    : QFrame(parent), radius_(radius), outline_(new Outline(this)) {
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
}

void GlassCard::paintBackground(QPainter& p, const QRectF& rect, qreal radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A thin, lightly darkened veil with a touch of white: reads as frosted glass over the gradients.
    p.setBrush(QColor(18, 20, 38, 46));
    // The dark veil and the white tint are two passes over the same path, so the white is blended
    // over the darkened background.
    p.drawPath(Look::continuousRect(rect, radius));
    p.setBrush(Look::white(0.07));
    p.drawPath(Look::continuousRect(rect, radius));
    p.restore();
}

void GlassCard::paintOutline(QPainter& p, const QRectF& rect, qreal radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Look::white(0.14), 1));
    // The rect is inset by half a pixel so the 1-wide stroke lands on whole pixels inside the card
    // instead of half outside it.
    p.drawPath(Look::continuousRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius));
    p.restore();
}

void GlassCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintBackground(p, rect(), radius_);
}

bool GlassCard::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::LayoutRequest:
        // Resizing, showing and layout changes can move the card or restack its children, so the
        // outline is refitted to the full card and raised again.
        outline_->setGeometry(rect());
        outline_->raise();
        break;
    case QEvent::ChildAdded:
        // A newly added child stacks above the outline. The raise is posted through a zero-delay
        // timer so it runs after this event has been handled.
        QTimer::singleShot(0, this, [this] { outline_->raise(); });
        break;
    default:
        break;
    }
    return QFrame::event(e);
}

GlassCard* glassCard(QWidget* content, qreal radius) {
    auto* card = new GlassCard(radius);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A null content gives an empty card that still has its layout.
    if (content) layout->addWidget(content);
    return card;
}
