#include "Uninstaller.h"

#include "Checklist.h"
#include "Design.h"
#include "Platform/Plist.h"
#include "Platform/RelativeDate.h"
#include "Platform/SystemPaths.h"
#include "Shared.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMutex>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

// ================================================================ model

namespace {

QString appFileName(const QString& url) {
    return url.section(u'/', -1);
}

} // namespace

UninstallerModel::UninstallerModel(QObject* parent)
    : QObject(parent), poller_(new ProgressPoller(this)), list_(&AppUninstaller::listApps),
      leftoversOf_(&AppUninstaller::leftovers), copiesOf_(&AppUninstaller::otherCopies),
      move_([](const QStringList& urls) { return Trash::move(urls, SafetyOperation::uninstall); }),
      running_(&runningBundleIDs) {}

UninstallerModel::~UninstallerModel() {
    // A listing still running has no one left to report to.
    if (progress_) progress_->cancel();
}

void UninstallerModel::setScanning(bool scanning) {
    if (scanning == scanning_) return;
    scanning_ = scanning;
    emit scanningChanged();
}

void UninstallerModel::setSearch(const QString& search) {
    if (search == search_) return;
    search_ = search;
    emit searchChanged();
}

void UninstallerModel::setSortBySize(bool bySize) {
    if (bySize == sortBySize_) return;
    sortBySize_ = bySize;
    emit sortChanged();
}

void UninstallerModel::setLeftoverTicked(const QString& url, bool on) {
    if (on == selectedLeftovers_.contains(url)) return;
    if (on)
        selectedLeftovers_.insert(url);
    else
        selectedLeftovers_.remove(url);
    emit selectionChanged();
}

std::optional<InstalledApp> UninstallerModel::chosenApp() const {
    if (!chosen_) return std::nullopt;
    for (const InstalledApp& a : apps_)
        if (a.url == *chosen_) return a;
    return std::nullopt;
}

QList<InstalledApp> UninstallerModel::visibleApps() const {
    QList<InstalledApp> out;
    if (search_.isEmpty()) {
        out = apps_;
    } else {
        for (const InstalledApp& a : apps_)
            if (a.name.contains(search_, Qt::CaseInsensitive)) out << a;
    }
    if (sortBySize_)
        std::stable_sort(out.begin(), out.end(),
                         [](const InstalledApp& a, const InstalledApp& b) { return a.size > b.size; });
    return out;
}

qint64 UninstallerModel::totalToRemove() const {
    const auto app = chosenApp();
    qint64 total = app ? app->size : 0;
    for (const AppLeftover& l : leftovers_)
        if (selectedLeftovers_.contains(l.url)) total += l.size;
    return total;
}

void UninstallerModel::load() {
    files_ = 0;
    bytes_ = 0;
    emit progressChanged();
    setScanning(true);
    const QString home = Platform::homePath();
    startScan<QList<InstalledApp>>(
        this, progress_, poller_,
        [this](const ScanProgress& p) {
            files_ = p.files();
            bytes_ = p.bytes();
            emit progressChanged();
        },
        [list = list_, home](ScanProgress& p) { return list(home, p); },
        [this](QList<InstalledApp> result) {
            apps_ = std::move(result);
            const bool first = !loaded_;
            loaded_ = true;
            emit appsChanged();
            if (first) emit loadedChanged();
            setScanning(false);
            if (pendingURL_) {
                const QString url = *pendingURL_;
                pendingURL_.reset();
                choose(url);
            }
        });
}

void UninstallerModel::cancel() {
    stopScan(progress_, poller_);
    setScanning(false);
}

