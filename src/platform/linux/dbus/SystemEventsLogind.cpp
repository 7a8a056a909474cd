#include "platform/linux/dbus/SystemEventsLogind.h"

#include "platform/linux/dbus/ScreenSaverWatcherDBus.h"
#include "platform/linux/dbus/SessionWatcherLogind.h"
#include "platform/linux/dbus/SleepWatcherLogind.h"
#include "platform/linux/system/ClockSetWatcherTimerfd.h"
#include "platform/linux/system/TerminationSignalWatcher.h"

#include <QCoreApplication>

namespace lumack::platform {

SystemEventsLogind::SystemEventsLogind(Options options, QObject *parent)
    : SystemEvents(parent)
    , m_sleep(new SleepWatcherLogind(options.systemBus, this))
    , m_session(new SessionWatcherLogind(options.systemBus, this))
{
    connect(m_sleep, &SleepWatcherLogind::willSleep, this, &SystemEvents::willSleep);
    connect(m_sleep, &SleepWatcherLogind::didWake, this, &SystemEvents::didWake);
    connect(m_session, &SessionWatcherLogind::resigned, this, &SystemEvents::loginSessionResigned);
    connect(m_session, &SessionWatcherLogind::switchedAway, this, &SystemEvents::loginSessionSwitchedAway);
    connect(m_session, &SessionWatcherLogind::activated, this, &SystemEvents::loginSessionActivated);

    auto *screens = new ScreenSaverWatcherDBus(options.sessionBus, this);
    connect(screens, &ScreenSaverWatcherDBus::screensDidSleep, this, &SystemEvents::screensDidSleep);
    connect(screens, &ScreenSaverWatcherDBus::screensDidWake, this, &SystemEvents::screensDidWake);

    auto *clock = new ClockSetWatcherTimerfd(this);
    connect(clock, &ClockSetWatcherTimerfd::clockChanged, this, &SystemEvents::clockChanged);

    auto *zone = new TimeZoneWatcher(options.systemBus, options.zoneFiles, this);
    connect(zone, &TimeZoneWatcher::changed, this, &SystemEvents::timeZoneChanged);

    if (options.watchTerminationSignals) {
        auto *termination = new TerminationSignalWatcher(this);
        connect(termination, &TerminationSignalWatcher::terminationRequested, this, &SystemEventsLogind::terminate);
    }
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &SystemEventsLogind::terminate);
}

SystemEventsLogind::~SystemEventsLogind() = default;

void SystemEventsLogind::terminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    Q_EMIT willTerminate();
}

} // namespace lumack::platform
