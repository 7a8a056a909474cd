#include "platform/IdleResetCounter.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumack::platform {
namespace {

struct Reading
{
    double idleSeconds;
    double atSeconds;
};

TEST(IdleResetCounter, CountsTheReadingsAfterWhichInputCameIn)
{
    struct Case
    {
        const char *label;
        std::vector<Reading> readings;
        std::uint64_t count;
    };
    const Case cases[] = {
        { "a first reading is only the base", { { 0.0, 100 } }, 0 },
        { "idle time growing with the clock", { { 5, 100 }, { 35, 130 }, { 65, 160 } }, 0 },
        { "idle time falling", { { 40, 100 }, { 2, 130 } }, 1 },
        { "input soon after a reading of recent input", { { 0.5, 100 }, { 29, 130 } }, 1 },
        { "several inputs between two readings", { { 40, 100 }, { 12, 130 } }, 1 },
        { "input before each of three readings", { { 40, 100 }, { 3, 130 }, { 3, 160 }, { 3, 190 } }, 3 },
        { "jitter of the readings", { { 10, 100 }, { 19.9, 110 }, { 30.1, 120 }, { 39.95, 130 }, { 50.05, 140 } }, 0 },
        { "small forward drifts do not add up",
            { { 10, 100 }, { 19.8, 110 }, { 29.6, 120 }, { 39.4, 130 }, { 49.2, 140 } }, 0 },
        { "idle time growing faster than the clock", { { 10, 100 }, { 600, 130 } }, 0 },
    };
    for (const Case &row : cases) {
        IdleResetCounter counter;
        for (const Reading &reading : row.readings)
            counter.observe(reading.idleSeconds, reading.atSeconds);
        EXPECT_EQ(counter.count(), row.count) << row.label;
    }
}

TEST(IdleResetCounter, ARestartedSourceSetsANewBaseAndKeepsTheCount)
{
    IdleResetCounter counter;
    counter.observe(40, 100);
    counter.observe(1, 130);
    ASSERT_EQ(counter.count(), 1u);
    counter.restart();
    counter.observe(0, 131); // a new server whose idle time starts at 0
    EXPECT_EQ(counter.count(), 1u);
    counter.observe(2, 160);
    EXPECT_EQ(counter.count(), 2u);
}

} // namespace
} // namespace lumack::platform
