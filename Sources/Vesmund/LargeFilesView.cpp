/*
 * Searches the home folder for large files, lists them with when they were last touched, and moves
 * the ticked ones to the Trash after a confirmation. LargeFilesModel builds on SelectableResults:
 * scan clears the ticks and runs the search through searchJudged, and setItems stores the result,
 * while visible applies the "older than a year" filter. LargeFilesView stacks an intro, a scanning
 * scene and the results, and updateState picks one of them on each stateChanged. New results or a
 * change of filter rebuild the rows, while a change of ticks only updates the rows already built.
 */
#include "LargeFilesView.h"

#include "Checklist.h"
#include "Places.h"
#include "RelativeDate.h"
#include "Shared.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

// ================================================================ model

LargeFilesModel::LargeFilesModel(QObject* parent)
    : SelectableResults({SafetyOperation::largeFiles}, parent), search_(&LargeFiles::find) {}

// Emits only on a real change. The view's handler checks the matching picker segment and rebuilds
// the rows.
void LargeFilesModel::setOnlyOld(bool onlyOld) {
    if (onlyOld == onlyOld_) return;
    onlyOld_ = onlyOld;
    emit onlyOldChanged();
}

// "Old" means strictly more than oldAfterSeconds before now; a date in the future gives a negative
// span and is never old.
bool LargeFilesModel::isOld(const QDateTime& date, const QDateTime& now) {
    return date.msecsTo(now) > oldAfterSeconds * 1000;
}

QList<LargeFile> LargeFilesModel::visible() const {
    if (!onlyOld_) return files();
    QList<LargeFile> out;
    // When filtering, a file with no known lastTouched is left out; the current time is taken
    // again for each file.
    for (const LargeFile& f : files()) {
        const auto touched = f.lastTouched();
        if (touched && isOld(*touched, QDateTime::currentDateTimeUtc())) out.push_back(f);
    }
    return out;
}

void LargeFilesModel::scan() {
    // The ticks are cleared before the new search, so choices on the old list never carry over to
    // the new one.
    setSelected({});
    // The search closure holds copies of the search function and the home path rather than reading
    // the model's members.
    searchJudged(
        [search = search_, home = homePath()](ScanProgress& p) { return search(home, minimumSize, p); },
        [this](QList<LargeFile> result) { setItems(std::move(result)); });
}

bool LargeFilesModel::trashSelected(std::function<void(const std::optional<QString>&)> done) {
    return moveTicked(std::move(done));
}

// ================================================================ row

const QColor LargeFileRow::amber = QColor::fromRgbF(1.0f, 0.8235294117647058f, 0.47843137254901963f);

LargeFileRow::LargeFileRow(const LargeFile& file, bool on, std::function<void(bool)> toggled,
                           const QDateTime& now, QWidget* parent)
    : ItemRow(file.url, {}, parent), file_(file) {
    const QString name = QFileInfo(file.url).fileName();
    addTick(on, name, std::move(toggled));
    addPreview(36);
    addTexts(elided(name, 13), displayPath(QFileInfo(file.url).path()), 11, 0.6);
    if (const auto touched = file.lastTouched()) {
        dateColor_ = LargeFilesModel::isOld(*touched, now) ? amber : Look::white(0.6);
        date_ = addRelativeDate(*touched, now, 11.5, dateColor_);
    }
    addSize(file.size);
    addReveal(Look::white(0.7));
}

// A file with no known date has no date label, so this gives an empty string.
QString LargeFileRow::dateText() const {
    return date_ ? date_->text() : QString();
}

// ================================================================ screen

LargeFilesView::LargeFilesView(LargeFilesModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    // The stack order is intro, scanning scene, results; updateState selects by widget, not by
    // index.
    stack_ = new QStackedLayout(this);

    intro_ = new IntroScene(
        Pane::large, QStringLiteral("Тяжёлые файлы, о которых легко забыть: установщики, видео, архивы."),
        {{QStringLiteral("arrow.down.circle"), QStringLiteral("Файлы от 50 МБ"),
          QStringLiteral("В домашней папке, без данных программ из Library")},
         {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("Когда открывали"),
          QStringLiteral("Видно, что лежит без дела больше года")},
         {QStringLiteral("hand.tap"), QStringLiteral("Решаете вы"),
          QStringLiteral("Ничего не отмечается само")}},
        QStringLiteral("Найти"), [this] { model_->scan(); }, nullptr, this);
    scanningScene_ = new ScanningScene(
        Pane::large, model_->phase(), model_->count(), model_->bytes(), [this] { model_->cancel(); }, true,
        this);

    results_ = new QWidget(this);
    auto* column = new QVBoxLayout(results_);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);

    auto* picker = new PickerTrack(300, results_);
    auto* allSegment = picker->addSegment(QStringLiteral("Все"));
    auto* oldSegment = picker->addSegment(QStringLiteral("Не открывали больше года"), 2);
    // Clicking a segment only sets the model. Which segment looks checked is then set from
    // onlyOldChanged, so the model stays the source.
    connect(allSegment, &QAbstractButton::clicked, this, [this] { model_->setOnlyOld(false); });
    connect(oldSegment, &QAbstractButton::clicked, this, [this] { model_->setOnlyOld(true); });
    allSegment_ = allSegment;
    oldSegment_ = oldSegment;

    again_ = pillButton(QStringLiteral("Найти снова"), false, results_);
    connect(again_, &QPushButton::clicked, this, [this] { model_->scan(); });
    offWhileBusy(model_, {again_});
    header_ =
        new SceneHeader(QStringLiteral("Большие и старые файлы"), QString(), {picker, again_}, results_);
    column->addWidget(header_);
    column->addWidget(unreadableNote(model_, results_));

    list_ = new BatchColumn(results_, {});
    column->addWidget(glassCard(list_->scroll(), 18), 1);

    bar_ = new BottomBar(0, 0, true, QStringLiteral("В Корзину"), [this] { askToTrash(); }, results_);
    bar_->setUnit(QStringLiteral("файл"), QStringLiteral("файла"), QStringLiteral("файлов"));
    clear_ = bar_->addButton(QStringLiteral("Снять отметки"), [this] { model_->setSelected({}); });
    bar_->follow(model_);
    column->addWidget(bar_);

    stack_->addWidget(intro_);
    stack_->addWidget(scanningScene_);
    stack_->addWidget(results_);

    connect(model_, &LargeFilesModel::progressChanged, this,
            [this] { scanningScene_->setProgress(model_->phase(), model_->count(), model_->bytes()); });
    // Rows are rebuilt before the header and the page switch, so the results page never appears
    // with the previous rows.
    connect(model_, &LargeFilesModel::stateChanged, this, [this] {
        rebuildRows();
        updateHeader();
        updateState();
    });
    connect(model_, &LargeFilesModel::onlyOldChanged, this, [this] {
        (model_->onlyOld() ? oldSegment_ : allSegment_)->setChecked(true);
        rebuildRows();
    });
    // A tick change only updates the built rows, which keeps the scroll position and the rows
    // themselves.
    connect(model_, &LargeFilesModel::selectionChanged, this, &LargeFilesView::syncTicks);

    (model_->onlyOld() ? oldSegment_ : allSegment_)->setChecked(true);
    rebuildRows();
    updateHeader();
    updateState();
    // take() empties the stored message, so an error the model kept while no view was there is
    // shown once.
    if (const auto untold = model_->untold().take()) setError(*untold);
}

