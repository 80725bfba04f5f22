/*
 * Builds the main window's content: a horizontal splitter with the sidebar column on the left and,
 * on the right, a themed background holding the current section's screen. The sidebar is a list of
 * non-selectable group headers and selectable pane rows painted by a custom delegate; when the
 * current row changes, setPane records the pane, re-themes the background and rebuilds the screen
 * through makeScreen. A screen is created fresh on each switch, while the models it shows are made
 * once in the constructor and live as long as the view. Under the list, DiskFreeView reads the
 * home volume's capacity on its first show and on each disk-change notification, and the date
 * timer runs only while the view is shown.
 */
#include "RootView.h"

#include "Cleanup.h"
#include "CloudView.h"
#include "DiskMap.h"
#include "Duplicates.h"
#include "EncryptView.h"
#include "ExtensionsView.h"
#include "HealthView.h"
#include "JournalView.h"
#include "LargeFilesView.h"
#include "LeftoversAndDev.h"
#include "MoreSections.h"
#include "PhotosLibraryView.h"
#include "Places.h"
#include "Shared.h"
#include "SmartScanView.h"
#include "StartupView.h"
#include "Tools.h"
#include "TrashView.h"
#include "Uninstaller.h"
#include "UninstallerView.h"
#include "UpdatesView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

// ================================================================ DiskFreeView

namespace {

// A function-local static, so the hook stored by setVolumeQuery and the one read by refresh are
// the same object, built on first use; it stays empty until a test replaces it, which makes
// refresh fall back to diskCapacity.
DiskFreeView::VolumeQuery& volumeQuery() {
    static DiskFreeView::VolumeQuery query;
    return query;
}

// Window colour of the sidebar column, applied through its palette in buildSidebar; the list
// itself is transparent so this shows through.
const QColor sidebarBase(30, 31, 36);
// Starting sidebar width handed to setSizes; it lies inside the 210 to 260 range the column is
// limited to in buildSidebar.
constexpr int sidebarIdealWidth = 220;

// The thin dark line between the sidebar and the section, which is also the column's drag handle.
class SplitHandle : public QSplitterHandle {
  public:
    using QSplitterHandle::QSplitterHandle;

  protected:
    // Paints the whole handle in a mostly opaque black instead of the style's handle; the splitter
    // sets the handle width to 1, so this is a one-pixel line.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 160));
    }
};

// A horizontal splitter whose only change is handing out a SplitHandle for each handle it creates.
class SplitView : public QSplitter {
  public:
    explicit SplitView(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {}

  protected:
    // QSplitter calls this for every handle it needs; each handle is parented to the splitter.
    QSplitterHandle* createHandle() override { return new SplitHandle(orientation(), this); }
};

} // namespace

// A six-pixel rounded usage bar: a faint track the full width, with the used share drawn over it
// in the tint.
class DiskFreeView::Bar : public QWidget {
  public:
    explicit Bar(QWidget* parent) : QWidget(parent) {
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Stores the fraction as given and schedules a repaint; clamping happens only when painting.
    void set(double fraction, const QColor& tint) {
        fraction_ = fraction;
        tint_ = tint;
        update();
    }
    QColor tint() const { return tint_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF r = rect();
        p.setBrush(Look::white(0.14));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        if (fraction_ > 0) {
            QRectF used = r;
            // A positive share is never narrower than the bar is tall, so a tiny share shows as a
            // round dot: fraction 0.001 on a 300-wide, 6-tall bar gives max(6, 0.3) = 6. Values
            // outside 0..1 are clamped, so 1.4 fills the track.
            used.setWidth(std::max(r.height(), r.width() * std::clamp(fraction_, 0.0, 1.0)));
            p.setBrush(tint_);
            p.drawRoundedRect(used, r.height() / 2, r.height() / 2);
        }
    }

  private:
    // Zero until the first successful refresh, so nothing is filled before then.
    double fraction_ = 0;
    QColor tint_ = Look::accent();
};

// Lays out the header row, the bar and the caption; the caption starts from all-zero figures and
// an empty bar, and a real reading waits for the first show or a disk-change notification.
DiskFreeView::DiskFreeView(QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    head->addWidget(new SymbolView(QStringLiteral("internaldrive"), 14, Look::white(0.55)));
    head->addWidget(Look::label(QStringLiteral("Macintosh HD"), 11, QFont::Bold));
    head->addStretch(1);
    stack->addLayout(head);
    bar_ = new Bar(this);
    stack->addWidget(bar_);
    caption_ = Look::label(QString(), 11, QFont::Normal, 0.55);
    stack->addWidget(caption_);
    caption_->setText(caption());
    bar_->set(0, Look::accent());
    setAccessibleName(QStringLiteral("Macintosh HD"));
    // Every disk-change notification rereads the volume, including while the view is hidden.
    connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, this, &DiskFreeView::refresh);
}

