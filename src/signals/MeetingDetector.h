#pragma once

#include "signals/Instant.h"
#include "signals/MachinePorts.h"
#include "signals/MeetingPorts.h"
#include "signals/WallClock.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <optional>

class QSettings;

namespace lumack::signals {

/// Records meetings: stretches of at least two minutes in which the default microphone or any
/// camera is in use. While a user is set it samples both devices every 30 seconds; a meeting ends
/// at the first sample with neither in use, or when the machine sleeps, another user's session
/// comes to the front, the application quits or the user changes; a lock of the screen does not
/// end it. A finished meeting of at least two minutes goes to the sink for the user it was recorded
/// for, handed over before the event that ended it returns (so before the machine is let go into
/// sleep); shorter ones are dropped.
///
/// Nothing is sampled or sent unless the preference `wire::kMeetingEnabledKey` reads true; it is read at
/// every sample and every send and never written, so only someone outside the application turns
/// meetings on. The detector works apart from the activity signal engine.
///
/// Lives on the main thread and does not own its collaborators; they must outlive it. Timer and
/// event callbacks are bound to the detector's lifetime, so nothing runs after it is destroyed.
class MeetingDetector final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval { 30'000 };
    static constexpr double kMinimumMeetingSeconds = 120;

    struct Dependencies
    {
        MicrophoneProbe &microphone;
        CameraProbe &camera;
        MeetingSink &sink;
        SystemEvents &systemEvents;
        /// The user preferences, read for `wire::kMeetingEnabledKey` (an absent key reads false).
        QSettings &settings;
        WallClock wallClock;
        /// The sampling period; shorter only in tests.
        std::chrono::milliseconds pollInterval = kPollInterval;
    };

    explicit MeetingDetector(Dependencies dependencies, QObject *parent = nullptr);
    ~MeetingDetector() override;

    /// Follows the signed-in user. A meeting open for the previous user is finished (and sent for
    /// that user when long enough); then nothing stops the detector, and a user (re)starts it:
    /// it watches the system events, restarts the sampling timer and samples once at once.
    void setUser(std::optional<QUuid> userId);
    /// Samples both devices once and opens, extends or finishes the meeting accordingly. Does
    /// nothing without a user or while the preference is off.
    void poll();

    const std::optional<QUuid> &userId() const { return m_userId; }
    bool isPolling() const { return m_pollTimer.isActive(); }
    /// Start of the meeting open now, if any.
    const std::optional<Instant> &openedAt() const { return m_openedAt; }

private:
    void start();
    void stop();
    bool isEnabled() const;
    void closeMeeting(Instant end);
    void sendMeeting(Instant start, Instant end, bool micUsed, bool cameraUsed);

    Dependencies m_deps;
    std::optional<QUuid> m_userId;
    std::optional<Instant> m_openedAt;
    bool m_openMicUsed = false;
    bool m_openCameraUsed = false;
    QTimer m_pollTimer;
    QList<QMetaObject::Connection> m_observers;
};

} // namespace lumack::signals
