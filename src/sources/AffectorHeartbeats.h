#pragma once

#include "backend/BackendClient.h"
#include "signals/DeliveryPorts.h"
#include "sources/AffectorSourceStateService.h"

#include <QObject>

namespace lumack::sources {

/// The liveness reports of the signal sources, written through the affector_source_state service.
/// Fire and forget: each report runs in a task of its own and its outcome, failure included, is
/// dropped (the next report is at most a throttle period away). Main thread only; the client must
/// outlive every report started.
class AffectorHeartbeats final : public QObject, public signals::SourceHeartbeats
{
    Q_OBJECT
public:
    explicit AffectorHeartbeats(backend::BackendClient &client, QObject *parent = nullptr);

    void recordSignal(const QUuid &userId, const QString &sourceId) override;

private:
    AffectorSourceStateService m_service;
};

} // namespace lumack::sources
