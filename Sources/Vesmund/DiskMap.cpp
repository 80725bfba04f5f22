#include "DiskMap.h"

#include "Checklist.h"
#include "Platform/SystemPaths.h"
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
constexpr int kRowBatch = 60;

bool isInside(const QString& path, const QString& folder) {
    return path.startsWith(folder + u'/');
}

// Whether `node` is `ancestor` or lies below it in the tree as it hangs now.
bool isWithin(const FileNode* node, const FileNode* ancestor) {
    FileNodePtr hold;
    while (node) {
        if (node == ancestor) return true;
        hold = node->parentNode();
        node = hold.get();
    }
    return false;
}

// A pill holding one symbol (the pill look draws text only).
class SymbolPill : public QPushButton {
  public:
    SymbolPill(const QString& symbol, QWidget* parent) : QPushButton(parent), symbol_(symbol) {}
    QSize sizeHint() const override { return {44, QPushButton::sizeHint().height()}; }

  protected:
    void paintEvent(QPaintEvent* e) override {
        QPushButton::paintEvent(e);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isEnabled() ? 1.0 : 0.45);
        Symbols::paint(p, QRectF((width() - 14) / 2.0, (height() - 14) / 2.0, 14, 14), symbol_, Qt::white);
    }

  private:
    QString symbol_;
};

QPushButton* symbolPill(const QString& symbol, const QString& purpose, QWidget* parent) {
    QPushButton* b = new SymbolPill(symbol, parent);
    b->setStyle(PillButtonStyle::shared(false));
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setAccessibleName(purpose);
    b->setToolTip(purpose);
    return b;
}

} // namespace

// ================================================================ model

DiskMapModel::DiskMapModel(QObject* parent)
    : QObject(parent), poller_(new ProgressPoller(this)),
      scanner_(
          [](const QString& url, qint64 min, ScanProgress& p) { return DiskScanner::scan(url, min, p); }),
      volumeQuery_([](const QString& url, qint64 visible) { return VolumeInfo::make(url, visible); }) {}

DiskMapModel::~DiskMapModel() {
    // A scan still running has no one left to report to.
    if (progress_) progress_->cancel();
}

qint64 DiskMapModel::collectedSize() const {
    qint64 total = 0;
    for (const FileNodePtr& n : collected_)
        total += n->size;
    return total;
}

void DiskMapModel::setCurrent(const FileNodePtr& node) {
    if (node == current_) return;
    current_ = node;
    emit currentChanged();
}

void DiskMapModel::setHovered(const FileNodePtr& node) {
    if (node == hovered_) return;
    hovered_ = node;
    emit hoveredChanged();
}

void DiskMapModel::setCollected(const QList<FileNodePtr>& nodes) {
    if (nodes == collected_) return;
    collected_ = nodes;
    emit collectedChanged();
}

void DiskMapModel::uncollect(const FileNode* node) {
    QList<FileNodePtr> rest = collected_;
    rest.removeIf([node](const FileNodePtr& n) { return n.get() == node; });
    setCollected(rest);
}

void DiskMapModel::scan(const QString& url) {
    const bool hadMap = root_ || current_ || hovered_;
    scanning_ = true;
    root_.reset();
    current_.reset();
    hovered_.reset();
    emit scanningChanged();
    if (hadMap) {
        emit rootChanged();
        emit currentChanged();
        emit hoveredChanged();
    }
    startScan<FileNodePtr>(
        this, progress_, poller_,
        [this](const ScanProgress& p) {
            files_ = p.files();
            bytes_ = p.bytes();
            emit progressChanged();
        },
        [scanner = scanner_, url](ScanProgress& p) { return scanner(url, minFileNodeSize, p); },
        [this, url](FileNodePtr tree) {
            scanning_ = false;
            root_ = tree;
            current_ = tree;
            collected_.clear();
            volume_ = tree ? volumeQuery_(url, tree->size) : std::nullopt;
            emit scanningChanged();
            emit rootChanged();
            emit currentChanged();
            emit collectedChanged();
            emit volumeChanged();
        });
}

void DiskMapModel::cancel() {
    stopScan(progress_, poller_);
    if (!scanning_) return;
    scanning_ = false;
    emit scanningChanged();
}

void DiskMapModel::open(const FileNodePtr& node) {
    if (!node || !node->isDirectory || node->children.empty()) return;
    setCurrent(node);
    setHovered(nullptr);
}

void DiskMapModel::up() {
    if (!current_) return;
    if (FileNodePtr p = current_->parentNode()) setCurrent(p);
}

