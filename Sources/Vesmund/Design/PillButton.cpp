/*
 * Supplies a proxy style that paints push buttons as capsules, in a light-on-glass look or a solid
 * white prominent look, and a factory that makes buttons using it. Each look is one shared
 * instance, and polish gives every push button its font, hover, cursor, fixed size policy and a
 * filter that drops double-click events. pixelMetric and sizeFromContents set the padding that
 * drawControl paints into.
 */
#include "Design/PillButton.h"

#include "Design/Look.h"

#include <QApplication>
#include <QIcon>
#include <algorithm>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPushButton>
#include <QStyleOption>
#include <QStyleOptionButton>

namespace {
// Between a button's symbol and its text.
constexpr int kIconGap = 6;
} // namespace

PillButtonStyle::PillButtonStyle(bool prominent) : QProxyStyle(nullptr), prominent_(prominent) {}

// Lazily makes one style per look, at index 0 for plain and 1 for prominent. Parenting to qApp
// deletes them with the application, so a QApplication must exist before the first call.
PillButtonStyle* PillButtonStyle::shared(bool prominent) {
    static PillButtonStyle* styles[2] = {nullptr, nullptr};
    PillButtonStyle*& s = styles[prominent ? 1 : 0];
    if (!s) {
        s = new PillButtonStyle(prominent);
        s->setParent(qApp);
    }
    return s;
}

namespace {
// The second press of a double click is not a second request: the window hands it to whatever
// control stands under the pointer by then, often the next row's button once a list is rebuilt.
class SecondPressOfADoubleClick : public QObject {
  public:
    // Returning true for a double-click event swallows it, so the second press never reaches the
    // button. Every other event passes on.
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::MouseButtonDblClick; }
    static SecondPressOfADoubleClick* shared() {
        static auto* filter = new SecondPressOfADoubleClick; // kept for the process, like the styles
        return filter;
    }
};
} // namespace

void PillButtonStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    if (qobject_cast<QPushButton*>(widget)) {
        widget->setFont(Look::font(13, QFont::DemiBold));
        widget->setAttribute(Qt::WA_Hover);
        widget->setCursor(Qt::PointingHandCursor);
        widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        widget->installEventFilter(SecondPressOfADoubleClick::shared());
    }
}

int PillButtonStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                 const QWidget* widget) const {
    switch (metric) {
    // Zero margins and frame leave all the padding to sizeFromContents. Zero shift keeps the label
    // still while the button is pressed.
    case PM_ButtonMargin:
    case PM_DefaultFrameWidth:
    case PM_ButtonDefaultIndicator:
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QSize PillButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                        const QWidget* widget) const {
    if (type == CT_PushButton) {
        const QFontMetrics fm = widget ? widget->fontMetrics() : option->fontMetrics;
        // The button's own size counts an icon and 4 points after it; the symbol stands 6 apart.
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        // Qt's contents size already holds the icon plus 4 before the text, so 2 more makes the 6
        // that drawControl uses. With no icon or no text there is no gap.
        const int gap = button && !button->icon.isNull() && !button->text.isEmpty() ? kIconGap - 4 : 0;
        // 16 of padding on each side and 7 above and below the text: a font 16 high gives a button
        // 30 high.
        return QSize(size.width() + gap + 32, fm.height() + 14);
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

void PillButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    if (element != CE_PushButton) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!button) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Disabled buttons draw at 45% opacity and pressed ones at 75%, applied to fill, border, ring,
    // icon and text alike.
    qreal opacity = 1.0;
    if (!(option->state & State_Enabled))
        opacity = 0.45;
    else if (option->state & State_Sunken)
        opacity = 0.75;
    painter->setOpacity(opacity);
    // Insetting by half a pixel puts the 1-pixel border on pixel centres, and a radius of half the
    // height makes the ends fully round.
    const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(r, radius, radius);
    painter->setPen(prominent_ ? QPen(Qt::transparent, 1) : QPen(Look::white(0.35), 1));
    painter->setBrush(prominent_ ? QColor(Qt::white) : Look::white(0.16));
    painter->drawPath(capsule);
    // The accent ring shows only for focus reached from the keyboard, not after a click, and sits
    // 1.5 outside the capsule.
    if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) {
        painter->setPen(QPen(Look::accent(), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(r.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
    QColor text = prominent_ ? QColor(0, 0, 0, int(0.8 * 255)) : QColor(Qt::white);
    painter->setPen(text);
    painter->setFont(widget ? widget->font() : Look::font(13, QFont::DemiBold));
    if (button->icon.isNull()) {
        painter->drawText(option->rect, Qt::AlignCenter | Qt::TextSingleLine, button->text);
    } else {
        // The symbol, then the text 6 points after it, the two centred together.
        const QSize icon = button->iconSize;
        const QFontMetrics fm(painter->font());
        const int textWidth = button->text.isEmpty() ? 0 : fm.horizontalAdvance(button->text);
        const int gap = button->text.isEmpty() ? 0 : kIconGap;
        // The icon, gap and text are centred as one group, capped at the width minus 16 on each
        // side. Example: a 200-wide button with a 16 icon and 100 of text gives a group 122 wide,
        // starting 39 in.
        const int width = std::min(icon.width() + gap + textWidth, option->rect.width() - 32);
        const int left = option->rect.x() + (option->rect.width() - width) / 2;
        const QRect iconRect(left, option->rect.y() + (option->rect.height() - icon.height()) / 2, icon.width(),
                             icon.height());
        button->icon.paint(painter, iconRect, Qt::AlignCenter,
                           (option->state & State_Enabled) ? QIcon::Normal : QIcon::Disabled);
        // The text runs from 6 after the icon to 16 before the right edge and is shortened in the
        // middle when it does not fit.
        const QRect textRect(iconRect.right() + 1 + gap, option->rect.y(),
                             option->rect.right() - 16 - (iconRect.right() + gap), option->rect.height());
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          fm.elidedText(button->text, Qt::ElideMiddle, textRect.width()));
    }
    painter->restore();
}

// The style is shared and not owned by the button. With autoDefault off, the button does not
// become a dialog's default when focused, and strong focus lets both Tab and clicks focus it.
QPushButton* pillButton(const QString& title, bool prominent, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setStyle(PillButtonStyle::shared(prominent));
    b->setAccessibleName(title);
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}
