/*
 * Builds the health screen: a model runs a health check in the background, and views draw its
 * report. HealthModel::refresh marks the model as loading, emits changed, runs the check off the
 * GUI thread, then stores the report and emits changed again. HealthView listens to changed and
 * shows either the scanning scene (index 0 of its stack) or a scrollable report page. The page
 * holds a score ring, checks grouped into cards of CheckRow, and the heavy processes with quit
 * buttons. A quit button opens a confirm box that leads to HealthModel::quit, which reruns the
 * check shortly after. recheck_, groupTitles_ and quitButtons_ are reset each time a page is
 * built.
 */
#include "HealthView.h"

#include "ActionLog.h"
#include "Bundles.h"
#include "Checklist.h"
#include "Design.h"
#include "RelativeDate.h"
#include "ResultList.h"
#include "Shared.h"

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

// Shared by ScoreRing::color and CheckRow::color, so a score band and a check status of the same
// severity get the same colour.
const QColor kGood(143, 245, 216);
const QColor kCaution(255, 210, 122);
const QColor kAlarm(255, 154, 138);

// A translucent rounded card for the check groups.
class GroupCard : public QWidget {
  public:
    GroupCard() = default;

  protected:
    // The rect is inset by half a pixel so the 1-pixel antialiased border is drawn along pixel
    // centres instead of being cut at the widget edge.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(Look::white(0.10), 1));
        p.setBrush(Look::white(0.06));
        p.drawPath(Look::continuousRect(r, 18));
    }
};

// Thin line placed between rows inside a GroupCard; buildReport adds one only between neighbouring
// rows, never after the last.
QFrame* healthDivider() {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.08);"));
    return line;
}

} // namespace

// check_ defaults to MacHealth::check; refresh runs whatever callable is held here.
HealthModel::HealthModel(QObject* parent) : QObject(parent), check_(&MacHealth::check) {}

// loading_ is set and announced before the work starts, so the view disables its recheck button at
// once. The old report_ stays until the new one arrives, so a recheck keeps the previous page on
// screen. check_ is copied into the lambda so the worker thread reads no member of the model.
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

// Nothing happens if MacHealth::quit reports failure. On success the check runs again after 1500
// ms, giving the process time to exit before the heavy list is read again.
void HealthModel::quit(const HeavyProcess& entry) {
    if (!MacHealth::quit(entry)) return;
    QTimer::singleShot(1500, this, [this] { refresh(); });
}

// The score is clamped to 0..100 here, so paintEvent and the accessible name never see other
// values; for example, 130 is shown as 100.
ScoreRing::ScoreRing(int score, QWidget* parent) : QWidget(parent), score_(std::clamp(score, 0, 100)) {
    setFixedSize(140, 140);
    setAccessibleName(QString::number(score_) + QStringLiteral(" из 100"));
}

// Bands: 85..100 good, 65..84 caution, below 65 alarm; for example, 84 gives the caution colour.
QColor ScoreRing::color(int score) {
    if (score >= 85) return kGood;
    if (score >= 65) return kCaution;
    return kAlarm;
}

void ScoreRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(6, 6, -6, -6);
    p.setPen(QPen(Look::white(0.15), 12));
    p.drawEllipse(ring);
    // A score of 0 draws only the grey track.
    if (score_ > 0) {
        QPen arc(color(score_), 12);
        arc.setCapStyle(Qt::RoundCap);
        p.setPen(arc);
        // Qt angles are in sixteenths of a degree and start at 3 o'clock. Starting at 90*16 begins
        // at 12 o'clock, and the negative span runs clockwise. A score of 75 gives -int(5760*0.75)
        // = -4320, a 270-degree arc.
        p.drawArc(ring, 90 * 16, -int(360 * 16 * score_ / 100.0));
    }
    p.setPen(Qt::white);
    p.setFont(Look::font(40, QFont::Bold, true));
    // The number fills the band y 30..86 and the caption the band 86..106 of the fixed
    // 140-pixel-high widget.
    const QRectF figure(0, 30, width(), 56);
    p.drawText(figure, Qt::AlignCenter, QString::number(score_));
    p.setPen(Look::white(0.7));
    p.setFont(Look::font(12));
    p.drawText(QRectF(0, 86, width(), 20), Qt::AlignCenter, QStringLiteral("из 100"));
}

