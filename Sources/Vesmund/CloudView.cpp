/*
 * Finds the downloaded copies of cloud drives and the local Yandex.Disk folder, lets the user tick
 * copies, and evicts the ticked ones in place of moving them to the Trash. CloudModel runs both
 * measurements in one search and replaces the shared move function with eviction. It reports the
 * outcome in the same Trash::Result shape, so the rest of the move path stays unchanged. DriveCard
 * shows one drive with rows built lazily and bound to the model's selection. CloudLocalTab chooses
 * its scene from the model's state and rebuilds it on stateChanged. CloudView puts a two-segment
 * picker over that tab and a Yandex tab made on first use, and remembers the choice in QSettings.
 */
#include "CloudView.h"

#include "ActionLog.h"
#include "Design.h"
#include "Places.h"
#include "RelativeDate.h"
#include "Shared.h"
#include "YandexPanel.h"
#include "YandexView.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent>
#include <algorithm>
#include <cmath>

// ================================================================ cloud model

CloudModel::CloudModel(QObject* parent)
    : SelectableResults({SafetyOperation::cloud}, parent), scan_(&CloudCopies::scan),
      measure_([](const QString& home, ScanProgress& p) { return YandexDiskLocal::info(home, p); }) {
    // Eviction is the section's own road, on the main thread; it answers at once.
    // Only the copies the scan saw, unwritten since, lose their data.
    setMoveFunction([this](const QStringList& urls, const QList<QStringList>&, QObject*,
                           std::function<void(const Trash::Result&)> done) {
        // Runs on the calling thread and calls `done` before returning; the result is repacked as
        // moved locations and problem lines so the shared move path can read it like a Trash
        // result.
        const SafeDelete::Result result =
            CloudCopies::evict(urls, ActionLog::shared(), SafeDelete::seenIn(allFiles()));
        done({result.moved, result.problems()});
    });
}

// Concatenates every drive's downloaded copies in drive order; it is rebuilt on each call, so
// callers that loop should keep the result.
QList<CloudFile> CloudModel::allFiles() const {
    QList<CloudFile> out;
    for (const CloudDrive& d : drives())
        out += d.local;
    return out;
}

void CloudModel::scan() {
    using Found = std::pair<QList<CloudDrive>, std::optional<YandexDiskLocal::Info>>;
    // The local Yandex.Disk folder is measured in the same run, so its files keep the counters moving
    // and a newer scan or a stop drops both.
    search<Found>(
        [scan = scan_, measure = measure_, home = homePath()](ScanProgress& p) {
            // The Yandex measurement is skipped after a stop, and the second member then stays
            // empty.
            Found found;
            found.first = scan(home, CloudCopies::minimumSize, p);
            if (!p.isCancelled()) found.second = measure(home, p);
            return found;
        },
        [this](Found found) {
            setItems(std::move(found.first));
            yandexLocal_ = std::move(found.second);
            // Every scan starts with nothing ticked.
            putSelection({});
        });
}

void CloudModel::selectOld(double days) {
    // The cutoff is now minus `days`: 30 days subtract 30 × 86 400 × 1000 = 2 592 000 000 ms.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addMSecs(qint64(-days * 86400.0 * 1000.0));
    QSet<QString> chosen;
    // A copy with no last-use date counts as old. The result replaces the whole selection, so
    // earlier ticks outside it are dropped.
    for (const CloudFile& f : allFiles())
        // A name that is not UTF-8 stays listed, but every eviction refuses it.
        if ((!f.lastUsed || *f.lastUsed < cutoff) && !isUndecodablePath(f.url)) chosen.insert(f.url);
    setSelected(chosen);
}

// `note` is read right after move returns, which works because this section's move function calls
// `done` synchronously; if `done` is not called, the note stays empty. Only the first five errors
// are kept.
std::optional<QString> CloudModel::evict() {
    // What was actually evicted counts, not the whole selection: refused copies freed nothing.
    std::optional<QString> note;
    move(selectedList(), {}, [&note](const Trash::Result& result) { note = firstFive(result.errors); });
    return note;
}

