// The track writer's compressed copy, encoded while recording, against what the finalizer
// makes from the raw track afterwards; and the fall-back to the raw track whenever that
// copy is not right.

#include "support/SmallDisk.h"
#include "support/pulse/TrackAnalysis.h"
#include "tracks/TrackFinalizer.h"
#include "tracks/TrackWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <numbers>

#include <unistd.h>

using namespace kalvoro;
using namespace kalvoro::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr double frameSeconds = 1024.0 / 48000;

// Half a second of silence, two seconds of 1 kHz at -6 dBFS, two of 440 Hz at -20 dBFS,
// in blocks that do not line up with AAC frames. `midway` runs between the two tones.
void record(TrackWriter &writer, const std::function<void()> &midway = {})
{
    const int block = 1000;
    qint64 done = 0;
    const qint64 total = 48000 * 9 / 2;
    std::vector<float> samples;
    while (done < total) {
        samples.resize(static_cast<size_t>(std::min<qint64>(block, total - done)));
        for (size_t i = 0; i < samples.size(); ++i) {
            const double t = static_cast<double>(done + static_cast<qint64>(i)) / 48000;
            const double frequency = t < 2.5 ? 1000 : 440;
            const double amplitude = t < 0.5 ? 0 : (t < 2.5 ? 0.5 : 0.1);
            samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * t));
        }
        writer.append(AudioBuffer::fromFloats(48000, 1, samples), std::nullopt);
        done += static_cast<qint64>(samples.size());
        if (done == 48000 * 5 / 2 && midway)
            midway();
    }
}

double decibels(double a, double b)
{
    return 20 * std::log10(a / b);
}

class StreamedCompressionTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    QString raw = dir.filePath(u"mic.caf"_s);
    QString partial = dir.filePath(u"mic.partial.m4a"_s);
    QString compressed = dir.filePath(u"mic.m4a"_s);

    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot); }

    // What the finalizer makes of a copy of the raw track, with no streamed file beside it.
    std::optional<Track> compressedFromRaw() const
    {
        const QString copy = elsewhere.filePath(u"mic.caf"_s);
        if (!QFile::copy(raw, copy))
            return std::nullopt;
        TrackFinalizer::compress(copy);
        return decodeCompressed(elsewhere.filePath(u"mic.m4a"_s));
    }
};

TEST_F(StreamedCompressionTest, TheStreamedFileIsWhatTheFinalizerWouldMakeAndIsTakenAsItIs)
{
    {
        TrackWriter writer(raw, 0, TrackWriter::Compression::streamed);
        record(writer);
        EXPECT_TRUE(writer.isCompressing());
    }
    EXPECT_EQ(files(), (QStringList{u"mic.caf"_s, u"mic.partial.m4a"_s}));
    // Marked with an old time stamp, which a rename keeps and a new file would not have.
    const QDateTime marked(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);
    {
        QFile streamed(partial);
        ASSERT_TRUE(streamed.open(QIODevice::ReadWrite));
        ASSERT_TRUE(streamed.setFileTime(marked, QFileDevice::FileModificationTime));
    }
    const std::optional<Track> reference = compressedFromRaw();
    ASSERT_TRUE(reference);

    EXPECT_DOUBLE_EQ(TrackFinalizer::compress(raw), 4.5);
    EXPECT_EQ(files(), QStringList{u"mic.m4a"_s});
    EXPECT_EQ(QFileInfo(compressed).lastModified().toUTC(), marked); // renamed, not compressed again

    const std::optional<Track> track = decodeCompressed(compressed);
    ASSERT_TRUE(track);
    const std::optional<CompressedInfo> info = probeCompressed(compressed);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->codec, u"aac");
    EXPECT_EQ(info->rate, 48000);
    EXPECT_EQ(info->channels, 1);
    EXPECT_NEAR(track->seconds(), 4.5, frameSeconds);
    EXPECT_NEAR(track->seconds(), reference->seconds(), frameSeconds);

    const struct
    {
        double frequency;
        double from;
        double to;
    } tones[] = {{1000, 1.0, 2.0}, {440, 3.0, 4.0}};
    for (const auto &tone : tones) {
        SCOPED_TRACE(tone.frequency);
        EXPECT_NEAR(dominantFrequency(*track, tone.from, tone.to), tone.frequency, 5);
        EXPECT_NEAR(decibels(toneAmplitude(*track, tone.frequency, tone.from, tone.to),
                             toneAmplitude(*reference, tone.frequency, tone.from, tone.to)),
                    0, 0.5);
    }
    // No shift of the start: the tone begins where it begins in the finalizer's file.
    const std::optional<double> onset = toneOnset(*track, 1000, 0.1);
    const std::optional<double> referenceOnset = toneOnset(*reference, 1000, 0.1);
    ASSERT_TRUE(onset && referenceOnset);
    EXPECT_NEAR(*onset, 0.5, 0.02);
    EXPECT_NEAR(*onset, *referenceOnset, 0.001);
}

