#pragma once

#include "outbox/OutboxFile.h"
#include "outbox/OutboxOperation.h"
#include "signals/Logging.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace lumack::outbox {

class OutboxTransport;

/// The durable queue between the recorder and the backend. Every operation is written to the
/// pending file before any network traffic and leaves queue and file only after the transport
/// reported its delivery; a newer operation of the same kind and dedup key replaces a queued one.
///
/// A serial executor on the thread it lives on (the main thread): every member is called there,
/// and `drain` interleaves with `enqueue` and further `drain` calls only while it awaits the
/// transport or the sleeper.
///
/// The file is a log (see `file`): an enqueue appends its operation's line, a delivery appends one
/// removal line for its operations, an operation given up is appended again; each of these is one
/// write(2) before the member returns, so a process killed at any later moment loses none of it.
/// The writes of one turn of the event loop are flushed to disk together (one fdatasync at the end
/// of the turn, and before any delivery starts), so the file on disk always holds an operation
/// before the transport sees it. When the lines that stand for nothing any more outweigh the queue
/// (and at least `kCompactionSlackBytes`), when the queue empties, and at the first write after a
/// load that found such lines, the file is rewritten atomically with the queue alone. Never after a
/// single failure. File-system errors are ignored and the in-memory queue stays authoritative; an
/// append that cannot be made (the file gone or changed by someone else) becomes a full rewrite.
/// A pending file that exists but cannot be read is never overwritten: it is moved aside (see
/// `file::setAside`) and reported in one warning line. The transport must outlive the outbox;
/// destroying the outbox while a drain is suspended ends that drain at its next resumption without
/// touching anything.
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
    /// Flushes what was appended to disk.
    ~SignalOutbox() override;

    /// Flushes what was appended to disk now, rather than at the end of this turn of the event loop.
    void flush() { syncFile(); }

    /// The most operations, and the most payload bytes, of one batch delivery.
    static constexpr qsizetype kMaxBatchOperations = 500;
    static constexpr qsizetype kMaxBatchBytes = 1024 * 1024;
    /// Dead bytes the file may carry beyond the size of the queue before it is compacted.
    static constexpr qint64 kCompactionSlackBytes = 256 * 1024;

    /// Removes every queued operation with the same kind and dedup key, appends `operation` at the
    /// back and writes it to the file. Never fails.
    void enqueue(OutboxOperation operation);

    /// Delivers the queue batch by batch, one delivery in flight at a time. A batch is the head
    /// (the first operation not held) and the operations behind it with the same batch key, in
    /// queue order, up to `kMaxBatchOperations` and `kMaxBatchBytes` of payload; the head goes alone
    /// when its key is empty. Operations of one key therefore keep their order.
    ///
    /// After a failure it waits the next backoff entry and tries again (the same piece of a split
    /// batch, else whatever batch the head makes by then). A batch the transport refuses
    /// (`DeliveryRefused`) is split in two halves, tried in order without a wait, until the refused
    /// operation is alone; that one is retried like any failure. When the backoff entries are used
    /// up the drain gives that batch up: its operations move behind the others waiting (never
    /// dropped; their lines kept as they are), so that one that can never be delivered holds nobody
    /// up, and the next batch gets a full set of tries. Operations the transport holds
    /// (`DeliveryHeld`) stay where they are, untried for the rest of this drain, together with
    /// every operation of their batch key. Returns when nothing is left to try (the queue empty,
    /// every operation left held, or the head one this drain gave up on), or at once when a drain
    /// is already running. Never throws. Backoff and sleeper are those set when the drain starts.
    QCoro::Task<void> drain();

    /// Returns true once nothing is queued and no drain runs, starting drains as needed (each with
    /// the current backoff); false when `timeout` passes first, or at once when a drain found
    /// nothing but held operations, leaving the queue as it is. Work
    /// posted to the event loop before the call (records being handed over) gets in first.
    QCoro::Task<bool> whenIdle(std::chrono::milliseconds timeout);

    /// Take effect at the next drain.
    void setBackoff(QList<double> backoff);
    void setSleeper(Sleeper sleeper);

    QList<OutboxOperation> pending() const;
    qsizetype pendingCount() const { return qsizetype(m_queue.size()); }
    bool isDraining() const { return m_draining; }
    const QString &path() const { return m_path; }

Q_SIGNALS:
    /// A drain ended, with the queue empty or its retries used up.
    void drainFinished();

private:
    struct Queued
    {
        file::Entry entry;
        std::optional<QString> batchKey; ///< the transport's, asked when first needed
    };
    using Queue = std::map<quint64, Queued>; ///< by position: the order of the queue

    void add(file::Entry entry);
    void erase(Queue::iterator position);
    const QString &batchKeyOf(Queued &queued);
    /// The next batch to try, given what this drain holds back and gave up; empty when none.
    QList<QUuid> nextBatch(const QSet<QString> &heldKeys, const QSet<QUuid> &heldIds, const QSet<QUuid> &givenUp);
    /// The queued operations with these ids, in queue order.
    QList<OutboxOperation> operationsOf(const QList<QUuid> &ids) const;

    /// Takes the delivered operations out of queue and file.
    void removeDelivered(const QList<QUuid> &ids);
    /// Moves the operations with `ids` behind all others, in their order, and appends their lines.
    void moveToBack(const QList<QUuid> &ids);

    /// Writes `lines` at the end of the file, or the whole queue when the file must be compacted.
    void writeLines(const QByteArray &lines);
    bool appendToFile(const QByteArray &lines);
    void rewriteFile();
    /// Flushes appended lines to disk now (at the latest at the end of the turn in which they were written).
    void syncFile();
    /// Moves a pending file that could not be read out of the way; true when none is left in it.
    bool setUnreadableFileAside();

    QString m_path;
    /// Why the file at `m_path` could not be read, while it is still there.
    std::optional<QString> m_unreadable;
    logging::OnceLine m_setAsideFailure { lcOutbox(), "SignalOutbox" };
    OutboxTransport &m_transport;
    QList<double> m_backoff;
    Sleeper m_sleeper;
    Queue m_queue;
    quint64 m_nextPosition = 0;
    QHash<std::pair<int, QString>, quint64> m_byKey; ///< (kind, dedup key) → position
    QHash<QUuid, quint64> m_byId; ///< id → position
    qint64 m_lineBytes = 0; ///< the queued operations' lines, without line feeds
    qint64 m_fileBytes = 0; ///< the file's size as this outbox last wrote or read it
    bool m_compactAtNextWrite = false; ///< dead lines found at load, or a write that failed
    bool m_unsynced = false; ///< appended bytes not yet flushed to disk
    bool m_syncScheduled = false;
    bool m_draining = false;
    bool m_lastDrainTriedAny = false; ///< the last drain had a delivery that was not held
};

} // namespace lumack::outbox
