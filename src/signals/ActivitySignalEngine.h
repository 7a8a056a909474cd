#pragma once

#include "signals/DeliveryPorts.h"
#include "signals/FocusSegmentReducer.h"
#include "signals/MachinePorts.h"
#include "signals/OpenSessionJournal.h"
#include "signals/PresenceReducer.h"
#include "signals/SignalProbes.h"
#include "signals/UsageSessionReducer.h"
#include "signals/WireIdentifiers.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace lumack::signals {

/// The recorder's spine. For the configured user, while recording is enabled, it samples the
/// machine every 30 seconds and at every system event, runs the usage, focus and presence
/// reducers on the sample, and carries out their effects: journal writes, the throttling defence,
/// record deliveries and throttled source heartbeats.
///
/// Lives on the main thread; every operation runs there and none fails. The engine does not own
/// its collaborators; they must outlive it. Timer and event callbacks hold the engine weakly (Qt
/// context objects), so nothing runs after it is destroyed.
class ActivitySignalEngine final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval { 30'000 };
    static constexpr double kHeartbeatThrottleSeconds = 300;
    static constexpr double kServerClockMaxAgeSeconds = 600;
    static inline const QString kFocusSourceId = wire::kFocusSourceId;
    static inline const QString kPresenceSourceId = wire::kPresenceSourceId;
    static inline const QString kActivityReason = QStringLiteral("Heartbeating an open computer-usage session");

    struct Dependencies
    {
        SignalClock &clock;
        InputActivityProbe &inputProbe;
        PowerAssertionProbe &powerProbe;
        FrontmostAppProbe &frontmostProbe;
        OpenSessionJournal journal;
        RecordDelivery &delivery;
        SourceHeartbeats &heartbeats;
        PausedSources &pausedSources;
        ServerClockSync &serverClock;
        ProcessActivity &processActivity;
        SystemEvents &systemEvents;
        /// This machine's device identifier, asked afresh for every session record.
        std::function<QString()> deviceIdProvider;
        /// The IANA identifier of the system time zone now.
        std::function<QString()> currentTimeZone;
        /// Fresh client ids for sessions; null means random UUIDs.
        ClientIdGenerator *clientIds = nullptr;
        /// The poll period; shorter only in tests.
        std::chrono::milliseconds pollInterval = kPollInterval;
    };

    explicit ActivitySignalEngine(Dependencies dependencies, QObject *parent = nullptr);
    ~ActivitySignalEngine() override;

    /// Adopts a user and a consent state: shuts the previous user's recording down (closing an
    /// open session) when the user changes or recording is disabled, then starts afresh for the
    /// new user when enabled. The same user and flag again change nothing.
    void configure(std::optional<QUuid> userId, bool enabled);
    /// Takes one sample for `event` and carries out the reducers' effects.
    void handle(const SignalSystemEvent &event);
    /// Stops the poll timer, ends the throttling defence and removes the event observers.
    void stop();

    /// Recording: enabled with a user.
    bool isActive() const { return m_enabled && m_userId.has_value(); }
    bool isPolling() const { return m_pollTimer.isActive(); }
    /// Time until the next poll; negative when not polling.
    std::chrono::milliseconds timeToNextPoll() const { return m_pollTimer.remainingTimeAsDuration(); }
    const std::optional<QUuid> &userId() const { return m_userId; }
    const UsageSessionReducer::State &usageState() const { return m_usageState; }
    const FocusSegmentReducer::State &focusState() const { return m_focusState; }
    const PresenceReducer::State &presenceState() const { return m_presenceState; }

Q_SIGNALS:
    /// Recording started or stopped, or a usage session opened or closed.
    void stateChanged();

private:
    void start();
    void restartPollTimer();
    void observeSystemEvents();
    void onWake(SignalSystemEvent::Kind kind);
    void onTerminate();
    void onClockSet();
    void scheduleServerClockCheck();
    void scheduleDrain();
    SignalTick sampleTick(const SignalSystemEvent &event);
    void carryOut(const UsageSessionReducer::Effects &effects, const QUuid &userId);
    void sendHeartbeat(const QString &sourceId, const QUuid &userId);

    Dependencies m_deps;
    std::optional<QUuid> m_userId;
    bool m_enabled = false;
    UsageSessionReducer::State m_usageState;
    FocusSegmentReducer::State m_focusState;
    PresenceReducer::State m_presenceState;
    QHash<QString, Instant> m_lastHeartbeatSentAt;
    QTimer m_pollTimer;
    QList<QMetaObject::Connection> m_observers;
};

} // namespace lumack::signals
