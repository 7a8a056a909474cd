#include "signals/UsageSessionReducer.h"

#include "signals/LocalMidnight.h"

#include <algorithm>

namespace lumack::signals::UsageSessionReducer {

namespace {

using Kind = SignalSystemEvent::Kind;

UsageSessionRecord recordOf(const State &state, const OpenSession &session, Instant endedAt)
{
    return { session.clientId, session.startedAt, endedAt, session.hadVideoExtension, state.timeZoneIdentifier };
}

void rebase(State &state, const SignalTick &tick)
{
    state.lastTickWall = tick.wallNow;
    state.lastTickMonotonic = tick.monotonicNow;
    state.lastTickAwake = tick.awakeNow;
}

/// The baseline shows the machine slept between it and `tick`.
bool slept(const State &state, const SignalTick &tick)
{
    if (!state.lastTickMonotonic || !state.lastTickAwake)
        return false;
    return (tick.monotonicNow - *state.lastTickMonotonic) - (tick.awakeNow - *state.lastTickAwake) > kSleepGapSeconds;
}

/// The wall clock was set between the baseline and `tick`.
bool jumped(const State &state, const SignalTick &tick)
{
    return wallClockJumped(state.lastTickWall, state.lastTickMonotonic, tick, kClockJumpToleranceSeconds);
}

Instant closingNow(const State &state, const SignalTick &tick)
{
    return closingInstant(state.lastTickWall, state.lastTickMonotonic, tick, kClockJumpToleranceSeconds);
}

void tickProcedure(State &state, const SignalTick &tick, ClientIdGenerator &ids, Effects &effects)
{
    if (!state.isLoginSessionActive)
        return;
    if (jumped(state, tick)) {
        closeAndRebaseline(state, tick, effects);
        return;
    }
    const Instant now = tick.wallNow;
    const double idle = tick.input.secondsSinceLastInput;
    const std::uint64_t count = tick.input.cumulativeInputCount;
    if (slept(state, tick)) {
        if (state.lastTickWall)
            closeSession(state, *state.lastTickWall, ids, effects);
        state.lastInputCount = count;
        rebase(state, tick);
        return;
    }

    splitAtMidnight(state, now, ids, effects);
    const std::uint64_t previous = state.lastInputCount;
    state.lastInputCount = count;
    rebase(state, tick);

    if (!state.openSession) {
        if (previous < count && idle < kIdleThresholdSeconds) {
            state.openSession = OpenSession { ids.next(), addSeconds(now, -idle), false };
            state.lastHeartbeatWall = now;
            effects.emplace_back(BeginProcessActivity {});
            effects.emplace_back(UpsertSession { recordOf(state, *state.openSession, now), true });
            effects.emplace_back(PersistJournal {});
        }
        return;
    }

    if (idle >= kIdleThresholdSeconds) {
        if (tick.hasDisplaySleepAssertion) {
            if (!state.openSession->hadVideoExtension) {
                state.openSession->hadVideoExtension = true;
                effects.emplace_back(PersistJournal {});
            }
        } else {
            closeSession(state, addSeconds(now, -idle), ids, effects);
        }
        return;
    }

    if (state.lastHeartbeatWall && secondsBetween(now, *state.lastHeartbeatWall) < kHeartbeatIntervalSeconds)
        return;
    state.lastHeartbeatWall = now;
    effects.emplace_back(UpsertSession { recordOf(state, *state.openSession, now), true });
    effects.emplace_back(PersistJournal {});
}

void coldStart(State &state, const SignalTick &tick, ClientIdGenerator &ids, Effects &effects)
{
    state.lastInputCount = tick.input.cumulativeInputCount;
    state.isLoginSessionActive = true;
    if (!state.openSession) {
        rebase(state, tick);
        effects.emplace_back(PersistJournal {});
        return;
    }
    // A journal can hold instants after now: a damaged file, or one written before the wall clock
    // was set back. A session never starts or ends after now; otherwise closing it would cut one
    // record per local day up to that instant (millions for the year 9999). The last tick keeps its
    // value for the decision to resume, which refuses a last tick ahead.
    state.openSession->startedAt = std::min(state.openSession->startedAt, tick.wallNow);
    if (!state.lastTickWall) {
        const OpenSession session = *state.openSession;
        state.openSession.reset();
        effects.emplace_back(UpsertSession { recordOf(state, session, session.startedAt), false });
        effects.emplace_back(EndProcessActivity {});
        rebase(state, tick);
        effects.emplace_back(PersistJournal {});
        return;
    }

    const double gap = secondsBetween(tick.wallNow, *state.lastTickWall);
    bool resumable = gap >= 0 && gap < kIdleThresholdSeconds;
    if (state.lastTickMonotonic) {
        if (*state.lastTickMonotonic > tick.monotonicNow)
            resumable = false; // rebooted: the monotonic clock started again
        else if (state.lastTickAwake
            && (tick.monotonicNow - *state.lastTickMonotonic) - (tick.awakeNow - *state.lastTickAwake)
                > kSleepGapSeconds)
            resumable = false;
    }
    if (resumable) {
        rebase(state, tick);
        state.lastHeartbeatWall = tick.wallNow;
        effects.emplace_back(BeginProcessActivity {});
        effects.emplace_back(UpsertSession { recordOf(state, *state.openSession, tick.wallNow), true });
        effects.emplace_back(PersistJournal {});
        return;
    }

    const Instant lastKnown = std::min(*state.lastTickWall, tick.wallNow);
    splitAtMidnight(state, lastKnown, ids, effects);
    // A wall clock set back by less than the jump tolerance can leave the last tick before the
    // session's start; a record never ends before it starts.
    const Instant end = std::max(lastKnown, state.openSession->startedAt);
    effects.emplace_back(UpsertSession { recordOf(state, *state.openSession, end), false });
    state.openSession.reset();
    effects.emplace_back(EndProcessActivity {});
    rebase(state, tick);
    effects.emplace_back(PersistJournal {});
}

/// Looks up the open session's next local midnight on a tick that emits effects anyway, so that
/// the quiet ticks after an opening, a resume or a zone change find it memoised and allocate nothing.
void primeMidnight(const State &state)
{
    if (state.openSession)
        nextLocalMidnight(state.openSession->startedAt, state.timeZoneIdentifier);
}

} // namespace

State initialState(QString timeZoneIdentifier)
{
    State state;
    state.timeZoneIdentifier = std::move(timeZoneIdentifier);
    return state;
}

void splitAtMidnight(State &state, Instant limit, ClientIdGenerator &ids, Effects &effects)
{
    if (!state.openSession)
        return;
    const QUuid original = state.openSession->clientId;
    OpenSession piece = *state.openSession;
    for (int cuts = 0; cuts < kMaxMidnightCuts; ++cuts) {
        const std::optional<Instant> midnight = nextLocalMidnight(piece.startedAt, state.timeZoneIdentifier);
        if (!midnight || *midnight > limit)
            break;
        effects.emplace_back(UpsertSession { recordOf(state, piece, *midnight), false });
        piece = OpenSession { ids.next(), *midnight, false };
    }
    if (piece.clientId != original) {
        state.openSession = piece;
        effects.emplace_back(PersistJournal {});
    }
}

void closeSession(State &state, Instant end, ClientIdGenerator &ids, Effects &effects)
{
    if (!state.openSession)
        return;
    splitAtMidnight(state, end, ids, effects);
    const OpenSession session = *state.openSession;
    state.openSession.reset();
    state.lastHeartbeatWall.reset();
    Instant clamped = session.startedAt >= end ? session.startedAt : end;
    // Past the cuts one call makes, the rest of the stretch is not counted: no record spans a midnight.
    if (const std::optional<Instant> midnight = nextLocalMidnight(session.startedAt, state.timeZoneIdentifier))
        clamped = std::min(clamped, *midnight);
    effects.emplace_back(UpsertSession { recordOf(state, session, clamped), false });
    effects.emplace_back(EndProcessActivity {});
    effects.emplace_back(PersistJournal {});
}

void closeAndRebaseline(State &state, const SignalTick &tick, Effects &effects)
{
    if (state.openSession) {
        const OpenSession session = *state.openSession;
        const Instant end
            = state.lastTickWall && *state.lastTickWall > session.startedAt ? *state.lastTickWall : session.startedAt;
        effects.emplace_back(UpsertSession { recordOf(state, session, end), false });
        effects.emplace_back(EndProcessActivity {});
        state.openSession.reset();
    }
    rebase(state, tick);
    state.lastInputCount = tick.input.cumulativeInputCount;
    effects.emplace_back(PersistJournal {});
}

Effects reduce(State &state, const SignalTick &tick, ClientIdGenerator &ids)
{
    Effects effects;
    switch (tick.event.kind()) {
    case Kind::Tick:
        tickProcedure(state, tick, ids, effects);
        break;
    case Kind::ColdStart:
        coldStart(state, tick, ids, effects);
        break;
    case Kind::WillSleep:
    case Kind::ScreensDidSleep: {
        const Instant end = slept(state, tick) && state.lastTickWall ? *state.lastTickWall : closingNow(state, tick);
        closeSession(state, end, ids, effects);
        break;
    }
    case Kind::DidWake:
    case Kind::ScreensDidWake:
        if (slept(state, tick)) {
            if (state.lastTickWall)
                closeSession(state, *state.lastTickWall, ids, effects);
            state.lastInputCount = tick.input.cumulativeInputCount;
        }
        rebase(state, tick);
        break;
    case Kind::LoginSessionResigned:
        closeSession(state, closingNow(state, tick), ids, effects);
        state.isLoginSessionActive = false;
        effects.emplace_back(PersistJournal {});
        break;
    case Kind::LoginSessionActivated:
        state.isLoginSessionActive = true;
        state.lastInputCount = tick.input.cumulativeInputCount;
        rebase(state, tick);
        effects.emplace_back(PersistJournal {});
        break;
    case Kind::WillTerminate:
    case Kind::Shutdown:
        closeSession(state, closingNow(state, tick), ids, effects);
        effects.emplace_back(PersistJournal {});
        break;
    case Kind::SignificantClockChange:
        if (jumped(state, tick))
            closeAndRebaseline(state, tick, effects);
        break;
    case Kind::TimeZoneChanged:
        state.timeZoneIdentifier = tick.event.timeZoneIdentifier();
        effects.emplace_back(PersistJournal {});
        break;
    }
    if (!effects.empty())
        primeMidnight(state);
    return effects;
}

Effects reduce(State &state, const SignalTick &tick)
{
    return reduce(state, tick, RandomClientIds::shared());
}

} // namespace lumack::signals::UsageSessionReducer
