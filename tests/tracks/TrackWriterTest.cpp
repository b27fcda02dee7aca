/*
 * Feeds TrackWriter synthetic buffers and reads the CAF file back, judging it by length, level and
 * pitch. Times are host clock ticks counted from a shared reference: the first buffer's time sets
 * the leading silence, later buffers simply follow on, and padTo moves the position when a source
 * breaks off or changes. A writer that is closed or has failed must ignore further calls. Two
 * helpers read the data chunk straight from the file's bytes, because the header has to be right
 * while the file is still growing and after the disk has filled up.
 */
#include "tracks/TrackWriter.h"
#include "files/FileError.h"
#include "support/SmallDisk.h"
#include "support/pulse/TrackAnalysis.h"
#include "tracks/HostClock.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>

using namespace kalvoro;
using namespace kalvoro::testing;

namespace {

constexpr quint64 second = HostClock::ticksPerSecond;
// Well above zero, because ticks are unsigned: a time one second before the reference must not
// wrap around to a huge value.
constexpr quint64 reference = 1000 * second;

// The channels all carry the same value, so averaging them in the down-mix must give back the
// original amplitude.
std::vector<float> sine(double frequency, double seconds, int rate, int channels, float amplitude = 0.5f)
{
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<float> samples(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                amplitude *
                static_cast<float>(std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    return samples;
}

// The same samples in another layout, the way other sources deliver them.
AudioBuffer convertLayout(const std::vector<float> &interleaved, const AudioFormat &format)
{
    // Counts frames, not samples: 24576 interleaved values in six channels are 4096 frames.
    const qsizetype frames = static_cast<qsizetype>(interleaved.size()) / format.channels;
    AudioBuffer buffer(format, frames);
    for (qsizetype i = 0; i < frames; ++i) {
        for (int c = 0; c < format.channels; ++c) {
            const float value = interleaved[static_cast<size_t>(i * format.channels + c)];
            // Interleaved data sits in plane 0, planar data has one plane per channel. For stereo,
            // frame 3 of channel 1 is sample 7 of plane 0 when interleaved, and sample 3 of plane
            // 1 when planar.
            const int plane = format.interleaved ? 0 : c;
            const qsizetype at = format.interleaved ? i * format.channels + c : i;
            std::byte *base = buffer.plane(plane);
            switch (format.sampleType) {
            case SampleType::UInt8: {
                // Unsigned 8-bit sound is centred on 128, so 0 becomes 128 and 0.5 becomes 192.
                const auto v = static_cast<uint8_t>(std::lround(value * 127.0f + 128.0f));
                std::memcpy(base + at, &v, 1);
                break;
            }
            case SampleType::Int16: {
                const auto v = static_cast<int16_t>(std::lround(value * 32767.0f));
                std::memcpy(base + at * 2, &v, 2);
                break;
            }
            case SampleType::Int32: {
                // Scaled in double because a float cannot hold 2147483647: it would round up to
                // 2147483648, and full scale would no longer fit the type.
                const auto v = static_cast<int32_t>(std::lround(static_cast<double>(value) * 2147483647.0));
                std::memcpy(base + at * 4, &v, 4);
                break;
            }
            case SampleType::Float32:
                std::memcpy(base + at * 4, &value, 4);
                break;
            case SampleType::Float64: {
                const double v = value;
                std::memcpy(base + at * 8, &v, 8);
                break;
            }
            }
        }
    }
    return buffer;
}

// The data chunk's size field of a CAF file.
qint64 dataChunkSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The chunk headers come before the samples, so the start of the file is enough however long
    // the track is.
    const QByteArray bytes = file.read(1 << 16);
    const qsizetype at = bytes.indexOf("data");
    // The tag takes 4 bytes and the size field 8, so both must lie within what was read.
    if (at < 0 || at + 12 > bytes.size())
        return 0;
    quint64 size = 0;
    // CAF stores numbers with the highest byte first. The cast keeps bytes from 0x80 up from being
    // sign-extended: a field ending in 01 04 gives 260.
    for (int i = 0; i < 8; ++i)
        size = size << 8 | static_cast<uint8_t>(bytes[at + 4 + i]);
    return static_cast<qint64>(size);
}

// Where a CAF file's samples begin: after the data chunk's header and its edit count.
qint64 audioOffset(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const qsizetype at = file.read(1 << 16).indexOf("data");
    // 4 bytes of tag, 8 of size and 4 of edit count.
    return at < 0 ? 0 : at + 16;
}

class TrackWriterTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("mic.caf"));
};

