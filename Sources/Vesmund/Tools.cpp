/*
 * Lets the user pick or drop files and folders, and runs the archive tool on top of a shared tool
 * screen. ToolScreen accepts URL drags, overlays a dashed highlight, swaps one scene at a time and
 * shows one alert per error. ArchivesModel runs one open, extract or zip at a time on a worker
 * thread and keeps the open archive, its entries, the last result and the last error. Each drop or
 * choice calls the model, whose changed signal makes ArchivesView::render pick one of four
 * screens: intro, working, preview or done.
 */
#include "Tools.h"

#include "Common.h"
#include "Design.h"
#include "Places.h"
#include "RelativeDate.h"
#include "Shared.h"

#include <QAbstractListModel>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent>

// MARK: Intake

namespace {

// Empty until setItemChooser fills it; while it holds a function, chooseItems calls it instead of
// opening a dialog.
ItemChooser& chooserHook() {
    static ItemChooser hook;
    return hook;
}

// The file dialog that also lets "Выбрать" take a selected folder when folders may be chosen, where
// Qt's own dialog would open it instead.
class ItemDialog : public QFileDialog {
  public:
    // When folders is false, accept behaves exactly as QFileDialog's own.
    ItemDialog(QWidget* parent, bool folders) : QFileDialog(parent), folders_(folders) {}
    // What "Выбрать" took: the typed or selected items.
    QStringList chosen() const { return chosen_.isEmpty() ? selectedFiles() : chosen_; }

  protected:
    // Runs when "Выбрать" is pressed; with folders allowed it takes the typed path or the
    // selection whole, even a folder, before the stock dialog can open it.
    void accept() override {
        if (folders_) {
            QStringList picked;
            auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            const QString typed = edit ? edit->text().trimmed() : QString();
            // A folder typed with a slash at its end is to be gone into, as in any file dialog, not
            // taken whole.
            if (typed.endsWith(u'/')) {
                // A relative name is resolved against the folder the dialog is showing, e.g.
                // "Docs/" in the home folder becomes the home path plus "/Docs/".
                const QString path = QDir::isAbsolutePath(typed) ? typed : directory().absoluteFilePath(typed);
                if (QFileInfo(path).isDir()) {
                    setDirectory(path);
                    // edit is known to exist here: typed ends with a slash, so it is not empty,
                    // and it can only be non-empty when the line edit was found.
                    edit->clear();
                    return;
                }
            }
            // Typed text holding a quote is not read as one path; the dialog's own selection is
            // used instead.
            if (!typed.isEmpty() && !typed.contains(u'"'))
                picked << (QDir::isAbsolutePath(typed) ? typed : directory().absoluteFilePath(typed));
            else
                picked = selectedFiles();
            // Starting from false means an empty pick never closes the dialog here; one missing
            // path also leaves the decision to QFileDialog::accept.
            bool allExist = !picked.isEmpty();
            for (const QString& p : picked)
                allExist = allExist && QFileInfo::exists(p);
            if (allExist) {
                chosen_ = picked;
                // QDialog::accept closes with the pick and skips QFileDialog's handling, which
                // would go into a selected folder instead.
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }

  private:
    bool folders_;
    QStringList chosen_;
};

} // namespace

// cleanPath drops a trailing slash, so "/a/b/" gives "b"; a name without a slash gives itself,
// because lastIndexOf returns -1 and mid starts at 0.
QString leafName(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    return clean.mid(clean.lastIndexOf(u'/') + 1);
}

// Passing an empty function brings back the real dialog.
void setItemChooser(ItemChooser chooser) {
    chooserHook() = std::move(chooser);
}

QStringList chooseItems(bool files, bool folders, bool multiple, const QStringList& extensions,
                        QWidget* parent) {
    if (chooserHook()) return chooserHook()(files, folders, multiple, extensions);
    ModalDialog<ItemDialog> dialog(parent, folders);
    // Folders only means directory mode; in every other case the dialog asks for existing files,
    // and folders get through only via ItemDialog's accept.
    if (folders && !files)
        dialog->setFileMode(QFileDialog::Directory);
    else
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    speakRussian(dialog.operator->());
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Выбрать"));
    dialog->setDirectory(homePath());
    if (!extensions.isEmpty()) {
        QStringList patterns;
        // Each extension becomes a glob, e.g. {"zip", ""} gives "*.zip"; empty extensions are
        // skipped, and with none left no filter is set.
        for (const QString& e : extensions)
            if (!e.isEmpty()) patterns << QStringLiteral("*.") + e;
        if (!patterns.isEmpty()) dialog->setNameFilter(patterns.join(u' '));
    }
    // A cancelled dialog yields an empty list, which every caller treats as nothing chosen.
    if (!dialog.accepted()) return {};
    QStringList chosen;
    for (const QString& p : dialog->chosen())
        chosen << QDir::cleanPath(p);
    // The folder path in ItemDialog can return the whole selection, so a single choice keeps only
    // the first item.
    if (!multiple && chosen.size() > 1) chosen = chosen.mid(0, 1);
    return chosen;
}

// Non-local URLs and empty local paths are dropped, and null data gives an empty list, so callers
// only need to test for empty.
QStringList droppedPaths(const QMimeData* data) {
    QStringList paths;
    if (!data) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << QDir::cleanPath(url.toLocalFile());
    return paths;
}

DropHighlight::DropHighlight(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(text);
}

void DropHighlight::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 20-point inset leaves a margin; the extra 1.5 is half the 3-point pen, so the stroke
    // stays inside that area.
    const QRectF area = QRectF(rect()).adjusted(20, 20, -20, -20);
    const QPainterPath shape = Look::continuousRect(area.adjusted(1.5, 1.5, -1.5, -1.5), 24);
    p.fillPath(shape, Look::white(0.08));
    QPen pen(Look::white(0.8), 3);
    pen.setDashPattern({10.0 / 3, 8.0 / 3}); // 10-point dashes, 8-point gaps at a 3-point width
    p.setPen(pen);
    p.drawPath(shape);
    p.setPen(Qt::white);
    p.setFont(Look::font(16, QFont::DemiBold));
    p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, text_);
}

