#pragma once
// The section "Карта диска": a folder's or a volume's size tree as a ring map with drill-down, the
// children of the node in view, volume figures, a basket of items gathered for the Trash, and the
// removal of one item or of the whole basket.
#include "Design.h"
#include "DiskMapModel.h"
#include "DiskMapParts.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QHBoxLayout;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class QPushButton;
class ScanningScene;

class DiskMapView : public QWidget {
    Q_OBJECT
  public:
    enum class Screen { intro, scanning, map };

    explicit DiskMapView(DiskMapModel* model, QWidget* parent = nullptr);
    DiskMapModel* model() const { return model_; }

    Screen screen() const { return screen_; }
    FileNodePtr pendingTrash() const { return pendingTrash_; }
    std::optional<QString> errorText() const { return errorText_; }
    bool confirmCollected() const { return confirmCollected_; }

    // The status line under the ring for the shown node.
    QString hoverLine(const FileNodePtr& node) const;
    // The chain from the scan root to the current node.
    QList<FileNodePtr> breadcrumbChain() const;

    // Parts of the screens, for checks (null when not shown).
    IntroScene* introScene() const { return intro_; }
    ScanningScene* scanningScene() const { return scanningScene_; }
    SunburstView* sunburst() const { return sunburst_; }
    QList<ChildRow*> rows() const { return rows_; }
    QList<VolumeCard*> volumeCards() const { return volumeCards_; }
    QPushButton* backButton() const { return back_; }
    QList<QAbstractButton*> breadcrumbButtons() const { return crumbs_; }
    QWidget* basketBar() const { return basketBar_; }
    QList<QWidget*> chips() const { return chips_; }
    QPushButton* clearBasketButton() const { return clearBasket_; }
    QPushButton* trashBasketButton() const { return trashBasket_; }
    QLabel* statusLine() const { return status_; }
    QMessageBox* trashDialog() const { return trashBox_; }
    QMessageBox* basketDialog() const { return basketBox_; }
    QMessageBox* failureAlert() const { return errorBox_; }

    // The context menu of a row as it would be shown.
    QMenu* menuFor(const FileNodePtr& node, QWidget* parent);
    // Raises the single-item dialog for `node`, the basket dialog, the failure alert.
    void askToTrash(const FileNodePtr& node);
    void askToTrashCollected();
    void setError(const std::optional<QString>& error);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void updateScreen();
    void updateStatusLine();
    void rebuildMap();
    void dropMap();
    void rebuildBasket();
    void updateHover();
    QWidget* buildIntro();
    QWidget* buildToolbar(const FileNodePtr& node);
    // Where a removal's outcome goes: this screen's alert, or the model while no screen is open.
    std::function<void(const std::optional<QString>&)> whenMoved();

    DiskMapModel* model_;
    Screen screen_ = Screen::intro;
    FileNodePtr pendingTrash_;
    std::optional<QString> errorText_;
    bool confirmCollected_ = false;

    QStackedLayout* stack_;
    QPointer<IntroScene> intro_;
    QPointer<QWidget> introPage_;
    ScanningScene* scanningScene_;
    QPointer<QWidget> mapPage_;
    FileNodePtr shown_;
    SunburstView* sunburst_ = nullptr;
    QLabel* status_ = nullptr;
    QList<ChildRow*> rows_;
    QList<VolumeCard*> volumeCards_;
    QPushButton* back_ = nullptr;
    QList<QAbstractButton*> crumbs_;
    QVBoxLayout* basketHolder_ = nullptr;
    QWidget* basketBar_ = nullptr;
    QList<QWidget*> chips_;
    QPushButton* clearBasket_ = nullptr;
    QPushButton* trashBasket_ = nullptr;
    QPointer<QMessageBox> trashBox_;
    QPointer<QMessageBox> basketBox_;
    QPointer<QMessageBox> errorBox_;
};
