/*
 * Runs the junk search, keeps its result as categories with a selection, and shows it on one
 * screen that changes with the model's state. scan hands the engine the home path and the running
 * programs' bundle IDs, then stores the categories and ticks the default-on ones in one step.
 * CategoryCard binds each card's checkboxes to the model's single selection through
 * SelectionBinding. CleanupView picks a scene from the model's state and swaps it into a stacked
 * layout; while results are up, Results rebuilds or refreshes the cards on the model's signals.
 * Cleaning goes through a confirmation, then move, and its problems come back as a report alert.
 */
#include "Cleanup.h"

#include "Places.h"
#include "RelativeDate.h"
#include "Shared.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

// ================================================================ CleanupModel

CleanupModel::CleanupModel(QObject* parent)
    : SelectableResults({SafetyOperation::cleanup}, parent),
      scanFunction_([](const QString& home, const QSet<QString>& skipping, ScanProgress& progress) {
          // The default engine scan; setScanFunction replaces it, and scan captures whichever
          // function is set when the search starts.
          return CleanupScanner::scan(home, skipping, progress);
      }) {}

void CleanupModel::scan() {
    // Read here, before the search starts, and handed to the scanner as its `skipping` set.
    const QSet<QString> running = runningBundleIDs();
    searchJudged(
        [scanner = scanFunction_, home = homePath(), running](ScanProgress& p) {
            return scanner(home, running, p);
        },
        [this](QList<CleanupCategory> result) {
            // The first pass counts every listed item so the set is allocated once: categories of
            // 3 and 5 items reserve 8, even if only one is default-on.
            QSet<QString> ticked;
            qsizetype listed = 0;
            for (const CleanupCategory& c : result)
                listed += c.items.size();
            ticked.reserve(listed);
            for (const CleanupCategory& c : result)
                if (c.selectedByDefault)
                    for (const CleanupItem& item : c.items)
                        // A name that is not UTF-8 is listed, so the user sees what the scan
                        // counted, but every move refuses it: it is not ticked for them.
                        if (!isUndecodablePath(item.url)) ticked.insert(item.url);
            // The items go in before the selection that names their locations.
            setItems(std::move(result));
            putSelection(ticked);
        });
}

// A category counts as on when each item is either ticked or refused by the guard, so refused rows
// never keep it off; a category without items is on.
bool CleanupModel::isCategoryOn(const CleanupCategory& category) const {
    for (const CleanupItem& item : category.items)
        if (!selected().contains(item.url) && !refusal(item.url)) return false;
    return true;
}

void CleanupModel::setCategory(const CleanupCategory& category, bool on) {
    // Works on a copy of the selection and writes it back with one setSelected call. Clearing also
    // removes a location that another category lists, since the selection holds each location
    // once.
    QSet<QString> sel = selected();
    for (const CleanupItem& item : category.items) {
        if (on)
            sel.insert(item.url);
        else
            sel.remove(item.url);
    }
    setSelected(sel);
}

// None when there are no errors. With errors but no failed items, the message is only the lines.
// Otherwise it leads with the count and its agreeing word, for example 3 failures give "Не удалось
// переместить 3 объекта — …", followed by at most five lines.
std::optional<QString> CleanupModel::problemMessage(const Trash::Result& result) {
    if (result.errors.isEmpty()) return std::nullopt;
    // Everything moved; only the journal missed it.
    if (result.failedItems() == 0) return oneLinePerItem(result.shownLines(0));
    // A name with a line break stays one line: it never reads as two items.
    return QStringLiteral("Не удалось переместить ") + QString::number(result.failedItems()) +
           russianPlural(result.failedItems(), QStringLiteral(" объект"), QStringLiteral(" объекта"),
                         QStringLiteral(" объектов")) +
           QStringLiteral(" — обычно их держат открытые программы:\n") + oneLinePerItem(result.shownLines(5));
}

// Returns what move returns; `done` may be empty, and then the result is dropped after the move.
bool CleanupModel::clean(std::function<void(const std::optional<QString>&)> done) {
    // A location listed in two categories goes once and counts once.
    return move(selectedList(), {}, [done = std::move(done)](const Trash::Result& result) {
        if (done) done(problemMessage(result));
    });
}

// ================================================================ CategoryCard

CategoryCard::CategoryCard(CleanupModel* model, const CleanupCategory& category, QWidget* parent)
    : ChecklistCard(category.title, category.note, category.items,
                    SelectionBinding{[model] { return model->selected(); },
                                     [model](const QSet<QString>& s) { model->setSelected(s); },
                                     [model](const QString& url, bool on) { model->setTicked(url, on); },
                                     [model](const QString& url) { return model->refusal(url); }},
                    {}, Options{category.symbol, false, rowLimit, 6, true}, parent),
      id_(category.id) {}

// ================================================================ CleanupView

