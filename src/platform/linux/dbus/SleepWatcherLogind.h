#pragma once

#include "signals/Logging.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace lumack::platform {

/// Sleep and wake as logind announces them (PrepareForSleep), with a "sleep" delay inhibitor held
/// while awake so that the machine waits for the will-sleep handling.
///
/// On PrepareForSleep(true) it emits `willSleep`, then releases the inhibitor from a queued call, so
/// that slots and the events they queued run first (logind waits at most InhibitDelayMaxSec). On
/// PrepareForSleep(false) it emits `didWake` and takes a new inhibitor. An inhibitor whose grant
/// arrives after PrepareForSleep(true) is let go at once. Lives on the main thread.
class SleepWatcherLogind final : public QObject
{
    Q_OBJECT

public:
    explicit SleepWatcherLogind(QDBusConnection systemBus, QObject *parent = nullptr);

    /// Whether a delay inhibitor is held right now.
    bool holdsInhibitor() const { return m_inhibitor.isValid(); }

Q_SIGNALS:
    void willSleep();
    void didWake();

private Q_SLOTS:
    void onPrepareForSleep(bool start);

private:
    void takeInhibitor();

    QDBusConnection m_bus;
    QDBusUnixFileDescriptor m_inhibitor;
    bool m_taking = false;
    bool m_sleeping = false;
    logging::OnceLine m_trouble { lcPlatform(), "SystemEvents" };
};

} // namespace lumack::platform
