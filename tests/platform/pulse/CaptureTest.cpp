/*
 * Records a sandboxed sound server through the microphone and system captures and judges them by
 * the raw file left on disk. A test starts the sandbox, plays sine tones of known frequency and
 * amplitude into it, runs a capture made by a PulseBackend, then stops it and looks for those
 * tones in the track. The remaining tests check how a failed start, an error code and a refused
 * connection are reported. The fixture's single track path serves every writer in a test, so a
 * recording is read back before the next capture reuses the path.
 */
#include "PulseTestSupport.h"

#include "platform/pulse/MicCapture.h"
#include "platform/pulse/SystemTapCapture.h"
#include "support/pulse/TonePlayer.h"
#include "support/pulse/TrackAnalysis.h"
#include "tracks/CaptureError.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace kalvoro;
using namespace kalvoro::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

class CaptureTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Members initialise in declaration order, so `dir` has to stay above `track`, whose path is
    // derived from it.
    QString track = dir.filePath(QStringLiteral("track.caf"));

    // The reference time is the moment of this call, so call it just before start(). The alignment
    // test builds its own writers because the player has to share their reference.
    std::unique_ptr<TrackWriter> writer() { return std::make_unique<TrackWriter>(track, HostClock::now()); }
};

TEST_F(CaptureTest, MicrophoneRecordsTheDefaultInputUntilStopped)
{
    PulseSandbox sandbox(PulseSandbox::callAndMicrophone());
    QString error;
    ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
    TonePlayer voice(sandbox.server(), u"micsink"_s, 1000);
    voice.start();

    PulseBackend backend(sandbox.server());
    std::unique_ptr<Capture> mic = backend.makeMicCapture(writer());
    // Taken before start(), so both the 1.5 s window and `recorded` include the time the stream
    // needs to open; the 0.2 s tolerance on the length has to cover that too.
    const quint64 started = HostClock::now();
    run(mic->start());
    float loudest = 0;
    while (HostClock::now() < hostIn(1500ms, started)) {
        spin(50ms);
        // The level is a momentary reading and may be taken before any sound has arrived, so the
        // highest of the 50 ms samples is kept.
        loudest = std::max(loudest, mic->writer().level());
    }
    mic->stop();
    const double recorded = seconds(started, HostClock::now());
    // A stopped capture reads exactly zero rather than holding its last level.
    EXPECT_EQ(mic->writer().level(), 0.0f);
    // The level is an RMS value: a sine of amplitude 0.5 gives 0.5 / 1.414 = 0.354, so readings
    // from about 0.304 to 0.404 pass.
    EXPECT_NEAR(loudest, 0.5 / std::sqrt(2), 0.05);

    const std::optional<Track> recording = readRaw(track);
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->rate, 48000);
    // Everything handed over before stop is in the file: at most a fragment is missing.
    EXPECT_NEAR(recording->seconds(), recorded, 0.2);
    EXPECT_NEAR(dominantFrequency(*recording, 0.5, 1.0), 1000, 5);

    EXPECT_EQ(ourRecordStreams(sandbox), 0);
    mic->stop(); // a second stop changes nothing
    EXPECT_EQ(ourRecordStreams(sandbox), 0);
    // The file is read again because a second stop that appended to it or rewrote it would show
    // only in the sample count.
    const std::optional<Track> afterSecondStop = readRaw(track);
    ASSERT_TRUE(afterSecondStop);
    EXPECT_EQ(afterSecondStop->samples.size(), recording->samples.size());
}

TEST_F(CaptureTest, SystemCaptureRecordsTheDefaultOutputsMixWithoutMutingIt)
{
    PulseSandbox sandbox(PulseSandbox::callAndMicrophone());
    QString error;
    ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
    // Two clients play into one output at different frequencies, so each can be measured in the
    // mix by itself. Their amplitudes add up to 0.5, well below full scale, so clipping cannot
    // distort the figures.
    TonePlayer remote(sandbox.server(), u"call"_s, 440, 0.3f);
    TonePlayer notification(sandbox.server(), u"call"_s, 1300, 0.2f);
    remote.start();
    notification.start();

    PulseBackend backend(sandbox.server());
    std::unique_ptr<Capture> system = backend.makeSystemCapture(writer());
    run(system->start());
    // Another client still hears the output: nothing is muted or taken away.
    QByteArray sinkInputs;
    // The list has to be taken while the capture runs; after stop() it would say nothing about
    // what capturing does to the other clients.
    ASSERT_TRUE(sandbox.pactl({u"list"_s, u"sink-inputs"_s}, &sinkInputs));
    EXPECT_FALSE(sinkInputs.contains("Mute: yes"));
    spin(1200ms);
    system->stop();
    system->stop();

    const std::optional<Track> recording = readRaw(track);
    ASSERT_TRUE(recording);
    // The window from 0.4 to 1.0 s leaves out the start of the stream and ends before the 1.2 s
    // recording does.
    EXPECT_NEAR(toneAmplitude(*recording, 440, 0.4, 1.0), 0.3, 0.03);
    EXPECT_NEAR(toneAmplitude(*recording, 1300, 0.4, 1.0), 0.2, 0.03);
    EXPECT_EQ(ourRecordStreams(sandbox), 0);
}