bool DiskMapModel::mayCollect(const FileNode& node) {
    return !node.isAggregate && !isProtectedPath(node.url, Platform::homePath());
}

void DiskMapModel::collect(const FileNodePtr& node) {
    if (!node || !mayCollect(*node)) return;
    for (const FileNodePtr& n : collected_)
        if (n == node || isInside(node->url, n->url)) return;
    QList<FileNodePtr> next = collected_;
    next.removeIf([&](const FileNodePtr& n) { return isInside(n->url, node->url); });
    next.append(node);
    setCollected(next);
}

void DiskMapModel::pruneMoved(const QList<FileNodePtr>& moved) {
    FileNodePtr fallback; // where the map goes when the node in view left with a removed folder
    for (const FileNodePtr& node : moved) {
        const FileNodePtr parent = node->parentNode();
        if (current_ && isWithin(current_.get(), node.get())) fallback = parent;
        node->removeFromTree();
    }
    // What was inside a removed folder left the disk with it: out of the basket and the hover too.
    QList<FileNodePtr> rest = collected_;
    rest.removeIf([&](const FileNodePtr& n) {
        for (const FileNodePtr& m : moved)
            if (n == m || isInside(n->url, m->url) || isWithin(n.get(), m.get())) return true;
        return false;
    });
    bool hoverGone = false;
    if (hovered_)
        for (const FileNodePtr& m : moved)
            hoverGone |= isWithin(hovered_.get(), m.get());
    if (hoverGone) setHovered(nullptr);
    if (fallback) setCurrent(fallback);
    setCollected(rest);
    emit treeChanged();
}

bool DiskMapModel::trash(const FileNodePtr& node, std::function<void(const std::optional<QString>&)> done) {
    if (!node || trashing_) return false;
    trashing_ = node;
    emit trashingChanged();
    // Measured and moved off the main thread: a big folder must not freeze the window.
    moveToTrash({node->url}, SafetyOperation::diskMap, {}, this,
                [this, node, done = std::move(done)](const Trash::Result& r) {
                    trashing_.reset();
                    emit trashingChanged();
                    if (r.moved.isEmpty()) {
                        if (done)
                            done(r.errors.isEmpty() ? QStringLiteral("Не удалось переместить")
                                                    : r.errors.first());
                        return;
                    }
                    pruneMoved({node});
                    VesmundNotifier::postDiskChanged();
                    if (done) done(std::nullopt);
                });
    return true;
}

bool DiskMapModel::trashCollected(std::function<void(const std::optional<QString>&)> done) {
    if (movingCollected_) return false;
    QStringList urls;
    for (const FileNodePtr& n : collected_)
        urls << n->url;
    movingCollected_ = true;
    emit trashingChanged();
    moveToTrash(
        urls, SafetyOperation::diskMap, {}, this, [this, done = std::move(done)](const Trash::Result& r) {
            movingCollected_ = false;
            const QSet<QString> moved(r.moved.begin(), r.moved.end());
            QList<FileNodePtr> gone;
            for (const FileNodePtr& n : collected_)
                if (moved.contains(n->url)) gone << n;
            hovered_.reset();
            emit hoveredChanged();
            pruneMoved(gone);
            emit trashingChanged();
            VesmundNotifier::postDiskChanged();
            if (done)
                done(r.errors.isEmpty() ? std::nullopt : std::make_optional(r.errors.mid(0, 5).join(u'\n')));
        });
    return true;
}

// ================================================================ ring map

SunburstView::SunburstView(FileNodePtr root, std::function<FileNodePtr()> hovered,
                           std::function<void(const FileNodePtr&)> setHovered,
                           std::function<void(const FileNodePtr&)> onOpen, std::function<void()> onUp,
                           int maxDepth, double minSpan, QWidget* parent)
    : QWidget(parent), root_(std::move(root)), hovered_(std::move(hovered)),
      setHovered_(std::move(setHovered)), onOpen_(std::move(onOpen)), onUp_(std::move(onUp)),
      maxDepth_(maxDepth), minSpan_(minSpan) {
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Карта диска"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumWidth(420);
}

