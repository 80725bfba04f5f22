/*
 * Supplies the shared look of the sections: a table of panes with their titles, symbols, colours
 * and mascot art, icon rendering from compiled-in SVG files, font and colour helpers, and the
 * reusable widgets built on them. The pane table and the symbol table are static lookups, while
 * Symbols::pixmap and ArtImage::paintArt keep process-wide caches so repeated paints reuse
 * rendered images. SceneBackground, GlassCard and ArtImage paint the backdrop, the frosted cards
 * and the mascots. IntroScene, ScanningScene, DoneScene, SceneHeader, ResultRow and
 * PlaceholderScene combine these with pill and round buttons into the scenes a section switches
 * between. Every symbol lookup first registers the icon resources, so no caller has to.
 */
#include "Design.h"

#include "Common.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtMath>
#include <cmath>

// Icons are compiled into this static library; the registration must be pulled in explicitly.
static void initSymbolResources() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this is a file-scope
    // function; symbolTable calls it once, before the first icon path is looked up.
    Q_INIT_RESOURCE(Vesmund);
}

// ================================================================ sections and themes

namespace {

// One pane's fixed data: its enum value, the raw id used to turn it into a string and back, the
// display title, the system-style symbol name, the three theme colours, the art name and the
// mascot image name.
struct PaneRow {
    Pane pane;
    const char* id;
    const char* title;
    const char* symbol;
    // The two gradient ends and the glow colour that Panes::theme hands on to SceneBackground.
    QColor top, bottom, glow;
    const char* art;
    const char* mascot;
};

// Shorthand so the table rows stay readable; the colour is always fully opaque.
QColor rgb(int r, int g, int b) {
    return QColor(r, g, b);
}

// Built once on first use. Rows must stay in the order of Pane's enumerators, because row()
// indexes this list by the enum's integer value and allCases() takes its order from here.
const QList<PaneRow>& paneTable() {
    static const QList<PaneRow> rows = {
        {Pane::smart, "smart", "Умная проверка", "sparkle.magnifyingglass", rgb(59, 111, 216),
         rgb(122, 79, 196), rgb(255, 197, 158), "smartscan", "mascot-lupe"},
        {Pane::cleanup, "cleanup", "Мусор", "bubbles.and.sparkles", rgb(20, 144, 127), rgb(31, 94, 140),
         rgb(143, 245, 216), "cleanup", "mascot-broom"},
        {Pane::mail, "mail", "Вложения почты", "paperclip", rgb(47, 134, 201), rgb(43, 79, 158),
         rgb(191, 230, 255), "mail", "mascot-mail"},
        {Pane::trash, "trash", "Корзина", "trash", rgb(210, 86, 107), rgb(142, 58, 134), rgb(255, 179, 167),
         "trash", "mascot-trash"},
        {Pane::privacy, "privacy", "Конфиденциальность", "hand.raised", rgb(22, 122, 133), rgb(35, 48, 110),
         rgb(127, 240, 224), "privacy", "mascot-shield"},
        {Pane::startup, "startup", "Автозапуск", "power", rgb(46, 143, 87), rgb(29, 94, 99),
         rgb(200, 242, 122), "startup", "mascot-startup"},
        {Pane::maintenance, "maintenance", "Обслуживание", "wrench.and.screwdriver", rgb(74, 106, 140),
         rgb(44, 53, 80), rgb(207, 227, 255), "maintenance", "mascot-repair"},
        {Pane::apps, "apps", "Удаление программ", "square.grid.2x2", rgb(75, 67, 184), rgb(43, 47, 122),
         rgb(185, 168, 255), "apps", "mascot-papers"},
        {Pane::updater, "updater", "Обновление программ", "arrow.triangle.2.circlepath", rgb(216, 105, 58),
         rgb(168, 58, 107), rgb(255, 192, 138), "updater", "mascot-typing"},
        {Pane::extensions, "extensions", "Расширения", "puzzlepiece.extension", rgb(155, 63, 168),
         rgb(86, 42, 133), rgb(245, 168, 255), "extensions", "mascot-extensions"},
        {Pane::map, "map", "Карта диска", "chart.pie", rgb(46, 79, 168), rgb(91, 45, 143), rgb(255, 180, 94),
         "map", "mascot-map"},
        {Pane::large, "large", "Большие и старые", "scalemass", rgb(196, 103, 46), rgb(138, 59, 59),
         rgb(255, 210, 122), "large", "mascot-large"},
        {Pane::duplicates, "duplicates", "Дубликаты", "photo.on.rectangle.angled", rgb(106, 91, 214),
         rgb(53, 103, 181), rgb(201, 184, 255), "duplicates", "mascot-duplicates"},
        {Pane::photos, "photos", "Дубли в «Фото»", "photo.stack", rgb(194, 80, 140), rgb(91, 63, 168),
         rgb(255, 208, 232), "duplicates", "mascot-duplicates"},
        {Pane::archives, "archives", "Архивы", "doc.zipper", rgb(201, 138, 46), rgb(122, 74, 42),
         rgb(255, 227, 160), "archives", "mascot-pack"},
        {Pane::encrypt, "encrypt", "Шифрование", "lock.doc", rgb(31, 122, 92), rgb(28, 58, 74),
         rgb(242, 210, 122), "encrypt", "mascot-encrypt"},
        {Pane::orphans, "orphans", "Остатки программ", "shippingbox", rgb(107, 79, 196), rgb(47, 42, 110),
         rgb(208, 194, 255), "apps", "mascot-lupe"},
        {Pane::dev, "dev", "Проекты разработчика", "hammer", rgb(44, 110, 143), rgb(31, 47, 79),
         rgb(159, 231, 255), "maintenance", "mascot-repair"},
        {Pane::journal, "journal", "Журнал", "list.bullet.rectangle", rgb(47, 95, 122), rgb(31, 42, 69),
         rgb(159, 231, 200), "privacy", "mascot-shield"},
        {Pane::health, "health", "Здоровье Mac", "stethoscope", rgb(30, 158, 138), rgb(31, 78, 121),
         rgb(168, 255, 224), "health", "mascot-health"},
        {Pane::cloud, "cloud", "Облака", "icloud", rgb(58, 141, 222), rgb(42, 63, 143), rgb(205, 235, 255),
         "cloud", "mascot-cloud"},
    };
    return rows;
}

// Looks a pane up by position, so the table's first row must belong to the enumerator with value
// 0, the second to value 1, and so on.
const PaneRow& row(Pane pane) {
    return paneTable().at(static_cast<int>(pane));
}

} // namespace

