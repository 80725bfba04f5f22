/*
 * Runs the health checks and the cloud-copy scan in the background and shows their results.
 * HealthModel hands its check function to a worker and emits changed before and after, and
 * HealthView switches between a scanning scene and a report page, rebuilding the page only when
 * the report differs. The report page lists the checks by group and the busiest processes;
 * quitting goes through a confirmation and then through HealthModel::quit, which checks the
 * process again before ending it. CloudModel scans the drives and measures the local Yandex folder
 * in one search. CloudLocalTab picks a scene from the model's state and keeps each DriveCard's
 * checkboxes in step with the selection, and CloudView switches between the local tab and a Yandex
 * tab that is made the first time it is chosen.
 */
#include "HealthAndCloud.h"

#include "ActionLog.h"
#include "Design.h"
#include "Platform/RelativeDate.h"
#include "Platform/RunningApps.h"
#include "Platform/SystemPaths.h"
#include "Shared.h"
#include "YandexView.h"

#include <QButtonGroup>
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

// ================================================================ health section

namespace {

// Status colours shared by ScoreRing (by score band) and CheckRow (by check status): kGood for
// good, kCaution for warning, kAlarm for problems.
const QColor kGood(143, 245, 216);
const QColor kCaution(255, 210, 122);
const QColor kAlarm(255, 154, 138);

// A translucent rounded card for the check groups.
class GroupCard : public QWidget {
  public:
    GroupCard() = default;

  protected:
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it is not cut off at the
    // widget's edges; the corner radius is 18.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(Look::white(0.10), 1));
        p.setBrush(Look::white(0.06));
        p.drawPath(Look::continuousRect(r, 18));
    }
};

// A 1-pixel hairline that buildReport puts between the rows of a group card, never after the last
// row.
QFrame* healthDivider() {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.08);"));
    return line;
}

} // namespace

// check_ defaults to MacHealth::check and is copied into each worker task by refresh.
HealthModel::HealthModel(QObject* parent) : QObject(parent), check_(&MacHealth::check) {}

// loading_ is set and announced first, so render can show "Проверяю…" and disable the recheck
// button while the check runs. The worker lambda captures a copy of check_, so it never reads the
// model. The continuation is bound to this: it stores the report, clears loading_ and emits
// changed again.
void HealthModel::refresh() {
    loading_ = true;
    emit changed();
    whenFinished<HealthReport>(QtConcurrent::run([check = check_] { return check(); }), this,
                               [this](HealthReport report) {
                                   report_ = std::move(report);
                                   loading_ = false;
                                   emit changed();
                               });
}

// Only processes owned by the user that have an application path can be quit; anything else
// returns without a word.
void HealthModel::quit(const HeavyProcess& entry) {
    if (!entry.ownedByUser || !entry.appPath) return;
    // The list is a few seconds old: the process must still be this user's and still run inside that
    // application, or its number now belongs to someone else.
    bool stillThere = false;
    // A match needs both the same pid and the same bundle path. A reused pid inside another
    // application, or the same application under a new pid, does not count.
    for (const Platform::RunningApp& app : Platform::runningApplications())
        if (app.pid == entry.pid && app.bundlePath == *entry.appPath) stillThere = true;
    if (!stillThere) return;
    // The application is ended through its bundle path, not by signalling the pid.
    Platform::terminateApplication(*entry.appPath);
    // After 1.5 s the check runs again, so the heavy list no longer shows the application once it
    // has closed. The timer is tied to this and does not fire after the model is gone.
    QTimer::singleShot(1500, this, [this] { refresh(); });
}

// The score is clamped to 0..100, so the arc never goes past a full turn or backwards; for example
// 120 is drawn as 100 and −5 as 0. The fixed 140×140 size matches the coordinates paintEvent draws
// at.
ScoreRing::ScoreRing(int score, QWidget* parent) : QWidget(parent), score_(std::clamp(score, 0, 100)) {
    setFixedSize(140, 140);
    setAccessibleName(QString::number(score_) + QStringLiteral(" из 100"));
}

// Score bands: 85–100 is good, 65–84 is caution and anything lower is alarm. For example 70 gives
// kCaution and 64 gives kAlarm.
QColor ScoreRing::color(int score) {
    if (score >= 85) return kGood;
    if (score >= 65) return kCaution;
    return kAlarm;
}

