/*
 * Drives the smart scan section. SmartScanModel runs the scan in the background through its
 * inherited search helper, stores the accepted result, and passes the result's safe-cleanup items
 * to its inherited move into the Trash. SmartScanView shows one scene widget at a time (scanning,
 * done, intro or results), chosen from the model's state each time stateChanged fires. Progress
 * signals reach only the scanning scene the view last built. On the results page, the junk card
 * opens a confirmation before cleanSafe runs, and the other cards call the go callback to switch
 * sections.
 */
#include "SmartScanView.h"

#include "Checklist.h"
#include "Common.h"
#include "Design.h"
#include "RelativeDate.h"
#include "Shared.h"
#include "TrashView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

// MARK: Model

SmartScanModel::SmartScanModel(QObject* parent)
    : SelectableResults({SafetyOperation::smartScan}, parent),
      run_([](const QSet<QString>& skipping, ScanProgress& p) { return SmartScan::run(skipping, p); }) {}

void SmartScanModel::scan() {
    // The scan function and the running bundle IDs are captured by value when the scan starts. The
    // background job therefore never reads the model, and a later setRun does not affect a scan
    // that is already running.
    search<SmartScanResult>([run = run_, skipping = runningBundleIDs()](
                                ScanProgress& p) { return run(skipping, p); },
                            [this](SmartScanResult r) {
                                // The items become the result's safe-cleanup list. cleanSafe moves
                                // exactly these items and none of the result's other categories.
                                setItems(r.safeCleanup());
                                result_ = std::move(r);
                            });
}

// With no result there is nothing to move: `done` still runs, with no note, and the call reports
// false.
bool SmartScanModel::cleanSafe(std::function<void(const std::optional<QString>&)> done) {
    if (!result_) {
        if (done) done(std::nullopt);
        return false;
    }
    // The URLs come from the model's current items, which the last accepted result set to its
    // safe-cleanup list.
    QStringList urls;
    for (const CleanupItem& i : items())
        urls.append(i.url);
    // The note is built from the Trash result. A line with the count of items left in place comes
    // first, followed by the result's own shown lines. For example, 2 failed items and no shown
    // lines give a single line ending in "(2)."
    return move(urls, {}, [done = std::move(done)](const Trash::Result& r) {
        QStringList lines;
        if (r.failedItems() > 0)
            lines << QStringLiteral("Часть файлов занята программами и осталась на месте (") +
                         QString::number(r.failedItems()) + QStringLiteral(").");
        lines << r.shownLines(0);
        std::optional<QString> note;
        // The note stays empty only when both parts are empty, so `done` then receives no note.
        if (!lines.isEmpty()) note = lines.join(u'\n');
        if (done) done(note);
    });
}

// Clears the stored result, the items and the inherited move results, in that order.
void SmartScanModel::reset() {
    result_.reset();
    setItems({});
    forgetResults();
}

// MARK: View

SmartScanView::SmartScanView(SmartScanModel* model, std::function<void(Pane)> go, QWidget* parent)
    : QWidget(parent), model_(model), go_(std::move(go)), layout_(new QVBoxLayout(this)) {
    setAccessibleName(QStringLiteral("Умная проверка"));
    layout_->setContentsMargins(0, 0, 0, 0);
    connect(model_, &SmartScanModel::stateChanged, this, &SmartScanView::render);
    // Progress is forwarded only while a scanning scene exists. scanningScene_ is null in every
    // other scene, so no update goes to a widget that was replaced.
    connect(model_, &SmartScanModel::progressChanged, this, [this] {
        if (scanningScene_)
            scanningScene_->setProgress(QStringLiteral("Осматриваю Mac…"), model_->files(), -1);
    });
    // The first scene is built before any note is shown, so the alert opens over a finished view.
    render();
    // If the model is holding a note that was never shown, it appears as soon as this view exists.
    if (const auto untold = model_->untold().take()) showNote(*untold);
}

void SmartScanView::showNote(const QString& note) {
    // The note is kept until its alert is dismissed. replaceAlert stores the new alert in alert_.
    note_ = note;
    replaceAlert(alert_, this, QStringLiteral("Почти всё готово"), note_, [this] { note_.reset(); });
}

// Lists at most three application names after the total size, and adds an ellipsis when there are
// four or more. Five apps give "size · A, B, C…", three give no ellipsis, and none give just the
// size.
QString SmartScanView::appsDetail(const SmartScanResult& r) {
    QStringList names;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, r.unusedApps.size()); ++i)
        names.append(oneLine(r.unusedApps[i].name));
    QString text = formatBytes(r.unusedAppsSize());
    if (!names.isEmpty()) text += QStringLiteral(" · ") + names.join(QStringLiteral(", "));
    if (r.unusedApps.size() >= 4) text += QStringLiteral("…");
    return text;
}

