/*
 * Runs the disk map screen through one stacked layout with three scenes: the introduction with its
 * volume cards, the scan progress, and the map page. The map page holds a toolbar with
 * breadcrumbs, the sunburst ring with its status line, the child list and the basket strip. The
 * model's signals drive every rebuild: state, current and root changes go through updateScreen,
 * tree and volume changes rebuild the map, collection changes rebuild the basket, and hover
 * changes repaint the ring, the rows and the status line. dropMap clears every pointer into the
 * map page together, so later signals find nulls and return. Moves to the Trash first go through a
 * confirmation box and then through the model, and their errors come back through setError.
 */
#include "DiskMap.h"

#include "Checklist.h"
#include "Heap.h"
#include "Places.h"
#include "RelativeDate.h"
#include "ResultList.h"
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
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

namespace {

// Passed as the batch size of the child list's BatchColumn.
constexpr int kRowBatch = 60;

// A pill holding one symbol (the pill look draws text only).
class SymbolPill : public QPushButton {
  public:
    // The width is fixed at 44 and the height is the one the pill style asks for.
    SymbolPill(const QString& symbol, QWidget* parent) : QPushButton(parent), symbol_(symbol) {}
    QSize sizeHint() const override { return {44, QPushButton::sizeHint().height()}; }

  protected:
    // Draws the pill first and then a white 14×14 symbol centred on it. On a 44×28 pill, for
    // example, the symbol sits at (15, 7). A disabled pill draws it at 45% opacity.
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

// The button has no text, so `purpose` serves as both its accessible name and its tooltip.
// autoDefault is off so that the pill never becomes a default button that Enter would press.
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

// ================================================================ basket chip

namespace {

// One basket entry. It shows a folder or document symbol, the name, the size, and a button that
// runs `remove`.
class Chip : public QWidget {
  public:
    // A name wider than this is shortened in its middle: one chip never fills the strip alone.
    static constexpr int kNameWidth = 220;

    Chip(const FileNodePtr& node, std::function<void()> remove, QWidget* parent) : QWidget(parent) {
        setAccessibleName(node->name);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(9, 5, 9, 5);
        row->setSpacing(4);
        row->addWidget(
            new SymbolView(node->isDirectory ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill"), 10,
                           Qt::white, this));
        QLabel* name = Look::label(QString(), 11.5, QFont::Normal, 1.0, this);
        const QString whole = oneLine(node->name);
        name->setText(name->fontMetrics().elidedText(whole, Qt::ElideMiddle, kNameWidth));
        // The tooltip is added only when the name was actually shortened to kNameWidth.
        if (name->text() != whole) name->setToolTip(whole);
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
        // The chip is the connection's context, so `remove` can no longer run once the chip has
        // been deleted.
        connect(x, &QToolButton::clicked, this, std::move(remove));
        row->addWidget(x);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The radius is half the height, which gives round ends at any chip height.
        p.fillPath(Look::continuousRect(QRectF(rect()), height() / 2.0), Look::white(0.14));
    }
};

// The basket's strip has no scroll bars: an ordinary mouse wheel, which turns only up and down, moves
// it sideways, or the chips beyond its width could not be reached.
class SidewaysWheel : public QObject {
  public:
    // Parented to the area, so the filter lives exactly as long as the area does.
    explicit SidewaysWheel(QScrollArea* area) : QObject(area), area_(area) {
        area->viewport()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::Wheel) return false;
        const auto* w = static_cast<QWheelEvent*>(e);
        // When the horizontal movement is as large as the vertical one or larger, the event passes
        // through unchanged.
        if (std::abs(w->angleDelta().y()) <= std::abs(w->angleDelta().x())) return false; // sideways already
        // Copies the event with x and y swapped in both deltas. An angle delta of (0, −120), for
        // example, becomes (−120, 0). The copy goes to the horizontal bar, which scrolls even
        // while hidden. Returning true swallows the original event.
        QWheelEvent sideways(w->position(), w->globalPosition(), w->pixelDelta().transposed(),
                             w->angleDelta().transposed(), w->buttons(), w->modifiers(), w->phase(),
                             w->inverted());
        QCoreApplication::sendEvent(area_->horizontalScrollBar(), &sideways);
        return true;
    }

