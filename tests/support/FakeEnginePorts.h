#pragma once

#include "signals/ActivitySignalEngine.h"
#include "signals/DeliveryPorts.h"
#include "signals/MachinePorts.h"
#include "signals/SignalProbes.h"

#include <QList>
#include <QStringList>

#include <optional>

// In-memory doubles of everything the activity signal engine samples and drives. Each records
// what it was asked so tests can assert on calls; values are set directly by the test.
namespace lumack::test {

class FakeClock final : public signals::SignalClock
{
public:
    signals::Instant wall;
    double monotonic = 1000;
    double awake = 1000;

    signals::Instant wallNow() const override { return wall; }
    double monotonicNow() const override { return monotonic; }
    double awakeNow() const override { return awake; }
    /// Moves all three clocks on by `seconds` of awake time.
    void advance(double seconds);
};

class FakeInputProbe final : public signals::InputActivityProbe
{
public:
    signals::InputSnapshot next;
    signals::InputSnapshot snapshot() override { return next; }
};

class FakePowerProbe final : public signals::PowerAssertionProbe
{
public:
    std::optional<QString> owner;
    std::optional<QString> displaySleepAssertionOwner() override { return owner; }
};

class FakeFrontmostProbe final : public signals::FrontmostAppProbe
{
public:
    std::optional<signals::FrontmostApp> app;
    std::optional<signals::FrontmostApp> currentFrontmostApp() override { return app; }
};

class FakeRecordDelivery final : public signals::RecordDelivery
{
public:
    struct Session
    {
        signals::UsageSessionRecord record;
        bool stillOpen;
        QUuid userId;
        QString deviceId;
    };
    QList<Session> sessions;
    QList<std::pair<signals::FocusSegmentRecord, QUuid>> focus;
    QList<std::pair<signals::PresenceSegmentRecord, QUuid>> presence;
    int drains = 0;

    void deliverSession(const signals::UsageSessionRecord &record, bool stillOpen, const QUuid &userId,
        const QString &deviceId) override
    {
        sessions.append({ record, stillOpen, userId, deviceId });
    }
    void deliverFocus(const signals::FocusSegmentRecord &record, const QUuid &userId) override
    {
        focus.append({ record, userId });
    }
    void deliverPresence(const signals::PresenceSegmentRecord &record, const QUuid &userId) override
    {
        presence.append({ record, userId });
    }
    void drain() override { ++drains; }
};

class FakeHeartbeats final : public signals::SourceHeartbeats
{
public:
    QList<std::pair<QUuid, QString>> signals_;
    void recordSignal(const QUuid &userId, const QString &sourceId) override { signals_.append({ userId, sourceId }); }
};

class FakePausedSources final : public signals::PausedSources
{
public:
    QStringList paused;
    bool isPaused(const QString &sourceId) const override { return paused.contains(sourceId); }
};

class FakeServerClock final : public signals::ServerClockSync
{
public:
    std::optional<signals::Instant> last;
    int syncs = 0;
    std::optional<signals::Instant> lastSync() const override { return last; }
    void startSync() override { ++syncs; }
};

class FakeProcessActivity final : public signals::ProcessActivity
{
public:
    int begins = 0;
    int ends = 0;
    bool held = false;
    void begin(const QString &) override
    {
        ++begins;
        held = true;
    }
    void end() override
    {
        ++ends;
        held = false;
    }
    bool isHeld() const override { return held; }
};

/// The engine's system events; tests emit its signals directly.
class FakeSystemEvents final : public signals::SystemEvents
{
public:
    int observers() const { return receivers(SIGNAL(willSleep())); }
};

/// One of each double, and the engine's dependencies over them with the journal at `journalPath`.
struct FakeEngineRig
{
    FakeClock clock;
    FakeInputProbe input;
    FakePowerProbe power;
    FakeFrontmostProbe frontmost;
    FakeRecordDelivery delivery;
    FakeHeartbeats heartbeats;
    FakePausedSources paused;
    FakeServerClock serverClock;
    FakeProcessActivity activity;
    FakeSystemEvents events;
    QString zone = QStringLiteral("Asia/Seoul");

    signals::ActivitySignalEngine::Dependencies dependencies(const QString &journalPath,
        signals::ClientIdGenerator *ids = nullptr,
        std::chrono::milliseconds pollInterval = signals::ActivitySignalEngine::kPollInterval);
};

} // namespace lumack::test
