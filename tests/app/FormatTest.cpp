/*
 * Pins down the exact Russian text shown for lengths of time, dates and language codes, mostly
 * with tables of input and expected output. The formatters that take seconds share one helper that
 * walks such a table, and their cases sit on the rounding and unit boundaries. The date tests
 * depend on ICU's process-wide time zone and locale, so a fixture saves both, sets known ones and
 * restores them, which keeps one test from changing the next. Dates are built in UTC and are
 * expected back in the zone set at that moment.
 */
#include "app/Format.h"

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>

using namespace Qt::StringLiterals;
using namespace kalvoro;

// Readable failure messages: gtest would otherwise dump QString as raw bytes.
static void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

struct SecondsCase
{
    double seconds;
    QString expected;
};

// Takes the formatter as a plain function pointer, so one loop serves clock, duration and hours.
// The trace adds the input to a failure message, and EXPECT lets the remaining cases run after a
// failure.
void expectAll(QString (*format)(double), std::initializer_list<SecondsCase> cases)
{
    for (const SecondsCase &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(format(c.seconds), c.expected);
    }
}

} // namespace

// Fractions are cut, not rounded: 65.9 becomes 65 seconds, 01:05. Negative input gives 00:00.
// Hours appear from 3600 on, without padding or an upper limit of two digits.
TEST(FormatClock, TruncatesAndPadsMinutesAndSeconds)
{
    expectAll(Format::clock, {
                                 {0, u"00:00"_s},
                                 {-5, u"00:00"_s},
                                 {0.999, u"00:00"_s},
                                 {65.9, u"01:05"_s},
                                 {599, u"09:59"_s},
                                 {3599.99, u"59:59"_s},
                                 {3600, u"1:00:00"_s},
                                 {3723, u"1:02:03"_s},
                                 {360000, u"100:00:00"_s},
                             });
}

// Rounding comes before the split into units: 59.5 becomes 60 and then one minute and no seconds,
// never 60 seconds. From one hour on the seconds are dropped, so 3725, which is 1 h 2 min 5 s,
// shows hours and minutes.
TEST(FormatDuration, RoundsHalvesAwayFromZero)
{
    expectAll(Format::duration, {
                                    {0, u"0 с"_s},
                                    {0.5, u"1 с"_s},
                                    {-0.4, u"0 с"_s},
                                    {59.4, u"59 с"_s},
                                    {59.5, u"1 мин 0 с"_s},
                                    {61, u"1 мин 1 с"_s},
                                    {3599.4, u"59 мин 59 с"_s},
                                    {3599.5, u"1 ч 0 мин"_s},
                                    {3725, u"1 ч 2 мин"_s},
                                    {90061, u"25 ч 1 мин"_s},
                                });
}

// A started minute counts as a whole one: 3541 / 60 is just over 59, goes up to 60 and becomes one
// hour. Unlike in duration, a zero minute part is left out after the hours.
TEST(FormatHours, RoundsUpToWholeMinutes)
{
    expectAll(Format::hours, {
                                 {0, u"0 мин"_s},
                                 {1, u"1 мин"_s},
                                 {60, u"1 мин"_s},
                                 {61, u"2 мин"_s},
                                 {3540, u"59 мин"_s},
                                 {3541, u"1 ч"_s},
                                 {3600, u"1 ч"_s},
                                 {3601, u"1 ч 1 мин"_s},
                                 {5400, u"1 ч 30 мин"_s},
                                 {-30, u"0 мин"_s},
                             });
}

