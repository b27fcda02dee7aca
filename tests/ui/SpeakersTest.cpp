/*
 * Checks the order and colours of a transcript's speakers, and how their chips are split into a
 * shown part and a rest. Ordering and colouring are plain functions of a transcript, which
 * withSpeakers() builds with nothing but speakers in it. The chips go through two SpeakerListModel
 * objects that get the same transcript but different ranges.
 */
#include "ui/theme/Speakers.h"
#include "ui/detail/SpeakerListModel.h"

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace Qt::StringLiterals;

namespace {

Transcript withSpeakers(QList<Speaker> speakers)
{
    Transcript transcript;
    transcript.speakers = std::move(speakers);
    return transcript;
}

QStringList ids(const QList<Speaker> &speakers)
{
    QStringList out;
    for (const Speaker &speaker : speakers)
        out << speaker.id;
    return out;
}

// The last field tells whether the speaker is the user.
const Speaker unattributed{u"speaker_unattributed"_s, u"Неизвестный"_s, false};

} // namespace

TEST(SpeakersTest, TheUserFirstThenOthersThenTheUnattributedSpeaker)
{
    // The user stands third and the unattributed speaker second, so both have to move. B and C
    // keep the order they have in the transcript.
    const Transcript transcript =
        withSpeakers({{u"B"_s, u"Б"_s, false}, unattributed, {u"A"_s, u"Я"_s, true}, {u"C"_s, u"В"_s, false}});
    EXPECT_EQ(ids(orderedSpeakers(transcript)), (QStringList{u"A"_s, u"B"_s, u"C"_s, u"speaker_unattributed"_s}));
    EXPECT_TRUE(orderedSpeakers(withSpeakers({})).isEmpty());
}

TEST(SpeakersTest, ColoursFollowTheSpeakersPlaceAmongTheOthers)
{
    // The user and the unattributed speaker use up none of the shared colours. C is fourth in the
    // list but second among the others, so it gets others[1].
    const Transcript transcript = withSpeakers({{u"A"_s, u"Я"_s, true},
                                                {u"B"_s, {}, false},
                                                unattributed,
                                                {u"C"_s, {}, false},
                                                {u"D"_s, {}, false},
                                                {u"E"_s, {}, false},
                                                {u"F"_s, {}, false}});
    const struct
    {
        QString id;
        SpeakerStyle style;
    } cases[] = {
        {u"A"_s, Palette::me},
        {u"B"_s, Palette::others[0]},
        {u"speaker_unattributed"_s, Palette::unattributed},
        {u"C"_s, Palette::others[1]},
        {u"D"_s, Palette::others[2]},
        {u"E"_s, Palette::others[3]},
        {u"F"_s, Palette::others[0]},      // a fifth other speaker starts the colours again
        {u"nobody"_s, Palette::others[0]}, // not in the transcript
    };
    for (const auto &c : cases)
        EXPECT_EQ(speakerStyle(transcript, c.id), c.style) << c.id.toStdString();
}

TEST(SpeakersTest, TheFirstEntryOfARepeatedIdDecides)
{
    // The user marked as unattributed still reads as the user.
    const Transcript transcript = withSpeakers({{u"speaker_unattributed"_s, u"Я"_s, true}, unattributed});
    EXPECT_EQ(speakerStyle(transcript, u"speaker_unattributed"_s), Palette::me);
}

TEST(SpeakersTest, ChipsShowTheFirstSpeakersAndTheRestOnRequestWithShortLabels)
{
    Transcript many;
    // Far more speakers and far longer names than a row of chips can hold.
    for (int i = 0; i < 300; ++i)
        many.speakers.append({u"s%1"_s.arg(i), u"Имя %1 "_s.arg(i) + u"ш"_s.repeated(10000), false});
    ui::SpeakerListModel shown;
    shown.setRange(0, 12);
    ui::SpeakerListModel rest;
    // An end of -1 means no upper limit: 300 speakers less the first 12 leave 288, starting at
    // s12.
    rest.setRange(12, -1);
    shown.setTranscript(many);
    rest.setTranscript(many);
    EXPECT_EQ(shown.count(), 12);
    EXPECT_EQ(rest.count(), 288);
    EXPECT_EQ(rest.data(rest.index(0), ui::SpeakerListModel::IdRole).toString(), u"s12"_s);
    const QString chip = shown.data(shown.index(0), ui::SpeakerListModel::ChipLabelRole).toString();
    // 100 characters of the name and the "…".
    EXPECT_EQ(chip.size(), 101);
    EXPECT_TRUE(chip.startsWith(u"Имя 0 шшш"_s));
    EXPECT_TRUE(chip.endsWith(QChar(0x2026)));

    EXPECT_EQ(ui::SpeakerListModel::chipLabel(u"Анна"_s), u"Анна"_s);
    // A label also ends at its first line break, and the "…" tells that more followed.
    EXPECT_EQ(ui::SpeakerListModel::chipLabel(u"Анна\nвторая строка"_s), u"Анна…"_s);
    // Never half an emoji: "a", 49 whole ones and "…".
    EXPECT_EQ(ui::SpeakerListModel::chipLabel(u"a"_s + u"😀"_s.repeated(60)).size(), 100);
}
