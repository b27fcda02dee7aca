/*
 * Converts between JSON text and QJsonObject for the typed `decode` and `encode` templates, which
 * map the object to records.
 */
#include "JsonSchema.h"

#include <QJsonParseError>

namespace kalvoro::json {

QJsonObject parseObject(QByteArrayView bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("invalid JSON at offset %1: %2").arg(error.offset).arg(error.errorString()));
    // Well-formed JSON can still have an array at the top, which has no members to decode.
    if (!document.isObject())
        throw DecodingError("expected a JSON object");
    return document.object();
}

QByteArray writeObject(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace kalvoro::json
