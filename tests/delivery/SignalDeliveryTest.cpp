// Records handed to the delivery side travel through the durable outbox and the live transport into
// a backend, the loopback hosted project and the embedded SQLite one alike.
#include "FakeSupabase.h"
#include "backend/BackendError.h"
#include "backend/BackendTimestamps.h"
#include "backend/supabase/ServerClockHttpDate.h"
#include "backend/supabase/SupabaseClient.h"
#include "delivery/ComputerSessionsService.h"
#include "delivery/LiveOutboxTransport.h"
#include "delivery/OutboxRecordDelivery.h"
#include "delivery/SignalDeliveryPayloads.h"
#include "delivery/TimelinePusher.h"
#include "outbox/SignalOutbox.h"
#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"
#include "signals/Logging.h"
#include "support/AwaitTask.h"
#include "support/FakeBackendClient.h"
#include "support/FakeEnginePorts.h"
#include "support/FakeSleeper.h"
#include "support/TaskRunner.h"
#include "support/TempLocalBackend.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumack::delivery {
namespace {

using signals::Instant;
using test::at;

const QUuid kUser = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
const QString kToken = QStringLiteral("user-access-token");
const QUuid kSessionId = *signals::uuidFromText(u"0C1E0000-0000-4000-8000-000000000001");
const QString kZone = QStringLiteral("Asia/Seoul");

enum class Backend { Hosted, Local };

std::string backendName(Backend backend)
{
    return backend == Backend::Hosted ? "hosted" : "local";
}

void PrintTo(Backend backend, std::ostream *out)
{
    *out << backendName(backend);
}

/// The delivery side wired as in the application, on one of the two backends. The hosted project
/// also stands in as the server-clock peer for both.
class DeliveryRig
{
public:
    explicit DeliveryRig(Backend backend)
        : m_kind(backend)
    {
        if (!m_hosted.listen())
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_hosted.addUser(kUser, kToken);
        m_supabase = std::make_unique<backend::SupabaseClient>(m_hosted.url(), m_hosted.anonKey(), m_network);
        m_supabase->setSession(backend::AuthSession { kUser, kToken, {}, std::nullopt, {} });
        if (backend == Backend::Local)
            m_local.settings.setValue(
                QString::fromLatin1(backend::LocalBackend::kOwnerIdSettingsKey), signals::uuidText(kUser));
        m_client = std::make_unique<test::FakeBackendClient>(inner());
        m_sessions = std::make_unique<ComputerSessionsService>(*m_client);
        m_pusher = std::make_unique<TimelinePusher>(
            *m_client, *m_sessions, paused, [this]() -> QCoro::Task<QString> { co_return locale; });
        m_transport = std::make_unique<LiveOutboxTransport>(*m_pusher, paused);
        m_outbox
            = std::make_unique<outbox::SignalOutbox>(outboxPath(), *m_transport, QList<double> {}, sleeper.function());
        m_clock = std::make_unique<backend::ServerClockHttpDate>(
            m_hosted.url(), m_hosted.anonKey(), m_network, [this] { return localNow; });
        m_delivery = std::make_unique<OutboxRecordDelivery>(*m_outbox, *m_clock, [this] { return localNow; });
    }

    /// Measures the clock so that server time is `offsetSeconds` ahead of local time.
    void setServerOffset(double offsetSeconds)
    {
        m_hosted.pinDate(QStringLiteral("Sat, 01 Mar 2025 10:00:00 GMT"));
        localNow = signals::addSeconds(at("2025-03-01T10:00:00Z"), -offsetSeconds);
        test::runTask(m_clock->sync());
        ASSERT_DOUBLE_EQ(m_clock->offset(), offsetSeconds);
    }

    /// Every write to the backend's tables fails (or succeeds again).
    void setBackendDown(bool down)
    {
        if (m_kind == Backend::Local) {
            m_client->failure = down
                ? std::optional(backend::BackendError(backend::BackendError::Kind::Network, u"offline"_qs))
                : std::nullopt;
            return;
        }
        m_hosted.clearFaults();
        if (down)
            m_hosted.addFault("POST", {}, test::FakeSupabase::Fault { 503, R"({"message":"down"})", {} }, -1);
    }

