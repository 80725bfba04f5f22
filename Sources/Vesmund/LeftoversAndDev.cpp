#include "LeftoversAndDev.h"

#include "Checklist.h"
#include "Design.h"
#include "Platform/RelativeDate.h"
#include "Platform/SystemPaths.h"
#include "Shared.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

// ================================================================ leftovers: model

OrphansModel::OrphansModel(QObject* parent)
    : QObject(parent), poller_(new ProgressPoller(this)), search_(&Orphans::find),
      move_([](const QStringList& urls, QObject* context, std::function<void(const Trash::Result&)> done) {
          moveToTrash(urls, SafetyOperation::leftovers, {}, context, std::move(done));
      }) {}

OrphansModel::~OrphansModel() {
    if (progress_) progress_->cancel();
}

void OrphansModel::setSelected(const QSet<QString>& selected) {
    if (selected == selected_) return;
    selected_ = selected;
    emit selectionChanged();
}

QList<std::pair<QString, QList<OrphanItem>>> OrphansModel::byApp() const {
    QList<std::pair<QString, QList<OrphanItem>>> groups;
    QHash<QString, qsizetype> at;
    for (const OrphanItem& item : items_) {
        auto it = at.constFind(item.app);
        if (it == at.constEnd()) {
            it = at.insert(item.app, groups.size());
            groups.append({item.app, {}});
        }
        groups[*it].second << item;
    }
    auto total = [](const QList<OrphanItem>& items) {
        qint64 sum = 0;
        for (const OrphanItem& i : items)
            sum += i.size;
        return sum;
    };
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const auto& a, const auto& b) { return total(a.second) > total(b.second); });
    return groups;
}

qint64 OrphansModel::selectedSize() const {
    qint64 total = 0;
    for (const OrphanItem& i : items_)
        if (selected_.contains(i.url)) total += i.size;
    return total;
}

void OrphansModel::scan() {
    scanning_ = true;
    freed_.reset();
    files_ = 0;
    const QString home = Platform::homePath();
    // A search still running is replaced; a stopped one still reports what it found.
    startScan<QList<OrphanItem>>(
        this, progress_, poller_,
        [this](const ScanProgress& p) {
            files_ = p.files();
            emit progressChanged();
        },
        [search = search_, home](ScanProgress& p) { return search(home, p); },
        [this](QList<OrphanItem> result) {
            items_ = std::move(result);
            selected_.clear(); // nothing is ticked by itself
            scanning_ = false;
            scannedOnce_ = true;
            emit selectionChanged();
            emit stateChanged();
        },
        StoppedScan::kept);
    emit stateChanged();
}

void OrphansModel::cancel() {
    if (scanning_ && progress_) progress_->cancel();
}

bool OrphansModel::clean(std::function<void(const std::optional<QString>&)> done) {
    if (cleaning_) return false; // the same items must not go to the road twice
    const QStringList urls(selected_.begin(), selected_.end());
    cleaning_ = true;
    emit cleaningChanged();
    move_(urls, this, [this, done = std::move(done)](const Trash::Result& result) {
        const QSet<QString> moved(result.moved.begin(), result.moved.end());
        qint64 freed = 0;
        for (const OrphanItem& i : items_)
            if (moved.contains(i.url)) freed += i.size;
        freed_ = freed;
        items_.removeIf([&moved](const OrphanItem& i) { return moved.contains(i.url); });
        selected_.subtract(moved);
        cleaning_ = false;
        emit selectionChanged();
        emit stateChanged();
        emit cleaningChanged();
        std::optional<QString> note;
        if (!result.errors.isEmpty()) note = result.errors.mid(0, 5).join(u'\n');
        if (done) done(note);
    });
    return true;
}

// ================================================================ leftovers: screen

namespace {
const QString kOrphansPhase = QStringLiteral("Сверяю остатки с программами…");
} // namespace

