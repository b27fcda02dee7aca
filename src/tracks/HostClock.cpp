/*
 * Folds the monotonic clock's two fields into nanoseconds: 2 s and 5 ns give 2000000005.
 */
#include "HostClock.h"

#include <ctime>

namespace kalvoro::HostClock {

quint64 now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<quint64>(ts.tv_sec) * ticksPerSecond + static_cast<quint64>(ts.tv_nsec);
}

} // namespace kalvoro::HostClock
