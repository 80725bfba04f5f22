#pragma once
// The section "Обновление программ": every installed application checked against the store or its
// own update feed, and the ones with a newer version listed with where to get it.
#include "Design.h"
#include "Updates.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class ProgressPoller;
class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

// The section's state, on the main thread for the window's life.
class UpdatesModel : public QObject {
    Q_OBJECT
  public:
    // The check the model runs in the background; tests substitute their own.
    using Check = std::function<Updates::CheckResult(ScanProgress& progress)>;

    explicit UpdatesModel(QObject* parent = nullptr);
    ~UpdatesModel() override;

    const QList<AppUpdate>& updates() const { return updates_; }
    int checked() const { return checked_; }
    int unknown() const { return unknown_; }
    // Applications whose source could not be asked, and the most frequent reason.
    int failed() const { return failed_; }
    std::optional<Updates::Failure> failure() const { return failure_; }
    // Each of them with its own reason, by name.
    const QList<Updates::FailedCheck>& failures() const { return failures_; }
    bool scanning() const { return scanning_; }
    bool done() const { return done_; }
    int files() const { return files_; }
    // The versions are being compared (the applications are listed): `files` counts the ones checked.
    bool comparing() const { return comparing_; }
    // The scanning scene's counter line.
    QString counterText() const;

    // Starts a check; returns at once. The previous result stays until it ends.
    void check();

    void setCheck(Check check) { check_ = std::move(check); }

  signals:
    void stateChanged();
    void progressChanged();

  private:
    QList<AppUpdate> updates_;
    int checked_ = 0;
    int unknown_ = 0;
    int failed_ = 0;
    std::optional<Updates::Failure> failure_;
    QList<Updates::FailedCheck> failures_;
    bool scanning_ = false;
    bool comparing_ = false;
    bool done_ = false;
    int files_ = 0;
    std::shared_ptr<ScanProgress> progress_;
    ProgressPoller* poller_;
    Check check_;
};

// One application with a newer version: icon, name, versions and source, the one action.
class UpdateRow : public QWidget {
    Q_OBJECT
  public:
    explicit UpdateRow(const AppUpdate& update, QWidget* parent = nullptr);
    const AppUpdate& update() const { return update_; }
    QPushButton* button() const { return button_; }
    QString versionsText() const { return versions_; }
    // What the button does, without the click. When no browser takes the link, its address is
    // shown to open by hand; a program that does not start is told.
    void act();

  private:
    AppUpdate update_;
    QPushButton* button_;
    QString versions_;
};

class UpdatesView : public QWidget {
    Q_OBJECT
  public:
    enum class Scene { intro, scanning, results };

    explicit UpdatesView(UpdatesModel* model, QWidget* parent = nullptr);
    UpdatesModel* model() const { return model_; }

    Scene scene() const { return scene_; }
    IntroScene* introScene() const { return intro_; }
    ScanningScene* scanningScene() const { return scanningScene_; }
    SceneHeader* header() const { return header_; }
    QString title() const { return title_; }
    QString subtitle() const { return subtitle_; }
    // How many applications could not be checked and why; empty when all could.
    QString failureNote() const { return failureNote_; }
    QPushButton* againButton() const { return again_; }
    QList<UpdateRow*> rows() const { return rows_; }

  private:
    void showScene();
    void rebuild();

    UpdatesModel* model_;
    Scene scene_ = Scene::intro;
    QStackedLayout* stack_;
    IntroScene* intro_;
    ScanningScene* scanningScene_;
    QWidget* results_;
    SceneHeader* header_;
    QString title_;
    QString subtitle_;
    QString failureNote_;
    QLabel* failureLabel_;
    QPushButton* again_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QList<UpdateRow*> rows_;
    QList<QWidget*> dividers_;
};