  private:
    QScrollArea* area_;
};

// A breadcrumb: the node's name as a plain button, full white for the node in view.
class Crumb : public QAbstractButton {
  public:
    // The breadcrumb's accessible name keeps the raw name, while the shown text goes through
    // oneLine.
    Crumb(const QString& name, bool isCurrent, QWidget* parent)
        : QAbstractButton(parent), current_(isCurrent) {
        setText(oneLine(name));
        setAccessibleName(name);
        setFont(Look::font(14, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // The text width plus 4, capped at 220. Its minimum is the smaller of 60 and that width, so a
    // 300 px name asks for 220 and can shrink to 60. paintEvent then shortens it in the middle.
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
        // The focus frame is drawn only when focus arrived by Tab or Backtab, so a mouse click on
        // a crumb leaves no frame.
        keyboardFocus_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(e);
    }

  private:
    bool current_;
    bool keyboardFocus_ = false;
};

// The breadcrumbs, laid out by hand: where the whole chain does not fit the room the toolbar leaves,
// the first crumb stays, "…" stands for the middle, and as many of the last crumbs as fit follow (the
// current one always, shortened if need be). A deep drill-down thus never widens the window.
class CrumbBar : public QWidget {
  public:
    // The "…" label and its chevron are made once. They stay hidden until place collapses the
    // chain.
    explicit CrumbBar(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        gap_ = Look::label(QStringLiteral("…"), 14, QFont::Medium, 0.65, this);
        gapChevron_ = chevron();
    }
    void add(Crumb* crumb) {
        crumb->setParent(this);
        // A chevron is added before every crumb but the first, so chevrons_[i − 1] always precedes
        // crumbs_[i].
        if (!crumbs_.isEmpty()) chevrons_ << chevron();
        crumbs_ << crumb;
        updateGeometry();
    }
    QSize sizeHint() const override {
        int w = 0, h = 0;
        for (int i = 0; i < crumbs_.size(); ++i) {
            // Between neighbouring crumbs the hint counts one link, meaning spacing, chevron and
            // spacing. With crumbs of 80, 100 and 120 and a 10 px chevron, the hint is 80 + 18 +
            // 100 + 18 + 120 = 336.
            w += crumbs_[i]->sizeHint().width() + (i > 0 ? kSpacing + chevronWidth() + kSpacing : 0);
            h = std::max(h, crumbs_[i]->sizeHint().height());
        }
        return {w, h};
    }
    QSize minimumSizeHint() const override {
        if (crumbs_.isEmpty()) return {0, 0};
        // Only the last crumb's minimum counts, so the bar can narrow down to the current crumb
        // alone.
        return {crumbs_.last()->minimumSizeHint().width(), sizeHint().height()};
    }

  protected:
    void resizeEvent(QResizeEvent*) override { place(); }

  private:
    static constexpr int kSpacing = 4;
    QList<Crumb*> crumbs_;
    QList<SymbolView*> chevrons_; // before crumbs 1…
    QLabel* gap_;
    SymbolView* gapChevron_;

    SymbolView* chevron() {
        return new SymbolView(QStringLiteral("chevron.right"), 10, Look::white(0.5), this);
    }
    int chevronWidth() const { return gapChevron_->sizeHint().width(); }

    void place() {
        // Everything is hidden first, and put shows only the pieces that are placed this time.
        for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            w->hide();
        const int n = int(crumbs_.size());
        if (n == 0) return;
        const int link = kSpacing + chevronWidth() + kSpacing;
        const auto want = [&](int i) { return crumbs_[i]->sizeHint().width(); };
        // Crumbs shown: all when they fit; else the first, the gap and the longest tail that fits.
        int first = 1; // index of the first crumb of the tail
        bool gap = false;
        int total = sizeHint().width();
        if (total > width() && n > 1) {
            gap = true;
            // The head is made of the first crumb, a link, "…" and a link.
            const int head = want(0) + link + gap_->sizeHint().width() + link;
            int tail = want(n - 1);
            first = n - 1;
            // The tail grows leftwards while the next crumb still fits, and never takes crumb 0,
            // which already belongs to the head. For example, with width 300, crumbs of 80, 60, 70
            // and 90, a link of 18 and a 12 px "…": the head is 128 and the tail is 90. Adding
            // crumb 2 would make 306, so first stays 3 and the total is 218.
            while (first > 1 && head + tail + link + want(first - 1) <= width()) {
                --first;
                tail += link + want(first);
            }
            total = head + tail;
        }
        // When even the head plus the last crumb overflow, the first crumb and its chevron are
        // left out, and the row starts at "…".
        const bool showHead = !gap || total <= width();
        int x = 0;
        const int h = height();
        const auto put = [&](QWidget* w, int width) {
            const int wh = std::min(h, w->sizeHint().height());
            w->setGeometry(x, (h - wh) / 2, width, wh);
            w->show();
            x += width;
        };
        const auto putChevron = [&](SymbolView* c) {
            x += kSpacing;
            put(c, chevronWidth());
            x += kSpacing;
        };
        if (!gap) {
            for (int i = 0; i < n; ++i) {
                if (i > 0) putChevron(chevrons_[i - 1]);
                // The last crumb gets whatever width is left, clamped between 0 and its hint.
                // Crumb::paintEvent shortens its text to that width.
                put(crumbs_[i], i == n - 1 ? std::max(0, std::min(want(i), width() - x)) : want(i));
            }
            return;
        }
        if (showHead) {
            put(crumbs_[0], want(0));
            putChevron(chevrons_[0]);
        }
        put(gap_, gap_->sizeHint().width());
        for (int i = first; i < n; ++i) {
            // The first crumb of the tail follows the gap's own chevron. The chevrons of the
            // skipped middle crumbs stay hidden.
            putChevron(i == first ? gapChevron_ : chevrons_[i - 1]);
            put(crumbs_[i], i == n - 1 ? std::max(0, std::min(want(i), width() - x)) : want(i));
        }
    }
};

} // namespace

// ================================================================ screen

DiskMapView::DiskMapView(DiskMapModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    // The scanning scene is built once and stays in the stack. Its cancel action stops the model's
    // scan.
    setAccessibleName(QStringLiteral("Карта диска"));
    stack_ = new QStackedLayout(this);
    scanningScene_ = new ScanningScene(
        Pane::map, QStringLiteral("Строю карту диска…"), model_->files(), model_->bytes(),
        [this] { model_->cancel(); }, true, this);
    stack_->addWidget(scanningScene_);

    connect(model_, &DiskMapModel::stateChanged, this, &DiskMapView::updateScreen);
    connect(model_, &DiskMapModel::currentChanged, this, &DiskMapView::updateScreen);
    connect(model_, &DiskMapModel::rootChanged, this, &DiskMapView::updateScreen);
    connect(model_, &DiskMapModel::treeChanged, this, &DiskMapView::rebuildMap);
    connect(model_, &DiskMapModel::volumeChanged, this, &DiskMapView::rebuildMap);
    connect(model_, &DiskMapModel::collectedChanged, this, &DiskMapView::rebuildBasket);
    connect(model_, &DiskMapModel::hoveredChanged, this, &DiskMapView::updateHover);
    connect(model_, &DiskMapModel::progressChanged, this, [this] {
        scanningScene_->setProgress(QStringLiteral("Строю карту диска…"), model_->files(), model_->bytes());
    });
    updateScreen();
    // An error the model kept for its screen is shown as soon as the view exists.
    if (const auto untold = model_->untold().take()) setError(*untold);
}

// The scenes are chosen in a fixed order of priority: a running scan first, then the map when a
// current node exists, and the introduction otherwise.
void DiskMapView::updateScreen() {
    if (model_->scanning()) {
        screen_ = Screen::scanning;
        scanningScene_->setProgress(QStringLiteral("Строю карту диска…"), model_->files(), model_->bytes());
        stack_->setCurrentWidget(scanningScene_);
        // The old map is dropped as soon as a scan starts, so its memory is not held during the
        // scan.
        dropMap();
        return;
    }
    if (model_->current()) {
        const bool wasMap = screen_ == Screen::map && mapPage_;
        screen_ = Screen::map;
        // The map is rebuilt only when it was not already showing or when the current node has
        // changed.
        if (!wasMap || shown_ != model_->current()) rebuildMap();
        return;
    }
    screen_ = Screen::intro;
    dropMap();
    // The volume list is taken afresh each time the introduction shows.
    QWidget* old = introPage_;
    introPage_ = buildIntro();
    replaceScene(stack_, old, introPage_);
}

// The introduction's extra column holds the home and folder pills plus one card per mounted disk.
// volumeCards_ is refilled to match. Cancelling chooseFolder starts no scan.
QWidget* DiskMapView::buildIntro() {
    auto* extra = new QWidget;
    auto* column = new QVBoxLayout(extra);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* pills = new QHBoxLayout;
    pills->setSpacing(8);
    QPushButton* home = pillButton(QStringLiteral("Домашняя папка"), false, extra);
    connect(home, &QPushButton::clicked, this, [this] { model_->scan(homePath()); });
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

// Walks up the parents from the current node and prepends each one, so the root comes first and
// the current node last. The result is empty when there is no current node.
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
    // Back is enabled only when the shown node has a parent.
    back_->setEnabled(bool(node->parentNode()));
    connect(back_, &QPushButton::clicked, this, [this] { model_->up(); });
    row->addWidget(back_);

    auto* crumbs = new CrumbBar(bar);
    crumbs_.clear();
    const QList<FileNodePtr> chain = breadcrumbChain();
    for (int i = 0; i < chain.size(); ++i) {
        auto* crumb = new Crumb(chain[i]->name, chain[i] == model_->current(), bar);
        // Each crumb captures its own node, so a click jumps straight to that level.
        connect(crumb, &QAbstractButton::clicked, this, [this, n = chain[i]] { model_->setCurrent(n); });
        crumbs->add(crumb);
        crumbs_ << crumb;
    }
    row->addWidget(crumbs, 1);
    QPushButton* other = pillButton(QStringLiteral("Другая папка…"), false, bar);
    connect(other, &QPushButton::clicked, this, [this] {
        if (const auto folder = chooseFolder(this)) model_->scan(*folder);
    });
    row->addWidget(other);
    QPushButton* rescan =
        symbolPill(QStringLiteral("arrow.clockwise"), QStringLiteral("Пересканировать"), bar);
    connect(rescan, &QPushButton::clicked, this, [this] {
        // Rescanning scans the root's address again, and does nothing when there is no root.
        if (const FileNodePtr root = model_->root()) model_->scan(root->url);
    });
    row->addWidget(rescan);
    // A scan started while a move runs could list what is still on its way to the Trash.
    offWhileBusy(model_, {other, rescan});
    return bar;
}

// All pointers into the map page are cleared before the page goes. After that, updateHover,
// updateStatusLine and rebuildBasket find nulls and do nothing.
void DiskMapView::dropMap() {
    // A map of a big disk holds hundreds of megabytes: once it is off the screen it goes at once, not
    // when the next map is ready, and the memory it held goes back to the system.
    shown_.reset();
    sunburst_ = nullptr;
    status_ = nullptr;
    rows_.clear();
    back_ = nullptr;
    crumbs_.clear();
    basketHolder_ = nullptr;
    basketBar_ = nullptr;
    chips_.clear();
    clearBasket_ = trashBasket_ = nullptr;
    QWidget* old = mapPage_;
    if (!old) return;
    mapPage_ = nullptr;
    stack_->removeWidget(old);
    old->hide();
    // The memory is returned on the global thread pool only after the page has really been
    // destroyed.
    connect(old, &QObject::destroyed, [] { QThreadPool::globalInstance()->start(&returnFreeMemory); });
    old->deleteLater(); // it may hold the button whose click led here
}

void DiskMapView::rebuildMap() {
    const FileNodePtr node = model_->current();
    // Ignored during a scan or when there is no current node. The scan's end reaches here again
    // through updateScreen.
    if (!node || model_->scanning()) return;
    // shown_ is set first, because the status line reads from it.
    shown_ = node;
    QWidget* old = mapPage_;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);
    column->addWidget(buildToolbar(node));
    column->addWidget(unreadableNote(model_, page));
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
    // The label's width is Ignored so that a long line cannot widen the layout. The filter
    // re-shortens the text whenever the layout resizes it.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->installEventFilter(this); // a new width may fit more (or less) of a long name
    ring->addWidget(status_);
    mapRow->addLayout(ring, 1);

