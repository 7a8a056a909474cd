#include "account/UserDevicesService.h"
#include "backend/BackendTimestamps.h"
#include "signals/ClientIds.h"
#include "support/AwaitTask.h"
#include "support/FakeBackendClient.h"
#include "support/SignedInSupabase.h"
#include "support/TempLocalBackend.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace lumack::account {
namespace {

using backend::RowFilter;
using test::at;

const QUuid kUser = QUuid::fromString(u"6f1b1c1e-0000-4000-8000-00000000000a");
const QUuid kOtherUser = QUuid::fromString(u"6f1b1c1e-0000-4000-8000-00000000000b");

UserDeviceDTO device(const QUuid &user, const char *lastSeenAt)
{
    UserDeviceDTO dto;
    dto.userId = user;
    dto.deviceId = u"C0FFEE00-0000-4000-8000-000000000001"_qs;
    dto.platform = u"mac"_qs;
    dto.name = u"Desk"_qs;
    dto.lastSeenAt = at(lastSeenAt);
    return dto;
}

std::string compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

class UserDevicesServiceTest : public ::testing::Test
{
protected:
    QJsonArray rowsOf(const QUuid &user)
    {
        return test::awaitTask(m_local.backend.select(
            { u"user_devices"_qs, { { u"user_id"_qs, RowFilter::Op::Eq, signals::uuidText(user) } }, std::nullopt }));
    }

    test::TempLocalBackend m_local;
    test::FakeBackendClient m_client { m_local.backend };
    UserDevicesService m_service { m_client };
};

TEST_F(UserDevicesServiceTest, SendsTheRequiredColumnsAndOnlyThePresentOptionalOnes)
{
    UserDeviceDTO bare = device(kUser, "2024-05-01T12:04:05.900+09:00");
    bare.id = kOtherUser;
    bare.registeredAt = bare.createdAt = bare.updatedAt = at("2024-05-01T00:00:00Z");
    UserDeviceDTO full = bare;
    full.model = u"Mac14,2"_qs;
    full.osVersion = u"macOS 14.5.0"_qs;
    full.appVersion = u"1.2.0 (45)"_qs;
    test::awaitTask(m_service.upsert(bare));
    test::awaitTask(m_service.upsert(full));

    ASSERT_EQ(m_client.upserts.size(), 2);
    const QJsonObject required {
        { u"user_id"_qs, u"6F1B1C1E-0000-4000-8000-00000000000A"_qs },
        { u"device_id"_qs, u"C0FFEE00-0000-4000-8000-000000000001"_qs },
        { u"platform"_qs, u"mac"_qs },
        { u"name"_qs, u"Desk"_qs },
        { u"last_seen_at"_qs, u"2024-05-01T03:04:05Z"_qs },
    };
    QJsonObject withOptionals = required;
    withOptionals.insert(u"model", u"Mac14,2"_qs);
    withOptionals.insert(u"os_version", u"macOS 14.5.0"_qs);
    withOptionals.insert(u"app_version", u"1.2.0 (45)"_qs);
    EXPECT_EQ(compact(m_client.upserts[0].rows.first().toObject()), compact(required));
    EXPECT_EQ(compact(m_client.upserts[1].rows.first().toObject()), compact(withOptionals));
    for (const backend::UpsertRequest &request : m_client.upserts) {
        EXPECT_EQ(request.table, u"user_devices");
        EXPECT_EQ(request.onConflict, u"user_id,device_id");
        EXPECT_TRUE(request.returnRepresentation);
    }
}

TEST_F(UserDevicesServiceTest, HeartbeatsKeepOneRowPerUserAndDevice)
{
    UserDeviceDTO first = device(kUser, "2024-05-01T03:00:00Z");
    first.model = u"Mac14,2"_qs;
    test::awaitTask(m_service.upsert(first));
    test::awaitTask(m_service.upsert(device(kUser, "2024-05-01T03:05:00Z")));
    test::awaitTask(m_service.upsert(device(kOtherUser, "2024-05-01T03:06:00Z")));

    const QJsonArray mine = rowsOf(kUser);
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(backend::parseBackendTimestamp(mine.first()[u"last_seen_at"].toString()), at("2024-05-01T03:05:00Z"));
    EXPECT_EQ(mine.first()[u"model"].toString(), u"Mac14,2") << "an unsent column keeps its value";
    EXPECT_FALSE(mine.first()[u"registered_at"].isNull()) << "the backend registers the device";
    EXPECT_EQ(rowsOf(kOtherUser).size(), 1);
}

TEST_F(UserDevicesServiceTest, BackendErrorsReachTheCallerUnchanged)
{
    m_client.failure = backend::BackendError(
        backend::BackendError::Kind::Http, u"HTTP 401 PGRST301: JWT expired"_qs, 401, u"PGRST301"_qs);
    try {
        test::awaitTask(m_service.upsert(device(kUser, "2024-05-01T03:00:00Z")));
        ADD_FAILURE() << "no error";
    } catch (const backend::BackendError &error) {
        EXPECT_EQ(error.code(), u"PGRST301");
        EXPECT_EQ(error.description(), u"HTTP 401 PGRST301: JWT expired");
    }
}

TEST(UserDevicesServiceWireTest, PostsTheRowMergedOnUserAndDeviceAndAsksForItBack)
{
    UserDeviceDTO bare = device(kUser, "2024-05-01T12:04:05.900+09:00");
    bare.registeredAt = at("2024-05-01T00:00:00Z");
    UserDeviceDTO full = bare;
    full.model = u"Mac14,2"_qs;
    full.osVersion = u"macOS 14.5.0"_qs;
    full.appVersion = u"1.2.0 (45)"_qs;
    const QByteArray required = R"("user_id":"6F1B1C1E-0000-4000-8000-00000000000A",
        "device_id":"C0FFEE00-0000-4000-8000-000000000001","platform":"mac","name":"Desk",
        "last_seen_at":"2024-05-01T03:04:05Z")";
    struct Case
    {
        const char *label;
        UserDeviceDTO device;
        QByteArray columns;
        QByteArray body;
    };
    const Case cases[] = {
        { "without the optional columns", bare,
            "%22device_id%22%2C%22last_seen_at%22%2C%22name%22%2C%22platform%22%2C%22user_id%22",
            "[{" + required + "}]" },
        { "with them", full,
            "%22app_version%22%2C%22device_id%22%2C%22last_seen_at%22%2C%22model%22%2C%22name%22%2C"
            "%22os_version%22%2C%22platform%22%2C%22user_id%22",
            "[{" + required
                + R"json(,"model":"Mac14,2","os_version":"macOS 14.5.0","app_version":"1.2.0 (45)"}])json" },
    };
    test::SignedInSupabase supabase;
    UserDevicesService service(supabase.clientFor(kUser));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        supabase.fake.clearRequests();
        test::awaitTask(service.upsert(c.device));
        ASSERT_EQ(supabase.fake.requests().size(), 1);
        test::expectRequest(supabase.fake.requests().first(),
            { "POST", u"/rest/v1/user_devices"_qs, "on_conflict=user_id%2Cdevice_id&columns=" + c.columns,
                "resolution=merge-duplicates,return=representation", c.body },
            kUser);
    }
    EXPECT_EQ(supabase.fake.rows(u"user_devices"_qs).size(), 1);
}

} // namespace
} // namespace lumack::account
