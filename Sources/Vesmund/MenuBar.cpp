#include "MenuBar.h"

#include "Design.h"
#include "Shared.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

MonitorModel::MonitorModel(QObject* parent) : QObject(parent) {}

AppWatcher::AppWatcher(QObject* parent) : QObject(parent) {}

void AppWatcher::start() {
    if (watching_) return;
    watching_ = true;
}

ServiceProvider::ServiceProvider(QObject* parent) : QObject(parent) {}

std::optional<QUrl> ServiceProvider::chooseApplication(const QList<QUrl>& items) {
    if (items.isEmpty()) return std::nullopt;
    for (const QUrl& url : items)
        if (!url.isLocalFile()) return std::nullopt;
    for (const QUrl& url : items) {
        QString path = url.toLocalFile();
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const QString name = path.section(QLatin1Char('/'), -1);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // A leading dot starts a hidden name, not an extension.
        if (dot > 0 && name.mid(dot + 1) == QLatin1String("app")) return url;
    }
    return std::nullopt;
}

std::optional<QString> ServiceProvider::uninstallApp(const QList<QUrl>& items) {
    const std::optional<QUrl> app = chooseApplication(items);
    if (!app) return noApplicationText();
    emit activateRequested();
    VesmundNotifier::postUninstallRequest(QVariant::fromValue(*app));
    return std::nullopt;
}

std::optional<QString> ServiceProvider::uninstallPaths(const QStringList& paths) {
    QList<QUrl> items;
    for (const QString& path : paths)
        items.append(QDir::isAbsolutePath(path) ? QUrl::fromLocalFile(path) : QUrl(path, QUrl::StrictMode));
    return uninstallApp(items);
}

MenuBarPanel::MenuBarPanel(MonitorModel* monitor, AppWatcher* watcher, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), monitor_(monitor), watcher_(watcher) {
    setObjectName(QStringLiteral("menuBarPanel"));
    setWindowTitle(QStringLiteral("Kalvoro"));
    setAttribute(Qt::WA_TranslucentBackground);
    Look::setTextColor(this, Qt::white);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(new SymbolView(QStringLiteral("sparkles"), 18));
    head->addWidget(Look::label(QStringLiteral("Kalvoro"), 15, QFont::Bold));
    head->addStretch(1);
    stack->addLayout(head);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* open = pillButton(QStringLiteral("Открыть Kalvoro"), true, this);
    auto* quit = pillButton(QStringLiteral("Выйти"), false, this);
    connect(open, &QPushButton::clicked, this, [this] {
        close();
        openWindow(QStringLiteral("main"));
    });
    connect(quit, &QPushButton::clicked, qApp, &QApplication::quit);
    buttons->addWidget(open);
    buttons->addWidget(quit);
    buttons->addStretch(1);
    stack->addLayout(buttons);
    setMinimumWidth(300);
}

void MenuBarPanel::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (watcher_) watcher_->start();
}

void MenuBarPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Look::white(0.14), 1));
    p.setBrush(QColor(36, 38, 48, 245));
    p.drawPath(Look::continuousRect(r, 12));
}
