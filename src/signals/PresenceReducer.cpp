#include "signals/PresenceReducer.h"

namespace lumack::signals::PresenceReducer {

namespace {
using Kind = SignalSystemEvent::Kind;

void activate(State &state, const SignalTick &tick)
{
    state.isLoginSessionActive = true;
    // Input made while switched out (typing the password) is not new input.
    state.lastInputCount = tick.input.cumulativeInputCount;
}
} // namespace

State initialState(QString timeZoneIdentifier)
{
    State state;
    state.timeZoneIdentifier = std::move(timeZoneIdentifier);
    return state;
}

void closeSegment(State &state, Effects &effects)
{
    if (!state.activeSegment)
        return;
    const ActiveSegment segment = *state.activeSegment;
    state.activeSegment.reset();
    if (secondsBetween(segment.lastObservedActiveAt, segment.startedAt) < kMinimumSegmentSeconds)
        return;
    effects.emplace_back(PushSegment { { segment.startedAt, segment.lastObservedActiveAt, state.timeZoneIdentifier } });
}

Effects reduce(State &state, const SignalTick &tick)
{
    Effects effects;
    switch (tick.event.kind()) {
    case Kind::Tick: {
        if (!state.isLoginSessionActive)
            break;
        const std::uint64_t previous = state.lastInputCount;
        state.lastInputCount = tick.input.cumulativeInputCount;
        if (previous < tick.input.cumulativeInputCount) {
            effects.emplace_back(RecordHeartbeat {});
            // A segment never spans a set of the wall clock: it ends at its last activity before
            // the set, and this tick's input opens the next one.
            if (state.activeSegment
                && wallClockJumped(state.activeSegment->lastObservedActiveAt,
                    state.activeSegment->lastObservedMonotonic, tick, kClockJumpToleranceSeconds))
                closeSegment(state, effects);
            if (state.activeSegment) {
                state.activeSegment->lastObservedActiveAt = tick.wallNow;
                state.activeSegment->lastObservedMonotonic = tick.monotonicNow;
            } else {
                state.activeSegment = ActiveSegment { tick.wallNow, tick.wallNow, tick.monotonicNow };
            }
        } else {
            closeSegment(state, effects);
        }
        break;
    }
    case Kind::ColdStart:
        state.activeSegment.reset();
        activate(state, tick);
        break;
    case Kind::LoginSessionActivated:
        activate(state, tick);
        break;
    case Kind::WillSleep:
    case Kind::ScreensDidSleep:
    case Kind::WillTerminate:
    case Kind::Shutdown:
        closeSegment(state, effects);
        break;
    case Kind::LoginSessionResigned:
        closeSegment(state, effects);
        state.isLoginSessionActive = false;
        break;
    case Kind::DidWake:
    case Kind::ScreensDidWake:
    case Kind::SignificantClockChange:
        break;
    case Kind::TimeZoneChanged:
        state.timeZoneIdentifier = tick.event.timeZoneIdentifier();
        break;
    }
    return effects;
}

} // namespace lumack::signals::PresenceReducer
