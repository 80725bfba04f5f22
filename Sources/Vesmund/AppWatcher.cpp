#include "AppWatcher.h"

#include "Design.h"
#include "Shared.h"

#include "AppWatch.h"
#include "Common.h"
#include "Places.h"
#include "RelativeDate.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QFileInfo>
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
#include <QVBoxLayout>
#include <cmath>

// ---------------------------------------------------------------- AppWatcher

namespace {

QStringList applicationsFolders() {
    return AppUninstaller::applicationsFolders(homePath());
}

} // namespace

qint64 AppWatcher::Removed::total() const {
    qint64 sum = 0;
    for (const AppLeftover& l : leftovers)
        sum += l.size;
    return sum;
}

AppWatcher::AppWatcher(QObject* parent)
    : QObject(parent), sources_(new QFileSystemWatcher(this)), pending_(new QTimer(this)),
      wait_(new QTimer(this)),
      installedCheck_([](const QString& bundleID) { return isAppInstalled(bundleID); }),
      list_(&AppUninstaller::listApps),
      notifier_(new DesktopNotifier(this)) {
    pending_->setSingleShot(true);
    wait_->setSingleShot(true);
    connect(sources_, &QFileSystemWatcher::directoryChanged, this, &AppWatcher::folderChanged);
    connect(pending_, &QTimer::timeout, this, [this] { refresh(pendingNotify_, generation_); });
    connect(wait_, &QTimer::timeout, this, &AppWatcher::endWait);
}

void AppWatcher::setDelays(int settleMs, int waitMs) {
    settleMs_ = std::max(0, settleMs);
    waitMs_ = std::max(0, waitMs);
}

bool AppWatcher::isWatching() const {
    return !sources_->directories().isEmpty();
}

QStringList AppWatcher::watchedFolders() const {
    return sources_->directories();
}

bool AppWatcher::isBusy() const {
    return pending_->isActive() || listings_ > 0 || wait_->isActive() || lookingUp_ || !queue_.isEmpty() ||
           !cleaning_.isEmpty();
}

void AppWatcher::start() {
    if (isWatching()) {
        // A folder that went, or came back, while nothing else changed is taken up again here.
        watchFolders();
        return;
    }
    // The first check only records what is installed.
    schedule(false, 0);
    watchFolders();
}

// Watches each applications folder that is a real folder now; a folder that went, or was replaced
// (by a link, or by another folder), is dropped or watched anew. Links are never followed.
void AppWatcher::watchFolders() {
    for (const QString& folder : applicationsFolders()) {
        const auto identity = AppWatch::folderIdentity(folder);
        const bool watched = sources_->directories().contains(folder);
        if (watched && identity && watchedIds_.value(folder) == *identity) continue;
        if (watched) sources_->removePath(folder);
        watchedIds_.remove(folder);
        if (identity && sources_->addPath(folder)) watchedIds_.insert(folder, *identity);
    }
}

void AppWatcher::folderChanged() {
    watchFolders();
    schedule(true, settleMs_);
}

void AppWatcher::schedule(bool notify, int delayMs) {
    // A newer schedule cancels the pending check: a listing under way is dropped, a wait ends at once.
    ++generation_;
    if (wait_->isActive()) {
        wait_->stop();
        endWait();
    }
    pendingNotify_ = notify;
    pending_->start(delayMs);
}

