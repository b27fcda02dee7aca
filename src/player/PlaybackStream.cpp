/*
 * Runs one worker thread that mixes decoded audio into a ring of 16-bit samples, which the
 * device's reader empties. A restart only records the new position, tracks and rate under the
 * mutex and raises the generation; the worker notices the change, seeks the decoders and rebuilds
 * its own state. Decoding happens outside the lock, so each block is checked against the
 * generation before it enters the ring. The worker sleeps when the ring is full or the tracks have
 * ended, until a read, a restart or destruction wakes it.
 */
#include "PlaybackStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kalvoro {

PlaybackStream::PlaybackStream(std::unique_ptr<TrackDecoder> mic, std::unique_ptr<TrackDecoder> system, QObject *parent)
    : QIODevice(parent), m_mic(std::move(mic)), m_system(std::move(system))
{
    // Nothing to decode until the first restart.
    m_ended = true;
    // Started last, with m_ended already true, so the worker sleeps instead of decoding from a
    // position nobody chose.
    m_worker = std::thread([this] { run(); });
}

PlaybackStream::~PlaybackStream()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set under the mutex so that the change cannot fall between the worker's check of its
        // condition and its going to sleep, which would leave join waiting forever.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

quint64 PlaybackStream::restart(int64_t sample, Tracks tracks, double rate)
{
    quint64 generation = 0;
    {
        const std::lock_guard lock(m_mutex);
        ++m_generation;
        m_seekTo = sample;
        m_tracks = tracks;
        m_rate = rate;
        m_readAt = 0;
        m_filled = 0;
        // Cleared together with the ring, so finished() does not report the previous start's end
        // while the worker is still seeking.
        m_ended = false;
        m_handedOut = 0;
        m_mixed = 0;
        generation = m_generation;
    }
    m_wake.notify_all();
    return generation;
}

bool PlaybackStream::finished() const
{
    const std::lock_guard lock(m_mutex);
    return m_ended && m_filled == 0;
}

qint64 PlaybackStream::bytesAvailable() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<qint64>(m_filled * sizeof(int16_t)) + QIODevice::bytesAvailable();
}

qint64 PlaybackStream::readData(char *data, qint64 maxSize)
{
    size_t count = 0;
    {
        const std::lock_guard lock(m_mutex);
        count = std::min(static_cast<size_t>(maxSize) / sizeof(int16_t), m_filled);
        // The samples may wrap past the end of the ring: in a ring of 10 with m_readAt 8 and count
        // 5, two come from the end, three from the front, and m_readAt becomes 3.
        const size_t first = std::min(count, m_ring.size() - m_readAt);
        std::memcpy(data, m_ring.data() + m_readAt, first * sizeof(int16_t));
        std::memcpy(data + first * sizeof(int16_t), m_ring.data(), (count - first) * sizeof(int16_t));
        m_readAt = (m_readAt + count) % m_ring.size();
        m_filled -= count;
    }
    if (count > 0) {
        m_handedOut += static_cast<int64_t>(count);
        m_wake.notify_all();
    }
    return static_cast<qint64>(count * sizeof(int16_t));
}