    // The child list is built a batch at a time as it is scrolled to.
    auto* children = new BatchColumn(page, {kRowBatch, 0, {0, 6, 0, 6}, false, 200, Qt::ScrollBarAsNeeded});
    // rows_ is cleared here because the row factory below appends each row that it builds.
    rows_.clear();
    GlassCard* card = glassCard(children->scroll(), 18);
    card->setFixedWidth(360);
    mapRow->addWidget(card);
    column->addLayout(mapRow, 1);

    basketHolder_ = new QVBoxLayout;
    basketHolder_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(basketHolder_);
    basketBar_ = nullptr;

    mapPage_ = page;
    replaceScene(stack_, old, page);
    // The factory gets a child's index and builds that row when its batch is reached. Only rows
    // built so far are in rows_.
    children->reset(int(node->children.size()), [this, node](int i, QWidget* list) {
        const FileNodePtr child = node->children[size_t(i)];
        auto* row = new ChildRow(child, child == model_->hovered(), list);
        row->onHover = [this, child] { model_->setHovered(child); };
        row->onOpen = [this, child] { model_->open(child); };
        row->onMenu = [this, child](const QPoint& at) {
            QMenu* menu = menuFor(child, this);
            // Each menu deletes itself when closed, so a new one per right click does not pile up.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(at);
        };
        rows_ << row;
        return row;
    });
    // Applies the current basket and hover state to the fresh page.
    rebuildBasket();
    updateHover();
}

void DiskMapView::updateHover() {
    if (sunburst_) sunburst_->update();
    // Only the rows built so far are updated. Later batches take their highlight from the hovered
    // node when they are created.
    for (ChildRow* r : rows_)
        r->setHighlighted(r->node() == model_->hovered());
    updateStatusLine();
}

// Returns when no map is showing.
void DiskMapView::updateStatusLine() {
    if (!status_ || !shown_) return;
    const QString full = oneLine(hoverLine(shown_));
    // The accessible name gets the whole line, without shortening.
    status_->setAccessibleName(hoverLine(shown_));
    // One line that is centred: a long hovered name is shortened in its middle, so the figures after
    // it stay readable, instead of the line being cut at both ends.
    const QFontMetrics fm(status_->font());
    const FileNodePtr h = model_->hovered();
    QString shown = full;
    // Only the hovered name is shortened, and only when the line starts with it and is too wide.
    // With a 300 px label and a 180 px remainder, for example, the name gets 118 px, shortened in
    // its middle.
    if (h && full.startsWith(oneLine(h->name)) && fm.horizontalAdvance(full) > status_->width()) {
        const QString rest = full.mid(h->name.size());
        const int room = std::max(0, status_->width() - fm.horizontalAdvance(rest) - 2);
        shown = fm.elidedText(oneLine(h->name), Qt::ElideMiddle, room) + rest;
    }
    status_->setText(shown);
}

bool DiskMapView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == status_ && event->type() == QEvent::Resize) updateStatusLine();
    // The event still goes on to the label.
    return QWidget::eventFilter(watched, event);
}

