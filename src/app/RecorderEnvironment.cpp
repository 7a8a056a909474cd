#include "app/RecorderEnvironment.h"

#include "app/LanguageCode.h"
#include "delivery/BackendError.h"
#include "delivery/ComputerSessionsService.h"
#include "delivery/LiveOutboxTransport.h"
#include "delivery/LocalBackend.h"
#include "delivery/MacServerClock.h"
#include "delivery/OutboxRecordDelivery.h"
#include "delivery/SharedNetwork.h"
#include "delivery/SignalOutbox.h"
#include "delivery/SupabaseClient.h"
#include "delivery/TimelinePusher.h"
#include "platform/DeviceId.h"
#include "signals/ActivitySignalEngine.h"
#include "signals/DiagnosticLog.h"
#include "sources/AffectorHeartbeats.h"
#include "sources/MacAffectorPauseCache.h"

#include <QDeadlineTimer>
#include <QTimeZone>

namespace lumack::app {

namespace {

/// Sessions of this machine not refreshed for this long belong to no running recorder.
constexpr std::chrono::seconds kStaleSessionAge{600};

QString systemTimeZoneIdentifier()
{
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

QCoro::Task<QString> languageCode()
{
    SystemLanguageSources sources;
    co_return co_await currentLanguageCode(sources);
}

} // namespace

RecorderEnvironment::RecorderEnvironment(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    m_deviceId = platform::deviceId(platform::DeviceIdSources{.settings = &m_settings});
    if (usesLocalBackend()) {
        m_backend = std::make_unique<delivery::LocalBackend>(m_options.data.localStoreFile(), m_settings);
        m_serverClock = std::make_unique<delivery::MacServerClock>();
    } else {
        auto &network = delivery::sharedNetworkAccessManager();
        m_backend = std::make_unique<delivery::SupabaseClient>(m_options.backend.projectUrl(),
                                                               m_options.backend.anonKey, network);
        m_serverClock = std::make_unique<delivery::MacServerClock>(m_options.backend.projectUrl(),
                                                                   m_options.backend.anonKey, network);
    }
    m_computerSessions = std::make_unique<delivery::ComputerSessionsService>(*m_backend);
    m_pauseCache = std::make_unique<sources::MacAffectorPauseCache>(*m_backend);
    m_pusher = std::make_unique<delivery::TimelinePusher>(*m_backend, *m_computerSessions, *m_pauseCache,
                                                          &languageCode);
    m_transport = std::make_unique<delivery::LiveOutboxTransport>(*m_pusher, *m_pauseCache);
    m_outbox = std::make_unique<delivery::SignalOutbox>(m_options.data.outboxFile(), *m_transport,
                                                        delivery::SignalOutbox::liveBackoff(),
                                                        &delivery::SignalOutbox::sleepOnEventLoop);
    m_delivery = std::make_unique<delivery::OutboxRecordDelivery>(*m_outbox, *m_serverClock);
    m_heartbeats = std::make_unique<sources::AffectorHeartbeats>(*m_backend);
    m_platform = platform::makePlatformServices(m_options.platform);
    m_engine = std::make_unique<signals::ActivitySignalEngine>(signals::ActivitySignalEngine::Dependencies{
        *m_platform.clock, *m_platform.input, *m_platform.power, *m_platform.frontmost,
        signals::OpenSessionJournal(m_options.data.journalFile()), *m_delivery, *m_heartbeats, *m_pauseCache,
        *m_serverClock, *m_platform.processActivity, *m_platform.systemEvents, [this] { return m_deviceId; },
        &systemTimeZoneIdentifier});
}

RecorderEnvironment::~RecorderEnvironment() = default;

QCoro::Task<std::optional<QUuid>> RecorderEnvironment::currentUser()
{
    try {
        const delivery::AuthSession session = co_await m_backend->currentSession();
        co_return session.userId;
    } catch (const delivery::BackendError &) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> RecorderEnvironment::startRecording(QUuid userId)
{
    co_await m_pauseCache->hydrate(userId);
    m_engine->configure(userId, true);
    std::optional<QUuid> keep;
    if (m_engine->usageState().openSession)
        keep = m_engine->usageState().openSession->clientId;
    try {
        co_await m_computerSessions->closeStaleSessions(userId, m_deviceId, keep, kStaleSessionAge);
    } catch (const delivery::BackendError &error) {
        signals::writeDiagnosticLine(u"[RecorderEnvironment] closing stale sessions failed: "_qs + error.description());
    }
}

void RecorderEnvironment::stopRecording()
{
    m_engine->configure(std::nullopt, false);
}

QCoro::Task<void> RecorderEnvironment::flushOutbox(double seconds)
{
    const QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    // Deliveries the engine handed over are still on their way into the outbox: let them arrive.
    while (!deadline.hasExpired()) {
        if (m_outbox->pendingCount() == 0 && !m_outbox->isDraining()) {
            co_await delivery::SignalOutbox::sleepOnEventLoop(0.05);
            if (m_outbox->pendingCount() == 0)
                co_return;
            continue;
        }
        if (!m_outbox->isDraining())
            m_outbox->drain(); // runs on; the loop only watches it
        co_await delivery::SignalOutbox::sleepOnEventLoop(0.05);
    }
}

} // namespace lumack::app