namespace Panes {

// The pane's id as a QString, the inverse of fromRawValue: rawValue(Pane::cloud) gives "cloud".
QString rawValue(Pane pane) {
    return QString::fromUtf8(row(pane).id);
}

// Linear search with an exact, case-sensitive match on the ids; an unknown or empty string gives
// nullopt, so callers must handle a stale or mistyped id.
std::optional<Pane> fromRawValue(const QString& raw) {
    for (const PaneRow& r : paneTable())
        if (raw == QLatin1String(r.id)) return r.pane;
    return std::nullopt;
}

QString title(Pane pane) {
    return QString::fromUtf8(row(pane).title);
}
QString symbol(Pane pane) {
    return QString::fromUtf8(row(pane).symbol);
}

// Packs the row's colours and art name; the art field is handed on as a plain name, not a path.
Theme theme(Pane pane) {
    const PaneRow& r = row(pane);
    return Theme{r.top, r.bottom, r.glow, QString::fromUtf8(r.art)};
}

// Health and cloud have mascot files that may be absent from the resource folder: when
// ArtImage::load cannot read one, a mascot shared with another pane is used instead. Every other
// pane returns its name unchecked, and ArtImage draws a placeholder if that file cannot be read.
// The load here also fills the art cache.
QString mascot(Pane pane) {
    const QString name = QString::fromUtf8(row(pane).mascot);
    if (pane == Pane::health) return ArtImage::load(name) ? name : QStringLiteral("mascot-repair");
    if (pane == Pane::cloud) return ArtImage::load(name) ? name : QStringLiteral("mascot-collector");
    return name;
}

// Computed once from the table, so the list follows the table's row order, not the grouping below.
const QList<Pane>& allCases() {
    static const QList<Pane> all = [] {
        QList<Pane> list;
        for (const PaneRow& r : paneTable())
            list << r.pane;
        return list;
    }();
    return all;
}

// The grouping of panes under headings: the first group has no title, and each of the table's 21
// panes appears in exactly one group, cloud among the cleanup panes.
const QList<PaneGroup>& groups() {
    static const QList<PaneGroup> list = {
        {std::nullopt, {Pane::smart, Pane::health}},
        {QStringLiteral("Очистка"), {Pane::cleanup, Pane::cloud, Pane::mail, Pane::dev, Pane::trash}},
        {QStringLiteral("Защита"), {Pane::privacy}},
        {QStringLiteral("Скорость"), {Pane::startup, Pane::maintenance}},
        {QStringLiteral("Программы"), {Pane::apps, Pane::orphans, Pane::updater, Pane::extensions}},
        {QStringLiteral("Файлы"), {Pane::map, Pane::large, Pane::duplicates, Pane::photos}},
        {QStringLiteral("Инструменты"), {Pane::archives, Pane::encrypt}},
        {QStringLiteral("Kalvoro"), {Pane::journal}},
    };
    return list;
}

} // namespace Panes

// ================================================================ symbols

namespace {

// System symbol name → Bootstrap Icons file (MIT, see Resources/icons/LICENSE).
const QHash<QString, QString>& symbolTable() {
    // The comma expression runs the resource registration exactly once, on the first symbol lookup
    // and before the table itself is built.
    static const bool registered = (initSymbolResources(), true);
    Q_UNUSED(registered);
    // Keys are system-style symbol names used across the app; values are file names under :/icons
    // without the .svg suffix. Several keys may share one file.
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

// Cache key for a rendered symbol: the same name at a different point size, colour or screen ratio
// is a different pixmap. The ratio is kept as an integer in hundredths so keys compare exactly,
// e.g. 1.5 becomes 150.
struct PixKey {
    QString name;
    int size;
    QRgb color;
    int dpr100;
    bool operator==(const PixKey&) const = default;
};
// Hashes the same four fields that the defaulted operator== compares, as QHash requires.
size_t qHash(const PixKey& k, size_t seed = 0) {
    return qHashMulti(seed, k.name, k.size, k.color, k.dpr100);
}

// Draws one SVG symbol into a square pixel image in a single flat colour. If the resource cannot
// be parsed, a fully transparent image of the asked size comes back instead.
QImage renderSymbol(const QString& name, QSize pixels, const QColor& color) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(Symbols::resourcePath(name));
    if (renderer.isValid()) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QSizeF svg = renderer.defaultSize();
        // An SVG with no declared size is treated as 16×16 so the aspect ratio below stays
        // defined.
        if (svg.isEmpty()) svg = QSizeF(16, 16);
        // Fits the drawing inside the target keeping its proportions and centres it: a 16×12
        // symbol into 36×36 pixels becomes 36×27, placed 4.5 pixels from the top.
        QSizeF fit = svg.scaled(QSizeF(pixels), Qt::KeepAspectRatio);
        QRectF target((pixels.width() - fit.width()) / 2, (pixels.height() - fit.height()) / 2, fit.width(),
                      fit.height());
        renderer.render(&p, target);
        // SourceIn keeps the drawn shape's alpha and replaces its colour, so any colours inside
        // the SVG are discarded and the symbol comes out entirely in `color`.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    return image;
}

// Falls back to a ratio of 1.0 when Qt reports no primary screen.
qreal screenRatio() {
    if (auto* screen = QGuiApplication::primaryScreen()) return screen->devicePixelRatio();
    return 1.0;
}

} // namespace

namespace Symbols {

// Whether the name has its own entry; resourcePath still returns a file for names that do not.
bool isKnown(const QString& name) {
    return symbolTable().contains(name);
}

// Sorted, since QHash keys come back in no particular order.
QStringList knownNames() {
    QStringList names = symbolTable().keys();
    names.sort();
    return names;
}

// Unknown names map to the stars icon, so a mistyped name shows that icon rather than failing.
QString resourcePath(const QString& name) {
    const QString file = symbolTable().value(name, QStringLiteral("stars"));
    return QStringLiteral(":/icons/%1.svg").arg(file);
}

// Returns a cached pixmap for this name, size, colour and ratio, rendering it only on a miss. A
// ratio of zero or less means the primary screen's ratio.
QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
    static QHash<PixKey, QPixmap> cache;
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : screenRatio();
    const PixKey key{name, size, color.rgba(), int(dpr * 100)};
    auto found = cache.constFind(key);
    if (found != cache.constEnd()) return *found;
    // Physical pixels are the point size times the ratio, rounded and at least 1: size 18 at ratio
    // 2 renders 36×36 pixels, which setDevicePixelRatio makes draw as 18×18 logical points.
    const int px = std::max(1, int(std::lround(size * dpr)));
    QPixmap pix = QPixmap::fromImage(renderSymbol(name, QSize(px, px), color));
    pix.setDevicePixelRatio(dpr);
    // There is no per-entry eviction: once the cache holds more than 2000 pixmaps it is emptied
    // entirely and refills from the next requests.
    if (cache.size() > 2000) cache.clear();
    cache.insert(key, pix);
    return pix;
}

// Six fixed sizes rendered at ratio 1.0, so QIcon can pick the nearest one for whatever size a
// widget asks for.
QIcon icon(const QString& name, const QColor& color) {
    QIcon result;
    for (int size : {16, 20, 24, 32, 48, 64})
        result.addPixmap(pixmap(name, size, color, 1.0));
    return result;
}

// Draws the symbol as a square centred in `rect`, sized to the shorter side; a 40×30 rect gets a
// 30×30 symbol with 5 points free on the left and right. Empty or negative rects draw nothing.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0) return;
    // Uses the target device's ratio so the pixmap is sharp on that device; a painter without a
    // device falls back to 1.0.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Asks for the side rounded up, and the draw below scales the whole pixmap into the exact
    // side, so a fractional side leaves no gap.
    QPixmap pix = pixmap(name, int(std::ceil(side)), color, dpr);
    QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.drawPixmap(target, pix, QRectF(QPointF(0, 0), QSizeF(pix.size())));
}

} // namespace Symbols

// A symbol-only widget: it ignores the mouse so clicks reach whatever lies beneath, and it keeps
// its size hint in layouts.
SymbolView::SymbolView(const QString& name, int pointSize, const QColor& color, QWidget* parent)
    : QWidget(parent), name_(name), size_(pointSize), color_(color) {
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

// Leaves 20% of room round the symbol: point size 18 asks for 21×21.
QSize SymbolView::sizeHint() const {
    return QSize(int(size_ * 1.2), int(size_ * 1.2));
}

// Draws at the set size, or smaller if the widget was given less room, centred in whatever rect it
// has.
void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const qreal side = std::min({qreal(size_), qreal(width()), qreal(height())});
    QRectF r(0, 0, side, side);
    r.moveCenter(QRectF(rect()).center());
    Symbols::paint(p, r, name_, color_);
}

// ================================================================ type and colour helpers