void UninstallerModel::choose(const std::optional<QString>& url) {
    chosen_ = url;
    leftovers_.clear();
    selectedLeftovers_.clear();
    otherCopies_.clear();
    movedLeftovers_ = 0;
    const int generation = ++leftoverGeneration_;
    emit chosenChanged();
    emit leftoversChanged();
    emit selectionChanged();
    const auto app = chosenApp();
    if (!app) return;
    QSet<QString> installed;
    for (const InstalledApp& a : apps_)
        installed.insert(a.bundleID);
    struct Found {
        QList<AppLeftover> leftovers;
        QStringList copies;
    };
    whenFinished<Found>(QtConcurrent::run([app = *app, installed, listed = apps_, home = Platform::homePath(),
                                           of = leftoversOf_, copies = copiesOf_] {
                            return Found{of(app, installed, home, listed), copies(app, listed)};
                        }),
                        this, [this, generation, url = app->url](Found found) {
                            // Only the latest choice's search counts.
                            if (generation != leftoverGeneration_ || chosen_ != url) return;
                            leftovers_ = std::move(found.leftovers);
                            otherCopies_ = std::move(found.copies);
                            for (const AppLeftover& l : leftovers_)
                                selectedLeftovers_.insert(l.url);
                            emit leftoversChanged();
                            emit selectionChanged();
                        });
}

void UninstallerModel::request(const QString& url) {
    setSearch(QString());
    if (loaded_) {
        choose(url);
        return;
    }
    pendingURL_ = url;
    load();
}

QString UninstallerModel::uninstall() {
    const auto app = chosenApp();
    if (!app) return {};
    const QString name = app->name;
    if (running_().contains(app->bundleID))
        return QStringLiteral("«") + name + QStringLiteral("» сейчас запущено. Закройте его и повторите.");

    QStringList items{app->url};
    for (const AppLeftover& l : leftovers_)
        if (selectedLeftovers_.contains(l.url)) items << l.url;
    const Trash::Result result = move_(items);
    VesmundNotifier::postDiskChanged();

    if (result.moved.contains(app->url)) {
        apps_.removeIf([&](const InstalledApp& a) { return a.url == app->url; });
        emit appsChanged();
        choose(std::nullopt);
        QString text = QStringLiteral("«") + name + QStringLiteral("» и ") +
                       QString::number(result.moved.size() - 1) +
                       QStringLiteral(" остатков перемещены в Корзину.");
        if (!result.errors.isEmpty())
            text += QStringLiteral("\n\nНе удалось:\n") + result.errors.mid(0, 5).join(u'\n');
        return text;
    }

    // What did move is gone from the list (offering it again would only fail), and is counted.
    const QSet<QString> moved(result.moved.begin(), result.moved.end());
    if (!moved.isEmpty()) {
        leftovers_.removeIf([&](const AppLeftover& l) { return moved.contains(l.url); });
        selectedLeftovers_.subtract(moved);
        movedLeftovers_ += int(moved.size());
        emit leftoversChanged();
        emit selectionChanged();
    }
    // The administrator hint only where the system refused for lack of rights; a refusal of the
    // guard or any other failure speaks for itself in the problem lines.
    const QString prefix = appFileName(app->url) + QStringLiteral(": ");
    bool permission = false;
    for (const QString& line : result.errors)
        if (line.startsWith(prefix)) {
            const QString reason = line.mid(prefix.size());
            permission = reason == qt_error_string(EACCES) || reason == qt_error_string(EPERM);
            break;
        }
    const QString head =
        permission
            ? QStringLiteral("Не удалось удалить «") + name +
                  QStringLiteral("». Возможно, оно установлено от администратора: перетащите его в Корзину "
                                 "из Finder.")
            : QStringLiteral("Не удалось удалить «") + name + QStringLiteral("».");
    QString text = head + QStringLiteral("\n\n") + result.errors.join(u'\n');
    // The application stayed, but what did go is said as the report says it when it goes too.
    if (!moved.isEmpty())
        text += (result.errors.isEmpty() ? QString() : QStringLiteral("\n\n")) + QString::number(moved.size()) +
                QStringLiteral(" остатков перемещены в Корзину.");
    return text;
}

// ================================================================ icons

namespace {

QMutex iconLock;

} // namespace

AppIcons& AppIcons::shared() {
    static AppIcons* icons = new AppIcons;
    return *icons;
}

QString AppIcons::iconFile(const QString& bundle) {
    const auto info = Platform::readPlist(bundle + QStringLiteral("/Contents/Info.plist"));
    if (!info) return {};
    const QVariant v = info->value(QStringLiteral("CFBundleIconFile"));
    if (v.typeId() != QMetaType::QString) return {};
    QString name = v.toString();
    if (name.isEmpty() || name.contains(u'/') || name == QLatin1String("..") || name == QLatin1String("."))
        return {};
    if (!name.endsWith(QLatin1String(".icns"))) name += QStringLiteral(".icns");
    return bundle + QStringLiteral("/Contents/Resources/") + name;
}

