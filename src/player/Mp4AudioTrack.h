#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kalvoro {

// The AAC track of an MP4 file read packet by packet straight from its sample tables.
//
// A general demuxer indexes every packet when it opens the file, which for an hours-long
// recording costs megabytes and tens of milliseconds before the first sound. Here only the
// small tables (time-to-sample, sample-to-chunk) are held; sample sizes and chunk offsets are
// read from the file as playback reaches them, so memory and opening time do not grow with
// the length of the recording.
//
// `open` declines (returns nothing) whatever it does not fully understand — another codec,
// a fragmented file, tables that are inconsistent or larger than a recording of ours could
// have — so the caller can hand such a file to a general demuxer instead.
class Mp4AudioTrack
{
public:
    struct Packet
    {
        QByteArray data;
        // Presentation time in `timescale` units; the encoder's priming lies before 0.
        int64_t pts = 0;
        int64_t duration = 0;
    };

    static std::unique_ptr<Mp4AudioTrack> open(const QString &path);

    // The decoder's configuration (AudioSpecificConfig) as stored in the file.
    const QByteArray &decoderConfig() const { return m_decoderConfig; }
    int channels() const { return m_channels; }
    int sampleRate() const { return m_sampleRate; }
    int64_t timescale() const { return m_timescale; }
    // Seconds of presentation (without the priming), 0 when the file does not say.
    double duration() const { return m_duration; }

    // The next packet in order, or nothing at the end of the track or where the file stops
    // being readable (a truncated file plays what it holds).
    std::optional<Packet> next();
    // Moves to the last packet whose decoding time is at or before `pts` (in `timescale`
    // units): with the priming, a packet before the one presented there.
    void seek(int64_t pts);

private:
    Mp4AudioTrack() = default;

    struct TimeRun
    {
        uint32_t count;
        uint32_t delta;
    };
    struct ChunkRun
    {
        uint32_t firstChunk; // 0-based
        uint32_t samplesPerChunk;
    };
    struct Cursor
    {
        uint32_t sample = 0;
        uint32_t chunk = 0;
        uint32_t sampleInChunk = 0;
        size_t chunkRun = 0;
        size_t timeRun = 0;
        uint32_t sampleInTimeRun = 0;
        int64_t dts = 0;
        uint64_t offset = 0;
        bool offsetKnown = false;
    };

    bool parse();
    std::optional<uint32_t> sampleSize(uint32_t sample);
    std::optional<uint64_t> chunkOffset(uint32_t chunk);
    uint32_t samplesInChunk(size_t chunkRun) const { return m_chunkRuns[chunkRun].samplesPerChunk; }
    void enterChunk(Cursor &cursor);

    QFile m_file;
    QByteArray m_decoderConfig;
    int m_channels = 0;
    int m_sampleRate = 0;
    int64_t m_timescale = 0;
    double m_duration = 0;
    // Presentation time = decoding time - m_timeOffset (the edit list's start).
    int64_t m_timeOffset = 0;

    std::vector<TimeRun> m_timeRuns;
    std::vector<ChunkRun> m_chunkRuns;
    uint32_t m_sampleCount = 0;
    uint32_t m_chunkCount = 0;
    uint32_t m_constantSize = 0;
    uint64_t m_sizeTable = 0;
    uint64_t m_offsetTable = 0;
    bool m_wideOffsets = false;

    // A window of the sample size table, read a block at a time.
    std::vector<uint32_t> m_sizes;
    uint32_t m_sizesFrom = 0;

    Cursor m_cursor;
};

} // namespace kalvoro
