/*
 * Compresses small CAF tracks in a temporary directory and checks the returned seconds, the
 * decoded sound and which files remain. Playable input is synthesised through TrackWriter, so
 * compression sees the format a recording has, while writeFile plants junk at chosen paths. A
 * successful run must leave only the .m4a, and a failed one must leave the raw track readable.
 * Decoded lengths may be off by one AAC frame, 1024 samples or about 21 ms at 48 kHz, but the
 * returned seconds must match the raw track.
 */
#include "tracks/TrackFinalizer.h"
#include "files/FileError.h"
#include "support/pulse/TrackAnalysis.h"
#include "tracks/CaptureError.h"
#include "tracks/TrackWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace kalvoro;
using namespace kalvoro::testing;

namespace {

// A raw track of `seconds` of a 1 kHz tone, as the capture writes it.
void writeRaw(const QString &path, double seconds, double frequency = 1000)
{
    TrackWriter writer(path, 0);
    const int block = 48000;
    std::vector<float> samples(block);
    qint64 done = 0;
    // 1.5 s gives 72000 frames, written as one block of 48000 and a last one of 24000.
    const auto total = static_cast<qint64>(seconds * 48000);
    while (done < total) {
        const auto n = static_cast<size_t>(std::min<qint64>(block, total - done));
        samples.resize(n);
        // The phase counts from the start of the track, not of the block, so the tone has no jump
        // where blocks meet.
        for (size_t i = 0; i < n; ++i)
            samples[i] =
                0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * frequency *
                                                   static_cast<double>(done + static_cast<qint64>(i)) / 48000));
        // Without a host time no leading silence is added, so the track lasts exactly the seconds
        // asked for.
        writer.append(AudioBuffer::fromFloats(48000, 1, samples), std::nullopt);
        done += static_cast<qint64>(n);
    }
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class TrackFinalizerTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // The paths are built from dir, so dir has to stay declared before them.
    QString raw = dir.filePath(QStringLiteral("mic.caf"));
    QString compressed = dir.filePath(QStringLiteral("mic.m4a"));
    QString partial = dir.filePath(QStringLiteral("mic.partial.m4a"));

    // Directories are listed too, so a stray one would also fail the comparisons.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot); }
};

TEST_F(TrackFinalizerTest, CompressesAMinuteIntoAacAt64kbitAndRemovesTheRawFile)
{
    writeRaw(raw, 60);
    EXPECT_DOUBLE_EQ(TrackFinalizer::compress(raw), 60.0);
    EXPECT_EQ(files(), QStringList{QStringLiteral("mic.m4a")});

    const std::optional<CompressedInfo> info = probeCompressed(compressed);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->codec, u"aac");
    EXPECT_TRUE(info->container.contains(u"mp4")) << info->container.toStdString();
    EXPECT_EQ(info->rate, 48000);
    EXPECT_EQ(info->channels, 1);
    EXPECT_NEAR(static_cast<double>(info->bitRate), 64000, 6400);
    // Measured on the whole file, container included: 60 s at 64 kbit/s is 480000 bytes, with a
    // tenth either way allowed.
    EXPECT_NEAR(static_cast<double>(QFileInfo(compressed).size()) * 8 / 60, 64000, 6400);

    const std::optional<Track> track = decodeCompressed(compressed);
    ASSERT_TRUE(track);
    EXPECT_NEAR(track->seconds(), 60.0, 1024.0 / 48000);
    EXPECT_NEAR(dominantFrequency(*track, 10, 10.5), 1000, 5);
    EXPECT_NEAR(TrackFinalizer::length(compressed).value_or(0), 60.0, 1024.0 / 48000);
}

