#include "ui/TrayApplication.h"

#include "account/AuthCoordinator.h"
#include "app/DataDirectory.h"
#include "app/WebSignIn.h"
#include "backend/BackendConfig.h"
#include "backend/EndpointUrl.h"
#include "platform/InstanceAnnouncements.h"
#include "platform/PlatformServices.h"
#include "platform/TerminationWatcher.h"
#include "shell/AppIdentity.h"
#include "shell/LanguageCode.h"
#include "signals/ActivitySignalEngine.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"
#include "ui/LoginWindow.h"
#include "ui/TodayWindow.h"
#include "ui/Translations.h"
#include "ui/TrayIcon.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileDevice>
#include <QSettings>
#include <QTimer>

namespace lumack::ui {

namespace {

constexpr char kClass[] = "TrayApplication";
/// The sign-in bus name may still be held by an older instance that outlived the wait; it is asked
/// for again this often, this many times.
constexpr int kBusNameRetryMs = 500;
constexpr int kBusNameTries = 20;
constexpr int kOlderInstancesPollMs = 100;
/// An instance that has quit may still be releasing the data folder's lock; one that holds it longer
/// is not quitting.
constexpr int kLockReleaseWaitMs = 2000;

QCoro::Task<void> followLanguage()
{
    shell::SystemLanguageSources sources;
    installTranslations(co_await shell::currentLanguageCode(sources));
}

} // namespace

TrayApplication::TrayApplication(Options options)
    : m_options(std::move(options))
    , m_termination(platform::makeTerminationWatcher())
    , m_announcements(platform::makeInstanceAnnouncements(m_options.applicationId, m_options.siblingId))
{
    const auto quit = [this] {
        m_quitAsked = true;
        if (m_environment)
            m_environment->quit();
    };
    QObject::connect(m_termination.get(), &platform::TerminationWatcher::terminationRequested, m_termination.get(),
        [quit](int) { quit(); });
    QObject::connect(
        m_announcements.get(), &platform::InstanceAnnouncements::otherInstanceLaunched, m_announcements.get(), quit);
    m_announcements->announceLaunch();
    if (!waitForTheDataFolder()) {
        if (m_quitAsked)
            return;
        m_refusal = m_lock->refusal();
        return;
    }
    if (m_announcements->olderInstancesRunning())
        logging::warning(lcApp(), kClass, QStringLiteral("an older instance is still running, on another data folder"));

    m_environment = std::make_unique<app::AppEnvironment>(std::move(m_options.environment));
    app::AppEnvironment &environment = *m_environment;
    const PanelContext context { environment.auth(), environment.background(), environment.recorder().engine(),
        signals::systemWallClock, [&environment] { environment.webSignIn().cancelSignIns(); },
        [&environment] { environment.quit(); }, [this] { showToday(); },
        environment.recorder().usesLocalBackend() ? environment.recorder().data().root() : QString() };
    m_tray = std::make_unique<TrayIcon>(context, environment.updater());
    m_window = std::make_unique<LoginWindow>(
        context, LoginWindow::processRecord(), [] { return QSystemTrayIcon::isSystemTrayAvailable(); });
    m_window->offerUpdateChecks(environment.updater());
}

TrayApplication::~TrayApplication() = default;

bool TrayApplication::waitForTheDataFolder()
{
    const auto pause = [] {
        QEventLoop loop;
        QTimer::singleShot(kOlderInstancesPollMs, &loop, &QEventLoop::quit);
        loop.exec();
    };
    const QDeadlineTimer deadline(kOlderInstancesWait);
    while (!m_quitAsked && m_announcements->olderInstancesRunning() && !deadline.hasExpired())
        pause();
    m_lock = std::make_unique<app::RecorderLock>(m_options.environment.recorder.data);
    const QDeadlineTimer release(kLockReleaseWaitMs);
    while (!m_quitAsked && !m_lock->tryTake()) {
        if (release.hasExpired())
            return false;
        pause();
    }
    // Told to end while waiting: the lock, if taken, goes with this object.
    return !m_quitAsked;
}

void TrayApplication::showToday()
{
    if (!m_today)
        m_today = std::make_unique<TodayWindow>(TodayWindow::Options { m_environment->recorder().backend() });
    m_today->show();
    m_today->raise();
    m_today->activateWindow();
}

void TrayApplication::start()
{
    QApplication::setQuitOnLastWindowClosed(false);
    tasks::startDetached(followLanguage(), lcApp(), kClass);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        logging::warning(lcApp(), kClass,
            QStringLiteral("the desktop shows no tray icons; the window \"Lumack\" is the way to the panel"));
    m_tray->show();
    m_window->show();
    startWebAuth(kBusNameTries);
    if (m_quitAsked)
        m_environment->quit();
}

void TrayApplication::startWebAuth(int triesLeft)
{
    if (m_environment->startWebAuth() || triesLeft <= 1)
        return;
    QTimer::singleShot(kBusNameRetryMs, m_environment.get(), [this, triesLeft] { startWebAuth(triesLeft - 1); });
}

int runTrayApplication(const app::DataDirectory &data, QIODevice &output, QIODevice &errors)
{
    const backend::BackendConfig config = backend::BackendConfig::load(QSettings());
    if (const QString problem = app::configurationProblem(config, QSettings()); !problem.isEmpty()) {
        errors.write((QStringLiteral("lumack: ") + problem + u'\n').toUtf8());
        return 2;
    }
    TrayApplication application(TrayApplication::Options {
        app::AppEnvironment::Options { app::RecorderEnvironment::Options { data, config, {} }, {}, {} },
        QString::fromLatin1(shell::kBundleIdentifier), QString::fromLatin1(shell::kSiblingIdentifier) });
    if (application.endedBeforeStart())
        return 0;
    if (!application.refusal().isEmpty()) {
        errors.write((QStringLiteral("lumack: ") + application.refusal() + u'\n').toUtf8());
        return 1;
    }
    application.start();
    output.write(QStringLiteral("lumack: the tray application runs; %1\n")
                     .arg(config.usesLocalBackend()
                             ? QStringLiteral("recording into the local store %1").arg(data.localStoreFile())
                             : QStringLiteral("delivering to the Supabase project %1")
                                   .arg(backend::shownUrl(config.supabaseUrl)))
                     .toUtf8());
    if (auto *file = qobject_cast<QFileDevice *>(&output))
        file->flush();
    return QApplication::exec();
}

} // namespace lumack::ui
