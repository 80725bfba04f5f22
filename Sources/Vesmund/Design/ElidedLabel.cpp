#include "Design/ElidedLabel.h"

#include "Common.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize ElidedLabel::sizeHint() const {
    // Rounded up from the fractional advance: a width rounded down makes the text elide itself.
    const QFontMetricsF fm(font());
    return {int(std::ceil(fm.horizontalAdvance(oneLine(text_)))) + 1, int(std::ceil(fm.height()))};
}

QSize ElidedLabel::minimumSizeHint() const {
    // Never wider than the whole text: a short name is not padded to room for a shortening.
    const int shortest = QFontMetrics(font()).horizontalAdvance(u'…') * 3;
    return {std::min(shortest, sizeHint().width()), QFontMetrics(font()).height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const QString shown = fontMetrics().elidedText(oneLine(text_), Qt::ElideMiddle, width());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}