// The 6-pixel inset is half of the 12-pixel pen, which keeps the ring's stroke inside the widget.
// The dim track is always drawn, and the coloured arc goes on top of it only for a positive score.
void ScoreRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(6, 6, -6, -6);
    p.setPen(QPen(Look::white(0.15), 12));
    p.drawEllipse(ring);
    if (score_ > 0) {
        QPen arc(color(score_), 12);
        arc.setCapStyle(Qt::RoundCap);
        p.setPen(arc);
        // Qt measures arc angles in sixteenths of a degree. 90·16 starts at twelve o'clock, and a
        // negative span runs clockwise. For example, a score of 75 gives −(5760·0.75) = −4320,
        // which is 270°.
        p.drawArc(ring, 90 * 16, -int(360 * 16 * score_ / 100.0));
    }
    p.setPen(Qt::white);
    p.setFont(Look::font(40, QFont::Bold, true));
    // The number sits in a 56-pixel band starting at y=30 and "из 100" in a 20-pixel band starting
    // at y=86. Both bands are centred across the full width.
    const QRectF figure(0, 30, width(), 56);
    p.drawText(figure, Qt::AlignCenter, QString::number(score_));
    p.setPen(Look::white(0.7));
    p.setFont(Look::font(12));
    p.drawText(QRectF(0, 86, width(), 20), Qt::AlignCenter, QStringLiteral("из 100"));
}

// The info status uses dim white rather than a signal colour. White is returned only for a value
// outside the four listed.
QColor CheckRow::color(HealthCheck::Status status) {
    switch (status) {
    case HealthCheck::Status::ok:
        return kGood;
    case HealthCheck::Status::info:
        return Look::white(0.6);
    case HealthCheck::Status::warn:
        return kCaution;
    case HealthCheck::Status::bad:
        return kAlarm;
    }
    return Qt::white;
}

// Symbol names passed to SymbolView; a value outside the four gives an empty name.
QString CheckRow::symbol(HealthCheck::Status status) {
    switch (status) {
    case HealthCheck::Status::ok:
        return QStringLiteral("checkmark.circle.fill");
    case HealthCheck::Status::info:
        return QStringLiteral("info.circle");
    case HealthCheck::Status::warn:
        return QStringLiteral("exclamationmark.circle.fill");
    case HealthCheck::Status::bad:
        return QStringLiteral("xmark.octagon.fill");
    }
    return {};
}

// The advice is chosen by substring in the settings URL, tested in the order written, and the
// first match wins. For example, a URL containing both "FileVault" and "preference.security" gets
// the FileVault text. A URL that matches nothing gets the general line.
QString CheckRow::settingsAdvice(const QString& url) {
    if (url.contains(QLatin1String("Battery")))
        return QStringLiteral("В Linux состояние батареи показывает раздел «Питание» настроек системы. "
                              "Изношенную батарею заменяют в сервисе.");
    if (url.contains(QLatin1String("Storage")))
        return QStringLiteral("Освободите место: запустите «Умную проверку» или найдите ненужное в разделах "
                              "«Большие и старые» и «Карта диска».");
    if (url.contains(QLatin1String("FileVault")))
        return QStringLiteral(
            "В Linux диск шифруют при установке системы (LUKS). На уже установленной системе "
            "шифрование включается переустановкой с шифрованием диска.");
    if (url.contains(QLatin1String("Firewall")))
        return QStringLiteral(
            "Включите брандмауэр в Терминале: sudo ufw enable (пакет ufw) — или в программе "
            "«Настройка брандмауэра» (gufw).");
    if (url.contains(QLatin1String("Software-Update")))
        return QStringLiteral("Включите автоматическую установку обновлений в Терминале: sudo apt install "
                              "unattended-upgrades, затем sudo dpkg-reconfigure -plow unattended-upgrades.");
    if (url.contains(QLatin1String("preference.security")))
        return QStringLiteral("Проверку программ в Linux выполняет AppArmor. Включите его: sudo apt install "
                              "apparmor и перезагрузите компьютер.");
    return QStringLiteral("В Linux нет такой страницы настроек.");
}

CheckRow::CheckRow(const HealthCheck& check, QWidget* parent) : QWidget(parent), check_(check) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    // The fixed 22-pixel width lines up every row's title, whatever the symbol's own width.
    auto* mark = new SymbolView(symbol(check.status), 16, color(check.status));
    mark->setFixedWidth(22);
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* line = new QHBoxLayout;
    line->addWidget(Look::label(check.title, 13.5, QFont::Medium));
    line->addStretch(1);
    auto* value = Look::label(check.value, 13);
    value->setFont(Look::font(13, QFont::Normal, true));
    line->addWidget(value);
    column->addLayout(line);
    // Advice is added only when it is non-empty, so a row without advice keeps to the title line.
    if (!check.advice.isEmpty()) {
        auto* advice = Look::label(check.advice, 12, QFont::Normal, 0.7);
        advice->setWordWrap(true);
        column->addWidget(advice);
    }
    row->addLayout(column, 1);
    // The Settings button appears only for warn or bad checks whose URL parses strictly and has a
    // scheme. A bare word such as "Battery" has no scheme and gets no button. The button shows
    // advice text in a message box rather than opening the URL.
    const bool problem =
        check.status == HealthCheck::Status::warn || check.status == HealthCheck::Status::bad;
    if (problem && check.settingsURL && QUrl(*check.settingsURL, QUrl::StrictMode).isValid() &&
        !QUrl(*check.settingsURL).scheme().isEmpty()) {
        auto* settings = pillButton(QStringLiteral("Настройки"));
        const QString url = *check.settingsURL;
        const QString title = check.title;
        // url and title are captured by value, so each button's message does not depend on the
        // check object after construction.
        connect(settings, &QPushButton::clicked, this,
                [this, url, title] { plainMessageBox(this, title, settingsAdvice(url))->open(); });
        row->addWidget(settings, 0, Qt::AlignVCenter);
    }
    setAccessibleName(check.title);
}

