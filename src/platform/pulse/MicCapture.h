#pragma once

#include "PulseCapture.h"

namespace kalvoro {

// The default input device. The stream follows the server's default source, so the
// server moves it when the user picks another microphone; after a server restart the
// capture opens it again.
class MicCapture final : public PulseCapture
{
public:
    MicCapture(PulseConnection &connection, std::unique_ptr<TrackWriter> writer,
               std::chrono::milliseconds startTimeout = defaultStartTimeout);
    ~MicCapture() override;

    static QString noMicrophone() { return QStringLiteral("Микрофон не найден"); }

protected:
    void resolve() override;
    CaptureError connectionError(int code) const override;
    CaptureError streamError(Step step, int code) const override;
    void serverEvent(pa_subscription_event_type_t type, uint32_t index) override;

private:
    static void serverInfoCallback(pa_context *context, const pa_server_info *info, void *self);
    static void sourceInfoCallback(pa_context *context, const pa_source_info *info, int eol, void *self);

    bool m_sourceSeen = false;
};

} // namespace kalvoro
