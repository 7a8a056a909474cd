#include "support/FakeOutboxTransport.h"

#include "delivery/BackendError.h"

#include <QCoroSignal>

namespace lumack::test {

QCoro::Task<void> FakeOutboxTransport::deliver(delivery::OutboxOperation operation)
{
    m_calls.append(operation);
    ++m_inFlight;
    m_mostInFlight = std::max(m_mostInFlight, m_inFlight);
    if (m_holding)
        co_await qCoro(this, &FakeOutboxTransport::released);
    --m_inFlight;
    const Outcome scripted = m_script.isEmpty() ? Outcome::Deliver : m_script.takeFirst();
    if (m_failAlways || scripted == Outcome::Fail)
        throw delivery::BackendError(delivery::BackendError::Kind::Network, QStringLiteral("connection refused"));
    m_delivered.append(operation);
}

void FakeOutboxTransport::release()
{
    m_holding = false;
    Q_EMIT released();
}

} // namespace lumack::test

namespace lumack::delivery {

void PrintTo(const OutboxOperation &operation, std::ostream *out)
{
    *out << outboxline::encode(operation).toStdString();
}

} // namespace lumack::delivery