TEST_F(TrackFinalizerTest, ReplacesALeftoverPartialFileAndAnOlderCompressedFile)
{
    writeRaw(raw, 2);
    writeFile(partial, "left by an interrupted run");
    writeFile(compressed, "an older attempt");
    EXPECT_DOUBLE_EQ(TrackFinalizer::compress(raw), 2.0);
    EXPECT_EQ(files(), QStringList{QStringLiteral("mic.m4a")});
    const std::optional<Track> track = decodeCompressed(compressed);
    ASSERT_TRUE(track);
    EXPECT_NEAR(track->seconds(), 2.0, 1024.0 / 48000);
}

TEST_F(TrackFinalizerTest, AnEmptyRawTrackGivesAnEmptyCompressedTrack)
{
    {
        TrackWriter writer(raw, 0);
    }
    EXPECT_DOUBLE_EQ(TrackFinalizer::compress(raw), 0.0);
    EXPECT_EQ(files(), QStringList{QStringLiteral("mic.m4a")});
    // An MPEG-4 file without a single sample (the muxer leaves the empty track out).
    const std::optional<Track> track = decodeCompressed(compressed);
    // Either outcome passes: a decoder that finds no track to open, or one that returns no
    // samples.
    EXPECT_TRUE(!track || track->samples.empty());
    EXPECT_FALSE(TrackFinalizer::length(compressed).value_or(0) > 0);
}

TEST_F(TrackFinalizerTest, FailuresKeepTheRawTrack)
{
    EXPECT_THROW(TrackFinalizer::compress(raw), FileError); // no raw file
    EXPECT_TRUE(files().isEmpty());

    // The text starts with the CAF magic, so the failure has to come from reading what follows it.
    writeFile(raw, "caff, then nothing an audio reader understands");
    EXPECT_THROW(TrackFinalizer::compress(raw), FileError);
    EXPECT_EQ(files(), QStringList{QStringLiteral("mic.caf")});

    // The compressed file cannot be written: the raw track stays as it was.
    writeRaw(raw, 1);
    // A directory standing at the partial file's path keeps a file from being opened there,
    // whatever the user's permissions.
    ASSERT_TRUE(QDir().mkdir(partial));
    EXPECT_THROW(TrackFinalizer::compress(raw), FileError);
    EXPECT_NEAR(TrackFinalizer::length(raw).value_or(0), 1.0, 1e-9);
    EXPECT_FALSE(QFile::exists(compressed));
}

TEST_F(TrackFinalizerTest, RecognisesRawTracksCarryingTheCompressedExtension)
{
    writeRaw(raw, 0.1);
    QFile::copy(raw, dir.filePath(QStringLiteral("raw-inside.m4a")));
    writeRaw(dir.filePath(QStringLiteral("real.caf")), 0.1);
    // Leaves real.m4a with true MPEG-4 content, the counterpart to the copied raw track.
    TrackFinalizer::compress(dir.filePath(QStringLiteral("real.caf")));
    const struct
    {
        const char *name;
        bool mislabeled;
    } cases[] = {
        {"mic.caf", false},       // a raw track under its own name
        {"real.m4a", false},      // MPEG-4 content
        {"missing.m4a", false},   // nothing there
        {"raw-inside.m4a", true}, // CAF content named ".m4a"
    };
    for (const auto &c : cases)
        EXPECT_EQ(TrackFinalizer::isMislabeledCAF(dir.filePath(QString::fromLatin1(c.name))), c.mislabeled) << c.name;
}

TEST_F(TrackFinalizerTest, LengthReadsRawAndCompressedTracksAndNothingElse)
{
    writeRaw(raw, 1.5);
    EXPECT_DOUBLE_EQ(TrackFinalizer::length(raw).value_or(0), 1.5);
    writeFile(dir.filePath(QStringLiteral("noise.m4a")), "not audio");
    // No value at all is expected, which differs from a length of zero.
    EXPECT_FALSE(TrackFinalizer::length(dir.filePath(QStringLiteral("noise.m4a"))));
    EXPECT_FALSE(TrackFinalizer::length(dir.filePath(QStringLiteral("missing.caf"))));
}

} // namespace