QString DiskMapView::hoverLine(const FileNodePtr& node) const {
    const QLocale locale;
    if (const FileNodePtr h = model_->hovered()) {
        // The share is measured against the shown node. A 250 MB child of a 1000 MB node gives
        // "25.0". A node of size zero gives 0.0 rather than dividing by zero.
        const double share = node->size >= 1 ? double(h->size) / double(node->size) * 100.0 : 0.0;
        return h->name + QStringLiteral(" — ") + formatBytes(h->size) + QStringLiteral(" · ") +
               QString::asprintf("%.1f", share) + QStringLiteral("% · ") + locale.toString(h->fileCount) +
               russianPlural(h->fileCount, QStringLiteral(" файл"), QStringLiteral(" файла"),
                             QStringLiteral(" файлов"));
    }
    // Without a hovered node, the line gives the shown node's file count and then its size.
    return locale.toString(node->fileCount) +
           russianPlural(node->fileCount, QStringLiteral(" файл · "), QStringLiteral(" файла · "),
                         QStringLiteral(" файлов · ")) +
           formatBytes(node->size);
}

// The menu is parented to `parent`, and the caller owns it.
QMenu* DiskMapView::menuFor(const FileNodePtr& node, QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* open = menu->addAction(QStringLiteral("Открыть"), this, [this, node] { model_->open(node); });
    // Open applies only to folders, and reveal is off for aggregate nodes.
    open->setEnabled(node->isDirectory);
    QAction* reveal = menu->addAction(QStringLiteral("Показать в Finder"), this,
                                      [this, node] { revealInFileManager({node->url}, this); });
    reveal->setEnabled(!node->isAggregate);
    // What the guard would refuse is not offered: the menu says why.
    const std::optional<QString> refused = DiskMapModel::mayCollect(*node) ? DiskMapModel::guardRefusal(*node)
                                                                           : std::nullopt;
    // The guard is asked only about nodes that may be collected at all. Such a node that the guard
    // refuses gets a disabled line with the reason.
    const bool allowed = DiskMapModel::mayCollect(*node) && !refused;
    if (refused) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Нельзя убрать: ") + oneLine(*refused))->setEnabled(false);
    }
    QAction* collect =
        menu->addAction(QStringLiteral("Положить в корзинку"), this, [this, node] { model_->collect(node); });
    collect->setEnabled(allowed);
    menu->addSeparator();
    QAction* trash =
        menu->addAction(QStringLiteral("Переместить в Корзину…"), this, [this, node] { askToTrash(node); });
    // Off while a scan or another move is still under way.
    trash->setEnabled(allowed && !model_->busy());
    return menu;
}

