/*
 * Builds the checklist widgets: collapsible cards that list cleanup items with a tick box per row,
 * a bottom bar with selection figures and an action button, an access banner, and a segmented
 * picker. A card keeps no selection of its own; it reads and writes it through the `selected_`
 * binding (`get`, `set`, optional `tick` and `refused`), so several views can share one selection.
 * Each tick, by row or by group box, writes through the binding and then `refresh` redraws every
 * box from what the binding returns. Rows are made only while the card is expanded, and their
 * boxes and paths are kept in parallel lists that `refresh` walks.
 */
#include "Checklist.h"

#include "ResultList.h"
#include "SelectableResults.h"
#include "Shared.h"

#include <QAccessibleWidget>
#include <QLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

namespace {

// A square tile with a symbol on a faint rounded rectangle (the category's picture).
class SymbolTile : public QWidget {
  public:
    // The tile is `side` pixels square; the symbol is drawn `symbolSize` wide at its centre, so 36
    // and 18 leave a 9-pixel rim on each side.
    SymbolTile(const QString& symbol, int side, int symbolSize, qreal radius, QWidget* parent)
        : QWidget(parent), symbol_(symbol), symbolSize_(symbolSize), radius_(radius) {
        setFixedSize(side, side);
        setAccessibleName(symbol);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The faint rounded square is drawn first, then the symbol over it.
        p.fillPath(Look::continuousRect(rect(), radius_), Look::white(0.14));
        const qreal s = symbolSize_;
        // Centres the symbol: on a 36-pixel tile with an 18-pixel symbol its corner lands at (9,
        // 9).
        Symbols::paint(p, QRectF((width() - s) / 2, (height() - s) / 2, s, s), symbol_, Qt::white);
    }

  private:
    QString symbol_;
    int symbolSize_;
    qreal radius_;
};

// A plain button that shows one symbol, optionally turned (the chevron and the magnifying glass).
class SymbolButton : public QAbstractButton {
  public:
    // The button is 10 pixels wider and taller than its symbol, leaving room for the focus ring
    // drawn 1 pixel inside its edge.
    SymbolButton(const QString& symbol, int symbolSize, const QColor& color, const QString& purpose,
                 QWidget* parent)
        : QAbstractButton(parent), symbol_(symbol), symbolSize_(symbolSize), color_(color) {
        setAccessibleName(purpose);
        setToolTip(purpose);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(symbolSize + 10, symbolSize + 10);
    }
    // Only repaints; the turn is applied in `paintEvent`, so each angle set in a row shows as one
    // step.
    void setAngle(qreal degrees) {
        angle_ = degrees;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Moves the origin to the centre before rotating, so the symbol turns about its middle
        // instead of the top-left corner.
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(angle_);
        const qreal s = symbolSize_;
        // While pressed the symbol is drawn darker than its colour.
        Symbols::paint(p, QRectF(-s / 2, -s / 2, s, s), symbol_, isDown() ? color_.darker(130) : color_);
        if (hasFocus()) {
            // The transform is dropped before the focus ring so the ring stays upright while the
            // symbol is turned.
            p.resetTransform();
            p.setPen(QPen(Look::accent(), 1.5));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
    }

  private:
    QString symbol_;
    int symbolSize_;
    QColor color_;
    qreal angle_ = 0;
};

// Rows get a plain two-state box; the partial look is kept for the group's box.
QCheckBox* checkBox(const QString& purpose, QWidget* parent) {
    auto* box = new QCheckBox(parent);
    box->setAccessibleName(purpose);
    box->setTristate(false);
    return box;
}

} // namespace

// A group's box, drawn partly ticked while only some of its rows are. It stays unchecked then, so a
// click or a screen reader's Toggle ticks all, as on an empty box.
class GroupBox : public QCheckBox {
  public:
    // Like the row boxes it is two-state, so the partial look is a drawing only and never a
    // checked state of its own.
    GroupBox(const QString& purpose, QWidget* parent) : QCheckBox(parent) {
        setAccessibleName(purpose);
        setTristate(false);
    }
    bool isPartial() const { return partial_; }
    void setPartial(bool partial) {
        // Skips the description change and the repaint when nothing changes.
        if (partial == partial_) return;
        partial_ = partial;
        setAccessibleDescription(partial ? QStringLiteral("отмечено частично") : QString());
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        // Only the drawing changes: the box's own state stays unchecked, so the next click turns
        // it on and ticks every row.
        if (partial_ && !isChecked()) {
            option.state &= ~(QStyle::State_On | QStyle::State_Off);
            option.state |= QStyle::State_NoChange;
        }
        p.drawControl(QStyle::CE_CheckBox, option);
    }

