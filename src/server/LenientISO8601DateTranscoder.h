#pragma once

#include <QDateTime>
#include <QString>

namespace kalvoro {

// The codec of every date on the service's wire: internet date-time with or without a
// fraction of a second; a fraction of any length reads, cut (not rounded) to milliseconds.
struct LenientISO8601DateTranscoder
{
    // Throws json::DecodingError("bad date " + text).
    static QDateTime decode(const QString &text);
    // UTC, exactly three fractional digits, zone "Z".
    static QString encode(const QDateTime &instant);
};

} // namespace kalvoro
