/*
 * Turns one compressed audio file into mono float samples on demand. A read empties the pending
 * buffer and, when it runs dry, has decodeMore pull packets through the decoder and resampler;
 * append then stores the result, less what lies before a seek target. The position is taken from
 * the timestamp of the first frame after opening or seeking, and from then on advanced by counting
 * samples. A seek therefore has to reset the decoder, the resampler and the position together.
 */
#include "TrackDecoder.h"

#include "Mp4AudioTrack.h"
#include "tracks/FFmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace kalvoro {

// Owns the FFmpeg objects of one open file. They are filled in step by step while opening, so some
// may still be null when it is destroyed.
struct TrackDecoder::Codec
{
    // Exactly one of the two: our reader for the MP4 files we write, else FFmpeg's.
    std::unique_ptr<Mp4AudioTrack> mp4;
    AVFormatContext *format = nullptr;
    AVCodecContext *decoder = nullptr;
    SwrContext *resampler = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int stream = -1;
    // Scratch space for resampled audio, kept between frames so that its memory is reused.
    std::vector<float> converted;

    // These free functions accept null objects, so a file that failed halfway through opening is
    // cleaned up the same way.
    ~Codec()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    // Needs an open source: either mp4, whose timescale openOwn has checked to fit an int, or
    // format with a chosen stream.
    AVRational timeBase() const
    {
        return mp4 ? AVRational{1, int(mp4->timescale())} : format->streams[stream]->time_base;
    }

    // May return false with mp4 and decoder already set; open clears both before it turns to
    // FFmpeg's demuxers.
    bool openOwn(const QString &path)
    {
        mp4 = Mp4AudioTrack::open(path);
        if (!mp4 || mp4->timescale() > std::numeric_limits<int>::max() || !packet || !frame)
            return false;
        stream = 0;
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
        decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!decoder)
            return false;
        const QByteArray &config = mp4->decoderConfig();
        // FFmpeg's bit readers may run past the end of the data, so zeroed padding must follow it.
        // The decoder context owns this memory and frees it.
        decoder->extradata = static_cast<uint8_t *>(av_mallocz(size_t(config.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!decoder->extradata)
            return false;
        std::memcpy(decoder->extradata, config.constData(), size_t(config.size()));
        decoder->extradata_size = int(config.size());
        decoder->sample_rate = mp4->sampleRate();
        if (mp4->channels() > 0)
            av_channel_layout_default(&decoder->ch_layout, mp4->channels());
        // Tells the decoder which unit the packet timestamps are in.
        decoder->pkt_timebase = timeBase();
        return avcodec_open2(decoder, codec, nullptr) >= 0 && makeResampler();
    }

    // The next packet of the track, 0 or FFmpeg's error code at the end.
    int readPacket()
    {
        if (!mp4)
            return av_read_frame(format, packet);
        std::optional<Mp4AudioTrack::Packet> next = mp4->next();
        if (!next)
            return avEndOfFile;
        // A failed allocation is reported like the end of the track, so decodeMore drains the
        // decoder and stops.
        if (av_new_packet(packet, int(next->data.size())) < 0)
            return avEndOfFile;
        std::memcpy(packet->data, next->data.constData(), size_t(next->data.size()));
        packet->pts = packet->dts = next->pts;
        packet->duration = next->duration;
        packet->stream_index = stream;
        return 0;
    }

    bool open(const QString &path, Demuxer demuxer)
    {
        if (demuxer == Demuxer::Automatic && openOwn(path))
            return true;
        mp4.reset();
        avcodec_free_context(&decoder);
        if (!packet || !frame)
            return false;
        // The MP4 reader's exact edit-list handling rebuilds the packet index in a second
        // copy, which for an hours-long track costs tens of megabytes; the simple handling
        // still trims the encoder's priming.
        AVDictionary *options = nullptr;
        av_dict_set(&options, "advanced_editlist", "0", 0);
        const int opened = avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, &options);
        // avformat_open_input leaves the options it did not use in the dictionary, so it is freed
        // whether or not opening worked.
        av_dict_free(&options);
        if (opened < 0)
            return false;
        if (avformat_find_stream_info(format, nullptr) < 0)
            return false;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream < 0)
            return false;
        const AVCodecParameters *parameters = format->streams[stream]->codecpar;
        const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec)
            return false;
        decoder = avcodec_alloc_context3(codec);
        if (!decoder || avcodec_parameters_to_context(decoder, parameters) < 0 ||
            avcodec_open2(decoder, codec, nullptr) < 0)
            return false;
        return makeResampler();
    }

    // Called on opening and again after each successful seek: a new resampler holds no samples
    // from the old position. Whatever the track's layout and rate, the output is mono float at
    // TrackDecoder::sampleRate.
    bool makeResampler()
    {
        swr_free(&resampler);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        AVChannelLayout input{};
        // A decoder that does not know its channel layout yet is treated as mono.
        if (decoder->ch_layout.nb_channels > 0)
            av_channel_layout_copy(&input, &decoder->ch_layout);
        else
            av_channel_layout_default(&input, 1);
        const int made = swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, TrackDecoder::sampleRate, &input,
                                             decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&input);
        return made >= 0 && decoder->sample_rate > 0 && swr_init(resampler) >= 0;
    }
};

