#include "tracks/EchoCanceller.h"
#include "support/pulse/Speech.h"
#include "support/pulse/TrackAnalysis.h"
#include "tracks/TrackFinalizer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace kalvoro {
namespace {

using namespace testing;

constexpr qint64 rate = EchoCanceller::sampleRate;

// The far side alone, the user alone, then both; empty when the voices cannot be made.
const Conversation &conversation()
{
    QString error;
    const auto &made = voices(&error);
    if (!made)
        ADD_FAILURE() << error.toStdString();
    static const Conversation once = made ? converse(*made) : Conversation{};
    return once;
}

// What a laptop's microphone hears: the near voice and the far one from the speakers,
// `delayMs` later and `gainDb` quieter, stored as 16-bit samples like the raw tracks.
std::vector<float> microphone(const Conversation &c, int delayMs, double gainDb)
{
    const qint64 delay = rate * delayMs / 1000;
    const double gain = std::isinf(gainDb) ? 0 : std::pow(10, gainDb / 20);
    std::vector<float> mic(c.near.size());
    for (size_t i = 0; i < mic.size(); ++i) {
        const double echo = static_cast<qint64>(i) >= delay ? gain * c.far[i - static_cast<size_t>(delay)] : 0;
        mic[i] = std::round(static_cast<float>(c.near[i] + echo) * 32768.0f) / 32768.0f;
    }
    return mic;
}

// As while recording: pieces the size the sound server delivers, the reference trailing
// the microphone by `referenceLag` frames.
std::vector<float> cancelStreamed(const std::vector<float> &mic, const std::vector<float> &ref, qint64 piece = 4096,
                                  qint64 referenceLag = 9600)
{
    EchoCanceller canceller;
    std::vector<float> out;
    const auto total = static_cast<qint64>(mic.size());
    const auto refTotal = static_cast<qint64>(ref.size());
    qint64 refAt = 0;
    for (qint64 at = 0; at < total; at += piece) {
        canceller.pushMicrophone(mic.data() + at, std::min(piece, total - at));
        const qint64 upTo = std::clamp<qint64>(at + piece - referenceLag, 0, refTotal);
        if (upTo > refAt) {
            canceller.pushReference(ref.data() + refAt, upTo - refAt);
            refAt = upTo;
        }
        canceller.pull(out);
    }
    canceller.pushReference(ref.data() + refAt, refTotal - refAt);
    canceller.endReference();
    canceller.pull(out, true);
    return out;
}

struct EchoCase
{
    int delayMs;
    double gainDb;
};

class EchoPath : public ::testing::TestWithParam<EchoCase>
{};

TEST_P(EchoPath, RemovesTheFarSideAndKeepsTheNearOne)
{
    const Conversation &c = conversation();
    ASSERT_FALSE(c.far.empty());
    const std::vector<float> mic = microphone(c, GetParam().delayMs, GetParam().gainDb);

    const std::vector<float> out = cancelStreamed(mic, c.far);
    ASSERT_EQ(out.size(), mic.size());

    EXPECT_GE(levelDrop(mic, out, c.farOnlyFrom, c.farOnlyTo), 25.0) << "echo return loss enhancement";
    EXPECT_LE(std::abs(levelDrop(mic, out, c.nearOnlyFrom, c.nearOnlyTo)), 1.0) << "near voice level";
    EXPECT_GE(correlation(out, c.near, c.bothFrom, c.bothTo, 48), 0.8) << "near voice while both talk";
}

INSTANTIATE_TEST_SUITE_P(Delays, EchoPath,
                         ::testing::Values(EchoCase{30, -3}, EchoCase{30, -12}, EchoCase{150, -3}, EchoCase{150, -12},
                                           EchoCase{300, -3}, EchoCase{300, -12}),
                         [](const auto &param) {
                             return "delay" + std::to_string(param.param.delayMs) + "ms_gain" +
                                    std::to_string(static_cast<int>(-param.param.gainDb)) + "dB";
                         });

TEST(EchoCanceller, AHeadsetsMicrophoneComesOutAsItWentIn)
{
    const Conversation &c = conversation();
    ASSERT_FALSE(c.far.empty());
    const std::vector<float> mic = microphone(c, 0, -INFINITY);
    EXPECT_EQ(cancelStreamed(mic, c.far), mic);
}

TEST(EchoCanceller, GivesTheSameOutputInAnyPieces)
{
    const Conversation &c = conversation();
    ASSERT_FALSE(c.far.empty());
    const std::vector<float> mic = microphone(c, 150, -6);
    // All of the reference first, as the finaliser reads the raw tracks, against odd pieces
    // with the reference behind.
    const std::vector<float> whole = cancelStreamed(mic, c.far, static_cast<qint64>(mic.size()), 0);
    EXPECT_EQ(cancelStreamed(mic, c.far, 1000, 24000), whole);
    EXPECT_NE(whole, mic);
}

TEST(EchoCanceller, AReferenceThatNeverComesHoldsNothingBack)
{
    const Conversation &c = conversation();
    ASSERT_FALSE(c.far.empty());
    const std::vector<float> mic = microphone(c, 150, -6);
    EchoCanceller canceller;
    std::vector<float> out;
    for (qint64 at = 0; at < static_cast<qint64>(mic.size()); at += 4096) {
        canceller.pushMicrophone(mic.data() + at, std::min<qint64>(4096, static_cast<qint64>(mic.size()) - at));
        canceller.pull(out);
    }
    // Only the look-ahead and the wait for the reference are held while recording.
    EXPECT_GE(static_cast<qint64>(out.size()), static_cast<qint64>(mic.size()) - EchoCanceller::windowFrames -
                                                   EchoCanceller::maxReferenceWait - EchoCanceller::hopFrames);
    canceller.pull(out, true);
    EXPECT_EQ(out, mic);
}

// The raw tracks of a recording whose compressed copies were lost: the microphone is
// cleaned against the system track while it is compressed.
TEST(EchoCanceller, CompressingTheRawMicrophoneAgainstTheSystemTrackRemovesTheEcho)
{
    const Conversation &c = conversation();
    ASSERT_FALSE(c.far.empty());
    const std::vector<float> mic = microphone(c, 150, -3);
    QTemporaryDir dir;
    const auto write = [&](const QString &name, const std::vector<float> &samples) {
        ASSERT_TRUE(writeTrack(dir.filePath(name), samples, SF_FORMAT_CAF | SF_FORMAT_PCM_16));
    };
    write(QStringLiteral("mic.caf"), mic);
    write(QStringLiteral("system.caf"), c.far);
    write(QStringLiteral("plain.caf"), mic);

    TrackFinalizer::compress(dir.filePath(QStringLiteral("mic.caf")), dir.filePath(QStringLiteral("system.caf")));
    TrackFinalizer::compress(dir.filePath(QStringLiteral("plain.caf")));
    const auto cleaned = decodeCompressed(dir.filePath(QStringLiteral("mic.m4a")));
    const auto plain = decodeCompressed(dir.filePath(QStringLiteral("plain.m4a")));
    ASSERT_TRUE(cleaned && plain);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("mic.caf"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("system.caf"))));
    EXPECT_GE(levelDrop(plain->samples, cleaned->samples, c.farOnlyFrom, c.farOnlyTo), 25.0);
    EXPECT_LE(std::abs(levelDrop(plain->samples, cleaned->samples, c.nearOnlyFrom, c.nearOnlyTo)), 1.0);

    // Against a reference that is not a track, the microphone is compressed as it is.
    write(QStringLiteral("again.caf"), mic);
    TrackFinalizer::compress(dir.filePath(QStringLiteral("again.caf")), dir.filePath(QStringLiteral("missing.caf")));
    const auto again = decodeCompressed(dir.filePath(QStringLiteral("again.m4a")));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->samples, plain->samples);
}

} // namespace
} // namespace kalvoro
