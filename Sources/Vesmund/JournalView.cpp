/*
 * Shows the action journal as rows, reading the entries off the main thread and building the row
 * widgets in batches as the list scrolls. JournalModel::load reads the entries in a worker,
 * together with whether each one can go back, and tags each read with a generation number so that
 * only the newest read is kept; it then emits changed. JournalView::render filters the entries
 * through shows and lays the list out again. It reuses the built rows whose entry and
 * restorability have not changed, and it keeps the scroll position. Scrolling near the end calls
 * buildMore for the next kBatch rows. "Вернуть" calls the model's restore, which reads the journal
 * again; an error it returns goes to an alert.
 */
#include "JournalView.h"

#include "Checklist.h"
#include "Common.h"
#include "Design.h"
#include "Places.h"
#include "Shared.h"

#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <cmath>

namespace {

// Rows are built in batches as the list scrolls towards its end.
constexpr int kBatch = 40;

// A journal text (an operation's name, a note) as it fits the row: on at most `maxLines` lines of
// the width the row gives it, the rest cut with an ellipsis and the whole text in the tooltip. A line
// of the journal may carry any text, and one long text must not widen every row past the section.
class FittedLabel : public QLabel {
  public:
    // full_ is the text flattened by oneLine and passed through outsideText. Both hints measure it
    // and the tooltip shows it, while resizeEvent replaces the label's shown text with the wrapped
    // lines. Plain text keeps any markup in a journal line from being interpreted, and the fixed
    // vertical policy makes the height follow sizeHint.
    FittedLabel(const QString& text, int maxLines) : full_(outsideText(oneLine(text), {}, 2000)), maxLines_(maxLines) {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setText(full_);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // The preferred width is the whole text's advance plus 4, so a row with room shows it on one
    // line. The height is lines_ line spacings plus 1, and lines_ starts at 1 and is updated after
    // wrapping.
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_))) + 4, fm.lineSpacing() * lines_ + 1};
    }
    // The minimum width is the smaller of the full text and four ellipsis widths, plus 2. This
    // lets the row squeeze the label down to a few characters. For example, a 300 px text with a
    // 10 px ellipsis gives min(300, 40) + 2 = 42.
    QSize minimumSizeHint() const override {
        const QFontMetrics fm(font());
        return {std::min(fm.horizontalAdvance(full_), fm.horizontalAdvance(QStringLiteral("…")) * 4) + 2,
                fm.lineSpacing() * lines_ + 1};
    }

  protected:
    // The text is wrapped again on every resize, at the current width (at least 1 px), into at
    // most maxLines_ lines.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        const QStringList lines = Look::wrappedLines(full_, font(), std::max(1, width()), maxLines_);
        const QString shown = lines.join(u'\n');
        if (shown != text()) setText(shown);
        // The tooltip is set only when wrapping lost something: if the shown lines joined by
        // spaces equal the whitespace-simplified text, nothing was cut and the tooltip is cleared.
        setToolTip(lines.join(u' ') == full_.simplified() ? QString() : full_);
        // A change in line count calls updateGeometry so that the row's height follows. An empty
        // result leaves lines_ as it was, so the height never drops to zero.
        if (lines.size() != lines_ && !lines.isEmpty()) {
            lines_ = int(lines.size());
            updateGeometry();
        }
    }

  private:
    QString full_;
    int maxLines_;
    int lines_ = 1;
};

// One entry: what happened, by which section, how much, where, why, when; and "Вернуть".
class JournalRow : public QWidget {
  public:
    // The row is built left to right: the kind's icon in a 24 px column, then the texts (kind
    // label, operation, optional size, path, optional note of up to two lines), then the date, and
    // the restore button only when canRestore.
    JournalRow(const ActionLog::Entry& entry, bool canRestore, std::function<void()> restore,
               QWidget* parent = nullptr)
        : QWidget(parent) {
        const JournalKindLook look = journalKindLook(entry.kind);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 8, 14, 8);
        row->setSpacing(12);

