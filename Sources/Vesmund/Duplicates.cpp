/*
 * Runs the duplicates section: a search for identical files, twin folders or similar photos, the
 * ticking of copies and their move to the Trash. DuplicatesModel holds the mode, folder and
 * minimum size, runs the matching search through searchJudged, and keeps the resulting groups
 * together with the selection. DuplicatesView stacks four scenes (intro with the search controls,
 * scanning, results, done) and switches between them on the model's signals. The results list is
 * built lazily, with each group split into pieces of up to eight rows. Ticks live in the model and
 * rows only mirror them, so every tick change goes through the model and comes back through
 * syncTicks.
 */
#include "Duplicates.h"

#include "Checklist.h"
#include "DuplicateFolders.h"
#include "Places.h"
#include "RelativeDate.h"
#include "Shared.h"
#include "SimilarPhotos.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

// ================================================================ mode

QString rawValue(DupMode mode) {
    // Each mode's user-facing label also serves as its raw value, so dupModeFromRawValue only
    // works while the three labels stay distinct; the trailing empty return is reached only for a
    // value outside the enum.
    switch (mode) {
    case DupMode::exact:
        return QStringLiteral("Файлы");
    case DupMode::folders:
        return QStringLiteral("Папки");
    case DupMode::similar:
        return QStringLiteral("Похожие фото");
    }
    return {};
}