    QJsonArray rows(const QString &table)
    {
        return test::awaitTask(inner().select(backend::SelectQuery { table,
            { backend::RowFilter { u"user_id"_qs, backend::RowFilter::Op::Eq, signals::uuidText(kUser) } },
            std::nullopt }));
    }

    /// The bodies of the announcements the backend received.
    QList<QJsonObject> notices()
    {
        QList<QJsonObject> bodies;
        if (m_kind == Backend::Local) {
            for (const auto &call : m_local.backend.recordedFunctionCalls())
                bodies << call.body;
        } else {
            for (const auto &call : m_hosted.functionCalls())
                bodies << call.body.toObject();
        }
        return bodies;
    }

    QString outboxPath() const { return m_dir.filePath(u"signals/outbox-pending.jsonl"_qs); }

    /// Makes `userId` the one signed in: the hosted client's session, or the local store's owner.
    void signInAs(const QUuid &userId, const QString &token)
    {
        if (m_kind == Backend::Local) {
            m_local.settings.setValue(
                QString::fromLatin1(backend::LocalBackend::kOwnerIdSettingsKey), signals::uuidText(userId));
            return;
        }
        m_hosted.addUser(userId, token);
        m_supabase->setSession(backend::AuthSession { userId, token, {}, std::nullopt, {} });
    }

    /// The rows of `userId` in `table` as the signed-in user reads them (the hosted project shows
    /// nobody the rows of others; the local store shows all).
    qsizetype rowCountOf(const QString &table, const QUuid &userId)
    {
        return test::awaitTask(
            inner().select(backend::SelectQuery { table,
                { backend::RowFilter { u"user_id"_qs, backend::RowFilter::Op::Eq, signals::uuidText(userId) } },
                std::nullopt }))
            .size();
    }

    bool isHosted() const { return m_kind == Backend::Hosted; }
    test::FakeSupabase &hosted() { return m_hosted; }

    backend::BackendClient &inner()
    {
        if (m_kind == Backend::Local)
            return m_local.backend;
        return *m_supabase;
    }

    outbox::SignalOutbox &outbox() { return *m_outbox; }
    OutboxRecordDelivery &delivery() { return *m_delivery; }
    LiveOutboxTransport &transport() { return *m_transport; }
    test::FakeBackendClient &client() { return *m_client; }

