#pragma once
// Small helpers every section uses: the progress poller, the road to the Trash off the main thread,
// thumbnails, paths as the user sees them, the folder picker, running applications, the Full Disk
// Access page, the two process-wide notifications, plain-text dialogs and the busy indicator.
#include "Common.h"
#include "RelativeDate.h"
#include "SafetyGuard.h"

#include <QDateTime>
#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QWidget>
#include <QtConcurrent>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QDialog;
class QFontMetrics;
class QFileDialog;
class QLabel;
class QTimer;
class QVariantAnimation;
class QVBoxLayout;

// Carries a running scan's counters from its ScanProgress to the model: every 0.15 s on the main
// thread, first one interval after start. Each scanning model owns one for its whole life.
class ProgressPoller : public QObject {
    Q_OBJECT
  public:
    static constexpr int intervalMs = 150;

    explicit ProgressPoller(QObject* parent = nullptr);
    // Stops the current timer, then polls `progress` with `update` until stop() or the next start().
    void start(std::shared_ptr<ScanProgress> progress, std::function<void(const ScanProgress&)> update);
    void stop();
    bool isRunning() const { return timer_ != nullptr; }

  private:
    QTimer* timer_ = nullptr;
};

// Delivers `future`'s result to `done` on `context`'s (main) thread; nothing is delivered once
// `context` is gone. Use this instead of QFuture::then(context, …), which in Qt 6.4 asserts when the
// context dies before the future finishes (closing the window during a scan).
template <typename T> void whenFinished(QFuture<T> future, QObject* context, std::function<void(T)> done) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        if (done && watcher->future().resultCount() > 0) done(watcher->future().result());
    });
    watcher->setFuture(std::move(future));
}

// Runs a scan's `work` on the thread pool and hands its result to `accept` on `context`'s (main)
// thread, but only while `progress` is still the model's current record (`current()`, compared by
// identity) and was not cancelled; otherwise the result is dropped silently.
// What becomes of the result of a scan that was stopped (its record cancelled) but not replaced.
enum class StoppedScan {
    dropped, // the scan was abandoned: its result is not shown
    kept,    // a stopped search still shows what it found so far
};

template <typename T>
void runScan(QObject* context, std::shared_ptr<ScanProgress> progress, std::function<T()> work,
             std::function<std::shared_ptr<ScanProgress>()> current, std::function<void(T)> accept,
             StoppedScan stopped = StoppedScan::dropped) {
    whenFinished<T>(QtConcurrent::run(std::move(work)), context,
                    [progress = std::move(progress), current = std::move(current), accept = std::move(accept),
                     stopped](T result) {
                        if (current() != progress) return;
                        if (stopped == StoppedScan::dropped && progress->isCancelled()) return;
                        accept(std::move(result));
                    });
}

// Starts a model's scan; every scanning model's scan() goes through here. It cancels the record in
// `progress` (the scan before), stores a fresh record there, copies that record's counters into the
// model with `update` on every poll, runs `work` on the thread pool and hands its result to `accept`
// on the main thread, with the poller already stopped, only while `progress` still holds that record
// and it was not cancelled. `progress` and `poller` are the model's own members. Returns the record.
//
//     startScan<QList<LargeFile>>(
//         this, progress_, poller_,
//         [this](const ScanProgress& p) { count_ = p.files(); emit progressChanged(); },
//         [home](ScanProgress& p) { return LargeFiles::find(home, minimumSize, p); },
//         [this](QList<LargeFile> found) { files_ = std::move(found); emit filesChanged(); });
//
// Stop it with stopScan(progress_, poller_); the model's destructor cancels `progress`. With
// `stopped` kept, a stopped (not replaced) scan still delivers what it found.
template <typename T>
std::shared_ptr<ScanProgress>
startScan(QObject* model, std::shared_ptr<ScanProgress>& progress, ProgressPoller* poller,
          std::function<void(const ScanProgress&)> update, std::function<T(ScanProgress&)> work,
          std::function<void(T)> accept, StoppedScan stopped = StoppedScan::dropped) {
    if (progress) progress->cancel();
    auto record = std::make_shared<ScanProgress>();
    progress = record;
    poller->start(record, std::move(update));
    std::shared_ptr<ScanProgress>* slot = &progress; // a member of `model`, which outlives the delivery
    runScan<T>(
        model, record, [work = std::move(work), record] { return work(*record); }, [slot] { return *slot; },
        [poller, accept = std::move(accept)](T result) {
            poller->stop();
            accept(std::move(result));
        },
        stopped);
    return record;
}

