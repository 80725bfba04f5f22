/*
 * ResultModel keeps a section's result selection: the set of ticked URLs with refused URLs kept
 * out, an optional table of weights that maintains a running total of the selected size, and the
 * busy states of searching, preparing and moving. Moves go through move_, which by default runs
 * moveToTrash with the options' operation; a generation counter lets a move that finishes see
 * whether a search started after it began. The free functions build and show the note about
 * unreadable folders and disable controls while the model is busy.
 */
#include "SelectableResults.h"

#include "Design/Look.h"

#include <QLabel>

#include <algorithm>
#include <limits>

// move_ captures the operation by value at construction and fetches seenItems afresh each time a
// move runs.
ResultModel::ResultModel(const Options& options, QObject* parent)
    : QObject(parent), options_(options), poller_(new ProgressPoller(this)),
      move_([this, operation = options.operation](const QStringList& urls, const QList<QStringList>& groups,
                                                  QObject* context,
                                                  std::function<void(const Trash::Result&)> done) {
          moveToTrash(urls, operation, groups, context, std::move(done), seenItems());
      }) {}

ResultModel::~ResultModel() {
    // A search still running has no one left to report to.
    if (progress_) progress_->cancel();
}

namespace {
// The ticks without what the guard refuses.
QSet<QString> withoutRefused(QSet<QString> ticks, const QHash<QString, QString>& refusals) {
    // With no refusals the ticks come back unchanged.
    if (refusals.isEmpty()) return ticks;
    ticks.removeIf([&](const QString& url) { return refusals.contains(url); });
    return ticks;
}
} // namespace

// Refused URLs are dropped without notice, and a signal goes out only when the allowed set
// differs: ticking everything while one URL is refused stores the set without that URL.
void ResultModel::setSelected(const QSet<QString>& selected) {
    QSet<QString> allowed = withoutRefused(selected, refusals_);
    if (allowed == selected_) return;
    selected_ = std::move(allowed);
    reweigh();
    emit selectionChanged();
}

std::optional<QString> ResultModel::refusal(const QString& url) const {
    const auto it = refusals_.constFind(url);
    if (it == refusals_.cend()) return std::nullopt;
    return *it;
}

// Reapplies the current selection, so URLs that are now refused lose their tick; unlike
// setSelected it emits nothing.
void ResultModel::setRefusals(QHash<QString, QString> refusals) {
    refusals_ = std::move(refusals);
    putSelection(selected_);
}

// Ticking a refused URL changes nothing but still emits, so the view puts the row's tick back. The
// running total moves only when membership actually changes, so ticking the same URL twice is not
// counted twice.
void ResultModel::setTicked(const QString& url, bool on) {
    if (on && refusals_.contains(url)) {
        // The row's tick follows the selection again.
        emit selectionChanged();
        return;
    }
    if (on == selected_.contains(url)) return;
    if (on)
        selected_.insert(url);
    else
        selected_.remove(url);
    if (weighed_) selectedSum_ += on ? weights_.value(url) : -weights_.value(url);
    emit selectionChanged();
}

// Without weights the size is computed from the selection on every call; with weights the running
// total is clamped into qint64's range before it is narrowed.
qint64 ResultModel::selectedSize() const {
    if (!weighed_) return sizeOf(selected_);
    return qint64(std::clamp<decltype(selectedSum_)>(selectedSum_, std::numeric_limits<qint64>::min(),
                                                     std::numeric_limits<qint64>::max()));
}

// Filters and reweighs like setSelected but emits no signal.
void ResultModel::putSelection(QSet<QString> selected) {
    selected_ = withoutRefused(std::move(selected), refusals_);
    reweigh();
}

void ResultModel::setWeights(QHash<QString, qint64> weights) {
    weights_ = std::move(weights);
    weighed_ = true;
    reweigh();
}

// Clears the table without reweighing; selectedSize then goes back to computing with sizeOf.
void ResultModel::dropWeights() {
    weights_.clear();
    weighed_ = false;
    selectedSum_ = 0;
}

// A full recount over the selection, used whenever the selection or the weights are replaced
// wholesale.
void ResultModel::reweigh() {
    if (!weighed_) return;
    selectedSum_ = 0;
    for (const QString& url : selected_)
        selectedSum_ += weights_.value(url);
}