    test::FakePausedSources paused;
    test::FakeSleeper sleeper;
    QString locale = u"ko"_qs;
    Instant localNow = at("2025-03-01T10:00:00Z");

private:
    Backend m_kind;
    QTemporaryDir m_dir;
    test::FakeSupabase m_hosted;
    QNetworkAccessManager m_network;
    std::unique_ptr<backend::SupabaseClient> m_supabase;
    test::TempLocalBackend m_local;
    std::unique_ptr<test::FakeBackendClient> m_client;
    std::unique_ptr<ComputerSessionsService> m_sessions;
    std::unique_ptr<TimelinePusher> m_pusher;
    std::unique_ptr<LiveOutboxTransport> m_transport;
    std::unique_ptr<outbox::SignalOutbox> m_outbox;
    std::unique_ptr<backend::ServerClockHttpDate> m_clock;
    std::unique_ptr<OutboxRecordDelivery> m_delivery;
};

signals::UsageSessionRecord session(const char *startedAt, const char *endedAt, bool video = false)
{
    return signals::UsageSessionRecord { kSessionId, at(startedAt), at(endedAt), video, kZone };
}

signals::FocusSegmentRecord editorFocus(const char *startedAt, const char *endedAt)
{
    return signals::FocusSegmentRecord { u"com.example.editor"_qs, u"Editor"_qs, at(startedAt), at(endedAt), kZone };
}

Instant columnInstant(const QJsonObject &row, const char16_t *column)
{
    const auto instant = backend::parseBackendTimestamp(row.value(QStringView(column)).toString());
    return instant.value_or(Instant {});
}

class SignalDeliveryTest : public ::testing::TestWithParam<Backend>
{
protected:
    DeliveryRig rig { GetParam() };
};

TEST_P(SignalDeliveryTest, ASessionIsWrittenInServerTimeWithItsLocalDuration)
{
    rig.setServerOffset(-2.5);
    test::runTask(rig.delivery().sendSession(
        session("2025-03-01T10:00:00Z", "2025-03-01T10:05:00Z", true), false, kUser, u"mac-device-1"_qs));

    EXPECT_EQ(rig.outbox().pendingCount(), 0);
    const QJsonArray rows = rig.rows(u"computer_sessions"_qs);
    ASSERT_EQ(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    EXPECT_EQ(columnInstant(row, u"started_at"), at("2025-03-01T09:59:57Z"));
    EXPECT_EQ(columnInstant(row, u"ended_at"), at("2025-03-01T10:04:57Z"));
    EXPECT_EQ(row[u"duration_seconds"].toInteger(), 300);
    EXPECT_EQ(row[u"user_id"].toString().toUpper(), signals::uuidText(kUser));
    EXPECT_EQ(row[u"client_id"].toString().toUpper(), signals::uuidText(kSessionId));
    EXPECT_EQ(row[u"device_id"], u"mac-device-1"_qs);
    EXPECT_EQ(row[u"had_video_extension"], true);
    EXPECT_EQ(row[u"activity_class"], u"active_use"_qs);
    EXPECT_EQ(row[u"is_active"], false);
    EXPECT_EQ(row[u"schema_version"].toInteger(), 1);
}

TEST_P(SignalDeliveryTest, SessionDurationsAreWholeSecondsTruncatedAndNeverNegative)
{
    struct Case
    {
        const char *label;
        const char *startedAt;
        const char *endedAt;
        qint64 expected;
    };
    const Case cases[] = {
        { "zero length", "2025-03-01T10:00:00Z", "2025-03-01T10:00:00Z", 0 },
        { "59.9 seconds", "2025-03-01T10:00:00Z", "2025-03-01T10:00:59.900Z", 59 },
        { "0.999 seconds", "2025-03-01T10:00:00.500Z", "2025-03-01T10:00:01.499Z", 0 },
        { "end before start", "2025-03-01T10:00:05Z", "2025-03-01T10:00:00Z", 0 },
    };
    for (const Case &c : cases) {
        test::runTask(rig.delivery().sendSession(session(c.startedAt, c.endedAt), true, kUser, u"mac-device-1"_qs));
        const QJsonArray rows = rig.rows(u"computer_sessions"_qs);
        ASSERT_EQ(rows.size(), 1) << c.label;
        EXPECT_EQ(rows.first()[u"duration_seconds"].toInteger(), c.expected) << c.label;
    }
}

TEST_P(SignalDeliveryTest, FocusAndPresenceBecomeTimelineRowsWithSortedPayloadTexts)
{
    rig.setServerOffset(-2.5);
    test::runTask(rig.delivery().sendFocus(editorFocus("2025-03-01T10:00:00Z", "2025-03-01T10:02:00Z"), kUser));
    test::runTask(rig.delivery().sendPresence(
        signals::PresenceSegmentRecord { at("2025-03-01T10:00:00Z"), at("2025-03-01T10:00:59.900Z"), kZone }, kUser));

    EXPECT_EQ(rig.outbox().pendingCount(), 0);
    const QJsonArray rows = rig.rows(u"timeline_events"_qs);
    ASSERT_EQ(rows.size(), 2);
    struct Expected
    {
        const char16_t *category;
        const char16_t *payload;
        double duration;
        const char *endedAt;
    };
    const Expected expected[] = {
        { u"mac_app_focus", u"{\"appName\":\"Editor\",\"bundleId\":\"com.example.editor\",\"durationSeconds\":120}",
            120, "2025-03-01T10:01:57Z" },
        { u"mac_user_active", u"{\"durationSeconds\":59.9}", 59.9, "2025-03-01T10:00:57Z" },
    };
    QSet<QString> clientIds;
    for (const Expected &e : expected) {
        const auto found = std::find_if(rows.begin(), rows.end(),
            [&](const QJsonValue &row) { return row[u"category"] == QStringView(e.category).toString(); });
        ASSERT_NE(found, rows.end()) << QStringView(e.category).toString().toStdString();
        const QJsonObject row = found->toObject();
        const std::string label = QStringView(e.category).toString().toStdString();
        EXPECT_EQ(row[u"payload_json"].toString(), QStringView(e.payload).toString()) << label;
        EXPECT_DOUBLE_EQ(row[u"duration_seconds"].toDouble(), e.duration) << label;
        // The outbox keeps whole seconds: 09:59:57.5 is written as 09:59:57.
        EXPECT_EQ(columnInstant(row, u"timestamp"), at("2025-03-01T09:59:57Z")) << label;
        EXPECT_EQ(columnInstant(row, u"client_updated_at"), at("2025-03-01T09:59:57Z")) << label;
        EXPECT_EQ(columnInstant(row, u"end_timestamp"), at(e.endedAt)) << label;
        EXPECT_EQ(row[u"source"], u"mac"_qs) << label;
        EXPECT_EQ(row[u"time_zone_identifier"], kZone) << label;
        EXPECT_DOUBLE_EQ(row[u"confidence"].toDouble(), 1.0) << label;
        clientIds << row[u"client_id"].toString().toUpper();
    }
    EXPECT_EQ(clientIds.size(), 2) << "every event gets a fresh client id";
}

TEST_P(SignalDeliveryTest, AMovedClockEstimateNeverMakesARecordOverlapTheOneBeforeIt)
{
    // Each record is converted with the offset measured last; the rows keep the outbox's whole
    // seconds, so 10:00:30.4 is stored as 10:00:30.
    enum class Sequence { Focus, Presence, Session };
    struct Step
    {
        double offset;
        const char *startedAt;
        const char *endedAt;
        int session = 0; ///< which session's client id; sessions only
        bool stillOpen = false; ///< sessions only
    };
    struct Case
    {
        const char *label;
        Sequence sequence;
        std::vector<Step> steps;
        std::vector<std::pair<const char *, const char *>> stored; ///< every row's span, by start
    };
    const Case cases[] = {
        { "focus: the next segment begins where the last one ended, the estimate fell by 0.7 s", Sequence::Focus,
            { { -0.2, "2025-03-01T10:00:00.600Z", "2025-03-01T10:00:30.600Z" },
                { -0.9, "2025-03-01T10:00:30.600Z", "2025-03-01T10:01:00.600Z" } },
            { { "2025-03-01T10:00:00Z", "2025-03-01T10:00:30Z" },
                { "2025-03-01T10:00:30Z", "2025-03-01T10:00:59Z" } } },
        { "presence: a gap of 0.5 s, the estimate fell by 1.3 s", Sequence::Presence,
            { { 0.5, "2025-03-01T10:00:00Z", "2025-03-01T10:00:30.500Z" },
                { -0.8, "2025-03-01T10:00:31Z", "2025-03-01T10:01:00Z" } },
            { { "2025-03-01T10:00:00Z", "2025-03-01T10:00:31Z" },
                { "2025-03-01T10:00:31Z", "2025-03-01T10:00:59Z" } } },
        { "focus: the estimate fell by more than the next segment lasts", Sequence::Focus,
            { { 0.9, "2025-03-01T10:00:00Z", "2025-03-01T10:00:30Z" },
                { -0.9, "2025-03-01T10:00:30Z", "2025-03-01T10:00:31.500Z" } },
            { { "2025-03-01T10:00:00Z", "2025-03-01T10:00:30Z" },
                { "2025-03-01T10:00:30Z", "2025-03-01T10:00:30Z" } } },
        { "sessions: every report of the next session, open and final, is kept clear of the last closed one",
            Sequence::Session,
            { { -0.2, "2025-03-01T10:00:00.600Z", "2025-03-01T10:00:30.600Z", 0, false },
                { -0.9, "2025-03-01T10:00:30.600Z", "2025-03-01T10:01:00.600Z", 1, true },
                { -0.9, "2025-03-01T10:00:30.600Z", "2025-03-01T10:02:00.600Z", 1, false } },
            { { "2025-03-01T10:00:00Z", "2025-03-01T10:00:30Z" },
                { "2025-03-01T10:00:30Z", "2025-03-01T10:01:59Z" } } },
        { "an estimate that rose leaves the gap it makes", Sequence::Focus,
            { { -0.9, "2025-03-01T10:00:00.600Z", "2025-03-01T10:00:30.600Z" },
                { -0.2, "2025-03-01T10:00:30.600Z", "2025-03-01T10:01:00.600Z" } },
            { { "2025-03-01T09:59:59Z", "2025-03-01T10:00:29Z" },
                { "2025-03-01T10:00:30Z", "2025-03-01T10:01:00Z" } } },
        { "a record that begins before the last one ended (the wall clock was set back) keeps its own span",
            Sequence::Presence,
            { { -0.2, "2025-03-01T10:00:00.600Z", "2025-03-01T10:00:30.600Z" },
                { -0.9, "2025-03-01T10:00:10.600Z", "2025-03-01T10:00:20.600Z" } },
            { { "2025-03-01T10:00:00Z", "2025-03-01T10:00:30Z" },
                { "2025-03-01T10:00:09Z", "2025-03-01T10:00:19Z" } } },
    };
    const QUuid sessionIds[] = { QUuid::createUuid(), QUuid::createUuid() };
    for (const Case &c : cases) {
        DeliveryRig caseRig(GetParam());
        for (const Step &step : c.steps) {
            caseRig.setServerOffset(step.offset);
            if (c.sequence == Sequence::Session)
                test::runTask(caseRig.delivery().sendSession(
                    { sessionIds[step.session], at(step.startedAt), at(step.endedAt), false, kZone }, step.stillOpen,
                    kUser, u"mac-device-1"_qs));
            else if (c.sequence == Sequence::Focus)
                test::runTask(caseRig.delivery().sendFocus(editorFocus(step.startedAt, step.endedAt), kUser));
            else
                test::runTask(caseRig.delivery().sendPresence(
                    signals::PresenceSegmentRecord { at(step.startedAt), at(step.endedAt), kZone }, kUser));
        }
        const bool sessions = c.sequence == Sequence::Session;
        const char16_t *start = sessions ? u"started_at" : u"timestamp";
        const char16_t *end = sessions ? u"ended_at" : u"end_timestamp";
        // As text, sorted by start, for a readable failure.
        const auto span = [](Instant startedAt, Instant endedAt) {
            return (signals::formatIsoSeconds(startedAt) + u" to "_qs + signals::formatIsoSeconds(endedAt))
                .toStdString();
        };
        std::vector<std::string> stored;
        for (const QJsonValue &row : caseRig.rows(sessions ? u"computer_sessions"_qs : u"timeline_events"_qs))
            stored.push_back(span(columnInstant(row.toObject(), start), columnInstant(row.toObject(), end)));
        std::sort(stored.begin(), stored.end());
        std::vector<std::string> expected;
        for (const auto &[startedAt, endedAt] : c.stored)
            expected.push_back(span(at(startedAt), at(endedAt)));
        EXPECT_EQ(stored, expected) << c.label;
    }
}

TEST_P(SignalDeliveryTest, TheFinalRecordSupersedesAStillOpenReportQueuedWhileOffline)
{
    rig.setBackendDown(true);
    rig.localNow = at("2025-03-01T10:01:30Z");
    test::runTask(rig.delivery().sendSession(
        session("2025-03-01T10:00:00Z", "2025-03-01T10:01:00Z"), true, kUser, u"mac-device-1"_qs));
    rig.localNow = at("2025-03-01T10:04:30Z");
    test::runTask(rig.delivery().sendSession(
        session("2025-03-01T10:00:00Z", "2025-03-01T10:04:00Z"), false, kUser, u"mac-device-1"_qs));

    const QList<outbox::OutboxOperation> pending = rig.outbox().pending();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.first().dedupKey, signals::uuidText(kSessionId));
    EXPECT_EQ(pending.first().enqueuedAt, at("2025-03-01T10:04:30Z")) << "queued at the wall clock of the final record";
    EXPECT_EQ(pending.first().kind, outbox::OutboxOperation::Kind::ComputerSession);
    const auto queued = payload::decodeComputerSessionText(pending.first().payload);
    ASSERT_TRUE(queued.value) << queued.error.toStdString();
    EXPECT_FALSE(queued.value->isActive);
    EXPECT_EQ(queued.value->durationSeconds, 240);

    rig.setBackendDown(false);
    test::runTask(rig.outbox().drain());
    EXPECT_EQ(rig.outbox().pendingCount(), 0);
    const QJsonArray rows = rig.rows(u"computer_sessions"_qs);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()[u"is_active"], false);
    EXPECT_EQ(rows.first()[u"duration_seconds"].toInteger(), 240);
}

