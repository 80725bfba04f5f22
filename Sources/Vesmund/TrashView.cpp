/*
 * Shows the Trash section and drives its emptying. TrashModel measures the Trash on a worker
 * thread, or empties it there and measures it again, and emits changed whenever its state moves.
 * TrashView rebuilds one of three scenes (introduction, emptying, done) from that state on every
 * changed. The model's emptying flag decides most of it: while it is set, refresh starts nothing
 * and a second empty is ignored. A generation counter drops measurements that come back after a
 * newer one or after an emptying has started.
 */
#include "TrashView.h"

#include "ActionLog.h"
#include "Common.h"
#include "Design.h"
#include "Maintenance.h"
#include "RelativeDate.h"
#include "Shared.h"
#include "TrashBins.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QtConcurrent>

// MARK: Model

TrashModel::TrashModel(QObject* parent)
    : QObject(parent), measure_(&TrashBins::info), empty_(&Maintenance::emptyTrash) {}

// A measurement that comes back is shown only if nothing newer started after it; the check is
// against generation_ when the result arrives.
void TrashModel::refresh() {
    // While Finder empties, a measurement would see the Trash half gone and could come back after
    // the emptying's own one: the emptying measures when it ends.
    if (emptying_) return;
    // Captured by the worker's callback: if an emptying or another refresh bumps generation_ in
    // the meantime, this result is stale and dropped.
    const int generation = ++generation_;
    whenFinished<TrashBins::Info>(QtConcurrent::run(measure_), this,
                                  [this, generation](TrashBins::Info info) {
                                      if (generation != generation_) return; // an emptying measured since
                                      info_ = info;
                                      emit changed();
                                  });
}

namespace {
// What the emptying worker hands back to the main thread: sizes before and after, the failure text
// if any, and the bytes freed.
struct Emptying {
    TrashBins::Info before;
    std::optional<QString> error;
    TrashBins::Info after;
    qint64 freed = 0;
    // False when either measurement left items unread, so `freed` is no real difference and the
    // done scene shows a dash instead of an amount.
    bool measured = true;
};
} // namespace

// Runs in order: measure (unless a measurement is already known), empty, measure again, journal,
// then hand the outcome to `done` on the main thread.
void TrashModel::empty(std::function<void(std::optional<QString>)> done) {
    if (emptying_) return;
    // Not measured yet: the worker measures first, so a full Trash never reports 0 bytes freed.
    const std::optional<TrashBins::Info> known = info_;
    // Set before changed is emitted, so the view switches to its emptying scene and refresh calls
    // stop at once.
    emptying_ = true;
    // Invalidates any refresh still in flight: its result would describe the Trash as it was
    // before the emptying.
    ++generation_;
    emit changed();
    // measure_ and empty_ are captured by value, so a test swapping them with the setters does not
    // affect an emptying that is already running.
    whenFinished<Emptying>(QtConcurrent::run([known, measure = measure_, empty = empty_] {
                               Emptying e;
                               e.before = known ? *known : measure();
                               e.error = empty();
                               e.after = measure();
                               // Clamped at 0 because the Trash can grow while Finder works. For
                               // example, 500 MB before and 120 MB after gives 380 MB; 100 MB
                               // before and 150 MB after gives 0.
                               e.freed = std::max<qint64>(0, e.before.size - e.after.size);
                               e.measured = e.before.unread == 0 && e.after.unread == 0;
                               // Stopped halfway, what went is gone for good all the same: it is
                               // journalled, and the alert does not read as if nothing happened.
                               if (e.error && !(e.before.readable && e.after.readable &&
                                                e.after.items < e.before.items))
                                   return e;
                               // Reached on success, or on a failure where both measurements were
                               // readable and fewer items remained afterwards.
                               QString note = QStringLiteral("Корзина очищена через Finder");
                               if (e.error)
                                   note += QStringLiteral(" не полностью: ") +
                                           e.error->split(u'\n').join(QStringLiteral("; "));
                               // Journalled here, where the Trash was emptied: the section (and the
                               // window with it) may be closed by the time the emptying is told.
                               ActionLog::shared().record(
                                   ActionLog::Kind::erased, SafetyOperation::emptyTrash,
                                   TrashBins::userTrash(),
                                   e.measured ? std::optional<qint64>(e.freed) : std::nullopt, std::nullopt,
                                   note);
                               // The journal already holds the raw failure text; only the message
                               // for the alert is rewritten to lead with how much went, when that
                               // was measured.
                               if (e.error)
                                   e.error = QStringLiteral("Корзина очищена не полностью") +
                                             (e.measured ? QStringLiteral(", освобождено ") + formatBytes(e.freed)
                                                         : QString()) +
                                             QStringLiteral(". Не удалось удалить:\n") + *e.error;
                               return e;
                           }),
                           this, [this, done = std::move(done)](Emptying e) {
                               // The after-measurement replaces info_ in both branches, so the
                               // introduction shows what is left even when emptying failed.
                               info_ = e.after;
                               VesmundNotifier::postDiskChanged();
                               // On failure emptied_ stays unset, so the view goes back to the
                               // introduction rather than the done scene.
                               if (e.error) {
                                   emptying_ = false;
                                   emit changed();
                                   if (done) done(e.error);
                                   return;
                               }
                               // emptied_ is set before emptying_ is cleared, so the single
                               // changed below renders the done scene directly.
                               emptied_ = e.freed;
                               emptiedMeasured_ = e.measured;
                               emptying_ = false;
                               emit changed();
                               if (done) done(std::nullopt);
                           });
}

