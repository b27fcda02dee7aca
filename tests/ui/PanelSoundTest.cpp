/*
 * Runs the tray panel and the settings window against a sandboxed PulseAudio server, so recording,
 * meters and device names come from virtual devices set up by each test. open() starts the server
 * with a script of commands and then builds the scene on top of it. The tests click and type in
 * the windows, wait for the model and the interface to catch up, and change the server's devices
 * with pactl. Most checks wait, because the recorder and the server answer in their own time.
 */
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseSourceName.h"
#include "support/pulse/TonePlayer.h"
#include "ui/SoundSceneFixture.h"
#include "ui/panel/PanelState.h"
#include "ui/panel/TrayPanel.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace kalvoro::testing;
using namespace kalvoro::ui;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The panel and the settings' microphone row against a private sound server.
class PanelSoundTest : public SoundSceneFixture
{
protected:
    void open(const QStringList &script)
    {
        // The order matters: the server must be running before the connection asks for its
        // address, and the scene takes the finished microphone. A fatal assertion only leaves the
        // function it is in, so each helper is wrapped to stop its caller as well.
        ASSERT_NO_FATAL_FAILURE(startSound(script));
        connection = std::make_unique<PulseConnection>(sandbox->server());
        microphone = std::make_unique<PulseSourceName>(*connection);
        ASSERT_NO_FATAL_FAILURE(openScene({.tray = false, .microphone = microphone.get()}));
    }

    void showPanel()
    {
        scene->showPanel();
        // The window is fetched again on each showing, so the tests look into the one now on
        // screen.
        window = scene->panel()->window();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // Gone after the scene that names the microphone with them.
    std::unique_ptr<PulseConnection> connection;
    // Built on the connection and declared after it, so it is destroyed first.
    std::unique_ptr<PulseSourceName> microphone;
};

TEST_F(PanelSoundTest, RecordsFromThePanelAndNeverListsTheRecordingInProgress)
{
    ASSERT_NO_FATAL_FAILURE(open(PulseSandbox::callAndMicrophone()));
    LibraryStore store(harness->libraryRoot());
    // The starts are 3, 2 and 1 hours ago for i = 0, 1 and 2. The third meeting is therefore the
    // newest and heads the list.
    for (int i = 0; i < 3; ++i)
        store.save(store.create(u"Встреча %1"_s.arg(i + 1), QDateTime::currentDateTimeUtc().addSecs(-3600 * (3 - i))));
    model->reloadLocal();
    ASSERT_NO_FATAL_FAILURE(showPanel());
    const QStringList before = texts(window, u"recentRow"_s);
    ASSERT_EQ(before, (QStringList{u"Встреча 3"_s, u"Встреча 2"_s, u"Встреча 1"_s}));

    ASSERT_TRUE(click(u"recordButton"_s));
    ASSERT_TRUE(waitUntil([&] { return model->isRecording(); }));
    // The model reports the recording before the panel need have switched, so the stop button is
    // awaited separately.
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"stopButton"_s) != nullptr; }));
    EXPECT_EQ(texts(window, u"recordingTitle"_s), QStringList{u"Идёт запись"_s});
    EXPECT_TRUE(findVisible(window, u"micMeter"_s));
    EXPECT_TRUE(findVisible(window, u"systemMeter"_s));
    EXPECT_FALSE(findVisible(window, u"recorderWarning"_s));
    // The newest entry of the library is the one being recorded: not listed.
    EXPECT_EQ(model->recordings().first().id, model->recorder().state().recording->id);
    EXPECT_EQ(texts(window, u"recentRow"_s), before);

    // The meters are polled only while the panel is shown.
    auto *state = window->findChild<PanelState *>();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->isPolling());
    scene->panel()->hide();
    // Hiding is awaited and not checked at once. The same state object is looked at after the
    // panel returns, so it has to survive being hidden.
    EXPECT_TRUE(waitUntil([&] { return !state->isPolling(); }));
    ASSERT_NO_FATAL_FAILURE(showPanel());
    EXPECT_TRUE(waitUntil([&] { return state->isPolling(); }));

    ASSERT_TRUE(click(u"meetingTitle"_s));
    typeText(window, u"Дейлик"_s);
    // The typed title is held by the model while the recording runs, and shows up as the row's
    // title once it has stopped.
    EXPECT_EQ(model->pendingTitle(), u"Дейлик"_s);
    // Waits for a full second of recording to be shown before going on to the stop.
    ASSERT_TRUE(waitUntil([&] { return texts(window, u"panelElapsed"_s) == QStringList{u"00:01"_s}; }));

    // A picture of the recording panel in both appearances, when asked for.
    if (const QString folder = qEnvironmentVariable("KALVORO_SCREENSHOTS"); !folder.isEmpty()) {
        // The player lives to the end of this block, so the tone sounds through both pictures.
        TonePlayer voice(sandbox->server(), u"micsink"_s, 440.0);
        voice.start();
        for (const QString &look : {u"light"_s, u"dark"_s}) {
            appearance->setSetting(look);
            // Gives the window time to be redrawn in the new appearance before it is grabbed.
            spin(600ms);
            window->grabWindow().save(folder + u"/panel-recording-"_s + look + u".png"_s);
        }
    }

    ASSERT_TRUE(click(u"stopButton"_s));
    ASSERT_TRUE(waitUntil([&] { return !model->isRecording(); }));
    // The panel is still open here, so polling depends on a recording under way as well as on the
    // panel being shown.
    EXPECT_FALSE(state->isPolling());
    EXPECT_TRUE(waitUntil([&] {
        // The finished recording is now listed, and the oldest meeting drops out: the list keeps
        // three rows.
        return texts(window, u"recentRow"_s) == QStringList{u"Дейлик"_s, u"Встреча 3"_s, u"Встреча 2"_s};
    })) << texts(window, u"recentRow"_s).join(u'|').toStdString();
    EXPECT_TRUE(findVisible(window, u"recordButton"_s));
}

