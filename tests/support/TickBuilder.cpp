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

SignalTick makeTick(const TickSpec &given)
{
    SignalTick tick;
    tick.event = given.zone ? SignalSystemEvent::timeZoneChanged(QString::fromLatin1(given.zone))
                            : SignalSystemEvent(given.event);
    tick.wallNow = at(given.wall);
    tick.monotonicNow = std::isnan(given.mono) ? clockAt(given.wall) : given.mono;
    tick.awakeNow = std::isnan(given.awake) ? tick.monotonicNow : given.awake;
    tick.input = { given.idle, given.count };
    tick.hasDisplaySleepAssertion = given.video;
    if (given.app)
        tick.frontmostApp
            = FrontmostApp { QString::fromLatin1(given.app), QString::fromLatin1(given.app) + QStringLiteral(" name") };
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
