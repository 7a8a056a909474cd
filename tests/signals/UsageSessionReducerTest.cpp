#include "signals/UsageSessionReducer.h"

#include "support/EffectText.h"
#include "support/ReducerTable.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>
#include <deque>
#include <limits>

namespace lumack::signals {
namespace {

using namespace UsageSessionReducer;
using enum SignalSystemEvent::Kind;
using test::at;
using test::clockAt;
using test::Step;

constexpr double kNoInputEver = std::numeric_limits<double>::max();

using test::Case;

void runCases(const std::vector<Case> &cases)
{
    test::runCases(cases, &initialState,
        [](State &s, const SignalTick &tick, ClientIdGenerator &ids) { return reduce(s, tick, ids); });
}

TEST(UsageSessionReducer, OpensOnlyOnNewInputLessThanTwentyMinutesOld)
{
    runCases({
        { "first input opens a session backdated to it",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 3, .count = 5 },
                "beginNap; upsert #1 2025-03-01T09:14:57Z..2025-03-01T09:15:00Z open [UTC]; journal" } } },
        { "idle just under 20 minutes still opens, at the input",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 1199.5, .count = 5 },
                "beginNap; upsert #1 2025-03-01T08:55:00.500Z..2025-03-01T09:15:00Z open [UTC]; journal" } } },
        { "idle of exactly 20 minutes is away",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 1200, .count = 5 }, "" },
                { { .wall = "2025-03-01T09:15:30Z", .idle = 1, .count = 6 },
                    "beginNap; upsert #1 2025-03-01T09:15:29Z..2025-03-01T09:15:30Z open [UTC]; journal" } } },
        { "no input ever known counts as away",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = kNoInputEver, .count = 5 }, "" } } },
        { "an unchanged count opens nothing, even with idle 0",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 0 }, "" },
                { { .wall = "2025-03-01T09:15:30Z", .idle = 0, .count = 0 }, "" } } },
        { "a count that fell is no input and becomes the baseline",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 1300, .count = 10 }, "" },
                { { .wall = "2025-03-01T09:15:30Z", .idle = 0, .count = 4 }, "" },
                { { .wall = "2025-03-01T09:16:00Z", .idle = 2, .count = 5 },
                    "beginNap; upsert #1 2025-03-01T09:15:58Z..2025-03-01T09:16:00Z open [UTC]; journal" } } },
        { "counts compare unsigned across the whole 64-bit range",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 1300, .count = 9223372036854775809ULL }, "" },
                { { .wall = "2025-03-01T09:15:30Z", .idle = 0, .count = 5 }, "" },
                { { .wall = "2025-03-01T09:16:00Z", .idle = 0, .count = 18446744073709551615ULL },
                    "beginNap; upsert #1 2025-03-01T09:16:00Z..2025-03-01T09:16:00Z open [UTC]; journal" } } },
        { "after a close only new input opens the next session",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:40:00Z", .idle = 1200, .count = 1 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:20:00Z final [UTC]; endNap; journal" },
                { { .wall = "2025-03-01T09:40:30Z", .idle = 5, .count = 1 }, "" },
                { { .wall = "2025-03-01T09:41:00Z", .idle = 1, .count = 2 },
                    "beginNap; upsert #2 2025-03-01T09:40:59Z..2025-03-01T09:41:00Z open [UTC]; journal" } } },
    });
}

