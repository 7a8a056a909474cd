#include "signals/LocalMidnight.h"

#include "signals/TimeZones.h"

namespace lumack::signals {

namespace {

struct MidnightCache
{
    QString zoneIdentifier;
    QTimeZone zone;
    // The local day [dayStart, nextMidnight) last asked about; both empty before the first call.
    std::optional<Instant> dayStart;
    std::optional<Instant> nextMidnight;
};

} // namespace

std::optional<Instant> nextLocalMidnight(Instant at, const QString &zoneIdentifier)
{
    thread_local MidnightCache cache;
    if (!cache.zone.isValid() || cache.zoneIdentifier != zoneIdentifier) {
        cache.zoneIdentifier = zoneIdentifier;
        cache.zone = timeZoneOrSystem(zoneIdentifier);
        cache.dayStart.reset();
        cache.nextMidnight.reset();
    }
    if (cache.dayStart && cache.nextMidnight && *cache.dayStart <= at && at < *cache.nextMidnight)
        return cache.nextMidnight;

    const QDate day = toDateTime(at).toTimeZone(cache.zone).date();
    const QDateTime start = day.startOfDay(cache.zone);
    const QDateTime next = day.addDays(1).startOfDay(cache.zone);
    if (!start.isValid() || !next.isValid())
        return std::nullopt;
    cache.dayStart = instantFromDateTime(start);
    cache.nextMidnight = instantFromDateTime(next);
    return cache.nextMidnight;
}

} // namespace lumack::signals
