#include "delivery/ComputerSessionsService.h"

#include "backend/BackendTimestamps.h"
#include "signals/ClientIds.h"

namespace lumack::delivery {

ComputerSessionsService::ComputerSessionsService(backend::BackendClient &client, signals::WallClock now)
    : m_client(client)
    , m_now(std::move(now))
{ }

QJsonObject ComputerSessionsService::upsertRow(const ComputerSessionDTO &record)
{
    return QJsonObject {
        { QStringLiteral("user_id"), signals::uuidText(record.userId) },
        { QStringLiteral("device_id"), record.deviceId },
        { QStringLiteral("client_id"), signals::uuidText(record.clientId) },
        { QStringLiteral("started_at"), backend::isoTimestamp(record.startedAt) },
        { QStringLiteral("ended_at"), backend::isoTimestamp(record.endedAt) },
        { QStringLiteral("duration_seconds"), record.durationSeconds },
        { QStringLiteral("had_video_extension"), record.hadVideoExtension },
        { QStringLiteral("activity_class"), record.activityClass },
        { QStringLiteral("is_active"), record.isActive },
        { QStringLiteral("schema_version"), record.schemaVersion },
    };
}

QCoro::Task<void> ComputerSessionsService::upsert(ComputerSessionDTO record)
{
    QList<ComputerSessionDTO> records { std::move(record) };
    co_await upsertAll(std::move(records), std::nullopt);
}

QCoro::Task<void> ComputerSessionsService::upsertAll(QList<ComputerSessionDTO> records, std::optional<QUuid> asUser)
{
    QJsonArray rows;
    for (const ComputerSessionDTO &record : std::as_const(records))
        rows.append(upsertRow(record));
    backend::UpsertRequest request { QString::fromLatin1(kTable), std::move(rows), kConflictColumns, false, asUser };
    co_await m_client.upsert(std::move(request));
}

QCoro::Task<void> ComputerSessionsService::closeStaleSessions(
    QUuid userId, QString deviceId, std::optional<QUuid> keepClientId, std::chrono::seconds age)
{
    const QString cutoff = backend::isoTimestamp(m_now() - age);
    QList<backend::RowFilter> filters {
        { QStringLiteral("user_id"), backend::RowFilter::Op::Eq, signals::uuidText(userId) },
        { QStringLiteral("device_id"), backend::RowFilter::Op::Eq, deviceId },
        { QStringLiteral("is_active"), backend::RowFilter::Op::Eq, QStringLiteral("true") },
        { QStringLiteral("updated_at"), backend::RowFilter::Op::Lt, cutoff },
    };
    if (keepClientId)
        filters.append({ QStringLiteral("client_id"), backend::RowFilter::Op::Neq, signals::uuidText(*keepClientId) });
    backend::UpdateRequest request { QString::fromLatin1(kTable),
        QJsonObject { { QStringLiteral("is_active"), false } }, std::move(filters) };
    co_await m_client.update(std::move(request));
}

} // namespace lumack::delivery
