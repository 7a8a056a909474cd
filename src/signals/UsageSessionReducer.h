#pragma once

#include "signals/ClientIds.h"
#include "signals/SignalModel.h"

#include <optional>
#include <variant>
#include <vector>

/// Turns ticks into computer-usage sessions. Pure: no clock, no I/O, no event loop; the engine owns
/// the state, calls `reduce` first of the three reducers, and carries out the effects in order.
/// The whole state survives restarts through the open-session journal.
namespace lumack::signals::UsageSessionReducer {

constexpr double kIdleThresholdSeconds = 1200;
constexpr double kHeartbeatIntervalSeconds = 55;
constexpr double kSleepGapSeconds = 5;
constexpr double kClockJumpToleranceSeconds = 120;
/// At most this many midnight cuts per call, so that the work of one tick is bounded whatever its
/// instants. Ticks cut a session at each midnight they pass, so only a stretch no tick watched (a
/// monotonic clock that moved years, a damaged journal) comes near it.
constexpr int kMaxMidnightCuts = 400;

struct OpenSession
{
    QUuid clientId;
    Instant startedAt;
    /// Set once the session was kept open through idleness by a display-sleep assertion; never cleared.
    bool hadVideoExtension = false;

    friend bool operator==(const OpenSession &, const OpenSession &) = default;
};

/// Field names and order are the journal's JSON keys.
struct State
{
    std::optional<OpenSession> openSession;
    std::uint64_t lastInputCount = 0;
    std::optional<Instant> lastTickWall;
    std::optional<double> lastTickMonotonic;
    std::optional<double> lastTickAwake;
    bool isLoginSessionActive = true;
    QString timeZoneIdentifier;
    std::optional<Instant> lastHeartbeatWall;

    friend bool operator==(const State &, const State &) = default;
};

/// The state used when no journal can be read.
State initialState(QString timeZoneIdentifier);

struct UpsertSession
{
    UsageSessionRecord record;
    bool stillOpen = false; ///< true: the session runs on and `endedAt` is this tick's time

    friend bool operator==(const UpsertSession &, const UpsertSession &) = default;
};
struct BeginProcessActivity
{
    friend bool operator==(const BeginProcessActivity &, const BeginProcessActivity &) = default;
};
struct EndProcessActivity
{
    friend bool operator==(const EndProcessActivity &, const EndProcessActivity &) = default;
};
struct PersistJournal
{
    friend bool operator==(const PersistJournal &, const PersistJournal &) = default;
};

using Effect = std::variant<UpsertSession, BeginProcessActivity, EndProcessActivity, PersistJournal>;
using Effects = std::vector<Effect>;

/// Applies one tick; returns the effects in the order they arose. Never fails. Fresh client ids
/// come from `ids`; the overload without it uses random UUIDs.
Effects reduce(State &state, const SignalTick &tick, ClientIdGenerator &ids);
Effects reduce(State &state, const SignalTick &tick);

// The routines the event handlers are built from, exposed for the engine and for tests.

/// Cuts the open session at every local midnight at or before `limit`, at most `kMaxMidnightCuts`
/// of them.
void splitAtMidnight(State &state, Instant limit, ClientIdGenerator &ids, Effects &effects);
/// Closes the open session at `end` (clamped to its start and to the first midnight after the
/// piece left by the cuts), after any midnight cuts.
void closeSession(State &state, Instant end, ClientIdGenerator &ids, Effects &effects);
/// Ends the open session at the last known tick without midnight cuts and rebases on `tick`.
void closeAndRebaseline(State &state, const SignalTick &tick, Effects &effects);

} // namespace lumack::signals::UsageSessionReducer
