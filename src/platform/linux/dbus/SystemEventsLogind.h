#pragma once

#include "platform/linux/system/TimeZoneWatcher.h"
#include "signals/MachinePorts.h"

#include <QDBusConnection>

namespace lumack::platform {

class ClockSetWatcherTimerfd;
class ScreenSaverWatcherDBus;
class SessionWatcherLogind;
class SleepWatcherLogind;
class TerminationSignalWatcher;

/// The system events of a Linux desktop: sleep and wake from logind (with a delay inhibitor),
/// session switches and locks from the logind session, display sleep from the screensaver, wall
/// clock sets from a timerfd, time-zone changes from timedated and the zone files, and termination
/// from SIGTERM, SIGINT and the application's aboutToQuit. Each source that is missing (no bus, no
/// service, no session) is reported in one line and simply never fires. Lives on the main thread.
class SystemEventsLogind final : public signals::SystemEvents
{
    Q_OBJECT

public:
    struct Options
    {
        QDBusConnection systemBus = QDBusConnection::systemBus();
        QDBusConnection sessionBus = QDBusConnection::sessionBus();
        TimeZoneWatcher::Paths zoneFiles;
        /// Off for hosts that handle SIGTERM/SIGINT themselves (and for tests of other sources).
        bool watchTerminationSignals = true;
    };

    explicit SystemEventsLogind(Options options, QObject *parent = nullptr);
    ~SystemEventsLogind() override;

    SleepWatcherLogind &sleepWatcher() const { return *m_sleep; }
    SessionWatcherLogind &sessionWatcher() const { return *m_session; }

private:
    void terminate();

    SleepWatcherLogind *m_sleep;
    SessionWatcherLogind *m_session;
    bool m_terminated = false;
};

} // namespace lumack::platform