// The trailing return covers a status value outside the four listed cases.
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

// The returned strings are symbol names handed to SymbolView in the CheckRow constructor; an
// unlisted status gives an empty name.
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

// Maps a settings URL to advice text by substring, tested in the order written. A URL containing
// both "Battery" and "Storage" gets the battery text, and a URL matching none gets the fallback
// sentence.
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
    if (!check.advice.isEmpty()) {
        auto* advice = Look::label(check.advice, 12, QFont::Normal, 0.7);
        advice->setWordWrap(true);
        column->addWidget(advice);
    }
    row->addLayout(column, 1);
    const bool problem =
        check.status == HealthCheck::Status::warn || check.status == HealthCheck::Status::bad;
    // The settings button appears only for warn or bad checks whose URL parses in strict mode and
    // has a scheme; ok and info rows never get one. Clicking it shows the settingsAdvice text in a
    // message box; the URL itself is never opened.
    if (problem && check.settingsURL && QUrl(*check.settingsURL, QUrl::StrictMode).isValid() &&
        !QUrl(*check.settingsURL).scheme().isEmpty()) {
        auto* settings = pillButton(QStringLiteral("Настройки"));
        // url and title are copied so the click handler keeps its own strings, independent of the
        // check passed in.
        const QString url = *check.settingsURL;
        const QString title = check.title;
        connect(settings, &QPushButton::clicked, this,
                [this, url, title] { plainMessageBox(this, title, settingsAdvice(url))->open(); });
        row->addWidget(settings, 0, Qt::AlignVCenter);
    }
    setAccessibleName(check.title);
}

// Index 0 of the stack is the scanning scene that render shows while there is no report; report
// pages are added after it. render runs once here so a report already held by the model appears at
// once.
HealthView::HealthView(HealthModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setAccessibleName(QStringLiteral("Здоровье Mac"));
    stack_ = new QStackedLayout(this);
    stack_->addWidget(new ScanningScene(Pane::health, QStringLiteral("Осматриваю Mac…"), 0, 0, {}, false));
    connect(model_, &HealthModel::changed, this, &HealthView::render);
    render();
}

// Only a non-spontaneous show starts the first check, and only when there is no report and none is
// loading, so showing the view again does not rerun it.
void HealthView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous() && !model_->report() && !model_->loading()) model_->refresh();
}

// Groups checks by their group string, keeping groups in order of first appearance and checks in
// input order. Checks in groups A, B, A give [(A, [1st, 3rd]), (B, [2nd])]. Each check does a
// linear search over the groups found so far.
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

// A process can be quit only when it has an app path, belongs to the user, is not this
// application's own bundle, and has a path that does not start with /System/. An empty
// ownBundlePath skips the self test.
bool HealthView::canQuit(const HeavyProcess& entry) {
    if (!entry.appPath || !entry.ownedByUser) return false;
    const QString own = ownBundlePath();
    if (!own.isEmpty() && *entry.appPath == own) return false;
    return !entry.appPath->startsWith(QLatin1String("/System/"));
}

// Returns the button that buildReport registered for pid on the current page, or the map's default
// value when that process had none.
QPushButton* HealthView::quitButton(qint32 pid) const {
    return quitButtons_.value(pid);
}