void DiskMapView::rebuildBasket() {
    // With no map page there is no holder, and so no basket.
    if (!basketHolder_) return;
    if (basketBar_) {
        basketBar_->hide();
        basketHolder_->removeWidget(basketBar_);
        basketBar_->deleteLater();
        basketBar_ = nullptr;
    }
    chips_.clear();
    clearBasket_ = trashBasket_ = nullptr;
    // An empty collection leaves no bar at all.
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
    new SidewaysWheel(scroller);
    // The height is fixed from the chips' own hint, because the strip shows no scroll bars.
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
    // Clearing empties the collection. collectedChanged then runs this method again, and it
    // removes the bar.
    connect(clearBasket_, &QPushButton::clicked, this, [this] { model_->setCollected({}); });
    row->addWidget(clearBasket_);
    trashBasket_ = pillButton(QStringLiteral("Удалить всё"), true, bar);
    offWhileBusy(model_, {trashBasket_}); // a second move waits for the first
    connect(trashBasket_, &QPushButton::clicked, this, &DiskMapView::askToTrashCollected);
    row->addWidget(trashBasket_);

    basketBar_ = bar;
    basketHolder_->addWidget(bar);
}

void DiskMapView::askToTrash(const FileNodePtr& node) {
    // Returns while a trash box is still set, so only one of these boxes opens at a time.
    if (!node || trashBox_) return;
    // pendingTrash_ holds the node while the box is open and is reset when the box finishes.
    pendingTrash_ = node;
    QMessageBox* box = plainMessageBox(this, QStringLiteral("Переместить в Корзину?"),
                                       QStringLiteral("Его можно будет вернуть из Корзины."));
    QPushButton* move = box->addButton(QString(), QMessageBox::DestructiveRole);
    // A name of a few hundred characters would stretch the dialog past the window: its middle goes.
    const QString name = QFontMetrics(move->font()).elidedText(oneLine(node->name), Qt::ElideMiddle, 420);
    move->setText(QStringLiteral("Переместить «") + name + QStringLiteral("» · ") + formatBytes(node->size));
    // Whether the move button is enabled is decided once, when the box opens.
    move->setEnabled(!model_->busy());
    box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, this, [this, box, move, node] {
        pendingTrash_.reset();
        // Only the move button starts the move. Cancel, or closing the box, does nothing.
        if (box->clickedButton() != move) return;
        model_->trash(node, whenMoved());
    });
    trashBox_ = box;
    box->open();
}

