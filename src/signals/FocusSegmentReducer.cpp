#include "signals/FocusSegmentReducer.h"

namespace lumack::signals::FocusSegmentReducer {

namespace {

using Kind = SignalSystemEvent::Kind;

void rememberTick(State &state, const SignalTick &tick)
{
    state.lastTickWall = tick.wallNow;
    state.lastTickMonotonic = tick.monotonicNow;
}

void forgetTick(State &state)
{
    state.lastTickWall.reset();
    state.lastTickMonotonic.reset();
}

bool jumped(const State &state, const SignalTick &tick)
{
    return wallClockJumped(state.lastTickWall, state.lastTickMonotonic, tick, kClockJumpToleranceSeconds);
}

Instant closingNow(const State &state, const SignalTick &tick)
{
    return closingInstant(state.lastTickWall, state.lastTickMonotonic, tick, kClockJumpToleranceSeconds);
}

void clockJump(State &state, const SignalTick &tick, Effects &effects)
{
    if (!jumped(state, tick))
        return;
    closeSegment(state, *state.lastTickWall, effects);
    rememberTick(state, tick);
}

void tickProcedure(State &state, const SignalTick &tick, Effects &effects)
{
    if (!state.isLoginSessionActive)
        return;
    // A set that no clock-change event announced first: the open segment ends before it.
    clockJump(state, tick, effects);
    if (state.lastTickWall && state.lastTickMonotonic && tick.monotonicNow - *state.lastTickMonotonic > kTickGapSeconds
        && state.activeSegment)
        closeSegment(state, *state.lastTickWall, effects);
    rememberTick(state, tick);

    const Instant now = tick.wallNow;
    const double idle = tick.input.secondsSinceLastInput;
    if (!tick.frontmostApp) {
        closeSegment(state, idle >= kIdleThresholdSeconds ? addSeconds(now, -idle) : now, effects);
        return;
    }
    effects.emplace_back(RecordHeartbeat {});
    if (idle >= kIdleThresholdSeconds) {
        closeSegment(state, addSeconds(now, -idle), effects);
        return;
    }
    if (state.activeSegment && state.activeSegment->app.bundleId == tick.frontmostApp->bundleId)
        return;
    closeSegment(state, now, effects);
    state.activeSegment = ActiveSegment { *tick.frontmostApp, now };
}

} // namespace

State initialState(QString timeZoneIdentifier)
{
    State state;
    state.timeZoneIdentifier = std::move(timeZoneIdentifier);
    return state;
}

void closeSegment(State &state, Instant end, Effects &effects)
{
    if (!state.activeSegment)
        return;
    ActiveSegment segment = std::move(*state.activeSegment);
    state.activeSegment.reset();
    const Instant clamped = segment.startedAt >= end ? segment.startedAt : end;
    if (secondsBetween(clamped, segment.startedAt) < kMinimumSegmentSeconds)
        return;
    effects.emplace_back(PushSegment { { std::move(segment.app.bundleId), std::move(segment.app.appName),
        segment.startedAt, clamped, state.timeZoneIdentifier } });
}

Effects reduce(State &state, const SignalTick &tick)
{
    Effects effects;
    switch (tick.event.kind()) {
    case Kind::Tick:
        tickProcedure(state, tick, effects);
        break;
    case Kind::ColdStart:
        state.activeSegment.reset();
        rememberTick(state, tick);
        state.isLoginSessionActive = true;
        break;
    case Kind::WillSleep:
    case Kind::ScreensDidSleep:
        closeSegment(state, closingNow(state, tick), effects);
        forgetTick(state);
        break;
    case Kind::DidWake:
    case Kind::ScreensDidWake:
        rememberTick(state, tick);
        break;
    case Kind::LoginSessionResigned:
        closeSegment(state, closingNow(state, tick), effects);
        state.isLoginSessionActive = false;
        forgetTick(state);
        break;
    case Kind::LoginSessionActivated:
        state.isLoginSessionActive = true;
        rememberTick(state, tick);
        break;
    case Kind::WillTerminate:
    case Kind::Shutdown:
        closeSegment(state, closingNow(state, tick), effects);
        break;
    case Kind::SignificantClockChange:
        clockJump(state, tick, effects);
        break;
    case Kind::TimeZoneChanged:
        state.timeZoneIdentifier = tick.event.timeZoneIdentifier();
        break;
    }
    return effects;
}

} // namespace lumack::signals::FocusSegmentReducer