// Clearing emptied_ makes render fall back to the introduction; the done scene's button calls
// this.
void TrashModel::clearEmptied() {
    emptied_.reset();
    emit changed();
}

// Only an unreadable Trash gets this text. A link is reported before a foreign owner when both are
// set.
std::optional<QString> TrashModel::notOwnText(const TrashBins::Info& info) {
    if (!info.readable && !info.link.isEmpty())
        return TrashBins::linkedTrashText(displayPath(info.link)) + u'.';
    if (!info.readable && !info.foreign.isEmpty())
        return TrashBins::foreignTrashText(displayPath(info.foreign)) + u'.';
    return std::nullopt;
}

// Checked from the least known to the most: not yet measured, not the user's own, unreadable,
// empty, then the counts and size.
QString TrashModel::subtitle(const std::optional<TrashBins::Info>& info) {
    if (!info) return QStringLiteral("Считаю…");
    if (const std::optional<QString> notOwn = notOwnText(*info)) return *notOwn;
    if (!info->readable)
        return QStringLiteral(
            "macOS не показывает содержимое Корзины без «Полного доступа к диску». Очистить её "
            "всё равно можно.");
    // A Trash with zero readable items but some unread entries is not called empty; it falls
    // through to the count.
    if (info->items == 0 && info->unread == 0) return QStringLiteral("Корзина пуста.");
    const QString count = QStringLiteral("В Корзине ") + QString::number(info->items) +
                          russianPlural(info->items, QStringLiteral(" объект, "),
                                        QStringLiteral(" объекта, "), QStringLiteral(" объектов, "));
    const std::optional<QString> shortfall = TrashBins::sizeShortfall(*info);
    // When the size was not read through, the shortfall text takes the place of the size.
    if (!info->sizeRead()) return count + *shortfall + u'.';
    // The verb follows the item count's plural form. For example, 1 item gives the singular form,
    // while 3 or 12 items give the plural.
    const QString size = russianPlural(info->items, QStringLiteral("он занимает "),
                                       QStringLiteral("они занимают "), QStringLiteral("они занимают ")) +
                         formatBytes(info->size);
    return count + size + (shortfall ? QStringLiteral(" (") + *shortfall + u')' : QString()) + u'.';
}

// MARK: View

TrashView::TrashView(TrashModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    // The layout has no margins, so each scene fills the section edge to edge.
    setAccessibleName(QStringLiteral("Корзина"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    connect(model_, &TrashModel::changed, this, &TrashView::render);
    render();
    // A failure that finished while no screen was open is taken out of the model and shown once
    // here.
    if (const auto untold = model_->untold().take()) showError(*untold);
}

// error_ keeps the message for as long as the alert is open; closing the alert clears it.
void TrashView::showError(const QString& error) {
    error_ = error;
    replaceFailureAlert(alert_, this, error_, [this] { error_.reset(); });
}

// Each showing of the section starts a new measurement. Spontaneous shows, which come from the
// window system (such as restoring a minimized window), do not.
void TrashView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) model_->refresh();
}

