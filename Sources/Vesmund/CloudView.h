#pragma once
// The cloud section: the local copies of cloud files, and the tab picker over the Yandex.Disk tab.
#include "Checklist.h"
#include "CloudCopies.h"
#include "Design.h"
#include "ResultList.h"
#include "SelectableResults.h"
#include "YandexDiskLocal.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QPushButton;
class QStackedLayout;
class ScanningScene;

// The cloud section's local tab: the cloud folders of the last accepted scan, the ticked copies, the
// eviction and its freed figure. Main thread only; lives for the window's life.
class CloudModel : public SelectableResults<CloudDrive> {
  public:
    using Scan =
        std::function<QList<CloudDrive>(const QString& home, qint64 minSize, ScanProgress& progress)>;
    using Measure =
        std::function<std::optional<YandexDiskLocal::Info>(const QString& home, ScanProgress& progress)>;

    explicit CloudModel(QObject* parent = nullptr);

    const QList<CloudDrive>& drives() const { return items(); }
    const std::optional<YandexDiskLocal::Info>& yandexLocal() const { return yandexLocal_; }

    // Every drive's local copies, drive by drive.
    QList<CloudFile> allFiles() const;

    // Scans the cloud folders, then measures the local Yandex.Disk folder; the scanning scene counts
    // both.
    void scan() override;
    // Ticks exactly the copies not used for `days` days (copies never used included).
    void selectOld(double days);
    // Evicts the ticked copies; none on full success, else at most 5 problem lines.
    std::optional<QString> evict();

    // Tests substitute the engine calls.
    void setScan(Scan scan) { scan_ = std::move(scan); }
    void setMeasure(Measure measure) { measure_ = std::move(measure); }

  private:
    std::optional<YandexDiskLocal::Info> yandexLocal_;
    Scan scan_;
    Measure measure_;
};

// The card of one cloud folder: its figures and, expanded, its first 300 local copies to tick.
class DriveCard : public GlassCard {
    Q_OBJECT
  public:
    static constexpr int rowLimit = 300;
    DriveCard(const CloudDrive& drive, CloudModel* model, QWidget* parent = nullptr);
    const CloudDrive& drive() const { return drive_; }
    QString subtitle() const;
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QAbstractButton* expandButton() const { return chevron_; }
    QPushButton* revealButton() const { return reveal_; }
    int rowCount() const { return expanded_ ? stack_->count() : 0; }
    // The checkbox of row `i`, while expanded (the row is made now if the list has not reached it).
    QCheckBox* rowCheckBox(int i) const;
    // Re-reads the model's selection into the row checkboxes.
    void refresh();

  private:
    void rebuildRows();
    QWidget* makeRow(int i, QWidget* parent);
    CloudDrive drive_;
    CloudModel* model_;
    bool expanded_ = false;
    CardChevron* chevron_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QWidget* rows_;
    RowStack* stack_;
    QList<QCheckBox*> boxes_; // of the rows made so far
};

// The "На этом Mac" tab: introduction, scanning, done, or the results.
class CloudLocalTab : public QWidget {
    Q_OBJECT
  public:
    enum class Scene { intro, scanning, done, results };
    explicit CloudLocalTab(CloudModel* model, QWidget* parent = nullptr);
    Scene scene() const { return scene_; }
    QWidget* current() const { return current_; }
    QString subtitle() const;
    QList<DriveCard*> cards() const { return cards_; }
    QWidget* yandexCard() const { return yandexCard_; }
    BottomBar* bottomBar() const { return bar_; }
    QPushButton* oldButton() const { return old_; }
    QPushButton* againButton() const { return again_; }
    ScanningScene* scanningScene() const { return scanningScene_; }
    QMessageBox* confirmation() const { return confirmBox_; }
    QMessageBox* noteAlert() const { return note_.box(); }
    std::optional<QString> note() const { return note_.text(); }

    // What "Убрать копии с Mac" does: opens the confirmation; and what its button does.
    void askToEvict();
    void confirmEvict();

  private:
    void updateScene(bool force = false);
    QWidget* buildResults();

    CloudModel* model_;
    Scene scene_ = Scene::intro;
    QStackedLayout* stack_;
    QWidget* current_ = nullptr;
    ScanningScene* scanningScene_ = nullptr;
    SceneHeader* header_ = nullptr;
    QList<DriveCard*> cards_;
    QWidget* yandexCard_ = nullptr;
    BottomBar* bar_ = nullptr;
    QPushButton* old_ = nullptr;
    QPushButton* again_ = nullptr;
    bool confirm_ = false;
    QPointer<QMessageBox> confirmBox_;
    NoteAlert note_{this, QStringLiteral("Облака")};
};

// The cloud section: the two-way tab picker over the local tab and the Yandex.Disk tab.
class CloudView : public QWidget {
    Q_OBJECT
  public:
    explicit CloudView(CloudModel* model, QWidget* parent = nullptr);
    CloudModel* model() const { return model_; }
    // The selected tab, kept in the setting "cloudTab" (0 when unset); anything but 1 shows the local tab.
    static int storedTab();
    static void storeTab(int tab);
    int tab() const { return tab_; }
    void setTab(int tab);
    CloudLocalTab* localTab() const { return local_; }
    QWidget* yandexTab() const { return yandex_; }
    QAbstractButton* localSegment() const { return localSegment_; }
    QAbstractButton* yandexSegment() const { return yandexSegment_; }

  private:
    void showTab(int tab);
    CloudModel* model_;
    int tab_ = -1;
    QStackedLayout* stack_;
    CloudLocalTab* local_;
    QWidget* yandex_ = nullptr;
    QAbstractButton* localSegment_;
    QAbstractButton* yandexSegment_;
};
