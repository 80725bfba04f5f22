#include "Shared.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>

#include "Design.h"
#include "Platform/Picture.h"
#include "Platform/RunningApps.h"
#include "Platform/SystemPaths.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHash>
#include <QIdentityProxyModel>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------- ProgressPoller

ProgressPoller::ProgressPoller(QObject* parent) : QObject(parent) {}

void ProgressPoller::start(std::shared_ptr<ScanProgress> progress,
                           std::function<void(const ScanProgress&)> update) {
    stop();
    timer_ = new QTimer(this);
    timer_->setInterval(intervalMs);
    connect(timer_, &QTimer::timeout, this, [progress = std::move(progress), update = std::move(update)] {
        Q_ASSERT(QThread::currentThread() == qApp->thread());
        if (progress && update) update(*progress);
    });
    timer_->start();
}

void ProgressPoller::stop() {
    if (!timer_) return;
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
}

void stopScan(const std::shared_ptr<ScanProgress>& progress, ProgressPoller* poller) {
    if (progress) progress->cancel();
    poller->stop();
}

// ---------------------------------------------------------------- the road to the Trash

QFuture<Trash::Result> moveToTrash(const QStringList& urls, SafetyOperation operation,
                                   const QList<QStringList>& groups, const SafeDelete::SeenItems& seen) {
    return QtConcurrent::run(
        [urls, operation, groups, seen] { return Trash::move(urls, operation, groups, seen); });
}

void leavePoolThreadsForPainting() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::max(QThread::idealThreadCount(), 1) + 16);
}

void moveToTrash(const QStringList& urls, SafetyOperation operation, const QList<QStringList>& groups,
                 QObject* context, std::function<void(const Trash::Result&)> done,
                 const SafeDelete::SeenItems& seen) {
    whenFinished<Trash::Result>(moveToTrash(urls, operation, groups, seen), context,
                                [done = std::move(done)](const Trash::Result& result) {
                                    if (done) done(result);
                                });
}

// ---------------------------------------------------------------- paths and the platform

QString groupedNumber(qint64 n) {
    static const QLocale ru(QLocale::Russian, QLocale::Russia);
    return ru.toString(n);
}

QString oneLinePerItem(const QStringList& lines) {
    QStringList shown;
    shown.reserve(lines.size());
    for (const QString& line : lines)
        shown << oneLine(line);
    return shown.join(u'\n');
}

QString displayPath(const QString& path) {
    return shownPath(path);
}

namespace {

// Qt's file list writes sizes and dates in the system's locale ("11.92 KiB", "15 Dec 2026 19:13:36"),
// not in the program's; these two columns are written here as everywhere else in the program.
class RussianFileList : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || (index.column() != 1 && index.column() != 3))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == 3) {
            const QDateTime modified = files->lastModified(source);
            return modified.isValid() ? QLocale().toString(modified, QLocale::ShortFormat) : QString();
        }
        // Folders have no size in the list.
        return files->isDir(source) ? QIdentityProxyModel::data(index, role)
                                    : QVariant(formatBytes(files->size(source)));
    }
};

} // namespace

void speakRussian(QFileDialog* dialog) {
    // A desktop's own dialog would speak the desktop's language and take no list of ours.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    if (dialog->fileMode() == QFileDialog::Directory)
        dialog->setWindowTitle(QStringLiteral("Выберите папку"));
    if (!dynamic_cast<RussianFileList*>(dialog->proxyModel()))
        dialog->setProxyModel(new RussianFileList(dialog));
}

std::optional<QString> chooseFolder(QWidget* parent) {
    ModalDialog<QFileDialog> dialog(parent);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    speakRussian(dialog.operator->());
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Выбрать"));
    dialog->setDirectory(Platform::homePath());
    if (!dialog.accepted()) return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return QDir::cleanPath(chosen.first());
}

QSet<QString> runningBundleIDs() {
    QSet<QString> ids;
    for (const Platform::RunningApp& app : Platform::runningApplications())
        if (!app.bundleID.isEmpty()) ids.insert(app.bundleID);
    return ids;
}

