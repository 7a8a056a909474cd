#pragma once

#include <cstdint>
#include <optional>

namespace lumack::platform {

/// An input counter for a source that only tells how long the user has been idle (an X server
/// without raw input events, a compositor's idle monitor). A reading whose idle time grew by
/// clearly less than the time that passed since the previous reading means input came in between,
/// and counts one; several inputs between two readings count once, which is all a consumer that
/// compares counts between ticks needs. A source that resets its idle time without input (a
/// screen-saver reset request) is counted as input, so a source of real input events is preferred.
///
/// `atSeconds` must come from a monotonic clock that runs exactly when the source's idle time runs
/// (on Linux both CLOCK_MONOTONIC: standing still during suspend), or a suspend looks like input.
class IdleResetCounter
{
public:
    /// Differences below this are reading jitter (round trips, millisecond rounding), not input.
    static constexpr double kToleranceSeconds = 0.25;

    /// One reading of the source's idle time, taken at `atSeconds`. The first only sets the base.
    void observe(double idleSeconds, double atSeconds);
    /// The source was reconnected: the next reading sets a new base. The count keeps growing.
    void restart() { m_lastInputAt.reset(); }
    std::uint64_t count() const { return m_count; }

private:
    /// When the previous reading put the last input, on the caller's clock.
    std::optional<double> m_lastInputAt;
    std::uint64_t m_count = 0;
};

} // namespace lumack::platform