OrphansView::OrphansView(OrphansModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    stack_ = new QStackedLayout(this);
    intro_ = new IntroScene(
        Pane::orphans,
        QStringLiteral(
            "Настройки, кэши и контейнеры программ, которые вы уже удалили перетаскиванием в Корзину."),
        {{QStringLiteral("checkmark.shield"), QStringLiteral("Осторожные правила"),
          QStringLiteral("Данные Apple и установленных программ не трогаем")},
         {QStringLiteral("hand.tap"), QStringLiteral("Решаете вы"),
          QStringLiteral("Ничего не отмечается само")},
         {QStringLiteral("arrow.uturn.backward"), QStringLiteral("Всё — в Корзину"),
          QStringLiteral("Ошиблись — вернёте")}},
        QStringLiteral("Найти остатки"), [this] { model_->scan(); }, nullptr, this);
    // The stop button ends the search; what was found so far is shown.
    scanningScene_ = new ScanningScene(
        Pane::orphans, kOrphansPhase, 0, -1, [this] { model_->cancel(); }, true, this);

    results_ = new QWidget(this);
    auto* column = new QVBoxLayout(results_);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    tickAll_ = pillButton(QStringLiteral("Отметить все"), false, results_);
    connect(tickAll_, &QPushButton::clicked, this, [this] {
        QSet<QString> all;
        for (const OrphanItem& i : model_->items())
            all.insert(i.url);
        model_->setSelected(all);
    });
    again_ = pillButton(QStringLiteral("Проверить ещё раз"), false, results_);
    connect(again_, &QPushButton::clicked, this, [this] { model_->scan(); });
    header_ = new SceneHeader(QStringLiteral("Остатки удалённых программ"), QString(), {tickAll_, again_},
                              results_);
    column->addWidget(header_);
    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(10);
    listLayout_->addStretch(1);
    auto* scroll = Look::transparentScrollArea(list_);
    list_->setAutoFillBackground(false);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll, 1);
    bar_ = new BottomBar(
        0, 0, true, QStringLiteral("Убрать"), [this] { askToClean(); }, results_);
    column->addWidget(bar_);

    doneHolder_ = new QWidget(this);
    auto* doneLayout = new QVBoxLayout(doneHolder_);
    doneLayout->setContentsMargins(0, 0, 0, 0);

    stack_->addWidget(intro_);
    stack_->addWidget(scanningScene_);
    stack_->addWidget(results_);
    stack_->addWidget(doneHolder_);

    connect(model_, &OrphansModel::stateChanged, this, [this] {
        rebuildGroups();
        updateBar();
        showScene();
    });
    connect(model_, &OrphansModel::progressChanged, this,
            [this] { scanningScene_->setProgress(kOrphansPhase, model_->files(), -1); });
    connect(model_, &OrphansModel::selectionChanged, this, [this] {
        for (SelectableGroup* g : groups_)
            g->refresh();
        updateBar();
    });
    connect(model_, &OrphansModel::cleaningChanged, this, &OrphansView::updateBar);
    rebuildGroups();
    updateBar();
    showScene();
}

QWidget* OrphansView::sceneWidget() const {
    return stack_->currentWidget();
}

void OrphansView::showScene() {
    Scene next = Scene::intro;
    if (model_->scanning())
        next = Scene::scanning;
    else if (model_->freed())
        next = Scene::done;
    else if (model_->scannedOnce() && model_->items().isEmpty())
        next = Scene::clean;
    else if (model_->scannedOnce())
        next = Scene::results;
    if (next == Scene::done || next == Scene::clean) {
        delete done_;
        done_ = next == Scene::done
                    ? new DoneScene(
                          Pane::orphans, formatBytes(*model_->freed()),
                          QStringLiteral("Остатки перемещены в Корзину."),
                          QStringLiteral("Проверить ещё раз"), [this] { model_->scan(); }, doneHolder_)
                    : new DoneScene(
                          Pane::orphans, QStringLiteral("Чисто"),
                          QStringLiteral("Остатков удалённых программ не нашлось."),
                          QStringLiteral("Проверить ещё раз"), [this] { model_->scan(); }, doneHolder_);
        doneHolder_->layout()->addWidget(done_);
    }
    scene_ = next;
    switch (next) {
    case Scene::intro:
        stack_->setCurrentWidget(intro_);
        break;
    case Scene::scanning:
        scanningScene_->setProgress(kOrphansPhase, model_->files(), -1);
        stack_->setCurrentWidget(scanningScene_);
        break;
    case Scene::results:
        stack_->setCurrentWidget(results_);
        break;
    case Scene::done:
    case Scene::clean:
        stack_->setCurrentWidget(doneHolder_);
        break;
    }
}

