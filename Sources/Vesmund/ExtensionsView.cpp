/*
 * Lists installed extensions grouped by kind, moves one to the Trash after a confirmation, and
 * opens a browser's own extensions page. ExtensionsModel loads the list in the background on the
 * view's first showing, together with the browsers whose data could not be read. Each changed
 * signal makes ExtensionsView::rebuild throw away and rebuild the whole list. Removal runs through
 * askToRemove, confirmRemove and the model's remove, and its failure text shares one alert with
 * the notice that a browser did not start.
 */
#include "ExtensionsView.h"

#include "Browsers.h"
#include "Bundles.h"
#include "Checklist.h"
#include "Common.h"
#include "Places.h"
#include "Shared.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <algorithm>

// ================================================================ model

ExtensionsModel::ExtensionsModel(QObject* parent)
    : QObject(parent), lister_(&Extensions::list),
      lookup_([](const QString& bundleID) { return installedAppURLs(bundleID); }) {}

void ExtensionsModel::load() {
    // The inventory may wait a minute per registry query: one load at a time.
    if (loading_) return;
    // loading_ stays true until the completion lambda, which also sets loaded_, so showEvent
    // cannot start a second load.
    loading_ = true;
    const QString home = homePath();
    // The lister and home are captured by value, so the pool thread reads nothing from the model.
    whenFinished<QList<ExtensionItem>>(QtConcurrent::run([lister = lister_, home] { return lister(home); }),
                                       this, [this, home](QList<ExtensionItem> items) {
                                           items_ = std::move(items);
                                           locked_ = Extensions::lockedBrowsers(home);
                                           loaded_ = true;
                                           loading_ = false;
                                           emit changed();
                                       });
}

std::optional<QString> ExtensionsModel::remove(const ExtensionItem& item) {
    // The path is paired with the identity recorded when the list was built, and both go to
    // Trash::move.
    SafeDelete::SeenItems seen;
    SafeDelete::see(seen, item.path, item.identity);
    const Trash::Result result = Trash::move({item.path}, SafetyOperation::extensions, {}, seen);
    // Any error leaves items_ unchanged and returns one line per failed item.
    if (!result.errors.isEmpty()) return oneLinePerItem(result.errors);
    const QString id = item.id();
    // Every entry with the same id is removed, so duplicate listings of one extension vanish
    // together.
    items_.removeIf([&id](const ExtensionItem& i) { return i.id() == id; });
    emit changed();
    return std::nullopt;
}

void ExtensionsModel::manage(const QString& name) {
    // opening_ holds the browsers whose launch is under way; a repeated click meanwhile is
    // ignored.
    if (opening_.contains(name)) return;
    opening_.insert(name);
    // Not installed: nothing to tell (the button then does nothing). Installed but not started: told.
    whenFinished<bool>(QtConcurrent::run([name, lookup = lookup_] {
                           bool installed = false;
                           // failed is true only when the browser was found installed and manage
                           // still returned false.
                           return !ExtensionsSection::manage(name, lookup, &installed) && installed;
                       }),
                       this, [this, name](bool failed) {
                           opening_.remove(name);
                           if (failed) emit browserDidNotStart(name);
                       });
}

// ================================================================ browsers

