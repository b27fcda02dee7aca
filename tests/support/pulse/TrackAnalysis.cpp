/*
 * Reads audio files into mono float tracks and measures tones and levels in them. Raw files go
 * through libsndfile and compressed ones through FFmpeg, and both readers average the channels, so
 * the measures don't depend on the source. Times are given in seconds and turned into sample
 * positions by one clamping helper. Tone searches all rest on a single-frequency amplitude
 * measure, applied to a whole range or to a short sliding window.
 */
#include "TrackAnalysis.h"

#include <QFile>

#include <sndfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kalvoro::testing {

namespace {

// In seconds; 480 samples at 48 kHz. Shared by toneOnset and toneEnd, so both lag by the same
// amount.
constexpr double window = 0.010;

size_t index(const Track &track, double seconds)
{
    // The result may equal the track's size, so it is fit as an exclusive end but not for reading
    // a sample. Times before the start become 0.
    const double at = std::clamp(seconds * track.rate, 0.0, static_cast<double>(track.samples.size()));
    return static_cast<size_t>(at);
}

// Goertzel's single-bin DFT.
double amplitudeAt(const Track &track, double frequency, size_t begin, size_t end)
{
    if (end <= begin)
        return 0;
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / track.rate);
    double previous = 0;
    double beforePrevious = 0;
    for (size_t i = begin; i < end; ++i) {
        const double current = track.samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // The squared magnitude of the bin, from the last two filter states alone.
    const double power =
        previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    // A sine of amplitude A over N samples has magnitude A * N / 2, hence the factor 2 / N: 0.5
    // over 480 samples gives 120, and 2 * 120 / 480 is 0.5 again. This is exact for whole periods.
    // Rounding can push the power just below zero, which the square root must not see.
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(end - begin);
}

// Owns the FFmpeg contexts of one open file and frees them on every return path. A failed step
// leaves stream negative, so ok must be checked before parameters is called.
struct Input
{
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    int stream = -1;

    explicit Input(const QString &path)
    {
        if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
            return;
        if (avformat_find_stream_info(format, nullptr) < 0)
            return;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    }
    ~Input()
    {
        // Both calls accept a null context, so this also suits an input that never opened or has
        // no decoder.
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
    // A copy would free the same contexts twice.
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    bool ok() const { return format && stream >= 0; }
    const AVCodecParameters *parameters() const { return format->streams[stream]->codecpar; }
};

} // namespace

std::optional<Track> readRaw(const QString &path)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return std::nullopt;
    std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    Track track{{}, info.samplerate};
    // Sized by the frames actually read, so a file shorter than its header claims does not gain
    // trailing silence.
    track.samples.resize(static_cast<size_t>(read));
    for (size_t i = 0; i < track.samples.size(); ++i) {
        double sum = 0;
        // Frames are interleaved: channel c of frame i is at i * channels + c. Stereo values 0.4
        // and 0.2 become 0.3.
        for (int c = 0; c < info.channels; ++c)
            sum += frames[i * static_cast<size_t>(info.channels) + static_cast<size_t>(c)];
        track.samples[i] = static_cast<float>(sum / info.channels);
    }
    return track;
}

std::optional<CompressedInfo> probeCompressed(const QString &path)
{
    const Input input(path);
    if (!input.ok())
        return std::nullopt;
    const AVCodecParameters *parameters = input.parameters();
    // Taken from the stream's parameters without decoding. The names are copied into QStrings
    // before the input closes.
    return CompressedInfo{QString::fromUtf8(avcodec_get_name(parameters->codec_id)),
                          QString::fromUtf8(input.format->iformat->name), parameters->sample_rate,
                          parameters->ch_layout.nb_channels, parameters->bit_rate};
}

std::optional<Track> decodeCompressed(const QString &path)
{
    Input input(path);
    if (!input.ok())
        return std::nullopt;
    const AVCodec *decoder = avcodec_find_decoder(input.parameters()->codec_id);
    input.codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (!input.codec || avcodec_parameters_to_context(input.codec, input.parameters()) < 0 ||
        avcodec_open2(input.codec, decoder, nullptr) < 0)
        return std::nullopt;
    // The samples are read as floats below, so a decoder that yields integers is refused.
    if (input.codec->sample_fmt != AV_SAMPLE_FMT_FLTP && input.codec->sample_fmt != AV_SAMPLE_FMT_FLT)
        return std::nullopt;

    Track track{{}, input.parameters()->sample_rate};
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    auto drain = [&] {
        // A packet may yield no frame, one or several. The loop ends when the decoder wants more
        // input or has been flushed, and emptying it each time leaves it ready for the next
        // packet.
        while (avcodec_receive_frame(input.codec, frame) == 0) {
            const int channels = frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples; ++i) {
                double sum = 0;
                for (int c = 0; c < channels; ++c)
                    sum += reinterpret_cast<const float *>(frame->extended_data[c])[i];
                track.samples.push_back(static_cast<float>(sum / channels));
            }
        }
    };
    while (av_read_frame(input.format, packet) >= 0) {
        if (packet->stream_index == input.stream && avcodec_send_packet(input.codec, packet) >= 0)
            drain();
        // Needed for packets of other streams too, since av_read_frame hands over a new reference
        // each time.
        av_packet_unref(packet);
    }
    // A null packet tells the decoder that the input is over, so that it releases the frames it
    // still holds.
    avcodec_send_packet(input.codec, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    return track;
}

double toneAmplitude(const Track &track, double frequency, double from, double to)
{
    return amplitudeAt(track, frequency, index(track, from), index(track, to));
}

double dominantFrequency(const Track &track, double from, double to)
{
    double best = 0;
    // Below any real amplitude, so the first candidate is always taken: an empty range returns 50.
    // On a tie the lower frequency stays.
    double bestAmplitude = -1;
    for (double frequency = 50; frequency <= 5000; frequency += 5) {
        const double amplitude = toneAmplitude(track, frequency, from, to);
        if (amplitude > bestAmplitude) {
            bestAmplitude = amplitude;
            best = frequency;
        }
    }
    return best;
}

double rms(const Track &track, double from, double to)
{
    const size_t begin = index(track, from);
    const size_t end = index(track, to);
    if (end <= begin)
        return 0;
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += static_cast<double>(track.samples[i]) * track.samples[i];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

std::optional<double> toneOnset(const Track &track, double frequency, double threshold, double after)
{
    const auto length = static_cast<size_t>(window * track.rate);
    const auto step = static_cast<size_t>(track.rate / 1000);
    // Advances by 1 ms. For a tone of 0.5 and a threshold of 0.25, about half the window must hold
    // the tone, so one starting at 1.000 s is reported near 1.005 s. A track shorter than the
    // window yields nothing.
    for (size_t begin = index(track, after); begin + length <= track.samples.size(); begin += step)
        if (amplitudeAt(track, frequency, begin, begin + length) >= threshold)
            return static_cast<double>(begin + length) / track.rate;
    return std::nullopt;
}

std::optional<double> toneEnd(const Track &track, double frequency, double threshold, double before)
{
    const auto length = static_cast<size_t>(window * track.rate);
    const auto step = static_cast<size_t>(track.rate / 1000);
    // Walks backwards from the given time, clamped to the track's end. The step is no longer than
    // the window, so the unsigned subtraction cannot wrap while end is at least length.
    for (size_t end = index(track, before); end >= length; end -= step)
        if (amplitudeAt(track, frequency, end - length, end) >= threshold)
            return static_cast<double>(end - length) / track.rate;
    return std::nullopt;
}

} // namespace kalvoro::testing
