#include "PulseTestSupport.h"

#include "support/pulse/TonePlayer.h"
#include "support/pulse/TrackAnalysis.h"

#include <QCoro/QCoroTask>

#include <cstdio>
#include <optional>
#include <utility>

using namespace kalvoro;
using namespace kalvoro::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// What a stopped recording left: its record and both raw tracks.
struct StoppedTracks
{
    Recording finished;
    Track mic;
    Track system;
};

// Stops the rig's recording, which ends without an error, and reads both of its tracks;
// absent (a failure recorded) when the stop or a track's read failed.
std::optional<StoppedTracks> stopAndReadTracks(RecorderRig &rig, const Recording &record)
{
    const std::optional<Recording> finished = rig.recorder->stop();
    if (!finished) {
        ADD_FAILURE() << "the recording did not stop";
        return std::nullopt;
    }
    EXPECT_FALSE(rig.recorder->lastError());
    std::optional<Track> mic = readRaw(rig.store.micPath(record));
    std::optional<Track> system = readRaw(rig.store.systemPath(record));
    if (!mic || !system) {
        ADD_FAILURE() << "a track does not read";
        return std::nullopt;
    }
    return StoppedTracks{*finished, std::move(*mic), std::move(*system)};
}

// Mid-call the output changes: headphones plugged in (a new default), the output in use
// disappearing (a headset switching profile) with another one taking over, or a Bluetooth
// headset with its link's long latency becoming the default.
TEST(OutputSwitchTest, SystemTrackFollowsTheDefaultOutputWithoutLosingItsPlace)
{
    struct Case
    {
        const char *name;
        bool removeTheOldOutput;
        std::chrono::milliseconds linkLatency; // zero: a null output
    };
    constexpr std::chrono::milliseconds bluetooth{300};
    for (const Case &current :
         {Case{"another output becomes the default", false, 0ms}, Case{"the output in use goes away", true, 0ms},
          Case{"a Bluetooth-like output becomes the default", false, bluetooth}}) {
        SCOPED_TRACE(current.name);
        const bool tunnelled = current.linkLatency > 0ms;
        QStringList script = PulseSandbox::callAndMicrophone();
        // Headphones rank above the other outputs, as a sound card does above virtual ones, so
        // the server falls back to them when the output in use goes away: PulseAudio ranks by
        // the device class, PipeWire's session manager by the session priority (without it,
        // it may fall back to the microphone's feed).
        if (tunnelled)
            script << u"load-module module-null-sink sink_name=headset rate=48000 channels=2"_s;
        else
            script << u"load-module module-null-sink sink_name=headphones rate=44100 channels=2 "
                      u"sink_properties='device.class=sound priority.session=2000'"_s;
        RecorderRig rig(script);
        ASSERT_NO_FATAL_FAILURE(rig.start());
        if (tunnelled) {
            QString error;
            ASSERT_TRUE(rig.sandbox.addTunnelledOutput(u"headphones"_s, u"headset"_s, current.linkLatency, &error))
                << error.toStdString();
        }
        // The call plays 440 Hz through the speakers, then 660 Hz through the headphones;
        // the user speaks 1 kHz throughout, and answers at 1.5 kHz the moment the headphones
        // start.
        TonePlayer speakers(rig.sandbox.server(), u"call"_s, 440);
        TonePlayer headphones(rig.sandbox.server(), u"headphones"_s, 660);
        TonePlayer voice(rig.sandbox.server(), u"micsink"_s, 1000, 0.2f);
        TonePlayer answer(rig.sandbox.server(), u"micsink"_s, 1500, 0.2f, TonePlayer::tightQueue);
        speakers.start();
        voice.start();

        run(rig.recorder->start(std::nullopt, true));
        ASSERT_TRUE(rig.recorder->isRecording());
        const Recording record = *rig.recorder->state().recording;
        // Both wait in silence from now on, so their streams have settled by the cue.
        const quint64 cue = hostIn(2300ms, HostClock::now());
        headphones.start(cue);
        answer.start(cue);
        spin(2000ms);
        if (current.removeTheOldOutput) {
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
        pauseUntil(hostIn(2500ms, cue));
        const quint64 stopped = HostClock::now();
        const std::optional<StoppedTracks> tracks = stopAndReadTracks(rig, record);
        ASSERT_TRUE(tracks);
        const Track &system = tracks->system;
        const Track &mic = tracks->mic;
        // The microphone's track runs the recording's length, whatever the system stream did.
        EXPECT_NEAR(mic.seconds(), tracks->finished.duration, 0.2);
        const std::optional<double> lastSpeakers = toneEnd(system, 440, 0.25, system.seconds());
        const std::optional<double> firstHeadphones = toneOnset(system, 660, 0.25);
        const std::optional<double> answered = toneOnset(mic, 1500, 0.1);
        ASSERT_TRUE(lastSpeakers && firstHeadphones && answered);
        ASSERT_TRUE(headphones.toneStartedAt() && answer.toneStartedAt());
        const double missing = *firstHeadphones - *lastSpeakers;
        // Where the headphones' first sound sits against the answer, to where it was heard.
        const double misplaced =
            (*firstHeadphones - *answered) - seconds(*answer.toneStartedAt(), *headphones.toneStartedAt());
        std::printf("output switch (%s): speakers until %.3f s, headphones from %.3f s: %.0f ms missing, "
                    "%+.0f ms from where it was heard\n",
                    current.name, *lastSpeakers, *firstHeadphones, missing * 1000, misplaced * 1000);
        EXPECT_GT(missing, -0.05);
        EXPECT_GT(*lastSpeakers, 1.5);
        EXPECT_NEAR(dominantFrequency(system, 0.5, *lastSpeakers - 0.1), 440, 5);
        EXPECT_NEAR(dominantFrequency(system, *firstHeadphones + 0.1, system.seconds() - 0.1), 660, 5);
        // All of the headphones' sound once, nothing lost or repeated: it spans from where it
        // was first heard to the stop. Behind the link, either end sits the link's latency
        // further out (see below). Short holes are not judged: a loaded machine starves the
        // players and the tunnel, and the server fills that with silence.
        const std::optional<double> lastHeadphones = toneEnd(system, 660, 0.25, system.seconds());
        ASSERT_TRUE(lastHeadphones);
        const double link = std::chrono::duration<double>(current.linkLatency).count();
        EXPECT_NEAR(*lastHeadphones - *firstHeadphones, seconds(*headphones.toneStartedAt(), stopped) + link, 0.2);
        // Never the microphone in the system track, whatever the server did with the stream.
        EXPECT_LT(toneAmplitude(system, 1000, 0.5, system.seconds() - 0.1), 0.01);
        // The microphone records throughout: the user's voice up to the answer, then the
        // answer to the end. On PipeWire a busy machine starves the test's players into the
        // virtual microphone (the voice fades while the answer, in the same captured stream,
        // goes on), so there only their presence is judged; the capture test judges the level.
        const double voiceLevel = toneAmplitude(mic, 1000, 0.5, *answered - 0.05);
        const double answerLevel = toneAmplitude(mic, 1500, *answered + 0.1, mic.seconds() - 0.1);
        if (rig.sandbox.kind() == PulseSandbox::Server::pulseAudio) {
            EXPECT_NEAR(voiceLevel, 0.2, 0.02);
            EXPECT_NEAR(answerLevel, 0.2, 0.02);
        } else {
            EXPECT_GT(voiceLevel, 0.02);
            EXPECT_GT(answerLevel, 0.02);
        }
        EXPECT_LT(missing, 1.0);
        if (!tunnelled) {
            // One continuous track on the recording's timeline: as long as the microphone's.
            EXPECT_NEAR(system.seconds(), mic.seconds(), 0.2);
            // A null output's first sound is placed as exactly as the alignment test's; the
            // marker here (a player that has waited in silence since before the switch) is
            // not, on PulseAudio it wanders by 100 ms: only the Bluetooth-like output's
            // placement is judged.
            continue;
        }
        // The link's latency, as a headset reports it. PulseAudio's monitor reports it too (as
        // a negative record latency, which comes in over the stream's first 400 ms), so the
        // system track holds the sound where it was heard: within the alignment test's 50 ms
        // and another 50 ms for the tunnel's reported latency, which wanders 300-370 ms as its
        // far end's buffer fills. What was sent just before the stop is heard up to the link's
        // latency after it, and the track holds that too.
        // pipewire-pulse 0.3.65 reports the latency to the playback stream only (the output's
        // own latency and its monitor's stay near zero), so there the sound sits up to the
        // link's latency early: where it entered the output, not where it was heard; within the
        // alignment test's 50 ms.
        if (rig.sandbox.kind() == PulseSandbox::Server::pulseAudio) {
            EXPECT_NEAR(misplaced, 0, 0.050 + 0.050);
            EXPECT_NEAR(system.seconds() - mic.seconds(), link, 0.2);
        } else {
            EXPECT_LT(misplaced, 0.050);
            // The player there sees the link's latency plus the tunnel stream's own quantum.
            EXPECT_GT(misplaced, -link - 0.050 - 0.050);
            EXPECT_NEAR(system.seconds(), mic.seconds(), 0.2);
        }
    }
}

// A Bluetooth headset becomes the default output mid-call and goes away again: the system
// track follows it there and back. Its link's latency leaves the track running up to that
// much ahead when the low-latency output takes over; what the new output plays then goes
// where it was heard, not after what the headset still held.
TEST(OutputSwitchTest, SystemTrackComesBackFromABluetoothLikeOutputInPlace)
{
    constexpr std::chrono::milliseconds link{300};
    QStringList script = PulseSandbox::callAndMicrophone();
    script << u"load-module module-null-sink sink_name=headset rate=48000 channels=2"_s;
    RecorderRig rig(script);
    ASSERT_NO_FATAL_FAILURE(rig.start());
    QString error;
    ASSERT_TRUE(rig.sandbox.addTunnelledOutput(u"headphones"_s, u"headset"_s, link, &error)) << error.toStdString();
    // The call plays 440 Hz on the speakers; the user speaks 1 kHz. Back on the speakers, the
    // far side says something at 880 Hz the moment the user answers at 1.5 kHz. (PulseAudio
    // moves the call's streams along with the default output, PipeWire leaves them: either
    // way the speakers carry 440 Hz once they are the default again.)
    TonePlayer speakers(rig.sandbox.server(), u"call"_s, 440);
    TonePlayer headphones(rig.sandbox.server(), u"headphones"_s, 660);
    TonePlayer voice(rig.sandbox.server(), u"micsink"_s, 1000, 0.2f);
    TonePlayer remark(rig.sandbox.server(), u"call"_s, 880, 0.5f, TonePlayer::tightQueue);
    TonePlayer answer(rig.sandbox.server(), u"micsink"_s, 1500, 0.2f, TonePlayer::tightQueue);
    speakers.start();
    headphones.start();
    voice.start();

    run(rig.recorder->start(std::nullopt, true));
    ASSERT_TRUE(rig.recorder->isRecording());
    const Recording record = *rig.recorder->state().recording;
    const quint64 started = HostClock::now();
    remark.start(hostIn(6000ms, started));
    answer.start(hostIn(6000ms, started));
    pauseUntil(hostIn(2000ms, started));
    ASSERT_TRUE(rig.sandbox.pactl({u"set-default-sink"_s, u"headphones"_s}));
    pauseUntil(hostIn(4500ms, started));
    ASSERT_TRUE(rig.sandbox.pactl({u"set-default-sink"_s, u"call"_s}));
    pauseUntil(hostIn(8000ms, started));
    const std::optional<StoppedTracks> tracks = stopAndReadTracks(rig, record);
    ASSERT_TRUE(tracks);
    const Track &system = tracks->system;
    const Track &mic = tracks->mic;
    const std::optional<double> firstHeadphones = toneOnset(system, 660, 0.25);
    const std::optional<double> remarked = toneOnset(system, 880, 0.25);
    const std::optional<double> answered = toneOnset(mic, 1500, 0.1);
    ASSERT_TRUE(firstHeadphones && remarked && answered);
    ASSERT_TRUE(remark.toneStartedAt() && answer.toneStartedAt());
    const double misplaced = (*remarked - *answered) - seconds(*answer.toneStartedAt(), *remark.toneStartedAt());
    std::printf("back from the headset: headset from %.3f s, remark %+.0f ms from where it was heard; "
                "tracks %.3f s (mic) and %.3f s (system) of %.3f s\n",
                *firstHeadphones, misplaced * 1000, mic.seconds(), system.seconds(), tracks->finished.duration);
    EXPECT_NEAR(*firstHeadphones, 2.0 + 0.5, 0.5);
    EXPECT_NEAR(toneAmplitude(system, 440, 0.5, 1.9), 0.5, 0.05);
    // Back on the speakers well before the remark.
    EXPECT_NEAR(dominantFrequency(system, 5.0, 5.9), 440, 5);
    // On a low-latency output again the tracks are as aligned as at the start (the alignment
    // test's 50 ms) and as long as each other; the microphone's runs the recording's length.
    EXPECT_NEAR(misplaced, 0, 0.050);
    EXPECT_NEAR(system.seconds(), mic.seconds(), 0.2);
    EXPECT_NEAR(mic.seconds(), tracks->finished.duration, 0.2);
    EXPECT_NEAR(toneAmplitude(mic, 1000, 0.5, mic.seconds() - 0.1), 0.2, 0.02);
}

} // namespace
