/*
 * Writes one audio track as a mono 16-bit CAF file at a fixed rate, whatever format the buffers
 * arrive in. Each appended buffer passes through a resampler, which is rebuilt when the source
 * format changes, then sets the level and goes to the file. The first append fixes the track's
 * place in host time, and padding later measures from that point to fill gaps with silence. Both
 * rely on a running count of frames the file has taken. After closing, appends and padding do
 * nothing.
 */
#include "TrackWriter.h"

#include "FFmpeg.h"
#include "HostClock.h"
#include "library/FileError.h"

#include <QFile>

#include <sndfile.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

namespace kalvoro {

namespace {

// Non-interleaved sources map to FFmpeg's planar variants, which expect one data pointer per
// channel.
AVSampleFormat avFormat(const AudioFormat &format)
{
    switch (format.sampleType) {
    case SampleType::UInt8:
        return format.interleaved ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_U8P;
    case SampleType::Int16:
        return format.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
    case SampleType::Int32:
        return format.interleaved ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S32P;
    case SampleType::Float32:
        return format.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    case SampleType::Float64:
        return format.interleaved ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_DBLP;
    }
    return AV_SAMPLE_FMT_NONE;
}

// Returns a converter the caller must free, or null for an unusable format or a failed setup.
// Options have to be set before swr_init(), which builds the mixing matrix from them: for stereo
// each channel then gets a gain of 0.5, so two full-scale channels mix to 1.0, not 2.0.
SwrContext *makeConverter(const AudioFormat &source)
{
    quietFFmpeg();
    if (source.sampleRate <= 0 || source.channels <= 0)
        return nullptr;
    AVChannelLayout in{};
    AVChannelLayout out{};
    av_channel_layout_default(&in, source.channels);
    av_channel_layout_default(&out, 1);
    SwrContext *context = nullptr;
    int status = swr_alloc_set_opts2(&context, &out, AV_SAMPLE_FMT_FLT, TrackWriter::sampleRate, &in, avFormat(source),
                                     source.sampleRate, 0, nullptr);
    // A down-mix whose gains add up to 1 averages the channels instead of clipping them.
    if (status >= 0)
        status = av_opt_set_double(context, "rematrix_maxval", 1.0, 0);
    if (status >= 0)
        status = swr_init(context);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (status < 0)
        swr_free(&context);
    return context;
}

} // namespace

struct TrackWriter::State
{
    SNDFILE *file = nullptr;
    SwrContext *converter = nullptr;
    // Format the converter was last built for. It is remembered even when building failed, so a
    // bad format is not tried again with every buffer.
    std::optional<AudioFormat> converterSource;
    // Set by the first append even when that carries no host time; `origin` then stays absent and
    // padTo() does nothing.
    bool started = false;
    std::optional<quint64> origin; // host time of the track's first frame
    qint64 written = 0;            // frames in the file
    qint64 inHeader = 0;           // frames the file's header accounts for
    std::vector<float> converted;  // kept between appends so they need not allocate
};

TrackWriter::TrackWriter(const QString &url, quint64 referenceHostTime)
    : m_reference(referenceHostTime), d(std::make_unique<State>())
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16;
    d->file = sf_open(QFile::encodeName(url).constData(), SFM_WRITE, &info);
    if (!d->file)
        throw FileError(
            QStringLiteral("Не удалось создать файл %1: %2").arg(url, QString::fromUtf8(sf_strerror(nullptr))));
    // Loud system mixes can pass full scale; clip them rather than let the samples wrap.
    sf_command(d->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

TrackWriter::~TrackWriter()
{
    close();
}

// Upper estimate of the frames one conversion yields. At a source rate twice the track's, 1000
// frames give 500 + 256 = 756. The margin covers rounding and frames held back from earlier calls;
// multiplying in 64 bits before dividing avoids overflow and keeps precision.
qsizetype TrackWriter::outputCapacity(qsizetype frames, int sourceRate)
{
    if (sourceRate <= 0 || frames <= 0)
        return 256;
    return static_cast<qsizetype>(static_cast<qint64>(frames) * sampleRate / sourceRate) + 256;
}

float TrackWriter::rms(const float *samples, qsizetype frames)
{
    if (!samples || frames <= 0)
        return 0;
    double sum = 0;
    for (qsizetype i = 0; i < frames; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return static_cast<float>(std::sqrt(sum / static_cast<double>(frames)));
}

void TrackWriter::append(const AudioBuffer &buffer, std::optional<quint64> hostTime)
{
    if (!d->file)
        return;

    if (!d->started) {
        d->started = true;
        // A track that begins after the reference is led in with silence, so frame 0 stands for
        // the reference time: half a second late means half a second of zeros, up to the cap. One
        // that begins at or before the reference gets none and counts from its own first buffer.
        if (hostTime && *hostTime > m_reference) {
            d->origin = m_reference;
            const double seconds =
                std::min(HostClock::seconds(*hostTime - m_reference), static_cast<double>(maxLeadingSilenceSeconds));
            writeSilence(static_cast<quint32>(seconds * sampleRate));
        } else if (hostTime) {
            d->origin = *hostTime;
        }
    }

    if (!d->converterSource || *d->converterSource != buffer.format()) {
        swr_free(&d->converter);
        d->converter = makeConverter(buffer.format());
        d->converterSource = buffer.format();
    }
    // The converter takes no more channels than a frame has data pointers.
    if (!d->converter || buffer.frames() <= 0 || buffer.planeCount() != buffer.format().planeCount() ||
        buffer.planeCount() > AV_NUM_DATA_POINTERS)
        return;

    const auto capacity = static_cast<size_t>(outputCapacity(buffer.frames(), buffer.format().sampleRate));
    try {
        // Grows only, so buffers of a steady size stop allocating after the first.
        if (d->converted.size() < capacity)
            d->converted.resize(capacity);
    } catch (const std::bad_alloc &) {
        return;
    }
    std::array<const uint8_t *, AV_NUM_DATA_POINTERS> in{};
    for (int i = 0; i < buffer.planeCount(); ++i)
        in[static_cast<size_t>(i)] = reinterpret_cast<const uint8_t *>(buffer.plane(i));
    auto *out = reinterpret_cast<uint8_t *>(d->converted.data());
    // Gives the frames produced, negative on error. Zero is normal when the resampler keeps a
    // small input for its filter; the level then stays as it was.
    const int frames =
        swr_convert(d->converter, &out, static_cast<int>(capacity), in.data(), static_cast<int>(buffer.frames()));
    if (frames <= 0)
        return;

    // Relaxed order is enough because the level is a lone number that guards no other data.
    m_level.store(rms(d->converted.data(), frames), std::memory_order_relaxed);
    writeFrames(d->converted.data(), frames);
}

// Brings the track up to the given host time and never shortens it. If 10 seconds have passed
// since the origin and 9.5 are written with nothing pending, half a second of silence is added.
void TrackWriter::padTo(quint64 hostTime)
{
    if (!d->file || !d->started || !d->origin || hostTime <= *d->origin)
        return;
    const auto target = static_cast<qint64>(HostClock::seconds(hostTime - *d->origin) * sampleRate);
    // Frames still inside the resampler come out with a later append. Counting them as missing
    // would put in too much silence and push the following sound late.
    const qint64 pending = d->converter ? swr_get_delay(d->converter, sampleRate) : 0;
    if (target > d->written + pending)
        writeSilence(target - d->written - pending);
}

void TrackWriter::writeSilence(qint64 frames)
{
    std::vector<float> zeros;
    try {
        // One block of zeros is reused for the whole gap, so a long one needs no more memory than
        // a chunk. If even that cannot be allocated, no silence is written.
        zeros.assign(static_cast<size_t>(std::min<qint64>(frames, silenceChunkFrames)), 0.0f);
    } catch (const std::bad_alloc &) {
        return;
    }
    while (frames > 0) {
        const qint64 chunk = std::min<qint64>(frames, silenceChunkFrames);
        writeFrames(zeros.data(), chunk);
        frames -= chunk;
    }
}

void TrackWriter::writeFrames(const float *samples, qint64 frames)
{
    // Only frames the library accepted are counted, so after a short write padTo() still works
    // from what the file holds.
    const sf_count_t n = sf_writef_float(d->file, samples, frames);
    if (n > 0)
        d->written += n;
    // The samples go to the system as they are written; the header's data size follows
    // every half second of track, so a killed process leaves a file that reads to there.
    if (d->written - d->inHeader >= headerUpdateFrames) {
        sf_command(d->file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        d->inHeader = d->written;
    }
}

float TrackWriter::level() const
{
    return m_level.load(std::memory_order_relaxed);
}

// May be called repeatedly, as the destructor does after an explicit close. sf_close() completes
// the header, and the null handle is what append() and padTo() test.
void TrackWriter::close()
{
    if (d->file) {
        sf_close(d->file);
        d->file = nullptr;
    }
    swr_free(&d->converter);
    // Keeps a meter from showing the last buffer's level after the track has ended.
    m_level.store(0, std::memory_order_relaxed);
}

} // namespace kalvoro
