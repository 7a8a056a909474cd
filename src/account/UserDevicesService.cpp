#include "account/UserDevicesService.h"

#include "backend/BackendTimestamps.h"
#include "signals/ClientIds.h"

namespace lumack::account {

UserDevicesService::UserDevicesService(backend::BackendClient &client)
    : m_client(client)
{ }

QJsonObject UserDevicesService::upsertRow(const UserDeviceDTO &device)
{
    QJsonObject row {
        { QStringLiteral("user_id"), signals::uuidText(device.userId) },
        { QStringLiteral("device_id"), device.deviceId },
        { QStringLiteral("platform"), device.platform },
        { QStringLiteral("name"), device.name },
        { QStringLiteral("last_seen_at"), backend::isoTimestamp(device.lastSeenAt) },
    };
    if (device.model)
        row.insert(QStringLiteral("model"), *device.model);
    if (device.osVersion)
        row.insert(QStringLiteral("os_version"), *device.osVersion);
    if (device.appVersion)
        row.insert(QStringLiteral("app_version"), *device.appVersion);
    return row;
}

QCoro::Task<void> UserDevicesService::upsert(UserDeviceDTO device)
{
    backend::UpsertRequest request { QString::fromLatin1(kTable), QJsonArray { upsertRow(device) },
        QStringLiteral("user_id,device_id"), true };
    co_await m_client.upsert(std::move(request));
}

} // namespace lumack::account