// The highlight is a child but not in the layout, so it floats above the scene and its geometry is
// set by hand.
ToolScreen::ToolScreen(const QString& dropText, QWidget* parent) : QWidget(parent) {
    setAcceptDrops(true);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    highlight_ = new DropHighlight(dropText, this);
    highlight_->hide();
}

// Raising puts the highlight above the current scene, which was added to the layout later.
void ToolScreen::setHover(bool on) {
    dropHover_ = on;
    highlight_->setVisible(on);
    if (on) {
        highlight_->setGeometry(rect());
        highlight_->raise();
    }
}

// Drags without URLs, or made while busy, are left unaccepted, so no drop event follows for them.
void ToolScreen::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls() || busy()) return;
    event->acceptProposedAction();
    setHover(true);
}

void ToolScreen::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls() && !busy()) event->acceptProposedAction();
}

void ToolScreen::dragLeaveEvent(QDragLeaveEvent*) {
    setHover(false);
}

// The hover is cleared before the busy check, so the highlight never stays up after a drop.
void ToolScreen::dropEvent(QDropEvent* event) {
    setHover(false);
    if (busy()) return;
    // dropped is only called when at least one local path came through.
    event->acceptProposedAction(); // accepted whatever it carried
    const QStringList paths = droppedPaths(event->mimeData());
    if (!paths.isEmpty()) dropped(paths);
}

// Keeps the overlay covering the whole screen while it is hidden, so it fits when next shown.
void ToolScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    highlight_->setGeometry(rect());
}

// The old scene is removed and only deleted later, so a scene whose own button led here is not
// destroyed while that handler is still running.
void ToolScreen::setScene(QWidget* scene) {
    if (scene_) {
        layout_->removeWidget(scene_);
        scene_->hide();
        scene_->deleteLater();
    }
    scene_ = scene;
    layout_->addWidget(scene_);
    scene_->show();
    // A newly added scene would sit over the highlight during a drag, so the highlight is raised
    // again.
    if (dropHover_) highlight_->raise();
}

void ToolScreen::showError(const QString& title, const std::optional<QString>& message,
                           std::function<void()> closed) {
    // The same message with its alert still open, or no message when none is shown, changes
    // nothing; once the alert closes, shownError_ is cleared, so the same text can appear again.
    if (message == shownError_ && (alert_ || !message)) return;
    shownError_ = message;
    // The messages name items, whose names may hold line breaks: each stays on one line.
    const std::optional<QString> shown = message ? std::optional<QString>(oneLine(*message)) : std::nullopt;
    // The close callback clears shownError_ before the caller's hook runs, e.g. the model's
    // clearError, so a render caused by that hook is not blocked.
    replaceAlert(alert_, this, title, shown, [this, closed = std::move(closed)] {
        shownError_.reset();
        if (closed) closed();
    });
}

