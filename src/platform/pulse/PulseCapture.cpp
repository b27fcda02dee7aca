#include "PulseCapture.h"

#include "tracks/AudioBuffer.h"
#include "tracks/HostClock.h"

#include <QCoreApplication>

#include <coroutine>
#include <utility>

namespace kalvoro {

namespace {

constexpr uint32_t serverDefault = UINT32_MAX; // "let the server choose" in pa_buffer_attr
constexpr std::chrono::milliseconds retryDelay{250};
// A new stream's first timing reports leave out part of the output's latency (behind a
// Bluetooth-like output with 300 ms, it came in over the first 400 ms), and the track places
// a stream by its first buffer. So a new stream's first moments are held, and its start is
// taken from the reports of the second half, each counted back to the stream's first sample.
constexpr double settleFromSeconds = 0.4;
constexpr double settleForSeconds = 0.8;

} // namespace

// What a start came to. Touched only on the main thread: the connection's thread posts
// its verdict there, and a stop settles it as interrupted.
struct PulseCapture::StartOutcome
{
    bool settled = false;
    std::optional<CaptureError> error;
    PulseCapture *capture = nullptr; // null once the capture is stopped or gone
    std::coroutine_handle<> waiter;

    void settle(std::optional<CaptureError> verdict)
    {
        if (settled)
            return;
        settled = true;
        error = std::move(verdict);
        if (waiter)
            std::exchange(waiter, {}).resume();
    }

    // Runs `settle` from the event loop, never inside the caller: the waiting task must not
    // go on inside the server's thread or inside a stop.
    static void post(const std::shared_ptr<StartOutcome> &outcome, std::optional<CaptureError> verdict)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [outcome, verdict = std::move(verdict)]() mutable { outcome->settle(std::move(verdict)); },
            Qt::QueuedConnection);
    }
};

