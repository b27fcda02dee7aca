/*
 * Reads versions from a bundle and orders them: the dotted text is split into numbers and compared
 * piece by piece, and the build decides between equal ones.
 */
#include "AppVersion.h"

#include "AppBundle.h"

#include <QJsonValue>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace kalvoro {

std::optional<qint64> parseDecimalInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate negatively so the most negative value fits too.
    qint64 value = 0;
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tests for overflow before multiplying. After 922337203685477580 a digit 8 still fits and
        // gives exactly the minimum, while a 9 is refused.
        if (value < (min + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: 9223372036854775808 is absent, but parses with
        // a minus sign.
        if (value == min)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<AppVersion> AppVersion::bundle(const AppBundle &bundle)
{
    const QJsonValue version = bundle.info().value(QLatin1StringView(AppBundle::versionKey));
    const QJsonValue build = bundle.info().value(QLatin1StringView(AppBundle::buildKey));
    // Both must be JSON strings; a build written as a bare number makes the version absent.
    if (!version.isString() || !build.isString())
        return std::nullopt;
    const auto number = parseDecimalInteger(build.toString());
    if (!number)
        return std::nullopt;
    return AppVersion{version.toString(), *number};
}

QList<qint64> AppVersion::components(QStringView version)
{
    // Empty pieces vanish and unreadable ones count as 0: "1..2" gives 1, 2 and "1.x.3" gives 1,
    // 0, 3.
    QList<qint64> out;
    for (const QStringView piece : version.split(u'.', Qt::SkipEmptyParts))
        out.append(parseDecimalInteger(piece).value_or(0));
    return out;
}

QString AppVersion::description() const
{
    return u"%1 (%2)"_s.arg(version).arg(build);
}

std::strong_ordering operator<=>(const AppVersion &a, const AppVersion &b)
{
    const QList<qint64> x = a.components();
    const QList<qint64> y = b.components();
    // The shorter list is padded with zeros, so 1.2 equals 1.2.0 and the build decides; 1.10 comes
    // after 1.9.
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qint64 p = i < x.size() ? x[i] : 0;
        const qint64 q = i < y.size() ? y[i] : 0;
        if (p != q)
            return p <=> q;
    }
    return a.build <=> b.build;
}

} // namespace kalvoro
