#pragma once

#include "backend/BackendClient.h"
#include "signals/Instant.h"
#include "signals/WallClock.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <chrono>
#include <optional>

namespace lumack::delivery {

/// One row of computer_sessions. JSON column names in comments.
struct ComputerSessionDTO
{
    std::optional<QUuid> id; ///< "id": the backend's; never sent
    QUuid userId; ///< "user_id"
    QString deviceId; ///< "device_id"
    QUuid clientId; ///< "client_id": with the user, the row's key
    signals::Instant startedAt; ///< "started_at"
    signals::Instant endedAt; ///< "ended_at": the end, or the latest moment while open
    qint64 durationSeconds = 0; ///< "duration_seconds"
    bool hadVideoExtension = false; ///< "had_video_extension"
    QString activityClass; ///< "activity_class"
    bool isActive = false; ///< "is_active"
    qint64 schemaVersion = 1; ///< "schema_version"
    std::optional<signals::Instant> createdAt; ///< "created_at": the backend's; never sent
    std::optional<signals::Instant> updatedAt; ///< "updated_at": the backend's; never sent

    friend bool operator==(const ComputerSessionDTO &, const ComputerSessionDTO &) = default;
};

/// Writes the user's usage sessions into computer_sessions and closes the ones an earlier run left
/// open. Holds no state of its own: operations may overlap. Errors of the backend are thrown
/// unchanged and never retried here (the outbox retries). The client must outlive the service.
class ComputerSessionsService final
{
public:
    static constexpr const char kTable[] = "computer_sessions";

    explicit ComputerSessionsService(backend::BackendClient &client, signals::WallClock now = signals::systemWallClock);

    /// Writes one row, merged on (user_id, client_id): a repeated or late report rewrites it.
    QCoro::Task<void> upsert(ComputerSessionDTO record);
    /// Writes the rows in one request, all or none, in their order; with `asUser`, only with that
    /// user's session (see `UpsertRequest::asUser`). No two rows may have the same user and client id.
    QCoro::Task<void> upsertAll(QList<ComputerSessionDTO> records, std::optional<QUuid> asUser);

    /// Sets is_active false on the user's open rows of `deviceId` not written during the last
    /// `age` (updated_at strictly before now − age), except the row of `keepClientId` when given.
    QCoro::Task<void> closeStaleSessions(
        QUuid userId, QString deviceId, std::optional<QUuid> keepClientId, std::chrono::seconds age);

    /// The JSON object `upsert` sends: every column but id, created_at and updated_at.
    static QJsonObject upsertRow(const ComputerSessionDTO &record);
    /// The conflict columns of `upsert`.
    static inline const QString kConflictColumns = QStringLiteral("user_id,client_id");

private:
    backend::BackendClient &m_client;
    signals::WallClock m_now;
};

} // namespace lumack::delivery