TEST_F(TrackWriterTest, LeadingSilenceComesFromTheFirstBuffersHostTime)
{
    // At 48 kHz, 2.5 s of lateness is 120000 frames and the 30 s cap is 1440000. A first buffer
    // without a time, or one not later than the reference, gets no silence.
    const struct
    {
        const char *name;
        std::optional<quint64> firstHostTime;
        qint64 silenceFrames;
    } cases[] = {
        {"2.5 s late", reference + 5 * second / 2, 120000},
        {"45 s late, capped at 30 s", reference + 45 * second, 1440000},
        {"no host time", std::nullopt, 0},
        {"before the reference", reference - second, 0},
        {"at the reference", reference, 0},
    };
    // Half a second, appended twice per case, which makes the 48000 frames expected after the
    // silence.
    const std::vector<float> tone = sine(1000, 0.5, 48000, 1);
    for (const auto &c : cases) {
        {
            // The path is the same for each case, so a new writer must replace the previous file
            // and not add to it.
            TrackWriter writer(path, reference);
            writer.append(AudioBuffer::fromFloats(48000, 1, tone), c.firstHostTime);
            // A later buffer with a valid time never adds silence.
            writer.append(AudioBuffer::fromFloats(48000, 1, tone), reference + 100 * second);
            writer.close();
        }
        const std::optional<Track> track = readRaw(path);
        ASSERT_TRUE(track) << c.name;
        EXPECT_EQ(track->rate, 48000);
        EXPECT_EQ(static_cast<qint64>(track->samples.size()), c.silenceFrames + 48000) << c.name;
        // Compared with exactly zero, since padding must be true silence and not merely quiet.
        EXPECT_EQ(rms(*track, 0, static_cast<double>(c.silenceFrames) / 48000), 0.0) << c.name;
        // A sine's RMS is its amplitude divided by the square root of two, here about 0.354.
        EXPECT_NEAR(rms(*track, static_cast<double>(c.silenceFrames) / 48000, track->seconds()), 0.5 / std::sqrt(2),
                    0.01)
            << c.name;
    }
}

TEST_F(TrackWriterTest, ConvertsEverySourceFormatTo48kHzMono)
{
    const struct
    {
        const char *name;
        AudioFormat format;
    } cases[] = {
        {"44.1 kHz stereo float", {SampleType::Float32, 44100, 2, true}},
        {"48 kHz mono 16-bit", {SampleType::Int16, 48000, 1, true}},
        {"96 kHz stereo float64 planar", {SampleType::Float64, 96000, 2, false}},
        {"16 kHz mono 32-bit", {SampleType::Int32, 16000, 1, true}},
        {"22.05 kHz six channels 8-bit", {SampleType::UInt8, 22050, 6, true}},
    };
    for (const auto &c : cases) {
        {
            TrackWriter writer(path, reference);
            // Generated at the source's own rate and channel count, so 1 s goes in whatever the
            // format, and a missed conversion would show in the length or the pitch.
            const std::vector<float> tone = sine(1000, 1.0, c.format.sampleRate, c.format.channels);
            // Delivered in capture-sized pieces.
            const size_t piece = 4096 * static_cast<size_t>(c.format.channels);
            // A piece is 4096 frames times the channel count, so no frame is split between two
            // buffers. The last piece may be shorter.
            for (size_t at = 0; at < tone.size(); at += piece) {
                const std::vector<float> part(tone.begin() + static_cast<std::ptrdiff_t>(at),
                                              tone.begin() +
                                                  static_cast<std::ptrdiff_t>(std::min(at + piece, tone.size())));
                writer.append(convertLayout(part, c.format), std::nullopt);
            }
        }
        const std::optional<Track> track = readRaw(path);
        ASSERT_TRUE(track) << c.name;
        EXPECT_EQ(track->rate, 48000) << c.name;
        // Within the resampler's delay of one second.
        EXPECT_NEAR(track->seconds(), 1.0, 0.01) << c.name;
        // The window stays clear of both ends, where the resampler starts up and runs out.
        EXPECT_NEAR(dominantFrequency(*track, 0.2, 0.8), 1000, 5) << c.name;
        // The down-mix averages the channels: the tone keeps its level.
        EXPECT_NEAR(toneAmplitude(*track, 1000, 0.2, 0.8), 0.5, 0.02) << c.name;
    }
}

