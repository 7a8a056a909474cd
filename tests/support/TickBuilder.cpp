#include "support/TickBuilder.h"

#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"

#include <cstdio>
#include <cstdlib>

namespace lumack::test {

using namespace lumack::signals;

Instant at(const char *isoText)
{
    const auto parsed = parseIsoInstant(QString::fromLatin1(isoText), FractionalSeconds::Allow);
    if (!parsed) {
        std::fprintf(stderr, "bad instant in test: %s\n", isoText);
        std::abort();
    }
    return *parsed;
}

double clockAt(const char *wall)
{
    return secondsBetween(at(wall), at("2025-01-01T00:00:00Z"));
}

SignalTick makeTick(const TickSpec &spec)
{
    SignalTick tick;
    tick.event = spec.zone ? SignalSystemEvent::timeZoneChanged(QString::fromLatin1(spec.zone))
                           : SignalSystemEvent(spec.event);
    tick.wallNow = at(spec.wall);
    tick.monotonicNow = std::isnan(spec.mono) ? clockAt(spec.wall) : spec.mono;
    tick.awakeNow = std::isnan(spec.awake) ? tick.monotonicNow : spec.awake;
    tick.input = {spec.idle, spec.count};
    tick.hasDisplaySleepAssertion = spec.video;
    if (spec.app)
        tick.frontmostApp = FrontmostApp{QString::fromLatin1(spec.app), QString::fromLatin1(spec.app) + QStringLiteral(" name")};
    return tick;
}

std::string sequentialId(int n)
{
    SequentialClientIds ids;
    QUuid id;
    for (int i = 0; i < n; ++i)
        id = ids.next();
    return uuidText(id).toStdString();
}

} // namespace lumack::test
