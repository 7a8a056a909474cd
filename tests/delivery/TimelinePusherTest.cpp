#include "delivery/TimelinePusher.h"
#include "FakeSupabase.h"
#include "backend/supabase/SupabaseClient.h"
#include "delivery/ComputerSessionsService.h"
#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"
#include "support/FakeEnginePorts.h"
#include "support/TaskRunner.h"
#include "support/TickBuilder.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace lumack::delivery {
namespace {

using test::at;

const QUuid kUser = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
const QString kToken = QStringLiteral("user-access-token");

TimelinePusher::Row row(const QString &category, const QString &source, std::optional<double> duration)
{
    TimelinePusher::Row row;
    row.clientId = QUuid::createUuid();
    row.timestamp = at("2025-03-01T09:15:00.250Z");
    if (duration)
        row.endTimestamp = signals::addSeconds(row.timestamp, *duration);
    row.durationSeconds = duration;
    row.source = source;
    row.category = category;
    row.payloadJSON = u"{\"durationSeconds\":1}"_qs;
    row.timeZoneIdentifier = u"Asia/Seoul"_qs;
    return row;
}

/// A pusher writing into the loopback hosted project as a signed-in user.
class TimelinePusherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_listening);
        m_hosted.addUser(kUser, kToken);
        m_client.setSession(backend::AuthSession { kUser, kToken, {}, std::nullopt, {} });
    }

    bool push(const TimelinePusher::Row &row) { return test::runTask(m_pusher.push(row, kUser)); }

    test::FakeSupabase m_hosted;
    bool m_listening = m_hosted.listen();
    QNetworkAccessManager m_network;
    backend::SupabaseClient m_client { m_hosted.url(), m_hosted.anonKey(), m_network };
    ComputerSessionsService m_sessions { m_client };
    test::FakePausedSources m_paused;
    TimelinePusher m_pusher { m_client, m_sessions, m_paused, []() -> QCoro::Task<QString> { co_return u"en"_qs; } };
};

TEST_F(TimelinePusherTest, LongEventsOfTheMachineAreAnnouncedAtTheirThresholds)
{
    struct Case
    {
        const char *label;
        const char16_t *category;
        const char16_t *source;
        std::optional<double> duration;
        bool announced;
    };
    const Case cases[] = {
        { "focus below 15 minutes", u"mac_app_focus", u"mac", 899, false },
        { "focus at 15 minutes", u"mac_app_focus", u"mac", 900, true },
        { "presence below 30 minutes", u"mac_user_active", u"mac", 1799, false },
        { "presence at 30 minutes", u"mac_user_active", u"mac", 1800, true },
        { "focus in capitals, source capitalised", u"MAC_APP_FOCUS", u"Mac", 1000, true },
        { "presence with a capitalised source", u"mac_user_active", u"Mac", 5000, false },
        { "meeting", u"mac_meeting", u"mac", 5000, false },
        { "focus from another producer", u"mac_app_focus", u"phone", 5000, false },
        { "focus without a duration", u"mac_app_focus", u"mac", std::nullopt, false },
    };
    for (const Case &c : cases) {
        m_hosted.clearRequests();
        const qsizetype callsBefore = m_hosted.functionCalls().size();
        const qsizetype rowsBefore = m_hosted.rows(u"timeline_events"_qs).size();
        const TimelinePusher::Row pushed
            = row(QStringView(c.category).toString(), QStringView(c.source).toString(), c.duration);

        EXPECT_TRUE(push(pushed)) << c.label;
        EXPECT_EQ(m_hosted.rows(u"timeline_events"_qs).size(), rowsBefore + 1) << c.label << ": written";
        const qsizetype calls = m_hosted.functionCalls().size() - callsBefore;
        ASSERT_EQ(calls, c.announced ? 1 : 0) << c.label;
        if (!c.announced)
            continue;
        const test::FakeSupabase::FunctionCall &call = m_hosted.functionCalls().last();
        EXPECT_EQ(call.name, u"timeline-event-notify") << c.label;
        EXPECT_EQ(call.userId, kUser) << c.label << ": sent as the user";
        const QJsonObject expectedEvent {
            { u"client_id"_qs, signals::uuidText(pushed.clientId) },
            { u"timestamp"_qs, u"2025-03-01T09:15:00.250Z"_qs },
            { u"end_timestamp"_qs, signals::formatIsoMillis(*pushed.endTimestamp) },
            { u"duration_seconds"_qs, *c.duration },
            { u"source"_qs, pushed.source },
            { u"category"_qs, pushed.category },
            { u"payload_json"_qs, pushed.payloadJSON },
            { u"time_zone_identifier"_qs, u"Asia/Seoul"_qs },
        };
        EXPECT_EQ(call.body,
            QJsonValue(QJsonObject { { u"locale"_qs, u"en"_qs }, { u"events"_qs, QJsonArray { expectedEvent } } }))
            << c.label;
    }
}

