#pragma once
// The main window's content: the grouped sidebar of sections with the free-space footer, and the
// selected section's screen over its themed background. Owns one model per section for its life.
#include "Design.h"
#include "Places.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QListWidget;
class QTimer;
class QVBoxLayout;

class SmartScanModel;
class DiskMapModel;
class LargeFilesModel;
class DuplicatesModel;
class CleanupModel;
class TrashModel;
class UninstallerModel;
class StartupModel;
class MailModel;
class PrivacyModel;
class MaintenanceModel;
class UpdatesModel;
class ExtensionsModel;
class PhotosLibraryModel;
class ArchivesModel;
class EncryptModel;
class OrphansModel;
class DevModel;
class JournalModel;
class HealthModel;
class CloudModel;

// Free space of the home folder's volume, under the sidebar.
class DiskFreeView : public QWidget {
    Q_OBJECT
  public:
    // The reading of the volume holding `home`; none when the query fails.
    using VolumeQuery = std::function<std::optional<Platform::Capacity>(const QString& home)>;

    explicit DiskFreeView(QWidget* parent = nullptr);
    qint64 total() const { return total_; }
    qint64 free() const { return free_; }
    void refresh();
    QString caption() const;
    // Used fraction for the bar: what is used out of the room for files (the superuser's reserve in
    // neither), as the volume cards and the disk map's strip show it; 0 without room.
    static double fraction(qint64 used, qint64 free);
    double shownFraction() const { return fraction(used_, free_); }
    // Orange when less than a tenth is free.
    static bool isLow(qint64 total, qint64 free);
    // Tests replace the volume query; an empty function restores the real one.
    static void setVolumeQuery(VolumeQuery query);

  protected:
    void showEvent(QShowEvent*) override;

  private:
    class Bar;
    qint64 total_ = 0;
    qint64 free_ = 0;
    qint64 used_ = 0;
    bool shownOnce_ = false;
    Bar* bar_;
    QLabel* caption_;
};

class RootView : public QWidget {
    Q_OBJECT
  public:
    explicit RootView(QWidget* parent = nullptr);

    Pane pane() const { return pane_; }
    void setPane(Pane pane);
    // The shown section's screen (a new widget after every switch).
    QWidget* screen() const { return screen_; }
    SceneBackground* background() const { return background_; }
    DiskFreeView* diskFree() const { return diskFree_; }
    QListWidget* sidebar() const { return sidebar_; }

    SmartScanModel* smartModel() const { return smartModel_; }
    DiskMapModel* mapModel() const { return mapModel_; }
    LargeFilesModel* largeModel() const { return largeModel_; }
    DuplicatesModel* dupModel() const { return dupModel_; }
    CleanupModel* cleanModel() const { return cleanModel_; }
    TrashModel* trashModel() const { return trashModel_; }
    UninstallerModel* appsModel() const { return appsModel_; }
    StartupModel* startupModel() const { return startupModel_; }
    MailModel* mailModel() const { return mailModel_; }
    PrivacyModel* privacyModel() const { return privacyModel_; }
    MaintenanceModel* maintenanceModel() const { return maintenanceModel_; }
    UpdatesModel* updatesModel() const { return updatesModel_; }
    ExtensionsModel* extensionsModel() const { return extensionsModel_; }
    PhotosLibraryModel* photosModel() const { return photosModel_; }
    ArchivesModel* archivesModel() const { return archivesModel_; }
    EncryptModel* encryptModel() const { return encryptModel_; }
    OrphansModel* orphansModel() const { return orphansModel_; }
    DevModel* devModel() const { return devModel_; }
    JournalModel* journalModel() const { return journalModel_; }
    HealthModel* healthModel() const { return healthModel_; }
    CloudModel* cloudModel() const { return cloudModel_; }

    // Ticks RelativeDates once a minute while the window is shown.
    QTimer* dateClock() const { return dateClock_; }

  signals:
    void paneChanged(Pane pane);

  protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    QWidget* buildSidebar();
    QWidget* makeScreen(Pane pane, QWidget* parent);
    void showScreen();
    void selectRow(Pane pane);

    Pane pane_ = Pane::smart;

    SmartScanModel* smartModel_;
    DiskMapModel* mapModel_;
    LargeFilesModel* largeModel_;
    DuplicatesModel* dupModel_;
    CleanupModel* cleanModel_;
    TrashModel* trashModel_;
    UninstallerModel* appsModel_;
    StartupModel* startupModel_;
    MailModel* mailModel_;
    PrivacyModel* privacyModel_;
    MaintenanceModel* maintenanceModel_;
    UpdatesModel* updatesModel_;
    ExtensionsModel* extensionsModel_;
    PhotosLibraryModel* photosModel_;
    ArchivesModel* archivesModel_;
    EncryptModel* encryptModel_;
    OrphansModel* orphansModel_;
    DevModel* devModel_;
    JournalModel* journalModel_;
    HealthModel* healthModel_;
    CloudModel* cloudModel_;

    QListWidget* sidebar_ = nullptr;
    DiskFreeView* diskFree_ = nullptr;
    SceneBackground* background_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QWidget* screen_ = nullptr;
    QTimer* dateClock_ = nullptr;
};
