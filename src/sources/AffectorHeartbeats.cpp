#include "sources/AffectorHeartbeats.h"

#include "signals/Logging.h"
#include "signals/Tasks.h"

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

AffectorHeartbeats::AffectorHeartbeats(backend::BackendClient &client, QObject *parent)
    : QObject(parent)
    , m_service(client)
{ }

void AffectorHeartbeats::recordSignal(const QUuid &userId, const QString &sourceId)
{
    tasks::startDetached(report(m_service, userId, sourceId), lcSources(), "AffectorHeartbeats");
}

} // namespace lumack::sources
