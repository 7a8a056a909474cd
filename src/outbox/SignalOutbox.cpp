#include "outbox/SignalOutbox.h"

#include "outbox/OutboxTransport.h"
#include "signals/AtomicFile.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"
#include "signals/WallClock.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace lumack::outbox {

QList<double> SignalOutbox::liveBackoff()
{
    return { 2, 5, 15, 60, 300 };
}

QCoro::Task<void> SignalOutbox::sleepOnEventLoop(double seconds)
{
    // Qt timers count milliseconds in an int; longer waits are cut to the longest one they hold.
    constexpr double kLongestSeconds = std::numeric_limits<int>::max() / 1000.0;
    const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, kLongestSeconds);
    co_await QCoro::sleepFor(std::chrono::nanoseconds(std::llround(clamped * 1e9)));
}

SignalOutbox::SignalOutbox(
    QString path, OutboxTransport &transport, QList<double> backoff, Sleeper sleeper, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_transport(transport)
    , m_backoff(std::move(backoff))
    , m_sleeper(std::move(sleeper))
{
    signals::removeAbandonedTemporaries(m_path);
    file::Content content = file::load(m_path);
    m_queue = std::move(content.entries);
    if (!content.readError.isEmpty()) {
        m_unreadable = content.readError;
        setUnreadableFileAside();
    }
}

void SignalOutbox::enqueue(OutboxOperation operation)
{
    m_queue.removeIf([&](const file::Entry &queued) {
        return queued.operation.kind == operation.kind && queued.operation.dedupKey == operation.dedupKey;
    });
    m_queue.append(file::entryFor(std::move(operation)));
    persist();
}

QCoro::Task<void> SignalOutbox::drain()
{
    if (m_draining)
        co_return;
    m_draining = true;
    const QList<double> backoff = m_backoff;
    const Sleeper sleeper = m_sleeper;
    const QPointer<SignalOutbox> alive(this);
    qsizetype attempt = 0;
    QSet<QUuid> givenUp;
    while (!m_queue.isEmpty()) {
        // Read afresh on every pass: an enqueue during the last suspension may have changed the head.
        const OutboxOperation head = m_queue.constFirst().operation;
        if (givenUp.contains(head.id))
            break; // every operation waiting had its tries in this drain
        bool delivered = false;
        try {
            co_await m_transport.deliver(head);
            delivered = true;
        } catch (...) { }
        if (!alive)
            co_return;
        if (delivered) {
            // By identity: an operation that superseded the head meanwhile has another id and stays.
            m_queue.removeIf([&](const file::Entry &queued) { return queued.operation.id == head.id; });
            persist();
            attempt = 0;
            continue;
        }
        if (attempt >= backoff.size()) {
            givenUp.insert(head.id);
            moveToBack(head.id);
            attempt = 0;
            continue;
        }
        bool slept = false;
        try {
            co_await sleeper(backoff[attempt]);
            slept = true;
        } catch (...) { }
        if (!alive)
            co_return;
        if (!slept)
            break; // a sleeper that fails cannot pace the retries; the queue waits for the next drain
        ++attempt;
    }
    m_draining = false;
    Q_EMIT drainFinished();
}

QCoro::Task<bool> SignalOutbox::whenIdle(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    const QPointer<SignalOutbox> alive(this);
    co_await tasks::nextTurn(this);
    while (alive && (!m_queue.isEmpty() || m_draining)) {
        if (deadline.hasExpired())
            co_return false;
        if (!m_draining) {
            tasks::startDetached(drain(), lcOutbox(), "SignalOutbox");
            if (!m_draining)
                co_return m_queue.isEmpty(); // ended at once: nothing more can be tried now
        }
        co_await qCoro(this, &SignalOutbox::drainFinished, std::chrono::milliseconds(deadline.remainingTime()));
    }
    co_return !alive.isNull();
}

void SignalOutbox::setBackoff(QList<double> backoff)
{
    m_backoff = std::move(backoff);
}

void SignalOutbox::setSleeper(Sleeper sleeper)
{
    m_sleeper = std::move(sleeper);
}

QList<OutboxOperation> SignalOutbox::pending() const
{
    QList<OutboxOperation> operations;
    operations.reserve(m_queue.size());
    for (const file::Entry &entry : m_queue)
        operations.append(entry.operation);
    return operations;
}

void SignalOutbox::moveToBack(const QUuid &id)
{
    const auto found = std::find_if(
        m_queue.begin(), m_queue.end(), [&](const file::Entry &queued) { return queued.operation.id == id; });
    if (found == m_queue.end() || std::next(found) == m_queue.end())
        return;
    file::Entry entry = std::move(*found);
    m_queue.erase(found);
    m_queue.append(std::move(entry));
    persist();
}

bool SignalOutbox::setUnreadableFileAside()
{
    if (!m_unreadable)
        return true;
    if (const auto moved = file::setAside(m_path, signals::systemWallClock())) {
        logging::warning(lcOutbox(), "SignalOutbox",
            QStringLiteral("%1 could not be read (%2): kept as %3, and the queue started empty")
                .arg(m_path, *m_unreadable, *moved));
        m_unreadable.reset();
        m_setAsideFailure.reset();
        return true;
    }
    m_setAsideFailure.report(
        QStringLiteral("%1 could not be read (%2) nor moved aside: it is left untouched, and the queue is not "
                       "saved until it can be moved")
            .arg(m_path, *m_unreadable));
    return false;
}

void SignalOutbox::persist()
{
    // The unreadable file may hold operations still to deliver: it is never replaced.
    if (!setUnreadableFileAside())
        return;
    QString problem;
    if (signals::replaceFileAtomically(m_path, file::text(m_queue), &problem))
        m_writeFailure.reset();
    else
        m_writeFailure.report(QStringLiteral("the outbox file is not updated: ") + problem);
}

} // namespace lumack::outbox
