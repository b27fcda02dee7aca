/*
 * Turns the server's lists of sources and recording streams into streamSeen and streamGone
 * signals. A connection or a relevant event triggers query, whose answers collect on the loop
 * thread under its lock. A finished stream list is posted to this object's thread, where apply
 * compares it with m_known and signals just the differences.
 */
#include "PulseRecordStreams.h"

#include <QMetaObject>

namespace kalvoro {

namespace {

QString proplistText(const pa_proplist *properties, const char *key)
{
    const char *value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

} // namespace

PulseRecordStreams::PulseRecordStreams(PulseConnection &connection, QObject *parent)
    : RecordStreamSource(parent), m_connection(connection)
{
    {
        PulseConnection::Lock lock(m_connection);
        m_connection.addListener(this);
    }
    // Runs under the loop's lock, on its thread or at once here when already connected.
    m_ticket = m_connection.connectAsync([this](int error) {
        if (error == 0)
            query();
    });
}

PulseRecordStreams::~PulseRecordStreams()
{
    // Once this returns, the connect callback can no longer start a query behind cancelAll.
    m_connection.cancel(m_ticket);
    PulseConnection::Lock lock(m_connection);
    m_connection.removeListener(this);
    // No answer may reach this object any more.
    m_operations.cancelAll();
}

void PulseRecordStreams::serverReady()
{
    query();
}

void PulseRecordStreams::serverLost()
{
    // Whatever was being read belonged to the old server.
    m_reading.clear();
    m_readingMonitors.clear();
    // An empty list makes apply report each known stream as gone.
    publish({});
}

void PulseRecordStreams::serverEvent(pa_subscription_event_type_t type, uint32_t)
{
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    // Source events count too, since a stream's onMonitor depends on the source list. Additions,
    // changes and removals all lead to a full reread.
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT || facility == PA_SUBSCRIPTION_EVENT_SOURCE)
        query();
}

void PulseRecordStreams::query()
{
    pa_context *context = m_connection.context();
    if (!context)
        return;
    // The server answers in the order asked, so the sources are known before the streams.
    m_operations.keep(pa_context_get_source_info_list(context, &PulseRecordStreams::sourceInfo, this));
    m_operations.keep(pa_context_get_source_output_info_list(context, &PulseRecordStreams::outputInfo, this));
}

// Called once per source with eol 0, then once more with a nonzero eol and no info, so the end
// checks must come before info is read. Three sources make four calls.
void PulseRecordStreams::sourceInfo(pa_context *, const pa_source_info *info, int eol, void *self)
{
    auto *streams = static_cast<PulseRecordStreams *>(self);
    if (eol < 0) {
        streams->m_readingMonitors.clear();
        return; // the streams' list tells the rest
    }
    if (eol > 0) {
        // Replaced only by a complete list; after a failed one the previous map stays in use.
        streams->m_monitors = std::move(streams->m_readingMonitors);
        streams->m_readingMonitors.clear();
        return;
    }
    streams->m_readingMonitors[info->index] = info->monitor_of_sink != PA_INVALID_INDEX;
}

void PulseRecordStreams::outputInfo(pa_context *, const pa_source_output_info *info, int eol, void *self)
{
    auto *streams = static_cast<PulseRecordStreams *>(self);
    if (eol < 0) {
        streams->m_reading.clear();
        return; // a newer list follows the event that spoilt this one
    }
    if (eol > 0) {
        // Leaves m_reading empty, so the next list does not start with these entries.
        streams->publish(std::exchange(streams->m_reading, {}));
        return;
    }
    RecordStream stream;
    stream.id = info->index;
    stream.applicationName = proplistText(info->proplist, PA_PROP_APPLICATION_NAME);
    if (stream.applicationName.isEmpty())
        stream.applicationName = proplistText(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    stream.mediaName = info->name ? QString::fromUtf8(info->name) : proplistText(info->proplist, PA_PROP_MEDIA_NAME);
    // A missing or non-numeric process id comes out as 0.
    stream.processID = proplistText(info->proplist, PA_PROP_APPLICATION_PROCESS_ID).toLongLong();
    const auto source = streams->m_monitors.find(info->source);
    // A source that came after the list was read is looked at again by its own event.
    stream.onMonitor = source != streams->m_monitors.end() && source->second;
    stream.corked = info->corked != 0;
    // A stream without a client was created inside the server, for example by a loopback module.
    stream.internal = info->client == PA_INVALID_INDEX;
    stream.rate = info->sample_spec.rate;
    streams->m_reading.push_back(std::move(stream));
}

void PulseRecordStreams::publish(std::vector<RecordStream> streams)
{
    // Queued even when called from the constructor, so signals are emitted from the event loop and
    // not before the creator can connect to them. Posted calls are dropped if this object is
    // destroyed first.
    QMetaObject::invokeMethod(
        this, [this, streams = std::move(streams)] { apply(streams); }, Qt::QueuedConnection);
}

// With streams 1 and 2 known and a new list of 2, now corked, and 3, it emits streamGone for 1,
// then streamSeen for 2 and 3. An unchanged stream emits nothing.
void PulseRecordStreams::apply(const std::vector<RecordStream> &streams)
{
    std::map<quint32, RecordStream> now;
    for (const RecordStream &stream : streams)
        now.emplace(stream.id, stream);
    std::vector<quint32> gone;
    for (const auto &[id, stream] : m_known)
        if (!now.contains(id))
            gone.push_back(id);
    std::vector<RecordStream> seen;
    for (const auto &[id, stream] : now) {
        const auto known = m_known.find(id);
        if (known == m_known.end() || !(known->second == stream))
            seen.push_back(stream);
    }
    // Updated before the signals go out, so a slot that causes another apply compares against the
    // new list.
    m_known = std::move(now);
    for (quint32 id : gone)
        Q_EMIT streamGone(id);
    for (const RecordStream &stream : seen)
        Q_EMIT streamSeen(stream);
}

} // namespace kalvoro
