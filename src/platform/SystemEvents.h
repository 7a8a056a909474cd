#pragma once

#include <QObject>
#include <QString>

namespace lumack::platform {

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
    /// The system time zone changed; `ianaId` is the new zone's identifier.
    void timeZoneChanged(const QString &ianaId);
};

} // namespace lumack::platform
