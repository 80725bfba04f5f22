/*
 * Keeps the disk map's state and drives it. scan() replaces the tree in the background; when the
 * tree arrives it resets the position, empties the basket and fetches volume figures. open() and
 * up() move the drill-down position, and collect() and uncollect() edit the basket through
 * setCollected(), which also feeds the shared selection. Both kinds of removal go through
 * moveNodes(), which records the nodes on the road so that seenItems() can report their identities
 * and applyMove() can match the moved places back to nodes. pruneMoved() then takes them out of
 * the tree and repairs the basket, the hover and the position before treeChanged goes out.
 */
#include "DiskMapModel.h"

#include "Checklist.h"
#include "Places.h"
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

// Strict containment by path: the folder itself does not count, and the added slash keeps "/a/bc"
// from matching the folder "/a/b".
bool isInside(const QString& path, const QString& folder) {
    return path.startsWith(folder + u'/');
}

// Whether `node` is `ancestor` or lies below it in the tree as it hangs now.
bool isWithin(const FileNode* node, const FileNode* ancestor) {
    // `hold` keeps the parent returned by parentNode() alive while `node` points into it; the
    // climb ends at a node with no parent.
    FileNodePtr hold;
    while (node) {
        if (node == ancestor) return true;
        hold = node->parentNode();
        node = hold.get();
    }
    return false;
}

} // namespace

// ================================================================ model

DiskMapModel::DiskMapModel(QObject* parent)
    : SelectableResults({SafetyOperation::diskMap, StoppedScan::dropped, false}, parent),
      scanner_(
          [](const QString& url, qint64 min, ScanProgress& p) { return DiskScanner::scan(url, min, p); }),
      volumeQuery_([](const QString& url, qint64 visible) { return VolumeInfo::make(url, visible); }) {}

void DiskMapModel::setCurrent(const FileNodePtr& node) {
    // The same pointer changes nothing and sends no signal, so screens redrawing on currentChanged
    // are not rebuilt for a repeated set.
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
    // The pointer lists are compared in order, so the same nodes in another order still count as a
    // change.
    if (nodes == collected()) return;
    // The basket's places become the shared selection, so every collected node counts as ticked.
    QSet<QString> places;
    for (const FileNodePtr& n : nodes)
        places.insert(n->url);
    setItems(nodes);
    putSelection(std::move(places));
    emit collectedChanged();
    emit selectionChanged();
}

void DiskMapModel::uncollect(const FileNode* node) {
    QList<FileNodePtr> rest = collected();
    // Matches by address, so a node from a newer scan with the same url stays in the basket.
    rest.removeIf([node](const FileNodePtr& n) { return n.get() == node; });
    setCollected(rest);
}

void DiskMapModel::scan() {
    // An empty scanned_ means no scan has run yet, so the first call goes to the home folder.
    scan(scanned_.isEmpty() ? homePath() : scanned_);
}

void DiskMapModel::scan(const QString& url) {
    scanned_ = url;
    // The scanner is captured by value, so setScanner() during a running scan does not change that
    // scan.
    search<FileNodePtr>([scanner = scanner_, url](ScanProgress& p) { return scanner(url, minFileNodeSize, p); },
                        [this, url](FileNodePtr tree) {
                            root_ = tree;
                            current_ = tree;
                            // The new tree empties the basket, whose nodes belong to the old tree.
                            setCollected({});
                            // Volume figures are asked for only when the scan returned a tree; a
                            // null tree clears them.
                            volume_ = tree ? volumeQuery_(url, tree->size) : std::nullopt;
                            emit rootChanged();
                            emit currentChanged();
                            emit volumeChanged();
                        });
    // The map goes at once; the basket stays until a new map is accepted.
    if (!root_ && !current_ && !hovered_) return;
    root_.reset();
    current_.reset();
    hovered_.reset();
    emit rootChanged();
    emit currentChanged();
    emit hoveredChanged();
}

// Without a root nothing counts as having left, so open() and collect() are not blocked by this
// check.
bool DiskMapModel::leftTheMap(const FileNode& node) const {
    // A menu built before a move took the node (or a folder above it) to the Trash may still offer it.
    return root_ && !isWithin(&node, root_.get());
}

void DiskMapModel::open(const FileNodePtr& node) {
    // Files, empty folders and nodes gone from the tree cannot be entered; the hover is cleared
    // for the new ring.
    if (!node || !node->isDirectory || node->children.empty() || leftTheMap(*node)) return;
    setCurrent(node);
    setHovered(nullptr);
}

void DiskMapModel::up() {
    if (!current_) return;
    // At the scan root parentNode() is null and the position stays.
    if (FileNodePtr p = current_->parentNode()) setCurrent(p);
}

