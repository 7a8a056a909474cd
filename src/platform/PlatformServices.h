#pragma once

#include "signals/MachinePorts.h"
#include "signals/SignalProbes.h"

#include <QByteArray>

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
    /// The display to sample; empty means the desktop the process was started in.
    QByteArray display;
    /// Whether SIGTERM and SIGINT become `willTerminate`.
    bool watchTerminationSignals = true;
};

/// The machine's own implementations wherever the desktop offers something to watch, and the
/// do-nothing ones (with one line saying so) where it offers nothing.
PlatformServices makePlatformServices(const PlatformOptions &options = {});

} // namespace lumack::platform