// Stops the scan startScan() began: its record is cancelled (its result will be dropped) and the
// poller stops.
void stopScan(const std::shared_ptr<ScanProgress>& progress, ProgressPoller* poller);

// Runs the guarded move to the Trash on the thread pool; the future's result is Trash::move's result
// unchanged. Continue on the main thread with whenFinished() or use the overload below.
QFuture<Trash::Result> moveToTrash(const QStringList& urls, SafetyOperation operation,
                                   const QList<QStringList>& groups = {}, const SafeDelete::SeenItems& seen = {});
// The same, delivering the result to `done` on the main thread while `context` lives.
void moveToTrash(const QStringList& urls, SafetyOperation operation, const QList<QStringList>& groups,
                 QObject* context, std::function<void(const Trash::Result&)> done,
                 const SafeDelete::SeenItems& seen = {});

// Qt's raster engine splits a large fill across the global thread pool and waits for it on the GUI
// thread, while our searches and moves hold threads of that same pool for their whole run. With as
// many threads as cores, a search on a two-core machine left none for painting: the window stalled
// until the search ended, and froze for good when the pool's job waited for the GUI. Called once
// after the application object exists: the pool may grow past the core count (threads start only
// when needed).
void leavePoolThreadsForPainting();

// The path the user sees: the home folder as "Домашняя папка", paths inside it starting with "~".
// Direction overrides in it are dropped, so its letters show in the order they are stored.
QString displayPath(const QString& path);
// Lines of a message, one per item (problem lines "name: reason"), each kept to one line by oneLine()
// and joined with line feeds: a name with a break never looks like two items.
QString oneLinePerItem(const QStringList& lines);
// Look::breakableWithin, for the screens that already speak of it by this name.
QString breakableWithin(const QString& text, const QFontMetrics& fm, int width);
// A count with Russian digit grouping ("12 345").
QString groupedNumber(qint64 n);

// A modal dialog made on the heap, a window of its own placed over its parent's window. Its loop runs
// while the rest of the program goes on, and what closes the section meanwhile (a second start asking
// for the uninstaller, a screen reader) deletes the parent: the dialog is then closed, never deleted
// with it, because its loop, or one Qt runs inside it for an alert of its own made on the stack, may
// still be running. It answers "rejected" once its parent is gone.
template <typename D> class ModalDialog {
  public:
    template <typename... Args>
    explicit ModalDialog(QWidget* parent, Args&&... args)
        : owner_(parent), d_(new D(parent ? parent->window() : nullptr, std::forward<Args>(args)...)) {
        // A parent that is a window itself would take the dialog along: such a dialog stands alone.
        if (parent && parent->window() == parent) d_->setParent(nullptr, d_->windowFlags());
        if (parent) QObject::connect(parent, &QObject::destroyed, d_.data(), &QDialog::reject);
    }
    ~ModalDialog() { delete d_.data(); }
    ModalDialog(const ModalDialog&) = delete;
    ModalDialog& operator=(const ModalDialog&) = delete;
    D* operator->() const { return d_.data(); }
    // Runs it; one whose parent went meanwhile answers "rejected".
    int exec() {
        if (!d_ || (hadOwner_ && !owner_)) return int(QDialog::Rejected);
        const int answer = d_->exec();
        return d_ && (!hadOwner_ || owner_) ? answer : int(QDialog::Rejected);
    }
    bool accepted() { return exec() == QDialog::Accepted; }

  private:
    QPointer<QWidget> owner_;
    bool hadOwner_ = !owner_.isNull();
    QPointer<D> d_;
};

// The modal folder picker ("Выбрать"); none when cancelled or when its section closed meanwhile.
std::optional<QString> chooseFolder(QWidget* parent = nullptr);
// Every file dialog of the program is Qt's own, in Russian whatever the system's locale: its list
// writes sizes and dates as the rest of the program does, and a folder chooser is titled
// "Выберите папку". Call after the dialog's file mode is set.
void speakRussian(QFileDialog* dialog);

// Bundle identifiers of the running applications.
QSet<QString> runningBundleIDs();

// Linux has no Full Disk Access page: tells the user what to do instead.
void openFullDiskAccessSettings(QWidget* parent = nullptr);

