#include "signals/SignalModel.h"

#include <array>
#include <cmath>
#include <utility>

namespace lumack::signals {

namespace {
using Kind = SignalSystemEvent::Kind;

constexpr std::array<std::pair<Kind, const char16_t *>, 12> kEventNames { {
    { Kind::TimeZoneChanged, u"timeZoneChanged" },
    { Kind::Tick, u"tick" },
    { Kind::ColdStart, u"coldStart" },
    { Kind::WillSleep, u"willSleep" },
    { Kind::DidWake, u"didWake" },
    { Kind::ScreensDidSleep, u"screensDidSleep" },
    { Kind::ScreensDidWake, u"screensDidWake" },
    { Kind::LoginSessionResigned, u"loginSessionResigned" },
    { Kind::LoginSessionActivated, u"loginSessionActivated" },
    { Kind::WillTerminate, u"willTerminate" },
    { Kind::Shutdown, u"shutdown" },
    { Kind::SignificantClockChange, u"significantClockChange" },
} };
} // namespace

SignalSystemEvent SignalSystemEvent::timeZoneChanged(QString identifier)
{
    SignalSystemEvent event(Kind::TimeZoneChanged);
    event.m_timeZone = std::move(identifier);
    return event;
}

QString eventKindName(Kind kind)
{
    for (const auto &[k, name] : kEventNames) {
        if (k == kind)
            return QString::fromUtf16(name);
    }
    return {};
}

std::optional<Kind> eventKindFromName(QStringView name)
{
    for (const auto &[k, text] : kEventNames) {
        if (name == QStringView(text))
            return k;
    }
    return std::nullopt;
}

bool wallClockJumped(const std::optional<Instant> &lastWall, const std::optional<double> &lastMonotonic,
    const SignalTick &tick, double toleranceSeconds)
{
    if (!lastWall || !lastMonotonic)
        return false;
    const double wallElapsed = secondsBetween(tick.wallNow, *lastWall);
    const double monoElapsed = tick.monotonicNow - *lastMonotonic;
    return std::abs(wallElapsed - monoElapsed) > toleranceSeconds;
}

Instant closingInstant(const std::optional<Instant> &lastWall, const std::optional<double> &lastMonotonic,
    const SignalTick &tick, double toleranceSeconds)
{
    return wallClockJumped(lastWall, lastMonotonic, tick, toleranceSeconds) ? *lastWall : tick.wallNow;
}

} // namespace lumack::signals