// Does nothing unless a scan is running. In kept mode it only cancels the record, and scanning_
// stays true until the partial result arrives. Otherwise stopScan cancels the record and stops the
// poller, runScan later drops the result, and the model leaves the scanning state right here.
void ResultModel::cancel() {
    if (!scanning_) return;
    if (options_.stopped == StoppedScan::kept) {
        // The search ends at its next check and reports what it found; that result is shown.
        if (progress_) progress_->cancel();
        return;
    }
    stopScan(progress_, poller_);
    scanning_ = false;
    emit stateChanged();
    emit busyChanged();
}

// No lines gives no text; otherwise the first five lines and a remainder, one item per line.
std::optional<QString> ResultModel::firstFive(const QStringList& lines) {
    if (lines.isEmpty()) return std::nullopt;
    return oneLinePerItem(firstLinesAndRest(lines, 5));
}

// No text when there are no errors, even if nothing moved.
std::optional<QString> ResultModel::problemText(const Trash::Result& result) {
    if (result.errors.isEmpty()) return std::nullopt;
    return oneLinePerItem(result.shownLines(5));
}

// Returns false without moving anything while the model is busy; done receives no text when the
// move reported no errors.
bool ResultModel::moveTicked(std::function<void(const std::optional<QString>&)> done) {
    return move(selectedList(), {}, [done = std::move(done)](const Trash::Result& result) {
        if (done) done(problemText(result));
    });
}

bool ResultModel::move(const QStringList& urls, const QList<QStringList>& groups,
                       std::function<void(const Trash::Result&)> after) {
    if (busy()) return false; // the same items must not go to the road twice
    // The generation at the start of this move. Say it is 4: if prepareSearch raises it to 5
    // before the move ends, latest is false, so the moved items and their ticks are still removed
    // but freed_ is left alone.
    const quint64 mine = ++generation_;
    moving_ = true;
    emit busyChanged();
    move_(urls, groups, this, [this, mine, after = std::move(after)](const Trash::Result& result) {
        const QSet<QString> moved(result.moved.begin(), result.moved.end());
        // What moved is gone whoever owns the screen now: it leaves the items and the ticks. The
        // freed figure (which brings the done scene) only while no search began since.
        const bool latest = mine == generation_;
        const qint64 amount = sizeOf(moved);
        applyMove(moved, latest);
        selected_.subtract(moved);
        reweigh();
        problems_ = result.errors;
        movedNothing_ = result.moved.isEmpty();
        if (latest) freed_ = amount;
        moving_ = false;
        // Emits stateChanged, selectionChanged and busyChanged, in that order.
        announce(true);
        if (options_.postsDiskChanged) VesmundNotifier::postDiskChanged();
        if (after) after(result);
    });
    return true;
}

// The same busy guard and generation bump as move, for work that is not a Trash move; the model
// stays busy until work calls ended.
bool ResultModel::runAlone(std::function<void(std::function<void()> ended)> work) {
    if (busy()) return false;
    ++generation_;
    moving_ = true;
    emit busyChanged();
    work([this] {
        moving_ = false;
        emit busyChanged();
    });
    return true;
}

// Raising the generation stops any move still running from setting freed_ when it finishes; a
// figure already set is cleared, and busyChanged goes out only if the model was not busy already.
void ResultModel::prepareSearch() {
    const bool wasBusy = busy();
    preparing_ = true;
    ++generation_;
    if (freed_) {
        freed_.reset();
        emit stateChanged();
    }
    if (!wasBusy) emit busyChanged();
}

// Undoes prepareSearch when the search does not start; busyChanged goes out only if nothing else
// keeps the model busy.
void ResultModel::abandonSearch() {
    if (!preparing_) return;
    preparing_ = false;
    if (!busy()) emit busyChanged();
}

void ResultModel::clearCounters() {
    files_ = 0;
    bytes_ = 0;
    phase_.clear();
}

// Emits only when there was a scan result or a freed figure to forget.
void ResultModel::forgetResults() {
    if (!scannedOnce_ && !freed_) return;
    scannedOnce_ = false;
    freed_.reset();
    emit stateChanged();
}

