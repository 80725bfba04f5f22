/*
 * Builds two sections: the list of startup jobs with their switches, and the maintenance tasks.
 * StartupModel lists launch jobs on a worker thread the first time the view is shown. Its set
 * switches one job and copies the new state into every listed item that shares the job's plist or
 * label. StartupView groups rows by scope and rebuilds them only when the list of job files
 * changes; otherwise it just refreshes each row's switch. MaintenanceModel keeps the selected task
 * IDs and runs the admin tasks as one background batch, then the unprivileged ones one at a time,
 * recording each outcome in its status. MaintenanceView mirrors selection and status onto one card
 * per task and asks for confirmation before a run that includes snapshots.
 */
#include "StartupView.h"

#include "Checklist.h"
#include "Design.h"
#include "Places.h"
#include "SelectableResults.h"
#include "Shared.h"
#include "Uninstaller.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

// A faint rounded square with a symbol, the icon tile of rows and cards.
class SymbolTile : public QWidget {
  public:
    SymbolTile(const QString& symbol, int side, QWidget* parent = nullptr)
        : QWidget(parent), symbol_(symbol), side_(side) {
        setFixedSize(side, side);
    }

  protected:
    // The tile is a 10% white rounded square whose corner radius is a quarter of the side, with
    // the symbol inset by 24% on each edge. A 30-point tile gets a 7.5 radius and a 15.6-point
    // symbol area.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Look::white(0.10));
        p.drawPath(Look::continuousRect(rect(), side_ * 0.25));
        const qreal inset = side_ * 0.24;
        Symbols::paint(p, QRectF(rect()).adjusted(inset, inset, -inset, -inset), symbol_, Look::white(0.9));
    }

  private:
    QString symbol_;
    int side_;
};

// The content column beside the floating mascot, as the plain-list sections lay it out.
QHBoxLayout* columnWithMascot(QWidget* section, QVBoxLayout*& column, const QString& mascot) {
    // The section takes this row as its layout. The caller receives the stretching column through
    // the reference parameter, while the 170-point mascot stays pinned to the top on the right.
    auto* row = new QHBoxLayout(section);
    row->setContentsMargins(32, 28, 24, 20);
    row->setSpacing(16);
    column = new QVBoxLayout;
    column->setSpacing(16);
    row->addLayout(column, 1);
    auto* art = new ArtImage(mascot, true, section);
    art->setFixedSize(170, 170);
    row->addWidget(art, 0, Qt::AlignTop);
    return row;
}

QFrame* divider() {
    auto* line = new QFrame;
    // A 1-pixel faint line placed between rows inside a group card.
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.08);"));
    return line;
}

} // namespace

// MARK: Startup model

StartupModel::StartupModel(QObject* parent)
    : QObject(parent), list_([](const QString& home, ScanProgress& p) { return StartupItems::list(home, &p); }) {}

void StartupModel::load() {
    struct Listed {
        QList<StartupItem> items;
        QString unreadable;
    };
    // The home path and a copy of the list function are captured, so the worker thread touches
    // nothing in the model.
    whenFinished<Listed>(QtConcurrent::run([home = homePath(), list = list_] {
                             ScanProgress p;
                             Listed listed{list(home, p), {}};
                             // The unreadable-places text is built on the worker from the progress
                             // counters, so only plain data crosses back.
                             listed.unreadable = unreadableText(p.unreadableCount(), p.unreadable());
                             return listed;
                         }),
                         this, [this](Listed listed) {
                             // Applied on the model's thread by whenFinished; loaded_ flips only
                             // here, after the list has arrived.
                             items_ = std::move(listed.items);
                             unreadableLine_ = std::move(listed.unreadable);
                             loaded_ = true;
                             emit changed();
                         });
}

std::optional<QString> StartupModel::set(const StartupItem& item, bool enabled) {
    // A failed switch returns the error untouched and leaves every listed item as it was, so the
    // view can restore its switches.
    if (const std::optional<QString> error = StartupItems::setEnabled(item, enabled)) return error;
    // launchd keeps one switch per label, so every job file of this label (a link to it, a copy
    // beside it) is switched with it.
    bool found = false;
    for (StartupItem& i : items_) {
        // An item is skipped only when both its plist and its label differ, so a match on either
        // one updates it.
        if (i.plist != item.plist && i.label != item.label) continue;
        i.isDisabled = !enabled;
        i.stateKnown = true; // what launchd just took
        found = true;
    }
    // changed is emitted only when some item matched.
    if (found) emit changed();
    return std::nullopt;
}