// Passes straight to usedShare, so the bar and the volume cards derive the share the same way.
double DiskFreeView::fraction(qint64 used, qint64 free) {
    return usedShare(used, free);
}

// Integer division sets the threshold: total 1000 gives 100, so free 99 is low and free 100 is
// not. A total under 10 gives a threshold of 0, which no clamped free figure can be below.
bool DiskFreeView::isLow(qint64 total, qint64 free) {
    return free < total / 10;
}

// Replaces the shared hook; an empty function sends refresh back to diskCapacity because refresh
// tests the hook for emptiness.
void DiskFreeView::setVolumeQuery(VolumeQuery query) {
    volumeQuery() = std::move(query);
}

// Uses free_ and total_ only; used_ feeds the bar and nothing else.
QString DiskFreeView::caption() const {
    return QStringLiteral("Свободно ") + formatBytes(free_) + QStringLiteral(" из ") + formatBytes(total_);
}

// Reads through the test hook when one is set, otherwise through diskCapacity. Negative figures
// are clamped to zero, then the caption, its accessible name and the bar are updated together,
// with the bar turning orange when isLow holds.
void DiskFreeView::refresh() {
    const QString home = homePath();
    // The same reading as the disk map's volume cards and strip.
    const auto figures = volumeQuery() ? volumeQuery()(home) : diskCapacity(home);
    if (!figures) return; // keep the previous figures
    total_ = std::max<qint64>(0, figures->total);
    free_ = std::max<qint64>(0, figures->available);
    used_ = std::max<qint64>(0, figures->used);
    caption_->setText(caption());
    caption_->setAccessibleName(caption());
    bar_->set(fraction(used_, free_), isLow(total_, free_) ? QColor(255, 159, 10) : Look::accent());
}

// Only the first show triggers a reading; later shows rely on the disk-change signal, so a view
// shown again keeps whatever was read last.
void DiskFreeView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!shownOnce_) {
        shownOnce_ = true;
        refresh();
    }
}

// ================================================================ sidebar

