#include "ui/ElapsedTime.h"
#include "ui/Translations.h"

#include <QByteArrayView>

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

// The status line follows the installed table: its fixed parts and the form of the duration.
TEST(ElapsedTimeTest, StatusTextCountsWholeMinutesOfTheOpenSessionInTheInterfaceLanguage)
{
    const signals::Instant now = signals::instantFromMSecsSinceEpoch(1'740'820'500'000);
    const auto before = [&](double seconds) { return signals::addSeconds(now, -seconds); };
    const struct
    {
        const char *label;
        bool recording;
        std::optional<signals::Instant> startedAt;
        const char *korean;
        const char *english;
    } cases[] = {
        { "not recording", false, std::nullopt, "모니터링 꺼짐", "Monitoring off" },
        { "not recording, session left over", false, before(600), "모니터링 꺼짐", "Monitoring off" },
        { "recording, idle", true, std::nullopt, "모니터링 중", "Monitoring" },
        { "20 seconds", true, before(20), "1분째 PC 사용 중", "Using this PC for 1 min" },
        { "just started", true, now, "1분째 PC 사용 중", "Using this PC for 1 min" },
        { "119.9 seconds truncate", true, before(119.9), "1분째 PC 사용 중", "Using this PC for 1 min" },
        { "125 minutes", true, before(125 * 60), "2시간 5분째 PC 사용 중", "Using this PC for 2h 5m" },
        { "120 minutes", true, before(120 * 60), "2시간째 PC 사용 중", "Using this PC for 2h" },
        { "start in the future", true, before(-3600), "1분째 PC 사용 중", "Using this PC for 1 min" },
    };
    for (const char *language : { "ko", "en" }) {
        ASSERT_TRUE(installTranslations(QString::fromLatin1(language)));
        for (const auto &c : cases) {
            const char *expected = QByteArrayView(language) == "ko" ? c.korean : c.english;
            EXPECT_EQ(recordingStatusText(c.recording, c.startedAt, now).toStdString(), expected)
                << c.label << ", " << language;
        }
    }
    installTranslations(u"");
    EXPECT_EQ(recordingStatusText(true, before(125 * 60), now).toStdString(), "2시간 5분째 맥북 사용 중")
        << "without a table the Korean key is shown";
}

} // namespace
} // namespace lumack::ui
