#pragma once

#include "outbox/OutboxTransport.h"
#include "signals/DeliveryPorts.h"

#include <QString>

#include <stdexcept>

namespace lumack::delivery {

class TimelinePusher;

/// A delivery the live transport refuses, thrown to the outbox, which keeps the operation.
class OutboxDeliveryError : public std::runtime_error
{
public:
    enum class Kind {
        /// The timeline pusher did not write an event whose category's source is not paused.
        PushFailed,
        /// The queued payload is not what its kind says; `detail` says why.
        UndecodablePayload,
    };

    static OutboxDeliveryError pushFailed();
    static OutboxDeliveryError undecodablePayload(const QString &detail);

    Kind kind() const { return m_kind; }

private:
    OutboxDeliveryError(Kind kind, const QString &message);
    Kind m_kind;
};

/// The outbox's transport in the running application: computer sessions go to the pusher's
/// computer-sessions service, timeline events to the pusher. A push the pusher refused counts as
/// delivered when the event's source is paused, so that events of a paused source are dropped
/// instead of retried for ever; every other failure, an undecodable payload included, is thrown.
///
/// Main thread only. The pusher and the paused sources must outlive the transport.
class LiveOutboxTransport final : public outbox::OutboxTransport
{
public:
    LiveOutboxTransport(TimelinePusher &pusher, const signals::PausedSources &paused);

    QCoro::Task<void> deliver(outbox::OutboxOperation operation) override;

private:
    QCoro::Task<void> deliverSession(QByteArray payload);
    QCoro::Task<void> deliverTimelineEvent(QByteArray payload);

    TimelinePusher &m_pusher;
    const signals::PausedSources &m_paused;
};

} // namespace lumack::delivery
