#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace kalvoro {

// Display texts for durations, dates and languages. Callers pass finite numbers of
// seconds; NaN counts as 0 and infinities or huge values are clamped, so nothing here
// can fail.
namespace Format {

// Elapsed time: "00:00", "01:05", "1:02:03". Truncates; negative counts as 0.
QString clock(double seconds);

// A recording's length, rounded to the second: "59 с", "1 мин 0 с", "1 ч 2 мин".
QString duration(double seconds);

// A quota, in whole minutes rounded up: "1 мин", "1 ч", "1 ч 1 мин".
QString hours(double seconds);

// The date line of a recording: "Сегодня, 14:05", "Вчера, 09:30", "5 мая, 14:05",
// "5 янв 2023, 14:05", always in Russian with a 24-hour clock whatever the system's locale;
// days and years are counted in ICU's default time zone. An invalid date gives
// an empty text.
QString day(const QDateTime &date);
QString day(const QDateTime &date, const QDateTime &now);

// The Russian name of a language code, in lower case ("eng" → "английский"); the code
// itself when it names no language ICU knows; absent for an absent or empty code.
std::optional<QString> language(const std::optional<QString> &code);

} // namespace Format

} // namespace kalvoro
