#pragma once

#include <QCoroTask>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QObject>

#include <coroutine>
#include <functional>
#include <utility>

// The two ways this program hands work to later. Use these rather than hand-written queued calls
// or dropped task objects, so that every hop has the same guarantees.
namespace lumack::tasks {

/// Runs `work` from `context`'s event loop (the main thread for every object of this program),
/// after the caller's stack has unwound. Dropped without running if `context` is destroyed first.
template<typename Work> void runOnMainThread(QObject *context, Work &&work)
{
    QMetaObject::invokeMethod(context, std::forward<Work>(work), Qt::QueuedConnection);
}

/// Runs at once, in the order they were posted, the calls queued for `context` by `runOnMainThread`
/// (and queued signal deliveries to it) that have not run yet. For the process's last moments,
/// when the event loop may never turn again. Call on `context`'s thread.
void runQueuedNow(QObject *context);

/// Awaitable: resumes the awaiting coroutine from `context`'s event loop once everything queued there
/// before it has run (queued calls run in the order they were posted). A coroutine whose context is
/// destroyed meanwhile is never resumed.
struct NextTurn
{
    QObject *context;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const
    {
        runOnMainThread(context, [waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept { }
};
inline NextTurn nextTurn(QObject *context)
{
    return NextTurn { context };
}

/// Lets `task` (already started) run on by itself. It is never awaited: whatever it throws is
/// written as one warning line "[className] background task failed: ..." under `category` and
/// otherwise dropped. The task itself must guard the lifetime of everything it touches after its
/// first suspension.
void startDetached(QCoro::Task<void> task, const QLoggingCategory &category, const char *className);

} // namespace lumack::tasks
