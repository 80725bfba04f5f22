#pragma once
// The model every list section shares: the items of the last accepted search, the user's ticks, the
// search with its live counters, the move of the ticked items (moveToTrash under the section's
// operation, or the section's own road), pruning what moved, the freed figure and the problem lines.
// A busy state keeps the screens from starting a second search or move while one runs, and a
// generation number keeps the result of an older search or move from overwriting a newer one.
#include "CleanupScanner.h"
#include "CloudCopies.h"
#include "Common.h"
#include "DuplicateFinder.h"
#include "Heap.h"
#include "SafetyGuard.h"
#include "Shared.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

class ResultModel : public QObject {
    Q_OBJECT
  public:
    // The road a move takes: by default moveToTrash under the section's operation; tests and sections
    // with a road of their own replace it. `done` runs on the main thread with what happened.
    using MoveFunction = std::function<void(const QStringList& urls, const QList<QStringList>& groups,
                                            QObject* context, std::function<void(const Trash::Result&)> done)>;

    ~ResultModel() override;

    // The ticked locations. What the guard refused when the list was published is never among them.
    const QSet<QString>& selected() const { return selected_; }
    void setSelected(const QSet<QString>& selected);
    void setTicked(const QString& url, bool on);
    // Bytes of the ticked locations: kept as the ticks and the items change where the items' sizes are
    // fixed, so a tick among tens of thousands of items costs no sum over them all.
    qint64 selectedSize() const;
    // Something is ticked and nothing runs: the section's action may start.
    bool canMove() const { return !selected_.isEmpty() && !busy(); }

    bool scanning() const { return scanning_; }
    bool scannedOnce() const { return scannedOnce_; }
    // A move runs.
    bool moving() const { return moving_; }
    // A search (or what it waits for before it starts) or a move runs: the actions that would start
    // another wait until it ends.
    bool busy() const { return scanning_ || moving_ || preparing_; }
    // A search waits for something before it starts (access to a library).
    bool preparing() const { return preparing_; }
    // Bytes the last move freed; set when that move ends, cleared by the next search.
    std::optional<qint64> freed() const { return freed_; }
    // The problem lines of the last move, refusals first.
    const QStringList& problems() const { return problems_; }
    // The last move ended with nothing moved (every item refused or failed).
    bool lastMoveMovedNothing() const { return movedNothing_; }
    // Goes up with every search and every move that starts; a move that ends under a newer number
    // than its own was overtaken by a search and no longer decides the screen.
    quint64 generation() const { return generation_; }
    // The running search's counters, copied from its progress record on every poll.
    int files() const { return files_; }
    qint64 bytes() const { return bytes_; }
    QString phase() const { return phase_; }
    std::shared_ptr<ScanProgress> progress() const { return progress_; }
    // The folders the last accepted search could not read (how many, and the first of them).
    int unreadableCount() const { return unreadableCount_; }
    const QList<ScanProgress::Unreadable>& unreadable() const { return unreadable_; }

    // Starts a new search (the one before is dropped).
    virtual void scan() = 0;
    // Stops the running search: a section that keeps what a stopped search found shows that when it
    // comes; the others go back to what they showed before.
    void cancel();

    void setMoveFunction(MoveFunction move) { move_ = std::move(move); }

    // Why the guard refuses a listed location, as judged when its search published the list; none when
    // it may go (or was not judged). Such a location is shown with the reason and cannot be ticked.
    std::optional<QString> refusal(const QString& url) const;
    const QHash<QString, QString>& refusals() const { return refusals_; }

    // A move's outcome that came while the section's screen was closed, for its next screen.
    UntoldMessage& untold() { return untold_; }

    // The first five problem lines joined with line breaks ("…и ещё N" for the rest); none when there
    // are none.
    static std::optional<QString> firstFive(const QStringList& lines);
    // The same for a move: the lines of the first five items that stayed, then the journal's line when
    // it could not record the move, which is never cut off.
    static std::optional<QString> problemText(const Trash::Result& result);

  signals:
    // scanning, scannedOnce, the items or freed changed: the screen may change scene.
    void stateChanged();
    void selectionChanged();
    // files, bytes, phase
    void progressChanged();
    // A search or a move started or ended.
    void busyChanged();

  protected:
    struct Options {
        SafetyOperation operation = SafetyOperation::cleanup;
        // What a stopped search leaves: nothing (dropped) or what it found so far (kept).
        StoppedScan stopped = StoppedScan::dropped;
        // Whether a move tells the sidebar's free-space footer that the disk changed.
        bool postsDiskChanged = true;
    };
    ResultModel(const Options& options, QObject* parent);