TEST_F(CaptureTest, StartFailuresCarryTheirStepAndReleaseEverything)
{
    enum Kind { mic, system };
    const struct
    {
        const char *name;
        QStringList script; // empty with `noServer`
        bool noServer;
        Kind kind;
        // Compared in full, so a changed wording or translation of the message fails here.
        const char16_t *message;
    } cases[] = {
        {"no sound server", {}, true, mic, u"Connection refused"},
        {"no sound server", {}, true, system, u"connect sound server failed (error 6)"},
        {"nothing attached", {}, false, mic, u"Микрофон не найден"},
        {"nothing attached", {}, false, system, u"no output device"},
        // Without an input the server's default source is an output's monitor: no microphone.
        {"only an output", {u"load-module module-null-sink sink_name=speakers"_s}, false, mic, u"Микрофон не найден"},
        {"only a microphone",
         {u"load-module module-sine-source source_name=microphone frequency=700"_s},
         false,
         system,
         u"no output device"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PulseSandbox sandbox(c.script);
        // With `noServer` the sandbox is built but not started, so the backend gets an address
        // with no server behind it.
        if (!c.noServer) {
            QString error;
            ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
        }
        PulseBackend backend(sandbox.server());
        std::unique_ptr<Capture> capture =
            c.kind == mic ? backend.makeMicCapture(writer()) : backend.makeSystemCapture(writer());
        // The failure comes out of run() as an exception. ADD_FAILURE is reached only when start()
        // returns normally, and an exception of another type escapes this handler and fails the
        // test.
        try {
            run(capture->start());
            ADD_FAILURE() << "started";
        } catch (const CaptureError &failure) {
            EXPECT_EQ(failure.kind(), CaptureError::Kind::failed);
            EXPECT_EQ(failure.message(), QString::fromUtf16(c.message));
        }
        if (!c.noServer) {
            // The count is asked of the sandbox's server, so it makes sense only when one is
            // running.
            EXPECT_EQ(ourRecordStreams(sandbox), 0);
        }
        // Stopping a capture that failed to start has to be harmless, and so does repeating it.
        capture->stop();
        capture->stop();
    }
}

TEST(SystemTapCheck, MessagesNameTheStepAndTheServersCode)
{
    // The text is the step's name followed by the numeric code, the same form as "connect sound
    // server failed (error 6)" in the table above.
    EXPECT_EQ(SystemTapCapture::check(PA_ERR_INVALID, "create process tap"), u"create process tap failed (error 3)");
    EXPECT_EQ(SystemTapCapture::check(PA_ERR_NOENTITY, "output device UID"), u"output device UID failed (error 5)");
}

TEST(PulseAccess, RefusedOnlyWhenTheServerDeniesAccess)
{
    if (!PulseSandbox::canRunForeignOwner())
        GTEST_SKIP() << "needs root and setpriv to run the server as another user";
    PulseSandbox sandbox({u"load-module module-null-sink sink_name=call"_s}, {.foreignOwner = true});
    QString error;
    ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();

    // The server belongs to someone else and the cookie we present is not its own.
    qputenv("PULSE_COOKIE", QFile::encodeName(sandbox.foreignCookie()));
    PulseBackend denied(sandbox.server());
    // The cookie path is process-wide environment, so it is set before the backend is made and
    // removed once the answer is in. EXPECT lets the test go on after a mismatch; ASSERT would
    // return before the variable is removed.
    EXPECT_FALSE(QCoro::waitFor(denied.requestAccess()));
    qunsetenv("PULSE_COOKIE");

    qputenv("PULSE_COOKIE", QFile::encodeName(sandbox.directory() + u"/server.cookie"_s));
    PulseBackend allowed(sandbox.server());
    EXPECT_TRUE(QCoro::waitFor(allowed.requestAccess()));
    qunsetenv("PULSE_COOKIE");

    // A server that is not there is no refusal: the microphone's start reports it.
    PulseBackend nowhere(u"unix:/nonexistent/native"_s);
    EXPECT_TRUE(QCoro::waitFor(nowhere.requestAccess()));
}

// The host time of each buffer comes from the stream's timing (device, server and monitor
// delays included), so a sound lands in the track where the reference says it was heard.
TEST_F(CaptureTest, EachTrackPlacesASoundAtTheHostTimeItWasHeard)
{
    PulseSandbox sandbox(PulseSandbox::callAndMicrophone());
    QString error;
    ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
    PulseBackend backend(sandbox.server());
    for (const bool system : {false, true}) {
        SCOPED_TRACE(system ? "system" : "microphone");
        TonePlayer player(sandbox.server(), system ? u"call"_s : u"micsink"_s, 1000, 0.5f, TonePlayer::tightQueue);
        // One instant serves as the track's zero and as the base of the player's schedule, so a
        // position in the file and a host time can be compared directly. The tone is due 1 s after
        // it, which gives the capture time to start first.
        const quint64 reference = HostClock::now();
        player.start(hostIn(1000ms, reference));
        std::unique_ptr<Capture> capture =
            system ? backend.makeSystemCapture(std::make_unique<TrackWriter>(track, reference))
                   : backend.makeMicCapture(std::make_unique<TrackWriter>(track, reference));
        run(capture->start());
        spin(2000ms);
        capture->stop();
        player.stop();
        const std::optional<Track> recording = readRaw(track);
        ASSERT_TRUE(recording);
        // The threshold is half the tone's amplitude of 0.5.
        const std::optional<double> onset = toneOnset(*recording, 1000, 0.25);
        ASSERT_TRUE(onset && player.toneStartedAt());
        // Measured from when the player says the tone began, not from the scheduled second, so a
        // late player does not count against the capture. If it began 1.012 s after the reference,
        // onsets from 0.987 to 1.037 s pass.
        const double expected = seconds(reference, *player.toneStartedAt());
        std::printf("%s: tone heard %.4f s after the reference, in the track at %.4f s (%+.1f ms)\n",
                    system ? "system" : "microphone", expected, *onset, (*onset - expected) * 1000);
        // The onset detector reports a few milliseconds late by construction.
        EXPECT_NEAR(*onset, expected, 0.025);
    }
}

} // namespace