void SmartScanView::render() {
    // Scenes are chosen by priority: a running scan wins, then a finished cleanup, then the
    // absence of a result (intro). Otherwise the results are shown.
    Scene next = Scene::results;
    if (model_->scanning())
        next = Scene::scanning;
    else if (model_->cleaned())
        next = Scene::done;
    else if (!model_->result())
        next = Scene::intro;
    // The results are rebuilt for every new result; the other scenes only when the scene changes.
    if (built_ && next == scene_ && next != Scene::results) return;
    built_ = true;
    scene_ = next;
    if (current_) {
        layout_->removeWidget(current_);
        current_->hide();
        // The old scene is deleted later, not at once. render can run from a click inside the
        // scene being replaced (cancel, new check or scan), and that widget must outlive its own
        // slot.
        current_->deleteLater();
    }
    // Cleared before the switch, so progress signals never reach a scene that is being deleted.
    scanningScene_ = nullptr;
    switch (next) {
    case Scene::scanning:
        // The cancel button goes through the model, whose stateChanged brings render back to
        // choose the next scene.
        scanningScene_ = new ScanningScene(Pane::smart, QStringLiteral("Осматриваю Mac…"), model_->files(),
                                           -1, [m = model_] { m->cancel(); });
        current_ = scanningScene_;
        break;
    case Scene::done:
        // The done scene shows the bytes freed by the last cleanup. Its button resets the model,
        // returning the view to the intro.
        current_ = new DoneScene(Pane::smart, formatBytes(*model_->cleaned()),
                                 QStringLiteral("Мусор перемещён в Корзину. Место освободится, когда вы её "
                                                "очистите. Если что-то понадобится — верните оттуда."),
                                 QStringLiteral("Новая проверка"), [m = model_] { m->reset(); });
        break;
    case Scene::intro:
        current_ = new IntroScene(
            Pane::smart,
            QStringLiteral(
                "Одна кнопка — и Kalvoro осмотрит весь Mac. Ничего не удаляется без вашего согласия."),
            {{QStringLiteral("bubbles.and.sparkles"), QStringLiteral("Мусор"),
              QStringLiteral("Кэши программ, журналы, сборки Xcode")},
             {QStringLiteral("scalemass"), QStringLiteral("Забытые файлы"),
              QStringLiteral("Большие файлы, которые не открывали больше года")},
             {QStringLiteral("square.grid.2x2"), QStringLiteral("Забытые программы"),
              QStringLiteral("Приложения, которые не запускали полгода")},
             {QStringLiteral("power"), QStringLiteral("Автозапуск"),
              QStringLiteral("Что работает в фоне с момента включения Mac")}},
            QStringLiteral("Проверить"), [m = model_] { m->scan(); });
        break;
    case Scene::results:
        // Only reached when result() is set, because a missing result selects the intro above.
        current_ = buildResults(*model_->result());
        break;
    }
    layout_->addWidget(current_);
    current_->show();
}