    // Starts a search with `work` on the thread pool, its counters from zero (the search before is
    // cancelled and its result dropped); `accept` gets its result on the main thread while it is still the newest one and puts
    // it in place (items, ticks); the model then announces the new state.
    template <typename T> void search(std::function<T(ScanProgress&)> work, std::function<void(T)> accept) {
        const bool wasBusy = busy();
        preparing_ = false;
        ++generation_;
        scanning_ = true;
        freed_.reset();
        // Counted from zero: the scanning scene never shows the last search's figures.
        clearCounters();
        emit progressChanged();
        startScan<T>(
            this, progress_, poller_, [this](const ScanProgress& p) { copyCounters(p); }, std::move(work),
            [this, accept = std::move(accept)](T result) {
                scanning_ = false;
                scannedOnce_ = true;
                keepUnreadable();
                accept(std::move(result));
                announce(true);
                // The last result's rows and the search's own working memory were freed into the
                // allocator's pools (many of them by pool threads): handed back, not kept for ever.
                QThreadPool::globalInstance()->start(&returnFreeMemory);
            },
            options_.stopped);
        emit stateChanged();
        if (!wasBusy) emit busyChanged();
    }

    // The section's removing operation, which the guard judges its lists for.
    SafetyOperation operation() const { return options_.operation; }
    // The guard's refusals for the list now published; refused locations leave the ticks.
    void setRefusals(QHash<QString, QString> refusals);

    // A search that first waits for something (access to a library) counts as running from now: a
    // move that ends meanwhile no longer decides the screen, and the freed figure goes at once.
    // search() follows, or abandonSearch() when the wait ends without one.
    void prepareSearch();
    void abandonSearch();

    // Moves `urls` (with the groups of copies of which one must stay) along the road; false, and
    // nothing happens, while a search or another move runs. When the road answers, what moved leaves
    // the items and the ticks (applyMove), the freed figure is set unless a search began meanwhile,
    // and `after` gets the road's result.
    bool move(const QStringList& urls, const QList<QStringList>& groups,
              std::function<void(const Trash::Result&)> after);
    // Moves the ticked locations along the road; `done` gets none on success, else at most five
    // problem lines. False, and nothing happens, while a search or another move runs.
    bool moveTicked(std::function<void(const std::optional<QString>&)> done);
    // Other work of the section that, like a move, must not overlap a search or a move (emptying a
    // remote trash); false, and nothing happens, while one runs. `work` calls `ended` when it is over.
    bool runAlone(std::function<void(std::function<void()> ended)> work);
    // The ticked locations, in no particular order.
    QStringList selectedList() const { return QStringList(selected_.begin(), selected_.end()); }

    // Sets the ticks without announcing; the caller announces.
    void putSelection(QSet<QString> selected);
    // The bytes each listed location counts for in the selected total, for items whose sizes never
    // change while listed: the total follows the ticks from here on, without summing the items again.
    void setWeights(QHash<QString, qint64> weights);
    // Items whose sizes may change while listed: the total is summed over them when asked.
    void dropWeights();
    // Sets the counters back to nothing (a search that shows them from zero).
    void clearCounters();
    // Back to the introduction: no search counts as accepted any more, no freed figure shows.
    void forgetResults();
    // What the last search found left the screen: the folders it could not read are not told either.
    void forgetUnreadable();
    // Emits the state and selection signals (and busyChanged when `busyEnded`).
    void announce(bool busyEnded = false);

    // What the search saw at the locations it listed, for a move to check against; none by default.
    virtual SafeDelete::SeenItems seenItems() const { return {}; }
    // The items without what moved; `latest` is false when a search began while the move ran.
    virtual void applyMove(const QSet<QString>& moved, bool latest) = 0;
    // Bytes of the given locations among the items, before they leave.
    virtual qint64 sizeOf(const QSet<QString>& urls) const = 0;

  private:
    void copyCounters(const ScanProgress& p);
    void keepUnreadable();
    // The selected total from the weights, after the ticks changed wholesale.
    void reweigh();

