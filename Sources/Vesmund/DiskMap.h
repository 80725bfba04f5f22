#pragma once
// The section "Карта диска": a folder's or a volume's size tree as a ring map with drill-down, the
// children of the node in view, volume figures, a basket of items gathered for the Trash, and the
// removal of one item or of the whole basket.
#include "Design.h"
#include "DiskScanner.h"
#include "SelectableResults.h"

#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QHBoxLayout;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class QPushButton;
class ProgressPoller;
class ScanningScene;

// A basket node offers its own place; it leaves the basket when that place moved. The basket holds
// each node once and never one inside another, so every node counts in the total, also where two
// names that are not UTF-8 show as the same place.
template <> struct ResultEntries<FileNodePtr> {
    template <typename F> static void each(const FileNodePtr& node, F&& f) { f(node->url, node->size); }
    static std::optional<FileNodePtr> without(const FileNodePtr& node, const QSet<QString>& moved) {
        if (moved.contains(node->url)) return std::nullopt;
        return node;
    }
    static constexpr bool countsOnce = false;
    // A folder in the basket shrinks when something inside it goes on its own.
    static constexpr bool sizesFixed = false;
};

// The section's state, on the main thread only. The map, the drill-down position and the basket
// outlive the screen. The basket is the shared model's list, every node in it counted as ticked; its
// move and the move of a single node go the same road, so one busy state keeps scans and moves apart.
class DiskMapModel : public SelectableResults<FileNodePtr> {
    Q_OBJECT
  public:
    static constexpr qint64 minFileNodeSize = 1048576;

    // The scan the model runs in the background; tests substitute their own.
    using Scanner =
        std::function<FileNodePtr(const QString& url, qint64 minFileNodeSize, ScanProgress& progress)>;
    // Volume figures for a scanned location; tests substitute their own.
    using VolumeQuery = std::function<std::optional<VolumeInfo>(const QString& url, qint64 visible)>;
    using Done = std::function<void(const std::optional<QString>&)>;

    explicit DiskMapModel(QObject* parent = nullptr);

    FileNodePtr root() const { return root_; }
    FileNodePtr current() const { return current_; }
    FileNodePtr hovered() const { return hovered_; }
    const QList<FileNodePtr>& collected() const { return items(); }
    std::optional<VolumeInfo> volume() const { return volume_; }
    // Sum of the basket's node sizes, taken afresh.
    qint64 collectedSize() const { return totalSize(); }
    // The node whose single move to the Trash is under way (none otherwise).
    FileNodePtr trashing() const { return single_ ? onRoad_.value(0) : nullptr; }

    // Written by the screens: breadcrumbs, the child list and the ring map, the basket bar.
    void setCurrent(const FileNodePtr& node);
    void setHovered(const FileNodePtr& node);
    void setCollected(const QList<FileNodePtr>& nodes);
    // Takes every entry that is this node out of the basket.
    void uncollect(const FileNode* node);

    void scan(const QString& url);
    // The place of the last scan again (the home folder before any).
    void scan() override;
    void open(const FileNodePtr& node);
    void up();
    // Adds to the basket when the rules allow (never aggregates, protected places, duplicates or
    // items inside a collected folder; a collected folder replaces what it holds).
    void collect(const FileNodePtr& node);
    // Whether collect() would accept the node's kind and place (aggregate and protection rules).
    static bool mayCollect(const FileNode& node);
    // Why the guard refuses the node now, asked when the user offers it for the basket or the Trash;
    // none when it may go.
    static std::optional<QString> guardRefusal(const FileNode& node);

    // Moves one node to the Trash in the background; `done` gets none on success, else the text to
    // show. Returns false and does nothing while a scan or another move runs.
    bool trash(const FileNodePtr& node, Done done);
    // Moves the whole basket; `done` gets none, or at most five problem lines. Returns false and
    // does nothing while a scan or another move runs.
    bool trashCollected(Done done);

    void setScanner(Scanner scanner) { scanner_ = std::move(scanner); }
    void setVolumeQuery(VolumeQuery query) { volumeQuery_ = std::move(query); }

  signals:
    void rootChanged();
    void currentChanged();
    void hoveredChanged();
    void collectedChanged();
    void volumeChanged();
    void treeChanged(); // sizes or children changed by a removal

