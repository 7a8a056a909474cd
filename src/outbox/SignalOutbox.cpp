#include "outbox/SignalOutbox.h"

#include "outbox/OutboxTransport.h"
#include "signals/AtomicFile.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"
#include "signals/WallClock.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace lumack::outbox {

namespace {

/// How one delivery ended, as the drain acts on it.
enum class Outcome { Delivered, Held, Refused, Failed };

/// Writes all of `bytes` to `fd`, resuming after interruptions; false on any other error.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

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
    for (file::Entry &entry : content.entries)
        add(std::move(entry));
    m_fileBytes = m_lineBytes + std::max<qint64>(qint64(m_queue.size()) - 1, 0) + content.deadBytes;
    // Lines that stand for nothing (damage, superseded or delivered operations) go at the first write.
    m_compactAtNextWrite = content.deadBytes > 0;
    if (!content.readError.isEmpty()) {
        m_unreadable = content.readError;
        setUnreadableFileAside();
    }
}

SignalOutbox::~SignalOutbox()
{
    syncFile();
}

void SignalOutbox::add(file::Entry entry)
{
    const quint64 position = m_nextPosition++;
    m_byKey.insert({ int(entry.operation.kind), entry.operation.dedupKey }, position);
    m_byId.insert(entry.operation.id, position);
    m_lineBytes += entry.line.size();
    m_queue.emplace(position, Queued { std::move(entry), std::nullopt });
}

void SignalOutbox::erase(Queue::iterator position)
{
    const OutboxOperation &operation = position->second.entry.operation;
    m_byKey.remove({ int(operation.kind), operation.dedupKey });
    m_byId.remove(operation.id);
    m_lineBytes -= position->second.entry.line.size();
    m_queue.erase(position);
}

void SignalOutbox::enqueue(OutboxOperation operation)
{
    // Equal kind and key are queued at most once, so the index finds every operation replaced.
    if (const auto found = m_byKey.constFind({ int(operation.kind), operation.dedupKey }); found != m_byKey.constEnd())
        erase(m_queue.find(*found));
    file::Entry entry = file::entryFor(std::move(operation));
    const QByteArray line = entry.line;
    add(std::move(entry));
    writeLines(line);
}

const QString &SignalOutbox::batchKeyOf(Queued &queued)
{
    if (!queued.batchKey)
        queued.batchKey = m_transport.batchKey(queued.entry.operation);
    return *queued.batchKey;
}

QList<QUuid> SignalOutbox::nextBatch(
    const QSet<QString> &heldKeys, const QSet<QUuid> &heldIds, const QSet<QUuid> &givenUp)
{
    auto head = m_queue.begin();
    for (; head != m_queue.end(); ++head) {
        const QString &key = batchKeyOf(head->second);
        if (!(key.isEmpty() ? heldIds.contains(head->second.entry.operation.id) : heldKeys.contains(key)))
            break;
    }
    if (head == m_queue.end() || givenUp.contains(head->second.entry.operation.id))
        return {}; // every operation not held had its tries in this drain
    QList<QUuid> batch { head->second.entry.operation.id };
    const QString key = batchKeyOf(head->second);
    if (key.isEmpty())
        return batch;
    qsizetype bytes = head->second.entry.operation.payload.size();
    for (auto next = std::next(head); next != m_queue.end() && batch.size() < kMaxBatchOperations; ++next) {
        const OutboxOperation &operation = next->second.entry.operation;
        if (batchKeyOf(next->second) != key || givenUp.contains(operation.id))
            continue;
        if (bytes + operation.payload.size() > kMaxBatchBytes)
            break;
        bytes += operation.payload.size();
        batch.append(operation.id);
    }
    return batch;
}

