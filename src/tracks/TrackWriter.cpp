#include "TrackWriter.h"

#include "AacEncoder.h"
#include "FFmpeg.h"
#include "HostClock.h"
#include "TrackFinalizer.h"
#include "files/FileError.h"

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
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvoro {

namespace {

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
    int fd = -1;
    int error = 0; // errno of the first refused write
    std::function<void(int)> onFailure;
    SNDFILE *file = nullptr;
    SwrContext *converter = nullptr;
    std::optional<AudioFormat> converterSource;
    bool started = false;
    std::optional<quint64> origin; // host time of the track's first frame
    qint64 written = 0;            // frames in the file
    qint64 overlap = 0;            // frames of the next buffers the track already covers
    qint64 inHeader = 0;           // frames the file's header accounts for
    qint64 writtenBack = 0;        // frames handed to the disk at the last writeback
    off_t writebackFrom = 0;       // file offset up to which the disk was asked to write
    std::vector<float> converted;  // kept between appends so they need not allocate
    std::unique_ptr<AacEncoder> encoder;
    std::vector<float> quantized; // what the encoder is fed, as the raw file holds it
    bool encoderBroken = false;
    std::shared_ptr<EchoReference> feeds; // the system track's samples for the microphone's canceller
    std::shared_ptr<EchoReference> echoSource;
    std::unique_ptr<EchoCanceller> canceller;
    std::vector<float> cleaned;
};

namespace {

// libsndfile writes through these, so that a refused write is seen with its errno (the
// library itself only shortens its count).
TrackWriter::State &state(void *user)
{
    return *static_cast<TrackWriter::State *>(user);
}

sf_count_t fileLength(void *user)
{
    struct stat st
    {};
    return ::fstat(state(user).fd, &st) == 0 ? st.st_size : -1;
}

sf_count_t seekFile(sf_count_t offset, int whence, void *user)
{
    return ::lseek(state(user).fd, offset, whence);
}

sf_count_t readFile(void *ptr, sf_count_t count, void *user)
{
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(state(user).fd, static_cast<char *>(ptr) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

sf_count_t writeFile(const void *ptr, sf_count_t count, void *user)
{
    TrackWriter::State &s = state(user);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(s.fd, static_cast<const char *>(ptr) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (s.error == 0)
                s.error = n < 0 ? errno : EIO;
            break;
        }
        done += n;
    }
    return done;
}

sf_count_t tellFile(void *user)
{
    return ::lseek(state(user).fd, 0, SEEK_CUR);
}

} // namespace

TrackWriter::TrackWriter(const QString &path, quint64 referenceHostTime, Compression compression)
    : m_reference(referenceHostTime), d(std::make_unique<State>())
{
    const QByteArray encoded = QFile::encodeName(path);
    d->fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (d->fd < 0)
        throw FileError(
            QStringLiteral("Не удалось создать файл %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    static SF_VIRTUAL_IO io{fileLength, seekFile, readFile, writeFile, tellFile};
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16;
    d->file = sf_open_virtual(&io, SFM_WRITE, &info, d.get());
    if (!d->file || d->error != 0) {
        const QString reason =
            d->error != 0 ? QString::fromLocal8Bit(std::strerror(d->error)) : QString::fromUtf8(sf_strerror(nullptr));
        if (d->file)
            sf_close(d->file);
        ::close(d->fd);
        // Nothing of the recording is in it yet.
        ::unlink(encoded.constData());
        throw FileError(QStringLiteral("Не удалось создать файл %1: %2").arg(path, reason));
    }
    // Loud system mixes can pass full scale; clip them rather than let the samples wrap.
    sf_command(d->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    if (compression == Compression::streamed) {
        const QString partial = TrackFinalizer::partialPath(path);
        try {
            d->encoder = std::make_unique<AacEncoder>(partial, sampleRate, 1);
        } catch (const std::exception &) {
            // The raw track is recorded all the same and compressed after the stop.
            QFile::remove(partial);
        }
    }
}

TrackWriter::~TrackWriter()
{
    close();
}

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

void TrackWriter::setFailureHandler(std::function<void(int error)> handler)
{
    d->onFailure = std::move(handler);
}

int TrackWriter::failure() const
{
    return d->error;
}

void TrackWriter::append(const AudioBuffer &buffer, std::optional<quint64> hostTime)
{
    if (!d->file || d->error != 0)
        return;

    if (!d->started) {
        d->started = true;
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
        if (d->converted.size() < capacity)
            d->converted.resize(capacity);
    } catch (const std::bad_alloc &) {
        return;
    }
    std::array<const uint8_t *, AV_NUM_DATA_POINTERS> in{};
    for (int i = 0; i < buffer.planeCount(); ++i)
        in[static_cast<size_t>(i)] = reinterpret_cast<const uint8_t *>(buffer.plane(i));
    auto *out = reinterpret_cast<uint8_t *>(d->converted.data());
    const int frames =
        swr_convert(d->converter, &out, static_cast<int>(capacity), in.data(), static_cast<int>(buffer.frames()));
    if (frames <= 0)
        return;

    m_level.store(rms(d->converted.data(), frames), std::memory_order_relaxed);
    const qint64 skipped = std::min<qint64>(d->overlap, frames);
    d->overlap -= skipped;
    if (skipped < frames)
        writeFrames(d->converted.data() + skipped, frames - skipped);
}

void TrackWriter::padTo(quint64 hostTime, Overlap overlap)
{
    if (!d->file || d->error != 0 || !d->started || !d->origin || hostTime <= *d->origin)
        return;
    const auto target = static_cast<qint64>(HostClock::seconds(hostTime - *d->origin) * sampleRate);
    const qint64 pending = d->converter ? swr_get_delay(d->converter, sampleRate) : 0;
    const qint64 reached = d->written + pending;
    // Each break decides afresh where what follows goes.
    d->overlap = 0;
    if (target > reached)
        writeSilence(target - reached);
    else if (overlap == Overlap::allowed && reached - target <= maxOverlapFrames)
        d->overlap = reached - target;
}

void TrackWriter::writeSilence(qint64 frames)
{
    std::vector<float> zeros;
    try {
        zeros.assign(static_cast<size_t>(std::min<qint64>(frames, silenceChunkFrames)), 0.0f);
    } catch (const std::bad_alloc &) {
        return;
    }
    while (frames > 0 && d->error == 0) {
        const qint64 chunk = std::min<qint64>(frames, silenceChunkFrames);
        writeFrames(zeros.data(), chunk);
        frames -= chunk;
    }
}

void TrackWriter::writeFrames(const float *samples, qint64 frames)
{
    if (d->error != 0)
        return;
    const sf_count_t n = sf_writef_float(d->file, samples, frames);
    if (n > 0) {
        d->written += n;
        if (d->encoder || d->feeds) {
            // Rounded and clipped the way the 16-bit raw file stores them, so the encoder and
            // the canceller get exactly what reading the raw tracks back would give.
            d->quantized.resize(static_cast<size_t>(n));
            for (sf_count_t i = 0; i < n; ++i) {
                const float scaled = std::clamp(std::nearbyint(samples[i] * 32768.0f), -32768.0f, 32767.0f);
                d->quantized[static_cast<size_t>(i)] = scaled / 32768.0f;
            }
            if (d->feeds)
                d->feeds->push(d->quantized.data(), n);
            encode(d->quantized.data(), n);
        }
    }
    // The samples go to the system as they are written; the header's data size follows
    // every half second of track, so a killed process leaves a file that reads to there.
    if (d->error == 0 && d->written - d->inHeader >= headerUpdateFrames) {
        sf_command(d->file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        d->inHeader = d->written;
    }
    if (d->error == 0 && d->written - d->writtenBack >= writebackFrames)
        writeBack();
    if (d->error != 0)
        stopWriting();
}

void TrackWriter::encode(const float *samples, qint64 frames)
{
    if (!d->encoder)
        return;
    try {
        if (d->encoderBroken)
            throw FileError(QStringLiteral("encoder broken for a test"));
        if (d->canceller) {
            d->canceller->pushMicrophone(samples, frames);
            d->echoSource->deliverTo(*d->canceller);
            encodeCleaned(false);
        } else {
            d->encoder->write(samples, frames);
        }
    } catch (const std::exception &) {
        dropEncoder();
    }
}

void TrackWriter::encodeCleaned(bool final)
{
    d->cleaned.clear();
    d->canceller->pull(d->cleaned, final);
    if (!d->cleaned.empty())
        d->encoder->write(d->cleaned.data(), static_cast<qint64>(d->cleaned.size()));
}

void TrackWriter::feedEchoReference(std::shared_ptr<EchoReference> reference)
{
    d->feeds = std::move(reference);
}

void TrackWriter::cancelEchoFrom(std::shared_ptr<EchoReference> reference)
{
    d->canceller = std::make_unique<EchoCanceller>();
    d->echoSource = std::move(reference);
}

void TrackWriter::dropEncoder()
{
    if (!d->encoder)
        return;
    const QString partial = d->encoder->path();
    d->encoder.reset();
    d->canceller.reset();
    QFile::remove(partial);
}

bool TrackWriter::isCompressing() const
{
    return d->encoder != nullptr;
}

void TrackWriter::breakEncoder()
{
    d->encoderBroken = true;
}

void TrackWriter::writeBack()
{
    d->writtenBack = d->written;
    struct stat st
    {};
    if (::fstat(d->fd, &st) != 0)
        return;
    // The samples go to the disk as the track grows rather than all at once later, and the
    // cache lets go of what the last round wrote (no one reads a track while it records):
    // an hour's track then neither sits in memory nor makes its removal after compression
    // slow. The header's first pages stay cached, since they are rewritten all the time.
    constexpr off_t headerRoom = 64 * 1024;
    const off_t previous = d->writebackFrom;
    ::sync_file_range(d->fd, previous, st.st_size - previous, SYNC_FILE_RANGE_WRITE);
    if (previous > headerRoom)
        ::posix_fadvise(d->fd, headerRoom, previous - headerRoom, POSIX_FADV_DONTNEED);
    d->writebackFrom = st.st_size;
}

void TrackWriter::stopWriting()
{
    // The raw track is what the finalizer trusts; a compressed copy of more than it holds is no use.
    dropEncoder();
    // Rewriting the header takes no new room, so it usually succeeds on a full disk.
    sf_command(d->file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    d->inHeader = d->written;
    m_level.store(0, std::memory_order_relaxed);
    if (d->feeds)
        d->feeds->end();
    if (d->onFailure)
        d->onFailure(d->error);
}

float TrackWriter::level() const
{
    return m_level.load(std::memory_order_relaxed);
}

void TrackWriter::close()
{
    if (d->file) {
        sf_close(d->file);
        d->file = nullptr;
    }
    if (d->feeds)
        d->feeds->end();
    if (d->encoder) {
        try {
            if (d->canceller) {
                // What the system track still sent before it closed, then the rest.
                d->echoSource->deliverTo(*d->canceller);
                encodeCleaned(true);
            }
            d->encoder->finish();
            d->encoder.reset();
        } catch (const std::exception &) {
            dropEncoder();
        }
    }
    if (d->fd >= 0) {
        ::close(d->fd);
        d->fd = -1;
    }
    swr_free(&d->converter);
    m_level.store(0, std::memory_order_relaxed);
}

} // namespace kalvoro
