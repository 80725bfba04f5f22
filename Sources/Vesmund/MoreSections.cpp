/*
 * Two cleanup sections, each a model plus a view: mail attachment copies and browser privacy
 * traces. MailModel builds on SelectableResults: its scan runs in the background, ticks only the
 * decodable opened-attachment copies, and moves the selection to the Trash. PrivacyModel runs its
 * own scan on a worker thread and stamps each scan with an erase counter, so a result that arrives
 * after an erase is dropped; its erase deletes at once, with no Trash. Each view rebuilds its
 * whole scene whenever the model emits stateChanged, choosing intro, scanning, results or done
 * from the model's state. The privacy view also mirrors the model's selection in its checkboxes
 * and rebuilds a browser's card when that browser is opened or quit.
 */
#include "MoreSections.h"

#include "Checklist.h"
#include "Design.h"
#include "Places.h"
#include "Shared.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <algorithm>

namespace {

// The result screen's frame: a leading-aligned stack, spacing 16, padded 32.
QVBoxLayout* resultsLayout(QWidget* screen) {
    auto* v = new QVBoxLayout(screen);
    v->setContentsMargins(32, 32, 32, 32);
    v->setSpacing(16);
    return v;
}

// The scroll view of a result screen: a centred stack, spacing 10; its indicator shows when needed.
QScrollArea* resultsScroll(QWidget* content) {
    QScrollArea* area = Look::transparentScrollArea(content);
    // Setting the scroll area's widget turns its background filling on again.
    content->setAutoFillBackground(false);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

} // namespace

// ================================================================ MailModel

MailModel::MailModel(QObject* parent)
    : SelectableResults({SafetyOperation::mailAttachments}, parent), search_(&MailAttachments::scan) {}

void MailModel::scan() {
    // The worker lambda captures the search function and the home path by value, so it reads no
    // member of the model while it runs; the second lambda receives the finished result.
    search<MailAttachments::Result>(
        [search = search_, home = homePath()](ScanProgress& p) { return search(home, p); },
        [this](MailAttachments::Result r) {
            // The opened-attachment copies are ticked; the copies from Mail's database are not.
            QSet<QString> ticked;
            for (const CleanupItem& i : r.downloads)
                // A name that is not UTF-8 is listed, so the user sees what the scan counted, but
                // every move refuses it: it is not ticked for them.
                if (!isUndecodablePath(i.url)) ticked.insert(i.url);
            // The listed items are the opened copies followed by the database copies, but only the
            // opened copies can be ticked.
            setItems(r.downloads + r.stored);
            putSelection(ticked);
            result_ = std::move(r);
        });
}

// When `latest` is false, a newer scan has started since this move began, so only the kept result
// is trimmed.
void MailModel::applyMove(const QSet<QString>& moved, bool latest) {
    SelectableResults::applyMove(moved, latest);
    if (latest) {
        // The done scene takes over; the next scan brings a new result.
        result_.reset();
        setItems({});
    } else if (result_) {
        // A newer scan began: its result replaces this one; until then what moved is gone from it.
        result_->downloads.removeIf([&](const CleanupItem& i) { return moved.contains(i.url); });
        result_->stored.removeIf([&](const CleanupItem& i) { return moved.contains(i.url); });
    }
}

// Returns false only when a job is already running. When Mail is open it still returns true and
// hands `done` the refusal text, without moving anything. Otherwise it returns whatever the move
// call returns.
bool MailModel::clean(std::function<void(const std::optional<QString>&)> done) {
    if (busy()) return false;
    // The check looks for Mail by its bundle identifier.
    if (isRunning(QStringLiteral("com.apple.mail"))) {
        if (done) done(QStringLiteral("Закройте Mail и повторите: пока он открыт, он держит эти файлы."));
        return true;
    }
    // `done` is called with the move result's problem text, or with none, once the Trash move
    // finishes.
    return move(selectedList(), {}, [done = std::move(done)](const Trash::Result& r) {
        if (done) done(problemText(r));
    });
}

// ================================================================ MailView

MailView::MailView(MailModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setAccessibleName(QStringLiteral("Вложения почты"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    connect(model_, &MailModel::stateChanged, this, &MailView::showScene);
    // A progress update while no scanning scene is shown is ignored, because showScene resets
    // scanning_ to null for every other scene.
    connect(model_, &MailModel::progressChanged, this, [this] {
        if (scanning_)
            scanning_->setProgress(QStringLiteral("Смотрю вложения почты…"), model_->files(),
                                   model_->bytes());
    });
    // Every live group redraws its ticks from the model's current selection.
    connect(model_, &MailModel::selectionChanged, this, [this] {
        for (SelectableGroup* g : groups())
            g->refresh();
    });
    showScene();
    note_.tellUntold(model_);
}

// Entries that test false, such as groups that no longer exist, are skipped.
QList<SelectableGroup*> MailView::groups() const {
    QList<SelectableGroup*> out;
    for (const auto& g : groups_)
        if (g) out << g;
    return out;
}

// The checks run in a fixed order: scanning first, then a freed amount (the done scene), then a
// stored result, then the intro. A scan started from the done scene therefore shows progress even
// though freed may still be set.
void MailView::showScene() {
    scanning_ = nullptr;
    groups_.clear();
    QWidget* next;
    if (model_->scanning()) {
        scene_ = Scene::scanning;
        // The scan has no way to be stopped, so no stop button is offered.
        scanning_ = new ScanningScene(
            Pane::mail, QStringLiteral("Смотрю вложения почты…"), model_->files(), model_->bytes(), [] {},
            false);
        next = scanning_;
    } else if (const auto freed = model_->freed()) {
        scene_ = Scene::done;
        next = new DoneScene(Pane::mail, formatBytes(*freed),
                             QStringLiteral("Вложения перемещены в Корзину. Письма остались на месте."),
                             QStringLiteral("Проверить ещё раз"), [m = model_] { m->scan(); });
    } else if (const auto& result = model_->result()) {
        scene_ = Scene::results;
        next = results(*result);
    } else {
        scene_ = Scene::intro;
        next = new IntroScene(
            Pane::mail,
            QStringLiteral("Mail хранит на диске копии всех вложений, которые вы открывали или получали."),
            {{QStringLiteral("paperclip"), QStringLiteral("Открытые вложения"),
              QStringLiteral("Временные копии — удалять безопасно")},
             {QStringLiteral("tray.full"), QStringLiteral("Копии в базе Mail"),
              QStringLiteral("IMAP и Exchange скачают их снова. Для POP это единственная копия")},
             {QStringLiteral("envelope"), QStringLiteral("Письма не трогаем"),
              QStringLiteral("Удаляются только файлы вложений")}},
            QStringLiteral("Найти вложения"), [m = model_] { m->scan(); });
    }
    // current_ takes the new scene, and the old one is passed along so that replaceScene can swap
    // it out of the stack.
    replaceScene(stack_, std::exchange(current_, next), next);
}

QWidget* MailView::results(const MailAttachments::Result& result) {
    auto* screen = new QWidget;
    QVBoxLayout* v = resultsLayout(screen);

    QPushButton* again = pillButton(QStringLiteral("Проверить ещё раз"));
    connect(again, &QPushButton::clicked, model_, &MailModel::scan);
    offWhileBusy(model_, {again});
    v->addWidget(
        new SceneHeader(QStringLiteral("Вложения почты"),
                        QStringLiteral("Всего ") + formatBytes(result.size()) +
                            QStringLiteral(". Временные копии отмечены, копии из базы — на ваше усмотрение."),
                        {again}));
    v->addWidget(unreadableNote(model_, screen));

    banner_ = nullptr;
    // A database that could not be read still shows any opened copies; the banner explains why the
    // database group may be empty.
    if (!result.readable) {
        banner_ =
            new AccessBanner(QStringLiteral("Папка Mail закрыта для Kalvoro. Дайте «Полный доступ к диску», "
                                            "чтобы найти копии вложений из базы Mail."));
        v->addWidget(banner_);
    }

    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(10);
    // Opened copies are labelled by their last path segment: "/a/b/report.pdf" is shown as
    // "report.pdf".
    group(content, QStringLiteral("Открытые вложения"),
          QStringLiteral("Временные копии файлов, которые вы открывали из писем"), result.downloads,
          [](const QString& url) { return url.section(u'/', -1); });
    group(content, QStringLiteral("Копии в базе Mail"),
          QStringLiteral(
              "IMAP и Exchange скачают их снова при открытии письма. Для POP-ящиков это единственная "
              "копия — их не отмечайте. Ящики «На моём Mac» не показываем"),
          result.stored, &MailAttachments::mailboxName);
    // The stretch keeps the groups at the top when they are shorter than the view.
    list->addStretch(1);
    v->addWidget(resultsScroll(content), 1);

    // The bar starts from the current selection: its size, its count, and whether it is empty.
    // follow keeps it updated afterwards.
    bar_ = new BottomBar(model_->selectedSize(), int(model_->selected().size()), model_->selected().isEmpty(),
                         QStringLiteral("Очистить"), [this] { askToClean(); });
    bar_->follow(model_);
    v->addWidget(bar_);
    return screen;
}

void MailView::group(QWidget* parent, const QString& title, const QString& note,
                     const QList<CleanupItem>& items, std::function<QString(const QString&)> named) {
    // An empty list adds no group at all, not even its title.
    if (items.isEmpty()) return;
    MailModel* m = model_;
    SelectionBinding binding{[m] { return m->selected(); }, [m](const QSet<QString>& s) { m->setSelected(s); },
                             [m](const QString& url, bool on) { m->setTicked(url, on); }};
    auto* g = new SelectableGroup(title, note, items, binding, std::move(named));
    // Relies on parent having the QVBoxLayout that results created for it.
    static_cast<QVBoxLayout*>(parent->layout())->addWidget(g);
    groups_ << g;
}

void MailView::askToClean() {
    // A second request while a confirmation is open, or while moving is not possible, does
    // nothing.
    if (confirmBox_ || !model_->canMove()) return;
    // confirm_ stays true until the box is answered either way.
    confirm_ = true;
    confirmBox_ = askToMoveToTrash(
        this, QStringLiteral("Переместить вложения в Корзину?"),
        QStringLiteral("Закройте Mail перед очисткой. Письма останутся на месте."), model_->selectedSize(),
        [this] { model_->clean(note_.whenDone(model_)); },
        [this] { confirm_ = false; });
}


// ================================================================ PrivacyModel

PrivacyModel::PrivacyModel(QObject* parent) : QObject(parent) {}

// An unchanged set emits nothing, so the views do not redraw.
void PrivacyModel::setSelected(const QSet<QString>& selected) {
    if (selected == selected_) return;
    selected_ = selected;
    emit selectionChanged();
}

QList<PrivacyItem> PrivacyModel::selectedItems() const {
    QList<PrivacyItem> out;
    for (const PrivacyItem& i : items_)
        if (selected_.contains(i.id())) out << i;
    return out;
}

// Only the erasable part of each item counts: an item of 100 MB with 30 MB unerasable adds 70 MB.
qint64 PrivacyModel::selectedSize() const {
    qint64 size = 0;
    for (const PrivacyItem& i : selectedItems())
        size += i.size - i.unerasable;
    return size;
}

bool PrivacyModel::isItemRunning(const PrivacyItem& item) {
    return isRunning(item.bundleID);
}

// Clearing erased_ and emitting lets the view leave the done scene. It shows the intro until the
// result arrives, because erase has already set loaded_ to false.
void PrivacyModel::scan() {
    erased_.reset();
    emit stateChanged();
    const QString home = homePath();
    // The lambda captures erasures_ as it is when the scan starts.
    whenFinished<QList<PrivacyItem>>(QtConcurrent::run([home] { return Privacy::scan(home); }), this,
                                     [this, home, erasures = erasures_](const QList<PrivacyItem>& items) {
                                         // If an erase ran meanwhile, the result is stale and is
                                         // dropped. A scan started at count 2 whose erase raised
                                         // it to 3 changes nothing.
                                         if (erasures != erasures_) return;
                                         items_ = items;
                                         locked_ = Privacy::lockedBrowsers(home);
                                         // Cookies are never ticked by default (erasing them signs the user
                                         // out), nor an open browser, nor a trace that lies only under
                                         // names that are not UTF-8 (every erase refuses them: listed, so
                                         // the user sees what the scan counted, but not ticked).
                                         QHash<QString, bool> running;
                                         // The lambda remembers the running check for each bundle
                                         // ID, so each browser is checked once per scan rather
                                         // than once per item.
                                         const auto open = [&running](const PrivacyItem& i) {
                                             auto it = running.find(i.bundleID);
                                             if (it == running.end()) it = running.insert(i.bundleID, isItemRunning(i));
                                             return *it;
                                         };
                                         QSet<QString> ticked;
                                         for (const PrivacyItem& i : items_)
                                             if (i.title != QLatin1String("Cookies") && !open(i) &&
                                                 !(i.unerasable > 0 && i.unerasable == i.size))
                                                 ticked.insert(i.id());
                                         // The selection is replaced outright, so ticks from an
                                         // earlier scan do not carry over.
                                         selected_ = ticked;
                                         loaded_ = true;
                                         emit selectionChanged();
                                         emit stateChanged();
                                     });
}

// Refuses the whole erase if any chosen item's browser is running. The names are listed once each,
// in sorted order: items from Safari and Chrome give "Закройте Chrome, Safari и повторите…".
std::optional<QString> PrivacyModel::erase() {
    const QList<PrivacyItem> chosen = selectedItems();
    QStringList open;
    for (const PrivacyItem& i : chosen)
        if (isItemRunning(i) && !open.contains(i.browser)) open << i.browser;
    if (!open.isEmpty()) {
        std::sort(open.begin(), open.end());
        return QStringLiteral("Закройте ") + open.join(QStringLiteral(", ")) +
               QStringLiteral(" и повторите: открытый браузер сразу запишет всё заново.");
    }
    // Only what actually went counts, not the scan-time size of refused or failed traces.
    ++erasures_;
    qint64 erased = 0;
    bool journalMissed = false;
    QStringList lines = Privacy::erase(chosen, &erased, &journalMissed);
    erased_ = erased;
    // loaded_ is cleared before stateChanged is emitted, so the view goes to the done scene
    // (erased_ is set) rather than to the old results.
    loaded_ = false;
    emit stateChanged();
    // Here the item lines are passed to firstFive.
    if (!journalMissed) return ResultModel::firstFive(lines);
    // The journal's line is never cut off: at most five lines of the items, then it.
    const QString journal = lines.takeLast();
    return oneLinePerItem(lines.mid(0, 5) << journal);
}

// ================================================================ PrivacyView

PrivacyView::PrivacyView(PrivacyModel* model, QWidget* parent)
    : QWidget(parent), model_(model), watch_(new QTimer(this)) {
    setAccessibleName(QStringLiteral("Конфиденциальность"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    // After a quit request the card is looked at again until the browser has gone (about 10 s at most).
    watch_->setInterval(250);
    connect(watch_, &QTimer::timeout, this, [this] {
        refreshCards();
        // The tick runs refreshCards first. Watching stops once no quit button is left, which
        // happens when every running browser's card has been rebuilt as closed, or after 40 ticks.
        // The count lives in a dynamic property on the timer.
        if (quits_.isEmpty() || watch_->property("ticks").toInt() >= 40) {
            watch_->stop();
            return;
        }
        watch_->setProperty("ticks", watch_->property("ticks").toInt() + 1);
    });
    connect(model_, &PrivacyModel::stateChanged, this, &PrivacyView::showScene);
    connect(model_, &PrivacyModel::selectionChanged, this, [this] {
        syncChecks();
        refreshCards();
    });
    showScene();
}

void PrivacyView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A browser may have been opened or quit while the section was hidden.
    refreshCards();
}

QStringList PrivacyView::cardNames() const {
    QStringList out;
    for (const auto& c : cards_)
        if (c) out << c->property("browser").toString();
    return out;
}

QPushButton* PrivacyView::quitButton(const QString& browser) const {
    return quits_.value(browser);
}
QCheckBox* PrivacyView::checkBox(const QString& id) const {
    return checks_.value(id);
}

// The pointer maps are emptied before the new scene is built, so refreshCards and syncChecks never
// reach widgets of the scene being replaced.
void PrivacyView::showScene() {
    cards_.clear();
    checks_.clear();
    quits_.clear();
    shownRunning_.clear();
    QWidget* next;
    if (const auto erased = model_->erased()) {
        scene_ = Scene::done;
        next = new DoneScene(
            Pane::privacy, formatBytes(*erased),
            QStringLiteral("Стёрто на этом Mac. Если в браузере включена синхронизация (iCloud, "
                           "Chrome Sync), очистите историю и в нём самом — иначе она вернётся с сервера."),
            QStringLiteral("Проверить ещё раз"), [m = model_] { m->scan(); });
    } else if (model_->loaded()) {
        // scene_ must be set before results() is called, because refreshCards inside it returns
        // early unless the scene is results.
        scene_ = Scene::results;
        next = results();
    } else {
        scene_ = Scene::intro;
        next = new IntroScene(
            Pane::privacy, QStringLiteral("История, cookies и кэш браузеров, списки недавних файлов."),
            {{QStringLiteral("globe"), QStringLiteral("Все браузеры и профили"),
              QStringLiteral("Safari, Chrome, Яндекс Браузер, Firefox, Edge, Brave")},
             {QStringLiteral("person.badge.key"), QStringLiteral("Cookies — по выбору"),
              QStringLiteral("После них придётся заново входить на сайты")},
             {QStringLiteral("exclamationmark.triangle"), QStringLiteral("Без Корзины"),
              QStringLiteral("Стирается сразу. Копии в Time Machine и в синхронизации браузера остаются")}},
            QStringLiteral("Найти следы"), [m = model_] { m->scan(); });
    }
    replaceScene(stack_, std::exchange(current_, next), next);
}

QWidget* PrivacyView::results() {
    auto* screen = new QWidget;
    QVBoxLayout* v = resultsLayout(screen);

    QPushButton* again = pillButton(QStringLiteral("Проверить ещё раз"));
    connect(again, &QPushButton::clicked, model_, &PrivacyModel::scan);
    v->addWidget(new SceneHeader(QStringLiteral("Конфиденциальность"),
                                 QStringLiteral("Отметьте, что стереть. Открытые браузеры нужно закрыть."),
                                 {again}));

    // Only browsers whose folder is there and closed: one without a folder is simply not installed.
    const QStringList& blocked = model_->locked();
    banner_ = nullptr;
    if (!blocked.isEmpty()) {
        banner_ = new AccessBanner(QStringLiteral("macOS не пускает Kalvoro к данным: ") +
                                   blocked.join(QStringLiteral(", ")) +
                                   QStringLiteral(". Дайте «Полный доступ к диску», чтобы очистить и их."));
        v->addWidget(banner_);
    }

    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(10);
    // cardsBox_ must be set before refreshCards, which does nothing without it.
    cardsBox_ = content;
    v->addWidget(resultsScroll(content), 1);
    refreshCards();

    // This bar does not follow the model; syncChecks updates its state whenever the selection
    // changes.
    bar_ = new BottomBar(model_->selectedSize(), int(model_->selected().size()), model_->selected().isEmpty(),
                         QStringLiteral("Стереть"), [this] { askToErase(); });
    v->addWidget(bar_);
    return screen;
}

void PrivacyView::refreshCards() {
    // Outside the results scene, or before the card box exists, there is nothing to refresh.
    if (scene_ != Scene::results || !cardsBox_) return;
    // Cards are rebuilt only when a browser's running state differs from what they show.
    QStringList names;
    for (const PrivacyItem& i : model_->items())
        if (!names.contains(i.browser)) names << i.browser;
    std::sort(names.begin(), names.end());
    QHash<QString, bool> running;
    for (const QString& n : names) {
        const auto it = std::find_if(model_->items().begin(), model_->items().end(),
                                     [&](const PrivacyItem& i) { return i.browser == n; });
        running.insert(n, PrivacyModel::isItemRunning(*it));
    }
    // The cards are rebuilt only when there are none yet or some browser's state has changed.
    // Safari going from open to closed triggers a rebuild; a tick with no change does not.
    if (!cards_.isEmpty() && running == shownRunning_) return;
    shownRunning_ = running;

    auto* list = static_cast<QVBoxLayout*>(cardsBox_->layout());
    // Every layout item is removed, including the old stretch. deleteLater waits for the event
    // loop, so a widget whose signal led here is not destroyed in the middle of that call.
    while (QLayoutItem* item = list->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    cards_.clear();
    checks_.clear();
    quits_.clear();
    for (const QString& n : names) {
        QList<PrivacyItem> mine;
        for (const PrivacyItem& i : model_->items())
            if (i.browser == n) mine << i;
        GlassCard* card = browserCard(n, mine);
        list->addWidget(card);
        cards_ << card;
    }
    list->addStretch(1);
    // The new checkboxes take their ticks from the model's selection, and the bar is brought up to
    // date.
    syncChecks();
}

GlassCard* PrivacyView::browserCard(const QString& name, const QList<PrivacyItem>& items) {
    // A card with no items is treated as closed.
    const bool running = !items.isEmpty() && PrivacyModel::isItemRunning(items.first());
    auto* card = new GlassCard(18);
    card->setProperty("browser", name);
    card->setAccessibleName(name);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(0, 0, 0, 6);
    v->setSpacing(0);

    auto* header = new QWidget;
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(14, 14, 14, 14);
    h->addWidget(Look::label(name, 15, QFont::DemiBold));
    if (running) {
        const QColor amber(255, 210, 122);
        auto* warn = new QWidget;
        auto* w = new QHBoxLayout(warn);
        w->setContentsMargins(0, 0, 0, 0);
        w->setSpacing(4);
        w->addWidget(new SymbolView(QStringLiteral("exclamationmark.circle"), 12, amber));
        QLabel* text = Look::label(QStringLiteral("открыт — закройте перед очисткой"), 11.5);
        Look::setTextColor(text, amber);
        w->addWidget(text);
        h->addWidget(warn);
        h->addStretch(1);
        QPushButton* quit = pillButton(QStringLiteral("Закрыть ") + name);
        const QString bundleID = items.first().bundleID;
        // Each click resets the tick count, so the 10 s watch restarts from zero.
        connect(quit, &QPushButton::clicked, this, [this, bundleID] {
            // A polite request only: the card changes once the browser has really gone.
            Privacy::quit(bundleID);
            watch_->setProperty("ticks", 0);
            watch_->start();
        });
        h->addWidget(quit);
        quits_.insert(name, quit);
    } else {
        h->addStretch(1);
    }
    v->addWidget(header);

    for (const PrivacyItem& item : items) {
        auto* row = new QWidget;
        auto* r = new QHBoxLayout(row);
        r->setContentsMargins(14, 6, 14, 6);
        r->setSpacing(12);
        auto* check = new QCheckBox;
        check->setAccessibleName(name + QStringLiteral(": ") + item.title);
        const QString id = item.id();
        // A toggle edits a copy of the selection and hands it back. The model's selectionChanged
        // then resyncs the checks and the bar.
        connect(check, &QCheckBox::toggled, this, [this, id](bool on) {
            QSet<QString> s = model_->selected();
            if (on)
                s.insert(id);
            else
                s.remove(id);
            model_->setSelected(s);
        });
        checks_.insert(id, check);
        r->addWidget(check);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(Look::label(item.title, 13, QFont::Medium));
        texts->addWidget(Look::label(item.note, 11.5, QFont::Normal, 0.65));
        r->addLayout(texts);
        r->addStretch(1);
        QLabel* size = Look::label(formatBytes(item.size), 13, QFont::Normal, 0.8);
        size->setFont(Look::font(13, QFont::Normal, true));
        r->addWidget(size);
        v->addWidget(row);
    }
    return card;
}

void PrivacyView::syncChecks() {
    for (auto it = checks_.begin(); it != checks_.end(); ++it) {
        if (!it.value()) continue;
        // Blocking signals keeps setChecked from firing toggled back into the model.
        const QSignalBlocker block(it.value());
        it.value()->setChecked(model_->selected().contains(it.key()));
    }
    if (bar_) {
        bar_->setState(model_->selectedSize(), int(model_->selected().size()), model_->selected().isEmpty());
    }
}

void PrivacyView::askToErase() {
    // Only one confirmation box is open at a time.
    if (confirmBox_) return;
    confirm_ = true;
    QMessageBox* box = plainMessageBox(this, QStringLiteral("Стереть выбранное навсегда?"),
                                       QStringLiteral("Это нельзя отменить. Браузеры должны быть закрыты."));
    QPushButton* erase = box->addButton(QStringLiteral("Стереть навсегда"), QMessageBox::DestructiveRole);
    addSafeCancel(box);
    confirmBox_ = box;
    // Any way of closing the box other than the erase button, such as cancel or Escape, only
    // clears confirm_.
    connect(box, &QMessageBox::finished, this, [this, box, erase] {
        confirm_ = false;
        if (box->clickedButton() != erase) return;
        // A refusal or a failure report from erase is shown as a note; success returns lines only
        // when some traces could not be erased.
        note_.show(model_->erase());
        // A refusal names an open browser: its card shows that at once, with its quit button.
        refreshCards();
    });
    box->open();
}

