/*
 * Gives sample sizes and builds audio buffers in three ways: zero-filled for a frame count, by
 * taking over interleaved bytes, or by copying floats.
 */
#include "AudioBuffer.h"

#include <cstring>

namespace kalvoro {

int AudioFormat::bytesPerSample() const
{
    switch (sampleType) {
    case SampleType::UInt8:
        return 1;
    case SampleType::Int16:
        return 2;
    case SampleType::Int32:
    case SampleType::Float32:
        return 4;
    case SampleType::Float64:
        return 8;
    }
    return 0;
}

// A negative frame or plane count is treated as 0.
AudioBuffer::AudioBuffer(const AudioFormat &format, qsizetype frames)
    : m_format(format), m_frames(frames > 0 ? frames : 0),
      m_planes(static_cast<size_t>(format.planeCount() > 0 ? format.planeCount() : 0),
               std::vector<std::byte>(static_cast<size_t>(m_frames * format.bytesPerFrame())))
{}

AudioBuffer::AudioBuffer(const AudioFormat &format, std::vector<std::byte> &&interleaved) : m_format(format)
{
    Q_ASSERT(format.interleaved);
    const auto frameBytes = static_cast<size_t>(format.bytesPerFrame());
    if (!format.interleaved || frameBytes == 0)
        return;
    // Integer division drops an incomplete last frame: 10 bytes at 4 per frame give 2 frames, and
    // the resize cuts the 2 spare bytes.
    m_frames = static_cast<qsizetype>(interleaved.size() / frameBytes);
    interleaved.resize(static_cast<size_t>(m_frames) * frameBytes);
    m_planes.push_back(std::move(interleaved));
}

AudioBuffer AudioBuffer::fromFloats(int sampleRate, int channels, const std::vector<float> &interleaved)
{
    const AudioFormat format{SampleType::Float32, sampleRate, channels, true};
    // Rounds down as well: 7 floats in 2 channels make 3 frames, so the copy takes 6.
    AudioBuffer buffer(format, channels > 0 ? static_cast<qsizetype>(interleaved.size()) / channels : 0);
    if (buffer.planeCount() > 0)
        std::memcpy(buffer.plane(0), interleaved.data(), static_cast<size_t>(buffer.planeBytes()));
    return buffer;
}

} // namespace kalvoro