namespace {

// Empty unless setRevealHandler fills it; when set, it replaces the file manager.
std::function<void(const QString&)>& revealHook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

} // namespace

// reset runs whichever way the item was revealed, taking the tool back to its start.
void ToolScreen::revealAndReset(const QString& path, const std::function<void()>& reset) {
    if (revealHook())
        revealHook()(path);
    else
        revealInFileManager({path}, this);
    reset();
}

void setRevealHandler(std::function<void(const QString&)> handler) {
    revealHook() = std::move(handler);
}

// Returns a parentless widget; setScene puts it into the layout, which gives it a parent.
QWidget* ToolScreen::workingScene() {
    auto* scene = new QWidget;
    auto* column = new QVBoxLayout(scene);
    column->addStretch(1);
    column->addWidget(new BusyIndicator(64), 0, Qt::AlignHCenter);
    column->addStretch(1);
    return scene;
}

// MARK: Archives model

ArchivesModel::ArchivesModel(QObject* parent) : QObject(parent) {}

// Sets working_ and emits changed first, so the view shows its working screen before the worker
// starts.
template <typename T>
void ArchivesModel::start(std::function<Archives::Result<T>()> work,
                          std::function<void(const Archives::Result<T>&)> done) {
    // A call made while another operation runs is dropped, not queued.
    if (working_) return; // one operation at a time: its outcome is the one told
    working_ = true;
    emit changed();
    whenFinished<Archives::Result<T>>(QtConcurrent::run(std::move(work)), this,
                                      [this, done = std::move(done)](Archives::Result<T> r) {
                                          // working_ is cleared before done runs, so the single
                                          // changed emitted afterwards shows both the finished
                                          // state and its outcome.
                                          working_ = false;
                                          done(r);
                                          emit changed();
                                      });
}

// On failure, the archive and entries that were already shown stay as they were; only error_ is
// set.
void ArchivesModel::open(const QString& archive) {
    start<QList<Archives::Entry>>([archive] { return Archives::list(archive); },
                                  [this, archive](const Archives::Result<QList<Archives::Entry>>& r) {
                                      if (r.ok()) {
                                          archive_ = archive;
                                          entries_ = *r.value;
                                      } else {
                                          error_ = r.error->message;
                                      }
                                  });
}

// The path is copied, so the worker never reads a member that reset could change meanwhile.
void ArchivesModel::extract() {
    if (!archive_) return;
    const QString archive = *archive_;
    start<QString>([archive] { return Archives::extract(archive); },
                   [this](const Archives::Result<QString>& r) {
                       if (r.ok()) {
                           result_ = *r.value;
                           resultText_ = QStringLiteral("Распаковано в папку «") + leafName(*r.value) +
                                         QStringLiteral("» рядом с архивом.");
                           // Dropping the archive means the preview is not the screen to return to
                           // once the done screen is left.
                           archive_.reset();
                       } else {
                           error_ = r.error->message;
                       }
                   });
}

void ArchivesModel::zip(const QStringList& items) {
    start<QString>([items] { return Archives::zip(items); },
                   [this](const Archives::Result<QString>& r) {
                       if (r.ok()) {
                           result_ = *r.value;
                           resultText_ = QStringLiteral("Создан архив «") + leafName(*r.value) +
                                         QStringLiteral("» рядом с оригиналом.");
                       } else {
                           error_ = r.error->message;
                       }
                   });
}

// The error is left alone; clearError owns it.
void ArchivesModel::reset() {
    archive_.reset();
    entries_.clear();
    result_.reset();
    emit changed();
}

void ArchivesModel::clearError() {
    if (!error_) return;
    error_.reset();
    emit changed();
}

// Folders add to the total size but not to the file count; negative sizes count as zero, e.g.
// sizes 100, -5 and 200 give 300.
QString ArchivesModel::summary(const QList<Archives::Entry>& entries) {
    qint64 files = 0;
    qint64 total = 0;
    bool overflow = false;
    for (const Archives::Entry& e : entries) {
        if (!e.isFolder()) ++files;
        // Absurd size fields cannot wrap the sum: it stops at the largest figure.
        const qint64 size = std::max<qint64>(0, e.size);
        // Once set, overflow stays set, so every later entry keeps the total at the largest
        // qint64.
        if (size > std::numeric_limits<qint64>::max() - total) overflow = true;
        total = overflow ? std::numeric_limits<qint64>::max() : total + size;
    }
    return QString::number(files) +
           russianPlural(files, QStringLiteral(" файл · "), QStringLiteral(" файла · "),
                                   QStringLiteral(" файлов · ")) +
           formatBytes(total) + QStringLiteral(" после распаковки");
}

