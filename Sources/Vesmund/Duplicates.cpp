#include "Duplicates.h"

#include "Checklist.h"
#include "DuplicateFolders.h"
#include "Platform/SystemPaths.h"
#include "Shared.h"
#include "SimilarPhotos.h"

#include <QAbstractButton>
#include <QButtonGroup>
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

std::optional<DupMode> dupModeFromRawValue(const QString& raw) {
    for (DupMode m : allDupModes())
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

const QList<DupMode>& allDupModes() {
    static const QList<DupMode> modes = {DupMode::exact, DupMode::folders, DupMode::similar};
    return modes;
}

// ================================================================ model

DuplicatesModel::DuplicatesModel(QObject* parent)
    : QObject(parent), folder_(standardizedPath(Platform::homePath())), poller_(new ProgressPoller(this)),
      search_(&DuplicatesModel::defaultSearch) {}

DuplicatesModel::~DuplicatesModel() {
    // A search still running has no one left to report to.
    if (progress_) progress_->cancel();
}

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

void DuplicatesModel::setSelected(const QSet<QString>& selected) {
    if (selected == selected_) return;
    selected_ = selected;
    emit selectedChanged();
}

void DuplicatesModel::setTicked(const QString& url, bool on) {
    if (on == selected_.contains(url)) return;
    if (on)
        selected_.insert(url);
    else
        selected_.remove(url);
    emit selectedChanged();
}

void DuplicatesModel::setScannedOnce(bool scannedOnce) {
    if (scannedOnce == scannedOnce_) return;
    scannedOnce_ = scannedOnce;
    emit scannedOnceChanged();
}

void DuplicatesModel::scan() {
    // The search keeps the choices of this moment, whatever the user changes while it runs.
    const QString folder = folder_;
    const qint64 minSize = minSize_;
    const DupMode mode = mode_;
    startScan<QList<DuplicateGroup>>(
        this, progress_, poller_,
        [this](const ScanProgress& p) {
            files_ = p.files();
            bytes_ = p.bytes();
            phase_ = p.phase();
            emit progressChanged();
        },
        [search = search_, mode, folder, minSize](ScanProgress& p) {
            return search(mode, folder, minSize, p);
        },
        [this, mode](QList<DuplicateGroup> result) {
            scanning_ = false;
            scannedOnce_ = true;
            resultMode_ = mode;
            groups_ = std::move(result);
            emit scanningChanged();
            emit scannedOnceChanged();
            emit groupsChanged();
            if (mode != DupMode::similar) selectAllButOriginal();
        });
    scanning_ = true;
    groups_.clear();
    selected_.clear();
    emit groupsChanged();
    emit selectedChanged();
    emit scanningChanged();
}

void DuplicatesModel::cancel() {
    stopScan(progress_, poller_);
    if (!scanning_) return;
    scanning_ = false;
    emit scanningChanged();
}

void DuplicatesModel::selectAllButOriginal() {
    QSet<QString> picked;
    for (const DuplicateGroup& g : groups_)
        for (qsizetype i = 1; i < g.files.size(); ++i)
            if (!g.files[i].inProject) picked.insert(g.files[i].url);
    selected_ = std::move(picked);
    emit selectedChanged();
}

qint64 DuplicatesModel::selectedSize() const {
    qint64 total = 0;
    for (const DuplicateGroup& g : groups_)
        for (const DupFile& f : g.files)
            if (selected_.contains(f.url)) total += f.freeable.value_or(f.size);
    return total;
}

bool DuplicatesModel::trashSelected(std::function<void(const std::optional<QString>&)> done) {
    if (moving_) return false; // the same copies must not go to the road twice
    const auto allowed = DuplicateSafety::trashable(selected_, groups_);
    const QStringList urls(allowed.urls.begin(), allowed.urls.end());
    QList<QStringList> lists;
    for (const DuplicateGroup& g : groups_) {
        QStringList copies;
        for (const DupFile& f : g.files)
            copies << f.url;
        lists << copies;
    }
    moving_ = true;
    emit movingChanged();
    const int kept = allowed.kept;
    moveToTrash(urls, SafetyOperation::duplicates, lists, this,
                [this, kept, done = std::move(done)](const Trash::Result& result) {
                    const QSet<QString> moved(result.moved.begin(), result.moved.end());
                    QList<DuplicateGroup> remaining;
                    QSet<QString> shown;
                    for (DuplicateGroup g : groups_) {
                        g.files.removeIf([&](const DupFile& f) { return moved.contains(f.url); });
                        if (g.files.size() < 2) continue;
                        for (const DupFile& f : g.files)
                            shown.insert(f.url);
                        remaining.push_back(std::move(g));
                    }
                    groups_ = std::move(remaining);
                    // Only copies still shown stay ticked: a copy held back for a group that is gone
                    // must not reach the Trash on the next move with nothing left to protect it.
                    selected_.subtract(moved);
                    selected_.intersect(shown);
                    moving_ = false;
                    emit groupsChanged();
                    emit selectedChanged();
                    emit movingChanged();
                    VesmundNotifier::postDiskChanged();
                    QStringList lines;
                    if (kept > 0)
                        lines << QStringLiteral("В ") + QString::number(kept) +
                                     QStringLiteral(" группах были отмечены все копии — по одной оставлено.");
                    if (!result.errors.isEmpty())
                        lines << QStringLiteral("Не удалось переместить:\n") +
                                     result.errors.mid(0, 5).join(u'\n');
                    std::optional<QString> message;
                    if (!lines.isEmpty()) message = lines.join(QStringLiteral("\n\n"));
                    if (done) done(message);
                });
    return true;
}

// ================================================================ pieces

namespace {

constexpr int kCardBatch = 12;

} // namespace

DupRow::DupRow(const DupFile& file, const std::optional<QString>& badge, bool on,
               std::function<void(bool)> toggled, QWidget* parent)
    : QWidget(parent), file_(file), badge_(badge) {
    const QString name = QFileInfo(file.url).fileName();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 5, 14, 5);
    row->setSpacing(10);

    tick_ = new QCheckBox(this);
    tick_->setChecked(on);
    tick_->setAccessibleName(name);
    connect(tick_, &QCheckBox::toggled, this, [toggled = std::move(toggled)](bool v) {
        if (toggled) toggled(v);
    });
    row->addWidget(tick_, 0, Qt::AlignVCenter);
    row->addWidget(new Thumbnail(file.url, 44, this), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    auto* title = new ElidedLabel(name, this);
    title->setFont(Look::font(13));
    Look::setTextColor(title, Qt::white);
    line->addWidget(title, 0);
    if (badge) line->addWidget(new CapsuleBadge(*badge, this), 0, Qt::AlignVCenter);
    QLabel* size = Look::label(formatBytes(file.size), 11, QFont::Normal, 0.6, this);
    line->addWidget(size, 0, Qt::AlignVCenter);
    line->addStretch(1);
    texts->addLayout(line);
    auto* folder = new ElidedLabel(displayPath(QFileInfo(file.url).path()), this);
    folder->setFont(Look::font(11));
    Look::setTextColor(folder, Look::white(0.6));
    texts->addWidget(folder);
    row->addLayout(texts, 1);

    if (file.modified) {
        const QLocale ru(QLocale::Russian, QLocale::Russia);
        date_ =
            Look::label(ru.toString(file.modified->toLocalTime().date(), QStringLiteral("d MMM yyyy 'г.'")),
                        11, QFont::Normal, 0.6, this);
        row->addWidget(date_, 0, Qt::AlignVCenter);
    }
    auto* reveal = flatSymbolButton(QStringLiteral("magnifyingglass"), Look::white(0.7),
                                    QStringLiteral("Показать в Finder"), this);
    connect(reveal, &QAbstractButton::clicked, this, [url = file.url] { revealInFileManager({url}); });
    row->addWidget(reveal, 0, Qt::AlignVCenter);
}

QString DupRow::dateText() const {
    return date_ ? date_->text() : QString();
}

void DupRow::setOn(bool on) {
    const QSignalBlocker block(tick_);
    tick_->setChecked(on);
}

// ================================================================ screen

DuplicatesView::IntroText DuplicatesView::introText(DupMode mode) {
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
    stack_ = new QStackedLayout(this);

    // The search controls under the introduction: mode, folder, minimum size.
    controls_ = new QWidget(this);
    auto* controlColumn = new QVBoxLayout(controls_);
    controlColumn->setContentsMargins(0, 0, 0, 0);
    controlColumn->setSpacing(10);
    auto* track = new PickerTrack(controls_);
    track->setFixedWidth(330);
    auto* segmentRow = new QHBoxLayout(track);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    auto* group = new QButtonGroup(track);
    group->setExclusive(true);
    for (DupMode m : allDupModes()) {
        auto* s = new PickerSegment(rawValue(m), track);
        segmentRow->addWidget(s, 1);
        group->addButton(s);
        connect(s, &QAbstractButton::clicked, this, [this, m] { model_->setMode(m); });
        segments_ << s;
    }
    controlColumn->addWidget(track, 0, Qt::AlignLeft);
    auto* pickRow = new QHBoxLayout;
    pickRow->setSpacing(8);
    folderButton_ = pillButton(QString(), false, controls_);
    folderButton_->setIcon(Symbols::icon(QStringLiteral("folder")));
    folderButton_->setToolTip(QStringLiteral("Папка для поиска"));
    connect(folderButton_, &QPushButton::clicked, this, [this] {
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

    scanning_ = new ScanningScene(
        Pane::duplicates, model_->phase(), model_->files(), model_->bytes(), [this] { model_->cancel(); },
        true, this);

    results_ = new QWidget(this);
    auto* column = new QVBoxLayout(results_);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    newSearch_ = pillButton(QStringLiteral("Новый поиск"), false, results_);
    connect(newSearch_, &QPushButton::clicked, this, [this] { model_->setScannedOnce(false); });
    header_ = new SceneHeader(QString(), QString(), {newSearch_}, results_);
    column->addWidget(header_);

    const CardColumn cards = cardColumn(this, [this] { loadMoreCards(); });
    list_ = cards.list;
    listLayout_ = cards.layout;
    scroll_ = cards.scroll;
    column->addWidget(scroll_, 1);

    auto* bar = new QHBoxLayout;
    bar->addLayout(selectionFigures(results_, selectedSize_, selectedCount_));
    bar->addStretch(1);
    markAll_ = pillButton(QStringLiteral("Отметить все копии"), false, results_);
    connect(markAll_, &QPushButton::clicked, this, [this] { model_->selectAllButOriginal(); });
    clear_ = pillButton(QStringLiteral("Снять отметки"), false, results_);
    connect(clear_, &QPushButton::clicked, this, [this] { model_->setSelected({}); });
    trash_ = pillButton(QStringLiteral("В Корзину"), true, results_);
    connect(trash_, &QPushButton::clicked, this, &DuplicatesView::askToTrash);
    bar->addWidget(markAll_);
    bar->addWidget(clear_);
    bar->addWidget(trash_);
    column->addLayout(bar);

    stack_->addWidget(scanning_);
    stack_->addWidget(results_);

    connect(model_, &DuplicatesModel::modeChanged, this, [this] {
        syncControls();
        rebuildIntro();
    });
    connect(model_, &DuplicatesModel::folderChanged, this, &DuplicatesView::syncControls);
    connect(model_, &DuplicatesModel::minSizeChanged, this, &DuplicatesView::syncControls);
    connect(model_, &DuplicatesModel::scanningChanged, this, &DuplicatesView::updateState);
    connect(model_, &DuplicatesModel::scannedOnceChanged, this, &DuplicatesView::updateState);
    connect(model_, &DuplicatesModel::progressChanged, this,
            [this] { scanning_->setProgress(model_->phase(), model_->files(), model_->bytes()); });
    connect(model_, &DuplicatesModel::groupsChanged, this, [this] {
        rebuildCards();
        updateHeader();
        updateBar();
        updateState();
    });
    connect(model_, &DuplicatesModel::selectedChanged, this, [this] {
        syncTicks();
        updateBar();
    });
    connect(model_, &DuplicatesModel::movingChanged, this, &DuplicatesView::updateBar);

    syncControls();
    rebuildIntro();
    rebuildCards();
    updateHeader();
    updateBar();
    updateState();
}

void DuplicatesView::syncControls() {
    const int m = int(allDupModes().indexOf(model_->mode()));
    if (m >= 0) segments_[m]->setChecked(true);
    const QString path = displayPath(model_->folder());
    const QString shown = folderButton_->fontMetrics().elidedText(path, Qt::ElideMiddle, 200);
    folderButton_->setText(shown);
    folderButton_->setAccessibleName(path);
    folderButton_->setMaximumWidth(240 + 40);
    for (int i = 0; i < sizes.size(); ++i)
        if (sizes[i].bytes == model_->minSize()) sizePicker_->setCurrentIndex(i);
    sizePicker_->setAccessibleName(sizePicker_->currentText());
    sizePicker_->setVisible(model_->mode() != DupMode::similar);
}

void DuplicatesView::rebuildIntro() {
    const DupMode mode = model_->mode();
    const IntroText text = introText(mode);
    IntroScene* old = intro_;
    if (old) controls_->setParent(this); // keep the controls while the old scene goes
    intro_ = new IntroScene(
        Pane::duplicates, text.subtitle, text.bullets,
        mode == DupMode::similar ? QStringLiteral("Найти похожие") : QStringLiteral("Найти дубли"),
        [this] { model_->scan(); }, controls_, this);
    controls_->show();
    stack_->addWidget(intro_);
    if (old) {
        stack_->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    updateState();
}

void DuplicatesView::rebuildDone() {
    DoneScene* old = done_;
    done_ = new DoneScene(
        Pane::duplicates, QStringLiteral("Дублей нет"),
        QStringLiteral("В папке ") + displayPath(model_->folder()) +
            QStringLiteral(" ничего похожего не нашлось."),
        QStringLiteral("Искать в другой папке"), [this] { model_->setScannedOnce(false); }, this);
    stack_->addWidget(done_);
    if (old) {
        stack_->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
}

void DuplicatesView::updateState() {
    State next;
    if (model_->scanning())
        next = State::searching;
    else if (model_->scannedOnce() && !model_->groups().isEmpty())
        next = State::results;
    else if (model_->scannedOnce())
        next = State::empty;
    else
        next = State::intro;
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
    for (Card& c : cards_) {
        c.widget->hide();
        listLayout_->removeWidget(c.widget);
        c.widget->deleteLater();
    }
    cards_.clear();
    markAll_->setVisible(model_->resultMode() != DupMode::similar);
    loadMoreCards();
}

void DuplicatesView::loadMoreCards() {
    const auto& groups = model_->groups();
    const bool similar = model_->resultMode() == DupMode::similar;
    const qsizetype end = std::min<qsizetype>(groups.size(), cards_.size() + kCardBatch);
    for (qsizetype gi = cards_.size(); gi < end; ++gi) {
        const DuplicateGroup& g = groups[gi];
        auto* card = new GlassCard(18, list_);
        auto* col = new QVBoxLayout(card);
        col->setContentsMargins(0, 0, 0, 6);
        col->setSpacing(0);
        const QString headerText = similar ? QString::number(g.files.size()) +
                                                 QStringLiteral(" похожих · можно освободить ") +
                                                 formatBytes(g.wasted())
                                           : QString::number(g.files.size()) + QStringLiteral(" копии · ") +
                                                 formatBytes(g.size) + QStringLiteral(" каждая");
        QLabel* header = Look::label(headerText, 12, QFont::DemiBold, 0.7, card);
        header->setContentsMargins(14, 10, 14, 4);
        col->addWidget(header);
        Card c{card, header, {}};
        for (qsizetype i = 0; i < g.files.size(); ++i) {
            std::optional<QString> badge;
            if (i == 0) badge = similar ? QStringLiteral("лучшее качество") : QStringLiteral("оригинал");
            const QString url = g.files[i].url;
            auto* row = new DupRow(
                g.files[i], badge, model_->selected().contains(url),
                [this, url](bool on) { model_->setTicked(url, on); }, card);
            col->addWidget(row);
            c.rows << row;
        }
        listLayout_->insertWidget(listLayout_->count() - 1, card);
        cards_ << c;
    }
}

void DuplicatesView::syncTicks() {
    for (const Card& c : cards_)
        for (DupRow* row : c.rows)
            row->setOn(model_->selected().contains(row->file().url));
}

void DuplicatesView::updateHeader() {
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
    header_->setSubtitle(QString::number(model_->groups().size()) +
                         QStringLiteral(" групп · можно освободить до ") + formatBytes(wasted));
}

QString DuplicatesView::headerTitle() const {
    const auto labels = header_->findChildren<QLabel*>();
    return labels.isEmpty() ? QString() : labels.first()->text();
}

QString DuplicatesView::subtitle() const {
    qint64 wasted = 0;
    for (const DuplicateGroup& g : model_->groups())
        wasted += g.wasted();
    return QString::number(model_->groups().size()) + QStringLiteral(" групп · можно освободить до ") +
           formatBytes(wasted);
}

int DuplicatesView::cardCount() const {
    return int(cards_.size());
}
QString DuplicatesView::cardHeader(int card) const {
    return cards_.value(card).header ? cards_.value(card).header->text() : QString();
}
QList<DupRow*> DuplicatesView::rows(int card) const {
    return cards_.value(card).rows;
}
QString DuplicatesView::selectedSizeText() const {
    return selectedSize_->text();
}
QString DuplicatesView::selectedCountText() const {
    return selectedCount_->text();
}

void DuplicatesView::updateBar() {
    selectedSize_->setText(formatBytes(model_->selectedSize()));
    selectedCount_->setText(QStringLiteral("выбрано · ") + QString::number(model_->selected().size()) +
                            QStringLiteral(" файлов"));
    trash_->setEnabled(!model_->selected().isEmpty() && !model_->moving());
}

void DuplicatesView::askToTrash() {
    if (model_->selected().isEmpty() || model_->moving() || confirmBox_) return;
    QMessageBox* box =
        plainMessageBox(this,
                        QStringLiteral("Переместить ") + QString::number(model_->selected().size()) +
                            QStringLiteral(" файлов в Корзину?"),
                        QStringLiteral("Оригиналы останутся на месте. Удалённое можно вернуть из Корзины."));
    QPushButton* move = box->addButton(QStringLiteral("Переместить · ") + formatBytes(model_->selectedSize()),
                                       QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box->setDefaultButton(move);
    connect(box, &QMessageBox::finished, this, [this, box, move] {
        if (box->clickedButton() == move) confirmTrash();
    });
    confirmBox_ = box;
    box->open();
}

void DuplicatesView::confirmTrash() {
    QPointer<DuplicatesView> self(this);
    model_->trashSelected([self](const std::optional<QString>& note) {
        if (self) self->setNote(note);
    });
}

void DuplicatesView::setNote(const std::optional<QString>& note) {
    note_ = note;
    replaceAlert(alertBox_, this, QStringLiteral("Готово"), note, [this] { note_.reset(); });
}