TrackDecoder::TrackDecoder(const QString &path, Demuxer demuxer) : m_codec(std::make_unique<Codec>())
{
    quietFFmpeg();
    if (!m_codec->open(path, demuxer)) {
        // With m_ended set, read returns before it reaches decodeMore, which uses m_codec without
        // checking it.
        m_codec.reset();
        m_ended = true;
        return;
    }
    if (m_codec->mp4) {
        m_duration = m_codec->mp4->duration();
        return;
    }
    const AVStream *stream = m_codec->format->streams[m_codec->stream];
    // The container's length counts in units of AV_TIME_BASE, so 1500000 gives 1.5 seconds; the
    // stream's own length, the second choice, counts in its time base. If neither is known, the
    // duration stays 0.
    if (m_codec->format->duration != avNoTimestamp && m_codec->format->duration > 0)
        m_duration = static_cast<double>(m_codec->format->duration) / AV_TIME_BASE;
    else if (stream->duration != avNoTimestamp && stream->duration > 0)
        m_duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
}

TrackDecoder::~TrackDecoder() = default;

bool TrackDecoder::isOpen() const
{
    return m_codec != nullptr;
}

bool TrackDecoder::readsOwnIndex() const
{
    return m_codec && m_codec->mp4;
}

// With 1024 samples pending, a request for 1500 takes all of them, decodes more and takes the
// other 476. The end is noticed only when a refill fails, so atEnd can still be false right after
// the last sample was handed out.
void TrackDecoder::read(std::vector<float> &out, size_t count)
{
    while (count > 0) {
        if (m_pendingFrom == m_pending.size()) {
            m_pending.clear();
            m_pendingFrom = 0;
            if (m_ended || !decodeMore())
                return;
            continue;
        }
        const size_t take = std::min(count, m_pending.size() - m_pendingFrom);
        const auto from = m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingFrom);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(take));
        m_pendingFrom += take;
        count -= take;
    }
}

