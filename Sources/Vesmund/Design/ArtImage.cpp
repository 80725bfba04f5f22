/*
 * Loads named PNG pictures from an Art folder next to the program, keeps each decoded one by name
 * for the rest of the run, and paints it with a soft drop shadow. The picture and its shadow are
 * composed once for each size and pixel ratio and reused. A name with no readable file gets a
 * "sparkles" symbol instead. The widget shows one such picture and, when floating, bobs it up and
 * down in a looping animation that runs while shown and pauses while hidden.
 */
#include "Design/ArtImage.h"

#include "Design/Look.h"
#include "Design/Symbols.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QList>
#include <QPaintEvent>
#include <QPainter>
#include <QShowEvent>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {

// Decoded pictures by name. Nothing is ever removed, and a failed load is not stored, so a missing
// name goes back to the disk on every call.
QHash<QString, QImage>& artCache() {
    static QHash<QString, QImage> cache;
    return cache;
}
// Counts the loads that got past the cache and the name checks, whether or not the file then
// existed.
int artReads = 0;
// When set, resourceFolder returns it as it stands and skips the search.
std::optional<QString> artFolderOverride;

// Box blur of the alpha channel, three passes approximate a Gaussian of the given radius.
QImage shadowOf(const QImage& source, qreal radius, qreal opacity) {
    QImage alpha = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = alpha.width(), h = alpha.height();
    std::vector<int> a(size_t(w) * h), tmp(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(alpha.constScanLine(y));
        for (int x = 0; x < w; ++x)
            a[size_t(y) * w + x] = qAlpha(line[x]);
    }
    // Each box spans 2r+1 samples; for example radius 60 gives r 30 and a 61-wide box, and three
    // passes of it approximate the Gaussian.
    const int r = std::max(1, int(radius / 2));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            // A sliding sum: it starts over the window around x 0, with samples past either edge
            // clamped to the edge, then adds the next sample on the right and drops the oldest on
            // the left at each step.
            int sum = 0;
            for (int x = -r; x <= r; ++x)
                sum += a[size_t(y) * w + std::clamp(x, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                tmp[size_t(y) * w + x] = sum / (2 * r + 1);
                sum += a[size_t(y) * w + std::min(x + r + 1, w - 1)] - a[size_t(y) * w + std::max(x - r, 0)];
            }
        }
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int y = -r; y <= r; ++y)
                sum += tmp[size_t(std::clamp(y, 0, h - 1)) * w + x];
            for (int y = 0; y < h; ++y) {
                a[size_t(y) * w + x] = sum / (2 * r + 1);
                sum +=
                    tmp[size_t(std::min(y + r + 1, h - 1)) * w + x] - tmp[size_t(std::max(y - r, 0)) * w + x];
            }
        }
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgba(0, 0, 0, int(a[size_t(y) * w + x] * opacity));
    }
    return out;
}

} // namespace

// Looks for Resources beside the executable, then ../share/kalvoro, and returns an empty string
// when neither is a directory.
QString ArtImage::resourceFolder() {
    if (artFolderOverride) return *artFolderOverride;
    const QString app = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {app + QStringLiteral("/Resources"), app + QStringLiteral("/../share/kalvoro")}) {
        if (QFileInfo(candidate).isDir()) return QDir::cleanPath(candidate);
    }
    return QString();
}

void ArtImage::setResourceFolder(const QString& folder) {
    artFolderOverride = folder;
}

int ArtImage::diskReads() {
    return artReads;
}

