#pragma once

#include "outbox/OutboxTransport.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>
#include <ostream>

namespace lumack::test {

/// An in-memory transport: records every operation handed to it and fails or holds deliveries on
/// request. A failing delivery throws a plain error, as any transport may. Main thread only.
class FakeOutboxTransport final : public QObject, public outbox::OutboxTransport
{
    Q_OBJECT

public:
    QCoro::Task<void> deliver(outbox::OutboxOperation operation) override;
    QCoro::Task<void> deliverBatch(QList<outbox::OutboxOperation> operations) override;
    /// The operation's kind as text once `batchByKind` is on; empty (never batched) before.
    QString batchKey(const outbox::OutboxOperation &operation) const override;

    /// Operations of one kind go out together from now on.
    void batchByKind(bool batch) { m_batchByKind = batch; }

    enum class Outcome { Fail, Deliver };
    /// The outcomes of the next deliveries, in order; deliveries beyond the script succeed.
    void script(QList<Outcome> outcomes) { m_script = std::move(outcomes); }
    /// Every delivery fails until called with false (the script is consumed all the same).
    void failAlways(bool fail) { m_failAlways = fail; }
    /// Every delivery of an operation with this dedup key fails, as a backend refuses a row for good.
    void refuse(const QString &dedupKey) { m_refused.append(dedupKey); }
    /// Refusals throw `DeliveryRefused`, as the live transport does for a row the backend refuses.
    void refuseAsRows(bool rows) { m_refuseAsRows = rows; }
    /// Deliveries of operations of this kind are held (`DeliveryHeld`) until called with nothing.
    void holdKind(std::optional<outbox::OutboxOperation::Kind> kind) { m_heldKind = kind; }

    /// From now on each delivery waits inside the transport until `release`.
    void hold() { m_holding = true; }
    /// Lets the waiting deliveries go on (from the event loop) and stops holding.
    void release();

    /// Every operation handed over, in order, failed ones included.
    const QList<outbox::OutboxOperation> &calls() const { return m_calls; }
    /// The dedup keys of each delivery, one list per call, batches and single operations alike.
    const QList<QStringList> &deliveries() const { return m_deliveries; }
    /// The operations whose delivery succeeded, in order.
    const QList<outbox::OutboxOperation> &delivered() const { return m_delivered; }
    /// Deliveries that have started and not yet finished, now and at most so far.
    int inFlight() const { return m_inFlight; }
    int mostInFlight() const { return m_mostInFlight; }

Q_SIGNALS:
    void released();

private:
    QCoro::Task<void> deliverAll(QList<outbox::OutboxOperation> operations);

    QList<outbox::OutboxOperation> m_calls;
    QList<QStringList> m_deliveries;
    bool m_batchByKind = false;
    bool m_refuseAsRows = false;
    std::optional<outbox::OutboxOperation::Kind> m_heldKind;
    QList<outbox::OutboxOperation> m_delivered;
    QList<Outcome> m_script;
    QStringList m_refused;
    bool m_failAlways = false;
    bool m_holding = false;
    int m_inFlight = 0;
    int m_mostInFlight = 0;
};

} // namespace lumack::test

namespace lumack::outbox {
/// Readable failure messages for GoogleTest: the operation's line in the outbox file.
void PrintTo(const OutboxOperation &operation, std::ostream *out);
} // namespace lumack::outbox
