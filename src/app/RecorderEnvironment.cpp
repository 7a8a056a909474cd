#include "app/RecorderEnvironment.h"

#include "account/DeviceRegistrar.h"
#include "account/UserDevicesService.h"
#include "app/BackendFactory.h"
#include "backend/BackendError.h"
#include "delivery/ComputerSessionsService.h"
#include "delivery/LiveOutboxTransport.h"
#include "delivery/OutboxRecordDelivery.h"
#include "delivery/TimelineMeetingSink.h"
#include "delivery/TimelinePusher.h"
#include "outbox/SignalOutbox.h"
#include "platform/DeviceId.h"
#include "shell/LanguageCode.h"
#include "signals/ActivitySignalEngine.h"
#include "signals/AtomicFile.h"
#include "signals/Logging.h"
#include "signals/MeetingDetector.h"
#include "signals/Tasks.h"
#include "sources/AffectorHeartbeats.h"
#include "sources/AffectorPauseCache.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QTimeZone>

namespace lumack::app {

namespace {

/// Sessions of this machine not refreshed for this long belong to no running recorder.
constexpr std::chrono::seconds kStaleSessionAge { 600 };

QString systemTimeZoneIdentifier()
{
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

QCoro::Task<QString> languageCode()
{
    shell::SystemLanguageSources sources;
    co_return co_await shell::currentLanguageCode(sources);
}

std::unique_ptr<QSettings> openSettings(const QString &file)
{
    if (file.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

} // namespace

RecorderEnvironment::RecorderEnvironment(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_settings(openSettings(m_options.settingsFile))
{
    // The engine, the journal's one writer, has not written yet: what a killed write left goes now.
    signals::removeAbandonedTemporaries(m_options.data.journalFile());
    m_deviceId = platform::deviceId(platform::DeviceIdSources { .settings = m_settings.get() });
    Backend backend = makeBackend(m_options.backend, m_options.data, *m_settings);
    m_backend = std::move(backend.client);
    m_serverClock = std::move(backend.clock);
    m_computerSessions = std::make_unique<delivery::ComputerSessionsService>(*m_backend);
    m_pauseCache = std::make_unique<sources::AffectorPauseCache>(*m_backend);
    m_pusher
        = std::make_unique<delivery::TimelinePusher>(*m_backend, *m_computerSessions, *m_pauseCache, &languageCode);
    m_transport = std::make_unique<delivery::LiveOutboxTransport>(*m_pusher, *m_pauseCache);
    m_outbox = std::make_unique<outbox::SignalOutbox>(m_options.data.outboxFile(), *m_transport,
        outbox::SignalOutbox::liveBackoff(), &outbox::SignalOutbox::sleepOnEventLoop);
    m_delivery = std::make_unique<delivery::OutboxRecordDelivery>(*m_outbox, *m_serverClock);
    m_heartbeats = std::make_unique<sources::AffectorHeartbeats>(*m_backend);
    m_platform = platform::makePlatformServices(m_options.platform);
    m_engine = std::make_unique<signals::ActivitySignalEngine>(
        signals::ActivitySignalEngine::Dependencies { *m_platform.clock, *m_platform.input, *m_platform.power,
            *m_platform.frontmost, signals::OpenSessionJournal(m_options.data.journalFile()), *m_delivery,
            *m_heartbeats, *m_pauseCache, *m_serverClock, *m_platform.processActivity, *m_platform.systemEvents,
            [this] { return m_deviceId; }, &systemTimeZoneIdentifier });
    // Direct: a quit may end the event loop before anything queued would run.
    connect(
        m_platform.systemEvents.get(), &signals::SystemEvents::willTerminate, this, [this] { m_stopping = true; },
        Qt::DirectConnection);
    m_meetingSink
        = std::make_unique<delivery::TimelineMeetingSink>(*m_pusher, *m_serverClock, &systemTimeZoneIdentifier);
    m_meetings = std::make_unique<signals::MeetingDetector>(
        signals::MeetingDetector::Dependencies { *m_platform.microphone, *m_platform.camera, *m_meetingSink,
            *m_platform.systemEvents, *m_settings, m_options.meetingWallClock, m_options.meetingPollInterval });
    m_deviceFacts = platform::makeDeviceFacts(m_settings.get(), QCoreApplication::applicationVersion());
    m_userDevices = std::make_unique<account::UserDevicesService>(*m_backend);
    m_registrar = std::make_unique<account::DeviceRegistrar>(*m_deviceFacts, *m_platform.systemEvents);
    if (m_platform.activations)
        m_platform.activations->setActivationListener(
            [registrar = m_registrar.get()](const signals::FrontmostApp &) { registrar->applicationActivated(); });
}

RecorderEnvironment::~RecorderEnvironment()
{
    // The registrar goes before the probe that calls it.
    if (m_platform.activations)
        m_platform.activations->setActivationListener({});
}

QCoro::Task<std::optional<QUuid>> RecorderEnvironment::currentUser()
{
    try {
        const backend::AuthSession session = co_await m_backend->currentSession();
        co_return session.userId;
    } catch (const backend::BackendError &) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> RecorderEnvironment::configureRecording(std::optional<QUuid> userId, bool enabled)
{
    if (m_stopping)
        co_return;
    // Counted until it ends, so that a shutdown lets it finish before the process ends.
    ++*m_configuring;
    const auto done = qScopeGuard([counter = m_configuring] { --*counter; });
    const quint64 request = ++m_recordingRequests;
    const QPointer<RecorderEnvironment> alive(this);
    co_await m_pauseCache->hydrate(userId);
    if (!alive || m_stopping || request != m_recordingRequests)
        co_return;
    m_engine->configure(userId, enabled);
    m_registrar->configure(userId, userId ? m_userDevices.get() : nullptr);
    Q_EMIT recordingConfigured(userId, m_engine->isActive());
    if (!m_engine->isActive())
        co_return;
    std::optional<QUuid> keep;
    if (m_engine->usageState().openSession)
        keep = m_engine->usageState().openSession->clientId;
    try {
        co_await m_computerSessions->closeStaleSessions(*userId, m_deviceId, keep, kStaleSessionAge);
    } catch (const backend::BackendError &error) {
        logging::warning(lcApp(), "RecorderEnvironment", u"closing stale sessions failed: "_qs + error.description());
    }
}

void RecorderEnvironment::stopNow()
{
    ++m_recordingRequests;
    m_engine->configure(std::nullopt, false);
    m_registrar->configure(std::nullopt, nullptr);
}

void RecorderEnvironment::followUser(std::optional<QUuid> userId)
{
    m_meetings->setUser(userId);
}

QCoro::Task<void> RecorderEnvironment::shutdown(double seconds)
{
    m_stopping = true;
    const QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    m_engine->handle(signals::SignalSystemEvent(signals::SignalSystemEvent::Kind::WillTerminate));
    stopNow();
    // The detector's own quit observer would run only after the event loop has been left.
    followUser(std::nullopt);
    co_await m_outbox->whenIdle(std::chrono::milliseconds(deadline.remainingTime()));
    co_await m_meetingSink->whenIdle(std::chrono::milliseconds(deadline.remainingTime()));
    // A configuration still under way (the clean-up of stale sessions) finishes first.
    while (*m_configuring > 0 && !deadline.hasExpired())
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
}

QCoro::Task<void> RecorderEnvironment::deliverBeforeSignOut(double seconds)
{
    const QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    const QPointer<RecorderEnvironment> alive(this);
    // The engine stops once the paused sources of nobody are loaded; its final rows follow at once.
    while (alive && m_engine->isActive() && !deadline.hasExpired())
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    if (!alive)
        co_return;
    co_await m_outbox->whenIdle(std::chrono::milliseconds(deadline.remainingTime()));
    if (!alive)
        co_return;
    co_await m_meetingSink->whenIdle(std::chrono::milliseconds(deadline.remainingTime()));
}

} // namespace lumack::app