std::optional<QImage> ArtImage::load(const QString& name) {
    auto& cache = artCache();
    auto hit = cache.constFind(name);
    if (hit != cache.constEnd()) return *hit;
    const QString folder = resourceFolder();
    // A name with a slash is refused, so every lookup stays a single file directly in Art.
    if (folder.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/'))) return std::nullopt;
    ++artReads;
    const QString file = folder + QStringLiteral("/Art/") + name + QStringLiteral(".png");
    // A missing file is asked about on every draw of a floating picture; the reader would try it
    // under every image suffix it knows first.
    if (!QFileInfo::exists(file)) return std::nullopt;
    QImageReader reader(file);
    QImage image = reader.read();
    // An unreadable file is not cached and is read again on the next call.
    if (image.isNull()) return std::nullopt;
    cache.insert(name, image);
    return image;
}

void ArtImage::paintArt(QPainter& p, const QRectF& rect, const QString& name) {
    if (rect.width() <= 1 || rect.height() <= 1) return;
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Picture (or placeholder) and its shadow are composed once per size.
    struct Key {
        QString name;
        int w, h, dpr;
        bool placeholder;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        Key key;
        QImage image;
    };
    static QList<Entry> recent;
    const std::optional<QImage> art = load(name);
    // Size is kept in whole logical pixels and the ratio in hundredths (1.25 becomes 125). The
    // placeholder flag keeps a placeholder from being reused once the art becomes loadable.
    const Key key{name, int(rect.width()), int(rect.height()), int(dpr * 100), !art};
    QImage composed;
    // Keys are only added when not found, so at most one entry matches.
    for (const Entry& e : recent)
        if (e.key == key) composed = e.image;
    const qreal pad = 30 * 1.5; // room for the shadow's blur
    if (composed.isNull()) {
        // The pad goes on every side, plus 20 below for the lowered shadow. For example, 200×100
        // at ratio 2 gives 580×420 device pixels.
        const QSize pixels(int((rect.width() + 2 * pad) * dpr), int((rect.height() + 2 * pad + 20) * dpr));
        QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        {
            QPainter q(&picture);
            q.setRenderHint(QPainter::SmoothPixmapTransform);
            q.setRenderHint(QPainter::Antialiasing);
            q.scale(dpr, dpr);
            const QRectF frame(pad, pad, rect.width(), rect.height());
            if (art) {
                QSizeF fit = QSizeF(art->size()).scaled(frame.size(), Qt::KeepAspectRatio);
                QRectF target(QPointF(0, 0), fit);
                target.moveCenter(frame.center());
                q.drawImage(target, *art);
            } else {
                // The placeholder: "sparkles" inset 60 (less in small frames, so it never vanishes).
                const qreal inset = std::min(60.0, std::min(frame.width(), frame.height()) * 0.22);
                Symbols::paint(q, frame.adjusted(inset, inset, -inset, -inset), QStringLiteral("sparkles"),
                               Look::white(0.6));
            }
        }
        // Both the radius and the offset below are in device pixels, because the images are not
        // yet tagged with the ratio.
        QImage shadow = shadowOf(picture, 30 * dpr, 0.25);
        composed = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        composed.fill(Qt::transparent);
        {
            QPainter q(&composed);
            q.drawImage(QPointF(0, 20 * dpr), shadow);
            q.drawImage(QPointF(0, 0), picture);
        }
        // The ratio tag makes the painter draw the image at its logical size.
        composed.setDevicePixelRatio(dpr);
        recent.prepend(Entry{key, composed});
        // Keeps the 24 most recently composed entries, newest first.
        if (recent.size() > 24) recent.removeLast();
    }
    // Shifted back by the pad so the frame lands exactly on rect.
    p.drawImage(QPointF(rect.left() - pad, rect.top() - pad), composed);
}

ArtImage::ArtImage(const QString& name, bool floating, QWidget* parent)
    : QWidget(parent), name_(name), floating_(floating) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(name);
    if (floating_) {
        animation_ = new QVariantAnimation(this);
        animation_->setStartValue(0.0);
        animation_->setEndValue(1.0);
        // One full cycle takes 6.4 s, repeated for ever.
        animation_->setDuration(6400);
        animation_->setLoopCount(-1);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            // One cycle: ease-in-out up over 3.2 s, then ease-in-out back down.
            const qreal t = v.toReal();
            // half goes 0→1→0 over a cycle. At t 0.25, half is 0.5 and eased is 0.5, giving offset
            // 0; the offset runs from 8 at rest to −8 at the top.
            const qreal half = t < 0.5 ? t * 2 : (1 - t) * 2;
            const qreal eased = QEasingCurve(QEasingCurve::InOutSine).valueForProgress(half);
            setOffset(8 - 16 * eased);
        });
    }
}

void ArtImage::setName(const QString& name) {
    name_ = name;
    setAccessibleName(name);
    update();
}

void ArtImage::setOffset(qreal offset) {
    // The float moves a few pixels a second; a frame that would land on the same device pixel is
    // not painted again (each repaint also redraws the scene behind the picture).
    const qreal before = shownOffset();
    offset_ = offset;
    // Compares the rounded positions; at ratio 2 the offset moves in steps of 0.5.
    if (shownOffset() != before) update();
}

qreal ArtImage::shownOffset() const {
    const qreal dpr = devicePixelRatioF();
    return std::round(offset_ * dpr) / dpr;
}

// This goes through load, so a missing name costs a disk check each time.
bool ArtImage::showsPlaceholder() const {
    return !load(name_);
}

void ArtImage::showEvent(QShowEvent*) {
    if (floating_ && animation_->state() != QAbstractAnimation::Running) {
        up_ = true;
        animation_->start();
    }
}

void ArtImage::hideEvent(QHideEvent*) {
    if (animation_) animation_->pause();
}

void ArtImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Painted at the rounded offset, so the drawing matches what setOffset decided to repaint.
    paintArt(p, QRectF(rect()).translated(0, shownOffset()), name_);
}
