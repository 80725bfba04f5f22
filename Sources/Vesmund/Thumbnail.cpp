#include "Thumbnail.h"

#include "Common.h"
#include "Design/Look.h"
#include "Design/Symbols.h"
#include "Platform/Picture.h"
#include "ScanJob.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QScopeGuard>
#include <QtConcurrent>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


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
