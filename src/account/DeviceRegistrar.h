#pragma once

#include "account/DeviceFacts.h"
#include "signals/WallClock.h"

#include <QObject>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

namespace lumack::signals {
class SystemEvents;
}

namespace lumack::account {

class UserDevicesService;

/// Keeps this machine's row of user_devices fresh while a user is signed in: one upsert when a
/// user is configured, then every `interval`, and whenever the machine or its screens wake, the
/// login session becomes active again or an application is activated. A failed upsert is logged
/// and left to the next heartbeat.
///
/// Main thread. `facts` and every service given to `configure` must outlive the registrar (an
/// upsert may still be running when the service is replaced).
class DeviceRegistrar final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kInterval { 300 };

    DeviceRegistrar(DeviceFacts &facts, signals::SystemEvents &events,
        signals::WallClock clock = signals::systemWallClock, std::chrono::milliseconds interval = kInterval,
        QObject *parent = nullptr);

    /// Starts heartbeats for `userId` through `service`, or stops them when either is missing.
    /// The same user with a service while already active changes nothing (the timer keeps its
    /// phase); any other change stops everything and, when a user and a service are given,
    /// starts afresh with an immediate heartbeat.
    void configure(std::optional<QUuid> userId, UserDevicesService *service);
    /// Upserts the row now, if a user and a service are configured; does not wait for the upsert.
    void sendHeartbeat();

    bool isActive() const { return m_userId && m_service; }
    /// Heartbeats sent and not yet answered. The service must outlive them: an owner that
    /// destroys it (at quit, in a test) waits for zero first or accepts that their outcome is
    /// never read.
    int heartbeatsInFlight() const { return *m_inFlight; }

public Q_SLOTS:
    /// Another application came to the front (the frontmost-application probe's signal).
    void applicationActivated();

private:
    /// A system event or an activation: a heartbeat from the event loop, once the sender's
    /// stack has unwound.
    void heartbeatSoon();

    DeviceFacts &m_facts;
    signals::WallClock m_clock;
    std::optional<QUuid> m_userId;
    std::shared_ptr<int> m_inFlight = std::make_shared<int>(0); ///< shared with the heartbeat tasks
    UserDevicesService *m_service = nullptr;
    QTimer m_timer;
};

} // namespace lumack::account