// Reverses rawValue by a linear search over allDupModes; any text that matches no label exactly,
// including an empty string, gives nullopt.
std::optional<DupMode> dupModeFromRawValue(const QString& raw) {
    for (DupMode m : allDupModes())
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

// The order here fixes the order of the picker segments, and syncControls indexes segments_ by a
// mode's position in this list, so the two stay aligned only because both come from here.
const QList<DupMode>& allDupModes() {
    static const QList<DupMode> modes = {DupMode::exact, DupMode::folders, DupMode::similar};
    return modes;
}

// ================================================================ model

DuplicatesModel::DuplicatesModel(QObject* parent)
    : SelectableResults({SafetyOperation::duplicates}, parent), folder_(standardizedPath(homePath())),
      search_(&DuplicatesModel::defaultSearch) {}

// Exact and folder searches honour minSize, while the similar-photo search ignores it and uses
// similarThreshold and similarLimit instead; this is why syncControls hides the size picker in
// that mode.
QList<DuplicateGroup> DuplicatesModel::defaultSearch(DupMode mode, const QString& folder, qint64 minSize,
                                                     ScanProgress& progress) {
    switch (mode) {
    case DupMode::exact:
        return DuplicateFinder::find(folder, minSize, progress);
    case DupMode::folders:
        return DuplicateFolders::find(folder, minSize, progress);
    case DupMode::similar:
        return SimilarPhotos::find(folder, similarThreshold, similarLimit, progress);
    }
    return {};
}

// Each setter emits only on a real change, so setting the same value again does not re-run the
// view's syncing.
void DuplicatesModel::setFolder(const QString& folder) {
    if (folder == folder_) return;
    folder_ = folder;
    emit folderChanged();
}

void DuplicatesModel::setMode(DupMode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    emit modeChanged();
}

void DuplicatesModel::setMinSize(qint64 minSize) {
    if (minSize == minSize_) return;
    minSize_ = minSize;
    emit minSizeChanged();
}

// Only false has an effect: it drops the results, so the view falls back to the intro; passing
// true does nothing here.
void DuplicatesModel::setScannedOnce(bool scannedOnce) {
    if (!scannedOnce) forgetResults();
}

void DuplicatesModel::scan() {
    // The search keeps the choices of this moment, whatever the user changes while it runs.
    const DupMode mode = mode_;
    // Items and ticks are emptied before the search starts, so no tick from the previous result
    // can outlive it.
    setItems({});
    putSelection({});
    searchJudged(
        [search = search_, mode, folder = folder_, minSize = minSize_](ScanProgress& p) {
            return search(mode, folder, minSize, p);
        },
        [this, mode](QList<DuplicateGroup> result) {
            // The completion records the mode the search actually ran with rather than the current
            // mode_, so the header, badges and the "mark all" button describe the groups shown
            // even if the picker changed meanwhile.
            resultMode_ = mode;
            setItems(std::move(result));
            // Similar photos are left unticked, since they are not identical and the user chooses
            // what to keep.
            if (mode != DupMode::similar) selectAllButOriginal();
        });
    // Signals the emptied selection at once, before any result arrives.
    emit selectionChanged();
}

// File 0 of each group is treated as the original (it gets the badge in rebuildCards). From index
// 1 on, every copy not marked inProject is ticked; for example, a group [a, b(inProject), c] ticks
// only c. setSelected replaces the whole selection, so manual ticks are dropped.
void DuplicatesModel::selectAllButOriginal() {
    QSet<QString> picked;
    for (const DuplicateGroup& g : groups())
        for (qsizetype i = 1; i < g.files.size(); ++i)
            if (!g.files[i].inProject) picked.insert(g.files[i].url);
    setSelected(picked);
}

void DuplicatesModel::applyMove(const QSet<QString>& moved, bool latest) {
    SelectableResults::applyMove(moved, latest);
    // Only copies still shown stay ticked: a copy held back for a group that is gone must not reach
    // the Trash on the next move with nothing left to protect it.
    QSet<QString> ticked = selected();
    // Example: ticks {x, y} where x no longer appears in locations() after the move leave just
    // {y}.
    ticked.intersect(locations());
    putSelection(ticked);
}

// Refuses with false while the model is busy. DuplicateSafety::trashable filters the ticks against
// the groups, and every group's full list of copies is passed to move beside the URLs to move.
bool DuplicatesModel::trashSelected(std::function<void(const std::optional<QString>&)> done) {
    if (busy()) return false;
    const auto allowed = DuplicateSafety::trashable(selected(), groups());
    QList<QStringList> lists;
    for (const DuplicateGroup& g : groups()) {
        QStringList copies;
        for (const DupFile& f : g.files)
            copies << f.url;
        lists << copies;
    }
    // Only the count is captured, so the completion does not hold on to the whole filtered result.
    const int kept = allowed.kept;
    return move(QStringList(allowed.urls.begin(), allowed.urls.end()), lists,
                [kept, done = std::move(done)](const Trash::Result& result) {
                    QStringList lines;
                    // This is reported only when at least one group had every copy ticked and one
                    // was held back.
                    if (kept > 0)
                        lines << QStringLiteral("В ") + QString::number(kept) +
                                     russianPlural(
                                         kept,
                                         QStringLiteral(" группе были отмечены все копии — одна оставлена."),
                                         QStringLiteral(
                                             " группах были отмечены все копии — по одной оставлено."),
                                         QStringLiteral(
                                             " группах были отмечены все копии — по одной оставлено."));
                    // A failure list takes precedence; a missed journal is reported only when
                    // nothing failed.
                    if (result.failedItems() > 0)
                        lines << QStringLiteral("Не удалось переместить:\n") + oneLinePerItem(result.shownLines(5));
                    else if (result.journalMissed)
                        lines << oneLinePerItem(result.shownLines(0));
                    std::optional<QString> message;
                    // Paragraphs are separated by a blank line; when there is nothing to report,
                    // done receives nullopt.
                    if (!lines.isEmpty()) message = lines.join(QStringLiteral("\n\n"));
                    if (done) done(message);
                });
}

// ================================================================ pieces

// One group's card: its header line over one row per copy.
class DupCard : public GlassCard {
  public:
    // header and rows are filled in by rebuildCards. rows keeps growing as later pieces of the
    // same group add to this card, so syncTicks and rows() see every row built so far.
    DupCard(QWidget* parent) : GlassCard(18, parent) {}
    QLabel* header = nullptr;
    QList<DupRow*> rows;
};

namespace {

// Rows of one group built at a time: a group of thousands of copies comes a piece at a time as the
// list scrolls, its later pieces added to the card the first one made, like further cards.
constexpr int kRowsPerPiece = 8;

} // namespace

// Builds the row in display order: tick, preview, a title line (name, optional badge, size), the
// parent folder's path, an optional date and the reveal button.
DupRow::DupRow(const DupFile& file, const std::optional<QString>& badge, bool on,
               std::function<void(bool)> toggled, QWidget* parent)
    : ItemRow(file.url, {5, 10}, parent), file_(file), badge_(badge) {
    const QString name = QFileInfo(file.url).fileName();
    addTick(on, name, std::move(toggled));
    addPreview(44);
    auto* title = new QWidget;
    auto* line = new QHBoxLayout(title);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(elided(name, 13), 0);
    if (badge) line->addWidget(new CapsuleBadge(*badge, title), 0, Qt::AlignVCenter);
    line->addWidget(Look::label(formatBytes(file.size), 11, QFont::Normal, 0.6, title), 0, Qt::AlignVCenter);
    line->addStretch(1);
    addTexts(title, displayPath(QFileInfo(file.url).path()), 11, 0.6);
    if (file.modified) {
        // The date is always formatted in the Russian locale, whatever the system locale, after
        // converting it to local time.
        const QLocale ru(QLocale::Russian, QLocale::Russia);
        date_ = Look::label(ru.toString(file.modified->toLocalTime().date(), QStringLiteral("d MMM yyyy 'г.'")),
                            11, QFont::Normal, 0.6);
        addPart(date_);
    }
    addReveal(Look::white(0.7));
}

// date_ stays null when the file has no modification time, so this returns an empty string then.
QString DupRow::dateText() const {
    return date_ ? date_->text() : QString();
}

// ================================================================ screen

DuplicatesView::IntroText DuplicatesView::introText(DupMode mode) {
    // Each mode gets a subtitle and two bullets, each bullet made of a symbol name, a title and a
    // detail line.
    switch (mode) {
    case DupMode::exact:
        return {
            QStringLiteral("Одинаковые файлы, разбросанные по папкам. Сравниваем содержимое, а не имена."),
            {{QStringLiteral("checkmark.seal"), QStringLiteral("Точно по содержимому"),
              QStringLiteral("Размер, начало файла, затем отпечаток SHA-256")},
             {QStringLiteral("star"), QStringLiteral("Оригинал остаётся"),
              QStringLiteral("Самая старая копия не удаляется никогда")}}};
    case DupMode::folders:
        return {QStringLiteral(
                    "Целые папки-близнецы: копия проекта, дважды выгруженные фото, «Новая папка (2)»."),
                {{QStringLiteral("folder"), QStringLiteral("Папка целиком"),
                  QStringLiteral("Совпадают все файлы и подпапки, побайтно")},
                 {QStringLiteral("square.stack.3d.up"), QStringLiteral("Без повторов внутри"),
                  QStringLiteral("Если совпали папки, их содержимое отдельно не показываем")}}};
    case DupMode::similar:
        return {QStringLiteral("Серии кадров и копии одного снимка в разных размерах. Сравнение по "
                               "изображению, прямо на Mac."),
                {{QStringLiteral("eye"), QStringLiteral("Похожие, а не одинаковые"),
                  QStringLiteral("Ничего не отмечается само: выберите, что оставить")},
                 {QStringLiteral("icloud.slash"), QStringLiteral("Облако не трогаем"),
                  QStringLiteral("Файлы, которые лежат только в облаке, пропускаются")}}};
    }
    return {};
}

DuplicatesView::DuplicatesView(DuplicatesModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    // Scanning and results are added once below; the intro and done scenes are swapped into this
    // stack later by replaceScene.
    stack_ = new QStackedLayout(this);

    // The search controls under the introduction: mode, folder, minimum size.
    controls_ = new QWidget(this);
    auto* controlColumn = new QVBoxLayout(controls_);
    controlColumn->setContentsMargins(0, 0, 0, 0);
    controlColumn->setSpacing(10);
    auto* track = new PickerTrack(330, controls_);
    for (DupMode m : allDupModes()) {
        auto* s = track->addSegment(rawValue(m));
        // A click only sets the model's mode; the checked segment is then set back by syncControls
        // through modeChanged.
        connect(s, &QAbstractButton::clicked, this, [this, m] { model_->setMode(m); });
        segments_ << s;
    }
    controlColumn->addWidget(track, 0, Qt::AlignLeft);
    auto* pickRow = new QHBoxLayout;
    pickRow->setSpacing(8);
    folderButton_ = pillButton(QString(), false, controls_);
    folderButton_->setIcon(Symbols::icon(QStringLiteral("folder")));
    folderButton_->setIconSize(QSize(14, 14));
    folderButton_->setToolTip(QStringLiteral("Папка для поиска"));
    connect(folderButton_, &QPushButton::clicked, this, [this] {
        // A cancelled folder chooser leaves the folder as it was.
        if (const auto chosen = chooseFolder(this)) model_->setFolder(*chosen);
    });
    pickRow->addWidget(folderButton_, 0, Qt::AlignVCenter);
    sizePicker_ = new QComboBox(controls_);
    sizePicker_->setFixedWidth(120);
    for (const SizeChoice& c : sizes)
        sizePicker_->addItem(c.label, c.bytes);
    connect(sizePicker_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < sizes.size()) model_->setMinSize(sizes[index].bytes);
    });
    pickRow->addWidget(sizePicker_, 0, Qt::AlignVCenter);
    pickRow->addStretch(1);
    controlColumn->addLayout(pickRow);

    // The scanning scene starts with the model's current progress, and its cancel action stops the
    // model's search.
    scanning_ = new ScanningScene(
        Pane::duplicates, model_->phase(), model_->files(), model_->bytes(), [this] { model_->cancel(); },
        true, this);

    results_ = new QWidget(this);
    auto* column = new QVBoxLayout(results_);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    newSearch_ = pillButton(QStringLiteral("Новый поиск"), false, results_);
    // Dropping the results sends the view back to the intro through stateChanged.
    connect(newSearch_, &QPushButton::clicked, this, [this] { model_->setScannedOnce(false); });
    offWhileBusy(model_, {newSearch_});
    header_ = new SceneHeader(QString(), QString(), {newSearch_}, results_);
    column->addWidget(header_);
    column->addWidget(unreadableNote(model_, results_));

    list_ = new BatchColumn(results_, {12, 12, {}, false, 300});
    column->addWidget(list_->scroll(), 1);

    bar_ = new BottomBar(0, 0, true, QStringLiteral("В Корзину"), [this] { askToTrash(); }, results_);
    bar_->setUnit(QStringLiteral("файл"), QStringLiteral("файла"), QStringLiteral("файлов"));
    markAll_ = bar_->addButton(QStringLiteral("Отметить все копии"), [this] { model_->selectAllButOriginal(); });
    clear_ = bar_->addButton(QStringLiteral("Снять отметки"), [this] { model_->setSelected({}); });
    bar_->follow(model_);
    column->addWidget(bar_);

    // Only these two scenes are permanent; rebuildIntro and rebuildDone insert and replace the
    // others.
    stack_->addWidget(scanning_);
    stack_->addWidget(results_);

    // The intro's text and button label depend on the mode, so the scene is rebuilt and not just
    // updated.
    connect(model_, &DuplicatesModel::modeChanged, this, [this] {
        syncControls();
        rebuildIntro();
    });
    connect(model_, &DuplicatesModel::folderChanged, this, &DuplicatesView::syncControls);
    connect(model_, &DuplicatesModel::minSizeChanged, this, &DuplicatesView::syncControls);
    connect(model_, &DuplicatesModel::progressChanged, this,
            [this] { scanning_->setProgress(model_->phase(), model_->files(), model_->bytes()); });
    // Any state change rebuilds every card, the header and the visible scene together.
    connect(model_, &DuplicatesModel::stateChanged, this, [this] {
        rebuildCards();
        updateHeader();
        updateState();
    });
    connect(model_, &DuplicatesModel::selectionChanged, this, &DuplicatesView::syncTicks);

    // Every ticked copy refused or failed: nothing is done.
    note_.setFailedWhen([model = model_] { return model->lastMoveMovedNothing(); });
    // Everything is built once from the model's present state, so a view created after a finished
    // scan opens on its results.
    syncControls();
    rebuildIntro();
    rebuildCards();
    updateHeader();
    updateState();
    note_.tellUntold(model_);
}

