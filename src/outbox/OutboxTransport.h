#pragma once

#include "outbox/OutboxOperation.h"

#include <QCoroTask>

namespace lumack::outbox {

/// Where the signal outbox hands its operations, one at a time, on the main thread.
class OutboxTransport
{
public:
    virtual ~OutboxTransport() = default;

    /// Returning means delivered for good: the outbox forgets the operation. Throwing anything
    /// means not delivered: the outbox keeps it and tries again later.
    virtual QCoro::Task<void> deliver(OutboxOperation operation) = 0;
};

} // namespace lumack::outbox