void OrphansView::rebuildGroups() {
    for (SelectableGroup* g : groups_) {
        g->hide();
        listLayout_->removeWidget(g);
        g->deleteLater();
    }
    groups_.clear();
    const SelectionBinding binding{[this] { return model_->selected(); },
                                   [this](const QSet<QString>& s) { model_->setSelected(s); }};
    qint64 total = 0;
    const auto groups = model_->byApp();
    for (const auto& [app, items] : groups) {
        QList<CleanupItem> rows;
        QStringList kinds;
        for (const OrphanItem& i : items) {
            rows << CleanupItem{i.url, i.size};
            if (!kinds.contains(i.kind)) kinds << i.kind;
            total += i.size;
        }
        kinds.sort();
        auto* group = new SelectableGroup(
            app, kinds.join(QStringLiteral(", ")), rows, binding,
            [](const QString& url) { return url.section(u'/', -1); }, list_);
        listLayout_->insertWidget(listLayout_->count() - 1, group);
        groups_ << group;
    }
    subtitle_ = QString::number(groups.size()) + QStringLiteral(" программ · ") + formatBytes(total);
    header_->setSubtitle(subtitle_);
}

void OrphansView::updateBar() {
    bar_->setState(model_->selectedSize(), int(model_->selected().size()),
                   model_->selected().isEmpty() || model_->cleaning());
}

void OrphansView::askToClean() {
    if (model_->selected().isEmpty() || model_->cleaning() || confirmBox_) return;
    QMessageBox* box = plainMessageBox(this, QStringLiteral("Переместить остатки в Корзину?"), QString());
    QPushButton* move = box->addButton(QStringLiteral("Переместить · ") + formatBytes(model_->selectedSize()),
                                       QMessageBox::AcceptRole);
    move->setAccessibleName(move->text());
    QPushButton* cancel = box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, move] {
        if (box->clickedButton() != move) return;
        QPointer<OrphansView> self(this);
        model_->clean([self](const std::optional<QString>& note) {
            if (self) self->setNote(note);
        });
    });
    confirmBox_ = box;
    box->open();
}

void OrphansView::setNote(const std::optional<QString>& note) {
    note_ = note;
    replaceAlert(noteBox_, this, QStringLiteral("Остатки"), note, [this] { note_.reset(); });
}

// ================================================================ developer projects: model

DevModel::DevModel(QObject* parent)
    : QObject(parent), poller_(new ProgressPoller(this)), search_(&DevArtifacts::find) {}

DevModel::~DevModel() {
    // A search still running has no one left to report to.
    if (progress_) progress_->cancel();
}

qint64 DevModel::selectedSize() const {
    qint64 total = 0;
    for (const DevArtifact& a : items_)
        if (selected_.contains(a.url)) total += a.size;
    return total;
}

void DevModel::setTicked(const QString& url, bool on) {
    if (on == selected_.contains(url)) return;
    if (on)
        selected_.insert(url);
    else
        selected_.remove(url);
    emit selectionChanged();
}

void DevModel::scan() {
    scanning_ = true;
    freed_.reset();
    const QString home = Platform::homePath();
    // A search still running is replaced; a stopped one still reports what it found.
    startScan<QList<DevArtifact>>(
        this, progress_, poller_,
        [this](const ScanProgress& p) {
            files_ = p.files();
            bytes_ = p.bytes();
            emit progressChanged();
        },
        [search = search_, home](ScanProgress& p) { return search(home, p); },
        [this](QList<DevArtifact> result) {
            items_ = std::move(result);
            QSet<QString> ticks;
            const QDateTime now = QDateTime::currentDateTimeUtc();
            for (const DevArtifact& a : items_)
                if (a.isStale(now) && a.autoSafe) ticks.insert(a.url);
            selected_ = ticks;
            scanning_ = false;
            scannedOnce_ = true;
            emit selectionChanged();
            emit stateChanged();
        },
        StoppedScan::kept);
    emit stateChanged();
}