QList<OutboxOperation> SignalOutbox::operationsOf(const QList<QUuid> &ids) const
{
    QList<std::pair<quint64, const OutboxOperation *>> found;
    for (const QUuid &id : ids) {
        if (const auto position = m_byId.constFind(id); position != m_byId.constEnd())
            found.append({ *position, &m_queue.at(*position).entry.operation });
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<OutboxOperation> operations;
    operations.reserve(found.size());
    for (const auto &[position, operation] : found)
        operations.append(*operation);
    return operations;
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
    QSet<QString> heldKeys;
    QSet<QUuid> heldIds;
    // The pieces of a refused batch still to try, the one being tried first.
    QList<QList<QUuid>> pieces;
    m_lastDrainTriedAny = false;
    while (true) {
        // Read afresh on every pass: an enqueue during the last suspension may have changed the
        // queue, superseding operations of a piece or putting a new head in front.
        QList<OutboxOperation> batch;
        if (!pieces.isEmpty()) {
            batch = operationsOf(pieces.constFirst());
            if (batch.isEmpty()) {
                pieces.removeFirst();
                continue;
            }
        } else {
            batch = operationsOf(nextBatch(heldKeys, heldIds, givenUp));
            if (batch.isEmpty())
                break;
        }
        // Every operation of a batch has the same key; asked before the delivery, which may see
        // them superseded and gone from the queue.
        const QString key = batchKeyOf(m_queue.at(m_byId.value(batch.constFirst().id)));
        // The transport sees nothing that is not on disk.
        syncFile();
        Outcome outcome = Outcome::Failed;
        try {
            if (batch.size() == 1)
                co_await m_transport.deliver(batch.constFirst());
            else
                co_await m_transport.deliverBatch(batch);
            outcome = Outcome::Delivered;
        } catch (const DeliveryHeld &) {
            outcome = Outcome::Held;
        } catch (const DeliveryRefused &) {
            outcome = Outcome::Refused;
        } catch (...) { }
        if (!alive)
            co_return;
        m_lastDrainTriedAny = m_lastDrainTriedAny || outcome != Outcome::Held;
        QList<QUuid> ids;
        for (const OutboxOperation &operation : std::as_const(batch))
            ids.append(operation.id);
        switch (outcome) {
        case Outcome::Delivered:
            // By identity: an operation that superseded one of the batch meanwhile has another id and stays.
            removeDelivered(ids);
            if (!pieces.isEmpty())
                pieces.removeFirst();
            attempt = 0;
            continue;
        case Outcome::Held:
            if (key.isEmpty())
                heldIds.insert(ids.constFirst());
            else
                heldKeys.insert(key);
            pieces.clear(); // every piece is of the key now held
            attempt = 0;
            continue;
        case Outcome::Refused:
            if (batch.size() > 1) {
                const qsizetype half = ids.size() / 2;
                if (!pieces.isEmpty())
                    pieces.removeFirst();
                pieces.prepend(ids.sliced(half));
                pieces.prepend(ids.first(half));
                attempt = 0;
                continue;
            }
            break;
        case Outcome::Failed:
            break;
        }
        if (attempt >= backoff.size()) {
            for (const QUuid &id : std::as_const(ids))
                givenUp.insert(id);
            moveToBack(ids);
            if (!pieces.isEmpty())
                pieces.removeFirst();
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
    while (alive && (!m_queue.empty() || m_draining)) {
        if (deadline.hasExpired())
            co_return false;
        if (!m_draining) {
            tasks::startDetached(drain(), lcOutbox(), "SignalOutbox");
            if (!m_draining)
                co_return m_queue.empty(); // ended at once: nothing more can be tried now
        }
        co_await qCoro(this, &SignalOutbox::drainFinished, std::chrono::milliseconds(deadline.remainingTime()));
        // Only held operations left: another drain would hold them again at once.
        if (alive && !m_draining && !m_queue.empty() && !m_lastDrainTriedAny)
            co_return false;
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
    operations.reserve(qsizetype(m_queue.size()));
    for (const auto &[position, queued] : m_queue)
        operations.append(queued.entry.operation);
    return operations;
}

void SignalOutbox::removeDelivered(const QList<QUuid> &ids)
{
    QList<QUuid> removed;
    for (const QUuid &id : ids) {
        if (const auto position = m_byId.constFind(id); position != m_byId.constEnd()) {
            erase(m_queue.find(*position));
            removed.append(id);
        }
    }
    if (removed.isEmpty())
        return;
    writeLines(file::removalLine(removed));
}

void SignalOutbox::moveToBack(const QList<QUuid> &ids)
{
    QByteArrayList lines;
    for (const QUuid &id : ids) {
        const auto position = m_byId.constFind(id);
        if (position == m_byId.constEnd())
            continue;
        const auto found = m_queue.find(*position);
        file::Entry entry = std::move(found->second.entry);
        std::optional<QString> key = std::move(found->second.batchKey);
        erase(found);
        lines.append(entry.line);
        add(std::move(entry));
        m_queue.at(m_nextPosition - 1).batchKey = std::move(key);
    }
    if (!lines.isEmpty())
        writeLines(lines.join('\n'));
}

void SignalOutbox::writeLines(const QByteArray &lines)
{
    // The unreadable file may hold operations still to deliver: it is never replaced.
    if (!setUnreadableFileAside())
        return;
    const qint64 queueBytes = m_lineBytes + std::max<qint64>(qint64(m_queue.size()) - 1, 0);
    const qint64 appendedBytes = lines.size() + (m_fileBytes > 0 ? 1 : 0);
    const qint64 deadAfter = m_fileBytes + appendedBytes - queueBytes;
    if (m_compactAtNextWrite || m_queue.empty() || deadAfter > std::max(queueBytes, kCompactionSlackBytes)
        || (deadAfter > 0 && m_fileBytes + appendedBytes > file::kMaxFileBytes / 2) || !appendToFile(lines))
        rewriteFile();
}

bool SignalOutbox::appendToFile(const QByteArray &lines)
{
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Only a file that is still the one last written here is appended to; anything else (replaced,
    // truncated, grown by another writer) is rewritten whole from the queue.
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != m_fileBytes) {
        ::close(fd);
        return false;
    }
    const QByteArray bytes = m_fileBytes > 0 ? '\n' + lines : lines;
    const bool written = writeAll(fd, bytes);
    if (!written) {
        // A partial line would read as damage; the rewrite that follows replaces the file anyway.
        (void)::ftruncate(fd, m_fileBytes);
    }
    ::close(fd);
    if (!written)
        return false;
    m_fileBytes += bytes.size();
    m_unsynced = true;
    if (!m_syncScheduled) {
        m_syncScheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_syncScheduled = false;
                syncFile();
            },
            Qt::QueuedConnection);
    }
    return true;
}

void SignalOutbox::rewriteFile()
{
    QList<file::Entry> entries;
    entries.reserve(qsizetype(m_queue.size()));
    for (const auto &[position, queued] : m_queue)
        entries.append(queued.entry);
    const QByteArray text = file::text(entries);
    if (signals::replaceFileAtomically(m_path, text)) {
        m_fileBytes = text.size();
        m_compactAtNextWrite = false;
        m_unsynced = false; // the replacement is on disk, and nothing of the old file counts
    } else {
        m_compactAtNextWrite = true;
    }
}

void SignalOutbox::syncFile()
{
    if (!m_unsynced)
        return;
    m_unsynced = false;
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fdatasync(fd);
    ::close(fd);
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
        // Nothing is at the path now: the next write makes the file anew from the queue.
        m_fileBytes = 0;
        m_compactAtNextWrite = true;
        return true;
    }
    m_setAsideFailure.report(
        QStringLiteral("%1 could not be read (%2) nor moved aside: it is left untouched, and the queue is not "
                       "saved until it can be moved")
            .arg(m_path, *m_unreadable));
    return false;
}

} // namespace lumack::outbox
