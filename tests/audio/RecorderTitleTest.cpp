/*
 * Checks the default recording title: Russian month forms, an unpadded day, two-digit hours and
 * minutes, and May written out with no full stop. Each time is built as local time.
 */
#include "audio/Recorder.h"

#include <gtest/gtest.h>

using namespace kalvoro;

namespace {

TEST(RecorderTitle, RussianDayMonthAndTimeInTheUsersTimeZone)
{
    const struct
    {
        QDate date;
        QTime time;
        const char16_t *title;
    } cases[] = {
        {{2025, 3, 14}, {9, 5}, u"Запись 14 мар., 09:05"},
        {{2025, 1, 5}, {23, 59}, u"Запись 5 янв., 23:59"},
        {{2024, 5, 1}, {0, 0}, u"Запись 1 мая, 00:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Recorder::defaultTitle(QDateTime(c.date, c.time, Qt::LocalTime)), QString::fromUtf16(c.title))
            << QString::fromUtf16(c.title).toStdString();
}

} // namespace
