#include "LargeFilesView.h"

#include "Checklist.h"
#include "Platform/RelativeDate.h"
#include "Platform/SystemPaths.h"
#include "Shared.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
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
    : QObject(parent), poller_(new ProgressPoller(this)), search_(&LargeFiles::find) {}

LargeFilesModel::~LargeFilesModel() {
    // A search still running has no one left to report to.
    if (progress_) progress_->cancel();
}

void LargeFilesModel::setSelected(const QSet<QString>& selected) {
    if (selected == selected_) return;
    selected_ = selected;
    emit selectedChanged();
}

void LargeFilesModel::setTicked(const QString& url, bool on) {
    if (on == selected_.contains(url)) return;
    if (on)
        selected_.insert(url);
    else
        selected_.remove(url);
    emit selectedChanged();
}

void LargeFilesModel::setOnlyOld(bool onlyOld) {
    if (onlyOld == onlyOld_) return;
    onlyOld_ = onlyOld;
    emit onlyOldChanged();
}

bool LargeFilesModel::isOld(const QDateTime& date, const QDateTime& now) {
    return date.msecsTo(now) > oldAfterSeconds * 1000;
}

QList<LargeFile> LargeFilesModel::visible() const {
    if (!onlyOld_) return files_;
    QList<LargeFile> out;
    for (const LargeFile& f : files_) {
        const auto touched = f.lastTouched();
        if (touched && isOld(*touched, QDateTime::currentDateTimeUtc())) out.push_back(f);
    }
    return out;
}

qint64 LargeFilesModel::selectedSize() const {
    qint64 total = 0;
    for (const LargeFile& f : files_)
        if (selected_.contains(f.url)) total += f.size;
    return total;
}

void LargeFilesModel::setScanning(bool scanning) {
    if (scanning == scanning_) return;
    scanning_ = scanning;
    emit scanningChanged();
}

void LargeFilesModel::scan() {
    const bool hadSelection = !selected_.isEmpty();
    selected_.clear();
    setScanning(true);
    if (hadSelection) emit selectedChanged();

    const QString home = Platform::homePath();
    startScan<QList<LargeFile>>(
        this, progress_, poller_,
        [this](const ScanProgress& p) {
            count_ = p.files();
            bytes_ = p.bytes();
            phase_ = p.phase();
            emit progressChanged();
        },
        [search = search_, home](ScanProgress& p) { return search(home, minimumSize, p); },
        [this](QList<LargeFile> result) {
            files_ = std::move(result);
            const bool first = !scannedOnce_;
            scannedOnce_ = true;
            scanning_ = false;
            emit filesChanged();
            if (first) emit scannedOnceChanged();
            emit scanningChanged();
        });
}

void LargeFilesModel::cancel() {
    stopScan(progress_, poller_);
    setScanning(false);
}

bool LargeFilesModel::trashSelected(std::function<void(const std::optional<QString>&)> done) {
    if (moving_) return false; // the same items must not go to the road twice
    const QStringList urls(selected_.begin(), selected_.end());
    moving_ = true;
    emit movingChanged();
    moveToTrash(urls, SafetyOperation::largeFiles, {}, this,
                [this, done = std::move(done)](const Trash::Result& result) {
                    const QSet<QString> moved(result.moved.begin(), result.moved.end());
                    files_.removeIf([&moved](const LargeFile& f) { return moved.contains(f.url); });
                    selected_.subtract(moved);
                    moving_ = false;
                    emit filesChanged();
                    emit selectedChanged();
                    emit movingChanged();
                    VesmundNotifier::postDiskChanged();
                    std::optional<QString> error;
                    if (!result.errors.isEmpty()) error = result.errors.mid(0, 5).join(u'\n');
                    if (done) done(error);
                });
    return true;
}

// ================================================================ row

namespace {

class Divider : public QWidget {
  public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Look::white(0.08)); }
};

constexpr int kRowBatch = 60;

} // namespace

const QColor LargeFileRow::amber = QColor::fromRgbF(1.0f, 0.8235294117647058f, 0.47843137254901963f);

