/*
 * Builds two sections on one home-search screen: the leftovers of removed applications, grouped by
 * application, and the build folders of developer projects. Each model runs its search through
 * searchHome, and in the accept callback it replaces its items and sets the ticks. Leftovers start
 * with nothing ticked; developer folders start with the stale, autoSafe ones ticked.
 * HomeSearchView owns the stacked scenes. A subclass constructor builds its introduction, then
 * calls startScenes, addHeader, its own list and finishScenes in that order, because each step
 * uses widgets the one before made. On each stateChanged the view rebuilds its list and calls
 * showScene, which picks the scene from the model's state.
 */
#include "LeftoversAndDev.h"

#include "Checklist.h"
#include "Design.h"
#include "RelativeDate.h"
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
    : HomeSearchModel({SafetyOperation::leftovers, StoppedScan::kept, false}, &Orphans::find, parent) {}

// Groups keep the order in which each application is first met. `at` maps an application name to
// its index in `groups`, so each item reaches its group with one hash lookup.
QList<std::pair<QString, QList<OrphanItem>>> OrphansModel::byApp() const {
    QList<std::pair<QString, QList<OrphanItem>>> groups;
    QHash<QString, qsizetype> at;
    for (const OrphanItem& item : items()) {
        auto it = at.constFind(item.app);
        if (it == at.constEnd()) {
            it = at.insert(item.app, groups.size());
            groups.append({item.app, {}});
        }
        groups[*it].second << item;
    }
    // A group's size is the sum of its items' sizes, worked out again for every comparison the
    // sort makes.
    auto total = [](const QList<OrphanItem>& items) {
        qint64 sum = 0;
        for (const OrphanItem& i : items)
            sum += i.size;
        return sum;
    };
    // A stable sort keeps groups with equal totals in their first-met order. For example, totals
    // A=10, B=30 and C=10 sort to B, A, C.
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const auto& a, const auto& b) { return total(a.second) > total(b.second); });
    return groups;
}

// When the search hands back its result, the items are replaced and the ticks are emptied, so no
// earlier tick carries over to the new list.
void OrphansModel::scan() {
    searchHome([this](QList<OrphanItem> result) {
        setItems(std::move(result));
        putSelection({}); // nothing is ticked by itself
    });
}

// ================================================================ home search: screen

HomeSearchView::HomeSearchView(ResultModel* model, const Shape& shape, QWidget* parent)
    : QWidget(parent), searchModel_(model), shape_(shape), note_(this, shape.noteTitle) {
    // The stack is made empty here. finishScenes fills it once the subclass has built its scenes,
    // so showScene has nothing to switch to before that.
    stack_ = new QStackedLayout(this);
}

// With showsBytes false the scanning scene gets -1 for the byte figure, the same value that
// progressChanged and showScene pass later.
QVBoxLayout* HomeSearchView::startScenes() {
    // The stop button ends the search; what was found so far is shown.
    scanningScene_ = new ScanningScene(
        shape_.pane, shape_.phase, searchModel_->files(), shape_.showsBytes ? searchModel_->bytes() : -1,
        [this] { searchModel_->cancel(); }, true, this);

    // The results column is installed as results_'s layout. addHeader reaches it again through
    // results_->layout(), so startScenes must run before addHeader.
    results_ = new QWidget(this);
    auto* column = new QVBoxLayout(results_);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    return column;
}

void HomeSearchView::addHeader(const QString& title, QList<QWidget*> buttons) {
    // The rerun button is appended after the subclass's own buttons, so it sits last beside the
    // title.
    again_ = pillButton(QStringLiteral("Проверить ещё раз"), false, results_);
    connect(again_, &QPushButton::clicked, this, [this] { searchModel_->scan(); });
    offWhileBusy(searchModel_, {again_});
    buttons << again_;
    header_ = new SceneHeader(title, QString(), buttons, results_);
    // The cast relies on startScenes having given results_ a QVBoxLayout.
    static_cast<QVBoxLayout*>(results_->layout())->addWidget(header_);
    static_cast<QVBoxLayout*>(results_->layout())->addWidget(unreadableNote(searchModel_, results_));
}