  protected:
    void applyMove(const QSet<QString>& moved, bool latest) override;
    // What the scan met at each location on the road: only that item may go.
    SafeDelete::SeenItems seenItems() const override;

  private:
    // Whether a map shows and the node no longer hangs in it: it went to the Trash with a move.
    bool leftTheMap(const FileNode& node) const;
    bool moveNodes(const QList<FileNodePtr>& nodes, bool single, std::function<void(const Trash::Result&)> after);
    // Drops what left the disk from the tree, the basket, the hover and the drill-down position.
    void pruneMoved(const QList<FileNodePtr>& moved);

    FileNodePtr root_;
    FileNodePtr current_;
    FileNodePtr hovered_;
    std::optional<VolumeInfo> volume_;
    QString scanned_; // the place of the last scan
    QList<FileNodePtr> onRoad_; // the nodes on the road now
    bool single_ = false;       // …one node from the map, not the basket
    Scanner scanner_;
    VolumeQuery volumeQuery_;
};

// The ring map of a node's subtree: the node is the centre disc, its children the first ring, and so
// on for `maxDepth` rings; arcs are proportional to size. Hover names a segment, a click drills in,
// a click on the centre goes up.
class SunburstView : public QWidget {
    Q_OBJECT
  public:
    struct Segment {
        FileNodePtr node;
        int depth = 1;    // 1 = innermost ring
        double start = 0; // radians clockwise from 12 o'clock
        double end = 0;
        double hue = 0; // 0…1
    };
    struct Geometry {
        QPointF center;
        double inner = 0; // radius of the centre disc
        double ring = 0;  // width of one ring
    };
    // Either the centre disc or a node.
    struct Hit {
        bool centre = false;
        FileNodePtr node;
    };

    SunburstView(FileNodePtr root, std::function<FileNodePtr()> hovered,
                 std::function<void(const FileNodePtr&)> setHovered,
                 std::function<void(const FileNodePtr&)> onOpen, std::function<void()> onUp, int maxDepth = 4,
                 double minSpan = 0.006, QWidget* parent = nullptr);

    FileNodePtr root() const { return root_; }
    static QList<Segment> layout(const FileNodePtr& root, int maxDepth, double minSpan);
    static Geometry geometry(const QSizeF& size, int maxDepth);
    static std::optional<Hit> hit(const QPointF& point, const Geometry& geometry,
                                  const QList<Segment>& segments, int maxDepth);
    // Fill colour of a segment (aggregates gray at 35 %).
    static QColor fill(const Segment& segment);
    // The ring slice's outline.
    static QPainterPath path(const Segment& segment, const Geometry& geometry);
    // `text` wrapped at word boundaries (or anywhere in a long word) to `width`; with `maxLines` above
    // zero the last allowed line is elided.
    static QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines);

    QSize sizeHint() const override { return {460, 460}; }
    QSize minimumSizeHint() const override { return {420, 320}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

  private:
    std::optional<Hit> hitAt(const QPointF& p) const;
    FileNodePtr root_;
    std::function<FileNodePtr()> hovered_;
    std::function<void(const FileNodePtr&)> setHovered_;
    std::function<void(const FileNodePtr&)> onOpen_;
    std::function<void()> onUp_;
    int maxDepth_;
    double minSpan_;
};

// The capacity strip of a scanned volume: what the scan saw, what it did not, and free space.
class VolumeStrip : public GlassCard {
    Q_OBJECT
  public:
    explicit VolumeStrip(const VolumeInfo& info, QWidget* parent = nullptr);
    // Widths of the three bar parts for a bar `width` wide.
    static std::array<double, 3> barWidths(const VolumeInfo& info, double width);
    static QString purgeableNote(const VolumeInfo& info); // empty when nothing is purgeable
};

// One row of the child list: icon, name, size and share bar; highlighted when hovered.
class ChildRow : public QWidget {
    Q_OBJECT
  public:
    ChildRow(FileNodePtr node, bool highlighted, QWidget* parent = nullptr);
    FileNodePtr node() const { return node_; }
    bool highlighted() const { return highlighted_; }
    void setHighlighted(bool on);
    // Width of the share bar in a row `width` wide.
    static double shareWidth(const FileNode& node, double width);
    QSize sizeHint() const override { return {360, 46}; }

