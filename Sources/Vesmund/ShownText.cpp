/*
 * Thin wrappers that turn counts, paths and item lists into shown text, handing the work to
 * oneLine, shownPath and Look.
 */
#include "ShownText.h"

#include "Common.h"
#include "Design/Look.h"

#include <QLocale>

QString groupedNumber(qint64 n) {
    // Built once on the first call, so every count uses Russian grouping whatever the system
    // locale is.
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

QString breakableWithin(const QString& text, const QFontMetrics& fm, int width) {
    return Look::breakableWithin(text, fm, width);
}
