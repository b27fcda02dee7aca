#include "ui/detail/SummaryModel.h"
#include "ui/detail/SummaryText.h"
#include "ui/theme/Palette.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace kalvoro::ui;
using namespace Qt::StringLiterals;

namespace {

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
    t.summary.textMd = u"## Итоги\n\n- [x] Анна <b>звонит</b>\nВы и Молчун"_s;
    model.setTranscript(t);

    SummaryBlockModel *blocks = model.blocks();
    ASSERT_EQ(blocks->rowCount(), 3);
    const auto data = [&](int row, int role) { return blocks->data(blocks->index(row), role); };
    EXPECT_EQ(data(0, SummaryBlockModel::KindRole).value<SummaryBlockModel::Kind>(), SummaryBlockModel::Kind::Heading);
    EXPECT_EQ(data(0, SummaryBlockModel::TextRole).toString(), u"Итоги"_s);
    EXPECT_TRUE(data(1, SummaryBlockModel::DoneRole).toBool());
    const QString task = data(1, SummaryBlockModel::RichTextRole).toString();
    EXPECT_TRUE(task.contains(Palette::others[0].fg.resolve(false).name())) << task.toStdString();
    EXPECT_TRUE(task.contains(u"&lt;b&gt;"_s));

    ParticipantListModel *people = model.participants();
    ASSERT_EQ(people->rowCount(), 3);
    const auto person = [&](int row, int role) { return people->data(people->index(row), role).toString(); };
    EXPECT_EQ(person(0, ParticipantListModel::LabelRole), u"Вы"_s);
    EXPECT_EQ(person(1, ParticipantListModel::MinutesTextRole), u"2 мин"_s);
    EXPECT_EQ(person(2, ParticipantListModel::MinutesTextRole), u"0 мин"_s);

    QSignalSpy reset(blocks, &QAbstractItemModel::modelReset);
    QSignalSpy changed(blocks, &QAbstractItemModel::dataChanged);
    t.speakers[1].label = u"Борис"_s;
    model.setTranscript(t);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(changed.count(), 1) << "only the line naming the renamed speaker changes";
    EXPECT_EQ(person(1, ParticipantListModel::LabelRole), u"Борис"_s);
}

} // namespace
