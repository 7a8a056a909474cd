#include "delivery/SignalDeliveryPayloads.h"
#include "signals/ClientIds.h"
#include "support/TickBuilder.h"

#include <gtest/gtest.h>

namespace lumack::delivery::payload {
namespace {

using test::at;

const QUuid kUser = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
const QUuid kClient = *signals::uuidFromText(u"0C1E0000-0000-4000-8000-000000000001");

ComputerSessionDTO sessionRecord()
{
    ComputerSessionDTO record;
    record.userId = kUser;
    record.deviceId = u"mac-device-1"_qs;
    record.clientId = kClient;
    record.startedAt = at("2025-03-01T09:59:57Z");
    record.endedAt = at("2025-03-01T10:04:57Z");
    record.durationSeconds = 300;
    record.activityClass = u"active_use"_qs;
    record.isActive = true;
    return record;
}

TimelinePusher::Row timelineRow()
{
    return TimelinePusher::Row { kClient, at("2025-03-01T09:59:57Z"), at("2025-03-01T10:04:57Z"), 300.0, u"mac"_qs,
        u"mac_user_active"_qs, u"{\"durationSeconds\":300}"_qs, u"Asia/Seoul"_qs };
}

TEST(SignalDeliveryPayloadsTest, PayloadsHaveTheirDocumentedTextAndDropSubSeconds)
{
    ComputerSessionDTO session = sessionRecord();
    session.startedAt = at("2025-03-01T09:59:57.500Z");
    EXPECT_EQ(encodeComputerSessionText(session),
        R"({"activity_class":"active_use","client_id":"0C1E0000-0000-4000-8000-000000000001","device_id":"mac-device-1",)"
        R"("duration_seconds":300,"ended_at":"2025-03-01T10:04:57Z","had_video_extension":false,"is_active":true,)"
        R"("schema_version":1,"started_at":"2025-03-01T09:59:57Z","user_id":"5F1C0000-0000-4000-8000-0000000000A1"})");

    TimelinePusher::Row row = timelineRow();
    row.timestamp = at("2025-03-01T09:59:57.500Z");
    EXPECT_EQ(encodeTimelinePayloadText({ row, kUser }),
        R"({"row":{"category":"mac_user_active","clientId":"0C1E0000-0000-4000-8000-000000000001",)"
        R"("durationSeconds":300,"endTimestamp":"2025-03-01T10:04:57Z","payloadJSON":"{\"durationSeconds\":300}",)"
        R"("source":"mac","timeZoneIdentifier":"Asia/Seoul","timestamp":"2025-03-01T09:59:57Z"},)"
        R"("userId":"5F1C0000-0000-4000-8000-0000000000A1"})");

    const signals::FocusSegmentRecord focus { u"com.example.editor"_qs, u"Editor"_qs, {}, {}, {} };
    EXPECT_EQ(focusEventText(focus, 120),
        QString::fromLatin1(R"({"appName":"Editor","bundleId":"com.example.editor","durationSeconds":120})"));
    EXPECT_EQ(presenceEventText(59.9), QString::fromLatin1(R"({"durationSeconds":59.9})"));
}

TEST(SignalDeliveryPayloadsTest, EveryFieldSurvivesTheRoundTripAndAbsentOptionalsStayAbsent)
{
    ComputerSessionDTO full = sessionRecord();
    full.id = QUuid::createUuid();
    full.createdAt = at("2025-03-01T08:00:00Z");
    full.updatedAt = at("2025-03-01T08:30:00Z");
    full.hadVideoExtension = true;
    for (const ComputerSessionDTO &record : { sessionRecord(), full }) {
        const auto decoded = decodeComputerSessionText(encodeComputerSessionText(record));
        ASSERT_TRUE(decoded.value) << decoded.error.toStdString();
        EXPECT_EQ(*decoded.value, record);
    }
    EXPECT_FALSE(encodeComputerSession(sessionRecord()).contains(u"id"));
    EXPECT_FALSE(encodeComputerSession(sessionRecord()).contains(u"created_at"));

    TimelinePusher::Row bare = timelineRow();
    bare.endTimestamp.reset();
    bare.durationSeconds.reset();
    for (const TimelinePusher::Row &row : { timelineRow(), bare }) {
        const auto decoded = decodeTimelinePayloadText(encodeTimelinePayloadText({ row, kUser }));
        ASSERT_TRUE(decoded.value) << decoded.error.toStdString();
        EXPECT_EQ(decoded.value->row, row);
        EXPECT_EQ(decoded.value->userId, kUser);
    }
    EXPECT_FALSE(encodeRow(bare).contains(u"endTimestamp"));
    EXPECT_FALSE(encodeRow(bare).contains(u"durationSeconds"));
}

TEST(SignalDeliveryPayloadsTest, DecodingSaysWhyAPayloadIsNotOne)
{
    struct Case
    {
        const char *label;
        QByteArray text;
        const char *reasonContains;
    };
    const QByteArray session = encodeComputerSessionText(sessionRecord());
    const auto replaced = [&](const char *from, const char *to) { return QByteArray(session).replace(from, to); };
    const Case sessionCases[] = {
        { "not JSON", "{", "not JSON" },
        { "an array", "[]", "not a JSON object" },
        { "missing user", replaced("\"user_id\"", "\"owner\""), "user_id" },
        { "fractional instant", replaced("09:59:57Z", "09:59:57.5Z"), "started_at" },
        { "fractional duration", replaced("\"duration_seconds\":300", "\"duration_seconds\":300.5"),
            "duration_seconds" },
        { "text flag", replaced("\"is_active\":true", "\"is_active\":\"true\""), "is_active" },
        { "lower-case id with braces", replaced("\"0C1E0000-0000-4000-8000-000000000001\"", "\"{0c1e0000}\""),
            "client_id" },
    };
    for (const Case &c : sessionCases) {
        const auto decoded = decodeComputerSessionText(c.text);
        EXPECT_FALSE(decoded.value) << c.label;
        EXPECT_TRUE(decoded.error.contains(QLatin1StringView(c.reasonContains)))
            << c.label << ": " << decoded.error.toStdString();
    }

    const QByteArray timeline = encodeTimelinePayloadText({ timelineRow(), kUser });
    const Case timelineCases[] = {
        { "no row", R"({"userId":"5F1C0000-0000-4000-8000-0000000000A1"})", "row" },
        { "no user", QByteArray(timeline).replace("\"userId\"", "\"user\""), "userId" },
        { "text duration", QByteArray(timeline).replace("\"durationSeconds\":300", "\"durationSeconds\":\"300\""),
            "row.durationSeconds" },
        { "missing category", QByteArray(timeline).replace("\"category\"", "\"kind\""), "row.category" },
    };
    for (const Case &c : timelineCases) {
        const auto decoded = decodeTimelinePayloadText(c.text);
        EXPECT_FALSE(decoded.value) << c.label;
        EXPECT_TRUE(decoded.error.contains(QLatin1StringView(c.reasonContains)))
            << c.label << ": " << decoded.error.toStdString();
    }
}

TEST(SignalDeliveryPayloadsTest, EventTextsThatCannotBeEncodedAreNothing)
{
    const signals::FocusSegmentRecord broken { QString(QChar(0xD800)), u"Editor"_qs, {}, {}, {} };
    EXPECT_FALSE(focusEventText(broken, 1));
    EXPECT_FALSE(presenceEventText(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(presenceEventText(std::numeric_limits<double>::quiet_NaN()));
}

} // namespace
} // namespace lumack::delivery::payload
