#pragma once

#include "PulseCapture.h"
#include "PulseConnection.h"
#include "audio/Capture.h"

namespace kalvoro {

// The sound server as the recorder sees it. The application makes one, so every capture
// shares one connection and its event thread; it connects in the background as soon as
// it is made, so the first recording does not wait for the server either.
class PulseBackend final : public CaptureBackend
{
public:
    // `server`: a libpulse server string; empty for the user's default server. `timeout`:
    // how long the access question and each stage of a capture's start wait for the server.
    explicit PulseBackend(QString server = {}, std::chrono::milliseconds timeout = defaultTimeout);

    // False only when the server refuses the connection for lack of access; a server
    // that cannot be reached at all shows up as the microphone's start error instead.
    QCoro::Task<bool> requestAccess() override;
    std::unique_ptr<Capture> makeMicCapture(std::unique_ptr<TrackWriter> writer) override;
    std::unique_ptr<Capture> makeSystemCapture(std::unique_ptr<TrackWriter> writer) override;

    static constexpr std::chrono::milliseconds defaultTimeout = PulseCapture::defaultStartTimeout;

    // The one connection, for whatever else asks the sound server (the microphone's name).
    PulseConnection &connection() { return m_connection; }

private:
    std::chrono::milliseconds m_timeout;
    PulseConnection m_connection;
};

} // namespace kalvoro