TEST_P(SignalDeliveryTest, AFailedPushCountsAsDeliveredOnlyWhileItsSourceIsPaused)
{
    rig.setBackendDown(true);
    const auto presence
        = signals::PresenceSegmentRecord { at("2025-03-01T10:00:00Z"), at("2025-03-01T10:01:00Z"), kZone };

    test::runTask(rig.delivery().sendPresence(presence, kUser));
    ASSERT_EQ(rig.outbox().pendingCount(), 1) << "an unpaused source's failed push stays queued";
    const auto error = test::thrownBy<OutboxDeliveryError>(rig.transport().deliver(rig.outbox().pending().first()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), OutboxDeliveryError::Kind::PushFailed);

    rig.paused.paused << u"mac.idle"_qs;
    const qsizetype upsertsBefore = rig.client().upserts.size();
    test::runTask(rig.outbox().drain());
    EXPECT_EQ(rig.outbox().pendingCount(), 0) << "the paused source's event is dropped";
    EXPECT_EQ(rig.client().upserts.size(), upsertsBefore) << "nothing is sent for a paused source";

    rig.setBackendDown(false);
    EXPECT_TRUE(rig.rows(u"timeline_events"_qs).isEmpty());
}

TEST_P(SignalDeliveryTest, AnUndecodablePayloadIsAFailureAndStaysQueued)
{
    struct Case
    {
        const char *label;
        outbox::OutboxOperation::Kind kind;
        QByteArray payload;
    };
    const Case cases[] = {
        { "session: not JSON", outbox::OutboxOperation::Kind::ComputerSession, "not json" },
        { "session: missing columns", outbox::OutboxOperation::Kind::ComputerSession, R"({"user_id":"x"})" },
        { "session: fractional duration", outbox::OutboxOperation::Kind::ComputerSession,
            R"({"user_id":"5F1C0000-0000-4000-8000-0000000000A1","device_id":"d","client_id":"0C1E0000-0000-4000-8000-000000000001","started_at":"2025-03-01T10:00:00Z","ended_at":"2025-03-01T10:00:00Z","duration_seconds":1.5,"had_video_extension":false,"activity_class":"active_use","is_active":true,"schema_version":1})" },
        { "timeline: a session payload", outbox::OutboxOperation::Kind::TimelineEvent,
            payload::encodeComputerSessionText(ComputerSessionDTO {}) },
        { "timeline: row without category", outbox::OutboxOperation::Kind::TimelineEvent,
            R"({"row":{"clientId":"0C1E0000-0000-4000-8000-000000000001","timestamp":"2025-03-01T10:00:00Z","source":"mac","payloadJSON":"{}","timeZoneIdentifier":"UTC"},"userId":"5F1C0000-0000-4000-8000-0000000000A1"})" },
    };
    for (const Case &c : cases) {
        const outbox::OutboxOperation operation { QUuid::createUuid(), c.kind, u"key"_qs, c.payload,
            at("2025-03-01T10:00:00Z") };
        const auto error = test::thrownBy<OutboxDeliveryError>(rig.transport().deliver(operation));
        ASSERT_TRUE(error) << c.label;
        EXPECT_EQ(error->kind(), OutboxDeliveryError::Kind::UndecodablePayload) << c.label;

        rig.outbox().enqueue(operation);
        test::runTask(rig.outbox().drain());
        EXPECT_EQ(rig.outbox().pending().last(), operation) << c.label;
    }
    EXPECT_TRUE(rig.client().upserts.isEmpty());
}

