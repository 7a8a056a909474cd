#include "delivery/LiveOutboxTransport.h"

#include "delivery/ComputerSessionsService.h"
#include "delivery/SignalDeliveryPayloads.h"
#include "delivery/TimelinePusher.h"

namespace lumack::delivery {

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

QCoro::Task<void> LiveOutboxTransport::deliver(outbox::OutboxOperation operation)
{
    switch (operation.kind) {
    case outbox::OutboxOperation::Kind::ComputerSession:
        co_await deliverSession(std::move(operation.payload));
        co_return;
    case outbox::OutboxOperation::Kind::TimelineEvent:
        co_await deliverTimelineEvent(std::move(operation.payload));
        co_return;
    }
    throw OutboxDeliveryError::undecodablePayload(QStringLiteral("unknown kind"));
}

QCoro::Task<void> LiveOutboxTransport::deliverSession(QByteArray payload)
{
    auto decoded = payload::decodeComputerSessionText(payload);
    if (!decoded.value)
        throw OutboxDeliveryError::undecodablePayload(decoded.error);
    co_await m_pusher.computerSessionsService().upsert(std::move(*decoded.value));
}

QCoro::Task<void> LiveOutboxTransport::deliverTimelineEvent(QByteArray payload)
{
    auto decoded = payload::decodeTimelinePayloadText(payload);
    if (!decoded.value)
        throw OutboxDeliveryError::undecodablePayload(decoded.error);
    const QString category = decoded.value->row.category;
    if (co_await m_pusher.push(std::move(decoded.value->row), decoded.value->userId))
        co_return;
    const auto source = TimelinePusher::sourceForCategory(category);
    if (source && m_paused.isPaused(*source))
        co_return;
    throw OutboxDeliveryError::pushFailed();
}

} // namespace lumack::delivery
