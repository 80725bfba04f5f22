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