    Options options_;
    QSet<QString> selected_;
    QHash<QString, QString> refusals_;
    // Per listed location, the bytes it adds to the selected total; used while `weighed_`.
    QHash<QString, qint64> weights_;
    bool weighed_ = false;
    // Wide enough that no sum of sizes overflows it; the total shown is clamped as addBytes would.
    __extension__ __int128 selectedSum_ = 0;
    bool scanning_ = false;
    bool scannedOnce_ = false;
    bool moving_ = false;
    bool preparing_ = false;
    std::optional<qint64> freed_;
    QStringList problems_;
    bool movedNothing_ = false;
    quint64 generation_ = 0;
    int files_ = 0;
    qint64 bytes_ = 0;
    QString phase_;
    int unreadableCount_ = 0;
    QList<ScanProgress::Unreadable> unreadable_;
    std::shared_ptr<ScanProgress> progress_;
    ProgressPoller* poller_;
    MoveFunction move_;
    UntoldMessage untold_;
};

// What the search saw at one listed location, for items that keep it (an `identity` beside the `url`).
template <typename T> void seeItem(SafeDelete::SeenItems& seen, const T& item) {
    if constexpr (requires { item.identity; }) SafeDelete::see(seen, item.url, item.identity);
}

// How a list's items offer their locations to tick. By default an item is one location with its size
// (`url`, `size`); items that hold several (a category, a group of copies) specialise this.
template <typename Item> struct ResultEntries {
    // Calls f(location, bytes) for every location the item offers.
    template <typename F> static void each(const Item& item, F&& f) { f(item.url, qint64(item.size)); }
    // Adds what the search saw at the item's locations.
    static void see(const Item& item, SafeDelete::SeenItems& seen) { seeItem(seen, item); }
    // The item without the moved locations; none when it leaves the list.
    static std::optional<Item> without(const Item& item, const QSet<QString>& moved) {
        if (moved.contains(item.url)) return std::nullopt;
        return item;
    }
    // Whether a location listed by two items counts once in the sums.
    static constexpr bool countsOnce = true;
    // Whether an item's sizes stay as they are while it is listed (true where an item type says nothing).
    static constexpr bool sizesFixed = true;
};

template <typename Entries> constexpr bool sizesFixed() {
    if constexpr (requires { Entries::sizesFixed; })
        return Entries::sizesFixed;
    else
        return true;
}

// The shared model over the section's own item type.
template <typename Item> class SelectableResults : public ResultModel {
  public:
    using Entries = ResultEntries<Item>;

    const QList<Item>& items() const { return items_; }
    // Every location the items offer.
    QSet<QString> locations() const {
        QSet<QString> all;
        for (const Item& item : items_)
            Entries::each(item, [&](const QString& url, qint64) { all.insert(url); });
        return all;
    }
    // Bytes of every item.
    qint64 totalSize() const { return sizeOf(locations()); }

  protected:
    using ResultModel::ResultModel;

    // search() for a search that lists items: when it ends, still on its thread, the guard judges every
    // location of the list once (a few file-system calls per item listed, none per file walked), so
    // what it would refuse is shown with its reason and never ticked. `accept` runs with the
    // refusals already in place.
    void searchJudged(std::function<QList<Item>(ScanProgress&)> work, std::function<void(QList<Item>)> accept) {
        auto judged = std::make_shared<QHash<QString, QString>>();
        this->template search<QList<Item>>(
            [work = std::move(work), judged, op = operation()](ScanProgress& p) {
                QList<Item> found = work(p);
                if (!p.isCancelled()) *judged = judge(found, op);
                return found;
            },
            [this, judged, accept = std::move(accept)](QList<Item> found) {
                setRefusals(std::move(*judged));
                accept(std::move(found));
            });
    }

    // What the guard refuses among the locations `items` offer, judged against the context of now.
    static QHash<QString, QString> judge(const QList<Item>& items, SafetyOperation op) {
        QStringList urls;
        for (const Item& item : items)
            Entries::each(item, [&](const QString& url, qint64) { urls << url; });
        if (urls.isEmpty()) return {};
        return SafetyGuard::refusals(urls, op, SafetyContext::current());
    }

    // Items whose entries tell no identity (a section with a road of its own) give none.
    SafeDelete::SeenItems seenItems() const override {
        SafeDelete::SeenItems seen;
        if constexpr (requires(const Item& item) { Entries::see(item, seen); })
            for (const Item& item : items_)
                Entries::see(item, seen);
        return seen;
    }

    void setItems(QList<Item> items) {
        items_ = std::move(items);
        weigh();
    }

    qint64 sizeOf(const QSet<QString>& urls) const override {
        qint64 total = 0;
        QSet<QString> counted;
        // Made once at its full size: growing it step by step cost most of a sum over 30,000 items.
        if (Entries::countsOnce) counted.reserve(urls.size());
        for (const Item& item : items_)
            Entries::each(item, [&](const QString& url, qint64 size) {
                if (!urls.contains(url)) return;
                if (Entries::countsOnce) {
                    if (counted.contains(url)) return;
                    counted.insert(url);
                }
                total = addBytes(total, size);
            });
        return total;
    }

    void applyMove(const QSet<QString>& moved, bool) override {
        QList<Item> kept;
        for (const Item& item : items_)
            if (std::optional<Item> rest = Entries::without(item, moved)) kept.push_back(std::move(*rest));
        items_ = std::move(kept);
        weigh();
    }

  private:
    // What each location adds to the selected total, as sizeOf() counts it.
    void weigh() {
        if constexpr (!sizesFixed<Entries>()) {
            dropWeights();
        } else {
            qsizetype entries = 0;
            for (const Item& item : items_)
                Entries::each(item, [&](const QString&, qint64) { ++entries; });
            QHash<QString, qint64> weights;
            weights.reserve(entries);
            for (const Item& item : items_)
                Entries::each(item, [&](const QString& url, qint64 size) {
                    // One look-up per location: a new one takes its size, a listed one adds its size
                    // only where a location counts each time it is listed.
                    const qsizetype before = weights.size();
                    qint64& weight = weights[url];
                    if (weights.size() != before)
                        weight = size;
                    else if (!Entries::countsOnce)
                        weight = addBytes(weight, size);
                });
            setWeights(std::move(weights));
        }
    }

    QList<Item> items_;
};