QList<SunburstView::Segment> SunburstView::layout(const FileNodePtr& root, int maxDepth, double minSpan) {
    QList<Segment> out;
    struct Walk {
        const int maxDepth;
        const double minSpan;
        QList<Segment>& out;
        void operator()(const FileNode& node, int depth, double start, double end,
                        std::optional<double> hue) {
            if (depth > maxDepth || node.size < 1) return;
            double cursor = start;
            for (size_t i = 0; i < node.children.size(); ++i) {
                const FileNodePtr& child = node.children[i];
                const double span = (end - start) * double(child->size) / double(node.size);
                if (span < minSpan) {
                    cursor += span;
                    continue;
                }
                double h = hue ? double(i % 5) * 0.012 + *hue : double(i) * 0.618034;
                h -= std::floor(h);
                out.append({child, depth, cursor, cursor + std::min(span, kMaxDrawnSpan), h});
                if (child->isDirectory) (*this)(*child, depth + 1, cursor, cursor + span, h);
                cursor += span;
            }
        }
    } walk{maxDepth, minSpan, out};
    if (root) walk(*root, 1, 0, kTwoPi, std::nullopt);
    return out;
}

SunburstView::Geometry SunburstView::geometry(const QSizeF& size, int maxDepth) {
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
    if (d < g.inner) return Hit{true, nullptr};
    if (g.ring <= 0) return std::nullopt;
    const int ringIndex = int((d - g.inner) / g.ring) + 1;
    if (ringIndex > maxDepth) return std::nullopt;
    double a = std::atan2(dy, dx) + kTwoPi / 4;
    if (a < 0) a += kTwoPi;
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
    const double sat = std::max(0.62 - 0.09 * (s.depth - 1), 0.25);
    const double bri = std::min(0.8 + 0.05 * (s.depth - 1), 0.97);
    return QColor::fromHsvF(float(s.hue), float(sat), float(bri));
}

QPainterPath SunburstView::path(const Segment& s, const Geometry& g) {
    const double r0 = g.inner + g.ring * (s.depth - 1);
    const double r1 = r0 + g.ring - 1.5;
    // Qt's angles run counter-clockwise from 3 o'clock in degrees; ours clockwise from 12 o'clock.
    const double a0 = 90.0 - s.start * 180.0 / M_PI;
    const double sweep = (s.end - s.start) * 180.0 / M_PI;
    const QRectF outer(g.center.x() - r1, g.center.y() - r1, 2 * r1, 2 * r1);
    const QRectF inner(g.center.x() - r0, g.center.y() - r0, 2 * r0, 2 * r0);
    QPainterPath p;
    p.arcMoveTo(outer, a0);
    p.arcTo(outer, a0, -sweep);
    QPainterPath back;
    back.arcMoveTo(inner, a0 - sweep);
    p.lineTo(back.currentPosition());
    p.arcTo(inner, a0 - sweep, sweep);
    p.closeSubpath();
    return p;
}

std::optional<SunburstView::Hit> SunburstView::hitAt(const QPointF& p) const {
    return hit(p, geometry(size(), maxDepth_), layout(root_, maxDepth_, minSpan_), maxDepth_);
}

void SunburstView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Geometry g = geometry(size(), maxDepth_);
    const FileNodePtr hovered = hovered_ ? hovered_() : nullptr;
    for (const Segment& s : layout(root_, maxDepth_, minSpan_)) {
        const QPainterPath path = SunburstView::path(s, g);
        p.fillPath(path, fill(s));
        if (hovered && s.node == hovered) p.strokePath(path, QPen(Qt::white, 2));
    }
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
    const bool hint = !hovered && root_->parentNode();
    struct Block {
        QStringList lines;
        QFont font;
        QColor colour;
    };
    QList<Block> blocks{{wrappedLines(target->name, Look::font(13, QFont::DemiBold), w, 2),
                         Look::font(13, QFont::DemiBold), Qt::white},
                        {wrappedLines(formatBytes(target->size), Look::font(15, QFont::Normal, true), w, 0),
                         Look::font(15, QFont::Normal, true), Qt::white}};
    if (hint)
        blocks.append({wrappedLines(QStringLiteral("нажмите — наверх"), Look::font(10), w, 0), Look::font(10),
                       Look::white(0.6)});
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
        y += 2;
    }
}

QStringList SunburstView::wrappedLines(const QString& text, const QFont& font, double width, int maxLines) {
    return Look::wrappedLines(text, font, width, maxLines);
}

void SunburstView::mouseMoveEvent(QMouseEvent* e) {
    const auto h = hitAt(e->position());
    if (setHovered_) setHovered_(h && !h->centre ? h->node : nullptr);
    update();
}

