/*
 * Draws the disk map's widgets: the ring map of a size tree, the volume strip with its bar and
 * legends, a row for one child, and a card for one mounted disk. SunburstView stores no segment
 * list. layout(), geometry() and hit() take everything as arguments, and both painting and
 * hit-testing rebuild the layout from the root on each event, so the picture follows the current
 * tree. None of the widgets holds the model: they read the hover and report hovering, opening,
 * going up and menus through callbacks their owner supplies.
 */
#include "DiskMapParts.h"

#include "Checklist.h"
#include "Shared.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {

const QColor amber = QColor::fromRgbF(1.0f, 0.7607843137254902f, 0.47843137254901963f);
constexpr double kTwoPi = 6.283185307179586;
constexpr double kMaxDrawnSpan = 6.2830853071795865; // 2π − 0.0001

} // namespace

// ================================================================ ring map

SunburstView::SunburstView(FileNodePtr root, std::function<FileNodePtr()> hovered,
                           std::function<void(const FileNodePtr&)> setHovered,
                           std::function<void(const FileNodePtr&)> onOpen, std::function<void()> onUp,
                           int maxDepth, double minSpan, QWidget* parent)
    : QWidget(parent), root_(std::move(root)), hovered_(std::move(hovered)),
      setHovered_(std::move(setHovered)), onOpen_(std::move(onOpen)), onUp_(std::move(onUp)),
      maxDepth_(maxDepth), minSpan_(minSpan) {
    // Mouse tracking delivers mouseMoveEvent without a pressed button, which is what drives the
    // hover.
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Карта диска"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumWidth(420);
}

// Example: a 100 MB root with children of 60 and 40 MB gives ring 1 a span of 2π·0.6 ≈ 3.77 rad
// from 0 and ≈ 2.51 rad from 3.77; each folder's children then share its own span on the next
// ring.
QList<SunburstView::Segment> SunburstView::layout(const FileNodePtr& root, int maxDepth, double minSpan) {
    QList<Segment> out;
    struct Walk {
        const int maxDepth;
        const double minSpan;
        QList<Segment>& out;
        void operator()(const FileNode& node, int depth, double start, double end,
                        std::optional<double> hue) {
            // Rings past maxDepth and empty nodes end the recursion; the size check also keeps the
            // division below from dividing by zero.
            if (depth > maxDepth || node.size < 1) return;
            double cursor = start;
            for (size_t i = 0; i < node.children.size(); ++i) {
                const FileNodePtr& child = node.children[i];
                const double span = (end - start) * double(child->size) / double(node.size);
                // Too thin to draw: skipped with its whole subtree, but the cursor still advances
                // so later siblings keep their true angles.
                if (span < minSpan) {
                    cursor += span;
                    continue;
                }
                // On the top ring each index steps the hue by 0.618034, which spreads neighbours
                // around the colour circle; deeper rings stay within 0.048 of their parent's hue
                // (index mod 5 times 0.012).
                double h = hue ? double(i % 5) * 0.012 + *hue : double(i) * 0.618034;
                // Keeps only the fractional part, so the hue lies in [0, 1); for example, index 3
                // gives 1.854 and then 0.854.
                h -= std::floor(h);
                // Only the drawn end is capped just short of a full turn; the recursion below
                // still gets the uncapped span.
                out.append({child, depth, cursor, cursor + std::min(span, kMaxDrawnSpan), h});
                if (child->isDirectory) (*this)(*child, depth + 1, cursor, cursor + span, h);
                cursor += span;
            }
        }
    } walk{maxDepth, minSpan, out};
    // The root gets no segment of its own: its children form ring 1, and the centre stands for the
    // root.
    if (root) walk(*root, 1, 0, kTwoPi, std::nullopt);
    return out;
}

SunburstView::Geometry SunburstView::geometry(const QSizeF& size, int maxDepth) {
    // r is half the shorter side less a 4-point margin; the hole takes 26% of it and the rest
    // splits into maxDepth equal rings. Example: 400×300 gives r = 146, inner ≈ 37.96 and, with
    // maxDepth 4, rings of ≈ 27.01.
    const double r = std::min(size.width(), size.height()) * 0.5 - 4;
    Geometry g;
    g.inner = r * 0.26;
    g.center = QPointF(size.width() * 0.5, size.height() * 0.5);
    g.ring = (r - g.inner) / std::max(1, maxDepth);
    return g;
}

