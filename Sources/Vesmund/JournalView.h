#pragma once
// The journal section: the newest entries of the action journal, restoring trashed items from it.
#include "ActionLog.h"
#include "Shared.h" // BusyIndicator, the failure alert

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class GlassCard;

class JournalModel : public QObject {
    Q_OBJECT
  public:
    static constexpr int limit = 2000;

    explicit JournalModel(QObject* parent = nullptr);

    const QList<ActionLog::Entry>& entries() const { return entries_; }
    // For each entry, whether "Вернуть" is offered (canRestore), judged by the read that loaded it.
    const QList<bool>& restorable() const { return restorable_; }
    bool loaded() const { return loaded_; }
    // Why the last read found nothing to read (a journal that is a link or another user's), or empty.
    const QString& problem() const { return problem_; }
    bool showRefused() const { return showRefused_; }
    void setShowRefused(bool show);
    // The entries listed: all of them, or all but the refusals.
    // Whether the list shows this entry (refusals only while they are asked for).
    bool shows(const ActionLog::Entry& entry) const;
    QList<ActionLog::Entry> visible() const;

    // Reads the newest entries off the main thread; the list is replaced when the read arrives.
    void load();
    // A trashed item whose copy is still in the Trash and whose old place is free.
    static bool canRestore(const ActionLog::Entry& entry);
    // Puts the item back (main thread), announces the disk change and reads the journal again.
    std::optional<QString> restore(const ActionLog::Entry& entry);

  signals:
    void changed();

  private:
    QList<ActionLog::Entry> entries_;
    QList<bool> restorable_;
    QString problem_;
    bool loaded_ = false;
    bool showRefused_ = true;
    int generation_ = 0;
};

// How a kind of entry is shown: its label, symbol and colour.
struct JournalKindLook {
    QString label;
    QString symbol;
    QColor color;
};
JournalKindLook journalKindLook(ActionLog::Kind kind);
// The entry's time as the rows show it.
QString journalDate(const QDateTime& date);

class JournalView : public QWidget {
    Q_OBJECT
  public:
    explicit JournalView(JournalModel* model, QWidget* parent = nullptr);
    JournalModel* model() const { return model_; }

    std::optional<QString> error() const { return error_; }
    QMessageBox* alert() const { return alert_; }
    // Rows built so far (they are built as they scroll into view).
    int builtRows() const { return int(built_.size()); }
    QWidget* rowAt(int index) const;
    QScrollArea* scrollArea() const { return scroll_; }

  protected:
    void showEvent(QShowEvent*) override;

  private:
    void render();
    void buildMore();
    void setError(const std::optional<QString>& error);

    JournalModel* model_;
    QCheckBox* refusals_;
    BusyIndicator* spinner_;
    QLabel* empty_;
    QScrollArea* scroll_;
    GlassCard* card_;
    QVBoxLayout* rows_;
    struct Line {
        ActionLog::Entry entry;
        bool restorable = false;
        QWidget* row = nullptr;
        QWidget* divider = nullptr;
    };
    void addLine(Line line);

    QList<Line> shown_;  // the entries listed, without widgets
    QList<Line> built_;  // the first of them, with their widgets
    std::optional<QString> error_;
    QPointer<QMessageBox> alert_;
};