QImage AppIcons::read(const QString& file, int side) {
    // Only a regular file of sensible size: a pipe would block the reader, a huge file is no icon.
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > 32 * 1024 * 1024)
        return {};
    QImageReader reader(file, "icns");
    QImage best;
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count && i < 16; ++i) {
        if (i > 0 && !reader.jumpToImage(i)) break;
        const QImage image = reader.read();
        if (image.isNull()) continue;
        // The smallest picture at least `side` wide, else the largest there is.
        const int w = image.width();
        if (best.isNull() || (best.width() < side && w > best.width()) || (w >= side && w < best.width()))
            best = image;
    }
    if (best.isNull()) return {};
    return best.width() > side ? best.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                               : best;
}

std::optional<QImage> AppIcons::icon(const QString& bundle) {
    {
        QMutexLocker lock(&iconLock);
        if (const auto it = images_.constFind(bundle); it != images_.constEnd()) {
            if (it->isNull()) return std::nullopt;
            return *it;
        }
        if (loading_.contains(bundle)) return std::nullopt;
        loading_.insert(bundle);
    }
    whenFinished<QImage>(QtConcurrent::run([bundle] {
                             const QString file = iconFile(bundle);
                             return file.isEmpty() ? QImage() : read(file, 128);
                         }),
                         this, [this, bundle](QImage image) {
                             {
                                 QMutexLocker lock(&iconLock);
                                 loading_.remove(bundle);
                                 images_.insert(bundle, image);
                             }
                             if (!image.isNull()) emit loaded(bundle);
                         });
    return std::nullopt;
}

AppIconView::AppIconView(const QString& bundle, int side, QWidget* parent)
    : QWidget(parent), bundle_(bundle), side_(side) {
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Значок программы"));
    connect(&AppIcons::shared(), &AppIcons::loaded, this, [this](const QString& b) {
        if (b == bundle_) update();
    });
}

bool AppIconView::hasImage() const {
    return AppIcons::shared().icon(bundle_).has_value();
}

namespace {

void paintAppIcon(QPainter& p, const QRectF& r, const QString& bundle) {
    if (const auto image = AppIcons::shared().icon(bundle)) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(r, *image);
        return;
    }
    // The generic application symbol on a soft tile.
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(Look::continuousRect(r.adjusted(1, 1, -1, -1), r.width() * 0.22), Look::white(0.12));
    const qreal inset = r.width() * 0.22;
    Symbols::paint(p, r.adjusted(inset, inset, -inset, -inset), QStringLiteral("square.grid.2x2"),
                   Look::white(0.8));
}

} // namespace

void AppIconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintAppIcon(p, QRectF(0, 0, side_, side_), bundle_);
}

// ================================================================ view