TEST(UsageSessionReducer, ReportsAnOpenSessionAtMostEvery55Seconds)
{
    runCases({
        { "30-second polls report every second poll",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:15:30Z", .idle = 10, .count = 2 }, "" },
                { { .wall = "2025-03-01T09:16:00Z", .idle = 5, .count = 3 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:16:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:16:30Z", .idle = 5, .count = 4 }, "" },
                { { .wall = "2025-03-01T09:17:00Z", .idle = 5, .count = 5 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:17:00Z open [UTC]; journal" } } },
        { "55 seconds after the last report is due, 54 is not",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:15:54Z", .idle = 0, .count = 2 }, "" },
                { { .wall = "2025-03-01T09:15:55Z", .idle = 0, .count = 3 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:55Z open [UTC]; journal" } } },
        { "recent input without a new count still reports",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:16:00Z", .idle = 60, .count = 1 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:16:00Z open [UTC]; journal" } } },
        { "an input counter reset keeps the open session running",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 5000 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:15:30Z", .idle = 2, .count = 3 }, "" },
                { { .wall = "2025-03-01T09:16:00Z", .idle = 2, .count = 7 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:16:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:36:00Z", .idle = 1200, .count = 7 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:16:00Z final [UTC]; endNap; journal" } } },
    });
}

TEST(UsageSessionReducer, ClosesAtTheLastInputUnlessADisplayAssertionKeepsItOpen)
{
    runCases({
        { "twenty minutes idle closes at the last input",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 3, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:14:57Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:35:30Z", .idle = 1200, .count = 1 },
                    "upsert #1 2025-03-01T09:14:57Z..2025-03-01T09:15:30Z final [UTC]; endNap; journal" } } },
        { "idle with no input ever known closes with zero length",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:15:30Z", .idle = kNoInputEver, .count = 1 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z final [UTC]; endNap; journal" } } },
        { "video holds the session; it ends at the last input once the assertion is gone",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:16:00Z", .idle = 0, .count = 2 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:16:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:36:00Z", .idle = 1200, .count = 2, .video = true }, "journal" },
                { { .wall = "2025-03-01T09:36:30Z", .idle = 1230, .count = 2, .video = true }, "" },
                { { .wall = "2025-03-01T09:37:00Z", .idle = 1260, .count = 2, .video = true }, "" },
                { { .wall = "2025-03-01T09:37:30Z", .idle = 1290, .count = 2 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:16:00Z final video [UTC]; endNap; journal" } } },
        { "a user returning during video continues the flagged session",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:36:00Z", .idle = 1260, .count = 1, .video = true }, "journal" },
                { { .wall = "2025-03-01T09:36:30Z", .idle = 2, .count = 3 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:36:30Z open video [UTC]; journal" },
                { { .event = WillTerminate, .wall = "2025-03-01T09:37:00Z", .count = 3 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:37:00Z final video [UTC]; endNap; journal; "
                    "journal" } } },
    });
}

// The local day that a DST change shortens or lengthens, given by its first instant and the next
// midnight, both in UTC. A session open across either end is cut exactly there.
struct LocalDay
{
    const char *name;
    const char *zone;
    const char *dayStart;
    const char *nextMidnight;
};

std::vector<Step> stepsAcross(const LocalDay &day)
{
    static std::deque<std::string> walls; // TickSpec holds C strings; they live as long as the test binary
    const auto keep = [](Instant instant) { return walls.emplace_back(test::instantText(instant)).c_str(); };
    using std::chrono::seconds;
    const Instant start = at(day.dayStart);
    const Instant next = at(day.nextMidnight);
    const char *beforeStart = keep(start - seconds(60));
    const char *afterStart = keep(start + seconds(10));
    const char *beforeNext = keep(next - seconds(1800));
    const char *afterNext = keep(next + seconds(10));
    const std::string zone = std::string(" [") + day.zone + "]";
    const std::string s = test::instantText(start);
    const std::string n = test::instantText(next);
    return {
        { { .wall = beforeStart, .idle = 0, .count = 1 },
            "beginNap; upsert #1 " + std::string(beforeStart) + ".." + beforeStart + " open" + zone + "; journal" },
        { { .wall = afterStart, .idle = 0, .count = 2 },
            "upsert #1 " + std::string(beforeStart) + ".." + s + " final" + zone + "; journal; upsert #2 " + s + ".."
                + afterStart + " open" + zone + "; journal" },
        { { .wall = beforeNext, .idle = 0, .count = 3 },
            "upsert #2 " + s + ".." + beforeNext + " open" + zone + "; journal" },
        { { .wall = afterNext, .idle = 0, .count = 4 },
            "upsert #2 " + s + ".." + n + " final" + zone + "; journal; upsert #3 " + n + ".." + afterNext + " open"
                + zone + "; journal" },
    };
}

TEST(UsageSessionReducer, CutsAtTheTrueLocalMidnightOnEveryKindOfDay)
{
    const LocalDay days[] = {
        { "UTC, 24 hours", "UTC", "2025-03-01T00:00:00Z", "2025-03-02T00:00:00Z" },
        { "Seoul, 24 hours", "Asia/Seoul", "2025-03-08T15:00:00Z", "2025-03-09T15:00:00Z" },
        { "New York spring forward, 23 hours", "America/New_York", "2025-03-09T05:00:00Z", "2025-03-10T04:00:00Z" },
        { "New York fall back, 25 hours", "America/New_York", "2025-11-02T04:00:00Z", "2025-11-03T05:00:00Z" },
        { "Berlin spring forward, 23 hours", "Europe/Berlin", "2025-03-29T23:00:00Z", "2025-03-30T22:00:00Z" },
        { "Berlin fall back, 25 hours", "Europe/Berlin", "2025-10-25T22:00:00Z", "2025-10-26T23:00:00Z" },
        // Clocks jump from 00:00 to 01:00: the day begins at 01:00, the next one at 00:00 again.
        { "Havana, a day without midnight", "America/Havana", "2025-03-09T05:00:00Z", "2025-03-10T04:00:00Z" },
    };
    std::vector<Case> cases;
    for (const LocalDay &day : days)
        cases.push_back({ day.name, stepsAcross(day), QString::fromLatin1(day.zone) });
    runCases(cases);
}

TEST(UsageSessionReducer, MidnightCutsFollowTheRules)
{
    runCases({
        { "a cut at midnight reports the new piece once 55 s have passed",
            { { { .wall = "2025-03-01T23:59:30Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T23:59:30Z..2025-03-01T23:59:30Z open [UTC]; journal" },
                { { .wall = "2025-03-02T00:00:20Z", .idle = 0, .count = 2 },
                    "upsert #1 2025-03-01T23:59:30Z..2025-03-02T00:00:00Z final [UTC]; journal" },
                { { .wall = "2025-03-02T00:00:30Z", .idle = 0, .count = 3 },
                    "upsert #2 2025-03-02T00:00:00Z..2025-03-02T00:00:30Z open [UTC]; journal" } } },
        { "a session found idle after midnight ends the new piece at zero length",
            { { { .wall = "2025-03-01T23:45:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T23:45:00Z..2025-03-01T23:45:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T23:50:00Z", .idle = 0, .count = 2 },
                    "upsert #1 2025-03-01T23:45:00Z..2025-03-01T23:50:00Z open [UTC]; journal" },
                { { .wall = "2025-03-02T00:10:00Z", .idle = 1200, .count = 2 },
                    "upsert #1 2025-03-01T23:45:00Z..2025-03-02T00:00:00Z final [UTC]; journal; "
                    "upsert #2 2025-03-02T00:00:00Z..2025-03-02T00:00:00Z final [UTC]; endNap; journal" } } },
        { "several midnights at once: one piece per day, one journal write for the cuts",
            { { { .wall = "2025-03-01T20:00:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T20:00:00Z..2025-03-01T20:00:00Z open [UTC]; journal" },
                { { .wall = "2025-03-03T00:30:00Z", .idle = 2, .count = 2 },
                    "upsert #1 2025-03-01T20:00:00Z..2025-03-02T00:00:00Z final [UTC]; "
                    "upsert #2 2025-03-02T00:00:00Z..2025-03-03T00:00:00Z final [UTC]; journal; "
                    "upsert #3 2025-03-03T00:00:00Z..2025-03-03T00:30:00Z open [UTC]; journal" } } },
        { "a time-zone change is not a cut; later cuts and records use the new zone",
            { { { .wall = "2025-03-01T14:50:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T14:50:00Z..2025-03-01T14:50:00Z open [UTC]; journal" },
                { { .event = TimeZoneChanged, .wall = "2025-03-01T14:55:00Z", .count = 1, .zone = "Asia/Seoul" },
                    "journal" },
                { { .wall = "2025-03-01T15:00:30Z", .idle = 0, .count = 2 },
                    "upsert #1 2025-03-01T14:50:00Z..2025-03-01T15:00:00Z final [Asia/Seoul]; journal; "
                    "upsert #2 2025-03-01T15:00:00Z..2025-03-01T15:00:30Z open [Asia/Seoul]; journal" } } },
    });
}

/// Runs with the process's system zone set to Asia/Tokyo (midnight at 15:00 UTC) and restores it.
class UsageSessionReducerInTokyo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedTz = qgetenv("TZ");
        m_hadTz = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "Asia/Tokyo");
        tzset();
        ASSERT_EQ(QTimeZone::systemTimeZoneId(), QByteArray("Asia/Tokyo"));
    }
    void TearDown() override
    {
        if (m_hadTz)
            qputenv("TZ", m_savedTz);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_savedTz;
    bool m_hadTz = false;
};

TEST_F(UsageSessionReducerInTokyo, AnUnknownZoneIdentifierCutsAtTheSystemZonesMidnight)
{
    // "Nowhere" would pass as a POSIX rule (UTC) if taken at face value; it names no database zone.
    for (const char *zone : { "Not/AZone", "Nowhere", "" }) {
        runCases({ { std::string("zone \"") + zone + "\"",
            { { { .wall = "2025-03-01T14:59:30Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T14:59:30Z..2025-03-01T14:59:30Z open [" + std::string(zone)
                      + "]; journal" },
                { { .wall = "2025-03-01T15:00:10Z", .idle = 0, .count = 2 },
                    "upsert #1 2025-03-01T14:59:30Z..2025-03-01T15:00:00Z final [" + std::string(zone)
                        + "]; journal" } },
            QString::fromLatin1(zone) } });
    }
}

TEST(UsageSessionReducer, SleepAndWake)
{
    runCases({
        { "a sleep event closes at now; waking opens nothing",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .event = WillSleep, .wall = "2025-03-01T09:20:00Z", .count = 1 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:20:00Z final [UTC]; endNap; journal" },
                { { .event = DidWake,
                      .wall = "2025-03-01T10:20:00Z",
                      .count = 1,
                      .awake = clockAt("2025-03-01T09:20:00Z") },
                    "" },
                { { .wall = "2025-03-01T10:20:30Z", .idle = 1, .count = 1 }, "" },
                { { .wall = "2025-03-01T10:21:00Z", .idle = 1, .count = 2 },
                    "beginNap; upsert #2 2025-03-01T10:20:59Z..2025-03-01T10:21:00Z open [UTC]; journal" } } },
        { "display sleep closes like system sleep",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .event = ScreensDidSleep, .wall = "2025-03-01T09:20:00Z", .count = 1 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:20:00Z final [UTC]; endNap; journal" },
                { { .event = ScreensDidWake, .wall = "2025-03-01T09:40:00Z", .count = 1 }, "" } } },
        { "a sleep event that comes after the sleep ends the session at the last tick",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:15:30Z", .idle = 0, .count = 2 }, "" },
                { { .event = WillSleep,
                      .wall = "2025-03-01T10:15:30Z",
                      .count = 2,
                      .awake = clockAt("2025-03-01T09:15:40Z") },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z final [UTC]; endNap; journal" } } },
        { "a sleep with no sleep event is seen by the next tick, which opens nothing",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:15:30Z", .idle = 0, .count = 2 }, "" },
                { { .wall = "2025-03-01T09:18:30Z", .idle = 2, .count = 5, .awake = clockAt("2025-03-01T09:15:40Z") },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z final [UTC]; endNap; journal" },
                { { .wall = "2025-03-01T09:19:00Z", .idle = 1, .count = 6 },
                    "beginNap; upsert #2 2025-03-01T09:18:59Z..2025-03-01T09:19:00Z open [UTC]; journal" } } },
        { "up to 5 s of sleep is tolerated, more is a sleep",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:15:30Z", .idle = 0, .count = 2, .awake = clockAt("2025-03-01T09:15:25Z") },
                    "" },
                { { .wall = "2025-03-01T09:16:00Z",
                      .idle = 0,
                      .count = 3,
                      .awake = clockAt("2025-03-01T09:15:49.500Z") },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z final [UTC]; endNap; journal" } } },
        { "a wake after an unannounced sleep closes at the last tick and rebases the count",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:15:30Z", .idle = 0, .count = 2 }, "" },
                { { .event = DidWake,
                      .wall = "2025-03-01T10:00:00Z",
                      .count = 40,
                      .awake = clockAt("2025-03-01T09:15:35Z") },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z final [UTC]; endNap; journal" },
                { { .wall = "2025-03-01T10:00:30Z", .idle = 1, .count = 40 }, "" },
                { { .wall = "2025-03-01T10:01:00Z", .idle = 1, .count = 41 },
                    "beginNap; upsert #2 2025-03-01T10:00:59Z..2025-03-01T10:01:00Z open [UTC]; journal" } } },
        { "a wake without sleep changes nothing",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .event = DidWake, .wall = "2025-03-01T09:15:20Z", .count = 1 }, "" },
                { { .wall = "2025-03-01T09:16:00Z", .idle = 0, .count = 2 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:16:00Z open [UTC]; journal" } } },
    });
}

TEST(UsageSessionReducer, WallClockChanges)
{
    runCases({
        { "a wall clock set backwards closes at the last tick; new input opens afresh",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:15:30Z", .idle = 0, .count = 2 }, "" },
                { { .wall = "2025-03-01T09:05:00Z", .idle = 0, .count = 3, .mono = clockAt("2025-03-01T09:16:00Z") },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z final [UTC]; endNap; journal" },
                { { .wall = "2025-03-01T09:05:30Z", .idle = 1, .count = 3, .mono = clockAt("2025-03-01T09:16:30Z") },
                    "" },
                { { .wall = "2025-03-01T09:06:00Z", .idle = 1, .count = 4, .mono = clockAt("2025-03-01T09:17:00Z") },
                    "beginNap; upsert #2 2025-03-01T09:05:59Z..2025-03-01T09:06:00Z open [UTC]; journal" } } },
        { "a clock set forward past midnight is not cut there",
            { { { .wall = "2025-03-01T23:50:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T23:50:00Z..2025-03-01T23:50:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T23:50:30Z", .idle = 0, .count = 2 }, "" },
                { { .wall = "2025-03-02T01:00:00Z", .idle = 0, .count = 3, .mono = clockAt("2025-03-01T23:51:00Z") },
                    "upsert #1 2025-03-01T23:50:00Z..2025-03-01T23:50:30Z final [UTC]; endNap; journal" } } },
        { "a drift of exactly 120 s is no jump",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:17:30Z", .idle = 0, .count = 2, .mono = clockAt("2025-03-01T09:15:30Z") },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:17:30Z open [UTC]; journal" } } },
        { "a clock-change event acts only beyond 120 s of drift",
            { { { .event = SignificantClockChange, .wall = "2025-03-01T09:00:00Z" }, "" },
                { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                    "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .wall = "2025-03-01T09:15:30Z", .idle = 0, .count = 2 }, "" },
                { { .event = SignificantClockChange,
                      .wall = "2025-03-01T09:17:30Z",
                      .count = 2,
                      .mono = clockAt("2025-03-01T09:15:30Z") },
                    "" },
                { { .event = SignificantClockChange,
                      .wall = "2025-03-01T09:17:31Z",
                      .count = 2,
                      .mono = clockAt("2025-03-01T09:15:30Z") },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z final [UTC]; endNap; journal" },
                { { .event = SignificantClockChange,
                      .wall = "2025-03-01T09:40:00Z",
                      .count = 2,
                      .mono = clockAt("2025-03-01T09:16:00Z") },
                    "journal" } } },
    });
}

TEST(UsageSessionReducer, LoginSessionQuitAndShutdown)
{
    runCases({
        { "switching out closes at now and ignores ticks; input typed meanwhile is not new",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .event = LoginSessionResigned, .wall = "2025-03-01T09:20:00Z", .count = 1 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:20:00Z final [UTC]; endNap; journal; journal" },
                { { .wall = "2025-03-01T09:20:30Z", .idle = 0, .count = 50 }, "" },
                { { .event = LoginSessionActivated, .wall = "2025-03-01T09:30:00Z", .count = 80 }, "journal" },
                { { .wall = "2025-03-01T09:30:30Z", .idle = 0, .count = 80 }, "" },
                { { .wall = "2025-03-01T09:31:00Z", .idle = 0, .count = 81 },
                    "beginNap; upsert #2 2025-03-01T09:31:00Z..2025-03-01T09:31:00Z open [UTC]; journal" } } },
        { "switching out without a session only writes the journal",
            { { { .event = LoginSessionResigned, .wall = "2025-03-01T09:20:00Z" }, "journal" } } },
        { "quitting closes at now and writes the journal twice",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .event = WillTerminate, .wall = "2025-03-01T09:20:00Z", .count = 1 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:20:00Z final [UTC]; endNap; journal; journal" },
                { { .event = WillTerminate, .wall = "2025-03-01T09:20:01Z", .count = 1 }, "journal" } } },
        { "shutdown is handled like quitting",
            { { { .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 1 },
                  "beginNap; upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:15:00Z open [UTC]; journal" },
                { { .event = Shutdown, .wall = "2025-03-01T09:20:00Z", .count = 1 },
                    "upsert #1 2025-03-01T09:15:00Z..2025-03-01T09:20:00Z final [UTC]; endNap; journal; journal" },
                { { .event = Shutdown, .wall = "2025-03-01T09:20:01Z", .count = 1 }, "journal" } } },
    });
}

TEST(UsageSessionReducer, TicksWhileSwitchedOutChangeNothing)
{
    State state = initialState(QStringLiteral("UTC"));
    SequentialClientIds ids;
    reduce(state, test::makeTick({ .wall = "2025-03-01T09:15:00Z", .idle = 0, .count = 7 }), ids);
    reduce(state, test::makeTick({ .event = LoginSessionResigned, .wall = "2025-03-01T09:16:00Z", .count = 7 }), ids);
    const State before = state;
    const test::TickSpec ticks[] = {
        { .wall = "2025-03-01T09:16:30Z", .idle = 0, .count = 90 },
        { .wall = "2025-03-01T08:00:00Z", .idle = 0, .count = 91 }, // clock set back
        { .wall = "2025-03-01T11:00:00Z", .idle = 0, .count = 92, .awake = 10 }, // slept
    };
    for (const test::TickSpec &given : ticks) {
        EXPECT_TRUE(reduce(state, test::makeTick(given), ids).empty()) << given.wall;
        EXPECT_EQ(state, before) << given.wall;
    }
}

/// A usage state as an earlier run left it in the journal: session #900 open since 09:00, last
/// tick at 09:10 (monotonic 1000 s, awake 900 s).
State journalState()
{
    SequentialClientIds ids;
    QUuid id;
    for (int i = 0; i < 900; ++i)
        id = ids.next();
    State state = initialState(QStringLiteral("UTC"));
    state.openSession = OpenSession { id, at("2025-03-01T09:00:00Z"), false };
    state.lastInputCount = 4242;
    state.lastTickWall = at("2025-03-01T09:10:00Z");
    state.lastTickMonotonic = 1000;
    state.lastTickAwake = 900;
    state.lastHeartbeatWall = at("2025-03-01T09:09:30Z");
    return state;
}

TEST(UsageSessionReducer, ColdStartResumesOnlyARecentSessionOfTheSameBootWithoutSleep)
{
    const char *resumed = "beginNap; upsert #900 2025-03-01T09:00:00Z..2025-03-01T09:20:00Z open [UTC]; journal";
    const char *closedAtLastTick
        = "upsert #900 2025-03-01T09:00:00Z..2025-03-01T09:10:00Z final [UTC]; endNap; journal";
    struct ColdCase
    {
        const char *name;
        State start;
        test::TickSpec coldStart;
        std::string effects;
    };
    auto without = [](auto member) {
        State state = journalState();
        state.*member = std::nullopt;
        return state;
    };
    State startedAfterLastTick = journalState();
    startedAfterLastTick.openSession->startedAt = at("2025-03-01T09:10:30Z");
    State spanningMidnights = journalState();
    spanningMidnights.openSession->startedAt = at("2025-03-01T22:00:00Z");
    spanningMidnights.lastTickWall = at("2025-03-03T01:00:00Z");
    spanningMidnights.lastTickMonotonic = 50000;
    // Journals with instants after now: a damaged file, or the wall clock set back since the write.
    State lastTickAYearAhead = journalState();
    lastTickAYearAhead.lastTickWall = at("2026-03-01T09:10:00Z");
    State inTheYear9999 = journalState();
    inTheYear9999.openSession->startedAt = at("9999-12-30T09:00:00Z");
    inTheYear9999.lastTickWall = at("9999-12-31T23:59:59Z");
    inTheYear9999.lastHeartbeatWall = at("9999-12-31T23:59:00Z");
    State startAheadWithoutLastTick = without(&State::lastTickWall);
    startAheadWithoutLastTick.openSession->startedAt = at("2025-03-02T09:00:00Z");
    State noSession = journalState();
    noSession.openSession.reset();
    noSession.isLoginSessionActive = false;

    const ColdCase cases[] = {
        { "10 minutes later, same boot, no sleep: resumed", journalState(),
            { .event = ColdStart, .wall = "2025-03-01T09:20:00Z", .count = 10, .mono = 1600, .awake = 1500 }, resumed },
        { "1199 s later: resumed", journalState(),
            { .event = ColdStart, .wall = "2025-03-01T09:29:59Z", .count = 10, .mono = 2199, .awake = 2099 },
            "beginNap; upsert #900 2025-03-01T09:00:00Z..2025-03-01T09:29:59Z open [UTC]; journal" },
        { "exactly 20 minutes later: closed at the last tick", journalState(),
            { .event = ColdStart, .wall = "2025-03-01T09:30:00Z", .count = 10, .mono = 2200, .awake = 2100 },
            closedAtLastTick },
        { "wall clock behind the last tick: closed now, never later", journalState(),
            { .event = ColdStart, .wall = "2025-03-01T09:05:00Z", .count = 10, .mono = 1030, .awake = 930 },
            "upsert #900 2025-03-01T09:00:00Z..2025-03-01T09:05:00Z final [UTC]; endNap; journal" },
        { "a last tick a year ahead: closed now, without a cut per day", lastTickAYearAhead,
            { .event = ColdStart, .wall = "2025-03-01T09:20:00Z", .count = 10, .mono = 1600, .awake = 1500 },
            "upsert #900 2025-03-01T09:00:00Z..2025-03-01T09:20:00Z final [UTC]; endNap; journal" },
        { "a session started and last seen in 9999: closed now with zero length", inTheYear9999,
            { .event = ColdStart, .wall = "2025-03-01T09:20:00Z", .count = 10, .mono = 30, .awake = 30 },
            "upsert #900 2025-03-01T09:20:00Z..2025-03-01T09:20:00Z final [UTC]; endNap; journal" },
        { "a start ahead and no last tick: closed now with zero length", startAheadWithoutLastTick,
            { .event = ColdStart, .wall = "2025-03-01T09:20:00Z", .count = 10, .mono = 1600, .awake = 1500 },
            "upsert #900 2025-03-01T09:20:00Z..2025-03-01T09:20:00Z final [UTC]; endNap; journal" },
        { "after a reboot: closed", journalState(),
            { .event = ColdStart, .wall = "2025-03-01T09:12:00Z", .count = 10, .mono = 40, .awake = 40 },
            closedAtLastTick },
        { "5 s asleep in between: resumed", journalState(),
            { .event = ColdStart, .wall = "2025-03-01T09:20:00Z", .count = 10, .mono = 1600, .awake = 1495 }, resumed },
        { "more than 5 s asleep in between: closed", journalState(),
            { .event = ColdStart, .wall = "2025-03-01T09:20:00Z", .count = 10, .mono = 1600, .awake = 1494.5 },
            closedAtLastTick },
        { "no monotonic baseline: the wall gap alone decides", without(&State::lastTickMonotonic),
            { .event = ColdStart, .wall = "2025-03-01T09:20:00Z", .count = 10, .mono = 3, .awake = 3 }, resumed },
        { "no awake baseline: a reboot still closes", without(&State::lastTickAwake),
            { .event = ColdStart, .wall = "2025-03-01T09:20:00Z", .count = 10, .mono = 3, .awake = 3 },
            closedAtLastTick },
        { "no last tick known: closed with zero length", without(&State::lastTickWall),
            { .event = ColdStart, .wall = "2025-03-01T09:20:00Z", .count = 10, .mono = 1600, .awake = 1500 },
            "upsert #900 2025-03-01T09:00:00Z..2025-03-01T09:00:00Z final [UTC]; endNap; journal" },
        { "a last tick before the session start: closed with zero length", startedAfterLastTick,
            { .event = ColdStart, .wall = "2025-03-01T09:40:00Z", .count = 10, .mono = 30, .awake = 30 },
            "upsert #900 2025-03-01T09:10:30Z..2025-03-01T09:10:30Z final [UTC]; endNap; journal" },
        { "closing after a reboot cuts at every midnight before the last tick", spanningMidnights,
            { .event = ColdStart, .wall = "2025-03-03T08:00:00Z", .count = 10, .mono = 30, .awake = 30 },
            "upsert #900 2025-03-01T22:00:00Z..2025-03-02T00:00:00Z final [UTC]; "
            "upsert #1 2025-03-02T00:00:00Z..2025-03-03T00:00:00Z final [UTC]; journal; "
            "upsert #2 2025-03-03T00:00:00Z..2025-03-03T01:00:00Z final [UTC]; endNap; journal" },
        { "no open session: only the journal write", noSession,
            { .event = ColdStart, .wall = "2025-03-01T09:20:00Z", .count = 10, .mono = 1600, .awake = 1500 },
            "journal" },
    };
    for (const ColdCase &c : cases) {
        State state = c.start;
        SequentialClientIds ids;
        const SignalTick tick = test::makeTick(c.coldStart);
        EXPECT_EQ(test::effectsText(reduce(state, tick, ids)), c.effects) << c.name;
        // Whatever happened to the session, the run starts from this tick and this count.
        EXPECT_TRUE(state.isLoginSessionActive) << c.name;
        EXPECT_EQ(state.lastInputCount, 10u) << c.name;
        EXPECT_EQ(state.lastTickWall, tick.wallNow) << c.name;
        EXPECT_EQ(state.lastTickMonotonic, tick.monotonicNow) << c.name;
        EXPECT_EQ(state.lastTickAwake, tick.awakeNow) << c.name;
        EXPECT_EQ(state.openSession.has_value(), c.effects.starts_with("beginNap")) << c.name;
    }
}

TEST(UsageSessionReducer, AResumedSessionRunsOnUnderItsOwnIdentity)
{
    State state = journalState();
    SequentialClientIds ids;
    test::runSteps("resumed", state,
        { { { .event = ColdStart, .wall = "2025-03-01T09:20:00Z", .count = 10, .mono = 1600, .awake = 1500 },
              "beginNap; upsert #900 2025-03-01T09:00:00Z..2025-03-01T09:20:00Z open [UTC]; journal" },
            { { .wall = "2025-03-01T09:20:30Z", .idle = 1, .count = 11, .mono = 1630, .awake = 1530 }, "" },
            { { .wall = "2025-03-01T09:21:00Z", .idle = 1, .count = 12, .mono = 1660, .awake = 1560 },
                "upsert #900 2025-03-01T09:00:00Z..2025-03-01T09:21:00Z open [UTC]; journal" },
            { { .event = Shutdown, .wall = "2025-03-01T09:21:10Z", .count = 12, .mono = 1670, .awake = 1570 },
                "upsert #900 2025-03-01T09:00:00Z..2025-03-01T09:21:10Z final [UTC]; endNap; journal; journal" } },
        [&](State &s, const SignalTick &tick) { return reduce(s, tick, ids); });
}

TEST(UsageSessionReducer, ClosingRoutinesNeverEndBeforeTheStart)
{
    SequentialClientIds ids;
    State state = journalState();
    Effects effects;
    closeSession(state, at("2025-03-01T08:00:00Z"), ids, effects);
    EXPECT_EQ(test::effectsText(effects),
        "upsert #900 2025-03-01T09:00:00Z..2025-03-01T09:00:00Z final [UTC]; endNap; journal");
    EXPECT_FALSE(state.openSession);
    EXPECT_FALSE(state.lastHeartbeatWall);

    // Rebaselining after a jump: the end is the later of the start and the last tick, with no
    // midnight cut and the heartbeat time left alone.
    state = journalState();
    state.lastTickWall = at("2025-03-01T08:59:00Z");
    effects.clear();
    closeAndRebaseline(state, test::makeTick({ .wall = "2025-03-02T05:00:00Z", .count = 77, .mono = 1030 }), effects);
    EXPECT_EQ(test::effectsText(effects),
        "upsert #900 2025-03-01T09:00:00Z..2025-03-01T09:00:00Z final [UTC]; endNap; journal");
    EXPECT_EQ(state.lastHeartbeatWall, at("2025-03-01T09:09:30Z"));
    EXPECT_EQ(state.lastInputCount, 77u);
    EXPECT_EQ(state.lastTickWall, at("2025-03-02T05:00:00Z"));

    // Splitting keeps the heartbeat time, starts each piece without the video flag, and writes
    // the journal only when it cut something.
    state = journalState();
    state.openSession->hadVideoExtension = true;
    effects.clear();
    splitAtMidnight(state, at("2025-03-01T23:59:59Z"), ids, effects);
    EXPECT_EQ(test::effectsText(effects), "");
    splitAtMidnight(state, at("2025-03-02T00:00:00Z"), ids, effects);
    EXPECT_EQ(test::effectsText(effects),
        "upsert #900 2025-03-01T09:00:00Z..2025-03-02T00:00:00Z final video [UTC]; journal");
    ASSERT_TRUE(state.openSession);
    EXPECT_EQ(test::clientIdText(state.openSession->clientId), "#1");
    EXPECT_EQ(state.openSession->startedAt, at("2025-03-02T00:00:00Z"));
    EXPECT_FALSE(state.openSession->hadVideoExtension);
    EXPECT_EQ(state.lastHeartbeatWall, at("2025-03-01T09:09:30Z"));
}

} // namespace
} // namespace lumack::signals
