#pragma once

#include "PulseConnection.h"
#include "PulseOperations.h"
#include "platform/RecordStreamSource.h"

#include <map>
#include <vector>

namespace kalvoro {

// Every record stream on the sound server, followed through its source-output and source
// events on the shared connection. Each event has the server list its sources and record
// streams again; the owner's thread compares the new list with the last and tells what
// came, changed and went. A lost server ends every stream; a reconnection lists them anew.
class PulseRecordStreams final : public RecordStreamSource, private PulseConnection::Listener
{
    Q_OBJECT
public:
    explicit PulseRecordStreams(PulseConnection &connection, QObject *parent = nullptr);
    ~PulseRecordStreams() override;

private:
    void serverReady() override;
    void serverLost() override;
    void serverEvent(pa_subscription_event_type_t type, uint32_t index) override;

    // Lock held.
    void query();
    // From the loop thread: hands the list to the owner's thread.
    void publish(std::vector<RecordStream> streams);
    void apply(const std::vector<RecordStream> &streams);

    static void sourceInfo(pa_context *context, const pa_source_info *info, int eol, void *self);
    static void outputInfo(pa_context *context, const pa_source_output_info *info, int eol, void *self);

    PulseConnection &m_connection;
    quint64 m_ticket = 0;
    PulseOperations m_operations;
    // Loop thread: the sources listening to an output, and the lists being read.
    std::map<uint32_t, bool> m_monitors;
    std::map<uint32_t, bool> m_readingMonitors;
    std::vector<RecordStream> m_reading;
    // Owner's thread: the streams last told.
    std::map<quint32, RecordStream> m_known;
};

} // namespace kalvoro
