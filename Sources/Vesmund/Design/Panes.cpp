/*
 * Holds one table row per section with its id, title, symbol name, three theme colours, art name
 * and mascot name, and answers each per-section query by indexing that table with the enum's
 * value. The id lookup goes the other way, by scanning the table. The section list and the sidebar
 * groups are built once, on first call, and returned by reference from then on.
 */
#include "Design/Panes.h"

#include "Design/ArtImage.h"

namespace {

// One section's fixed data; the strings are UTF-8 literals turned into QString on each query, and
// several sections share an art or mascot name.
struct PaneRow {
    Pane pane;
    const char* id;
    const char* title;
    const char* symbol;
    QColor top, bottom, glow;
    const char* art;
    const char* mascot;
};

QColor rgb(int r, int g, int b) {
    return QColor(r, g, b);
}

// The rows must stay in the enum's declaration order, one per value, because row() finds a
// section's row by the enum's integer value; the 21 rows here match the 21 values in order. Built
// once, on first call.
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

// Example: Pane::photos has the value 13, so it reads the fourteenth row. A value with no row is
// out of range for at().
const PaneRow& row(Pane pane) {
    return paneTable().at(static_cast<int>(pane));
}

} // namespace

namespace Panes {

QString rawValue(Pane pane) {
    return QString::fromUtf8(row(pane).id);
}

// A linear search over the ids. The comparison is exact and case-sensitive, so an unknown or empty
// string, or one differing only in case, gives nullopt.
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

// Copies the three colours and converts the art name into a Theme value.
Theme theme(Pane pane) {
    const PaneRow& r = row(pane);
    return Theme{r.top, r.bottom, r.glow, QString::fromUtf8(r.art)};
}

// Only health and cloud are checked. When ArtImage::load gives nothing for their own name, health
// takes the repair mascot and cloud the collector one; every other section returns its table name
// unchecked.
QString mascot(Pane pane) {
    const QString name = QString::fromUtf8(row(pane).mascot);
    if (pane == Pane::health) return ArtImage::load(name) ? name : QStringLiteral("mascot-repair");
    if (pane == Pane::cloud) return ArtImage::load(name) ? name : QStringLiteral("mascot-collector");
    return name;
}

const QList<Pane>& allCases() {
    // Collected from the table once, so the list has the enum's declaration order.
    static const QList<Pane> all = [] {
        QList<Pane> list;
        for (const PaneRow& r : paneTable())
            list << r.pane;
        return list;
    }();
    return all;
}

const QList<PaneGroup>& groups() {
    // Each of the 21 sections appears in exactly one group. The first group has no title, and the
    // order here, not the enum's, is the order the groups list them in.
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
