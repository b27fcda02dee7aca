#include "PulseTestSupport.h"

#include "support/FinalizeNow.h"
#include "support/pulse/Speech.h"
#include "support/pulse/TrackAnalysis.h"
#include "tracks/TrackFinalizer.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cmath>

using namespace kalvoro;
using namespace kalvoro::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 rate = 48000;

struct EchoCase
{
    const char *name;
    int latencyMs; // 0: no echo path (a headset)
    double gainDb;
    bool cancel;
};

// A laptop on speakers: what the call plays comes back into the microphone through the air,
// `latencyMs` later and `gainDb` quieter. On PulseAudio a loopback from the call output into
// the microphone's feed carries it, at a steady delay. PipeWire's loopback is no fixed delay:
// it starts with what its graph's timing gives and then resamples to keep its buffer level,
// so the delay drifts by tens of milliseconds within a run. There the test plays the echo
// itself, mixed into what the user says: a fixed delay from where the far side starts, as
// the air gives, give or take the two players' start (a few milliseconds).
bool echoThroughLoopback(PulseSandbox::Server server)
{
    return server == PulseSandbox::Server::pulseAudio;
}

std::vector<float> withEcho(const Conversation &c, const EchoCase &param)
{
    std::vector<float> heard = c.near;
    const qint64 delay = rate * param.latencyMs / 1000;
    const auto gain = static_cast<float>(std::pow(10.0, param.gainDb / 20));
    heard.resize(std::max(heard.size(), c.far.size() + static_cast<size_t>(delay)), 0.0f);
    for (size_t i = 0; i < c.far.size(); ++i)
        heard[i + static_cast<size_t>(delay)] += gain * c.far[i];
    return heard;
}

QStringList withEchoPath(const EchoCase &c)
{
    QStringList script = PulseSandbox::callAndMicrophone();
    if (c.latencyMs > 0 && echoThroughLoopback(PulseSandbox::defaultServer()))
        script
            << u"load-module module-loopback source=call.monitor sink=micsink latency_msec=%1 source_dont_move=true sink_dont_move=true"_s
                   .arg(c.latencyMs);
    return script;
}

bool setEchoGain(const PulseSandbox &sandbox, double gainDb)
{
    QByteArray listed;
    if (!sandbox.pactl({u"list"_s, u"sink-inputs"_s}, &listed))
        return false;
    for (const QByteArray &block : listed.split('#')) {
        if (!block.contains("module-loopback"))
            continue;
        const QByteArray index = block.left(block.indexOf('\n')).trimmed();
        return sandbox.pactl({u"set-sink-input-volume"_s, QString::fromLatin1(index), u"%1dB"_s.arg(gainDb)});
    }
    return false;
}

qint64 onset(const std::vector<float> &samples, float threshold)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > threshold)
            return static_cast<qint64>(i);
    return -1;
}

struct Figures
{
    double erle = 0;
    double nearLevel = 0;
    double doubleTalk = 0;
    double wholeLevel = 0;
    double wholeCorrelation = 0;
};

// `cleaned` against `raw` (both the microphone track), the conversation placed by the
// system track.
Figures measure(const Conversation &c, const std::vector<float> &raw, const std::vector<float> &cleaned,
                const std::vector<float> &system, int latencyMs)
{
    const qint64 shift = onset(system, 0.02f) - onset(c.far, 0.02f);
    const qint64 margin = rate / 10; // the two players start a few milliseconds apart
    const qint64 echo = rate * latencyMs / 1000;
    Figures f;
    f.erle = levelDrop(raw, cleaned, shift + c.farOnlyFrom + echo + margin, shift + c.farOnlyTo + echo);
    f.nearLevel = levelDrop(raw, cleaned, shift + c.nearOnlyFrom + margin, shift + c.nearOnlyTo - margin);
    // What the user said alone, as the microphone heard it, against the same words said
    // while the far side talked.
    std::vector<float> clean(cleaned.size(), 0.0f);
    const qint64 repeat = c.bothFrom - c.nearOnlyFrom;
    for (qint64 i = shift + c.nearOnlyFrom; i < shift + c.nearOnlyTo && i + repeat < static_cast<qint64>(clean.size());
         ++i)
        if (i >= 0)
            clean[static_cast<size_t>(i + repeat)] = raw[static_cast<size_t>(i)];
    f.doubleTalk = correlation(cleaned, clean, shift + c.bothFrom + margin, shift + c.bothTo - margin, 96);
    const auto total = static_cast<qint64>(std::min(raw.size(), cleaned.size()));
    f.wholeLevel = levelDrop(raw, cleaned, 0, total);
    f.wholeCorrelation = correlation(cleaned, raw, 0, total, 0);
    return f;
}

class EchoTest : public ::testing::TestWithParam<EchoCase>
{};

