#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace kalvoro::testing {

// Plays a sine tone into one output of a sound server from its own thread, the way a
// call application would: silence until the tone is due, then the tone. Comes back by
// itself when the server restarts.
class TonePlayer
{
public:
    // How much the player keeps queued in the server. A roomy queue rides out a busy machine
    // (a starved player leaves gaps of silence in what is recorded); a tight one places the
    // tone's first sample to a few milliseconds, for tests that measure when a sound was heard.
    static constexpr std::chrono::milliseconds roomyQueue{100};
    static constexpr std::chrono::milliseconds tightQueue{20};

    TonePlayer(QString server, QString sink, double frequency, float amplitude = 0.5f,
               std::chrono::milliseconds queue = roomyQueue);
    ~TonePlayer();

    TonePlayer(const TonePlayer &) = delete;
    TonePlayer &operator=(const TonePlayer &) = delete;

    // The stream's name on the server ("tone" unless set before `start`).
    void setStreamName(QString name) { m_streamName = std::move(name); }

    // The tone starts at host time `toneAt` (at once when absent).
    void start(std::optional<quint64> toneAt = std::nullopt);
    void stop();

    // Host time at which the tone's first sample reached the output (its queue included);
    // absent until then.
    std::optional<quint64> toneStartedAt() const;

    static constexpr int sampleRate = 48000;

private:
    void run();

    QString m_server;
    QString m_sink;
    QString m_streamName = QStringLiteral("tone");
    double m_frequency;
    float m_amplitude;
    std::chrono::milliseconds m_queue;
    std::optional<quint64> m_toneAt;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::optional<quint64> m_toneStartedAt;
    std::thread m_thread;
};

} // namespace kalvoro::testing
