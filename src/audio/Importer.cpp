/*
 * Converts one media file into a finished library recording, and clears away the folders of
 * imports that never finished. `importFile` makes an `Import` for a single `run`: `open` picks the
 * audio stream and its decoder, `decodeInto` reads the packets, and `encodeFrame` passes each
 * decoded frame through the resampler to the AAC encoder. These steps share a count of samples
 * written, which serves the length limit, the test for a file cut short and the final duration.
 * Failures leave as exceptions, and unwinding frees the FFmpeg objects and the staging folder.
 */
#include "Importer.h"

#include "files/AtomicFile.h"
#include "files/FileError.h"
#include "tracks/AacEncoder.h"
#include "tracks/FFmpeg.h"
#include "json/JsonSchema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimeZone>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace kalvoro::Importer {

namespace {

// The resampler, the encoder and each conversion from samples to seconds use this one rate; if
// they differed, durations and the length limit would be wrong.
constexpr int outputRate = 48000;
// Room the disk must keep for the import to count as having run out of it.
constexpr qint64 nearlyFull = 1024 * 1024;

// Deleters for unique_ptr. FFmpeg's free functions take the address of a pointer in order to null
// it, so each deleter passes the address of its own by-value copy.
struct FormatCloser
{
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct CodecCloser
{
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameCloser
{
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketCloser
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct ResamplerCloser
{
    void operator()(SwrContext *s) const { swr_free(&s); }
};

// Whether FFmpeg recognises the file's first bytes as some media format: a file it knows
// but cannot open is damaged; one it does not know is not media at all.
bool looksLikeMedia(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray head = file.read(64 * 1024);
    const qsizetype size = head.size();
    // Probing may read past the end of the data, so FFmpeg requires this zeroed padding. `size`
    // was taken before it was added, so the padding is not counted as file content.
    head.append(QByteArray(AVPROBE_PADDING_SIZE, '\0'));
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = reinterpret_cast<unsigned char *>(head.data());
    probe.buf_size = int(size);
    int score = 0;
    // A score up to AVPROBE_SCORE_RETRY is only a weak guess and does not count as recognition.
    return av_probe_input_format3(&probe, 1, &score) != nullptr && score > AVPROBE_SCORE_RETRY;
}

QDateTime creationTime(AVFormatContext *format, AVStream *stream, const QFileInfo &info)
{
    // The container's tag is tried before the stream's. A date that does not parse, or is not
    // after the epoch, falls through to the next one and finally to the file's modification time.
    for (AVDictionary *tags : {format->metadata, stream->metadata})
        if (const AVDictionaryEntry *entry = av_dict_get(tags, "creation_time", nullptr, 0)) {
            const QDateTime when = QDateTime::fromString(QString::fromUtf8(entry->value), Qt::ISODateWithMs);
            // Some writers put the epoch (or nothing sensible) there.
            if (when.isValid() && when.toSecsSinceEpoch() > 0)
                return when.toUTC();
        }
    return info.lastModified().toUTC();
}

class Import
{
public:
    Import(LibraryStore &store, QString source, const std::function<bool(double)> &progress, double longest)
        : m_store(store), m_source(std::move(source)), m_info(m_source), m_progress(progress), m_longest(longest)
    {
        m_name = m_info.fileName();
    }

    Recording run();

private:
    [[noreturn]] void fail(ImportError::Kind kind, const QString &text) const { throw ImportError(kind, text); }
    void open();
    void decodeInto(AacEncoder &encoder);
    void encodeFrame(AVFrame *frame, AacEncoder &encoder);
    void report(double done);
    [[noreturn]] void failWriting(const QString &folder, const QString &reason) const;

    LibraryStore &m_store;
    QString m_source;
    // Built from `m_source`, so it must stay declared after it: members are initialised in order
    // of declaration.
    QFileInfo m_info;
    // Refers to the caller's function without copying it, which holds because an `Import` lives
    // only inside the `importFile` call.
    const std::function<bool(double)> &m_progress;
    double m_longest;
    QString m_name;

    std::unique_ptr<AVFormatContext, FormatCloser> m_format;
    std::unique_ptr<AVCodecContext, CodecCloser> m_codec;
    std::unique_ptr<SwrContext, ResamplerCloser> m_resampler;
    // Points into `m_format`, which owns it; it is valid only as long as that context and is not
    // freed separately.
    AVStream *m_stream = nullptr;
    double m_expected = 0; // seconds the container declares; 0 when unknown
    double m_lastFraction = 0;
    qint64 m_written = 0; // samples at 48 kHz
    std::vector<float> m_mono;
};

void Import::open()
{
    if (!m_info.exists() || !m_info.isFile())
        fail(ImportError::notFound, u"Файл «%1» не найден"_s.arg(m_name));
    if (m_info.size() == 0)
        fail(ImportError::empty, u"Файл «%1» пуст"_s.arg(m_name));
    if (!m_info.isReadable())
        fail(ImportError::notFound, u"Файл «%1» не читается: нет доступа"_s.arg(m_name));

    quietFFmpeg();
    const QByteArray path = QFile::encodeName(m_source);
    // FFmpeg allocates the context and frees it itself when opening fails, so `m_format` takes
    // ownership only after success.
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.constData(), nullptr, nullptr) < 0) {
        if (looksLikeMedia(m_source))
            fail(ImportError::damaged, u"Файл «%1» повреждён: его не удалось прочитать"_s.arg(m_name));
        fail(ImportError::notMedia, u"«%1» — не аудио и не видео"_s.arg(m_name));
    }
    m_format.reset(format);
    if (avformat_find_stream_info(format, nullptr) < 0)
        fail(ImportError::damaged, u"Файл «%1» повреждён: его не удалось прочитать"_s.arg(m_name));

    const AVCodec *decoder = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    // A file without any audio stream is told apart from one whose audio has no decoder; both come
    // back as negative values.
    if (index == AVERROR_STREAM_NOT_FOUND)
        fail(ImportError::noAudio, u"В файле «%1» нет звука"_s.arg(m_name));
    if (index < 0 || !decoder)
        fail(ImportError::damaged, u"Звук файла «%1» не читается: формат не поддерживается"_s.arg(m_name));
    m_stream = format->streams[index];
    // Asks the demuxer to drop the other streams' packets, so a film's pictures are not read for
    // nothing. `decodeInto` still checks the stream index of what it gets.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (int(i) != index)
            format->streams[i]->discard = AVDISCARD_ALL;

    // The stream's own length is preferred to the container's. For example, 1440000 ticks of
    // 1/48000 s give 30 s. An undeclared duration is negative in FFmpeg, so the tests for a
    // positive value leave `m_expected` at 0.
    if (m_stream->duration > 0 && m_stream->time_base.den > 0)
        m_expected = double(m_stream->duration) * av_q2d(m_stream->time_base);
    else if (format->duration > 0)
        m_expected = double(format->duration) / AV_TIME_BASE;
    // Refuses an overlong file before any decoding. The declared length may be absent or wrong, so
    // `encodeFrame` applies the limit again to the real samples.
    if (m_expected > m_longest)
        fail(ImportError::tooLong, u"Файл «%1» длиннее %2 ч: такие записи сервис не принимает"_s.arg(m_name).arg(
                                       m_longest / 3600, 0, 'g', 3));

    m_codec.reset(avcodec_alloc_context3(decoder));
    if (!m_codec)
        throw std::bad_alloc();
    if (avcodec_parameters_to_context(m_codec.get(), m_stream->codecpar) < 0 ||
        avcodec_open2(m_codec.get(), decoder, nullptr) < 0)
        fail(ImportError::damaged, u"Звук файла «%1» не читается: формат не поддерживается"_s.arg(m_name));
}

void Import::report(double done)
{
    // Called for every packet, so that a cancel is seen at once also in a stream that does
    // not declare its length; the caller decides how often to show anything.
    if (!m_progress)
        return;
    // With 200 s expected, 50 s done gives 0.25; if a later packet then stands at 40 s, the
    // maximum below still reports 0.25. A stream of unknown length reports 0 throughout.
    const double fraction = m_expected > 0 ? std::clamp(done / m_expected, 0.0, 1.0) : 0.0;
    m_lastFraction = std::max(m_lastFraction, fraction);
    if (!m_progress(m_lastFraction))
        fail(ImportError::cancelled, u"Импорт «%1» отменён"_s.arg(m_name));
}

// A null `frame` flushes what the resampler still holds. That is allowed only once a real frame
// has created the resampler, because the setup below reads the frame's layout and rate.
void Import::encodeFrame(AVFrame *frame, AacEncoder &encoder)
{
    if (!m_resampler) {
        // Made on the first frame: its layout and rate are what the decoder really gives.
        SwrContext *resampler = nullptr;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        AVChannelLayout in{};
        if (frame->ch_layout.nb_channels > 0)
            av_channel_layout_copy(&in, &frame->ch_layout);
        else
            av_channel_layout_default(&in, 1);
        if (in.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, in.nb_channels);
        const int status = swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, outputRate, &in,
                                               AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        // Taken before the uninit below, which resets the layout.
        const int channels = in.nb_channels;
        av_channel_layout_uninit(&in);
        m_resampler.reset(resampler);
        // The channels' mean: a voice on both channels of a stereo file keeps its level.
        const std::vector<double> mean(size_t(std::max(channels, 1)), 1.0 / std::max(channels, 1));
        // The matrix has to be set between allocation and init. Its single row belongs to the mono
        // output: stereo gets 0.5 and 0.5, so 0.8 on both sides stays 0.8. After a failed
        // allocation the first test stops the other two from running on a null resampler.
        if (status < 0 || swr_set_matrix(resampler, mean.data(), channels) < 0 || swr_init(resampler) < 0)
            fail(ImportError::damaged, u"Звук файла «%1» не читается: формат не поддерживается"_s.arg(m_name));
    }
    // An upper bound that includes samples the resampler has buffered; `made` below is the true
    // count. A 1024-sample frame at 44.1 kHz becomes about 1115 samples at 48 kHz.
    const int room =
        frame ? swr_get_out_samples(m_resampler.get(), frame->nb_samples) : swr_get_out_samples(m_resampler.get(), 0);
    if (room <= 0)
        return;
    m_mono.resize(size_t(room));
    auto *out = reinterpret_cast<uint8_t *>(m_mono.data());
    const int made =
        swr_convert(m_resampler.get(), &out, room, frame ? const_cast<const uint8_t **>(frame->extended_data) : nullptr,
                    frame ? frame->nb_samples : 0);
    if (made < 0)
        fail(ImportError::damaged, u"Файл «%1» повреждён: звук не декодируется"_s.arg(m_name));
    encoder.write(m_mono.data(), made);
    m_written += made;
    // At four hours the limit is 14400 × 48000 = 691200000 samples; exactly that many pass, and
    // one more fails.
    if (double(m_written) / outputRate > m_longest)
        fail(ImportError::tooLong, u"Файл «%1» длиннее %2 ч: такие записи сервис не принимает"_s.arg(m_name).arg(
                                       m_longest / 3600, 0, 'g', 3));
}

void Import::decodeInto(AacEncoder &encoder)
{
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame)
        throw std::bad_alloc();
    int failures = 0;
    // Takes out all frames the decoder has ready, since one packet may yield none or several, and
    // leaves room for the next packet. A decoding error is counted, not thrown, so one bad spot
    // does not end the import.
    const auto receive = [&] {
        for (;;) {
            const int status = avcodec_receive_frame(m_codec.get(), frame.get());
            if (status == avAgain || status == avEndOfFile)
                return;
            if (status < 0) {
                ++failures;
                return;
            }
            encodeFrame(frame.get(), encoder);
            av_frame_unref(frame.get());
        }
    };
    // Gives the caller a chance to cancel before the first packet is read.
    report(0);
    for (;;) {
        const int status = av_read_frame(m_format.get(), packet.get());
        if (status == avEndOfFile)
            break;
        // With 100 s declared, 99 s written is enough to finish with, while 98 s fails. When the
        // length is unknown the error is fatal, as nothing tells how much is missing.
        if (status < 0) {
            // A read error mid-file: keep what was decoded only when it is nearly all.
            if (m_expected <= 0 || double(m_written) / outputRate < m_expected * 0.99)
                fail(ImportError::damaged, u"Файл «%1» повреждён: %2"_s.arg(m_name, avError(status)));
            break;
        }
        if (packet->stream_index == m_stream->index) {
            if (avcodec_send_packet(m_codec.get(), packet.get()) < 0)
                ++failures; // a broken packet: skipped, as players do
            else
                receive();
            // The position counts from the stream's start, with an unknown or negative start taken
            // as 0: a timestamp of 96000 and a start of 48000 at 1/48000 s per tick make 1 s.
            if (packet->pts != avNoTimestamp)
                report(double(packet->pts -
                              std::max<int64_t>(m_stream->start_time == avNoTimestamp ? 0 : m_stream->start_time, 0)) *
                       av_q2d(m_stream->time_base));
        }
        // Each read fills the packet with a new reference, so the old one is released here, for
        // other streams' packets too.
        av_packet_unref(packet.get());
    }
    // The null packet makes the decoder give up the frames it was holding back. The resampler is
    // flushed only after them, since its tail follows the last real frame; without either step the
    // end of the sound would be lost.
    avcodec_send_packet(m_codec.get(), nullptr);
    receive();
    if (m_resampler)
        encodeFrame(nullptr, encoder);
    if (m_written == 0)
        fail(ImportError::damaged, failures > 0 ? u"Файл «%1» повреждён: звук не декодируется"_s.arg(m_name)
                                                : u"В файле «%1» нет звука"_s.arg(m_name));
}

// The cause is judged by the free space left, not by an error code. `run` calls this while the
// staging folder still exists: once its partial files were removed, a full disk might no longer
// look full.
void Import::failWriting(const QString &folder, const QString &reason) const
{
    const QStorageInfo disk(folder);
    if (disk.isValid() && disk.bytesAvailable() < nearlyFull)
        throw ImportError(ImportError::diskFull, u"Недостаточно места на диске для импорта «%1»"_s.arg(m_name));
    throw ImportError(ImportError::writeFailed, u"Не удалось импортировать «%1»: %2"_s.arg(m_name, reason));
}

Recording Import::run()
{
    // Comes first, so that a file refused here leaves no folder behind.
    open();

    if (!QDir().mkpath(m_store.root()))
        failWriting(m_store.root(), u"не удалось создать папку библиотеки"_s);
    // Placed inside the library so that the final rename stays within one directory tree. Qt
    // replaces the six X's with random letters, the form `isStagingName` looks for.
    QTemporaryDir staging(QDir(m_store.root()).filePath(QString::fromLatin1(stagingPrefix) + u"XXXXXX"_s));
    if (!staging.isValid())
        failWriting(m_store.root(), staging.errorString());

    // Only a FileError is translated here; an ImportError from decoding, cancellation included,
    // passes through with its own kind.
    try {
        AacEncoder encoder(staging.filePath(u"system.m4a"_s), outputRate, 1);
        decodeInto(encoder);
        encoder.finish();
    } catch (const FileError &error) {
        failWriting(staging.path(), error.message());
    }

    Recording recording;
    // Only the last suffix is cut: "talk.part1.mp3" becomes "talk.part1". A name such as ".mp3"
    // leaves nothing, and the full file name is used instead.
    recording.title = m_info.completeBaseName().trimmed();
    if (recording.title.isEmpty())
        recording.title = m_name;
    const QDateTime started = creationTime(m_format.get(), m_stream, m_info);
    // Drops the fraction of a second: 12:00:00.750 is kept as 12:00:00.
    recording.startedAt = QDateTime::fromSecsSinceEpoch(started.toSecsSinceEpoch(), Qt::UTC);
    recording.duration = double(m_written) / outputRate;
    recording.hasMic = false;
    recording.hasSystem = true;
    recording.id = LibraryStore::newID(recording.startedAt);

    // The record is written in the hidden folder, which one rename then puts in place: a crash
    // at any moment leaves either a hidden folder, removed at the next start, or a whole
    // recording, never a visible folder without its record.
    if (const std::optional<QString> failure =
            writeAtomically(staging.filePath(u"meta.json"_s), json::encode(recording)))
        failWriting(staging.path(), *failure);
    // The temporary folder object still remembers the old path, so its destructor finds nothing
    // there and leaves the renamed recording alone.
    if (!QDir().rename(staging.path(), m_store.directory(recording.id)))
        failWriting(m_store.root(), u"не удалось переименовать папку"_s);
    return recording;
}

} // namespace

