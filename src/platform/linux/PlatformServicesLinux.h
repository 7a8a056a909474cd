#pragma once

#include "platform/PlatformServices.h"

#include <QDBusConnection>
#include <QProcessEnvironment>

namespace lumack::platform {

/// The Linux services on explicit buses (tests use private ones). A display that is named but not
/// reachable yet still gets the X11 probes, which connect once it comes up; with no display named
/// at all, and for the power probe with neither bus connected, the do-nothing ones are used.
PlatformServices makePlatformServicesLinux(
    const PlatformOptions &options, const QDBusConnection &systemBus, const QDBusConnection &sessionBus);

/// `describePlatform` in `environment`. A Wayland session is one with XDG_SESSION_TYPE "wayland"
/// or a WAYLAND_DISPLAY; its X11 probes reach only XWayland, which sees X11 programs alone.
PlatformDescription describePlatformLinux(const PlatformOptions &options, const QProcessEnvironment &environment);

} // namespace lumack::platform