void SunburstView::mouseReleaseEvent(QMouseEvent* e) {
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
        const auto w = VolumeStrip::barWidths(info_, width());
        const QColor colours[] = {amber, Look::white(0.45), Look::white(0.12)};
        double x = 0;
        for (int i = 0; i < 3; ++i) {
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
    w->setAccessibleName(text->text());
    return w;
}

} // namespace

std::array<double, 3> VolumeStrip::barWidths(const VolumeInfo& info, double width) {
    // The whole width holds the three parts and their two 2-point gaps.
    const double w = std::max(0.0, width - 4);
    if (info.total < 1) return {0, 0, w};
    const double files = std::max(w * double(info.visible) / double(info.total), 2.0);
    const double hidden =
        std::max(w * double(std::max<qint64>(info.used - info.visible, 0)) / double(info.total), 2.0);
    return {files, hidden, std::max(0.0, w - files - hidden)};
}

QString VolumeStrip::purgeableNote(const VolumeInfo& info) {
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
    Symbols::paint(p, QRectF(content.left(), content.top() + (lineH - 15) / 2, 15, 15), symbol, tint);
    const QFont sizeFont = Look::font(13, QFont::Normal, true);
    const QString sizeText = formatBytes(node_->size);
    const double sizeW = QFontMetricsF(sizeFont).horizontalAdvance(sizeText);
    const double nameX = content.left() + 22;
    const double nameW = std::max(0.0, content.right() - sizeW - 8 - nameX);
    p.setFont(font());
    p.setPen(Qt::white);
    p.drawText(QRectF(nameX, content.top(), nameW, lineH), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(node_->name, Qt::ElideMiddle, nameW));
    p.setFont(sizeFont);
    p.setPen(Look::white(0.75));
    p.drawText(QRectF(content.right() - sizeW, content.top(), sizeW, lineH),
               Qt::AlignRight | Qt::AlignVCenter, sizeText);
    const QRectF track(content.left(), content.top() + lineH + 4, content.width(), 4);
    p.fillPath(Look::continuousRect(track, 2), Look::white(0.12));
    const QRectF bar(track.left(), track.top(), shareWidth(*node_, track.width()), 4);
    p.fillPath(Look::continuousRect(bar, 2), node_->isAggregate ? Look::white(0.35) : amber);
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
    keyboardFocus_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
    QWidget::focusInEvent(e);
    if (onHover) onHover();
}

void ChildRow::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && onOpen) onOpen();
}

void ChildRow::contextMenuEvent(QContextMenuEvent* e) {
    if (onMenu) onMenu(e->globalPos());
}

void ChildRow::keyPressEvent(QKeyEvent* e) {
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
    return {int(12 + 18 + 10 + std::max({180.0, nameW, lineW}) + 12), 8 + 17 + 3 + 4 + 3 + 14 + 8};
}

void VolumeCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    GlassCard::paintBackground(p, r, 12);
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
               QFontMetricsF(nameFont).elidedText(disk_.name, Qt::ElideRight, width() - x - 12));
    y += nameH + 3;
    const QRectF track(x, y, 180, 4);
    p.fillPath(Look::continuousRect(track, 2), Look::white(0.18));
    const double used = disk_.total > 0 ? double(disk_.total - disk_.free) / double(disk_.total) : 0;
    p.fillPath(Look::continuousRect(QRectF(x, y, 180 * std::clamp(used, 0.0, 1.0), 4), 2), Qt::white);
    y += 4 + 3;
    const QFont lineFont = Look::font(10.5);
    p.setFont(lineFont);
    p.setPen(Look::white(0.7));
    p.drawText(QRectF(x, y, width() - x - 12, QFontMetricsF(lineFont).height()),
               Qt::AlignLeft | Qt::AlignVCenter, freeLine());
}

// ================================================================ basket chip

namespace {

class Chip : public QWidget {
  public:
    Chip(const FileNodePtr& node, std::function<void()> remove, QWidget* parent) : QWidget(parent) {
        setAccessibleName(node->name);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(9, 5, 9, 5);
        row->setSpacing(4);
        row->addWidget(
            new SymbolView(node->isDirectory ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill"), 10,
                           Qt::white, this));
        QLabel* name = Look::label(node->name, 11.5, QFont::Normal, 1.0, this);
        row->addWidget(name);
        row->addWidget(Look::label(formatBytes(node->size), 11.5, QFont::Normal, 0.65, this));
        auto* x = new QToolButton(this);
        x->setIcon(Symbols::icon(QStringLiteral("xmark"), Qt::white));
        x->setIconSize(QSize(9, 9));
        x->setAutoRaise(true);
        x->setCursor(Qt::PointingHandCursor);
        x->setAccessibleName(QStringLiteral("Убрать из корзинки"));
        x->setToolTip(QStringLiteral("Убрать из корзинки"));
        x->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        connect(x, &QToolButton::clicked, this, std::move(remove));
        row->addWidget(x);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Look::continuousRect(QRectF(rect()), height() / 2.0), Look::white(0.14));
    }
};

