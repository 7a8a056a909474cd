#include "delivery/ComputerSessionsService.h"
#include "backend/BackendError.h"
#include "backend/BackendTimestamps.h"
#include "signals/ClientIds.h"
#include "support/AwaitTask.h"
#include "support/FakeBackendClient.h"
#include "support/SignedInSupabase.h"
#include "support/TempLocalBackend.h"

#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

namespace lumack::delivery {
namespace {

using test::at;

const QUuid kUser = QUuid::fromString(u"6f1b1c1e-0000-4000-8000-00000000000a");
const QUuid kOtherUser = QUuid::fromString(u"6f1b1c1e-0000-4000-8000-00000000000b");

QUuid clientId(int n)
{
    return QUuid::fromString(QStringLiteral("0c1e0000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

ComputerSessionDTO record(int client, bool active, const char *endedAt = "2025-03-01T09:05:00Z")
{
    ComputerSessionDTO dto;
    dto.userId = kUser;
    dto.deviceId = u"desk"_qs;
    dto.clientId = clientId(client);
    dto.startedAt = at("2025-03-01T09:00:00Z");
    dto.endedAt = at(endedAt);
    dto.durationSeconds = std::chrono::duration_cast<std::chrono::seconds>(dto.endedAt - dto.startedAt).count();
    dto.activityClass = u"active_use"_qs;
    dto.isActive = active;
    return dto;
}

class ComputerSessionsServiceTest : public ::testing::Test
{
protected:
    QJsonArray rows(const QUuid &user = kUser)
    {
        return test::awaitTask(m_local.backend.select({ u"computer_sessions"_qs,
            { { u"user_id"_qs, backend::RowFilter::Op::Eq, signals::uuidText(user) } }, std::nullopt }));
    }

    test::TempLocalBackend m_local;
    test::FakeBackendClient m_client { m_local.backend };
    ComputerSessionsService m_service { m_client, [this] { return m_local.now; } };
};

TEST_F(ComputerSessionsServiceTest, UpsertSendsExactlyTheColumnsOfTheRowMergedOnUserAndClient)
{
    ComputerSessionDTO dto = record(1, true);
    dto.id = clientId(99);
    dto.startedAt = at("2025-03-01T18:00:00.900+09:00");
    dto.createdAt = at("2025-03-01T08:00:00Z");
    dto.updatedAt = at("2025-03-01T08:00:00Z");
    dto.hadVideoExtension = true;
    test::awaitTask(m_service.upsert(dto));

    ASSERT_EQ(m_client.upserts.size(), 1);
    const backend::UpsertRequest &request = m_client.upserts.first();
    EXPECT_EQ(request.table, u"computer_sessions");
    EXPECT_EQ(request.onConflict, u"user_id,client_id");
    ASSERT_EQ(request.rows.size(), 1);
    const QJsonObject expected {
        { u"user_id"_qs, u"6F1B1C1E-0000-4000-8000-00000000000A"_qs },
        { u"device_id"_qs, u"desk"_qs },
        { u"client_id"_qs, u"0C1E0000-0000-4000-8000-000000000001"_qs },
        { u"started_at"_qs, u"2025-03-01T09:00:00Z"_qs },
        { u"ended_at"_qs, u"2025-03-01T09:05:00Z"_qs },
        { u"duration_seconds"_qs, 300 },
        { u"had_video_extension"_qs, true },
        { u"activity_class"_qs, u"active_use"_qs },
        { u"is_active"_qs, true },
        { u"schema_version"_qs, 1 },
    };
    EXPECT_EQ(QJsonDocument(request.rows.first().toObject()).toJson(QJsonDocument::Compact).toStdString(),
        QJsonDocument(expected).toJson(QJsonDocument::Compact).toStdString());
}

TEST_F(ComputerSessionsServiceTest, ASessionReportedOpenThenClosedLeavesOneFinalRow)
{
    test::awaitTask(m_service.upsert(record(1, true, "2025-03-01T09:01:00Z")));
    test::awaitTask(m_service.upsert(record(1, true, "2025-03-01T09:02:00Z")));
    test::awaitTask(m_service.upsert(record(1, true, "2025-03-01T09:03:00Z")));
    test::awaitTask(m_service.upsert(record(1, false, "2025-03-01T09:03:30Z")));

    const QJsonArray all = rows();
    ASSERT_EQ(all.size(), 1);
    const QJsonObject row = all.first().toObject();
    EXPECT_EQ(row[u"is_active"], QJsonValue(false));
    EXPECT_EQ(backend::parseBackendTimestamp(row[u"ended_at"].toString()), at("2025-03-01T09:03:30Z"));
    EXPECT_EQ(row[u"duration_seconds"], QJsonValue(210));
}

TEST_F(ComputerSessionsServiceTest, CloseStaleSessionsClosesOnlyOpenRowsOfTheDeviceOlderThanTheCutoff)
{
    struct Seed
    {
        int client;
        const QUuid *user;
        const char *device;
        bool active;
        const char *writtenAt;
    };
    // now 09:20, age 600 s: the cutoff is 09:10:00.
    const Seed seeds[] = {
        { 1, &kUser, "desk", true, "2025-03-01T09:00:00Z" }, // stale
        { 2, &kUser, "desk", true, "2025-03-01T09:09:59Z" }, // stale, the session to keep
        { 3, &kUser, "desk", true, "2025-03-01T09:10:00Z" }, // exactly at the cutoff
        { 4, &kUser, "desk", true, "2025-03-01T09:15:00Z" }, // fresh
        { 5, &kUser, "laptop", true, "2025-03-01T09:00:00Z" }, // another device
        { 6, &kOtherUser, "desk", true, "2025-03-01T09:00:00Z" }, // another user
    };
    struct Case
    {
        const char *label;
        std::optional<QUuid> keep;
        QSet<int> closed;
    };
    const Case cases[] = {
        { "no session to keep", std::nullopt, { 1, 2 } },
        { "keeping the current session", clientId(2), { 1 } },
    };
    for (const Case &c : cases) {
        test::TempLocalBackend local;
        ComputerSessionsService service(local.backend, [&local] { return local.now; });
        for (const Seed &seed : seeds) {
            local.now = at(seed.writtenAt);
            ComputerSessionDTO dto = record(seed.client, seed.active);
            dto.userId = *seed.user;
            dto.deviceId = QString::fromLatin1(seed.device);
            test::awaitTask(service.upsert(dto));
        }
        local.now = at("2025-03-01T09:20:00.700Z");
        test::awaitTask(service.closeStaleSessions(kUser, u"desk"_qs, c.keep, std::chrono::seconds(600)));

        QSet<int> closed;
        for (const QUuid *user : { &kUser, &kOtherUser }) {
            const QJsonArray all = test::awaitTask(local.backend.select({ u"computer_sessions"_qs,
                { { u"user_id"_qs, backend::RowFilter::Op::Eq, signals::uuidText(*user) } }, std::nullopt }));
            for (const QJsonValue &row : all) {
                if (!row[u"is_active"].toBool())
                    closed.insert(static_cast<int>(row[u"client_id"].toString().right(12).toInt()));
            }
        }
        EXPECT_EQ(closed, c.closed) << c.label;
    }
}

TEST_F(ComputerSessionsServiceTest, CloseStaleSessionsSendsTheFiltersWithAWholeSecondCutoff)
{
    m_local.now = at("2025-03-01T09:20:00.700Z");
    test::awaitTask(m_service.closeStaleSessions(kUser, u"desk"_qs, clientId(2), std::chrono::seconds(600)));
    test::awaitTask(m_service.closeStaleSessions(kUser, u"desk"_qs, std::nullopt, std::chrono::seconds(600)));

    ASSERT_EQ(m_client.updates.size(), 2);
    using Op = backend::RowFilter::Op;
    const QList<backend::RowFilter> common {
        { u"user_id"_qs, Op::Eq, u"6F1B1C1E-0000-4000-8000-00000000000A"_qs },
        { u"device_id"_qs, Op::Eq, u"desk"_qs },
        { u"is_active"_qs, Op::Eq, u"true"_qs },
        { u"updated_at"_qs, Op::Lt, u"2025-03-01T09:10:00Z"_qs },
    };
    for (const backend::UpdateRequest &request : m_client.updates) {
        EXPECT_EQ(request.table, u"computer_sessions");
        EXPECT_EQ(request.values, (QJsonObject { { u"is_active"_qs, false } }));
    }
    const backend::RowFilter keep { u"client_id"_qs, Op::Neq, u"0C1E0000-0000-4000-8000-000000000002"_qs };
    EXPECT_EQ(m_client.updates[0].filters, common + QList<backend::RowFilter> { keep });
    EXPECT_EQ(m_client.updates[1].filters, common);
}

TEST_F(ComputerSessionsServiceTest, BackendErrorsReachTheCallerUnchanged)
{
    m_client.failure = backend::BackendError(
        backend::BackendError::Kind::Http, u"HTTP 503 PGRST000: unreachable"_qs, 503, u"PGRST000"_qs);
    for (int operation = 0; operation < 2; ++operation) {
        try {
            if (operation == 0)
                test::awaitTask(m_service.upsert(record(1, true)));
            else
                test::awaitTask(
                    m_service.closeStaleSessions(kUser, u"desk"_qs, std::nullopt, std::chrono::seconds(600)));
            ADD_FAILURE() << operation << ": no error";
        } catch (const backend::BackendError &error) {
            EXPECT_EQ(error.httpStatus(), 503) << operation;
            EXPECT_EQ(error.description(), u"HTTP 503 PGRST000: unreachable") << operation;
        }
    }
}

/// The requests the service makes of the hosted project, as they leave SupabaseClient.
class ComputerSessionsServiceWireTest : public ::testing::Test
{
protected:
    test::SignedInSupabase m_supabase;
    ComputerSessionsService m_service { m_supabase.clientFor(kUser), [this] { return m_supabase.now; } };
};

TEST_F(ComputerSessionsServiceWireTest, UpsertPostsTheRowMergedOnUserAndClient)
{
    ComputerSessionDTO dto = record(1, true);
    dto.id = clientId(99);
    dto.createdAt = dto.updatedAt = at("2025-03-01T08:00:00Z");
    dto.startedAt = at("2025-03-01T18:00:00.900+09:00");
    test::awaitTask(m_service.upsert(dto));

    ASSERT_EQ(m_supabase.fake.requests().size(), 1);
    test::expectRequest(m_supabase.fake.requests().first(),
        { "POST", u"/rest/v1/computer_sessions"_qs,
            "on_conflict=user_id%2Cclient_id&columns=%22activity_class%22%2C%22client_id%22%2C%22device_id%22%2C"
            "%22duration_seconds%22%2C%22ended_at%22%2C%22had_video_extension%22%2C%22is_active%22%2C"
            "%22schema_version%22%2C%22started_at%22%2C%22user_id%22",
            "resolution=merge-duplicates",
            R"([{"user_id":"6F1B1C1E-0000-4000-8000-00000000000A","device_id":"desk",
                "client_id":"0C1E0000-0000-4000-8000-000000000001","started_at":"2025-03-01T09:00:00Z",
                "ended_at":"2025-03-01T09:05:00Z","duration_seconds":300,"had_video_extension":false,
                "activity_class":"active_use","is_active":true,"schema_version":1}])" },
        kUser);
    const QJsonArray stored = m_supabase.fake.rows(u"computer_sessions"_qs);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(backend::parseBackendTimestamp(stored.first()[u"started_at"].toString()), at("2025-03-01T09:00:00Z"));
}

TEST_F(ComputerSessionsServiceWireTest, CloseStaleSessionsPatchesWithTheFiltersOfTheDeviceAndTheCutoff)
{
    const QByteArray common = "user_id=eq.6F1B1C1E-0000-4000-8000-00000000000A&device_id=eq.desk&is_active=eq.true"
                              "&updated_at=lt.2025-03-01T09%3A10%3A00Z";
    struct Case
    {
        const char *label;
        std::optional<QUuid> keep;
        QByteArray query;
    };
    const Case cases[] = {
        { "keeping a session", clientId(2), common + "&client_id=neq.0C1E0000-0000-4000-8000-000000000002" },
        { "keeping none", std::nullopt, common },
    };
    m_supabase.now = at("2025-03-01T09:20:00.700Z");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        m_supabase.fake.clearRequests();
        test::awaitTask(m_service.closeStaleSessions(kUser, u"desk"_qs, c.keep, std::chrono::seconds(600)));
        ASSERT_EQ(m_supabase.fake.requests().size(), 1);
        test::expectRequest(m_supabase.fake.requests().first(),
            { "PATCH", u"/rest/v1/computer_sessions"_qs, c.query, {}, R"({"is_active":false})" }, kUser);
    }
}

} // namespace
} // namespace lumack::delivery
