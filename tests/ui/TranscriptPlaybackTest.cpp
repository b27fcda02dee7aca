// The transcript and the player together, on a private sound server: a time stamp plays from
// its segment, and the row under the play position is the highlighted one.

#include "player/PlayerFixture.h"
#include "support/pulse/PulseSandbox.h"
#include "ui/TranscriptFixture.h"

#include "app/AppSettings.h"

#include <QAccessible>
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
        ASSERT_TRUE(makeTrack(QFileInfo(store.micPath(r)).path() + u"/mic.m4a"_s, tone(440), 50));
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

TEST_F(TranscriptPlaybackTest, KeysSeekAndChangeTheRateButNotWhileTyping)
{
    // The speed chosen before, in another pane or another run, is where this one starts.
    AppSettings(harness.settings).setPlaybackRate(1.5);
    open(meeting(), [](Recording &r, LibraryStore &store) {
        r.hasMic = true;
        ASSERT_TRUE(makeTrack(QFileInfo(store.micPath(r)).path() + u"/mic.m4a"_s, tone(440), 50));
    });
    PlayerModel *player = findVisible(window, u"playerArea"_s)->property("player").value<PlayerModel *>();
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitUntil([&] { return player->available(); }));
    EXPECT_EQ(player->rate(), 1.5);
    QQuickItem *rate = findVisible(window, u"rateButton"_s);
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->property("text").toString(), u"1.5×"_s);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(rate);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->text(QAccessible::Name), u"Скорость воспроизведения"_s);

    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // Seeks, paused, and never past either end.
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double to;
    } seeks[] = {
        {Qt::Key_Left, {}, 0},
        {Qt::Key_Right, {}, 5},
        {Qt::Key_Right, Qt::ShiftModifier, 20},
        {Qt::Key_Left, {}, 15},
        {Qt::Key_Left, Qt::ShiftModifier, 0},
        {Qt::Key_Right, Qt::ShiftModifier, 15},
        {Qt::Key_Right, Qt::ShiftModifier, 30},
        {Qt::Key_Right, Qt::ShiftModifier, 45},
        {Qt::Key_Right, Qt::ShiftModifier, player->duration()},
        {Qt::Key_Right, {}, player->duration()},
    };
    for (const auto &c : seeks) {
        SCOPED_TRACE(::testing::Message()
                     << QKeySequence(c.key | c.modifiers).toString().toStdString() << " to " << c.to);
        QTest::keyClick(window, c.key, c.modifiers);
        EXPECT_DOUBLE_EQ(player->current(), c.to);
        EXPECT_FALSE(player->isPlaying());
    }

    // "]" and "[" step the speed, which is remembered at once.
    QTest::keyClick(window, Qt::Key_BracketRight);
    EXPECT_EQ(player->rate(), 2);
    QTest::keyClick(window, Qt::Key_BracketRight);
    EXPECT_EQ(player->rate(), 2);
    QTest::keyClick(window, Qt::Key_BracketLeft);
    EXPECT_EQ(player->rate(), 1.5);
    EXPECT_EQ(AppSettings(harness.settings).playbackRate(), 1.5);
    // A click on the button takes the next speed, after the fastest the slowest.
    click(rate);
    EXPECT_EQ(player->rate(), 2);
    click(rate);
    EXPECT_EQ(player->rate(), 0.75);
    EXPECT_EQ(rate->property("text").toString(), u"0.75×"_s);
    EXPECT_EQ(AppSettings(harness.settings).playbackRate(), 0.75);
    // A right click offers every speed.
    QTest::mouseClick(window, Qt::RightButton, {}, centre(rate));
    QQuickItem *choice = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (choice = findVisible(window, u"rate1.25"_s)) != nullptr; }));
    EXPECT_EQ(choice->property("text").toString(), u"1.25×"_s);
    ASSERT_TRUE(waitUntil([&] { return choice->isVisible() && choice->opacity() == 1; }));
    click(choice);
    EXPECT_EQ(player->rate(), 1.25);
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"rate1.25"_s) == nullptr; }));

    // While the title is edited the keys are the text field's.
    player->setPosition(10);
    click(findVisible(window, u"renameButton"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"titleEditor"_s) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"titleEditor"_s)->hasActiveFocus(); }));
    for (const Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_BracketRight})
        QTest::keyClick(window, key);
    QTest::keyClick(window, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(player->current(), 10);
    EXPECT_EQ(player->rate(), 1.25);
}

} // namespace