// Shows the items selected in the file manager (FileManager1 over D-Bus); when no file manager
// answers, opens the first item's folder with the desktop's default handler; when that fails too,
// tells the user the path (selectable) in an alert over `parent`, or over the active window without
// one. Returns whether something opened. Every reveal and "Папка" button goes through here.
bool revealInFileManager(const QStringList& paths, QWidget* parent = nullptr);
// Opens a folder in the file manager (FileManager1 over D-Bus, else the desktop's default handler);
// when both fail, tells the user the path as revealInFileManager does.
bool openInFileManager(const QString& path, QWidget* parent = nullptr);

// The two ways to the desktop's file manager, replaceable by tests. `call` asks FileManager1 for a
// method ("ShowItems", "ShowFolders") with file URIs; `open` hands a URL to the default handler. Each
// returns whether it was accepted.
struct FileManagerRoutes {
    std::function<bool(const QString& method, const QStringList& uris)> call;
    std::function<bool(const QUrl& url)> open;
};
// Replaces the routes; empty members restore the real ones.
void setFileManagerRoutes(FileManagerRoutes routes);

// Opens a web address in the user's browser; false when nothing took it. `setBrowserOpener`
// replaces the way there (tests); an empty one restores the desktop's default handler.
bool openInBrowser(const QUrl& url);
void setBrowserOpener(std::function<bool(const QUrl&)> opener);
// No browser answered: a dialog with `title`, `message` and the address whole in selectable text
// with "Скопировать", and "OK". It deletes itself when closed; returned shown.
QDialog* showAddressDialog(QWidget* parent, const QString& title, const QString& message,
                           const QString& address);

// Reopens a window by its identifier ("main"); the application registers the handler.
void openWindow(const QString& identifier);
void setOpenWindowHandler(std::function<void(const QString&)> handler);

// The process-wide notifications.
class VesmundNotifier : public QObject {
    Q_OBJECT
  public:
    static VesmundNotifier& shared();

    // Posting helpers (main thread).
    static void postDiskChanged();
    static void postUninstallRequest(const QVariant& object);

  signals:
    // Disk contents changed because of an action of this program.
    void vesmundDiskChanged();
    // Open the uninstaller on an application; the object is the bundle's file location (a path or a
    // local file QUrl). Any other object is ignored by the listener.
    void vesmundUninstallRequest(const QVariant& object);

  private:
    VesmundNotifier() = default;
};

// Dates shown relative to now ("9 секунд назад") go stale while they stay on screen. Each main window
// ticks this clock once a minute while it is shown (one timer for the window, not one per row), and
// every text bound with keepFresh is made again from the tick's time.
class RelativeDates : public QObject {
    Q_OBJECT
  public:
    static RelativeDates& shared();
    // The time the texts are made for: the system clock unless a test sets its own.
    static QDateTime now();
    static void setClock(std::function<QDateTime()> clock);
    // Makes every bound text again for now().
    void tick() { emit ticked(now()); }

  signals:
    void ticked(const QDateTime& now);

  private:
    RelativeDates() = default;
};

// Sets `label`'s text to `text(now)` now and to `text(tick's time)` on every tick of RelativeDates,
// for the label's life.
void keepFresh(QLabel* label, const QDateTime& now, std::function<QString(const QDateTime& now)> text);

// The path in a notification object, when it is a file location.
std::optional<QString> fileLocation(const QVariant& object);

// A square preview of a file: its icon at once, then a thumbnail when one can be made.
class Thumbnail : public QWidget {
    Q_OBJECT
  public:
    Thumbnail(const QString& url, qreal side, QWidget* parent = nullptr);
    QString url() const { return url_; }
    void setUrl(const QString& url);
    bool hasImage() const { return !image_.isNull(); }
    QIcon icon() const { return icon_; }
    QSize sizeHint() const override;

  signals:
    void imageLoaded();

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

  private:
    void load();
    void pickIcon();
    bool inScrolledList() const;
    QString url_;
    qreal side_;
    QImage image_;
    QIcon icon_;
    bool folder_ = false;
    int generation_ = 0;
    bool loadedOnce_ = false;
};

// Dialogs take outside text (file names) as plain text: `title` is the window title and the heading,
// `message` the explanation under it.
void setPlainMessage(QMessageBox* box, const QString& title, const QString& message);
// A dialog with `title` and `message` as plain text that deletes itself when closed; not yet shown.
QMessageBox* plainMessageBox(QWidget* parent, const QString& title, const QString& message);
// Opens an alert with `title`, `message` and one "OK" button; `closed` runs when the user dismisses it.
QMessageBox* openAlert(QWidget* parent, const QString& title, const QString& message,
                       std::function<void()> closed, QMessageBox::Icon icon = QMessageBox::NoIcon);
