#pragma once
// The health section: the score, the checks and the heavy processes.
#include "MacHealth.h"

#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QPushButton;
class QStackedLayout;

// The health report of the last check. Main thread only; lives for the window's life.
class HealthModel : public QObject {
    Q_OBJECT
  public:
    using Check = std::function<HealthReport()>;
    explicit HealthModel(QObject* parent = nullptr);

    const std::optional<HealthReport>& report() const { return report_; }
    bool loading() const { return loading_; }

    // Runs the check off the main thread; the run that ends last leaves its report.
    void refresh();
    // Asks one of the user's applications to quit (SIGTERM to its processes, after checking that the
    // listed process still runs that application as this user), then checks again 1.5 s later.
    void quit(const HeavyProcess& entry);
    // Tests replace the check.
    void setCheck(Check check) { check_ = std::move(check); }

  signals:
    void changed();

  private:
    Check check_;
    std::optional<HealthReport> report_;
    bool loading_ = false;
};

// The score as a coloured ring with the figure in the middle.
class ScoreRing : public QWidget {
    Q_OBJECT
  public:
    explicit ScoreRing(int score, QWidget* parent = nullptr);
    int score() const { return score_; }
    static QColor color(int score);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    int score_;
};

// One check: status symbol, title and value, advice, and the settings button for problems.
class CheckRow : public QWidget {
    Q_OBJECT
  public:
    explicit CheckRow(const HealthCheck& check, QWidget* parent = nullptr);
    const HealthCheck& check() const { return check_; }
    static QColor color(HealthCheck::Status status);
    static QString symbol(HealthCheck::Status status);
    // What to do instead of the settings page the link names (Linux has none of them).
    static QString settingsAdvice(const QString& url);

  private:
    HealthCheck check_;
};

class HealthView : public QWidget {
    Q_OBJECT
  public:
    explicit HealthView(HealthModel* model, QWidget* parent = nullptr);
    HealthModel* model() const { return model_; }

    std::optional<HeavyProcess> pendingQuit() const { return pendingQuit_; }
    QMessageBox* confirmation() const { return confirm_; }
    // The group blocks shown, in order.
    QStringList groupTitles() const { return groupTitles_; }
    QPushButton* recheckButton() const { return recheck_; }
    // The quit button of a process row, or none.
    QPushButton* quitButton(qint32 pid) const;
    // Asks "Завершить «…»?" for the entry.
    void askToQuit(const HeavyProcess& entry);
    // The groups of checks in first-appearance order.
    static QList<std::pair<QString, QList<HealthCheck>>> groups(const QList<HealthCheck>& checks);
    // Whether a process row offers "Завершить".
    static bool canQuit(const HeavyProcess& entry);

  protected:
    void showEvent(QShowEvent*) override;

  private:
    void render();
    QWidget* buildReport(const HealthReport& report);

    HealthModel* model_;
    QStackedLayout* stack_;
    QWidget* page_ = nullptr;
    std::optional<HealthReport> shown_;
    QPushButton* recheck_ = nullptr;
    QHash<qint32, QPushButton*> quitButtons_;
    QStringList groupTitles_;
    std::optional<HeavyProcess> pendingQuit_;
    QPointer<QMessageBox> confirm_;
};