    std::function<void()> onHover;
    std::function<void()> onOpen;
    std::function<void(const QPoint& globalPos)> onMenu;

  protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;

  private:
    FileNodePtr node_;
    bool highlighted_;
    bool keyboardFocus_ = false;
};

// A mounted volume offered on the introduction; the whole card is the button.
class VolumeCard : public QAbstractButton {
    Q_OBJECT
  public:
    explicit VolumeCard(const MountedDisk& disk, QWidget* parent = nullptr);
    const MountedDisk& disk() const { return disk_; }
    QString symbol() const;
    QString freeLine() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    void focusInEvent(QFocusEvent*) override;

  private:
    MountedDisk disk_;
    bool keyboardFocus_ = false;
};

class DiskMapView : public QWidget {
    Q_OBJECT
  public:
    enum class Screen { intro, scanning, map };

    explicit DiskMapView(DiskMapModel* model, QWidget* parent = nullptr);
    DiskMapModel* model() const { return model_; }

    Screen screen() const { return screen_; }
    FileNodePtr pendingTrash() const { return pendingTrash_; }
    std::optional<QString> errorText() const { return errorText_; }
    bool confirmCollected() const { return confirmCollected_; }

    // The status line under the ring for the shown node.
    QString hoverLine(const FileNodePtr& node) const;
    // The chain from the scan root to the current node.
    QList<FileNodePtr> breadcrumbChain() const;

    // Parts of the screens, for checks (null when not shown).
    IntroScene* introScene() const { return intro_; }
    ScanningScene* scanningScene() const { return scanningScene_; }
    SunburstView* sunburst() const { return sunburst_; }
    QList<ChildRow*> rows() const { return rows_; }
    QList<VolumeCard*> volumeCards() const { return volumeCards_; }
    QPushButton* backButton() const { return back_; }
    QList<QAbstractButton*> breadcrumbButtons() const { return crumbs_; }
    QWidget* basketBar() const { return basketBar_; }
    QList<QWidget*> chips() const { return chips_; }
    QPushButton* clearBasketButton() const { return clearBasket_; }
    QPushButton* trashBasketButton() const { return trashBasket_; }
    QLabel* statusLine() const { return status_; }
    QMessageBox* trashDialog() const { return trashBox_; }
    QMessageBox* basketDialog() const { return basketBox_; }
    QMessageBox* failureAlert() const { return errorBox_; }

    // The context menu of a row as it would be shown.
    QMenu* menuFor(const FileNodePtr& node, QWidget* parent);
    // Raises the single-item dialog for `node`, the basket dialog, the failure alert.
    void askToTrash(const FileNodePtr& node);
    void askToTrashCollected();
    void setError(const std::optional<QString>& error);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void updateScreen();
    void updateStatusLine();
    void rebuildMap();
    void dropMap();
    void rebuildBasket();
    void updateHover();
    QWidget* buildIntro();
    QWidget* buildToolbar(const FileNodePtr& node);
    // Where a removal's outcome goes: this screen's alert, or the model while no screen is open.
    std::function<void(const std::optional<QString>&)> whenMoved();

    DiskMapModel* model_;
    Screen screen_ = Screen::intro;
    FileNodePtr pendingTrash_;
    std::optional<QString> errorText_;
    bool confirmCollected_ = false;

    QStackedLayout* stack_;
    QPointer<IntroScene> intro_;
    QPointer<QWidget> introPage_;
    ScanningScene* scanningScene_;
    QPointer<QWidget> mapPage_;
    FileNodePtr shown_;
    SunburstView* sunburst_ = nullptr;
    QLabel* status_ = nullptr;
    QList<ChildRow*> rows_;
    QList<VolumeCard*> volumeCards_;
    QPushButton* back_ = nullptr;
    QList<QAbstractButton*> crumbs_;
    QVBoxLayout* basketHolder_ = nullptr;
    QWidget* basketBar_ = nullptr;
    QList<QWidget*> chips_;
    QPushButton* clearBasket_ = nullptr;
    QPushButton* trashBasket_ = nullptr;
    QPointer<QMessageBox> trashBox_;
    QPointer<QMessageBox> basketBox_;
    QPointer<QMessageBox> errorBox_;
};