void HomeSearchView::finishScenes(QVBoxLayout* column, std::function<void()> ask) {
    // The bar's action is the subclass's `ask` callback, which opens the confirmation.
    bar_ = new BottomBar(0, 0, true, QStringLiteral("Убрать"), std::move(ask), results_);
    bar_->follow(searchModel_);
    column->addWidget(bar_);

    // The holder keeps the done or clean scene that showScene builds later. Its layout has no
    // margins, so the scene fills the page.
    doneHolder_ = new QWidget(this);
    auto* doneLayout = new QVBoxLayout(doneHolder_);
    doneLayout->setContentsMargins(0, 0, 0, 0);

    // intro_ must already be assigned by the subclass, because it builds its introduction before
    // these steps.
    stack_->addWidget(intro_);
    stack_->addWidget(scanningScene_);
    stack_->addWidget(results_);
    stack_->addWidget(doneHolder_);

    // While a search runs, each progress signal refreshes the scanning scene with the model's
    // current counts.
    connect(searchModel_, &ResultModel::progressChanged, this, [this] {
        scanningScene_->setProgress(shape_.phase, searchModel_->files(),
                                    shape_.showsBytes ? searchModel_->bytes() : -1);
    });
    note_.tellUntold(searchModel_);
}

// The checks go in order of precedence. A running search wins; then a finished move (freed set)
// gives done; then a finished search gives clean or results; otherwise the intro shows. For
// example, after a move, freed is set and scannedOnce is true, and done is chosen.
void HomeSearchView::showScene() {
    Scene next = Scene::intro;
    if (searchModel_->scanning())
        next = Scene::scanning;
    else if (searchModel_->freed())
        next = Scene::done;
    else if (searchModel_->scannedOnce() && endsClean())
        next = Scene::clean;
    else if (searchModel_->scannedOnce())
        next = Scene::results;
    // The done scene is rebuilt when the screen enters done or clean from another scene, when no
    // scene exists yet, or when the freed figure changed. For example, two moves in a row freeing
    // 1 GB and then 2 GB keep the scene at done, but doneFor_ differs, so the scene tells the new
    // figure.
    if ((next == Scene::done || next == Scene::clean) &&
        (next != scene_ || !done_ || doneFor_ != searchModel_->freed())) {
        // Deleting a null done_ does nothing, so the first build takes the same path.
        delete done_;
        doneFor_ = searchModel_->freed();
        done_ = makeDone(next, doneHolder_);
        doneHolder_->layout()->addWidget(done_);
    }
    scene_ = next;
    switch (next) {
    case Scene::intro:
        stack_->setCurrentWidget(intro_);
        break;
    case Scene::scanning:
        // Progress is set on entry so the scene shows the current counts before the first
        // progressChanged arrives.
        scanningScene_->setProgress(shape_.phase, searchModel_->files(),
                                    shape_.showsBytes ? searchModel_->bytes() : -1);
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

// ================================================================ leftovers: screen

OrphansView::OrphansView(OrphansModel* model, QWidget* parent)
    : HomeSearchView(model, {Pane::orphans, QStringLiteral("Сверяю остатки с программами…"), false,
                             QStringLiteral("Остатки")},
                     parent),
      model_(model) {
    // The introduction comes first, as the base class's build order expects.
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
    QVBoxLayout* column = startScenes();
    // Ticking everything puts every item's url into one set, so duplicate urls count once.
    tickAll_ = pillButton(QStringLiteral("Отметить все"), false, results_);
    connect(tickAll_, &QPushButton::clicked, this, [this] {
        QSet<QString> all;
        for (const OrphanItem& i : model_->items())
            all.insert(i.url);
        model_->setSelected(all);
    });
    addHeader(QStringLiteral("Остатки удалённых программ"), {tickAll_});
    // The trailing stretch keeps the groups at the top. rebuildGroups inserts each group before
    // it, at count() - 1.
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
    finishScenes(column, [this] { askToClean(); });

    // Groups are rebuilt before the scene is chosen, so the results scene already holds the new
    // groups when it shows.
    connect(model_, &OrphansModel::stateChanged, this, [this] {
        rebuildGroups();
        showScene();
    });
    // A change of ticks only refreshes the existing groups; they are not rebuilt.
    connect(model_, &OrphansModel::selectionChanged, this, [this] {
        for (SelectableGroup* g : groups_)
            g->refresh();
    });
    rebuildGroups();
    showScene();
}

// Returns whichever of the stacked pages is current.
QWidget* OrphansView::sceneWidget() const {
    return stack_->currentWidget();
}

DoneScene* OrphansView::makeDone(Scene scene, QWidget* holder) {
    // The clean scene is chosen only when freed() is empty, so this branch never reads the freed
    // figure.
    if (scene == Scene::clean)
        return new DoneScene(
            Pane::orphans, QStringLiteral("Чисто"),
            withUnreadable(QStringLiteral("Остатков удалённых программ не нашлось."), model_),
            QStringLiteral("Проверить ещё раз"), [this] { model_->scan(); }, holder);
    // This branch is reached only for Scene::done, which showScene picks only while freed() holds
    // a value, so the dereference has a value to read.
    return new DoneScene(
        Pane::orphans, formatBytes(*model_->freed()), QStringLiteral("Остатки перемещены в Корзину."),
        QStringLiteral("Проверить ещё раз"), [this] { model_->scan(); }, holder);
}

// A search that found nothing ends on the clean scene instead of an empty results list.
bool OrphansView::endsClean() const {
    return model_->items().isEmpty();
}

// deleteLater defers destruction to the event loop. Hiding the group and removing it first take it
// off the screen and out of the layout at once.
void OrphansView::rebuildGroups() {
    for (SelectableGroup* g : groups_) {
        g->hide();
        listLayout_->removeWidget(g);
        g->deleteLater();
    }
    groups_.clear();
    // One binding serves every group, so all reads and writes of ticks go to the model's single
    // selection.
    const SelectionBinding binding{[this] { return model_->selected(); },
                                   [this](const QSet<QString>& s) { model_->setSelected(s); },
                                   [this](const QString& url, bool on) { model_->setTicked(url, on); }};
    // The total covers every group and feeds the subtitle's size.
    qint64 total = 0;
    const auto groups = model_->byApp();
    for (const auto& [app, items] : groups) {
        QList<CleanupItem> rows;
        QStringList kinds;
        for (const OrphanItem& i : items) {
            rows << CleanupItem{i.url, i.size};
            // Kinds are kept once each and sorted. For example, the kinds Caches, Preferences,
            // Caches become "Caches, Preferences".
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
    // The subtitle joins the group count, the form of the word that russianPlural picks for that
    // count, and the formatted total.
    subtitle_ = QString::number(groups.size()) +
                russianPlural(groups.size(), QStringLiteral(" программа · "), QStringLiteral(" программы · "),
                              QStringLiteral(" программ · ")) +
                formatBytes(total);
    header_->setSubtitle(subtitle_);
}

void OrphansView::askToClean() {
    // Nothing happens while the model can't move or a confirmation is already open. QPointer turns
    // null once the box is destroyed, so a closed dialog no longer blocks a new one.
    if (!model_->canMove() || confirmBox_) return;
    confirmBox_ = askToMoveToTrash(this, QStringLiteral("Переместить остатки в Корзину?"), QString(),
                                   model_->selectedSize(), [this] { model_->clean(note_.whenDone(model_)); });
}

// ================================================================ developer projects: model

DevModel::DevModel(QObject* parent)
    : HomeSearchModel({SafetyOperation::devArtifacts, StoppedScan::kept}, &DevArtifacts::find, parent) {}

// Only folders that are both stale at the moment of the search's end and autoSafe start ticked.
// `now` is taken once, so all items are judged against the same instant.
void DevModel::scan() {
    searchHome([this](QList<DevArtifact> result) {
        QSet<QString> ticks;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const DevArtifact& a : result)
            if (a.isStale(now) && a.autoSafe) ticks.insert(a.url);
        setItems(std::move(result));
        putSelection(ticks);
    });
}

// ================================================================ developer projects: row

const QColor DevArtifactRow::staleColor = QColor::fromRgbF(1.0f, 210.0f / 255.0f, 122.0f / 255.0f);

DevArtifactRow::DevArtifactRow(const DevArtifact& artifact, bool on, std::function<void(bool)> toggled,
                               const QDateTime& now, QWidget* parent)
    : ItemRow(artifact.url, {}, parent), artifact_(artifact) {
    addTick(on, displayPath(artifact.url), std::move(toggled));
    auto* names = new QWidget;
    auto* line = new QHBoxLayout(names);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    // Shortened, not cut: a project folder's name may be 255 bytes, and the rest of the row must show.
    ElidedLabel* project = elided(artifact.project, 13, QFont::Medium, Qt::white);
    project->setParent(names);
    project->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    line->addWidget(project, 0, Qt::AlignVCenter);
    line->addWidget(Look::label(artifact.kind, 11.5, QFont::Normal, 0.65, names), 0, Qt::AlignVCenter);
    line->addStretch(1);
    addTexts(names, displayPath(artifact.url), 11, 0.5);
    // Without projectTouched no date label is made. dateColor_ then stays a default QColor, and
    // dateText returns an empty string.
    if (artifact.projectTouched) {
        dateColor_ = artifact.isStale(now) ? staleColor : Look::white(0.6);
        date_ = addRelativeDate(*artifact.projectTouched, now, 11.5, dateColor_);
    }
    addSize(artifact.size);
    addReveal(Look::white(0.7));
}

// Empty when the row has no date label.
QString DevArtifactRow::dateText() const {
    return date_ ? date_->text() : QString();
}

// ================================================================ developer projects: screen

DevView::DevView(DevModel* model, QWidget* parent)
    : HomeSearchView(model, {Pane::dev, QStringLiteral("Ищу проекты…"), true, QStringLiteral("Проекты")},
                     parent),
      model_(model) {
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
    QVBoxLayout* column = startScenes();
    addHeader(QStringLiteral("Проекты разработчика"), {});

    BatchColumn::Shape shape;
    shape.scrollBar = Qt::ScrollBarAlwaysOn;
    list_ = new BatchColumn(results_, shape);
    column->addWidget(glassCard(list_->scroll(), 18), 1);
    finishScenes(column, [this] { askToClean(); });

    // Rows, subtitle and scene are all redone on each state change, in that order.
    connect(model_, &DevModel::stateChanged, this, [this] {
        rebuildRows();
        updateHeader();
        showScene();
    });
    // Tick changes only update the existing rows' checkboxes.
    connect(model_, &DevModel::selectionChanged, this, &DevView::syncTicks);

    rebuildRows();
    updateHeader();
    showScene();
}

// DevView keeps the base endsClean, which returns false, so showScene never picks clean here and
// the scene argument is ignored.
DoneScene* DevView::makeDone(Scene, QWidget* holder) {
    return new DoneScene(
        Pane::dev, formatBytes(*model_->freed()),
        QStringLiteral("Папки сборки перемещены в Корзину. В проекте всё вернётся командой установки или "
                       "сборки."),
        QStringLiteral("Проверить ещё раз"), [this] { model_->scan(); }, holder);
}

void DevView::rebuildRows() {
    // The column asks the factory for row i. Each row's tick starts from the model's selection at
    // build time.
    list_->reset(int(model_->items().size()), [this](int i, QWidget* parent) {
        const DevArtifact& a = model_->items()[i];
        // The toggle captures the url by value, so it names the same folder even if the items list
        // is replaced later.
        return new DevArtifactRow(
            a, model_->selected().contains(a.url), [this, url = a.url](bool on) { model_->setTicked(url, on); },
            RelativeDates::now(), parent);
    });
}

// The cast relies on every entry having been made by rebuildRows' factory.
QList<DevArtifactRow*> DevView::rows() const {
    QList<DevArtifactRow*> out;
    for (QWidget* w : list_->entries())
        out << static_cast<DevArtifactRow*>(w);
    return out;
}

// Each row's tick is set from the model's selection, matched by url.
void DevView::syncTicks() {
    for (DevArtifactRow* row : rows())
        row->setOn(model_->selected().contains(row->url()));
}

// The total sums every found folder, ticked or not. For example, two folders of 1 and 2 GB give "2
// папки · " followed by the formatted 3 GB.
void DevView::updateHeader() {
    qint64 total = 0;
    for (const DevArtifact& a : model_->items())
        total += a.size;
    subtitle_ = QString::number(model_->items().size()) +
                russianPlural(model_->items().size(), QStringLiteral(" папка · "),
                              QStringLiteral(" папки · "), QStringLiteral(" папок · ")) +
                formatBytes(total) + QStringLiteral(" · отмечены старые проекты");
    header_->setSubtitle(subtitle_);
}

void DevView::askToClean() {
    // As in the leftovers screen, nothing happens while no move is possible or a confirmation is
    // still open.
    if (!model_->canMove() || confirmBox_) return;
    confirmBox_ = askToMoveToTrash(
        this, QStringLiteral("Переместить папки сборки в Корзину?"),
        QStringLiteral("Исходный код не трогаем. Зависимости вернутся при следующей установке или сборке."),
        model_->selectedSize(), [this] { confirmClean(); });
}

// note_.whenDone gives the completion callback that reports the move's problem lines, if any.
void DevView::confirmClean() {
    model_->clean(note_.whenDone(model_));
}