TEST_P(SignalDeliveryTest, AFailedWriteLogsTheCategoryClientIdAndReason)
{
    QStringList lines;
    const auto previous = logging::setSink([&](QtMsgType, const QString &line) { lines << line; });
    rig.setBackendDown(true);
    test::runTask(rig.delivery().sendFocus(editorFocus("2025-03-01T10:00:00Z", "2025-03-01T10:02:00Z"), kUser));
    logging::setSink(previous);

    ASSERT_EQ(lines.size(), 1);
    const QString prefix
        = u"[TimelinePusher] push failed mac_app_focus/"_qs + rig.outbox().pending().first().dedupKey + u": "_qs;
    EXPECT_TRUE(lines.first().startsWith(prefix)) << lines.first().toStdString();
    EXPECT_GT(lines.first().size(), prefix.size()) << "the reason follows";
}

TEST_P(SignalDeliveryTest, LongEventsAreAnnouncedInTheCurrentLanguage)
{
    rig.locale = u"en"_qs;
    test::runTask(rig.delivery().sendFocus(editorFocus("2025-03-01T10:00:00Z", "2025-03-01T10:15:00Z"), kUser));
    const QList<QJsonObject> notices = rig.notices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first()[u"locale"], u"en"_qs);
    const QJsonArray events = notices.first()[u"events"].toArray();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first()[u"category"], u"mac_app_focus"_qs);
    EXPECT_DOUBLE_EQ(events.first()[u"duration_seconds"].toDouble(), 900);
    EXPECT_EQ(events.first()[u"client_id"].toString(),
        rig.rows(u"timeline_events"_qs).first()[u"client_id"].toString().toUpper());
}

