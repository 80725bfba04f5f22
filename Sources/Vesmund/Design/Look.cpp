#include "Design/Look.h"

#include "Design/Accessibility.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QScrollArea>
#include <QTextLayout>
#include <algorithm>

namespace Look {

QFont font(qreal points, QFont::Weight weight, bool monospacedDigits) {
    // Points here are device-independent pixels; Qt's point sizes are scaled by the logical DPI.
    QFont f = QApplication::font();
    qreal dpi = 96;
    if (auto* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInch();
    f.setPointSizeF(points * 72.0 / dpi);
    f.setWeight(weight);
    // The system fonts here draw digits of equal width already; Qt 6.4 has no tabular-figures switch.
    Q_UNUSED(monospacedDigits);
    return f;
}

QColor white(qreal opacity) {
    QColor c(Qt::white);
    c.setAlphaF(std::clamp(opacity, 0.0, 1.0));
    return c;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette pal = widget->palette();
    // Disabled text (menu items, buttons, labels under this widget) stays dimmer than enabled text.
    QColor dim = color;
    dim.setAlphaF(color.alphaF() * 0.4);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        pal.setColor(QPalette::Active, role, color);
        pal.setColor(QPalette::Inactive, role, color);
        pal.setColor(QPalette::Disabled, role, dim);
    }
    widget->setPalette(pal);
}

QLabel* label(const QString& text, qreal points, QFont::Weight weight, qreal opacity, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font(points, weight));
    setTextColor(l, white(opacity));
    return l;
}

// Letter pairs (surrogates) are never split; a path breaks after a slash where it can.
QString breakableWithin(const QString& text, const QFontMetrics& fm, int width) {
    QString out;
    out.reserve(text.size());
    QString run;
    const auto flush = [&] {
        if (fm.horizontalAdvance(run) <= width) {
            out += run;
        } else {
            QString piece;
            for (qsizetype i = 0; i < run.size(); ++i) {
                const qsizetype n = run[i].isHighSurrogate() && i + 1 < run.size() ? 2 : 1;
                const QString letter = run.mid(i, n);
                if (!piece.isEmpty() && fm.horizontalAdvance(piece + letter) > width) {
                    // A path breaks after a slash where it can.
                    const qsizetype slash = piece.lastIndexOf(u'/');
                    const qsizetype cut = slash > 0 ? slash + 1 : piece.size();
                    out += piece.left(cut) + QChar(0x200B);
                    piece = piece.mid(cut);
                }
                piece += letter;
                i += n - 1;
            }
            out += piece;
        }
        run.clear();
    };
    for (const QChar c : text) {
        if (c.isSpace()) {
            flush();
            out += c;
        } else {
            run += c;
        }
    }
    flush();
    return out;
}

void wrapTo(QLabel* label, int maxWidth) {
    label->setWordWrap(true);
    // A word wider than the line (a long file name) would run past the label's edge.
    label->setText(breakableWithin(label->text(), label->fontMetrics(), maxWidth));
    const int natural = label->fontMetrics().horizontalAdvance(label->text()) + 4;
    const int width = std::min(maxWidth, natural);
    label->setFixedWidth(width);
    label->setFixedHeight(label->heightForWidth(width));
}

QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines) {
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (maxLines > 0 && lines.size() == maxLines - 1) {
            // The last allowed line takes the rest, cut with an ellipsis.
            lines << QFontMetricsF(font).elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight,
                                                    width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QString scrollBarStyle() {
    return QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,60); border-radius: 2px; min-height: "
        "24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page "
        "{ background: none; height: 0; }");
}

QScrollArea* transparentScrollArea(QWidget* content, QWidget* parent) {
    Accessibility::install();
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }") + scrollBarStyle());
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (content) {
        area->setWidget(content);
        // setWidget turns background filling on for the content; the scene must show through.
        content->setAutoFillBackground(false);
    }
    return area;
}

QPainterPath continuousRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // A squircle-like corner: the curve starts further along the edge than a circular arc would,
    // so the corner blends smoothly into the straight sides.
    const qreal k = 1.28 * r; // length along each edge the corner takes
    const qreal kx = std::min(k, rect.width() / 2), ky = std::min(k, rect.height() / 2);
    const qreal c = 0.64; // control-point pull
    const qreal l = rect.left(), t = rect.top(), rr = rect.right(), b = rect.bottom();
    path.moveTo(l + kx, t);
    path.lineTo(rr - kx, t);
    path.cubicTo(rr - kx * (1 - c), t, rr, t + ky * (1 - c), rr, t + ky);
    path.lineTo(rr, b - ky);
    path.cubicTo(rr, b - ky * (1 - c), rr - kx * (1 - c), b, rr - kx, b);
    path.lineTo(l + kx, b);
    path.cubicTo(l + kx * (1 - c), b, l, b - ky * (1 - c), l, b - ky);
    path.lineTo(l, t + ky);
    path.cubicTo(l, t + ky * (1 - c), l + kx * (1 - c), t, l + kx, t);
    path.closeSubpath();
    return path;
}

QColor accent() {
    return QColor(10, 132, 255);
}

} // namespace Look
