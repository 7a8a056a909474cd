#include "app/AppEnvironment.h"

#include "account/AuthCoordinator.h"
#include "app/FeedDownloaderNetwork.h"
#include "app/FormPosterNetwork.h"
#include "app/WebSignIn.h"
#include "shell/AppIdentity.h"
#include "shell/UpdaterController.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"

#include <QCoreApplication>
#include <QPointer>

namespace lumack::app {

namespace {

constexpr char kClass[] = "AppEnvironment";
/// How long a sign-out waits for the user's final rows before their session ends.
constexpr double kSignOutDeliverySeconds = 5;

QCoro::Task<void> deliverBeforeSignOut(QPointer<RecorderEnvironment> recorder)
{
    if (recorder)
        co_await recorder->deliverBeforeSignOut(kSignOutDeliverySeconds);
}

} // namespace

AppEnvironment::AppEnvironment(Options options, QObject *parent)
    : QObject(parent)
{
    m_feedDownloader = std::make_unique<FeedDownloaderNetwork>(m_network);
    m_recorder = std::make_unique<RecorderEnvironment>(std::move(options.recorder));
    // The feed is a setting of the recorder's settings file, like every other setting.
    m_updater
        = std::make_unique<shell::UpdaterController>(shell::updaterOptions(m_recorder->settings()), *m_feedDownloader);
    m_webSignIn = options.webSignIn ? std::move(options.webSignIn)
                                    : platform::makeWebSignInHost(webSignInOptions(m_recorder->settings()));
    m_poster = std::make_unique<FormPosterNetwork>(m_network);
    // Its creation starts the restore of the session kept from an earlier run, on a later turn; on
    // the local store that is the owner's, always there.
    m_auth = std::make_unique<account::AuthCoordinator>(m_recorder->backend(), m_webSignIn->sessions(), *m_poster,
        signInSettings(m_recorder->backendConfig(), m_recorder->settings()));
    serveAccount(*m_webSignIn, *m_auth);
    // A sign-out lets the user's final rows out under their own session before that session ends.
    m_auth->setBeforeSessionEnds(
        [recorder = QPointer<RecorderEnvironment>(m_recorder.get())](QUuid) { return deliverBeforeSignOut(recorder); });
    m_loginItems = options.loginItems ? std::move(options.loginItems)
                                      : platform::makeLoginItems(QString::fromLatin1(shell::kBundleIdentifier),
                                          QStringLiteral("Lumack"), QCoreApplication::applicationFilePath());
    m_background = std::make_unique<shell::BackgroundCoordinator>(m_recorder->settings(), *m_loginItems);
    m_background->setEngineHook([this](const std::optional<QUuid> &userId, bool enabled) {
        tasks::startDetached(m_recorder->configureRecording(userId, enabled), lcApp(), kClass);
    });

    connect(m_auth.get(), &account::AuthCoordinator::currentUserIdChanged, this, &AppEnvironment::setUser);
    connect(m_auth.get(), &account::AuthCoordinator::isAuthenticatedChanged, this, &AppEnvironment::changed);
    connect(m_auth.get(), &account::AuthCoordinator::currentEmailChanged, this, &AppEnvironment::changed);
    connect(m_auth.get(), &account::AuthCoordinator::isWorkingChanged, this, &AppEnvironment::changed);
    connect(m_auth.get(), &account::AuthCoordinator::lastErrorChanged, this, &AppEnvironment::changed);
    connect(m_background.get(), &shell::BackgroundCoordinator::changed, this, &AppEnvironment::changed);
    // Queued: the quit's tasks start from the event loop, whoever announced the termination.
    connect(&m_recorder->systemEvents(), &signals::SystemEvents::willTerminate, this, &AppEnvironment::quit,
        Qt::QueuedConnection);
    // The user stream starts with the value at creation: nobody.
    setUser(std::nullopt);
}

bool AppEnvironment::startWebAuth()
{
    return m_recorder->usesLocalBackend() || m_webSignIn->start();
}

AppEnvironment::~AppEnvironment()
{
    // The hook's target goes with the recorder; nothing may call it from here on.
    m_background->setEngineHook({});
}

void AppEnvironment::setUser(const std::optional<QUuid> &userId)
{
    if (m_lastUser && *m_lastUser == userId)
        return;
    m_lastUser = userId;
    m_background->setCurrentUser(userId);
    m_recorder->followUser(userId);
}

void AppEnvironment::quit()
{
    if (std::exchange(m_quitting, true))
        return;
    tasks::startDetached(quitting(), lcApp(), kClass);
}

QCoro::Task<void> AppEnvironment::quitting()
{
    co_await m_recorder->shutdown(kQuitFlushSeconds);
    m_hasQuit = true;
    QCoreApplication::exit(0);
}

} // namespace lumack::app