TEST_P(SignalDeliveryTest, ABacklogGoesOutInOneUpsertPerTableInQueueOrder)
{
    rig.setBackendDown(true);
    QList<QUuid> sessions;
    for (int i = 0; i < 3; ++i) {
        sessions.append(QUuid::createUuid());
        test::runTask(rig.delivery().sendSession(
            { sessions.last(), at("2025-03-01T10:00:00Z"), at("2025-03-01T10:05:00Z"), false, kZone }, false, kUser,
            u"mac-device-1"_qs));
        test::runTask(rig.delivery().sendFocus(editorFocus("2025-03-01T10:00:00Z", "2025-03-01T10:01:00Z"), kUser));
    }
    ASSERT_EQ(rig.outbox().pendingCount(), 6);
    QStringList focusKeys;
    for (const outbox::OutboxOperation &operation : rig.outbox().pending()) {
        if (operation.kind == outbox::OutboxOperation::Kind::TimelineEvent)
            focusKeys << operation.dedupKey;
    }
    rig.setBackendDown(false);
    const qsizetype before = rig.client().upserts.size();

    test::runTask(rig.outbox().drain());

    EXPECT_EQ(rig.outbox().pendingCount(), 0);
    const QList<backend::UpsertRequest> sent = rig.client().upserts.mid(before);
    ASSERT_EQ(sent.size(), 2) << "one request per table";
    EXPECT_EQ(sent[0].table, u"computer_sessions"_qs);
    EXPECT_EQ(sent[1].table, u"timeline_events"_qs);
    QStringList sessionKeys;
    for (const QUuid &id : sessions)
        sessionKeys << signals::uuidText(id);
    const auto clientIds = [](const QJsonArray &rows) {
        QStringList ids;
        for (const QJsonValue &row : rows)
            ids << row[u"client_id"].toString();
        return ids;
    };
    EXPECT_EQ(clientIds(sent[0].rows), sessionKeys) << "in queue order";
    EXPECT_EQ(clientIds(sent[1].rows), focusKeys);
    EXPECT_EQ(rig.rows(u"computer_sessions"_qs).size(), 3);
    EXPECT_EQ(rig.rows(u"timeline_events"_qs).size(), 3);
}

