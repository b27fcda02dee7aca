/*
 * Checks the Russian texts and small calculations behind the library list and the recording pane,
 * with no window or model. The functions get plain values such as seconds, counts and flags and
 * return ready strings or a small state, so the tests are mostly tables of input and expected
 * result. Minutes to be spent are rounded up and minutes left are rounded down, so the texts never
 * promise more time than there is.
 */
#include "ui/library/LibraryText.h"
#include "ui/detail/DetailText.h"

#include <gtest/gtest.h>

using namespace kalvoro::ui;
using namespace Qt::StringLiterals;

namespace {

// The last digit picks the noun form, except that 11 to 14 take "записей". So 21 gives "запись"
// and 22 "записи", but 11, 12 and 111 give "записей", as 0 does.
TEST(LibraryTextTest, DeleteTitleFollowsTheRussianNounRule)
{
    const struct
    {
        qint64 n;
        QString title;
    } cases[] = {
        {1, u"Удалить 1 запись?"_s},     {2, u"Удалить 2 записи?"_s},      {4, u"Удалить 4 записи?"_s},
        {5, u"Удалить 5 записей?"_s},    {11, u"Удалить 11 записей?"_s},   {12, u"Удалить 12 записей?"_s},
        {14, u"Удалить 14 записей?"_s},  {21, u"Удалить 21 запись?"_s},    {22, u"Удалить 22 записи?"_s},
        {101, u"Удалить 101 запись?"_s}, {111, u"Удалить 111 записей?"_s}, {0, u"Удалить 0 записей?"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(deleteTitle(c.n), c.title) << c.n;
}

TEST(LibraryTextTest, QuotaCaptionNamesTheMonthInThePrepositional)
{
    // 7800 s are 2 h 10 min, and 36000 s are 10 h.
    EXPECT_EQ(quotaCaption(7800, 36000, 10), u"2 ч 10 мин из 10 ч в октябре"_s);
    const QStringList months{u"январе"_s, u"феврале"_s, u"марте"_s,    u"апреле"_s,  u"мае"_s,    u"июне"_s,
                             u"июле"_s,   u"августе"_s, u"сентябре"_s, u"октябре"_s, u"ноябре"_s, u"декабре"_s};
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(monthPrepositional(m), months[m - 1]);
    // A number outside 1 to 12 gives an empty string instead of a month.
    EXPECT_EQ(monthPrepositional(0), QString());
}

// Durations are in seconds, and the check against the quota uses exact seconds, not the rounded
// minutes. In the shortage row 1860 s are ticked with 1859 s left: one second is missing, and the
// caption shows the remaining 30 min 59 s as 30 min. In the row before it, 21600 − 2530 = 19070 s,
// shown as 5 h 17 min.
TEST(LibraryTextTest, UploadPanelArithmetic)
{
    const double hour = 3600;
    const struct
    {
        const char *what;
        QList<double> durations;
        bool approved;
        double left;
        std::optional<double> limit;
        // In order: button text, whether it is enabled, its opacity, the caption, and a flag set
        // for a shortage. Without a limit the caption is empty.
        UploadPanelState expected;
    } cases[] = {
        {"nothing ticked",
         {},
         true,
         hour,
         10 * hour,
         {u"Отметьте записи для транскрибации"_s, false, 0.4, u"Останется 1 ч из 10 ч в этом месяце"_s, false}},
        {"61 s round up to 2 minutes",
         {30, 31},
         true,
         hour,
         10 * hour,
         {u"Транскрибировать 2 записи · 2 мин"_s, true, 1, u"Останется 58 мин из 10 ч в этом месяце"_s, false}},
        {"remaining time rounds down",
         {42 * 60 + 10},
         true,
         6 * hour,
         10 * hour,
         {u"Транскрибировать 1 запись · 43 мин"_s, true, 1, u"Останется 5 ч 17 мин из 10 ч в этом месяце"_s, false}},
        {"a shortage keeps full opacity",
         {31 * 60},
         true,
         30 * 60 + 59,
         10 * hour,
         {u"Транскрибировать 1 запись · 31 мин"_s, false, 1, u"Не хватает: осталось 30 мин"_s, true}},
        {"exactly the quota is enough",
         {30 * 60},
         true,
         30 * 60,
         10 * hour,
         {u"Транскрибировать 1 запись · 30 мин"_s, true, 1, u"Останется 0 мин из 10 ч в этом месяце"_s, false}},
        {"unapproved",
         {60},
         false,
         hour,
         10 * hour,
         {u"Транскрибировать 1 запись · 1 мин"_s, false, 0.4, u"Транскрибация откроется после одобрения"_s, false}},
        {"five recordings",
         {60, 60, 60, 60, 60},
         true,
         hour,
         std::nullopt,
         {u"Транскрибировать 5 записей · 5 мин"_s, true, 1, QString(), false}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(uploadPanel(c.durations, c.approved, c.left, c.limit), c.expected) << c.what;
}

TEST(LibraryTextTest, DetailTexts)
{
    // 61 s cost 2 minutes, but 0 s stay 0: rounding up does not add a minute to nothing.
    EXPECT_EQ(transcribeOneText(61), u"Транскрибировать · 2 мин"_s);
    EXPECT_EQ(transcribeOneText(0), u"Транскрибировать · 0 мин"_s);
    EXPECT_EQ(detailMetaLine(u"Сегодня, 10:00"_s, u"42 с"_s, std::nullopt), u"Сегодня, 10:00 · 42 с"_s);
    EXPECT_EQ(detailMetaLine(u"Сегодня, 10:00"_s, u"42 с"_s, u"английский"_s), u"Сегодня, 10:00 · 42 с · английский"_s);
    EXPECT_EQ(positionSpoken(u"01:23"_s, u"45:00"_s), u"01:23 из 45:00"_s);
    // The key joins all three values, so a change in one of them gives a different key. Fractions
    // of a second are kept, and whole numbers are written without a decimal part.
    EXPECT_EQ(detailLoadKey(u"A1"_s, 61.5, true), u"A1|61.5|true"_s);
    EXPECT_EQ(detailLoadKey(u"A1"_s, 60, false), u"A1|60|false"_s);
}

// The function returns the title to save, or nothing when there is nothing to save. Whitespace
// alone is passed on as typed, since dropping it is left to the model.
TEST(LibraryTextTest, CommittedTitle)
{
    const struct
    {
        bool editing;
        QString draft;
        std::optional<QString> renamed;
    } cases[] = {
        {true, u"Ретро"_s, u"Ретро"_s},
        {true, u"  Дейлик \n"_s, std::nullopt}, // only surrounding spaces changed
        {true, u"   "_s, u"   "_s},             // the model ignores an empty title
        {false, u"Ретро"_s, std::nullopt},      // a second trigger after the commit
    };
    for (const auto &c : cases)
        EXPECT_EQ(titleToCommit(c.editing, c.draft, u"Дейлик"_s), c.renamed) << c.draft.toStdString();
}

} // namespace
