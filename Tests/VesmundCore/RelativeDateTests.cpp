#include "RelativeDate.h"

#include <gtest/gtest.h>

TEST(RussianPlural, FormsByNumber) {
    struct Case {
        qint64 n;
        RussianPlural form;
    } cases[] = {
        {0, RussianPlural::many},   {1, RussianPlural::one},   {2, RussianPlural::few},
        {3, RussianPlural::few},    {4, RussianPlural::few},   {5, RussianPlural::many},
        {10, RussianPlural::many},  {11, RussianPlural::many}, {12, RussianPlural::many},
        {14, RussianPlural::many},  {15, RussianPlural::many}, {20, RussianPlural::many},
        {21, RussianPlural::one},   {22, RussianPlural::few},  {24, RussianPlural::few},
        {25, RussianPlural::many},  {101, RussianPlural::one}, {111, RussianPlural::many},
        {112, RussianPlural::many}, {122, RussianPlural::few}, {1001, RussianPlural::one},
        {-1, RussianPlural::one},   {-3, RussianPlural::few},
    };
    for (const Case& c : cases)
        EXPECT_EQ(russianPlural(c.n), c.form) << c.n;
    EXPECT_EQ(russianPlural(21, "год", "года", "лет"), QStringLiteral("год"));
    EXPECT_EQ(russianPlural(3, "год", "года", "лет"), QStringLiteral("года"));
    EXPECT_EQ(russianPlural(11, "год", "года", "лет"), QStringLiteral("лет"));
}

// The counts the interface shows with the word that agrees with each.
TEST(RussianPlural, WordAgreesWithTheCount) {
    const struct {
        qint64 n;
        const char* text;
    } cases[] = {
        {0, "0 файлов"},   {1, "1 файл"},     {2, "2 файла"},      {5, "5 файлов"},
        {11, "11 файлов"}, {12, "12 файлов"}, {21, "21 файл"},     {22, "22 файла"},
        {25, "25 файлов"}, {101, "101 файл"}, {111, "111 файлов"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QString::number(c.n) + u' ' + russianPlural(c.n, "файл", "файла", "файлов"),
                  QString::fromUtf8(c.text));
}

TEST(RelativeDate, NamedFormsAndWholeUnits) {
    // Noon in local time keeps whole-day differences clear of daylight-saving shifts.
    const QDateTime now(QDate(2025, 6, 18), QTime(12, 0));
    struct Case {
        QDateTime date;
        const char* text;
    } cases[] = {
        {now, "сейчас"},
        {now.addSecs(-1), "1 секунду назад"},
        {now.addSecs(-45), "45 секунд назад"},
        {now.addSecs(-60), "1 минуту назад"},
        {now.addSecs(-22 * 60), "22 минуты назад"},
        {now.addSecs(-3600), "1 час назад"},
        {now.addSecs(-3 * 3600), "3 часа назад"},
        {now.addSecs(-11 * 3600), "11 часов назад"},
        {now.addDays(-1), "вчера"},
        {now.addDays(-2), "позавчера"},
        {now.addDays(-3), "3 дня назад"},
        {now.addDays(-5), "5 дней назад"},
        {now.addDays(-7), "на прошлой неделе"},
        {now.addDays(-15), "2 недели назад"},
        {now.addDays(-29), "4 недели назад"},
        {now.addMonths(-1), "в прошлом месяце"},
        {now.addMonths(-5), "5 месяцев назад"},
        {now.addDays(-300), "9 месяцев назад"},
        {now.addDays(-365), "в прошлом году"},
        {now.addDays(-400), "в прошлом году"},
        {now.addYears(-2), "2 года назад"},
        {now.addYears(-5).addDays(-40), "5 лет назад"},
        {now.addYears(-21), "21 год назад"},
        {now.addDays(1), "завтра"},
        {now.addDays(2), "послезавтра"},
        {now.addDays(4), "через 4 дня"},
        {now.addSecs(2 * 3600), "через 2 часа"},
        {now.addYears(1), "в следующем году"},
        {now.addYears(3), "через 3 года"},
        {now.addMonths(1), "в следующем месяце"},
        {now.addDays(7), "на следующей неделе"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relativeDateText(c.date, now), QString::fromUtf8(c.text)) << c.text;
    // The same moment in another time representation reads the same.
    EXPECT_EQ(relativeDateText(now.addDays(-1).toUTC(), now), QStringLiteral("вчера"));
}

// A time no date can hold (a file whose modification time lies billions of years away, as some file
// systems keep) reaches the phrase as an invalid date: it has no phrase, and asking ends.
TEST(RelativeDate, AnInvalidDateHasNoPhrase) {
    const QDateTime now(QDate(2025, 6, 18), QTime(12, 0));
    const QDateTime beyond = QDateTime::fromSecsSinceEpoch(qint64(1) << 62, Qt::UTC);
    ASSERT_FALSE(beyond.isValid());
    const QDateTime pairs[][2] = {{beyond, now}, {QDateTime(), now}, {now, QDateTime()}, {QDateTime(), QDateTime()}};
    for (const auto& pair : pairs)
        EXPECT_EQ(relativeDateText(pair[0], pair[1]), QString());
}

// A time that dates can hold but that lies millions of years away (a file system keeps whatever
// modification time it is handed) is named in whole years, and asking ends: the calendar's own steps
// go wrong that far out.
TEST(RelativeDate, MillionsOfYearsAwayAreNamedInYears) {
    const QDateTime now(QDate(2025, 6, 18), QTime(12, 0));
    struct Case {
        qint64 seconds; // since 1970
        const char* text;
    } cases[] = {
        {100000000000000LL, "через 3168818 лет"},      // 3170843-11-07
        {-100000000000000LL, "3168929 лет назад"},     // 3166905 BC, 24 February; no year 0 between
        {9000000000000000LL, "через 285198591 год"},   // 285200616-07-24
        {-9000000000000000LL, "285198702 года назад"}, // 285196678 BC, 10 June
        {3155760000000LL, "через 99946 лет"},          // 101972-01-21: still counted by the calendar's steps
    };
    for (const Case& c : cases) {
        const QDateTime date = QDateTime::fromSecsSinceEpoch(c.seconds, Qt::UTC);
        ASSERT_TRUE(date.isValid()) << c.seconds;
        EXPECT_EQ(relativeDateText(date, now), QString::fromUtf8(c.text)) << c.seconds;
    }
}
