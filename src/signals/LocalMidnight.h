#pragma once

#include "signals/Instant.h"

#include <QString>

#include <optional>

namespace lumack::signals {

/// The first instant of the local day after the one containing `at`, in the zone named by the IANA
/// `zoneIdentifier` (the system zone when the identifier names no known zone). Calendar day
/// addition: 23- and 25-hour days and days whose midnight does not exist are handled by the zone
/// rules. Nothing when the zone cannot produce it.
///
/// Memoised per thread on (zone, day): an open session asks for the same midnight on every tick.
std::optional<Instant> nextLocalMidnight(Instant at, const QString &zoneIdentifier);

} // namespace lumack::signals
