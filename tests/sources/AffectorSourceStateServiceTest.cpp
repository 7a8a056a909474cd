#include "sources/AffectorSourceStateService.h"
#include "backend/BackendTimestamps.h"
#include "signals/ClientIds.h"
#include "support/AwaitTask.h"
#include "support/FakeBackendClient.h"
#include "support/SignedInSupabase.h"
#include "support/TempLocalBackend.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace lumack::sources {
namespace {

using backend::BackendError;
using backend::RealtimeChange;
using backend::RowFilter;
using test::at;

const QUuid kUser = QUuid::fromString(u"6f1b1c1e-0000-4000-8000-00000000000a");
const QUuid kOtherUser = QUuid::fromString(u"6f1b1c1e-0000-4000-8000-00000000000b");
const QString kRowId = u"0C1E0000-0000-4000-8000-000000000001"_qs;

std::string compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

/// A complete row as the backend returns it.
QJsonObject fetchedRow()
{
    return { { u"id"_qs, kRowId.toLower() }, { u"user_id"_qs, signals::uuidText(kUser).toLower() },
        { u"source_id"_qs, u"mac.idle"_qs }, { u"is_paused"_qs, true },
        { u"paused_at"_qs, u"2025-03-01T08:00:00+00:00"_qs }, { u"pause_reason"_qs, u"meeting"_qs },
        { u"last_signal_at"_qs, u"2025-03-01T09:15:00Z"_qs }, { u"last_signal_count_24h"_qs, 3 },
        { u"schema_version"_qs, 1 }, { u"created_at"_qs, u"2025-03-01T07:00:00.123456+00:00"_qs },
        { u"updated_at"_qs, QJsonValue::Null } };
}

QJsonObject with(QJsonObject row, const char16_t *column, const QJsonValue &value)
{
    row.insert(QStringView(column), value);
    return row;
}

QJsonObject without(QJsonObject row, const char16_t *column)
{
    row.remove(QStringView(column));
    return row;
}

class AffectorSourceStateServiceTest : public ::testing::Test
{
protected:
    QJsonArray rowsOf(const QUuid &user)
    {
        return test::awaitTask(m_local.backend.select({ u"affector_source_state"_qs,
            { { u"user_id"_qs, RowFilter::Op::Eq, signals::uuidText(user) } }, std::nullopt }));
    }