namespace Look {

// Starts from the application font, so the family follows it and only size and weight change. At a
// logical DPI of 96, 13 becomes 9.75 points; at 72 it stays 13. Without a screen 96 is assumed.
QFont font(qreal points, QFont::Weight weight, bool monospacedDigits) {
    // Points here are device-independent pixels; Qt's point sizes are scaled by the logical DPI.
    QFont f = QApplication::font();
    qreal dpi = 96;
    if (auto* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInch();
    f.setPointSizeF(points * 72.0 / dpi);
    f.setWeight(weight);
    // The system fonts here draw digits of equal width already; Qt 6.4 has no tabular-figures switch.
    Q_UNUSED(monospacedDigits);
    return f;
}

// Opacity is clamped to 0..1, so out-of-range values give fully clear or fully opaque white.
QColor white(qreal opacity) {
    QColor c(Qt::white);
    c.setAlphaF(std::clamp(opacity, 0.0, 1.0));
    return c;
}

// Sets all three text roles so the colour holds for labels, editable text and buttons alike.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

// Plain-text format keeps strings with angle brackets from being read as rich text. With no parent
// passed the label is unowned until a layout places it in a widget.
QLabel* label(const QString& text, qreal points, QFont::Weight weight, qreal opacity, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font(points, weight));
    setTextColor(l, white(opacity));
    return l;
}

// Fixes the label to its one-line width plus 4, or to `maxWidth` if that is narrower, then fixes
// the height the text needs at that width: a 300-wide text with maxWidth 460 gets width 304 on one
// line, a 900-wide text wraps at 460. The size stays frozen, so later text changes need this call
// again.
void wrapTo(QLabel* label, int maxWidth) {
    label->setWordWrap(true);
    const int natural = label->fontMetrics().horizontalAdvance(label->text()) + 4;
    const int width = std::min(maxWidth, natural);
    label->setFixedWidth(width);
    label->setFixedHeight(label->heightForWidth(width));
}

// A frameless scroll area with no background of its own that resizes its content to the viewport
// and never scrolls sideways; `content` may be null.
QScrollArea* transparentScrollArea(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (content) {
        area->setWidget(content);
        // setWidget turns background filling on for the content; the scene must show through.
        content->setAutoFillBackground(false);
    }
    return area;
}

// Rounded-rectangle path whose corners blend into the sides more gradually than addRoundedRect's.
// The radius is capped at half the shorter side; zero or less gives a plain rectangle.
QPainterPath continuousRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // A squircle-like corner: the curve starts further along the edge than a circular arc would,
    // so the corner blends smoothly into the straight sides.
    const qreal k = 1.28 * r; // length along each edge the corner takes
    // Each corner takes k along both edges, capped at half that side: radius 14 on a 30-high rect
    // gives k = 17.92, and ky is capped to 15.
    const qreal kx = std::min(k, rect.width() / 2), ky = std::min(k, rect.height() / 2);
    const qreal c = 0.64; // control-point pull
    const qreal l = rect.left(), t = rect.top(), rr = rect.right(), b = rect.bottom();
    path.moveTo(l + kx, t);
    path.lineTo(rr - kx, t);
    // Each corner is one cubic from the point k before the corner to the point k after it, with
    // both control points 36% of k short of the corner; for k = 23.04 that is about 8.3 points
    // from the corner along each edge.
    path.cubicTo(rr - kx * (1 - c), t, rr, t + ky * (1 - c), rr, t + ky);
    path.lineTo(rr, b - ky);
    path.cubicTo(rr, b - ky * (1 - c), rr - kx * (1 - c), b, rr - kx, b);
    path.lineTo(l + kx, b);
    path.cubicTo(l + kx * (1 - c), b, l, b - ky * (1 - c), l, b - ky);
    path.lineTo(l, t + ky);
    path.cubicTo(l, t + ky * (1 - c), l + kx * (1 - c), t, l + kx, t);
    path.closeSubpath();
    return path;
}

// The single accent colour, used for the keyboard focus rings below.
QColor accent() {
    return QColor(10, 132, 255);
}

} // namespace Look

// ================================================================ SceneBackground

namespace {

// Linear blend of every channel including alpha: t = 0 gives a, t = 1 gives b, t = 0.5 the
// midpoint. Nothing clamps t, so callers keep it in 0..1.
QColor mix(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t,
                            a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// A disc of diameter `diameter` softened by a blur of `blur` points, as a radial gradient.
void paintBlurredDisc(QPainter& p, QPointF center, qreal diameter, qreal blur, QColor color) {
    // A zero or negative diameter draws nothing.
    const qreal r = diameter / 2;
    if (r <= 0) return;
    // The gradient reaches past the disc's edge by the whole blur, where it has faded almost to
    // nothing.
    const qreal outer = r + blur;
    QRadialGradient g(center, outer);
    const qreal a = color.alphaF();
    auto at = [&](qreal alpha) {
        QColor c = color;
        c.setAlphaF(alpha);
        return c;
    };
    // A Gaussian-like fall-off that reaches half strength at the disc's edge.
    const int steps = 12;
    for (int i = 0; i <= steps; ++i) {
        const qreal d = outer * i / steps; // distance from the centre
        // x is the distance past the edge in half-blur units: at the edge x = 0 and strength is
        // 0.5; at the outer radius x = 2 and strength is about 0.012; at the centre of a 520-wide
        // disc with blur 120, x ≈ -4.3 and strength is almost 1.
        const qreal x = (d - r) / (blur * 0.5);
        const qreal strength = 1.0 / (1.0 + std::exp(2.2 * x)); // logistic edge
        // When the radius does not exceed the blur, the whole gradient is scaled by r/blur × 0.9 +
        // 0.1: radius 50 with blur 100 gives 0.55. A radius above the blur keeps full strength.
        const qreal core = r > blur ? 1.0 : (r / blur) * 0.9 + 0.1;
        g.setColorAt(qreal(i) / steps, at(a * strength * core));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(center, outer, outer);
}

} // namespace

// Starts settled on `theme`, with start and target equal. Its paint covers the whole rect, so the
// opaque-paint attribute lets Qt skip erasing first.
SceneBackground::SceneBackground(const Theme& theme, QWidget* parent)
    : QWidget(parent), from_(theme), target_(theme), animation_(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Each blend runs from 0 to 1 over 450 ms; every step stores the fraction in blend_ and
    // repaints.
    animation_->setDuration(450);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        blend_ = v.toReal();
        update();
    });
}

bool SceneBackground::isAnimating() const {
    return animation_->state() == QAbstractAnimation::Running;
}

// Returns early only when the target is unchanged and nothing is moving; a repeat call during a
// blend to the same target restarts it from the colours now on screen. The art name is never
// blended and switches at once.
void SceneBackground::setTheme(const Theme& theme, bool animated) {
    if (theme == target_ && !isAnimating()) return;
    // Start from what is on screen now, so a switch in the middle of a blend does not jump.
    Theme now{mix(from_.top, target_.top, blend_), mix(from_.bottom, target_.bottom, blend_),
              mix(from_.glow, target_.glow, blend_), target_.art};
    animation_->stop();
    from_ = now;
    target_ = theme;
    // A hidden widget, or animated = false, jumps straight to the new theme with nothing left
    // running.
    if (animated && isVisible()) {
        blend_ = 0;
        animation_->start();
    } else {
        blend_ = 1;
    }
    update();
}

