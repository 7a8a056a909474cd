#pragma once

#include "signals/Instant.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <limits>
#include <optional>

namespace lumack::signals {

/// Why a tick was taken. Only `TimeZoneChanged` carries a value (the new IANA identifier).
class SignalSystemEvent
{
public:
    enum class Kind : std::uint8_t {
        TimeZoneChanged,
        Tick,
        ColdStart,
        WillSleep,
        DidWake,
        ScreensDidSleep,
        ScreensDidWake,
        LoginSessionResigned,
        LoginSessionActivated,
        WillTerminate,
        Shutdown,
        SignificantClockChange,
    };

    constexpr SignalSystemEvent(Kind kind = Kind::Tick)
        : m_kind(kind)
    { }
    static SignalSystemEvent timeZoneChanged(QString identifier);

    Kind kind() const { return m_kind; }
    /// The new zone's identifier; empty for every other kind.
    const QString &timeZoneIdentifier() const { return m_timeZone; }

    /// Equal when the kinds are equal and, for `TimeZoneChanged`, the identifiers too.
    friend bool operator==(const SignalSystemEvent &a, const SignalSystemEvent &b)
    {
        return a.m_kind == b.m_kind && (a.m_kind != Kind::TimeZoneChanged || a.m_timeZone == b.m_timeZone);
    }

private:
    Kind m_kind;
    QString m_timeZone;
};

/// The wire/trace name of an event kind ("tick", "willSleep", ...).
QString eventKindName(SignalSystemEvent::Kind kind);
std::optional<SignalSystemEvent::Kind> eventKindFromName(QStringView name);

/// Keyboard and mouse input at one moment.
struct InputSnapshot
{
    /// Never negative. With no input event known it is the largest finite double, which every
    /// idle threshold treats as idle.
    double secondsSinceLastInput = std::numeric_limits<double>::max();
    /// Sum of the platform's per-kind counters. It may fall back when the platform resets them;
    /// consumers treat a fall as "no new input".
    std::uint64_t cumulativeInputCount = 0;

    friend bool operator==(const InputSnapshot &, const InputSnapshot &) = default;
};

/// The application receiving key events. Both fields are non-empty; an application lacking
/// either is reported as no frontmost application at all.
struct FrontmostApp
{
    QString bundleId;
    QString appName;

    friend bool operator==(const FrontmostApp &, const FrontmostApp &) = default;
};

/// One sample. The three clocks are read together, so between two ticks
/// (monotonic − awake) elapsed is time asleep and (wall − monotonic) elapsed is a clock change.
struct SignalTick
{
    SignalSystemEvent event;
    Instant wallNow;
    double monotonicNow = 0; ///< seconds, keeps running in sleep, restarts at boot
    double awakeNow = 0; ///< seconds, stands still in sleep, restarts at boot
    InputSnapshot input;
    bool hasDisplaySleepAssertion = false;
    std::optional<FrontmostApp> frontmostApp;

    friend bool operator==(const SignalTick &, const SignalTick &) = default;
};

/// One usage session, or the current extent of a still-open one.
struct UsageSessionRecord
{
    QUuid clientId;
    Instant startedAt;
    Instant endedAt; ///< never before startedAt
    bool hadVideoExtension = false;
    QString timeZoneIdentifier;

    friend bool operator==(const UsageSessionRecord &, const UsageSessionRecord &) = default;
};

/// One stretch with one frontmost application.
struct FocusSegmentRecord
{
    QString bundleId;
    QString appName;
    Instant startedAt;
    Instant endedAt;
    QString timeZoneIdentifier;

    friend bool operator==(const FocusSegmentRecord &, const FocusSegmentRecord &) = default;
};

/// One stretch of continuous input.
struct PresenceSegmentRecord
{
    Instant startedAt;
    Instant endedAt;
    QString timeZoneIdentifier;

    friend bool operator==(const PresenceSegmentRecord &, const PresenceSegmentRecord &) = default;
};

/// Whether the wall clock was set between a baseline (the last tick's wall and monotonic readings)
/// and `tick`: their elapsed times differ by more than `toleranceSeconds`. No baseline: no.
bool wallClockJumped(const std::optional<Instant> &lastWall, const std::optional<double> &lastMonotonic,
    const SignalTick &tick, double toleranceSeconds);

/// Where a reducer's close "at now" ends: `tick.wallNow`, or the baseline's wall instant when the
/// wall clock was set since it, since now then lies on the far side of the set (up to years away).
Instant closingInstant(const std::optional<Instant> &lastWall, const std::optional<double> &lastMonotonic,
    const SignalTick &tick, double toleranceSeconds);

} // namespace lumack::signals