QWidget* SmartScanView::buildResults(const SmartScanResult& r) {
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    // The page lays out as stretch, mascot, scrolling column, stretch. The column is capped at 640
    // inside a scroll area capped at 660 and never narrower than 420.
    row->setContentsMargins(40, 40, 40, 40);
    row->setSpacing(28);
    // The spacers only take what the capped column leaves, so the pair stays centred.
    row->addStretch(0);
    auto* mascot = new ArtImage(QStringLiteral("mascot-happy"), false);
    mascot->setFixedSize(230, 230);
    row->addWidget(mascot, 0, Qt::AlignVCenter);

    auto* column = new QWidget;
    column->setMaximumWidth(640);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(new SceneHeader(QStringLiteral("Проверка завершена"),
                                     QStringLiteral("Вот что можно сделать прямо сейчас")));
    stack->addWidget(unreadableNote(model_, column));
    // A link in place of the Trash, or another user's folder, is no folder withheld: access would not
    // help, so none is asked for.
    const std::optional<QString> notOwnTrash = TrashModel::notOwnText(r.trash);
    // The access banner appears only when the Trash could not be read and it is not another user's
    // Trash or a link.
    if (!r.trash.readable && !notOwnTrash)
        stack->addWidget(
            new AccessBanner(QStringLiteral("Kalvoro видит не всё. Дайте ему «Полный доступ к диску», "
                                            "чтобы проверить кэши и Корзину целиком.")));

    // Builds one result card: a pill button wired to its action, wrapped in a ResultRow, and added
    // to the column. The button is returned so a caller can tie it to the model's busy state.
    const auto card = [&](Pane pane, const QString& value, const QString& label, const QString& detail,
                          const QString& button, std::function<void()> action, bool enabled = true) {
        QPushButton* b = pillButton(button, false);
        b->setEnabled(enabled);
        connect(b, &QPushButton::clicked, this, std::move(action));
        auto* rowCard = new ResultRow(Panes::theme(pane).art, value, label, detail, b);
        rowCard->setAccessibleName(label);
        stack->addWidget(rowCard);
        return b;
    };
    const qint64 junk = r.safeCleanupSize();
    QPushButton* clean = card(
        Pane::cleanup, formatBytes(junk), QStringLiteral("мусора"),
        QStringLiteral("Кэши, журналы и сборки — убрать безопасно"), QStringLiteral("Убрать"),
        [this] { askToClean(); }, junk != 0);
    // The cleanup is a move: it waits while a scan or another move runs.
    if (junk != 0) offWhileBusy(model_, {clean});
    // The plural form is chosen by count: one, few or many.
    card(Pane::large, QString::number(r.largeOld.size()),
         russianPlural(r.largeOld.size(), QStringLiteral("забытый файл"), QStringLiteral("забытых файла"),
                       QStringLiteral("забытых файлов")),
         formatBytes(r.largeOldSize()) + QStringLiteral(" · больше 100 МБ, не открывали больше года"),
         QStringLiteral("Посмотреть"), [this] { go_(Pane::large); });
    card(Pane::apps, QString::number(r.unusedApps.size()),
         russianPlural(r.unusedApps.size(), QStringLiteral("забытая программа"),
                       QStringLiteral("забытые программы"), QStringLiteral("забытых программ")),
         appsDetail(r), QStringLiteral("Посмотреть"), [this] { go_(Pane::apps); });
    const std::optional<QString> trashShortfall = TrashBins::sizeShortfall(r.trash);
    // The size is shown only when the Trash was readable and its size was read; otherwise a dash.
    // The detail line gives the item count and any size shortfall if readable, then the
    // other-owner text if that applies, and otherwise the access hint.
    card(Pane::trash,
         r.trash.readable && r.trash.sizeRead() ? formatBytes(r.trash.size) : QStringLiteral("—"),
         QStringLiteral("в Корзине"),
         r.trash.readable
             ? QString::number(r.trash.items) +
                   russianPlural(r.trash.items, QStringLiteral(" объект ждёт окончательного удаления"),
                                 QStringLiteral(" объекта ждут окончательного удаления"),
                                 QStringLiteral(" объектов ждут окончательного удаления")) +
                   (trashShortfall ? QStringLiteral(" · ") + *trashShortfall : QString())
         : notOwnTrash ? *notOwnTrash
                       : QStringLiteral("Размер виден с «Полным доступом к диску»"),
         QStringLiteral("Открыть"), [this] { go_(Pane::trash); });
    const bool startupKnown = r.startupStateKnown();
    const qsizetype active = r.activeStartup().size();
    // When the startup state is not known, the value is a dash and the label takes the general
    // many form, because there is no count to pluralise.
    card(Pane::startup, startupKnown ? QString::number(active) : QStringLiteral("—"),
         startupKnown ? russianPlural(active, QStringLiteral("задача в фоне"),
                                      QStringLiteral("задачи в фоне"), QStringLiteral("задач в фоне"))
                      : QStringLiteral("задач в фоне"),
         startupKnown ? QStringLiteral("Запускаются вместе с Mac. Лишние можно отключить")
                      : StartupItems::unknownStateText(),
         QStringLiteral("Посмотреть"), [this] { go_(Pane::startup); });
    QPushButton* again = pillButton(QStringLiteral("Проверить ещё раз"), false);
    // "Check again" calls the model's scan directly and is disabled while the model is busy, like
    // the cleanup button.
    connect(again, &QPushButton::clicked, model_, &SmartScanModel::scan);
    offWhileBusy(model_, {again});
    stack->addWidget(again, 0, Qt::AlignLeft);
    stack->addStretch(1);

    auto* scroll = Look::transparentScrollArea(column);
    scroll->setMaximumWidth(660);
    scroll->setMinimumWidth(420);
    row->addWidget(scroll, 1);
    row->addStretch(0);
    return page;
}

void SmartScanView::askToClean() {
    // Only one confirmation at a time: confirm_ is a QPointer and goes null once the box is
    // destroyed. Nothing opens without a result or while a scan or move is running.
    if (confirm_ || !model_->result() || model_->busy()) return;
    const qint64 size = model_->result()->safeCleanupSize();
    QMessageBox* box =
        plainMessageBox(this, QStringLiteral("Убрать мусор?"),
                        QStringLiteral("Кэши, журналы и сборки Xcode. Программы создадут нужное "
                                       "заново. Перед очисткой лучше закрыть открытые приложения."));
    // The accept button repeats the size that will be moved, taken from the same result the card
    // shows.
    QPushButton* go = box->addButton(QStringLiteral("Переместить в Корзину · ") + formatBytes(size),
                                     QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box->setDefaultButton(go);
    connect(go, &QPushButton::clicked, this, [this] {
        // The cleanup's note goes through tellScreenOrKeep, which hands this view and the note to
        // the callback that shows it as an alert.
        model_->cleanSafe(tellScreenOrKeep(this, model_, [](SmartScanView& view, const std::optional<QString>& note) {
            if (note) view.showNote(*note);
        }));
    });
    confirm_ = box;
    // open() is non-modal to the event loop, so the click handler above runs later and the guard
    // at the top covers repeated requests meanwhile.
    box->open();
}