// Draws the backdrop for one theme into any rect: a diagonal gradient plus two soft discs at fixed
// offsets from the centre. The clip keeps the discs inside rect, and save/restore leaves the
// painter as it was.
void SceneBackground::paint(QPainter& p, const QRectF& rect, const Theme& theme) {
    p.save();
    p.setClipRect(rect);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0, theme.top);
    g.setColorAt(1, theme.bottom);
    p.fillRect(rect, g);

    const QPointF c = rect.center();
    QColor glow = theme.glow;
    // The theme's glow alpha is replaced by 0.35, whatever it was.
    glow.setAlphaF(0.35);
    // Disc diameters are capped by the rect height: in a 400-high rect both discs are 400 wide.
    paintBlurredDisc(p, c + QPointF(260, -220), std::min(520.0, rect.height()), 120, glow);
    paintBlurredDisc(p, c + QPointF(-300, 260), std::min(420.0, rect.height()), 100, Look::white(0.10));
    p.restore();
}

// Paints the in-between theme for the current blend_, using the same mix as setTheme so both agree
// on what is shown.
void SceneBackground::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Theme now{mix(from_.top, target_.top, blend_), mix(from_.bottom, target_.bottom, blend_),
              mix(from_.glow, target_.glow, blend_), target_.art};
    paint(p, rect(), now);
}

// ================================================================ GlassCard

class GlassCard::Outline : public QWidget {
  public:
    // A child laid over the whole card that draws only the border, so the border stays above the
    // card's own children; it ignores the mouse and paints no background.
    Outline(GlassCard* card) : QWidget(card), card_(card) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        GlassCard::paintOutline(p, rect(), card_->radius());
    }

  private:
    GlassCard* card_;
};

// The outline child is created here and kept sized and on top by event() below.
GlassCard::GlassCard(qreal radius, QWidget* parent)
    : QFrame(parent), radius_(radius), outline_(new Outline(this)) {
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
}

// Two translucent fills of the same shape: a dark veil, then a faint white one over it.
void GlassCard::paintBackground(QPainter& p, const QRectF& rect, qreal radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A thin, lightly darkened veil with a touch of white: reads as frosted glass over the gradients.
    p.setBrush(QColor(18, 20, 38, 46));
    p.drawPath(Look::continuousRect(rect, radius));
    p.setBrush(Look::white(0.07));
    p.drawPath(Look::continuousRect(rect, radius));
    p.restore();
}

void GlassCard::paintOutline(QPainter& p, const QRectF& rect, qreal radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Look::white(0.14), 1));
    // Inset by half a pixel so the 1-pixel pen falls fully inside the rect instead of being half
    // clipped at the edges.
    p.drawPath(Look::continuousRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius));
    p.restore();
}

void GlassCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintBackground(p, rect(), radius_);
}

// Keeps the outline over every child: on resize, show and layout requests it is resized to the
// card and raised. The event always goes on to QFrame::event, so normal handling is unchanged.
bool GlassCard::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::LayoutRequest:
        outline_->setGeometry(rect());
        outline_->raise();
        break;
    case QEvent::ChildAdded:
        // A new child stacks above the outline; the raise is deferred to the next event-loop pass
        // so it runs after the child is fully in place.
        QTimer::singleShot(0, this, [this] { outline_->raise(); });
        break;
    default:
        break;
    }
    return QFrame::event(e);
}

// Wraps `content` in a card with no margins or spacing; the card has no parent until the caller
// places it.
GlassCard* glassCard(QWidget* content, qreal radius) {
    auto* card = new GlassCard(radius);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content) layout->addWidget(content);
    return card;
}

// ================================================================ ArtImage

