#include "signals/FocusSegmentReducer.h"

#include "support/EffectText.h"
#include "support/ReducerTable.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

namespace lumack::signals {
namespace {

using namespace FocusSegmentReducer;
using enum SignalSystemEvent::Kind;
using test::at;
using test::clockAt;
using test::Step;

using test::Case;

void runCases(const std::vector<Case> &cases)
{
    test::runCases(
        cases, &initialState, [](State &s, const SignalTick &tick, ClientIdGenerator &) { return reduce(s, tick); });
}

std::vector<Step> concat(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

/// 30-second polls with `app` in front from `from` up to `until` (inclusive) while the last input
/// stays at `lastInput`: each yields only a heartbeat, as long as the user is not yet away.
std::vector<Step> pollsSince(const char *app, const char *lastInput, const char *from, const char *until)
{
    static std::deque<std::string> walls; // TickSpec holds C strings; they live as long as the test binary
    std::vector<Step> steps;
    for (Instant t = at(from); t <= at(until); t += std::chrono::seconds(30)) {
        const char *wall = walls.emplace_back(test::instantText(t)).c_str();
        steps.push_back({ { .wall = wall, .idle = secondsBetween(t, at(lastInput)), .app = app }, "heartbeat" });
    }
    return steps;
}

TEST(FocusSegmentReducer, OneSegmentPerStretchWithOneFrontmostApplication)
{
    runCases({
        { "a switch closes one segment and opens the next at the same instant",
            { { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T09:16:00Z", .app = "com.b" },
                    "heartbeat; push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:16:00Z [UTC]" },
                { { .event = WillTerminate, .wall = "2025-03-01T09:16:30Z", .app = "com.b" },
                    "push com.b 'com.b name' 2025-03-01T09:16:00Z..2025-03-01T09:16:30Z [UTC]" } } },
        { "a segment under 5 s is dropped; the next starts at the switch",
            { { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:04Z", .app = "com.b" }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .app = "com.c" },
                    "heartbeat; push com.b 'com.b name' 2025-03-01T09:15:04Z..2025-03-01T09:15:30Z [UTC]" } } },
        { "a segment of exactly 5 s is kept",
            { { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:05Z", .app = "com.b" },
                    "heartbeat; push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:15:05Z [UTC]" } } },
        { "no frontmost application closes at now, without a heartbeat",
            { { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z" },
                    "push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [UTC]" },
                { { .wall = "2025-03-01T09:16:00Z" }, "" },
                { { .wall = "2025-03-01T09:16:30Z", .app = "com.a" }, "heartbeat" },
                { { .event = Shutdown, .wall = "2025-03-01T09:17:00Z" },
                    "push com.a 'com.a name' 2025-03-01T09:16:30Z..2025-03-01T09:17:00Z [UTC]" } } },
        { "an input counter reset does not touch the segment",
            { { { .wall = "2025-03-01T09:15:00Z", .count = 5000, .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .count = 3, .app = "com.a" }, "heartbeat" },
                { { .event = Shutdown, .wall = "2025-03-01T09:16:00Z", .count = 4 },
                    "push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:16:00Z [UTC]" } } },
        { "a time-zone change is carried by the segment that closes later",
            { { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .event = TimeZoneChanged, .wall = "2025-03-01T09:15:10Z", .zone = "Asia/Seoul" }, "" },
                { { .wall = "2025-03-01T09:15:30Z", .app = "com.b" },
                    "heartbeat; push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [Asia/Seoul]" } } },
    });
}

TEST(FocusSegmentReducer, TheSegmentKeepsTheNameItOpenedWith)
{
    State state = initialState(QStringLiteral("UTC"));
    reduce(state, test::makeTick({ .wall = "2025-03-01T09:15:00Z", .app = "com.a" }));
    SignalTick renamed = test::makeTick({ .wall = "2025-03-01T09:15:30Z", .app = "com.a" });
    renamed.frontmostApp->appName = QStringLiteral("Renamed");
    EXPECT_EQ(test::effectsText(reduce(state, renamed)), "heartbeat");
    EXPECT_EQ(test::effectsText(reduce(state, test::makeTick({ .event = Shutdown, .wall = "2025-03-01T09:16:00Z" }))),
        "push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:16:00Z [UTC]");
}

TEST(FocusSegmentReducer, AnAwayUserEndsTheSegmentAtTheLastInput)
{
    // The user's last input is at 09:15:20; polls go on every 30 s with com.a in front.
    const auto present = pollsSince("com.a", "2025-03-01T09:15:20Z", "2025-03-01T09:15:00Z", "2025-03-01T09:35:00Z");
    runCases({
        { "twenty minutes exactly is away; nothing opens while away",
            concat({ present,
                { { { .wall = "2025-03-01T09:35:20Z", .idle = 1200, .app = "com.a" },
                      "heartbeat; push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:15:20Z [UTC]" },
                    { { .wall = "2025-03-01T09:35:50Z", .idle = 1230, .app = "com.b" }, "heartbeat" },
                    { { .wall = "2025-03-01T09:36:20Z", .idle = 2, .app = "com.b" }, "heartbeat" },
                    { { .event = Shutdown, .wall = "2025-03-01T09:36:50Z" },
                        "push com.b 'com.b name' 2025-03-01T09:36:20Z..2025-03-01T09:36:50Z [UTC]" } } }) },
        { "just under twenty minutes is present",
            concat({ present,
                { { { .wall = "2025-03-01T09:35:19Z", .idle = 1199, .app = "com.a" }, "heartbeat" },
                    { { .event = Shutdown, .wall = "2025-03-01T09:35:30Z" },
                        "push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:35:30Z [UTC]" } } }) },
        { "away with no application in front also ends at the last input, silently",
            concat({ present,
                { { { .wall = "2025-03-01T09:35:30Z", .idle = 1210 },
                    "push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:15:20Z [UTC]" } } }) },
        { "an end computed before the start makes a zero-length segment, which is dropped",
            { { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .idle = 1300, .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T09:16:00Z", .idle = std::numeric_limits<double>::max(), .app = "com.a" },
                    "heartbeat" },
                { { .event = Shutdown, .wall = "2025-03-01T09:16:30Z" }, "" } } },
    });
}

TEST(FocusSegmentReducer, GapsSleepAndWake)
{
    runCases({
        { "a poll gap over 75 s (sleep without an event) ends the segment at the tick before it",
            { { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T09:16:46Z", .app = "com.a" },
                    "push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [UTC]; heartbeat" },
                { { .event = Shutdown, .wall = "2025-03-01T09:17:16Z" },
                    "push com.a 'com.a name' 2025-03-01T09:16:46Z..2025-03-01T09:17:16Z [UTC]" } } },
        { "the gap is measured on the monotonic clock, and 75 s is not over",
            { { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T09:17:00Z", .app = "com.a", .mono = clockAt("2025-03-01T09:16:15Z") },
                    "heartbeat" },
                { { .event = Shutdown, .wall = "2025-03-01T09:17:30Z", .mono = clockAt("2025-03-01T09:16:45Z") },
                    "push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:17:30Z [UTC]" } } },
        { "a gap ending in a switch closes the old segment once, at the tick before the gap",
            { { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T10:00:00Z", .app = "com.b" },
                    "push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [UTC]; heartbeat" } } },
        { "a sleep closes at now; the first tick after the wake opens a new segment",
            { { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .event = WillSleep, .wall = "2025-03-01T09:20:00Z", .app = "com.a" },
                    "push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:20:00Z [UTC]" },
                { { .event = DidWake, .wall = "2025-03-01T10:20:00Z", .app = "com.a" }, "" },
                { { .wall = "2025-03-01T10:20:30Z", .app = "com.a" }, "heartbeat" },
                { { .event = Shutdown, .wall = "2025-03-01T10:21:00Z" },
                    "push com.a 'com.a name' 2025-03-01T10:20:30Z..2025-03-01T10:21:00Z [UTC]" } } },
        { "display sleep closes like system sleep and clears the gap baseline",
            { { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .event = ScreensDidSleep, .wall = "2025-03-01T09:20:00Z" },
                    "push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:20:00Z [UTC]" },
                { { .wall = "2025-03-01T11:00:00Z", .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T11:00:30Z", .app = "com.a" }, "heartbeat" },
                { { .event = ScreensDidWake, .wall = "2025-03-01T11:30:00Z" }, "" },
                { { .wall = "2025-03-01T11:30:30Z", .app = "com.a" }, "heartbeat" },
                { { .event = Shutdown, .wall = "2025-03-01T11:31:00Z" },
                    "push com.a 'com.a name' 2025-03-01T11:00:00Z..2025-03-01T11:31:00Z [UTC]" } } },
    });
}

TEST(FocusSegmentReducer, LoginSessionColdStartAndClockChanges)
{
    runCases({
        { "switching out closes at now; ticks are ignored, heartbeats too, until switched back",
            { { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .event = LoginSessionResigned, .wall = "2025-03-01T09:16:00Z" },
                    "push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:16:00Z [UTC]" },
                { { .wall = "2025-03-01T09:16:30Z", .app = "com.a" }, "" },
                { { .event = LoginSessionActivated, .wall = "2025-03-01T09:30:00Z" }, "" },
                { { .wall = "2025-03-01T09:30:30Z", .app = "com.a" }, "heartbeat" },
                { { .event = Shutdown, .wall = "2025-03-01T09:31:00Z" },
                    "push com.a 'com.a name' 2025-03-01T09:30:30Z..2025-03-01T09:31:00Z [UTC]" } } },
        { "a cold start switches back in",
            { { { .event = LoginSessionResigned, .wall = "2025-03-01T09:15:00Z" }, "" },
                { { .event = ColdStart, .wall = "2025-03-01T09:16:00Z" }, "" },
                { { .wall = "2025-03-01T09:16:30Z", .app = "com.a" }, "heartbeat" } } },
        { "a cold start drops the open segment without an effect",
            { { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .event = ColdStart, .wall = "2025-03-01T09:16:00Z", .app = "com.a" }, "" },
                { { .wall = "2025-03-01T09:16:30Z", .app = "com.a" }, "heartbeat" },
                { { .event = Shutdown, .wall = "2025-03-01T09:17:00Z" },
                    "push com.a 'com.a name' 2025-03-01T09:16:30Z..2025-03-01T09:17:00Z [UTC]" } } },
        { "quitting closes at now",
            { { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .event = WillTerminate, .wall = "2025-03-01T09:15:30Z" },
                    "push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [UTC]" },
                { { .wall = "2025-03-01T09:17:00Z", .app = "com.a" }, "heartbeat" } } },
        { "a clock change acts only beyond 120 s of drift, closing at the last tick",
            { { { .event = SignificantClockChange, .wall = "2025-03-01T09:00:00Z" }, "" },
                { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .app = "com.a" }, "heartbeat" },
                { { .event = SignificantClockChange,
                      .wall = "2025-03-01T09:17:30Z",
                      .mono = clockAt("2025-03-01T09:15:30Z") },
                    "" },
                { { .event = SignificantClockChange,
                      .wall = "2025-03-01T09:17:31Z",
                      .mono = clockAt("2025-03-01T09:15:30Z") },
                    "push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [UTC]" },
                { { .wall = "2025-03-01T09:18:01Z", .app = "com.a", .mono = clockAt("2025-03-01T09:16:00Z") },
                    "heartbeat" },
                { { .event = Shutdown, .wall = "2025-03-01T09:18:31Z", .mono = clockAt("2025-03-01T09:16:30Z") },
                    "push com.a 'com.a name' 2025-03-01T09:18:01Z..2025-03-01T09:18:31Z [UTC]" } } },
        { "a wall clock set backwards closes at the last tick; the next segment starts at the new time",
            { { { .wall = "2025-03-01T09:15:00Z", .app = "com.a" }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .app = "com.a" }, "heartbeat" },
                { { .event = SignificantClockChange,
                      .wall = "2025-03-01T09:05:00Z",
                      .mono = clockAt("2025-03-01T09:15:40Z") },
                    "push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [UTC]" },
                { { .wall = "2025-03-01T09:05:30Z", .app = "com.a", .mono = clockAt("2025-03-01T09:16:10Z") },
                    "heartbeat" },
                { { .event = Shutdown, .wall = "2025-03-01T09:06:00Z", .mono = clockAt("2025-03-01T09:16:40Z") },
                    "push com.a 'com.a name' 2025-03-01T09:05:30Z..2025-03-01T09:06:00Z [UTC]" } } },
    });
}

