/*
 * Encodes float samples to AAC with FFmpeg and stores them in an MPEG-4 audio file. write splits
 * the samples by channel into pending, encode passes whole frames to the codec, and drain moves
 * finished packets into the file. Call finish once after the last write: it flushes the codec,
 * writes the trailer and syncs the file, whereas the destructor just frees resources.
 */
#include "AacEncoder.h"

#include "FFmpeg.h"
#include "files/FileError.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kalvoro {

struct AacEncoder::State
{
    QString path;
    int channels = 1;
    AVFormatContext *out = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    int frameSize = 1024;
    // Counted in samples, because the codec's time base is 1/rate.
    int64_t nextPts = 0;
    std::vector<std::vector<float>> pending; // one per channel, less than a frame between writes

    void open(int rate);
    void release();
    void check(int status) const;
    void encode(size_t from, int frames);
    void drain();
};

void AacEncoder::State::open(int rate)
{
    const QByteArray name = QFile::encodeName(path);
    // The muxer is named outright, so the container does not depend on the file's extension.
    check(avformat_alloc_output_context2(&out, nullptr, "ipod", name.constData()));
    const AVCodec *aac = avcodec_find_encoder_by_name("aac");
    if (!aac)
        throw FileError(QStringLiteral("Кодер AAC недоступен"));
    codec = avcodec_alloc_context3(aac);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!codec || !frame || !packet)
        throw std::bad_alloc();
    // Planar float: one plane per channel, which is why pending is split the same way.
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = rate;
    av_channel_layout_default(&codec->ch_layout, channels);
    codec->bit_rate = bitRate;
    codec->time_base = AVRational{1, rate};
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Flags must be set before this. Opening the encoder produces the configuration data that is
    // then copied into the stream for the header.
    check(avcodec_open2(codec, aac, nullptr));
    stream = avformat_new_stream(out, nullptr);
    if (!stream)
        throw std::bad_alloc();
    check(avcodec_parameters_from_context(stream->codecpar, codec));
    stream->time_base = codec->time_base;
    check(avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE));
    check(avformat_write_header(out, nullptr));
    frameSize = codec->frame_size > 0 ? codec->frame_size : 1024;
    pending.resize(static_cast<size_t>(channels));
    for (auto &channel : pending)
        channel.reserve(static_cast<size_t>(frameSize) * 2);
}

// Works on a half-opened state too: the FFmpeg free functions accept null. The file is closed
// first, as freeing the context does not close it.
void AacEncoder::State::release()
{
    if (out && out->pb)
        avio_closep(&out->pb);
    avformat_free_context(out);
    out = nullptr;
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
}

void AacEncoder::State::check(int status) const
{
    if (status < 0)
        throw FileError(QStringLiteral("Не удалось записать %1: %2").arg(path, avError(status)));
}

// from is an offset within each channel; pending must hold at least from + frames samples.
void AacEncoder::State::encode(size_t from, int frames)
{
    // Unref also resets the fields, so they are set anew. The codec may still hold the previous
    // buffer, hence a fresh one each time.
    av_frame_unref(frame);
    frame->nb_samples = frames;
    frame->format = codec->sample_fmt;
    frame->sample_rate = codec->sample_rate;
    check(av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout));
    check(av_frame_get_buffer(frame, 0));
    for (int c = 0; c < channels; ++c)
        std::memcpy(frame->extended_data[c], pending[static_cast<size_t>(c)].data() + from,
                    static_cast<size_t>(frames) * sizeof(float));
    frame->pts = nextPts;
    nextPts += frames;
    check(avcodec_send_frame(codec, frame));
    drain();
}

void AacEncoder::State::drain()
{
    for (;;) {
        const int status = avcodec_receive_packet(codec, packet);
        if (status == avAgain || status == avEndOfFile)
            return;
        check(status);
        // Writing the header may have changed the stream's time base.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Takes over the packet's data and leaves it blank, ready for the next round.
        check(av_interleaved_write_frame(out, packet));
    }
}

AacEncoder::AacEncoder(const QString &path, int rate, int channels) : d(std::make_unique<State>())
{
    quietFFmpeg();
    d->path = path;
    d->channels = channels;
    try {
        d->open(rate);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the FFmpeg objects are freed
        // here.
        d->release();
        throw;
    }
}

AacEncoder::~AacEncoder()
{
    d->release();
}

const QString &AacEncoder::path() const
{
    return d->path;
}

int AacEncoder::frameSize() const
{
    return d->frameSize;
}

void AacEncoder::write(const float *interleaved, qint64 frames)
{
    if (d->channels == 1)
        d->pending[0].insert(d->pending[0].end(), interleaved, interleaved + frames);
    else
        for (qint64 i = 0; i < frames; ++i)
            for (int c = 0; c < d->channels; ++c)
                d->pending[static_cast<size_t>(c)].push_back(interleaved[i * d->channels + c]);
    // With 1024-sample frames and 2500 samples pending, two frames are encoded, used ends at 2048
    // and 452 samples wait.
    size_t used = 0;
    while (d->pending[0].size() - used >= static_cast<size_t>(d->frameSize)) {
        d->encode(used, d->frameSize);
        used += static_cast<size_t>(d->frameSize);
    }
    for (auto &channel : d->pending)
        channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(used));
}

void AacEncoder::finish()
{
    if (!d->pending[0].empty()) {
        // A codec that refuses a short last frame gets it padded with silence, 452 samples to
        // 1024.
        if (!(d->codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME))
            for (auto &channel : d->pending)
                channel.resize(static_cast<size_t>(d->frameSize), 0.0f);
        d->encode(0, static_cast<int>(d->pending[0].size()));
        for (auto &channel : d->pending)
            channel.clear();
    }
    // A null frame marks the end of input, so drain then empties the codec.
    d->check(avcodec_send_frame(d->codec, nullptr));
    d->drain();
    d->check(av_write_trailer(d->out));
    d->check(avio_closep(&d->out->pb));
    // Whoever renames this file into place removes the raw track then: it must be on disk first.
    const int fd = ::open(QFile::encodeName(d->path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // Saved at once, since close may overwrite errno.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw FileError(QString::fromLocal8Bit(std::strerror(error)));
    }
    ::close(fd);
}

} // namespace kalvoro
