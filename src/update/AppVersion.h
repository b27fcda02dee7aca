#pragma once

#include <QList>
#include <QString>

#include <compare>
#include <optional>

namespace kalvoro {

class AppBundle;

// A user-visible dotted version and the build number that breaks ties.
struct AppVersion
{
    QString version;
    qint64 build = 0;

    // From the bundle's "CFBundleShortVersionString" (a string) and "CFBundleVersion" (a decimal
    // integer as a string, optional sign); absent when either is missing or unusable.
    static std::optional<AppVersion> bundle(const AppBundle &bundle);

    // The dotted pieces as integers: empty pieces are dropped, a piece that is not an
    // integer counts as 0 ("2.0-beta" gives 2, 0).
    static QList<qint64> components(QStringView version);
    QList<qint64> components() const { return components(version); }

    // "1.4.2 (57)".
    QString description() const;

    // Components compared position by position (missing ones are 0), then the build;
    // so 1.4 (57) equals 1.4.0 (57) however the strings are written.
    friend std::strong_ordering operator<=>(const AppVersion &a, const AppVersion &b);
    friend bool operator==(const AppVersion &a, const AppVersion &b) { return (a <=> b) == 0; }
};

// Parses an optional sign and decimal digits, nothing else; absent on overflow.
std::optional<qint64> parseDecimalInteger(QStringView text);

} // namespace kalvoro
