#pragma once

#include <QtGlobal>

namespace kalvoro::HostClock {

// The host clock every track of a recording is aligned on: CLOCK_MONOTONIC in
// nanoseconds, the clock the sound server's time stamps are taken from.
quint64 now();

constexpr quint64 ticksPerSecond = 1'000'000'000;

inline double seconds(quint64 ticks)
{
    return static_cast<double>(ticks) / static_cast<double>(ticksPerSecond);
}

} // namespace kalvoro::HostClock