// Encodings are collected without repeats, in the order first met, e.g. cp866, cp866, cp1251 gives
// "(cp866, cp1251)"; with none, no note is shown.
std::optional<QString> ArchivesModel::encodingNote(const QList<Archives::Entry>& entries) {
    QStringList encodings;
    for (const Archives::Entry& e : entries)
        if (!e.encoding.isEmpty() && !encodings.contains(e.encoding)) encodings << e.encoding;
    if (encodings.isEmpty()) return std::nullopt;
    return QStringLiteral("Имена записаны в старой кодировке (") + encodings.join(QStringLiteral(", ")) +
           QStringLiteral(") — Kalvoro прочитал их по-русски, так они и распакуются.");
}

// MARK: Archives view

// The member list: at most the first 1000 entries, each with its symbol, path and size.
class ArchivesView::MemberList : public QListView {
  public:
    // Only the list is capped; the summary above it still counts every entry.
    static constexpr int maxRows = 1000;

    explicit MemberList(const QList<Archives::Entry>& entries, QWidget* parent = nullptr)
        : QListView(parent) {
        setModel(new Rows(entries, this));
        setItemDelegate(new Delegate(this));
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setUniformItemSizes(true);
        setSelectionMode(QAbstractItemView::NoSelection);
        setAccessibleName(QStringLiteral("Содержимое архива"));
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    }
    // Never more than maxRows, because Rows copies at most that many entries.
    int rows() const { return model()->rowCount(); }

  private:
    class Rows : public QAbstractListModel {
      public:
        Rows(const QList<Archives::Entry>& entries, QObject* parent)
            : QAbstractListModel(parent), entries_(entries.mid(0, maxRows)) {}
        int rowCount(const QModelIndex& parent = {}) const override {
            return parent.isValid() ? 0 : int(entries_.size());
        }
        QVariant data(const QModelIndex& index, int role) const override {
            if (!index.isValid() || index.row() >= entries_.size()) return {};
            const Archives::Entry& e = entries_[index.row()];
            // The delegate reads these roles: the path as text, UserRole as the size text (empty
            // for folders), and UserRole + 1 as the folder flag.
            if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return e.path;
            if (role == Qt::UserRole) return e.isFolder() ? QString() : formatBytes(e.size);
            if (role == Qt::UserRole + 1) return e.isFolder();
            return {};
        }

      private:
        QList<Archives::Entry> entries_;
    };
    class Delegate : public QStyledItemDelegate {
      public:
        using QStyledItemDelegate::QStyledItemDelegate;
        // One fixed height per row matches setUniformItemSizes, so the view never measures each
        // row.
        QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, 30}; }
        void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
            p->save();
            const QRect r = option.rect.adjusted(14, 0, -14, 0);
            const bool folder = index.data(Qt::UserRole + 1).toBool();
            Symbols::paint(*p, QRectF(r.left(), r.center().y() - 8, 16, 16),
                           folder ? QStringLiteral("folder.fill") : QStringLiteral("doc"), Look::white(0.8));
            const QString size = index.data(Qt::UserRole).toString();
            const QFont sizeFont = Look::font(12, QFont::Normal, true);
            // The size column takes its text width plus a 12-point gap; the path starts 26 points
            // in, after the 16-point symbol and a gap.
            const int sizeWidth = size.isEmpty() ? 0 : QFontMetrics(sizeFont).horizontalAdvance(size) + 12;
            const QRect text(r.left() + 26, r.top(), r.width() - 26 - sizeWidth, r.height());
            p->setFont(Look::font(13));
            p->setPen(Qt::white);
            p->drawText(
                text, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(p->font()).elidedText(oneLine(index.data().toString()), Qt::ElideMiddle, text.width()));
            if (!size.isEmpty()) {
                p->setFont(sizeFont);
                p->setPen(Look::white(0.7));
                p->drawText(r, Qt::AlignVCenter | Qt::AlignRight, size);
            }
            p->restore();
        }
    };
};