namespace {

// Function-local so it exists before first use; loaded images stay here for the life of the
// process and are never evicted.
QHash<QString, QImage>& artCache() {
    static QHash<QString, QImage> cache;
    return cache;
}
// Counts actual file reads by load(); cache hits do not count. Reported by diskReads().
int artReads = 0;
// Set by setResourceFolder; once set, the search next to the executable is skipped.
std::optional<QString> artFolderOverride;

// Box blur of the alpha channel, three passes approximate a Gaussian of the given radius.
QImage shadowOf(const QImage& source, qreal radius, qreal opacity) {
    // Only each pixel's alpha is kept, copied row by row into a flat int array; the source's
    // colours play no part.
    QImage alpha = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = alpha.width(), h = alpha.height();
    std::vector<int> a(size_t(w) * h), tmp(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(alpha.constScanLine(y));
        for (int x = 0; x < w; ++x)
            a[size_t(y) * w + x] = qAlpha(line[x]);
    }
    // Half-width of the box: radius 60 (30 points at ratio 2) gives r = 30, a window of 61 pixels;
    // any radius under 4 still blurs with r = 1.
    const int r = std::max(1, int(radius / 2));
    // Each pass blurs rows into tmp, then columns back into a, so after three passes a holds the
    // result.
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            int sum = 0;
            // Seeds the running sum with the window round x = 0; positions off the edge repeat the
            // edge pixel, so borders are not darkened by zeros.
            for (int x = -r; x <= r; ++x)
                sum += a[size_t(y) * w + std::clamp(x, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                tmp[size_t(y) * w + x] = sum / (2 * r + 1);
                // Slides the window one pixel: adds the pixel entering on the right and drops the
                // one leaving on the left, both clamped to the row, so each output costs two
                // lookups whatever r is.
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

// The override from setResourceFolder wins; otherwise the first existing folder of two candidates
// near the executable, cleaned of '..'. An empty result makes load fail for every name.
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

// The cache is checked before the folder, so an image once loaded stays available even if the
// folder changes. Names that are empty or contain '/' are rejected, so reads stay directly in the
// Art folder. Failed reads are not cached: an unreadable name is read, and counted, again on every
// call.
std::optional<QImage> ArtImage::load(const QString& name) {
    auto& cache = artCache();
    auto hit = cache.constFind(name);
    if (hit != cache.constEnd()) return *hit;
    const QString folder = resourceFolder();
    if (folder.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/'))) return std::nullopt;
    ++artReads;
    QImageReader reader(folder + QStringLiteral("/Art/") + name + QStringLiteral(".png"));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    cache.insert(name, image);
    return image;
}

// Draws the named art fitted into rect with a soft drop shadow, or a sparkles placeholder when the
// file cannot be loaded. The shadow needs room, so the drawing spills 45 points past each side and
// 65 below.
void ArtImage::paintArt(QPainter& p, const QRectF& rect, const QString& name) {
    // A rect of a pixel or less in either direction draws nothing.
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
    // The 24 most recent compositions, newest first. Lookup is a linear scan and a hit does not
    // move its entry, so the oldest insertion is always the one dropped.
    static QList<Entry> recent;
    const std::optional<QImage> art = load(name);
    // Sizes are truncated to whole points and the ratio kept in hundredths, so 220.6 and 220.2
    // share an entry. The placeholder flag keeps a placeholder from being reused once the file
    // becomes readable.
    const Key key{name, int(rect.width()), int(rect.height()), int(dpr * 100), !art};
    QImage composed;
    for (const Entry& e : recent)
        if (e.key == key) composed = e.image;
    const qreal pad = 30 * 1.5; // room for the shadow's blur
    if (composed.isNull()) {
        // Canvas in device pixels: a 220×220 rect at ratio 2 gives (220 + 90) × 2 = 620 wide and
        // (220 + 90 + 20) × 2 = 660 high, the extra 20 being the shadow's downward offset.
        const QSize pixels(int((rect.width() + 2 * pad) * dpr), int((rect.height() + 2 * pad + 20) * dpr));
        QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        {
            QPainter q(&picture);
            q.setRenderHint(QPainter::SmoothPixmapTransform);
            q.setRenderHint(QPainter::Antialiasing);
            // Drawing below is in logical points; the scale maps it onto the device-pixel canvas.
            q.scale(dpr, dpr);
            const QRectF frame(pad, pad, rect.width(), rect.height());
            if (art) {
                // Art keeps its proportions and is centred in the frame, so non-square art leaves
                // transparent bands.
                QSizeF fit = QSizeF(art->size()).scaled(frame.size(), Qt::KeepAspectRatio);
                QRectF target(QPointF(0, 0), fit);
                target.moveCenter(frame.center());
                q.drawImage(target, *art);
            } else {
                // The placeholder: "sparkles" inset 60 (less in small frames, so it never vanishes).
                const qreal inset = std::min(60.0, std::min(frame.width(), frame.height()) * 0.22);
                // For example a 200×200 frame gets inset min(60, 44) = 44, and a 400×400 frame the
                // full 60.
                Symbols::paint(q, frame.adjusted(inset, inset, -inset, -inset), QStringLiteral("sparkles"),
                               Look::white(0.6));
            }
        }
        // The shadow is blurred from the finished picture, placeholder included, with a 30-point
        // radius in device pixels and a quarter of its alpha.
        QImage shadow = shadowOf(picture, 30 * dpr, 0.25);
        composed = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        composed.fill(Qt::transparent);
        {
            QPainter q(&composed);
            // The shadow goes first, 20 points lower, so the picture covers it where they overlap.
            q.drawImage(QPointF(0, 20 * dpr), shadow);
            q.drawImage(QPointF(0, 0), picture);
        }
        // With the ratio set, the final drawImage places the image at its logical size.
        composed.setDevicePixelRatio(dpr);
        recent.prepend(Entry{key, composed});
        if (recent.size() > 24) recent.removeLast();
    }
    // Shifted back by the padding so the frame lands exactly on rect.
    p.drawImage(QPointF(rect.left() - pad, rect.top() - pad), composed);
}

// Floating art bobs up and down in a 6.4-second loop; fixed art gets no animation object, which
// the show and hide handlers allow for.
ArtImage::ArtImage(const QString& name, bool floating, QWidget* parent)
    : QWidget(parent), name_(name), floating_(floating) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(name);
    if (floating_) {
        animation_ = new QVariantAnimation(this);
        animation_->setStartValue(0.0);
        animation_->setEndValue(1.0);
        animation_->setDuration(6400);
        animation_->setLoopCount(-1);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            // One cycle: ease-in-out up over 3.2 s, then ease-in-out back down.
            const qreal t = v.toReal();
            // Folds the 0..1 loop into 0 → 1 → 0, so the motion reverses smoothly without a second
            // animation.
            const qreal half = t < 0.5 ? t * 2 : (1 - t) * 2;
            const qreal eased = QEasingCurve(QEasingCurve::InOutSine).valueForProgress(half);
            // The offset runs from +8 at the start of a loop to -8 at its middle, the art's
            // highest point since y grows downwards: at t = 0.25, half = 0.5, eased = 0.5 and the
            // offset is 0.
            setOffset(8 - 16 * eased);
        });
    }
}

// Changes the picture and its accessible name; the new file is loaded on the next paint.
void ArtImage::setName(const QString& name) {
    name_ = name;
    setAccessibleName(name);
    update();
}

void ArtImage::setOffset(qreal offset) {
    offset_ = offset;
    update();
}

// True when the file cannot be loaded, the same test paintArt uses to choose the placeholder; on a
// cache miss it reads the disk.
bool ArtImage::showsPlaceholder() const {
    return !load(name_);
}

// The bob starts only once shown, so hidden art runs no animation.
void ArtImage::showEvent(QShowEvent*) {
    if (floating_ && animation_->state() != QAbstractAnimation::Running) {
        up_ = true;
        animation_->start();
    }
}

// Pauses rather than stops, keeping the animation's current time; non-floating art has no
// animation, hence the check.
void ArtImage::hideEvent(QHideEvent*) {
    if (animation_) animation_->pause();
}

void ArtImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The bob offset moves the whole drawing, shadow included.
    paintArt(p, QRectF(rect()).translated(0, offset_), name_);
}

// ================================================================ PillButtonStyle

PillButtonStyle::PillButtonStyle(bool prominent) : QProxyStyle(nullptr), prominent_(prominent) {}

// One style per look, created on first request and parented to the application so it lives until
// the app ends. Every pill button of that look shares it, so it can hold no per-button state.
PillButtonStyle* PillButtonStyle::shared(bool prominent) {
    static PillButtonStyle* styles[2] = {nullptr, nullptr};
    PillButtonStyle*& s = styles[prominent ? 1 : 0];
    if (!s) {
        s = new PillButtonStyle(prominent);
        s->setParent(qApp);
    }
    return s;
}

// Runs as each push button takes the style: sets the font, hover tracking for repaints, a pointing
// cursor and a fixed size policy so layouts do not stretch the capsule.
void PillButtonStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    if (qobject_cast<QPushButton*>(widget)) {
        widget->setFont(Look::font(13, QFont::DemiBold));
        widget->setAttribute(Qt::WA_Hover);
        widget->setCursor(Qt::PointingHandCursor);
        widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
}

// Zero margins, frame and press shift: the capsule fills the whole rect and the text does not move
// when pressed.
int PillButtonStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                 const QWidget* widget) const {
    switch (metric) {
    case PM_ButtonMargin:
    case PM_DefaultFrameWidth:
    case PM_ButtonDefaultIndicator:
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

// The label's width plus 16 on each side, and the font height plus 14: a 16-high font gives a
// 30-high pill, whose ends then have a radius of about 15. The option's font metrics stand in when
// there is no widget.
QSize PillButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                        const QWidget* widget) const {
    if (type == CT_PushButton) {
        const QFontMetrics fm = widget ? widget->fontMetrics() : option->fontMetrics;
        return QSize(size.width() + 32, fm.height() + 14);
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

void PillButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    // Only the button body is drawn here; every other element goes to the base style.
    if (element != CE_PushButton) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!button) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    qreal opacity = 1.0;
    // Disabled dims to 0.45 and pressed to 0.75; the whole button, text included, takes this
    // opacity.
    if (!(option->state & State_Enabled))
        opacity = 0.45;
    else if (option->state & State_Sunken)
        opacity = 0.75;
    painter->setOpacity(opacity);
    const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(r, radius, radius);
    // Prominent pills are solid white with dark text and no visible border; the others are
    // translucent white with a light border and white text.
    painter->setPen(prominent_ ? QPen(Qt::transparent, 1) : QPen(Look::white(0.35), 1));
    painter->setBrush(prominent_ ? QColor(Qt::white) : Look::white(0.16));
    painter->drawPath(capsule);
    // The focus ring shows only when focus arrived from the keyboard, not after a mouse click.
    if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) {
        painter->setPen(QPen(Look::accent(), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(r.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
    QColor text = prominent_ ? QColor(0, 0, 0, int(0.8 * 255)) : QColor(Qt::white);
    painter->setPen(text);
    painter->setFont(widget ? widget->font() : Look::font(13, QFont::DemiBold));
    painter->drawText(option->rect, Qt::AlignCenter | Qt::TextSingleLine, button->text);
    painter->restore();
}

// Creates a push button with the shared pill look. autoDefault is off so focus never makes it a
// dialog's default button, and it takes focus by Tab and by click alike.
QPushButton* pillButton(const QString& title, bool prominent, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setStyle(PillButtonStyle::shared(prominent));
    b->setAccessibleName(title);
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

// ================================================================ BigRoundButton

BigRoundButton::BigRoundButton(const QString& title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)), hoverAnimation_(new QVariantAnimation(this)),
      pulseAnimation_(new QVariantAnimation(this)) {
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Hover eases over 180 ms; setHover sets both ends each time, so it can reverse from wherever
    // it stands.
    hoverAnimation_->setDuration(180);
    hoverAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(hoverAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setHoverPhase(v.toReal()); });
    // The pulse loops endlessly while shown, each 2.2-second cycle growing the ring and fading it
    // out.
    pulseAnimation_->setDuration(2200);
    pulseAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    pulseAnimation_->setStartValue(0.0);
    pulseAnimation_->setEndValue(1.0);
    pulseAnimation_->setLoopCount(-1);
    connect(pulseAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setPulsePhase(v.toReal()); });
    // A click runs the stored action; an empty action makes the click do nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
}

void BigRoundButton::setHoverPhase(qreal v) {
    hoverPhase_ = v;
    update();
}

void BigRoundButton::setPulsePhase(qreal v) {
    pulsePhase_ = v;
    update();
}

// 176 leaves room round the 112-wide disc for the pulse ring, whose largest reach is 64 × 1.18 ×
// 1.04 ≈ 78.5 points from the centre, inside the 88 available.
QSize BigRoundButton::sizeHint() const {
    return QSize(176, 176);
}

// Only the disc counts as the button, growing with hover: radius 56 at rest and 58.24 fully
// hovered, so clicks in the corners of the square widget are ignored.
bool BigRoundButton::hitButton(const QPoint& pos) const {
    const QPointF c = QRectF(rect()).center();
    const qreal r = 56 * (1 + 0.04 * hoverPhase_);
    return QLineF(c, pos).length() <= r;
}

// No-op when the state is unchanged, so repeated enter events do not restart the animation;
// otherwise it runs from the current phase, so a quick in-and-out reverses without a jump.
void BigRoundButton::setHover(bool on) {
    if (on == hover_) return;
    hover_ = on;
    hoverAnimation_->stop();
    hoverAnimation_->setStartValue(hoverPhase_);
    hoverAnimation_->setEndValue(on ? 1.0 : 0.0);
    hoverAnimation_->start();
}

void BigRoundButton::enterEvent(QEnterEvent* e) {
    QAbstractButton::enterEvent(e);
    // A disabled button never shows hover.
    if (isEnabled()) setHover(true);
}

void BigRoundButton::leaveEvent(QEvent* e) {
    QAbstractButton::leaveEvent(e);
    setHover(false);
}

void BigRoundButton::changeEvent(QEvent* e) {
    QAbstractButton::changeEvent(e);
    if (e->type() == QEvent::EnabledChange) {
        // Disabling mid-hover shrinks the button back, and the repaint applies the disabled
        // opacity.
        if (!isEnabled()) setHover(false);
        update();
    }
}

// The pulse starts whenever the button is shown; hideEvent stops it so nothing runs for a hidden
// button.
void BigRoundButton::showEvent(QShowEvent* e) {
    QAbstractButton::showEvent(e);
    pulse_ = true;
    if (pulseAnimation_->state() != QAbstractAnimation::Running) pulseAnimation_->start();
}

void BigRoundButton::hideEvent(QHideEvent* e) {
    QAbstractButton::hideEvent(e);
    pulseAnimation_->stop();
}

void BigRoundButton::focusInEvent(QFocusEvent* e) {
    QAbstractButton::focusInEvent(e);
    // Only Tab, Backtab and shortcut focus count as keyboard focus, so the ring is not drawn after
    // a mouse click.
    keyboardFocus_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason ||
                     e->reason() == Qt::ShortcutFocusReason;
    update();
}

void BigRoundButton::focusOutEvent(QFocusEvent* e) {
    QAbstractButton::focusOutEvent(e);
    keyboardFocus_ = false;
    update();
}

void BigRoundButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.4);
    const QPointF c = QRectF(rect()).center();
    // Everything below is drawn round an origin at the widget centre and scaled up by at most 4%
    // with hover.
    p.translate(c);
    const qreal scale = 1 + 0.04 * hoverPhase_;
    p.scale(scale, scale);

    // Pulse ring.
    {
        // The ring grows to 1.18 times its size while its opacity falls to 0 over one cycle; the
        // pen width is divided by the same factor so the line stays 2 points wide as it grows.
        const qreal s = 1 + 0.18 * pulsePhase_;
        p.save();
        p.setOpacity(p.opacity() * (1 - pulsePhase_));
        p.setPen(QPen(Look::white(0.35), 2 / s));
        p.setBrush(Qt::NoBrush);
        p.scale(s, s);
        p.drawEllipse(QPointF(0, 0), 64, 64);
        p.restore();
    }
    // Glow round the disc (a shadow that leaves the disc's own translucency alone).
    {
        const qreal blur = 14 + 10 * hoverPhase_;
        const qreal outer = 56 + blur;
        QRadialGradient g(QPointF(0, 0), outer);
        g.setColorAt(0, Look::white(0));
        // Clear up to radius 55 and 0.35 white at the disc's edge at 56, fading out by the outer
        // radius, so the glow lies only outside the disc. With blur 14 the outer radius is 70 and
        // the edge stop falls at 0.8.
        g.setColorAt(55.0 / outer, Look::white(0));
        g.setColorAt(56.0 / outer, Look::white(0.35));
        g.setColorAt(1, Look::white(0));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(QPointF(0, 0), outer, outer);
        p.setBrush(Look::white(0.22 + 0.10 * hoverPhase_));
        p.setPen(QPen(Look::white(0.70), 1.5));
        p.drawEllipse(QPointF(0, 0), 56, 56);
    }
    // Keyboard focus ring just outside the disc, at radius 59.
    if (hasFocus() && keyboardFocus_) {
        p.setPen(QPen(Look::accent(), 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(0, 0), 59, 59);
    }
    p.setPen(Qt::white);
    p.setFont(Look::font(16, QFont::DemiBold));
    // Title centred in a 96×100 box inside the disc, wrapping onto more lines when needed.
    p.drawText(QRectF(-48, -50, 96, 100), Qt::AlignCenter | Qt::TextWordWrap, text());
}

// ================================================================ Bullet and IntroScene

namespace {
// The rounded tile behind a bullet's symbol.
class BulletTile : public QWidget {
  public:
    // 34×34 tile with an 18-point symbol centred in it; it ignores the mouse.
    BulletTile(const QString& symbol, QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(34, 34);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SymbolView(symbol, 18), 0, Qt::AlignCenter);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Look::white(0.14));
        p.drawPath(Look::continuousRect(rect(), 9));
    }
};
} // namespace