// A breadcrumb: the node's name as a plain button, full white for the node in view.
class Crumb : public QAbstractButton {
  public:
    Crumb(const QString& name, bool isCurrent, QWidget* parent)
        : QAbstractButton(parent), current_(isCurrent) {
        setText(name);
        setAccessibleName(name);
        setFont(Look::font(14, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        return {std::min(220, fontMetrics().horizontalAdvance(text()) + 4), fontMetrics().height() + 4};
    }
    QSize minimumSizeHint() const override { return {std::min(60, sizeHint().width()), sizeHint().height()}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(current_ ? QColor(Qt::white) : Look::white(0.65));
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(text(), Qt::ElideMiddle, width()));
        if (hasFocus() && keyboardFocus_) {
            p.setPen(QPen(Look::accent(), 1));
            p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
    void focusInEvent(QFocusEvent* e) override {
        keyboardFocus_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(e);
    }

  private:
    bool current_;
    bool keyboardFocus_ = false;
};

} // namespace

// ================================================================ screen

DiskMapView::DiskMapView(DiskMapModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setAccessibleName(QStringLiteral("Карта диска"));
    stack_ = new QStackedLayout(this);
    scanningScene_ = new ScanningScene(
        Pane::map, QStringLiteral("Строю карту диска…"), model_->files(), model_->bytes(),
        [this] { model_->cancel(); }, true, this);
    stack_->addWidget(scanningScene_);

    connect(model_, &DiskMapModel::scanningChanged, this, &DiskMapView::updateScreen);
    connect(model_, &DiskMapModel::currentChanged, this, &DiskMapView::updateScreen);
    connect(model_, &DiskMapModel::rootChanged, this, &DiskMapView::updateScreen);
    connect(model_, &DiskMapModel::treeChanged, this, &DiskMapView::rebuildMap);
    connect(model_, &DiskMapModel::volumeChanged, this, &DiskMapView::rebuildMap);
    connect(model_, &DiskMapModel::collectedChanged, this, &DiskMapView::rebuildBasket);
    connect(model_, &DiskMapModel::trashingChanged, this, &DiskMapView::rebuildBasket);
    connect(model_, &DiskMapModel::hoveredChanged, this, &DiskMapView::updateHover);
    connect(model_, &DiskMapModel::progressChanged, this, [this] {
        scanningScene_->setProgress(QStringLiteral("Строю карту диска…"), model_->files(), model_->bytes());
    });
    updateScreen();
}

void DiskMapView::updateScreen() {
    if (model_->scanning()) {
        screen_ = Screen::scanning;
        scanningScene_->setProgress(QStringLiteral("Строю карту диска…"), model_->files(), model_->bytes());
        stack_->setCurrentWidget(scanningScene_);
        return;
    }
    if (model_->current()) {
        const bool wasMap = screen_ == Screen::map && mapPage_;
        screen_ = Screen::map;
        if (!wasMap || shown_ != model_->current()) rebuildMap();
        return;
    }
    screen_ = Screen::intro;
    // The volume list is taken afresh each time the introduction shows.
    QWidget* old = introPage_;
    introPage_ = buildIntro();
    stack_->addWidget(introPage_);
    stack_->setCurrentWidget(introPage_);
    if (old) {
        stack_->removeWidget(old);
        old->deleteLater();
    }
}

QWidget* DiskMapView::buildIntro() {
    auto* extra = new QWidget;
    auto* column = new QVBoxLayout(extra);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* pills = new QHBoxLayout;
    pills->setSpacing(8);
    QPushButton* home = pillButton(QStringLiteral("Домашняя папка"), false, extra);
    connect(home, &QPushButton::clicked, this, [this] { model_->scan(Platform::homePath()); });
    QPushButton* pick = pillButton(QStringLiteral("Выбрать папку…"), false, extra);
    connect(pick, &QPushButton::clicked, this, [this] {
        if (const auto folder = chooseFolder(this)) model_->scan(*folder);
    });
    pills->addWidget(home);
    pills->addWidget(pick);
    pills->addStretch(1);
    column->addLayout(pills);
    volumeCards_.clear();
    for (const MountedDisk& d : MountedDisk::all()) {
        auto* card = new VolumeCard(d, extra);
        connect(card, &QAbstractButton::clicked, this, [this, url = d.url] { model_->scan(url); });
        column->addWidget(card, 0, Qt::AlignLeft);
        volumeCards_ << card;
    }
    intro_ = new IntroScene(
        Pane::map, QStringLiteral("Наглядная карта: сразу видно, какие папки съедают место."),
        {{QStringLiteral("circle.circle"), QStringLiteral("Кольца — уровни папок"),
          QStringLiteral("Ширина сегмента — размер. Наведите, чтобы увидеть цифры")},
         {QStringLiteral("hand.tap"), QStringLiteral("Нажмите на сегмент"),
          QStringLiteral("Зайдёте внутрь. Нажмите в центр — подниметесь наверх")},
         {QStringLiteral("checkmark.shield"), QStringLiteral("Считает честно"),
          QStringLiteral("Без облачных файлов и двойного счёта")}},
        QStringLiteral("Весь диск"), [this] { model_->scan(QStringLiteral("/")); }, extra, this);
    return intro_;
}

QList<FileNodePtr> DiskMapView::breadcrumbChain() const {
    QList<FileNodePtr> chain;
    for (FileNodePtr n = model_->current(); n; n = n->parentNode())
        chain.prepend(n);
    return chain;
}

QWidget* DiskMapView::buildToolbar(const FileNodePtr& node) {
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    back_ = symbolPill(QStringLiteral("chevron.left"), QStringLiteral("Назад"), bar);
    back_->setEnabled(bool(node->parentNode()));
    connect(back_, &QPushButton::clicked, this, [this] { model_->up(); });
    row->addWidget(back_);

    auto* crumbs = new QHBoxLayout;
    crumbs->setSpacing(4);
    crumbs_.clear();
    const QList<FileNodePtr> chain = breadcrumbChain();
    for (int i = 0; i < chain.size(); ++i) {
        if (i > 0)
            crumbs->addWidget(new SymbolView(QStringLiteral("chevron.right"), 10, Look::white(0.5), bar));
        auto* crumb = new Crumb(chain[i]->name, chain[i] == model_->current(), bar);
        connect(crumb, &QAbstractButton::clicked, this, [this, n = chain[i]] { model_->setCurrent(n); });
        crumbs->addWidget(crumb);
        crumbs_ << crumb;
    }
    row->addLayout(crumbs);
    row->addStretch(1);
    QPushButton* other = pillButton(QStringLiteral("Другая папка…"), false, bar);
    connect(other, &QPushButton::clicked, this, [this] {
        if (const auto folder = chooseFolder(this)) model_->scan(*folder);
    });
    row->addWidget(other);
    QPushButton* rescan =
        symbolPill(QStringLiteral("arrow.clockwise"), QStringLiteral("Пересканировать"), bar);
    connect(rescan, &QPushButton::clicked, this, [this] {
        if (const FileNodePtr root = model_->root()) model_->scan(root->url);
    });
    row->addWidget(rescan);
    return bar;
}

void DiskMapView::rebuildMap() {
    const FileNodePtr node = model_->current();
    if (!node || model_->scanning()) return;
    shown_ = node;
    QWidget* old = mapPage_;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);
    column->addWidget(buildToolbar(node));
    if (const auto v = model_->volume()) column->addWidget(new VolumeStrip(*v, page));

    auto* mapRow = new QHBoxLayout;
    mapRow->setSpacing(20);
    auto* ring = new QVBoxLayout;
    ring->setSpacing(10);
    sunburst_ = new SunburstView(
        node, [this] { return model_->hovered(); }, [this](const FileNodePtr& n) { model_->setHovered(n); },
        [this](const FileNodePtr& n) { model_->open(n); }, [this] { model_->up(); }, 4, 0.006, page);
    ring->addWidget(sunburst_, 1);
    status_ = Look::label(QString(), 13, QFont::Normal, 0.8, page);
    status_->setFont(Look::font(13, QFont::Normal, true));
    status_->setAlignment(Qt::AlignHCenter);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->installEventFilter(this); // a new width may fit more (or less) of a long name
    ring->addWidget(status_);
    mapRow->addLayout(ring, 1);

    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 6, 0, 6);
    listLayout_->setSpacing(0);
    listLayout_->addStretch(1);
    scroll_ = Look::transparentScrollArea(list_);
    list_->setAutoFillBackground(false);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value >= scroll_->verticalScrollBar()->maximum() - 200) loadMoreRows();
    });
    GlassCard* card = glassCard(scroll_, 18);
    card->setFixedWidth(360);
    mapRow->addWidget(card);
    column->addLayout(mapRow, 1);

    basketHolder_ = new QVBoxLayout;
    basketHolder_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(basketHolder_);
    basketBar_ = nullptr;

    rows_.clear();
    mapPage_ = page;
    stack_->addWidget(page);
    stack_->setCurrentWidget(page);
    if (old) {
        stack_->removeWidget(old);
        old->deleteLater();
    }
    loadMoreRows();
    rebuildBasket();
    updateHover();
}