ArchivesView::ArchivesView(ArchivesModel* model, QWidget* parent)
    : ToolScreen(QStringLiteral("Отпустите: архив откроется, остальное упакуется в ZIP"), parent),
      model_(model) {
    setAccessibleName(QStringLiteral("Архивы"));
    connect(model_, &ArchivesModel::changed, this, &ArchivesView::render);
    // Rendering once at construction shows the intro before the model first signals.
    render();
}

int ArchivesView::shownRows() const {
    return members_ ? members_->rows() : 0;
}

// Only one dropped archive is opened; anything else, including several archives or one other file,
// is packed into a ZIP.
void ArchivesView::dropped(const QStringList& paths) {
    if (paths.size() == 1 && Archives::isArchive(paths.first()))
        model_->open(paths.first());
    else
        model_->zip(paths);
}

void ArchivesView::render() {
    // Runs on every change; showError itself ignores repeats of the message already shown.
    showError(QStringLiteral("Архив"), model_->error(), [model = model_] { model->clearError(); });
    // Priority runs working, then done, then preview, then intro, so a result hides a still-open
    // archive.
    Screen next = Screen::intro;
    if (model_->working())
        next = Screen::working;
    else if (model_->result())
        next = Screen::done;
    else if (model_->archive())
        next = Screen::preview;
    // The scene is only rebuilt when the screen changes, or when the preview's archive changes; an
    // error alone leaves the current scene in place.
    if (next == screen_ && (next != Screen::preview || shownArchive_ == model_->archive())) return;
    screen_ = next;
    shownArchive_ = model_->archive();
    // The old MemberList goes away with the old scene, so the pointer is cleared before any new
    // scene is built.
    members_ = nullptr;

    if (next == Screen::working) {
        setScene(workingScene());
    } else if (next == Screen::done) {
        const QString outcome = *model_->result();
        setScene(new DoneScene(Pane::archives, QStringLiteral("Готово"), oneLine(model_->resultText()),
                               QStringLiteral("Показать в Finder"),
                               [this, outcome] { revealAndReset(outcome, [m = model_] { m->reset(); }); }));
    } else if (next == Screen::preview) {
        auto* scene = new QWidget;
        auto* column = new QVBoxLayout(scene);
        column->setContentsMargins(28, 24, 28, 24);
        column->setSpacing(16);
        auto* other = pillButton(QStringLiteral("Другой архив"));
        connect(other, &QPushButton::clicked, this, [m = model_] { m->reset(); });
        column->addWidget(new SceneHeader(oneLine(leafName(*model_->archive())),
                                          ArchivesModel::summary(model_->entries()), {other}));
        if (const auto note = ArchivesModel::encodingNote(model_->entries())) {
            auto* line = Look::label(*note, 13, QFont::Normal, 0.75);
            line->setWordWrap(true);
            column->addWidget(line);
        }
        members_ = new MemberList(model_->entries());
        column->addWidget(glassCard(members_, 16), 1);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(new BigRoundButton(QStringLiteral("Распаковать"), [m = model_] { m->extract(); }));
        column->addLayout(row);
        setScene(scene);
    } else {
        auto* pack = pillButton(QStringLiteral("Упаковать в ZIP…"));
        connect(pack, &QPushButton::clicked, this, [this] {
            // Packing accepts several files and folders at once.
            const QStringList chosen = chooseItems(true, true, true, {}, this);
            if (!chosen.isEmpty()) model_->zip(chosen);
        });
        const QList<Bullet> bullets = {
            {QStringLiteral("archivebox"), QStringLiteral("zip, 7z, rar, tar, gz, xz, iso…"),
             QStringLiteral("Сначала покажет содержимое, потом распакует")},
            {QStringLiteral("folder.badge.plus"), QStringLiteral("Рядом с архивом"),
             QStringLiteral("В новую папку, ничего не перезаписывает")},
            {QStringLiteral("doc.zipper"), QStringLiteral("Упаковка в ZIP"),
             QStringLiteral("Открывается на любом компьютере без программ")},
        };
        setScene(new IntroScene(
            Pane::archives,
            QStringLiteral("Открывает архивы любых популярных форматов и упаковывает файлы в ZIP. Просто "
                           "перетащите их сюда."),
            bullets, QStringLiteral("Открыть архив"),
            [this] {
                // Opening takes a single file and no folders.
                const QStringList chosen = chooseItems(true, false, false, {}, this);
                if (!chosen.isEmpty()) model_->open(chosen.first());
            },
            pack));
    }
}
