/*
 * Keeps one libpulse context alive on a threaded mainloop and reports its fate to two audiences. A
 * connect attempt ends in finishAttempt, which answers the callbacks queued by connectAsync, while
 * listeners hear of later losses and recoveries. A failed or lost context is detached and parked
 * in m_dead, and scheduleReconnect arms one timer that leads back to startConnecting. This state
 * is shared between the loop thread and callers, so the loop's lock guards it.
 */
#include "PulseConnection.h"

#include <algorithm>

namespace kalvoro {

struct PulseConnection::Timer
{
    std::function<void()> action;
};

// Only the thread starts here; the first connectAsync or addListener creates a context.
PulseConnection::PulseConnection(QString server) : m_server(std::move(server)), m_loop(pa_threaded_mainloop_new())
{
    pa_threaded_mainloop_set_name(m_loop, "kalvoro.pulse");
    pa_threaded_mainloop_start(m_loop);
}

PulseConnection::~PulseConnection()
{
    {
        // The lock must be released before the loop is stopped, because stopping joins a thread
        // that needs the lock to finish.
        Lock lock(*this);
        m_listeners.clear();
        m_pending.clear();
        cancelTimer(m_reconnect);
        if (m_context) {
            // Disconnecting changes the context's state, so the callbacks are detached first to
            // keep onStateChanged from running during teardown.
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            m_dead.push_back(m_context);
            m_context = nullptr;
        }
        releaseDeadContexts();
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

pa_mainloop_api *PulseConnection::api() const
{
    return pa_threaded_mainloop_get_api(m_loop);
}

quint64 PulseConnection::connectAsync(std::function<void(int)> done)
{
    Lock lock(*this);
    if (m_ready) {
        done(0);
        // Tickets count from 1, so 0 matches no entry and cancelling it does nothing.
        return 0;
    }
    const quint64 ticket = m_nextTicket++;
    // Queued before connecting, since startConnecting can fail at once and answers only what is
    // already in the map. If an attempt is under way, the entry simply shares its outcome.
    m_pending.emplace(ticket, std::move(done));
    startConnecting();
    return ticket;
}

void PulseConnection::cancel(quint64 ticket)
{
    // The loop's own thread holds the lock already and may not take it.
    if (pa_threaded_mainloop_in_thread(m_loop)) {
        m_pending.erase(ticket);
        return;
    }
    Lock lock(*this);
    m_pending.erase(ticket);
}

void PulseConnection::addListener(Listener *listener)
{
    // Joining a connection that is already up triggers no serverReady; connectAsync is the way to
    // learn that.
    m_listeners.push_back(listener);
    if (!m_context && !m_reconnect)
        startConnecting();
}

void PulseConnection::removeListener(Listener *listener)
{
    std::erase(m_listeners, listener);
    if (m_listeners.empty())
        cancelTimer(m_reconnect);
}

pa_time_event *PulseConnection::startTimer(std::chrono::milliseconds delay, std::function<void()> action)
{
    timeval when{};
    pa_gettimeofday(&when);
    // libpulse counts in microseconds, so a delay of 500 ms is added as 500000.
    pa_timeval_add(&when, static_cast<pa_usec_t>(std::chrono::microseconds(delay).count()));
    auto *timer = new Timer{std::move(action)};
    pa_mainloop_api *loop = api();
    pa_time_event *event = loop->time_new(loop, &when, &PulseConnection::timerCallback, timer);
    // The event owns its Timer from here on: destroying the event deletes it through freeTimer.
    loop->time_set_destroy(event, &PulseConnection::freeTimer);
    return event;
}

void PulseConnection::cancelTimer(pa_time_event *&timer)
{
    if (timer) {
        api()->time_free(timer);
        timer = nullptr;
    }
}

void PulseConnection::timerCallback(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *timer)
{
    // One shot: the owner frees the event with cancelTimer, possibly from the action itself.
    api->time_restart(event, nullptr);
    // Copied because the action may cancel its own timer, as the reconnect action does, and that
    // may delete the Timer holding the original.
    const std::function<void()> action = static_cast<Timer *>(timer)->action;
    action();
}

void PulseConnection::freeTimer(pa_mainloop_api *, pa_time_event *, void *timer)
{
    delete static_cast<Timer *>(timer);
}

void PulseConnection::startConnecting()
{
    if (m_context)
        return;
    releaseDeadContexts();
    pa_context *context = pa_context_new(api(), "Kalvoro");
    if (!context) {
        finishAttempt(PA_ERR_INTERNAL);
        scheduleReconnect();
        return;
    }
    m_context = context;
    pa_context_set_state_callback(context, &PulseConnection::stateCallback, this);
    pa_context_set_subscribe_callback(context, &PulseConnection::eventCallback, this);
    const QByteArray server = m_server.toUtf8();
    // Never start a server of our own: the user's session owns the sound server.
    if (pa_context_connect(context, m_server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0 &&
        m_context == context) {
        const int error = pa_context_errno(context);
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        m_dead.push_back(context);
        m_context = nullptr;
        // Callbacks read 0 as success, so a missing error code is replaced by a real one.
        finishAttempt(error ? error : PA_ERR_CONNECTIONREFUSED);
        scheduleReconnect();
    }
}

void PulseConnection::stateCallback(pa_context *context, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    if (context == connection->m_context)
        connection->onStateChanged();
}

// Intermediate states such as authorizing match neither branch; failed and terminated both take
// the second.
void PulseConnection::onStateChanged()
{
    const pa_context_state_t state = pa_context_get_state(m_context);
    if (state == PA_CONTEXT_READY) {
        // Set before anyone is told, because context() returns null until then and the callbacks
        // start their requests through it.
        m_ready = true;
        const auto mask =
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                                PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
        if (pa_operation *subscribing = pa_context_subscribe(m_context, mask, nullptr, nullptr))
            pa_operation_unref(subscribing);
        finishAttempt(0);
        const bool again = m_wasReady;
        m_wasReady = true;
        // Listeners are called from a copy, so one that adds or removes a listener does not upset
        // the iteration.
        if (again)
            for (Listener *listener : std::vector<Listener *>(m_listeners))
                listener->serverReady();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        const int error = pa_context_errno(m_context);
        const bool lost = m_ready;
        m_ready = false;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        // This runs inside the context's own callback, so the reference is parked and dropped
        // later by startConnecting or the destructor.
        m_dead.push_back(m_context);
        m_context = nullptr;
        finishAttempt(error ? error : PA_ERR_CONNECTIONTERMINATED);
        if (lost)
            for (Listener *listener : std::vector<Listener *>(m_listeners))
                listener->serverLost();
        scheduleReconnect();
    }
}

void PulseConnection::eventCallback(pa_context *, pa_subscription_event_type_t type, uint32_t index, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    for (Listener *listener : std::vector<Listener *>(connection->m_listeners))
        listener->serverEvent(type, index);
}

void PulseConnection::finishAttempt(int error)
{
    // Emptied before the calls, so a request added by a callback does not disturb the loop.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto &[ticket, done] : pending)
        done(error);
}

void PulseConnection::scheduleReconnect()
{
    if (m_listeners.empty() || m_reconnect)
        return;
    m_reconnect = startTimer(reconnectInterval, [this] {
        // Clearing the handle first lets a failure of this attempt schedule the next one.
        cancelTimer(m_reconnect);
        if (!m_listeners.empty())
            startConnecting();
    });
}

void PulseConnection::releaseDeadContexts()
{
    for (pa_context *context : m_dead)
        pa_context_unref(context);
    m_dead.clear();
}

} // namespace kalvoro