  private:
    bool partial_ = false;
};

namespace {

// Gives the text after the last slash: "/a/b/c" gives "c"; a path ending in a slash gives an empty
// string.
QString lastComponent(const QString& path) {
    return path.section(u'/', -1);
}

} // namespace

// ================================================================ ChecklistCard

ChecklistCard::ChecklistCard(const QString& title, const QString& note, const QList<CleanupItem>& items,
                             SelectionBinding selected, std::function<QString(const QString&)> name,
                             const Options& options, QWidget* parent)
    : GlassCard(18, parent), title_(title), items_(items), selected_(std::move(selected)),
      name_(std::move(name)), options_(options) {
    // The card is a column of the header row and, below it, the row area that shows only while
    // expanded.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* head = new QWidget(this);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    header_ = new GroupBox(title, head);
    row->addWidget(header_);
    // The symbol tile appears only when the options give a symbol.
    if (!options_.symbol.isEmpty()) row->addWidget(new SymbolTile(options_.symbol, 36, 18, 9, head));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // An application's or a folder's name may be as long as a name holds, without a space: it is
    // shortened in the middle, the size and the chevron beside it stay in sight.
    titleLabel_ = new ElidedLabel(QString(), head);
    titleLabel_->setFont(Look::font(15, QFont::DemiBold));
    Look::setTextColor(titleLabel_, Qt::white);
    texts->addWidget(titleLabel_);
    QLabel* noteLabel = Look::label(note, 12, QFont::Normal, 0.7, head);
    noteLabel->setWordWrap(true);
    texts->addWidget(noteLabel);
    // The texts take the spare width (stretch 1), so the total and the chevron keep their natural
    // size at the right.
    row->addLayout(texts, 1);
    total_ = Look::label(QString(), 16, QFont::DemiBold, 1.0, head);
    total_->setFont(Look::font(16, QFont::DemiBold, true));
    row->addWidget(total_);
    chevron_ = new CardChevron(head);
    row->addWidget(chevron_);
    column->addWidget(head);

    rows_ = new QWidget(this);
    // Hidden until the card is expanded; `rebuildRows` shows and hides it.
    rows_->hide();
    auto* rowsLayout = new QVBoxLayout(rows_);
    rowsLayout->setSpacing(0);
    // With a divider, a 1-pixel line and 6 pixels of space sit between header and rows; without
    // one, only the bottom margin changes.
    if (options_.divider) {
        rowsLayout->setContentsMargins(0, 0, 0, 6);
        auto* line = new QWidget(rows_);
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        QPalette pal = line->palette();
        pal.setColor(QPalette::Window, Look::white(0.15));
        line->setPalette(pal);
        rowsLayout->addWidget(line);
        rowsLayout->addSpacing(6);
    } else {
        rowsLayout->setContentsMargins(0, 0, 0, 8);
    }
    stack_ = new RowStack(rows_);
    rowsLayout->addWidget(stack_);
    column->addWidget(rows_);

    // toggled, not clicked: a screen reader's Toggle action flips the box without a click.
    connect(header_, &QCheckBox::toggled, this, [this](bool on) { setAllOn(on); });
    // The chevron toggles expansion; `setExpanded` turns it and builds or drops the rows.
    connect(chevron_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
    // Sets the title and total and the box states for the items given at construction.
    updateHeader();
}

void ChecklistCard::setItems(const QList<CleanupItem>& items) {
    items_ = items;
    // The rows first: the header's refresh reads them against the new list.
    if (expanded_) rebuildRows();
    updateHeader();
}

// An item may be ticked unless the binding has a `refused` check and that check returns a reason
// for the item's path.
bool ChecklistCard::mayTick(const CleanupItem& item) const {
    return !selected_.refused || !selected_.refused(item.url);
}

bool ChecklistCard::isAllOn() const {
    return headerState() == Qt::Checked;
}

// Counts only items that may be ticked. With items A, B and a refused C: selection {A} gives
// partial, {A, B} gives checked, {} gives unchecked. No items at all gives checked; items that are
// all refused give unchecked.
Qt::CheckState ChecklistCard::headerState() const {
    const QSet<QString> sel = selected_.get();
    bool any = false, all = true;
    for (const CleanupItem& item : items_) {
        if (!mayTick(item)) continue;
        const bool on = sel.contains(item.url);
        any = any || on;
        all = all && on;
    }
    if (all && (any || items_.isEmpty())) return Qt::Checked;
    return any ? Qt::PartiallyChecked : Qt::Unchecked;
}

// Adds or removes every tickable item's path in a copy of the selection, writes the copy back
// once, then redraws the boxes; refused items and paths of other cards are left as they were.
void ChecklistCard::setAllOn(bool on) {
    QSet<QString> sel = selected_.get();
    for (const CleanupItem& item : items_) {
        if (!mayTick(item)) continue;
        if (on)
            sel.insert(item.url);
        else
            sel.remove(item.url);
    }
    selected_.set(sel);
    refresh();
}

QCheckBox* ChecklistCard::headerCheckBox() const {
    return header_;
}

// A collapsed card reports no rows, whatever `stack_` holds.
int ChecklistCard::rowCount() const {
    return expanded_ ? stack_->count() : 0;
}

QCheckBox* ChecklistCard::rowCheckBox(int i) const {
    // Out-of-range indexes, and every index while collapsed, give null.
    if (i < 0 || i >= rowCount()) return nullptr;
    stack_->row(i);
    // `makeRow` appends each box it makes to `rowBoxes_`; `value` gives null when no box sits at
    // that index.
    return rowBoxes_.value(i);
}

QString ChecklistCard::headerTitle() const {
    return titleLabel_->text();
}
QString ChecklistCard::totalText() const {
    return total_->text();
}

// Does nothing when the state is unchanged, so rows are not rebuilt needlessly.
void ChecklistCard::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    chevron_->turn(expanded);
    rebuildRows();
}

void ChecklistCard::rebuildRows() {
    // The box and path lists describe the rows now shown; they are emptied here because the rows
    // are about to be replaced.
    rowBoxes_.clear();
    rowURLs_.clear();
    if (!expanded_) {
        stack_->reset(0, {});
        rows_->hide();
        return;
    }
    // At most `rowLimit` rows are offered: with a limit of 200 and 350 items, 200 rows. The header
    // still counts and totals all items.
    const int shown = std::min<int>(options_.rowLimit, items_.size());
    // The stack gets a row count and a factory instead of ready rows; `makeRow` runs for a row
    // when the stack asks for it.
    stack_->reset(shown, [this](int i, QWidget* parent) { return makeRow(i, parent); });
    rows_->show();
}

QWidget* ChecklistCard::makeRow(int i, QWidget* parent) {
    const CleanupItem& item = items_[i];
    auto* rowWidget = new QWidget(parent);
    rowWidget->setFont(Look::font(12.5));
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(14, options_.rowVerticalPadding, 14, options_.rowVerticalPadding);
    // The row's name comes from the `name_` function when one is given, else from the path's last
    // component.
    const QString label = name_ ? name_(item.url) : lastComponent(item.url);
    QCheckBox* box = checkBox(label, rowWidget);
    // Rows of one name (one identifier under Caches, Preferences, …) differ only by their path.
    rowWidget->setToolTip(item.url);
    box->setAccessibleDescription(item.url);
    // A row made as the list scrolls shows the selection as it stands by then.
    box->setChecked(selected_.get().contains(item.url));
    // A refusal reason overrides the selection: the box is unticked and disabled, and the reason
    // joins the description and tooltip.
    const std::optional<QString> refused = selected_.refused ? selected_.refused(item.url) : std::nullopt;
    if (refused) {
        box->setChecked(false);
        box->setEnabled(false);
        box->setAccessibleDescription(item.url + QStringLiteral(" — ") + *refused);
        rowWidget->setToolTip(item.url + u'\n' + *refused);
    }
    // The path is captured by value, so the handler does not depend on the row's index or on
    // `items_` changing later.
    connect(box, &QCheckBox::toggled, this, [this, url = item.url](bool on) {
        // A binding with `tick` gets the single change; otherwise the whole set is read, changed
        // and written back.
        if (selected_.tick) {
            selected_.tick(url, on);
        } else {
            QSet<QString> s = selected_.get();
            if (on)
                s.insert(url);
            else
                s.remove(url);
            selected_.set(s);
        }
        // Redraws the group box and the other rows, which may show the same path.
        refresh();
    });
    row->addWidget(box);
    auto* name = new ElidedLabel(label, rowWidget);
    Look::setTextColor(name, Qt::white);
    // A refused row stacks the name above the reason label; the pair takes the spare width as the
    // name alone would.
    if (refused) {
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(name);
        texts->addWidget(refusalLabel(*refused, rowWidget));
        row->addLayout(texts, 1);
    } else {
        row->addWidget(name, 1);
    }
    // The size sits right of the stretching name, so long names are shortened instead of pushing
    // it out.
    QLabel* size = Look::label(formatBytes(item.size), 12.5, QFont::Normal, 0.75, rowWidget);
    size->setFont(Look::font(12.5, QFont::Normal, true));
    row->addWidget(size);
    auto* reveal = new SymbolButton(QStringLiteral("magnifyingglass"), 13, Look::white(0.75),
                                    QStringLiteral("Показать в Finder"), rowWidget);
    // The reveal button acts on this row's path only.
    connect(reveal, &QAbstractButton::clicked, this, [this, url = item.url] { revealInFileManager({url}, this); });
    row->addWidget(reveal);
    // These appends keep `rowBoxes_` and `rowURLs_` at the same index, which `refresh` relies on.
    rowBoxes_ << box;
    rowURLs_ << item.url;
    return rowWidget;
}

void ChecklistCard::refresh() {
    const QSet<QString> sel = selected_.get();
    // Showing the selection is no choice of the user's.
    {
        // Blocked signals keep `setChecked` from firing `toggled`, which would otherwise call
        // `setAllOn` and rewrite the selection.
        const QSignalBlocker block(header_);
        const Qt::CheckState state = headerState();
        // Partial is drawn by `setPartial` while the box stays unchecked, so a click on a partly
        // ticked group ticks all.
        header_->setChecked(state == Qt::Checked);
        header_->setPartial(state == Qt::PartiallyChecked);
        // A group of nothing but refused rows has nothing to tick.
        header_->setEnabled(items_.isEmpty() || std::any_of(items_.begin(), items_.end(),
                                                            [this](const CleanupItem& i) { return mayTick(i); }));
    }
    for (int i = 0; i < rowBoxes_.size(); ++i) {
        // Each row box is blocked for the same reason as the header: its `toggled` handler writes
        // to the selection.
        const QSignalBlocker block(rowBoxes_[i]);
        rowBoxes_[i]->setChecked(sel.contains(rowURLs_[i]));
    }
}

void ChecklistCard::updateHeader() {
    // Sums the sizes of every item, including rows beyond `rowLimit` and refused ones.
    qint64 total = 0;
    for (const CleanupItem& item : items_)
        total += item.size;
    // The title is often an application's or a folder's name.
    titleLabel_->setText(options_.countInTitle
                             ? oneLine(title_) + QStringLiteral(" · ") + QString::number(items_.size())
                             : oneLine(title_));
    // The total ends the header refresh, and `refresh` then sets the boxes from the current
    // selection.
    total_->setText(formatBytes(total));
    refresh();
}

// ================================================================ SelectableGroup

SelectableGroup::SelectableGroup(const QString& title, const QString& note, const QList<CleanupItem>& items,
                                 SelectionBinding selected, std::function<QString(const QString&)> name,
                                 QWidget* parent)
    : ChecklistCard(title, note, items, std::move(selected), std::move(name),
                    Options{QString(), true, rowLimit, 5, false}, parent) {}

// ================================================================ Selection figures

QVBoxLayout* selectionFigures(QWidget* owner, QLabel*& size, QLabel*& count) {
    // Builds the large size and the smaller count as a column; the labels are returned through the
    // reference parameters for the caller to fill later.
    auto* figures = new QVBoxLayout;
    figures->setSpacing(2);
    size = Look::label(QString(), 26, QFont::Bold, 1.0, owner);
    size->setFont(Look::font(26, QFont::Bold, true));
    count = Look::label(QString(), 13, QFont::Normal, 0.75, owner);
    figures->addWidget(size);
    figures->addWidget(count);
    return figures;
}

// ================================================================ BottomBar

BottomBar::BottomBar(qint64 size, int count, bool disabled, const QString& title,
                     std::function<void()> action, QWidget* parent)
    : QWidget(parent), action_(std::move(action)) {
    // Figures on the left, a stretch, then the main button on the right.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addLayout(selectionFigures(this, size_, count_));
    row->addStretch(1);
    button_ = pillButton(title, true, this);
    connect(button_, &QPushButton::clicked, this, [this] {
        // Run from a copy: an action that opens a dialog may outlive this widget, which the scene
        // drawn anew meanwhile deletes.
        if (const std::function<void()> run = action_) run();
    });
    row->addWidget(button_);
    // Fills the figures and the button state for the values given at construction.
    setState(size, count, disabled);
}

void BottomBar::setState(qint64 size, int count, bool disabled) {
    // The count is kept so `setUnit` can redraw the text without a new state.
    shownCount_ = count;
    size_->setText(formatBytes(size));
    showCount();
    button_->setEnabled(!disabled);
}

// The three forms are passed with the stored count to `russianPlural`, which picks the word after
// the number.
void BottomBar::setUnit(const QString& one, const QString& few, const QString& many) {
    unit_ = {one, few, many};
    showCount();
}

void BottomBar::showCount() {
    // Without a unit set, the text ends with the number alone.
    const QString unit =
        unit_.isEmpty()
            ? QString()
            : QStringLiteral(" ") + russianPlural(shownCount_, unit_[0], unit_[1], unit_[2]);
    count_->setText(QStringLiteral("выбрано · ") + QString::number(shownCount_) + unit);
}

QPushButton* BottomBar::addButton(const QString& title, std::function<void()> action) {
    // Extra buttons are not the main style and go just before the main button, so each added one
    // sits to its left.
    QPushButton* b = pillButton(title, false, this);
    connect(b, &QPushButton::clicked, this, std::move(action));
    // The cast relies on the constructor having set a horizontal layout on this widget.
    auto* row = static_cast<QHBoxLayout*>(layout());
    row->insertWidget(row->indexOf(button_), b);
    return b;
}

void BottomBar::follow(ResultModel* model) {
    // Reads size, count and whether moving is allowed from the model each time, so every listed
    // signal yields the same full update.
    const auto update = [this, model] {
        setState(model->selectedSize(), int(model->selected().size()), !model->canMove());
    };
    connect(model, &ResultModel::selectionChanged, this, update);
    connect(model, &ResultModel::stateChanged, this, update);
    connect(model, &ResultModel::busyChanged, this, update);
    // Called once at once so the bar matches the model before any signal arrives.
    update();
}

QString BottomBar::sizeText() const {
    return size_->text();
}
QString BottomBar::countText() const {
    return count_->text();
}

// ================================================================ AccessBanner

namespace {

// The symbol, the text and the button in one row; when beside the button the text would need more
// lines than it may take, the button goes under the text, which then has the banner's width.
class BannerLayout : public QLayout {
  public:
    // The layout expects exactly three items in order: symbol, text, button; `arrange` sizes
    // nothing otherwise.
    explicit BannerLayout(QWidget* parent) : QLayout(parent) {}
    // Takes items one by one until `takeAt` returns null and deletes each layout item it owned.
    ~BannerLayout() override {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int i) const override { return items_.value(i); }
    // An out-of-range index gives null instead of failing.
    QLayoutItem* takeAt(int i) override { return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr; }
    // Only widening is used: extra height goes unused, as the height comes from `heightForWidth`.
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    // The preferred width puts the text beside the symbol and button at its own preferred width,
    // with spacing on both sides.
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        const int w = m.left() + m.right() + side(0).width() + 2 * kSpacing + items_[1]->sizeHint().width() +
                      side(2).width();
        return {w, heightForWidth(w)};
    }
    // The least width leaves the text none, so at that width `arrange` puts the button under the
    // text.
    QSize minimumSize() const override {
        const QMargins m = contentsMargins();
        const int w = m.left() + m.right() + side(0).width() + kSpacing + side(2).width();
        return {w, heightForWidth(w)};
    }
    void setGeometry(const QRect& r) override {
        QLayout::setGeometry(r);
        arrange(r, true);
    }