TEST_P(SignalDeliveryTest, RowsOfAUserWhoIsNotSignedInWaitUntriedAndGoOutWithTheirOwnSession)
{
    const QUuid other = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000B2");
    const QString otherToken = u"other-access-token"_qs;
    test::runTask(rig.delivery().sendSession(
        session("2025-03-01T10:00:00Z", "2025-03-01T10:05:00Z"), false, other, u"mac-device-1"_qs));
    test::runTask(rig.delivery().sendFocus(editorFocus("2025-03-01T10:00:00Z", "2025-03-01T10:01:00Z"), other));
    test::runTask(rig.delivery().sendFocus(editorFocus("2025-03-01T10:02:00Z", "2025-03-01T10:03:00Z"), kUser));

    EXPECT_EQ(rig.rowCountOf(u"timeline_events"_qs, kUser), 1) << "the signed-in user's row goes out";
    EXPECT_EQ(rig.outbox().pendingCount(), 2) << "the other user's rows wait";
    if (!rig.isHosted()) {
        EXPECT_EQ(rig.rowCountOf(u"computer_sessions"_qs, other), 0) << "the store is its owner's only";
        EXPECT_EQ(rig.rowCountOf(u"timeline_events"_qs, other), 0);
    } else {
        for (const test::HttpRequest &request : rig.hosted().requests()) {
            EXPECT_FALSE(request.body.toUpper().contains(signals::uuidText(other).toLatin1()))
                << "sent under another user's token: " << request.body.constData();
        }
    }
    EXPECT_TRUE(rig.sleeper.waits().empty());

    rig.signInAs(other, otherToken);
    test::runTask(rig.outbox().drain());
    EXPECT_EQ(rig.outbox().pendingCount(), 0);
    EXPECT_EQ(rig.rowCountOf(u"computer_sessions"_qs, other), 1);
    EXPECT_EQ(rig.rowCountOf(u"timeline_events"_qs, other), 1);
}