void openFullDiskAccessSettings(QWidget* parent) {
    ModalDialog<QMessageBox> box(parent);
    box->setWindowTitle(QStringLiteral("Полный доступ к диску"));
    box->setIcon(QMessageBox::Information);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("В этой системе нет отдельного разрешения «Полный доступ к диску»."));
    box->setInformativeText(QStringLiteral(
        "Kalvoro видит то же, что и ваша учётная запись. Если папка не читается, откройте её свойства "
        "в файловом менеджере и дайте своей учётной записи право на чтение."));
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

namespace {

bool callFileManager(const QString& method, const QStringList& uris) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    call << uris << QString();
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 3000).type() != QDBusMessage::ErrorMessage;
}

FileManagerRoutes& routes() {
    static FileManagerRoutes r;
    return r;
}

bool callRoute(const QString& method, const QStringList& uris) {
    return routes().call ? routes().call(method, uris) : callFileManager(method, uris);
}

bool openRoute(const QUrl& url) {
    return routes().open ? routes().open(url) : QDesktopServices::openUrl(url);
}

// Neither way answered: the user gets the path to find it by hand, selectable to copy. Without a
// widget to tie the alert to, it goes over the active window, never nowhere.
void tellPath(QWidget* parent, const QString& path) {
    QWidget* owner = parent ? parent : QApplication::activeWindow();
    QMessageBox* box =
        showFailureAlert(owner, QStringLiteral("Файловый менеджер не открылся. Путь:\n") + path, {});
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

} // namespace

void setFileManagerRoutes(FileManagerRoutes r) {
    routes() = std::move(r);
}

namespace {
std::function<bool(const QUrl&)>& browserOpener() {
    static std::function<bool(const QUrl&)> opener;
    return opener;
}
} // namespace

bool openInBrowser(const QUrl& url) {
    return browserOpener() ? browserOpener()(url) : QDesktopServices::openUrl(url);
}

void setBrowserOpener(std::function<bool(const QUrl&)> opener) {
    browserOpener() = std::move(opener);
}

QDialog* showAddressDialog(QWidget* parent, const QString& title, const QString& message,
                           const QString& address) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(12);
    auto* heading = new QLabel(dialog);
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    // A program's name can be as long as a bundle allows: it wraps, rather than widening the dialog
    // past the screen and its buttons out of reach.
    heading->setWordWrap(true);
    heading->setText(breakableWithin(oneLine(title), heading->fontMetrics(), 480));
    column->addWidget(heading);
    auto* text = new QLabel(message, dialog);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addWidget(new AddressBox(address, dialog));
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(ok, 0, Qt::AlignRight);
    dialog->resize(560, dialog->sizeHint().height());
    dialog->open();
    // The address settles its height once it knows its width: the dialog then grows to hold it.
    QTimer::singleShot(0, dialog, [dialog] {
        dialog->layout()->activate();
        const int need = dialog->layout()->totalHeightForWidth(dialog->width());
        if (need > dialog->height()) dialog->resize(dialog->width(), need);
    });
    return dialog;
}

namespace {
// The file URI of a path. A name that is not valid UTF-8 shows the replacement mark in its text: its
// URI percent-encodes the bytes it has on disk. None when the text could name several entries or none.
std::optional<QString> fileUri(const QString& path) {
    if (!path.contains(QChar::ReplacementCharacter)) return QUrl::fromLocalFile(path).toString();
    const std::optional<QByteArray> raw = rawPathOf(path);
    if (!raw) return std::nullopt;
    return QString::fromLatin1("file://" + raw->toPercentEncoding("/"));
}
} // namespace

bool revealInFileManager(const QStringList& paths, QWidget* parent) {
    if (paths.isEmpty()) return false;
    QStringList uris;
    for (const QString& p : paths)
        if (const auto uri = fileUri(p)) uris << *uri;
    // An item its text cannot tell from a look-alike is not shown as either: its folder opens instead.
    if (uris.size() == paths.size() && callRoute(QStringLiteral("ShowItems"), uris)) return true;
    const QString folder = QFileInfo(paths.first()).absolutePath();
    if (const auto uri = fileUri(folder);
        uri && openRoute(folder.contains(QChar::ReplacementCharacter) ? QUrl::fromEncoded(uri->toLatin1())
                                                                      : QUrl::fromLocalFile(folder)))
        return true;
    tellPath(parent, paths.first());
    return false;
}

bool openInFileManager(const QString& path, QWidget* parent) {
    if (callRoute(QStringLiteral("ShowFolders"), {QUrl::fromLocalFile(path).toString()})) return true;
    if (openRoute(QUrl::fromLocalFile(path))) return true;
    tellPath(parent, path);
    return false;
}

