#pragma once

#include "signals/SignalModel.h"

#include <QString>
#include <QUuid>

#include <optional>

// What the activity signal engine needs of the delivery side: where records go, liveness reports,
// the user's paused sources and the server clock. The engine owns none of these; the application
// wires the real ones (outbox delivery, source-state service, pause cache, server clock) and tests
// wire fakes. Every call happens on the main thread.
namespace lumack::signals {

/// Hands records over for delivery to the backend. Each call starts its own task and returns at
/// once; what becomes of the record is the delivery side's business (it is queued durably).
class RecordDelivery
{
public:
    virtual ~RecordDelivery() = default;
    virtual void deliverSession(
        const UsageSessionRecord &record, bool stillOpen, const QUuid &userId, const QString &deviceId)
        = 0;
    virtual void deliverFocus(const FocusSegmentRecord &record, const QUuid &userId) = 0;
    virtual void deliverPresence(const PresenceSegmentRecord &record, const QUuid &userId) = 0;
    /// Asks the durable queue to send what it holds (e.g. left from an earlier run); returns at once.
    virtual void drain() = 0;
};

/// Liveness reports of the signal sources ("mac.window_focus", "mac.idle"). Fire and forget: the
/// outcome is not reported back.
class SourceHeartbeats
{
public:
    virtual ~SourceHeartbeats() = default;
    virtual void recordSignal(const QUuid &userId, const QString &sourceId) = 0;
};

/// The signal sources the user paused from another client.
class PausedSources
{
public:
    virtual ~PausedSources() = default;
    virtual bool isPaused(const QString &sourceId) const = 0;
};

/// The estimate of the backend's clock: when it was last measured, and a way to measure again.
class ServerClockSync
{
public:
    virtual ~ServerClockSync() = default;
    virtual std::optional<Instant> lastSync() const = 0;
    /// Starts a measurement in its own task and returns at once.
    virtual void startSync() = 0;
};

} // namespace lumack::signals