TEST_P(SignalDeliveryTest, ARowTheBackendRefusesIsSplitOutAndTheOthersAreWritten)
{
    QList<outbox::OutboxOperation> queued;
    for (int i = 0; i < 4; ++i) {
        ComputerSessionDTO row;
        row.userId = kUser;
        row.deviceId = u"mac-device-1"_qs;
        row.clientId = QUuid::createUuid();
        row.startedAt = at("2025-03-01T10:00:00Z");
        row.endedAt = at("2025-03-01T10:05:00Z");
        row.durationSeconds = i == 2 ? -1 : 300; // the one row both backends refuse
        row.activityClass = u"active_use"_qs;
        queued.append({ QUuid::createUuid(), outbox::OutboxOperation::Kind::ComputerSession,
            signals::uuidText(row.clientId), payload::encodeComputerSessionText(row), rig.localNow });
        rig.outbox().enqueue(queued.last());
    }

    test::runTask(rig.outbox().drain());

    QList<qsizetype> sizes;
    for (const backend::UpsertRequest &request : rig.client().upserts)
        sizes << request.rows.size();
    EXPECT_EQ(sizes, (QList<qsizetype> { 4, 2, 2, 1, 1 })) << "split until the refused row is alone";
    EXPECT_EQ(rig.rows(u"computer_sessions"_qs).size(), 3);
    EXPECT_EQ(rig.outbox().pending(), QList<outbox::OutboxOperation> { queued[2] }) << "never dropped";
}

/// The hosted project's answers a batch meets once: client errors refuse the rows and split the
/// batch, other failures are retried whole.
TEST(SignalDeliveryHostedTest, AClientErrorSplitsTheBatchAndOtherFailuresRetryItWhole)
{
    struct Case
    {
        int status;
        const char *code;
        QList<qsizetype> requestSizes;
        qsizetype waitingAfterwards;
    };
    const Case cases[] = {
        { 400, "PGRST204", { 4, 2, 2 }, 0 },
        { 403, "42501", { 4, 2, 2 }, 0 },
        { 409, "23505", { 4, 2, 2 }, 0 },
        { 429, "", { 4 }, 4 },
        { 503, "", { 4 }, 4 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "HTTP " << c.status);
        DeliveryRig rig(Backend::Hosted);
        rig.setBackendDown(true);
        for (int i = 0; i < 4; ++i)
            test::runTask(rig.delivery().sendFocus(editorFocus("2025-03-01T10:00:00Z", "2025-03-01T10:01:00Z"), kUser));
        rig.setBackendDown(false);
        const QByteArray body = QByteArray(R"({"code":")") + c.code + R"(","message":"no","details":null,"hint":null})";
        rig.hosted().addFault("POST", {}, test::FakeSupabase::Fault { c.status, body, {} }, 1);
        const qsizetype before = rig.client().upserts.size();

        test::runTask(rig.outbox().drain());

        QList<qsizetype> sizes;
        for (const backend::UpsertRequest &request : rig.client().upserts.mid(before))
            sizes << request.rows.size();
        EXPECT_EQ(sizes, c.requestSizes);
        EXPECT_EQ(rig.outbox().pendingCount(), c.waitingAfterwards);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, SignalDeliveryTest, ::testing::Values(Backend::Hosted, Backend::Local),
    [](const ::testing::TestParamInfo<Backend> &param) { return backendName(param.param); });

} // namespace
} // namespace lumack::delivery