// Callers never pass these; they must still give some text without undefined behaviour.
TEST(FormatSeconds, NonFiniteAndHugeValuesAreClamped)
{
    // Values too large are held at the greatest 64-bit integer, 9223372036854775807 seconds. That
    // is 2562047788015215 hours and 1807 seconds left over, or 30:07. NaN counts as zero.
    expectAll(Format::clock, {
                                 {notANumber, u"00:00"_s},
                                 {-infinity, u"00:00"_s},
                                 {infinity, u"2562047788015215:30:07"_s},
                                 {1e300, u"2562047788015215:30:07"_s},
                             });
    // Negative values are not raised to zero here as they are in clock; minus infinity stops at
    // the smallest 64-bit integer.
    expectAll(Format::duration, {
                                    {notANumber, u"0 с"_s},
                                    {infinity, u"2562047788015215 ч 30 мин"_s},
                                    {-infinity, u"-9223372036854775808 с"_s},
                                });
    // The limit applies to minutes, not seconds: 9223372036854775807 minutes are
    // 153722867280912930 hours and 7 minutes.
    expectAll(Format::hours, {
                                 {notANumber, u"0 мин"_s},
                                 {infinity, u"153722867280912930 ч 7 мин"_s},
                                 {-1e300, u"-9223372036854775808 мин"_s},
                             });
}

namespace {

// Sets ICU's default time zone and locale for one test and puts the previous ones back.
class FormatDay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createDefault() returns a copy that the caller owns, so it stays valid while the default
        // is replaced.
        savedZone.reset(icu::TimeZone::createDefault());
        savedLocale = icu::Locale::getDefault();
        use("Europe/Moscow", "ru_RU");
    }

    void TearDown() override
    {
        icu::TimeZone::setDefault(*savedZone);
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(savedLocale, status);
    }

    static void use(const char *zone, const char *locale)
    {
        // adoptDefault() takes ownership of the new zone, so it must not be deleted here. ICU
        // answers an unknown name with a zone at GMT and no error, so a misspelt name would show
        // up as wrong hours.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        ASSERT_TRUE(U_SUCCESS(status));
    }

    static QDateTime utc(int year, int month, int day, int hour, int minute)
    {
        return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
    }

    std::unique_ptr<icu::TimeZone> savedZone;
    icu::Locale savedLocale;
};

} // namespace

TEST_F(FormatDay, NamesTodayAndYesterdayAndSpellsOutOtherDays)
{
    struct Case
    {
        const char *zone;
        QDateTime date;
        QDateTime now;
        QString expected;
    };
    // Noon in Moscow (UTC+3, no daylight saving) on 15 May 2024.
    const QDateTime noon = utc(2024, 5, 15, 9, 0);
    // Midnight in Moscow is 21:00 UTC of the day before: 21:00 on 14 May is already today, 20:59
    // is still yesterday. A later day gets a plain date. The year is left out when it matches that
    // of now in the local zone, so 21:30 UTC on 31 December 2023, already 1 January 2024 in
    // Moscow, shows none.
    const Case cases[] = {
        {"Europe/Moscow", utc(2024, 5, 15, 6, 5), noon, u"Сегодня, 09:05"_s},
        {"Europe/Moscow", utc(2024, 5, 14, 21, 0), noon, u"Сегодня, 00:00"_s},
        {"Europe/Moscow", utc(2024, 5, 15, 20, 59), noon, u"Сегодня, 23:59"_s},
        {"Europe/Moscow", utc(2024, 5, 14, 20, 59), noon, u"Вчера, 23:59"_s},
        {"Europe/Moscow", utc(2024, 5, 13, 21, 0), noon, u"Вчера, 00:00"_s},
        {"Europe/Moscow", utc(2024, 5, 13, 20, 59), noon, u"13 мая, 23:59"_s},
        {"Europe/Moscow", utc(2024, 5, 16, 7, 0), noon, u"16 мая, 10:00"_s},
        {"Europe/Moscow", utc(2024, 1, 5, 11, 5), noon, u"5 янв, 14:05"_s},
        {"Europe/Moscow", utc(2024, 9, 1, 6, 30), noon, u"1 сент, 09:30"_s},
        {"Europe/Moscow", utc(2023, 12, 31, 21, 30), noon, u"1 янв, 00:30"_s},
        {"Europe/Moscow", utc(2023, 12, 31, 20, 30), noon, u"31 дек 2023, 23:30"_s},
        {"Europe/Moscow", utc(2023, 1, 5, 11, 5), noon, u"5 янв 2023, 14:05"_s},
        {"Europe/Moscow", utc(1999, 2, 28, 21, 0), noon, u"1 мар 1999, 00:00"_s},
        // Days are counted where the user is, not in UTC.
        {"Asia/Tokyo", utc(2024, 5, 14, 15, 30), noon, u"Сегодня, 00:30"_s},
        {"America/New_York", utc(2024, 5, 15, 3, 0), noon, u"Вчера, 23:00"_s},
        {"America/New_York", utc(2024, 1, 1, 3, 0), utc(2024, 1, 2, 12, 0), u"31 дек 2023, 22:00"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString() + " in " + c.zone);
        use(c.zone, "ru_RU");
        EXPECT_EQ(Format::day(c.date, c.now), c.expected);
    }
}