namespace {

// Item data roles for the sidebar: PaneRole holds the Pane as an int and HeaderRole marks group
// header rows. Starting above Qt::UserRole keeps them apart from Qt's own roles.
enum Roles { PaneRole = Qt::UserRole + 1, HeaderRole };

// Paints header rows as small dim captions and pane rows as a rounded pill holding the pane's
// symbol and its title.
class SidebarDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // Header rows are 26 tall, except a header in row 0, which is the untitled 4-pixel spacer;
        // pane rows are 27. The width of 200 is a nominal hint.
        if (index.data(HeaderRole).toBool()) return QSize(200, index.row() == 0 ? 4 : 26);
        return QSize(200, 27);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        if (index.data(HeaderRole).toBool()) {
            p->setPen(Look::white(0.45));
            p->setFont(Look::font(11, QFont::DemiBold));
            // The caption is bottom-aligned with a 4-pixel bottom inset, so it sits just above the
            // first row of its group.
            p->drawText(r.adjusted(12, 0, -8, -4), Qt::AlignLeft | Qt::AlignBottom, index.data().toString());
            p->restore();
            return;
        }
        const Pane pane = static_cast<Pane>(index.data(PaneRole).toInt());
        const bool selected = option.state & QStyle::State_Selected;
        const bool hovered = option.state & QStyle::State_MouseOver;
        // Narrow margins: the longest title ("Проекты разработчика") fits the ideal width.
        const QRectF pill = QRectF(r).adjusted(6, 1.5, -4, -1.5);
        // Selection takes precedence over hover, so a hovered selected row keeps the stronger
        // fill.
        if (selected) {
            p->setPen(Qt::NoPen);
            p->setBrush(Look::white(0.14));
            p->drawPath(Look::continuousRect(pill, 7));
        } else if (hovered) {
            p->setPen(Qt::NoPen);
            p->setBrush(Look::white(0.06));
            p->drawPath(Look::continuousRect(pill, 7));
        }
        // The accent outline appears only when focus arrived by keyboard, so clicking a row draws
        // no ring.
        if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange)) {
            p->setPen(QPen(Look::accent(), 1.5));
            p->setBrush(Qt::NoBrush);
            p->drawPath(Look::continuousRect(pill, 7));
        }
        // An 18 by 18 icon, vertically centred and 7 pixels in from the pill's left edge; the text
        // begins 31 pixels in, leaving room for the icon and a gap.
        const QRectF icon(pill.left() + 7, pill.center().y() - 9, 18, 18);
        Symbols::paint(*p, icon, Panes::symbol(pane), Panes::theme(pane).glow);
        p->setPen(Qt::white);
        p->setFont(Look::font(13));
        const QRectF text = pill.adjusted(31, 0, -4, 0);
        // A title wider than the text area is cut with an ellipsis on the right.
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, int(text.width())));
        p->restore();
    }
};

} // namespace

// Builds the column: the section list taking all spare height, with the DiskFreeView footer below
// it. It sets sidebar_ and diskFree_, which selectRow and setPane rely on, so it has to run before
// either of them.
QWidget* RootView::buildSidebar() {
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("sidebar"));
    column->setAutoFillBackground(true);
    QPalette pal = column->palette();
    pal.setColor(QPalette::Window, sidebarBase);
    column->setPalette(pal);
    // These bounds are what limit dragging the splitter handle.
    column->setMinimumWidth(210);
    column->setMaximumWidth(260);

    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 10, 0, 0);
    stack->setSpacing(0);

    sidebar_ = new QListWidget(column);
    sidebar_->setAccessibleName(QStringLiteral("Разделы"));
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setItemDelegate(new SidebarDelegate(sidebar_));
    sidebar_->setMouseTracking(true);
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setAutoFillBackground(false);
    sidebar_->viewport()->setAutoFillBackground(false);
    sidebar_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }") +
                            Look::scrollBarStyle());
    // Each group adds a header row with no flags, so it can be neither selected nor focused,
    // followed by one row per pane that carries the pane in PaneRole.
    bool first = true;
    for (const PaneGroup& group : Panes::groups()) {
        // The first group has no title; a thin untitled spacer keeps the rows off the top edge.
        auto* header = new QListWidgetItem(group.title.value_or(QString()), sidebar_);
        header->setData(HeaderRole, true);
        header->setFlags(Qt::NoItemFlags);
        // Only the first header gets this short hint, matching the delegate, which also gives a
        // row-0 header a height of 4.
        if (first) header->setSizeHint(QSize(200, 4));
        first = false;
        for (Pane pane : group.panes) {
            auto* item = new QListWidgetItem(Panes::title(pane), sidebar_);
            item->setData(PaneRole, static_cast<int>(pane));
            item->setData(Qt::AccessibleTextRole, Panes::title(pane));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        }
    }
    connect(sidebar_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // A null item (the list was cleared) and header rows are ignored. setPane calls selectRow,
        // which skips setCurrentItem when the row is already current, so this does not feed back
        // into itself.
        if (!item || item->data(HeaderRole).toBool()) return;
        setPane(static_cast<Pane>(item->data(PaneRole).toInt()));
    });
    // Screen readers select an item without making it current; follow the selection too.
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
        // Making the selected item current fires currentItemChanged above, which then switches the
        // pane.
        const QList<QListWidgetItem*> selected = sidebar_->selectedItems();
        if (!selected.isEmpty() && selected.first() != sidebar_->currentItem())
            sidebar_->setCurrentItem(selected.first());
    });
    stack->addWidget(sidebar_, 1);

    auto* footer = new QWidget(column);
    auto* footerStack = new QVBoxLayout(footer);
    footerStack->setContentsMargins(14, 14, 14, 14);
    footerStack->setSpacing(10);
    diskFree_ = new DiskFreeView(footer);
    footerStack->addWidget(diskFree_);
    stack->addWidget(footer);
    return column;
}

