#include "account/DeviceRegistrar.h"

#include "account/UserDevicesService.h"
#include "backend/BackendError.h"
#include "signals/ClientIds.h"
#include "signals/Logging.h"
#include "signals/MachinePorts.h"
#include "support/AwaitTask.h"
#include "support/FakeBackendClient.h"
#include "support/SpinUntil.h"
#include "support/TempLocalBackend.h"

#include <gtest/gtest.h>

namespace lumack::account {
namespace {

using namespace std::chrono_literals;
using backend::RowFilter;
using test::at;

const QUuid kUserA = QUuid::fromString(u"6f1b1c1e-0000-4000-8000-00000000000a");
const QUuid kUserB = QUuid::fromString(u"6f1b1c1e-0000-4000-8000-00000000000b");

class FakeDeviceFacts final : public DeviceFacts
{
public:
    DeviceDescription description { u"C0FFEE00-0000-4000-8000-000000000001"_qs, u"Anna’s Laptop"_qs,
        u"Dell Inc. XPS 13 9310"_qs, u"Debian GNU/Linux 12 (bookworm)"_qs, u"1.2.0 (45)"_qs };
    DeviceDescription describe() override { return description; }
};

/// A registrar on the real local store, with the heartbeat interval shortened to `interval`.
class DeviceRegistrarTest : public ::testing::Test
{
protected:
    explicit DeviceRegistrarTest(std::chrono::milliseconds interval = 1h)
        : m_registrar(
            m_facts, m_events, [this] { return m_local.now; }, interval)
    { }

    QJsonArray rowsOf(const QUuid &user)
    {
        return test::awaitTask(m_local.backend.select(
            { u"user_devices"_qs, { { u"user_id"_qs, RowFilter::Op::Eq, signals::uuidText(user) } }, std::nullopt }));
    }
    /// Lets queued heartbeats and their upserts run.
    qsizetype settledUpserts()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        return m_client.upserts.size();
    }
    bool upsertsReach(qsizetype count, std::chrono::milliseconds limit = 5s)
    {
        return test::spinUntil([&] { return m_client.upserts.size() >= count; }, limit);
    }