LargeFileRow::LargeFileRow(const LargeFile& file, bool on, std::function<void(bool)> toggled,
                           const QDateTime& now, QWidget* parent)
    : QWidget(parent), file_(file) {
    const QString name = QFileInfo(file.url).fileName();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 7, 14, 7);
    row->setSpacing(12);

    tick_ = new QCheckBox(this);
    tick_->setChecked(on);
    tick_->setAccessibleName(name);
    connect(tick_, &QCheckBox::toggled, this, [toggled = std::move(toggled)](bool v) {
        if (toggled) toggled(v);
    });
    row->addWidget(tick_, 0, Qt::AlignVCenter);
    row->addWidget(new Thumbnail(file.url, 36, this), 0, Qt::AlignVCenter);

    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* title = new ElidedLabel(name, this);
    title->setFont(Look::font(13));
    Look::setTextColor(title, Qt::white);
    auto* folder = new ElidedLabel(displayPath(QFileInfo(file.url).path()), this);
    folder->setFont(Look::font(11));
    Look::setTextColor(folder, Look::white(0.6));
    names->addWidget(title);
    names->addWidget(folder);
    row->addLayout(names, 1);

    if (const auto touched = file.lastTouched()) {
        dateColor_ = LargeFilesModel::isOld(*touched, now) ? amber : Look::white(0.6);
        date_ = Look::label(QString(), 11.5, QFont::Normal, 1.0, this);
        keepFresh(date_, now, [at = *touched](const QDateTime& time) { return Platform::relativeDateText(at, time); });
        Look::setTextColor(date_, dateColor_);
        row->addWidget(date_, 0, Qt::AlignVCenter);
    }
    QLabel* size = Look::label(formatBytes(file.size), 13, QFont::DemiBold, 1.0, this);
    size->setFont(Look::font(13, QFont::DemiBold, true));
    size->setFixedWidth(80);
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(size, 0, Qt::AlignVCenter);

    auto* reveal = flatSymbolButton(QStringLiteral("magnifyingglass"), Look::white(0.7),
                                    QStringLiteral("Показать в Finder"), this);
    connect(reveal, &QAbstractButton::clicked, this,
            [this, url = file.url] { revealInFileManager({url}, this); });
    row->addWidget(reveal, 0, Qt::AlignVCenter);
}

QString LargeFileRow::dateText() const {
    return date_ ? date_->text() : QString();
}
QColor LargeFileRow::dateColor() const {
    return dateColor_;
}

void LargeFileRow::setOn(bool on) {
    const QSignalBlocker block(tick_);
    tick_->setChecked(on);
}

// ================================================================ screen

LargeFilesView::LargeFilesView(LargeFilesModel* model, QWidget* parent) : QWidget(parent), model_(model) {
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

    auto* picker = new PickerTrack(results_);
    picker->setFixedWidth(300);
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* allSegment = new PickerSegment(QStringLiteral("Все"), picker);
    auto* oldSegment = new PickerSegment(QStringLiteral("Не открывали больше года"), picker);
    segments->addWidget(allSegment, 1);
    segments->addWidget(oldSegment, 2);
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    group->addButton(allSegment);
    group->addButton(oldSegment);
    connect(allSegment, &QAbstractButton::clicked, this, [this] { model_->setOnlyOld(false); });
    connect(oldSegment, &QAbstractButton::clicked, this, [this] { model_->setOnlyOld(true); });
    allSegment_ = allSegment;
    oldSegment_ = oldSegment;

    again_ = pillButton(QStringLiteral("Найти снова"), false, results_);
    connect(again_, &QPushButton::clicked, this, [this] { model_->scan(); });
    header_ =
        new SceneHeader(QStringLiteral("Большие и старые файлы"), QString(), {picker, again_}, results_);
    column->addWidget(header_);

    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 6, 0, 6);
    listLayout_->setSpacing(0);
    listLayout_->addStretch(1);
    scroll_ = Look::transparentScrollArea(list_);
    list_->setAutoFillBackground(false); // the scroll area turns it on when it adopts the list
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value >= scroll_->verticalScrollBar()->maximum() - 200) loadMoreRows();
    });
    column->addWidget(glassCard(scroll_, 18), 1);

    auto* bar = new QHBoxLayout;
    bar->addLayout(selectionFigures(results_, selectedSize_, selectedCount_));
    bar->addStretch(1);
    clear_ = pillButton(QStringLiteral("Снять отметки"), false, results_);
    connect(clear_, &QPushButton::clicked, this, [this] { model_->setSelected({}); });
    trash_ = pillButton(QStringLiteral("В Корзину"), true, results_);
    connect(trash_, &QPushButton::clicked, this, &LargeFilesView::askToTrash);
    bar->addWidget(clear_);
    bar->addWidget(trash_);
    column->addLayout(bar);

    stack_->addWidget(intro_);
    stack_->addWidget(scanningScene_);
    stack_->addWidget(results_);

    connect(model_, &LargeFilesModel::scanningChanged, this, &LargeFilesView::updateState);
    connect(model_, &LargeFilesModel::scannedOnceChanged, this, &LargeFilesView::updateState);
    connect(model_, &LargeFilesModel::progressChanged, this,
            [this] { scanningScene_->setProgress(model_->phase(), model_->count(), model_->bytes()); });
    connect(model_, &LargeFilesModel::filesChanged, this, [this] {
        rebuildRows();
        updateHeader();
        updateBar();
    });
    connect(model_, &LargeFilesModel::onlyOldChanged, this, [this] {
        (model_->onlyOld() ? oldSegment_ : allSegment_)->setChecked(true);
        rebuildRows();
    });
    connect(model_, &LargeFilesModel::selectedChanged, this, [this] {
        syncTicks();
        updateBar();
    });
    connect(model_, &LargeFilesModel::movingChanged, this, &LargeFilesView::updateBar);

    (model_->onlyOld() ? oldSegment_ : allSegment_)->setChecked(true);
    rebuildRows();
    updateHeader();
    updateBar();
    updateState();
}

