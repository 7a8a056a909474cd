#include "support/FakeOutboxTransport.h"

#include <QCoroSignal>

#include <stdexcept>

namespace lumack::test {

QCoro::Task<void> FakeOutboxTransport::deliver(outbox::OutboxOperation operation)
{
    QList<outbox::OutboxOperation> operations { std::move(operation) };
    co_await deliverAll(std::move(operations));
}

QCoro::Task<void> FakeOutboxTransport::deliverBatch(QList<outbox::OutboxOperation> operations)
{
    if (!m_batchByKind)
        throw std::logic_error("a batch for a transport that gives no batch keys");
    co_await deliverAll(std::move(operations));
}

QString FakeOutboxTransport::batchKey(const outbox::OutboxOperation &operation) const
{
    return m_batchByKind ? outbox::kindText(operation.kind) : QString();
}

QCoro::Task<void> FakeOutboxTransport::deliverAll(QList<outbox::OutboxOperation> operations)
{
    QStringList keys;
    bool refused = false;
    for (const outbox::OutboxOperation &operation : std::as_const(operations)) {
        m_calls.append(operation);
        keys.append(operation.dedupKey);
        refused = refused || m_refused.contains(operation.dedupKey);
    }
    m_deliveries.append(keys);
    if (m_heldKind && operations.constFirst().kind == *m_heldKind)
        throw outbox::DeliveryHeld("nobody is signed in for these");
    ++m_inFlight;
    m_mostInFlight = std::max(m_mostInFlight, m_inFlight);
    if (m_holding)
        co_await qCoro(this, &FakeOutboxTransport::released);
    --m_inFlight;
    const Outcome scripted = m_script.isEmpty() ? Outcome::Deliver : m_script.takeFirst();
    if (refused && m_refuseAsRows)
        throw outbox::DeliveryRefused("a row is refused");
    if (m_failAlways || scripted == Outcome::Fail || refused)
        throw std::runtime_error("connection refused");
    m_delivered.append(operations);
}

void FakeOutboxTransport::release()
{
    m_holding = false;
    Q_EMIT released();
}

} // namespace lumack::test

namespace lumack::outbox {

void PrintTo(const OutboxOperation &operation, std::ostream *out)
{
    *out << outbox::line::encode(operation).toStdString();
}

} // namespace lumack::outbox
