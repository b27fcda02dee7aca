/*
 * Turns a finished raw track into an AAC file in an MPEG-4 container, and reports how long a track
 * on disk lasts. The compress path reads float samples through libsndfile in blocks, hands them to
 * an encoder object that regroups them into codec frames, and writes to a partial file beside the
 * source. That file is flushed to disk and then renamed to its final name before the source path
 * is deleted, so the order of these steps matters. Measuring tries libsndfile first and falls back
 * to FFmpeg for files it cannot open.
 */
#include "TrackFinalizer.h"

#include "CaptureError.h"
#include "FFmpeg.h"
#include "library/FileError.h"

#include <QFile>
#include <QFileInfo>

#include <sndfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kalvoro::TrackFinalizer {

namespace {

// unique_ptr skips its deleter for a null handle, so a failed open needs no closing.
struct SndfileCloser
{
    void operator()(SNDFILE *file) const { sf_close(file); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

Sndfile openRaw(const QString &url, SF_INFO &info)
{
    // libsndfile wants the format field zeroed before a read; stale values could make it refuse
    // the file or misread it.
    info = SF_INFO{};
    return Sndfile(sf_open(QFile::encodeName(url).constData(), SFM_READ, &info));
}

// An AAC track in an MPEG-4 audio file, fed with interleaved float samples.
class AacFile
{
public:
    AacFile(const QString &path, int rate, int channels) : m_path(path), m_channels(channels)
    {
        // A constructor that throws gets no destructor call, so whatever open() had already
        // allocated is released by hand here.
        try {
            open(rate, channels);
        } catch (...) {
            release();
            throw;
        }
    }

    ~AacFile() { release(); }

    AacFile(const AacFile &) = delete;
    AacFile &operator=(const AacFile &) = delete;

    void write(const float *interleaved, qint64 frames)
    {
        // The encoder takes one plane per channel. Mono is already in that shape and is copied in
        // bulk; stereo L0 R0 L1 R1 is split into L0 L1 and R0 R1. All planes grow by the same
        // count, so the size of the first speaks for the rest.
        if (m_channels == 1)
            m_pending[0].insert(m_pending[0].end(), interleaved, interleaved + frames);
        else
            for (qint64 i = 0; i < frames; ++i)
                for (int c = 0; c < m_channels; ++c)
                    m_pending[static_cast<size_t>(c)].push_back(interleaved[i * m_channels + c]);
        // Only whole codec frames are encoded here; the rest waits for the next write() or for
        // finish(). With 2500 samples pending and a frame size of 1024, two frames go out, `used`
        // ends at 2048 and 452 samples stay.
        size_t used = 0;
        while (m_pending[0].size() - used >= static_cast<size_t>(m_frameSize)) {
            encode(used, m_frameSize);
            used += static_cast<size_t>(m_frameSize);
        }
        // Erasing once after the loop moves the remainder a single time instead of once per frame.
        for (auto &channel : m_pending)
            channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(used));
    }

    // Encodes what is left, completes the file and puts it on disk.
    void finish()
    {
        // An encoder that cannot take a short last frame gets it filled up with silence: 452
        // samples become 1024. Otherwise the 452 go in as they are.
        if (!m_pending[0].empty()) {
            if (!(m_codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME))
                for (auto &channel : m_pending)
                    channel.resize(static_cast<size_t>(m_frameSize), 0.0f);
            encode(0, static_cast<int>(m_pending[0].size()));
        }
        // A null frame tells the encoder that the input has ended, so drain() can collect the
        // packets it was still holding. They must reach the muxer before the trailer, which
        // completes the file's index.
        check(avcodec_send_frame(m_codec, nullptr));
        drain();
        check(av_write_trailer(m_out));
        // Closing flushes buffered bytes, so a full disk may show up only here. It also nulls
        // `pb`, which keeps release() from closing it again.
        check(avio_closep(&m_out->pb));
        // The raw track is removed once this file has its final name: it must be on disk first.
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            // Saved first because close() may overwrite errno.
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            throw FileError(QString::fromLocal8Bit(std::strerror(error)));
        }
        ::close(fd);
    }

private:
    // The order is fixed by FFmpeg: codec settings before avcodec_open2(), stream parameters
    // copied after it, since opening fills in the codec's setup data, and the header last, once
    // the stream is described.
    void open(int rate, int channels)
    {
        const QByteArray name = QFile::encodeName(m_path);
        check(avformat_alloc_output_context2(&m_out, nullptr, "ipod", name.constData()));
        const AVCodec *codec = avcodec_find_encoder_by_name("aac");
        if (!codec)
            throw FileError(QStringLiteral("Кодер AAC недоступен"));
        m_codec = avcodec_alloc_context3(codec);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_codec || !m_frame || !m_packet)
            throw std::bad_alloc();
        m_codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_codec->sample_rate = rate;
        av_channel_layout_default(&m_codec->ch_layout, channels);
        m_codec->bit_rate = bitRate;
        m_codec->time_base = AVRational{1, rate};
        // MPEG-4 keeps the codec's setup data in the file header rather than in the packets, and
        // the encoder must know this before it is opened.
        if (m_out->oformat->flags & AVFMT_GLOBALHEADER)
            m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(m_codec, codec, nullptr));
        m_stream = avformat_new_stream(m_out, nullptr);
        if (!m_stream)
            throw std::bad_alloc();
        check(avcodec_parameters_from_context(m_stream->codecpar, m_codec));
        m_stream->time_base = m_codec->time_base;
        check(avio_open(&m_out->pb, name.constData(), AVIO_FLAG_WRITE));
        check(avformat_write_header(m_out, nullptr));
        // A frame size of 0 means the encoder accepts any length; 1024 is then used as the block
        // size.
        m_frameSize = m_codec->frame_size > 0 ? m_codec->frame_size : 1024;
        m_pending.resize(static_cast<size_t>(channels));
    }

    // Also handles a half-built object: the FFmpeg free functions accept null. The I/O context is
    // closed first because it is reached through `m_out`; the stream belongs to `m_out` and goes
    // with it.
    void release()
    {
        if (m_out && m_out->pb)
            avio_closep(&m_out->pb);
        avformat_free_context(m_out);
        m_out = nullptr;
        avcodec_free_context(&m_codec);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
    }

    void check(int status) const
    {
        if (status < 0)
            throw FileError(QStringLiteral("Не удалось записать %1: %2").arg(m_path, avError(status)));
    }

    void encode(size_t from, int frames)
    {
        // The encoder may still hold a reference to the previous buffer, so each frame gets a new
        // one. Sample count, format and layout must be set before av_frame_get_buffer(), which
        // sizes the planes from them.
        av_frame_unref(m_frame);
        m_frame->nb_samples = frames;
        m_frame->format = m_codec->sample_fmt;
        m_frame->sample_rate = m_codec->sample_rate;
        check(av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout));
        check(av_frame_get_buffer(m_frame, 0));
        for (int c = 0; c < m_channels; ++c)
            std::memcpy(m_frame->extended_data[c], m_pending[static_cast<size_t>(c)].data() + from,
                        static_cast<size_t>(frames) * sizeof(float));
        // Timestamps count samples, as the codec's time base is 1/rate: with full frames of 1024
        // they run 0, 1024, 2048.
        m_frame->pts = m_nextPts;
        m_nextPts += frames;
        check(avcodec_send_frame(m_codec, m_frame));
        drain();
    }

    void drain()
    {
        // One frame in may give no packet or several. The loop ends when the encoder wants more
        // input, or at end of stream after the null frame from finish().
        for (;;) {
            const int status = avcodec_receive_packet(m_codec, m_packet);
            if (status == avAgain || status == avEndOfFile)
                return;
            check(status);
            // Writing the header may have changed the stream's time base, so the codec's
            // timestamps are converted rather than copied.
            av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
            m_packet->stream_index = m_stream->index;
            check(av_interleaved_write_frame(m_out, m_packet));
        }
    }

    QString m_path;
    int m_channels;
    AVFormatContext *m_out = nullptr;
    AVCodecContext *m_codec = nullptr;
    AVStream *m_stream = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    int m_frameSize = 1024;
    int64_t m_nextPts = 0;
    std::vector<std::vector<float>> m_pending;
};

