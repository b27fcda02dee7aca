#include "PulseTestSupport.h"

#include "support/pulse/TonePlayer.h"
#include "support/pulse/TrackAnalysis.h"

#include <QCoro/QCoroTask>

#include <cstdio>

using namespace kalvoro;
using namespace kalvoro::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Mid-call the output changes: headphones plugged in (a new default), or the output in use
// disappearing (a headset switching profile) with another one taking over.
TEST(OutputSwitchTest, SystemTrackFollowsTheDefaultOutputWithoutLosingItsPlace)
{
    for (const bool removeTheOldOutput : {false, true}) {
        SCOPED_TRACE(removeTheOldOutput ? "the output in use goes away" : "another output becomes the default");
        QStringList script = PulseSandbox::callAndMicrophone();
        // Headphones rank above the other outputs, as a sound card does above virtual ones, so
        // the server falls back to them when the output in use goes away: PulseAudio ranks by
        // the device class, PipeWire's session manager by the session priority (without it,
        // it may fall back to the microphone's feed).
        script << u"load-module module-null-sink sink_name=headphones rate=44100 channels=2 "
                  u"sink_properties='device.class=sound priority.session=2000'"_s;
        RecorderRig rig(script);
        ASSERT_NO_FATAL_FAILURE(rig.start());
        // The call plays 440 Hz through the speakers, then 660 Hz through the headphones;
        // the user speaks 1 kHz throughout.
        TonePlayer speakers(rig.sandbox.server(), u"call"_s, 440);
        TonePlayer headphones(rig.sandbox.server(), u"headphones"_s, 660);
        TonePlayer voice(rig.sandbox.server(), u"micsink"_s, 1000, 0.2f);
        speakers.start();
        voice.start();

        run(rig.recorder->start(std::nullopt, true));
        ASSERT_TRUE(rig.recorder->isRecording());
        const Recording record = *rig.recorder->state().recording;
        spin(2000ms);
        if (removeTheOldOutput) {
            QByteArray modules;
            ASSERT_TRUE(rig.sandbox.pactl({u"list"_s, u"short"_s, u"modules"_s}, &modules));
            const QString callModule =
                QString::fromUtf8(modules).split(u'\n').filter(u"sink_name=call "_s).value(0).section(u'\t', 0, 0);
            ASSERT_FALSE(callModule.isEmpty());
            speakers.stop();
            ASSERT_TRUE(rig.sandbox.pactl({u"unload-module"_s, callModule}));
        } else {
            ASSERT_TRUE(rig.sandbox.pactl({u"set-default-sink"_s, u"headphones"_s}));
            speakers.stop();
        }
        headphones.start();
        spin(2500ms);
        ASSERT_TRUE(rig.recorder->stop());
        EXPECT_FALSE(rig.recorder->lastError());

        const std::optional<Track> system = readRaw(rig.store.systemURL(record));
        const std::optional<Track> mic = readRaw(rig.store.micURL(record));
        ASSERT_TRUE(system && mic);
        const std::optional<double> lastSpeakers = toneEnd(*system, 440, 0.25, system->seconds());
        const std::optional<double> firstHeadphones = toneOnset(*system, 660, 0.25);
        ASSERT_TRUE(lastSpeakers && firstHeadphones);
        const double missing = *firstHeadphones - *lastSpeakers;
        std::printf("output switch (%s): speakers until %.3f s, headphones from %.3f s: %.0f ms missing\n",
                    removeTheOldOutput ? "old output removed" : "new default", *lastSpeakers, *firstHeadphones,
                    missing * 1000);
        EXPECT_LT(missing, 1.0);
        EXPECT_GT(missing, -0.05);
        EXPECT_GT(*lastSpeakers, 1.5);
        EXPECT_NEAR(dominantFrequency(*system, 0.5, *lastSpeakers - 0.1), 440, 5);
        EXPECT_NEAR(dominantFrequency(*system, *firstHeadphones + 0.1, system->seconds() - 0.1), 660, 5);
        // Never the microphone in the system track, whatever the server did with the stream.
        EXPECT_LT(toneAmplitude(*system, 1000, 0.5, system->seconds() - 0.1), 0.01);
        // One continuous track on the recording's timeline: as long as the microphone's.
        EXPECT_NEAR(system->seconds(), mic->seconds(), 0.2);
        EXPECT_NEAR(toneAmplitude(*mic, 1000, 0.5, mic->seconds() - 0.1), 0.2, 0.02);
    }
}

} // namespace
