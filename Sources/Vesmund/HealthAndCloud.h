#pragma once
// The health section (score, checks, heavy processes) and the cloud section.
#include "Checklist.h"
#include "CloudCopies.h"
#include "Design.h"
#include "MacHealth.h"
#include "ResultList.h"
#include "SelectableResults.h"
#include "YandexDiskLocal.h"


#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QPushButton;
class QStackedLayout;
class ScanningScene;

// ================================================================ health section

// The health report of the last check. Main thread only; lives for the window's life.
class HealthModel : public QObject {
    Q_OBJECT
  public:
    using Check = std::function<HealthReport()>;
    explicit HealthModel(QObject* parent = nullptr);

    const std::optional<HealthReport>& report() const { return report_; }
    bool loading() const { return loading_; }

    // Runs the check off the main thread; the run that ends last leaves its report.
    void refresh();
    // Asks one of the user's applications to quit (SIGTERM to its processes, after checking that the
    // listed process still runs that application as this user), then checks again 1.5 s later.
    void quit(const HeavyProcess& entry);
    // Tests replace the check.
    void setCheck(Check check) { check_ = std::move(check); }

  signals:
    void changed();

  private:
    Check check_;
    std::optional<HealthReport> report_;
    bool loading_ = false;
};

// The score as a coloured ring with the figure in the middle.
class ScoreRing : public QWidget {
    Q_OBJECT
  public:
    explicit ScoreRing(int score, QWidget* parent = nullptr);
    int score() const { return score_; }
    static QColor color(int score);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    int score_;
};

// One check: status symbol, title and value, advice, and the settings button for problems.
class CheckRow : public QWidget {
    Q_OBJECT
  public:
    explicit CheckRow(const HealthCheck& check, QWidget* parent = nullptr);
    const HealthCheck& check() const { return check_; }
    static QColor color(HealthCheck::Status status);
    static QString symbol(HealthCheck::Status status);
    // What to do instead of the settings page the link names (Linux has none of them).
    static QString settingsAdvice(const QString& url);

  private:
    HealthCheck check_;
};

class HealthView : public QWidget {
    Q_OBJECT
  public:
    explicit HealthView(HealthModel* model, QWidget* parent = nullptr);
    HealthModel* model() const { return model_; }

    std::optional<HeavyProcess> pendingQuit() const { return pendingQuit_; }
    QMessageBox* confirmation() const { return confirm_; }
    // The group blocks shown, in order.
    QStringList groupTitles() const { return groupTitles_; }
    QPushButton* recheckButton() const { return recheck_; }
    // The quit button of a process row, or none.
    QPushButton* quitButton(qint32 pid) const;
    // Asks "Завершить «…»?" for the entry.
    void askToQuit(const HeavyProcess& entry);
    // The groups of checks in first-appearance order.
    static QList<std::pair<QString, QList<HealthCheck>>> groups(const QList<HealthCheck>& checks);
    // Whether a process row offers "Завершить".
    static bool canQuit(const HeavyProcess& entry);

  protected:
    void showEvent(QShowEvent*) override;

  private:
    void render();
    QWidget* buildReport(const HealthReport& report);

    HealthModel* model_;
    QStackedLayout* stack_;
    QWidget* page_ = nullptr;
    std::optional<HealthReport> shown_;
    QPushButton* recheck_ = nullptr;
    QHash<qint32, QPushButton*> quitButtons_;
    QStringList groupTitles_;
    std::optional<HeavyProcess> pendingQuit_;
    QPointer<QMessageBox> confirm_;
};

// ================================================================ cloud section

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
