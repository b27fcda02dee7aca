// Files made elsewhere brought into the library: real files of many formats made here with
// ffmpeg, imported and decoded again; and every kind of bad input, which leaves nothing.

#include "audio/Importer.h"
#include "library/LibraryStore.h"
#include "support/SmallDisk.h"
#include "support/pulse/TrackAnalysis.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kalvoro;
using namespace kalvoro::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr double toneHz = 1000;
// A quarter of full scale, which leaves room for the overshoot of lossy codecs without clipping.
constexpr double toneLevel = 0.25;
// AAC packs 1024 samples into a frame, so at 48 kHz a length can be off by up to 1024 / 48000 =
// 0.0213 s. The length checks below allow that much.
constexpr double oneAacFrame = 1024.0 / 48000;

// Runs ffmpeg with `arguments` after the common ones; true when it succeeded.
bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    // With -nostdin ffmpeg does not wait for or swallow terminal input, and with -y it overwrites
    // an existing file instead of asking.
    process.start(u"ffmpeg"_s, QStringList{u"-nostdin"_s, u"-y"_s, u"-loglevel"_s, u"error"_s} + arguments);
    // The exit code means something only after a normal exit, so a timeout and a crash are ruled
    // out first.
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A tone of `seconds` at `rate` on `channels` identical channels, as lavfi input arguments.
QStringList toneInput(double seconds, int rate = 48000, int channels = 1)
{
    // aevalsrc takes one expression per channel, separated by "|". Two channels give
    // "0.25*sin(2*PI*1000*t)|0.25*sin(2*PI*1000*t)", and the quotes around %1 keep the filter
    // parser from splitting it.
    QStringList expressions;
    for (int c = 0; c < channels; ++c)
        expressions << u"%1*sin(2*PI*%2*t)"_s.arg(toneLevel).arg(toneHz);
    return {u"-f"_s, u"lavfi"_s, u"-i"_s,
            u"aevalsrc='%1':s=%2:d=%3"_s.arg(expressions.join(u'|')).arg(rate).arg(seconds)};
}

QStringList videoInput(double seconds)
{
    // This input has a picture and no sound, so on its own it makes a file without an audio
    // stream.
    return {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=160x120:rate=10:duration=%1"_s.arg(seconds)};
}

// The length of the file's audio as FFmpeg decodes it, which for some containers is a
// little more than what was put in.
double decodedSeconds(const QString &path)
{
    QProcess process;
    // Mixing down to one channel makes each sample frame a single 4-byte float, while the rate
    // stays that of the source. At 44100 Hz, 705600 bytes are 176400 samples, or 4 s.
    process.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-i"_s, path, u"-vn"_s, u"-ac"_s, u"1"_s,
                                u"-f"_s, u"f32le"_s, u"-"_s});
    if (!process.waitForFinished(60000))
        return -1;
    // Raw floats carry no header, so the rate has to come from the container. A file that cannot
    // be probed gives -1, which fails the length check in the caller.
    const auto info = probeCompressed(path);
    return info && info->rate > 0 ? double(process.readAllStandardOutput().size()) / sizeof(float) / info->rate : -1;
}

struct FormatCase
{
    const char *name;
    // The name without its extension is also the title expected of the new recording.
    QString file;
    int rate;
    int channels;
    bool video;
    // These are ffmpeg output options, so they go after the inputs and before the output path.
    QStringList codecs;
};

class ImportFormatTest : public ::testing::TestWithParam<FormatCase>
{
protected:
    // Holds both the source file and the library. Each case gets a fresh fixture, and the folder
    // is removed with it.
    QTemporaryDir dir;
};

