#pragma once

#include <functional>

namespace kalvoro {

// What the system says of the way out to the internet.
enum class Reachability { unknown, offline, online };

// Asked at the moment a failure is classified, so the answer is the current one. Unset
// reads as unknown.
using ReachabilityProbe = std::function<Reachability()>;

inline Reachability ask(const ReachabilityProbe &probe)
{
    return probe ? probe() : Reachability::unknown;
}

// The system's network information (NetworkManager on Linux), its backend loaded on the
// first call: no connectivity or a local network only is offline, a site network or the
// internet online. Unknown when no backend can be loaded. Main thread only.
Reachability systemReachability();

} // namespace kalvoro