    test::TempLocalBackend m_local;
    test::FakeBackendClient m_client { m_local.backend };
    std::unique_ptr<AffectorSourceStateService> m_service
        = std::make_unique<AffectorSourceStateService>(m_client, [this] { return m_local.now; });
};

TEST_F(AffectorSourceStateServiceTest, RecordSignalSetsTheLastSignalTimeAndLeavesThePauseStateAlone)
{
    m_local.now = at("2025-03-01T09:00:00.700Z");
    test::awaitTask(m_service->recordSignal(kUser, u"mac.idle"_qs));
    ASSERT_EQ(m_client.upserts.size(), 1);
    const backend::UpsertRequest &request = m_client.upserts.first();
    EXPECT_EQ(request.table, u"affector_source_state");
    EXPECT_EQ(request.onConflict, u"user_id,source_id");
    EXPECT_EQ(compact(request.rows.first().toObject()),
        compact({ { u"user_id"_qs, u"6F1B1C1E-0000-4000-8000-00000000000A"_qs }, { u"source_id"_qs, u"mac.idle"_qs },
            { u"last_signal_at"_qs, u"2025-03-01T09:00:00Z"_qs }, { u"schema_version"_qs, 1 } }));

    // Another client of the account pauses the source.
    test::awaitTask(m_local.backend.update(
        { u"affector_source_state"_qs, { { u"is_paused"_qs, true }, { u"last_signal_count_24h"_qs, 5 } },
            { { u"user_id"_qs, RowFilter::Op::Eq, signals::uuidText(kUser) } } }));
    m_local.now = at("2025-03-01T09:05:00Z");
    test::awaitTask(m_service->recordSignal(kUser, u"mac.idle"_qs));

    const QJsonArray rows = rowsOf(kUser);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(backend::parseBackendTimestamp(rows.first()[u"last_signal_at"].toString()), at("2025-03-01T09:05:00Z"));
    EXPECT_EQ(rows.first()[u"is_paused"], QJsonValue(true));
    EXPECT_EQ(rows.first()[u"last_signal_count_24h"], QJsonValue(5));
}

TEST_F(AffectorSourceStateServiceTest, FetchAllReturnsTheUsersRowsNewestSignalFirst)
{
    EXPECT_TRUE(test::awaitTask(m_service->fetchAll(kUser)).isEmpty());

    m_local.now = at("2025-03-01T09:00:00Z");
    test::awaitTask(m_service->recordSignal(kUser, u"mac.idle"_qs));
    test::awaitTask(m_local.backend.upsert({ u"affector_source_state"_qs,
        QJsonArray {
            QJsonObject { { u"user_id"_qs, signals::uuidText(kUser) }, { u"source_id"_qs, u"mac.meeting"_qs } } },
        u"user_id,source_id"_qs, false }));
    m_local.now = at("2025-03-01T09:05:00Z");
    test::awaitTask(m_service->recordSignal(kUser, u"mac.window_focus"_qs));
    test::awaitTask(m_service->recordSignal(kOtherUser, u"mac.other"_qs));

    const QList<AffectorSourceStateDTO> rows = test::awaitTask(m_service->fetchAll(kUser));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].sourceId, u"mac.window_focus");
    EXPECT_EQ(rows[1].sourceId, u"mac.idle");
    EXPECT_EQ(rows[2].sourceId, u"mac.meeting");
    EXPECT_EQ(rows[2].lastSignalAt, std::nullopt);
    const AffectorSourceStateDTO &newest = rows[0];
    EXPECT_TRUE(newest.id.has_value());
    EXPECT_EQ(newest.userId, kUser);
    EXPECT_FALSE(newest.isPaused);
    EXPECT_EQ(newest.lastSignalAt, at("2025-03-01T09:05:00Z"));
    EXPECT_EQ(newest.lastSignalCount24h, 0);
    EXPECT_EQ(newest.schemaVersion, 1);
    EXPECT_EQ(newest.createdAt, at("2025-03-01T09:05:00Z"));

    const backend::SelectQuery &query = m_client.selects.last();
    EXPECT_EQ(query.table, u"affector_source_state");
    EXPECT_EQ(query.filters,
        (QList<RowFilter> { { u"user_id"_qs, RowFilter::Op::Eq, u"6F1B1C1E-0000-4000-8000-00000000000A"_qs } }));
    ASSERT_TRUE(query.order);
    EXPECT_EQ(query.order->column, u"last_signal_at");
    EXPECT_FALSE(query.order->ascending);
    EXPECT_EQ(query.order->nulls, backend::RowOrder::Nulls::Last);
}

