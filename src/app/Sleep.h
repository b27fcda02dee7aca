#pragma once

#include "update/CancelToken.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>

namespace kalvoro {

namespace detail {
class SleepOutcome : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void finished(bool full);
};
} // namespace detail

// Sleeps on the monotonic clock unless `token` is cancelled first. True when the whole
// pause passed; false when it was cut short (or the token was cancelled already).
QCoro::Task<bool> sleepFor(std::chrono::milliseconds pause, CancelToken token);

} // namespace kalvoro