// Reads the duration from the container without decoding the track. Absent when the file does not
// open, has no audio stream, or states no sample rate or duration. A failed avformat_open_input()
// frees its own context, hence the early return without a close.
std::optional<double> compressedLength(const QString &url)
{
    quietFFmpeg();
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, QFile::encodeName(url).constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    std::optional<double> seconds;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        const int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index >= 0) {
            const AVStream *stream = input->streams[index];
            if (stream->codecpar->sample_rate > 0 && stream->duration != avNoTimestamp)
                seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        }
    }
    avformat_close_input(&input);
    return seconds;
}

} // namespace

// Returns the length in seconds from the source's frame count. Throws FileError when opening,
// reading, encoding or renaming fails, and CaptureError when the copy buffer cannot be allocated.
double compress(const QString &url)
{
    quietFFmpeg();
    SF_INFO info;
    const Sndfile raw = openRaw(url, info);
    if (!raw)
        throw FileError(QStringLiteral("Не удалось открыть %1: %2").arg(url, QString::fromUtf8(sf_strerror(nullptr))));
    if (info.samplerate <= 0 || info.channels <= 0)
        throw FileError(QStringLiteral("Не удалось открыть %1: нет звука").arg(url));

    const QFileInfo source(url);
    // Only the last suffix is dropped: "a.b.caf" gives "a.b.m4a" and "a.b.partial.m4a". Sharing a
    // folder keeps the rename within one file system.
    const QString base = source.path() + u'/' + source.completeBaseName();
    const QString destination = base + u".m4a"_s;
    const QString partial = base + u".partial.m4a"_s;
    // Clears what an interrupted earlier run may have left.
    QFile::remove(partial);

    try {
        {
            // The inner scope destroys the encoder, and with it the open file, before the rename
            // or the cleanup in the handler.
            AacFile out(partial, info.samplerate, info.channels);
            std::vector<float> buffer;
            try {
                buffer.resize(static_cast<size_t>(copyBufferFrames) * static_cast<size_t>(info.channels));
            } catch (const std::bad_alloc &) {
                throw CaptureError::failed(QStringLiteral("buffer"));
            }
            sf_count_t position = 0;
            while (position < info.frames) {
                // The error is checked before the count, since a failed read can look like a short
                // one. A count of 0 ends the loop even if the header promised more frames.
                const sf_count_t frames = sf_readf_float(raw.get(), buffer.data(), copyBufferFrames);
                if (sf_error(raw.get()) != SF_ERR_NO_ERROR)
                    throw FileError(QStringLiteral("Не удалось прочитать %1: %2")
                                        .arg(url, QString::fromUtf8(sf_strerror(raw.get()))));
                if (frames <= 0)
                    break;
                position += frames;
                out.write(buffer.data(), frames);
            }
            out.finish();
        }

        // rename() replaces an older compressed file in one step.
        if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(destination).constData()) != 0)
            throw FileError(QStringLiteral("Не удалось переименовать %1: %2")
                                .arg(partial, QString::fromLocal8Bit(std::strerror(errno))));
    } catch (...) {
        // A cut-off file would only take the room a later try needs; the raw track stays.
        QFile::remove(partial);
        throw;
    }
    QFile::remove(url);
    return static_cast<double>(info.frames) / info.samplerate;
}

// Recognises a CAF file by its first four bytes when its name ends in "m4a". The suffix match is
// case-sensitive; a file that cannot be opened or is shorter than four bytes gives false.
bool isMislabeledCAF(const QString &url)
{
    if (QFileInfo(url).suffix() != u"m4a")
        return false;
    QFile file(url);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(4) == "caff";
}

// For example, 480000 frames at 48000 Hz give 10 seconds. FFmpeg is asked only when libsndfile
// cannot open the file; one that opens without a usable sample rate gives no length.
std::optional<double> length(const QString &url)
{
    SF_INFO info;
    if (const Sndfile raw = openRaw(url, info)) {
        if (info.samplerate <= 0)
            return std::nullopt;
        return static_cast<double>(info.frames) / info.samplerate;
    }
    return compressedLength(url);
}

} // namespace kalvoro::TrackFinalizer