void DevModel::cancel() {
    if (scanning_ && progress_) progress_->cancel();
}

bool DevModel::clean(std::function<void(const std::optional<QString>&)> done) {
    if (cleaning_) return false; // the same folders must not go to the road twice
    const QStringList urls(selected_.begin(), selected_.end());
    cleaning_ = true;
    emit cleaningChanged();
    moveToTrash(urls, SafetyOperation::devArtifacts, {}, this,
                [this, done = std::move(done)](const Trash::Result& result) {
                    const QSet<QString> moved(result.moved.begin(), result.moved.end());
                    qint64 freed = 0;
                    for (const DevArtifact& a : items_)
                        if (moved.contains(a.url)) freed += a.size;
                    freed_ = freed;
                    items_.removeIf([&moved](const DevArtifact& a) { return moved.contains(a.url); });
                    selected_.subtract(moved);
                    cleaning_ = false;
                    emit selectionChanged();
                    emit stateChanged();
                    emit cleaningChanged();
                    VesmundNotifier::postDiskChanged();
                    std::optional<QString> note;
                    if (!result.errors.isEmpty()) note = result.errors.mid(0, 5).join(u'\n');
                    if (done) done(note);
                });
    return true;
}

// ================================================================ developer projects: row

namespace {

class DevDivider : public QWidget {
  public:
    explicit DevDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Look::white(0.08)); }
};

constexpr int kDevRowBatch = 60;

} // namespace

const QColor DevArtifactRow::staleColor = QColor::fromRgbF(1.0f, 210.0f / 255.0f, 122.0f / 255.0f);

DevArtifactRow::DevArtifactRow(const DevArtifact& artifact, bool on, std::function<void(bool)> toggled,
                               const QDateTime& now, QWidget* parent)
    : QWidget(parent), artifact_(artifact) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 7, 14, 7);
    row->setSpacing(12);

    tick_ = new QCheckBox(this);
    tick_->setChecked(on);
    tick_->setAccessibleName(displayPath(artifact.url));
    // Projects of one name in different places differ only by their path.
    tick_->setAccessibleDescription(artifact.url);
    setToolTip(artifact.url);
    connect(tick_, &QCheckBox::toggled, this, [toggled = std::move(toggled)](bool v) {
        if (toggled) toggled(v);
    });
    row->addWidget(tick_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* names = new QHBoxLayout;
    names->setSpacing(6);
    QLabel* project = Look::label(artifact.project, 13, QFont::Medium, 1.0, this);
    QLabel* kind = Look::label(artifact.kind, 11.5, QFont::Normal, 0.65, this);
    names->addWidget(project, 0, Qt::AlignVCenter);
    names->addWidget(kind, 0, Qt::AlignVCenter);
    names->addStretch(1);
    texts->addLayout(names);
    auto* path = new ElidedLabel(displayPath(artifact.url), this);
    path->setFont(Look::font(11));
    Look::setTextColor(path, Look::white(0.5));
    texts->addWidget(path);
    row->addLayout(texts, 1);

    if (artifact.projectTouched) {
        dateColor_ = artifact.isStale(now) ? staleColor : Look::white(0.6);
        date_ = Look::label(QString(), 11.5, QFont::Normal, 1.0, this);
        keepFresh(date_, now, [touched = *artifact.projectTouched](const QDateTime& at) {
            return Platform::relativeDateText(touched, at);
        });
        Look::setTextColor(date_, dateColor_);
        row->addWidget(date_, 0, Qt::AlignVCenter);
    }
    QLabel* size = Look::label(formatBytes(artifact.size), 13, QFont::DemiBold, 1.0, this);
    size->setFont(Look::font(13, QFont::DemiBold, true));
    size->setFixedWidth(80);
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(size, 0, Qt::AlignVCenter);

    auto* reveal = new QToolButton(this);
    reveal->setIcon(Symbols::icon(QStringLiteral("magnifyingglass"), Look::white(0.7)));
    reveal->setIconSize(QSize(15, 15));
    reveal->setAutoRaise(true);
    reveal->setCursor(Qt::PointingHandCursor);
    reveal->setAccessibleName(QStringLiteral("Показать в Finder"));
    reveal->setToolTip(reveal->accessibleName());
    reveal->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(reveal, &QAbstractButton::clicked, this, [url = artifact.url] { revealInFileManager({url}); });
    row->addWidget(reveal, 0, Qt::AlignVCenter);
}

