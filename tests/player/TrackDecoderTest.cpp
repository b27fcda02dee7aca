#include "player/TrackDecoder.h"
#include "TrackFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace kalvoro::testing {
namespace {

using namespace Qt::StringLiterals;

std::vector<float> readAll(TrackDecoder &decoder, size_t limit = 48000 * 120)
{
    std::vector<float> samples;
    while (!decoder.atEnd() && samples.size() < limit) {
        const size_t before = samples.size();
        decoder.read(samples, 4096);
        if (samples.size() == before)
            break;
    }
    return samples;
}

std::vector<float> readAt(TrackDecoder &decoder, int64_t sample, size_t count)
{
    decoder.seek(sample);
    std::vector<float> samples;
    decoder.read(samples, count);
    return samples;
}

class TrackDecoderTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    QString path(const QString &name) const { return folder.filePath(name); }
};

// Our own reader of the tables must hand the decoder exactly the packets FFmpeg's demuxer
// does: the same samples from the start and after every seek, and the same length.
TEST_F(TrackDecoderTest, TheOwnReaderDecodesWhatTheGeneralDemuxerDoes)
{
    const struct
    {
        const char *name;
        QString expression;
        double seconds;
        bool faststart;
        bool recordingFormat; // 48 kHz mono, as the recorder writes
    } cases[] = {
        {"tone, index at the end", tone(1000), 3, false, true},
        {"tone, index first", tone(440), 3, true, true},
        {"long, many chunks", tone(300) + u"+0.1*sin(2*PI*3*t)"_s, 95, false, true},
        {"44.1 kHz, stereo", tone(700), 2, false, false},
    };
    // Bit for bit in the recorder's format. Resampled, FFmpeg's demuxer has the decoder drop
    // the priming before the resampler where ours drops it after: the same sound, a fraction
    // of a sample apart.
    const auto expectSame = [](const std::vector<float> &own, const std::vector<float> &general, bool exact) {
        if (exact) {
            EXPECT_EQ(own, general);
            return;
        }
        ASSERT_NEAR(double(own.size()), double(general.size()), 2);
        float largest = 0;
        for (size_t i = 0; i < std::min(own.size(), general.size()); ++i)
            largest = std::max(largest, std::abs(own[i] - general[i]));
        EXPECT_LT(largest, 0.02f);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name).replace(u' ', u'_') + u".m4a"_s);
        if (c.recordingFormat) {
            ASSERT_TRUE(makeTrack(file, c.expression, c.seconds, c.faststart));
        } else {
            QProcess ffmpeg;
            ffmpeg.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-y"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                       u"aevalsrc='%1|%1':s=44100:d=%2"_s.arg(c.expression).arg(c.seconds), u"-c:a"_s,
                                       u"aac"_s, u"-b:a"_s, u"96k"_s, file});
            ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
        }
        TrackDecoder own(file);
        TrackDecoder general(file, TrackDecoder::Demuxer::General);
        ASSERT_TRUE(own.isOpen());
        ASSERT_TRUE(general.isOpen());
        EXPECT_TRUE(own.readsOwnIndex());
        EXPECT_FALSE(general.readsOwnIndex());
        EXPECT_NEAR(own.duration(), general.duration(), 0.001);
        EXPECT_NEAR(own.duration(), c.seconds, 0.03);

        const std::vector<float> whole = readAll(own);
        expectSame(whole, readAll(general), c.recordingFormat);
        EXPECT_NEAR(double(whole.size()) / TrackDecoder::sampleRate, c.seconds, 0.03);

        const int64_t last = int64_t(c.seconds * TrackDecoder::sampleRate);
        for (const int64_t at : {int64_t(0), int64_t(96000), int64_t(96000 + 517), last - 2000, last + 5000}) {
            SCOPED_TRACE(at);
            const std::vector<float> fromOwn = readAt(own, at, 4800);
            expectSame(fromOwn, readAt(general, at, 4800), c.recordingFormat);
            // As many samples as the track has from there.
            const size_t from = size_t(std::min<int64_t>(at, int64_t(whole.size())));
            EXPECT_NEAR(double(fromOwn.size()), double(std::min<size_t>(4800, whole.size() - from)), 2);
        }
    }
}

// Files the reader does not understand or that break off: the general demuxer takes what it
// does not, a truncated file plays up to where it ends, and nothing crashes or hangs.
TEST_F(TrackDecoderTest, DamagedFilesPlayWhatTheyHold)
{
    const QString good = path(u"good.m4a"_s);
    ASSERT_TRUE(makeTrack(good, tone(1000), 4, true));
    QFile source(good);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();

    const auto write = [&](const QString &name, const QByteArray &data) {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
        return path(name);
    };

    {
        SCOPED_TRACE("truncated in the middle of the audio");
        TrackDecoder decoder(write(u"half.m4a"_s, bytes.left(bytes.size() * 2 / 3)));
        ASSERT_TRUE(decoder.isOpen());
        EXPECT_TRUE(decoder.readsOwnIndex());
        const size_t played = readAll(decoder).size();
        EXPECT_GT(played, size_t(TrackDecoder::sampleRate));
        EXPECT_LT(played, size_t(3.5 * TrackDecoder::sampleRate));
    }
    {
        SCOPED_TRACE("a raw track is not MP4");
        const QString caf = path(u"tone.caf"_s);
        QProcess ffmpeg;
        ffmpeg.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-y"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                   u"aevalsrc='%1':s=48000:d=1"_s.arg(tone(500)), u"-c:a"_s, u"pcm_f32le"_s, caf});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
        TrackDecoder decoder(caf);
        ASSERT_TRUE(decoder.isOpen());
        EXPECT_FALSE(decoder.readsOwnIndex());
        EXPECT_NEAR(double(readAll(decoder).size()), TrackDecoder::sampleRate, 1200);
    }

    // Random bytes over the header (where the tables are): every file opens or not, and
    // reading and seeking always end.
    const qsizetype moov = bytes.indexOf("moov");
    ASSERT_GT(moov, 0);
    std::mt19937 random(2026);
    for (int round = 0; round < 200; ++round) {
        QByteArray damaged = bytes;
        const int changes = 1 + int(random() % 8);
        for (int i = 0; i < changes; ++i) {
            const qsizetype at = moov + qsizetype(random() % 1400);
            damaged[at] = char(random());
        }
        TrackDecoder decoder(write(u"damaged.m4a"_s, damaged));
        readAll(decoder, 48000 * 8);
        readAt(decoder, int64_t(random() % 300000), 4800);
        readAt(decoder, 0, 4800);
    }
}

} // namespace
} // namespace kalvoro::testing