// While confirm_ is set, another request is ignored, so only one confirm box is open at a time.
// pendingQuit_ holds the entry until the box finishes by any button. Cancel is both the default
// and the escape button, so Enter or Escape dismisses without quitting.
void HealthView::askToQuit(const HeavyProcess& entry) {
    if (confirm_) return;
    pendingQuit_ = entry;
    QMessageBox* box =
        plainMessageBox(this, QStringLiteral("Завершить «") + entry.name + QStringLiteral("»?"),
                        QStringLiteral("Программа закроется так же, как из Dock. Если есть "
                                       "несохранённые изменения, она сама спросит, что с ними делать."));
    QPushButton* go = box->addButton(QStringLiteral("Завершить"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(go, &QPushButton::clicked, this, [this, entry] { model_->quit(entry); });
    connect(box, &QMessageBox::finished, this, [this] { pendingQuit_.reset(); });
    confirm_ = box;
    box->open();
}

void HealthView::render() {
    if (!model_->report()) {
        stack_->setCurrentIndex(0);
        return;
    }
    // The page is rebuilt only when the report differs from the one shown, so a changed signal
    // that only flips loading keeps the same page. The old page is taken out of the stack and
    // freed through deleteLater.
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
    // recheck_ belongs to the current page, set in buildReport, and here mirrors loading: it shows
    // a progress label and is disabled while a check runs.
    recheck_->setText(model_->loading() ? QStringLiteral("Проверяю…") : QStringLiteral("Проверить ещё раз"));
    recheck_->setAccessibleName(recheck_->text());
    recheck_->setEnabled(!model_->loading());
}

// Builds a whole page from scratch and returns it inside a transparent scroll area. It also
// repoints recheck_, groupTitles_ and quitButtons_ at this page's widgets, so the previous page's
// buttons are no longer tracked.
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
    // The note is capped at three lines plus 4 pixels, so long text cannot push the recheck button
    // further down.
    note->setMaximumHeight(note->fontMetrics().lineSpacing() * 3 + 4);
    texts->addWidget(note);
    recheck_ = pillButton(QStringLiteral("Проверить ещё раз"));
    connect(recheck_, &QPushButton::clicked, model_, &HealthModel::refresh);
    texts->addWidget(recheck_, 0, Qt::AlignLeft);
    header->addLayout(texts, 1);
    auto* art = new ArtImage(Panes::mascot(Pane::health), true);
    art->setFixedSize(190, 190);
    header->addWidget(art, 0, Qt::AlignVCenter);
    column->addLayout(header);

    groupTitles_.clear();
    // groupTitles_ records group names in display order, matching the cards built below.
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

    quitButtons_.clear();
    auto* heavyBlock = new QVBoxLayout;
    heavyBlock->setSpacing(8);
    heavyBlock->addWidget(Look::label(QStringLiteral("Сейчас нагружают Mac"), 13, QFont::DemiBold, 0.8));
    auto* heavyBody = new QWidget;
    auto* heavyRows = new QVBoxLayout(heavyBody);
    heavyRows->setContentsMargins(14, 8, 14, 8);
    heavyRows->setSpacing(6);
    // bundles is read with the same index as report.heavy, so bundlesOf must return one entry per
    // process. An empty entry, or a path that no longer exists, falls back to the gear symbol.
    const QStringList bundles = MacHealth::bundlesOf(report.heavy);
    for (qsizetype i = 0; i < report.heavy.size(); ++i) {
        const HeavyProcess& h = report.heavy[i];
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        const QString& bundle = bundles[i];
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
        // A name may be as long as a file name: shortened in the middle, whole in the tooltip, so the
        // load, memory and button stay in view.
        ElidedLabel* name = ItemRow::elided(h.name, 13);
        name->setToolTip(oneLine(h.name));
        names->addWidget(name);
        if (!h.ownedByUser)
            names->addWidget(Look::label(QStringLiteral("системный"), 10.5, QFont::Normal, 0.5));
        row->addLayout(names, 1);
        // CPU is truncated, not rounded, so 57.9 shows as "57% ЦП". The fixed widths of 70 and 80
        // keep the columns aligned from row to row.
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
            // h is captured by value, so the button keeps the process it was built for even after
            // the model's report is replaced.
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
    // The vertical scroll bar appears only when the content is taller than the viewport.
    auto* scroll = Look::transparentScrollArea(content);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return scroll;
}
