#pragma once

#include "outbox/OutboxOperation.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <stdexcept>

namespace lumack::outbox {

/// Where the signal outbox hands its operations, one delivery at a time, on the main thread.
///
/// A delivery either returns (delivered for good: the outbox forgets the operations) or throws
/// (not delivered: the outbox keeps them). Two exceptions tell the outbox more than a failure:
/// `DeliveryHeld` and `DeliveryRefused`; anything else is a failure that is retried with the
/// backoff.
class OutboxTransport
{
public:
    virtual ~OutboxTransport() = default;

    /// Operations with equal, non-empty batch keys may be handed over together in one
    /// `deliverBatch`, in queue order; an operation whose key is empty always goes alone. A pure
    /// function of the operation: the outbox asks once per operation and keeps the answer.
    virtual QString batchKey(const OutboxOperation &operation) const
    {
        Q_UNUSED(operation);
        return {};
    }

    virtual QCoro::Task<void> deliver(OutboxOperation operation) = 0;

    /// Delivers two or more operations of one batch key all together or not at all (the receiver
    /// writes them in one request or one transaction). Called only with operations whose batch key
    /// is not empty, so a transport that gives none needs no batch delivery of its own.
    virtual QCoro::Task<void> deliverBatch(QList<OutboxOperation> operations)
    {
        Q_UNUSED(operations);
        throw std::logic_error("this transport delivers one operation at a time");
        co_return;
    }
};

/// Thrown by a transport for operations it must not try now (their user has no session here):
/// the outbox keeps them where they are, untried, for a later drain, and goes on with the others.
class DeliveryHeld : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Thrown by a transport when the receiver refused the delivery for what the operations hold (a
/// row it will never take), as opposed to a passing failure. The outbox splits a refused batch
/// until the refused operation is alone; one refused alone is retried and given up like any
/// failure.
class DeliveryRefused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace lumack::outbox