TEST_P(ImportFormatTest, KeepsLengthToneAndLevel)
{
    const FormatCase &c = GetParam();
    const double seconds = 4;
    const QString source = dir.filePath(c.file);
    QStringList arguments = toneInput(seconds, c.rate, c.channels);
    // The picture becomes the first input and the tone the second; ffmpeg then picks one video and
    // one audio stream by itself. This checks that the importer finds the sound when it is not the
    // only stream.
    if (c.video)
        arguments = videoInput(seconds) + arguments;
    ASSERT_TRUE(
        ffmpeg(arguments + c.codecs + QStringList{u"-metadata"_s, u"creation_time=2024-05-06T07:08:09Z"_s, source}));

    LibraryStore store(dir.filePath(u"library"_s));
    // Starting below zero lets a first report of 0 pass. After that progress may repeat a value
    // but not go back.
    double last = -1;
    const Recording made = Importer::importFile(store, source, [&](double done) {
        EXPECT_GE(done, last);
        last = done;
        // Returning true lets the import go on; CancellingLeavesNothing covers the other answer.
        return true;
    });
    EXPECT_GT(last, 0.9);

    const QList<Recording> listed = store.list();
    ASSERT_EQ(listed.size(), 1);
    // The returned recording must equal the one read back from the library, so nothing in it may
    // exist only in memory.
    EXPECT_EQ(listed[0], made);
    EXPECT_EQ(made.title, QFileInfo(c.file).completeBaseName());
    EXPECT_FALSE(made.hasMic);
    EXPECT_TRUE(made.hasSystem);
    // Lossy formats can add padding, so the import is compared with what FFmpeg decodes from the
    // source and not with the 4 s asked for. The wide 0.05 s check only shows that the source
    // itself is sound.
    const double length = decodedSeconds(source);
    EXPECT_NEAR(length, seconds, 0.05);
    EXPECT_NEAR(made.duration, length, oneAacFrame);
    EXPECT_EQ(store.trackFiles(made.id), QStringList{store.systemPath(made)});

    const std::optional<CompressedInfo> info = probeCompressed(store.systemPath(made));
    // Whatever the source had, the stored track is mono AAC at 48 kHz.
    ASSERT_TRUE(info);
    EXPECT_EQ(info->codec, u"aac"_s);
    EXPECT_EQ(info->rate, 48000);
    EXPECT_EQ(info->channels, 1);
    const std::optional<Track> track = decodeCompressed(store.systemPath(made));
    ASSERT_TRUE(track);
    EXPECT_NEAR(track->seconds(), length, oneAacFrame);
    EXPECT_NEAR(dominantFrequency(*track, 1, 3), toneHz, 5);
    // 6 % of 0.25 is 0.015, so the level must lie between 0.235 and 0.265. Both channels of a
    // stereo source carry the same tone, so averaging them keeps the level, while adding them up
    // would double it and fail here.
    EXPECT_NEAR(toneAmplitude(*track, toneHz, 1, 3), toneLevel, toneLevel * 0.06);
}

