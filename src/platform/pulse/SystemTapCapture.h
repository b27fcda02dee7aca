#pragma once

#include "PulseCapture.h"

namespace kalvoro {

// Everything the computer plays: the monitor of the current default output, as stereo
// float at that output's rate. Nothing is muted. When the default output changes (other
// headphones, a headset switching profile) the capture moves to the new output's monitor;
// the track goes on, padded over the moment of the switch.
class SystemTapCapture final : public PulseCapture
{
public:
    SystemTapCapture(PulseConnection &connection, std::unique_ptr<TrackWriter> writer,
                     std::chrono::milliseconds startTimeout = defaultStartTimeout);
    ~SystemTapCapture() override;

    // "<what> failed (error <code>)".
    static QString check(int code, const char *what);

protected:
    void resolve() override;
    CaptureError connectionError(int code) const override;
    CaptureError streamError(Step step, int code) const override;
    void serverEvent(pa_subscription_event_type_t type, uint32_t index) override;

private:
    static void serverInfoCallback(pa_context *context, const pa_server_info *info, void *self);
    static void sinkInfoCallback(pa_context *context, const pa_sink_info *info, int eol, void *self);

    QByteArray m_sink; // whose monitor the stream records
    bool m_sinkSeen = false;
};

} // namespace kalvoro
