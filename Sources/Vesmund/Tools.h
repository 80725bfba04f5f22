#pragma once
// The archives screen of "Инструменты" (open, preview, extract, pack into ZIP), with the file intake
// the tool screens share: the file-open dialog, dropping files onto the screen, the reveal action and
// the error alert.
#include "Archives.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QMessageBox;
class QVBoxLayout;
class QMimeData;

// MARK: Intake

// The file-open dialog ("Выбрать"): the chosen paths in the dialog's order, empty when cancelled.
QStringList chooseItems(bool files, bool folders, bool multiple, const QStringList& extensions = {},
                        QWidget* parent = nullptr);
// Tests answer the dialog instead of a person; an empty handler restores the dialog.
using ItemChooser =
    std::function<QStringList(bool files, bool folders, bool multiple, const QStringList& extensions)>;
void setItemChooser(ItemChooser chooser);

// Shows an outcome selected in the file manager; tests look instead.
void setRevealHandler(std::function<void(const QString&)> handler);

// The local files a drag carries, in order; other locations are left out.
QStringList droppedPaths(const QMimeData* data);

// The dashed frame with its words laid over a screen while files hover over it.
class DropHighlight : public QWidget {
    Q_OBJECT
  public:
    explicit DropHighlight(const QString& text, QWidget* parent = nullptr);
    QString text() const { return text_; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QString text_;
};

// A tool screen: the whole area takes dropped files in every state; while they hover it shows the
// highlight, on a drop it hands the local paths to `onDrop`.
// The last part of a path, as the tools name what they made or opened.
QString leafName(const QString& path);

class ToolScreen : public QWidget {
    Q_OBJECT
  public:
    ToolScreen(const QString& dropText, QWidget* parent = nullptr);
    bool dropHover() const { return dropHover_; }
    DropHighlight* highlight() const { return highlight_; }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    virtual void dropped(const QStringList& paths) = 0;
    // While the tool works, nothing dropped is taken: a second operation would run beside the first.
    virtual bool busy() const = 0;

    // Replaces the screen's content; the highlight stays on top.
    void setScene(QWidget* scene);
    QWidget* scene() const { return scene_; }
    // The alert titled `title` while `message` is present; closing it runs `closed`.
    void showError(const QString& title, const std::optional<QString>& message, std::function<void()> closed);
    QMessageBox* alert() const { return alert_; }
    // The done scene's button: reveals the outcome over this screen, then `reset` goes back to the
    // introduction.
    void revealAndReset(const QString& path, const std::function<void()>& reset);
    // The scene while the tool works: a turning indicator in the middle.
    static QWidget* workingScene();

  private:
    void setHover(bool on);
    QVBoxLayout* layout_;
    QWidget* scene_ = nullptr;
    DropHighlight* highlight_;
    bool dropHover_ = false;
    QPointer<QMessageBox> alert_;
    std::optional<QString> shownError_;
};

// MARK: Archives

class ArchivesModel : public QObject {
    Q_OBJECT
  public:
    explicit ArchivesModel(QObject* parent = nullptr);

    std::optional<QString> archive() const { return archive_; }
    const QList<Archives::Entry>& entries() const { return entries_; }
    std::optional<QString> result() const { return result_; }
    QString resultText() const { return resultText_; }
    bool working() const { return working_; }
    std::optional<QString> error() const { return error_; }

    void open(const QString& archive);
    void extract();
    void zip(const QStringList& items);
    void reset();
    void clearError();

    // The preview's subtitle: files (not folders) counted and all sizes summed over every entry.
    static QString summary(const QList<Archives::Entry>& entries);
    // The preview's line about names read from an old encoding, when some were.
    static std::optional<QString> encodingNote(const QList<Archives::Entry>& entries);

  signals:
    void changed();

  private:
    template <typename T>
    void start(std::function<Archives::Result<T>()> work,
               std::function<void(const Archives::Result<T>&)> done);
    std::optional<QString> archive_;
    QList<Archives::Entry> entries_;
    std::optional<QString> result_;
    QString resultText_;
    bool working_ = false;
    std::optional<QString> error_;
};

class ArchivesView : public ToolScreen {
    Q_OBJECT
  public:
    explicit ArchivesView(ArchivesModel* model, QWidget* parent = nullptr);
    ArchivesModel* model() const { return model_; }
    enum class Screen { none, intro, working, done, preview };
    Screen screen() const { return screen_; }
    // Rows shown in the member list (at most 1000).
    int shownRows() const;

  protected:
    void dropped(const QStringList& paths) override;
    bool busy() const override { return model_->working(); }

  private:
    void render();
    ArchivesModel* model_;
    Screen screen_ = Screen::none;
    std::optional<QString> shownArchive_;
    class MemberList;
    MemberList* members_ = nullptr;
};
