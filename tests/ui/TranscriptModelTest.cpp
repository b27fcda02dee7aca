/*
 * Checks the transcript's list model on one small conversation, without a window. Tests load it
 * with setTranscript, then change position, playing, highlight or colours and read the rows back
 * through role(), so they see what a view would see. Signal spies are attached after the set-up
 * calls, so the counts cover just the step under test. The conversation has a repeated speaker id,
 * an unlisted id, an overlap and a gap, and the expected row numbers depend on its exact order and
 * times.
 */
#include "ui/detail/TranscriptModel.h"
#include "ui/theme/Palette.h"

#include <QSignalSpy>

#include <cmath>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace kalvoro::ui;
using namespace Qt::StringLiterals;

namespace {

// Both entries for s1 are deliberate: a lookup that let the later one win would show the wrong
// name. The id ghost has no speaker entry. Rows 1 and 2 overlap from 8 to 10 s, and 12 to 20 s is
// silent; moving any of these times changes the expectations below.
Transcript meeting()
{
    Transcript t;
    t.speakers = {{u"me"_s, u"Вы"_s, true}, {u"s1"_s, u"Анна"_s, false}, {u"s1"_s, u"Дубль"_s, false}};
    t.segments = {{u"me"_s, 0, 5, u"Привет"_s},
                  {u"s1"_s, 5, 10, u"Здравствуйте"_s},
                  {u"ghost"_s, 8, 12, u"Перебивает"_s},
                  {u"me"_s, 20, 25, u"После паузы"_s}};
    return t;
}

QVariant role(const TranscriptModel &model, int row, TranscriptModel::Role role)
{
    return model.data(model.index(row), role);
}

// Asks every row in turn, so the result is in ascending order and can be compared directly with a
// literal list.
QList<int> activeRows(const TranscriptModel &model)
{
    QList<int> rows;
    for (int i = 0; i < model.rowCount(); ++i)
        if (role(model, i, TranscriptModel::ActiveRole).toBool())
            rows << i;
    return rows;
}

TEST(TranscriptModel, RowsNameTheirSpeakersAndUnknownIdsShowThemselves)
{
    TranscriptModel model;
    model.setTranscript(meeting());
    ASSERT_EQ(model.count(), 4);
    EXPECT_EQ(role(model, 0, TranscriptModel::NameRole).toString(), u"Вы"_s);
    EXPECT_EQ(role(model, 0, TranscriptModel::ForegroundRole).value<QColor>(), Palette::me.fg.resolve(false));
    // A repeated id is named by its first entry.
    EXPECT_EQ(role(model, 1, TranscriptModel::NameRole).toString(), u"Анна"_s);
    EXPECT_EQ(role(model, 2, TranscriptModel::NameRole).toString(), u"ghost"_s);
    // An id with no speaker entry still gets a colour, the first of those for other people.
    EXPECT_EQ(role(model, 2, TranscriptModel::ForegroundRole).value<QColor>(), Palette::others[0].fg.resolve(false));
    // The clock is formatted text while StartRole stays a number of seconds, so callers can seek
    // without parsing.
    EXPECT_EQ(role(model, 3, TranscriptModel::ClockRole).toString(), u"00:20"_s);
    EXPECT_EQ(role(model, 3, TranscriptModel::StartRole).toDouble(), 20);

    // The appearance changes without loading the transcript again; the colour is resolved for the
    // current setting when it is read.
    model.setDark(true);
    EXPECT_EQ(role(model, 0, TranscriptModel::ForegroundRole).value<QColor>(), Palette::me.fg.resolve(true));
}

TEST(TranscriptModel, OnlyPlaybackMakesRowsActive)
{
    struct Case
    {
        bool playing;
        double position;
        QList<int> active;
        int activeIndex;
    };
    // A segment covers its start but not its end. At 5 s row 0 (0 to 5) has ended and row 1 (5 to
    // 10) has begun, so exactly one is active; at 9 s both 5 to 10 and 8 to 12 match, and
    // activeIndex takes the lower row.
    const Case cases[] = {
        {false, 6, {}, -1},   // paused: nothing, wherever the position is
        {true, 0, {0}, 0},    // a segment's start is inside it
        {true, 5, {1}, 1},    // its end is not
        {true, 9, {1, 2}, 1}, // overlapping segments are both active; the first leads
        {true, 15, {}, -1},   // between segments
        {true, 24.9, {3}, 3},
    };
    for (const Case &c : cases) {
        TranscriptModel model;
        model.setTranscript(meeting());
        // The position is set while still paused, so setPlaying has to work out the active rows
        // from the stored position.
        model.setPosition(c.position);
        model.setPlaying(c.playing);
        EXPECT_EQ(activeRows(model), c.active) << c.position;
        EXPECT_EQ(model.activeIndex(), c.activeIndex) << c.position;
    }
}

TEST(TranscriptModel, MovingThePositionTouchesOnlyRowsThatChange)
{
    TranscriptModel model;
    model.setTranscript(meeting());
    model.setPlaying(true);
    // Row 0 becomes active before the spies exist, so its signals are not counted.
    model.setPosition(1);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy index(&model, &TranscriptModel::activeIndexChanged);
    model.setPosition(2); // still in row 0
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(index.count(), 0);

    model.setPosition(9); // row 0 leaves, rows 1 and 2 enter
    QList<int> rows;
    for (const QList<QVariant> &args : changed) {
        // Each signal must cover a single row and name just ActiveRole, so a view has no reason to
        // refresh text or colours while playback moves.
        const auto from = args[0].value<QModelIndex>().row();
        EXPECT_EQ(from, args[1].value<QModelIndex>().row());
        EXPECT_EQ(args[2].value<QList<int>>(), QList<int>{TranscriptModel::ActiveRole});
        rows << from;
    }
    // The order in which rows leave and enter is not part of the contract, so it is sorted away.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (QList<int>{0, 1, 2}));
    // The leading row goes from 0 to 1 in one step, with no -1 reported between.
    EXPECT_EQ(index.count(), 1);

    changed.clear();
    model.setPlaying(false);
    // Rows 1 and 2 were active at 9 s, and pausing clears both.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(model.activeIndex(), -1);
}

TEST(TranscriptModel, ARenamedSpeakerChangesItsRowsInPlace)
{
    TranscriptModel model;
    Transcript t = meeting();
    model.setTranscript(t);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Entry 1 is the s1 entry that supplies the name. The segments are unchanged, so the model
    // keeps its rows and reports just row 1; a reset here would make a view rebuild everything.
    t.speakers[1].label = u"Анна Петровна"_s;
    model.setTranscript(t);
    EXPECT_EQ(reset.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(role(model, 1, TranscriptModel::NameRole).toString(), u"Анна Петровна"_s);

    // Other segments are a new list.
    t.segments.removeLast();
    model.setTranscript(t);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.count(), 3);
}

} // namespace