namespace {
std::function<void(const QString&)>& windowHandler() {
    static std::function<void(const QString&)> handler;
    return handler;
}
} // namespace

void openWindow(const QString& identifier) {
    if (windowHandler()) windowHandler()(identifier);
}

void setOpenWindowHandler(std::function<void(const QString&)> handler) {
    windowHandler() = std::move(handler);
}

// ---------------------------------------------------------------- notifications

RelativeDates& RelativeDates::shared() {
    static RelativeDates* dates = new RelativeDates; // lives as long as the process
    return *dates;
}

namespace {
std::function<QDateTime()>& relativeDatesClock() {
    static std::function<QDateTime()> clock;
    return clock;
}
} // namespace

QDateTime RelativeDates::now() {
    const auto& clock = relativeDatesClock();
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

void RelativeDates::setClock(std::function<QDateTime()> clock) {
    relativeDatesClock() = std::move(clock);
}

void keepFresh(QLabel* label, const QDateTime& now, std::function<QString(const QDateTime& now)> text) {
    label->setText(text(now));
    QObject::connect(&RelativeDates::shared(), &RelativeDates::ticked, label,
                     [label, text = std::move(text)](const QDateTime& now) { label->setText(text(now)); });
}

VesmundNotifier& VesmundNotifier::shared() {
    static VesmundNotifier* notifier = new VesmundNotifier; // lives for the process
    return *notifier;
}

void VesmundNotifier::postDiskChanged() {
    emit shared().vesmundDiskChanged();
}

void VesmundNotifier::postUninstallRequest(const QVariant& object) {
    emit shared().vesmundUninstallRequest(object);
}

std::optional<QString> fileLocation(const QVariant& object) {
    if (object.metaType() == QMetaType::fromType<QUrl>()) {
        const QUrl url = object.toUrl();
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return url.toLocalFile();
        return std::nullopt;
    }
    if (object.metaType() == QMetaType::fromType<QString>()) {
        const QString path = object.toString();
        if (path.startsWith(QLatin1Char('/'))) return path;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- Thumbnail

Thumbnail::Thumbnail(const QString& url, qreal side, QWidget* parent)
    : QWidget(parent), url_(url), side_(side) {
    setFixedSize(QSize(int(std::ceil(side)), int(std::ceil(side))));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    pickIcon();
}

namespace {
// The bytes on disk a thumbnail's text names: a name that is not valid UTF-8 shows the replacement
// mark, and its text reaches nothing. None when the text could name several entries or none.
std::optional<QByteArray> thumbnailPath(const QString& url) {
    if (!url.contains(QChar::ReplacementCharacter)) return QFile::encodeName(url);
    return rawPathOf(url);
}
} // namespace

namespace {
// The icon of one kind of entry, made once: the style reads its icon files anew on every request,
// and a first page of a few hundred rows asked once per row. What the icon depends on is the key.
// GUI thread only.
QIcon kindIcon(const QString& kind, const std::function<QIcon()>& make) {
    static QHash<QString, QIcon> made;
    auto it = made.constFind(kind);
    if (it == made.constEnd()) it = made.insert(kind, make());
    return *it;
}
} // namespace

void Thumbnail::pickIcon() {
    if (!url_.contains(QChar::ReplacementCharacter)) {
        const QFileInfo info(url_);
        folder_ = info.isDir();
        const QString kind = QString::number(int(info.isSymLink())) + QString::number(int(info.isFile())) +
                             QString::number(int(folder_)) +
                             QString::number(int(folder_ && info.absoluteFilePath() == QDir::homePath())) +
                             QMimeDatabase().mimeTypeForFile(info).name();
        icon_ = kindIcon(kind, [&info] { return QFileIconProvider().icon(info); });
        return;
    }
    // Known by its bytes only: a folder still looks like a folder.
    const std::optional<QByteArray> raw = thumbnailPath(url_);
    struct stat st;
    folder_ = raw && ::lstat(raw->constData(), &st) == 0 && S_ISDIR(st.st_mode);
    const auto type = folder_ ? QFileIconProvider::Folder : QFileIconProvider::File;
    icon_ = kindIcon(QStringLiteral("bytes:") + QString::number(int(type)),
                     [type] { return QFileIconProvider().icon(type); });
}

QSize Thumbnail::sizeHint() const {
    return QSize(int(std::ceil(side_)), int(std::ceil(side_)));
}

void Thumbnail::setUrl(const QString& url) {
    if (url == url_) return;
    url_ = url;
    image_ = QImage();
    pickIcon();
    update();
    if (isVisible() && !inScrolledList())
        load();
    else
        loadedOnce_ = false; // loads when it comes on screen
}

bool Thumbnail::inScrolledList() const {
    for (const QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(w)) return true;
    return false;
}

void Thumbnail::showEvent(QShowEvent*) {
    // In a scrolled list a row comes on screen when it is first painted: a first page of a few hundred
    // rows would otherwise start a decode for every row at once, and those threads crowd out the
    // window's own.
    if (!loadedOnce_ && !inScrolledList()) load();
}

void Thumbnail::load() {
    loadedOnce_ = true;
    const int generation = ++generation_;
    const int pixels = int(std::ceil(side_ * 2));
    QFuture<QImage> preview = QtConcurrent::run([url = url_, pixels] {
        // Opened once and read through the open file, only when it is a regular file: a pipe put in
        // the file's place would hold this thread of the shared pool for as long as no one writes.
        // A name that is not valid UTF-8 is opened by its bytes.
        const bool odd = url.contains(QChar::ReplacementCharacter);
        const std::optional<QByteArray> raw = thumbnailPath(url);
        if (!raw) return QImage();
        const int fd = ::open(raw->constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (odd ? O_NOFOLLOW : 0));
        if (fd < 0) return QImage();
        const auto closing = qScopeGuard([fd] { ::close(fd); });
        struct stat st;
        QFile file;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            !file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            return QImage();
        // HEIC/HEIF has no Qt reader here: libheif decodes it.
        if (Platform::looksLikeHeif(file.read(64)))
            return Platform::decodeReduced(odd ? QStringLiteral("/proc/self/fd/") + QString::number(fd) : url,
                                           pixels, true);
        if (!file.seek(0)) return QImage();
        QImageReader reader(&file);
        reader.setAutoTransform(true);
        if (!reader.canRead()) return QImage();
        const QSize size = reader.size();
        if (size.isValid()) reader.setScaledSize(size.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding));
        return reader.read();
    });
    whenFinished<QImage>(preview, this, [this, generation](QImage image) {
        if (generation != generation_) return;
        image_ = std::move(image);
        update();
        emit imageLoaded();
    });
}

void Thumbnail::paintEvent(QPaintEvent*) {
    if (!loadedOnce_) load();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r(0, 0, side_, side_);
    p.setClipPath(Look::continuousRect(r, 6));
    if (!image_.isNull()) {
        // Fill the square, cropping the longer side.
        QSizeF fill = QSizeF(image_.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(0, 0), fill);
        target.moveCenter(r.center());
        p.drawImage(target, image_);
        return;
    }
    if (!icon_.isNull() && !icon_.availableSizes().isEmpty()) {
        icon_.paint(&p, r.toRect());
        return;
    }
    // No icon theme: a document or folder symbol, so the square is never empty.
    Symbols::paint(p, r.adjusted(side_ * 0.15, side_ * 0.15, -side_ * 0.15, -side_ * 0.15),
                   folder_ ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill"), Look::white(0.85));
}

// ---------------------------------------------------------------- Plain-text dialogs

QString breakableWithin(const QString& text, const QFontMetrics& fm, int width) {
    return Look::breakableWithin(text, fm, width);
}

namespace {

// `text` as breakableWithin gives it, with a line break wherever a line would grow wider than
// `width`: for a label that does not wrap by itself.
QString wrappedWithin(const QString& text, const QFontMetrics& fm, int width) {
    const QString breakable = breakableWithin(text, fm, width);
    QString out, line, piece;
    const auto place = [&] {
        // The space or mark a piece ends with takes no room at the end of a line.
        QString visible = line + piece;
        while (!visible.isEmpty() && (visible.back().isSpace() || visible.back() == QChar(0x200B)))
            visible.chop(1);
        if (!line.isEmpty() && fm.horizontalAdvance(visible) > width) {
            out += line + u'\n';
            line = piece;
        } else {
            line += piece;
        }
        piece.clear();
    };
    for (const QChar c : breakable) {
        piece += c;
        if (c.isSpace() || c == QChar(0x200B)) place();
    }
    place();
    return out + line;
}

// The explanation of a message box is as tall as its text: five problem lines naming files of 255
// letters, or a list of many names, pushed the box and its buttons past the screen. A body taller than
// half the screen scrolls inside the box instead, its buttons always in sight.
class BodyCap : public QObject {
  public:
    explicit BodyCap(QMessageBox* box) : QObject(box), box_(box) {
        setObjectName(QStringLiteral("messageBodyCap"));
        box->installEventFilter(this);
    }

    // Places the explanation in the scroll area or back as its height asks. True when the box must
    // size itself again.
    bool fit() {
        auto* label = box_->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        if (!label) return false;
        const int room = std::max(120, box_->screen()->availableGeometry().height() / 2);
        // The box never gives the text less than the width it asks for: its height there is the most
        // it can need.
        const int need = label->heightForWidth(std::max(label->minimumWidth(), 1));
        if (label->parentWidget() == box_ && need <= room) return false;
        if (!scroll_) {
            scroll_ = new QScrollArea(box_);
            scroll_->setObjectName(QStringLiteral("messageBodyScroll"));
            scroll_->setFrameShape(QFrame::NoFrame);
            scroll_->setWidgetResizable(true);
            scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll_->viewport()->setAutoFillBackground(false);
        }
        if (label->parentWidget() == box_) {
            // The box lays its parts out afresh whenever its texts or icon change, putting the label
            // back in its own grid: it goes into the scroll area at the same place.
            auto* grid = qobject_cast<QGridLayout*>(box_->layout());
            const int at = grid ? grid->indexOf(label) : -1;
            if (at < 0) return false;
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(at, &row, &column, &rows, &columns);
            grid->removeWidget(label);
            scroll_->takeWidget();
            scroll_->setWidget(label);
            grid->addWidget(scroll_, row, column, rows, columns);
            scroll_->show();
        }
        scroll_->setMinimumWidth(label->minimumWidth() + scroll_->verticalScrollBar()->sizeHint().width());
        scroll_->setFixedHeight(std::min(need, room));
        return true;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Before the box measures itself for showing.
        if (watched == box_ && event->type() == QEvent::Show) fit();
        return false;
    }

  private:
    QMessageBox* box_;
    QPointer<QScrollArea> scroll_;
};

}

void setPlainMessage(QMessageBox* box, const QString& title, const QString& message) {
    box->setTextFormat(Qt::PlainText);
    // A title is one line, whatever name it quotes.
    const QString heading = oneLine(title);
    // The box grows as wide as its window title: a long one is shortened there, and the label below
    // shows it whole.
    box->setWindowTitle(box->fontMetrics().elidedText(heading, Qt::ElideMiddle, 400));
    box->setText(heading);
    box->setInformativeText(message);
    // The explanation's label does not follow the box's text format.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setText(message);
    }
    // QMessageBox wraps at a narrow width of its own (about 170 px), so a short sentence ran over five
    // lines: each text gets the width of its longest line, up to 420.
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"})
        if (auto* label = box->findChild<QLabel*>(QLatin1String(name))) {
            int longest = 0;
            for (const QString& line : label->text().split(u'\n'))
                longest = std::max(longest, label->fontMetrics().horizontalAdvance(line));
            label->setMinimumWidth(std::min(longest + 4, 420));
            // The box switches the title's wrapping off whenever it shows, so a title quoting a long
            // name gets line breaks of its own; the explanation wraps by itself. A title longer
            // than eight lines (a name of thousands of letters) is shortened in the middle, so the
            // box and its buttons stay on the screen.
            label->setText(label->objectName() == QLatin1String("qt_msgbox_label")
                               ? wrappedWithin(label->fontMetrics().elidedText(label->text(), Qt::ElideMiddle, 7 * 400),
                                               label->fontMetrics(), 400)
                               : breakableWithin(label->text(), label->fontMetrics(), 400));
        }
    auto* cap = dynamic_cast<BodyCap*>(
        box->findChild<QObject*>(QStringLiteral("messageBodyCap"), Qt::FindDirectChildrenOnly));
    if (!cap) cap = new BodyCap(box);
    // A shown box measured itself with the label where it was: setting its title again measures anew.
    if (box->isVisible() && cap->fit()) box->setText(box->text());
}

QMessageBox* plainMessageBox(QWidget* parent, const QString& title, const QString& message) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    setPlainMessage(box, title, message);
    return box;
}

QMessageBox* openAlert(QWidget* parent, const QString& title, const QString& message,
                       std::function<void()> closed, QMessageBox::Icon icon) {
    QMessageBox* box = plainMessageBox(parent, title, message);
    box->setIcon(icon);
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    // Tied to the parent, so replaceAlert can drop it by disconnecting the parent.
    QObject::connect(box, &QMessageBox::finished, parent ? static_cast<QObject*>(parent) : box,
                     [closed = std::move(closed)](int) {
                         if (closed) closed();
                     });
    box->open();
    return box;
}

void replaceAlert(QPointer<QMessageBox>& slot, QWidget* parent, const QString& title,
                  const std::optional<QString>& message, std::function<void()> closed,
                  QMessageBox::Icon icon) {
    if (slot) {
        slot->disconnect(parent);
        slot->close();
    }
    if (message) slot = openAlert(parent, title, *message, std::move(closed), icon);
}

void NoteAlert::show(const std::optional<QString>& note) {
    text_ = note;
    if (note && failed_ && failed_()) {
        replaceFailureAlert(box_, owner_, note, [this] { text_.reset(); });
        return;
    }
    replaceAlert(box_, owner_, title_, note, [this] { text_.reset(); });
}

QPushButton* addSafeCancel(QMessageBox* box) {
    QPushButton* cancel = box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Only the default button reacts to Return: the destructive one must never take it by focus.
    for (QAbstractButton* b : box->buttons())
        if (auto* push = qobject_cast<QPushButton*>(b); push && push != cancel) push->setAutoDefault(false);
    cancel->setFocus();
    return cancel;
}

QMessageBox* askToMoveToTrash(QWidget* parent, const QString& title, const QString& text, qint64 bytes,
                              std::function<void()> moved, std::function<void()> closed) {
    QMessageBox* box = plainMessageBox(parent, title, text);
    QPushButton* move =
        box->addButton(QStringLiteral("Переместить · ") + formatBytes(bytes), QMessageBox::AcceptRole);
    move->setAccessibleName(move->text());
    // The platform's own way out of the dialog; it starts nothing.
    QPushButton* cancel = box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box->setDefaultButton(move);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::finished, parent,
                     [box, move, moved = std::move(moved), closed = std::move(closed)] {
                         if (closed) closed();
                         if (box->clickedButton() == move && moved) moved();
                     });
    box->open();
    return box;
}