TEST_F(AffectorSourceStateServiceTest, FetchAllDecodesBothTimestampFormsAndRefusesAnythingElse)
{
    struct Case
    {
        const char *label;
        QJsonObject row;
        const char *failure; // nullptr: decodes
    };
    const Case cases[] = {
        { "complete row", fetchedRow(), nullptr },
        { "fractional timestamp", with(fetchedRow(), u"last_signal_at", u"2025-03-01T09:15:00.250Z"_qs), nullptr },
        { "optional columns missing or null",
            with(without(without(fetchedRow(), u"id"), u"paused_at"), u"pause_reason", QJsonValue::Null), nullptr },
        { "timestamp without T and zone", with(fetchedRow(), u"paused_at", u"2025-03-01 09:15:00"_qs),
            "Unexpected timestamp format: 2025-03-01 09:15:00" },
        { "missing is_paused", without(fetchedRow(), u"is_paused"), "missing column \"is_paused\"" },
        { "is_paused as text", with(fetchedRow(), u"is_paused", u"true"_qs), "\"is_paused\" is not a boolean" },
        { "fractional version", with(fetchedRow(), u"schema_version", 1.5), "\"schema_version\" is not an integer" },
        { "user id not a UUID", with(fetchedRow(), u"user_id", u"me"_qs), "\"user_id\" is not a UUID" },
    };
    for (const Case &c : cases) {
        m_client.selectAnswer = QJsonArray { fetchedRow(), c.row };
        testing::internal::CaptureStdout();
        try {
            const QList<AffectorSourceStateDTO> rows = test::awaitTask(m_service->fetchAll(kUser));
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.label;
            EXPECT_EQ(c.failure, nullptr) << c.label << ": decoded";
            ASSERT_EQ(rows.size(), 2) << c.label;
            EXPECT_EQ(rows[1].lastSignalAt, backend::parseBackendTimestamp(c.row[u"last_signal_at"].toString()))
                << c.label;
        } catch (const AffectorSourceStateError &error) {
            const std::string output = testing::internal::GetCapturedStdout();
            ASSERT_NE(c.failure, nullptr) << c.label << ": " << error.description().toStdString();
            const QString text = u"Decoding affector_source_state rows failed: "_qs + QString::fromUtf8(c.failure);
            EXPECT_EQ(error.kind(), AffectorSourceStateError::Kind::MalformedResponse) << c.label;
            EXPECT_EQ(error.text(), text) << c.label;
            EXPECT_EQ(error.description(), u"서버 응답이 예상과 달라요: "_qs + text) << c.label;
            EXPECT_EQ(output, "[AffectorSourceStateService] " + text.toStdString() + "\n") << c.label;
        }
    }

    m_client.selectAnswer = QJsonArray { fetchedRow() };
    const AffectorSourceStateDTO row = test::awaitTask(m_service->fetchAll(kUser)).first();
    AffectorSourceStateDTO expected;
    expected.id = QUuid::fromString(kRowId);
    expected.userId = kUser;
    expected.sourceId = u"mac.idle"_qs;
    expected.isPaused = true;
    expected.pausedAt = at("2025-03-01T08:00:00Z");
    expected.pauseReason = u"meeting"_qs;
    expected.lastSignalAt = at("2025-03-01T09:15:00Z");
    expected.lastSignalCount24h = 3;
    expected.createdAt = at("2025-03-01T07:00:00.123456Z");
    EXPECT_EQ(row, expected);
    EXPECT_EQ(qHash(row, 7), qHash(expected, 7));
}

