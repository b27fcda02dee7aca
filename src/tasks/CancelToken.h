#pragma once

#include <QObject>

#include <atomic>
#include <memory>

namespace kalvoro {

namespace detail {
class CancelState : public QObject
{
    Q_OBJECT
public:
    std::atomic_bool cancelled = false;
Q_SIGNALS:
    void cancelRequested();
};
} // namespace detail

// Cooperative cancellation: the owner of a long task keeps a copy and calls cancel();
// the task checks it, or connects to it to stop waiting at once. Copies share one state.
class CancelToken
{
public:
    CancelToken() : m_state(std::make_shared<detail::CancelState>()) {}

    // Idempotent; may be called from any thread.
    void cancel() const
    {
        if (!m_state->cancelled.exchange(true))
            Q_EMIT m_state->cancelRequested();
    }
    bool isCancelled() const { return m_state->cancelled.load(); }

    // Calls f in context's thread once cancel() is called (queued when cancel() runs in
    // another thread). Does not fire for a cancellation that happened before: check
    // isCancelled() after connecting.
    template <class F>
    QMetaObject::Connection onCancel(const QObject *context, F &&f) const
    {
        return QObject::connect(m_state.get(), &detail::CancelState::cancelRequested, context, std::forward<F>(f));
    }

private:
    std::shared_ptr<detail::CancelState> m_state;
};

} // namespace kalvoro
