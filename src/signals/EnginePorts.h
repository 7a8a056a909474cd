#pragma once

#include "signals/SignalModel.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

// What the activity signal engine needs of the layers above it. The engine owns none of these;
// the application wires the real ones (outbox delivery, source-state service, pause cache, server
// clock, platform activity) and tests wire fakes. Every call happens on the main thread.
namespace lumack::signals {

/// Hands records over for delivery to the backend. Each call starts its own task and returns at
/// once; what becomes of the record is the delivery side's business (it is queued durably).
class RecordDelivery
{
public:
    virtual ~RecordDelivery() = default;
    virtual void deliverSession(const UsageSessionRecord &record, bool stillOpen, const QUuid &userId,
                                const QString &deviceId) = 0;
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

/// Keeps the process from being throttled while a usage session is open. At most one activity
/// is held; `begin` while one is held and `end` while none is held do nothing.
class ProcessActivity
{
public:
    virtual ~ProcessActivity() = default;
    virtual void begin(const QString &reason) = 0;
    virtual void end() = 0;
    virtual bool isHeld() const = 0;
};

/// The system events the recorder samples at, one signal per kind. Every signal is emitted on the
/// thread the object lives in (the main thread). A receiver that needs to act before the machine
/// sleeps must do so in its `willSleep` slot or in a task it queues from there: implementations let
/// the machine go only after the events already queued at emission time have run.
class SystemEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void willSleep();
    void didWake();
    void screensDidSleep();
    void screensDidWake();
    /// The user's login session was switched out or locked.
    void loginSessionResigned();
    /// The user's login session is in front and unlocked again.
    void loginSessionActivated();
    /// The process is about to end; emitted at most once per process.
    void willTerminate();
    /// The wall clock was set.
    void clockChanged();
    /// The system time zone changed; `ianaId` is the new zone's identifier. Receivers that act
    /// later read the zone again then.
    void timeZoneChanged(const QString &ianaId);
};

} // namespace lumack::signals
