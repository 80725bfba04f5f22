#pragma once
// The uninstaller section's models: the installed applications with their sizes and last use, the
// chosen one's leftovers, and its removal together with the ticked leftovers; and the applications'
// icons.
#include "AppUninstaller.h"
#include "Common.h"
#include "SelectableResults.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QRectF;
class ProgressPoller;

// ================================================================ uninstaller

// The chosen application's leftovers: found for it, all ticked, and moved to the Trash together with
// the application itself.
class AppLeftoversModel : public SelectableResults<AppLeftover> {
    Q_OBJECT
  public:
    // Seams for tests: the engine calls. The application register is read once per search and
    // handed to both: each reading opens every bundle and walks the whole Trash.
    using Registry = QHash<QString, QList<QByteArray>>;
    using RegistryFunction = std::function<Registry()>;
    // The leftovers' search tells the folders it could not read on the progress.
    using LeftoversFunction = std::function<QList<AppLeftover>(
        const InstalledApp& app, const QSet<QString>& installed, const QString& home,
        const QList<InstalledApp>& listed, const Registry& registry, ScanProgress& progress)>;
    using CopiesFunction = std::function<QStringList(
        const InstalledApp& app, const QList<InstalledApp>& listed, const Registry& registry)>;

    explicit AppLeftoversModel(QObject* parent = nullptr);

    // Shows the leftovers of `app`, chosen from `listed` (scan() finds them): the ones shown before
    // leave at once and a running search is dropped.
    void show(const std::optional<InstalledApp>& app, const QList<InstalledApp>& listed);
    const std::optional<InstalledApp>& app() const { return app_; }
    // Other installed copies carrying the application's identifier: their shared items are not offered.
    const QStringList& otherCopies() const { return copies_; }
    // Leftovers that went to the Trash while the application itself stayed.
    int movedAlone() const { return movedAlone_; }

    // Searches the application's leftovers again; every one found is ticked.
    void scan() override;
    // Moves the application and its ticked leftovers to the Trash; false while a search or another
    // removal runs.
    bool remove(std::function<void(const Trash::Result&)> after);

    void setRegistryFunction(RegistryFunction f) { registry_ = std::move(f); }
    void setLeftoversFunction(LeftoversFunction f) { leftoversOf_ = std::move(f); }
    void setCopiesFunction(CopiesFunction f) { copiesOf_ = std::move(f); }

  protected:
    void applyMove(const QSet<QString>& moved, bool latest) override;
    // The bundle goes with the leftovers, held to what the listing read like them.
    SafeDelete::SeenItems seenItems() const override;

  private:
    std::optional<InstalledApp> app_;
    QList<InstalledApp> listed_;
    QStringList copies_;
    int movedAlone_ = 0;
    RegistryFunction registry_;
    LeftoversFunction leftoversOf_;
    CopiesFunction copiesOf_;
};

// The uninstaller's state, on the main thread for the window's life.
class UninstallerModel : public QObject {
    Q_OBJECT
  public:
    // Seams for tests: the listing and the running applications (the leftovers' engine calls and the
    // road to the Trash are the leftover model's).
    using ListFunction = std::function<QList<InstalledApp>(const QString& home, ScanProgress& progress)>;
    using RunningFunction = std::function<QSet<QString>()>;
    using Registry = AppLeftoversModel::Registry;
    using RegistryFunction = AppLeftoversModel::RegistryFunction;
    using LeftoversFunction = AppLeftoversModel::LeftoversFunction;
    using CopiesFunction = AppLeftoversModel::CopiesFunction;

    explicit UninstallerModel(QObject* parent = nullptr);
    ~UninstallerModel() override;

    const QList<InstalledApp>& apps() const { return apps_; }
    std::optional<QString> chosen() const { return chosen_; }
    AppLeftoversModel* leftoverModel() const { return leftovers_; }
    const QList<AppLeftover>& leftovers() const { return leftovers_->items(); }
    const QSet<QString>& selectedLeftovers() const { return leftovers_->selected(); }
    QString search() const { return search_; }
    bool sortBySize() const { return sortBySize_; }
    bool scanning() const { return scanning_; }
    bool loaded() const { return loaded_; }
    // The application and its leftovers are being moved to the Trash.
    bool removing() const { return leftovers_->moving(); }
    int files() const { return files_; }
    qint64 bytes() const { return bytes_; }
    // The line naming the folders the last listing could not read; empty when it read them all.
    const QString& unreadableLine() const { return unreadableLine_; }
    std::shared_ptr<ScanProgress> progress() const { return progress_; }
    // An application asked for before the list was loaded.
    std::optional<QString> pending() const { return pendingURL_; }
    // Other installed copies carrying the chosen application's identifier: their shared items are
    // not offered, and the detail says so.
    const QStringList& otherCopies() const { return leftovers_->otherCopies(); }
    // Leftovers of the chosen application that went to the Trash while the application itself stayed.
    int movedLeftovers() const { return leftovers_->movedAlone(); }

