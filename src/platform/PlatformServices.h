#pragma once

#include "platform/ApplicationActivations.h"
#include "signals/MachinePorts.h"
#include "signals/MeetingPorts.h"
#include "signals/SignalProbes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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
    std::unique_ptr<signals::MicrophoneProbe> microphone;
    std::unique_ptr<signals::CameraProbe> camera;
    /// Announces application switches where the desktop lets them be watched; nullptr where it
    /// does not. Owned by one of the members above.
    ApplicationActivations *activations = nullptr;
};

struct PlatformOptions
{
    /// The display to sample; empty means the desktop the process was started in.
    QByteArray display;
    /// Whether SIGTERM and SIGINT become `willTerminate`.
    bool watchTerminationSignals = true;
    /// The sound server whose default input is the microphone; empty means the user's own.
    QByteArray soundServer;
    /// Where the camera device nodes are; empty means the system's.
    QString videoDeviceFolder;
};

/// The machine's own implementations wherever the desktop offers something to watch, and the
/// do-nothing ones where it offers nothing. Each thing the recorder cannot see here is said in one
/// line (the `unavailable` sentences below).
PlatformServices makePlatformServices(const PlatformOptions &options = {});

/// What the recorder observes on this machine and what it cannot, in plain words for the status
/// report and the start-up log.
struct PlatformDescription
{
    /// The probes in use, in one line.
    QString probes;
    /// One sentence for each thing the recorder cannot see here; empty when nothing is missing.
    QStringList unavailable;

    /// `probes`, then each unavailable sentence, in one line.
    QString oneLine() const;
};

/// Decided from the process environment alone, without connecting to anything, so it is cheap
/// and always answers; a display that is named but unreachable is only found out by the probes.
PlatformDescription describePlatform(const PlatformOptions &options = {});

} // namespace lumack::platform
