/*
 * Looks up the default source in two chained requests, first the server's info and then the source
 * it names, and keeps that source's readable name. Connecting, reconnecting and matching server
 * events all lead to query(); the callbacks carry the object as their last argument and end in
 * publish(). The requests belong to the connection's loop, while m_name changes only in set() on
 * the owner's thread.
 */
#include "PulseSourceName.h"

#include <QMetaObject>

namespace kalvoro {

PulseSourceName::PulseSourceName(PulseConnection &connection, QObject *parent)
    : MicrophoneNameSource(parent), m_connection(connection)
{
    {
        PulseConnection::Lock lock(m_connection);
        m_connection.addListener(this);
    }
    // Runs under the loop's lock, on its thread or at once here when already connected.
    m_ticket = m_connection.connectAsync([this](int error) {
        if (error == 0)
            query();
        else
            publish(std::nullopt);
    });
}

PulseSourceName::~PulseSourceName()
{
    // The connect callback captures this object and can start a query, so it is cancelled before
    // the operations already running are.
    m_connection.cancel(m_ticket);
    PulseConnection::Lock lock(m_connection);
    m_connection.removeListener(this);
    // No answer may reach this object any more.
    m_operations.cancelAll();
}

void PulseSourceName::serverReady()
{
    query();
}

void PulseSourceName::serverLost()
{
    publish(std::nullopt);
}

void PulseSourceName::serverEvent(pa_subscription_event_type_t type, uint32_t)
{
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    // The server's event covers a new default source; source events a renamed or removed one.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SOURCE)
        query();
}

void PulseSourceName::query()
{
    pa_context *context = m_connection.context();
    if (!context) {
        publish(std::nullopt);
        return;
    }
    m_operations.keep(pa_context_get_server_info(context, &PulseSourceName::serverInfo, this));
}

void PulseSourceName::serverInfo(pa_context *context, const pa_server_info *info, void *self)
{
    auto *source = static_cast<PulseSourceName *>(self);
    // A missing or empty default name counts as having no microphone, the same as a failed
    // request.
    if (!info || !info->default_source_name || !*info->default_source_name) {
        source->publish(std::nullopt);
        return;
    }
    source->m_operations.keep(
        pa_context_get_source_info_by_name(context, info->default_source_name, &PulseSourceName::sourceInfo, self));
}

void PulseSourceName::sourceInfo(pa_context *, const pa_source_info *info, int eol, void *self)
{
    auto *source = static_cast<PulseSourceName *>(self);
    if (eol < 0) {
        source->publish(std::nullopt);
        return;
    }
    if (!info)
        return; // the end of a list that had its entry
    // A monitor source records what an output plays, so as the default it is reported as no
    // microphone.
    if (info->monitor_of_sink != PA_INVALID_INDEX) {
        source->publish(std::nullopt);
        return;
    }
    // The description is meant for people; the source's internal name stands in when it is absent
    // or empty.
    const char *text = info->description && *info->description ? info->description : info->name;
    source->publish(QString::fromUtf8(text));
}

void PulseSourceName::publish(std::optional<QString> name)
{
    // Queued even when called on the owner's thread, so changed() is not emitted from inside a
    // callback or the constructor.
    QMetaObject::invokeMethod(
        this, [this, name = std::move(name)] { set(name); }, Qt::QueuedConnection);
}

void PulseSourceName::set(const std::optional<QString> &name)
{
    // Many events bring the same answer again; only a different one is stored and signalled.
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT changed();
}

} // namespace kalvoro
