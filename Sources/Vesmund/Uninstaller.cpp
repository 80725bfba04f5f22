/*
 * Finds installed applications, and lets the user move one to the Trash together with its leftover
 * files. UninstallerModel lists the applications on a worker thread, filters and sorts them for
 * display, and keeps the chosen one. AppLeftoversModel is fed the chosen application, searches for
 * its leftovers and moves the selection. Choosing an application always resets the leftover model
 * before starting a new search. AppIcons loads bundle icons off the main thread into a cache
 * shared under a mutex, and views repaint when its loaded signal names their bundle.
 */
#include "Uninstaller.h"

#include "Bundles.h"
#include "Checklist.h"
#include "Design.h"
#include "Places.h"
#include "RelativeDate.h"
#include "Shared.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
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

// ================================================================ model

namespace {

// The text after the last slash. "/Applications/Notes.app" gives "Notes.app", and a path that ends
// in a slash gives an empty string.
QString appFileName(const QString& url) {
    return url.section(u'/', -1);
}

} // namespace

// The registry reader and the two search functions are kept as members, so tests can replace them;
// by default they call AppUninstaller.
AppLeftoversModel::AppLeftoversModel(QObject* parent)
    : SelectableResults({SafetyOperation::uninstall, StoppedScan::dropped, true}, parent),
      registry_(&AppUninstaller::applicationPathsByID),
      leftoversOf_([](const InstalledApp& app, const QSet<QString>& installed, const QString& home,
                      const QList<InstalledApp>& listed, const Registry& registry, ScanProgress& progress) {
          return AppUninstaller::leftovers(app, installed, home, listed, registry, &progress);
      }),
      copiesOf_([](const InstalledApp& app, const QList<InstalledApp>& listed, const Registry& registry) {
          return AppUninstaller::otherCopies(app, listed, registry);
      }) {}

// Drops everything about the previous application (leftovers, selection, copies, moved count,
// unreadable entries) and stops its search, so no late result can land on the new one.
void AppLeftoversModel::show(const std::optional<InstalledApp>& app, const QList<InstalledApp>& listed) {
    app_ = app;
    listed_ = listed;
    copies_.clear();
    movedAlone_ = 0;
    setItems({});
    putSelection({});
    forgetUnreadable();
    cancel();
    announce();
}

// Without a chosen application there is nothing to search; choose(nullopt) ends here.
void AppLeftoversModel::scan() {
    if (!app_) return;
    QSet<QString> installed;
    for (const InstalledApp& a : listed_)
        installed.insert(a.bundleID);
    // The worker reads the registry once and uses the same snapshot for both leftovers and other
    // copies, so the two results agree.
    struct Found {
        QList<AppLeftover> leftovers;
        QStringList copies;
    };
    search<Found>(
        [app = *app_, installed, listed = listed_, home = homePath(), read = registry_, of = leftoversOf_,
         copies = copiesOf_](ScanProgress& p) {
            const Registry registry = read();
            return Found{of(app, installed, home, listed, registry, p), copies(app, listed, registry)};
        },
        [this](Found found) {
            // Everything found is ticked.
            QSet<QString> all;
            // Every leftover found starts selected; the selection is keyed by url.
            for (const AppLeftover& l : found.leftovers)
                all.insert(l.url);
            setItems(std::move(found.leftovers));
            copies_ = std::move(found.copies);
            putSelection(std::move(all));
        });
}

// The application's own bundle always goes first, followed by the selected leftovers in list
// order. Returns false when no application is shown, and otherwise whatever move returns.
bool AppLeftoversModel::remove(std::function<void(const Trash::Result&)> after) {
    if (!app_) return false;
    QStringList urls{app_->url};
    for (const AppLeftover& l : items())
        if (selected().contains(l.url)) urls << l.url;
    return move(urls, {}, std::move(after));
}

// The application bundle is added to the base list, so the move treats it as something the user
// saw.
SafeDelete::SeenItems AppLeftoversModel::seenItems() const {
    SafeDelete::SeenItems seen = SelectableResults::seenItems();
    if (app_) seeItem(seen, *app_);
    return seen;
}

// Only counted for the latest move and while the application was not among what moved. Moving 3
// leftovers while the bundle stayed adds 3.
void AppLeftoversModel::applyMove(const QSet<QString>& moved, bool latest) {
    SelectableResults::applyMove(moved, latest);
    // Counted for the application still shown, while it stays.
    if (latest && app_ && !moved.contains(app_->url)) movedAlone_ += int(moved.size());
}

// The leftover model's busy state is what the outside sees as removing, so removingChanged follows
// busyChanged.
UninstallerModel::UninstallerModel(QObject* parent)
    : QObject(parent), leftovers_(new AppLeftoversModel(this)), poller_(new ProgressPoller(this)),
      list_(&AppUninstaller::listApps), running_(&runningBundleIDs) {
    connect(leftovers_, &ResultModel::stateChanged, this, &UninstallerModel::leftoversChanged);
    connect(leftovers_, &ResultModel::selectionChanged, this, &UninstallerModel::selectionChanged);
    connect(leftovers_, &ResultModel::busyChanged, this, &UninstallerModel::removingChanged);
}