// One bullet line: the tile aligned to the top beside a title over dimmer body text; both wrap,
// and the text column takes all spare width.
BulletView::BulletView(const Bullet& bullet, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(new BulletTile(bullet.symbol), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    auto* title = Look::label(bullet.title, 14, QFont::DemiBold);
    auto* text = Look::label(bullet.text, 12.5, QFont::Normal, 0.70);
    text->setWordWrap(true);
    title->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(text);
    row->addLayout(texts, 1);
    setAccessibleName(bullet.title);
}

IntroScene::IntroScene(Pane pane, const QString& subtitle, const QList<Bullet>& bullets,
                       const QString& buttonTitle, std::function<void()> action, QWidget* extra,
                       QWidget* parent)
    : QWidget(parent), pane_(pane) {
    // Title, subtitle, bullets and the optional extra widget form a column beside a floating
    // mascot, both inside row_, which relayout positions by hand. The big button is a direct
    // child, placed near the bottom edge independently of row_.
    row_ = new QWidget(this);
    column_ = new QWidget(row_);
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);

    auto* head = new QVBoxLayout;
    head->setSpacing(8);
    auto* title = Look::label(Panes::title(pane), 34, QFont::Bold);
    title->setWordWrap(true);
    auto* sub = Look::label(subtitle, 15, QFont::Normal, 0.80);
    sub->setWordWrap(true);
    head->addWidget(title);
    head->addWidget(sub);
    column->addLayout(head);

    auto* list = new QVBoxLayout;
    list->setSpacing(14);
    for (const Bullet& b : bullets)
        list->addWidget(new BulletView(b));
    column->addLayout(list);
    if (extra) column->addWidget(extra, 0, Qt::AlignLeft);

    // The mascot name goes through Panes::mascot, so health and cloud may show a fallback, and an
    // unreadable file shows the placeholder.
    mascot_ = new ArtImage(Panes::mascot(pane), true, row_);
    button_ = new BigRoundButton(buttonTitle, std::move(action), this);
    setAccessibleName(Panes::title(pane));
}

