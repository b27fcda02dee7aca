#pragma once

#include <QString>

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace kalvoro {

// The process's one link to the sound server: a libpulse context driven by its own
// event thread (a threaded mainloop). Every callback runs on that thread with the loop's
// lock held; other threads take the lock (Lock) before touching the context or anything
// a callback touches. When the server goes away, the connection keeps trying to come
// back every half second for as long as anyone listens.
class PulseConnection
{
public:
    class Listener
    {
    public:
        virtual void serverReady() = 0; // connected again after a loss
        virtual void serverLost() = 0;
        virtual void serverEvent(pa_subscription_event_type_t type, uint32_t index) = 0;

    protected:
        ~Listener() = default;
    };

    class Lock
    {
    public:
        explicit Lock(PulseConnection &connection) : m_loop(connection.m_loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

    // `server`: a libpulse server string; empty for the user's default server.
    explicit PulseConnection(QString server = {});
    ~PulseConnection();

    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    static constexpr std::chrono::milliseconds reconnectInterval{500};

    // Lock held: the context while connected, else null.
    pa_context *context() const { return m_ready ? m_context : nullptr; }
    pa_mainloop_api *api() const;

    // Lock held or not, not on the loop thread: connects unless connected, without waiting. `done` runs on the loop
    // thread with the outcome, 0 or the server's error code (PA_ERR_ACCESS when refused
    // for lack of access); at once, on the calling thread under the lock, when already
    // connected. Returns a ticket for `cancel`. Nothing here waits for the server: the
    // threads that call in include the one that paints the window.
    quint64 connectAsync(std::function<void(int error)> done);
    // Lock held or not, any thread: `done` of that ticket will not run after this returns.
    void cancel(quint64 ticket);

    // Lock held. A listener hears of losses, reconnections and server events.
    void addListener(Listener *listener);
    void removeListener(Listener *listener);

    // Lock held: runs `action` on the loop thread after `delay`; returns a handle for `cancelTimer`.
    pa_time_event *startTimer(std::chrono::milliseconds delay, std::function<void()> action);
    void cancelTimer(pa_time_event *&timer);

private:
    struct Timer;
    void startConnecting();
    void onStateChanged();
    void finishAttempt(int error);
    void scheduleReconnect();
    void releaseDeadContexts();
    static void stateCallback(pa_context *context, void *self);
    static void eventCallback(pa_context *context, pa_subscription_event_type_t type, uint32_t index, void *self);
    static void timerCallback(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *timer);
    static void freeTimer(pa_mainloop_api *api, pa_time_event *event, void *timer);

    QString m_server;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    bool m_ready = false;
    bool m_wasReady = false;
    std::vector<pa_context *> m_dead;
    std::vector<Listener *> m_listeners;
    std::map<quint64, std::function<void(int)>> m_pending;
    quint64 m_nextTicket = 1;
    pa_time_event *m_reconnect = nullptr;
};

} // namespace kalvoro