TEST(TranscriptModel, SearchedWordsAreMarkedAndTheFirstRowHoldingThemIsNamed)
{
    Transcript t = meeting();
    t.segments[1].text = u"Про <b>бюджет</b> & сроки"_s; // markup in a transcript stays text
    t.segments[3].text = u"Бюджет, ёлка и сроки"_s;
    TranscriptModel model;
    model.setTranscript(t);
    model.setMarkColor(QColor(0xFF, 0xF4, 0xE5));
    QSignalSpy marked(&model, &TranscriptModel::dataChanged);

    // A query word matches the beginning of a word, ignoring case and treating ё as е, and the
    // whole word is marked: "бюдж" marks "бюджет" and "ЕЛКА" marks "ёлка".
    model.setHighlight(u"бюдж ЕЛКА"_s);
    // Row 3 holds both words, row 1 only one of them.
    EXPECT_EQ(model.firstMatch(), 3);
    EXPECT_EQ(role(model, 1, TranscriptModel::MarkedTextRole).toString(),
              u"Про &lt;b&gt;<span style=\"background-color:#fff4e5\">бюджет</span>&lt;/b&gt; &amp; сроки"_s);
    EXPECT_EQ(role(model, 3, TranscriptModel::MarkedTextRole).toString(),
              u"<span style=\"background-color:#fff4e5\">Бюджет</span>, "
              u"<span style=\"background-color:#fff4e5\">ёлка</span> и сроки"_s);
    // A row without a match gives an empty string, not its plain text.
    EXPECT_EQ(role(model, 0, TranscriptModel::MarkedTextRole).toString(), QString());
    EXPECT_EQ(marked.count(), 2); // only the rows that gained marks

    model.setHighlight(u"перебив"_s);
    EXPECT_EQ(model.firstMatch(), 2);
    model.setHighlight(QString());
    EXPECT_EQ(model.firstMatch(), -1);
    for (int i = 0; i < model.rowCount(); ++i)
        EXPECT_EQ(role(model, i, TranscriptModel::MarkedTextRole).toString(), QString()) << i;
}

TEST(TranscriptModel, TheNameColumnFitsTheWidestNameUpToACap)
{
    // The width is the name rounded up, limited by the fixed cap and a third of the row, and then
    // raised to the minimum. For a 360 row the limit is 120; for a 150 row it would be 50, so the
    // minimum wins.
    const struct
    {
        double widest;
        double row;
        int column;
    } cases[] = {
        {30, 700, TranscriptModel::minNameColumn},   // short names keep the time stamps' width
        {150.2, 700, 151},                           // fits the name
        {900, 1200, TranscriptModel::maxNameColumn}, // a fixed cap
        {900, 360, 120},                             // a third of a narrow row
        {900, 150, TranscriptModel::minNameColumn},  // never below the time stamps
    };
    for (const auto &c : cases)
        EXPECT_EQ(TranscriptModel::nameColumnWidth(c.widest, c.row), c.column) << c.widest << " in " << c.row;

    // The model measures the names its rows show, again when one is renamed.
    TranscriptModel model;
    // A third of 800 is about 266, which leaves room for the long name below to be fitted and not
    // cut by the row.
    model.setRowWidth(800);
    model.setTranscript(meeting());
    EXPECT_EQ(model.nameColumnWidth(), TranscriptModel::minNameColumn);
    QSignalSpy widened(&model, &TranscriptModel::nameColumnWidthChanged);
    Transcript renamed = meeting();
    renamed.speakers[1].label = u"Разработчик мобильного приложения"_s;
    model.setTranscript(renamed);
    EXPECT_EQ(widened.count(), 1);
    const int fitted = model.nameColumnWidth();
    // Measured with the model's own font, so the expectation holds whichever font the machine
    // supplies.
    EXPECT_EQ(fitted, std::ceil(TranscriptModel::widestName({renamed.speakers[1].label}, model.nameFont())));
    EXPECT_GT(fitted, TranscriptModel::minNameColumn);
    EXPECT_LT(fitted, TranscriptModel::maxNameColumn);
    // Only the first line of a name counts, and no more of it than the cap could show.
    EXPECT_EQ(TranscriptModel::widestName({u"Вы\n"_s + u"ш"_s.repeated(10000)}, model.nameFont()),
              TranscriptModel::widestName({u"Вы"_s}, model.nameFont()));
}
