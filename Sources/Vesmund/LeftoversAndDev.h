#pragma once
// The leftovers section (items of applications already removed, grouped by application) and the
// developer projects section:
// build folders of the user's projects, found, ticked and moved to the Trash.
#include "Checklist.h"
#include "Design.h"
#include "Design/PlaceholderScene.h"
#include "DevArtifacts.h"
#include "Orphans.h"
#include "Places.h"
#include "ResultList.h"
#include "SelectableResults.h"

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

// ================================================================ leftovers of removed applications

// A section whose search looks through the home folder and whose action moves the ticked items to
// the Trash; tests put in their own search.
template <typename Item> class HomeSearchModel : public SelectableResults<Item> {
  public:
    using Search = std::function<QList<Item>(const QString& home, ScanProgress& progress)>;

    // Moves the ticked items to the Trash; `done` gets none on success, else at most five problem
    // lines. Returns false (and does nothing) while a search or an earlier move is running.
    bool clean(std::function<void(const std::optional<QString>&)> done = {}) {
        return this->moveTicked(std::move(done));
    }

    void setSearch(Search search) { search_ = std::move(search); }

  protected:
    HomeSearchModel(const typename ResultModel::Options& options, Search search, QObject* parent)
        : SelectableResults<Item>(options, parent), search_(std::move(search)) {}

    // A new search of the home folder; `accept` puts what it found in place (items, ticks).
    void searchHome(std::function<void(QList<Item>)> accept) {
        this->template search<QList<Item>>(
            [search = search_, home = homePath()](ScanProgress& p) { return search(home, p); },
            std::move(accept));
    }

  private:
    Search search_;
};

// The leftovers section's state, on the main thread for the window's life.
class OrphansModel : public HomeSearchModel<OrphanItem> {
  public:
    explicit OrphansModel(QObject* parent = nullptr);

    // Items grouped by application, groups by their total, largest first.
    QList<std::pair<QString, QList<OrphanItem>>> byApp() const;

    // A new search; stopping it (cancel) shows what it found so far.
    void scan() override;
};

// The screen of a home search: the introduction, scanning while the search runs, the results (a
// header, the list, the "Убрать" bar) and the done scene after a move. A screen that has one ends a
// search that found nothing on its clean scene; the others show their empty results.
class HomeSearchView : public QWidget {
  public:
    enum class Scene { intro, scanning, results, done, clean };

    Scene scene() const { return scene_; }
    IntroScene* introScene() const { return intro_; }
    ScanningScene* scanningScene() const { return scanningScene_; }
    QString subtitle() const { return subtitle_; }
    QPushButton* againButton() const { return again_; }
    BottomBar* bottomBar() const { return bar_; }
    // The dialogs while shown.
    QMessageBox* confirmation() const { return confirmBox_; }
    QMessageBox* noteAlert() const { return note_.box(); }
    std::optional<QString> note() const { return note_.text(); }

  protected:
    struct Shape {
        Pane pane;
        QString phase;     // the scanning scene's line
        bool showsBytes;   // the scanning scene counts bytes as well as objects
        QString noteTitle; // the title of the alert with a move's problems
    };
    HomeSearchView(ResultModel* model, const Shape& shape, QWidget* parent);

    // The subclass builds its screen in this order: its introduction, then these steps, with its own
    // list between the header and the end.
    // The scanning scene and the results' column.
    QVBoxLayout* startScenes();
    // The results' header: `buttons` and "Проверить ещё раз" beside the title.
    void addHeader(const QString& title, QList<QWidget*> buttons);
    // The "Убрать" bar under the list (it runs `ask` and follows the ticks), the done scene's holder
    // and the scenes in the stack in their order; then the alert of a move that ended while the
    // section was closed.
    void finishScenes(QVBoxLayout* column, std::function<void()> ask);

    // Shows the scene the model's state asks for; the done scene is built anew whenever what it
    // tells changes.
    void showScene();
    // The done scene after a move (or, for `Scene::clean`, after a search that found nothing).
    virtual DoneScene* makeDone(Scene scene, QWidget* holder) = 0;
    // Whether a search that found nothing ends on the clean scene.
    virtual bool endsClean() const { return false; }

    ResultModel* searchModel_;
    Shape shape_;
    Scene scene_ = Scene::intro;
    QStackedLayout* stack_;
    IntroScene* intro_ = nullptr;
    ScanningScene* scanningScene_ = nullptr;
    QWidget* results_ = nullptr;
    QWidget* doneHolder_ = nullptr;
    DoneScene* done_ = nullptr;
    std::optional<qint64> doneFor_; // the freed figure the done scene tells
    SceneHeader* header_ = nullptr;
    QString subtitle_;
    QPushButton* again_ = nullptr;
    BottomBar* bar_ = nullptr;
    QPointer<QMessageBox> confirmBox_;
    NoteAlert note_;
};

// The leftovers screen: introduction, scanning, results grouped by application, done.
class OrphansView : public HomeSearchView {
    Q_OBJECT
  public:
    explicit OrphansView(OrphansModel* model, QWidget* parent = nullptr);
    OrphansModel* model() const { return model_; }

    QWidget* sceneWidget() const;
    QPushButton* tickAllButton() const { return tickAll_; }
    QList<SelectableGroup*> groups() const { return groups_; }

    void askToClean();

  private:
    DoneScene* makeDone(Scene scene, QWidget* holder) override;
    bool endsClean() const override;
    void rebuildGroups();

    OrphansModel* model_;
    QPushButton* tickAll_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QList<SelectableGroup*> groups_;
};

// ================================================================ developer projects

// The developer projects section's state, on the main thread for the window's life: the build
// folders found in the home folder, the ticks (stale, unambiguous ones pre-ticked) and the move.
class DevModel : public HomeSearchModel<DevArtifact> {
  public:
    explicit DevModel(QObject* parent = nullptr);

    // A new search; stopping it (cancel) shows what it found so far.
    void scan() override;
};

// One found build folder: tick, project and kind over its path, the project's age, size, reveal.
class DevArtifactRow : public ItemRow {
    Q_OBJECT
  public:
    // Warm yellow for projects untouched for more than 90 days.
    static const QColor staleColor;

    DevArtifactRow(const DevArtifact& artifact, bool on, std::function<void(bool)> toggled,
                   const QDateTime& now, QWidget* parent = nullptr);
    const DevArtifact& artifact() const { return artifact_; }
    QString dateText() const;
    QColor dateColor() const { return dateColor_; }

  private:
    DevArtifact artifact_;
    QLabel* date_ = nullptr;
    QColor dateColor_;
};

// The developer projects screen: introduction, scanning, results, done.
class DevView : public HomeSearchView {
    Q_OBJECT
  public:
    explicit DevView(DevModel* model, QWidget* parent = nullptr);
    DevModel* model() const { return model_; }

    DoneScene* doneScene() const { return done_; }
    SceneHeader* header() const { return header_; }
    QList<DevArtifactRow*> rows() const;

    // Opens the confirmation (what "Убрать" does), and what its move button does.
    void askToClean();
    void confirmClean();

  private:
    DoneScene* makeDone(Scene scene, QWidget* holder) override;
    void rebuildRows();
    void syncTicks();
    void updateHeader();

    DevModel* model_;
    BatchColumn* list_;
};
