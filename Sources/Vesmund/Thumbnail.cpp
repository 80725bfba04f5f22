#include "Thumbnail.h"

#include "Design/Look.h"
#include "Design/Symbols.h"
#include "FilePreview.h"
#include "ScanJob.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QPainter>
#include <QtConcurrent>
#include <cmath>

Thumbnail::Thumbnail(const QString& url, qreal side, QWidget* parent)
    : QWidget(parent), url_(url), side_(side) {
    setFixedSize(QSize(int(std::ceil(side)), int(std::ceil(side))));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    pickIcon();
}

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
    folder_ = FilePreview::isFolder(url_);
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
    QFuture<QImage> preview =
        QtConcurrent::run([url = url_, pixels] { return FilePreview::read(url, pixels); });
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