        auto* icon = new SymbolView(look.symbol, 15, look.color);
        auto* iconFrame = new QWidget;
        iconFrame->setFixedWidth(24);
        auto* iconLayout = new QHBoxLayout(iconFrame);
        iconLayout->setContentsMargins(0, 0, 0, 0);
        iconLayout->addWidget(icon, 0, Qt::AlignCenter);
        row->addWidget(iconFrame, 0, Qt::AlignVCenter);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* head = new QHBoxLayout;
        head->setSpacing(6);
        head->addWidget(Look::label(look.label, 13, QFont::Medium));
        auto* operation = new FittedLabel(QStringLiteral("· ") + entry.operation, 1);
        operation->setFont(Look::font(12));
        Look::setTextColor(operation, Look::white(0.60));
        head->addWidget(operation);
        // The size is shown only when the entry has one and it is at least 1 byte, so a missing or
        // zero size adds nothing.
        if (entry.size && *entry.size >= 1)
            head->addWidget(
                Look::label(QStringLiteral("· ") + formatBytes(*entry.size), 12, QFont::Normal, 0.60));
        head->addStretch(1);
        texts->addLayout(head);
        auto* path = new ElidedLabel(displayPath(entry.path));
        path->setFont(Look::font(11));
        Look::setTextColor(path, Look::white(0.70));
        texts->addWidget(path);
        if (entry.note) {
            auto* note = new FittedLabel(*entry.note, 2);
            note->setFont(Look::font(11));
            Look::setTextColor(note, Look::white(0.55));
            texts->addWidget(note);
        }
        row->addLayout(texts, 1);

        auto* date = Look::label(journalDate(entry.date), 11, QFont::Normal, 0.55);
        row->addWidget(date, 0, Qt::AlignVCenter);
        if (canRestore) {
            auto* back = pillButton(QStringLiteral("Вернуть"));
            back->setToolTip(QStringLiteral("Вернуть из Корзины на старое место"));
            // The restore callback moves into the button's lambda; clicking the button is the only
            // way it runs.
            connect(back, &QPushButton::clicked, this, [restore = std::move(restore)] { restore(); });
            row->addWidget(back, 0, Qt::AlignVCenter);
        }
        // Screen readers announce the row as the kind's label followed by the entry's displayed
        // path.
        setAccessibleName(look.label + QStringLiteral(": ") + displayPath(entry.path));
    }
};

} // namespace

// MARK: Model

JournalModel::JournalModel(QObject* parent) : QObject(parent) {}

// Emits only on a real change. render sets the checkbox from the model, the checkbox's toggled
// signal calls back here with the same value, and this return stops the loop.
void JournalModel::setShowRefused(bool show) {
    if (show == showRefused_) return;
    showRefused_ = show;
    emit changed();
}

bool JournalModel::shows(const ActionLog::Entry& entry) const {
    return showRefused_ || entry.kind != ActionLog::Kind::refused;
}

// With refusals shown, the stored list is returned as is; otherwise, refusals are filtered out one
// entry at a time.
QList<ActionLog::Entry> JournalModel::visible() const {
    if (showRefused_) return entries_;
    QList<ActionLog::Entry> out;
    for (const ActionLog::Entry& e : entries_)
        if (shows(e)) out.append(e);
    return out;
}

// Each call takes a new generation number, and the callback keeps a result only while its number
// is still the latest. If two loads overlap, only the second one's read reaches entries_.
void JournalModel::load() {
    ActionLog* log = &ActionLog::shared();
    const int generation = ++generation_;
    struct Read {
        QList<ActionLog::Entry> entries;
        QList<bool> restorable;
        QString problem;
    };
    // Whether each entry can go back is read here too: it looks into the Trash, which is file work for
    // up to `limit` entries that must not hold up the window.
    whenFinished<Read>(QtConcurrent::run([log] {
                           // The worker captures only the log pointer and returns everything in
                           // Read, so nothing of the model is touched off the main thread.
                           // restorable is filled in the same order as entries, one flag per
                           // entry.
                           Read read;
                           read.entries = log->entries(limit, &read.problem);
                           read.restorable.reserve(read.entries.size());
                           for (const ActionLog::Entry& e : read.entries)
                               read.restorable << canRestore(e);
                           return read;
                       }),
                       this, [this, generation](Read result) {
                           // A later read supersedes an earlier one that arrives late.
                           if (generation != generation_) return;
                           entries_ = std::move(result.entries);
                           restorable_ = std::move(result.restorable);
                           problem_ = std::move(result.problem);
                           // loaded_ turns true even when the read reported a problem; the view
                           // then shows the problem text in place of the empty-journal message.
                           loaded_ = true;
                           emit changed();
                       });
}

// Restore is offered only when the item is still in the Trash and nothing exists at its old path.
bool JournalModel::canRestore(const ActionLog::Entry& entry) {
    return ActionLog::stillInTrash(entry) && !existsNoFollow(entry.path);
}

// Runs on the caller's thread. It posts the disk change and reloads whatever restore returned, so
// the flags are read again after every attempt.
std::optional<QString> JournalModel::restore(const ActionLog::Entry& entry) {
    const std::optional<QString> result = ActionLog::shared().restore(entry);
    VesmundNotifier::postDiskChanged();
    load();
    return result;
}

// MARK: Looks