// MARK: Switch

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Fixed to its own size hint, so layouts never stretch the track.
    setFixedSize(sizeHint());
}

void ToggleSwitch::setUnknown(bool unknown) {
    unknown_ = unknown;
    // Neither on nor off: a screen reader hears no state, and nothing can be switched.
    setCheckable(!unknown);
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 2, -1, -2);
    // Disabled switches draw at 40% opacity, and a focused switch gets a 2-point accent outline on
    // the track.
    const qreal opacity = isEnabled() ? 1.0 : 0.4;
    p.setOpacity(opacity);
    p.setPen(hasFocus() ? QPen(Look::accent(), 2) : Qt::NoPen);
    const bool on = isChecked() && !unknown_;
    p.setBrush(on ? QColor(0x30, 0xD1, 0x58) : Look::white(0.22));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob is the track height minus 4. For a track 20 high, a 16-point knob sits at left + 2
    // when off, right − 18 when on, and centre − 8 when unknown.
    const qreal d = track.height() - 4;
    // Unknown: the knob stands in the middle, at neither end.
    const qreal x = unknown_ ? track.center().x() - d / 2 : on ? track.right() - 2 - d : track.left() + 2;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

// MARK: Startup row

QString StartupRow::appPath(const QString& program) {
    const qsizetype at = program.indexOf(QLatin1String(".app/"));
    // Cuts the program path at its first ".app/". "/A/B.app/Contents/MacOS/b" gives "/A/B.app",
    // while a path without ".app/" (even one ending in ".app") gives an empty string.
    return at < 0 ? QString() : program.left(at) + QStringLiteral(".app");
}

StartupRow::StartupRow(const StartupItem& item, std::function<void(bool)> toggle, QWidget* parent)
    : QWidget(parent), item_(item) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(12);
    const QString app = appPath(item.program);
    // Only an application (a bundle folder) has an icon of its own: its bundle's, as the uninstaller
    // shows it (a folder's icon would say it is a folder). A file or pipe named like one shows the gear.
    // A relative path names no place: it would be looked up wherever Kalvoro happens to run.
    if (QDir::isAbsolutePath(app) && QFileInfo(app).isDir())
        row->addWidget(new AppIconView(app, 30));
    else
        row->addWidget(new SymbolTile(QStringLiteral("gearshape.fill"), 30));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Both lines shorten themselves: a long owner's name or label must not push the switch out of the row.
    auto* title = new ElidedLabel(this->title());
    title->setFont(Look::font(13.5, QFont::Medium));
    Look::setTextColor(title, Look::white(1));
    auto* label = new ElidedLabel(item.label);
    label->setFont(Look::font(11.5));
    Look::setTextColor(label, Look::white(0.6));
    texts->addWidget(title);
    texts->addWidget(label);
    row->addLayout(texts, 1);
    auto* reveal = new QToolButton;
    reveal->setIcon(Symbols::icon(QStringLiteral("magnifyingglass"), Look::white(0.75)));
    reveal->setAutoRaise(true);
    reveal->setToolTip(QStringLiteral("Показать файл задачи в Finder"));
    reveal->setAccessibleName(QStringLiteral("Показать файл задачи в Finder"));
    reveal->setCursor(Qt::PointingHandCursor);
    // The reveal button keeps the plist path the row was built with. A later setItem does not
    // change it.
    const QString plist = item.plist;
    connect(reveal, &QToolButton::clicked, this, [this, plist] { revealInFileManager({plist}, this); });
    reveal_ = reveal;
    row->addWidget(reveal);
    switch_ = new ToggleSwitch;
    // Named as the title shows: a line break in a label reads on one line.
    switch_->setAccessibleName(QStringLiteral("Запускать: ") + oneLine(this->title()));
    row->addWidget(switch_);
    // The switch is set from the item before its toggled signal is connected below, so building a
    // row never calls toggle.
    setItem(item);
    // toggled, not clicked: a screen reader's Toggle action flips the switch without a click.
    connect(switch_, &QAbstractButton::toggled, this, [toggle = std::move(toggle)](bool on) { toggle(on); });
    setAccessibleName(oneLine(this->title()));
}