  private:
    static constexpr int kSpacing = 12, kUnder = 8;
    QSize side(int i) const { return items_[i]->sizeHint(); }
    // Places the items in `r` when `place`; gives the height they need at its width.
    int arrange(const QRect& r, bool place) const {
        if (items_.size() != 3) return 0;
        const QMargins m = contentsMargins();
        QWidget* text = items_[1]->widget();
        // The text label's maximum height caps the text: `AccessBanner` sets it to three lines.
        const int cap = text->maximumHeight();
        auto textHeight = [&](int w) { return std::min(text->heightForWidth(std::max(1, w)), cap); };
        const QSize icon = side(0), button = side(2);
        const int x = r.x() + m.left(), y = r.y() + m.top();
        const int inner = r.width() - m.left() - m.right();
        const int left = icon.width() + kSpacing;
        // Width left for the text beside the button. With 400 pixels inside, a 20-pixel symbol and
        // a 100-pixel button, 400 − 32 − 12 − 100 = 256.
        const int beside = inner - left - kSpacing - button.width();
        // The button drops under when no width is left or when the text at that width would be
        // taller than the cap; the text then gets everything right of the symbol, 368 in that
        // example.
        const bool under = beside < 1 || text->heightForWidth(beside) > cap;
        const int textW = under ? inner - left : beside;
        const int textH = textHeight(textW);
        // The row is as tall as its tallest part; under the text, the button no longer counts
        // toward the row.
        const int rowH = std::max({icon.height(), textH, under ? 0 : button.height()});
        if (place) {
            items_[0]->setGeometry(QRect(x, y + (rowH - icon.height()) / 2, icon.width(), icon.height()));
            // Each part is centred vertically in the row, and the text is never given a width
            // below 1.
            items_[1]->setGeometry(QRect(x + left, y + (rowH - textH) / 2, std::max(1, textW), textH));
            // Under the text the button aligns with the text's left edge, 8 pixels below the row;
            // beside it, it sits at the right edge.
            items_[2]->setGeometry(under ? QRect(x + left, y + rowH + kUnder, button.width(), button.height())
                                         : QRect(x + inner - button.width(), y + (rowH - button.height()) / 2,
                                                 button.width(), button.height()));
        }
        // The returned height adds the margins and, when the button is under, 8 pixels plus the
        // button's height.
        return m.top() + rowH + (under ? kUnder + button.height() : 0) + m.bottom();
    }
    QList<QLayoutItem*> items_;
};

} // namespace

