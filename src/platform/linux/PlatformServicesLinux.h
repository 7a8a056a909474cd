#pragma once

#include "platform/PlatformServices.h"
#include "platform/linux/wayland/GnomeShellExtension.h"

#include <QDBusConnection>
#include <QProcessEnvironment>

namespace lumack::platform {

/// What the choice of probes depends on: the session as its environment describes it, and what the
/// compositor and the session bus offer.
struct DesktopFacts
{
    /// The X display the probes would use (XWayland in a Wayland session); empty when none is named.
    QByteArray display;
    /// The Wayland socket ("" with `waylandSession` means the default one).
    QByteArray waylandSocket;
    /// XDG_SESSION_TYPE "wayland", or a WAYLAND_DISPLAY named.
    bool waylandSession = false;
    /// XDG_CURRENT_DESKTOP names GNOME / KDE.
    bool gnome = false;
    bool kde = false;
    /// The compositor answered, and which of the protocols the probes speak it offers.
    bool compositorReachable = false;
    bool idleNotifications = false;
    bool foreignToplevels = false;
    /// Services on the session bus.
    bool mutterIdleMonitor = false;
    bool kwin = false;
    bool gnomeShell = false;
    /// With GNOME Shell on the bus: whether it runs the Lumack extension.
    gnome_shell_extension::LoadState gnomeExtension = gnome_shell_extension::LoadState::NotLoaded;
};

/// Reads the environment and, in a Wayland session, asks the compositor for its globals and the
/// session bus for the desktop's services: a few short round trips, made once at start.
DesktopFacts learnDesktop(
    const PlatformOptions &options, const QProcessEnvironment &environment, const QDBusConnection &sessionBus);

/// Which implementation serves each probe.
struct ProbeChoice
{
    enum class Input { None, X11, WaylandIdle, MutterIdleMonitor };
    enum class Frontmost { None, X11, WlrForeignToplevel, KWinScript, GnomeShellExtension };
    Input input = Input::None;
    Frontmost frontmost = Frontmost::None;
    PlatformDescription description;
};

/// The choice for `facts`: in a Wayland session the compositor's own protocols first, then the
/// desktop's D-Bus services, then XWayland, which sees X11 programs alone.
ProbeChoice chooseProbes(const DesktopFacts &facts);

/// The Linux services on explicit buses (tests use private ones). A display that is named but not
/// reachable yet still gets the X11 probes, which connect once it comes up; with nothing to watch,
/// and for the power probe with neither bus connected, the do-nothing ones are used.
PlatformServices makePlatformServicesLinux(
    const PlatformOptions &options, const QDBusConnection &systemBus, const QDBusConnection &sessionBus);

/// `describePlatform` in `environment`, with `sessionBus` (unconnected: none) for the desktop's services.
PlatformDescription describePlatformLinux(const PlatformOptions &options, const QProcessEnvironment &environment,
    const QDBusConnection &sessionBus = QDBusConnection(QString()));

} // namespace lumack::platform
