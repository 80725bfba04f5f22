#include "RelativeDate.h"

#include <cstdlib>
#include <tuple>

RussianPlural russianPlural(qint64 n) {
    const qint64 a = n < 0 ? -n : n;
    const qint64 mod10 = a % 10, mod100 = a % 100;
    if (mod10 == 1 && mod100 != 11) return RussianPlural::one;
    if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return RussianPlural::few;
    return RussianPlural::many;
}

QString russianPlural(qint64 n, const QString& one, const QString& few, const QString& many) {
    switch (russianPlural(n)) {
    case RussianPlural::one:
        return one;
    case RussianPlural::few:
        return few;
    case RussianPlural::many:
        break;
    }
    return many;
}

namespace {

struct Unit {
    const char* one;
    const char* few;
    const char* many;
    const char* lastOne; // named form for one unit back, or null
    const char* nextOne; // named form for one unit ahead, or null
    const char* lastTwo; // named form for two units back, or null
    const char* nextTwo; // named form for two units ahead, or null
};

// Largest first; the words in the accusative the phrases "… назад" and "через …" take.
const Unit kUnits[] = {
    {"год", "года", "лет", "в прошлом году", "в следующем году", nullptr, nullptr},
    {"месяц", "месяца", "месяцев", "в прошлом месяце", "в следующем месяце", nullptr, nullptr},
    {"неделю", "недели", "недель", "на прошлой неделе", "на следующей неделе", nullptr, nullptr},
    {"день", "дня", "дней", "вчера", "завтра", "позавчера", "послезавтра"},
    {"час", "часа", "часов", nullptr, nullptr, nullptr, nullptr},
    {"минуту", "минуты", "минут", nullptr, nullptr, nullptr, nullptr},
    {"секунду", "секунды", "секунд", nullptr, nullptr, nullptr, nullptr},
};

// Up to this many years apart the calendar's steps are exact.
constexpr qint64 kSteppedYears = 100000;

} // namespace

QString relativeDateText(const QDateTime& date, const QDateTime& now) {
    // An invalid date (a time no date can hold) sorts before every other and steps nowhere: the
    // counting below would never end.
    if (!date.isValid() || !now.isValid()) return QString();
    const bool past = date < now;
    const QDateTime from = (past ? date : now).toLocalTime();
    const QDateTime to = (past ? now : date).toLocalTime();

    // Calendar difference, largest unit first: years, months, then days split into weeks.
    qint64 years = to.date().year() - from.date().year();
    if (years > kSteppedYears) {
        // Millions of years away the calendar's own steps overflow (a date moved that far lands
        // thousands of years off, and months counted towards the far one never end); the phrase
        // then names whole years alone, read from the fields. The calendar has no year 0.
        if (from.date().year() < 0 && to.date().year() > 0) --years;
        const auto fields = [](const QDateTime& d) {
            return std::tuple(d.date().month(), d.date().day(), d.time());
        };
        if (fields(to) < fields(from)) --years;
        const QString word =
            russianPlural(years, QString::fromUtf8(kUnits[0].one), QString::fromUtf8(kUnits[0].few),
                          QString::fromUtf8(kUnits[0].many));
        const QString amount = QString::number(years) + u' ' + word;
        return past ? amount + QStringLiteral(" назад") : QStringLiteral("через ") + amount;
    }
    while (years > 0 && from.addYears(int(years)) > to)
        --years;
    QDateTime cursor = from.addYears(int(years));
    qint64 months = 0;
    while (cursor.addMonths(int(months + 1)) <= to)
        ++months;
    cursor = cursor.addMonths(int(months));
    qint64 days = cursor.daysTo(to);
    while (days > 0 && cursor.addDays(days) > to)
        --days;
    cursor = cursor.addDays(days);
    qint64 seconds = cursor.secsTo(to);
    const qint64 counts[] = {years,       months, days / 7, days % 7, seconds / 3600, seconds / 60 % 60,
                             seconds % 60};

    for (std::size_t i = 0; i < std::size(counts); ++i) {
        const qint64 n = counts[i];
        if (n == 0) continue;
        const Unit& u = kUnits[i];
        const char* named = n == 1   ? (past ? u.lastOne : u.nextOne)
                            : n == 2 ? (past ? u.lastTwo : u.nextTwo)
                                     : nullptr;
        if (named) return QString::fromUtf8(named);
        const QString word =
            russianPlural(n, QString::fromUtf8(u.one), QString::fromUtf8(u.few), QString::fromUtf8(u.many));
        const QString amount = QString::number(n) + u' ' + word;
        return past ? amount + QStringLiteral(" назад") : QStringLiteral("через ") + amount;
    }
    return QStringLiteral("сейчас");
}
