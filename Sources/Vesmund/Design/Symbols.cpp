/*
 * Turns system-style symbol names into tinted icons drawn from SVG files compiled into the
 * resources. A name resolves to a resource path through the table; renderSymbol draws that SVG
 * centred and recolours it; pixmap caches the result per name, size, colour and pixel ratio. icon,
 * paint, SymbolView and flatSymbolButton all draw through pixmap. The first table lookup registers
 * the resources, so any entry point works first.
 */
#include "Design/Symbols.h"

#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QToolButton>
#include <algorithm>
#include <cmath>

// Icons are compiled into this static library; the registration must be pulled in explicitly.
static void initSymbolResources() {
    Q_INIT_RESOURCE(Vesmund);
}

namespace {

// System symbol name → Bootstrap Icons file (MIT, see Resources/icons/LICENSE).
const QHash<QString, QString>& symbolTable() {
    // A function-local static runs the registration once, before the first lookup, and its
    // initialisation is thread-safe.
    static const bool registered = (initSymbolResources(), true);
    Q_UNUSED(registered);
    // Several names may share a file, such as "target" and "circle.circle".
    static const QHash<QString, QString> table = {
        {"sparkles", "stars"},
        {"sparkle.magnifyingglass", "search-heart"},
        {"bubbles.and.sparkles", "brush"},
        {"paperclip", "paperclip"},
        {"trash", "trash3"},
        {"trash.slash", "slash-circle"},
        {"hand.raised", "hand-index"},
        {"hand.tap", "hand-index-thumb"},
        {"power", "power"},
        {"wrench.and.screwdriver", "tools"},
        {"square.grid.2x2", "grid"},
        {"arrow.triangle.2.circlepath", "arrow-repeat"},
        {"puzzlepiece.extension", "puzzle"},
        {"puzzlepiece.extension.fill", "puzzle-fill"},
        {"chart.pie", "pie-chart"},
        {"scalemass", "box-seam"},
        {"photo", "image"},
        {"photo.on.rectangle", "images"},
        {"photo.on.rectangle.angled", "images"},
        {"photo.stack", "collection"},
        {"doc", "file-earmark"},
        {"doc.fill", "file-earmark-fill"},
        {"doc.text", "file-earmark-text"},
        {"doc.zipper", "file-earmark-zip"},
        {"lock.doc", "file-earmark-lock"},
        {"shippingbox", "box"},
        {"hammer", "hammer"},
        {"list.bullet.rectangle", "card-list"},
        {"stethoscope", "heart-pulse"},
        {"icloud", "cloud"},
        {"cloud", "cloud"},
        {"icloud.and.arrow.up", "cloud-arrow-up"},
        {"icloud.slash", "cloud-slash"},
        {"externaldrive.badge.icloud", "cloud-check"},
        {"archivebox", "archive"},
        {"arrow.uturn.backward", "arrow-counterclockwise"},
        {"arrow.clockwise", "arrow-clockwise"},
        {"arrow.down", "arrow-down"},
        {"arrow.up", "arrow-up"},
        {"arrow.down.circle", "arrow-down-circle"},
        {"clock.arrow.circlepath", "clock-history"},
        {"clock", "clock"},
        {"externaldrive", "device-hdd"},
        {"internaldrive", "device-ssd"},
        {"circle.circle", "bullseye"},
        {"target", "bullseye"},
        {"checkmark.shield", "shield-check"},
        {"lock.shield", "shield-lock"},
        {"lock", "lock"},
        {"lock.fill", "lock-fill"},
        {"key", "key"},
        {"person.badge.key", "person-lock"},
        {"flame", "fire"},
        {"exclamationmark.triangle", "exclamation-triangle"},
        {"exclamationmark.circle", "exclamation-circle"},
        {"exclamationmark.circle.fill", "exclamation-circle-fill"},
        {"xmark.octagon.fill", "x-octagon-fill"},
        {"xmark", "x-lg"},
        {"checkmark", "check-lg"},
        {"checkmark.circle.fill", "check-circle-fill"},
        {"checkmark.square.fill", "check-square-fill"},
        {"checkmark.seal", "patch-check"},
        {"chevron.down", "chevron-down"},
        {"chevron.up", "chevron-up"},
        {"chevron.left", "chevron-left"},
        {"chevron.right", "chevron-right"},
        {"magnifyingglass", "search"},
        {"folder", "folder"},
        {"folder.fill", "folder-fill"},
        {"folder.badge.plus", "folder-plus"},
        {"folder.zip", "file-zip"},
        {"ellipsis.circle", "three-dots"},
        {"envelope", "envelope"},
        {"globe", "globe"},
        {"tray.full", "inbox"},
        {"gearshape", "gear"},
        {"gearshape.fill", "gear-fill"},
        {"text.bubble", "chat-text"},
        {"info.circle", "info-circle"},
        {"rectangle.stack", "stack"},
        {"square.stack.3d.up", "layers"},
        {"dock.rectangle", "window-dock"},
        {"bag", "bag"},
        {"cpu", "cpu"},
        {"memorychip", "memory"},
        {"network", "ethernet"},
        {"battery.100", "battery-full"},
        {"bolt", "lightning"},
        {"eye", "eye"},
        {"eye.slash", "eye-slash"},
        {"plus", "plus-lg"},
        {"minus", "dash-lg"},
        {"play.fill", "play-fill"},
        {"stop.fill", "stop-fill"},
        {"questionmark.circle", "question-circle"},
        {"desktopcomputer", "display"},
        {"terminal", "terminal"},
        {"shield", "shield"},
        {"basket", "basket"},
        {"arrow.up.right.square", "box-arrow-up-right"},
    };
    return table;
}

// The ratio is kept in hundredths so equal ratios compare as integers: 1.5 becomes 150.
struct PixKey {
    QString name;
    int size;
    QRgb color;
    int dpr100;
    bool operator==(const PixKey&) const = default;
};
// Found by argument-dependent lookup when QHash hashes a PixKey.
size_t qHash(const PixKey& k, size_t seed = 0) {
    return qHashMulti(seed, k.name, k.size, k.color, k.dpr100);
}

QImage renderSymbol(const QString& name, QSize pixels, const QColor& color) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // An unreadable or missing file leaves the image fully transparent.
    QSvgRenderer renderer(Symbols::resourcePath(name));
    if (renderer.isValid()) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QSizeF svg = renderer.defaultSize();
        // An SVG that states no size is taken as 16×16, so the fit below still has an aspect.
        if (svg.isEmpty()) svg = QSizeF(16, 16);
        QSizeF fit = svg.scaled(QSizeF(pixels), Qt::KeepAspectRatio);
        // Centred fit: a 16×12 SVG in 32×32 pixels becomes 32×24 at y = 4.
        QRectF target((pixels.width() - fit.width()) / 2, (pixels.height() - fit.height()) / 2, fit.width(),
                      fit.height());
        renderer.render(&p, target);
        // SourceIn keeps the drawn alpha and replaces every colour with `color`, whatever colours
        // the SVG had.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    return image;
}