class PulseCapture::StartAwaiter
{
public:
    explicit StartAwaiter(std::shared_ptr<StartOutcome> outcome) : m_outcome(std::move(outcome)) {}
    bool await_ready() const noexcept { return m_outcome->settled; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { m_outcome->waiter = waiter; }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<StartOutcome> m_outcome;
};

PulseCapture::PulseCapture(PulseConnection &connection, std::unique_ptr<TrackWriter> writer, QString queueLabel,
                           QByteArray streamName, std::chrono::milliseconds startTimeout, Kind kind)
    : m_connection(connection), m_startTimeout(startTimeout), m_kind(kind), m_writer(std::move(writer)),
      m_queue(std::move(queueLabel)), m_streamName(std::move(streamName))
{}

PulseCapture::~PulseCapture()
{
    stop();
}

void PulseCapture::begin()
{
    if (m_begun)
        return;
    m_begun = true;
    m_outcome = std::make_shared<StartOutcome>();
    m_outcome->capture = this;
    if (m_stopped) {
        m_outcome->settle(interrupted());
        return;
    }
    PulseConnection::Lock lock(m_connection);
    m_starting = true;
    m_connecting = true;
    m_deadline = m_connection.startTimer(m_startTimeout, [this] { deadlinePassed(); });
    // Usually answered at once, on this thread: the backend keeps the process's one
    // connection open. The lock is recursive, and the answer cannot come before this returns.
    m_connectTicket = m_connection.connectAsync([this](int error) { connected(error); });
}

void PulseCapture::connected(int error)
{
    m_connectTicket = 0;
    m_connecting = false;
    if (!m_starting)
        return;
    if (error != 0) {
        fail(connectionError(error));
        return;
    }
    m_connection.addListener(this);
    // The stream gets a wait of its own.
    m_connection.cancelTimer(m_deadline);
    m_deadline = m_connection.startTimer(m_startTimeout, [this] { deadlinePassed(); });
    if (context())
        resolve();
    else
        fail(connectionError(PA_ERR_CONNECTIONTERMINATED));
}

void PulseCapture::deadlinePassed()
{
    m_connection.cancelTimer(m_deadline);
    if (m_connecting) {
        m_connection.cancel(m_connectTicket);
        m_connectTicket = 0;
        m_connecting = false;
        fail(connectionError(PA_ERR_TIMEOUT));
    } else {
        fail(streamError(Step::ready, PA_ERR_TIMEOUT));
    }
}

void PulseCapture::decide()
{
    m_starting = false;
    m_connection.cancelTimer(m_deadline);
    StartOutcome::post(m_outcome, m_startError);
}

CaptureError PulseCapture::interrupted()
{
    return CaptureError::failed(QStringLiteral("Запуск записи прерван"));
}

QCoro::Task<void> PulseCapture::start()
{
    begin();
    // From here on the capture may go away: only the outcome is sure to outlive the wait.
    const std::shared_ptr<StartOutcome> outcome = m_outcome;
    co_await StartAwaiter(outcome);
    PulseCapture *capture = outcome->capture;
    if (!capture)
        throw interrupted();
    if (outcome->error) {
        {
            PulseConnection::Lock lock(capture->m_connection);
            capture->releaseLocked();
        }
        throw *outcome->error;
    }
}

void PulseCapture::stop()
{
    {
        PulseConnection::Lock lock(m_connection);
        releaseLocked();
        m_stopped = true;
        m_starting = false;
    }
    // A task still waiting for the start learns that it will not run.
    if (m_outcome && m_outcome->capture) {
        m_outcome->capture = nullptr;
        StartOutcome::post(m_outcome, interrupted());
    }
    // Every buffer already handed over is written before the file is completed.
    m_queue.sync();
    m_writer->close();
}

void PulseCapture::releaseLocked()
{
    m_connection.cancel(m_connectTicket);
    m_connectTicket = 0;
    m_connecting = false;
    m_connection.cancelTimer(m_deadline);
    m_connection.removeListener(this);
    track(nullptr);
    m_connection.cancelTimer(m_retry);
    dropStream();
}

int PulseCapture::contextError() const
{
    pa_context *current = context();
    const int error = current ? pa_context_errno(current) : PA_ERR_CONNECTIONTERMINATED;
    return error ? error : PA_ERR_UNKNOWN;
}

void PulseCapture::track(pa_operation *operation)
{
    if (m_operation) {
        if (pa_operation_get_state(m_operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(m_operation);
        pa_operation_unref(m_operation);
    }
    m_operation = operation;
}

void PulseCapture::fail(const CaptureError &error)
{
    if (m_starting) {
        m_startError = error;
        decide();
    }
}

void PulseCapture::resolveLater()
{
    if (isStopped() || m_starting || m_retry)
        return;
    m_retry = m_connection.startTimer(retryDelay, [this] {
        m_connection.cancelTimer(m_retry);
        if (!isStopped() && context())
            resolve();
    });
}

void PulseCapture::openStream(const char *device, const pa_sample_spec &spec, pa_stream_flags_t flags)
{
    dropStream();
    pa_context *current = context();
    pa_stream *stream = current ? pa_stream_new(current, m_streamName.constData(), &spec, nullptr) : nullptr;
    if (!stream) {
        fail(streamError(Step::create, contextError()));
        resolveLater();
        return;
    }
    m_stream = stream;
    m_spec = spec;
    pa_stream_set_state_callback(stream, &PulseCapture::streamStateCallback, this);
    pa_stream_set_read_callback(stream, &PulseCapture::readCallback, this);

    pa_buffer_attr attributes{};
    attributes.maxlength = serverDefault;
    attributes.tlength = serverDefault;
    attributes.prebuf = serverDefault;
    attributes.minreq = serverDefault;
    attributes.fragsize = static_cast<uint32_t>(fragmentFrames * pa_frame_size(&spec));
    const auto all = static_cast<pa_stream_flags_t>(flags | PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream, device, &attributes, all) < 0) {
        const int error = contextError();
        dropStream();
        fail(streamError(Step::connect, error));
        resolveLater();
        return;
    }
    m_gap = m_gap || m_hadStream;
    m_newStream = m_hadStream;
    m_hadStream = true;
    m_settling = m_kind == Kind::outputMonitor;
    m_startEstimate.reset();
    m_startOffsets = 0;
    m_startReports = 0;
}

void PulseCapture::dropStream()
{
    handOver();
    if (!m_stream)
        return;
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
    m_streamReady = false;
}

void PulseCapture::serverReady()
{
    if (!isStopped())
        resolve();
}

void PulseCapture::serverLost()
{
    track(nullptr);
    dropStream();
    fail(connectionError(PA_ERR_CONNECTIONTERMINATED));
}

void PulseCapture::streamStateCallback(pa_stream *stream, void *self)
{
    static_cast<PulseCapture *>(self)->onStreamState(stream);
}

void PulseCapture::onStreamState(pa_stream *stream)
{
    if (stream != m_stream)
        return;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        m_streamReady = true;
        if (m_starting)
            decide();
    } else if (!PA_STREAM_IS_GOOD(state)) {
        const int error = contextError();
        dropStream();
        fail(streamError(Step::ready, error));
        // The device went away or broke: find the current one again.
        if (context())
            resolveLater();
    }
}

void PulseCapture::readCallback(pa_stream *stream, size_t, void *self)
{
    static_cast<PulseCapture *>(self)->onReadable(stream);
}

std::optional<quint64> PulseCapture::hostTimeOfNextRead(pa_stream *stream) const
{
    // The stream's latency is how long ago the next sample to read entered the device.
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) < 0)
        return std::nullopt;
    const quint64 now = HostClock::now();
    const quint64 ago = latency * 1000;
    // A negative latency on an input is a report that lags what was delivered (a burst from
    // a busy server); placed after its read, the sound would push the track past its length.
    if (negative)
        return m_kind == Kind::outputMonitor ? now + ago : now;
    if (ago >= now)
        return std::nullopt;
    return now - ago;
}

