#pragma once

#include "backend/BackendClient.h"
#include "signals/Instant.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace lumack::account {

/// One row of user_devices. JSON column names in comments.
struct UserDeviceDTO
{
    std::optional<QUuid> id; ///< "id": the backend's; never sent
    QUuid userId; ///< "user_id"
    QString deviceId; ///< "device_id"
    QString platform; ///< "platform"
    QString name; ///< "name"
    std::optional<QString> model; ///< "model"
    std::optional<QString> osVersion; ///< "os_version"
    std::optional<QString> appVersion; ///< "app_version"
    signals::Instant lastSeenAt; ///< "last_seen_at": the heartbeat's time
    std::optional<signals::Instant> registeredAt; ///< "registered_at": the backend's; never sent
    std::optional<signals::Instant> createdAt; ///< "created_at": the backend's; never sent
    std::optional<signals::Instant> updatedAt; ///< "updated_at": the backend's; never sent

    friend bool operator==(const UserDeviceDTO &, const UserDeviceDTO &) = default;
};

/// Writes this computer's row of user_devices. Holds no state of its own: heartbeats may overlap.
/// Errors of the backend are thrown unchanged; nothing is retried or logged here (the registrar
/// relies on its next heartbeat). The client must outlive the service.
class UserDevicesService final
{
public:
    static constexpr const char kTable[] = "user_devices";

    explicit UserDevicesService(backend::BackendClient &client);

    /// Creates the row of (user, device) or overwrites its sent columns; asks for the written row
    /// back, which is not read.
    QCoro::Task<void> upsert(UserDeviceDTO device);

    /// The JSON object `upsert` sends: the five required columns, then model, os_version and
    /// app_version only when present.
    static QJsonObject upsertRow(const UserDeviceDTO &device);

private:
    backend::BackendClient &m_client;
};

} // namespace lumack::account
