/*
 * Decodes the audio of one file and reports how long it lasts and where it is loud enough to count
 * as speech. analyse() sends packets of one stream to the decoder, pulls the decoded frames
 * through a resampler that yields mono floats at analysisRate, and feeds those to a Meter. The
 * Meter keeps its state between calls, so samples must arrive in playing order. Its result is
 * taken once, after both the decoder and the resampler have been emptied. Failures to open, decode
 * or convert leave as TrackDecodeError.
 */
#include "VoiceActivity.h"

#include "tracks/FFmpeg.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace kalvoro::devserver::VoiceActivity {

namespace {

// Sums squared samples into fixed frames and turns loud frames into spans.
class Meter
{
public:
    void add(const float *samples, int count)
    {
        // Calls need not line up with frames: a partly filled frame stays in m_sum and m_inFrame
        // until later samples complete it.
        for (int i = 0; i < count; ++i) {
            m_sum += double(samples[i]) * samples[i];
            if (++m_inFrame == frameSamples)
                closeFrame();
        }
        m_total += count;
    }

    TrackActivity finish()
    {
        // The last frame is usually short. closeFrame() divides by the real sample count, so its
        // level and end time still come out right.
        if (m_inFrame > 0)
            closeFrame();
        // A span is otherwise closed only by a later loud frame, so the last one has to be stored
        // here.
        if (m_open)
            m_raw.append({m_openStart, m_lastLoudEnd});
        TrackActivity out;
        out.durationSeconds = double(m_total) / analysisRate;
        for (const VoiceSpan &span : m_raw) {
            if (span.end - span.start < minimumSeconds)
                continue;
            // A span from 0 to 70 s becomes 0-30, 30-60 and 60-70. The minimum length is tested on
            // the whole span before cutting, so a last piece may be shorter than that minimum.
            for (double start = span.start; start < span.end; start += longestSeconds)
                out.spans.append({start, std::min(span.end, start + longestSeconds)});
        }
        return out;
    }

private:
    // 16000 samples per second times 0.02 s gives 320 samples.
    static constexpr int frameSamples = int(analysisRate * frameSeconds);

    void closeFrame()
    {
        // Computed from the frame index instead of a running sum, so rounding errors do not pile
        // up. This relies on every frame but the last being full.
        const double start = double(m_frames) * frameSeconds;
        const double end = start + double(m_inFrame) / analysisRate;
        const bool loud = std::sqrt(m_sum / m_inFrame) >= threshold;
        if (loud) {
            // Silent frames change nothing, so a pause is measured only when the next loud frame
            // comes. After speech ending at 1.0 s, a loud frame at 1.3 s extends the span, while
            // one at 1.5 s stores it and opens a new one.
            if (m_open && start - m_lastLoudEnd > bridgeSeconds) {
                m_raw.append({m_openStart, m_lastLoudEnd});
                m_open = false;
            }
            if (!m_open) {
                m_open = true;
                m_openStart = start;
            }
            m_lastLoudEnd = end;
        }
        ++m_frames;
        m_inFrame = 0;
        m_sum = 0;
    }

    double m_sum = 0;
    int m_inFrame = 0;
    qint64 m_frames = 0;
    qint64 m_total = 0;
    bool m_open = false;
    double m_openStart = 0;
    double m_lastLoudEnd = 0;
    QList<VoiceSpan> m_raw;
};

// Owns the FFmpeg objects, so a throw at any step of analyse() releases what exists by then. The
// free functions accept pointers that are still null.
struct Decoder
{
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *resampler = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;

    ~Decoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

} // namespace

TrackActivity analyse(const QString &path)
{
    quietFFmpeg();

    const QString name = QFile(path).fileName().section(u'/', -1);
    const auto fail = [&](const QString &why) {
        return TrackDecodeError(u"Не удалось прочитать %1: %2"_s.arg(name, why));
    };

    Decoder d;
    int rc = avformat_open_input(&d.format, QFile::encodeName(path).constData(), nullptr, nullptr);
    if (rc < 0)
        throw fail(avError(rc));
    if ((rc = avformat_find_stream_info(d.format, nullptr)) < 0)
        throw fail(avError(rc));
    const AVCodec *codec = nullptr;
    const int stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec)
        throw fail(u"в файле нет звука"_s);
    d.codec = avcodec_alloc_context3(codec);
    if (!d.codec || avcodec_parameters_to_context(d.codec, d.format->streams[stream]->codecpar) < 0)
        throw fail(u"нет декодера"_s);
    if ((rc = avcodec_open2(d.codec, codec, nullptr)) < 0)
        throw fail(avError(rc));
    // The resampler cannot be set up without a sample rate and a channel count.
    if (d.codec->sample_rate <= 0 || d.codec->ch_layout.nb_channels <= 0)
        throw fail(u"неизвестный формат звука"_s);

    // Some files give only a number of channels and no layout. The default layout for that number
    // then stands in, so that the mix to mono is defined.
    AVChannelLayout input{};
    if (d.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&input, d.codec->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&input, &d.codec->ch_layout);
    AVChannelLayout mono{};
    av_channel_layout_default(&mono, 1);
    rc = swr_alloc_set_opts2(&d.resampler, &mono, AV_SAMPLE_FMT_FLT, analysisRate, &input, d.codec->sample_fmt,
                             d.codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&input);
    if (rc < 0 || (rc = swr_init(d.resampler)) < 0)
        throw fail(avError(rc));

    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.packet || !d.frame)
        throw fail(u"не хватает памяти"_s);

    Meter meter;
    std::vector<float> out;
    // Takes frames until the decoder asks for more input or reports its end. One packet can yield
    // no frame or several, so this runs after each packet sent.
    const auto drain = [&]() {
        for (;;) {
            rc = avcodec_receive_frame(d.codec, d.frame);
            if (rc == avAgain || rc == avEndOfFile)
                return;
            if (rc < 0)
                throw fail(avError(rc));
            // The estimate is an upper bound that includes samples the resampler still holds from
            // earlier calls.
            const int capacity = swr_get_out_samples(d.resampler, d.frame->nb_samples) + 32;
            out.resize(size_t(capacity));
            auto *target = reinterpret_cast<uint8_t *>(out.data());
            const int got = swr_convert(d.resampler, &target, capacity,
                                        const_cast<const uint8_t **>(d.frame->extended_data), d.frame->nb_samples);
            // Released before the error check, as the samples have already been converted into
            // `out`.
            av_frame_unref(d.frame);
            if (got < 0)
                throw fail(avError(got));
            meter.add(out.data(), got);
        }
    };
    while ((rc = av_read_frame(d.format, d.packet)) >= 0) {
        if (d.packet->stream_index == stream) {
            rc = avcodec_send_packet(d.codec, d.packet);
            av_packet_unref(d.packet);
            if (rc < 0 && rc != avAgain)
                throw fail(avError(rc));
            drain();
        } else {
            av_packet_unref(d.packet);
        }
    }
    // The loop ends on any negative code, and only end of file means that the whole track was
    // read.
    if (rc != avEndOfFile)
        throw fail(avError(rc));
    // A null packet tells the decoder that no input follows, which makes it give out the frames it
    // was holding back.
    avcodec_send_packet(d.codec, nullptr);
    drain();
    // What the resampler still holds.
    out.resize(4096);
    auto *target = reinterpret_cast<uint8_t *>(out.data());
    const int tail = swr_convert(d.resampler, &target, 4096, nullptr, 0);
    if (tail > 0)
        meter.add(out.data(), tail);
    return meter.finish();
}

} // namespace kalvoro::devserver::VoiceActivity