TEST_F(AffectorSourceStateServiceTest, FetchAllPassesRequestErrorsOnUnchanged)
{
    m_client.failure = BackendError(BackendError::Kind::Network, u"connection refused"_qs);
    testing::internal::CaptureStdout();
    try {
        test::awaitTask(m_service->fetchAll(kUser));
        ADD_FAILURE() << "no error";
    } catch (const BackendError &error) {
        EXPECT_EQ(error.kind(), BackendError::Kind::Network);
        EXPECT_EQ(error.description(), u"connection refused");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(AffectorSourceStateServiceTest, SubscribeJoinsTheUsersChannelForInsertsAndUpdatesEvenWhenRefused)
{
    m_client.fakeChannels = true;
    for (const bool refused : { false, true }) {
        QList<AffectorSourceStateDTO> received;
        if (refused)
            m_client.channelFailure = BackendError(BackendError::Kind::Http, u"HTTP 403"_qs, 403);
        const auto channel
            = test::awaitTask(m_service->subscribe(kUser, [&](const AffectorSourceStateDTO &row) { received << row; }));
        const auto fake = m_client.lastChannel;
        ASSERT_EQ(channel.get(), fake.get());
        EXPECT_EQ(fake->name(), u"affector_source_state:6F1B1C1E-0000-4000-8000-00000000000A");
        EXPECT_EQ(fake->subscribeCalls, 1);
        ASSERT_EQ(fake->registrations.size(), 2);
        const RowFilter ofUser { u"user_id"_qs, RowFilter::Op::Eq, u"6F1B1C1E-0000-4000-8000-00000000000A"_qs };
        const RealtimeChange::Type types[] = { RealtimeChange::Type::Insert, RealtimeChange::Type::Update };
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(fake->registrations[i].type, types[i]);
            EXPECT_EQ(fake->registrations[i].schema, u"public");
            EXPECT_EQ(fake->registrations[i].table, u"affector_source_state");
            EXPECT_EQ(fake->registrations[i].filter, ofUser);
        }
        fake->push({ RealtimeChange::Type::Update, u"public"_qs, u"affector_source_state"_qs, fetchedRow(), {} });
        EXPECT_EQ(received.size(), 1) << "refused " << refused;
    }
}

TEST_F(AffectorSourceStateServiceTest, RealtimeRecordsBecomeRowsByTheRecordRule)
{
    using Type = RealtimeChange::Type;
    struct Case
    {
        const char *label;
        Type type;
        QJsonObject record;
        bool delivered;
        std::function<void(const AffectorSourceStateDTO &)> check = {};
    };
    const Case cases[] = {
        { "complete insert", Type::Insert, fetchedRow(), true,
            [](const AffectorSourceStateDTO &row) {
                EXPECT_EQ(row.id, QUuid::fromString(kRowId));
                EXPECT_TRUE(row.isPaused);
                EXPECT_EQ(row.pauseReason, u"meeting"_qs);
                EXPECT_EQ(row.createdAt, at("2025-03-01T07:00:00.123456Z"));
                EXPECT_EQ(row.lastSignalCount24h, 3);
            } },
        { "delete", Type::Delete, fetchedRow(), false },
        { "lacking is_paused", Type::Update, without(fetchedRow(), u"is_paused"), false },
        { "is_paused as text", Type::Update, with(fetchedRow(), u"is_paused", u"true"_qs), false },
        { "id not a UUID", Type::Update, with(fetchedRow(), u"id", u"1"_qs), false },
        { "lacking id", Type::Update, without(fetchedRow(), u"id"), false },
        { "lacking user_id", Type::Update, without(fetchedRow(), u"user_id"), false },
        { "source_id as number", Type::Update, with(fetchedRow(), u"source_id", 4), false },
        { "without count and version", Type::Update,
            without(without(fetchedRow(), u"last_signal_count_24h"), u"schema_version"), true,
            [](const AffectorSourceStateDTO &row) {
                EXPECT_EQ(row.lastSignalCount24h, 0);
                EXPECT_EQ(row.schemaVersion, 1);
            } },
        { "count and version of other kinds", Type::Update,
            with(with(fetchedRow(), u"last_signal_count_24h", u"3"_qs), u"schema_version", true), true,
            [](const AffectorSourceStateDTO &row) {
                EXPECT_EQ(row.lastSignalCount24h, 0);
                EXPECT_EQ(row.schemaVersion, 1);
            } },
        { "fractional count and version", Type::Update,
            with(with(fetchedRow(), u"last_signal_count_24h", 7.9), u"schema_version", 2.0), true,
            [](const AffectorSourceStateDTO &row) {
                EXPECT_EQ(row.lastSignalCount24h, 7);
                EXPECT_EQ(row.schemaVersion, 2);
            } },
        { "unreadable timestamps and reason", Type::Update,
            with(with(with(fetchedRow(), u"paused_at", u"2025-03-01 09:15:00"_qs), u"last_signal_at", 5),
                u"pause_reason", false),
            true,
            [](const AffectorSourceStateDTO &row) {
                EXPECT_EQ(row.pausedAt, std::nullopt);
                EXPECT_EQ(row.lastSignalAt, std::nullopt);
                EXPECT_EQ(row.pauseReason, std::nullopt);
            } },
        { "fractional timestamp", Type::Update, with(fetchedRow(), u"last_signal_at", u"2025-03-01T09:15:00.250Z"_qs),
            true,
            [](const AffectorSourceStateDTO &row) { EXPECT_EQ(row.lastSignalAt, at("2025-03-01T09:15:00.250Z")); } },
    };
    m_client.fakeChannels = true;
    QList<AffectorSourceStateDTO> received;
    const auto channel
        = test::awaitTask(m_service->subscribe(kUser, [&](const AffectorSourceStateDTO &row) { received << row; }));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        received.clear();
        m_client.lastChannel->push({ c.type, u"public"_qs, u"affector_source_state"_qs, c.record, {} });
        ASSERT_EQ(received.size(), c.delivered ? 1 : 0);
        if (c.delivered && c.check)
            c.check(received.first());
    }
}

