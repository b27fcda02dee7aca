#pragma once

#include "PulseConnection.h"
#include "audio/Capture.h"
#include "tracks/CaptureError.h"
#include "tracks/SerialQueue.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace kalvoro {

// A record stream of the sound server feeding one track writer. The stream's callbacks
// (on the connection's thread) only copy what arrives, in fragments of about 4096
// frames with the host time of their first frame, and hand each to the track's serial
// queue, which does all conversion and writing.
//
// The stream is rebuilt whenever it breaks while recording: after the server comes
// back, or when the subclass decides the device changed. The first buffer after such a
// break pads the track with silence up to its own time, so the track stays aligned.
//
// A start waits for the server on the connection's thread: up to `startTimeout` for the
// connection, then as long again for the stream. Its outcome reaches the waiting task
// through the application's event loop, so the thread that started it never blocks.
class PulseCapture : public Capture, protected PulseConnection::Listener
{
public:
    ~PulseCapture() override;

    void begin() override;
    QCoro::Task<void> start() override;
    void stop() override;
    TrackWriter &writer() override { return *m_writer; }

    static constexpr int fragmentFrames = 4096;
    static constexpr std::chrono::milliseconds defaultStartTimeout{10000};

protected:
    enum class Step { create, connect, ready };
    // What the stream records. An input's sample was heard before it is read, whatever the
    // timing reports say. An output's monitor may carry sound heard after it is read (the
    // output plays it later, as behind a Bluetooth link), and its new streams' first timing
    // reports leave out part of that, so its new streams start settled (see `noteStart`).
    enum class Kind { input, outputMonitor };

    PulseCapture(PulseConnection &connection, std::unique_ptr<TrackWriter> writer, QString queueLabel,
                 QByteArray streamName, std::chrono::milliseconds startTimeout, Kind kind);

    // Lock held, connection thread: finds the device and ends in openStream() or fail().
    virtual void resolve() = 0;
    virtual CaptureError connectionError(int code) const = 0;
    virtual CaptureError streamError(Step step, int code) const = 0;
    void serverEvent(pa_subscription_event_type_t, uint32_t) override {}

    // Lock held. The context, null while the server is away.
    pa_context *context() const { return m_connection.context(); }
    int contextError() const;
    // Keeps the one operation in flight (cancelling an older one).
    void track(pa_operation *operation);
    // Replaces the stream by one on `device` (null: the server's default).
    void openStream(const char *device, const pa_sample_spec &spec, pa_stream_flags_t flags);
    // During start: `start` throws `error`. Later: the capture waits for the next event.
    void fail(const CaptureError &error);
    // Runs resolve() again after a short pause (a device that keeps failing is not hammered).
    void resolveLater();
    bool hasStream() const { return m_stream != nullptr; }
    // Stopped, or its start failed: it wants no stream any more.
    bool isStopped() const { return m_stopped || m_startError.has_value(); }

private:
    struct StartOutcome;
    class StartAwaiter;

    // Lock held: the connection's outcome during a start.
    void connected(int error);
    // Lock held: a stage of the start took too long.
    void deadlinePassed();
    // Lock held: the start ends in m_startError or a ready stream; the waiting task hears of it.
    void decide();
    // What the task of a start throws when the capture is stopped before it runs.
    static CaptureError interrupted();
    void serverReady() override;
    void serverLost() override;
    void releaseLocked();
    void dropStream();
    void onStreamState(pa_stream *stream);
    void onReadable(pa_stream *stream);
    // Hands the fragment collected so far to the queue.
    void handOver();
    std::optional<quint64> hostTimeOfNextRead(pa_stream *stream) const;
    // While a new stream settles: one estimate of its first sample's host time.
    void noteStart(pa_stream *stream);
    static void streamStateCallback(pa_stream *stream, void *self);
    static void readCallback(pa_stream *stream, size_t bytes, void *self);

    PulseConnection &m_connection;
    std::chrono::milliseconds m_startTimeout;
    Kind m_kind;
    std::unique_ptr<TrackWriter> m_writer;
    SerialQueue m_queue;
    QByteArray m_streamName;
    pa_stream *m_stream = nullptr;
    pa_sample_spec m_spec{};
    pa_operation *m_operation = nullptr;
    pa_time_event *m_retry = nullptr;
    pa_time_event *m_deadline = nullptr;
    quint64 m_connectTicket = 0;
    // Main thread: what the task of `start` waits on.
    std::shared_ptr<StartOutcome> m_outcome;
    bool m_begun = false;
    bool m_starting = false; // until the start's outcome is decided
    bool m_connecting = false;
    bool m_streamReady = false;
    bool m_stopped = false;
    bool m_hadStream = false;
    bool m_gap = false;       // the next buffer follows a break
    bool m_newStream = false; // ... and the break was a new stream, not a hole in one
    std::vector<std::byte> m_pending;
    std::optional<quint64> m_pendingHostTime;
    bool m_pendingAfterGap = false;
    bool m_pendingAfterNewStream = false;
    // A new stream's start, from the timing reports of its first moments (see `noteStart`).
    bool m_settling = false;
    std::optional<quint64> m_startEstimate; // the first one; the others are kept as offsets
    qint64 m_startOffsets = 0;
    int m_startReports = 0;
    std::optional<CaptureError> m_startError;
};

} // namespace kalvoro
