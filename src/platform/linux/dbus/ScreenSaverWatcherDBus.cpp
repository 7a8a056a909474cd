#include "platform/linux/dbus/ScreenSaverWatcherDBus.h"

#include "platform/linux/dbus/DBusNames.h"
#include "signals/Logging.h"

namespace lumack::platform {

ScreenSaverWatcherDBus::ScreenSaverWatcherDBus(QDBusConnection sessionBus, QObject *parent)
    : QObject(parent)
{
    const std::pair<QString, QString> services[] = {
        { dbus::kFreedesktopScreenSaverService, dbus::kFreedesktopScreenSaverPath },
        { dbus::kGnomeScreenSaverService, dbus::kGnomeScreenSaverPath },
    };
    bool watching = sessionBus.isConnected();
    for (const auto &[service, path] : services) {
        watching = watching
            && sessionBus.connect(
                service, path, service, QStringLiteral("ActiveChanged"), this, SLOT(onActiveChanged(bool)));
    }
    if (!watching)
        logging::info(
            lcPlatform(), "SystemEvents", QStringLiteral("cannot watch the screensaver; display sleep is not seen"));
}

void ScreenSaverWatcherDBus::onActiveChanged(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        Q_EMIT screensDidSleep();
    else
        Q_EMIT screensDidWake();
}

} // namespace lumack::platform
