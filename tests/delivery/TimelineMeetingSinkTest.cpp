#include "delivery/TimelineMeetingSink.h"
#include "backend/ServerClock.h"
#include "delivery/ComputerSessionsService.h"
#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"
#include "support/FakeEnginePorts.h"
#include "support/SignedInSupabase.h"
#include "support/TaskRunner.h"
#include "support/TickBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace lumack::delivery {
namespace {

using namespace std::chrono_literals;
using test::at;

const QUuid kUser = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
const QString kPayload = QStringLiteral(R"({"cameraUsed":false,"durationSeconds":150,"micUsed":true})");

/// A backend clock 9.5 seconds ahead of this machine.
class AheadServerClock final : public backend::ServerClock
{
public:
    double offset() const override { return 9.5; }
    std::optional<signals::Instant> lastSync() const override { return std::nullopt; }
    void startSync() override { }
};

signals::MeetingRecord meeting(const char *start, double seconds)
{
    const signals::Instant begin = at(start);
    return { begin, signals::addSeconds(begin, seconds), seconds, kPayload };
}

/// An instant as the hosted project gives it back.
std::optional<signals::Instant> storedInstant(const QJsonValue &value)
{
    return signals::parseIsoInstant(value.toString(), signals::FractionalSeconds::Allow);
}

void waitFor(std::chrono::milliseconds span)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < span.count())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

/// The sink over a real pusher writing into the loopback hosted project as a signed-in user.
class TimelineMeetingSinkTest : public ::testing::Test
{
protected:
    QJsonArray rows() const { return m_hosted.fake.rows(u"timeline_events"_qs); }

    test::SignedInSupabase m_hosted;
    backend::SupabaseClient &m_client = m_hosted.clientFor(kUser);
    ComputerSessionsService m_sessions { m_client };
    test::FakePausedSources m_paused;
    TimelinePusher m_pusher { m_client, m_sessions, m_paused, []() -> QCoro::Task<QString> { co_return u"en"_qs; } };
    AheadServerClock m_serverClock;
    QString m_zone = QStringLiteral("Asia/Seoul");
    TimelineMeetingSink m_sink { m_pusher, m_serverClock, [this] { return m_zone; } };
};

TEST_F(TimelineMeetingSinkTest, AMeetingIsOneRowInServerTimeWithAFreshIdAndTheZoneOfTheMoment)
{
    // Every paused source must not hold a meeting back: it has none.
    m_paused.paused << u"mac.window_focus"_qs << u"mac.idle"_qs;
    // Handed over from the event loop, as the detector does: waiting for the sink covers it.
    tasks::runOnMainThread(&m_sink, [this] { m_sink.sendMeeting(meeting("2025-03-01T09:15:00Z", 150), kUser); });
    ASSERT_TRUE(test::runTask(m_sink.whenIdle(5s)));
    ASSERT_EQ(rows().size(), 1);
    m_zone = QStringLiteral("Europe/Berlin");
    test::runTask(m_sink.send(meeting("2025-03-01T10:00:00Z", 3600), kUser));

    const QJsonArray stored = rows();
    ASSERT_EQ(stored.size(), 2);
    const QJsonObject first = stored[0].toObject();
    EXPECT_EQ(signals::uuidFromText(first[u"user_id"].toString()), kUser);
    EXPECT_EQ(storedInstant(first[u"timestamp"]), at("2025-03-01T09:15:09.500Z"));
    EXPECT_EQ(storedInstant(first[u"end_timestamp"]), at("2025-03-01T09:17:39.500Z"));
    EXPECT_EQ(first[u"duration_seconds"], 150.0) << "the length comes from the local instants";
    EXPECT_EQ(first[u"source"], u"mac"_qs);
    EXPECT_EQ(first[u"category"], u"mac_meeting"_qs);
    EXPECT_EQ(first[u"payload_json"], kPayload);
    EXPECT_EQ(first[u"time_zone_identifier"], u"Asia/Seoul"_qs);
    const QJsonObject second = stored[1].toObject();
    EXPECT_EQ(second[u"time_zone_identifier"], u"Europe/Berlin"_qs);
    EXPECT_NE(second[u"client_id"], first[u"client_id"]);
    EXPECT_TRUE(signals::uuidFromText(second[u"client_id"].toString()));
    EXPECT_TRUE(m_hosted.fake.functionCalls().isEmpty()) << "a meeting was announced";
}

TEST_F(TimelineMeetingSinkTest, AFailedWriteIsLoggedOnceAndTheMeetingIsLost)
{
    QStringList lines;
    const logging::Sink previous = logging::setSink([&lines](QtMsgType, const QString &line) { lines << line; });
    m_hosted.fake.addFault(
        "POST", u"/rest/v1/timeline_events"_qs, { 503, R"({"message":"down"})", {}, 200ms, false }, -1);

    m_sink.sendMeeting(meeting("2025-03-01T09:15:00Z", 150), kUser);
    EXPECT_EQ(m_sink.pushesInFlight(), 1);
    EXPECT_FALSE(test::runTask(m_sink.whenIdle(20ms))) << "idle while the push was held back";
    EXPECT_TRUE(test::runTask(m_sink.whenIdle(5s)));
    EXPECT_EQ(m_sink.pushesInFlight(), 0);
    // Long enough for a retry to have shown up, had there been one.
    waitFor(500ms);
    logging::setSink(previous);

    qsizetype writes = 0;
    for (const auto &request : m_hosted.fake.requests())
        writes += request.path == u"/rest/v1/timeline_events";
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(rows().isEmpty());
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.first().startsWith(u"[TimelinePusher] push failed mac_meeting/")) << lines.first().toStdString();
}

} // namespace
} // namespace lumack::delivery
