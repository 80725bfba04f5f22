#pragma once
// The junk section (model, screen, category cards) and the checklist components the result screens
// of several sections share: a tickable group of items, the bottom action bar and the access banner.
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
class ProgressPoller;

// ================================================================ shared checklist components

// A two-way binding to a selection of file locations that a section's model owns. One selection
// serves every group of a screen; each group touches only its own items' locations.
struct SelectionBinding {
    std::function<QSet<QString>()> get;
    std::function<void(const QSet<QString>&)> set;
};

// A row label that shortens itself in the middle to fit, always as plain text.
class ElidedLabel : public QWidget {
    Q_OBJECT
  public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QString text_;
};

// The collapsible card of removable items both the section cards and SelectableGroup are made of.
// Rows are built only while expanded and only for the first `rowLimit` items; the header's
// checkbox, count and total always cover every item.
class ChecklistCard : public GlassCard {
    Q_OBJECT
  public:
    struct Options {
        QString symbol; // a tile with this symbol before the title; none when empty
        bool countInTitle = false;
        int rowLimit = 300;
        int rowVerticalPadding = 5;
        bool divider = false; // a divider and 6 above/below the rows, else 8 under the last row
    };

    ChecklistCard(const QString& title, const QString& note, const QList<CleanupItem>& items,
                  SelectionBinding selected, std::function<QString(const QString&)> name,
                  const Options& options, QWidget* parent = nullptr);

    const QList<CleanupItem>& items() const { return items_; }
    // New items (after a removal); the expanded state stays.
    void setItems(const QList<CleanupItem>& items);
    // Re-reads the selection into the checkboxes; sections call it when their selection changes.
    void refresh();

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    // The header checkbox: every item ticked (a group without items counts as ticked).
    bool isAllOn() const;
    // Ticks (union) or clears (difference) every item of the group.
    void setAllOn(bool on);
    int rowCount() const;
    QCheckBox* headerCheckBox() const { return header_; }
    QAbstractButton* expandButton() const { return chevron_; }
    // The checkbox of row `i`, while expanded.
    QCheckBox* rowCheckBox(int i) const;
    QString headerTitle() const;
    QString totalText() const;

  private:
    void rebuildRows();
    void updateHeader();

    QString title_;
    QList<CleanupItem> items_;
    SelectionBinding selected_;
    std::function<QString(const QString&)> name_;
    Options options_;
    bool expanded_ = false;
    QCheckBox* header_;
    QLabel* titleLabel_;
    QLabel* total_;
    QAbstractButton* chevron_;
    QWidget* rows_;
    QList<QCheckBox*> rowBoxes_;
    bool updating_ = false;
};

// One collapsible card of removable items with a checkbox for the whole group, one per row, the
// group's total and a reveal button per row. At most 300 rows are shown.
class SelectableGroup : public ChecklistCard {
    Q_OBJECT
  public:
    static constexpr int rowLimit = 300;
    SelectableGroup(const QString& title, const QString& note, const QList<CleanupItem>& items,
                    SelectionBinding selected, std::function<QString(const QString&)> name,
                    QWidget* parent = nullptr);
};

// The bar under a result list: the selected total, the number of selected entries and the action.
// It adds no padding or background of its own.
class BottomBar : public QWidget {
    Q_OBJECT
  public:
    BottomBar(qint64 size, int count, bool disabled, const QString& title, std::function<void()> action,
              QWidget* parent = nullptr);
    void setState(qint64 size, int count, bool disabled);
    QPushButton* button() const { return button_; }
    QString sizeText() const;
    QString countText() const;

  private:
    std::function<void()> action_;
    QLabel* size_;
    QLabel* count_;
    QPushButton* button_;
};

// The warning strip shown when a folder the section needs is withheld, with "Дать доступ".
class AccessBanner : public QWidget {
    Q_OBJECT
  public:
    explicit AccessBanner(const QString& text, QWidget* parent = nullptr);
    QPushButton* button() const { return button_; }
    QLabel* textLabel() const { return text_; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QLabel* text_;
    QPushButton* button_;
};

// ================================================================ junk section

// The junk section's state; lives on the main thread for the window's life.
class CleanupModel : public QObject {
    Q_OBJECT
  public:
    using ScanFunction = std::function<QList<CleanupCategory>(const QString& home,
                                                              const QSet<QString>& skipping, ScanProgress&)>;
    using MoveFunction = std::function<void(const QStringList& urls, QObject* context,
                                            std::function<void(const Trash::Result&)> done)>;

    explicit CleanupModel(QObject* parent = nullptr);
    ~CleanupModel() override;

    const QList<CleanupCategory>& categories() const { return categories_; }
    const QSet<QString>& selected() const { return selected_; }
    void setSelected(const QSet<QString>& selected);
    bool scanning() const { return scanning_; }
    bool scannedOnce() const { return scannedOnce_; }
    qint64 files() const { return files_; }
    qint64 bytes() const { return bytes_; }
    QString phase() const { return phase_; }
    std::optional<qint64> freed() const { return freed_; }
    // A move to the Trash is running; the action waits for it.
    bool cleaning() const { return cleaning_; }
    std::shared_ptr<ScanProgress> progress() const { return progress_; }

    void scan();
    void cancel();
    // The selected total; a location in two categories counts once.
    qint64 selectedSize() const;
    bool isCategoryOn(const CleanupCategory& category) const;
    void setCategory(const CleanupCategory& category, bool on);
    // Moves the ticked items to the Trash; `done` gets none on success or the message to show.
    // Returns false (and does nothing) while a previous move is still running.
    bool clean(std::function<void(const std::optional<QString>&)> done = {});

    // The message for problem lines: the count, then the first five lines.
    static std::optional<QString> problemMessage(const QStringList& problems);

    // Seams for tests: the engine scan and the road to the Trash.
    void setScanFunction(ScanFunction f) { scanFunction_ = std::move(f); }
    void setMoveFunction(MoveFunction f) { moveFunction_ = std::move(f); }

  signals:
    // scanning, scannedOnce, categories or freed changed: the screen may change scene.
    void stateChanged();
    void selectionChanged();
    void progressChanged();
    void cleaningChanged();

  private:
    QList<CleanupCategory> categories_;
    QSet<QString> selected_;
    bool scanning_ = false;
    bool scannedOnce_ = false;
    qint64 files_ = 0;
    qint64 bytes_ = 0;
    QString phase_;
    std::optional<qint64> freed_;
    bool cleaning_ = false;
    std::shared_ptr<ScanProgress> progress_;
    ProgressPoller* poller_;
    ScanFunction scanFunction_;
    MoveFunction moveFunction_;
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
