/*
 * Converts dates to and from whole-second text; text that does not parse raises
 * json::DecodingError, which LibraryStore::readFolder catches to pass over that folder.
 */
#include "MetaDateCodec.h"

#include "InternetDateTime.h"
#include "JsonSchema.h"

namespace kalvoro {

QDateTime MetaDateCodec::decode(const QString &text)
{
    if (auto instant = json::parseInternetDateTime(text, json::Fraction::Forbidden))
        return *instant;
    throw json::DecodingError(QStringLiteral("bad date ") + text);
}

QString MetaDateCodec::encode(const QDateTime &instant)
{
    return json::formatInternetDateTime(instant, json::Fraction::Forbidden);
}

} // namespace kalvoro
