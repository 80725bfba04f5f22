#pragma once
#include <QDateTime>
#include <QString>

// Russian wording the interface needs where the platform's own formatters are missing.

// The three Russian plural forms a whole number takes: 1, 21, 101 → one; 2–4, 22–24 → few;
// 0, 5–20, 25–30, 111–114 → many.
enum class RussianPlural { one, few, many };
RussianPlural russianPlural(qint64 n);
// The word of the three that agrees with `n` (for example "год", "года", "лет").
QString russianPlural(qint64 n, const QString& one, const QString& few, const QString& many);

// `date` relative to `now` in words, with named forms where Russian has them ("вчера",
// "позавчера", "на прошлой неделе", "в прошлом году", "сейчас") and whole units otherwise
// ("3 дня назад", "5 лет назад", "через 2 часа"). The largest calendar unit that differs is named,
// counted in the local calendar. Empty when either date is invalid.
QString relativeDateText(const QDateTime& date, const QDateTime& now);
