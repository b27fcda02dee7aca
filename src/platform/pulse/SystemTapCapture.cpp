/*
 * Points a PulseCapture at the monitor of the server's default output. resolve() asks for the
 * server's info, serverInfoCallback looks up the sink named there, and sinkInfoCallback opens the
 * stream on its monitor or reports a failure. A server event runs the same chain again, and m_sink
 * tells whether the output has really changed.
 */
#include "SystemTapCapture.h"

namespace kalvoro {

namespace {

CaptureError noOutput()
{
    return CaptureError::failed(QStringLiteral("no output device"));
}

} // namespace

SystemTapCapture::SystemTapCapture(PulseConnection &connection, std::unique_ptr<TrackWriter> writer,
                                   std::chrono::milliseconds startTimeout)
    : PulseCapture(connection, std::move(writer), QStringLiteral("kalvoro.systemtap"), "Kalvoro system audio",
                   startTimeout, Kind::outputMonitor)
{}

SystemTapCapture::~SystemTapCapture()
{
    // Stopped here rather than left to the base destructor, where virtual calls would no longer
    // reach this class's overrides.
    stop();
}

QString SystemTapCapture::check(int code, const char *what)
{
    return QStringLiteral("%1 failed (error %2)").arg(QString::fromUtf8(what)).arg(code);
}

CaptureError SystemTapCapture::connectionError(int code) const
{
    return CaptureError::failed(check(code, "connect sound server"));
}

// Words the failure after the step that was under way: Step::connect with code 5 gives "create IO
// proc failed (error 5)". Step::ready leaves the switch for the last return.
CaptureError SystemTapCapture::streamError(Step step, int code) const
{
    switch (step) {
    case Step::create:
        return CaptureError::failed(check(code, "create process tap"));
    case Step::connect:
        return CaptureError::failed(check(code, "create IO proc"));
    case Step::ready:
        break;
    }
    return CaptureError::failed(check(code, "start tap"));
}

void SystemTapCapture::resolve()
{
    // The server's own default, read every time: the "@DEFAULT_MONITOR@" alias can name a
    // microphone on some servers.
    pa_operation *operation = pa_context_get_server_info(context(), &SystemTapCapture::serverInfoCallback, this);
    if (!operation)
        fail(CaptureError::failed(check(contextError(), "default output device")));
    track(operation);
}

void SystemTapCapture::serverInfoCallback(pa_context *, const pa_server_info *info, void *self)
{
    auto *capture = static_cast<SystemTapCapture *>(self);
    if (!info) {
        capture->fail(CaptureError::failed(check(capture->contextError(), "default output device")));
        return;
    }
    // A missing name and an empty one both become an empty array, which means there is no output.
    const QByteArray sink = info->default_sink_name ? QByteArray(info->default_sink_name) : QByteArray();
    if (sink.isEmpty()) {
        capture->fail(noOutput());
        return;
    }
    // Server events come for other changes too. Without this check each of them would reopen a
    // stream that already records the right output; without a stream the look-up goes on even for
    // the same sink.
    if (sink == capture->m_sink && capture->hasStream())
        return;
    // The sink callback runs for the entry and once more for the end of the list. The flag,
    // cleared for each look-up, tells an end after an entry from an end with none.
    capture->m_sinkSeen = false;
    pa_operation *operation = pa_context_get_sink_info_by_name(capture->context(), sink.constData(),
                                                               &SystemTapCapture::sinkInfoCallback, self);
    if (!operation)
        capture->fail(CaptureError::failed(check(capture->contextError(), "output device UID")));
    capture->track(operation);
}

void SystemTapCapture::sinkInfoCallback(pa_context *, const pa_sink_info *info, int eol, void *self)
{
    auto *capture = static_cast<SystemTapCapture *>(self);
    if (eol < 0) {
        capture->fail(CaptureError::failed(check(capture->contextError(), "output device UID")));
        return;
    }
    if (eol > 0 || !info) {
        if (!capture->m_sinkSeen)
            capture->fail(noOutput());
        return;
    }
    capture->m_sinkSeen = true;
    if (!info->monitor_source_name || !*info->monitor_source_name) {
        capture->fail(noOutput());
        return;
    }
    // Only the rate comes from the sink: one with six channels at 48000 Hz is still recorded as
    // two channels of float at 48000 Hz. The check below refuses a rate PulseAudio does not
    // support.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, info->sample_spec.rate, 2};
    if (!pa_sample_spec_valid(&spec)) {
        capture->fail(CaptureError::failed(QStringLiteral("unsupported tap format")));
        return;
    }
    // Remembered only once the monitor and format are accepted, so a look-up that fails before
    // this keeps the earlier name.
    capture->m_sink = info->name;
    // Pinned to this monitor: if the output disappears the server must not move the
    // stream to its default source, which is a microphone.
    capture->openStream(info->monitor_source_name, spec, PA_STREAM_DONT_MOVE);
}

void SystemTapCapture::serverEvent(pa_subscription_event_type_t type, uint32_t)
{
    // A change of the server's defaults (among other things): follow the default output.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER && !isStopped() && context())
        resolve();
}

} // namespace kalvoro
