#pragma once

#include "outbox/OutboxFile.h"
#include "outbox/OutboxOperation.h"
#include "signals/Logging.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace lumack::outbox {

class OutboxTransport;

/// The durable queue between the recorder and the backend. Every operation is written to the
/// pending file before any network traffic and leaves queue and file only after the transport
/// reported its delivery; a newer operation of the same kind and dedup key replaces a queued one.
///
/// A serial executor on the thread it lives on (the main thread): every member is called there,
/// and `drain` interleaves with `enqueue` and further `drain` calls only while it awaits the
/// transport or the sleeper. The file is rewritten after every enqueue, every delivery and every
/// operation a drain gave up on, never after a single failure; file-system errors are ignored and
/// the in-memory queue stays authoritative. A pending file that exists but cannot be read is never
/// overwritten: it is moved aside (see `file::setAside`) and reported in one warning line. The
/// transport must outlive the outbox; destroying the outbox while a drain is suspended ends that
/// drain at its next resumption without touching anything.
class SignalOutbox final : public QObject
{
    Q_OBJECT

public:
    /// Suspends the caller for the given seconds.
    using Sleeper = std::function<QCoro::Task<void>(double seconds)>;

    /// The waits between the attempts of one drain in the running application: with these a
    /// failing head is tried six times over about six and a half minutes.
    static QList<double> liveBackoff();
    /// Sleeps on the event loop of the calling thread, the seconds rounded to whole nanoseconds
    /// (negative and NaN as zero, more than about 24 days as that).
    static QCoro::Task<void> sleepOnEventLoop(double seconds);

    /// Loads the queue from the file at `path`: missing, empty; undecodable lines are skipped and
    /// disappear at the next rewrite. A file that cannot be read is moved aside and the queue starts
    /// empty. The temporary files of writes cut short by a kill are removed. Writes nothing else.
    SignalOutbox(
        QString path, OutboxTransport &transport, QList<double> backoff, Sleeper sleeper, QObject *parent = nullptr);

    /// Removes every queued operation with the same kind and dedup key, appends `operation` at the
    /// back and rewrites the file. Never fails.
    void enqueue(OutboxOperation operation);

    /// Delivers the queue head by head, one delivery in flight at a time, in queue order. After a
    /// failure it waits the next backoff entry and tries whatever is the head by then. When the
    /// entries are used up it gives that operation up for this drain: the operation moves behind
    /// the others waiting (never dropped; its line kept as it is), so that one that can never be
    /// delivered holds nobody up, and the next head gets a full set of tries. Returns when the queue
    /// is empty, when the head is an operation this drain already gave up on, or at once when a
    /// drain is already running. Never throws. Backoff and sleeper are those set when the drain
    /// starts.
    QCoro::Task<void> drain();

    /// Returns true once nothing is queued and no drain runs, starting drains as needed (each with
    /// the current backoff); false when `timeout` passes first, leaving the queue as it is. Work
    /// posted to the event loop before the call (records being handed over) gets in first.
    QCoro::Task<bool> whenIdle(std::chrono::milliseconds timeout);

    /// Take effect at the next drain.
    void setBackoff(QList<double> backoff);
    void setSleeper(Sleeper sleeper);

    QList<OutboxOperation> pending() const;
    qsizetype pendingCount() const { return m_queue.size(); }
    bool isDraining() const { return m_draining; }
    const QString &path() const { return m_path; }

Q_SIGNALS:
    /// A drain ended, with the queue empty or its retries used up.
    void drainFinished();

private:
    void persist();
    /// Moves a pending file that could not be read out of the way; true when none is left in it.
    bool setUnreadableFileAside();
    /// Moves the operation with `id` behind all others; rewrites the file when the order changed.
    void moveToBack(const QUuid &id);

    QString m_path;
    /// Why the file at `m_path` could not be read, while it is still there.
    std::optional<QString> m_unreadable;
    /// A write of the file that fails (a full disk) is logged once until one succeeds again.
    logging::OnceLine m_writeFailure { lcOutbox(), "SignalOutbox" };
    logging::OnceLine m_setAsideFailure { lcOutbox(), "SignalOutbox" };
    OutboxTransport &m_transport;
    QList<double> m_backoff;
    Sleeper m_sleeper;
    QList<file::Entry> m_queue;
    bool m_draining = false;
};

} // namespace lumack::outbox
