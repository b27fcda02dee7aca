#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace kalvoro {

// One compressed track decoded in order as mono 32-bit float samples at `sampleRate`,
// a little at a time: nothing beyond the current packet is held in memory. Used from one
// thread at a time.
class TrackDecoder
{
public:
    static constexpr int sampleRate = 48000;

    // How the file's packets are found: our own MP4 reader when it understands the file
    // (memory and opening time independent of the length), else FFmpeg's demuxers; or
    // FFmpeg's demuxers always.
    enum class Demuxer { Automatic, General };

    // Opens and probes the file; `isOpen` is false when it cannot be read as audio.
    explicit TrackDecoder(const QString &path, Demuxer demuxer = Demuxer::Automatic);
    ~TrackDecoder();

    TrackDecoder(const TrackDecoder &) = delete;
    TrackDecoder &operator=(const TrackDecoder &) = delete;

    bool isOpen() const;
    // Whether the packets come from our own MP4 reader.
    bool readsOwnIndex() const;
    // The track's length in seconds as the container states it (0 when unknown).
    double duration() const { return m_duration; }

    // The next samples from the position are appended to `out`, up to `count` of them.
    // Fewer only at the end of the track or when the rest of the file does not decode.
    void read(std::vector<float> &out, size_t count);
    bool atEnd() const { return m_ended && m_pending.empty(); }

    // Moves to `sample` (at `sampleRate`) exactly: the stream is sought to a packet before
    // it and the samples before the target are dropped.
    void seek(int64_t sample);

private:
    struct Codec;

    bool decodeMore();
    void append(const float *samples, size_t count);

    std::unique_ptr<Codec> m_codec;
    double m_duration = 0;
    // Decoded samples not yet read.
    std::vector<float> m_pending;
    size_t m_pendingFrom = 0;
    // Where the next decoded sample lies, and the samples to drop before the target.
    int64_t m_position = 0;
    int64_t m_dropUntil = 0;
    bool m_positionKnown = false;
    bool m_ended = false;
};

} // namespace kalvoro
