/*
 * Drives the menu-bar popup: system readings shown as gauges and network rates, and a scrolling
 * list of blocks for applications the watcher reports as removed. MonitorModel samples its
 * SystemMonitor once on start and then every two seconds, emitting snapshotChanged, and the panel
 * redraws its gauges and labels from each snapshot in refresh. AppWatcher's removedChanged drives
 * refreshRemoved, which keeps one block per listed entry, keyed by the entry's id, and lays them
 * out in the watcher's order. Showing the panel starts whichever sources it was given; losing
 * activation or pressing Escape closes it. ServiceProvider picks the first local .app item from a
 * list of URLs and posts an uninstall request for it.
 */
#include "MenuBar.h"

#include "AppWatcher.h"
#include "Design.h"
#include "Shared.h"

#include "Common.h"
#include "Orphans.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QFileSystemWatcher>
#include <QMessageBox>
#include <QtConcurrent>

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QTimer>

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

MonitorModel::MonitorModel(QObject* parent) : MonitorModel(SystemMonitor(), parent) {}

MonitorModel::MonitorModel(SystemMonitor monitor, QObject* parent)
    : QObject(parent), monitor_(std::move(monitor)) {}

// A second call does nothing once the timer exists. The first sample is taken at once, so a
// snapshot is ready before the first two-second timeout.
void MonitorModel::start() {
    if (timer_) return;
    tick();
    timer_ = new QTimer(this);
    timer_->setInterval(2000);
    connect(timer_, &QTimer::timeout, this, &MonitorModel::tick);
    timer_->start();
}

void MonitorModel::tick() {
    snapshot_ = monitor_.sample();
    emit snapshotChanged();
}

// ---------------------------------------------------------------- Gauge2

