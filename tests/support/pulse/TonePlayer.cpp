/*
 * Streams a sine wave to a sound server through libpulse's blocking simple API, on one thread per
 * player. start and stop control that thread through an atomic flag, and the loop in run
 * reconnects whenever the stream cannot be opened or a write fails. The time of the first tone
 * sample passes back to callers under a mutex.
 */
#include "TonePlayer.h"

#include "tracks/HostClock.h"

#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace kalvoro::testing {

namespace {

constexpr int chunkFrames = TonePlayer::sampleRate / 100; // 10 ms

} // namespace

TonePlayer::TonePlayer(QString server, QString sink, double frequency, float amplitude, std::chrono::milliseconds queue)
    : m_server(std::move(server)), m_sink(std::move(sink)), m_frequency(frequency), m_amplitude(amplitude),
      m_queue(queue)
{}

TonePlayer::~TonePlayer()
{
    // Destroying a std::thread that is still joinable would terminate the process.
    stop();
}

void TonePlayer::start(std::optional<quint64> toneAt)
{
    // Joins an earlier run first, so the flag and the tone's due time change while no thread reads
    // them.
    stop();
    m_stopping = false;
    m_toneAt = toneAt;
    {
        std::lock_guard lock(m_mutex);
        m_toneStartedAt.reset();
    }
    m_thread = std::thread([this] { run(); });
}

void TonePlayer::stop()
{
    // The flag is read between writes and between connection attempts, so the join waits for the
    // current write or 50 ms sleep to end.
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
}

std::optional<quint64> TonePlayer::toneStartedAt() const
{
    std::lock_guard lock(m_mutex);
    return m_toneStartedAt;
}

void TonePlayer::run()
{
    const QByteArray server = m_server.toUtf8();
    const QByteArray sink = m_sink.toUtf8();
    const QByteArray name = m_streamName.toUtf8();
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, sampleRate, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = UINT32_MAX;
    // In bytes: a 100 ms queue is 48000 * 100 / 1000 * 4 = 19200. The fields set to UINT32_MAX are
    // left to the server's defaults.
    attributes.tlength = static_cast<uint32_t>(sampleRate * m_queue.count() / 1000 * sizeof(float));
    attributes.prebuf = UINT32_MAX;
    attributes.minreq = UINT32_MAX;
    attributes.fragsize = UINT32_MAX;
    std::vector<float> chunk(chunkFrames);
    // Phase and toneStarted live outside the reconnect loop, so after a reconnection the tone
    // resumes at once and its recorded start stays the first one.
    quint64 phase = 0;
    bool toneStarted = false;

    while (!m_stopping) {
        int error = 0;
        pa_simple *stream = pa_simple_new(server.constData(), "kalvoro-test", PA_STREAM_PLAYBACK, sink.constData(),
                                          name.constData(), &spec, nullptr, &attributes, &error);
        if (!stream) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        while (!m_stopping) {
            // Decided once per chunk, so the tone begins on a 10 ms boundary.
            const bool tone = toneStarted || !m_toneAt || HostClock::now() >= *m_toneAt;
            if (tone && !toneStarted) {
                const pa_usec_t queued = pa_simple_get_latency(stream, &error);
                std::lock_guard lock(m_mutex);
                // What is already queued plays before this chunk, so its latency is added,
                // converted from microseconds to the clock's nanoseconds.
                m_toneStartedAt = HostClock::now() + queued * 1000;
                toneStarted = true;
            }
            for (float &sample : chunk)
                sample = tone ? m_amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * m_frequency *
                                                                          static_cast<double>(phase++) / sampleRate))
                              : 0.0f;
            // Blocks while the server's queue is full, which paces the loop to real time.
            if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(float), &error) < 0)
                break;
        }
        pa_simple_free(stream);
    }
}

} // namespace kalvoro::testing
