#pragma once
// The startup section (launchd jobs by scope, the user's own switchable) and the maintenance section
// (the fixed maintenance commands, ticked and run with their outcomes on their cards).
#include "Common.h"
#include "Maintenance.h"
#include "StartupItems.h"

#include <QAbstractButton>
#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class ArtImage;
class BusyIndicator;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class SymbolView;

// ---------------------------------------------------------------- startup

class StartupModel : public QObject {
    Q_OBJECT
  public:
    // Seam for tests: the engine's listing.
    using ListFunction = std::function<QList<StartupItem>(const QString& home, ScanProgress& unreadable)>;

    explicit StartupModel(QObject* parent = nullptr);

    const QList<StartupItem>& items() const { return items_; }
    bool loaded() const { return loaded_; }
    // The line naming the job folders the last listing could not read; empty when it read them all.
    const QString& unreadableLine() const { return unreadableLine_; }
    void setListFunction(ListFunction f) { list_ = std::move(f); }

    // Lists the jobs off the main thread; the listing that ends last decides.
    void load();
    // Switches a job on the calling (main) thread, and with it every listed job file of its label;
    // none on success, else the text to show.
    std::optional<QString> set(const StartupItem& item, bool enabled);

  signals:
    void changed();

  private:
    QList<StartupItem> items_;
    bool loaded_ = false;
    QString unreadableLine_;
    ListFunction list_;
};

// A small on/off switch; checked means on. A switch whose state is unknown shows no position.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
  public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 24}; }
    void setUnknown(bool unknown);
    bool unknown() const { return unknown_; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    bool unknown_ = false;
};

class StartupRow : public QWidget {
    Q_OBJECT
  public:
    StartupRow(const StartupItem& item, std::function<void(bool)> toggle, QWidget* parent = nullptr);
    void setItem(const StartupItem& item);
    const StartupItem& item() const { return item_; }
    ToggleSwitch* toggleSwitch() const { return switch_; }
    QAbstractButton* revealButton() const { return reveal_; }
    QString title() const;
    // The application bundle `program` lies in (first ".app/"), or empty.
    static QString appPath(const QString& program);

  private:
    StartupItem item_;
    ToggleSwitch* switch_;
    QAbstractButton* reveal_;
};

class StartupView : public QWidget {
    Q_OBJECT
  public:
    explicit StartupView(StartupModel* model, QWidget* parent = nullptr);
    StartupModel* model() const { return model_; }

    std::optional<QString> error() const { return error_; }
    QMessageBox* alert() const { return alert_; }
    QList<StartupRow*> rows() const;
    // The group headings shown, in order.
    QStringList groupTitles() const;

  protected:
    void showEvent(QShowEvent*) override;

  private:
    void render();
    void toggle(const StartupItem& item, bool on);

    StartupModel* model_;
    QLabel* unreadable_;
    QStackedLayout* stack_;
    QWidget* list_;
    QVBoxLayout* groups_;
    QStringList shownIds_;
    QHash<QString, StartupRow*> rows_;
    QStringList groupTitles_;
    std::optional<QString> error_;
    QPointer<QMessageBox> alert_;
};

// ---------------------------------------------------------------- maintenance

class MaintenanceModel : public QObject {
    Q_OBJECT
  public:
    explicit MaintenanceModel(QObject* parent = nullptr);

    const QSet<QString>& selected() const { return selected_; }
    const QHash<QString, QString>& status() const { return status_; }
    bool running() const { return running_; }

    void setSelected(const QString& id, bool on);
    // Runs the ticked tasks: the administrator ones together first, then the others one by one.
    void run();

  signals:
    void changed();

  private:
    void runUserTasks(QList<MaintenanceTask> rest);

    QSet<QString> selected_;
    QHash<QString, QString> status_;
    bool running_ = false;
};

class MaintenanceCard;

class MaintenanceView : public QWidget {
    Q_OBJECT
  public:
    explicit MaintenanceView(MaintenanceModel* model, QWidget* parent = nullptr);
    MaintenanceModel* model() const { return model_; }

    QPushButton* runButton() const { return run_; }
    QString hint() const;
    QCheckBox* checkBox(const QString& id) const;
    // The outcome text a card shows, or none.
    std::optional<QString> cardStatus(const QString& id) const;
    // The symbol beside a card's outcome, or empty.
    QString cardSymbol(const QString& id) const;
    // The label that shows a card's outcome (two lines at most, the whole text in its tooltip).
    QLabel* cardLabel(const QString& id) const;
    QMessageBox* confirmation() const { return confirm_; }
    // What "Запустить" does.
    void start();

  private:
    void render();

    MaintenanceModel* model_;
    QHash<QString, MaintenanceCard*> cards_;
    QLabel* hint_;
    BusyIndicator* busy_;
    QPushButton* run_;
    QPointer<QMessageBox> confirm_;
};
