#pragma once

#include <QDateTime>

#include <chrono>
#include <cstdint>

namespace lumack::signals {

/// A wall-clock instant in UTC with microsecond resolution. Plain integer arithmetic keeps the
/// reducers allocation-free and exact; QDateTime is used only at the edges (formatting, zones).
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

/// `at` shifted by `seconds`, saturating far outside any real date so that huge inputs (the
/// "no input ever" idle value is the largest finite double) never overflow.
Instant addSeconds(Instant at, double seconds) noexcept;

/// `later - earlier` in seconds.
double secondsBetween(Instant later, Instant earlier) noexcept;

Instant instantFromMSecsSinceEpoch(std::int64_t msecs) noexcept;
Instant instantFromDateTime(const QDateTime &dateTime);
QDateTime toDateTime(Instant at);

} // namespace lumack::signals