std::optional<SunburstView::Hit> SunburstView::hit(const QPointF& point, const Geometry& g,
                                                   const QList<Segment>& segments, int maxDepth) {
    const double dx = point.x() - g.center.x(), dy = point.y() - g.center.y();
    const double d = std::hypot(dx, dy);
    // A point inside the hole counts as the centre, which the release handler turns into going up.
    if (d < g.inner) return Hit{true, nullptr};
    // A widget too small to leave any ring width hits nothing outside the hole.
    if (g.ring <= 0) return std::nullopt;
    // Ring 1 starts at the inner radius: with inner 38 and ring 27, a distance of 70 gives
    // int(32/27) + 1 = 2.
    const int ringIndex = int((d - g.inner) / g.ring) + 1;
    if (ringIndex > maxDepth) return std::nullopt;
    // With y growing downward, atan2 runs clockwise from 3 o'clock; a quarter turn moves zero to
    // 12 o'clock to match layout's angles, and negative values wrap into [0, 2π).
    double a = std::atan2(dy, dx) + kTwoPi / 4;
    if (a < 0) a += kTwoPi;
    // A linear search over that ring's segments; a point in the gap left by a skipped thin child
    // hits nothing.
    for (const Segment& s : segments)
        if (s.depth == ringIndex && s.start <= a && a < s.end) return Hit{false, s.node};
    return std::nullopt;
}

QColor SunburstView::fill(const Segment& s) {
    if (s.node->isAggregate) {
        QColor gray(142, 142, 147);
        gray.setAlphaF(0.35f);
        return gray;
    }
    // Deeper rings get less saturation and more brightness: depth 1 is 0.62/0.80 and depth 3 is
    // 0.44/0.90, with a floor of 0.25 and a ceiling of 0.97.
    const double sat = std::max(0.62 - 0.09 * (s.depth - 1), 0.25);
    const double bri = std::min(0.8 + 0.05 * (s.depth - 1), 0.97);
    return QColor::fromHsvF(float(s.hue), float(sat), float(bri));
}

QPainterPath SunburstView::path(const Segment& s, const Geometry& g) {
    const double r0 = g.inner + g.ring * (s.depth - 1);
    // The outer radius stops 1.5 short of the next ring, leaving a visible gap between rings.
    const double r1 = r0 + g.ring - 1.5;
    // Qt's angles run counter-clockwise from 3 o'clock in degrees; ours clockwise from 12 o'clock.
    const double a0 = 90.0 - s.start * 180.0 / M_PI;
    const double sweep = (s.end - s.start) * 180.0 / M_PI;
    const QRectF outer(g.center.x() - r1, g.center.y() - r1, 2 * r1, 2 * r1);
    const QRectF inner(g.center.x() - r0, g.center.y() - r0, 2 * r0, 2 * r0);
    QPainterPath p;
    p.arcMoveTo(outer, a0);
    // A negative sweep runs clockwise along the outer edge; the path then crosses to the inner
    // arc's far end and comes back counter-clockwise to close the band.
    p.arcTo(outer, a0, -sweep);
    QPainterPath back;
    back.arcMoveTo(inner, a0 - sweep);
    p.lineTo(back.currentPosition());
    p.arcTo(inner, a0 - sweep, sweep);
    p.closeSubpath();
    return p;
}

std::optional<SunburstView::Hit> SunburstView::hitAt(const QPointF& p) const {
    // Layout and geometry are recomputed on every call, so a hit matches what the current tree and
    // size would paint.
    return hit(p, geometry(size(), maxDepth_), layout(root_, maxDepth_, minSpan_), maxDepth_);
}