TEST_F(AffectorSourceStateServiceTest, TheUsersChangesMadeThroughTheLocalBackendReachTheHandler)
{
    QList<AffectorSourceStateDTO> received;
    const auto channel
        = test::awaitTask(m_service->subscribe(kUser, [&](const AffectorSourceStateDTO &row) { received << row; }));
    test::awaitTask(m_service->recordSignal(kUser, u"mac.idle"_qs));
    test::awaitTask(m_service->recordSignal(kOtherUser, u"mac.idle"_qs));
    test::awaitTask(m_local.backend.update({ u"affector_source_state"_qs, { { u"is_paused"_qs, true } },
        { { u"source_id"_qs, RowFilter::Op::Eq, u"mac.idle"_qs } } }));
    QCoreApplication::processEvents();

    ASSERT_EQ(received.size(), 2);
    for (const AffectorSourceStateDTO &row : received)
        EXPECT_EQ(row.userId, kUser);
    EXPECT_FALSE(received[0].isPaused);
    EXPECT_TRUE(received[1].isPaused);
}

TEST_F(AffectorSourceStateServiceTest, ReleasingTheServiceEndsItsListeners)
{
    AffectorSourceStateService survivor(m_local.backend);
    int releasedCalls = 0;
    int survivorCalls = 0;
    const auto released
        = test::awaitTask(m_service->subscribe(kUser, [&](const AffectorSourceStateDTO &) { ++releasedCalls; }));
    const auto kept
        = test::awaitTask(survivor.subscribe(kUser, [&](const AffectorSourceStateDTO &) { ++survivorCalls; }));
    m_service.reset();

    test::awaitTask(survivor.recordSignal(kUser, u"mac.idle"_qs));
    QCoreApplication::processEvents();
    EXPECT_EQ(survivorCalls, 1);
    EXPECT_EQ(releasedCalls, 0);
}

/// The requests the service makes of the hosted project, as they leave SupabaseClient, and the
/// answers it reads back.
class AffectorSourceStateServiceWireTest : public ::testing::Test
{
protected:
    /// Answers the next fetch with `rows` instead of the table's content.
    void answerNextFetch(const QJsonArray &rows)
    {
        test::FakeSupabase::Fault answer;
        answer.status = 200;
        answer.body = QJsonDocument(rows).toJson(QJsonDocument::Compact);
        m_supabase.fake.addFault("GET", u"/rest/v1/affector_source_state"_qs, answer);
    }

    test::SignedInSupabase m_supabase;
    AffectorSourceStateService m_service { m_supabase.clientFor(kUser), [this] { return m_supabase.now; } };
};

TEST_F(AffectorSourceStateServiceWireTest, RecordSignalPostsTheSignalTimeMergedOnUserAndSource)
{
    m_supabase.now = at("2025-03-01T09:00:00.700Z");
    test::awaitTask(m_service.recordSignal(kUser, u"mac.idle"_qs));

    ASSERT_EQ(m_supabase.fake.requests().size(), 1);
    test::expectRequest(m_supabase.fake.requests().first(),
        { "POST", u"/rest/v1/affector_source_state"_qs,
            "on_conflict=user_id%2Csource_id&columns=%22last_signal_at%22%2C%22schema_version%22%2C%22source_id%22%2C"
            "%22user_id%22",
            "resolution=merge-duplicates",
            R"([{"user_id":"6F1B1C1E-0000-4000-8000-00000000000A","source_id":"mac.idle",
                "last_signal_at":"2025-03-01T09:00:00Z","schema_version":1}])" },
        kUser);
}

