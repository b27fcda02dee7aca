/*
 * Checks what the summary pane shows, from its small text helpers up to its item models. A
 * transcript goes into SummaryModel::setTranscript(), which fills the line model behind blocks()
 * and the list behind participants(); a second call with a changed transcript has to update them
 * in place. The splitting of markdown into rows is also tested alone, through
 * SummaryBlockModel::contentOf(), with inputs built from the model's own limits. withSummary()
 * supplies the speakers and segments for the tests that need a transcript.
 */
#include "ui/detail/SummaryModel.h"
#include "ui/detail/SummaryText.h"
#include "ui/theme/Palette.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace kalvoro::ui;
using namespace Qt::StringLiterals;

namespace {

// Speaker s1 talks twice, for 30 and 31 seconds, the user for 120 seconds, and s2 not at all. The
// talk times expected below come from these numbers.
Transcript withSummary(SummaryStatus status)
{
    Transcript t;
    t.speakers = {{u"me"_s, u"Вы"_s, true}, {u"s1"_s, u"Анна"_s, false}, {u"s2"_s, u"Молчун"_s, false}};
    t.segments = {{u"s1"_s, 0, 30, u"a"_s}, {u"s1"_s, 40, 71, u"b"_s}, {u"me"_s, 80, 200, u"c"_s}};
    t.summary.status = status;
    return t;
}

TEST(SummaryText, TalkTimeIsWholeMinutesRoundedUp)
{
    const QHash<QString, double> seconds = talkTimeSeconds(withSummary(SummaryStatus::none));
    EXPECT_EQ(seconds.value(u"s1"_s), 61);
    // 61 seconds is just over a minute and rounds up to 2, while the user's 120 seconds are
    // exactly 2. Silence stays 0, and a negative time counts as 0.
    EXPECT_EQ(talkMinutes(seconds.value(u"s1"_s)), 2);
    EXPECT_EQ(talkMinutes(seconds.value(u"me"_s)), 2);
    EXPECT_EQ(talkMinutes(seconds.value(u"s2"_s)), 0);
    EXPECT_EQ(talkMinutes(0.01), 1);
    EXPECT_EQ(talkMinutes(-5), 0);
}

TEST(SummaryText, CaptionNeedsBothModelAndDate)
{
    Summary summary;
    summary.model = u"gpt"_s;
    EXPECT_FALSE(summaryCaption(summary));
    summary.generatedAt = QDateTime(QDate(2023, 1, 5), QTime(14, 5), Qt::UTC);
    ASSERT_TRUE(summaryCaption(summary));
    EXPECT_TRUE(summaryCaption(summary)->startsWith(u"Сделано gpt · "_s));
    // Now the date is there without the model, the reverse of the first check.
    summary.model.reset();
    EXPECT_FALSE(summaryCaption(summary));
}

TEST(SummaryText, FailureNamesTheReasonOrAGeneralOne)
{
    EXPECT_EQ(summaryFailureText(u"квота"_s), u"Не получилось: квота"_s);
    EXPECT_EQ(summaryFailureText(std::nullopt), u"Не получилось: неизвестная ошибка"_s);
}

TEST(SummaryModel, FollowsTheSummaryState)
{
    SummaryModel model;
    const std::pair<SummaryStatus, SummaryModel::State> cases[] = {
        {SummaryStatus::none, SummaryModel::State::None},
        {SummaryStatus::queued, SummaryModel::State::Queued},
        {SummaryStatus::processing, SummaryModel::State::Processing},
        {SummaryStatus::failed, SummaryModel::State::Failed},
        {SummaryStatus::done, SummaryModel::State::Done},
    };
    // One model goes through all the statuses in turn, so each state must also replace the one
    // before it.
    for (const auto &[status, state] : cases) {
        model.setTranscript(withSummary(status));
        EXPECT_EQ(model.state(), state);
        EXPECT_EQ(model.blocks()->rowCount(), 0) << "a summary without text has no lines";
    }
}

TEST(SummaryModel, LinesParticipantsAndRenamesUpdateInPlace)
{
    SummaryModel model;
    Transcript t = withSummary(SummaryStatus::done);
    // The empty line makes no row, so the task is row 1. The tags are there to show that markup in
    // a summary stays plain text.
    t.summary.textMd = u"## Итоги\n\n- [x] Анна <b>звонит</b>\nВы и Молчун"_s;
    model.setTranscript(t);

    SummaryBlockModel *blocks = model.blocks();
    ASSERT_EQ(blocks->rowCount(), 3);
    const auto data = [&](int row, int role) { return blocks->data(blocks->index(row), role); };
    EXPECT_EQ(data(0, SummaryBlockModel::KindRole).value<SummaryBlockModel::Kind>(), SummaryBlockModel::Kind::Heading);
    EXPECT_EQ(data(0, SummaryBlockModel::TextRole).toString(), u"Итоги"_s);
    EXPECT_TRUE(data(1, SummaryBlockModel::DoneRole).toBool());
    const QString task = data(1, SummaryBlockModel::RichTextRole).toString();
    // Анна is the first speaker besides the user, so her name takes the first of the other
    // colours, here in the light appearance.
    EXPECT_TRUE(task.contains(Palette::others[0].fg.resolve(false).name())) << task.toStdString();
    EXPECT_TRUE(task.contains(u"&lt;b&gt;"_s));

    ParticipantListModel *people = model.participants();
    ASSERT_EQ(people->rowCount(), 3);
    const auto person = [&](int row, int role) { return people->data(people->index(row), role).toString(); };
    EXPECT_EQ(person(0, ParticipantListModel::LabelRole), u"Вы"_s);
    EXPECT_EQ(person(1, ParticipantListModel::MinutesTextRole), u"2 мин"_s);
    EXPECT_EQ(person(2, ParticipantListModel::MinutesTextRole), u"0 мин"_s);

    // The spies start after the first fill, so they count only what the rename causes. A reset
    // would make a view rebuild all its rows.
    QSignalSpy reset(blocks, &QAbstractItemModel::modelReset);
    QSignalSpy changed(blocks, &QAbstractItemModel::dataChanged);
    // The summary still says "Анна", which no speaker is called any more, so the styling of that
    // line changes.
    t.speakers[1].label = u"Борис"_s;
    model.setTranscript(t);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(changed.count(), 1) << "only the line naming the renamed speaker changes";
    EXPECT_EQ(person(1, ParticipantListModel::LabelRole), u"Борис"_s);
}

TEST(SummaryBlockModel, LongSummariesAreCutWhereNobodyReadsAndLongLinesComeInPieces)
{
    using Model = SummaryBlockModel;
    const QString sentence = u"Анна сказала, что всё идёт по плану. "_s; // 37 characters
    QString longLine = u"- "_s;
    // The text is a little over three pieces long. Pieces end at sentence breaks and so are rarely
    // full, which is why four rows are expected.
    while (longLine.size() < 3 * Model::pieceLength)
        longLine += sentence;
    const QString tooLong = u"x"_s.repeated(Model::maxLineLength + 500);
    QString manyLines;
    for (int i = 0; i < Model::maxLines + 7; ++i)
        manyLines += u"строка\n"_s;

    // `rows` counts pieces, while `shown` and `total` count lines of markdown: the long bullet is
    // 4 rows but 1 line. A line of spaces counts as a line and an empty one does not, which gives
    // the first case 3. `cut` is about overlong lines only, so leaving out 7 whole lines does not
    // set it.
    const struct
    {
        QString markdown;
        int rows;
        int shown;
        int total;
        bool cut;
    } cases[] = {
        {u"## Итоги\n\n- [x] готово\n   \n"_s, 3, 3, 3, false},
        {longLine, 4, 1, 1, false},
        {u"# a\n"_s + tooLong + u"\nb"_s, 3 + static_cast<int>(Model::maxLineLength / Model::pieceLength), 3, 3, true},
        {manyLines, Model::maxLines, Model::maxLines, Model::maxLines + 7, false},
    };
    for (const auto &c : cases) {
        const Model::Content content = Model::contentOf(c.markdown);
        EXPECT_EQ(content.rows.size(), c.rows) << c.markdown.left(40).toStdString();
        EXPECT_EQ(content.shownLines, c.shown);
        EXPECT_EQ(content.totalLines, c.total);
        EXPECT_EQ(content.cutLines, c.cut);
    }

    // The pieces of a long bullet: whole sentences, the marker only on the first, every
    // piece a bullet with nothing lost or added between them.
    const Model::Content pieces = Model::contentOf(longLine);
    QString joined;
    for (const Model::Row &row : pieces.rows) {
        EXPECT_EQ(row.kind, Model::Kind::Bullet);
        EXPECT_LE(row.text.size(), Model::pieceLength);
        // The loop goes by reference, so comparing addresses tells which row this is. The last
        // piece has lost its trailing space and ends in a bare full stop.
        EXPECT_TRUE(row.text.endsWith(u". "_s) || &row == &pieces.rows.constLast()) << row.text.right(10).toStdString();
        EXPECT_EQ(row.continued, &row != &pieces.rows.constFirst());
        joined += row.text;
    }
    // sliced(2) takes off the "- " marker, and trimmed() the space after the last sentence.
    EXPECT_EQ(joined, longLine.sliced(2).trimmed());

    // A line cut short ends in "…"; an emoji is never split.
    const QString emoji = u"😀"_s.repeated(Model::maxLineLength);
    // Each emoji takes two UTF-16 units, so this line is twice the limit. A row starting with a
    // low surrogate would mean that a pair was split.
    const Model::Content cut = Model::contentOf(emoji);
    EXPECT_TRUE(cut.rows.constLast().text.endsWith(QChar(0x2026)));
    for (const Model::Row &row : cut.rows)
        EXPECT_FALSE(row.text.front().isLowSurrogate());

    EXPECT_EQ(shownLinesNote(3, 3, false), QString());
    // Thousands are set apart by a no-break space. The noun follows the total, so 5001 takes
    // "строки", and the flag adds the second sentence.
    EXPECT_EQ(shownLinesNote(5000, 100000, false), u"Показано 5\u00a0000 из 100\u00a0000 строк."_s);
    EXPECT_EQ(shownLinesNote(5000, 5001, true),
              u"Показано 5\u00a0000 из 5\u00a0001 строки. Очень длинные строки показаны не целиком."_s);
}

TEST(SummaryBlockModel, StylesOnlyTheLinesAViewAsksFor)
{
    SummaryModel model;
    Transcript t = withSummary(SummaryStatus::done);
    QString md;
    for (int i = 0; i < 20000; ++i)
        md += u"- Анна и **Вы** %1\n"_s.arg(i);
    t.summary.textMd = md;
    model.setTranscript(t);
    SummaryBlockModel *blocks = model.blocks();
    EXPECT_EQ(blocks->rowCount(), SummaryBlockModel::maxLines);
    EXPECT_EQ(blocks->shownNote(), u"Показано 5\u00a0000 из 20\u00a0000 строк."_s);
    // Row 4999 is the last of the 5000 kept, and it has to be styled like any other when asked
    // for.
    const QString rich = blocks->data(blocks->index(4999), SummaryBlockModel::RichTextRole).toString();
    EXPECT_TRUE(rich.contains(u"<b>"_s)) << rich.toStdString();
    EXPECT_TRUE(rich.contains(Palette::others[0].fg.resolve(false).name()));

    // A new appearance recolours every line at once, in one range.
    QSignalSpy changed(blocks, &QAbstractItemModel::dataChanged);
    model.setDark(true);
    ASSERT_EQ(changed.count(), 1);
    // Argument 1 of dataChanged is the bottom-right index, so the single range reaches the last
    // row.
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), SummaryBlockModel::maxLines - 1);
}

} // namespace