namespace {

enum Role { urlRole = Qt::UserRole, captionRole, sizeRole, lastUsedRole };

// "открывали …" relative to `now`; empty without a date.
QString lastUsedCaption(const QVariant& lastUsed, const QDateTime& now) {
    if (!lastUsed.isValid()) return {};
    return QStringLiteral("открывали ") + Platform::relativeDateText(lastUsed.toDateTime().toLocalTime(), now);
}

// One row of the application list: icon, name, last use, size.
class AppRowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {340, 44}; }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(option.rect).adjusted(4, 1, -4, -1);
        if (option.state & QStyle::State_Selected)
            p->fillPath(Look::continuousRect(r, 7), Look::accent());
        else if (option.state & QStyle::State_MouseOver)
            p->fillPath(Look::continuousRect(r, 7), Look::white(0.06));
        const QRectF icon(r.left() + 6, r.center().y() - 16, 32, 32);
        paintAppIcon(*p, icon, index.data(urlRole).toString());

        const QString size = index.data(sizeRole).toString();
        const QFont sizeFont = Look::font(12, QFont::Normal, true);
        const qreal sizeWidth = QFontMetricsF(sizeFont).horizontalAdvance(size);
        const QRectF sizeRect(r.right() - 8 - sizeWidth, r.top(), sizeWidth, r.height());
        p->setFont(sizeFont);
        p->setPen(Look::white(0.6));
        p->drawText(sizeRect, Qt::AlignVCenter | Qt::AlignRight, size);

        const qreal textLeft = icon.right() + 10;
        const QRectF text(textLeft, r.top(), sizeRect.left() - 10 - textLeft, r.height());
        const QString name = index.data(Qt::DisplayRole).toString();
        const QString caption = index.data(captionRole).toString();
        const QFont nameFont = Look::font(13, QFont::Medium);
        const QFont captionFont = Look::font(11);
        p->setPen(Qt::white);
        p->setFont(nameFont);
        const QString shownName = QFontMetricsF(nameFont).elidedText(name, Qt::ElideRight, text.width());
        if (caption.isEmpty()) {
            p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, shownName);
        } else {
            const qreal nameH = QFontMetricsF(nameFont).height(), capH = QFontMetricsF(captionFont).height();
            const qreal top = text.center().y() - (nameH + 2 + capH) / 2;
            p->drawText(QRectF(text.left(), top, text.width(), nameH), Qt::AlignLeft | Qt::AlignVCenter,
                        shownName);
            p->setFont(captionFont);
            p->setPen(Look::white(0.6));
            p->drawText(QRectF(text.left(), top + nameH + 2, text.width(), capH),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetricsF(captionFont).elidedText(caption, Qt::ElideRight, text.width()));
        }
        p->restore();
    }
};

// An icon-only flat button; its accessible name says what it does.
QToolButton* symbolButton(const QString& symbol, const QString& purpose, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setIcon(Symbols::icon(symbol, Look::white(0.8)));
    b->setIconSize(QSize(14, 14));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setAccessibleName(purpose);
    b->setToolTip(purpose);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return b;
}

QLabel* sizeLabel(qint64 size, QWidget* parent) {
    auto* l = Look::label(formatBytes(size), 12, QFont::Normal, 0.6, parent);
    l->setFont(Look::font(12, QFont::Normal, true));
    return l;
}

} // namespace

