#pragma once
// Type, colour and shape helpers every screen uses.
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QString>
#include <QStringList>
#include <QWidget>

class QFontMetrics;
class QLabel;
class QScrollArea;

namespace Look {
// System font at `points` with `weight`; `monospacedDigits` gives figures of equal width.
QFont font(qreal points, QFont::Weight weight = QFont::Normal, bool monospacedDigits = false);
// White at `opacity` (0…1).
QColor white(qreal opacity);
// A label with plain text (outside text is never rich text), white at `opacity`.
QLabel* label(const QString& text, qreal points, QFont::Weight weight = QFont::Normal, qreal opacity = 1.0,
              QWidget* parent = nullptr);
void setTextColor(QWidget* widget, const QColor& color);
// Wraps a label's text at most `maxWidth` wide, inside words too long for a line, and fixes its
// height to the wrapped lines (centred layouts do not ask labels for their height at a width).
void wrapTo(QLabel* label, int maxWidth);
// `text` with a break opportunity (a zero-width space) inside every run of letters wider than
// `width`, so a wrapping label breaks a long name or path instead of growing past its place. Runs
// that fit are left whole. Only for showing.
QString breakableWithin(const QString& text, const QFontMetrics& fm, int width);
// `text` wrapped at word boundaries (or anywhere in a long word) to `width`; with `maxLines` above zero
// the last allowed line takes the rest, elided.
QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines);
// The thin scroll bar without arrow buttons every list of the window uses, as a style sheet.
QString scrollBarStyle();
// A scroll area whose frame and viewport are transparent, so the section background shows, with the
// thin scroll bar.
QScrollArea* transparentScrollArea(QWidget* content, QWidget* parent = nullptr);
// Rounded-rectangle path with smoothly blended corners.
QPainterPath continuousRect(const QRectF& rect, qreal radius);
// The accent colour of the platform (used for bars and focus rings).
QColor accent();
} // namespace Look