void IntroScene::resizeEvent(QResizeEvent*) {
    relayout();
}

// Centres column and mascot as one row inside the area left after 40 points on each side and 120
// at the bottom. The mascot side is 42% of that width up to 420; the column is 120 to 400 wide. At
// 1000×700: availW 920, availH 580, side 386, colW 400, rowW 810 and x = 95; with a 300-high
// column, rowH is 386 and y = 97.
void IntroScene::relayout() {
    const int availW = std::max(0, width() - 80);
    const int availH = std::max(0, height() - 120);
    const int side = std::min(int(availW * 0.42), 420);
    const int colW = std::max(120, std::min(400, availW - 24 - side));
    int colH = column_->heightForWidth(colW);
    // heightForWidth gives -1 when the layout does not trade height for width; the size hint is
    // used then.
    if (colH < 0) colH = column_->sizeHint().height();
    const int rowW = colW + 24 + side;
    const int rowH = std::max(colH, side);
    const int x = 40 + std::max(0, (availW - rowW) / 2);
    const int y = std::max(0, (availH - rowH) / 2);
    row_->setGeometry(x, y, rowW, rowH);
    // Whichever of column and mascot is shorter is centred vertically in the row.
    column_->setGeometry(0, (rowH - colH) / 2, colW, colH);
    mascot_->setGeometry(colW + 24, (rowH - side) / 2, side, side);
    const QSize b = button_->sizeHint();
    // The disc's face sits 28 above the bottom edge; the widget has room round it for the pulse.
    const int faceBottomMargin = (b.height() - 112) / 2;
    // With the 176 size hint the margin is 32, so at height 700 the widget's top is 700 − 28 − 112
    // − 32 = 528 and the disc's bottom edge sits at 672.
    button_->setGeometry((width() - b.width()) / 2, height() - 28 - 112 - faceBottomMargin, b.width(),
                         b.height());
}

// ================================================================ ScanningScene

class ScanningScene::Ring : public QWidget {
  public:
    // The 220-point mascot is centred in the 310 square with 45 on each side; the 300-wide arc
    // circle round it leaves 5 points for the pen.
    Ring(Pane pane, QWidget* parent)
        : QWidget(parent), mascot_(new ArtImage(Panes::mascot(pane), true, this)) {
        setFixedSize(310, 310);
        mascot_->setGeometry(45, 45, 220, 220);
        // Repaints about every 16 ms, and only while shown, so the arc turns smoothly.
        timer_.setInterval(16);
        connect(&timer_, &QTimer::timeout, this, [this] { update(); });
    }

  protected:
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(rect()).center();
        const QRectF circle(c.x() - 150, c.y() - 150, 300, 300);
        p.save();
        p.translate(c);
        // The angle comes from the clock rather than a counter, so every ring shows the same
        // position and a ring that reappears is not reset.
        p.rotate(ScanningScene::arcAngle(QDateTime::currentDateTimeUtc()));
        // Qt's conical gradient runs counter-clockwise; the arc fades in clockwise from 3 o'clock.
        QConicalGradient g(QPointF(0, 0), 0);
        g.setColorAt(0, Look::white(0.0)); // under the start's round cap
        g.setColorAt(0.02, Look::white(0.98));
        g.setColorAt(1, Look::white(0.0));
        QPen pen(QBrush(g), 5, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        // Qt arc angles are in sixteenths of a degree and a negative span runs clockwise; this
        // span is 72% of a circle.
        p.drawArc(QRectF(-150, -150, 300, 300), 0, int(-0.72 * 360 * 16));
        p.restore();
        // The dim full circle is the track; it is drawn after the arc, over it.
        p.setPen(QPen(Look::white(0.12), 5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle);
    }

  private:
    ArtImage* mascot_;
    QTimer timer_;
};

// The counter line; characters that change roll upwards into place.
class ScanningScene::Counter : public QWidget {
  public:
    // Rolls changed characters over 140 ms, repainting with the new phase at each step.
    explicit Counter(QWidget* parent) : QWidget(parent), roll_(new QVariantAnimation(this)) {
        setFont(Look::font(14, QFont::Normal, true));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        roll_->setDuration(140);
        roll_->setEasingCurve(QEasingCurve::OutCubic);
        roll_->setStartValue(0.0);
        roll_->setEndValue(1.0);
        connect(roll_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            phase_ = v.toReal();
            update();
        });
    }
    QString text() const { return text_; }
    // Setting the same text does nothing. The roll runs only when visible and there was earlier
    // text; otherwise the new text appears at once.
    void setText(const QString& text) {
        if (text == text_) return;
        old_ = text_;
        text_ = text;
        setAccessibleName(text);
        // The size hint depends on the text, so the layout is told to ask again.
        updateGeometry();
        if (isVisible() && !old_.isEmpty()) {
            phase_ = 0;
            roll_->stop();
            roll_->start();
        } else {
            phase_ = 1;
        }
        update();
    }
    // The text's width plus 40, and one line high plus 2.
    QSize sizeHint() const override {
        return QSize(fontMetrics().horizontalAdvance(text_) + 40, fontMetrics().height() + 2);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        const QFontMetricsF fm(font());
        const qreal h = height();
        // Baseline that centres the font's ascent and descent vertically in the widget.
        const qreal baseline = (h + fm.ascent() - fm.descent()) / 2;
        const qreal newLeft = (width() - fm.horizontalAdvance(text_)) / 2;
        const qreal oldLeft = (width() - fm.horizontalAdvance(old_)) / 2;
        // With equal lengths, characters are compared one for one and only those that differ roll,
        // so "12" to "13" rolls just the last digit. With different lengths, as "9" to "10", every
        // character rolls and the old text keeps its own centred positions.
        const bool sameLayout = old_.size() == text_.size();
        for (int i = 0; i < text_.size(); ++i) {
            const qreal x = newLeft + fm.horizontalAdvance(text_.left(i));
            const bool changed = phase_ < 1 && (!sameLayout || old_.at(i) != text_.at(i));
            if (!changed) {
                p.setPen(Look::white(0.75));
                p.drawText(QPointF(x, baseline), QString(text_.at(i)));
                continue;
            }
            // The new character fades in while rising from 0.6 of the height below; the old one
            // fades out rising the same distance above.
            p.setPen(Look::white(0.75 * phase_));
            p.drawText(QPointF(x, baseline + (1 - phase_) * h * 0.6), QString(text_.at(i)));
            if (i < old_.size()) {
                const qreal ox = sameLayout ? x : oldLeft + fm.horizontalAdvance(old_.left(i));
                p.setPen(Look::white(0.75 * (1 - phase_)));
                p.drawText(QPointF(ox, baseline - phase_ * h * 0.6), QString(old_.at(i)));
            }
        }
    }

  private:
    QString text_;
    QString old_;
    qreal phase_ = 1;
    QVariantAnimation* roll_;
};

