#include "signals/MeetingDetector.h"

#include "signals/SettingsFlag.h"
#include "signals/WireIdentifiers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace lumack::signals {

MeetingDetector::MeetingDetector(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    m_pollTimer.setInterval(m_deps.pollInterval);
    m_pollTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_pollTimer, &QTimer::timeout, this, &MeetingDetector::poll, Qt::QueuedConnection);
}

MeetingDetector::~MeetingDetector()
{
    stop();
}

void MeetingDetector::setUser(std::optional<QUuid> userId)
{
    if (m_userId && m_userId != userId)
        closeMeeting(m_deps.wallClock());
    m_userId = userId;
    if (m_userId)
        start();
    else
        stop();
}

void MeetingDetector::start()
{
    // A switch from one user straight to another must not double the observers.
    stop();
    SystemEvents *events = &m_deps.systemEvents;
    const auto closeOn = [this, events](auto signal) {
        m_observers.append(connect(
            events, signal, this, [this] { closeMeeting(m_deps.wallClock()); }, Qt::QueuedConnection));
    };
    closeOn(&SystemEvents::willSleep);
    // Not at a lock: a desktop locks itself during a call without input, and the call goes on.
    closeOn(&SystemEvents::loginSessionSwitchedAway);
    closeOn(&SystemEvents::willTerminate);
    m_pollTimer.start();
    poll();
}

void MeetingDetector::stop()
{
    m_pollTimer.stop();
    for (const QMetaObject::Connection &connection : std::as_const(m_observers))
        disconnect(connection);
    m_observers.clear();
}

bool MeetingDetector::isEnabled() const
{
    // Picks up a value set from outside while the application runs.
    m_deps.settings.sync();
    return settingsFlag(m_deps.settings, wire::kMeetingEnabledKey);
}

void MeetingDetector::poll()
{
    if (!m_userId || !isEnabled())
        return;
    const bool mic = m_deps.microphone.isMicrophoneInUse();
    const bool camera = m_deps.camera.isCameraInUse();
    const Instant now = m_deps.wallClock();

    if (!m_openedAt) {
        if (mic || camera) {
            m_openedAt = now;
            m_openMicUsed = mic;
            m_openCameraUsed = camera;
        }
        return;
    }
    if (mic || camera) {
        m_openMicUsed = m_openMicUsed || mic;
        m_openCameraUsed = m_openCameraUsed || camera;
        return;
    }
    closeMeeting(now);
}

void MeetingDetector::closeMeeting(Instant end)
{
    if (!m_openedAt)
        return;
    if (secondsBetween(end, *m_openedAt) >= kMinimumMeetingSeconds)
        sendMeeting(*m_openedAt, end, m_openMicUsed, m_openCameraUsed);
    m_openedAt.reset();
    m_openMicUsed = false;
    m_openCameraUsed = false;
}

void MeetingDetector::sendMeeting(Instant start, Instant end, bool micUsed, bool cameraUsed)
{
    if (!m_userId || !isEnabled())
        return;
    const double duration = secondsBetween(end, start);
    const QJsonObject payload {
        { QStringLiteral("micUsed"), micUsed },
        { QStringLiteral("cameraUsed"), cameraUsed },
        { QStringLiteral("durationSeconds"), duration },
    };
    MeetingRecord meeting { start, end, duration,
        QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)) };
    // Handed over before returning, not from a later turn of the loop: a meeting ended by sleep must
    // reach the sink before the machine is let go (meetings are not durable).
    m_deps.sink.sendMeeting(meeting, *m_userId);
}

} // namespace lumack::signals
