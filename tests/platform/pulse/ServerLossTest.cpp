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

// The sound server crashes mid-recording and is started again.
TEST(ServerLossTest, ARecordingOutlivesTheSoundServerAndGoesOnWhenItReturns)
{
    RecorderRig rig(PulseSandbox::callAndMicrophone());
    ASSERT_NO_FATAL_FAILURE(rig.start());
    TonePlayer remote(rig.sandbox.server(), u"call"_s, 440);
    TonePlayer voice(rig.sandbox.server(), u"micsink"_s, 1000);
    remote.start();
    voice.start();

    run(rig.recorder->start(std::nullopt, true));
    ASSERT_TRUE(rig.recorder->isRecording());
    const Recording record = *rig.recorder->state().recording;
    spin(2000ms);
    rig.sandbox.kill();
    spin(1500ms);
    EXPECT_TRUE(rig.recorder->isRecording());
    QString error;
    ASSERT_TRUE(rig.sandbox.start(&error)) << error.toStdString();
    const quint64 back = HostClock::now();
    // Back within the reconnection interval; the players come back as well (a restarted null
    // sink may take a moment under load before its monitor carries sound again).
    spin(3000ms);
    EXPECT_EQ(ourRecordStreams(rig.sandbox), 2);
    const std::optional<Recording> stopped = rig.recorder->stop();
    ASSERT_TRUE(stopped);
    const double afterReturn = seconds(back, HostClock::now());
    ASSERT_GT(afterReturn, 2.5);

    for (const QString &path : {rig.store.micPath(*stopped), rig.store.systemPath(*stopped)}) {
        SCOPED_TRACE(path.toStdString());
        const double frequency = path.endsWith(u"mic.caf") ? 1000 : 440;
        const std::optional<Track> track = readRaw(path);
        ASSERT_TRUE(track);
        // Kept what came before, padded the outage, recorded what came after: the track
        // runs the whole wall-clock length.
        EXPECT_NEAR(track->seconds(), stopped->duration, 0.5);
        EXPECT_NEAR(toneAmplitude(*track, frequency, 0.5, 1.8), 0.5, 0.03);
        const double end = track->seconds();
        // The last second before the stop was recorded after the return.
        EXPECT_NEAR(toneAmplitude(*track, frequency, end - 1.2, end - 0.2), 0.5, 0.03);
        const std::optional<double> resumed = toneOnset(*track, frequency, 0.25, 2.3);
        ASSERT_TRUE(resumed);
        std::printf("server loss: %s resumes at %.3f s of %.3f s\n", qPrintable(path.section(u'/', -1)), *resumed, end);
    }
}

} // namespace