UninstallerView::UninstallerView(UninstallerModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    stack_ = new QStackedLayout(this);

    intro_ = new IntroScene(
        Pane::apps,
        QStringLiteral(
            "Перетаскивание в Корзину оставляет за программой настройки, кэши и контейнеры. Kalvoro "
            "уберёт всё вместе."),
        {{QStringLiteral("magnifyingglass"), QStringLiteral("Находит остатки"),
          QStringLiteral("По идентификатору программы — чужое не задевает")},
         {QStringLiteral("clock"), QStringLiteral("Видно, что забыто"),
          QStringLiteral("Когда программу открывали последний раз")},
         {QStringLiteral("arrow.uturn.backward"), QStringLiteral("Всё — в Корзину"),
          QStringLiteral("Передумали — вернёте")}},
        QStringLiteral("Показать программы"), [this] { model_->load(); });
    stack_->addWidget(intro_);

    scanningScene_ =
        new ScanningScene(Pane::apps, QStringLiteral("Ищу приложения…"), 0, 0, [this] { model_->cancel(); });
    stack_->addWidget(scanningScene_);

    // The work area: the list card and the detail card.
    work_ = new QWidget(this);
    auto* row = new QHBoxLayout(work_);
    row->setContentsMargins(28, 28, 28, 28);
    row->setSpacing(16);

    auto* listContent = new QWidget;
    auto* listColumn = new QVBoxLayout(listContent);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 10, 10, 10);
    bar->setSpacing(8);
    searchField_ = new QLineEdit(listContent);
    searchField_->setPlaceholderText(QStringLiteral("Поиск"));
    searchField_->setAccessibleName(QStringLiteral("Поиск"));
    searchField_->setClearButtonEnabled(true);
    searchField_->setText(model_->search());
    bar->addWidget(searchField_, 1);
    sortPicker_ = new QComboBox(listContent);
    sortPicker_->addItem(QStringLiteral("По размеру"), true);
    sortPicker_->addItem(QStringLiteral("По имени"), false);
    sortPicker_->setFixedWidth(120);
    sortPicker_->setAccessibleName(QStringLiteral("Порядок"));
    sortPicker_->setCurrentIndex(model_->sortBySize() ? 0 : 1);
    bar->addWidget(sortPicker_);
    listColumn->addLayout(bar);
    list_ = new QListWidget(listContent);
    list_->setItemDelegate(new AppRowDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    list_->setUniformItemSizes(true);
    list_->setAccessibleName(QStringLiteral("Программы"));
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; border: none; outline: none; }"));
    list_->viewport()->setAutoFillBackground(false);
    listColumn->addWidget(list_, 1);
    auto* listCard = glassCard(listContent, 18);
    listCard->setFixedWidth(380);
    row->addWidget(listCard);

    auto* detailContent = new QWidget;
    detailLayout_ = new QVBoxLayout(detailContent);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    detailCard_ = glassCard(detailContent, 18);
    row->addWidget(detailCard_, 1);
    stack_->addWidget(work_);

    connect(searchField_, &QLineEdit::textChanged, model_, &UninstallerModel::setSearch);
    connect(sortPicker_, &QComboBox::currentIndexChanged, this,
            [this](int i) { model_->setSortBySize(sortPicker_->itemData(i).toBool()); });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        if (rebuilding_) return;
        const auto items = list_->selectedItems();
        model_->choose(items.isEmpty() ? std::nullopt
                                       : std::optional<QString>(items.first()->data(urlRole).toString()));
    });
    connect(&AppIcons::shared(), &AppIcons::loaded, list_->viewport(), qOverload<>(&QWidget::update));

    connect(model_, &UninstallerModel::scanningChanged, this, &UninstallerView::updateState);
    connect(model_, &UninstallerModel::loadedChanged, this, &UninstallerView::updateState);
    connect(model_, &UninstallerModel::progressChanged, this, [this] {
        scanningScene_->setProgress(QStringLiteral("Ищу приложения…"), model_->files(), model_->bytes());
    });
    connect(model_, &UninstallerModel::appsChanged, this, &UninstallerView::rebuildList);
    connect(model_, &UninstallerModel::searchChanged, this, [this] {
        if (searchField_->text() != model_->search()) searchField_->setText(model_->search());
        rebuildList();
    });
    connect(model_, &UninstallerModel::sortChanged, this, [this] {
        sortPicker_->setCurrentIndex(model_->sortBySize() ? 0 : 1);
        rebuildList();
    });
    connect(model_, &UninstallerModel::chosenChanged, this, [this] {
        rebuildList();
        rebuildDetail();
    });
    connect(model_, &UninstallerModel::leftoversChanged, this, &UninstallerView::rebuildDetail);
    // "открывали …" stays true while the list is on screen.
    connect(&RelativeDates::shared(), &RelativeDates::ticked, list_, [this](const QDateTime& now) {
        for (int i = 0; i < list_->count(); ++i) {
            QListWidgetItem* item = list_->item(i);
            item->setData(captionRole, lastUsedCaption(item->data(lastUsedRole), now));
        }
    });
    connect(model_, &UninstallerModel::selectionChanged, this, &UninstallerView::syncTicks);

    rebuildList();
    rebuildDetail();
    updateState();
}

void UninstallerView::updateState() {
    if (model_->scanning())
        state_ = State::scanning;
    else if (model_->loaded())
        state_ = State::work;
    else
        state_ = State::intro;
    scanningScene_->setProgress(QStringLiteral("Ищу приложения…"), model_->files(), model_->bytes());
    stack_->setCurrentWidget(state_ == State::scanning ? static_cast<QWidget*>(scanningScene_)
                             : state_ == State::work   ? work_
                                                       : static_cast<QWidget*>(intro_));
}

