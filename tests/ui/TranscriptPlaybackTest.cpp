// The transcript and the player together, on a private sound server: a time stamp plays from
// its segment, and the row under the play position is the highlighted one.

#include "player/PlayerFixture.h"
#include "support/pulse/PulseSandbox.h"
#include "ui/TranscriptFixture.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace kalvoro::testing;
using namespace Qt::StringLiterals;

namespace {

class TranscriptPlaybackTest : public TranscriptFixture
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
        // The audio output binds to the first server it meets: name this one before anything plays.
        qputenv("PULSE_SERVER", sandbox.server().toUtf8());
    }

    PulseSandbox sandbox{PulseSandbox::callAndMicrophone()};
};

TEST_F(TranscriptPlaybackTest, ATimeStampPlaysFromItsSegment)
{
    open(meeting(), [](Recording &r, LibraryStore &store) {
        r.hasMic = true;
        ASSERT_TRUE(makeTrack(QFileInfo(store.micURL(r)).path() + u"/mic.m4a"_s, tone(440), 50));
    });
    PlayerModel *player = findVisible(window, u"playerArea"_s)->property("player").value<PlayerModel *>();
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitUntil([&] { return player->available(); }));
    EXPECT_FALSE(player->isPlaying());

    // Paused: the stamp of the third segment starts playback from 14 s.
    click(visible(u"timeStamp"_s).at(2));
    EXPECT_TRUE(player->isPlaying());
    EXPECT_GE(player->current(), 14);
    ASSERT_TRUE(waitUntil([&] { return player->current() > 14.3; }));
    EXPECT_LT(player->current(), 20);
    EXPECT_TRUE(rows()[2]->property("active").toBool());
    EXPECT_EQ(visible(u"activeBackground"_s).size(), 1);

    // Playing: another stamp jumps there and keeps playing.
    click(visible(u"timeStamp"_s).at(1));
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(waitUntil([&] { return player->current() > 6.3; }));
    EXPECT_LT(player->current(), 14);
    EXPECT_TRUE(rows()[1]->property("active").toBool());
    EXPECT_FALSE(rows()[2]->property("active").toBool());

    // Paused again: nothing is highlighted, whatever the position.
    player->toggle();
    EXPECT_FALSE(player->isPlaying());
    spin(std::chrono::milliseconds(50));
    EXPECT_TRUE(visible(u"activeBackground"_s).isEmpty());
}

} // namespace
