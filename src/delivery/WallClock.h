#pragma once

#include "signals/Instant.h"

#include <chrono>
#include <functional>

namespace lumack::delivery {

/// Reads the current wall-clock instant in UTC. Injected wherever a backend write or a filter
/// depends on "now", so that tests can pin it.
using WallClock = std::function<signals::Instant()>;

inline signals::Instant systemWallClock()
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

} // namespace lumack::delivery