// The result screen: header, the category cards, the selected total and "Очистить".
class CleanupView::Results : public QWidget {
  public:
    // Lays out the header with "Проверить ещё раз", the note for unreadable names, the scrolling
    // column of cards and the bottom row with the total and "Очистить".
    Results(CleanupView* view, CleanupModel* model) : QWidget(view), model_(model) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(32, 32, 32, 32);
        column->setSpacing(18);
        auto* again = pillButton(QStringLiteral("Проверить ещё раз"), false, this);
        connect(again, &QPushButton::clicked, model, &CleanupModel::scan);
        offWhileBusy(model, {again});
        column->addWidget(new SceneHeader(QStringLiteral("Найден мусор"),
                                          QStringLiteral("Отметьте, что убрать. Рискованное (загрузки, кэши "
                                                         "разработчика) не отмечено."),
                                          {again}, this));
        column->addWidget(unreadableNote(model, this));
        auto* list = new QWidget;
        // The stretch added here stays last: sync inserts cards at indices counted from 0, so they
        // always sit above it.
        cards_ = new QVBoxLayout(list);
        cards_->setContentsMargins(0, 0, 0, 0);
        cards_->setSpacing(10);
        cards_->addStretch(1);
        auto* scroll = Look::transparentScrollArea(list, this);
        // The scroll area turns its content's background filling on; the section background shows.
        list->setAutoFillBackground(false);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        column->addWidget(scroll, 1);

        auto* bottom = new QHBoxLayout;
        auto* summary = new QWidget(this);
        auto* texts = new QVBoxLayout(summary);
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(2);
        total_ = Look::label(QString(), 30, QFont::Bold, 1.0, summary);
        total_->setFont(Look::font(30, QFont::Bold, true));
        texts->addWidget(total_);
        texts->addWidget(Look::label(QStringLiteral("выбрано к очистке"), 13, QFont::Normal, 0.75, summary));
        bottom->addWidget(summary, 0, Qt::AlignVCenter);
        bottom->addStretch(1);
        button_ = new BigRoundButton(
            QStringLiteral("Очистить"), [view] { view->askToClean(); }, this);
        bottom->addWidget(button_);
        column->addLayout(bottom);

        // A selection change only re-ticks the cards and updates the total. A busy change only
        // updates the button. A state change rebuilds the card list.
        connect(model, &CleanupModel::selectionChanged, this, &Results::refresh);
        connect(model, &CleanupModel::busyChanged, this, &Results::refreshButton);
        connect(model, &CleanupModel::stateChanged, this, &Results::sync);
        // Called once here so the first screen matches the model before any signal arrives.
        sync();
    }

    // Walks the layout's items; the stretch has no widget, so the cast yields null and it is
    // skipped.
    QList<CategoryCard*> cards() const {
        QList<CategoryCard*> out;
        for (int i = 0; i < cards_->count(); ++i)
            if (auto* c = qobject_cast<CategoryCard*>(cards_->itemAt(i)->widget())) out << c;
        return out;
    }
    BigRoundButton* button() const { return button_; }
    QLabel* total() const { return total_; }

  private:
    // Cards follow the categories by id, so an expanded card stays expanded after a removal.
    void sync() {
        // Detaches every card into a map keyed by category id, then reinserts in the model's
        // order, reusing a card whose id is still there. For example, old cards A, B, C and new
        // categories B, D keep B with new items, make D, and delete A and C.
        QMap<QString, CategoryCard*> old;
        for (CategoryCard* c : cards()) {
            cards_->removeWidget(c);
            old.insert(c->categoryID(), c);
        }
        int at = 0;
        for (const CleanupCategory& category : model_->categories()) {
            CategoryCard* card = old.take(category.id);
            if (card)
                card->setItems(category.items);
            else
                card = new CategoryCard(model_, category, this);
            cards_->insertWidget(at++, card);
        }
        qDeleteAll(old);
        // A card shows the selection as it stands when made or given its items.
        refreshTotal();
    }

    // Re-reads the selection into every card, then the total and the button.
    void refresh() {
        for (CategoryCard* c : cards())
            c->refresh();
        refreshTotal();
    }

    void refreshTotal() {
        total_->setText(formatBytes(model_->selectedSize()));
        refreshButton();
    }

    // Depends on both the selection and busy, so the selection path (through refreshTotal) and
    // busyChanged both call it.
    void refreshButton() {
        // Nothing ticked, or a search or move still running: the action waits (the button then draws
        // at 40 %).
        button_->setEnabled(!model_->selected().isEmpty() && !model_->busy());
    }

    CleanupModel* model_;
    QVBoxLayout* cards_;
    QLabel* total_;
    BigRoundButton* button_;
};

