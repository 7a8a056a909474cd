#include "signals/PresenceReducer.h"

#include "support/EffectText.h"
#include "support/ReducerTable.h"

#include <gtest/gtest.h>

namespace lumack::signals {
namespace {

using namespace PresenceReducer;
using enum SignalSystemEvent::Kind;
using test::clockAt;
using test::Step;

using test::Case;

void runCases(const std::vector<Case> &cases)
{
    test::runCases(
        cases, &initialState, [](State &s, const SignalTick &tick, ClientIdGenerator &) { return reduce(s, tick); });
}

TEST(PresenceReducer, ASegmentLastsWhileEveryTickSeesNewInput)
{
    runCases({
        { "counts 12, 15, 15 after a start at 10: one 30-second segment",
            { { { .event = ColdStart, .wall = "2025-03-01T09:14:30Z", .count = 10 }, "" },
                { { .wall = "2025-03-01T09:15:00Z", .count = 12 }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .count = 15 }, "heartbeat" },
                { { .wall = "2025-03-01T09:16:00Z", .count = 15 },
                    "push 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [UTC]" },
                { { .wall = "2025-03-01T09:16:30Z", .count = 15 }, "" } } },
        { "a single tick with input makes a zero-length segment, which is dropped",
            { { { .wall = "2025-03-01T09:15:00Z", .count = 1 }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .count = 1 }, "" } } },
        { "5 s is long enough, less is not",
            { { { .wall = "2025-03-01T09:15:00Z", .count = 1 }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:05Z", .count = 2 }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:06Z", .count = 2 },
                    "push 2025-03-01T09:15:00Z..2025-03-01T09:15:05Z [UTC]" },
                { { .wall = "2025-03-01T09:16:00Z", .count = 3 }, "heartbeat" },
                { { .wall = "2025-03-01T09:16:04.900Z", .count = 4 }, "heartbeat" },
                { { .wall = "2025-03-01T09:16:30Z", .count = 4 }, "" } } },
        { "seconds since the last input play no part",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 5000, .count = 1 }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .idle = 0, .count = 2 }, "heartbeat" },
                { { .wall = "2025-03-01T09:16:00Z", .idle = 0, .count = 2 },
                    "push 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [UTC]" } } },
        { "a counter reset closes the segment and becomes the new baseline",
            { { { .wall = "2025-03-01T09:15:00Z", .count = 12 }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .count = 15 }, "heartbeat" },
                { { .wall = "2025-03-01T09:16:00Z", .count = 3 },
                    "push 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [UTC]" },
                { { .wall = "2025-03-01T09:16:30Z", .count = 4 }, "heartbeat" } } },
        { "counts compare unsigned across the whole 64-bit range",
            { { { .wall = "2025-03-01T09:15:00Z", .count = 5 }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .count = 9223372036854775809ULL }, "heartbeat" },
                { { .wall = "2025-03-01T09:16:00Z", .count = 18446744073709551615ULL }, "heartbeat" },
                { { .wall = "2025-03-01T09:16:30Z", .count = 0 },
                    "push 2025-03-01T09:15:00Z..2025-03-01T09:16:00Z [UTC]" } } },
        { "a time-zone change is carried by the segment that closes later",
            { { { .wall = "2025-03-01T09:15:00Z", .count = 1 }, "heartbeat" },
                { { .event = TimeZoneChanged, .wall = "2025-03-01T09:15:10Z", .count = 1, .zone = "Europe/Berlin" },
                    "" },
                { { .wall = "2025-03-01T09:15:30Z", .count = 2 }, "heartbeat" },
                { { .wall = "2025-03-01T09:16:00Z", .count = 2 },
                    "push 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [Europe/Berlin]" } } },
    });
}