// A junk category offers its items; it leaves the list with its last item.
template <> struct ResultEntries<CleanupCategory> {
    template <typename F> static void each(const CleanupCategory& c, F&& f) {
        for (const CleanupItem& item : c.items)
            f(item.url, item.size);
    }
    static void see(const CleanupCategory& c, SafeDelete::SeenItems& seen) {
        for (const CleanupItem& item : c.items)
            seeItem(seen, item);
    }
    static std::optional<CleanupCategory> without(CleanupCategory c, const QSet<QString>& moved) {
        c.items.removeIf([&](const CleanupItem& item) { return moved.contains(item.url); });
        if (c.items.isEmpty()) return std::nullopt;
        return c;
    }
    static constexpr bool countsOnce = true;
};

// Keeps `controls` switched off while `model` searches or moves: the actions that would start another.
void offWhileBusy(ResultModel* model, const QList<QWidget*>& controls);

// A line that says which folders the model's last search could not read, so its results never read
// as complete; hidden while there are none. Follows the model.
QLabel* unreadableNote(ResultModel* model, QWidget* parent);
// The same line for a screen that is no result list: made hidden, shown with setUnreadable().
QLabel* unreadableLabel(QWidget* parent);
// Shows `text` (unreadableText()'s) on `note`, or hides it when empty.
void setUnreadable(QLabel* note, const QString& text);
// Its text for `count` folders of which `first` are known; empty for none.
QString unreadableText(int count, const QList<ScanProgress::Unreadable>& first);
// `text` (a scene's word that the search found nothing) with that line under it when there is one.
QString withUnreadable(const QString& text, const ResultModel* model);

// A group of copies offers each copy with the bytes its removal frees; it leaves the list when fewer
// than two copies stay. A location in two groups counts in both.
template <> struct ResultEntries<DuplicateGroup> {
    template <typename F> static void each(const DuplicateGroup& g, F&& f) {
        for (const DupFile& file : g.files)
            f(file.url, file.freeable.value_or(file.size));
    }
    static void see(const DuplicateGroup& g, SafeDelete::SeenItems& seen) {
        for (const DupFile& file : g.files)
            seeItem(seen, file);
    }
    static std::optional<DuplicateGroup> without(DuplicateGroup g, const QSet<QString>& moved) {
        g.files.removeIf([&](const DupFile& f) { return moved.contains(f.url); });
        if (g.files.size() < 2) return std::nullopt;
        return g;
    }
    static constexpr bool countsOnce = false;
};

// A cloud folder offers its local copies; it stays listed when none is left.
template <> struct ResultEntries<CloudDrive> {
    template <typename F> static void each(const CloudDrive& d, F&& f) {
        for (const CloudFile& file : d.local)
            f(file.url, file.size);
    }
    static std::optional<CloudDrive> without(const CloudDrive& d, const QSet<QString>& moved) {
        return d.without(moved);
    }
    static constexpr bool countsOnce = true;
};
