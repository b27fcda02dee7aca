#pragma once

#include "tasks/CancelToken.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace kalvoro {

namespace detail {
class SleepOutcome : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void finished(bool full);
};
} // namespace detail

// The one running task of a kind: starting the next cancels the one before.
class TaskSlot
{
public:
    // Cancels the running task, if any, and returns the token of its successor.
    CancelToken renew()
    {
        cancel();
        m_token = CancelToken();
        return *m_token;
    }
    void cancel() const
    {
        if (m_token)
            m_token->cancel();
    }

private:
    std::optional<CancelToken> m_token;
};

// Sleeps on the monotonic clock unless `token` is cancelled first. True when the whole
// pause passed; false when it was cut short (or the token was cancelled already).
QCoro::Task<bool> sleepFor(std::chrono::milliseconds pause, CancelToken token);

// Awaits `work` and, unless the owner is gone by then (`alive` false), hands its value to
// `done` or its failure to `failed`. For the model's fire-and-forget service calls.
template <class T, class Done, class Failed>
QCoro::Task<void> settle(std::shared_ptr<bool> alive, QCoro::Task<T> work, Done done, Failed failed)
{
    std::exception_ptr failure;
    try {
        T value = co_await work;
        if (*alive)
            done(std::move(value));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (*alive)
        failed(failure);
}

} // namespace kalvoro