    test::TempLocalBackend m_local;
    test::FakeBackendClient m_client { m_local.backend };
    UserDevicesService m_service { m_client };
    FakeDeviceFacts m_facts;
    signals::SystemEvents m_events;
    DeviceRegistrar m_registrar;
};

TEST_F(DeviceRegistrarTest, ConfiguringAUserWritesTheDeviceRowAtOnce)
{
    m_local.now = at("2025-03-01T09:00:00.700Z");
    m_registrar.configure(kUserA, &m_service);
    ASSERT_TRUE(upsertsReach(1));
    const QJsonArray rows = rowsOf(kUserA);
    ASSERT_EQ(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    EXPECT_EQ(row.value(u"device_id").toString(), m_facts.description.deviceId);
    EXPECT_EQ(row.value(u"platform").toString(), u"mac");
    EXPECT_EQ(row.value(u"name").toString(), u"Anna’s Laptop");
    EXPECT_EQ(row.value(u"model").toString(), u"Dell Inc. XPS 13 9310");
    EXPECT_EQ(row.value(u"os_version").toString(), u"Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(row.value(u"app_version").toString(), u"1.2.0 (45)");
    EXPECT_EQ(at(row.value(u"last_seen_at").toString().toLatin1().constData()), at("2025-03-01T09:00:00Z"));

    // The same user again: nothing new. A later heartbeat with no model clears nothing it
    // does not send, and refreshes the one row.
    m_registrar.configure(kUserA, &m_service);
    EXPECT_EQ(settledUpserts(), 1);
    m_facts.description.model.reset();
    m_local.now = at("2025-03-01T09:05:00Z");
    m_registrar.sendHeartbeat();
    ASSERT_TRUE(upsertsReach(2));
    settledUpserts();
    const QJsonArray refreshed = rowsOf(kUserA);
    ASSERT_EQ(refreshed.size(), 1);
    EXPECT_FALSE(m_client.upserts.last().rows.first().toObject().contains(u"model"));
    EXPECT_EQ(at(refreshed.first().toObject().value(u"last_seen_at").toString().toLatin1().constData()),
        at("2025-03-01T09:05:00Z"));
}

TEST_F(DeviceRegistrarTest, WakingEventsAndActivationsSendAHeartbeatOnlyWhileSignedIn)
{
    struct Case
    {
        const char *label;
        std::function<void(signals::SystemEvents &, DeviceRegistrar &)> fire;
        bool beats;
    };
    const Case cases[] = {
        { "wake", [](auto &events, auto &) { Q_EMIT events.didWake(); }, true },
        { "screens wake", [](auto &events, auto &) { Q_EMIT events.screensDidWake(); }, true },
        { "session active", [](auto &events, auto &) { Q_EMIT events.loginSessionActivated(); }, true },
        { "application activated", [](auto &, auto &registrar) { registrar.applicationActivated(); }, true },
        { "sleep", [](auto &events, auto &) { Q_EMIT events.willSleep(); }, false },
        { "screens sleep", [](auto &events, auto &) { Q_EMIT events.screensDidSleep(); }, false },
        { "session resigned", [](auto &events, auto &) { Q_EMIT events.loginSessionResigned(); }, false },
    };
    for (const Case &c : cases) {
        m_registrar.configure(kUserA, &m_service);
        const qsizetype before = settledUpserts();
        c.fire(m_events, m_registrar);
        EXPECT_EQ(settledUpserts(), before + (c.beats ? 1 : 0)) << c.label;

        m_registrar.configure(std::nullopt, nullptr);
        const qsizetype signedOut = settledUpserts();
        c.fire(m_events, m_registrar);
        EXPECT_EQ(settledUpserts(), signedOut) << c.label << " after sign-out";
    }
}

TEST_F(DeviceRegistrarTest, ChangingUsersMovesTheHeartbeatsToTheNewUser)
{
    m_registrar.configure(kUserA, &m_service);
    ASSERT_TRUE(upsertsReach(1));
    m_registrar.configure(kUserB, &m_service);
    ASSERT_TRUE(upsertsReach(2));
    Q_EMIT m_events.didWake();
    ASSERT_TRUE(upsertsReach(3));
    settledUpserts();
    EXPECT_EQ(rowsOf(kUserA).size(), 1);
    EXPECT_EQ(rowsOf(kUserB).size(), 1);
    EXPECT_EQ(m_client.upserts.last().rows.first().toObject().value(u"user_id").toString(), signals::uuidText(kUserB));

    // A user without a service is idle.
    m_registrar.configure(kUserA, nullptr);
    EXPECT_FALSE(m_registrar.isActive());
    m_registrar.sendHeartbeat();
    EXPECT_EQ(settledUpserts(), 3);
}

TEST_F(DeviceRegistrarTest, AFailedUpsertIsLoggedAndTheNextHeartbeatTriesAgain)
{
    QStringList lines;
    const auto previous = logging::setSink([&](QtMsgType, const QString &line) { lines << line; });
    m_client.failure = backend::BackendError(backend::BackendError::Kind::Network, u"connection refused"_qs);
    m_registrar.configure(kUserA, &m_service);
    ASSERT_TRUE(test::spinUntil([&] { return !lines.isEmpty(); }));
    EXPECT_EQ(lines, QStringList { u"[DeviceRegistrar] user_devices heartbeat failed: connection refused"_qs });

    m_client.failure.reset();
    Q_EMIT m_events.screensDidWake();
    ASSERT_TRUE(upsertsReach(2));
    settledUpserts();
    EXPECT_EQ(rowsOf(kUserA).size(), 1);
    logging::setSink(previous);
}

class DeviceRegistrarTimerTest : public DeviceRegistrarTest
{
protected:
    DeviceRegistrarTimerTest()
        : DeviceRegistrarTest(150ms)
    { }
};

TEST_F(DeviceRegistrarTimerTest, HeartbeatsRepeatAtTheIntervalAndStopAtSignOut)
{
    m_registrar.configure(kUserA, &m_service);
    EXPECT_EQ(m_client.upserts.size(), 1) << "the first heartbeat comes at once, not after the interval";
    EXPECT_TRUE(upsertsReach(3, 2s));

    m_registrar.configure(std::nullopt, nullptr);
    const qsizetype atSignOut = settledUpserts();
    EXPECT_FALSE(upsertsReach(atSignOut + 1, 500ms));
}

TEST(AppVersionText, ShortVersionAndBuild)
{
    EXPECT_EQ(appVersionText(u"1.2.0"_qs, u"45"_qs), u"1.2.0 (45)");
    EXPECT_EQ(appVersionText(u"1.2.0"_qs, {}), u"1.2.0 (0)");
    EXPECT_EQ(appVersionText({}, {}), u"0.0.0 (0)");
}

} // namespace
} // namespace lumack::account