// Does nothing while a confirmation is already open or an emptying runs, so a second click cannot
// stack dialogs or start a second emptying.
void TrashView::askToEmpty() {
    if (confirm_ || model_->emptying()) return;
    QMessageBox* box = plainMessageBox(this, QStringLiteral("Очистить Корзину навсегда?"),
                                       QStringLiteral("Файлы удалятся окончательно, вернуть их будет нельзя. "
                                                      "Finder очистит и Корзины на других дисках."));
    box->setIcon(QMessageBox::Warning);
    QPushButton* go = box->addButton(QStringLiteral("Очистить навсегда"), QMessageBox::DestructiveRole);
    addSafeCancel(box);
    // The emptying starts only from the destructive button; a cancel leaves the model untouched.
    connect(go, &QPushButton::clicked, this, [this] {
        // Any failure reaches the view through tellScreenOrKeep; on this screen it shows as the
        // failure alert.
        model_->empty(tellScreenOrKeep(this, model_, [](TrashView& view, const std::optional<QString>& error) {
            if (error) view.showError(*error);
        }));
    });
    confirm_ = box;
    box->open();
}

void TrashView::render() {
    // An emptying in progress outranks a finished one, which outranks the introduction.
    Screen next = Screen::intro;
    if (model_->emptying())
        next = Screen::emptying;
    else if (model_->emptied())
        next = Screen::done;
    const QString subtitle = TrashModel::subtitle(model_->info());
    // Access would not help a Trash that is a link or another user's.
    const bool offersAccess = model_->info() && !model_->info()->readable && model_->info()->link.isEmpty() &&
                              model_->info()->foreign.isEmpty();
    // The scene is rebuilt only when something it shows has changed. The introduction bakes in the
    // subtitle and the access button, so a new measurement rebuilds it only if either of those
    // differs.
    if (next == screen_ &&
        (next != Screen::intro || (subtitle == subtitle_ && offersAccess == offersAccess_)))
        return;
    screen_ = next;
    subtitle_ = subtitle;
    offersAccess_ = offersAccess;

    // deleteLater rather than delete: render can run inside a click on the old scene's own button
    // (the done scene calls clearEmptied), and that widget must survive until its handler returns.
    if (scene_) {
        layout_->removeWidget(scene_);
        scene_->hide();
        scene_->deleteLater();
    }
    if (next == Screen::emptying) {
        scene_ = new QWidget;
        auto* column = new QVBoxLayout(scene_);
        column->setSpacing(14);
        column->addStretch(1);
        column->addWidget(new BusyIndicator(48), 0, Qt::AlignHCenter);
        column->addWidget(Look::label(QStringLiteral("Finder очищает Корзину…"), 15, QFont::Normal, 0.85), 0,
                          Qt::AlignHCenter);
        column->addStretch(1);
    } else if (next == Screen::done) {
        // Always set here, because the done screen is chosen only when emptied() holds a value.
        const qint64 freed = *model_->emptied();
        // "—" when not measured, the amount when at least one byte went, and the empty word when a
        // measured emptying freed nothing.
        const QString value = !model_->emptiedMeasured() ? QStringLiteral("—")
                              : freed >= 1               ? formatBytes(freed)
                                                         : QStringLiteral("Пусто");
        scene_ = new DoneScene(Pane::trash, value, QStringLiteral("Корзина очищена, место освобождено."),
                               QStringLiteral("Готово"), [model = model_] { model->clearEmptied(); });
    } else {
        auto* extra = new QWidget;
        auto* row = new QHBoxLayout(extra);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* open = pillButton(QStringLiteral("Открыть в Finder"));
        connect(open, &QPushButton::clicked, this,
                [this] { openInFileManager(TrashBins::userTrashFiles(), this); });
        row->addWidget(open);
        // The access button appears only when full disk access could help, that is, when the Trash
        // is unreadable but is neither a link nor another user's.
        if (offersAccess) {
            auto* access = pillButton(QStringLiteral("Дать доступ к диску"));
            connect(access, &QPushButton::clicked, this, [this] { openFullDiskAccessSettings(this); });
            row->addWidget(access);
        }
        const QList<Bullet> bullets = {
            {QStringLiteral("externaldrive"), QStringLiteral("Место освобождается только здесь"),
             QStringLiteral(
                 "Очистка, дубли, программы — всё сначала попадает в Корзину. Сразу стирается только "
                 "«Конфиденциальность»")},
            {QStringLiteral("hand.raised"), QStringLiteral("Сначала проверьте"),
             QStringLiteral("Откройте Корзину в Finder и верните нужное, если есть")},
        };
        scene_ = new IntroScene(
            Pane::trash, subtitle, bullets, QStringLiteral("Очистить"), [this] { askToEmpty(); }, extra);
    }
    // The new scene is added last, so it is the only widget left in the layout.
    layout_->addWidget(scene_);
    scene_->show();
}
