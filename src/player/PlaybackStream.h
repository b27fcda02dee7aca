#pragma once

#include "TrackDecoder.h"

#include <QIODevice>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kalvoro {

// The mix of a recording's tracks as 16-bit mono PCM at TrackDecoder::sampleRate, read by
// an audio sink. A worker thread decodes a few hundred milliseconds ahead into a fixed
// ring, so memory stays the same whatever the length; reads never block.
class PlaybackStream : public QIODevice
{
    Q_OBJECT

public:
    enum class Tracks { Both, Mic, System };

    // Either decoder may be absent.
    PlaybackStream(std::unique_ptr<TrackDecoder> mic, std::unique_ptr<TrackDecoder> system, QObject *parent = nullptr);
    ~PlaybackStream() override;

    // Starts the mix afresh at `sample` with the chosen tracks; what was decoded before
    // is dropped. Call while no sink reads. Returns the number `primed` will carry.
    quint64 restart(int64_t sample, Tracks tracks);

    // Every selected track has ended and everything decoded has been read.
    bool finished() const;
    // Samples handed to the reader since the last restart.
    int64_t handedOut() const { return m_handedOut.load(); }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override { return finished(); }

    static constexpr size_t ahead = TrackDecoder::sampleRate * 3 / 10;

Q_SIGNALS:
    // The first samples after the restart numbered `generation` are ready (or the tracks
    // ended before any): a sink started now does not begin with a gap. From the worker.
    void primed(quint64 generation);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void run();
    // Decodes and mixes one block; false at the end of every selected track.
    bool mixBlock(std::vector<int16_t> &out, Tracks tracks, size_t count);

    std::unique_ptr<TrackDecoder> m_mic;
    std::unique_ptr<TrackDecoder> m_system;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<int16_t> m_ring = std::vector<int16_t>(ahead);
    size_t m_readAt = 0;
    size_t m_filled = 0;
    bool m_ended = false;
    bool m_stopping = false;
    // A restart asked of the worker: it seeks the decoders before decoding further.
    quint64 m_generation = 0;
    int64_t m_seekTo = 0;
    Tracks m_tracks = Tracks::Both;

    std::atomic<int64_t> m_handedOut{0};
    std::vector<float> m_micBlock;
    std::vector<float> m_systemBlock;
    std::thread m_worker;
};

} // namespace kalvoro
