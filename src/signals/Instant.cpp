#include "signals/Instant.h"

#include <algorithm>
#include <cmath>

namespace lumack::signals {

namespace {
// About 31,700 years either way: beyond every real instant, well inside the int64 microsecond range.
constexpr double kMaxShiftSeconds = 1.0e12;
} // namespace

Instant addSeconds(Instant at, double seconds) noexcept
{
    if (std::isnan(seconds))
        return at;
    const double clamped = std::clamp(seconds, -kMaxShiftSeconds, kMaxShiftSeconds);
    return at + std::chrono::microseconds(static_cast<std::int64_t>(std::llround(clamped * 1e6)));
}

double secondsBetween(Instant later, Instant earlier) noexcept
{
    return static_cast<double>((later - earlier).count()) / 1e6;
}

Instant instantFromMSecsSinceEpoch(std::int64_t msecs) noexcept
{
    return Instant(std::chrono::milliseconds(msecs));
}

Instant instantFromDateTime(const QDateTime &dateTime)
{
    return instantFromMSecsSinceEpoch(dateTime.toMSecsSinceEpoch());
}

QDateTime toDateTime(Instant at)
{
    const auto msecs = std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

} // namespace lumack::signals
