#pragma once
// The Trash section: how much the Trash holds, emptying it, and what that freed.
#include "Shared.h"
#include "TrashBins.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include <QMessageBox>
class QVBoxLayout;

class TrashModel : public QObject {
    Q_OBJECT
  public:
    // Seams for tests: measuring the Trash and emptying it (none, or the message of a failure).
    using Measure = std::function<TrashBins::Info()>;
    using Empty = std::function<std::optional<QString>()>;

    explicit TrashModel(QObject* parent = nullptr);

    std::optional<TrashBins::Info> info() const { return info_; }
    std::optional<qint64> emptied() const { return emptied_; }
    // Whether `emptied` was measured: false when the Trash was not read through before or after the
    // emptying, so the difference is no amount anyone measured.
    bool emptiedMeasured() const { return emptiedMeasured_; }
    bool emptying() const { return emptying_; }

    // Measures the Trash off the main thread; nothing while an emptying runs (it measures itself).
    void refresh();
    // Empties the Trash off the main thread, measures it again, journals a successful emptying and
    // hands `done` none, or the message to show. Nothing starts while an emptying runs.
    void empty(std::function<void(std::optional<QString>)> done);
    // Back from the done scene to the introduction.
    void clearEmptied();

    // The subtitle of the introduction for a measurement.
    static QString subtitle(const std::optional<TrashBins::Info>& info);
    // Why a Trash that is not the user's own folder (a link, another user's) was not read; none otherwise.
    static std::optional<QString> notOwnText(const TrashBins::Info& info);

    void setMeasure(Measure measure) { measure_ = std::move(measure); }
    void setEmpty(Empty empty) { empty_ = std::move(empty); }

    // An emptying's failure that came while the section's screen was closed, for its next screen.
    UntoldMessage& untold() { return untold_; }

  signals:
    void changed();

  private:
    std::optional<TrashBins::Info> info_;
    std::optional<qint64> emptied_;
    bool emptiedMeasured_ = true;
    bool emptying_ = false;
    // Goes up with every measurement and emptying that starts: a measurement that comes back under an
    // older number than the newest is not shown.
    int generation_ = 0;
    Measure measure_;
    Empty empty_;
    UntoldMessage untold_;
};

class TrashView : public QWidget {
    Q_OBJECT
  public:
    explicit TrashView(TrashModel* model, QWidget* parent = nullptr);
    TrashModel* model() const { return model_; }

    bool confirming() const { return confirm_ != nullptr; }
    QMessageBox* confirmation() const { return confirm_; }
    std::optional<QString> error() const { return error_; }
    QMessageBox* alert() const { return alert_; }
    QWidget* scene() const { return scene_; }
    // Asks "Очистить Корзину навсегда?" (what the introduction's button does).
    void askToEmpty();

  protected:
    void showEvent(QShowEvent*) override;

  private:
    enum class Screen { none, intro, emptying, done };
    void render();
    void showError(const QString& error);

    TrashModel* model_;
    QVBoxLayout* layout_;
    QWidget* scene_ = nullptr;
    Screen screen_ = Screen::none;
    QString subtitle_;
    bool offersAccess_ = false;
    QPointer<QMessageBox> confirm_;
    std::optional<QString> error_;
    QPointer<QMessageBox> alert_;
};