TEST_F(TimelinePusherTest, TheRowCarriesEveryColumnAndOptionalOnesOnlyWhenPresent)
{
    const TimelinePusher::Row full = row(u"mac_app_focus"_qs, u"mac"_qs, 12.5);
    const TimelinePusher::Row bare = row(u"mac_meeting"_qs, u"mac"_qs, std::nullopt);
    ASSERT_TRUE(push(full));
    ASSERT_TRUE(push(bare));

    const QJsonObject expected = TimelinePusher::tableRow(full, kUser);
    EXPECT_EQ(expected[u"timestamp"], u"2025-03-01T09:15:00.250Z"_qs);
    EXPECT_EQ(expected[u"client_updated_at"], u"2025-03-01T09:15:00.250Z"_qs);
    EXPECT_EQ(expected[u"end_timestamp"], u"2025-03-01T09:15:12.750Z"_qs);
    EXPECT_EQ(expected[u"confidence"], 1.0);
    EXPECT_EQ(expected[u"user_id"], signals::uuidText(kUser));
    EXPECT_EQ(expected[u"payload_json"], full.payloadJSON) << "a string, not an embedded object";
    const QJsonObject bareRow = TimelinePusher::tableRow(bare, kUser);
    EXPECT_FALSE(bareRow.contains(u"end_timestamp"));
    EXPECT_FALSE(bareRow.contains(u"duration_seconds"));

    const QJsonArray stored = m_hosted.rows(u"timeline_events"_qs);
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1][u"end_timestamp"], QJsonValue::Null);
    EXPECT_EQ(stored[1][u"duration_seconds"], QJsonValue::Null);

    // A retried push of the same event rewrites its row.
    ASSERT_TRUE(push(full));
    EXPECT_EQ(m_hosted.rows(u"timeline_events"_qs).size(), 2);
}

TEST_F(TimelinePusherTest, APausedSourceIsRefusedBeforeAnyRequestAndOnlyByItsExactCategory)
{
    m_paused.paused << u"mac.window_focus"_qs << u"mac.idle"_qs;
    EXPECT_FALSE(push(row(u"mac_app_focus"_qs, u"mac"_qs, 5000)));
    EXPECT_FALSE(push(row(u"mac_user_active"_qs, u"mac"_qs, 5000)));
    EXPECT_TRUE(m_hosted.requests().isEmpty());

    EXPECT_TRUE(push(row(u"MAC_APP_FOCUS"_qs, u"Mac"_qs, 1000)));
    EXPECT_TRUE(push(row(u"mac_meeting"_qs, u"mac"_qs, 5000)));
    EXPECT_EQ(m_hosted.rows(u"timeline_events"_qs).size(), 2);
    ASSERT_EQ(m_hosted.functionCalls().size(), 1);
    EXPECT_EQ(m_hosted.functionCalls().first().body[u"events"][0][u"category"], u"MAC_APP_FOCUS"_qs);
}

TEST_F(TimelinePusherTest, AFailedAnnouncementStillCountsAsWritten)
{
    m_hosted.setFunctionAnswer(u"timeline-event-notify"_qs, 500, R"({"error":"boom"})");
    EXPECT_TRUE(push(row(u"mac_app_focus"_qs, u"mac"_qs, 900)));
    EXPECT_EQ(m_hosted.functionCalls().size(), 1);

    m_hosted.addFault("POST", u"/functions/v1/timeline-event-notify"_qs, { 0, {}, {}, {}, true });
    EXPECT_TRUE(push(row(u"mac_app_focus"_qs, u"mac"_qs, 900)));
    EXPECT_EQ(m_hosted.rows(u"timeline_events"_qs).size(), 2);
}

} // namespace
} // namespace lumack::delivery