// Index 0 of the stack is always the scanning scene, which render falls back to. render runs once
// after connecting, so the view starts in the model's current state.
HealthView::HealthView(HealthModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setAccessibleName(QStringLiteral("Здоровье Mac"));
    stack_ = new QStackedLayout(this);
    stack_->addWidget(new ScanningScene(Pane::health, QStringLiteral("Осматриваю Mac…"), 0, 0, {}, false));
    connect(model_, &HealthModel::changed, this, &HealthView::render);
    render();
}

// A check starts only on a show the application itself causes (not a spontaneous one from the
// window system), and only when there is no report and none is loading. So the first showing
// starts one check, and later showings start none.
void HealthView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous() && !model_->report() && !model_->loading()) model_->refresh();
}

// Groups keep the order in which each name first appears, and checks keep their input order within
// a group. For example, checks in groups A, B, A give [A: 1st and 3rd, B: 2nd].
QList<std::pair<QString, QList<HealthCheck>>> HealthView::groups(const QList<HealthCheck>& checks) {
    QList<std::pair<QString, QList<HealthCheck>>> out;
    for (const HealthCheck& c : checks) {
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& g) { return g.first == c.group; });
        if (it == out.end()) {
            out.append({c.group, {}});
            it = out.end() - 1;
        }
        it->second << c;
    }
    return out;
}

// A quit button needs an application path and a process owned by the user. This program's own
// bundle (when it can be found) is refused, and so is any path under /System/. When own is empty,
// the comparison is skipped.
bool HealthView::canQuit(const HeavyProcess& entry) {
    if (!entry.appPath || !entry.ownedByUser) return false;
    const QString own = Platform::bundleOfExecutable(QCoreApplication::applicationFilePath());
    if (!own.isEmpty() && *entry.appPath == own) return false;
    return !entry.appPath->startsWith(QLatin1String("/System/"));
}

// Returns null for a pid that got no button, because value gives a default-constructed pointer for
// a missing key.
QPushButton* HealthView::quitButton(qint32 pid) const {
    return quitButtons_.value(pid);
}

