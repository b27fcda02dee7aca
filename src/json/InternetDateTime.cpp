/*
 * Turns date-time text into a UTC instant and back. Parsing moves a cursor once over the text,
 * checks the ranges of the fields, and counts the seconds since 1970 with its own calendar
 * arithmetic, in which year 0 exists. Formatting converts to UTC first, then maps Qt's year
 * numbering to that of the text.
 */
#include "InternetDateTime.h"

#include <array>
#include <cstdint>

namespace kalvoro::json {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted to round down: year -1 gives
    // era -1 and year 399 of it.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: that day itself gives 0, and 1 January gives 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 the first two terms add up to 719468, so
    // the result is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m)
{
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `m` must be 1 to 12, as it indexes the table.
    return m == 2 && isLeap(y) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

// A failed `literal` leaves the position alone, so alternatives can be tried in turn; a failed
// `digits` may already have consumed some.
class Cursor
{
public:
    explicit Cursor(QStringView text) : m_text(text) {}

    bool digits(int count, int &out)
    {
        out = 0;
        for (int i = 0; i < count; ++i) {
            if (m_pos >= m_text.size())
                return false;
            const char16_t c = m_text[m_pos].unicode();
            if (c < u'0' || c > u'9')
                return false;
            out = out * 10 + (c - u'0');
            ++m_pos;
        }
        return true;
    }

    bool literal(char16_t c)
    {
        if (m_pos < m_text.size() && m_text[m_pos].unicode() == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    bool peekDigit() const
    {
        return m_pos < m_text.size() && m_text[m_pos].unicode() >= u'0' && m_text[m_pos].unicode() <= u'9';
    }

    bool atEnd() const { return m_pos == m_text.size(); }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

} // namespace

std::optional<QDateTime> parseInternetDateTime(QStringView text, Fraction fraction)
{
    Cursor c(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!c.digits(4, year) || !c.literal(u'-') || !c.digits(2, month) || !c.literal(u'-') || !c.digits(2, day) ||
        !c.literal(u'T') || !c.digits(2, hour) || !c.literal(u':') || !c.digits(2, minute) || !c.literal(u':') ||
        !c.digits(2, second))
        return std::nullopt;
    // The month is tested before `daysInMonth` uses it. A leap second, written as 60, is refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    int millis = 0;
    if (fraction == Fraction::Required) {
        if (!c.literal(u'.'))
            return std::nullopt;
        int count = 0;
        while (c.peekDigit() && count < 3) {
            int digit = 0;
            c.digits(1, digit);
            millis = millis * 10 + digit;
            ++count;
        }
        if (count == 0 || c.peekDigit())
            return std::nullopt;
        // Scales to milliseconds: ".5" is read as 5 and becomes 500.
        for (; count < 3; ++count)
            millis *= 10;
    }

    int offsetMinutes = 0;
    // With Fraction::Forbidden a "." is still unread here and fails as neither Z nor a sign.
    if (!c.literal(u'Z')) {
        int sign = 0;
        if (c.literal(u'+'))
            sign = 1;
        else if (c.literal(u'-'))
            sign = -1;
        else
            return std::nullopt;
        int oh = 0, om = 0;
        if (!c.digits(2, oh) || !c.literal(u':') || !c.digits(2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offsetMinutes = sign * (oh * 60 + om);
    }
    if (!c.atEnd())
        return std::nullopt;

    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Local time minus its offset is UTC: 12:00+02:00 becomes 10:00.
    const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    // An offset can move the instant out of the years 0000-9999, which could not be written back.
    static constexpr std::int64_t firstSecond = daysFromCivil(0, 1, 1) * 86400;
    // Exclusive: 9999-12-31T23:59:59-01:00 falls in year 10000 and is refused.
    static constexpr std::int64_t endSecond = daysFromCivil(10000, 1, 1) * 86400;
    if (seconds < firstSecond || seconds >= endSecond)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + millis, Qt::UTC);
}

QString formatInternetDateTime(const QDateTime &instant, Fraction fraction)
{
    const QDateTime utc = instant.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    // Qt has no year 0 (year -1 is 1 BC); the format counts that year as 0000.
    const int year = d.year() < 0 ? d.year() + 1 : d.year();
    QString out =
        QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", year, d.month(), d.day(), t.hour(), t.minute(), t.second());
    // Without a fraction the milliseconds are cut off, not rounded.
    if (fraction == Fraction::Required)
        out += QString::asprintf(".%03d", t.msec());
    out += u'Z';
    return out;
}

} // namespace kalvoro::json
