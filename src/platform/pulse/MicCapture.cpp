/*
 * Finds the default microphone by two chained asynchronous queries and opens a stream through the
 * base class: resolve asks for the server's default source name, serverInfoCallback looks that
 * source up, and sourceInfoCallback opens the stream or reports that there is no microphone. track
 * holds the query under way, so a stop can cancel it before its callback uses the capture.
 * serverEvent starts the chain again while no stream exists.
 */
#include "MicCapture.h"

namespace kalvoro {

namespace {

constexpr uint32_t noIndex = UINT32_MAX;

CaptureError serverError(int code)
{
    return CaptureError::failed(QString::fromUtf8(pa_strerror(code)));
}

} // namespace

MicCapture::MicCapture(PulseConnection &connection, std::unique_ptr<TrackWriter> writer,
                       std::chrono::milliseconds startTimeout)
    : PulseCapture(connection, std::move(writer), QStringLiteral("kalvoro.mic"), "Kalvoro microphone", startTimeout,
                   Kind::input)
{}

MicCapture::~MicCapture()
{
    // Stopped here and not only in the base destructor, since connection callbacks reach overrides
    // such as resolve, which are gone by then.
    stop();
}

CaptureError MicCapture::connectionError(int code) const
{
    return serverError(code);
}

CaptureError MicCapture::streamError(Step, int code) const
{
    return serverError(code);
}

void MicCapture::resolve()
{
    pa_operation *operation = pa_context_get_server_info(context(), &MicCapture::serverInfoCallback, this);
    if (!operation)
        fail(serverError(contextError()));
    track(operation);
}

void MicCapture::serverInfoCallback(pa_context *, const pa_server_info *info, void *self)
{
    auto *capture = static_cast<MicCapture *>(self);
    if (!info) {
        capture->fail(serverError(capture->contextError()));
        return;
    }
    if (!info->default_source_name || !*info->default_source_name) {
        capture->fail(CaptureError::failed(noMicrophone()));
        return;
    }
    // A successful lookup calls back once with the source and again with eol set. Reset here, the
    // flag lets that last call tell a finished lookup from a name that matched nothing.
    capture->m_sourceSeen = false;
    pa_operation *operation = pa_context_get_source_info_by_name(capture->context(), info->default_source_name,
                                                                 &MicCapture::sourceInfoCallback, self);
    if (!operation)
        capture->fail(serverError(capture->contextError()));
    capture->track(operation);
}

void MicCapture::sourceInfoCallback(pa_context *, const pa_source_info *info, int eol, void *self)
{
    auto *capture = static_cast<MicCapture *>(self);
    if (eol != 0 || !info) {
        if (!capture->m_sourceSeen)
            capture->fail(CaptureError::failed(noMicrophone()));
        return;
    }
    capture->m_sourceSeen = true;
    // With no input device the server falls back to a monitor of an output: that is the
    // computer's own sound, not a microphone.
    if (info->monitor_of_sink != noIndex || info->sample_spec.rate == 0 || info->sample_spec.channels == 0) {
        capture->fail(CaptureError::failed(noMicrophone()));
        return;
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, info->sample_spec.rate, info->sample_spec.channels};
    // Null leaves the choice of device to the server; the lookup only supplies rate and channels,
    // so a 44100 Hz mono source is read as 44100 Hz mono floats.
    capture->openStream(nullptr, spec, PA_STREAM_NOFLAGS);
}

void MicCapture::serverEvent(pa_subscription_event_type_t type, uint32_t)
{
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool sourceAppeared = facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_NEW;
    // Waiting for a microphone (none was there when the server came back): try again.
    if ((sourceAppeared || facility == PA_SUBSCRIPTION_EVENT_SERVER) && !hasStream() && !isStopped() && context())
        resolve();
}

} // namespace kalvoro