void StartupRow::setItem(const StartupItem& item) {
    item_ = item;
    // Showing the job's state is no request to change it.
    const QSignalBlocker block(switch_);
    switch_->setUnknown(!item.stateKnown);
    // Checked only when the state is known and the job is not disabled. An unknown state draws the
    // knob in the middle instead.
    switch_->setChecked(item.stateKnown && !item.isDisabled);
    // The switch accepts input only when the item can be toggled and its state is known.
    switch_->setEnabled(item.canToggle() && item.stateKnown);
    switch_->setToolTip(item.stateKnown ? QString() : StartupItems::unknownStateText());
    switch_->setAccessibleDescription(item.stateKnown ? QString() : StartupItems::unknownStateText());
}

QString StartupRow::title() const {
    // Without an owner application the title is the job's label. Otherwise the owner's name loses
    // its last dot suffix: "Name.app" becomes "Name", while ".hidden" keeps its leading dot
    // because dot must be above 0.
    if (!item_.ownerApp) return item_.label;
    const QString& owner = *item_.ownerApp;
    const qsizetype dot = owner.lastIndexOf(u'.');
    return dot > 0 ? owner.left(dot) : owner;
}

// MARK: Startup view

StartupView::StartupView(StartupModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setAccessibleName(QStringLiteral("Автозапуск"));
    QVBoxLayout* column = nullptr;
    columnWithMascot(this, column, QStringLiteral("mascot-startup"));
    column->addWidget(
        new SceneHeader(QStringLiteral("Автозапуск"),
                        QStringLiteral("Фоновые задачи, которые стартуют вместе с Mac. Отключение "
                                       "обратимо: включите обратно в любой момент.")));
    unreadable_ = unreadableLabel(this);
    column->addWidget(unreadable_);
    // Page 0 of the stack is the busy indicator and page 1 is the scrolling group list. render
    // chooses between them by the model's loaded flag.
    stack_ = new QStackedLayout;
    auto* loading = new QWidget;
    auto* center = new QVBoxLayout(loading);
    center->addWidget(new BusyIndicator(36), 0, Qt::AlignCenter);
    stack_->addWidget(loading);
    list_ = new QWidget;
    groups_ = new QVBoxLayout(list_);
    groups_->setContentsMargins(0, 0, 8, 0);
    groups_->setSpacing(18);
    // This stretch is the layout's last item; render removes everything before it and inserts
    // groups ahead of it.
    groups_->addStretch(1);
    auto* scroll = Look::transparentScrollArea(list_);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    stack_->addWidget(scroll);
    column->addLayout(stack_, 1);
    connect(model_, &StartupModel::changed, this, &StartupView::render);
    render();
}

void StartupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Loads only on shows triggered by the application, not ones from the window system, and only
    // while nothing has been loaded yet.
    if (!event->spontaneous() && !model_->loaded()) model_->load();
}

QList<StartupRow*> StartupView::rows() const {
    // In the order shown: group by group.
    QList<StartupRow*> out;
    // The scope order matches render's, and the items keep the model's order within each scope.
    // Rows are looked up by plist.
    for (StartupItem::Scope scope :
         {StartupItem::Scope::user, StartupItem::Scope::system, StartupItem::Scope::daemon})
        for (const StartupItem& i : model_->items())
            if (StartupRow* r = rows_.value(i.plist); r && i.scope == scope) out << r;
    return out;
}

QStringList StartupView::groupTitles() const {
    return groupTitles_;
}

void StartupView::toggle(const StartupItem& item, bool on) {
    error_ = model_->set(item, on);
    // On success the model has already emitted changed, and render updated the rows.
    if (!error_) return;
    // Nothing changed: the switch goes back to the job's state.
    for (const StartupItem& i : model_->items())
        if (StartupRow* r = rows_.value(i.plist)) r->setItem(i);
    QPointer<StartupView> self(this);
    // The alert's dismissal may outlive the view; the QPointer keeps it from touching a destroyed
    // view.
    replaceFailureAlert(alert_, this, error_, [self] {
        if (self) self->error_.reset();
    });
}