void AppWatcher::refresh(bool notify, quint64 generation) {
    ++listings_;
    const QString home = homePath();
    struct Listing {
        QList<InstalledApp> apps;
        std::optional<QStringList> unread;
        QSet<QString> inPlace;
    };
    QList<QPair<QString, QString>> knownUrls; // (bundle, identifier)
    for (const InstalledApp& app : std::as_const(knownOrder_))
        knownUrls << qMakePair(app.url, app.bundleID);
    auto listing = QtConcurrent::run([home, list = list_, knownUrls] {
        ScanProgress progress;
        Listing out;
        out.apps = list(home, progress);
        const QList<ScanProgress::Unreadable> unread = progress.unreadable();
        if (unread.size() == progress.unreadableCount()) {
            out.unread.emplace();
            for (const ScanProgress::Unreadable& u : unread)
                *out.unread << u.path;
        }
        QSet<QString> listedUrls;
        for (const InstalledApp& app : std::as_const(out.apps))
            listedUrls.insert(app.url);
        for (const auto& [url, id] : knownUrls)
            if (!listedUrls.contains(url) &&
                (AppWatch::folderAsListed(url, home) || AppWatch::reachedThroughLink(url, id, home)))
                out.inPlace.insert(url);
        return out;
    });
    whenFinished<Listing>(listing, this, [this, notify, generation](Listing result) {
        --listings_;
        // Cancelled by a newer event: `known` stays, so the newer check sees the same change.
        if (generation == generation_) listed(notify, result.apps, result.unread, result.inPlace);
    });
}

void AppWatcher::listed(bool notify, const QList<InstalledApp>& apps, const std::optional<QStringList>& unread,
                        const QSet<QString>& inPlace) {
    watchFolders();
    QHash<QString, InstalledApp> current;
    for (const InstalledApp& app : apps)
        if (!current.contains(app.bundleID)) current.insert(app.bundleID, app);
    // An application missing from a folder the listing could not read may well be there still: it
    // stays known, and is taken for gone only by a listing that reads its place.
    const auto unseen = [&](const InstalledApp& app) {
        if (!unread) return true;
        return std::any_of(unread->begin(), unread->end(), [&](const QString& folder) {
            return app.url == folder || app.url.startsWith(folder + u'/');
        });
    };
    QSet<QString> listedUrls;
    for (const InstalledApp& app : apps)
        listedUrls.insert(app.url);
    QList<InstalledApp> stillKnown;
    // In the order of the listing before (by name), so entries come in a steady order.
    QList<InstalledApp> gone;
    for (const InstalledApp& app : std::as_const(knownOrder_)) {
        if (current.contains(app.bundleID)) continue;
        // Its bundle still in its place is no removal, whatever its Info.plist says now: listed under
        // another identifier (an update gave it one), it is known by that one from now on; not
        // listed (its Info.plist half written or damaged), it stays known as it was.
        if (listedUrls.contains(app.url)) continue;
        if (unseen(app) || inPlace.contains(app.url)) {
            current.insert(app.bundleID, app);
            stillKnown << app;
        } else if (!AppWatch::isOwnBundle(app.bundleID)) {
            gone << app;
        }
    }
    known_ = current;
    knownOrder_.clear();
    for (const InstalledApp& app : apps)
        if (current.value(app.bundleID).url == app.url) knownOrder_ << app;
    knownOrder_ += stillKnown;
    if (!notify || gone.isEmpty()) {
        emit checked();
        return;
    }
    const QStringList ids = current.keys();
    const QSet<QString> installed(ids.begin(), ids.end());
    for (const InstalledApp& app : gone)
        waiting_ << Gone{app, installed, apps};
    wait_->start(waitMs_);
}

void AppWatcher::endWait() {
    queue_ += waiting_;
    waiting_.clear();
    lookAtNext();
}