// One alert at a time: closes the alert in `slot` (its `closed` does not run), then, when `message` is
// set, opens a new one (openAlert) and remembers it in `slot`.
void replaceAlert(QPointer<QMessageBox>& slot, QWidget* parent, const QString& title,
                  const std::optional<QString>& message, std::function<void()> closed,
                  QMessageBox::Icon icon = QMessageBox::NoIcon);
// The alert "Не получилось" with a warning sign and one "OK" button; `closed` runs when it goes.
QMessageBox* showFailureAlert(QWidget* parent, const QString& message, std::function<void()> closed);
// replaceAlert with the "Не получилось" alert.
void replaceFailureAlert(QPointer<QMessageBox>& slot, QWidget* parent, const std::optional<QString>& message,
                         std::function<void()> closed);

// The alert a screen shows when its action ends with problem lines, under the screen's own title:
// one at a time, its text kept until the user dismisses it. A member of its owner.
class NoteAlert {
  public:
    NoteAlert(QWidget* owner, QString title) : owner_(owner), title_(std::move(title)) {}
    NoteAlert(const NoteAlert&) = delete;
    NoteAlert& operator=(const NoteAlert&) = delete;

    // Closes the alert shown (dismissing it no longer counts), then opens one with `note` if set.
    void show(const std::optional<QString>& note);
    // Asked at each show(): true makes it the "Не получилось" alert (an action that did nothing is
    // not told under the screen's title).
    void setFailedWhen(std::function<bool()> failed) { failed_ = std::move(failed); }
    // For an action that ends later: shows its note while the owner is open; once the owner is gone
    // (the user went to another section) `model` keeps it for the section's next screen.
    template <typename Model> auto whenDone(Model* model);
    // Shows what `model` kept while no screen of its section was open, once.
    template <typename Model> void tellUntold(Model* model) {
        if (const auto untold = model->untold().take()) show(*untold);
    }

    const std::optional<QString>& text() const { return text_; }
    QMessageBox* box() const { return box_; }

  private:
    QWidget* owner_;
    QString title_;
    std::optional<QString> text_;
    QPointer<QMessageBox> box_;
    std::function<bool()> failed_;
};

// What an action had to tell when it ended after its section's screen was closed (the user went to
// another section meanwhile): the section's model keeps it, and the section's next screen tells it.
class UntoldMessage {
  public:
    void keep(const QString& text) { text_ = text; }
    void keep(const std::optional<QString>& text) {
        if (text) text_ = text;
    }
    // The message kept, once: the next screen tells it, the one after that no more.
    std::optional<QString> take() { return std::exchange(text_, std::nullopt); }

  private:
    std::optional<QString> text_;
};

// Where the outcome of an action a screen started goes when the action ends: to `tell` while that
// screen is open, else to its model's untold message (nothing to tell is not kept).
template <typename View, typename Model, typename Tell> auto tellScreenOrKeep(View* view, Model* model, Tell tell) {
    return [self = QPointer<View>(view), model = QPointer<Model>(model), tell = std::move(tell)](const auto& text) {
        if (self)
            tell(*self, text);
        else if (model)
            model->untold().keep(text);
    };
}

template <typename Model> auto NoteAlert::whenDone(Model* model) {
    return tellScreenOrKeep(owner_, model, [this](QWidget&, const std::optional<QString>& note) { show(note); });
}

// Adds "Отменить" to the confirmation of an action that cannot be undone and makes it the default,
// focused and Escape button, so Return and Escape both cancel. Returns the button.
QPushButton* addSafeCancel(QMessageBox* box);

// The question before a move to the Trash, open when returned: "Переместить · <bytes>" and
// "Отменить". What goes to the Trash can come back, so Return moves and Escape cancels.
// When the box closes, `closed` runs, then `moved` if the user chose the move.
QMessageBox* askToMoveToTrash(QWidget* parent, const QString& title, const QString& text, qint64 bytes,
                              std::function<void()> moved, std::function<void()> closed = {});

// A selection bar's figures: the selected size (large, bold) over the count line, both owned by
// `owner`; empty until the caller sets their texts.
QVBoxLayout* selectionFigures(QWidget* owner, QLabel*& size, QLabel*& count);

// A spinning arc, for waits without counters.
class BusyIndicator : public QWidget {
    Q_OBJECT
  public:
    explicit BusyIndicator(int side, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {side_, side_}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    int side_;
    qreal angle_ = 0;
    QVariantAnimation* spin_;
};