// Progress reaches the scanning scene only while that scene is current. A report the model still
// holds from earlier is taken and shown once here; take empties it, so it is not shown again.
CleanupView::CleanupView(CleanupModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    connect(model_, &CleanupModel::stateChanged, this, &CleanupView::showScene);
    connect(model_, &CleanupModel::progressChanged, this, [this] {
        if (auto* s = qobject_cast<ScanningScene*>(current_))
            s->setProgress(model_->phase(), model_->files(), model_->bytes());
    });
    showScene();
    if (const auto untold = model_->untold().take()) setReport(*untold);
}

QList<CategoryCard*> CleanupView::cards() const {
    // These return empty or null whenever the result screen is not the current scene.
    return results_ ? results_->cards() : QList<CategoryCard*>();
}
BigRoundButton* CleanupView::cleanButton() const {
    return results_ ? results_->button() : nullptr;
}
QLabel* CleanupView::selectedTotalLabel() const {
    return results_ ? results_->total() : nullptr;
}

// Checks run in order: scanning wins over a freed figure, and a finished scan with categories
// shows results, else "Чисто". Before any scan the intro shows. The same scene is kept, except
// done is rebuilt when the freed figure changed, for example from 1 GB to 2 GB.
void CleanupView::showScene() {
    Scene next;
    if (model_->scanning())
        next = Scene::scanning;
    else if (model_->freed())
        next = Scene::done;
    else if (model_->scannedOnce() && !model_->categories().isEmpty())
        next = Scene::results;
    else if (model_->scannedOnce())
        next = Scene::clean;
    else
        next = Scene::intro;
    // The result screen keeps itself up to date; the done scene is rebuilt when its figure changes.
    if (current_ && next == scene_ && (next != Scene::done || shownFreed_ == model_->freed())) return;

    QWidget* widget = nullptr;
    CleanupModel* m = model_;
    const auto rescan = [m] { m->scan(); };
    // Cleared first so the accessors return null unless the new scene is the result screen.
    results_ = nullptr;
    switch (next) {
    case Scene::scanning:
        widget = new ScanningScene(
            Pane::cleanup, m->phase(), m->files(), m->bytes(), [m] { m->cancel(); }, true);
        break;
    case Scene::done:
        widget = new DoneScene(
            Pane::cleanup, formatBytes(*m->freed()),
            QStringLiteral("Мусор перемещён в Корзину. Место освободится, когда вы её очистите."),
            QStringLiteral("Проверить ещё раз"), rescan);
        break;
    case Scene::results:
        widget = results_ = new Results(this, m);
        break;
    case Scene::clean:
        widget = new DoneScene(Pane::cleanup, QStringLiteral("Чисто"), QStringLiteral("Мусора не найдено."),
                               QStringLiteral("Проверить ещё раз"), rescan);
        break;
    case Scene::intro:
        widget = new IntroScene(
            Pane::cleanup, QStringLiteral("Файлы, которые программы создают «на время» и забывают убрать."),
            {{QStringLiteral("archivebox"), QStringLiteral("Кэши программ"),
              QStringLiteral("Создаются заново, когда понадобятся")},
             {QStringLiteral("doc.text"), QStringLiteral("Журналы"),
              QStringLiteral("Отчёты программ, нужны только при поиске ошибок")},
             {QStringLiteral("hammer"), QStringLiteral("Сборки Xcode и кэши разработчика"),
              QStringLiteral("Пересобираются и скачиваются снова")},
             {QStringLiteral("arrow.uturn.backward"), QStringLiteral("Всё — в Корзину"),
              QStringLiteral("Пока Корзина не очищена, всё можно вернуть")}},
            QStringLiteral("Найти мусор"), rescan);
        break;
    }
    // The figure the done scene shows is recorded so the next showScene can tell whether it
    // changed.
    scene_ = next;
    shownFreed_ = m->freed();
    // current_ takes the new widget, and the old one goes to replaceScene.
    replaceScene(stack_, std::exchange(current_, widget), widget);
}

// confirm_ blocks a second dialog while one is up; the last callback clears it. The dialog shows
// the selected size as it stands when asked.
void CleanupView::askToClean() {
    if (confirm_ || model_->selected().isEmpty() || model_->busy()) return;
    confirm_ = true;
    confirmBox_ = askToMoveToTrash(
        this, QStringLiteral("Переместить выбранное в Корзину?"),
        QStringLiteral("Перед очисткой кэшей лучше закрыть программы."), model_->selectedSize(),
        [this] {
            model_->clean(tellScreenOrKeep(this, model_, [](CleanupView& view, const std::optional<QString>& message) {
                view.setReport(message);
            }));
        },
        [this] { confirm_ = false; });
}

void CleanupView::setReport(const std::optional<QString>& text) {
    // Kept so report() answers while the alert is up; the alert's close callback clears it.
    report_ = text;
    replaceAlert(reportBox_, this, QStringLiteral("Очистка"), text, [this] { report_.reset(); });
}
