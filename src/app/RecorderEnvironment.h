#pragma once

#include "app/DataDirectory.h"
#include "backend/BackendConfig.h"
#include "platform/PlatformServices.h"
#include "signals/WallClock.h"

#include <QCoroTask>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

namespace lumack::backend {
class BackendClient;
class ServerClock;
} // namespace lumack::backend
namespace lumack::outbox {
class SignalOutbox;
}
namespace lumack::delivery {
class ComputerSessionsService;
class LiveOutboxTransport;
class OutboxRecordDelivery;
class TimelineMeetingSink;
class TimelinePusher;
} // namespace lumack::delivery
namespace lumack::sources {
class AffectorHeartbeats;
class AffectorPauseCache;
} // namespace lumack::sources
namespace lumack::signals {
class ActivitySignalEngine;
class MeetingDetector;
} // namespace lumack::signals
namespace lumack::account {
class DeviceFacts;
class DeviceRegistrar;
class UserDevicesService;
} // namespace lumack::account

namespace lumack::app {

/// The recorder without a user interface, composed in a fixed order: the backend (the embedded
/// local store when no Supabase project is configured), the server clock, the writers of rows, the
/// pause cache, the durable outbox and its transport, the platform probes and events, the
/// activity signal engine, the meeting detector with its direct line to the timeline, and the
/// registrar of this machine's row in the user's devices (heartbeats also on application
/// switches). Owns every part; lives on the main thread.
class RecorderEnvironment final : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        DataDirectory data;
        backend::BackendConfig backend;
        platform::PlatformOptions platform;
        /// The preferences file; empty means the user's own.
        QString settingsFile;
        /// How often the meeting detector samples, and the clock it reads; only tests change them.
        std::chrono::milliseconds meetingPollInterval { 30'000 };
        signals::WallClock meetingWallClock = &signals::systemWallClock;
    };

    explicit RecorderEnvironment(Options options, QObject *parent = nullptr);
    ~RecorderEnvironment() override;

    /// The user recording is for: the local owner, or the signed-in Supabase user; nothing when
    /// Supabase is configured and nobody is signed in.
    QCoro::Task<std::optional<QUuid>> currentUser();
    /// Gives recording to `userId` (nobody: signed out) with recording `enabled` or not, in this
    /// order: the pause cache changes to the user, the engine and the device registrar are
    /// configured, and, when recording is on, this machine's sessions left open by an earlier run are
    /// closed (the task ends after that clean-up; configuring does not wait for it). Does nothing once
    /// the process is stopping, also when the stop came while the paused sources loaded, nor when
    /// another call came meanwhile (the later call wins).
    QCoro::Task<void> configureRecording(std::optional<QUuid> userId, bool enabled);
    /// Hands the signed-in user (nobody: signed out) to the parts that follow the user whatever
    /// the recording state: the meeting detector.
    void followUser(std::optional<QUuid> userId);

    /// Ends recording for good: the engine handles the quit (the open session is closed and its final
    /// row queued) and the meeting detector stops (an open meeting of two minutes or more is sent);
    /// then the outbox delivers what it holds, the meeting is written and a configuration under way
    /// ends, until all are done or `seconds` have passed. What the outbox still holds stays in its file for the next
    /// start.
    QCoro::Task<void> shutdown(double seconds);
    /// At a sign-out, while the leaving user's session is still held: waits until recording has
    /// stopped (its final records queued), then until the outbox and the meeting writer have
    /// delivered what they hold, or `seconds` have passed. What is left waits in the outbox file
    /// until that user signs in again. Never throws; safe to await while this object goes away.
    QCoro::Task<void> deliverBeforeSignOut(double seconds);
    /// The process is ending: the system announced the termination or `shutdown` was called.
    bool isStopping() const { return m_stopping; }
    /// `configureRecording` tasks not yet ended; whoever destroys this object early waits for zero.
    int configurationsInFlight() const { return *m_configuring; }

    bool usesLocalBackend() const { return m_options.backend.usesLocalBackend(); }
    const backend::BackendConfig &backendConfig() const { return m_options.backend; }
    const DataDirectory &data() const { return m_options.data; }
    const QString &deviceId() const { return m_deviceId; }
    backend::BackendClient &backend() const { return *m_backend; }
    signals::ActivitySignalEngine &engine() const { return *m_engine; }
    outbox::SignalOutbox &outbox() const { return *m_outbox; }
    signals::SystemEvents &systemEvents() const { return *m_platform.systemEvents; }
    signals::MeetingDetector &meetings() const { return *m_meetings; }
    account::DeviceRegistrar &registrar() const { return *m_registrar; }
    /// The application's preferences, as the recorder and the parts composed around it read them.
    QSettings &settings() const { return *m_settings; }

Q_SIGNALS:
    /// `configureRecording` has configured the engine: `recording` tells whether it now records
    /// for `userId`.
    void recordingConfigured(const std::optional<QUuid> &userId, bool recording);

private:
    /// Stops recording and the heartbeats at once, overtaking any configuration still waiting.
    void stopNow();

    Options m_options;
    std::unique_ptr<QSettings> m_settings;
    QString m_deviceId;
    std::unique_ptr<backend::BackendClient> m_backend;
    std::unique_ptr<backend::ServerClock> m_serverClock;
    std::unique_ptr<delivery::ComputerSessionsService> m_computerSessions;
    std::unique_ptr<sources::AffectorPauseCache> m_pauseCache;
    std::unique_ptr<delivery::TimelinePusher> m_pusher;
    std::unique_ptr<delivery::LiveOutboxTransport> m_transport;
    std::unique_ptr<outbox::SignalOutbox> m_outbox;
    std::unique_ptr<delivery::OutboxRecordDelivery> m_delivery;
    std::unique_ptr<sources::AffectorHeartbeats> m_heartbeats;
    platform::PlatformServices m_platform;
    std::unique_ptr<signals::ActivitySignalEngine> m_engine;
    std::unique_ptr<delivery::TimelineMeetingSink> m_meetingSink;
    std::unique_ptr<signals::MeetingDetector> m_meetings;
    std::unique_ptr<account::DeviceFacts> m_deviceFacts;
    std::unique_ptr<account::UserDevicesService> m_userDevices;
    std::unique_ptr<account::DeviceRegistrar> m_registrar;
    /// Counts the starts and stops asked for, so a start that waited sees whether it was overtaken.
    quint64 m_recordingRequests = 0;
    /// `configureRecording` tasks not yet ended; shared with them, as they may outlive this object.
    std::shared_ptr<int> m_configuring = std::make_shared<int>(0);
    bool m_stopping = false;
};

} // namespace lumack::app