void LargeFilesView::updateState() {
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
    // Taken out at once (the new list must not show old rows), freed once events settle.
    QList<QWidget*> old(rows_.begin(), rows_.end());
    old += dividers_;
    for (QWidget* w : old) {
        w->hide();
        listLayout_->removeWidget(w);
        w->deleteLater();
    }
    rows_.clear();
    dividers_.clear();
    shown_ = model_->visible();
    loadMoreRows();
}

void LargeFilesView::loadMoreRows() {
    // The list is built as it is scrolled to, a batch at a time.
    const QDateTime now = RelativeDates::now();
    const qsizetype end = std::min<qsizetype>(shown_.size(), rows_.size() + kRowBatch);
    for (qsizetype i = rows_.size(); i < end; ++i) {
        const LargeFile& f = shown_[i];
        auto* row = new LargeFileRow(
            f, model_->selected().contains(f.url),
            [this, url = f.url](bool on) { model_->setTicked(url, on); }, now, list_);
        auto* divider = new Divider(list_);
        const int at = listLayout_->count() - 1; // before the closing stretch
        listLayout_->insertWidget(at, row);
        listLayout_->insertWidget(at + 1, divider);
        rows_ << row;
        dividers_ << divider;
    }
}

void LargeFilesView::syncTicks() {
    for (LargeFileRow* row : rows_)
        row->setOn(model_->selected().contains(row->file().url));
}

void LargeFilesView::updateHeader() {
    qint64 total = 0;
    for (const LargeFile& f : model_->files())
        total += f.size;
    subtitle_ =
        QString::number(model_->files().size()) + QStringLiteral(" файлов от 50 МБ · ") + formatBytes(total);
    header_->setSubtitle(subtitle_);
}

QString LargeFilesView::subtitle() const {
    return subtitle_;
}
QString LargeFilesView::selectedSizeText() const {
    return selectedSize_->text();
}
QString LargeFilesView::selectedCountText() const {
    return selectedCount_->text();
}
QList<LargeFileRow*> LargeFilesView::rows() const {
    return rows_;
}

void LargeFilesView::updateBar() {
    selectedSize_->setText(formatBytes(model_->selectedSize()));
    selectedCount_->setText(QStringLiteral("выбрано · ") + QString::number(model_->selected().size()) +
                            QStringLiteral(" файлов"));
    trash_->setEnabled(!model_->selected().isEmpty() && !model_->moving());
}

void LargeFilesView::askToTrash() {
    if (model_->selected().isEmpty() || model_->moving() || confirmBox_) return;
    confirm_ = true;
    QMessageBox* box =
        plainMessageBox(this,
                        QStringLiteral("Переместить ") + QString::number(model_->selected().size()) +
                            QStringLiteral(" файлов в Корзину?"),
                        QStringLiteral("Их можно будет вернуть из Корзины."));
    QPushButton* move = box->addButton(QStringLiteral("Переместить · ") + formatBytes(model_->selectedSize()),
                                       QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box->setDefaultButton(move);
    connect(box, &QMessageBox::finished, this, [this, box, move] {
        confirm_ = false;
        if (box->clickedButton() == move) confirmTrash();
    });
    confirmBox_ = box;
    box->open();
}

void LargeFilesView::confirmTrash() {
    QPointer<LargeFilesView> self(this);
    model_->trashSelected([self](const std::optional<QString>& error) {
        if (self) self->setError(error);
    });
}

void LargeFilesView::setError(const std::optional<QString>& error) {
    error_ = error;
    replaceAlert(errorBox_, this, QStringLiteral("Не всё получилось"), error, [this] { error_.reset(); });
}
