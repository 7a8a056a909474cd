#include "platform/linux/system/SignalClockLinux.h"

#include <QDateTime>
#include <QThread>

#include <gtest/gtest.h>

namespace lumack::platform {
namespace {

// Between two readings on one boot without sleep or clock change, all three clocks advance alike;
// the sleep-inclusive one is never behind the one that stops in sleep.
TEST(SignalClockLinux, TheThreeClocksAdvanceTogetherInSeconds)
{
    SignalClockLinux clock;
    const signals::Instant wall0 = clock.wallNow();
    const double monotonic0 = clock.monotonicNow();
    const double awake0 = clock.awakeNow();
    QThread::msleep(200);
    const signals::Instant wall1 = clock.wallNow();
    const double monotonic1 = clock.monotonicNow();
    const double awake1 = clock.awakeNow();

    const double wallElapsed = signals::secondsBetween(wall1, wall0);
    EXPECT_GE(monotonic1 - monotonic0, 0.2);
    EXPECT_NEAR(monotonic1 - monotonic0, wallElapsed, 0.05);
    EXPECT_NEAR(awake1 - awake0, wallElapsed, 0.05);
    const double awakeFirst = clock.awakeNow();
    EXPECT_GE(clock.monotonicNow(), awakeFirst);
    EXPECT_NEAR(signals::secondsBetween(wall1, signals::instantFromDateTime(QDateTime::currentDateTimeUtc())), 0, 1);
}

} // namespace
} // namespace lumack::platform