void DiskMapView::loadMoreRows() {
    if (!shown_ || !listLayout_) return;
    // Built as the list is scrolled to, a batch at a time.
    const size_t end = std::min(shown_->children.size(), size_t(rows_.size()) + kRowBatch);
    for (size_t i = size_t(rows_.size()); i < end; ++i) {
        const FileNodePtr child = shown_->children[i];
        auto* row = new ChildRow(child, child == model_->hovered(), list_);
        row->onHover = [this, child] { model_->setHovered(child); };
        row->onOpen = [this, child] { model_->open(child); };
        row->onMenu = [this, child](const QPoint& at) {
            QMenu* menu = menuFor(child, this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(at);
        };
        listLayout_->insertWidget(listLayout_->count() - 1, row);
        rows_ << row;
    }
}

void DiskMapView::updateHover() {
    if (sunburst_) sunburst_->update();
    for (ChildRow* r : rows_)
        r->setHighlighted(r->node() == model_->hovered());
    updateStatusLine();
}

void DiskMapView::updateStatusLine() {
    if (!status_ || !shown_) return;
    const QString full = hoverLine(shown_);
    status_->setAccessibleName(full);
    // One line that is centred: a long hovered name is shortened in its middle, so the figures after
    // it stay readable, instead of the line being cut at both ends.
    const QFontMetrics fm(status_->font());
    const FileNodePtr h = model_->hovered();
    QString shown = full;
    if (h && full.startsWith(h->name) && fm.horizontalAdvance(full) > status_->width()) {
        const QString rest = full.mid(h->name.size());
        const int room = std::max(0, status_->width() - fm.horizontalAdvance(rest) - 2);
        shown = fm.elidedText(h->name, Qt::ElideMiddle, room) + rest;
    }
    status_->setText(shown);
}

bool DiskMapView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == status_ && event->type() == QEvent::Resize) updateStatusLine();
    return QWidget::eventFilter(watched, event);
}

