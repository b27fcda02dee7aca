/*
 * Implements a cancellable pause as a race between a timer and the token, both reporting through
 * one signal.
 */
#include "Tasks.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

namespace kalvoro {

QCoro::Task<bool> sleepFor(std::chrono::milliseconds pause, CancelToken token)
{
    if (token.isCancelled())
        co_return false;
    detail::SleepOutcome outcome;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer); // QTimer runs on the monotonic clock
    QObject::connect(&timer, &QTimer::timeout, &outcome, [&outcome] { Q_EMIT outcome.finished(true); });
    // outcome is the context object of both connections, so they are dropped when it is destroyed.
    token.onCancel(&outcome, [&outcome] { Q_EMIT outcome.finished(false); });
    auto finished = qCoro(&outcome, &detail::SleepOutcome::finished);
    timer.start(pause);
    const bool full = co_await finished;
    co_return full;
}

} // namespace kalvoro