TEST(FocusSegmentReducer, StateAcrossEvents)
{
    State state = initialState(QStringLiteral("UTC"));
    reduce(state, test::makeTick({ .wall = "2025-03-01T09:15:00Z", .app = "com.a" }));
    reduce(state, test::makeTick({ .event = LoginSessionResigned, .wall = "2025-03-01T09:16:00Z" }));
    const State switchedOut = state;
    EXPECT_FALSE(switchedOut.lastTickWall);
    EXPECT_FALSE(switchedOut.lastTickMonotonic);
    EXPECT_FALSE(switchedOut.activeSegment);
    reduce(state, test::makeTick({ .wall = "2025-03-01T09:16:30Z", .app = "com.b" }));
    EXPECT_EQ(state, switchedOut) << "a tick while switched out changed the state";

    // Sleep forgets the baseline, so the first tick after it never counts a gap.
    reduce(state, test::makeTick({ .event = ColdStart, .wall = "2025-03-01T09:50:00Z", .mono = 5 }));
    reduce(state, test::makeTick({ .event = WillSleep, .wall = "2025-03-01T09:51:00Z", .mono = 65 }));
    EXPECT_FALSE(state.lastTickWall);
    EXPECT_FALSE(state.lastTickMonotonic);

    // A wake and a cold start take their tick as the baseline.
    reduce(state, test::makeTick({ .event = ColdStart, .wall = "2025-03-01T10:00:00Z", .mono = 7 }));
    EXPECT_TRUE(state.isLoginSessionActive);
    EXPECT_EQ(state.lastTickWall, at("2025-03-01T10:00:00Z"));
    EXPECT_EQ(state.lastTickMonotonic, 7);
    reduce(state, test::makeTick({ .event = DidWake, .wall = "2025-03-01T11:00:00Z", .mono = 9 }));
    EXPECT_EQ(state.lastTickWall, at("2025-03-01T11:00:00Z"));
    EXPECT_EQ(state.lastTickMonotonic, 9);

    // A drift of exactly 120 s leaves even the baseline alone.
    const State before = state;
    reduce(state, test::makeTick({ .event = SignificantClockChange, .wall = "2025-03-01T11:02:00Z", .mono = 9 }));
    EXPECT_EQ(state, before);
}

} // namespace
} // namespace lumack::signals