// ================================================================ RootView

RootView::RootView(QWidget* parent)
    : QWidget(parent), smartModel_(new SmartScanModel(this)), mapModel_(new DiskMapModel(this)),
      largeModel_(new LargeFilesModel(this)), dupModel_(new DuplicatesModel(this)),
      cleanModel_(new CleanupModel(this)), trashModel_(new TrashModel(this)),
      appsModel_(new UninstallerModel(this)), startupModel_(new StartupModel(this)),
      mailModel_(new MailModel(this)), privacyModel_(new PrivacyModel(this)),
      maintenanceModel_(new MaintenanceModel(this)), updatesModel_(new UpdatesModel(this)),
      extensionsModel_(new ExtensionsModel(this)), photosModel_(new PhotosLibraryModel(this)),
      archivesModel_(new ArchivesModel(this)), encryptModel_(new EncryptModel(this)),
      orphansModel_(new OrphansModel(this)), devModel_(new DevModel(this)),
      journalModel_(new JournalModel(this)), healthModel_(new HealthModel(this)),
      cloudModel_(new CloudModel(this)) {
    // The models are created in the initializer list, all parented to this view, before any
    // sidebar or screen exists.
    setObjectName(QStringLiteral("rootView"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The sidebar column can be dragged between 210 and 260 wide; it starts at 220.
    auto* split = new SplitView(this);
    split->setObjectName(QStringLiteral("splitView"));
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    // Runs before the selectRow call below, because it creates sidebar_ and connects its signals.
    QWidget* sidebar = buildSidebar();
    split->addWidget(sidebar);

    // The background starts with the default pane's theme, and detailLayout_ lays the section's
    // screen out inside it.
    background_ = new SceneBackground(Panes::theme(pane_), this);
    Look::setTextColor(background_, Qt::white);
    detailLayout_ = new QVBoxLayout(background_);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    split->addWidget(background_);
    // The sidebar keeps its width as the window grows; the oversized second entry in setSizes
    // simply gives the rest to the section, since the splitter shrinks sizes to fit.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({sidebarIdealWidth, 100000});
    row->addWidget(split);

    // An uninstall request carries an object; when it resolves to a file location the view
    // switches to the apps pane and hands that path to its model, and an object that does not
    // resolve is ignored.
    connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundUninstallRequest, this,
            [this](const QVariant& object) {
                const std::optional<QString> path = fileLocation(object);
                if (!path) return;
                setPane(Pane::apps);
                appsModel_->request(*path);
            });

    // Created stopped; showEvent starts it and hideEvent stops it.
    dateClock_ = new QTimer(this);
    dateClock_->setInterval(60 * 1000);
    connect(dateClock_, &QTimer::timeout, this, [] { RelativeDates::shared().tick(); });

    selectRow(pane_);
    // Makes sure a screen exists once construction ends, whether or not the row selection above
    // already led to one.
    showScreen();
}

// Starting the timer only when it is inactive means repeated show events neither tick twice nor
// reset the minute.
void RootView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Back on screen after a while: the dates shown are brought up to now at once.
    if (!dateClock_->isActive()) {
        RelativeDates::shared().tick();
        dateClock_->start();
    }
}