QString DevArtifactRow::dateText() const {
    return date_ ? date_->text() : QString();
}

void DevArtifactRow::setOn(bool on) {
    const QSignalBlocker block(tick_);
    tick_->setChecked(on);
}

// ================================================================ developer projects: screen

DevView::DevView(DevModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    stack_ = new QStackedLayout(this);

    intro_ = new IntroScene(
        Pane::dev,
        QStringLiteral("node_modules, сборки, кэши и окружения в ваших проектах. Всё это восстанавливается "
                       "одной командой."),
        {{QStringLiteral("shippingbox"), QStringLiteral("Зависимости и сборки"),
          QStringLiteral("Node.js, Next.js, Rust, Java, Swift, Python, CocoaPods")},
         {QStringLiteral("checkmark.shield"), QStringLiteral("Только в проектах"),
          QStringLiteral("«build» и «dist» — только если проект сам их игнорирует")},
         {QStringLiteral("clock"), QStringLiteral("Старые отмечены"),
          QStringLiteral("Проекты, которые не трогали больше 3 месяцев")}},
        QStringLiteral("Найти"), [this] { model_->scan(); }, nullptr, this);
    // The stop button ends the search; what was found so far is shown.
    scanningScene_ = new ScanningScene(
        Pane::dev, QStringLiteral("Ищу проекты…"), model_->files(), model_->bytes(),
        [this] { model_->cancel(); }, true, this);

    results_ = new QWidget(this);
    auto* column = new QVBoxLayout(results_);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    again_ = pillButton(QStringLiteral("Проверить ещё раз"), false, results_);
    connect(again_, &QPushButton::clicked, this, [this] { model_->scan(); });
    header_ = new SceneHeader(QStringLiteral("Проекты разработчика"), QString(), {again_}, results_);
    column->addWidget(header_);

    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 6, 0, 6);
    listLayout_->setSpacing(0);
    listLayout_->addStretch(1);
    scroll_ = Look::transparentScrollArea(list_);
    list_->setAutoFillBackground(false); // the scroll area turns it on when it adopts the list
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value >= scroll_->verticalScrollBar()->maximum() - 200) loadMoreRows();
    });
    column->addWidget(glassCard(scroll_, 18), 1);

    bar_ = new BottomBar(
        0, 0, true, QStringLiteral("Убрать"), [this] { askToClean(); }, results_);
    column->addWidget(bar_);

    doneHolder_ = new QWidget(this);
    auto* doneLayout = new QVBoxLayout(doneHolder_);
    doneLayout->setContentsMargins(0, 0, 0, 0);

    stack_->addWidget(intro_);
    stack_->addWidget(scanningScene_);
    stack_->addWidget(results_);
    stack_->addWidget(doneHolder_);

    connect(model_, &DevModel::stateChanged, this, [this] {
        rebuildRows();
        updateHeader();
        updateBar();
        showScene();
    });
    connect(model_, &DevModel::progressChanged, this, [this] {
        scanningScene_->setProgress(QStringLiteral("Ищу проекты…"), model_->files(), model_->bytes());
    });
    connect(model_, &DevModel::selectionChanged, this, [this] {
        syncTicks();
        updateBar();
    });
    connect(model_, &DevModel::cleaningChanged, this, &DevView::updateBar);

    rebuildRows();
    updateHeader();
    updateBar();
    showScene();
}