ScanningScene::ScanningScene(Pane pane, const QString& phase, qint64 files, qint64 bytes,
                             std::function<void()> onCancel, bool cancellable, QWidget* parent)
    : QWidget(parent) {
    // A vertical stack centred by stretches above and below: ring, phase line, counter and, only
    // if cancellable, a stop button that calls onCancel. The first texts go through setProgress
    // like any later update.
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(22);
    stack->addStretch(1);
    ring_ = new Ring(pane, this);
    stack->addWidget(ring_, 0, Qt::AlignHCenter);
    phase_ = Look::label(QString(), 22, QFont::DemiBold);
    phase_->setAlignment(Qt::AlignCenter);
    stack->addWidget(phase_, 0, Qt::AlignHCenter);
    counter_ = new Counter(this);
    stack->addWidget(counter_, 0, Qt::AlignHCenter);
    if (cancellable) {
        cancel_ = pillButton(QStringLiteral("Остановить"), false, this);
        connect(cancel_, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
            if (onCancel) onCancel();
        });
        stack->addWidget(cancel_, 0, Qt::AlignHCenter);
    }
    stack->addStretch(1);
    setProgress(phase, files, bytes);
    setAccessibleName(Panes::title(pane));
}

// Count formatted for the current locale; a negative byte figure leaves the size out, so 1234
// files with bytes -1 shows only the count.
QString ScanningScene::counterLine(qint64 files, qint64 bytes) {
    const QString count = QLocale().toString(files);
    if (bytes >= 0) return count + QStringLiteral(" объектов · ") + formatBytes(bytes);
    return count + QStringLiteral(" объектов");
}

// Seconds since a fixed UTC epoch, taken modulo 3, give one full clockwise turn every 3 seconds:
// 1.5 s into a cycle is 180 degrees.
qreal ScanningScene::arcAngle(const QDateTime& now) {
    static const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const qreal t = epoch.msecsTo(now) / 1000.0;
    return std::fmod(t, 3.0) / 3.0 * 360.0;
}

void ScanningScene::setProgress(const QString& phase, qint64 files, qint64 bytes) {
    // An empty phase shows a default line rather than a blank label.
    phase_->setText(phase.isEmpty() ? QStringLiteral("Смотрю…") : phase);
    counter_->setText(counterLine(files, bytes));
}

QString ScanningScene::phaseText() const {
    return phase_->text();
}
QString ScanningScene::counterText() const {
    return counter_->text();
}

// ================================================================ DoneScene

DoneScene::DoneScene(Pane pane, const QString& value, const QString& text, const QString& buttonTitle,
                     std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
    // A centred column: happy mascot, check symbol, the large figure, the explanation wrapped to
    // at most 460, then a pill button that runs action.
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(16);
    stack->addStretch(1);
    auto* art = new ArtImage(QStringLiteral("mascot-happy"), true, this);
    art->setFixedSize(240, 240);
    stack->addWidget(art, 0, Qt::AlignHCenter);
    stack->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 34), 0, Qt::AlignHCenter);
    auto* figure = Look::label(value, 40, QFont::Bold);
    figure->setFont(Look::font(40, QFont::Bold, true));
    stack->addWidget(figure, 0, Qt::AlignHCenter);
    auto* explanation = Look::label(text, 15, QFont::Normal, 0.80);
    explanation->setAlignment(Qt::AlignCenter);
    // wrapTo fixes the label to the text's size, so the layout centres the text block rather than
    // a full-width label.
    Look::wrapTo(explanation, 460);
    stack->addWidget(explanation, 0, Qt::AlignHCenter);
    stack->addSpacing(6);
    button_ = pillButton(buttonTitle, false, this);
    connect(button_, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
    stack->addWidget(button_, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    setAccessibleName(Panes::title(pane));
}

// ================================================================ SceneHeader

SceneHeader::SceneHeader(const QString& title, const QString& subtitle, const QList<QWidget*>& trailing,
                         QWidget* parent)
    : QWidget(parent) {
    // Title and subtitle take the spare width on the left; the trailing widgets sit to the right,
    // bottom-aligned with the text block.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = Look::label(title, 26, QFont::Bold);
    subtitle_ = Look::label(subtitle, 13, QFont::Normal, 0.75);
    subtitle_->setWordWrap(true);
    // Caps the subtitle at two lines; longer text is cut off rather than growing the header.
    subtitle_->setMaximumHeight(subtitle_->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
    row->addStretch(0);
    trailing_ = new QHBoxLayout;
    trailing_->setSpacing(8);
    for (QWidget* w : trailing)
        trailing_->addWidget(w, 0, Qt::AlignVCenter);
    row->addLayout(trailing_);
    row->setAlignment(trailing_, Qt::AlignBottom);
    setAccessibleName(title);
}

// The accessible name follows the title; setSubtitle leaves it alone.
void SceneHeader::setTitle(const QString& title) {
    title_->setText(title);
    setAccessibleName(title);
}

void SceneHeader::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
}

// ================================================================ ResultRow

ResultRow::ResultRow(const QString& art, const QString& value, const QString& title, const QString& text,
                     QWidget* action, QWidget* parent)
    : GlassCard(18, parent) {
    // A card with radius 18: 64-point art on the left, figure and heading on one line above a
    // two-line explanation, and the optional action widget on the right.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(18);
    auto* picture = new ArtImage(art, false, this);
    picture->setFixedSize(64, 64);
    row->addWidget(picture, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* figure = Look::label(value, 26, QFont::Bold);
    figure->setFont(Look::font(26, QFont::Bold, true));
    // Fixed widths keep figure and heading at their text widths, so the stretch after them takes
    // the rest of the line.
    figure->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* heading = Look::label(title, 15, QFont::DemiBold);
    heading->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // Box layouts ignore baseline alignment: both labels sit on a common bottom and the heading is
    // lifted by the difference of the two fonts' descents, so the baselines meet.
    heading->setContentsMargins(
        0, 0, 0, std::max(0, figure->fontMetrics().descent() - heading->fontMetrics().descent()));
    // For example a figure descent of 7 and a heading descent of 4 give the heading 3 points of
    // bottom margin; a smaller figure descent gives 0.
    line->addWidget(figure, 0, Qt::AlignBottom);
    line->addWidget(heading, 0, Qt::AlignBottom);
    line->addStretch(1);
    texts->addLayout(line);
    auto* explanation = Look::label(text, 12.5, QFont::Normal, 0.72);
    explanation->setWordWrap(true);
    explanation->setMaximumHeight(explanation->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(explanation);
    row->addLayout(texts, 1);
    if (action) row->addWidget(action, 0, Qt::AlignVCenter);
    // Screen readers get figure and title as one phrase.
    setAccessibleName(value + QLatin1Char(' ') + title);
}

// ================================================================ PlaceholderScene

PlaceholderScene::PlaceholderScene(Pane pane, QWidget* parent) : QWidget(parent) {
    // A centred mascot, the pane title and a fixed message that the section is not yet available.
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(14);
    stack->addStretch(1);
    auto* art = new ArtImage(Panes::mascot(pane), true, this);
    art->setFixedSize(220, 220);
    stack->addWidget(art, 0, Qt::AlignHCenter);
    auto* title = Look::label(Panes::title(pane), 34, QFont::Bold);
    title->setAlignment(Qt::AlignCenter);
    stack->addWidget(title, 0, Qt::AlignHCenter);
    auto* text = Look::label(
        QStringLiteral("Этот раздел ещё в работе и появится в одной из следующих версий Kalvoro."), 15,
        QFont::Normal, 0.80);
    text->setAlignment(Qt::AlignCenter);
    Look::wrapTo(text, 460);
    stack->addWidget(text, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    setAccessibleName(Panes::title(pane));
}

// Fills `view` with the placeholder through a new zero-margin layout; view must have no layout
// yet, since Qt gives a widget only one.
void PlaceholderScene::fill(QWidget* view, Pane pane) {
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlaceholderScene(pane, view));
}