void SunburstView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Geometry g = geometry(size(), maxDepth_);
    // The hover is read through the owner's callback at paint time and is not stored here.
    const FileNodePtr hovered = hovered_ ? hovered_() : nullptr;
    for (const Segment& s : layout(root_, maxDepth_, minSpan_)) {
        const QPainterPath path = SunburstView::path(s, g);
        p.fillPath(path, fill(s));
        if (hovered && s.node == hovered) p.strokePath(path, QPen(Qt::white, 2));
    }
    // The hole is drawn as a faint disc 3 points inside the inner radius, and skipped when the
    // widget is too small for it.
    const double d = 2 * (g.inner - 3);
    if (d > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(Look::white(0.1));
        p.drawEllipse(QRectF(g.center.x() - g.inner + 3, g.center.y() - g.inner + 3, d, d));
    }
    // Centre text: the hovered node, else the shown one.
    const FileNodePtr target = hovered ? hovered : root_;
    if (!target) return;
    // One column inner × 1.6 wide: every line wraps at that width, the name stops after two lines.
    const double w = g.inner * 1.6;
    if (w <= 0) return;
    // The hint appears only when nothing is hovered and the root has a parent, so a click in the
    // centre can go up.
    const bool hint = !hovered && root_->parentNode();
    struct Block {
        QStringList lines;
        QFont font;
        QColor colour;
    };
    QList<Block> blocks{{wrappedLines(oneLine(target->name), Look::font(13, QFont::DemiBold), w, 2),
                         Look::font(13, QFont::DemiBold), Qt::white},
                        {wrappedLines(formatBytes(target->size), Look::font(15, QFont::Normal, true), w, 0),
                         Look::font(15, QFont::Normal, true), Qt::white}};
    if (hint)
        blocks.append({wrappedLines(QStringLiteral("нажмите — наверх"), Look::font(10), w, 0), Look::font(10),
                       Look::white(0.6)});
    // The total height is the 2-point gaps between blocks plus every block's lines. Example:
    // one-line blocks 16 and 18 high give h = 2 + 16 + 18 = 36, so drawing starts 18 above the
    // centre.
    double h = 2.0 * (blocks.size() - 1);
    for (const Block& b : blocks)
        h += b.lines.size() * QFontMetricsF(b.font).height();
    double y = g.center.y() - h / 2;
    for (const Block& b : blocks) {
        const double lineH = QFontMetricsF(b.font).height();
        p.setFont(b.font);
        p.setPen(b.colour);
        for (const QString& line : b.lines) {
            p.drawText(QRectF(g.center.x() - w / 2, y, w, lineH), Qt::AlignHCenter | Qt::AlignVCenter, line);
            y += lineH;
        }
        // This matches the 2-point gap counted into h above, which keeps the text stack centred.
        y += 2;
    }
}

QStringList SunburstView::wrappedLines(const QString& text, const QFont& font, double width, int maxLines) {
    return Look::wrappedLines(text, font, width, maxLines);
}

void SunburstView::mouseMoveEvent(QMouseEvent* e) {
    const auto h = hitAt(e->position());
    // Hovering the centre or empty space clears the hover; the widget repaints because the white
    // outline depends on it.
    if (setHovered_) setHovered_(h && !h->centre ? h->node : nullptr);
    update();
}

void SunburstView::mouseReleaseEvent(QMouseEvent* e) {
    // Only a left-button release acts: on the hole it goes up, on a segment it asks to open that
    // node.
    if (e->button() != Qt::LeftButton) return;
    const auto h = hitAt(e->position());
    if (!h) return;
    if (h->centre) {
        if (onUp_) onUp_();
    } else if (onOpen_) {
        onOpen_(h->node);
    }
}

void SunburstView::leaveEvent(QEvent*) {
    // Leaving the widget clears the hover, so no segment stays outlined.
    if (setHovered_) setHovered_(nullptr);
    update();
}

// ================================================================ volume strip

namespace {

class StripBar : public QWidget {
  public:
    StripBar(const VolumeInfo& info, QWidget* parent) : QWidget(parent), info_(info) { setFixedHeight(8); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The parts are laid out left to right with a 2-point gap after each, matching the 4
        // points barWidths sets aside.
        const auto w = VolumeStrip::barWidths(info_, width());
        const QColor colours[] = {amber, Look::white(0.45), Look::white(0.12)};
        double x = 0;
        for (int i = 0; i < 3; ++i) {
            // A zero-width part draws nothing, but its gap still advances x.
            if (w[i] > 0)
                p.fillPath(Look::continuousRect(QRectF(x, 0, w[i], height()), height() / 2.0), colours[i]);
            x += w[i] + 2;
        }
    }

  private:
    VolumeInfo info_;
};

QWidget* legend(const QColor& colour, const QString& title, qint64 bytes, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    auto* dot = new QWidget(w);
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 4px;").arg(colour.name(QColor::HexArgb)));
    row->addWidget(dot, 0, Qt::AlignVCenter);
    QLabel* text = Look::label(title + u' ' + formatBytes(bytes), 11.5, QFont::Normal, 1.0, w);
    text->setFont(Look::font(11.5, QFont::Normal, true));
    row->addWidget(text, 0, Qt::AlignVCenter);
    // The accessible name is the label's full text, title and size together.
    w->setAccessibleName(text->text());
    return w;
}

} // namespace

