/*
 * Shows a bold white plain-text label over a translucent mint capsule whose corner radius is half
 * its height, so both ends are fully round.
 */
#include "Design/CapsuleBadge.h"

#include "Design/Look.h"

#include <QPainter>

CapsuleBadge::CapsuleBadge(const QString& text, QWidget* parent, qreal points, int padding) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setFont(Look::font(points, QFont::Bold));
    Look::setTextColor(this, Qt::white);
    setContentsMargins(padding, 1, padding, 1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CapsuleBadge::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(143, 245, 216, int(0.3 * 255)));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    // The painter is ended before QLabel paints the text on top, so only one painter is open on
    // the widget at a time.
    p.end();
    QLabel::paintEvent(e);
}
