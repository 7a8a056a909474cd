#pragma once

#include <QObject>

#include <exception>

namespace lumack::backend {

/// How a shared operation ended: `error` is null on success.
struct FlightOutcome
{
    std::exception_ptr error;
};

/// Tells the coroutines waiting for an operation that another caller runs (one refresh shared by
/// concurrent callers, one pending write of the stored session) that it has ended, and how. Waiters get the outcome as
/// the signal's argument, so a waiter that starts the next run at once cannot change what the later waiters of this run
/// see.
class FlightSignal final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void landed(const lumack::backend::FlightOutcome &outcome);
};

} // namespace lumack::backend