    void setSearch(const QString& search);
    void setSortBySize(bool bySize);
    void setLeftoverTicked(const QString& url, bool on) { leftovers_->setTicked(url, on); }

    std::optional<InstalledApp> chosenApp() const;
    QList<InstalledApp> visibleApps() const;
    qint64 totalToRemove() const;

    void load();
    void cancel();
    void choose(const std::optional<QString>& url);
    void request(const QString& url);
    // Moves the chosen application and its ticked leftovers to the Trash; `done` gets the report to
    // show (empty when nothing is chosen). False, and nothing happens, while a removal runs.
    bool uninstall(std::function<void(const QString&)> done);

    void setListFunction(ListFunction f) { list_ = std::move(f); }
    void setRegistryFunction(RegistryFunction f) { leftovers_->setRegistryFunction(std::move(f)); }
    void setLeftoversFunction(LeftoversFunction f) { leftovers_->setLeftoversFunction(std::move(f)); }
    void setCopiesFunction(CopiesFunction f) { leftovers_->setCopiesFunction(std::move(f)); }
    void setMoveFunction(ResultModel::MoveFunction f) { leftovers_->setMoveFunction(std::move(f)); }
    // A removal's report that came while the section's screen was closed, for its next screen.
    UntoldMessage& untold() { return untold_; }
    void setRunningFunction(RunningFunction f) { running_ = std::move(f); }

  signals:
    void appsChanged();
    void chosenChanged();
    void leftoversChanged(); // leftovers, otherCopies, movedLeftovers
    void selectionChanged();
    void searchChanged();
    void sortChanged();
    void scanningChanged();
    void loadedChanged();
    void progressChanged(); // files, bytes
    void removingChanged();

  private:
    void setScanning(bool scanning);
    // The report of a removal, after the lists are brought up to date.
    QString report(const InstalledApp& app, const Trash::Result& result);

    QList<InstalledApp> apps_;
    std::optional<QString> chosen_;
    AppLeftoversModel* leftovers_;
    QString search_;
    bool sortBySize_ = true;
    bool scanning_ = false;
    bool loaded_ = false;
    int files_ = 0;
    qint64 bytes_ = 0;
    QString unreadableLine_;
    std::shared_ptr<ScanProgress> progress_;
    ProgressPoller* poller_;
    std::optional<QString> pendingURL_;
    ListFunction list_;
    RunningFunction running_;
    UntoldMessage untold_;
};

// Application icons from the bundles' .icns files, read off the main thread and kept for the
// process; a generic symbol stands in until one arrives or where a bundle has none.
class AppIcons : public QObject {
    Q_OBJECT
  public:
    static AppIcons& shared();
    // The icon of `bundle` if it is read already; otherwise starts reading it and gives none.
    std::optional<QImage> icon(const QString& bundle);
    // The icon file a bundle declares (CFBundleIconFile under Contents/Resources); empty when none.
    static QString iconFile(const QString& bundle);
    // Reads the image of an icon file closest to `side` pixels; null when it cannot.
    static QImage read(const QString& file, int side);

  signals:
    void loaded(const QString& bundle);

  private:
    AppIcons() = default;
    QHash<QString, QImage> images_;
    QSet<QString> loading_;
};

// Paints an application's icon into `r`, the generic symbol on a soft tile until it is read.
void paintAppIcon(QPainter& p, const QRectF& r, const QString& bundle);

// An application's icon painted at a fixed side, with the generic symbol until it is read.
class AppIconView : public QWidget {
    Q_OBJECT
  public:
    AppIconView(const QString& bundle, int side, QWidget* parent = nullptr);
    bool hasImage() const;
    QSize sizeHint() const override { return {side_, side_}; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QString bundle_;
    int side_;
};
