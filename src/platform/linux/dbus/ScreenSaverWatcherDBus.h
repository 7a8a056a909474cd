#pragma once

#include <QDBusConnection>
#include <QObject>

namespace lumack::platform {

/// The displays going dark and coming back, from the screensaver's ActiveChanged signal on the
/// session bus (org.freedesktop.ScreenSaver and org.gnome.ScreenSaver). Desktops that announce on
/// both give one signal per transition. Lives on the main thread.
class ScreenSaverWatcherDBus final : public QObject
{
    Q_OBJECT

public:
    explicit ScreenSaverWatcherDBus(QDBusConnection sessionBus, QObject *parent = nullptr);

Q_SIGNALS:
    void screensDidSleep();
    void screensDidWake();

private Q_SLOTS:
    void onActiveChanged(bool active);

private:
    bool m_active = false;
};

} // namespace lumack::platform