TEST_F(TrackWriterTest, OutputCapacityCoversTheConvertedBufferWithMargin)
{
    // 4096 frames at 44.1 kHz become 4458.2 at 48 kHz. The fraction is dropped and the margin of
    // 256 covers it.
    EXPECT_EQ(TrackWriter::outputCapacity(4096, 44100), 4458 + 256);
    EXPECT_EQ(TrackWriter::outputCapacity(4096, 48000), 4096 + 256);
    EXPECT_EQ(TrackWriter::outputCapacity(4096, 96000), 2048 + 256);
}

TEST_F(TrackWriterTest, SourceSwitchingFormatMidRecordingGetsAFreshConverter)
{
    {
        TrackWriter writer(path, reference);
        writer.append(AudioBuffer::fromFloats(48000, 1, sine(440, 1.0, 48000, 1)), reference);
        // Both the rate and the channel count change. Reading this buffer with the first one's
        // settings would give a wrong length and pitch.
        writer.append(AudioBuffer::fromFloats(44100, 2, sine(880, 1.0, 44100, 2)), std::nullopt);
    }
    const std::optional<Track> track = readRaw(path);
    ASSERT_TRUE(track);
    EXPECT_NEAR(track->seconds(), 2.0, 0.01);
    // Both tone windows keep 0.1 s away from the switch at 1 s.
    EXPECT_NEAR(dominantFrequency(*track, 0.1, 0.9), 440, 5);
    EXPECT_NEAR(dominantFrequency(*track, 1.1, 1.9), 880, 5);
    EXPECT_NEAR(toneAmplitude(*track, 880, 1.1, 1.9), 0.5, 0.02);
}

TEST_F(TrackWriterTest, LevelIsTheRmsOfTheLastBufferAndZeroAfterClose)
{
    TrackWriter writer(path, reference);
    EXPECT_EQ(writer.level(), 0.0f);
    // With constant samples the RMS equals their absolute value, so the expected levels are exact.
    writer.append(AudioBuffer::fromFloats(48000, 1, std::vector<float>(4096, 0.5f)), reference);
    EXPECT_FLOAT_EQ(writer.level(), 0.5f);
    writer.append(AudioBuffer::fromFloats(48000, 1, std::vector<float>(4096, 0.0f)), std::nullopt);
    EXPECT_EQ(writer.level(), 0.0f);
    // A negative value after silence shows that the level has no sign and carries nothing over
    // from earlier buffers.
    writer.append(AudioBuffer::fromFloats(48000, 1, std::vector<float>(4096, -0.25f)), std::nullopt);
    EXPECT_FLOAT_EQ(writer.level(), 0.25f);

    writer.close();
    EXPECT_EQ(writer.level(), 0.0f);
    writer.append(AudioBuffer::fromFloats(48000, 1, std::vector<float>(4096, 0.5f)), std::nullopt);
    writer.padTo(reference + 10 * second);
    EXPECT_EQ(writer.level(), 0.0f);
    const std::optional<Track> track = readRaw(path);
    ASSERT_TRUE(track);
    // Only the three buffers before close count. Had padTo still worked, the track would have
    // grown to 480000 frames.
    EXPECT_EQ(track->samples.size(), 3u * 4096);
}

