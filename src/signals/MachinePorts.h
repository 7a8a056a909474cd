#pragma once

#include <QObject>
#include <QString>

// What the activity signal engine needs of the machine beyond its probes: a guard against
// throttling and the system's events. The platform layer implements them; tests wire fakes.
// Every call happens on the main thread.
namespace lumack::signals {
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
    /// Another session came to the front of this seat (a switch of user); a lock alone is not one.
    /// Emitted right after `loginSessionResigned` when the switch is what ended the use; a switch
    /// away from a session that was already locked comes alone.
    void loginSessionSwitchedAway();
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
