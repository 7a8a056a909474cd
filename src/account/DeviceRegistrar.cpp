#include "account/DeviceRegistrar.h"

#include "account/UserDevicesService.h"
#include "backend/BackendError.h"
#include "signals/Logging.h"
#include "signals/MachinePorts.h"
#include "signals/Tasks.h"
#include "signals/WireIdentifiers.h"

namespace lumack::account {

namespace {

constexpr char kClass[] = "DeviceRegistrar";

/// `inFlight` counts this task until it ends (it may outlive the registrar, never the service).
QCoro::Task<void> upsert(UserDevicesService &service, UserDeviceDTO device, std::shared_ptr<int> inFlight)
{
    ++*inFlight;
    try {
        co_await service.upsert(std::move(device));
    } catch (const backend::BackendError &error) {
        logging::warning(
            lcAccount(), kClass, QStringLiteral("user_devices heartbeat failed: %1").arg(error.description()));
    } catch (const std::exception &error) {
        logging::warning(lcAccount(), kClass,
            QStringLiteral("user_devices heartbeat failed: %1").arg(QString::fromUtf8(error.what())));
    }
    --*inFlight;
}

} // namespace

QString appVersionText(const QString &shortVersion, const QString &build)
{
    return QStringLiteral("%1 (%2)").arg(
        shortVersion.isEmpty() ? QStringLiteral("0.0.0") : shortVersion, build.isEmpty() ? QStringLiteral("0") : build);
}

DeviceRegistrar::DeviceRegistrar(DeviceFacts &facts, signals::SystemEvents &events, signals::WallClock clock,
    std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent)
    , m_facts(facts)
    , m_clock(std::move(clock))
{
    m_timer.setInterval(interval);
    // The timer is a precise one so that a heartbeat is not pushed back by the coarse timers'
    // slack; it fires rarely.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DeviceRegistrar::heartbeatSoon);
    for (const auto signal : { &signals::SystemEvents::didWake, &signals::SystemEvents::screensDidWake,
             &signals::SystemEvents::loginSessionActivated })
        connect(&events, signal, this, &DeviceRegistrar::heartbeatSoon);
}

void DeviceRegistrar::configure(std::optional<QUuid> userId, UserDevicesService *service)
{
    if (userId == m_userId && m_service)
        return;
    m_timer.stop();
    m_userId = userId;
    m_service = service;
    if (!isActive())
        return;
    sendHeartbeat();
    m_timer.start();
}

void DeviceRegistrar::sendHeartbeat()
{
    if (!isActive())
        return;
    DeviceDescription description = m_facts.describe();
    UserDeviceDTO device;
    device.userId = *m_userId;
    device.deviceId = std::move(description.deviceId);
    device.platform = QString(signals::wire::kDevicePlatform);
    device.name = std::move(description.name);
    device.model = std::move(description.model);
    device.osVersion = std::move(description.osVersion);
    device.appVersion = std::move(description.appVersion);
    device.lastSeenAt = m_clock();
    tasks::startDetached(upsert(*m_service, std::move(device), m_inFlight), lcAccount(), kClass);
}

void DeviceRegistrar::applicationActivated()
{
    heartbeatSoon();
}

void DeviceRegistrar::heartbeatSoon()
{
    if (isActive())
        tasks::runOnMainThread(this, [this] { sendHeartbeat(); });
}

} // namespace lumack::account
