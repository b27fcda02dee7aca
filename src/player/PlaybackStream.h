#pragma once

#include "TempoFilter.h"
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
// an audio sink, at the recording's own speed or faster or slower at the same pitch. A
// worker thread decodes a few hundred milliseconds ahead into a fixed ring, so memory stays
// the same whatever the length; reads never block.
class PlaybackStream : public QIODevice
{
    Q_OBJECT

public:
    enum class Tracks { Both, Mic, System };

    // Either decoder may be absent.
    PlaybackStream(std::unique_ptr<TrackDecoder> mic, std::unique_ptr<TrackDecoder> system, QObject *parent = nullptr);
    ~PlaybackStream() override;

    // Starts the mix afresh at `sample` with the chosen tracks, played at `rate` (1: as
    // recorded); what was decoded before is dropped. Call while no sink reads. Returns the
    // number `primed` will carry. Within one start output sample n is recording sample
    // `sample` + n × `rate`.
    quint64 restart(int64_t sample, Tracks tracks, double rate = 1);

    // Every selected track has ended and everything decoded has been read.
    bool finished() const;
    // Samples handed to the reader since the last restart.
    int64_t handedOut() const { return m_handedOut.load(); }
    // Samples of the recording mixed since the last restart: once `finished`, exactly how
    // far it was played, which the stretched output's count can miss by the filter's tail.
    int64_t mixed() const { return m_mixed.load(); }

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
    // Up to `count` samples of output; false once every selected track has ended and
    // everything made of them has been put out.
    bool produce(std::vector<int16_t> &out, Tracks tracks, size_t count);
    // Decodes and mixes up to `count` samples of the recording into m_mix; false at the
    // end of every selected track.
    bool mixBlock(Tracks tracks, size_t count);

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
    double m_rate = 1;

    std::atomic<int64_t> m_handedOut{0};
    std::atomic<int64_t> m_mixed{0};
    // The worker's own: the stretch of the current start (none at rate 1), output made but
    // not yet put in the ring, and whether the tracks have ended.
    std::unique_ptr<TempoFilter> m_tempo;
    std::vector<float> m_made;
    size_t m_madeFrom = 0;
    bool m_tracksEnded = false;
    int64_t m_sourceMixed = 0;
    std::vector<float> m_mix;
    std::vector<float> m_micBlock;
    std::vector<float> m_systemBlock;
    std::thread m_worker;
};

} // namespace kalvoro
