#pragma once

#include "signals/SignalModel.h"

#include <cmath>
#include <limits>
#include <string>

namespace lumack::test {

/// An instant from ISO-8601 text ("2025-03-01T09:15:00Z", fractions and offsets allowed);
/// aborts the test binary on a typo.
signals::Instant at(const char *isoText);

/// A row of a tick table. Clocks left as NaN follow the wall clock (seconds since 2025-01-01,
/// no sleep, no jump), so a table only spells out the clocks that matter to its case.
struct TickSpec
{
    signals::SignalSystemEvent::Kind event = signals::SignalSystemEvent::Kind::Tick;
    const char *wall = "2025-03-01T09:15:00Z";
    double idle = 0;
    std::uint64_t count = 0;
    const char *app = nullptr; ///< bundle id; the display name is "<bundle id> name"
    bool video = false; ///< a display-sleep assertion is held
    double mono = std::nan("");
    double awake = std::nan("");
    const char *zone = nullptr; ///< for timeZoneChanged
};

signals::SignalTick makeTick(const TickSpec &given);

/// Seconds of the default clocks at `wall`.
double clockAt(const char *wall);

/// Canonical text of the `n`-th sequential client id.
std::string sequentialId(int n);

} // namespace lumack::test
