#pragma once
// The smart scan section: one button surveys the machine, five cards show what can be done, the safe
// junk goes to the Trash after a confirmation and the other cards lead to their sections.
#include "Design/Panes.h"
#include "SelectableResults.h"
#include "SmartScan.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QMessageBox;
class QVBoxLayout;
class ScanningScene;

// The smart scan's state: the last accepted result, the scan, and the move of its safe junk (the
// model's items) to the Trash.
class SmartScanModel : public SelectableResults<CleanupItem> {
  public:
    // The scan the model runs in the background; tests substitute their own.
    using Run = std::function<SmartScanResult(const QSet<QString>& skipping, ScanProgress& progress)>;

    explicit SmartScanModel(QObject* parent = nullptr);

    const std::optional<SmartScanResult>& result() const { return result_; }
    // Bytes the last safe cleanup moved; while set, the done scene shows.
    std::optional<qint64> cleaned() const { return freed(); }

    void scan() override;
    // Moves the safe junk of the result to the Trash; `done` gets none on full success, else the note.
    // False (nothing happens) while a scan or an earlier cleanup runs.
    bool cleanSafe(std::function<void(const std::optional<QString>&)> done);
    // "Новая проверка": back to the introduction.
    void reset();

    void setRun(Run run) { run_ = std::move(run); }

  protected:
    // The result stays as it was: the done scene covers it, and leaving that scene clears it.
    void applyMove(const QSet<QString>&, bool) override {}

  private:
    std::optional<SmartScanResult> result_;
    Run run_;
};

class SmartScanView : public QWidget {
    Q_OBJECT
  public:
    // `go` sends the window to the section that handles one of the scan's result cards.
    SmartScanView(SmartScanModel* model, std::function<void(Pane)> go, QWidget* parent = nullptr);
    SmartScanModel* model() const { return model_; }

    enum class Scene { scanning, done, intro, results };
    Scene scene() const { return scene_; }
    // The detail line of the unused-applications card.
    static QString appsDetail(const SmartScanResult& result);

    // Opens the confirmation "Убрать мусор?" (the junk card's button).
    void askToClean();
    QMessageBox* confirmation() const { return confirm_; }
    QMessageBox* alert() const { return alert_; }

  private:
    void render();
    QWidget* buildResults(const SmartScanResult& r);
    void showNote(const QString& note);

    SmartScanModel* model_;
    std::function<void(Pane)> go_;
    QVBoxLayout* layout_;
    QWidget* current_ = nullptr;
    ScanningScene* scanningScene_ = nullptr;
    Scene scene_ = Scene::intro;
    bool built_ = false;
    QPointer<QMessageBox> confirm_;
    QPointer<QMessageBox> alert_;
    std::optional<QString> note_;
};