namespace ExtensionsSection {

namespace {
// The browsers' own extensions pages; Safari has none and is simply opened.
struct Page {
    const char* name;
    const char* address;
};
constexpr Page kPages[] = {
    {"Chrome", "chrome://extensions"},
    {"Яндекс Браузер", "browser://tune"},
    {"Edge", "edge://extensions"},
    {"Brave", "brave://extensions"},
};
} // namespace

std::optional<QString> browserID(const QString& name) {
    // Safari is matched by name alone; any other name must belong to a Chromium-engine browser in
    // Browsers::all, else there is no id.
    if (name == QLatin1String("Safari")) return QStringLiteral("com.apple.Safari");
    for (const Browser& b : Browsers::all())
        if (b.engine == Browser::Engine::chromium && b.name == name) return b.bundleID;
    return std::nullopt;
}

std::optional<QString> extensionPage(const QString& name) {
    // Linear scan of kPages; Safari and unknown names get none.
    for (const Page& p : kPages)
        if (name == QString::fromUtf8(p.name)) return QString::fromUtf8(p.address);
    return std::nullopt;
}

QString manageTitle(const QString& name) {
    return name == QLatin1String("Safari") ? QStringLiteral("Настроить в Safari")
                                           : QStringLiteral("Настроить в браузере");
}

// Returns whether a launch happened. *installed, when given, turns true as soon as an app for the
// bundle id is found, so false with installed true means the launch itself failed.
bool manage(const QString& name, const ExtensionsModel::AppLookup& lookup, bool* installed) {
    if (installed) *installed = false;
    const auto id = browserID(name);
    if (!id) return false;
    // An empty lookup function falls back to installedAppURLs; only the first app found is
    // launched.
    const QStringList apps = lookup ? lookup(*id) : installedAppURLs(*id);
    if (apps.isEmpty()) return false;
    if (installed) *installed = true;
    // The page goes to the browser as one argument of its own.
    const auto page = extensionPage(name);
    // The page is passed only if it parses as a strict URL; otherwise, and always for Safari, the
    // app is launched without arguments.
    if (page && QUrl(*page, QUrl::StrictMode).isValid()) return launchApplication(apps.first(), {*page});
    return launchApplication(apps.first());
}

QStringList kinds(const QList<ExtensionItem>& items) {
    // seen removes repeated kinds before the sort, so each kind appears once.
    QSet<QString> seen;
    QStringList out;
    for (const ExtensionItem& i : items)
        if (!seen.contains(i.kind)) {
            seen.insert(i.kind);
            out << i.kind;
        }
    std::sort(out.begin(), out.end()); // code-unit order: Latin before Cyrillic
    return out;
}

} // namespace ExtensionsSection

// ================================================================ row

namespace {

// The puzzle tile at the start of a row.
class PuzzleTile : public QWidget {
  public:
    // A fixed 32 by 32 square, so every row's text column starts at the same x.
    explicit PuzzleTile(QWidget* parent) : QWidget(parent) { setFixedSize(32, 32); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A rounded square at 12% white with the symbol inset by 7 pixels on each side: 7 + 18 + 7
        // = 32.
        p.fillPath(Look::continuousRect(QRectF(rect()), 8), Look::white(0.12));
        Symbols::paint(p, QRectF(7, 7, 18, 18), QStringLiteral("puzzlepiece.extension.fill"), Qt::white);
    }
};

} // namespace

ExtensionRow::ExtensionRow(const ExtensionItem& item, std::function<void()> remove, QWidget* parent)
    : QWidget(parent), item_(item) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 7, 14, 7);
    row->setSpacing(12);
    row->addWidget(new PuzzleTile(this), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* name = new ElidedLabel(item.name, this);
    name->setFont(Look::font(13, QFont::Medium));
    Look::setTextColor(name, Qt::white);
    // A known version wins over the path; detailText returns this same string.
    detail_ = item.version ? QStringLiteral("Версия ") + *item.version : displayPath(item.path);
    auto* detail = new ElidedLabel(detail_, this);
    detail->setFont(Look::font(11));
    Look::setTextColor(detail, Look::white(0.55));
    texts->addWidget(name);
    texts->addWidget(detail);
    row->addLayout(texts, 1);

    auto* reveal = new QToolButton(this);
    reveal->setIcon(Symbols::icon(QStringLiteral("magnifyingglass"), Look::white(0.6)));
    reveal->setIconSize(QSize(15, 15));
    reveal->setAutoRaise(true);
    reveal->setCursor(Qt::PointingHandCursor);
    reveal->setAccessibleName(QStringLiteral("Показать в Finder"));
    reveal->setToolTip(reveal->accessibleName());
    reveal->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // The path is copied into the lambda rather than read from item_ when clicked.
    connect(reveal, &QAbstractButton::clicked, this, [this, path = item.path] { revealInFileManager({path}, this); });
    row->addWidget(reveal, 0, Qt::AlignVCenter);

    // Three cases: removable items get a remove button, items neither removable nor
    // browser-managed get a lock, and browser-managed ones get neither, their group header
    // carrying the manage button.
    if (item.removable) {
        remove_ = pillButton(QStringLiteral("Удалить"), false, this);
        // The callback is moved into the lambda and may be empty, hence the check.
        connect(remove_, &QPushButton::clicked, this, [remove = std::move(remove)] {
            if (remove) remove();
        });
        row->addWidget(remove_, 0, Qt::AlignVCenter);
    } else if (!item.managedBy) {
        const QString help =
            QStringLiteral("Общий для всех пользователей: удаляется с паролем администратора");
        auto* lock = new SymbolView(QStringLiteral("lock.fill"), 11, Look::white(0.5), this);
        lock->setToolTip(help);
        lock->setAccessibleName(help);
        lock_ = lock;
        row->addWidget(lock, 0, Qt::AlignVCenter);
    }
}