void DevView::showScene() {
    Scene next = Scene::intro;
    if (model_->scanning())
        next = Scene::scanning;
    else if (model_->freed())
        next = Scene::done;
    else if (model_->scannedOnce())
        next = Scene::results;
    if (next == Scene::done && (scene_ != Scene::done || !done_)) {
        delete done_;
        done_ = new DoneScene(
            Pane::dev, formatBytes(*model_->freed()),
            QStringLiteral("Папки сборки перемещены в Корзину. В проекте всё вернётся командой установки или "
                           "сборки."),
            QStringLiteral("Проверить ещё раз"), [this] { model_->scan(); }, doneHolder_);
        doneHolder_->layout()->addWidget(done_);
    }
    scene_ = next;
    switch (next) {
    case Scene::intro:
        stack_->setCurrentWidget(intro_);
        break;
    case Scene::scanning:
        scanningScene_->setProgress(QStringLiteral("Ищу проекты…"), model_->files(), model_->bytes());
        stack_->setCurrentWidget(scanningScene_);
        break;
    case Scene::results:
        stack_->setCurrentWidget(results_);
        break;
    case Scene::done:
        stack_->setCurrentWidget(doneHolder_);
        break;
    }
}

void DevView::rebuildRows() {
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
    loadMoreRows();
}

void DevView::loadMoreRows() {
    // The list is built as it is scrolled to, a batch at a time.
    const QDateTime now = RelativeDates::now();
    const QList<DevArtifact>& items = model_->items();
    const qsizetype end = std::min<qsizetype>(items.size(), rows_.size() + kDevRowBatch);
    for (qsizetype i = rows_.size(); i < end; ++i) {
        const DevArtifact& a = items[i];
        auto* row = new DevArtifactRow(
            a, model_->selected().contains(a.url),
            [this, url = a.url](bool on) { model_->setTicked(url, on); }, now, list_);
        auto* divider = new DevDivider(list_);
        const int at = listLayout_->count() - 1; // before the closing stretch
        listLayout_->insertWidget(at, row);
        listLayout_->insertWidget(at + 1, divider);
        rows_ << row;
        dividers_ << divider;
    }
}

void DevView::syncTicks() {
    for (DevArtifactRow* row : rows_)
        row->setOn(model_->selected().contains(row->artifact().url));
}

void DevView::updateHeader() {
    qint64 total = 0;
    for (const DevArtifact& a : model_->items())
        total += a.size;
    subtitle_ = QString::number(model_->items().size()) + QStringLiteral(" папок · ") + formatBytes(total) +
                QStringLiteral(" · отмечены старые проекты");
    header_->setSubtitle(subtitle_);
}

void DevView::updateBar() {
    bar_->setState(model_->selectedSize(), int(model_->selected().size()),
                   model_->selected().isEmpty() || model_->cleaning());
}

void DevView::askToClean() {
    if (model_->selected().isEmpty() || model_->cleaning() || confirmBox_) return;
    QMessageBox* box = plainMessageBox(
        this, QStringLiteral("Переместить папки сборки в Корзину?"),
        QStringLiteral("Исходный код не трогаем. Зависимости вернутся при следующей установке или сборке."));
    QPushButton* move = box->addButton(QStringLiteral("Переместить · ") + formatBytes(model_->selectedSize()),
                                       QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, move] {
        if (box->clickedButton() == move) confirmClean();
    });
    confirmBox_ = box;
    box->open();
}

void DevView::confirmClean() {
    QPointer<DevView> self(this);
    model_->clean([self](const std::optional<QString>& note) {
        if (self) self->setNote(note);
    });
}

void DevView::setNote(const std::optional<QString>& note) {
    note_ = note;
    replaceAlert(noteBox_, this, QStringLiteral("Проекты"), note, [this] { note_.reset(); });
}