Gauge2::Gauge2(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A non-finite value becomes 0, and the rest is clamped to [0, 1]. For example, 1.3 becomes 1.0.
void Gauge2::set(const QString& title, double value, const QString& caption, const QColor& color) {
    title_ = title;
    value_ = std::clamp(std::isfinite(value) ? value : 0.0, 0.0, 1.0);
    caption_ = caption;
    color_ = color;
    // Screen readers hear the title and the caption together, such as the gauge name followed by
    // its percentage.
    setAccessibleName(title + QLatin1String(": ") + caption);
    update();
}

QSize Gauge2::sizeHint() const {
    return {268, 30};
}

void Gauge2::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    p.setPen(Qt::white);
    p.setFont(Look::font(12));
    p.drawText(QRect(0, 0, w, 16), Qt::AlignLeft | Qt::AlignVCenter, title_);
    p.setPen(Look::white(0.6));
    p.setFont(Look::font(11.5));
    p.drawText(QRect(0, 0, w, 16), Qt::AlignRight | Qt::AlignVCenter, caption_);
    const QRectF track(0, 21, w, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(Look::white(0.15));
    p.drawRoundedRect(track, 2.5, 2.5);
    p.setBrush(color_);
    p.drawRoundedRect(QRectF(track.x(), track.y(), track.width() * value_, track.height()), 2.5, 2.5);
}

// ---------------------------------------------------------------- MenuBarPanel

QString MenuBarPanel::uptime(double seconds) {
    // Negative seconds count as 0. Under a day, hours and minutes are shown: 5000 s gives h=1 and
    // (5000-3600)/60=23. From a day on, days and hours are shown: 90000 s gives h=25, which is 1
    // day and 1 hour.
    const qint64 s = seconds > 0 ? qint64(seconds) : 0;
    const qint64 h = s / 3600;
    if (s < 86400) return QStringLiteral("%1 ч %2 мин").arg(h).arg((s - h * 3600) / 60);
    return QStringLiteral("%1 дн. %2 ч").arg(h / 24).arg(h % 24);
}

ServiceProvider::ServiceProvider(QObject* parent) : QObject(parent) {}

// An empty list, or a list with any non-local URL, gives none. Otherwise the result is the first
// item whose last name ends in "app" after a dot.
std::optional<QUrl> ServiceProvider::chooseApplication(const QList<QUrl>& items) {
    if (items.isEmpty()) return std::nullopt;
    for (const QUrl& url : items)
        if (!url.isLocalFile()) return std::nullopt;
    for (const QUrl& url : items) {
        QString path = url.toLocalFile();
        // Trailing slashes are stripped so "/Applications/Foo.app/" yields the name "Foo.app". A
        // bare "/" is kept as it is.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const QString name = path.section(QLatin1Char('/'), -1);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // A leading dot starts a hidden name, not an extension.
        if (dot > 0 && name.mid(dot + 1) == QLatin1String("app")) return url;
    }
    return std::nullopt;
}

// With no application found, the explanatory text is returned. Otherwise the window is asked to
// come forward before the uninstall request is posted, and none is returned.
std::optional<QString> ServiceProvider::uninstallApp(const QList<QUrl>& items) {
    const std::optional<QUrl> app = chooseApplication(items);
    if (!app) return noApplicationText();
    emit activateRequested();
    VesmundNotifier::postUninstallRequest(QVariant::fromValue(*app));
    return std::nullopt;
}

// Absolute paths become file URLs; anything else is parsed strictly as a URL. A relative path
// therefore gives a URL without the file scheme, which chooseApplication rejects together with the
// whole list.
std::optional<QString> ServiceProvider::uninstallPaths(const QStringList& paths) {
    QList<QUrl> items;
    for (const QString& path : paths)
        items.append(QDir::isAbsolutePath(path) ? QUrl::fromLocalFile(path) : QUrl(path, QUrl::StrictMode));
    return uninstallApp(items);
}

namespace {
// The width of the removed applications' scroll bar.
constexpr int kRemovedBar = 8;
} // namespace

MenuBarPanel::MenuBarPanel(MonitorModel* monitor, AppWatcher* watcher, QWidget* parent)
    // A frameless tool window that closes when it loses focus behaves as a popup does, yet unlike a
    // popup it is part of the accessibility tree, so screen readers reach its readings and buttons.
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), monitor_(monitor),
      watcher_(watcher) {
    setObjectName(QStringLiteral("menuBarPanel"));
    setWindowTitle(QStringLiteral("Kalvoro"));
    setAttribute(Qt::WA_TranslucentBackground);
    Look::setTextColor(this, Qt::white);
    // The removed applications' scroll bar sits in the right margin, so their blocks are as wide as
    // every other row.
    auto* outer = new QVBoxLayout(this);
    // The right margin is cut by the bar's width, and the inner stacks add it back. This gives 16
    // - 8 + 8 = 16 pixels for ordinary rows, while the scroll area reaches into those 8 pixels.
    outer->setContentsMargins(16, 16, 16 - kRemovedBar, 16);
    outer->setSpacing(10);
    auto* stack = new QVBoxLayout;
    stack->setContentsMargins(0, 0, kRemovedBar, 0);
    stack->setSpacing(10);
    outer->addLayout(stack);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(new SymbolView(QStringLiteral("sparkles"), 18));
    head->addWidget(Look::label(QStringLiteral("Kalvoro"), 15, QFont::Bold));
    head->addStretch(1);
    uptime_ = Look::label(QString(), 11, QFont::Normal, 0.6);
    head->addWidget(uptime_);
    stack->addLayout(head);

    // The gauges are stacked as processor, memory, disk, battery. refresh hides the battery gauge
    // when there is no battery reading.
    cpu_ = new Gauge2(this);
    memory_ = new Gauge2(this);
    disk_ = new Gauge2(this);
    battery_ = new Gauge2(this);
    for (Gauge2* g : {cpu_, memory_, disk_, battery_})
        stack->addWidget(g);

    auto* net = new QHBoxLayout;
    net->setSpacing(4);
    down_ = Look::label(QString(), 12, QFont::Normal, 0.85);
    up_ = Look::label(QString(), 12, QFont::Normal, 0.85);
    net->addWidget(new SymbolView(QStringLiteral("arrow.down"), 11));
    net->addWidget(down_);
    net->addSpacing(12);
    net->addWidget(new SymbolView(QStringLiteral("arrow.up"), 11));
    net->addWidget(up_);
    net->addStretch(1);
    stack->addLayout(net);

    // Many applications may go at once: their blocks scroll, so the panel and its buttons stay on
    // the screen.
    auto* removed = new QWidget;
    // The scroll area's height is fixed, and refreshRemoved sets it from the blocks' needed
    // height.
    removedList_ = new QVBoxLayout(removed);
    removedList_->setContentsMargins(0, 0, 0, 0);
    removedList_->setSpacing(8);
    removedArea_ = Look::transparentScrollArea(removed, this);
    removedArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    outer->addWidget(removedArea_);
    // A second stack below the scroll area holds the divider and the buttons, with the same
    // right-margin arrangement.
    stack = new QVBoxLayout;
    stack->setContentsMargins(0, 0, kRemovedBar, 0);
    stack->setSpacing(10);
    outer->addLayout(stack);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.14);"));
    stack->addWidget(divider);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* open = pillButton(QStringLiteral("Открыть Kalvoro"), true, this);
    auto* quit = pillButton(QStringLiteral("Выйти"), false, this);
    // The panel closes before the main window opens.
    connect(open, &QPushButton::clicked, this, [this] {
        close();
        openWindow(QStringLiteral("main"));
    });
    connect(quit, &QPushButton::clicked, qApp, &QApplication::quit);
    buttons->addWidget(open);
    buttons->addWidget(quit);
    buttons->addStretch(1);
    stack->addLayout(buttons);
    setFixedWidth(300);
    // A null monitor or watcher gets no connection. refresh then shows an empty snapshot, and
    // refreshRemoved shows no blocks.
    if (monitor_) connect(monitor_, &MonitorModel::snapshotChanged, this, &MenuBarPanel::refresh);
    if (watcher_) connect(watcher_, &AppWatcher::removedChanged, this, &MenuBarPanel::refreshRemoved);
    // The first fill runs before the panel is shown, so its size is known from the start.
    refreshRemoved();
    refresh();
}