void DuplicatesView::syncControls() {
    // The index in allDupModes is also the index in segments_, since both were built from that
    // list.
    const int m = int(allDupModes().indexOf(model_->mode()));
    if (m >= 0) segments_[m]->setChecked(true);
    const QString path = displayPath(model_->folder());
    // The path is elided in the middle to 200 pixels on one line, while the accessible name keeps
    // the full path.
    const QString shown = folderButton_->fontMetrics().elidedText(oneLine(path), Qt::ElideMiddle, 200);
    folderButton_->setText(shown);
    folderButton_->setAccessibleName(path);
    folderButton_->setMaximumWidth(240 + 40);
    // If minSize matches none of the choices, the picker keeps its previous index.
    for (int i = 0; i < sizes.size(); ++i)
        if (sizes[i].bytes == model_->minSize()) sizePicker_->setCurrentIndex(i);
    sizePicker_->setAccessibleName(sizePicker_->currentText());
    sizePicker_->setVisible(model_->mode() != DupMode::similar);
}

void DuplicatesView::rebuildIntro() {
    const DupMode mode = model_->mode();
    const IntroText text = introText(mode);
    IntroScene* old = intro_;
    // The first call has no old scene, so the controls are simply handed to the new one.
    if (old) controls_->setParent(this); // keep the controls while the old scene goes
    intro_ = new IntroScene(
        Pane::duplicates, text.subtitle, text.bullets,
        mode == DupMode::similar ? QStringLiteral("Найти похожие") : QStringLiteral("Найти дубли"),
        [this] { model_->scan(); }, controls_, this);
    controls_->show();
    replaceScene(stack_, old, intro_, false);
    // Called so the new intro becomes the current widget when the state is intro.
    updateState();
}