TEST_F(AffectorSourceStateServiceWireTest, FetchAllGetsTheUsersRowsNewestSignalFirstAndDecodesThem)
{
    m_supabase.now = at("2025-03-01T09:00:00Z");
    test::awaitTask(m_service.recordSignal(kUser, u"mac.idle"_qs));
    m_supabase.fake.seedRow(u"affector_source_state"_qs,
        { { u"user_id"_qs, signals::uuidText(kUser).toLower() }, { u"source_id"_qs, u"mac.meeting"_qs },
            { u"is_paused"_qs, true } });
    m_supabase.now = at("2025-03-01T09:05:00Z");
    test::awaitTask(m_service.recordSignal(kUser, u"mac.window_focus"_qs));
    AffectorSourceStateService ofOtherUser(m_supabase.clientFor(kOtherUser), [this] { return m_supabase.now; });
    test::awaitTask(ofOtherUser.recordSignal(kOtherUser, u"mac.other"_qs));
    m_supabase.fake.clearRequests();

    const QList<AffectorSourceStateDTO> rows = test::awaitTask(m_service.fetchAll(kUser));
    ASSERT_EQ(m_supabase.fake.requests().size(), 1);
    test::expectRequest(m_supabase.fake.requests().first(),
        { "GET", u"/rest/v1/affector_source_state"_qs,
            "select=*&user_id=eq.6F1B1C1E-0000-4000-8000-00000000000A&order=last_signal_at.desc.nullslast", {}, {} },
        kUser);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].sourceId, u"mac.window_focus");
    EXPECT_EQ(rows[0].userId, kUser);
    EXPECT_EQ(rows[0].lastSignalAt, at("2025-03-01T09:05:00Z"));
    EXPECT_EQ(rows[0].createdAt, at("2025-03-01T09:05:00Z"));
    EXPECT_TRUE(rows[0].id.has_value());
    EXPECT_EQ(rows[1].sourceId, u"mac.idle");
    EXPECT_EQ(rows[2].sourceId, u"mac.meeting");
    EXPECT_TRUE(rows[2].isPaused);
    EXPECT_EQ(rows[2].lastSignalAt, std::nullopt);
}

TEST_F(AffectorSourceStateServiceWireTest, FetchedRowsDecodeInPostgresFormAndMalformedOnesAreRefused)
{
    struct Case
    {
        const char *label;
        QJsonObject row;
        const char *failure; // nullptr: decodes
    };
    const Case cases[] = {
        { "lower-case UUIDs and +00:00 timestamps", fetchedRow(), nullptr },
        { "timestamp without T and zone", with(fetchedRow(), u"paused_at", u"2025-03-01 09:15:00"_qs),
            "Unexpected timestamp format: 2025-03-01 09:15:00" },
        { "missing is_paused", without(fetchedRow(), u"is_paused"), "missing column \"is_paused\"" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        answerNextFetch({ c.row });
        testing::internal::CaptureStdout();
        try {
            const QList<AffectorSourceStateDTO> rows = test::awaitTask(m_service.fetchAll(kUser));
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(c.failure, nullptr) << "decoded";
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(rows[0].id, QUuid::fromString(kRowId));
            EXPECT_EQ(rows[0].userId, kUser);
            EXPECT_EQ(rows[0].pausedAt, at("2025-03-01T08:00:00Z"));
            EXPECT_EQ(rows[0].createdAt, at("2025-03-01T07:00:00.123456Z"));
        } catch (const AffectorSourceStateError &error) {
            const std::string output = testing::internal::GetCapturedStdout();
            ASSERT_NE(c.failure, nullptr) << error.description().toStdString();
            const QString text = u"Decoding affector_source_state rows failed: "_qs + QString::fromUtf8(c.failure);
            EXPECT_EQ(error.kind(), AffectorSourceStateError::Kind::MalformedResponse);
            EXPECT_EQ(error.text(), text);
            EXPECT_EQ(output, "[AffectorSourceStateService] " + text.toStdString() + "\n");
        }
    }
}

} // namespace
} // namespace lumack::sources
