#include "support/FakeOutboxTransport.h"

#include <QCoroSignal>

#include <stdexcept>

namespace lumack::test {

QCoro::Task<void> FakeOutboxTransport::deliver(outbox::OutboxOperation operation)
{
    m_calls.append(operation);
    ++m_inFlight;
    m_mostInFlight = std::max(m_mostInFlight, m_inFlight);
    if (m_holding)
        co_await qCoro(this, &FakeOutboxTransport::released);
    --m_inFlight;
    const Outcome scripted = m_script.isEmpty() ? Outcome::Deliver : m_script.takeFirst();
    if (m_failAlways || scripted == Outcome::Fail || m_refused.contains(operation.dedupKey))
        throw std::runtime_error("connection refused");
    m_delivered.append(operation);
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