QString DiskMapView::hoverLine(const FileNodePtr& node) const {
    const QLocale locale;
    if (const FileNodePtr h = model_->hovered()) {
        const double share = node->size >= 1 ? double(h->size) / double(node->size) * 100.0 : 0.0;
        return h->name + QStringLiteral(" — ") + formatBytes(h->size) + QStringLiteral(" · ") +
               QString::asprintf("%.1f", share) + QStringLiteral("% · ") + locale.toString(h->fileCount) +
               QStringLiteral(" файлов");
    }
    return locale.toString(node->fileCount) + QStringLiteral(" файлов · ") + formatBytes(node->size);
}

QMenu* DiskMapView::menuFor(const FileNodePtr& node, QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* open = menu->addAction(QStringLiteral("Открыть"), this, [this, node] { model_->open(node); });
    open->setEnabled(node->isDirectory);
    QAction* reveal = menu->addAction(QStringLiteral("Показать в Finder"), this,
                                      [this, node] { revealInFileManager({node->url}, this); });
    reveal->setEnabled(!node->isAggregate);
    const bool allowed = DiskMapModel::mayCollect(*node);
    QAction* collect =
        menu->addAction(QStringLiteral("Положить в корзинку"), this, [this, node] { model_->collect(node); });
    collect->setEnabled(allowed);
    menu->addSeparator();
    QAction* trash =
        menu->addAction(QStringLiteral("Переместить в Корзину…"), this, [this, node] { askToTrash(node); });
    // Off while a single move is still under way.
    trash->setEnabled(allowed && !model_->trashing());
    return menu;
}

