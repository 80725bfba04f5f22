#pragma once
// The disk map's state: the scanned size tree, the drill-down position, the volume figures and the
// basket of items gathered for the Trash, with the removal of one item or of the whole basket.
#include "DiskScanner.h"
#include "SelectableResults.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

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