JournalKindLook journalKindLook(ActionLog::Kind kind) {
    using Kind = ActionLog::Kind;
    // Every kind has a label, a symbol name and a colour.
    switch (kind) {
    case Kind::trashed:
        return {QStringLiteral("В Корзину"), QStringLiteral("trash"), Look::white(0.80)};
    case Kind::erased:
        return {QStringLiteral("Стёрто навсегда"), QStringLiteral("flame"), QColor(255, 149, 0)};
    case Kind::refused:
        return {QStringLiteral("Замок не дал удалить"), QStringLiteral("lock.shield"), QColor(52, 199, 89)};
    case Kind::failed:
        return {QStringLiteral("macOS не дала удалить"), QStringLiteral("exclamationmark.triangle"),
                QColor(255, 204, 0)};
    case Kind::restored:
        return {QStringLiteral("Возвращено на место"), QStringLiteral("arrow.uturn.backward"),
                Look::white(0.80)};
    case Kind::evicted:
        return {QStringLiteral("Копия убрана с Mac, файл в облаке"), QStringLiteral("icloud.and.arrow.up"),
                Look::white(0.80)};
    }
    // This is reached only for a value outside the listed kinds and gives an empty look.
    return {};
}

QString journalDate(const QDateTime& date) {
    // The Russian locale is built once. The date is converted to local time and written as the day
    // without a leading zero, the abbreviated month, the four-digit year followed by "г.", and
    // 24-hour time.
    static const QLocale ru(QLocale::Russian, QLocale::Russia);
    return ru.toString(date.toLocalTime(), QStringLiteral("d MMM yyyy 'г.', HH:mm"));
}

// MARK: View

