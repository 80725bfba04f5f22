#pragma once
// Dialogs and alerts with plain text: the modal dialog that survives its section, the message boxes,
// one alert at a time, what an action tells when it ends, and the questions before an action.
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QPushButton;

// A modal dialog made on the heap, a window of its own placed over its parent's window. Its loop runs
// while the rest of the program goes on, and what closes the section meanwhile (a second start asking
// for the uninstaller, a screen reader) deletes the parent: the dialog is then closed, never deleted
// with it, because its loop, or one Qt runs inside it for an alert of its own made on the stack, may
// still be running. It answers "rejected" once its parent is gone.
template <typename D> class ModalDialog {
  public:
    template <typename... Args>
    explicit ModalDialog(QWidget* parent, Args&&... args)
        : owner_(parent), d_(new D(parent ? parent->window() : nullptr, std::forward<Args>(args)...)) {
        // A parent that is a window itself would take the dialog along: such a dialog stands alone.
        if (parent && parent->window() == parent) d_->setParent(nullptr, d_->windowFlags());
        if (parent) QObject::connect(parent, &QObject::destroyed, d_.data(), &QDialog::reject);
    }
    ~ModalDialog() { delete d_.data(); }
    ModalDialog(const ModalDialog&) = delete;
    ModalDialog& operator=(const ModalDialog&) = delete;
    D* operator->() const { return d_.data(); }
    // Runs it; one whose parent went meanwhile answers "rejected".
    int exec() {
        if (!d_ || (hadOwner_ && !owner_)) return int(QDialog::Rejected);
        const int answer = d_->exec();
        return d_ && (!hadOwner_ || owner_) ? answer : int(QDialog::Rejected);
    }
    bool accepted() { return exec() == QDialog::Accepted; }

  private:
    QPointer<QWidget> owner_;
    bool hadOwner_ = !owner_.isNull();
    QPointer<D> d_;
};

// Dialogs take outside text (file names) as plain text: `title` is the window title and the heading,
// `message` the explanation under it.
void setPlainMessage(QMessageBox* box, const QString& title, const QString& message);
// A dialog with `title` and `message` as plain text that deletes itself when closed; not yet shown.
QMessageBox* plainMessageBox(QWidget* parent, const QString& title, const QString& message);
// Opens an alert with `title`, `message` and one "OK" button; `closed` runs when the user dismisses it.
QMessageBox* openAlert(QWidget* parent, const QString& title, const QString& message,
                       std::function<void()> closed, QMessageBox::Icon icon = QMessageBox::NoIcon);
// One alert at a time: closes the alert in `slot` (its `closed` does not run), then, when `message` is
// set, opens a new one (openAlert) and remembers it in `slot`.
void replaceAlert(QPointer<QMessageBox>& slot, QWidget* parent, const QString& title,
                  const std::optional<QString>& message, std::function<void()> closed,
                  QMessageBox::Icon icon = QMessageBox::NoIcon);
// The alert "Не получилось" with a warning sign and one "OK" button; `closed` runs when it goes.
QMessageBox* showFailureAlert(QWidget* parent, const QString& message, std::function<void()> closed);
// replaceAlert with the "Не получилось" alert.
void replaceFailureAlert(QPointer<QMessageBox>& slot, QWidget* parent, const std::optional<QString>& message,
                         std::function<void()> closed);

// The alert a screen shows when its action ends with problem lines, under the screen's own title:
// one at a time, its text kept until the user dismisses it. A member of its owner.
class NoteAlert {
  public:
    NoteAlert(QWidget* owner, QString title) : owner_(owner), title_(std::move(title)) {}
    NoteAlert(const NoteAlert&) = delete;
    NoteAlert& operator=(const NoteAlert&) = delete;

    // Closes the alert shown (dismissing it no longer counts), then opens one with `note` if set.
    void show(const std::optional<QString>& note);
    // Asked at each show(): true makes it the "Не получилось" alert (an action that did nothing is
    // not told under the screen's title).
    void setFailedWhen(std::function<bool()> failed) { failed_ = std::move(failed); }
    // For an action that ends later: shows its note while the owner is open; once the owner is gone
    // (the user went to another section) `model` keeps it for the section's next screen.
    template <typename Model> auto whenDone(Model* model);
    // Shows what `model` kept while no screen of its section was open, once.
    template <typename Model> void tellUntold(Model* model) {
        if (const auto untold = model->untold().take()) show(*untold);
    }

    const std::optional<QString>& text() const { return text_; }
    QMessageBox* box() const { return box_; }

  private:
    QWidget* owner_;
    QString title_;
    std::optional<QString> text_;
    QPointer<QMessageBox> box_;
    std::function<bool()> failed_;
};

// What an action had to tell when it ended after its section's screen was closed (the user went to
// another section meanwhile): the section's model keeps it, and the section's next screen tells it.
class UntoldMessage {
  public:
    void keep(const QString& text) { text_ = text; }
    void keep(const std::optional<QString>& text) {
        if (text) text_ = text;
    }
    // The message kept, once: the next screen tells it, the one after that no more.
    std::optional<QString> take() { return std::exchange(text_, std::nullopt); }

  private:
    std::optional<QString> text_;
};

// Where the outcome of an action a screen started goes when the action ends: to `tell` while that
// screen is open, else to its model's untold message (nothing to tell is not kept).
template <typename View, typename Model, typename Tell> auto tellScreenOrKeep(View* view, Model* model, Tell tell) {
    return [self = QPointer<View>(view), model = QPointer<Model>(model), tell = std::move(tell)](const auto& text) {
        if (self)
            tell(*self, text);
        else if (model)
            model->untold().keep(text);
    };
}

template <typename Model> auto NoteAlert::whenDone(Model* model) {
    return tellScreenOrKeep(owner_, model, [this](QWidget&, const std::optional<QString>& note) { show(note); });
}

// Adds "Отменить" to the confirmation of an action that cannot be undone and makes it the default,
// focused and Escape button, so Return and Escape both cancel. Returns the button.
QPushButton* addSafeCancel(QMessageBox* box);

// The question before a move to the Trash, open when returned: "Переместить · <bytes>" and
// "Отменить". What goes to the Trash can come back, so Return moves and Escape cancels.
// When the box closes, `closed` runs, then `moved` if the user chose the move.
QMessageBox* askToMoveToTrash(QWidget* parent, const QString& title, const QString& text, qint64 bytes,
                              std::function<void()> moved, std::function<void()> closed = {});
