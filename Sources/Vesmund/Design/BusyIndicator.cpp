/*
 * Shows a spinning arc for waits. While the widget is visible, a looping animation sweeps angle_
 * from 0 to 360 once a second, and each step repaints a faint full ring with a brighter 100-degree
 * arc over it.
 */
#include "Design/BusyIndicator.h"

#include "Design/Look.h"

#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>

BusyIndicator::BusyIndicator(int side, QWidget* parent)
    : QWidget(parent), side_(side), spin_(new QVariantAnimation(this)) {
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Загрузка"));
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(1000);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toReal();
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is a tenth of the side but at least 2, and the circle is inset by that width so
    // the pen stays inside. A side of 40 gives width 4 and a 32-pixel circle.
    const qreal w = std::max(2.0, side_ / 10.0);
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    p.setPen(QPen(Look::white(0.15), w));
    p.drawEllipse(r);
    p.setPen(QPen(Look::white(0.85), w, Qt::SolidLine, Qt::RoundCap));
    // Qt arcs are in sixteenths of a degree, counter-clockwise from three o'clock. Starting at 90
    // − angle_ puts the arc at twelve o'clock and turns it clockwise as angle_ grows.
    p.drawArc(r, int((90 - angle_) * 16), 100 * 16);
}

void BusyIndicator::showEvent(QShowEvent*) {
    spin_->start();
}
void BusyIndicator::hideEvent(QHideEvent*) {
    spin_->stop();
}
