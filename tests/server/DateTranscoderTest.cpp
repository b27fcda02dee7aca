/*
 * Pins down how timestamps are read and written. Reading takes a strict form with a required zone,
 * shifts it to UTC and cuts the fraction to milliseconds; anything else throws a DecodingError
 * that repeats the input. Writing gives UTC with three fraction digits. The two sides are tied
 * together by the year range: an instant that could not be written with four digits is refused on
 * reading.
 */
#include "server/LenientISO8601DateTranscoder.h"
#include "json/JsonSchema.h"

#include <gtest/gtest.h>

using kalvoro::LenientISO8601DateTranscoder;
using kalvoro::json::DecodingError;

namespace {

// Years follow Qt's calendar, which has no year 0: -1 comes right before 1.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

TEST(LenientISO8601DateTranscoder, ReadsWithAndWithoutFractionCuttingToMilliseconds)
{
    const struct
    {
        const char *text;
        // Offsets are subtracted: 12:05:07+03:00 is 09:05:07, and 23:35:07-09:30 passes midnight
        // to 09:05:07 on the 14th.
        QDateTime expected;
    } cases[] = {
        {"2025-03-14T09:05:07Z", utc(2025, 3, 14, 9, 5, 7)},
        {"2025-03-14T09:05:07.123Z", utc(2025, 3, 14, 9, 5, 7, 123)},
        {"2025-03-14T12:05:07+03:00", utc(2025, 3, 14, 9, 5, 7)},
        {"2025-03-14T09:05:07.123456+00:00", utc(2025, 3, 14, 9, 5, 7, 123)},
        {"2025-03-14T09:05:07.1Z", utc(2025, 3, 14, 9, 5, 7, 100)},
        {"2025-03-14T09:05:07.9999999Z", utc(2025, 3, 14, 9, 5, 7, 999)}, // cut, not rounded
        {"2025-03-13T23:35:07-09:30", utc(2025, 3, 14, 9, 5, 7)},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
        {"1969-12-31T23:59:59.5Z", utc(1969, 12, 31, 23, 59, 59, 500)},
        {"2025-03-14T09:05:07.12345.6Z", utc(2025, 3, 14, 9, 5, 7, 123)}, // the repair keeps three characters
        {"0000-01-01T00:00:00Z", utc(-1, 1, 1, 0, 0, 0)},                 // Qt calls the year 0000 "-1"
        {"0001-01-01T00:30:00.5+00:30", utc(1, 1, 1, 0, 0, 0, 500)},
        {"9999-12-31T23:59:59.9999Z", utc(9999, 12, 31, 23, 59, 59, 999)},
    };
    for (const auto &c : cases) {
        const QDateTime got = LenientISO8601DateTranscoder::decode(QString::fromLatin1(c.text));
        EXPECT_EQ(got, c.expected) << c.text << " read as " << got.toString(Qt::ISODateWithMs).toStdString();
        // Comparing two QDateTime values compares instants, so a result in another zone would pass
        // the check above.
        EXPECT_EQ(got.timeSpec(), Qt::UTC) << c.text;
    }
}

TEST(LenientISO8601DateTranscoder, RefusesOtherFormsWithBadDateMessage)
{
    for (const char *text : {
             "2025-03-14T09:05:07",         // no zone
             "2025-03-14 09:05:07Z",        // space instead of T
             "2025-03-14T09:05:07.1234567", // fraction, no zone: the scan reaches the end
             "", "2025-03-14",
             "2025-02-29T00:00:00Z", // not a leap year
             "2025-03-14T24:00:00Z", "2025-03-14T09:60:00Z", "2025-03-14T09:05:60Z", "2025-13-14T09:05:07Z",
             "2025-03-14T09:05:07.Z", "2025-03-14t09:05:07z", "2025-03-14T09:05:07+0300", "2025-03-14T09:05:07+03",
             "2025-03-14T09:05:07Z ", "+2025-03-14T09:05:07Z", "2025-03-14T09:05:07.12.Z",
             "２０２５-03-14T09:05:07Z", // full-width digits
         }) {
        // Read as UTF-8 for the full-width digits, which count as digits in Unicode but must not
        // be accepted.
        const QString input = QString::fromUtf8(text);
        try {
            const QDateTime got = LenientISO8601DateTranscoder::decode(input);
            ADD_FAILURE() << text << " read as " << got.toString(Qt::ISODateWithMs).toStdString();
        } catch (const DecodingError &e) {
            // The input is repeated unchanged, with its trailing space where it has one.
            EXPECT_EQ(e.message(), QStringLiteral("bad date ") + input);
        }
    }
}

// Every instant read must be writable again, and the written form has a four-digit year.
TEST(LenientISO8601DateTranscoder, RefusesInstantsOutsideTheFourDigitYearsInUtc)
{
    // Each text is well formed, and only the shift to UTC leaves the range. One minute before the
    // start of 0000 falls into the year before, and 23:00:00-01:00 is exactly the start of year
    // 10000.
    for (const char *text : {"0000-01-01T00:00:00+00:01", "9999-12-31T23:59:59.999-00:01",
                             "0000-01-01T00:00:00.123456+23:59", "9999-12-31T23:00:00-01:00"}) {
        const QString input = QString::fromLatin1(text);
        try {
            const QDateTime got = LenientISO8601DateTranscoder::decode(input);
            ADD_FAILURE() << text << " read as " << got.toString(Qt::ISODateWithMs).toStdString();
        } catch (const DecodingError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("bad date ") + input);
        }
    }
}

TEST(LenientISO8601DateTranscoder, WritesUtcWithThreeFractionDigits)
{
    EXPECT_EQ(LenientISO8601DateTranscoder::encode(utc(2025, 3, 14, 9, 5, 7, 123)), u"2025-03-14T09:05:07.123Z");
    EXPECT_EQ(LenientISO8601DateTranscoder::encode(utc(2025, 3, 14, 9, 5, 7)), u"2025-03-14T09:05:07.000Z");
    // 12:05:07.005 at three hours ahead must come out as 09:05:07.005, with the zeros of the
    // fraction kept.
    const QDateTime plusThree(QDate(2025, 3, 14), QTime(12, 5, 7, 5), Qt::OffsetFromUTC, 3 * 3600);
    EXPECT_EQ(LenientISO8601DateTranscoder::encode(plusThree), u"2025-03-14T09:05:07.005Z");
    // Qt's year -1 is written as 0000, the reverse of what reading does.
    EXPECT_EQ(LenientISO8601DateTranscoder::encode(utc(-1, 12, 31, 23, 59, 59)), u"0000-12-31T23:59:59.000Z");
}

} // namespace