// Sample 96000 lies at 2 s, so the stream is sought to 1.9 s, about timestamp 91200 in a time base
// of 1/48000. The decoded samples between there and 96000 are dropped in append.
void TrackDecoder::seek(int64_t sample)
{
    m_pending.clear();
    m_pendingFrom = 0;
    if (!m_codec)
        return;
    sample = std::max<int64_t>(sample, 0);
    // A decoder starting cold needs the packet before the target to overlap from; a few
    // packets back covers every AAC frame size.
    const double backTo = std::max(0.0, static_cast<double>(sample) / sampleRate - 0.1);
    const AVRational base = m_codec->timeBase();
    const auto timestamp = static_cast<int64_t>(std::floor(backTo / av_q2d(base)));
    if (m_codec->mp4) {
        m_codec->mp4->seek(timestamp);
    } else if (avformat_seek_file(m_codec->format, m_codec->stream, INT64_MIN, timestamp, timestamp, 0) < 0 &&
               av_seek_frame(m_codec->format, m_codec->stream, timestamp, AVSEEK_FLAG_BACKWARD) < 0) {
        // Not seekable: only a target ahead can be reached, by decoding up to it.
        m_dropUntil = std::max(sample, m_position);
        return;
    }
    // Flushing also takes the decoder out of draining, so it accepts packets again after the end
    // was reached.
    avcodec_flush_buffers(m_codec->decoder);
    m_codec->makeResampler();
    // The seek may land on an earlier packet than asked for, so the next frame's timestamp has to
    // say where decoding really resumed.
    m_positionKnown = false;
    m_dropUntil = sample;
    m_ended = false;
}

// Returns true once m_pending holds samples. Frames wholly before the seek target add none, so the
// loop runs on past them.
bool TrackDecoder::decodeMore()
{
    Codec &codec = *m_codec;
    // Decodes until some samples are there; a packet that does not decode is left out.
    while (m_pending.empty()) {
        // Finished frames are fetched before new input is sent, so a packet goes in only when the
        // decoder has asked for one.
        int received = avcodec_receive_frame(codec.decoder, codec.frame);
        if (received == 0) {
            if (!m_positionKnown) {
                const int64_t pts = codec.frame->best_effort_timestamp != avNoTimestamp
                                        ? codec.frame->best_effort_timestamp
                                        : codec.frame->pts;
                // A frame without a timestamp is taken to start at the target, so nothing is
                // dropped.
                m_position = pts != avNoTimestamp
                                 ? static_cast<int64_t>(
                                       std::llround(static_cast<double>(pts) * av_q2d(codec.timeBase()) * sampleRate))
                                 : m_dropUntil;
                m_positionKnown = true;
            }
            // This is an upper bound that includes samples the resampler still holds; the number
            // really written is what swr_convert returns.
            const int room = swr_get_out_samples(codec.resampler, codec.frame->nb_samples);
            codec.converted.resize(static_cast<size_t>(std::max(room, 0)));
            auto *target = reinterpret_cast<uint8_t *>(codec.converted.data());
            const int made = room > 0 ? swr_convert(codec.resampler, &target, room,
                                                    const_cast<const uint8_t **>(codec.frame->extended_data),
                                                    codec.frame->nb_samples)
                                      : 0;
            av_frame_unref(codec.frame);
            if (made > 0)
                append(codec.converted.data(), static_cast<size_t>(made));
            continue;
        }
        // Reported once draining has given out the last frame.
        if (received == avEndOfFile) {
            m_ended = true;
            return false;
        }
        if (received != avAgain) {
            // A decoder in a broken state: what was decoded so far is all there is.
            m_ended = true;
            return false;
        }
        const int read = codec.readPacket();
        if (read < 0) {
            // The end of the file, or the point where it stops being readable: drain.
            avcodec_send_packet(codec.decoder, nullptr);
            continue;
        }
        if (codec.packet->stream_index == codec.stream)
            avcodec_send_packet(codec.decoder, codec.packet);
        // The same packet is reused for each read, so its data has to be released, also when it
        // belonged to another stream.
        av_packet_unref(codec.packet);
    }
    return true;
}

// Dropped samples still move the position. With a target of 96000, a block of 1024 starting at
// 95232 ends at 96256: its first 768 samples are skipped and 256 are kept.
void TrackDecoder::append(const float *samples, size_t count)
{
    const int64_t first = m_position;
    m_position += static_cast<int64_t>(count);
    if (m_position <= m_dropUntil)
        return;
    const size_t skip = first < m_dropUntil ? static_cast<size_t>(m_dropUntil - first) : 0;
    m_pending.insert(m_pending.end(), samples + skip, samples + count);
}

} // namespace kalvoro