JournalView::JournalView(JournalModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setAccessibleName(QStringLiteral("Журнал"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(32, 32, 32, 32);
    stack->setSpacing(16);

    refusals_ = new QCheckBox(QStringLiteral("Отказы замка"));
    refusals_->setAccessibleName(refusals_->text());
    refusals_->setChecked(model_->showRefused());
    // The checkbox drives the model, and render sets the checkbox back from the model, so the
    // model's value always wins.
    connect(refusals_, &QCheckBox::toggled, model_, &JournalModel::setShowRefused);
    auto* file = pillButton(QStringLiteral("Файл журнала"));
    connect(file, &QPushButton::clicked, this,
            [this] { revealInFileManager({ActionLog::shared().file()}, this); });
    stack->addWidget(new SceneHeader(
        QStringLiteral("Журнал"),
        QStringLiteral(
            "Что Kalvoro убрал, откуда и когда, и что замок безопасности не дал удалить. Убранное в "
            "Корзину можно вернуть на место."),
        {refusals_, file}));

    spinner_ = new BusyIndicator(32);
    empty_ =
        Look::label(QStringLiteral("Пока пусто: Kalvoro ещё ничего не удалял."), 13, QFont::Normal, 0.70);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    card_ = new GlassCard(18);
    rows_ = new QVBoxLayout(card_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    contentLayout->addWidget(card_);
    contentLayout->addStretch(1);
    scroll_ = Look::transparentScrollArea(content);
    content->setAutoFillBackground(false); // QScrollArea::setWidget turns it on again
    // The spinner, the empty message and the scroll area share the column, and render makes them
    // visible by the load state and whether anything is shown.
    stack->addWidget(spinner_, 1, Qt::AlignCenter);
    stack->addWidget(empty_, 1);
    stack->addWidget(scroll_, 1);

    QScrollBar* bar = scroll_->verticalScrollBar();
    // More rows are built when unbuilt entries remain and the scroll value is within one viewport
    // height of the maximum. rangeChanged runs the same check, so a batch that leaves the end
    // still within reach calls for the next one without waiting for a scroll.
    const auto nearEnd = [this, bar] {
        if (built_.size() < shown_.size() && bar->value() >= bar->maximum() - scroll_->viewport()->height())
            buildMore();
    };
    connect(bar, &QScrollBar::valueChanged, this, nearEnd);
    connect(bar, &QScrollBar::rangeChanged, this, nearEnd);
    connect(model_, &JournalModel::changed, this, &JournalView::render);
    // The first render shows only the spinner, because nothing is loaded yet.
    render();
}

void JournalView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only a show the application itself causes (not a spontaneous one from the window system)
    // reads the journal again.
    if (!event->spontaneous()) model_->load();
}

QWidget* JournalView::rowAt(int index) const {
    return index >= 0 && index < built_.size() ? built_[index].row : nullptr;
}

void JournalView::render() {
    // This sync runs only on a difference, so it does not set off a toggle that changes nothing.
    if (refusals_->isChecked() != model_->showRefused()) refusals_->setChecked(model_->showRefused());
    const QList<ActionLog::Entry>& entries = model_->entries();
    const QList<bool>& restorable = model_->restorable();
    QList<Line> shown;
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (model_->shows(entries[i]))
            shown.append({entries[i], restorable.value(i), nullptr, nullptr});
    spinner_->setVisible(!model_->loaded());
    // Nothing read is not nothing done: a journal left unread says why.
    const QString emptyText = model_->problem().isEmpty()
                                  ? QStringLiteral("Пока пусто: Kalvoro ещё ничего не удалял.")
                                  : outsideText(model_->problem(), {}, 400);
    // The label is set only when its text changes.
    if (empty_->text() != emptyText) empty_->setText(emptyText);
    empty_->setVisible(model_->loaded() && shown.isEmpty());
    scroll_->setVisible(model_->loaded() && !shown.isEmpty());

    // Rows are keyed by position: the list is laid out again from the new entries, keeping as many rows
    // built as before and the scroll position. A row whose entry (and its "Вернуть") is unchanged is
    // kept rather than made again, so a reload after one more action costs one row, not all of them.
    const int keep = std::max<int>(kBatch, int(built_.size()));
    const int scrollValue = scroll_->verticalScrollBar()->value();
    // Old rows are indexed by their entry. It is a multi-hash because equal entries can repeat in
    // the journal, and each old row may be taken once.
    QMultiHash<ActionLog::Entry, int> spare;
    for (int i = 0; i < built_.size(); ++i)
        spare.insert(built_[i].entry, i);
    QList<Line> old = std::exchange(built_, {});
    // Only the layout items are deleted here; the widgets stay, either for reuse below or for the
    // cleanup after the loop.
    while (QLayoutItem* item = rows_->takeAt(0))
        delete item; // the widgets stay; the ones not kept go below
    shown_ = std::move(shown);
    const int wanted = std::min<int>(keep, int(shown_.size()));
    for (int i = 0; i < wanted; ++i) {
        Line line = shown_[i];
        // An old row is reused only if it still has widgets and its restorable flag matches, since
        // the flag decides whether the row has a button. The match is erased so that the next
        // equal entry takes a different row.
        for (auto it = spare.find(line.entry); it != spare.end() && it.key() == line.entry; ++it) {
            const Line& was = old[it.value()];
            if (was.row && was.restorable == line.restorable) {
                line.row = std::exchange(old[it.value()].row, nullptr);
                line.divider = std::exchange(old[it.value()].divider, nullptr);
                spare.erase(it);
                break;
            }
        }
        addLine(std::move(line));
    }
    // Rows that were not reused are hidden at once and deleted later, so they don't show or take
    // events until they go.
    for (const Line& gone : old)
        for (QWidget* w : {gone.row, gone.divider})
            if (w) {
                w->hide();
                w->deleteLater();
            }
    // Screen readers go by the order of the card's children, not of its layout: rows kept from before
    // came first there, ahead of the newer rows shown above them.
    for (const Line& line : built_) {
        line.row->raise();
        line.divider->raise();
    }
    // The scroll position is restored on the next event-loop pass, after the new layout has
    // updated the range. The range change it causes may itself call buildMore.
    QTimer::singleShot(0, this, [this, scrollValue] { scroll_->verticalScrollBar()->setValue(scrollValue); });
}

void JournalView::buildMore() {
    // For example, with 40 built and 95 shown, this builds 40 through 79, and the next call builds
    // 80 through 94.
    const int end = std::min<int>(int(shown_.size()), int(built_.size()) + kBatch);
    for (int i = int(built_.size()); i < end; ++i)
        addLine(shown_[i]);
}

// Lays out the next row, made now unless it came with its widgets.
void JournalView::addLine(Line line) {
    if (!line.row) {
        const ActionLog::Entry entry = line.entry;
        // The lambda keeps its own copy of the entry, and any error from the model's restore goes
        // to setError.
        line.row = new JournalRow(entry, line.restorable, [this, entry] { setError(model_->restore(entry)); });
        auto* divider = new QFrame;
        divider->setFixedHeight(1);
        divider->setAutoFillBackground(true);
        QPalette pal = divider->palette();
        pal.setColor(QPalette::Window, Look::white(0.08));
        divider->setPalette(pal);
        line.divider = divider;
    }
    // Each line adds a row and then its divider, so built_[i] owns layout items 2i and 2i + 1.
    rows_->addWidget(line.row);
    rows_->addWidget(line.divider);
    built_.append(std::move(line));
}

void JournalView::setError(const std::optional<QString>& error) {
    error_ = error;
    // The callback given to the alert clears error_.
    replaceFailureAlert(alert_, this, error, [this] { error_.reset(); });
}
