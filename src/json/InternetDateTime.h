#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace kalvoro::json {

// RFC 3339 internet date-time: "YYYY-MM-DDTHH:MM:SS[.fff](Z|+HH:MM|-HH:MM)".
// Strict: no lower-case designators, no missing zone, no space for the "T".
enum class Fraction {
    Forbidden, // whole seconds only
    Required,  // one to three fractional digits (milliseconds)
};

// Parses `text`; absent when it is not an internet date-time of the given form.
std::optional<QDateTime> parseInternetDateTime(QStringView text, Fraction fraction);

// UTC with the letter Z; milliseconds are written with exactly three digits, or dropped.
QString formatInternetDateTime(const QDateTime &instant, Fraction fraction);

} // namespace kalvoro::json
