#pragma once

#include "signals/EnginePorts.h"
#include "signals/EnginePorts.h"
#include "signals/SignalProbes.h"

#include <QDBusConnection>

#include <memory>

namespace lumack::platform {

/// Everything the recorder needs from the machine, built for the desktop the process runs in.
/// All members live on the thread that built them (the main thread) and are used only there.
struct PlatformServices
{
    std::unique_ptr<signals::SignalClock> clock;
    std::unique_ptr<signals::InputActivityProbe> input;
    std::unique_ptr<signals::PowerAssertionProbe> power;
    std::unique_ptr<signals::FrontmostAppProbe> frontmost;
    std::unique_ptr<signals::SystemEvents> systemEvents;
    std::unique_ptr<signals::ProcessActivity> processActivity;
};

struct PlatformOptions
{
    /// "" means $DISPLAY. With neither, the input and frontmost probes are the do-nothing ones.
    QByteArray display;
    QDBusConnection systemBus = QDBusConnection::systemBus();
    QDBusConnection sessionBus = QDBusConnection::sessionBus();
    bool watchTerminationSignals = true;
};

/// Live implementations wherever the desktop offers something to watch. A display that is named
/// but not reachable yet still gets the live X11 probes, which connect once it comes up; with no
/// display named at all, and for the power probe with no bus at all, the do-nothing ones are used
/// and one line says so.
PlatformServices makePlatformServices(PlatformOptions options = {});

} // namespace lumack::platform