QString ExtensionRow::detailText() const {
    return detail_;
}

// ================================================================ screen

ExtensionsView::ExtensionsView(ExtensionsModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->setSpacing(28);

    column_ = new QVBoxLayout;
    column_->setSpacing(16);
    column_->addWidget(new SceneHeader(QStringLiteral("Расширения"),
                                       QStringLiteral("Всё, что встраивается в macOS и браузеры. Лишние "
                                                      "расширения тормозят браузер и видят ваши страницы."),
                                       {}, this));
    auto* bodyHolder = new QWidget(this);
    body_ = new QStackedLayout(bodyHolder);
    busy_ = new QWidget(bodyHolder);
    auto* busyLayout = new QVBoxLayout(busy_);
    busyLayout->addWidget(new BusyIndicator(28, busy_), 0, Qt::AlignCenter);
    scroll_ = Look::transparentScrollArea(new QWidget);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->addWidget(busy_);
    body_->addWidget(scroll_);
    column_->addWidget(bodyHolder, 1);
    outer->addLayout(column_, 1);

    auto* side = new QVBoxLayout;
    side->setContentsMargins(0, 40, 0, 0);
    auto* art = new ArtImage(QStringLiteral("mascot-extensions"), true, this);
    art->setFixedSize(220, 220);
    side->addWidget(art);
    side->addStretch(1);
    outer->addLayout(side);

    connect(model_, &ExtensionsModel::changed, this, &ExtensionsView::rebuild);
    connect(model_, &ExtensionsModel::browserDidNotStart, this, [this](const QString& name) {
        note_ = QStringLiteral("Браузер «") + name + QStringLiteral("» не запустился.");
        replaceFailureAlert(noteBox_, this, note_, [this] { note_.reset(); });
    });
    rebuild();
}

void ExtensionsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The list loads on first showing, not at construction; load ignores calls while one is
    // running.
    if (!model_->loaded()) model_->load();
}

bool ExtensionsView::showsList() const {
    // True once rebuild has switched from the busy indicator to the scroll area.
    return body_->currentWidget() == scroll_;
}

QStringList ExtensionsView::groupTitles() const {
    return groupTitles_;
}
QList<QPushButton*> ExtensionsView::manageButtons() const {
    return manage_;
}
QList<ExtensionRow*> ExtensionsView::rows() const {
    return rows_;
}