void StartupView::render() {
    // The list page appears only once the model has loaded, even if it loaded nothing.
    stack_->setCurrentIndex(model_->loaded() ? 1 : 0);
    QStringList notes;
    if (!model_->unreadableLine().isEmpty()) notes << model_->unreadableLine();
    if (std::any_of(model_->items().begin(), model_->items().end(),
                    [](const StartupItem& i) { return !i.stateKnown; }))
        notes << StartupItems::unknownStateText();
    // The label combines the unreadable-places line with the unknown-state text when any job's
    // state is unknown.
    setUnreadable(unreadable_, notes.join(u'\n'));
    QStringList ids;
    for (const StartupItem& i : model_->items())
        ids << i.plist;
    // Compares the ordered list of plist paths, so a reorder counts as a change and rebuilds the
    // list.
    if (ids == shownIds_) {
        // The same jobs: only their states change.
        for (const StartupItem& i : model_->items())
            if (StartupRow* r = rows_.value(i.plist)) r->setItem(i);
        return;
    }
    // Everything except the trailing stretch is removed. Widgets are deleted later because this
    // can run from a switch's signal inside a row being replaced.
    while (groups_->count() > 1) {
        QLayoutItem* it = groups_->takeAt(0);
        if (it->widget()) it->widget()->deleteLater();
        delete it;
    }
    rows_.clear();
    groupTitles_.clear();
    shownIds_ = ids;
    // at counts inserted groups, so each group goes in order before the stretch.
    int at = 0;
    for (StartupItem::Scope scope :
         {StartupItem::Scope::user, StartupItem::Scope::system, StartupItem::Scope::daemon}) {
        QList<StartupItem> inScope;
        for (const StartupItem& i : model_->items())
            if (i.scope == scope) inScope << i;
        // Scopes without jobs get no header or card.
        if (inScope.isEmpty()) continue;
        auto* group = new QWidget;
        auto* v = new QVBoxLayout(group);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(8);
        auto* head = new QHBoxLayout;
        head->setSpacing(8);
        head->addWidget(Look::label(StartupItem::rawValue(scope), 12.5, QFont::DemiBold, 0.85));
        // System and daemon groups are marked as needing the administrator password.
        if (scope != StartupItem::Scope::user) {
            head->addWidget(new SymbolView(QStringLiteral("lock.fill"), 10, Look::white(0.5)));
            head->addWidget(
                Look::label(QStringLiteral("меняются с паролем администратора"), 11, QFont::Normal, 0.5));
        }
        head->addStretch(1);
        v->addLayout(head);
        // groupTitles_ records the shown scopes in display order, which may be fewer than three.
        groupTitles_ << StartupItem::rawValue(scope);
        auto* body = new QWidget;
        auto* rowsBox = new QVBoxLayout(body);
        rowsBox->setContentsMargins(0, 4, 0, 4);
        rowsBox->setSpacing(0);
        for (const StartupItem& item : inScope) {
            // The callback looks the item up by plist when the switch is used, so it acts on the
            // model's current state rather than on the copy made when the row was built. If the
            // job is gone, nothing happens.
            auto* row = new StartupRow(item, [this, plist = item.plist](bool on) {
                for (const StartupItem& i : model_->items())
                    if (i.plist == plist) return toggle(i, on);
            });
            rows_.insert(item.plist, row);
            rowsBox->addWidget(row);
            // Dividers go only between rows: none after the row whose plist matches the group's
            // last item.
            if (item.plist != inScope.last().plist) rowsBox->addWidget(divider());
        }
        v->addWidget(glassCard(body, 14));
        groups_->insertWidget(at++, group);
    }
}

// MARK: Maintenance model

MaintenanceModel::MaintenanceModel(QObject* parent) : QObject(parent) {}

void MaintenanceModel::setSelected(const QString& id, bool on) {
    // No change means no signal. This also ends the loop between a card's toggled signal and
    // render setting the same check state.
    if (on == selected_.contains(id)) return;
    if (on)
        selected_.insert(id);
    else
        selected_.remove(id);
    emit changed();
}