Recording importFile(LibraryStore &store, const QString &source, const std::function<bool(double)> &progress,
                     double longest)
{
    return Import(store, source, progress, longest).run();
}

bool isStagingName(const QString &name)
{
    const QLatin1StringView prefix(stagingPrefix);
    // The prefix has 8 characters, so a match has exactly 14: ".import-aB3x9Z" fits, ".import-old"
    // does not.
    if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
        return false;
    // The ASCII bound is needed because isLetterOrNumber also accepts letters and digits of other
    // scripts.
    return std::all_of(name.cbegin() + prefix.size(), name.cend(),
                       [](QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); });
}

int removeLeftovers(const QString &root)
{
    int removed = 0;
    const QDir library(root);
    // QDir lists links to folders as folders; NoSymLinks leaves them out, and the check
    // below is on the entry itself (lstat), not on what it points to.
    const QFileInfoList entries =
        library.entryInfoList({QString::fromLatin1(stagingPrefix) + u'*'},
                              QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    // The wildcard above matches anything after the prefix, so the exact name is tested here
    // before a folder is deleted with all it holds.
    for (const QFileInfo &entry : entries) {
        if (!isStagingName(entry.fileName()) || entry.isSymLink() || !entry.isDir())
            continue;
        // removeRecursively removes links found inside, never their targets.
        if (QDir(entry.filePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

} // namespace kalvoro::Importer
