#include "TrackFinalizer.h"

#include "AacEncoder.h"
#include "CaptureError.h"
#include "EchoCanceller.h"
#include "FFmpeg.h"
#include "files/FileError.h"

#include <QFile>
#include <QFileInfo>

#include <sndfile.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace Qt::StringLiterals;

namespace kalvoro::TrackFinalizer {

namespace {

struct SndfileCloser
{
    void operator()(SNDFILE *file) const { sf_close(file); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

Sndfile openRaw(const QString &path, SF_INFO &info)
{
    info = SF_INFO{};
    return Sndfile(sf_open(QFile::encodeName(path).constData(), SFM_READ, &info));
}

std::optional<double> compressedLength(const QString &path)
{
    quietFFmpeg();
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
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

// Whether the compressed file is complete and as long as the raw track, to one AAC frame.
bool matchesRaw(const QString &compressed, const SF_INFO &raw)
{
    const std::optional<double> seconds = compressedLength(compressed);
    const double rawSeconds = static_cast<double>(raw.frames) / raw.samplerate;
    return seconds && std::abs(*seconds - rawSeconds) <= static_cast<double>(aacFrameSize) / raw.samplerate;
}

// rename() replaces an older compressed file in one step.
void moveIntoPlace(const QString &partial, const QString &destination)
{
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(destination).constData()) != 0)
        throw FileError(QStringLiteral("Не удалось переименовать %1: %2")
                            .arg(partial, QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

QString partialPath(const QString &path)
{
    const QFileInfo source(path);
    return source.path() + u'/' + source.completeBaseName() + u".partial.m4a"_s;
}

namespace {

// Reads `frames` frames (fewer at the end) of a mono file; throws on a read error.
qint64 readSome(SNDFILE *file, const QString &path, std::vector<float> &buffer, qint64 frames)
{
    buffer.resize(static_cast<size_t>(frames));
    const sf_count_t got = sf_readf_float(file, buffer.data(), frames);
    if (sf_error(file) != SF_ERR_NO_ERROR)
        throw FileError(QStringLiteral("Не удалось прочитать %1: %2").arg(path, QString::fromUtf8(sf_strerror(file))));
    return std::max<sf_count_t>(got, 0);
}

void compressPlain(SNDFILE *raw, const QString &path, const SF_INFO &info, AacEncoder &out)
{
    std::vector<float> buffer;
    try {
        buffer.resize(static_cast<size_t>(copyBufferFrames) * static_cast<size_t>(info.channels));
    } catch (const std::bad_alloc &) {
        throw CaptureError::failed(QStringLiteral("buffer"));
    }
    sf_count_t position = 0;
    while (position < info.frames) {
        const sf_count_t frames = sf_readf_float(raw, buffer.data(), copyBufferFrames);
        if (sf_error(raw) != SF_ERR_NO_ERROR)
            throw FileError(
                QStringLiteral("Не удалось прочитать %1: %2").arg(path, QString::fromUtf8(sf_strerror(raw))));
        if (frames <= 0)
            break;
        position += frames;
        out.write(buffer.data(), frames);
    }
}

// The microphone track through the echo canceller against the system track, as the track
// writer does it while recording: the same pieces of each in the same order give the same output.
void compressCleaned(SNDFILE *mic, const QString &path, const SF_INFO &info, SNDFILE *reference,
                     const QString &referencePath, AacEncoder &out)
{
    EchoCanceller canceller;
    std::vector<float> micBuffer;
    std::vector<float> refBuffer;
    std::vector<float> cleaned;
    // Past the microphone's end the reference only matters for the last estimate.
    const qint64 referenceNeeded = info.frames + EchoCanceller::windowFrames + EchoCanceller::maxDelayFrames;
    qint64 referenceRead = 0;
    bool referenceEnded = false;
    const auto feedReference = [&](qint64 frames) {
        frames = std::min(frames, referenceNeeded - referenceRead);
        const qint64 got = frames > 0 ? readSome(reference, referencePath, refBuffer, frames) : 0;
        canceller.pushReference(refBuffer.data(), got);
        referenceRead += got;
        if (got < frames || referenceRead >= referenceNeeded) {
            canceller.endReference();
            referenceEnded = true;
        }
    };
    constexpr qint64 chunk = EchoCanceller::sampleRate;
    for (;;) {
        if (!referenceEnded)
            feedReference(chunk);
        const qint64 got = readSome(mic, path, micBuffer, chunk);
        canceller.pushMicrophone(micBuffer.data(), got);
        const bool last = got < chunk;
        if (last)
            while (!referenceEnded)
                feedReference(chunk);
        cleaned.clear();
        canceller.pull(cleaned, last);
        out.write(cleaned.data(), static_cast<qint64>(cleaned.size()));
        if (last)
            break;
    }
}

} // namespace

double compress(const QString &path, const std::optional<QString> &echoReference)
{
    quietFFmpeg();
    SF_INFO info;
    const Sndfile raw = openRaw(path, info);
    if (!raw)
        throw FileError(QStringLiteral("Не удалось открыть %1: %2").arg(path, QString::fromUtf8(sf_strerror(nullptr))));
    if (info.samplerate <= 0 || info.channels <= 0)
        throw FileError(QStringLiteral("Не удалось открыть %1: нет звука").arg(path));

    const QFileInfo source(path);
    const QString destination = source.path() + u'/' + source.completeBaseName() + u".m4a"_s;
    const QString partial = partialPath(path);
    const double seconds = static_cast<double>(info.frames) / info.samplerate;

    // The writer's own copy, encoded while recording: complete and as long as the raw
    // track, it only needs its name. Anything else about it (cut off by a crash, short
    // after an encoder error, missing) and the raw track is compressed here.
    if (matchesRaw(partial, info)) {
        moveIntoPlace(partial, destination);
        QFile::remove(path);
        return seconds;
    }
    QFile::remove(partial);

    // The system track the microphone's echo is taken out against, when it can be.
    Sndfile reference;
    SF_INFO referenceInfo{};
    if (echoReference && info.channels == 1 && info.samplerate == EchoCanceller::sampleRate) {
        reference = openRaw(*echoReference, referenceInfo);
        if (reference && (referenceInfo.channels != 1 || referenceInfo.samplerate != EchoCanceller::sampleRate))
            reference.reset();
    }

    try {
        {
            AacEncoder out(partial, info.samplerate, info.channels);
            if (reference)
                compressCleaned(raw.get(), path, info, reference.get(), *echoReference, out);
            else
                compressPlain(raw.get(), path, info, out);
            out.finish();
        }

        moveIntoPlace(partial, destination);
    } catch (...) {
        // A cut-off file would only take the room a later try needs; the raw track stays.
        QFile::remove(partial);
        throw;
    }
    QFile::remove(path);
    return seconds;
}

bool isMislabeledCAF(const QString &path)
{
    if (QFileInfo(path).suffix() != u"m4a")
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(4) == "caff";
}

std::optional<double> length(const QString &path)
{
    SF_INFO info;
    if (const Sndfile raw = openRaw(path, info)) {
        if (info.samplerate <= 0)
            return std::nullopt;
        return static_cast<double>(info.frames) / info.samplerate;
    }
    return compressedLength(path);
}

} // namespace kalvoro::TrackFinalizer
