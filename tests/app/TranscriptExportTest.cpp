// A transcript as text and subtitle files: the exact text of each format, and FFmpeg reading
// the subtitles back with the same cues and times.

#include "app/TranscriptExport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace Qt::StringLiterals;

namespace {

// Two named speakers, one the transcript does not list, a label with markup characters, a
// text over two lines, an empty segment, a time past an hour and times that need rounding.
Transcript sample()
{
    Transcript t;
    // The third name is only blanks, so s3 has to appear under its id, just like "ghost", which
    // has no entry here at all.
    t.speakers = {{u"s1"_s, u"Вы"_s, true}, {u"s2"_s, u"Анна <PM>"_s, false}, {u"s3"_s, u"  "_s, false}};
    // Times round to the nearest millisecond: 6.0004 s becomes 6.000 and 14.2506 s becomes 14.251.
    // The blank third segment is left out and uses up no cue number. The last segment ends before
    // it starts, and the subtitle formats give it a length of 1 ms.
    t.segments = {{u"s1"_s, 0, 6, u"Добрый день, начнём."_s},
                  {u"s2"_s, 6.0004, 14.2506, u"Релиз --> в среду,\n\nжалоб нет & не будет."_s},
                  {u"s1"_s, 15, 16, u"   "_s},
                  {u"ghost"_s, 3725.5, 3727.125, u"Извините, я опоздал."_s},
                  {u"s3"_s, 3730, 3729, u"Конец."_s}};
    return t;
}

struct FormatCase
{
    const char *name;
    QString (*format)(const Transcript &);
    QString expected;
};

class TranscriptFormatTest : public ::testing::TestWithParam<FormatCase>
{};

TEST_P(TranscriptFormatTest, WritesNamesTimesAndTexts)
{
    EXPECT_EQ(GetParam().format(sample()).toStdString(), GetParam().expected.toStdString());
    // With no segments WebVTT still needs its header line, while the other formats give an empty
    // string. The std::string makes this compare the characters of the name instead of two
    // pointers.
    EXPECT_EQ(GetParam().format(Transcript{}), GetParam().name == std::string("vtt") ? u"WEBVTT\n"_s : QString());
}

// In each format the line breaks inside a text turn into one space. The text format cuts times to
// whole seconds, so 3725.5 s gives 1:02:05. An arrow inside a text could be taken for the one
// between cue times, so SRT shortens it and VTT escapes it together with the markup characters, in
// names as well.
INSTANTIATE_TEST_SUITE_P(
    Formats, TranscriptFormatTest,
    ::testing::Values(FormatCase{"text", &TranscriptExport::plainText,
                                 u"[00:00] Вы: Добрый день, начнём.\n"
                                 "[00:06] Анна <PM>: Релиз --> в среду, жалоб нет & не будет.\n"
                                 "[1:02:05] ghost: Извините, я опоздал.\n"
                                 "[1:02:10] s3: Конец.\n"_s},
                      FormatCase{
                          "srt", &TranscriptExport::srt,
                          u"1\n00:00:00,000 --> 00:00:06,000\nВы: Добрый день, начнём.\n\n"
                          "2\n00:00:06,000 --> 00:00:14,251\nАнна <PM>: Релиз -> в среду, жалоб нет & не будет.\n\n"
                          "3\n01:02:05,500 --> 01:02:07,125\nghost: Извините, я опоздал.\n\n"
                          "4\n01:02:10,000 --> 01:02:10,001\ns3: Конец.\n"_s},
                      FormatCase{"vtt", &TranscriptExport::vtt,
                                 u"WEBVTT\n\n"
                                 "00:00:00.000 --> 00:00:06.000\n<v Вы>Добрый день, начнём.\n\n"
                                 "00:00:06.000 --> 00:00:14.251\n<v Анна &lt;PM&gt;>Релиз --&gt; в среду, жалоб нет "
                                 "&amp; не будет.\n\n"
                                 "01:02:05.500 --> 01:02:07.125\n<v ghost>Извините, я опоздал.\n\n"
                                 "01:02:10.000 --> 01:02:10.001\n<v s3>Конец.\n"_s}),
    [](const auto &param) { return std::string(param.param.name); });

// Each cue as FFmpeg reads it: start and length in milliseconds.
std::vector<std::pair<qint64, qint64>> readBack(const QString &path)
{
    // ffprobe prints one "pts,duration" row per packet, and a subtitle packet is one cue. Both
    // demuxers count in milliseconds, so the numbers need no scaling.
    QProcess probe;
    probe.start(u"ffprobe"_s,
                {u"-v"_s, u"error"_s, u"-show_entries"_s, u"packet=pts,duration"_s, u"-of"_s, u"csv=p=0"_s, path});
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that has to return one.
    EXPECT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    std::vector<std::pair<qint64, qint64>> cues;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        // The output ends with a newline, so the last piece of the split is empty, has a single
        // field and is skipped.
        if (fields.size() == 2)
            cues.emplace_back(fields[0].toLongLong(), fields[1].toLongLong());
    }
    return cues;
}

TEST(TranscriptSubtitlesTest, FFmpegReadsTheSameCuesAndTimesBack)
{
    QTemporaryDir dir;
    // The second number is a length, not an end: 14251 - 6000 = 8251 and 3727125 - 3725500 = 1625.
    const std::vector<std::pair<qint64, qint64>> expected{{0, 6000}, {6000, 8251}, {3725500, 1625}, {3730000, 1}};
    for (const auto &[extension, format] :
         {std::pair{u"srt"_s, &TranscriptExport::srt}, std::pair{u"vtt"_s, &TranscriptExport::vtt}}) {
        const QString path = dir.filePath(u"meeting."_s + extension);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(format(sample()).toUtf8());
        // Closing flushes the buffered text; ffprobe is another process and sees only what has
        // reached the file.
        file.close();
        EXPECT_EQ(readBack(path), expected) << extension.toStdString();
    }
}

TEST(TranscriptSubtitlesTest, FileNamesComeFromTheTitle)
{
    using TranscriptExport::Format;
    EXPECT_EQ(TranscriptExport::suggestedFileName(u"Планёрка 5/12: итоги"_s, Format::srt),
              u"Планёрка 5-12- итоги.srt"_s);
    // Leading dots are dropped, since on Unix they would make the file hidden.
    EXPECT_EQ(TranscriptExport::suggestedFileName(u"..скрытый"_s, Format::text), u"скрытый.txt"_s);
    // A title of blanks leaves nothing to build a name from, so a fixed word takes its place.
    EXPECT_EQ(TranscriptExport::suggestedFileName(u"  "_s, Format::vtt), u"Запись.vtt"_s);
    EXPECT_EQ(TranscriptExport::suggestedFileName(u"Заметка"_s, Format::markdown), u"Заметка.md"_s);
}

} // namespace
