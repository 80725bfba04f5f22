#pragma once
// The checklist components the result screens of several sections share: a tickable group of
// items, the bottom action bar, the access banner and the segmented picker.
#include "CleanupScanner.h"
#include "Design.h"
#include "ResultList.h"

#include <QSet>
#include <QString>
#include <QWidget>

class QButtonGroup;
#include <functional>
#include <optional>

#include <QAbstractButton>

class GroupBox;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class ResultModel;

// One segment of a segmented picker: painted as a capsule when chosen.
class PickerSegment : public QAbstractButton {
    Q_OBJECT
  public:
    PickerSegment(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;
};

// The picker's track behind its segments; exactly one of its segments is chosen at a time.
class PickerTrack : public QWidget {
    Q_OBJECT
  public:
    explicit PickerTrack(int width, QWidget* parent = nullptr);
    // A segment taking `stretch` shares of the track's width.
    PickerSegment* addSegment(const QString& title, int stretch = 1);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QButtonGroup* group_;
};

// A two-way binding to a selection of file locations that a section's model owns. One selection
// serves every group of a screen; each group touches only its own items' locations.
struct SelectionBinding {
    std::function<QSet<QString>()> get;
    std::function<void(const QSet<QString>&)> set;
    // Ticks or clears one location; without it a row's tick sets the whole selection anew.
    std::function<void(const QString&, bool)> tick = {};
    // Why the guard refuses a location (its row shows it and cannot be ticked); none when it may go.
    std::function<std::optional<QString>(const QString&)> refused = {};
};

// The collapsible card of removable items both the section cards and SelectableGroup are made of.
// Rows are built only while expanded and only for the first `rowLimit` items, each as the list
// scrolls near it; the header's checkbox, count and total always cover every item.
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
    // The header checkbox: every item that may go ticked (a group without items counts as ticked). It
    // shows the rows it holds: ticked, empty, or partly ticked when only some are.
    bool isAllOn() const;
    Qt::CheckState headerState() const;
    // Ticks (union) or clears (difference) every item of the group that may go.
    void setAllOn(bool on);
    int rowCount() const;
    QCheckBox* headerCheckBox() const;
    QAbstractButton* expandButton() const { return chevron_; }
    // The checkbox of row `i`, while expanded (the row is made now if the list has not reached it).
    QCheckBox* rowCheckBox(int i) const;
    QString headerTitle() const;
    QString totalText() const;

  private:
    bool mayTick(const CleanupItem& item) const;
    void rebuildRows();
    QWidget* makeRow(int i, QWidget* parent);
    void updateHeader();

    QString title_;
    QList<CleanupItem> items_;
    SelectionBinding selected_;
    std::function<QString(const QString&)> name_;
    Options options_;
    bool expanded_ = false;
    GroupBox* header_;
    ElidedLabel* titleLabel_;
    QLabel* total_;
    CardChevron* chevron_;
    QWidget* rows_;
    RowStack* stack_;
    QList<QCheckBox*> rowBoxes_; // of the rows made so far
    QStringList rowURLs_;        // the location of each row made, as it was made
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

// A selection bar's figures: the selected size (large, bold) over the count line, both owned by
// `owner`; empty until the caller sets their texts.
QVBoxLayout* selectionFigures(QWidget* owner, QLabel*& size, QLabel*& count);

// The bar under a result list: the selected total, the number of selected entries and the action.
// It adds no padding or background of its own.
class BottomBar : public QWidget {
    Q_OBJECT
  public:
    BottomBar(qint64 size, int count, bool disabled, const QString& title, std::function<void()> action,
              QWidget* parent = nullptr);
    void setState(qint64 size, int count, bool disabled);
    // A word after the count in its three forms ("файл", "файла", "файлов"), the one agreeing with the
    // count shown; none by default.
    void setUnit(const QString& one, const QString& few, const QString& many);
    // A plain pill button before the action.
    QPushButton* addButton(const QString& title, std::function<void()> action);
    // Shows `model`'s ticked total and count from now on; the action waits while nothing is ticked or
    // a search or move runs.
    void follow(ResultModel* model);
    QPushButton* button() const { return button_; }
    QString sizeText() const;
    QString countText() const;

  private:
    std::function<void()> action_;
    QLabel* size_;
    QLabel* count_;
    QPushButton* button_;
    QStringList unit_;
    int shownCount_ = 0;
    void showCount();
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
