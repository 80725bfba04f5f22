#pragma once
// The section "Большие и старые": files of 50 MB and more in the home folder (outside its own
// Library), when each was last opened or changed, the filter for those untouched for a year, and
// the ticked ones moved to the Trash.
#include "Design.h"
#include "LargeFiles.h"
#include "ResultList.h"
#include "SelectableResults.h"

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

class BottomBar;
class QAbstractButton;
class QCheckBox;
class QScrollArea;
class QLabel;

class QPushButton;
class QStackedLayout;
class QVBoxLayout;
class ScanningScene;
class SceneHeader;

// The section's state, on the main thread only. Results and ticks outlive the screen.
class LargeFilesModel : public SelectableResults<LargeFile> {
    Q_OBJECT
  public:
    static constexpr qint64 minimumSize = 52428800;     // 50 MiB
    static constexpr qint64 oldAfterSeconds = 31536000; // 365 days

    // The search the model runs in the background; tests substitute their own.
    using Search =
        std::function<QList<LargeFile>(const QString& folder, qint64 minSize, ScanProgress& progress)>;

    explicit LargeFilesModel(QObject* parent = nullptr);

    // The found files (the section's own name for the items; the search's file counter is count()).
    const QList<LargeFile>& files() const { return items(); }
    int count() const { return ResultModel::files(); }
    bool onlyOld() const { return onlyOld_; }
    void setOnlyOld(bool onlyOld);

    // `files`, or with onlyOld those whose later date lies more than a year back, in order.
    QList<LargeFile> visible() const;
    // Whether a date lies strictly more than 31,536,000 seconds before `now`.
    static bool isOld(const QDateTime& date, const QDateTime& now);

    void scan() override;
    // Moves every ticked file to the Trash; `done` receives none on full success, else at most five
    // problem lines. Returns false and does nothing while a search or an earlier move is running.
    bool trashSelected(std::function<void(const std::optional<QString>&)> done);

    void setSearch(Search search) { search_ = std::move(search); }

  signals:
    void onlyOldChanged();

  private:
    bool onlyOld_ = false;
    Search search_;
};

// One found file: tick, preview, name and folder, when it was last touched, size, reveal button.
class LargeFileRow : public ItemRow {
    Q_OBJECT
  public:
    LargeFileRow(const LargeFile& file, bool on, std::function<void(bool)> toggled, const QDateTime& now,
                 QWidget* parent = nullptr);
    const LargeFile& file() const { return file_; }
    // The relative date as shown, empty without a date; its colour.
    QString dateText() const;
    QColor dateColor() const { return dateColor_; }

    static const QColor amber;

  private:
    LargeFile file_;
    QLabel* date_ = nullptr;
    QColor dateColor_;
};

class LargeFilesView : public QWidget {
    Q_OBJECT
  public:
    enum class State { intro, searching, results };

    explicit LargeFilesView(LargeFilesModel* model, QWidget* parent = nullptr);
    LargeFilesModel* model() const { return model_; }

    State state() const { return state_; }
    // What the results screen shows, for checks.
    QString subtitle() const;
    QString selectedSizeText() const;
    QString selectedCountText() const;
    QList<LargeFileRow*> rows() const;
    QPushButton* trashButton() const;
    QPushButton* clearButton() const { return clear_; }
    QPushButton* againButton() const { return again_; }
    QAbstractButton* allSegment() const { return allSegment_; }
    QAbstractButton* oldSegment() const { return oldSegment_; }
    ScanningScene* scanningScene() const { return scanningScene_; }
    IntroScene* introScene() const { return intro_; }
    // The dialogs while shown.
    QMessageBox* confirmation() const { return confirmBox_; }
    QMessageBox* failureAlert() const { return errorBox_; }

    // Opens the confirmation ("В Корзину"), and what its action button does.
    void askToTrash();
    void confirmTrash();
    // Shows the failure alert for `error` (none closes it).
    void setError(const std::optional<QString>& error);

  private:
    void updateState();
    void rebuildRows();
    void updateHeader();
    void syncTicks();

    LargeFilesModel* model_;
    State state_ = State::intro;
    QStackedLayout* stack_;
    IntroScene* intro_;
    ScanningScene* scanningScene_;
    QWidget* results_;
    SceneHeader* header_;
    QAbstractButton* allSegment_;
    QAbstractButton* oldSegment_;
    QPushButton* again_;
    BatchColumn* list_;
    QList<LargeFile> shown_;
    QString subtitle_;
    BottomBar* bar_;
    QPushButton* clear_;
    bool confirm_ = false;
    std::optional<QString> error_;
    QPointer<QMessageBox> confirmBox_;
    QPointer<QMessageBox> errorBox_;
};