TEST_F(TrackWriterTest, PadToKeepsATrackAlignedAcrossABreakInItsSource)
{
    {
        TrackWriter writer(path, reference);
        writer.padTo(reference + 5 * second); // before the first buffer: nothing to align yet
        // Coming one second after the reference, this puts 1 s of silence first, and the tone
        // fills the track from 1 s to 2 s.
        writer.append(AudioBuffer::fromFloats(48000, 1, sine(440, 1.0, 48000, 1)), reference + second);
        // The source was away from 2 s to 3.5 s.
        writer.padTo(reference + 7 * second / 2);
        writer.append(AudioBuffer::fromFloats(48000, 1, sine(660, 1.0, 48000, 1)), reference + 7 * second / 2);
        // A time already covered adds nothing.
        writer.padTo(reference + 4 * second);
    }
    const std::optional<Track> track = readRaw(path);
    ASSERT_TRUE(track);
    // 1 s of leading silence, 1 s of tone, the 1.5 s break and another 1 s of tone.
    EXPECT_NEAR(track->seconds(), 4.5, 0.001);
    EXPECT_EQ(rms(*track, 2.0, 3.5), 0.0);
    EXPECT_NEAR(toneAmplitude(*track, 660, 3.5, 4.5), 0.5, 0.02);
}

// The old source's sound was heard later than it was mixed (a Bluetooth link), so the track
// runs past where the new source starts: the new source's first moments, heard together
// with the old one's last, give way, and what follows sits where it was heard. An overlap
// longer than any output's latency is a timing report gone wrong: then nothing is dropped.
TEST_F(TrackWriterTest, PadToOverlapsTheNewSourceWithWhatTheTrackAlreadyHolds)
{
    // The old source fills 3 s. A new one starting at 2.7 s loses its first 0.3 s, so the track
    // lasts 3 + 0.7 + 1 = 4.7 s. One starting at 0.5 s would overlap by 2.5 s, too much to
    // believe, so it is kept whole and the track lasts 5 s.
    const struct
    {
        const char *name;
        quint64 newSourceAt;
        double length;
        double newFrom;
    } cases[] = {
        {"0.3 s covered twice", reference + 27 * second / 10, 4.7, 3.0},
        {"more than the longest latency", reference + second / 2, 5.0, 3.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            TrackWriter writer(path, reference);
            writer.append(AudioBuffer::fromFloats(48000, 1, sine(440, 3.0, 48000, 1)), reference);
            // Must come before the new source's first buffer, since it settles how much of the
            // coming sound is dropped.
            writer.padTo(c.newSourceAt, TrackWriter::Overlap::allowed);
            writer.append(AudioBuffer::fromFloats(48000, 1, sine(660, 1.0, 48000, 1)), c.newSourceAt);
            writer.append(AudioBuffer::fromFloats(48000, 1, sine(880, 1.0, 48000, 1)), std::nullopt);
        }
        const std::optional<Track> track = readRaw(path);
        ASSERT_TRUE(track);
        EXPECT_NEAR(track->seconds(), c.length, 0.001);
        EXPECT_NEAR(toneAmplitude(*track, 440, 0.1, 2.9), 0.5, 0.02);
        // What is left of the 660 Hz tone ends one second before the track does. With 0.05 s
        // trimmed at each side, the first case measures 3.05 s to 3.65 s.
        EXPECT_NEAR(toneAmplitude(*track, 660, c.newFrom + 0.05, c.length - 1.05), 0.5, 0.02);
        // The next buffer follows on where the new source's sound goes on.
        EXPECT_NEAR(toneAmplitude(*track, 880, c.length - 0.95, c.length - 0.05), 0.5, 0.02);
    }
}

TEST_F(TrackWriterTest, FileStaysReadableWhileItGrows)
{
    // What a process killed mid-recording leaves behind must read up to at most half a
    // second before its last buffer.
    TrackWriter writer(path, reference);
    // Opens the file afresh while the writer still holds it, as another process would. An
    // unreadable file gives -1, which fails the lower bound below.
    const auto readable = [&] {
        const std::optional<Track> track = readRaw(path);
        return track ? static_cast<qint64>(track->samples.size()) : -1;
    };
    qint64 written = 0;
    // The short pieces are under half a second, so the header may lag behind them but must catch
    // up before the gap reaches headerUpdateFrames.
    for (const double seconds : {1.0, 0.3, 0.3, 0.25, 2.0}) {
        writer.append(AudioBuffer::fromFloats(48000, 1, sine(440, seconds, 48000, 1)), std::nullopt);
        // Cut to whole frames just as sine() does, so both counts agree.
        written += static_cast<qint64>(seconds * 48000);
        EXPECT_LE(readable(), written);
        EXPECT_GT(readable(), written - TrackWriter::headerUpdateFrames);
        // The chunk size covers 2 bytes per sample and the 4-byte edit count: 48000 frames give
        // 96004.
        EXPECT_EQ(dataChunkSize(path), readable() * 2 + 4);
    }
    writer.close();
    // Closing brings the header fully up to date, so the tolerance no longer applies.
    EXPECT_EQ(readable(), written);
    EXPECT_EQ(dataChunkSize(path), written * 2 + 4);
}