// The gone applications waiting are looked at together, off the main thread, with one reading of
// the installed applications for all of them: each reading opens every bundle and walks the whole
// Trash, and a folder of applications dragged away at once would otherwise ask it twice for each.
void AppWatcher::lookAtNext() {
    if (lookingUp_) return;
    const auto alreadyListed = [this](const QString& id) {
        return std::any_of(removed_.begin(), removed_.end(),
                           [&](const Removed& r) { return r.bundleID == id; });
    };
    QList<Gone> batch;
    for (const Gone& next : std::as_const(queue_))
        if (!alreadyListed(next.app.bundleID)) batch << next;
    queue_.clear();
    if (batch.isEmpty()) {
        emit checked();
        return;
    }
    lookingUp_ = true;
    using Found = QList<std::optional<QList<AppLeftover>>>;
    const QString home = homePath();
    whenFinished<Found>(
        QtConcurrent::run([batch, home] {
            const QHash<QString, QList<QByteArray>> registry = AppUninstaller::applicationPathsByID();
            Found found;
            for (const Gone& next : batch) {
                // Installed anywhere outside a Trash: an update or a move, not a removal.
                if (isAppInstalled(next.app.bundleID, registry))
                    found << std::nullopt;
                else
                    found << AppUninstaller::leftovers(next.app, next.installed, home, next.listed, registry);
            }
            return found;
        }),
        this, [this, batch, alreadyListed](Found found) {
            lookingUp_ = false;
            // One change for the whole batch: the panel rebuilds every block on each.
            QList<Removed> added;
            for (qsizetype i = 0; i < batch.size(); ++i) {
                const Gone& next = batch[i];
                if (!found[i] || found[i]->isEmpty() || alreadyListed(next.app.bundleID)) continue;
                added << Removed{QUuid::createUuid(), next.app.name, next.app.bundleID, *found[i]};
                removed_ << added.last();
            }
            if (!added.isEmpty()) emit removedChanged();
            for (const Removed& entry : std::as_const(added))
                post(entry);
            lookAtNext();
        });
}

QString AppWatcher::notificationTitle(const Removed& entry) {
    return QStringLiteral("«") + oneLine(entry.name) + QStringLiteral("» удалена");
}

QString AppWatcher::notificationBody(const Removed& entry) {
    return QStringLiteral("После неё осталось ") + formatBytes(entry.total()) +
           QStringLiteral(": настройки и кэши. Откройте Kalvoro в строке меню, чтобы убрать.");
}

void AppWatcher::post(const Removed& entry) {
    notifier_->post(notificationTitle(entry), notificationBody(entry));
}

QString AppWatcher::confirmationTitle(const Removed& entry) {
    return QStringLiteral("Переместить остатки «") + entry.name + QStringLiteral("» в Корзину?");
}

namespace {
// `text` within `width`: as much of its start as fits in two thirds, "…", then its end. Names of one
// application's items differ mostly after its identifier, which a cut in the very middle hides.
QString shortenedKeepingStart(const QString& text, const QFontMetrics& metrics, int width) {
    const QString dots = QStringLiteral("…");
    const int room = width - metrics.horizontalAdvance(dots);
    qsizetype tail = text.size();
    while (tail > 0 && metrics.horizontalAdvance(text.mid(tail - 1)) <= room / 3)
        --tail;
    if (tail < text.size() && text.at(tail).isLowSurrogate()) ++tail;
    const int left = room - metrics.horizontalAdvance(text.mid(tail));
    qsizetype head = 0;
    while (head < tail && metrics.horizontalAdvance(text.left(head + 1)) <= left)
        ++head;
    if (head > 0 && text.at(head - 1).isHighSurrogate()) --head;
    return text.left(head) + dots + text.mid(tail);
}
} // namespace

QString AppWatcher::confirmationText(const Removed& entry, const QFontMetrics* metrics, int width) {
    QStringList lines;
    for (const AppLeftover& l : entry.leftovers.mid(0, 12)) {
        QString line = QStringLiteral("• ") + oneLine(displayPath(l.url));
        if (metrics && metrics->horizontalAdvance(line) > width) {
            const qsizetype slash = line.lastIndexOf(u'/') + 1;
            const QString folder = line.left(slash);
            const int room = width - metrics->horizontalAdvance(folder);
            line = room >= width / 3 ? folder + shortenedKeepingStart(line.mid(slash), *metrics, room)
                                     : shortenedKeepingStart(line, *metrics, width);
        }
        lines << line;
    }
    QString text = lines.join(u'\n');
    if (entry.leftovers.size() > 12)
        text += QStringLiteral("\n…и ещё ") + QString::number(entry.leftovers.size() - 12);
    return text + QStringLiteral("\n\nИх можно будет вернуть из Корзины.");
}

QString AppWatcher::moveButtonText(const Removed& entry) {
    return QStringLiteral("Переместить · ") + formatBytes(entry.total());
}

void AppWatcher::dismiss(const Removed& entry) {
    if (removed_.removeIf([&](const Removed& r) { return r.id == entry.id; }) > 0) emit removedChanged();
}

