#pragma once
// Texts as the user reads them: paths, lists of items in a message, counts, and long names given
// places to break.
#include <QString>
#include <QStringList>

class QFontMetrics;

// The path the user sees: the home folder as "Домашняя папка", paths inside it starting with "~".
// Direction overrides in it are dropped, so its letters show in the order they are stored.
QString displayPath(const QString& path);
// Lines of a message, one per item (problem lines "name: reason"), each kept to one line by oneLine()
// and joined with line feeds: a name with a break never looks like two items.
QString oneLinePerItem(const QStringList& lines);
// Look::breakableWithin, for the screens that already speak of it by this name.
QString breakableWithin(const QString& text, const QFontMetrics& fm, int width);
// A count with Russian digit grouping ("12 345").
QString groupedNumber(qint64 n);