void DuplicatesView::rebuildDone() {
    DoneScene* old = done_;
    // Nothing found in what could be read: the folders that could not be are named with it.
    done_ = new DoneScene(
        Pane::duplicates, QStringLiteral("Дублей нет"),
        withUnreadable(QStringLiteral("В папке ") + oneLine(displayPath(model_->folder())) +
                           QStringLiteral(" ничего похожего не нашлось."),
                       model_),
        QStringLiteral("Искать в другой папке"), [this] { model_->setScannedOnce(false); }, this);
    replaceScene(stack_, old, done_, false);
}

void DuplicatesView::updateState() {
    State next;
    // Priority order: a running search wins, then results with groups, then an empty result,
    // otherwise the intro.
    if (model_->scanning())
        next = State::searching;
    else if (model_->scannedOnce() && !model_->groups().isEmpty())
        next = State::results;
    else if (model_->scannedOnce())
        next = State::empty;
    else
        next = State::intro;
    // The done scene is rebuilt when entering the empty state or when none exists yet. Example: a
    // scan finding nothing rebuilds it, while a later stateChanged that stays empty reuses it.
    if (next == State::empty && (state_ != State::empty || !done_)) rebuildDone();
    state_ = next;
    switch (state_) {
    case State::searching:
        scanning_->setProgress(model_->phase(), model_->files(), model_->bytes());
        stack_->setCurrentWidget(scanning_);
        break;
    case State::results:
        stack_->setCurrentWidget(results_);
        break;
    case State::empty:
        stack_->setCurrentWidget(done_);
        break;
    case State::intro:
        if (intro_) stack_->setCurrentWidget(intro_);
        break;
    }
}

