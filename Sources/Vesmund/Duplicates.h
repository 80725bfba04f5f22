#pragma once
// The section "Дубликаты": identical files, identical folders or similar photos under a chosen
// folder, copies ticked for the Trash, and one copy of every group always kept.
#include "Design.h"
#include "DuplicateFinder.h"
#include "ResultList.h"
#include "SelectableResults.h"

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
#include <utility>
#include <vector>

class BottomBar;
class DupCard;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

// The search mode; the raw value is also the label shown.
enum class DupMode { exact, folders, similar };
QString rawValue(DupMode mode);
std::optional<DupMode> dupModeFromRawValue(const QString& raw);
const QList<DupMode>& allDupModes();

// The section's state, on the main thread only; it outlives the screens.
class DuplicatesModel : public SelectableResults<DuplicateGroup> {
    Q_OBJECT
  public:
    static constexpr float similarThreshold = 0.25f;
    static constexpr int similarLimit = 50000;

    // The search the model runs in the background; tests substitute their own.
    using Search = std::function<QList<DuplicateGroup>(DupMode mode, const QString& folder, qint64 minSize,
                                                       ScanProgress& progress)>;

    explicit DuplicatesModel(QObject* parent = nullptr);

    QString folder() const { return folder_; }
    DupMode mode() const { return mode_; }
    DupMode resultMode() const { return resultMode_; }
    qint64 minSize() const { return minSize_; }
    const QList<DuplicateGroup>& groups() const { return items(); }

    void setFolder(const QString& folder);
    void setMode(DupMode mode);
    void setMinSize(qint64 minSize);
    // False goes back to the introduction.
    void setScannedOnce(bool scannedOnce);

    void scan() override;
    // Ticks every copy but the first of each group, leaving out copies inside projects.
    void selectAllButOriginal();
    // Moves the ticked copies to the Trash, one copy of every group always kept; `done` receives
    // none on a clean move, else the message for the user. False while a search or move runs.
    bool trashSelected(std::function<void(const std::optional<QString>&)> done);

    void setSearch(Search search) { search_ = std::move(search); }
    // The finders as the section runs them.
    static QList<DuplicateGroup> defaultSearch(DupMode mode, const QString& folder, qint64 minSize,
                                               ScanProgress& progress);

  signals:
    void folderChanged();
    void modeChanged();
    void minSizeChanged();

  protected:
    void applyMove(const QSet<QString>& moved, bool latest) override;

  private:
    QString folder_;
    DupMode mode_ = DupMode::exact;
    DupMode resultMode_ = DupMode::exact;
    qint64 minSize_ = 1048576;
    Search search_;
};

// One copy in a group card: tick, preview, name with its badge and size, folder, date, reveal.
class DupRow : public ItemRow {
    Q_OBJECT
  public:
    DupRow(const DupFile& file, const std::optional<QString>& badge, bool on,
           std::function<void(bool)> toggled, QWidget* parent = nullptr);
    const DupFile& file() const { return file_; }
    QString badge() const { return badge_.value_or(QString()); }
    QString dateText() const;

  private:
    DupFile file_;
    std::optional<QString> badge_;
    QLabel* date_ = nullptr;
};

class DuplicatesView : public QWidget {
    Q_OBJECT
  public:
    enum class State { intro, searching, results, empty };

    explicit DuplicatesView(DuplicatesModel* model, QWidget* parent = nullptr);
    DuplicatesModel* model() const { return model_; }
    struct SizeChoice {
        QString label;
        qint64 bytes;
        bool operator==(const SizeChoice&) const = default;
    };
    // The minimum-size choices, in order.
    const QList<SizeChoice> sizes = {{QStringLiteral("от 100 КБ"), 102400},
                                     {QStringLiteral("от 1 МБ"), 1048576},
                                     {QStringLiteral("от 10 МБ"), 10485760},
                                     {QStringLiteral("от 100 МБ"), 104857600}};

    // The introduction's texts for a mode.
    struct IntroText {
        QString subtitle;
        QList<Bullet> bullets;
    };
    static IntroText introText(DupMode mode);

    State state() const { return state_; }
    IntroScene* introScene() const { return intro_; }
    ScanningScene* scanningScene() const { return scanning_; }
    DoneScene* doneScene() const { return done_; }
    QList<QAbstractButton*> modeSegments() const { return segments_; }
    QPushButton* folderButton() const { return folderButton_; }
    QComboBox* sizePicker() const { return sizePicker_; }
    QString headerTitle() const;
    QString subtitle() const;
    // The cards built so far, each with its header text and rows.
    int cardCount() const;
    QString cardHeader(int card) const;
    QList<DupRow*> rows(int card) const;
    QString selectedSizeText() const;
    QString selectedCountText() const;
    QPushButton* markAllButton() const { return markAll_; }
    QPushButton* clearButton() const { return clear_; }
    QPushButton* trashButton() const;
    QPushButton* newSearchButton() const { return newSearch_; }
    QMessageBox* confirmation() const { return confirmBox_; }
    QMessageBox* alert() const { return note_.box(); }

    void askToTrash();
    void confirmTrash();
    // Builds the next cards, as scrolling does.
    void loadMoreCards();

  private:
    void updateState();
    void rebuildIntro();
    void rebuildDone();
    void rebuildCards();
    QList<DupCard*> cards() const;
    void updateHeader();
    void syncTicks();
    void syncControls();

    DuplicatesModel* model_;
    State state_ = State::intro;
    QStackedLayout* stack_;
    IntroScene* intro_ = nullptr;
    QWidget* controls_;
    QList<QAbstractButton*> segments_;
    QPushButton* folderButton_;
    QComboBox* sizePicker_;
    ScanningScene* scanning_;
    DoneScene* done_ = nullptr;
    QWidget* results_;
    SceneHeader* header_;
    QPushButton* newSearch_;
    // The list's entries: a group's first rows, or a further piece of them (group, first row).
    std::vector<std::pair<int, int>> pieces_;
    BatchColumn* list_;
    BottomBar* bar_;
    QPushButton* markAll_;
    QPushButton* clear_;
    QPointer<QMessageBox> confirmBox_;
    NoteAlert note_{this, QStringLiteral("Готово")};
};
