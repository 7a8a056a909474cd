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
        /// The timeline pusher did not write events whose category's source is not paused (and the
        /// backend neither refused them nor held them for their user's session).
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
/// computer-sessions service, timeline events to the pusher. Operations are batched per table,
/// conflict key, user and set of columns, each batch one upsert. Events whose source is paused
/// count as delivered without being sent, so that events of a paused source are dropped instead of
/// retried for ever. Rows go out only with their own user's session: while that user is not the
/// one signed in they are held (`outbox::DeliveryHeld`), untried. Rows the backend refuses for what
/// they hold (`refusesTheRows`) are `outbox::DeliveryRefused`; every other failure, an
/// undecodable payload included, is thrown as it is.
///
/// Main thread only. The pusher and the paused sources must outlive the transport.
class LiveOutboxTransport final : public outbox::OutboxTransport
{
public:
    LiveOutboxTransport(TimelinePusher &pusher, const signals::PausedSources &paused);

    QString batchKey(const outbox::OutboxOperation &operation) const override;
    QCoro::Task<void> deliver(outbox::OutboxOperation operation) override;
    QCoro::Task<void> deliverBatch(QList<outbox::OutboxOperation> operations) override;

private:
    QCoro::Task<void> deliverSessions(QList<outbox::OutboxOperation> operations);
    QCoro::Task<void> deliverTimelineEvents(QList<outbox::OutboxOperation> operations);

    TimelinePusher &m_pusher;
    const signals::PausedSources &m_paused;
};

} // namespace lumack::delivery