void MaintenanceModel::run() {
    QList<MaintenanceTask> admin, user;
    // Tasks keep the order of MaintenanceTask::all and are split by whether they need the
    // administrator.
    for (const MaintenanceTask& t : MaintenanceTask::all()) {
        if (!selected_.contains(t.id)) continue;
        (t.needsAdmin ? admin : user) << t;
    }
    running_ = true;
    // Earlier outcomes are cleared, so cards show only this run's results as they arrive.
    status_.clear();
    emit changed();
    if (admin.isEmpty()) {
        // With no admin tasks, the user tasks start from the event loop rather than inside run.
        // The changed signal just emitted is handled first.
        QMetaObject::invokeMethod(
            this, [this, user] { runUserTasks(user); }, Qt::QueuedConnection);
        return;
    }
    struct Batch {
        std::optional<QString> outcome;
        QHash<QString, QString> idle; // tasks whose tools had nothing to do
    };
    whenFinished<Batch>(
        QtConcurrent::run([admin] {
            Batch b;
            b.outcome = Maintenance::runAsAdmin(admin, &b.idle);
            return b;
        }),
        this, [this, admin, user](Batch batch) {
            // No outcome counts as success. Each admin task then shows its own idle text if it has
            // one, and the shared outcome otherwise.
            const QString text = batch.outcome.value_or(QStringLiteral("Готово"));
            for (const MaintenanceTask& t : admin)
                status_.insert(t.id, batch.idle.value(t.id, text));
            emit changed();
            // User tasks run only after the admin batch has finished.
            runUserTasks(user);
        });
}

void MaintenanceModel::runUserTasks(QList<MaintenanceTask> rest) {
    // The chain ends here: running_ clears only after the last task reports or when there were
    // none.
    if (rest.isEmpty()) {
        running_ = false;
        emit changed();
        return;
    }
    // One task runs on the worker at a time. The rest of the list travels by value into the
    // completion callback, which recurses with it.
    const MaintenanceTask task = rest.takeFirst();
    whenFinished<std::optional<QString>>(
        QtConcurrent::run([task] { return Maintenance::runUnprivileged(task); }), this,
        [this, task, rest](std::optional<QString> outcome) {
            // A missing outcome records success, as in the admin batch.
            status_.insert(task.id, outcome.value_or(QStringLiteral("Готово")));
            emit changed();
            runUserTasks(rest);
        });
}

// MARK: Maintenance view

namespace {

// A task's title: one line where the card has room, wrapped where an outcome beside it leaves too
// little in a small window. A plain wrapping label asks for a quarter of its line and wraps early.
class CardTitle : public QLabel {
  public:
    explicit CardTitle(const QString& text) {
        setTextFormat(Qt::PlainText);
        setText(text);
        setFont(Look::font(14, QFont::DemiBold));
        Look::setTextColor(this, Look::white(1));
        setWordWrap(true);
    }
    QSize sizeHint() const override {
        // The hint asks for the whole title on one line, plus 2 points and the margins, and its
        // height at that width. The layout therefore prefers one line and wraps only when
        // squeezed.
        const int width = fontMetrics().horizontalAdvance(text()) + 2 + contentsMargins().left() +
                          contentsMargins().right();
        return {width, heightForWidth(width)};
    }
};

} // namespace