QMessageBox* showFailureAlert(QWidget* parent, const QString& message, std::function<void()> closed) {
    return openAlert(parent, QStringLiteral("Не получилось"), message, std::move(closed),
                     QMessageBox::Warning);
}

void replaceFailureAlert(QPointer<QMessageBox>& slot, QWidget* parent, const std::optional<QString>& message,
                         std::function<void()> closed) {
    replaceAlert(slot, parent, QStringLiteral("Не получилось"), message, std::move(closed),
                 QMessageBox::Warning);
}

// ---------------------------------------------------------------- Selection figures

QVBoxLayout* selectionFigures(QWidget* owner, QLabel*& size, QLabel*& count) {
    auto* figures = new QVBoxLayout;
    figures->setSpacing(2);
    size = Look::label(QString(), 26, QFont::Bold, 1.0, owner);
    size->setFont(Look::font(26, QFont::Bold, true));
    count = Look::label(QString(), 13, QFont::Normal, 0.75, owner);
    figures->addWidget(size);
    figures->addWidget(count);
    return figures;
}

// ---------------------------------------------------------------- BusyIndicator

BusyIndicator::BusyIndicator(int side, QWidget* parent)
    : QWidget(parent), side_(side), spin_(new QVariantAnimation(this)) {
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Загрузка"));
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(1000);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toReal();
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = std::max(2.0, side_ / 10.0);
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    p.setPen(QPen(Look::white(0.15), w));
    p.drawEllipse(r);
    p.setPen(QPen(Look::white(0.85), w, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(r, int((90 - angle_) * 16), 100 * 16);
}

void BusyIndicator::showEvent(QShowEvent*) {
    spin_->start();
}
void BusyIndicator::hideEvent(QHideEvent*) {
    spin_->stop();
}
