#pragma once

#include "platform/ApplicationActivations.h"
#include "platform/TerminationWatcher.h"
#include "platform/WebSignIn.h"
#include "signals/MachinePorts.h"
#include "signals/MeetingPorts.h"
#include "signals/SignalProbes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QSettings;

namespace lumack::account {
class DeviceFacts;
}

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
    /// The application switches of `frontmost`'s own source; owned by it, so valid while it is.
    /// Null where that source learns of the frontmost application only when asked.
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

/// Decided as `makePlatformServices` decides: from the process environment and, in a Wayland
/// session, from what the compositor and the session bus offer (a few short round trips). An X
/// display that is named but unreachable is only found out by the probes.
PlatformDescription describePlatform(const PlatformOptions &options = {});

/// The system's requests that this process end, for a process that does not record (a command
/// waiting on the running instance) or a phase before the recorder exists (the wait for older
/// instances); the recorder hears them through its `systemEvents` as well.
std::unique_ptr<TerminationWatcher> makeTerminationWatcher();

/// The web sign-in host of this desktop for the running instance.
std::unique_ptr<WebSignInHost> makeWebSignInHost(WebSignInHost::Options options);

/// The launched process's side of the hand-off: gives `url` to the running instance of
/// `applicationId` and waits at most `timeoutMs` for its answer. `problem` says why when the
/// result is not `Taken`.
HandoffResult handOffUrl(const QString &applicationId, const QUrl &url, int timeoutMs, QString *problem);

/// Asks the running instance of `applicationId` to sign in with `provider` ("google", "apple",
/// "kakao"), or to sign out when `provider` is empty; the answer comes within `timeoutMs`, while
/// the caller's event loop keeps running (the person may cancel).
std::unique_ptr<InstanceAccountChange> startAccountChange(
    const QString &applicationId, const QString &provider, int timeoutMs);

/// Asks the running instance of `applicationId` to give up its sign-in in progress (it ends as
/// cancelled by the user). Waits at most `timeoutMs`; `Taken` when a sign-in was ended.
HandoffResult cancelAccountChange(const QString &applicationId, int timeoutMs);

/// What the device registrar reports of this machine: its stable device id (kept through
/// `settings`, which must outlive the result, where the machine offers none), model, name and
/// operating system, and `shortVersion` as this application's version.
std::unique_ptr<account::DeviceFacts> makeDeviceFacts(QSettings *settings, const QString &shortVersion);

/// How installing the desktop shell's extension ended: `line` says what was done and what the
/// person still has to do, or why it failed.
struct ShellExtensionInstall
{
    bool ok = false;
    QString line;
};

/// Installs, for this user, the desktop shell's extension through which the recorder learns the
/// focused application where the desktop tells it no other way (GNOME Shell on Wayland).
ShellExtensionInstall installShellExtension();

} // namespace lumack::platform