class MaintenanceCard : public GlassCard {
  public:
    MaintenanceCard(const MaintenanceTask& task, MaintenanceModel* model) : GlassCard(16) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 12, 16, 12);
        row->setSpacing(12);
        check = new QCheckBox;
        check->setAccessibleName(task.title);
        const QString id = task.id;
        // Ticking the box only updates the model's selection. render sets the box back from that
        // selection.
        QObject::connect(check, &QCheckBox::toggled, model,
                         [model, id](bool on) { model->setSelected(id, on); });
        row->addWidget(check, 0, Qt::AlignTop);
        row->addWidget(new SymbolTile(task.symbol, 34), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* titleLine = new QHBoxLayout;
        titleLine->setSpacing(6);
        titleLine->addWidget(new CardTitle(task.title));
        if (task.needsAdmin)
            titleLine->addWidget(new SymbolView(QStringLiteral("lock.fill"), 11, Look::white(0.6)));
        titleLine->addStretch(1);
        texts->addLayout(titleLine);
        auto* text = Look::label(task.text, 12.5, QFont::Normal, 0.85);
        text->setWordWrap(true);
        texts->addWidget(text);
        auto* when = Look::label(QStringLiteral("Когда: ") + task.when, 11.5, QFont::Normal, 0.55);
        when->setWordWrap(true);
        texts->addWidget(when);
        row->addLayout(texts, 1);
        outcome = new QWidget;
        auto* o = new QHBoxLayout(outcome);
        o->setContentsMargins(0, 0, 0, 0);
        o->setSpacing(kOutcomeSpacing);
        outcomeSymbol = new SymbolView(QStringLiteral("checkmark.circle.fill"), kOutcomeSymbol);
        outcomeText = Look::label(QString(), 12, QFont::Normal, 0.9);
        outcomeText->setAlignment(Qt::AlignRight | Qt::AlignTop);
        o->addWidget(outcomeSymbol, 0, Qt::AlignTop);
        o->addWidget(outcomeText, 0, Qt::AlignTop);
        // Hidden until a status arrives for this task.
        outcome->hide();
        row->addWidget(outcome, 0, Qt::AlignTop | Qt::AlignRight);
    }

    void showStatus(const std::optional<QString>& text) {
        // The outcome area is visible exactly when there is a status text, and the text is stored
        // for the view's queries.
        outcome->setVisible(text.has_value());
        status = text;
        if (!text) return;
        // The status picks the look: exactly "Готово" gets the green check, text starting with the
        // nothing-to-do phrase gets the grey info symbol, and anything else gets the red warning.
        const bool done = *text == QStringLiteral("Готово");
        const bool idle = text->startsWith(QStringLiteral("Нечего делать"));
        outcomeSymbol->setSymbol(done   ? QStringLiteral("checkmark.circle.fill")
                                 : idle ? QStringLiteral("info.circle")
                                        : QStringLiteral("exclamationmark.circle"));
        outcomeSymbol->setColor(done ? QColor(143, 245, 216) : idle ? Look::white(0.7) : QColor(255, 154, 138));
        // At most 200 points with the symbol, wrapped onto as many lines as it takes: a reason cut
        // short with the rest in a tooltip is a reason most never read.
        const int width = kOutcomeWidth - kOutcomeSymbol - kOutcomeSpacing;
        // A tool may fail with pages of text: its start is shown.
        const QString flat = outsideText(*text, {}, 500);
        const QStringList lines = Look::wrappedLines(flat, outcomeText->font(), width, 0);
        int used = 0;
        for (const QString& l : lines)
            used = std::max(used, outcomeText->fontMetrics().horizontalAdvance(l) + 2);
        outcomeText->setText(lines.join(u'\n'));
        outcomeText->setFixedWidth(std::min(width, used));
        outcomeText->setToolTip(QString());
        // The full flattened text goes to the accessibility description, and the tooltip is
        // cleared so it does not repeat the shown text.
        outcomeText->setAccessibleDescription(flat);
    }

    static constexpr int kOutcomeWidth = 200;
    static constexpr int kOutcomeSymbol = 14;
    static constexpr int kOutcomeSpacing = 6;
    QCheckBox* check;
    QWidget* outcome;
    SymbolView* outcomeSymbol;
    QLabel* outcomeText;
    std::optional<QString> status;
};