// The rates run from 22050 to 96000 Hz, so the importer has to resample in both directions as well
// as pass 48 kHz through. In the video rows -shortest ends the file with the shorter stream.
INSTANTIATE_TEST_SUITE_P(
    Formats, ImportFormatTest,
    ::testing::Values(
        FormatCase{"m4a", u"Звонок с телефона.m4a"_s, 48000, 1, false, {u"-c:a"_s, u"aac"_s, u"-b:a"_s, u"96k"_s}},
        FormatCase{
            "mp3_44k_stereo", u"dictaphone.mp3"_s, 44100, 2, false, {u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"128k"_s}},
        FormatCase{"wav_44k_stereo", u"interview.wav"_s, 44100, 2, false, {u"-c:a"_s, u"pcm_s16le"_s}},
        FormatCase{"ogg", u"call.ogg"_s, 44100, 1, false, {u"-c:a"_s, u"libvorbis"_s}},
        FormatCase{"opus", u"voice.opus"_s, 48000, 2, false, {u"-c:a"_s, u"libopus"_s, u"-b:a"_s, u"64k"_s}},
        FormatCase{"flac", u"lecture.flac"_s, 96000, 1, false, {u"-c:a"_s, u"flac"_s}},
        FormatCase{"webm_video",
                   u"screen.webm"_s,
                   48000,
                   2,
                   true,
                   {u"-c:v"_s, u"libvpx"_s, u"-c:a"_s, u"libopus"_s, u"-shortest"_s}},
        FormatCase{"mp4_video",
                   u"meeting.mp4"_s,
                   44100,
                   2,
                   true,
                   {u"-c:v"_s, u"mpeg4"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s}},
        FormatCase{"mkv_video",
                   u"recording.mkv"_s,
                   22050,
                   1,
                   true,
                   {u"-c:v"_s, u"mpeg4"_s, u"-c:a"_s, u"flac"_s, u"-shortest"_s}}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(ImporterTest, StartTimeFromMetadataElseModificationTime)
{
    QTemporaryDir dir;
    LibraryStore store(dir.filePath(u"library"_s));
    const QString tagged = dir.filePath(u"tagged.m4a"_s);
    ASSERT_TRUE(ffmpeg(toneInput(1) + QStringList{u"-metadata"_s, u"creation_time=2024-05-06T07:08:09Z"_s, tagged}));
    // QDateTime compares moments in time, so the result may be in another time zone and still be
    // equal.
    EXPECT_EQ(Importer::importFile(store, tagged).startedAt, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));

    const QString plain = dir.filePath(u"plain.wav"_s);
    // No creation time is given here, and bitexact keeps ffmpeg from adding tags of its own, so
    // the file's modification time is all that is left to go by.
    ASSERT_TRUE(ffmpeg(toneInput(1) + QStringList{u"-fflags"_s, u"+bitexact"_s, plain}));
    const QDateTime modified(QDate(2023, 1, 2), QTime(3, 4, 5), Qt::UTC);
    {
        // The inner scope closes the file before the import reads it. The time is set last and
        // nothing is written after it, so it stays as set.
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(Importer::importFile(store, plain).startedAt, modified);
}

// What is in the library folder besides nothing: a failed import leaves no entry at all.
QStringList leftovers(const LibraryStore &store)
{
    // Hidden entries count too, because the import's working folders have names that start with a
    // dot. A library folder that was never created also gives an empty list.
    return QDir(store.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

struct BadCase
{
    const char *name;
    ImportError::Kind kind;
    // Compared in full, so the file name inside it must be the one that the case makes.
    QString message;
    // Makes the file in `dir` and returns its path.
    QString (*make)(const QTemporaryDir &dir);
    // In seconds. Only the too_long row sets its own limit; the others run with the importer's
    // normal one.
    double longest = Importer::longestSeconds;
};

class ImportBadInputTest : public ::testing::TestWithParam<BadCase>
{};

TEST_P(ImportBadInputTest, SaysWhatIsWrongAndLeavesNothing)
{
    QTemporaryDir dir;
    const QString source = GetParam().make(dir);
    // An empty path means that the test could not make its input, which must not be mistaken for a
    // refused import.
    ASSERT_FALSE(source.isEmpty());
    LibraryStore store(dir.filePath(u"library"_s));
    // EXPECT_THROW would check only the type; the kind and the message need the caught object.
    try {
        Importer::importFile(store, source, {}, GetParam().longest);
        FAIL() << "imported";
    } catch (const ImportError &error) {
        EXPECT_EQ(error.kind(), GetParam().kind);
        EXPECT_EQ(error.message().toStdString(), GetParam().message.toStdString());
    }
    EXPECT_EQ(leftovers(store), QStringList());
    EXPECT_TRUE(store.list().isEmpty());
}

QString withContent(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    QFile file(dir.filePath(name));
    // A short write counts as a failure too, or the import would be tested on content other than
    // the case describes.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return file.fileName();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ImportBadInputTest,
    ::testing::Values(
        BadCase{"video_only", ImportError::noAudio, u"В файле «slides.mp4» нет звука"_s,
                [](const QTemporaryDir &dir) {
                    const QString path = dir.filePath(u"slides.mp4"_s);
                    return ffmpeg(videoInput(2) + QStringList{u"-c:v"_s, u"mpeg4"_s, path}) ? path : QString();
                }},
        BadCase{"damaged", ImportError::damaged, u"Файл «cut.m4a» повреждён: его не удалось прочитать"_s,
                [](const QTemporaryDir &dir) {
                    // The index sits at the end of the file, and the end is gone.
                    const QString path = dir.filePath(u"whole.m4a"_s);
                    if (!ffmpeg(toneInput(3) + QStringList{path}))
                        return QString();
                    QFile whole(path);
                    if (!whole.open(QIODevice::ReadOnly))
                        return QString();
                    return withContent(dir, u"cut.m4a"_s, whole.read(whole.size() / 2));
                }},
        BadCase{"not_media", ImportError::notMedia, u"«notes.mp3» — не аудио и не видео"_s,
                [](const QTemporaryDir &dir) {
                    // The extension promises audio but the bytes are plain text, so the answer has
                    // to come from the content and not from the name.
                    return withContent(dir, u"notes.mp3"_s, QByteArray("Повестка: итоги недели.\n").repeated(200));
                }},
        BadCase{"zero_length", ImportError::empty, u"Файл «empty.wav» пуст"_s,
                [](const QTemporaryDir &dir) {
                    // Opening for writing creates the file, and nothing is written, so it exists
                    // with a length of 0. That keeps this case apart from the missing one.
                    QFile file(dir.filePath(u"empty.wav"_s));
                    return file.open(QIODevice::WriteOnly) ? file.fileName() : QString();
                }},
        BadCase{"missing", ImportError::notFound, u"Файл «gone.wav» не найден"_s,
                [](const QTemporaryDir &dir) { return dir.filePath(u"gone.wav"_s); }},
        BadCase{"too_long", ImportError::tooLong,
                u"Файл «long.mp3» длиннее 0.001 ч: такие записи сервис не принимает"_s,
                [](const QTemporaryDir &dir) {
                    // The limit of 3.6 s below is 0.001 h, the figure in the message, and the 5 s
                    // tone is over it. A short limit spares the test from making hours of sound.
                    const QString path = dir.filePath(u"long.mp3"_s);
                    return ffmpeg(toneInput(5) + QStringList{u"-c:a"_s, u"libmp3lame"_s, path}) ? path : QString();
                },
                3.6}),
    [](const auto &param) { return std::string(param.param.name); });

// A stream whose container does not tell its length: the limit holds while decoding.
TEST(ImporterTest, AStreamWithoutDeclaredLengthStopsAtTheLimit)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(u"stream.adts"_s);
    // ADTS is a bare run of AAC frames with no header for the whole file. The 6 s of tone run past
    // the 2 s limit, which can only show once enough has been decoded.
    ASSERT_TRUE(ffmpeg(toneInput(6) + QStringList{u"-c:a"_s, u"aac"_s, u"-f"_s, u"adts"_s, source}));
    LibraryStore store(dir.filePath(u"library"_s));
    EXPECT_THROW(Importer::importFile(store, source, {}, 2), ImportError);
    EXPECT_EQ(leftovers(store), QStringList());
}

TEST(ImporterTest, CancellingLeavesNothing)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(u"long.flac"_s);
    ASSERT_TRUE(ffmpeg(toneInput(30) + QStringList{source}));
    LibraryStore store(dir.filePath(u"library"_s));
    bool sawStaging = false;
    try {
        Importer::importFile(store, source, [&](double done) {
            // Looks into the library at each report and remembers whether anything was there.
            // Without this the empty folder at the end would prove little, as an import that never
            // began to write would pass as well.
            sawStaging = sawStaging || !leftovers(store).isEmpty();
            // The first report of 0.3 or more returns false, which asks the importer to stop
            // midway.
            return done < 0.3;
        });
        FAIL() << "imported";
    } catch (const ImportError &error) {
        EXPECT_EQ(error.kind(), ImportError::cancelled);
    }
    EXPECT_TRUE(sawStaging) << "the work happens in the library's own folder";
    EXPECT_EQ(leftovers(store), QStringList());
}

// A crash may come at any moment of an import: a folder under its final name must hold its
// record from the moment it appears, else the next start would find a track without one.
TEST(ImporterTest, AFolderAppearsWithItsRecord)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(u"note.flac"_s);
    ASSERT_TRUE(ffmpeg(toneInput(5) + QStringList{source}));
    LibraryStore store(dir.filePath(u"library"_s));
    ASSERT_TRUE(QDir().mkpath(store.root()));
    // Written by this thread and read by the watcher, so it has to be atomic. The list of bare
    // folders needs no lock, because it is read only after the join.
    std::atomic<bool> done = false;
    QStringList bare;
    std::thread watcher([&] {
        // Polls without sleeping, since a folder may lack its record for only a moment.
        while (!done) {
            // Hidden folders are not listed, so a working folder may lack its record; only final
            // names are judged.
            for (const QString &name : QDir(store.root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                if (!QFileInfo::exists(store.directory(name) + u"/meta.json"_s) && !bare.contains(name))
                    bare.append(name);
        }
    });
    // One import could slip past the watcher between two looks; twenty give it many more chances
    // to catch a gap.
    for (int i = 0; i < 20; ++i)
        Importer::importFile(store, source);
    // Has to come before the join, or the watcher would loop for ever and the join would never
    // return.
    done = true;
    watcher.join();
    EXPECT_EQ(bare, QStringList());
    // Importing the same file again makes a new recording each time; nothing is merged or
    // replaced.
    EXPECT_EQ(store.list().size(), 20);
    EXPECT_EQ(QDir(store.root()).entryList({u".import-*"_s}, QDir::Dirs | QDir::Hidden), QStringList());
}

TEST(ImporterTest, AFullDiskSaysSoAndLeavesNothing)
{
    test::SmallDisk disk(256 * 1024);
    // Mounting needs rights that not every machine gives, so the test is skipped there instead of
    // failing.
    if (!disk.isMounted())
        GTEST_SKIP() << "cannot mount a small disk: " << disk.refusal().toStdString();
    // The source lies outside the small disk, so only what the import writes can fill it.
    QTemporaryDir dir;
    const QString source = dir.filePath(u"long.wav"_s);
    ASSERT_TRUE(ffmpeg(toneInput(60) + QStringList{source}));
    LibraryStore store(disk.filePath(u"library"_s));
    try {
        Importer::importFile(store, source);
        FAIL() << "imported";
    } catch (const ImportError &error) {
        EXPECT_EQ(error.kind(), ImportError::diskFull) << error.message().toStdString();
        EXPECT_EQ(error.message(), u"Недостаточно места на диске для импорта «long.wav»"_s);
    }
    EXPECT_EQ(leftovers(store), QStringList());
}

} // namespace
