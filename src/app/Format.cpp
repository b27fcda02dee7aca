#include "Format.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace kalvoro::Format {

namespace {

// 2^63: the first double past the range of qint64.
constexpr double int64Bound = 9223372036854775808.0;

// A whole number of seconds as qint64 without undefined behaviour: NaN counts as 0 and
// anything outside the range sticks to its end.
qint64 saturated(double whole)
{
    if (std::isnan(whole))
        return 0;
    if (whole >= int64Bound)
        return std::numeric_limits<qint64>::max();
    if (whole < -int64Bound)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(whole);
}

QString twoDigits(qint64 n)
{
    return QString::number(n).rightJustified(2, u'0');
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString::fromUtf16(text.getBuffer(), text.length());
}

const icu::Locale &russian()
{
    static const icu::Locale locale("ru", "RU");
    return locale;
}

QString formatted(UDate when, const icu::UnicodeString &pattern, const icu::Locale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::SimpleDateFormat formatter(pattern, locale, status);
    if (U_FAILURE(status))
        return {};
    icu::UnicodeString text;
    formatter.format(when, text);
    return fromIcu(text);
}

struct CalendarDay
{
    int32_t julianDay = 0;
    int32_t era = 0;
    int32_t year = 0;
};

// The local day and year of a moment in ICU's default calendar and time zone.
std::optional<CalendarDay> calendarDay(icu::Calendar &calendar, UDate when)
{
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(when, status);
    CalendarDay day;
    day.julianDay = calendar.get(UCAL_JULIAN_DAY, status);
    day.era = calendar.get(UCAL_ERA, status);
    day.year = calendar.get(UCAL_YEAR, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return day;
}

UDate icuDate(const QDateTime &date)
{
    return static_cast<UDate>(date.toMSecsSinceEpoch());
}

} // namespace

QString clock(double seconds)
{
    const qint64 s = std::max<qint64>(saturated(std::trunc(seconds)), 0);
    if (s < 3600)
        return twoDigits(s / 60) + u':' + twoDigits(s % 60);
    return QString::number(s / 3600) + u':' + twoDigits(s % 3600 / 60) + u':' + twoDigits(s % 60);
}

QString duration(double seconds)
{
    // std::round takes halves away from zero.
    const qint64 s = saturated(std::round(seconds));
    if (s > 3599)
        return QString::number(s / 3600) + u" ч "_s + QString::number(s % 3600 / 60) + u" мин"_s;
    if (s >= 60)
        return QString::number(s / 60) + u" мин "_s + QString::number(s % 60) + u" с"_s;
    return QString::number(s) + u" с"_s;
}

QString hours(double seconds)
{
    const qint64 m = saturated(std::ceil(seconds / 60));
    if (m > 59) {
        const qint64 h = m / 60;
        const qint64 r = m % 60;
        if (r != 0)
            return QString::number(h) + u" ч "_s + QString::number(r) + u" мин"_s;
        return QString::number(h) + u" ч"_s;
    }
    return QString::number(m) + u" мин"_s;
}

QString day(const QDateTime &date)
{
    return day(date, QDateTime::currentDateTimeUtc());
}

QString day(const QDateTime &date, const QDateTime &now)
{
    if (!date.isValid())
        return {};
    const UDate when = icuDate(date);

    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(russian(), status));
    std::optional<CalendarDay> dateDay;
    std::optional<CalendarDay> today;
    if (U_SUCCESS(status) && now.isValid()) {
        dateDay = calendarDay(*calendar, when);
        today = calendarDay(*calendar, icuDate(now));
    }

    // The words around the time are Russian, so the time is too: 24 hours whatever the
    // system's locale would say ("8:34 PM" next to "Сегодня" reads wrong).
    if (dateDay && today) {
        if (dateDay->julianDay == today->julianDay)
            return u"Сегодня, "_s + formatted(when, icu::UnicodeString(u"HH:mm"), russian());
        if (dateDay->julianDay == today->julianDay - 1)
            return u"Вчера, "_s + formatted(when, icu::UnicodeString(u"HH:mm"), russian());
    }

    const bool thisYear = dateDay && today && dateDay->era == today->era && dateDay->year == today->year;
    const icu::UnicodeString pattern(thisYear ? u"d MMM, HH:mm" : u"d MMM yyyy, HH:mm");
    // Abbreviated month names end in a dot ("янв."), which looks fussy in a list.
    return formatted(when, pattern, russian()).remove(u'.');
}

std::optional<QString> language(const std::optional<QString> &code)
{
    if (!code || code->isEmpty())
        return std::nullopt;

    struct Alias
    {
        QStringView threeLetter;
        QStringView twoLetter;
    };
    static constexpr Alias aliases[] = {
        {u"rus", u"ru"}, {u"eng", u"en"}, {u"ukr", u"uk"}, {u"deu", u"de"}, {u"fra", u"fr"}, {u"spa", u"es"},
    };
    QString mapped = *code;
    for (const Alias &alias : aliases) {
        if (*code == alias.threeLetter) {
            mapped = alias.twoLetter.toString();
            break;
        }
    }

    const QByteArray id = mapped.toUtf8();
    const icu::Locale locale(id.constData());
    icu::UnicodeString name;
    locale.getDisplayLanguage(russian(), name);
    // ICU answers with the code itself when it has no name for it.
    const QString shown = fromIcu(name);
    if (locale.isBogus() || shown.isEmpty() || shown.compare(mapped, Qt::CaseInsensitive) == 0 ||
        shown.compare(QLatin1StringView(locale.getLanguage()), Qt::CaseInsensitive) == 0)
        return *code;
    name.toLower(russian());
    return fromIcu(name);
}

} // namespace kalvoro::Format