// Cancels the running listing so it stops working for a model that is gone.
UninstallerModel::~UninstallerModel() {
    // A listing still running has no one left to report to.
    if (progress_) progress_->cancel();
}

// Each of these setters emits its signal only when the value actually changes.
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

// Looks the choice up by url in the current list, so it gives nullopt once the chosen application
// has been removed from it.
std::optional<InstalledApp> UninstallerModel::chosenApp() const {
    if (!chosen_) return std::nullopt;
    for (const InstalledApp& a : apps_)
        if (a.url == *chosen_) return a;
    return std::nullopt;
}

// The search is a case-insensitive substring of the name. Sorting by size is descending, and the
// sort is stable, so applications of equal size keep their listing order.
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

// The application's size plus each selected leftover. For example, a 200 MB app with selected
// leftovers of 30 MB and 5 MB gives 235 MB.
qint64 UninstallerModel::totalToRemove() const {
    const auto app = chosenApp();
    qint64 total = app ? app->size : 0;
    for (const AppLeftover& l : leftovers())
        if (selectedLeftovers().contains(l.url)) total += l.size;
    return total;
}

// Progress counters are zeroed and announced before the scan starts, so the view does not show the
// previous listing's numbers.
void UninstallerModel::load() {
    files_ = 0;
    bytes_ = 0;
    emit progressChanged();
    setScanning(true);
    const QString home = homePath();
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
            unreadableLine_ = unreadableText(progress_->unreadableCount(), progress_->unreadable());
            // loadedChanged fires only for the first listing; a reload emits only appsChanged.
            const bool first = !loaded_;
            loaded_ = true;
            emit appsChanged();
            if (first) emit loadedChanged();
            setScanning(false);
            // A request that came before any listing was kept until now. It is chosen only after
            // apps_ is filled, because choose looks the url up in that list.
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

// chosenChanged is emitted before the leftover model is reset. The new search replaces any search
// still running for an earlier choice.
void UninstallerModel::choose(const std::optional<QString>& url) {
    chosen_ = url;
    emit chosenChanged();
    // Only the latest choice's search counts.
    leftovers_->show(chosenApp(), apps_);
    leftovers_->scan();
}

void UninstallerModel::request(const QString& url) {
    // Matched against the listed locations as they are written: a folder given with a slash at its
    // end (as a shell completes it), or with "." and "..", names the same bundle.
    const QString location = standardizedPath(url);
    // The search is cleared so that the requested application is not filtered out of the visible
    // list.
    setSearch(QString());
    if (loaded_) {
        choose(location);
        return;
    }
    pendingURL_ = location;
    load();
}

// Returns false only while a removal runs. Every refusal still returns true and hands its message
// to `done`, and an empty message when nothing is chosen.
bool UninstallerModel::uninstall(std::function<void(const QString&)> done) {
    if (removing()) return false;
    const auto app = chosenApp();
    if (!app) {
        if (done) done({});
        return true;
    }
    // A bundle name that is not valid UTF-8 cannot be carried back from its text: nothing goes, its
    // leftovers neither, as they would be gone while the application stays.
    if (isUndecodablePath(app->url)) {
        if (done)
            done(QStringLiteral("Не удалось удалить «") + oneLine(app->name) + QStringLiteral("».\n\n") +
                 oneLine(appFileName(app->url)) + QStringLiteral(": ") + undecodableNameText());
        return true;
    }
    // Checked both against the running bundle identifiers and against a process started from this
    // bundle's location.
    if (running_().contains(app->bundleID) || AppUninstaller::runsFromBundle(app->url)) {
        if (done)
            done(QStringLiteral("«") + oneLine(app->name) +
                 QStringLiteral("» сейчас запущено. Закройте его и повторите."));
        return true;
    }
    // Confirmed before its leftovers were found: the application goes alone, the search is dropped.
    leftovers_->cancel();
    // The text is built after the move, by report, which also updates the list when the bundle
    // went.
    return leftovers_->remove([this, app = *app, done = std::move(done)](const Trash::Result& result) {
        const QString text = report(app, result);
        if (done) done(text);
    });
}

QString UninstallerModel::report(const InstalledApp& app, const Trash::Result& result) {
    const QString name = oneLine(app.name);
    // The moved list includes the bundle itself, so the leftover count is one less. For example, 4
    // moved urls give the application and 3 leftovers.
    if (result.moved.contains(app.url)) {
        apps_.removeIf([&](const InstalledApp& a) { return a.url == app.url; });
        emit appsChanged();
        // Clearing the choice also resets the leftover model, since choose(nullopt) hands it no
        // application.
        if (chosen_ == app.url) choose(std::nullopt);
        QString text =
            QStringLiteral("«") + name + QStringLiteral("» и ") + QString::number(result.moved.size() - 1) +
            russianPlural(result.moved.size() - 1, QStringLiteral(" остаток перемещены в Корзину."),
                          QStringLiteral(" остатка перемещены в Корзину."),
                          QStringLiteral(" остатков перемещены в Корзину."));
        // At most 5 problem lines are shown.
        if (!result.errors.isEmpty())
            text += QStringLiteral("\n\nНе удалось:\n") + oneLinePerItem(result.shownLines(5));
        return text;
    }
    // What did move is gone from the list already (offering it again would only fail), and counted.
    // The administrator hint only where the system refused for lack of rights; a refusal of the
    // guard or any other failure speaks for itself in the problem lines.
    bool permission = false;
    // Only the application bundle's own failure decides the hint; a leftover that failed for lack
    // of rights does not.
    for (const SafeDelete::Failure& f : result.failures)
        if (f.url == app.url) {
            permission = f.kind == SafeDelete::Failure::Kind::system && (f.error == EACCES || f.error == EPERM);
            break;
        }
    const QString head =
        permission
            ? QStringLiteral("Не удалось удалить «") + name +
                  QStringLiteral("». Возможно, оно установлено от администратора: перетащите его в Корзину "
                                 "из Finder.")
            : QStringLiteral("Не удалось удалить «") + name + QStringLiteral("».");
    QString text = head + QStringLiteral("\n\n") + oneLinePerItem(result.errors);
    // The application stayed, but what did go is said as the report says it when it goes too.
    if (!result.moved.isEmpty())
        text += (result.errors.isEmpty() ? QString() : QStringLiteral("\n\n")) +
                QString::number(result.moved.size()) +
                russianPlural(result.moved.size(), QStringLiteral(" остаток перемещён в Корзину."),
                              QStringLiteral(" остатка перемещены в Корзину."),
                              QStringLiteral(" остатков перемещены в Корзину."));
    return text;
}

// ================================================================ icons

namespace {

// Guards images_ and loading_ in AppIcons.
QMutex iconLock;

} // namespace

AppIcons& AppIcons::shared() {
    // Created on first use and never deleted.
    static AppIcons* icons = new AppIcons;
    return *icons;
}

// Returns an empty string when the plist is missing, the key is not a string, or the name could
// leave the Resources folder ("/", "." or ".."). "AppIcon" becomes
// ".../Contents/Resources/AppIcon.icns".
QString AppIcons::iconFile(const QString& bundle) {
    const auto info = readPlist(bundle + QStringLiteral("/Contents/Info.plist"));
    if (!info) return {};
    const QVariant v = info->value(QStringLiteral("CFBundleIconFile"));
    if (v.typeId() != QMetaType::QString) return {};
    QString name = v.toString();
    if (name.isEmpty() || name.contains(u'/') || name == QLatin1String("..") || name == QLatin1String("."))
        return {};
    if (!name.endsWith(QLatin1String(".icns"))) name += QStringLiteral(".icns");
    return bundle + QStringLiteral("/Contents/Resources/") + name;
}

// Returns a null image when the file cannot be read or holds no picture.
QImage AppIcons::read(const QString& file, int side) {
    // Only a regular file of sensible size: a pipe would block the reader, a huge file is no icon.
    std::optional<QByteArray> bytes = readRegularFile(QFile::encodeName(file), 32 * 1024 * 1024);
    if (!bytes) return {};
    QBuffer buffer(&*bytes);
    QImageReader reader(&buffer, "icns");
    QImage best;
    // At least one read is tried even when the reader reports no image count, and no more than 16
    // pictures are read.
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count && i < 16; ++i) {
        if (i > 0 && !reader.jumpToImage(i)) break;
        const QImage image = reader.read();
        if (image.isNull()) continue;
        // The smallest picture at least `side` wide, else the largest there is.
        const int w = image.width();
        // With side 128 and pictures of 16, 32, 256, 512 and 128 in that order, the best goes 16 →
        // 32 → 256, stays at 256, then becomes 128.
        if (best.isNull() || (best.width() < side && w > best.width()) || (w >= side && w < best.width()))
            best = image;
    }
    if (best.isNull()) return {};
    // Only a picture wider than `side` is scaled down; a smaller one is returned at its own size.
    return best.width() > side ? best.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                               : best;
}

// Returns the cached icon, or nullopt and starts a load. A failed load is cached as a null image,
// so it is answered with nullopt and never tried again. loading_ keeps each bundle loading at most
// once at a time.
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
    // Each view repaints only for its own bundle's icon.
    connect(&AppIcons::shared(), &AppIcons::loaded, this, [this](const QString& b) {
        if (b == bundle_) update();
    });
}

bool AppIconView::hasImage() const {
    // Asking also starts the load when the icon is not cached yet.
    return AppIcons::shared().icon(bundle_).has_value();
}

// Without a cached icon, this draws the generic symbol on a tile instead; the icon's load has
// started by then, and its loaded signal triggers the repaint.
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

void AppIconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The whole widget is the icon, since the widget is fixed at side by side.
    paintAppIcon(p, QRectF(0, 0, side_, side_), bundle_);
}