void UninstallerView::rebuildList() {
    rebuilding_ = true;
    const QDateTime now = RelativeDates::now();
    list_->clear();
    for (const InstalledApp& app : model_->visibleApps()) {
        auto* item = new QListWidgetItem(app.name, list_);
        item->setData(urlRole, app.url);
        if (app.lastUsed) item->setData(lastUsedRole, *app.lastUsed);
        item->setData(captionRole, lastUsedCaption(item->data(lastUsedRole), now));
        item->setData(sizeRole, formatBytes(app.size));
        item->setToolTip(app.name);
        if (model_->chosen() == app.url) item->setSelected(true);
    }
    if (const auto items = list_->selectedItems(); !items.isEmpty()) list_->scrollToItem(items.first());
    rebuilding_ = false;
}

QString UninstallerView::pickPrompt(const std::optional<QString>& requested) {
    const QString pick = QStringLiteral("Выберите программу слева");
    if (!requested) return pick;
    // A bundle asked for from outside that the list does not hold: say why rather than show nothing.
    QString path = *requested;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QString name = QStringLiteral("«") + path.section(u'/', -1) + QStringLiteral("»");
    const QStringList folders = {Platform::mapped(QStringLiteral("/Applications")),
                                 Platform::homePath() + QStringLiteral("/Applications")};
    const bool inFolders = std::any_of(folders.begin(), folders.end(),
                                       [&](const QString& f) { return path.startsWith(f + u'/'); });
    if (!inFolders)
        return name + QStringLiteral(" лежит не в папке программ. Kalvoro удаляет программы из «") +
               displayPath(folders[0]) + QStringLiteral("» и «") + displayPath(folders[1]) +
               QStringLiteral("». ") + pick + u'.';
    return name + QStringLiteral(" нет в списке программ. ") + pick + u'.';
}