// The items are added in the order the banner layout expects: symbol, text, button.
AccessBanner::AccessBanner(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* layout = new BannerLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(new SymbolView(QStringLiteral("lock.shield"), 20, Qt::white, this));
    text_ = Look::label(text, 12.5, QFont::Normal, 1.0, this);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // At most three lines.
    text_->setMaximumHeight(QFontMetrics(text_->font()).lineSpacing() * 3 + 2);
    // The text grows sideways; its height is decided by the layout from its width.
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(text_);
    button_ = pillButton(QStringLiteral("Дать доступ"), true, this);
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The button opens the full disk access settings with this banner as the context.
    connect(button_, &QPushButton::clicked, this, [this] { openFullDiskAccessSettings(this); });
    layout->addWidget(button_);
}

void AccessBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = QColor::fromRgbF(1.0f, 0.7725490196078432f, 0.6196078431372549f);
    fill.setAlphaF(0.22f);
    // Only the tinted rounded background is painted; the children paint themselves.
    p.fillPath(Look::continuousRect(rect(), 14), fill);
}

// ================================================================ picker

namespace {
// Qt's button answers a screen reader's Toggle with toggle(), which sends no click, so the picker
// would show a choice its model never made: here every action is the click a person makes.
class PickerSegmentAccessible : public QAccessibleWidget {
  public:
    // Each segment reports itself as a radio button, matching one choice within an exclusive
    // group.
    explicit PickerSegmentAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::RadioButton) {}
    QString text(QAccessible::Text t) const override {
        // Falls back to the button's text when no name is set.
        const QString own = QAccessibleWidget::text(t);
        return t == QAccessible::Name && own.isEmpty() ? button()->text() : own;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        // Reports the checked state as the button has it, so the reader follows the group's
        // choice.
        s.checked = button()->isChecked();
        return s;
    }
    QStringList actionNames() const override {
        // A disabled segment offers no action.
        return widget()->isEnabled() ? QStringList{toggleAction()} : QStringList{};
    }
    void doAction(const QString& action) override {
        // Both the toggle and the press action become a real click, so the group, the `clicked`
        // handlers and the model see the same change.
        if (widget()->isEnabled() && (action == toggleAction() || action == pressAction())) button()->click();
    }

