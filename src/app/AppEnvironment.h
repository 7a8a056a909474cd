#pragma once

#include "app/RecorderEnvironment.h"
#include "platform/PlatformServices.h"
#include "shell/BackgroundCoordinator.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

namespace lumack::account {
class AuthCoordinator;
}

namespace lumack::shell {
class UpdaterController;
}

namespace lumack::app {

class FeedDownloaderNetwork;
class FormPosterNetwork;

/// The composition root: one per process, made by the entry (tray application or `--headless`)
/// and kept until the process ends. Builds the update checker, the recorder (backend client, row
/// writers, pause cache, outbox, engine, meeting detector, device registrar), the account (the
/// web sign-in host and the auth coordinator, only when a Supabase project is configured) and the
/// background coordinator, and connects them:
/// - the signed-in user goes to the background coordinator, then to the meeting detector; a value
///   equal to the last one is dropped. On the local store the coordinator restores its owner, who
///   is always signed in;
/// - the background coordinator's engine hook gives the recorder the user and the effective
///   recording flag (`RecorderEnvironment::configureRecording`, in a task of its own per call);
/// - every change of the account or of the background coordinator is announced by `changed()`.
///
/// Main thread; owns everything it made.
class AppEnvironment final : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        RecorderEnvironment::Options recorder;
        /// The system's register of programs started at login; the desktop's own when null.
        std::unique_ptr<platform::LoginItems> loginItems;
        /// The web sign-in host; the desktop's own, made from `webSignInOptions`, when null.
        std::unique_ptr<platform::WebSignInHost> webSignIn;
    };

    explicit AppEnvironment(Options options, QObject *parent = nullptr);
    ~AppEnvironment() override;

    account::AuthCoordinator &auth() const { return *m_auth; }
    platform::WebSignInHost &webSignIn() const { return *m_webSignIn; }
    /// With a Supabase project: installs the scheme handler and takes the bus name through which
    /// callbacks and `lumack sign-in` reach this process (`platform::WebSignInHost::start`). False when they
    /// cannot. Nothing to do on the local store.
    bool startWebAuth();
    shell::BackgroundCoordinator &background() const { return *m_background; }
    RecorderEnvironment &recorder() const { return *m_recorder; }
    shell::UpdaterController &updater() const { return *m_updater; }

    /// Ends the process the way every quit does (the tray's quit, a later instance's launch, SIGTERM
    /// or SIGINT, which the environment hears itself): a sign-out still asking the server is given
    /// at most `kQuitSignOutWait` (its stored session is already gone), the recorder shuts down (the
    /// open session is closed, the outbox delivers for at most `kQuitFlushSeconds`), then the event
    /// loop exits with status 0. A quit asked for while one runs is the same quit.
    void quit();
    /// The quit's shutdown has ended and the event loop was told to exit.
    bool hasQuit() const { return m_hasQuit; }
    static constexpr double kQuitFlushSeconds = 5;
    static constexpr std::chrono::milliseconds kQuitSignOutWait { 2'000 };

Q_SIGNALS:
    void changed();

private:
    void setUser(const std::optional<QUuid> &userId);
    QCoro::Task<void> quitting();

    QNetworkAccessManager m_network;
    std::unique_ptr<FeedDownloaderNetwork> m_feedDownloader;
    std::unique_ptr<shell::UpdaterController> m_updater;
    std::unique_ptr<RecorderEnvironment> m_recorder;
    std::unique_ptr<platform::WebSignInHost> m_webSignIn;
    std::unique_ptr<FormPosterNetwork> m_poster;
    std::unique_ptr<account::AuthCoordinator> m_auth;
    std::unique_ptr<platform::LoginItems> m_loginItems;
    std::unique_ptr<shell::BackgroundCoordinator> m_background;
    /// The last user handed on; the first value (nobody) is handed on at creation.
    std::optional<std::optional<QUuid>> m_lastUser;
    bool m_quitting = false;
    bool m_hasQuit = false;
};

} // namespace lumack::app