// One framed block per removed application, in the watcher's order. A block stays while its entry
// is listed: with hundreds listed, building them all anew on each change held up the panel.
void MenuBarPanel::refreshRemoved() {
    // Without a watcher the list is empty, so every existing block is dropped below.
    const QList<AppWatcher::Removed> entries = watcher_ ? watcher_->removed() : QList<AppWatcher::Removed>();
    QSet<QUuid> listed;
    for (const AppWatcher::Removed& entry : entries)
        listed.insert(entry.id);
    // Out of the layout; put back below in the watcher's order.
    while (QLayoutItem* item = removedList_->takeAt(0))
        delete item;
    for (auto it = blocks_.begin(); it != blocks_.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        // A block's own button may be the caller: out of the panel now, deleted later.
        QFrame* gone = it.value();
        gone->hide();
        gone->setParent(nullptr);
        gone->deleteLater();
        // erase returns the next iterator, so the loop advances without incrementing on a removal.
        it = blocks_.erase(it);
    }
    for (const AppWatcher::Removed& entry : entries) {
        // value() returns null for an id with no block yet.
        QFrame* block = blocks_.value(entry.id);
        if (!block) {
            block = removedBlock(entry.id);
            blocks_.insert(entry.id, block);
        }
        // An entry comes back with what did not move, so its total may have changed.
        block->findChild<QLabel*>(QStringLiteral("removedText"))
            ->setText(QStringLiteral("«") + oneLine(entry.name) + QStringLiteral("» удалена, остатки ") +
                      formatBytes(entry.total()));
        // Blocks are added back in the watcher's current order, so a reordered list shows in the
        // new order.
        removedList_->addWidget(block);
    }
    // About three blocks show at once; the rest scroll.
    constexpr int mostShown = 240;
    // The area is hidden entirely when nothing is listed.
    removedArea_->setVisible(!entries.isEmpty());
    const QMargins margins = layout()->contentsMargins();
    // The width available to blocks. For example, with a panel width of 300, outer margins of 16
    // and 8, and the bar's 8 pixels, it is 300 - 16 - 8 - 8 = 268.
    const int across = width() - margins.left() - margins.right() - kRemovedBar;
    // Margins are zeroed before measuring, so the height is taken for the full `across` width
    // whatever right margin the previous call left.
    removedList_->setContentsMargins(0, 0, 0, 0);
    const int needed = removedList_->hasHeightForWidth() ? removedList_->heightForWidth(across)
                                                         : removedList_->sizeHint().height();
    // Without the scroll bar its place stays empty, as beside every other row.
    removedList_->setContentsMargins(0, 0, needed > mostShown ? 0 : kRemovedBar, 0);
    // The area's height is capped at 240 pixels. For example, 400 needed gives 240 with scrolling,
    // and 150 needed gives 150.
    removedArea_->setFixedHeight(std::min(needed, mostShown));
    // The panel is resized to its new contents once the area's height is set.
    adjustSize();
}

QFrame* MenuBarPanel::removedBlock(const QUuid& id) {
    // Blocks belong to the scroll area's content widget, the same widget that removedList_ lays
    // out.
    auto* block = new QFrame(removedArea_->widget());
    block->setObjectName(QStringLiteral("removedApp"));
    block->setStyleSheet(QStringLiteral("QFrame#removedApp { background: rgba(255,255,255,0.06);"
                                        " border: 1px solid rgba(255,255,255,0.14); border-radius: 8px; }"));
    auto* column = new QVBoxLayout(block);
    // Both buttons fit across the panel with the frame around them.
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    QLabel* text = Look::label(QString(), 12);
    text->setObjectName(QStringLiteral("removedText"));
    text->setWordWrap(true);
    column->addWidget(text);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    QPushButton* clean = pillButton(QStringLiteral("Убрать остатки"), true, block);
    QPushButton* dismiss = pillButton(QStringLiteral("Не надо"), false, block);
    for (QPushButton* b : {clean, dismiss})
        b->setFont(Look::font(11.5));
    // The entry is looked up by id when a button is clicked, so the action uses its current
    // contents, and does nothing if the entry is no longer listed.
    const auto find = [this, id]() -> std::optional<AppWatcher::Removed> {
        for (const AppWatcher::Removed& r : watcher_->removed())
            if (r.id == id) return r;
        return std::nullopt;
    };
    connect(clean, &QPushButton::clicked, this, [this, find] {
        const auto r = find();
        if (!r) return;
        // The confirmation comes up as its own window; the popup would only stand in its way.
        close();
        watcher_->clean(*r);
    });
    connect(dismiss, &QPushButton::clicked, this, [this, find] {
        // Dismissing does nothing when the entry has already gone.
        if (const auto r = find()) watcher_->dismiss(*r);
    });
    row->addWidget(clean);
    row->addWidget(dismiss);
    row->addStretch(1);
    column->addLayout(row);
    return block;
}