TEST_F(StreamedCompressionTest, AStreamedFileThatIsNotRightIsReplacedFromTheRawTrack)
{
    const struct
    {
        const char *name;
        bool breakEncoder;                          // an encoder error mid-recording
        std::function<void(const QString &)> spoil; // done to the finished streamed file
    } cases[] = {
        {"encoder error", true, {}},
        {"cut off, as by a crash", false,
         [](const QString &path) { ::truncate(QFile::encodeName(path).constData(), QFileInfo(path).size() / 2); }},
        {"missing", false, [](const QString &path) { QFile::remove(path); }},
        {"shorter than the raw track", false,
         [this](const QString &path) {
             const QString shortRaw = elsewhere.filePath(u"short.caf"_s);
             {
                 TrackWriter writer(shortRaw, 0, TrackWriter::Compression::streamed);
                 writer.append(AudioBuffer::fromFloats(48000, 1, std::vector<float>(48000, 0.25f)), std::nullopt);
             }
             QFile::remove(path);
             QFile::rename(elsewhere.filePath(u"short.partial.m4a"_s), path);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &name : files())
            QFile::remove(dir.filePath(name));
        {
            TrackWriter writer(raw, 0, TrackWriter::Compression::streamed);
            record(writer, [&] {
                if (c.breakEncoder)
                    writer.breakEncoder();
            });
            EXPECT_EQ(writer.isCompressing(), !c.breakEncoder);
        }
        if (c.breakEncoder) {
            EXPECT_EQ(files(), QStringList{u"mic.caf"_s}); // the broken copy is not kept
        }
        if (c.spoil)
            c.spoil(partial);

        EXPECT_DOUBLE_EQ(TrackFinalizer::compress(raw), 4.5);
        EXPECT_EQ(files(), QStringList{u"mic.m4a"_s});
        const std::optional<Track> track = decodeCompressed(compressed);
        ASSERT_TRUE(track);
        EXPECT_NEAR(track->seconds(), 4.5, frameSeconds);
        EXPECT_NEAR(dominantFrequency(*track, 3.0, 4.0), 440, 5);
    }
}

TEST(StreamedCompressionDiskTest, AFullDiskDropsTheStreamedFileAndKeepsTheRawTrack)
{
    test::SmallDisk disk(256 * 1024);
    if (!disk.isMounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << disk.refusal().toStdString();
    const QString raw = disk.filePath(u"mic.caf"_s);
    TrackWriter writer(raw, 0, TrackWriter::Compression::streamed);
    const AudioBuffer buffer = AudioBuffer::fromFloats(48000, 1, std::vector<float>(4800, 0.25f));
    for (int i = 0; i < 100 && writer.failure() == 0; ++i)
        writer.append(buffer, std::nullopt);
    ASSERT_EQ(writer.failure(), ENOSPC);
    // A compressed copy of a track that stopped is not trusted: only the raw file is left.
    EXPECT_FALSE(writer.isCompressing());
    EXPECT_FALSE(QFile::exists(disk.filePath(u"mic.partial.m4a"_s)));
    writer.close();
    EXPECT_FALSE(QFile::exists(disk.filePath(u"mic.partial.m4a"_s)));
    const std::optional<Track> track = readRaw(raw);
    ASSERT_TRUE(track);
    EXPECT_GT(track->seconds(), 1.0);
}

} // namespace