bool DiskMapModel::mayCollect(const FileNode& node) {
    return !node.isAggregate && !isProtectedPath(node.url, homePath());
}

std::optional<QString> DiskMapModel::guardRefusal(const FileNode& node) {
    // Aggregates are never put to the guard and get no refusal here; collect() rejects them
    // through mayCollect() instead.
    if (node.isAggregate) return std::nullopt;
    const QHash<QString, QString> refused =
        SafetyGuard::refusals({node.url}, SafetyOperation::diskMap, SafetyContext::current());
    if (refused.isEmpty()) return std::nullopt;
    return refused.value(node.url);
}

void DiskMapModel::collect(const FileNodePtr& node) {
    if (!node || !mayCollect(*node) || leftTheMap(*node) || guardRefusal(*node)) return;
    // Example: with /a/b in the basket, collecting /a/b/c is ignored; collecting /a then drops
    // /a/b and leaves only /a.
    for (const FileNodePtr& n : collected())
        if (n == node || isInside(node->url, n->url)) return;
    QList<FileNodePtr> next = collected();
    next.removeIf([&](const FileNodePtr& n) { return isInside(n->url, node->url); });
    next.append(node);
    setCollected(next);
}

void DiskMapModel::pruneMoved(const QList<FileNodePtr>& moved) {
    FileNodePtr fallback; // where the map goes when the node in view left with a removed folder
    for (const FileNodePtr& node : moved) {
        // The parent is read before the node is taken out of the tree, while it still hangs there.
        const FileNodePtr parent = node->parentNode();
        // When several moved folders hold the view, the last of them in the list decides the
        // fallback.
        if (current_ && isWithin(current_.get(), node.get())) fallback = parent;
        node->removeFromTree();
    }
    // What was inside a removed folder left the disk with it: out of the basket and the hover too.
    QList<FileNodePtr> rest = collected();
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

bool DiskMapModel::moveNodes(const QList<FileNodePtr>& nodes, bool single,
                             std::function<void(const Trash::Result&)> after) {
    // Scans and moves share one busy state: a busy model refuses, and onRoad_ stays untouched.
    if (busy()) return false;
    QStringList urls;
    for (const FileNodePtr& n : nodes)
        urls << n->url;
    // Kept until applyMove(), so seenItems() can give the identity scanned for each url and the
    // moved urls can be matched back to nodes.
    onRoad_ = nodes;
    single_ = single;
    return move(urls, {}, std::move(after));
}

SafeDelete::SeenItems DiskMapModel::seenItems() const {
    SafeDelete::SeenItems seen;
    for (const FileNodePtr& n : onRoad_)
        SafeDelete::see(seen, n->url, n->identity);
    return seen;
}

void DiskMapModel::applyMove(const QSet<QString>& moved, bool latest) {
    QList<FileNodePtr> gone;
    // std::exchange clears onRoad_ and single_ whatever the outcome, so the next move starts
    // clean.
    for (const FileNodePtr& n : std::exchange(onRoad_, {}))
        if (moved.contains(n->url)) gone << n;
    const bool basket = !std::exchange(single_, false);
    // Nodes are compared by identity, so a map scanned since keeps its own hover and position.
    if (basket && latest) setHovered(nullptr);
    // A basket move reported as latest runs pruneMoved() even when none of its nodes moved, which
    // still resets the basket and emits treeChanged.
    if (!gone.isEmpty() || (basket && latest)) pruneMoved(gone);
}

bool DiskMapModel::trash(const FileNodePtr& node, Done done) {
    // Measured and moved off the main thread: a big folder must not freeze the window.
    return node && moveNodes({node}, true, [done = std::move(done)](const Trash::Result& r) {
               // Nothing moved: done gets the first error, or a generic text when the result
               // carries none.
               if (r.moved.isEmpty()) {
                   if (done) done(r.errors.isEmpty() ? QStringLiteral("Не удалось переместить") : r.errors.first());
                   return;
               }
               // The disk-changed notice goes out only when something actually moved.
               VesmundNotifier::postDiskChanged();
               // Moved, but the journal could not record it: it cannot be put back from there.
               if (done) done(r.journalMissed ? std::optional<QString>(r.errors.last()) : std::nullopt);
           });
}

bool DiskMapModel::trashCollected(Done done) {
    // Unlike trash(), the disk-changed notice always goes out, and done gets problemText()'s
    // summary of the result.
    return moveNodes(collected(), false, [done = std::move(done)](const Trash::Result& r) {
        VesmundNotifier::postDiskChanged();
        if (done) done(problemText(r));
    });
}