qsizetype AppWatcher::indexOf(const QUuid& id) const {
    for (qsizetype i = 0; i < removed_.size(); ++i)
        if (removed_[i].id == id) return i;
    return -1;
}

void AppWatcher::clean(const Removed& given) {
    if (indexOf(given.id) < 0 || confirmation_ || cleaning_.contains(given.id)) return;
    cleaning_.insert(given.id);
    const QString bundleID = removed_[indexOf(given.id)].bundleID;
    whenFinished<bool>(QtConcurrent::run([check = installedCheck_, bundleID] { return check(bundleID); }),
                       this, [this, id = given.id](bool installed) {
                           cleaning_.remove(id);
                           // Dismissed or cleaned meanwhile, or another confirmation is open.
                           const qsizetype at = indexOf(id);
                           if (at < 0 || confirmation_) return;
                           const Removed entry = removed_[at];
                           if (installed)
                               dismiss(entry);
                           else
                               confirmClean(entry);
                       });
}

void AppWatcher::confirmClean(const Removed& entry) {
    QMessageBox* box = plainMessageBox(nullptr, confirmationTitle(entry), confirmationText(entry));
    // Each item keeps one line where its path is wider than the box: twelve names of 255 letters
    // wrapped over seventy lines, and the buttons fell below the screen.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        const QFontMetrics metrics = label->fontMetrics();
        setPlainMessage(box, confirmationTitle(entry), confirmationText(entry, &metrics, 400));
    }
    box->setWindowModality(Qt::ApplicationModal);
    QPushButton* move = box->addButton(moveButtonText(entry), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    for (QPushButton* b : {move, cancel})
        b->setAccessibleName(b->text());
    // Everything goes to the Trash and can come back from there, so moving is the default answer.
    box->setDefaultButton(move);
    box->setEscapeButton(cancel);
    confirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, move, entry] {
        if (box->clickedButton() != move) return;
        const qsizetype place = indexOf(entry.id);
        if (place < 0) return;
        removed_.removeAt(place);
        emit removedChanged();
        QStringList urls;
        for (const AppLeftover& l : entry.leftovers)
            urls << l.url;
        // Only what the search measured may go: a newcomer in a listed place since is left alone.
        moveToTrash(
            urls, SafetyOperation::watcher, {}, this,
            [this, entry, place](const Trash::Result& result) { afterMove(entry, place, result); },
            SafeDelete::seenIn(entry.leftovers));
    });
    box->open();
    box->raise();
    box->activateWindow();
}

// What did not move stays listed under the entry, and the user sees why. What went by itself
// meanwhile is not offered again: cleaning it could only fail once more.
void AppWatcher::afterMove(const Removed& entry, qsizetype at, const Trash::Result& result) {
    VesmundNotifier::postDiskChanged();
    const QSet<QString> moved(result.moved.begin(), result.moved.end());
    Removed left = entry;
    left.leftovers.removeIf(
        [&](const AppLeftover& l) { return moved.contains(l.url) || AppWatch::isGone(l.url); });
    const bool listedAgain = std::any_of(removed_.begin(), removed_.end(),
                                         [&](const Removed& r) { return r.bundleID == entry.bundleID; });
    if (!left.leftovers.isEmpty() && !listedAgain) {
        removed_.insert(std::clamp<qsizetype>(at, 0, removed_.size()), left);
        emit removedChanged();
    }
    if (result.failedItems() > 0) {
        const QStringList problems = result.shownLines(5);
        replaceFailureAlert(problems_, nullptr,
                            QStringLiteral("Не удалось переместить ") +
                                QString::number(result.failedItems()) +
                                russianPlural(result.failedItems(), QStringLiteral(" объект:\n"),
                                              QStringLiteral(" объекта:\n"), QStringLiteral(" объектов:\n")) +
                                oneLinePerItem(problems),
                            {});
    } else if (result.journalMissed) {
        replaceFailureAlert(problems_, nullptr, result.shownLines(0).join(u'\n'), {});
    }
}
