#pragma once
// The leftovers section (items of applications already removed, grouped by application) and the
// developer projects section:
// build folders of the user's projects, found, ticked and moved to the Trash.
#include "Checklist.h"
#include "Design.h"
#include "Design/PlaceholderScene.h"
#include "DevArtifacts.h"
#include "Orphans.h"

#include <QColor>
#include <QDateTime>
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

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class ProgressPoller;

// ================================================================ leftovers of removed applications

// The leftovers section's state, on the main thread for the window's life.
class OrphansModel : public QObject {
    Q_OBJECT
  public:
    // Seams for tests: the finder and the road to the Trash.
    using Search = std::function<QList<OrphanItem>(const QString& home, ScanProgress& progress)>;
    using MoveFunction = std::function<void(const QStringList& urls, QObject* context,
                                            std::function<void(const Trash::Result&)> done)>;

    explicit OrphansModel(QObject* parent = nullptr);
    ~OrphansModel() override;

    const QList<OrphanItem>& items() const { return items_; }
    const QSet<QString>& selected() const { return selected_; }
    void setSelected(const QSet<QString>& selected);
    bool scanning() const { return scanning_; }
    bool scannedOnce() const { return scannedOnce_; }
    std::optional<qint64> freed() const { return freed_; }
    int files() const { return files_; }
    bool cleaning() const { return cleaning_; }

    // Items grouped by application, groups by their total, largest first.
    QList<std::pair<QString, QList<OrphanItem>>> byApp() const;
    qint64 selectedSize() const;

    void scan();
    // Stops the running search; what it found so far becomes the result.
    void cancel();
    // Moves the ticked items to the Trash; `done` gets none on success, else at most five problem
    // lines. Returns false (and does nothing) while an earlier move is running.
    bool clean(std::function<void(const std::optional<QString>&)> done = {});

    void setSearch(Search search) { search_ = std::move(search); }
    void setMoveFunction(MoveFunction move) { move_ = std::move(move); }

  signals:
    void stateChanged(); // scanning, scannedOnce, items or freed
    void selectionChanged();
    void progressChanged();
    void cleaningChanged();

  private:
    QList<OrphanItem> items_;
    QSet<QString> selected_;
    bool scanning_ = false;
    bool scannedOnce_ = false;
    std::optional<qint64> freed_;
    int files_ = 0;
    bool cleaning_ = false;
    std::shared_ptr<ScanProgress> progress_;
    ProgressPoller* poller_;
    Search search_;
    MoveFunction move_;
};

// The leftovers screen: introduction, scanning, results grouped by application, done.
class OrphansView : public QWidget {
    Q_OBJECT
  public:
    enum class Scene { intro, scanning, results, done, clean };

    explicit OrphansView(OrphansModel* model, QWidget* parent = nullptr);
    OrphansModel* model() const { return model_; }

    Scene scene() const { return scene_; }
    IntroScene* introScene() const { return intro_; }
    ScanningScene* scanningScene() const { return scanningScene_; }
    QWidget* sceneWidget() const;
    QString subtitle() const { return subtitle_; }
    QPushButton* tickAllButton() const { return tickAll_; }
    QPushButton* againButton() const { return again_; }
    BottomBar* bottomBar() const { return bar_; }
    QList<SelectableGroup*> groups() const { return groups_; }
    QMessageBox* confirmation() const { return confirmBox_; }
    QMessageBox* noteAlert() const { return noteBox_; }
    std::optional<QString> note() const { return note_; }

    void askToClean();

  private:
    void showScene();
    void rebuildGroups();
    void updateBar();
    void setNote(const std::optional<QString>& note);

    OrphansModel* model_;
    Scene scene_ = Scene::intro;
    QStackedLayout* stack_;
    IntroScene* intro_;
    ScanningScene* scanningScene_;
    QWidget* results_;
    QWidget* doneHolder_;
    DoneScene* done_ = nullptr;
    SceneHeader* header_;
    QString subtitle_;
    QPushButton* tickAll_;
    QPushButton* again_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QList<SelectableGroup*> groups_;
    BottomBar* bar_;
    std::optional<QString> note_;
    QPointer<QMessageBox> confirmBox_;
    QPointer<QMessageBox> noteBox_;
};

// ================================================================ developer projects

