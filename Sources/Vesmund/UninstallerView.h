#pragma once
// The uninstaller section's screen: the list of installed applications with their sizes and last
// use, and the chosen one's detail with its leftovers to tick.
#include "Uninstaller.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;
class IntroScene;
class ScanningScene;

// The rows of the application list: the visible applications in their order. A row's texts (the last
// use, the size) are made when the list first asks for them, that is when the row comes in sight, so a
// list of thousands changes at once.
class AppListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role { urlRole = Qt::UserRole, captionRole, sizeRole, lastUsedRole };
    explicit AppListModel(QObject* parent = nullptr);

    void setApps(QList<InstalledApp> apps);
    const QList<InstalledApp>& apps() const { return apps_; }
    // The row of the application at `url`; -1 when it is not listed.
    int rowOf(const QString& url) const;
    // The last-use captions are for `now` from here on.
    void setNow(const QDateTime& now);
    // Rows whose texts were made since the applications or the time last changed.
    int madeRows() const { return made_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    struct Texts {
        QString caption, size;
        bool made = false;
    };
    const Texts& texts(int row) const;

    QList<InstalledApp> apps_;
    mutable QList<Texts> texts_;
    mutable int made_ = 0;
    QDateTime now_;
};

class UninstallerView : public QWidget {
    Q_OBJECT
  public:
    enum class State { intro, scanning, work };

    explicit UninstallerView(UninstallerModel* model, QWidget* parent = nullptr);
    UninstallerModel* model() const { return model_; }

    State state() const { return state_; }
    IntroScene* introScene() const { return intro_; }
    ScanningScene* scanningScene() const { return scanningScene_; }
    QLineEdit* searchField() const { return searchField_; }
    QComboBox* sortPicker() const { return sortPicker_; }
    QListView* appList() const { return list_; }
    AppListModel* appRows() const { return rows_; }
    QWidget* detail() const { return detail_; }
    QPushButton* removeButton() const { return remove_; }
    QList<QCheckBox*> leftoverBoxes() const { return boxes_; }
    QString countText() const;
    // The dialogs while shown.
    QMessageBox* confirmation() const { return confirmBox_; }
    QMessageBox* reportAlert() const { return reportBox_; }
    std::optional<QString> report() const { return report_; }

    // What "Удалить · …" does: opens the confirmation.
    void askToRemove();
    // The detail's text while no listed application is chosen: the plain prompt, or why a bundle asked
    // for from outside (the Services entry) is not in the list.
    static QString pickPrompt(const std::optional<QString>& requested);

  private:
    void updateState();
    void rebuildList();
    void showChosen();
    void rebuildDetail();
    void syncTicks();
    void showReport(const QString& text);

    UninstallerModel* model_;
    State state_ = State::intro;
    QStackedLayout* stack_;
    IntroScene* intro_;
    ScanningScene* scanningScene_;
    QWidget* work_;
    QLineEdit* searchField_;
    QComboBox* sortPicker_;
    QListView* list_;
    AppListModel* rows_;
    QLabel* unreadable_; // the folders the listing could not read
    QWidget* detailCard_;
    QVBoxLayout* detailLayout_;
    QWidget* detail_ = nullptr;
    QPushButton* remove_ = nullptr;
    QLabel* count_ = nullptr;
    QList<QCheckBox*> boxes_;
    bool confirm_ = false;
    std::optional<QString> report_;
    QPointer<QMessageBox> confirmBox_;
    QPointer<QMessageBox> reportBox_;
    bool rebuilding_ = false;
};