TEST_P(EchoTest, TheMicrophoneTrackLosesTheFarSideAndKeepsTheUser)
{
    const EchoCase param = GetParam();
    QString error;
    const auto &spoken = voices(&error);
    ASSERT_TRUE(spoken) << error.toStdString();
    const Conversation c = converse(*spoken, rate / 2);

    RecorderRig rig(withEchoPath(param));
    ASSERT_NO_FATAL_FAILURE(rig.start());
    const bool loopback = echoThroughLoopback(rig.sandbox.kind());
    if (param.latencyMs > 0 && loopback) {
        ASSERT_TRUE(setEchoGain(rig.sandbox, param.gainDb));
    }
    QTemporaryDir work;
    ASSERT_TRUE(
        writeTrack(work.filePath(u"far.wav"_s), c.far) &&
        writeTrack(work.filePath(u"near.wav"_s), param.latencyMs > 0 && !loopback ? withEcho(c, param) : c.near));

    run(rig.recorder->start(std::nullopt, true, param.cancel));
    ASSERT_TRUE(rig.recorder->isRecording());
    const Recording record = *rig.recorder->state().recording;
    spin(300ms);
    QProcess far;
    QProcess near;
    far.start(u"paplay"_s,
              {u"--server"_s, rig.sandbox.server(), u"--device"_s, u"call"_s, work.filePath(u"far.wav"_s)});
    near.start(u"paplay"_s,
               {u"--server"_s, rig.sandbox.server(), u"--device"_s, u"micsink"_s, work.filePath(u"near.wav"_s)});
    ASSERT_TRUE(far.waitForFinished(60000) && near.waitForFinished(60000));
    spin(500ms);
    ASSERT_TRUE(rig.recorder->stop());

    // The raw tracks as a crash would leave them, for the finalisation that starts from them.
    const QString folder = rig.store.directory(record.id);
    ASSERT_TRUE(QFile::copy(folder + u"/mic.caf"_s, work.filePath(u"mic.caf"_s)));
    ASSERT_TRUE(QFile::copy(folder + u"/system.caf"_s, work.filePath(u"system.caf"_s)));
    ASSERT_TRUE(test::finalizeNow(rig.store, record.id, param.cancel));

    const auto raw = readRaw(work.filePath(u"mic.caf"_s));
    const auto system = readRaw(work.filePath(u"system.caf"_s));
    const auto streamed = decodeCompressed(folder + u"/mic.m4a"_s);
    ASSERT_TRUE(raw && system && streamed);
    TrackFinalizer::compress(work.filePath(u"mic.caf"_s),
                             param.cancel ? std::optional(work.filePath(u"system.caf"_s)) : std::nullopt);
    const auto fallback = decodeCompressed(work.filePath(u"mic.m4a"_s));
    ASSERT_TRUE(fallback);

    for (const auto &[path, track] :
         {std::pair{"while recording", &*streamed}, std::pair{"from the raw tracks", &*fallback}}) {
        const Figures f = measure(c, raw->samples, track->samples, system->samples, param.latencyMs);
        std::printf("%s, %s: ERLE %.1f dB, near %+.2f dB, double talk %.3f, whole %+.2f dB / %.3f\n", param.name, path,
                    f.erle, f.nearLevel, f.doubleTalk, f.wholeLevel, f.wholeCorrelation);
        SCOPED_TRACE(path);
        if (!param.cancel) {
            EXPECT_LT(f.erle, 3.0);
        } else if (param.latencyMs > 0) {
            // An echo as loud as the user, played by a second player on PipeWire: the players'
            // start, and so the echo's delay, moves from run to run under load; 23–82 dB
            // measured, against 25 dB and more through PulseAudio's loopback.
            EXPECT_GE(f.erle, !loopback && param.gainDb > -6 ? 20.0 : 25.0);
            EXPECT_LE(std::abs(f.nearLevel), 1.0);
            // 0.90–0.93 measured with the echo 12 dB down. An echo as loud as the user (−3 dB)
            // costs the user's voice more while both talk: 0.75–0.84, moved by the sound
            // server's timing from run to run.
            EXPECT_GE(f.doubleTalk, param.gainDb > -6 ? 0.7 : 0.8);
        } else {
            EXPECT_LE(std::abs(f.wholeLevel), 0.5);
            EXPECT_GE(f.wholeCorrelation, 0.95);
        }
    }
    // Both ways give the same track, to what the encoder's own rounding leaves.
    const auto total = static_cast<qint64>(std::min(streamed->samples.size(), fallback->samples.size()));
    EXPECT_GE(correlation(streamed->samples, fallback->samples, 0, total, 0), 0.99);
    EXPECT_LE(std::abs(levelDrop(streamed->samples, fallback->samples, 0, total)), 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, EchoTest,
    ::testing::Values(EchoCase{"latency30_gain3", 30, -3, true}, EchoCase{"latency30_gain12", 30, -12, true},
                      EchoCase{"latency150_gain3", 150, -3, true}, EchoCase{"latency150_gain12", 150, -12, true},
                      EchoCase{"latency300_gain3", 300, -3, true}, EchoCase{"latency300_gain12", 300, -12, true},
                      EchoCase{"headset", 0, 0, true}, EchoCase{"settingOff", 150, -3, false}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