TEST_F(PanelSoundTest, TheRecordersWarningIsShownAndCleared)
{
    // A microphone and no output at all: system audio cannot be recorded.
    ASSERT_NO_FATAL_FAILURE(
        open({u"load-module module-null-source source_name=microphone"_s, u"set-default-source microphone"_s}));
    ASSERT_NO_FATAL_FAILURE(showPanel());
    ASSERT_TRUE(click(u"recordButton"_s));
    ASSERT_TRUE(waitUntil([&] { return model->isRecording(); }));
    // A missing output does not stop the recording. It goes on with the microphone, and the panel
    // warns about the missing track.
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"recorderWarning"_s) != nullptr; }));
    const QString warning = texts(window, u"recorderWarning"_s).value(0);
    EXPECT_TRUE(warning.startsWith(u"Звук системы не пишется"_s)) << warning.toStdString();
    // Between the meters and the title field, once laid out.
    spin(300ms);
    // Tops are compared in scene coordinates, because the items may sit in different parents. A
    // larger y is lower in the window.
    const auto top = [&](const QString &name) { return findVisible(window, name)->mapToScene({0, 0}).y(); };
    EXPECT_GT(top(u"recorderWarning"_s), top(u"systemMeter"_s));
    EXPECT_LT(top(u"recorderWarning"_s), top(u"meetingTitle"_s));
    ASSERT_TRUE(click(u"stopButton"_s));
    ASSERT_TRUE(waitUntil([&] { return !model->isRecording(); }));

    // An output appears: the next recording has both tracks and no warning.
    ASSERT_TRUE(sandbox->pactl({u"load-module"_s, u"module-null-sink"_s, u"sink_name=call"_s}));
    ASSERT_TRUE(sandbox->pactl({u"set-default-sink"_s, u"call"_s}));
    ASSERT_TRUE(click(u"recordButton"_s));
    ASSERT_TRUE(waitUntil([&] { return model->isRecording(); }));
    // Only once the recording view is up does the absence of a warning mean anything, so this wait
    // comes before the two checks below.
    EXPECT_TRUE(waitUntil([&] { return findVisible(window, u"stopButton"_s) != nullptr; }));
    EXPECT_FALSE(model->recorder().lastError().has_value());
    EXPECT_FALSE(findVisible(window, u"recorderWarning"_s));
}

TEST_F(PanelSoundTest, TheMicrophoneRowFollowsTheDefaultSource)
{
    // The headset is a source remapped from the monitor of micsink, so it counts as a source of
    // its own and not as a monitor. Its description differs from its source_name in case, and the
    // row is expected to show the description.
    ASSERT_NO_FATAL_FAILURE(open({
        u"load-module module-null-sink sink_name=call rate=48000 channels=2"_s,
        u"load-module module-null-sink sink_name=micsink rate=44100 channels=1 channel_map=mono"_s,
        u"load-module module-remap-source source_name=headset master=micsink.monitor channels=1 channel_map=mono master_channel_map=mono source_properties=device.description=Headset"_s,
        u"set-default-sink call"_s,
        u"set-default-source headset"_s,
    }));
    scene->showSettings();
    QQuickWindow *settings = scene->settingsWindow();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    // Reads the text anew at each poll. With no such item it gives an empty string, so the wait
    // goes on.
    const auto shown = [&] { return texts(settings, u"microphoneName"_s).value(0); };
    EXPECT_TRUE(waitUntil([&] { return shown() == u"Headset"_s; })) << shown().toStdString();

    // Gone: the server falls back to an output's monitor, which is no microphone.
    ASSERT_TRUE(sandbox->pactl({u"unload-module"_s, u"module-remap-source"_s}));
    // The connection stays open throughout, so the row has to change by following the server,
    // without the settings being reopened.
    EXPECT_TRUE(waitUntil([&] { return shown() == u"Не найден"_s; })) << shown().toStdString();
}

} // namespace