// Nothing happens while confirm_ still holds a box, so only one quit confirmation is open at a
// time.
void HealthView::askToQuit(const HeavyProcess& entry) {
    if (confirm_) return;
    pendingQuit_ = entry;
    QMessageBox* box =
        plainMessageBox(this, QStringLiteral("Завершить «") + entry.name + QStringLiteral("»?"),
                        QStringLiteral("Программа закроется так же, как из Dock. Если есть "
                                       "несохранённые изменения, она сама спросит, что с ними делать."));
    QPushButton* go = box->addButton(QStringLiteral("Завершить"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so Return or Esc never quits a program by
    // accident.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // A confirmed quit goes through HealthModel::quit, which checks the pid and path against the
    // running applications again before ending anything.
    connect(go, &QPushButton::clicked, this, [this, entry] { model_->quit(entry); });
    // pendingQuit_ is cleared however the box closes, whether by quitting, cancelling or escaping.
    connect(box, &QMessageBox::finished, this, [this] { pendingQuit_.reset(); });
    confirm_ = box;
    box->open();
}

// Without a report, the scanning scene shows; this happens on the first check and when a check has
// not yet returned.
void HealthView::render() {
    if (!model_->report()) {
        stack_->setCurrentIndex(0);
        return;
    }
    // The page is rebuilt only when the new report differs from the one shown, so a recheck that
    // finds the same results keeps the existing page. The old page is taken out of the stack and
    // deleted later.
    if (!shown_ || !(*shown_ == *model_->report())) {
        if (page_) {
            stack_->removeWidget(page_);
            page_->deleteLater();
        }
        shown_ = model_->report();
        page_ = buildReport(*shown_);
        stack_->addWidget(page_);
    }
    stack_->setCurrentWidget(page_);
    // recheck_ exists here because buildReport has made it whenever a report exists. Its label and
    // enabled state follow loading.
    recheck_->setText(model_->loading() ? QStringLiteral("Проверяю…") : QStringLiteral("Проверить ещё раз"));
    recheck_->setAccessibleName(recheck_->text());
    recheck_->setEnabled(!model_->loading());
}

QWidget* HealthView::buildReport(const HealthReport& report) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->setSpacing(28);
    header->addWidget(new ScoreRing(report.score()), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(Look::label(QStringLiteral("Здоровье Mac"), 26, QFont::Bold));
    // The subtitle counts report.problems(): zero gives "Всё в порядке.", and any other number is
    // shown after "Стоит обратить внимание: ".
    const int problems = int(report.problems().size());
    texts->addWidget(Look::label(problems > 0
                                     ? QStringLiteral("Стоит обратить внимание: ") + QString::number(problems)
                                     : QStringLiteral("Всё в порядке."),
                                 15, QFont::Medium));
    auto* note =
        Look::label(QStringLiteral("Только то, что macOS сообщает сама. Температуры и износ SSD не "
                                   "показываем: без закрытых интерфейсов Apple их не прочитать достоверно."),
                    12, QFont::Normal, 0.6);
    note->setWordWrap(true);
    // The note is capped at three lines of its font plus 4 pixels, so a long note cannot push the
    // header taller.
    note->setMaximumHeight(note->fontMetrics().lineSpacing() * 3 + 4);
    texts->addWidget(note);
    // Each build makes a new recheck button, and render then sets its text and enabled state.
    recheck_ = pillButton(QStringLiteral("Проверить ещё раз"));
    connect(recheck_, &QPushButton::clicked, model_, &HealthModel::refresh);
    texts->addWidget(recheck_, 0, Qt::AlignLeft);
    header->addLayout(texts, 1);
    auto* art = new ArtImage(Panes::mascot(Pane::health), true);
    art->setFixedSize(190, 190);
    header->addWidget(art, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // groupTitles_ is refilled so it lists exactly the group headers of this page, in order.
    groupTitles_.clear();
    for (const auto& [group, checks] : groups(report.checks)) {
        groupTitles_ << group;
        auto* block = new QVBoxLayout;
        block->setSpacing(8);
        block->addWidget(Look::label(group, 13, QFont::DemiBold));
        auto* card = new GroupCard;
        auto* rows = new QVBoxLayout(card);
        rows->setContentsMargins(0, 2, 0, 2);
        rows->setSpacing(0);
        for (int i = 0; i < checks.size(); ++i) {
            rows->addWidget(new CheckRow(checks[i]));
            if (i + 1 < checks.size()) rows->addWidget(healthDivider());
        }
        block->addWidget(card);
        column->addLayout(block);
    }

    // quitButtons_ is cleared because the old buttons belong to the page being replaced; only rows
    // that pass canQuit add an entry.
    quitButtons_.clear();
    auto* heavyBlock = new QVBoxLayout;
    heavyBlock->setSpacing(8);
    heavyBlock->addWidget(Look::label(QStringLiteral("Сейчас нагружают Mac"), 13, QFont::DemiBold, 0.8));
    auto* heavyBody = new QWidget;
    auto* heavyRows = new QVBoxLayout(heavyBody);
    heavyRows->setContentsMargins(14, 8, 14, 8);
    heavyRows->setSpacing(6);
    // The running applications are asked for once per build, and only when there are heavy
    // processes to show.
    const QList<Platform::RunningApp> running =
        report.heavy.isEmpty() ? QList<Platform::RunningApp>() : Platform::runningApplications();
    for (const HeavyProcess& h : report.heavy) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        // The icon comes from the process's own application path, or else from a running
        // application with the same pid. The file icon is used only if that path exists; otherwise
        // a gear symbol takes its place.
        QString bundle = h.appPath.value_or(QString());
        if (bundle.isEmpty())
            for (const Platform::RunningApp& a : running)
                if (a.pid == h.pid) bundle = a.bundlePath;
        if (!bundle.isEmpty() && QFileInfo::exists(bundle)) {
            auto* icon = new QLabel;
            icon->setPixmap(QFileIconProvider().icon(QFileInfo(bundle)).pixmap(24, 24));
            icon->setFixedSize(24, 24);
            row->addWidget(icon);
        } else {
            row->addWidget(new SymbolView(QStringLiteral("gearshape"), 24, Look::white(0.6)));
        }
        auto* names = new QVBoxLayout;
        names->setSpacing(1);
        names->addWidget(Look::label(h.name, 13));
        if (!h.ownedByUser)
            names->addWidget(Look::label(QStringLiteral("системный"), 10.5, QFont::Normal, 0.5));
        row->addLayout(names, 1);
        // CPU is truncated toward zero, for example 12.9 shows "12% ЦП". The fixed 70- and
        // 80-pixel widths keep the CPU and memory columns aligned down the list.
        auto* cpu = Look::label(QString::number(qint64(std::trunc(h.cpu))) + QStringLiteral("% ЦП"), 12);
        cpu->setFont(Look::font(12, QFont::Normal, true));
        cpu->setFixedWidth(70);
        cpu->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(cpu);
        auto* mem = Look::label(formatBytes(h.memory), 12, QFont::Normal, 0.7);
        mem->setFont(Look::font(12, QFont::Normal, true));
        mem->setFixedWidth(80);
        mem->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(mem);
        if (canQuit(h)) {
            auto* quit = pillButton(QStringLiteral("Завершить"));
            quit->setFixedWidth(96);
            connect(quit, &QPushButton::clicked, this, [this, h] { askToQuit(h); });
            quitButtons_.insert(h.pid, quit);
            row->addWidget(quit);
        } else {
            // A widget, not a spacer: the layout puts its spacing before a widget but not before
            // a spacer, which shifted these rows' columns right of those with the button.
            auto* placeholder = new QWidget;
            placeholder->setFixedSize(96, 1);
            row->addWidget(placeholder);
        }
        heavyRows->addLayout(row);
    }
    heavyBlock->addWidget(glassCard(heavyBody, 18));
    column->addLayout(heavyBlock);
    column->addStretch(1);
    auto* scroll = Look::transparentScrollArea(content);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return scroll;
}

// ================================================================ cloud model

CloudModel::CloudModel(QObject* parent)
    : SelectableResults({SafetyOperation::cloud}, parent), scan_(&CloudCopies::scan),
      measure_([](const QString& home, ScanProgress& p) { return YandexDiskLocal::info(home, p); }) {
    // Eviction is the section's own road, on the main thread; it answers at once.
    setMoveFunction([](const QStringList& urls, const QList<QStringList>&, QObject*,
                       std::function<void(const Trash::Result&)> done) {
        // Eviction runs at once on the calling thread, and done is called before the function
        // returns. evict below reads its note straight after move because of this.
        const SafeDelete::Result result = CloudCopies::evict(urls, ActionLog::shared());
        done({result.moved, result.problems()});
    });
}

// Concatenates each drive's downloaded files, in drive order.
QList<CloudFile> CloudModel::allFiles() const {
    QList<CloudFile> out;
    for (const CloudDrive& d : drives())
        out += d.local;
    return out;
}

// Counters are cleared and announced first, so a new scan starts from zero on the scanning scene.
void CloudModel::scan() {
    clearCounters();
    emit progressChanged();
    using Found = std::pair<QList<CloudDrive>, std::optional<YandexDiskLocal::Info>>;
    // The local Yandex.Disk folder is measured in the same run, so its files keep the counters moving
    // and a newer scan or a stop drops both.
    search<Found>(
        [scan = scan_, measure = measure_, home = Platform::homePath()](ScanProgress& p) {
            // The worker lambda captures copies of scan_, measure_ and the home path, so it never
            // reads the model while running.
            Found found;
            found.first = scan(home, CloudCopies::minimumSize, p);
            // A scan stopped during the drive pass skips the Yandex measurement, and the result
            // carries no Yandex info.
            if (!p.isCancelled()) found.second = measure(home, p);
            return found;
        },
        [this](Found found) {
            // The completion replaces the drives and the Yandex info, then empties the selection,
            // since URLs chosen before may no longer be in the results.
            setItems(std::move(found.first));
            yandexLocal_ = std::move(found.second);
            putSelection({});
        });
}

void CloudModel::selectOld(double days) {
    // The cutoff is now minus days in milliseconds; for example, 30 days is 2,592,000,000 ms back.
    // Files with no last-use date count as old.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addMSecs(qint64(-days * 86400.0 * 1000.0));
    QSet<QString> chosen;
    for (const CloudFile& f : allFiles())
        if (!f.lastUsed || *f.lastUsed < cutoff) chosen.insert(f.url);
    // The old files replace the current selection rather than being added to it.
    setSelected(chosen);
}

std::optional<QString> CloudModel::evict() {
    // What was actually evicted counts, not the whole selection: refused copies freed nothing.
    std::optional<QString> note;
    // note is captured by reference. This works only because the move function above calls done
    // before move returns.
    move(selectedList(), {}, [&note](const Trash::Result& result) { note = firstFive(result.errors); });
    return note;
}

// ================================================================ cloud views

namespace {

// A plain button showing one symbol that can turn (the card's chevron).
class TurningSymbolButton : public QAbstractButton {
  public:
    // The purpose text serves as both the accessible name and the tooltip. Strong focus lets the
    // keyboard reach the chevron.
    TurningSymbolButton(const QString& symbol, const QString& purpose, QWidget* parent)
        : QAbstractButton(parent), symbol_(symbol) {
        setAccessibleName(purpose);
        setToolTip(purpose);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(24, 24);
    }
    // Called for each animation step; update schedules a repaint at the new angle.
    void setAngle(qreal degrees) {
        angle_ = degrees;
        update();
    }

  protected:
    // Translating to the centre before rotating turns the 14-pixel symbol in place. The symbol is
    // dimmed while pressed. The focus ring is drawn after resetTransform, so it stays upright.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(angle_);
        Symbols::paint(p, QRectF(-7, -7, 14, 14), symbol_, isDown() ? Look::white(0.6) : Qt::white);
        if (hasFocus()) {
            p.resetTransform();
            p.setPen(QPen(Look::accent(), 1.5));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
    }

  private:
    QString symbol_;
    qreal angle_ = 0;
};

class SymbolSquare : public QWidget {
  public:
    // A 36-pixel rounded tile (radius 9) with an 18-pixel symbol centred by the 9-pixel inset.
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

// One segment of the tab picker, a capsule when chosen.
class TabSegment : public QAbstractButton {
  public:
    // Segments are checkable; the exclusive QButtonGroup in CloudView makes only one of them
    // checked at a time.
    TabSegment(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        setAccessibleName(title);
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setFont(Look::font(12, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
    }
    // Width is the title's advance plus 20 pixels of padding; the height is always 26.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 20, 26}; }

  protected:
    // The capsule shows only on the checked segment. The text is full white when checked and 0.8
    // white otherwise.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isChecked()) p.fillPath(Look::continuousRect(r, 6), Look::white(0.24));
        if (hasFocus()) {
            p.setPen(QPen(Look::accent(), 1.5));
            p.drawPath(Look::continuousRect(r, 6));
        }
        p.setPen(Look::white(isChecked() ? 1.0 : 0.8));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The rounded backdrop behind the two segments.
class TabTrack : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Look::continuousRect(QRectF(rect()), 8), Look::white(0.10));
    }
};

// Formats with Russian digit grouping, for example 12345 shows as "12 345". The locale is built
// once and reused.
QString groupedNumber(qint64 n) {
    static const QLocale ru(QLocale::Russian, QLocale::Russia);
    return ru.toString(n);
}

} // namespace

// The head always shows the symbol (a slashed one for a detached drive), the name and the
// subtitle. A drive with local files adds its size and a chevron. A detached drive with none adds
// a reveal button instead, and a drive that is neither gets no control. The file rows start hidden
// until the card is expanded.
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
        auto* chevron =
            new TurningSymbolButton(QStringLiteral("chevron.down"), QStringLiteral("Развернуть"), head);
        connect(chevron, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
        chevron_ = chevron;
        row->addWidget(chevron);
    } else if (drive.detached) {
        reveal_ = pillButton(QStringLiteral("Показать в Finder"), false, head);
        // root is captured by value, so the button does not depend on drive_ being unchanged.
        connect(reveal_, &QPushButton::clicked, this, [root = drive.root] { revealInFileManager({root}); });
        row->addWidget(reveal_);
    }
    column->addWidget(head);
    rows_ = new QWidget(this);
    auto* rowsLayout = new QVBoxLayout(rows_);
    rowsLayout->setContentsMargins(14, 0, 14, 10);
    rowsLayout->setSpacing(0);
    rows_->hide();
    column->addWidget(rows_);
}

// A detached drive gets only the fixed explanation. Otherwise the parts are joined with " · ", and
// the pending part appears only when at least one upload is pending. For example, 12345 total, 40
// local and 3 pending give "12 345 файлов в облаке · 40 скачано · 3 ещё загружаются — их не
// трогаем".
QString DriveCard::subtitle() const {
    if (drive_.detached)
        return QStringLiteral(
            "Не синхронизируется: папка осталась от отключённого аккаунта. Удалить её можно вручную "
            "в Finder.");
    QStringList parts = {groupedNumber(drive_.totalFiles) + QStringLiteral(" файлов в облаке"),
                         QString::number(drive_.local.size()) + QStringLiteral(" скачано")};
    if (drive_.pendingUpload >= 1)
        parts << QString::number(drive_.pendingUpload) + QStringLiteral(" ещё загружаются — их не трогаем");
    return parts.join(QStringLiteral(" · "));
}

void DriveCard::setExpanded(bool expanded) {
    // Nothing happens when the state is unchanged or when there is no chevron, which is the case
    // for a card without local files.
    if (expanded == expanded_ || !chevron_) return;
    expanded_ = expanded;
    chevron_->setAccessibleName(expanded ? QStringLiteral("Свернуть") : QStringLiteral("Развернуть"));
    // The chevron turns between 0° and 180° over 200 ms. The animation is owned by the card and
    // deletes itself when stopped.
    auto* turn = new QVariantAnimation(this);
    turn->setDuration(200);
    turn->setEasingCurve(QEasingCurve::InOutQuad);
    turn->setStartValue(expanded ? 0.0 : 180.0);
    turn->setEndValue(expanded ? 180.0 : 0.0);
    auto* chevron = static_cast<TurningSymbolButton*>(chevron_);
    connect(turn, &QVariantAnimation::valueChanged, chevron,
            [chevron](const QVariant& v) { chevron->setAngle(v.toReal()); });
    turn->start(QAbstractAnimation::DeleteWhenStopped);
    rebuildRows();
}

void DriveCard::rebuildRows() {
    auto* layout = static_cast<QVBoxLayout*>(rows_->layout());
    // Every old row widget and layout item is deleted before building, so expanding again never
    // doubles the rows.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // boxes_ is rebuilt with the rows; refresh relies on box i belonging to drive_.local[i].
    boxes_.clear();
    rows_->setVisible(expanded_);
    if (!expanded_) return;
    const QDateTime now = RelativeDates::now();
    // At most rowLimit files are listed, always the first ones in drive_.local.
    const int n = std::min<int>(drive_.local.size(), rowLimit);
    for (int i = 0; i < n; ++i) {
        const CloudFile& f = drive_.local[i];
        const QString name = QFileInfo(f.url).fileName();
        auto* rowWidget = new QWidget(rows_);
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(10);
        auto* box = new QCheckBox(rowWidget);
        box->setAccessibleName(name);
        // Each box starts from the model's selection, and ticking it updates the model. The
        // resulting selectionChanged reaches refresh, which blocks signals, so no echo follows.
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
            // keepFresh gets the row's build time and a function that turns any moment into the
            // relative text for the file's last use.
            keepFresh(date, now,
                      [used = *f.lastUsed](const QDateTime& at) { return Platform::relativeDateText(used, at); });
            row->addWidget(date);
        }
        QLabel* size = Look::label(formatBytes(f.size), 12.5, QFont::Normal, 1.0, rowWidget);
        size->setFont(Look::font(12.5, QFont::Normal, true));
        size->setFixedWidth(75);
        size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(size);
        layout->addWidget(rowWidget);
    }
}

void DriveCard::refresh() {
    // The signal blocker keeps setChecked from firing toggled, which would call setTicked again
    // for every box.
    for (int i = 0; i < boxes_.size(); ++i) {
        const QSignalBlocker block(boxes_[i]);
        boxes_[i]->setChecked(model_->selected().contains(drive_.local[i].url));
    }
}

CloudLocalTab::CloudLocalTab(CloudModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    stack_ = new QStackedLayout(this);
    // A state change forces a rebuild only when the results scene is showing, so new data reaches
    // the cards. From any other scene it only switches when the scene changes.
    connect(model_, &CloudModel::stateChanged, this, [this] { updateScene(scene_ == Scene::results); });
    // Progress updates reach the scanning scene only while one exists; updateScene nulls
    // scanningScene_ when it leaves that scene.
    connect(model_, &CloudModel::progressChanged, this, [this] {
        if (scanningScene_)
            scanningScene_->setProgress(QStringLiteral("Смотрю облака…"), model_->files(), model_->bytes());
    });
    connect(model_, &CloudModel::selectionChanged, this, [this] {
        for (DriveCard* c : cards_)
            c->refresh();
    });
    // Forced, because no scene exists yet.
    updateScene(true);
}

// Sums the size of every downloaded file across drives and counts them.
QString CloudLocalTab::subtitle() const {
    const QList<CloudFile> all = model_->allFiles();
    qint64 total = 0;
    for (const CloudFile& f : all)
        total += f.size;
    return QStringLiteral("Скачанные копии: ") + formatBytes(total) + QStringLiteral(" в ") +
           QString::number(all.size()) + QStringLiteral(" файлах от 1 МБ");
}

void CloudLocalTab::updateScene(bool force) {
    // Priority: a running scan first, then a finished eviction (freed is set), then the intro if
    // no scan has ever run, and otherwise the results.
    Scene next = Scene::results;
    if (model_->scanning())
        next = Scene::scanning;
    else if (model_->freed())
        next = Scene::done;
    else if (!model_->scannedOnce())
        next = Scene::intro;
    // An unchanged scene is kept unless forced; the force is what makes results rebuild with new
    // data.
    if (next == scene_ && current_ && !force) return;
    scene_ = next;
    // All pointers into the current scene are reset before building, because the old scene's
    // widgets are about to go.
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
    // The new scene is added and shown before the old one is removed, hidden and deleted later.
    QWidget* old = current_;
    current_ = widget;
    stack_->addWidget(widget);
    stack_->setCurrentWidget(widget);
    if (old) {
        stack_->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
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
    // offWhileBusy is given only again_; the "Не открывали месяц" button is not passed to it.
    offWhileBusy(model_, {again_});
    header_ = new SceneHeader(QStringLiteral("Облака на этом Mac"), subtitle(), {old_, again_}, results);
    column->addWidget(header_);

    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(12);
    // When Yandex info is present, its card comes first in the list, followed by one DriveCard per
    // drive.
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

    // The bar starts from the current selection's size, count and emptiness, then follows the
    // model for later changes.
    bar_ = new BottomBar(
        model_->selectedSize(), model_->selected().size(), model_->selected().isEmpty(),
        QStringLiteral("Убрать копии с Mac"), [this] { askToEvict(); }, results);
    bar_->follow(model_);
    column->addWidget(bar_);
    return results;
}

void CloudLocalTab::askToEvict() {
    // Returns while a confirmation is open or when the model reports it cannot move.
    if (confirm_ || !model_->canMove()) return;
    confirm_ = true;
    QMessageBox* box =
        plainMessageBox(this, QStringLiteral("Убрать копии с Mac?"),
                        QStringLiteral("Файлы останутся в облаке. Без интернета открыть их не получится, "
                                       "пока они снова не скачаются."));
    // The button label shows the selected size at the moment of asking. Here the evict button is
    // the default, so Return confirms.
    QPushButton* evict = box->addButton(QStringLiteral("Убрать · ") + formatBytes(model_->selectedSize()),
                                        QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box->setDefaultButton(evict);
    // confirm_ is cleared however the box closes, and eviction runs only when the evict button was
    // the one clicked; Esc or Cancel evict nothing.
    connect(box, &QMessageBox::finished, this, [this, box, evict] {
        confirm_ = false;
        if (box->clickedButton() == evict) confirmEvict();
    });
    confirmBox_ = box;
    box->open();
}

void CloudLocalTab::confirmEvict() {
    // The note comes straight from CloudModel::evict, built from the eviction errors.
    setNote(model_->evict());
}

void CloudLocalTab::setNote(const std::optional<QString>& note) {
    note_ = note;
    // The callback given to replaceAlert clears note_.
    replaceAlert(noteBox_, this, QStringLiteral("Облака"), note, [this] { note_.reset(); });
}

CloudView::CloudView(CloudModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 0);
    column->setSpacing(0);
    auto* track = new TabTrack(this);
    // The track is 300 pixels wide, and the two segments share it equally through their stretch of
    // 1.
    track->setFixedWidth(300);
    auto* segments = new QHBoxLayout(track);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* localSegment = new TabSegment(QStringLiteral("На этом Mac"), track);
    auto* yandexSegment = new TabSegment(QStringLiteral("Яндекс.Диск"), track);
    segments->addWidget(localSegment, 1);
    segments->addWidget(yandexSegment, 1);
    auto* group = new QButtonGroup(track);
    group->setExclusive(true);
    group->addButton(localSegment);
    group->addButton(yandexSegment);
    localSegment_ = localSegment;
    yandexSegment_ = yandexSegment;
    column->addWidget(track, 0, Qt::AlignHCenter);

    stack_ = new QStackedLayout;
    // The local tab is built at once; the Yandex tab waits until showTab first needs it.
    local_ = new CloudLocalTab(model_, this);
    stack_->addWidget(local_);
    column->addLayout(stack_, 1);

    connect(localSegment, &QAbstractButton::clicked, this, [this] { setTab(0); });
    connect(yandexSegment, &QAbstractButton::clicked, this, [this] { setTab(1); });
    // The last chosen tab is restored without writing it back.
    showTab(storedTab());
}

void CloudView::setTab(int tab) {
    // A click on the tab already showing does nothing. Only a real change is stored.
    if (tab == tab_) return;
    showTab(tab);
    storeTab(tab);
}

void CloudView::showTab(int tab) {
    tab_ = tab;
    // Any value other than 1 shows the local tab, so an unexpected stored value such as 7 falls
    // back to local.
    const bool yandex = tab == 1;
    {
        // The blockers keep the setChecked calls from emitting toggled while both segments are
        // set.
        const QSignalBlocker a(localSegment_), b(yandexSegment_);
        localSegment_->setChecked(!yandex);
        yandexSegment_->setChecked(yandex);
    }
    // The Yandex tab is created on its first showing and kept in the stack afterwards.
    if (yandex && !yandex_) {
        yandex_ = makeYandexTab(this);
        stack_->addWidget(yandex_);
    }
    stack_->setCurrentWidget(yandex ? yandex_ : static_cast<QWidget*>(local_));
}

int CloudView::storedTab() {
    // The key "cloudTab" falls back to 0 (the local tab) when it has never been stored.
    return QSettings().value(QStringLiteral("cloudTab"), 0).toInt();
}

void CloudView::storeTab(int tab) {
    QSettings().setValue(QStringLiteral("cloudTab"), tab);
}
