#include "delivery/LiveOutboxTransport.h"

#include "backend/BackendError.h"
#include "delivery/ComputerSessionsService.h"
#include "delivery/SignalDeliveryPayloads.h"
#include "delivery/TimelinePusher.h"
#include "signals/ClientIds.h"

#include <exception>

namespace lumack::delivery {

namespace {

using outbox::OutboxOperation;

/// The batch key of rows of one table and conflict key, for one user, all with the same columns
/// (a hosted project takes an array only when every object has the same keys).
QString rowsKey(const QString &table, const QString &conflictColumns, const QUuid &userId, const QJsonObject &row)
{
    return table + u'|' + conflictColumns + u'|' + signals::uuidText(userId) + u'|' + row.keys().join(u',');
}

/// Whether the backend refused the rows themselves, so that the same request will never succeed:
/// an invalid request, or an HTTP client error other than a rejected token, a timeout or a rate limit.
bool refusesTheRows(const backend::BackendError &error)
{
    if (error.kind() == backend::BackendError::Kind::Invalid)
        return true;
    const int status = error.httpStatus();
    return error.kind() == backend::BackendError::Kind::Http && status >= 400 && status < 500 && status != 401
        && status != 408 && status != 429;
}

/// Runs one write and tells the outbox what its failure means: rows of a user who is not signed
/// in are held, rows the backend refused are refused, anything else is thrown as it came.
QCoro::Task<void> translated(QCoro::Task<void> write)
{
    std::exception_ptr failure;
    std::optional<backend::BackendError> backendError;
    try {
        co_await std::move(write);
    } catch (const backend::BackendError &error) {
        backendError = error;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (backendError && backendError->kind() == backend::BackendError::Kind::NotSignedIn)
        throw outbox::DeliveryHeld(backendError->description().toStdString());
    if (backendError && refusesTheRows(*backendError))
        throw outbox::DeliveryRefused(backendError->description().toStdString());
    std::rethrow_exception(failure);
}

} // namespace

OutboxDeliveryError::OutboxDeliveryError(Kind kind, const QString &message)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
{ }

OutboxDeliveryError OutboxDeliveryError::pushFailed()
{
    return OutboxDeliveryError(Kind::PushFailed, QStringLiteral("the timeline event was not written"));
}

OutboxDeliveryError OutboxDeliveryError::undecodablePayload(const QString &detail)
{
    return OutboxDeliveryError(Kind::UndecodablePayload, QStringLiteral("undecodable outbox payload: ") + detail);
}

LiveOutboxTransport::LiveOutboxTransport(TimelinePusher &pusher, const signals::PausedSources &paused)
    : m_pusher(pusher)
    , m_paused(paused)
{ }

QString LiveOutboxTransport::batchKey(const OutboxOperation &operation) const
{
    switch (operation.kind) {
    case OutboxOperation::Kind::ComputerSession: {
        const auto decoded = payload::decodeComputerSessionText(operation.payload);
        if (!decoded.value)
            return {}; // fails alone
        return rowsKey(QString::fromLatin1(ComputerSessionsService::kTable), ComputerSessionsService::kConflictColumns,
            decoded.value->userId, ComputerSessionsService::upsertRow(*decoded.value));
    }
    case OutboxOperation::Kind::TimelineEvent: {
        const auto decoded = payload::decodeTimelinePayloadText(operation.payload);
        if (!decoded.value)
            return {};
        return rowsKey(TimelinePusher::kTable, TimelinePusher::kConflictColumns, decoded.value->userId,
            TimelinePusher::tableRow(decoded.value->row, decoded.value->userId));
    }
    }
    return {};
}

QCoro::Task<void> LiveOutboxTransport::deliver(OutboxOperation operation)
{
    QList<OutboxOperation> operations { std::move(operation) };
    co_await deliverBatch(std::move(operations));
}

QCoro::Task<void> LiveOutboxTransport::deliverBatch(QList<OutboxOperation> operations)
{
    // One batch key: one kind, one user, one set of columns.
    if (operations.isEmpty())
        co_return;
    switch (operations.constFirst().kind) {
    case OutboxOperation::Kind::ComputerSession:
        co_await deliverSessions(std::move(operations));
        co_return;
    case OutboxOperation::Kind::TimelineEvent:
        co_await deliverTimelineEvents(std::move(operations));
        co_return;
    }
    throw OutboxDeliveryError::undecodablePayload(QStringLiteral("unknown kind"));
}

QCoro::Task<void> LiveOutboxTransport::deliverSessions(QList<OutboxOperation> operations)
{
    QList<ComputerSessionDTO> records;
    for (const OutboxOperation &operation : std::as_const(operations)) {
        auto decoded = payload::decodeComputerSessionText(operation.payload);
        if (!decoded.value)
            throw OutboxDeliveryError::undecodablePayload(decoded.error);
        records.append(std::move(*decoded.value));
    }
    const QUuid userId = records.constFirst().userId;
    co_await translated(m_pusher.computerSessionsService().upsertAll(std::move(records), userId));
}

QCoro::Task<void> LiveOutboxTransport::deliverTimelineEvents(QList<OutboxOperation> operations)
{
    QList<TimelinePusher::Row> rows;
    QUuid userId;
    for (const OutboxOperation &operation : std::as_const(operations)) {
        auto decoded = payload::decodeTimelinePayloadText(operation.payload);
        if (!decoded.value)
            throw OutboxDeliveryError::undecodablePayload(decoded.error);
        userId = decoded.value->userId;
        // Events of a paused source count as delivered without being sent, so that they are
        // dropped instead of retried for ever.
        const auto source = TimelinePusher::sourceForCategory(decoded.value->row.category);
        if (source && m_paused.isPaused(*source))
            continue;
        rows.append(std::move(decoded.value->row));
    }
    if (rows.isEmpty())
        co_return;
    try {
        co_await translated(m_pusher.write(std::move(rows), userId));
    } catch (const outbox::DeliveryHeld &) {
        throw;
    } catch (const outbox::DeliveryRefused &) {
        throw;
    } catch (...) {
        throw OutboxDeliveryError::pushFailed(); // the pusher logged why
    }
}

} // namespace lumack::delivery
