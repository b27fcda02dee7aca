/*
 * Decoding tries the two strict forms first, with a fraction and then without, and only when both
 * fail rewrites the text and parses it once more.
 */
#include "LenientISO8601DateTranscoder.h"

#include "json/InternetDateTime.h"
#include "json/JsonSchema.h"

namespace kalvoro {

using json::Fraction;
using json::parseInternetDateTime;

QDateTime LenientISO8601DateTranscoder::decode(const QString &text)
{
    if (auto instant = parseInternetDateTime(text, Fraction::Required))
        return *instant;
    if (auto instant = parseInternetDateTime(text, Fraction::Forbidden))
        return *instant;

    // Repair an over-long fraction: keep its first three characters.
    const qsizetype dot = text.indexOf(u'.');
    if (dot >= 0) {
        qsizetype stop = dot;
        auto skipped = [](QChar c) { return (c >= u'0' && c <= u'9') || c == u'.'; };
        while (stop < text.size() && skipped(text[stop]))
            ++stop;
        // For a text ending in 05.123456Z the scan stops at Z, the fraction becomes 123 and
        // 05.123Z is parsed. A text that ends inside its fraction has no zone to put back, so it
        // is not repaired.
        if (stop < text.size()) {
            const QString fraction = text.mid(dot + 1, stop - dot - 1).left(3);
            const QString rebuilt = text.left(dot) + u'.' + fraction + text.mid(stop);
            if (auto instant = parseInternetDateTime(rebuilt, Fraction::Required))
                return *instant;
        }
    }
    throw json::DecodingError(QStringLiteral("bad date ") + text);
}

QString LenientISO8601DateTranscoder::encode(const QDateTime &instant)
{
    return json::formatInternetDateTime(instant, Fraction::Required);
}

} // namespace kalvoro
