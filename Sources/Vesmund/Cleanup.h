#pragma once
// The junk section: its model, screen and category cards.
#include "Checklist.h"
#include "SelectableResults.h"
#include "CleanupScanner.h"
#include "Common.h"
#include "Design.h"

#include <QList>
#include <QMap>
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
class QStackedLayout;
class QVBoxLayout;

// ================================================================ junk section

// The junk section's state; lives on the main thread for the window's life.
class CleanupModel : public SelectableResults<CleanupCategory> {
  public:
    using ScanFunction = std::function<QList<CleanupCategory>(const QString& home,
                                                              const QSet<QString>& skipping, ScanProgress&)>;

    explicit CleanupModel(QObject* parent = nullptr);

    const QList<CleanupCategory>& categories() const { return items(); }

    void scan() override;
    bool isCategoryOn(const CleanupCategory& category) const;
    void setCategory(const CleanupCategory& category, bool on);
    // Moves the ticked items to the Trash; `done` gets none on success or the message to show.
    // Returns false (and does nothing) while a search or a previous move is still running.
    bool clean(std::function<void(const std::optional<QString>&)> done = {});

    // The message for problem lines: the count, then the first five lines.
    static std::optional<QString> problemMessage(const Trash::Result& result);

    // Seam for tests: the engine scan.
    void setScanFunction(ScanFunction f) { scanFunction_ = std::move(f); }

  private:
    ScanFunction scanFunction_;
};

// One category of the result list: a checklist card with the category's symbol and 200 rows at most.
class CategoryCard : public ChecklistCard {
    Q_OBJECT
  public:
    static constexpr int rowLimit = 200;
    CategoryCard(CleanupModel* model, const CleanupCategory& category, QWidget* parent = nullptr);
    QString categoryID() const { return id_; }

  private:
    QString id_;
};

// The junk section's screen: introduction, scanning, results, done.
class CleanupView : public QWidget {
    Q_OBJECT
  public:
    enum class Scene { intro, scanning, results, done, clean };

    explicit CleanupView(CleanupModel* model, QWidget* parent = nullptr);
    CleanupModel* model() const { return model_; }

    Scene scene() const { return scene_; }
    QWidget* sceneWidget() const { return current_; }
    // The parts of the result screen, while it is shown.
    QList<CategoryCard*> cards() const;
    BigRoundButton* cleanButton() const;
    QLabel* selectedTotalLabel() const;
    // The dialogs while they are up.
    bool confirming() const { return confirm_; }
    QMessageBox* confirmDialog() const { return confirmBox_; }
    std::optional<QString> report() const { return report_; }
    QMessageBox* reportAlert() const { return reportBox_; }
    // Opens the confirmation (what "Очистить" does).
    void askToClean();

  private:
    class Results;
    void showScene();
    void setReport(const std::optional<QString>& text);

    CleanupModel* model_;
    QStackedLayout* stack_;
    QWidget* current_ = nullptr;
    Results* results_ = nullptr;
    Scene scene_ = Scene::intro;
    std::optional<qint64> shownFreed_;
    bool confirm_ = false;
    std::optional<QString> report_;
    QPointer<QMessageBox> confirmBox_;
    QPointer<QMessageBox> reportBox_;
};