TEST_F(FormatDay, EveryDateIsRussianWhateverTheLocale)
{
    // 12-hour clocks, other digits, other calendars and other orders of the parts.
    const char *locales[] = {"en_US", "en_US_POSIX", "de_DE", "ko_KR", "ar_EG", "th_TH", "ja_JP@calendar=japanese"};
    const QDateTime now = utc(2024, 5, 15, 9, 0);
    const struct
    {
        QDateTime date;
        QString expected;
    } cases[] = {
        {utc(2024, 5, 15, 8, 34), u"Сегодня, 08:34"_s},
        {utc(2024, 5, 14, 20, 34), u"Вчера, 20:34"_s},
        {utc(2024, 3, 2, 12, 0), u"2 мар, 12:00"_s},
        {utc(2023, 5, 15, 18, 5), u"15 мая 2023, 18:05"_s},
    };
    for (const char *locale : locales) {
        use("UTC", locale);
        for (const auto &c : cases)
            EXPECT_EQ(Format::day(c.date, now), c.expected) << locale;
    }
}

TEST_F(FormatDay, UsesTheClockWhenNoMomentIsGiven)
{
    EXPECT_TRUE(Format::day(QDateTime::currentDateTime()).startsWith(u"Сегодня, "_s));
    // SetUp() left Moscow as the zone, so 12:00 UTC reads 15:00; the year is shown because it is
    // not the current one.
    EXPECT_EQ(Format::day(utc(2001, 1, 15, 12, 0)), u"15 янв 2001, 15:00"_s);
}

TEST_F(FormatDay, AnInvalidDateGivesNoText)
{
    EXPECT_EQ(Format::day(QDateTime()), QString());
}

TEST(FormatLanguage, NamesLanguagesInRussianLowerCase)
{
    struct Case
    {
        std::optional<QString> code;
        std::optional<QString> expected;
    };
    // Two- and three-letter codes give the same name, and case does not matter for a known code.
    // An absent or null code gives no name, while an unknown one comes back unchanged, capitals
    // included.
    const Case cases[] = {
        {u"eng"_s, u"английский"_s},  {u"rus"_s, u"русский"_s},     {u"ukr"_s, u"украинский"_s},
        {u"deu"_s, u"немецкий"_s},    {u"fra"_s, u"французский"_s}, {u"spa"_s, u"испанский"_s},
        {u"en"_s, u"английский"_s},   {u"ru"_s, u"русский"_s},      {u"EN"_s, u"английский"_s},
        {std::nullopt, std::nullopt}, {QString(), std::nullopt},    {u"xx"_s, u"xx"_s},
        {u"qqq"_s, u"qqq"_s},         {u"Xyz"_s, u"Xyz"_s},         {u"12"_s, u"12"_s},
        {u"?!"_s, u"?!"_s},           {u"язык"_s, u"язык"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code.value_or(u"(absent)"_s).toStdString());
        EXPECT_EQ(Format::language(c.code), c.expected);
    }
}
