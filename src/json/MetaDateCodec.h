#pragma once

#include <QDateTime>
#include <QString>

namespace kalvoro {

// Dates in "meta.json": UTC internet date-time in whole seconds; a fraction does not read.
struct MetaDateCodec
{
    static QDateTime decode(const QString &text);
    static QString encode(const QDateTime &instant);
};

} // namespace kalvoro