// ================================================================ cloud views

namespace {

class SymbolSquare : public QWidget {
  public:
    // A 36×36 tile with radius-9 corners, a faint white fill, and an 18×18 symbol inset 9 on each
    // side so it sits centred.
    SymbolSquare(const QString& symbol, QWidget* parent) : QWidget(parent), symbol_(symbol) {
        setFixedSize(36, 36);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Look::continuousRect(QRectF(rect()), 9), Look::white(0.14));
        Symbols::paint(p, QRectF(9, 9, 18, 18), symbol_, Qt::white);
    }

  private:
    QString symbol_;
};

} // namespace

// The chevron exists only when the drive has downloaded copies. A detached drive without copies
// gets a reveal button for its root instead, and setExpanded does nothing without a chevron.
DriveCard::DriveCard(const CloudDrive& drive, CloudModel* model, QWidget* parent)
    : GlassCard(18, parent), drive_(drive), model_(model) {
    setAccessibleName(drive.name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new QWidget(this);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(
        new SymbolSquare(drive.detached ? QStringLiteral("icloud.slash") : QStringLiteral("icloud"), head));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new ElidedLabel(drive.name, head);
    name->setFont(Look::font(14.5, QFont::DemiBold));
    Look::setTextColor(name, Qt::white);
    texts->addWidget(name);
    QLabel* sub = Look::label(subtitle(), 12, QFont::Normal, 0.7, head);
    sub->setWordWrap(true);
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    if (!drive.local.isEmpty()) {
        QLabel* size = Look::label(formatBytes(drive.localSize()), 15, QFont::Normal, 1.0, head);
        row->addWidget(size);
        chevron_ = new CardChevron(head);
        connect(chevron_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
        row->addWidget(chevron_);
    } else if (drive.detached) {
        reveal_ = pillButton(QStringLiteral("Показать в Finder"), false, head);
        connect(reveal_, &QPushButton::clicked, this, [this, root = drive.root] { revealInFileManager({root}, this); });
        row->addWidget(reveal_);
    }
    column->addWidget(head);
    rows_ = new QWidget(this);
    auto* rowsLayout = new QVBoxLayout(rows_);
    rowsLayout->setContentsMargins(14, 0, 14, 10);
    rowsLayout->setSpacing(0);
    // Rows live in a RowStack that stays hidden and empty until the card is expanded.
    stack_ = new RowStack(rows_);
    rowsLayout->addWidget(stack_);
    rows_->hide();
    column->addWidget(rows_);
}

QString DriveCard::subtitle() const {
    if (drive_.detached)
        return QStringLiteral(
            "Не синхронизируется: папка осталась от отключённого аккаунта. Удалить её можно вручную "
            "в Finder.");
    // Parts are joined with " · ": the cloud file count, the number downloaded, and the
    // pending-upload part only when at least one file is still uploading.
    QStringList parts = {groupedNumber(drive_.totalFiles) + russianPlural(drive_.totalFiles,
                                                                          QStringLiteral(" файл в облаке"),
                                                                          QStringLiteral(" файла в облаке"),
                                                                          QStringLiteral(" файлов в облаке")),
                         QString::number(drive_.local.size()) + QStringLiteral(" скачано")};
    if (drive_.pendingUpload >= 1)
        parts << QString::number(drive_.pendingUpload) +
                     russianPlural(drive_.pendingUpload, QStringLiteral(" ещё загружается — его не трогаем"),
                                   QStringLiteral(" ещё загружаются — их не трогаем"),
                                   QStringLiteral(" ещё загружаются — их не трогаем"));
    return parts.join(QStringLiteral(" · "));
}

void DriveCard::setExpanded(bool expanded) {
    // Ignored when unchanged or when the card has no chevron.
    if (expanded == expanded_ || !chevron_) return;
    expanded_ = expanded;
    chevron_->turn(expanded);
    rebuildRows();
}

void DriveCard::rebuildRows() {
    // The checkbox list is emptied because every row is remade on each expand or collapse. A
    // collapsed card resets the stack to zero rows.
    boxes_.clear();
    if (!expanded_) {
        stack_->reset(0, {});
        rows_->hide();
        return;
    }
    // Rows are capped at rowLimit even when the drive holds more copies, and are made by makeRow
    // as the stack asks for them.
    stack_->reset(std::min<int>(drive_.local.size(), rowLimit),
                  [this](int i, QWidget* parent) { return makeRow(i, parent); });
    rows_->show();
}

// Out-of-range indexes give null. stack_->row(i) makes row i now if the list has not reached it,
// so its checkbox is in boxes_ before the lookup.
QCheckBox* DriveCard::rowCheckBox(int i) const {
    if (i < 0 || i >= rowCount()) return nullptr;
    stack_->row(i);
    return boxes_.value(i);
}

// Each row's checkbox starts from the current selection and writes its own location back through
// setTicked. The last-use date stays fresh through keepFresh, and the size column is fixed at 75
// and right-aligned so the sizes line up.
QWidget* DriveCard::makeRow(int i, QWidget* parent) {
    const CloudFile& f = drive_.local[i];
    const QString name = QFileInfo(f.url).fileName();
    auto* rowWidget = new QWidget(parent);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(10);
    auto* box = new QCheckBox(rowWidget);
    box->setAccessibleName(name);
    // A row made as the list scrolls shows the selection as it stands by then.
    box->setChecked(model_->selected().contains(f.url));
    connect(box, &QCheckBox::toggled, this, [this, url = f.url](bool on) { model_->setTicked(url, on); });
    boxes_ << box;
    row->addWidget(box);
    row->addWidget(new Thumbnail(f.url, 28, rowWidget));
    auto* label = new ElidedLabel(name, rowWidget);
    label->setFont(Look::font(12.5));
    Look::setTextColor(label, Qt::white);
    row->addWidget(label, 1);
    if (f.lastUsed) {
        QLabel* date = Look::label(QString(), 11, QFont::Normal, 0.6, rowWidget);
        keepFresh(date, RelativeDates::now(),
                  [used = *f.lastUsed](const QDateTime& at) { return relativeDateText(used, at); });
        row->addWidget(date);
    }
    QLabel* size = Look::label(formatBytes(f.size), 12.5, QFont::Normal, 1.0, rowWidget);
    size->setFont(Look::font(12.5, QFont::Normal, true));
    size->setFixedWidth(75);
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(size);
    return rowWidget;
}

void DriveCard::refresh() {
    for (int i = 0; i < boxes_.size(); ++i) {
        // Blocked so re-ticking from the model does not fire toggled and call setTicked back into
        // it.
        const QSignalBlocker block(boxes_[i]);
        boxes_[i]->setChecked(model_->selected().contains(drive_.local[i].url));
    }
}

CloudLocalTab::CloudLocalTab(CloudModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    stack_ = new QStackedLayout(this);
    // While results are up, a state change always rebuilds them so new drives and figures show;
    // other scenes are rebuilt only when the scene changes.
    connect(model_, &CloudModel::stateChanged, this, [this] { updateScene(scene_ == Scene::results); });
    connect(model_, &CloudModel::progressChanged, this, [this] {
        if (scanningScene_)
            scanningScene_->setProgress(QStringLiteral("Смотрю облака…"), model_->files(), model_->bytes());
    });
    connect(model_, &CloudModel::selectionChanged, this, [this] {
        for (DriveCard* c : cards_)
            c->refresh();
    });
    // Forced so the first scene is built although scene_ already has a value.
    updateScene(true);
}

QString CloudLocalTab::subtitle() const {
    const QList<CloudFile> all = model_->allFiles();
    qint64 total = 0;
    for (const CloudFile& f : all)
        total += f.size;
    return QStringLiteral("Скачанные копии: ") + formatBytes(total) + QStringLiteral(" в ") +
           QString::number(all.size()) +
           russianPlural(all.size(), QStringLiteral(" файле от 1 МБ"), QStringLiteral(" файлах от 1 МБ"),
                         QStringLiteral(" файлах от 1 МБ"));
}

void CloudLocalTab::updateScene(bool force) {
    // Results is the fallback once a scan has finished; scanning wins over a freed figure, and a
    // freed figure wins over results.
    Scene next = Scene::results;
    if (model_->scanning())
        next = Scene::scanning;
    else if (model_->freed())
        next = Scene::done;
    else if (!model_->scannedOnce())
        next = Scene::intro;
    if (next == scene_ && current_ && !force) return;
    scene_ = next;
    // Every pointer into the old scene is cleared before the new one is built, so none of them
    // points into the widget being replaced.
    scanningScene_ = nullptr;
    header_ = nullptr;
    bar_ = nullptr;
    old_ = nullptr;
    again_ = nullptr;
    yandexCard_ = nullptr;
    cards_.clear();
    QWidget* widget = nullptr;
    switch (next) {
    case Scene::scanning:
        scanningScene_ = new ScanningScene(
            Pane::cloud, QStringLiteral("Смотрю облака…"), model_->files(), model_->bytes(),
            [this] { model_->cancel(); }, true, this);
        widget = scanningScene_;
        break;
    case Scene::done:
        widget = new DoneScene(
            Pane::cloud, formatBytes(*model_->freed()),
            QStringLiteral("Копии убраны с Mac. Файлы остались в облаке и скачаются снова, когда вы "
                           "их откроете."),
            QStringLiteral("Проверить ещё раз"), [this] { model_->scan(); }, this);
        break;
    case Scene::intro:
        widget = new IntroScene(
            Pane::cloud,
            QStringLiteral(
                "iCloud Drive, Google Drive, Dropbox, OneDrive хранят на Mac копии файлов. Kalvoro освободит "
                "место, не трогая облако."),
            {{QStringLiteral("icloud"), QStringLiteral("Файлы остаются в облаке"),
              QStringLiteral("С Mac убирается только скачанная копия, как «Удалить загрузку» в Finder")},
             {QStringLiteral("arrow.down.circle"), QStringLiteral("Откроете — скачается"),
              QStringLiteral("Нужен интернет в момент открытия")},
             {QStringLiteral("lock.shield"), QStringLiteral("Несохранённое не трогаем"),
              QStringLiteral("Файлы с изменениями, ещё не ушедшими в облако, пропускаются")}},
            QStringLiteral("Посмотреть"), [this] { model_->scan(); }, nullptr, this);
        break;
    case Scene::results:
        widget = buildResults();
        break;
    }
    replaceScene(stack_, std::exchange(current_, widget), widget);
}

QWidget* CloudLocalTab::buildResults() {
    auto* results = new QWidget(this);
    auto* column = new QVBoxLayout(results);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    old_ = pillButton(QStringLiteral("Не открывали месяц"), false, results);
    connect(old_, &QPushButton::clicked, this, [this] { model_->selectOld(30); });
    again_ = pillButton(QStringLiteral("Проверить ещё раз"), false, results);
    connect(again_, &QPushButton::clicked, this, [this] { model_->scan(); });
    offWhileBusy(model_, {again_});
    header_ = new SceneHeader(QStringLiteral("Облака на этом Mac"), subtitle(), {old_, again_}, results);
    column->addWidget(header_);
    column->addWidget(unreadableNote(model_, results));

    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(12);
    // The Yandex card comes first and only when the measurement produced a result.
    if (const auto& local = model_->yandexLocal()) {
        auto* card = new YandexLocalCard(*local, list);
        yandexCard_ = card;
        listLayout->addWidget(card);
    }
    for (const CloudDrive& d : model_->drives()) {
        auto* card = new DriveCard(d, model_, list);
        cards_ << card;
        listLayout->addWidget(card);
    }
    listLayout->addStretch(1);
    QScrollArea* scroll = Look::transparentScrollArea(list, results);
    list->setAutoFillBackground(false);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll, 1);

    // The bar starts from the figures of this moment; follow keeps it up to date afterwards.
    bar_ = new BottomBar(
        model_->selectedSize(), model_->selected().size(), model_->selected().isEmpty(),
        QStringLiteral("Убрать копии с Mac"), [this] { askToEvict(); }, results);
    bar_->follow(model_);
    column->addWidget(bar_);
    return results;
}

void CloudLocalTab::askToEvict() {
    // Refuses while a dialog is up or while the model cannot move. The button's label carries the
    // selected size at the time of asking.
    if (confirm_ || !model_->canMove()) return;
    confirm_ = true;
    QMessageBox* box =
        plainMessageBox(this, QStringLiteral("Убрать копии с Mac?"),
                        QStringLiteral("Файлы останутся в облаке. Без интернета открыть их не получится, "
                                       "пока они снова не скачаются."));
    QPushButton* evict = box->addButton(QStringLiteral("Убрать · ") + formatBytes(model_->selectedSize()),
                                        QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box->setDefaultButton(evict);
    // confirm_ is cleared however the dialog ends, and eviction runs only when the evict button
    // was the one pressed.
    connect(box, &QMessageBox::finished, this, [this, box, evict] {
        confirm_ = false;
        if (box->clickedButton() == evict) confirmEvict();
    });
    confirmBox_ = box;
    box->open();
}

void CloudLocalTab::confirmEvict() {
    // Whatever evict returns, a problem note or none, goes to note_.
    note_.show(model_->evict());
}


CloudView::CloudView(CloudModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 0);
    column->setSpacing(0);
    // A 300-wide track with two equal segments: index 0 is this Mac, index 1 is Yandex.Disk.
    auto* track = new PickerTrack(300, this);
    auto* localSegment = track->addSegment(QStringLiteral("На этом Mac"));
    auto* yandexSegment = track->addSegment(QStringLiteral("Яндекс.Диск"));
    localSegment_ = localSegment;
    yandexSegment_ = yandexSegment;
    column->addWidget(track, 0, Qt::AlignHCenter);

    stack_ = new QStackedLayout;
    local_ = new CloudLocalTab(model_, this);
    stack_->addWidget(local_);
    column->addLayout(stack_, 1);

    connect(localSegment, &QAbstractButton::clicked, this, [this] { setTab(0); });
    connect(yandexSegment, &QAbstractButton::clicked, this, [this] { setTab(1); });
    // The stored tab is shown without being stored again.
    showTab(storedTab());
}

void CloudView::setTab(int tab) {
    // Only a real change is shown and stored.
    if (tab == tab_) return;
    showTab(tab);
    storeTab(tab);
}

void CloudView::showTab(int tab) {
    tab_ = tab;
    // Any value other than 1 shows the local tab.
    const bool yandex = tab == 1;
    {
        // The segments are checked in code with their signals blocked, so this emits nothing.
        const QSignalBlocker a(localSegment_), b(yandexSegment_);
        localSegment_->setChecked(!yandex);
        yandexSegment_->setChecked(yandex);
    }
    // The Yandex tab is made the first time it is shown and kept in the stack afterwards.
    if (yandex && !yandex_) {
        yandex_ = makeYandexTab(this);
        stack_->addWidget(yandex_);
    }
    stack_->setCurrentWidget(yandex ? yandex_ : static_cast<QWidget*>(local_));
}

int CloudView::storedTab() {
    // Uses the application's default QSettings; 0 (this Mac) when nothing is stored yet.
    return QSettings().value(QStringLiteral("cloudTab"), 0).toInt();
}

void CloudView::storeTab(int tab) {
    QSettings().setValue(QStringLiteral("cloudTab"), tab);
}