void ExtensionsView::rebuild() {
    // The banner names the browsers whose data is closed.
    delete banner_;
    // The old banner is deleted on every rebuild and made again only while some browser is still
    // locked, so it never doubles.
    banner_ = nullptr;
    if (!model_->locked().isEmpty()) {
        banner_ =
            new AccessBanner(QStringLiteral("Расширения ") + model_->locked().join(QStringLiteral(", ")) +
                                 QStringLiteral(" скрыты: macOS не пускает Kalvoro к данным браузера без "
                                                "«Полного доступа к диску»."),
                             this);
        // Index 1 places the banner right under the header, which is column_'s first item.
        column_->insertWidget(1, banner_);
    }
    // These lists mirror the widgets about to be built; while loading they stay empty.
    groupTitles_.clear();
    manage_.clear();
    rows_.clear();
    if (!model_->loaded()) {
        body_->setCurrentWidget(busy_);
        return;
    }
    list_ = new QWidget;
    auto* groups = new QVBoxLayout(list_);
    groups->setContentsMargins(0, 0, 0, 0);
    groups->setSpacing(18);
    const QList<ExtensionItem>& items = model_->items();
    // One group per kind, in the order kinds returns; items keep their model order inside a group.
    for (const QString& kind : ExtensionsSection::kinds(items)) {
        QList<ExtensionItem> ofKind;
        for (const ExtensionItem& i : items)
            if (i.kind == kind) ofKind << i;
        auto* group = new QVBoxLayout;
        group->setSpacing(8);
        auto* header = new QHBoxLayout;
        // Kind and count, so three items of kind K give the title K · 3.
        const QString title = kind + QStringLiteral(" · ") + QString::number(ofKind.size());
        groupTitles_ << title;
        header->addWidget(Look::label(title, 13, QFont::DemiBold, 0.85, list_));
        header->addStretch(1);
        // The manage button follows the first item's managedBy; ofKind always has an item here,
        // since each kind came from items.
        if (const auto by = ofKind.first().managedBy) {
            QPushButton* manage = pillButton(ExtensionsSection::manageTitle(*by), false, list_);
            connect(manage, &QPushButton::clicked, this, [this, name = *by] { model_->manage(name); });
            header->addWidget(manage);
            manage_ << manage;
        }
        group->addLayout(header);
        auto* rowsHolder = new QWidget;
        auto* rowsLayout = new QVBoxLayout(rowsHolder);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(0);
        for (const ExtensionItem& i : ofKind) {
            auto* row = new ExtensionRow(
                i, [this, i] { askToRemove(i); }, rowsHolder);
            rowsLayout->addWidget(row);
            rows_ << row;
        }
        group->addWidget(glassCard(rowsHolder, 18));
        groups->addLayout(group);
    }
    groups->addStretch(1);
    list_->setAutoFillBackground(false);
    // takeWidget releases the previous list from the scroll area and deleteLater destroys it once
    // control returns to the event loop.
    QWidget* old = scroll_->takeWidget();
    scroll_->setWidget(list_);
    scroll_->setWidgetResizable(true);
    list_->setAutoFillBackground(false);
    if (old) old->deleteLater();
    body_->setCurrentWidget(scroll_);
}

void ExtensionsView::askToRemove(const ExtensionItem& item) {
    // One confirmation at a time: while confirmBox_ still points to a box, further requests are
    // ignored.
    if (confirmBox_) return;
    // The item is copied into pending_, since the row that asked may be rebuilt while the box is
    // open.
    pending_ = item;
    QMessageBox* box =
        plainMessageBox(this, QStringLiteral("Переместить «") + item.name + QStringLiteral("» в Корзину?"),
                        QStringLiteral("Его можно будет вернуть из Корзины."));
    QPushButton* move = box->addButton(QStringLiteral("Переместить"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    // The plug-in can come back from the Trash: Return moves it, as in every move to the Trash.
    box->setDefaultButton(move);
    box->setEscapeButton(cancel);
    // Order matters: confirmRemove reads pending_, so it runs before the reset; Cancel or Escape
    // only clear it.
    connect(box, &QMessageBox::finished, this, [this, box, move] {
        if (box->clickedButton() == move) confirmRemove();
        pending_.reset();
    });
    confirmBox_ = box;
    box->open();
}

void ExtensionsView::confirmRemove() {
    // Nothing pending, nothing to remove.
    if (!pending_) return;
    const ExtensionItem item = *pending_;
    // note_ becomes the failure text or none, and replaceFailureAlert gets it with a callback that
    // clears it.
    note_ = model_->remove(item);
    replaceFailureAlert(noteBox_, this, note_, [this] { note_.reset(); });
}