void DiskMapView::rebuildBasket() {
    if (!basketHolder_) return;
    if (basketBar_) {
        basketBar_->hide();
        basketHolder_->removeWidget(basketBar_);
        basketBar_->deleteLater();
        basketBar_ = nullptr;
    }
    chips_.clear();
    clearBasket_ = trashBasket_ = nullptr;
    if (model_->collected().isEmpty()) return;

    auto* bar = new GlassCard(18);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(12);
    auto* art = new ArtImage(QStringLiteral("collector"), false, bar);
    art->setFixedSize(46, 46);
    row->addWidget(art);

    auto* chipsBox = new QWidget;
    auto* chipsRow = new QHBoxLayout(chipsBox);
    chipsRow->setContentsMargins(0, 0, 0, 0);
    chipsRow->setSpacing(6);
    for (const FileNodePtr& n : model_->collected()) {
        auto* chip = new Chip(
            n, [this, raw = n.get()] { model_->uncollect(raw); }, chipsBox);
        chipsRow->addWidget(chip);
        chips_ << chip;
    }
    chipsRow->addStretch(1);
    QScrollArea* scroller = Look::transparentScrollArea(chipsBox);
    chipsBox->setAutoFillBackground(false);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setFixedHeight(chipsBox->sizeHint().height() + 2);
    row->addWidget(scroller, 1);

    auto* figures = new QVBoxLayout;
    figures->setSpacing(1);
    QLabel* total = Look::label(formatBytes(model_->collectedSize()), 18, QFont::Bold, 1.0, bar);
    total->setFont(Look::font(18, QFont::Bold, true));
    total->setAlignment(Qt::AlignRight);
    QLabel* caption = Look::label(QStringLiteral("в корзинке"), 11, QFont::Normal, 0.7, bar);
    caption->setAlignment(Qt::AlignRight);
    figures->addWidget(total);
    figures->addWidget(caption);
    row->addLayout(figures);
    clearBasket_ = pillButton(QStringLiteral("Очистить"), false, bar);
    connect(clearBasket_, &QPushButton::clicked, this, [this] { model_->setCollected({}); });
    row->addWidget(clearBasket_);
    trashBasket_ = pillButton(QStringLiteral("Удалить всё"), true, bar);
    trashBasket_->setEnabled(!model_->movingCollected()); // a second move waits for the first
    connect(trashBasket_, &QPushButton::clicked, this, &DiskMapView::askToTrashCollected);
    row->addWidget(trashBasket_);

    basketBar_ = bar;
    basketHolder_->addWidget(bar);
}

void DiskMapView::askToTrash(const FileNodePtr& node) {
    if (!node || trashBox_) return;
    pendingTrash_ = node;
    QMessageBox* box = plainMessageBox(this, QStringLiteral("Переместить в Корзину?"),
                                       QStringLiteral("Его можно будет вернуть из Корзины."));
    QPushButton* move = box->addButton(QString(), QMessageBox::DestructiveRole);
    // A name of a few hundred characters would stretch the dialog past the window: its middle goes.
    const QString name = QFontMetrics(move->font()).elidedText(node->name, Qt::ElideMiddle, 420);
    move->setText(QStringLiteral("Переместить «") + name + QStringLiteral("» · ") + formatBytes(node->size));
    move->setEnabled(!model_->trashing());
    box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, this, [this, box, move, node] {
        pendingTrash_.reset();
        if (box->clickedButton() != move) return;
        QPointer<DiskMapView> self(this);
        model_->trash(node, [self](const std::optional<QString>& error) {
            if (self) self->setError(error);
        });
    });
    trashBox_ = box;
    box->open();
}

void DiskMapView::askToTrashCollected() {
    if (model_->collected().isEmpty() || basketBox_ || model_->movingCollected()) return;
    confirmCollected_ = true;
    QMessageBox* box = plainMessageBox(this, QStringLiteral("Переместить содержимое корзинки в Корзину?"),
                                       QString::number(model_->collected().size()) +
                                           QStringLiteral(" объектов. Их можно будет вернуть из Корзины."));
    QPushButton* move = box->addButton(
        QStringLiteral("Переместить · ") + formatBytes(model_->collectedSize()), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box->setDefaultButton(move);
    connect(box, &QMessageBox::finished, this, [this, box, move] {
        confirmCollected_ = false;
        if (box->clickedButton() != move) return;
        QPointer<DiskMapView> self(this);
        model_->trashCollected([self](const std::optional<QString>& error) {
            if (self) self->setError(error);
        });
    });
    basketBox_ = box;
    box->open();
}

void DiskMapView::setError(const std::optional<QString>& error) {
    errorText_ = error;
    replaceAlert(errorBox_, this, QStringLiteral("Не получилось"), error, [this] { errorText_.reset(); });
}
