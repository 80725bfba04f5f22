#pragma once
// The leftovers section (items of applications already removed, grouped by application) and the
// developer projects section:
// build folders of the user's projects, found, ticked and moved to the Trash.
#include "Checklist.h"
#include "Design.h"
#include "Design/PlaceholderScene.h"
#include "DevArtifacts.h"
#include "Orphans.h"
#include "Platform/SystemPaths.h"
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

    // A new search of the home folder, counting from zero; `accept` puts what it found in place
    // (items, ticks).
    void searchHome(std::function<void(QList<Item>)> accept) {
        this->clearCounters();
        this->template search<QList<Item>>(
            [search = search_, home = Platform::homePath()](ScanProgress& p) { return search(home, p); },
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
    QMessageBox* noteAlert() const { return note_.box(); }
    std::optional<QString> note() const { return note_.text(); }

    void askToClean();

  private:
    void showScene();
    void rebuildGroups();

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
    QPointer<QMessageBox> confirmBox_;
    NoteAlert note_{this, QStringLiteral("Остатки")};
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
    QList<DevArtifactRow*> rows() const;
    // The dialogs while shown.
    QMessageBox* confirmation() const { return confirmBox_; }
    QMessageBox* noteAlert() const { return note_.box(); }
    std::optional<QString> note() const { return note_.text(); }

    // Opens the confirmation (what "Убрать" does), and what its move button does.
    void askToClean();
    void confirmClean();

  private:
    void showScene();
    void rebuildRows();
    void syncTicks();
    void updateHeader();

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
    BatchColumn* list_;
    BottomBar* bar_;
    QPointer<QMessageBox> confirmBox_;
    NoteAlert note_{this, QStringLiteral("Проекты")};
};