void DuplicatesView::rebuildCards() {
    // Uses the mode of the shown results, not the picker's mode.
    markAll_->setVisible(model_->resultMode() != DupMode::similar);
    pieces_.clear();
    // A group of 20 files gives pieces starting at 0, 8 and 16, covering rows 0–7, 8–15 and 16–19.
    // The `from == 0` test still gives a group with no files one piece, so its card exists.
    for (int gi = 0; gi < int(model_->groups().size()); ++gi)
        for (int from = 0; from == 0 || from < int(model_->groups()[gi].files.size()); from += kRowsPerPiece)
            pieces_.push_back({gi, from});
    // The builder is called per piece index as the list loads more. pieces_ is refilled only here,
    // right before the reset, so indices always match the current groups.
    list_->reset(int(pieces_.size()), [this](int pi, QWidget* parent) -> QWidget* {
        const auto [gi, from] = pieces_[size_t(pi)];
        const DuplicateGroup& g = model_->groups()[gi];
        const bool similar = model_->resultMode() == DupMode::similar;
        // The last piece of a group is clamped to the number of files.
        const qsizetype to = std::min<qsizetype>(g.files.size(), from + kRowsPerPiece);
        auto addRows = [&](DupCard* card) {
            for (qsizetype i = from; i < to; ++i) {
                std::optional<QString> badge;
                // The first file gets the badge: the best-quality one for similar photos,
                // otherwise the original.
                if (i == 0) badge = similar ? QStringLiteral("лучшее качество") : QStringLiteral("оригинал");
                const QString url = g.files[i].url;
                auto* row = new DupRow(
                    g.files[i], badge, model_->selected().contains(url),
                    [this, url](bool on) { model_->setTicked(url, on); }, card);
                // A copy the model refuses to move shows its reason on the row.
                if (const std::optional<QString> why = model_->refusal(url)) row->refuse(*why);
                card->layout()->addWidget(row);
                card->rows << row;
            }
        };
        if (from > 0) {
            // A later piece: its rows join the group's card, built just before; the entry itself stays
            // hidden, so the column gives it no room.
            for (qsizetype e = list_->entries().size() - 1; e >= 0; --e)
                if (auto* card = dynamic_cast<DupCard*>(list_->entries()[e])) {
                    addRows(card);
                    break;
                }
            auto* piece = new QWidget(parent);
            piece->hide();
            return piece;
        }
        auto* card = new DupCard(parent);
        auto* col = new QVBoxLayout(card);
        col->setContentsMargins(0, 0, 0, 6);
        col->setSpacing(0);
        // The header counts every file in the group, not only the rows built so far. Similar
        // groups show the space that can be freed, while exact groups show the size of each copy.
        const qint64 n = g.files.size();
        const QString headerText =
            similar ? QString::number(n) +
                          russianPlural(n, QStringLiteral(" похожий · можно освободить "),
                                        QStringLiteral(" похожих · можно освободить "),
                                        QStringLiteral(" похожих · можно освободить ")) +
                          formatBytes(g.wasted())
                    : QString::number(n) +
                          russianPlural(n, QStringLiteral(" копия · "), QStringLiteral(" копии · "),
                                        QStringLiteral(" копий · ")) +
                          formatBytes(g.size) + QStringLiteral(" каждая");
        card->header = Look::label(headerText, 12, QFont::DemiBold, 0.7, card);
        card->header->setContentsMargins(14, 10, 14, 4);
        col->addWidget(card->header);
        addRows(card);
        return card;
    });
}

