#pragma once

#include "signals/Instant.h"

#include <chrono>
#include <functional>

namespace lumack::signals {

/// Reads the current wall-clock instant in UTC. The one seam through which every component that
/// stamps, filters or ages something by "now" reads the time, so that tests can pin every instant.
using WallClock = std::function<Instant()>;

/// The system's wall clock (microsecond resolution).
inline Instant systemWallClock()
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

} // namespace lumack::signals
