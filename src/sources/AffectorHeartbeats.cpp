#include "sources/AffectorHeartbeats.h"

#include <QCoroTask>

namespace lumack::sources {

namespace {

QCoro::Task<void> report(AffectorSourceStateService &service, QUuid userId, QString sourceId)
{
    try {
        co_await service.recordSignal(userId, std::move(sourceId));
    } catch (...) {
        // A missed heartbeat is made up by the next one.
    }
}

} // namespace

AffectorHeartbeats::AffectorHeartbeats(delivery::BackendClient &client, QObject *parent)
    : QObject(parent)
    , m_service(client)
{ }

void AffectorHeartbeats::recordSignal(const QUuid &userId, const QString &sourceId)
{
    QCoro::Task<void> task = report(m_service, userId, sourceId);
    Q_UNUSED(task);
}

} // namespace lumack::sources
