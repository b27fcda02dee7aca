#pragma once

#include <QtGlobal>

#include <cstddef>
#include <vector>

namespace kalvoro {

enum class SampleType { UInt8, Int16, Int32, Float32, Float64 };

// The layout of the samples a capture source delivers.
struct AudioFormat
{
    SampleType sampleType = SampleType::Float32;
    int sampleRate = 0;
    int channels = 0;
    bool interleaved = true;

    bool operator==(const AudioFormat &) const = default;

    int bytesPerSample() const;
    // One frame of one plane: every channel when interleaved, a single one otherwise.
    int bytesPerFrame() const { return bytesPerSample() * (interleaved ? channels : 1); }
    int planeCount() const { return interleaved ? 1 : channels; }
};

// PCM audio in any AudioFormat: one plane when interleaved, one per channel otherwise.
class AudioBuffer
{
public:
    AudioBuffer() = default;
    // Zero-filled (silence for every sample type but UInt8).
    AudioBuffer(const AudioFormat &format, qsizetype frames);
    // Takes the bytes of an interleaved `format` over without copying; a trailing partial
    // frame is dropped, and a planar `format` gives an empty buffer.
    AudioBuffer(const AudioFormat &format, std::vector<std::byte> &&interleaved);

    // Interleaved 32-bit float samples.
    static AudioBuffer fromFloats(int sampleRate, int channels, const std::vector<float> &interleaved);

    const AudioFormat &format() const { return m_format; }
    qsizetype frames() const { return m_frames; }
    int planeCount() const { return static_cast<int>(m_planes.size()); }
    std::byte *plane(int index) { return m_planes[static_cast<size_t>(index)].data(); }
    const std::byte *plane(int index) const { return m_planes[static_cast<size_t>(index)].data(); }
    qsizetype planeBytes() const { return m_frames * m_format.bytesPerFrame(); }

private:
    AudioFormat m_format;
    qsizetype m_frames = 0;
    std::vector<std::vector<std::byte>> m_planes;
};

} // namespace kalvoro
