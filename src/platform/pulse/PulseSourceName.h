#pragma once

#include "PulseConnection.h"
#include "PulseOperations.h"
#include "platform/MicrophoneNameSource.h"

#include <vector>

namespace kalvoro {

// The sound server's default source, as the settings name the microphone. Asks again on
// every change of the server's defaults or sources and after a reconnection; answers
// arrive on the thread that owns the object.
class PulseSourceName final : public MicrophoneNameSource, private PulseConnection::Listener
{
    Q_OBJECT
public:
    explicit PulseSourceName(PulseConnection &connection, QObject *parent = nullptr);
    ~PulseSourceName() override;

    std::optional<QString> name() const override { return m_name; }

private:
    void serverReady() override;
    void serverLost() override;
    void serverEvent(pa_subscription_event_type_t type, uint32_t index) override;

    // Lock held.
    void query();
    // From the loop thread: hands the answer to the owner's thread.
    void publish(std::optional<QString> name);
    void set(const std::optional<QString> &name);

    static void serverInfo(pa_context *context, const pa_server_info *info, void *self);
    static void sourceInfo(pa_context *context, const pa_source_info *info, int eol, void *self);

    PulseConnection &m_connection;
    quint64 m_ticket = 0;
    PulseOperations m_operations;
    std::optional<QString> m_name;
};

} // namespace kalvoro