void UninstallerView::rebuildDetail() {
    if (detail_) {
        detailLayout_->removeWidget(detail_);
        detail_->hide();
        detail_->deleteLater();
    }
    boxes_.clear();
    remove_ = nullptr;
    count_ = nullptr;
    detail_ = new QWidget(detailCard_);
    detailLayout_->addWidget(detail_);
    const auto app = model_->chosenApp();
    if (!app) {
        auto* column = new QVBoxLayout(detail_);
        column->setSpacing(12);
        column->addStretch(1);
        auto* art = new ArtImage(QStringLiteral("mascot-papers"), true, detail_);
        art->setFixedSize(180, 180);
        column->addWidget(art, 0, Qt::AlignHCenter);
        auto* prompt = Look::label(pickPrompt(model_->chosen()), 14, QFont::Normal, 0.75, detail_);
        prompt->setAlignment(Qt::AlignHCenter);
        Look::wrapTo(prompt, 420);
        column->addWidget(prompt, 0, Qt::AlignHCenter);
        column->addStretch(1);
        return;
    }

    auto* column = new QVBoxLayout(detail_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(new AppIconView(app->url, 64, detail_), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* name = Look::label(app->name, 22, QFont::Bold, 1.0, detail_);
    name->setWordWrap(true);
    titles->addWidget(name);
    auto* caption = Look::label(app->version ? QStringLiteral("Версия ") + *app->version +
                                                   QStringLiteral(" · ") + app->bundleID
                                             : app->bundleID,
                                11, QFont::Normal, 0.6, detail_);
    caption->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    titles->addWidget(caption);
    header->addLayout(titles, 1);
    column->addLayout(header);

    column->addWidget(Look::label(QStringLiteral("Будет удалено"), 15, QFont::DemiBold, 1.0, detail_));

    if (!model_->otherCopies().isEmpty()) {
        QStringList places;
        for (const QString& c : model_->otherCopies())
            places << displayPath(c);
        auto* note =
            Look::label(QStringLiteral("С тем же идентификатором установлена ещё одна копия (") +
                            places.join(QStringLiteral(", ")) +
                            QStringLiteral("). Её настройки и данные общие с этой, поэтому не предлагаются."),
                        11, QFont::Normal, 0.7, detail_);
        note->setWordWrap(true);
        column->addWidget(note);
    }

    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 6, 0);
    rowsLayout->setSpacing(6);
    {
        auto* r = new QHBoxLayout;
        r->setSpacing(10);
        r->addWidget(new SymbolView(QStringLiteral("checkmark.square.fill"), 16, Look::accent(), rows));
        r->addWidget(Look::label(QStringLiteral("Приложение"), 13, QFont::Normal, 1.0, rows));
        r->addStretch(1);
        r->addWidget(sizeLabel(app->size, rows));
        r->addSpacing(28);
        rowsLayout->addLayout(r);
    }
    for (const AppLeftover& l : model_->leftovers()) {
        auto* r = new QHBoxLayout;
        r->setSpacing(10);
        auto* box = new QCheckBox(rows);
        box->setChecked(model_->selectedLeftovers().contains(l.url));
        box->setAccessibleName(l.kind + QStringLiteral(": ") + displayPath(l.url));
        box->setProperty("url", l.url);
        connect(box, &QCheckBox::toggled, this,
                [this, url = l.url](bool on) { model_->setLeftoverTicked(url, on); });
        boxes_ << box;
        r->addWidget(box, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(Look::label(l.kind, 13, QFont::Normal, 1.0, rows));
        auto* path = new ElidedLabel(displayPath(l.url), rows);
        path->setFont(Look::font(11));
        Look::setTextColor(path, Look::white(0.6));
        texts->addWidget(path);
        r->addLayout(texts, 1);
        r->addWidget(sizeLabel(l.size, rows));
        auto* reveal =
            symbolButton(QStringLiteral("magnifyingglass"), QStringLiteral("Показать в Finder"), rows);
        connect(reveal, &QAbstractButton::clicked, this, [url = l.url] { revealInFileManager({url}); });
        r->addWidget(reveal);
        rowsLayout->addLayout(r);
    }
    rowsLayout->addStretch(1);
    column->addWidget(Look::transparentScrollArea(rows, detail_), 1);

    auto* bottom = new QHBoxLayout;
    count_ = Look::label(countText(), 13, QFont::Normal, 0.7, detail_);
    bottom->addWidget(count_);
    bottom->addStretch(1);
    remove_ = pillButton(QStringLiteral("Удалить · ") + formatBytes(model_->totalToRemove()), true, detail_);
    connect(remove_, &QPushButton::clicked, this, &UninstallerView::askToRemove);
    bottom->addWidget(remove_);
    column->addLayout(bottom);
}

QString UninstallerView::countText() const {
    const int n = int(model_->leftovers().size());
    const int moved = model_->movedLeftovers();
    if (moved > 0 && n == 0) return QStringLiteral("Перемещено в Корзину: ") + QString::number(moved);
    if (moved > 0)
        return QStringLiteral("Остатков: ") + QString::number(n) + QStringLiteral(" · перемещено в Корзину: ") +
               QString::number(moved);
    return n == 0 ? QStringLiteral("Остатков не найдено") : QStringLiteral("Остатков: ") + QString::number(n);
}

void UninstallerView::syncTicks() {
    for (QCheckBox* box : boxes_) {
        const QSignalBlocker block(box);
        box->setChecked(model_->selectedLeftovers().contains(box->property("url").toString()));
    }
    if (remove_) {
        const QString title = QStringLiteral("Удалить · ") + formatBytes(model_->totalToRemove());
        remove_->setText(title);
        remove_->setAccessibleName(title);
    }
}

void UninstallerView::askToRemove() {
    if (confirm_) return;
    confirm_ = true;
    const auto app = model_->chosenApp();
    const QString title = QStringLiteral("Удалить «") + (app ? app->name : QString()) + QStringLiteral("»?");
    QMessageBox* box =
        plainMessageBox(this, title, QStringLiteral("Приложение и отмеченные остатки уйдут в Корзину."));
    QPushButton* remove = box->addButton(QStringLiteral("Удалить · ") + formatBytes(model_->totalToRemove()),
                                         QMessageBox::DestructiveRole);
    remove->setAccessibleName(remove->text());
    QPushButton* cancel = box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    cancel->setAccessibleName(cancel->text());
    // Return cancels: removing is the deliberate choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        confirm_ = false;
        if (box->clickedButton() == remove) showReport(model_->uninstall());
    });
    confirmBox_ = box;
    box->open();
}

void UninstallerView::showReport(const QString& text) {
    report_ = text;
    replaceAlert(reportBox_, this, QStringLiteral("Удаление"), text, [this] { report_.reset(); });
}