TEST(PresenceReducer, ASegmentNeverSpansASetOfTheWallClock)
{
    // Active ticks 30 s apart on the monotonic clock; the wall clock is set between the second and third.
    const auto setBetween = [](const char *label, const char *setTo, std::string effects) {
        return Case { label,
            { { { .wall = "2025-03-01T09:15:00Z", .count = 1 }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .count = 2 }, "heartbeat" },
                { { .wall = setTo, .count = 3, .mono = clockAt("2025-03-01T09:16:00Z") }, std::move(effects) } } };
    };
    const std::string endedBeforeTheSet = "heartbeat; push 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [UTC]";
    runCases({
        setBetween("set forward by two years", "2027-03-01T09:16:00Z", endedBeforeTheSet),
        setBetween("set to the year 9999", "9999-12-31T23:59:00Z", endedBeforeTheSet),
        setBetween("set back by a day", "2025-02-28T09:16:00Z", endedBeforeTheSet),
        setBetween("a drift within two minutes is no set", "2025-03-01T09:17:50Z", "heartbeat"),
        { "the segment opened by the input after the set starts there",
            { { { .wall = "2025-03-01T09:15:00Z", .count = 1 }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .count = 2 }, "heartbeat" },
                { { .wall = "2027-03-01T09:16:00Z", .count = 3, .mono = clockAt("2025-03-01T09:16:00Z") },
                    "heartbeat; push 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [UTC]" },
                { { .wall = "2027-03-01T09:16:30Z", .count = 4, .mono = clockAt("2025-03-01T09:16:30Z") },
                    "heartbeat" },
                { { .wall = "2027-03-01T09:17:00Z", .count = 4, .mono = clockAt("2025-03-01T09:17:00Z") },
                    "push 2027-03-01T09:16:00Z..2027-03-01T09:16:30Z [UTC]" } } },
    });
}

TEST(PresenceReducer, SystemEvents)
{
    // An open segment from 09:15:00 to 09:15:30, then the event at 09:15:40.
    const auto closedBy = [](SignalSystemEvent::Kind event, std::string effects) {
        return Case { eventKindName(event).toStdString(),
            { { { .wall = "2025-03-01T09:15:00Z", .count = 1 }, "heartbeat" },
                { { .wall = "2025-03-01T09:15:30Z", .count = 2 }, "heartbeat" },
                { { .event = event, .wall = "2025-03-01T09:15:40Z", .count = 9 }, std::move(effects) } } };
    };
    const std::string pushed = "push 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [UTC]";
    runCases({
        closedBy(WillSleep, pushed),
        closedBy(ScreensDidSleep, pushed),
        closedBy(WillTerminate, pushed),
        closedBy(Shutdown, pushed),
        closedBy(LoginSessionResigned, pushed),
        closedBy(ColdStart, ""),
        { "a wake and a clock change leave the open segment alone",
            { { { .wall = "2025-03-01T09:15:00Z", .count = 1 }, "heartbeat" },
                { { .event = DidWake, .wall = "2025-03-01T09:15:10Z", .count = 1 }, "" },
                { { .event = ScreensDidWake, .wall = "2025-03-01T09:15:15Z", .count = 1 }, "" },
                { { .event = SignificantClockChange, .wall = "2025-03-01T12:00:00Z", .count = 1 }, "" },
                { { .wall = "2025-03-01T09:15:30Z", .count = 2 }, "heartbeat" },
                { { .wall = "2025-03-01T09:16:00Z", .count = 2 },
                    "push 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [UTC]" } } },
        { "switched out, ticks do nothing; typing the password is not presence",
            { { { .event = LoginSessionResigned, .wall = "2025-03-01T09:15:00Z", .count = 10 }, "" },
                { { .wall = "2025-03-01T09:15:30Z", .count = 40 }, "" },
                { { .event = LoginSessionActivated, .wall = "2025-03-01T09:16:00Z", .count = 55 }, "" },
                { { .wall = "2025-03-01T09:16:30Z", .count = 55 }, "" },
                { { .wall = "2025-03-01T09:17:00Z", .count = 56 }, "heartbeat" } } },
        { "a cold start switches back in and takes its count as the baseline",
            { { { .event = LoginSessionResigned, .wall = "2025-03-01T09:15:00Z", .count = 10 }, "" },
                { { .event = ColdStart, .wall = "2025-03-01T09:16:00Z", .count = 55 }, "" },
                { { .wall = "2025-03-01T09:16:30Z", .count = 55 }, "" },
                { { .wall = "2025-03-01T09:17:00Z", .count = 56 }, "heartbeat" } } },
    });
}

TEST(PresenceReducer, TicksWhileSwitchedOutLeaveTheCountAlone)
{
    State state = initialState(QStringLiteral("UTC"));
    reduce(state, test::makeTick({ .wall = "2025-03-01T09:15:00Z", .count = 10 }));
    reduce(state, test::makeTick({ .event = LoginSessionResigned, .wall = "2025-03-01T09:15:10Z", .count = 11 }));
    const State before = state;
    EXPECT_TRUE(reduce(state, test::makeTick({ .wall = "2025-03-01T09:15:30Z", .count = 99 })).empty());
    EXPECT_EQ(state, before);
    EXPECT_EQ(state.lastInputCount, 10u);
}

} // namespace
} // namespace lumack::signals
