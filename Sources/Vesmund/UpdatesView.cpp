/*
 * Runs the application update check in the background and shows its progress and outcome.
 * UpdatesModel::check starts the scan through startScan: a progress callback updates the counter
 * and emits progressChanged, and the completion callback stores the result and emits stateChanged.
 * UpdatesView listens to both signals. On each stateChanged it rebuilds the results page and
 * switches among the intro, scanning and results scenes. Every listed update becomes an UpdateRow
 * whose one button either opens the update's link or launches the installed program.
 */
#include "UpdatesView.h"

#include "Bundles.h"
#include "Checklist.h"
#include "RelativeDate.h"
#include "ResultList.h"
#include "Shared.h"
#include "Uninstaller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

// ================================================================ model

UpdatesModel::UpdatesModel(QObject* parent)
    : QObject(parent), poller_(new ProgressPoller(this)),
      check_([](ScanProgress& p) { return Updates::check(p); }) {}

// A check still running when the model goes away is cancelled through the shared progress object,
// so the background work stops instead of running on for a model that no longer exists.
UpdatesModel::~UpdatesModel() {
    if (progress_) progress_->cancel();
}

void UpdatesModel::check() {
    // scanning_ is set before the signal so that showScene picks the scanning scene; done_ and the
    // previous results stay untouched until the new result arrives.
    scanning_ = true;
    emit stateChanged();
    // The check function is captured by value into the worker, so a later setCheck does not change
    // the function that is already running.
    startScan<Updates::CheckResult>(
        this, progress_, poller_,
        [this](const ScanProgress& p) {
            // The phase first: the counter it is read with is then at least the one for that phase.
            comparing_ = !p.phase().isEmpty();
            files_ = p.files();
            emit progressChanged();
        },
        [check = check_](ScanProgress& p) { return check(p); },
        [this](Updates::CheckResult result) {
            // scanning_ is cleared and done_ set before stateChanged, so the view switches
            // straight to the results scene with the new numbers already in place.
            updates_ = std::move(result.updates);
            checked_ = result.checked;
            unknown_ = result.unknown;
            failed_ = result.failed;
            failure_ = result.failure;
            failures_ = std::move(result.failures);
            scanning_ = false;
            done_ = true;
            emit stateChanged();
        });
}

// The counter reads "Найдено" while applications are listed and "Проверено" once a phase is
// reported; the number is formatted by the default QLocale.
QString UpdatesModel::counterText() const {
    return (comparing_ ? QStringLiteral("Проверено программ: ") : QStringLiteral("Найдено программ: ")) +
           QLocale().toString(files_);
}

// ================================================================ row

UpdateRow::UpdateRow(const AppUpdate& update, QWidget* parent) : QWidget(parent), update_(update) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(12);
    row->addWidget(new AppIconView(update.app, 36, this), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Names come from bundles and versions from stores and feeds: a long one shortens itself in the
    // middle rather than pushing the button out of the list.
    texts->addWidget(ItemRow::elided(update.name, 14, QFont::Medium));
    // Version texts come from stores, feeds and other programs' bundles: a line break stays out of the row.
    versions_ = oneLine(update.installed + QStringLiteral(" → ") + update.latest + QStringLiteral(" · ") +
                        AppUpdate::rawValue(update.source));
    ElidedLabel* versions = ItemRow::elided(versions_, 12, QFont::Normal, Look::white(0.7));
    versions->setFont(Look::font(12, QFont::Normal, true));
    texts->addWidget(versions);
    row->addLayout(texts, 1);

    // No link gives a plain "Открыть программу" button; a link from the App Store gives a
    // prominent "Открыть в App Store", and any other link a prominent "Скачать".
    QString title = QStringLiteral("Открыть программу");
    bool prominent = false;
    if (update.link) {
        prominent = true;
        title = update.source == AppUpdate::Source::appStore ? QStringLiteral("Открыть в App Store")
                                                             : QStringLiteral("Скачать");
    }
    button_ = pillButton(title, prominent, this);
    connect(button_, &QPushButton::clicked, this, &UpdateRow::act);
    row->addWidget(button_, 0, Qt::AlignVCenter);
}

void UpdateRow::act() {
    // Without a link the button launches the installed program. The name in the failure alert goes
    // through oneLine so a bundle's name cannot break the message.
    if (!update_.link) {
        if (!launchApplication(update_.app))
            showFailureAlert(this,
                             QStringLiteral("Программа «") + oneLine(update_.name) +
                                 QStringLiteral("» не запустилась: её нет на прежнем месте или она повреждена."),
                             {});
        return;
    }
    // If no browser opens the link, its fully encoded address is shown in a dialog so the user can
    // open it by hand.
    if (openInBrowser(*update_.link)) return;
    showAddressDialog(this, update_.name,
                      QStringLiteral("Браузер не открылся. Откройте эту страницу в браузере сами:"),
                      update_.link->toString(QUrl::FullyEncoded));
}

// ================================================================ screen

namespace {
// A one-pixel line, painted at 8% white, placed after each update row.
class UpdateDivider : public QWidget {
  public:
    explicit UpdateDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Look::white(0.08)); }
};
} // namespace

