#include "ui/ElapsedTime.h"

#include <gtest/gtest.h>

namespace lumack::ui {
namespace {

TEST(ElapsedTimeTest, HoursAndMinutesWithZeroUnitsDropped)
{
    const struct
    {
        double seconds;
        const char *korean;
        const char *english;
    } cases[] = {
        { 0, "0분", "0 min" },
        { 59.4, "0분", "0 min" },
        { -120, "0분", "0 min" },
        { 60, "1분", "1 min" },
        { 119.6, "2분", "2 min" }, // rounded to whole seconds first
        { 59 * 60 + 59, "59분", "59 min" },
        { 3599.6, "1시간", "1h" },
        { 3600, "1시간", "1h" },
        { 125 * 60, "2시간 5분", "2h 5m" },
        { 120 * 60, "2시간", "2h" },
        { 24 * 3600 + 60, "24시간 1분", "24h 1m" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(elapsedTimeText(c.seconds, u"ko").toStdString(), c.korean) << c.seconds << " s";
        EXPECT_EQ(elapsedTimeText(c.seconds, u"en").toStdString(), c.english) << c.seconds << " s";
        EXPECT_EQ(elapsedTimeText(c.seconds, u"").toStdString(), c.english) << c.seconds << " s, no language";
    }
}

TEST(ElapsedTimeTest, StatusTextCountsWholeMinutesOfTheOpenSession)
{
    const signals::Instant now = signals::instantFromMSecsSinceEpoch(1'740'820'500'000);
    const auto before = [&](double seconds) { return signals::addSeconds(now, -seconds); };
    const struct
    {
        const char *label;
        bool recording;
        std::optional<signals::Instant> startedAt;
        const char *text;
    } cases[] = {
        { "not recording", false, std::nullopt, "모니터링 꺼짐" },
        { "not recording, session left over", false, before(600), "모니터링 꺼짐" },
        { "recording, idle", true, std::nullopt, "모니터링 중" },
        { "20 seconds", true, before(20), "1분째 맥북 사용 중" },
        { "just started", true, now, "1분째 맥북 사용 중" },
        { "119.9 seconds truncate", true, before(119.9), "1분째 맥북 사용 중" },
        { "125 minutes", true, before(125 * 60), "2시간 5분째 맥북 사용 중" },
        { "120 minutes", true, before(120 * 60), "2시간째 맥북 사용 중" },
        { "start in the future", true, before(-3600), "1분째 맥북 사용 중" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(recordingStatusText(c.recording, c.startedAt, now).toStdString(), c.text) << c.label;
}

} // namespace
} // namespace lumack::ui