// The developer projects section's state, on the main thread for the window's life: the build
// folders found in the home folder, the ticks (stale, unambiguous ones pre-ticked) and the move.
class DevModel : public QObject {
    Q_OBJECT
  public:
    // The search the model runs in the background; tests substitute their own.
    using Search = std::function<QList<DevArtifact>(const QString& root, ScanProgress& progress)>;

    explicit DevModel(QObject* parent = nullptr);
    ~DevModel() override;

    const QList<DevArtifact>& items() const { return items_; }
    const QSet<QString>& selected() const { return selected_; }
    bool scanning() const { return scanning_; }
    bool scannedOnce() const { return scannedOnce_; }
    std::optional<qint64> freed() const { return freed_; }
    int files() const { return files_; }
    qint64 bytes() const { return bytes_; }
    // A move to the Trash is running; the action waits for it.
    bool cleaning() const { return cleaning_; }
    qint64 selectedSize() const;

    void setTicked(const QString& url, bool on);
    void scan();
    // Stops the running search; what it found so far becomes the result.
    void cancel();
    // Moves the ticked folders to the Trash; `done` gets none on success, else at most five problem
    // lines. Returns false (and does nothing) while an earlier move is running.
    bool clean(std::function<void(const std::optional<QString>&)> done = {});

    void setSearch(Search search) { search_ = std::move(search); }

  signals:
    // scanning, scannedOnce, items or freed changed: the screen may change scene.
    void stateChanged();
    void selectionChanged();
    void progressChanged();
    void cleaningChanged();

  private:
    QList<DevArtifact> items_;
    QSet<QString> selected_;
    bool scanning_ = false;
    bool scannedOnce_ = false;
    std::optional<qint64> freed_;
    int files_ = 0;
    qint64 bytes_ = 0;
    bool cleaning_ = false;
    std::shared_ptr<ScanProgress> progress_;
    ProgressPoller* poller_;
    Search search_;
};

// One found build folder: tick, project and kind over its path, the project's age, size, reveal.
class DevArtifactRow : public QWidget {
    Q_OBJECT
  public:
    // Warm yellow for projects untouched for more than 90 days.
    static const QColor staleColor;

    DevArtifactRow(const DevArtifact& artifact, bool on, std::function<void(bool)> toggled,
                   const QDateTime& now, QWidget* parent = nullptr);
    const DevArtifact& artifact() const { return artifact_; }
    QCheckBox* checkBox() const { return tick_; }
    QString dateText() const;
    QColor dateColor() const { return dateColor_; }
    void setOn(bool on);

  private:
    DevArtifact artifact_;
    QCheckBox* tick_;
    QLabel* date_ = nullptr;
    QColor dateColor_;
};

// The developer projects screen: introduction, scanning, results, done.
class DevView : public QWidget {
    Q_OBJECT
  public:
    enum class Scene { intro, scanning, results, done };

    explicit DevView(DevModel* model, QWidget* parent = nullptr);
    DevModel* model() const { return model_; }

    Scene scene() const { return scene_; }
    IntroScene* introScene() const { return intro_; }
    ScanningScene* scanningScene() const { return scanningScene_; }
    DoneScene* doneScene() const { return done_; }
    SceneHeader* header() const { return header_; }
    QString subtitle() const { return subtitle_; }
    QPushButton* againButton() const { return again_; }
    BottomBar* bottomBar() const { return bar_; }
    QList<DevArtifactRow*> rows() const { return rows_; }
    // The dialogs while shown.
    QMessageBox* confirmation() const { return confirmBox_; }
    QMessageBox* noteAlert() const { return noteBox_; }
    std::optional<QString> note() const { return note_; }

    // Opens the confirmation (what "Убрать" does), and what its move button does.
    void askToClean();
    void confirmClean();

  private:
    void showScene();
    void rebuildRows();
    void loadMoreRows();
    void syncTicks();
    void updateHeader();
    void updateBar();
    void setNote(const std::optional<QString>& note);

    DevModel* model_;
    Scene scene_ = Scene::intro;
    QStackedLayout* stack_;
    IntroScene* intro_;
    ScanningScene* scanningScene_;
    QWidget* results_;
    QWidget* doneHolder_;
    DoneScene* done_ = nullptr;
    SceneHeader* header_;
    QString subtitle_;
    QPushButton* again_;
    QScrollArea* scroll_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QList<DevArtifactRow*> rows_;
    QList<QWidget*> dividers_;
    BottomBar* bar_;
    std::optional<QString> note_;
    QPointer<QMessageBox> confirmBox_;
    QPointer<QMessageBox> noteBox_;
};