void PlaybackStream::run()
{
    quint64 applied = 0;
    std::vector<int16_t> block;
    for (;;) {
        size_t room = 0;
        bool seek = false;
        int64_t seekTo = 0;
        double rate = 1;
        Tracks tracks = Tracks::Both;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(
                lock, [&] { return m_stopping || m_generation != applied || (!m_ended && m_filled < m_ring.size()); });
            if (m_stopping)
                return;
            if (m_generation != applied) {
                applied = m_generation;
                seek = true;
                seekTo = m_seekTo;
                rate = m_rate;
            }
            tracks = m_tracks;
            // Stays valid after unlocking: a read can only add room, and a restart makes the block
            // be dropped.
            room = std::min<size_t>(m_ring.size() - m_filled, 2048);
        }
        if (seek) {
            if (m_mic)
                m_mic->seek(seekTo);
            if (m_system)
                m_system->seek(seekTo);
            // A fresh stretch for every start: what the old one holds is of the old position.
            m_tempo.reset();
            if (rate != 1) {
                m_tempo = std::make_unique<TempoFilter>(rate);
                if (!m_tempo->isValid())
                    m_tempo.reset(); // cannot happen with the rates offered; heard as recorded
            }
            m_made.clear();
            m_madeFrom = 0;
            m_tracksEnded = false;
            m_sourceMixed = 0;
        }
        const bool more = produce(block, tracks, room);

        std::unique_lock lock(m_mutex);
        // Checked before m_mixed and m_ended are touched too, so a stale block cannot overwrite
        // what restart has just reset.
        if (m_generation != applied)
            continue; // restarted meanwhile: this block belongs to the old position
        const bool first = m_filled == 0 && seek;
        size_t writeAt = (m_readAt + m_filled) % m_ring.size();
        for (const int16_t sample : block) {
            m_ring[writeAt] = sample;
            writeAt = (writeAt + 1) % m_ring.size();
        }
        m_filled += block.size();
        m_mixed = m_sourceMixed;
        if (!more)
            m_ended = true;
        // Released before the signal, since a directly connected slot may call finished() or
        // bytesAvailable(), which lock the same mutex.
        lock.unlock();
        if (first)
            Q_EMIT primed(applied);
    }
}

bool PlaybackStream::produce(std::vector<int16_t> &out, Tracks tracks, size_t count)
{
    // The stretch gives its output in bursts: what does not fit this time waits in m_made.
    while (m_made.size() - m_madeFrom < count && !m_tracksEnded) {
        if (m_madeFrom > 0) {
            m_made.erase(m_made.begin(), m_made.begin() + static_cast<std::ptrdiff_t>(m_madeFrom));
            m_madeFrom = 0;
        }
        const double rate = m_tempo ? m_tempo->tempo() : 1.0;
        // Source samples needed for `count` of output: 2048 at rate 1.5 asks for 3073. The extra
        // one keeps the request above zero, and any surplus stays in m_made.
        const auto wanted = static_cast<size_t>(static_cast<double>(count) * rate) + 1;
        m_tracksEnded = !mixBlock(tracks, wanted);
        m_sourceMixed += static_cast<int64_t>(m_mix.size());
        if (m_tempo) {
            m_tempo->push(m_mix.data(), m_mix.size());
            // The loop ends with the tracks, so this runs once per start, after the last push.
            if (m_tracksEnded)
                m_tempo->finish();
            m_tempo->take(m_made);
        } else {
            m_made.insert(m_made.end(), m_mix.begin(), m_mix.end());
        }
    }
    const size_t take = std::min(count, m_made.size() - m_madeFrom);
    out.resize(take);
    for (size_t i = 0; i < take; ++i) {
        // Two loud tracks together can pass full scale: clip rather than wrap around.
        const float sample = std::clamp(m_made[m_madeFrom + i], -1.0f, 1.0f);
        // A sum of 0.8 and 0.6 is clipped to 1.0 and becomes 32767; the lowest value is -32767.
        out[i] = static_cast<int16_t>(std::lrint(sample * 32767.0f));
    }
    m_madeFrom += take;
    return !(m_tracksEnded && m_madeFrom == m_made.size());
}

bool PlaybackStream::mixBlock(Tracks tracks, size_t count)
{
    m_micBlock.clear();
    m_systemBlock.clear();
    if (m_mic && tracks != Tracks::System)
        m_mic->read(m_micBlock, count);
    if (m_system && tracks != Tracks::Mic)
        m_system->read(m_systemBlock, count);
    const size_t made = std::max(m_micBlock.size(), m_systemBlock.size());
    m_mix.assign(made, 0.0f);
    for (size_t i = 0; i < m_micBlock.size(); ++i)
        m_mix[i] += m_micBlock[i];
    for (size_t i = 0; i < m_systemBlock.size(); ++i)
        m_mix[i] += m_systemBlock[i];
    // The longer block decides, so a track that ends early adds silence while the other goes on.
    // With no track selected nothing is made, which counts as the end.
    return made == count;
}

} // namespace kalvoro