UpdatesView::UpdatesView(UpdatesModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    stack_ = new QStackedLayout(this);
    intro_ = new IntroScene(
        Pane::updater, QStringLiteral("Новые версии исправляют ошибки и дыры в безопасности."),
        {{QStringLiteral("bag"), QStringLiteral("Программы из App Store"),
          QStringLiteral("Сверяем с каталогом App Store")},
         {QStringLiteral("globe"), QStringLiteral("С сайтов разработчиков"),
          QStringLiteral("По ленте обновлений, которую программа указала сама")},
         {QStringLiteral("hand.tap"), QStringLiteral("Обновляете вы"),
          QStringLiteral("Kalvoro показывает, откуда взять новую версию")}},
        QStringLiteral("Проверить"), [this] { model_->check(); }, nullptr, this);
    // The check cannot be stopped once its requests are out: no stop button.
    scanningScene_ = new ScanningScene(Pane::updater, QStringLiteral("Сверяю версии…"), model_->files(), -1,
                                       {}, false, this);

    results_ = new QWidget(this);
    auto* column = new QVBoxLayout(results_);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    again_ = pillButton(QStringLiteral("Проверить ещё раз"), false, results_);
    connect(again_, &QPushButton::clicked, this, [this] { model_->check(); });
    // The title and subtitle start empty; rebuild fills them before the results scene can be
    // shown.
    header_ = new SceneHeader(QString(), QString(), {again_}, results_);
    column->addWidget(header_);
    failureLabel_ = Look::label(QString(), 13, QFont::DemiBold, 1.0, results_);
    failureLabel_->setWordWrap(true);
    failureLabel_->hide();
    column->addWidget(failureLabel_);
    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    // The trailing stretch keeps the rows at the top of the scroll area; rebuild always inserts
    // rows in front of it.
    listLayout_->addStretch(1);
    QScrollArea* scroll = Look::transparentScrollArea(list_);
    list_->setAutoFillBackground(false);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(glassCard(scroll, 18), 1);

    stack_->addWidget(intro_);
    stack_->addWidget(scanningScene_);
    stack_->addWidget(results_);

    // The results are rebuilt before the scene is switched, so the results page never appears with
    // stale contents.
    connect(model_, &UpdatesModel::stateChanged, this, [this] {
        rebuild();
        showScene();
    });
    connect(model_, &UpdatesModel::progressChanged, this,
            [this] { scanningScene_->setProgress(QStringLiteral("Сверяю версии…"), model_->counterText()); });
    // The initial call matches the view to a model that may already be scanning or done.
    rebuild();
    showScene();
}

void UpdatesView::showScene() {
    // Scanning is checked before done: a second check started from the results page shows the
    // scanning scene even though done_ is still true.
    if (model_->scanning()) {
        scene_ = Scene::scanning;
        scanningScene_->setProgress(QStringLiteral("Сверяю версии…"), model_->counterText());
        stack_->setCurrentWidget(scanningScene_);
    } else if (!model_->done()) {
        scene_ = Scene::intro;
        stack_->setCurrentWidget(intro_);
    } else {
        scene_ = Scene::results;
        stack_->setCurrentWidget(results_);
    }
}

void UpdatesView::rebuild() {
    // For example, no updates with failed 3 and checked 10 gives "Проверены не все программы";
    // with checked 0 it gives "Проверить не удалось"; with no failures it gives "Всё обновлено".
    const QList<AppUpdate>& updates = model_->updates();
    // Applications that could not be asked are not up to date as far as anyone knows.
    if (!updates.isEmpty())
        title_ = QStringLiteral("Есть обновления: ") + QString::number(updates.size());
    else if (model_->failed() > 0)
        title_ = model_->checked() > 0 ? QStringLiteral("Проверены не все программы")
                                       : QStringLiteral("Проверить не удалось");
    else
        title_ = QStringLiteral("Всё обновлено");
    // The unknown count picks the Russian plural form of the sentence through russianPlural, which
    // is given a separate form for each of its three cases.
    subtitle_ = QStringLiteral("Проверено программ: ") + QString::number(model_->checked()) +
                QStringLiteral(". Ещё ") + QString::number(model_->unknown()) +
                russianPlural(model_->unknown(), QStringLiteral(" обновляется сама или не сообщает версию."),
                              QStringLiteral(" обновляются сами или не сообщают версию."),
                              QStringLiteral(" обновляются сами или не сообщают версию."));
    failureNote_ = QString();
    if (model_->failed() > 0) {
        failureNote_ = QStringLiteral("Не удалось проверить программ: ") + QString::number(model_->failed()) + u'.';
        // Each source with its own reason: a refused lookup is no feed that did not answer.
        QStringList lines;
        for (const Updates::FailedCheck& f : model_->failures())
            lines << Updates::failedCheckText(f);
        // The per-source reasons, passed through firstLinesAndRest with 8, come first. Only when
        // no such list exists is the single most frequent reason appended after the count.
        if (!lines.isEmpty())
            failureNote_ += u'\n' + firstLinesAndRest(lines, 8).join(u'\n');
        else if (model_->failure())
            failureNote_ += u' ' + Updates::failureText(*model_->failure());
    }
    failureLabel_->setText(failureNote_);
    failureLabel_->setVisible(!failureNote_.isEmpty());
    header_->setTitle(title_);
    header_->setSubtitle(subtitle_);
    // Old rows and dividers are hidden and taken out of the layout at once, but deleteLater defers
    // their deletion to the event loop.
    QList<QWidget*> old(rows_.begin(), rows_.end());
    old += dividers_;
    for (QWidget* w : old) {
        w->hide();
        listLayout_->removeWidget(w);
        w->deleteLater();
    }
    rows_.clear();
    dividers_.clear();
    for (const AppUpdate& u : updates) {
        auto* row = new UpdateRow(u, list_);
        auto* divider = new UpdateDivider(list_);
        // With an empty list the layout holds only the stretch, so count is 1 and at is 0. The row
        // goes to 0, its divider to 1 and the stretch moves to 2. For the next update count is 3,
        // so at is 2.
        const int at = listLayout_->count() - 1; // before the closing stretch
        listLayout_->insertWidget(at, row);
        listLayout_->insertWidget(at + 1, divider);
        rows_ << row;
        dividers_ << divider;
    }
}