TEST_F(TrackWriterTest, LoudSourcesClipInsteadOfWrappingAround)
{
    {
        TrackWriter writer(path, reference);
        // Scaled to 16 bits without a limit, 1.5 would be about 49152 and wrap around to roughly
        // -0.5, turning a loud peak into its opposite.
        writer.append(AudioBuffer::fromFloats(48000, 1, std::vector<float>(4800, 1.5f)), std::nullopt);
        writer.append(AudioBuffer::fromFloats(48000, 1, std::vector<float>(4800, -1.5f)), std::nullopt);
    }
    const std::optional<Track> track = readRaw(path);
    ASSERT_TRUE(track);
    EXPECT_GT(track->samples[100], 0.99f);
    // Sample 4900 is the 100th of the second buffer, which starts at 4800.
    EXPECT_LT(track->samples[4900], -0.99f);
}

TEST(TrackWriterDiskTest, AFullDiskStopsTheTrackOnceAndLeavesItReadable)
{
    // At 96000 bytes per second of sound, 256 KiB is full after about 2.7 s.
    test::SmallDisk disk(256 * 1024);
    if (!disk.isMounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << disk.refusal().toStdString();
    const QString path = disk.filePath(QStringLiteral("mic.caf"));
    TrackWriter writer(path, reference);
    std::vector<int> reported;
    writer.setFailureHandler([&](int error) { reported.push_back(error); });

    // A tenth of a second at a time, as a source delivers it, until the disk is full.
    const AudioBuffer buffer = AudioBuffer::fromFloats(48000, 1, sine(440, 0.1, 48000, 1));
    int appended = 0;
    // A buffer takes 9600 bytes, so the disk fills before the 30th. The limit of 100 only keeps
    // the loop from running on if no failure is reported.
    while (writer.failure() == 0 && appended < 100) {
        writer.append(buffer, std::nullopt);
        ++appended;
    }
    ASSERT_EQ(writer.failure(), ENOSPC);
    EXPECT_EQ(reported, std::vector<int>{ENOSPC});
    EXPECT_EQ(writer.level(), 0.0f);

    // Taken after the failure, as the mark that later calls must not move.
    const qint64 size = QFileInfo(path).size();
    writer.append(buffer, std::nullopt);
    writer.padTo(reference + 60 * second);
    EXPECT_EQ(QFileInfo(path).size(), size); // nothing more is tried
    EXPECT_EQ(reported.size(), 1u);

    // The header already covers everything the disk took, and still does once closed.
    const auto check = [&] {
        const std::optional<Track> track = readRaw(path);
        ASSERT_TRUE(track);
        const auto frames = static_cast<qint64>(track->samples.size());
        EXPECT_GT(frames, 48000); // well over a second made it to the disk
        // Every whole sample the disk took is counted.
        EXPECT_LE(audioOffset(path) + frames * 2, size);
        // At most one odd byte may follow the last counted sample, left by a write that stopped in
        // the middle of it.
        EXPECT_GE(audioOffset(path) + frames * 2 + 1, size);
        EXPECT_EQ(dataChunkSize(path), frames * 2 + 4);
        EXPECT_NEAR(dominantFrequency(*track, 0.5, 0.9), 440, 5);
    };
    // Checked before closing as well, because a process that dies on a full disk never gets to
    // close its file.
    check();
    writer.close();
    check();
}

TEST_F(TrackWriterTest, UncreatableFileThrowsFileError)
{
    // The parent directory does not exist and the writer must not create it, so the constructor
    // itself throws and no writer is left to use.
    EXPECT_THROW(TrackWriter(dir.filePath(QStringLiteral("missing/mic.caf")), reference), FileError);
}

} // namespace