void DuplicatesView::loadMoreCards() {
    list_->loadMore();
}

// Hidden placeholders are filtered out, so card indices count groups built so far, not pieces.
QList<DupCard*> DuplicatesView::cards() const {
    QList<DupCard*> out;
    for (QWidget* entry : list_->entries())
        if (auto* card = dynamic_cast<DupCard*>(entry)) out << card;
    return out;
}

// Rows built later read the selection when they are made, so only built rows need re-ticking here.
void DuplicatesView::syncTicks() {
    for (DupCard* card : cards())
        for (DupRow* row : card->rows)
            row->setOn(model_->selected().contains(row->url()));
}

void DuplicatesView::updateHeader() {
    // The title follows the mode of the shown results.
    switch (model_->resultMode()) {
    case DupMode::exact:
        header_->setTitle(QStringLiteral("Найдены дубли"));
        break;
    case DupMode::folders:
        header_->setTitle(QStringLiteral("Найдены одинаковые папки"));
        break;
    case DupMode::similar:
        header_->setTitle(QStringLiteral("Найдены похожие снимки"));
        break;
    }
    qint64 wasted = 0;
    for (const DuplicateGroup& g : model_->groups())
        wasted += g.wasted();
    // The subtitle is recomputed from the groups each time the state changes.
    header_->setSubtitle(subtitle());
}