qreal screenRatio() {
    // Without a screen the ratio is 1.
    if (auto* screen = QGuiApplication::primaryScreen()) return screen->devicePixelRatio();
    return 1.0;
}

} // namespace

namespace Symbols {

bool isKnown(const QString& name) {
    return symbolTable().contains(name);
}

QStringList knownNames() {
    QStringList names = symbolTable().keys();
    names.sort();
    return names;
}

QString resourcePath(const QString& name) {
    // Unknown names fall back to the "stars" file, so callers always get a path.
    const QString file = symbolTable().value(name, QStringLiteral("stars"));
    return QStringLiteral(":/icons/%1.svg").arg(file);
}

QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
    static QHash<PixKey, QPixmap> cache;
    // A ratio of zero or less means the primary screen's.
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : screenRatio();
    const PixKey key{name, size, color.rgba(), int(dpr * 100)};
    auto found = cache.constFind(key);
    if (found != cache.constEnd()) return *found;
    // Size 20 at ratio 1.5 gives 30 px; never less than 1.
    const int px = std::max(1, int(std::lround(size * dpr)));
    QPixmap pix = QPixmap::fromImage(renderSymbol(name, QSize(px, px), color));
    pix.setDevicePixelRatio(dpr);
    // Past 2000 entries the whole cache is dropped at once, not trimmed.
    if (cache.size() > 2000) cache.clear();
    cache.insert(key, pix);
    return pix;
}

QIcon icon(const QString& name, const QColor& color) {
    QIcon result;
    for (int size : {16, 20, 24, 32, 48, 64})
        result.addPixmap(pixmap(name, size, color, 1.0));
    return result;
}

void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    // The icon fills the smaller side of rect, centred, so a wide rect gets a square icon.
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0) return;
    // A painter without a device draws at ratio 1.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The size is rounded up so the pixmap is never smaller than the target and is only scaled
    // down.
    QPixmap pix = pixmap(name, int(std::ceil(side)), color, dpr);
    QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.drawPixmap(target, pix, QRectF(QPointF(0, 0), QSizeF(pix.size())));
}

} // namespace Symbols

SymbolView::SymbolView(const QString& name, int pointSize, const QColor& color, QWidget* parent)
    : QWidget(parent), name_(name), size_(pointSize), color_(color) {
    // Clicks pass through to the widget underneath, as with a label.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& name) {
    name_ = name;
    update();
}

void SymbolView::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize SymbolView::sizeHint() const {
    // 20% room around the symbol: point size 20 asks for 24×24.
    return QSize(int(size_ * 1.2), int(size_ * 1.2));
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Never drawn larger than size_, and shrinks when the widget is squeezed.
    const qreal side = std::min({qreal(size_), qreal(width()), qreal(height())});
    QRectF r(0, 0, side, side);
    r.moveCenter(QRectF(rect()).center());
    Symbols::paint(p, r, name_, color_);
}

QToolButton* flatSymbolButton(const QString& symbol, const QColor& color, const QString& purpose,
                              QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setIcon(Symbols::icon(symbol, color));
    // QIcon scales its nearest stored size to 15 px.
    b->setIconSize(QSize(15, 15));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setAccessibleName(purpose);
    b->setToolTip(purpose);
    // The style sheet removes the frame and background that auto-raise would show on hover.
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return b;
}