  private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* pickerSegmentAccessible(const QString&, QObject* object) {
    // Returns null for any object that is not a segment, leaving it to Qt's other factories.
    auto* segment = qobject_cast<PickerSegment*>(object);
    return segment ? new PickerSegmentAccessible(segment) : nullptr;
}
} // namespace

PickerSegment::PickerSegment(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    // The static initialiser runs once per process, so the factory is installed with the first
    // segment made and never twice.
    static const bool installed = [] {
        QAccessible::installFactory(pickerSegmentAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setText(title);
    setAccessibleName(title);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setFont(Look::font(12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
}

QSize PickerSegment::sizeHint() const {
    // 20 pixels wider than its text and 26 tall; the stretch given by `addSegment` can widen it.
    return {fontMetrics().horizontalAdvance(text()) + 20, 26};
}

void PickerSegment::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The fill and focus ring are inset 2 pixels so neighbouring segments do not touch.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (isChecked()) p.fillPath(Look::continuousRect(r, 6), Look::white(0.24));
    if (hasFocus()) {
        p.setPen(QPen(Look::accent(), 1.5));
        p.drawPath(Look::continuousRect(r, 6));
    }
    p.setPen(Look::white(isChecked() ? 1.0 : 0.8));
    p.setFont(font());
    // Text wider than the segment minus 8 pixels is cut at the end with an ellipsis.
    p.drawText(rect(), Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, width() - 8));
}

PickerTrack::PickerTrack(int width, QWidget* parent) : QWidget(parent) {
    // The track has a fixed width, so segments share it by their stretch factors.
    setFixedWidth(width);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    group_ = new QButtonGroup(this);
    // Exclusive: checking one segment unchecks the one checked before.
    group_->setExclusive(true);
}

PickerSegment* PickerTrack::addSegment(const QString& title, int stretch) {
    auto* segment = new PickerSegment(title, this);
    static_cast<QHBoxLayout*>(layout())->addWidget(segment, stretch);
    // Joining the group is what makes the segments exclude each other.
    group_->addButton(segment);
    return segment;
}

void PickerTrack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Only the track's background is drawn; each segment paints its own highlight on top.
    p.fillPath(Look::continuousRect(QRectF(rect()), 8), Look::white(0.10));
}
