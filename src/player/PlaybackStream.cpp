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
    m_worker = std::thread([this] { run(); });
}

PlaybackStream::~PlaybackStream()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

quint64 PlaybackStream::restart(int64_t sample, Tracks tracks)
{
    quint64 generation = 0;
    {
        const std::lock_guard lock(m_mutex);
        ++m_generation;
        m_seekTo = sample;
        m_tracks = tracks;
        m_readAt = 0;
        m_filled = 0;
        m_ended = false;
        m_handedOut = 0;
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
            }
            tracks = m_tracks;
            room = std::min<size_t>(m_ring.size() - m_filled, 2048);
        }
        if (seek) {
            if (m_mic)
                m_mic->seek(seekTo);
            if (m_system)
                m_system->seek(seekTo);
        }
        const bool more = mixBlock(block, tracks, room);

        std::unique_lock lock(m_mutex);
        if (m_generation != applied)
            continue; // restarted meanwhile: this block belongs to the old position
        const bool first = m_filled == 0 && seek;
        size_t writeAt = (m_readAt + m_filled) % m_ring.size();
        for (const int16_t sample : block) {
            m_ring[writeAt] = sample;
            writeAt = (writeAt + 1) % m_ring.size();
        }
        m_filled += block.size();
        if (!more)
            m_ended = true;
        lock.unlock();
        if (first)
            Q_EMIT primed(applied);
    }
}

bool PlaybackStream::mixBlock(std::vector<int16_t> &out, Tracks tracks, size_t count)
{
    m_micBlock.clear();
    m_systemBlock.clear();
    if (m_mic && tracks != Tracks::System)
        m_mic->read(m_micBlock, count);
    if (m_system && tracks != Tracks::Mic)
        m_system->read(m_systemBlock, count);
    const size_t made = std::max(m_micBlock.size(), m_systemBlock.size());
    out.resize(made);
    for (size_t i = 0; i < made; ++i) {
        float sum = 0;
        if (i < m_micBlock.size())
            sum += m_micBlock[i];
        if (i < m_systemBlock.size())
            sum += m_systemBlock[i];
        // Two loud tracks together can pass full scale: clip rather than wrap around.
        sum = std::clamp(sum, -1.0f, 1.0f);
        out[i] = static_cast<int16_t>(std::lrint(sum * 32767.0f));
    }
    return made == count;
}

} // namespace kalvoro