void ResultModel::announce(bool busyEnded) {
    emit stateChanged();
    emit selectionChanged();
    if (busyEnded) emit busyChanged();
}

void ResultModel::forgetUnreadable() {
    unreadableCount_ = 0;
    unreadable_.clear();
}

// Copies from the current record; with no record, both fall back to zero and empty.
void ResultModel::keepUnreadable() {
    unreadableCount_ = progress_ ? progress_->unreadableCount() : 0;
    unreadable_ = progress_ ? progress_->unreadable() : QList<ScanProgress::Unreadable>();
}

namespace {
// A folder past 60 characters is shortened in its middle: a name of 255 bytes is one word the note
// cannot wrap, which widened the page past the window, squeezing the sidebar and cutting the note.
QString shownFolder(const QString& path) {
    // For a 100-character path: head 30, tail 100 - 29 = 71, so 30 characters, the ellipsis and
    // the last 29 make 60. The surrogate checks shift a cut by one so it never splits a character
    // pair.
    constexpr qsizetype limit = 60;
    const QString shown = oneLine(displayPath(path));
    if (shown.size() <= limit) return shown;
    qsizetype head = limit / 2, tail = shown.size() - (limit - 1 - head);
    if (shown.at(head - 1).isHighSurrogate()) --head;
    if (shown.at(tail).isLowSurrogate()) ++tail;
    return shown.left(head) + u'…' + shown.mid(tail);
}
} // namespace

// Empty when the count is not positive or no folders are listed. One folder gets its own sentence;
// otherwise the count is followed by up to three names, and a suffix is added when the count
// exceeds the names listed, for example a count of 7 with 3 shown.
QString unreadableText(int count, const QList<ScanProgress::Unreadable>& first) {
    if (count <= 0 || first.isEmpty()) return {};
    if (count == 1)
        return QStringLiteral("Не удалось прочитать папку ") + shownFolder(first[0].path) +
               QStringLiteral(" — что в ней, здесь не учтено.");
    QStringList shown;
    for (qsizetype i = 0; i < first.size() && i < 3; ++i)
        shown << shownFolder(first[i].path);
    return QStringLiteral("Не удалось прочитать папки (") + QString::number(count) + QStringLiteral("): ") +
           shown.join(QStringLiteral(", ")) + (count > shown.size() ? QStringLiteral(" и другие") : QString()) +
           QStringLiteral(" — что в них, здесь не учтено.");
}

QString withUnreadable(const QString& text, const ResultModel* model) {
    const QString unread = unreadableText(model->unreadableCount(), model->unreadable());
    // The note goes on its own line under the text, or the text is returned unchanged when there
    // is no note.
    return unread.isEmpty() ? text : text + u'\n' + unread;
}

QLabel* unreadableLabel(QWidget* parent) {
    // Plain text, so a folder name is never read as markup; the label stays hidden until
    // setUnreadable gives it text.
    QLabel* note = Look::label(QString(), 12, QFont::Normal, 0.75, parent);
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    note->hide();
    return note;
}

void setUnreadable(QLabel* note, const QString& text) {
    note->setText(text);
    note->setAccessibleName(text);
    // Empty text hides the note, so it takes no room.
    note->setVisible(!text.isEmpty());
}

QLabel* unreadableNote(ResultModel* model, QWidget* parent) {
    QLabel* note = unreadableLabel(parent);
    // Reads the model now and again on each stateChanged; the connection ends when the note is
    // destroyed.
    const auto update = [model, note] {
        setUnreadable(note, unreadableText(model->unreadableCount(), model->unreadable()));
    };
    update();
    QObject::connect(model, &ResultModel::stateChanged, note, update);
    return note;
}

void ResultModel::copyCounters(const ScanProgress& p) {
    // The file count is narrowed to int for the view's counter.
    files_ = int(p.files());
    bytes_ = p.bytes();
    phase_ = p.phase();
    emit progressChanged();
}

void offWhileBusy(ResultModel* model, const QList<QWidget*>& controls) {
    for (QWidget* control : controls) {
        // Sets each control once now and again on every busyChanged; each connection ends when its
        // control is destroyed.
        control->setEnabled(!model->busy());
        QObject::connect(model, &ResultModel::busyChanged, control,
                         [model, control] { control->setEnabled(!model->busy()); });
    }
}