void LargeFilesView::updateState() {
    // Scanning comes first: "Найти снова" on existing results switches to the scanning scene until
    // the search ends.
    if (model_->scanning()) {
        state_ = State::searching;
        scanningScene_->setProgress(model_->phase(), model_->count(), model_->bytes());
        stack_->setCurrentWidget(scanningScene_);
    } else if (model_->scannedOnce()) {
        state_ = State::results;
        stack_->setCurrentWidget(results_);
    } else {
        state_ = State::intro;
        stack_->setCurrentWidget(intro_);
    }
}

void LargeFilesView::rebuildRows() {
    // shown_ keeps the list the row factory reads by index, since rows are built later as the list
    // scrolls; it stays until the next rebuild.
    shown_ = model_->visible();
    list_->reset(int(shown_.size()), [this](int i, QWidget* parent) {
        const LargeFile& f = shown_[i];
        auto* row = new LargeFileRow(
            f, model_->selected().contains(f.url), [this, url = f.url](bool on) { model_->setTicked(url, on); },
            RelativeDates::now(), parent);
        // A file the model refuses shows the reason on its row.
        if (const std::optional<QString> why = model_->refusal(f.url)) row->refuse(*why);
        return row;
    });
}

void LargeFilesView::syncTicks() {
    // Only built rows are updated; rows built later read selected() when they are made.
    for (LargeFileRow* row : rows())
        row->setOn(model_->selected().contains(row->url()));
}

// The subtitle counts all found files and their total size, whatever the filter. For example, 3
// files give "3 файла от 50 МБ · " followed by the total.
void LargeFilesView::updateHeader() {
    qint64 total = 0;
    for (const LargeFile& f : model_->files())
        total += f.size;
    subtitle_ = QString::number(model_->files().size()) +
                russianPlural(model_->files().size(), QStringLiteral(" файл от 50 МБ · "),
                              QStringLiteral(" файла от 50 МБ · "), QStringLiteral(" файлов от 50 МБ · ")) +
                formatBytes(total);
    header_->setSubtitle(subtitle_);
}

QString LargeFilesView::subtitle() const {
    return subtitle_;
}
QPushButton* LargeFilesView::trashButton() const {
    return bar_->button();
}
QString LargeFilesView::selectedSizeText() const {
    return bar_->sizeText();
}
QString LargeFilesView::selectedCountText() const {
    return bar_->countText();
}
QList<LargeFileRow*> LargeFilesView::rows() const {
    QList<LargeFileRow*> out;
    for (QWidget* w : list_->entries())
        out << static_cast<LargeFileRow*>(w);
    return out;
}


void LargeFilesView::askToTrash() {
    // No second confirmation opens while one is on screen or when the model cannot move. confirm_
    // stays true until the user confirms or cancels.
    if (!model_->canMove() || confirmBox_) return;
    confirm_ = true;
    confirmBox_ = askToMoveToTrash(
        this,
        QStringLiteral("Переместить ") + QString::number(model_->selected().size()) +
            russianPlural(model_->selected().size(), QStringLiteral(" файл в Корзину?"),
                          QStringLiteral(" файла в Корзину?"), QStringLiteral(" файлов в Корзину?")),
        QStringLiteral("Их можно будет вернуть из Корзины."), model_->selectedSize(),
        [this] { confirmTrash(); }, [this] { confirm_ = false; });
}

void LargeFilesView::confirmTrash() {
    // The handler given to tellScreenOrKeep receives the view and the result and passes the error
    // to setError.
    model_->trashSelected(tellScreenOrKeep(this, model_, [](LargeFilesView& view, const std::optional<QString>& error) {
        view.setError(error);
    }));
}

void LargeFilesView::setError(const std::optional<QString>& error) {
    error_ = error;
    // The alert is replaced under the title "Не всё получилось", and its callback clears error_.
    replaceAlert(errorBox_, this, QStringLiteral("Не всё получилось"), error, [this] { error_.reset(); });
}