// Stopping here is what lets the next showEvent tick at once.
void RootView::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    dateClock_->stop();
}

// Walks the rows looking for the pane row whose PaneRole matches, skipping headers; if no row
// matches, the selection is left as it was. setCurrentItem is called only when the row changes, so
// currentItemChanged does not fire again.
void RootView::selectRow(Pane pane) {
    for (int i = 0; i < sidebar_->count(); ++i) {
        QListWidgetItem* item = sidebar_->item(i);
        if (!item->data(HeaderRole).toBool() && item->data(PaneRole).toInt() == static_cast<int>(pane)) {
            if (sidebar_->currentItem() != item) sidebar_->setCurrentItem(item);
            return;
        }
    }
}

void RootView::setPane(Pane pane) {
    // Returns early only when this pane is already showing a screen, so the first call with the
    // default pane still builds one. The row is selected first so that switches made from code,
    // such as the smart scan callback or an uninstall request, keep the sidebar in step.
    // paneChanged is emitted only after the new screen exists.
    if (pane == pane_ && screen_) return;
    pane_ = pane;
    selectRow(pane);
    background_->setTheme(Panes::theme(pane), true);
    showScreen();
    emit paneChanged(pane);
}

// Each call builds a new view over that pane's long-lived model, so results survive a switch while
// view state does not. The smart scan view also gets a callback that switches panes. A value
// outside the switch gets an empty widget.
QWidget* RootView::makeScreen(Pane pane, QWidget* parent) {
    switch (pane) {
    case Pane::smart:
        return new SmartScanView(smartModel_, [this](Pane target) { setPane(target); }, parent);
    case Pane::cleanup:
        return new CleanupView(cleanModel_, parent);
    case Pane::mail:
        return new MailView(mailModel_, parent);
    case Pane::trash:
        return new TrashView(trashModel_, parent);
    case Pane::privacy:
        return new PrivacyView(privacyModel_, parent);
    case Pane::startup:
        return new StartupView(startupModel_, parent);
    case Pane::maintenance:
        return new MaintenanceView(maintenanceModel_, parent);
    case Pane::apps:
        return new UninstallerView(appsModel_, parent);
    case Pane::updater:
        return new UpdatesView(updatesModel_, parent);
    case Pane::extensions:
        return new ExtensionsView(extensionsModel_, parent);
    case Pane::map:
        return new DiskMapView(mapModel_, parent);
    case Pane::large:
        return new LargeFilesView(largeModel_, parent);
    case Pane::duplicates:
        return new DuplicatesView(dupModel_, parent);
    case Pane::photos:
        return new PhotosLibraryView(photosModel_, parent);
    case Pane::archives:
        return new ArchivesView(archivesModel_, parent);
    case Pane::encrypt:
        return new EncryptView(encryptModel_, parent);
    case Pane::orphans:
        return new OrphansView(orphansModel_, parent);
    case Pane::dev:
        return new DevView(devModel_, parent);
    case Pane::journal:
        return new JournalView(journalModel_, parent);
    case Pane::health:
        return new HealthView(healthModel_, parent);
    case Pane::cloud:
        return new CloudView(cloudModel_, parent);
    }
    return new QWidget(parent);
}

void RootView::showScreen() {
    // A new section is a new screen: the old one and its view state go.
    if (screen_) {
        // The old screen leaves the layout and is hidden at once, but deleteLater postpones its
        // deletion to the event loop. A switch started from one of its own handlers, such as the
        // smart scan callback, therefore does not destroy the object whose code is still running.
        detailLayout_->removeWidget(screen_);
        screen_->hide();
        screen_->deleteLater();
    }
    // Built inside the window: an alert the section opens while it is being built (a failure that came
    // while another section showed) is placed over its window, not over a screen not yet in one.
    screen_ = makeScreen(pane_, background_);
    // Left transparent so the themed SceneBackground shows behind the section.
    screen_->setAutoFillBackground(false);
    detailLayout_->addWidget(screen_);
    screen_->show();
}