MaintenanceView::MaintenanceView(MaintenanceModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setAccessibleName(QStringLiteral("Обслуживание"));
    QVBoxLayout* column = nullptr;
    columnWithMascot(this, column, QStringLiteral("mascot-repair"));
    column->addWidget(
        new SceneHeader(QStringLiteral("Обслуживание"),
                        QStringLiteral("Только задачи, которые реально помогают. Запускайте, когда "
                                       "есть конкретная проблема.")));
    auto* list = new QWidget;
    auto* cards = new QVBoxLayout(list);
    cards->setContentsMargins(0, 0, 8, 0);
    cards->setSpacing(10);
    for (const MaintenanceTask& t : MaintenanceTask::all()) {
        auto* card = new MaintenanceCard(t, model_);
        // Cards are keyed by task ID and follow the order of MaintenanceTask::all.
        cards_.insert(t.id, card);
        cards->addWidget(card);
    }
    cards->addStretch(1);
    auto* scroll = Look::transparentScrollArea(list);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column->addWidget(scroll, 1);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(12);
    hint_ = Look::label(QString(), 12.5, QFont::Normal, 0.75);
    bar->addWidget(hint_);
    bar->addStretch(1);
    busy_ = new BusyIndicator(20);
    bar->addWidget(busy_);
    run_ = pillButton(QStringLiteral("Запустить"), true);
    connect(run_, &QPushButton::clicked, this, &MaintenanceView::start);
    bar->addWidget(run_);
    column->addLayout(bar);
    connect(model_, &MaintenanceModel::changed, this, &MaintenanceView::render);
    render();
}

QString MaintenanceView::hint() const {
    return hint_->text();
}

QCheckBox* MaintenanceView::checkBox(const QString& id) const {
    MaintenanceCard* c = cards_.value(id);
    return c ? c->check : nullptr;
}

std::optional<QString> MaintenanceView::cardStatus(const QString& id) const {
    MaintenanceCard* c = cards_.value(id);
    // A status is reported only while the outcome area would be visible within this view.
    return c && c->outcome->isVisibleTo(const_cast<MaintenanceView*>(this)) ? c->status : std::nullopt;
}

QLabel* MaintenanceView::cardLabel(const QString& id) const {
    MaintenanceCard* c = cards_.value(id);
    return c ? c->outcomeText : nullptr;
}

QString MaintenanceView::cardSymbol(const QString& id) const {
    MaintenanceCard* c = cards_.value(id);
    // Returns the symbol only when the card holds a status; otherwise an empty string.
    return c && c->status ? c->outcomeSymbol->symbol() : QString();
}

void MaintenanceView::start() {
    // Nothing starts with an empty selection, during a run, or while a confirmation is already
    // open.
    if (model_->selected().isEmpty() || model_->running() || confirm_) return;
    // Only a selection that includes snapshots asks first; any other selection runs at once.
    if (!model_->selected().contains(QStringLiteral("snapshots"))) {
        model_->run();
        return;
    }
    QMessageBox* box =
        plainMessageBox(this, QStringLiteral("Удалить локальные снимки Time Machine?"),
                        QStringLiteral("Это нельзя отменить. Резервные копии на внешнем диске Time "
                                       "Machine не пострадают."));
    box->setIcon(QMessageBox::Warning);
    QPushButton* go =
        box->addButton(QStringLiteral("Удалить снимки и запустить"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    // Both Enter and Escape choose cancel, so a deletion takes a deliberate click.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(go, &QPushButton::clicked, this, [this] {
        // The box is non-modal to the event loop, so running is checked again before starting.
        if (!model_->running()) model_->run();
    });
    confirm_ = box;
    box->open();
}

void MaintenanceView::render() {
    bool anyAdmin = false;
    for (const MaintenanceTask& t : MaintenanceTask::all()) {
        MaintenanceCard* card = cards_.value(t.id);
        const bool on = model_->selected().contains(t.id);
        // A check is set only when it differs. The resulting toggled signal reaches setSelected,
        // which ignores a value already held.
        if (card->check->isChecked() != on) card->check->setChecked(on);
        const auto it = model_->status().find(t.id);
        // A task missing from the status hides its outcome, as happens with every card after run
        // clears the status.
        card->showStatus(it == model_->status().end() ? std::nullopt : std::optional<QString>(it.value()));
        anyAdmin = anyAdmin || (on && t.needsAdmin);
    }
    // The password hint appears when any selected task needs the administrator.
    hint_->setText(anyAdmin ? QStringLiteral("Пароль администратора спросит polkit — Kalvoro его не видит")
                            : QStringLiteral("Отметьте задачи и нажмите «Запустить»"));
    busy_->setVisible(model_->running());
    // The run button works only with a selection and while nothing is running.
    run_->setEnabled(!model_->selected().isEmpty() && !model_->running());
}