void MenuBarPanel::refresh() {
    // Without a monitor, a default snapshot is shown.
    const SystemMonitor::Snapshot s = monitor_ ? monitor_->snapshot() : SystemMonitor::Snapshot{};
    uptime_->setText(QStringLiteral("работает ") + uptime(s.uptime));
    // A total below 1 gives a share of 0, so nothing is divided by zero.
    const auto share = [](qint64 part, qint64 total) {
        return total < 1 ? 0.0 : double(part) / double(total);
    };
    // What could not be read this time is said to be unknown, never shown as a measured 0.
    const QString unknown = QStringLiteral("нет данных");
    // `unread` is a bit mask. A reading counts as read when its bit is clear.
    const auto read = [&s](SystemMonitor::Reading r) { return !(s.unread & r); };
    const bool cpuRead = read(SystemMonitor::cpuReading), memoryRead = read(SystemMonitor::memoryReading),
               diskRead = read(SystemMonitor::diskReading);
    // The percentage is truncated: 0.456 shows as 45%.
    cpu_->set(QStringLiteral("Процессор"), cpuRead ? s.cpu : 0.0,
              cpuRead ? QString::number(int(s.cpu * 100)) + QLatin1Char('%') : unknown, QColor(255, 159, 10));
    memory_->set(QStringLiteral("Память"), memoryRead ? share(s.memoryUsed, s.memoryTotal) : 0.0,
                 memoryRead ? formatBytes(s.memoryUsed) + QStringLiteral(" из ") + formatBytes(s.memoryTotal)
                            : unknown,
                 QColor(191, 90, 242));
    // The disk gauge shows the used share. For example, 100 free of 400 gives 1 - 0.25 = 0.75.
    disk_->set(QStringLiteral("Диск"), !diskRead || s.diskTotal < 1 ? 0.0 : 1.0 - share(s.diskFree, s.diskTotal),
               diskRead ? QStringLiteral("свободно ") + formatBytes(s.diskFree) : unknown, QColor(10, 132, 255));
    battery_->setVisible(s.battery.has_value());
    // The battery level is a percentage scaled to the gauge, so 57 fills 0.57 of the track. Levels
    // below 20 get the other colour.
    if (s.battery)
        battery_->set(s.charging ? QStringLiteral("Батарея, заряжается") : QStringLiteral("Батарея"),
                      *s.battery / 100.0, QString::number(*s.battery) + QLatin1Char('%'),
                      *s.battery < 20 ? QColor(255, 69, 58) : QColor(48, 209, 88));
    // The rate is "unknown" when the network was not read. A negative rate shows as 0.
    const auto rate = [&](double perSecond) {
        if (!read(SystemMonitor::networkReading)) return unknown;
        return formatBytes(perSecond > 0 ? qint64(perSecond) : 0) + QStringLiteral("/с");
    };
    down_->setText(rate(s.down));
    up_->setText(rate(s.up));
    down_->setAccessibleName(QStringLiteral("Загрузка ") + down_->text());
    up_->setAccessibleName(QStringLiteral("Отдача ") + up_->text());
    adjustSize();
}

// A panel that runs past the bottom of the available area moves up by the overrun, but never above
// the area's top. For example, a bottom at 900 with the area ending at 875 moves it up by 25.
void MenuBarPanel::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (!isVisible() || !screen()) return;
    const QRect area = screen()->availableGeometry();
    const int over = frameGeometry().bottom() - area.bottom();
    if (over > 0) move(x(), std::max(area.top(), y() - over));
}

// Sampling starts only when the panel is first shown. Raising and activating it lets changeEvent
// notice the later loss of focus.
void MenuBarPanel::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (monitor_) monitor_->start();
    if (watcher_) watcher_->start();
    raise();
    activateWindow();
}

void MenuBarPanel::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Losing activation while shown closes the panel, as a popup would close.
    if (e->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) close();
}

// Escape closes the panel; every other key goes to the base class.
void MenuBarPanel::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

void MenuBarPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel border on pixel centres, so the antialiased outline
    // stays sharp and inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Look::white(0.14), 1));
    p.setBrush(QColor(36, 38, 48, 245));
    p.drawPath(Look::continuousRect(r, 12));
}