std::array<double, 3> VolumeStrip::barWidths(const VolumeInfo& info, double width) {
    // The whole width holds the three parts and their two 2-point gaps.
    const double w = std::max(0.0, width - 4);
    // With no total, the whole width shows as free.
    if (info.total < 1) return {0, 0, w};
    // Files and hidden space get at least 2 points each so they stay visible, and free space is
    // clamped at zero when these minima exceed w. Example: width 304, total 500, visible 200, used
    // 350 gives w 300, files 120, hidden 90, free 90.
    const double files = std::max(w * double(info.visible) / double(info.total), 2.0);
    const double hidden =
        std::max(w * double(std::max<qint64>(info.used - info.visible, 0)) / double(info.total), 2.0);
    return {files, hidden, std::max(0.0, w - files - hidden)};
}

QString VolumeStrip::purgeableNote(const VolumeInfo& info) {
    // An empty text means nothing is purgeable, and the constructor then adds no note label.
    if (info.purgeable < 1) return {};
    return QStringLiteral("ещё ") + formatBytes(info.purgeable) +
           QStringLiteral(" macOS освободит сама при нехватке места");
}

VolumeStrip::VolumeStrip(const VolumeInfo& info, QWidget* parent) : GlassCard(14, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    column->addWidget(new StripBar(info, this));
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(legend(amber, QStringLiteral("Файлы"), info.visible, this));
    QWidget* hidden = legend(Look::white(0.45), QStringLiteral("Скрыто"),
                             std::max<qint64>(info.used - info.visible, 0), this);
    hidden->setToolTip(
        QStringLiteral("Системные тома, файл подкачки, снимки Time Machine, файлы других пользователей и "
                       "папки, закрытые без «Полного доступа к диску»"));
    row->addWidget(hidden);
    row->addWidget(legend(Look::white(0.12), QStringLiteral("Свободно"), info.total - info.used, this));
    if (const QString note = purgeableNote(info); !note.isEmpty())
        row->addWidget(Look::label(note, 11, QFont::Normal, 0.6, this));
    row->addStretch(1);
    column->addLayout(row);
}

// ================================================================ child row

ChildRow::ChildRow(FileNodePtr node, bool highlighted, QWidget* parent)
    : QWidget(parent), node_(std::move(node)), highlighted_(highlighted) {
    setFont(Look::font(13));
    setFixedHeight(46);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(node_->name);
    setAttribute(Qt::WA_Hover);
}

void ChildRow::setHighlighted(bool on) {
    if (on == highlighted_) return;
    highlighted_ = on;
    update();
}

double ChildRow::shareWidth(const FileNode& node, double width) {
    // At least 3 points, so even a tiny share shows a sliver on the track.
    return std::max(width * node.share(), 3.0);
}

void ChildRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (highlighted_) p.fillRect(rect(), Look::white(0.1));
    const QRectF content = QRectF(rect()).adjusted(14, 7, -14, -7);
    const QString symbol = node_->isAggregate   ? QStringLiteral("ellipsis.circle")
                           : node_->isDirectory ? QStringLiteral("folder.fill")
                                                : QStringLiteral("doc.fill");
    const QColor tint = node_->isDirectory ? amber : Look::white(0.6);
    const QFontMetricsF fm(font());
    const double lineH = fm.height();
    // The icon is centred on the first text line's height, not on the whole row.
    Symbols::paint(p, QRectF(content.left(), content.top() + (lineH - 15) / 2, 15, 15), symbol, tint);
    const QFont sizeFont = Look::font(13, QFont::Normal, true);
    const QString sizeText = formatBytes(node_->size);
    const double sizeW = QFontMetricsF(sizeFont).horizontalAdvance(sizeText);
    const double nameX = content.left() + 22;
    // The name gets what the right-aligned size text leaves, less an 8-point gap and clamped at
    // zero; it is elided in the middle.
    const double nameW = std::max(0.0, content.right() - sizeW - 8 - nameX);
    p.setFont(font());
    p.setPen(Qt::white);
    p.drawText(QRectF(nameX, content.top(), nameW, lineH), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(oneLine(node_->name), Qt::ElideMiddle, nameW));
    p.setFont(sizeFont);
    p.setPen(Look::white(0.75));
    p.drawText(QRectF(content.right() - sizeW, content.top(), sizeW, lineH),
               Qt::AlignRight | Qt::AlignVCenter, sizeText);
    const QRectF track(content.left(), content.top() + lineH + 4, content.width(), 4);
    p.fillPath(Look::continuousRect(track, 2), Look::white(0.12));
    const QRectF bar(track.left(), track.top(), shareWidth(*node_, track.width()), 4);
    p.fillPath(Look::continuousRect(bar, 2), node_->isAggregate ? Look::white(0.35) : amber);
    // The focus ring is drawn only for focus that came by Tab or Backtab, as focusInEvent records.
    if (hasFocus() && keyboardFocus_) {
        p.setPen(QPen(Look::accent(), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

void ChildRow::enterEvent(QEnterEvent*) {
    if (onHover) onHover();
}

void ChildRow::focusInEvent(QFocusEvent* e) {
    // Focus from a mouse click leaves keyboardFocus_ false, so no ring is drawn for it.
    keyboardFocus_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
    QWidget::focusInEvent(e);
    // Gaining focus also calls onHover, as the mouse entering the row does.
    if (onHover) onHover();
}

void ChildRow::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && onOpen) onOpen();
}

void ChildRow::contextMenuEvent(QContextMenuEvent* e) {
    if (onMenu) onMenu(e->globalPos());
}

void ChildRow::keyPressEvent(QKeyEvent* e) {
    // Return and Enter open the node; every other key goes to QWidget's default handling.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && onOpen) {
        onOpen();
        return;
    }
    QWidget::keyPressEvent(e);
}

