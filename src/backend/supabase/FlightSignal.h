#pragma once

#include "signals/Tasks.h"

#include <QObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace lumack::backend {

/// How a shared operation ended: `error` is null on success.
struct FlightOutcome
{
    std::exception_ptr error;
};

/// Tells the coroutines waiting for an operation that another caller runs (one refresh shared by
/// concurrent callers, one pending write of the stored session) that it has ended, and how:
/// `co_await flight.landed()` suspends until the next `land`, and gives its outcome.
///
/// Each waiter is resumed exactly once, from a later turn of the event loop (never inside `land`),
/// with the outcome of the run it waited for, however many runs land before it resumes: a waiter
/// that starts the next run at once cannot change what the other waiters of this run see.
/// Waiters still suspended when the object is destroyed are never resumed. Main thread only.
class FlightSignal final : public QObject
{
public:
    using QObject::QObject;

    struct Waiter
    {
        std::coroutine_handle<> handle;
        FlightOutcome outcome;
    };

    struct Awaiter
    {
        FlightSignal &flight;
        std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            waiter->handle = handle;
            flight.m_waiting.push_back(waiter);
        }
        FlightOutcome await_resume() const { return waiter->outcome; }
    };
    Awaiter landed() { return Awaiter { *this }; }

    /// The run ended with `outcome`: every coroutine waiting now is resumed with it.
    void land(const FlightOutcome &outcome)
    {
        for (const std::shared_ptr<Waiter> &waiter : std::exchange(m_waiting, {})) {
            waiter->outcome = outcome;
            tasks::runOnMainThread(this, [waiter] { waiter->handle.resume(); });
        }
    }

private:
    std::vector<std::shared_ptr<Waiter>> m_waiting;
};

} // namespace lumack::backend