void DiskMapView::askToTrashCollected() {
    // Returns with an empty basket, with a box already set, or while the model is busy.
    if (model_->collected().isEmpty() || basketBox_ || model_->busy()) return;
    confirmCollected_ = true;
    // The count picks the Russian plural form: 1 gives "1 объект", 3 gives "3 объекта", 5 gives "5
    // объектов".
    QMessageBox* box =
        plainMessageBox(this, QStringLiteral("Переместить содержимое корзинки в Корзину?"),
                        QString::number(model_->collected().size()) +
                            russianPlural(model_->collected().size(),
                                          QStringLiteral(" объект. Его можно будет вернуть из Корзины."),
                                          QStringLiteral(" объекта. Их можно будет вернуть из Корзины."),
                                          QStringLiteral(" объектов. Их можно будет вернуть из Корзины.")));
    QPushButton* move = box->addButton(
        QStringLiteral("Переместить · ") + formatBytes(model_->collectedSize()), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    // Move is the default button, so Enter confirms it.
    box->setDefaultButton(move);
    connect(box, &QMessageBox::finished, this, [this, box, move] {
        confirmCollected_ = false;
        if (box->clickedButton() != move) return;
        model_->trashCollected(whenMoved());
    });
    basketBox_ = box;
    box->open();
}

// This callback is given to every move. It routes the outcome through tellScreenOrKeep, with
// setError as the screen's handler.
std::function<void(const std::optional<QString>&)> DiskMapView::whenMoved() {
    return tellScreenOrKeep(this, model_, [](DiskMapView& view, const std::optional<QString>& error) {
        view.setError(error);
    });
}

void DiskMapView::setError(const std::optional<QString>& error) {
    errorText_ = error;
    // The text stays in errorText_ until the alert's close callback clears it.
    replaceAlert(errorBox_, this, QStringLiteral("Не получилось"), error, [this] { errorText_.reset(); });
}