QString DuplicatesView::headerTitle() const {
    // Reads the first QLabel under the header, so it depends on the title label being created
    // first.
    const auto labels = header_->findChildren<QLabel*>();
    return labels.isEmpty() ? QString() : labels.first()->text();
}

// Example: three groups wasting 1, 2 and 3 MB give the group count and a total of 6 MB to free.
QString DuplicatesView::subtitle() const {
    qint64 wasted = 0;
    for (const DuplicateGroup& g : model_->groups())
        wasted += g.wasted();
    return QString::number(model_->groups().size()) +
           russianPlural(model_->groups().size(), QStringLiteral(" группа · можно освободить до "),
                         QStringLiteral(" группы · можно освободить до "),
                         QStringLiteral(" групп · можно освободить до ")) +
           formatBytes(wasted);
}

int DuplicatesView::cardCount() const {
    return int(cards().size());
}
QString DuplicatesView::cardHeader(int card) const {
    // An out-of-range index makes value return a null pointer, so the result is empty.
    DupCard* c = cards().value(card);
    return c ? c->header->text() : QString();
}
// Gives only the rows built so far for that card.
QList<DupRow*> DuplicatesView::rows(int card) const {
    DupCard* c = cards().value(card);
    return c ? c->rows : QList<DupRow*>();
}
QPushButton* DuplicatesView::trashButton() const {
    return bar_->button();
}
QString DuplicatesView::selectedSizeText() const {
    return bar_->sizeText();
}
QString DuplicatesView::selectedCountText() const {
    return bar_->countText();
}


void DuplicatesView::askToTrash() {
    // The confirmBox_ check stops a second dialog from opening while one is showing. The count
    // shown is the full selection, before DuplicateSafety holds any copy back.
    if (!model_->canMove() || confirmBox_) return;
    confirmBox_ = askToMoveToTrash(
        this,
        QStringLiteral("Переместить ") + QString::number(model_->selected().size()) +
            russianPlural(model_->selected().size(), QStringLiteral(" файл в Корзину?"),
                          QStringLiteral(" файла в Корзину?"), QStringLiteral(" файлов в Корзину?")),
        QStringLiteral("Оригиналы останутся на месте. Удалённое можно вернуть из Корзины."),
        model_->selectedSize(), [this] { confirmTrash(); });
}

void DuplicatesView::confirmTrash() {
    // A move that ends while another section shows is told when this one opens again.
    model_->trashSelected(note_.whenDone(model_));
}