void PulseCapture::onReadable(pa_stream *stream)
{
    const size_t frameBytes = pa_frame_size(&m_spec);
    while (pa_stream_readable_size(stream) > 0) {
        const void *data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        if (!data) {
            // A hole: the server lost that much of the stream.
            handOver();
            m_gap = true;
            pa_stream_drop(stream);
            continue;
        }
        const size_t whole = bytes / frameBytes * frameBytes;
        if (whole > 0) {
            if (m_pending.empty()) {
                m_pendingHostTime = hostTimeOfNextRead(stream);
                m_pendingAfterGap = std::exchange(m_gap, false);
                m_pendingAfterNewStream = std::exchange(m_newStream, false);
            }
            if (m_settling)
                noteStart(stream);
            const auto *from = static_cast<const std::byte *>(data);
            m_pending.insert(m_pending.end(), from, from + whole);
        }
        pa_stream_drop(stream);
        const size_t due =
            m_settling ? static_cast<size_t>(settleForSeconds * m_spec.rate) * frameBytes : fragmentFrames * frameBytes;
        if (m_pending.size() >= due)
            handOver();
    }
}

void PulseCapture::noteStart(pa_stream *stream)
{
    const quint64 held = m_pending.size() / pa_frame_size(&m_spec);
    if (held < static_cast<quint64>(settleFromSeconds * m_spec.rate))
        return;
    const std::optional<quint64> next = hostTimeOfNextRead(stream);
    const quint64 heldTicks = held * HostClock::ticksPerSecond / m_spec.rate;
    if (!next || *next <= heldTicks)
        return;
    const quint64 estimate = *next - heldTicks;
    if (!m_startEstimate)
        m_startEstimate = estimate;
    m_startOffsets += static_cast<qint64>(estimate) - static_cast<qint64>(*m_startEstimate);
    ++m_startReports;
}

void PulseCapture::handOver()
{
    if (m_pending.empty())
        return;
    if (std::exchange(m_settling, false) && m_startEstimate)
        m_pendingHostTime =
            static_cast<quint64>(static_cast<qint64>(*m_startEstimate) + m_startOffsets / m_startReports);
    const AudioFormat format{SampleType::Float32, static_cast<int>(m_spec.rate), m_spec.channels, true};
    AudioBuffer buffer(format, std::exchange(m_pending, {}));
    // The next fragment fills this without growing it step by step.
    m_pending.reserve(fragmentFrames * pa_frame_size(&m_spec));
    // Data can come before the stream's first timing report; by now the report is usually
    // there, and the fragment ends right before the next sample to read.
    if (!m_pendingHostTime && m_stream) {
        const auto duration = static_cast<quint64>(buffer.frames()) * HostClock::ticksPerSecond / m_spec.rate;
        if (const std::optional<quint64> next = hostTimeOfNextRead(m_stream); next && *next > duration)
            m_pendingHostTime = *next - duration;
    }
    m_queue.async([writer = m_writer.get(), buffer = std::move(buffer), hostTime = m_pendingHostTime,
                   afterGap = m_pendingAfterGap, afterNewStream = m_pendingAfterNewStream] {
        // A new stream may start before what the old one left (its output played later); a
        // hole's timing is only as good as the report right after it, so it only pads.
        if (afterGap && hostTime)
            writer->padTo(*hostTime, afterNewStream ? TrackWriter::Overlap::allowed : TrackWriter::Overlap::none);
        writer->append(buffer, hostTime);
    });
}

} // namespace kalvoro