// ================================================================ volume card

VolumeCard::VolumeCard(const MountedDisk& disk, QWidget* parent) : QAbstractButton(parent), disk_(disk) {
    setText(disk.name);
    setAccessibleName(disk.name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void VolumeCard::focusInEvent(QFocusEvent* e) {
    keyboardFocus_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(e);
}

QString VolumeCard::symbol() const {
    // Only the "/" mount gets the internal-drive symbol; every other path gets the external one.
    return disk_.url == QLatin1String("/") ? QStringLiteral("internaldrive")
                                           : QStringLiteral("externaldrive");
}

QString VolumeCard::freeLine() const {
    return QStringLiteral("свободно ") + formatBytes(disk_.free) + QStringLiteral(" из ") +
           formatBytes(disk_.total);
}

QSize VolumeCard::sizeHint() const {
    const double nameW = QFontMetricsF(Look::font(12.5, QFont::DemiBold)).horizontalAdvance(disk_.name);
    const double lineW = QFontMetricsF(Look::font(10.5)).horizontalAdvance(freeLine());
    // Width is the 12-point margin, the 18-point icon and a 10-point gap, then the widest of the
    // 180-point bar, the name and the free line, and a 12-point margin; height is a fixed 57.
    return {int(12 + 18 + 10 + std::max({180.0, nameW, lineW}) + 12), 8 + 17 + 3 + 4 + 3 + 14 + 8};
}

void VolumeCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    GlassCard::paintBackground(p, r, 12);
    // The hover tint lies between the background and the outline, so the outline stays on top.
    if (underMouse()) p.fillPath(Look::continuousRect(r, 12), Look::white(0.05));
    GlassCard::paintOutline(p, r, 12);
    if (hasFocus() && keyboardFocus_) {
        p.setPen(QPen(Look::accent(), 1.5));
        p.drawPath(Look::continuousRect(r.adjusted(1, 1, -1, -1), 11));
    }
    Symbols::paint(p, QRectF(12, (height() - 18) / 2.0, 18, 18), symbol(), Qt::white);
    const double x = 12 + 18 + 10;
    double y = 8;
    const QFont nameFont = Look::font(12.5, QFont::DemiBold);
    p.setFont(nameFont);
    p.setPen(Qt::white);
    const double nameH = QFontMetricsF(nameFont).height();
    p.drawText(QRectF(x, y, width() - x - 12, nameH), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(nameFont).elidedText(oneLine(disk_.name), Qt::ElideRight, width() - x - 12));
    y += nameH + 3;
    const QRectF track(x, y, 180, 4);
    p.fillPath(Look::continuousRect(track, 2), Look::white(0.18));
    // As the sidebar and the scanned volume's strip share it out: the superuser's reserve is no file.
    const double used = disk_.usedShare();
    // The share is clamped, so the white fill never runs past the 180-point track.
    p.fillPath(Look::continuousRect(QRectF(x, y, 180 * std::clamp(used, 0.0, 1.0), 4), 2), Qt::white);
    y += 4 + 3;
    const QFont lineFont = Look::font(10.5);
    p.setFont(lineFont);
    p.setPen(Look::white(0.7));
    p.drawText(QRectF(x, y, width() - x - 12, QFontMetricsF(lineFont).height()),
               Qt::AlignLeft | Qt::AlignVCenter, freeLine());
}
