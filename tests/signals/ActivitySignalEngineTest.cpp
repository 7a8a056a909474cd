#include "signals/ActivitySignalEngine.h"
#include "signals/SignalJson.h"
#include "support/FakeEnginePorts.h"
#include "support/TickBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace lumack::signals {
namespace {

using namespace std::chrono_literals;
using test::at;

const QUuid kUserA = QUuid::fromString(u"AAAAAAAA-0000-4000-8000-000000000001");
const QUuid kUserB = QUuid::fromString(u"BBBBBBBB-0000-4000-8000-000000000002");

class ActivitySignalEngineTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    test::FakeEngineRig rig;
    test::FakeClock &clock = rig.clock;
    test::FakeInputProbe &input = rig.input;
    test::FakeFrontmostProbe &frontmost = rig.frontmost;
    test::FakeRecordDelivery &delivery = rig.delivery;
    test::FakeHeartbeats &heartbeats = rig.heartbeats;
    test::FakePausedSources &paused = rig.paused;
    test::FakeServerClock &serverClock = rig.serverClock;
    test::FakeProcessActivity &activity = rig.activity;
    test::FakeSystemEvents &events = rig.events;
    QString &zone = rig.zone;
    SequentialClientIds ids;
    std::unique_ptr<ActivitySignalEngine> engine;

    void SetUp() override
    {
        clock.wall = at("2025-03-01T09:15:00Z");
        makeEngine(30s);
    }

    void makeEngine(std::chrono::milliseconds interval)
    {
        engine.reset();
        engine = std::make_unique<ActivitySignalEngine>(rig.dependencies(journalPath(), &ids, interval));
    }

    QString journalPath() const { return dir.filePath(u"signals/usage-session-journal.json"_qs); }

    /// Runs everything the engine queued on the event loop.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    /// Fresh input: the count grows and the last input was a second ago.
    void typeSomething(std::uint64_t by = 10)
    {
        input.next.cumulativeInputCount += by;
        input.next.secondsSinceLastInput = 1;
    }

    UsageSessionReducer::State journal() const
    {
        QFile file(journalPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        auto decoded = signaljson::decodeUsageStateText(file.readAll());
        EXPECT_TRUE(decoded.value) << decoded.error.toStdString();
        return decoded.value.value_or(UsageSessionReducer::State {});
    }

    void openSessionFor(const QUuid &user)
    {
        engine->configure(user, true);
        clock.advance(30);
        typeSomething();
        engine->handle(SignalSystemEvent(SignalSystemEvent::Kind::Tick));
        settle();
        ASSERT_TRUE(engine->usageState().openSession);
    }
};

TEST_F(ActivitySignalEngineTest, ConfiguringTheSameUserAndFlagAgainChangesNothing)
{
    openSessionFor(kUserA);
    const auto sessionsBefore = delivery.sessions.size();
    const auto stateBefore = engine->usageState();
    engine->configure(kUserA, true);
    settle();
    EXPECT_EQ(delivery.sessions.size(), sessionsBefore);
    EXPECT_EQ(engine->usageState(), stateBefore);
    EXPECT_TRUE(engine->isPolling());
}

TEST_F(ActivitySignalEngineTest, SwitchingUsersClosesTheFirstUsersSessionUnderTheirIdThenColdStarts)
{
    openSessionFor(kUserA);
    const QUuid sessionOfA = engine->usageState().openSession->clientId;
    clock.advance(10);
    engine->configure(kUserB, true);
    settle();

    ASSERT_FALSE(delivery.sessions.isEmpty());
    const auto &final = delivery.sessions.last();
    EXPECT_EQ(final.userId, kUserA);
    EXPECT_EQ(final.record.clientId, sessionOfA);
    EXPECT_FALSE(final.stillOpen);
    EXPECT_EQ(final.deviceId, u"DEVICE-1"_qs);
    EXPECT_EQ(engine->userId(), kUserB);
    EXPECT_FALSE(engine->usageState().openSession);
    EXPECT_FALSE(journal().openSession);
    EXPECT_EQ(engine->usageState().lastTickWall, clock.wall); // B's cold start rebased
}

TEST_F(ActivitySignalEngineTest, DisablingHandlesShutdownAndRemovesTimerAndObservers)
{
    openSessionFor(kUserA);
    ASSERT_TRUE(activity.held);
    ASSERT_GT(events.observers(), 0);
    engine->configure(kUserA, false);
    settle();
    EXPECT_FALSE(delivery.sessions.last().stillOpen);
    EXPECT_FALSE(engine->isPolling());
    EXPECT_EQ(events.observers(), 0);
    EXPECT_FALSE(activity.held);
    EXPECT_FALSE(engine->isActive());

    // While disabled a tick does nothing at all.
    const auto before = delivery.sessions.size();
    typeSomething();
    engine->handle(SignalSystemEvent(SignalSystemEvent::Kind::Tick));
    Q_EMIT events.willSleep();
    settle();
    EXPECT_EQ(delivery.sessions.size(), before);
    EXPECT_FALSE(engine->usageState().openSession);
}

TEST_F(ActivitySignalEngineTest, HeartbeatsAreThrottledPerSourceAndSkippedWhilePaused)
{
    frontmost.app = FrontmostApp { u"org.example.Editor"_qs, u"Editor"_qs };
    engine->configure(kUserA, true); // cold start: no tick-level heartbeat yet
    struct Step
    {
        double advance;
        double wallSetBy; // the wall clock set by this much after the advance
        bool focusPaused;
        int expectedFocusBeats; // cumulative
    };
    const Step steps[] = {
        { 30, 0, false, 1 }, // first heartbeat goes out
        { 200, 0, false, 1 }, // 200 s later: throttled
        { 100, 0, false, 2 }, // 300 s after the first: sent
        { 100, 0, true, 2 }, // paused: not sent, and the throttle entry keeps the last sent time
        { 200, 0, false, 3 }, // 300 s after the last sent one: sent (a paused tick that counted would block it)
        { 30, -3600, false, 4 }, // clock set back an hour: the last one lies ahead and counts as long past
        { 200, 0, false, 4 }, // throttled again from the one sent after the set
        { 100, 0, false, 5 },
    };
    int index = 0;
    for (const Step &step : steps) {
        clock.advance(step.advance);
        clock.wall = addSeconds(clock.wall, step.wallSetBy);
        paused.paused = step.focusPaused ? QStringList { ActivitySignalEngine::kFocusSourceId } : QStringList {};
        engine->handle(SignalSystemEvent(SignalSystemEvent::Kind::Tick));
        settle();
        const auto focusBeats = std::count_if(heartbeats.signals_.begin(), heartbeats.signals_.end(),
            [](auto &beat) { return beat.second == ActivitySignalEngine::kFocusSourceId && beat.first == kUserA; });
        EXPECT_EQ(focusBeats, step.expectedFocusBeats) << "step " << index;
        ++index;
    }
}

TEST_F(ActivitySignalEngineTest, OneActivityTokenAtMost)
{
    openSessionFor(kUserA);
    EXPECT_EQ(activity.begins, 1);
    // A cold start that resumes the open session asks for the defence again: the held one stays.
    clock.advance(30);
    engine->handle(SignalSystemEvent(SignalSystemEvent::Kind::ColdStart));
    EXPECT_EQ(activity.begins, 1);
    EXPECT_TRUE(activity.held);
    engine->handle(SignalSystemEvent(SignalSystemEvent::Kind::WillTerminate));
    EXPECT_EQ(activity.ends, 1);
    engine->handle(SignalSystemEvent(SignalSystemEvent::Kind::WillTerminate)); // no session, no token
    EXPECT_EQ(activity.ends, 1);
}

TEST_F(ActivitySignalEngineTest, StartDrainsAndChecksTheServerClockOnlyWhenStale)
{
    struct Case
    {
        const char *label;
        std::optional<double> lastSyncAgeSeconds;
        int expectedSyncs;
    };
    const Case cases[] = {
        { "never synced", std::nullopt, 1 },
        { "599 s ago", 599, 0 },
        { "600 s ago", 600, 1 },
        // The wall clock was set back since: the measurement lies ahead, and its distance counts.
        { "599 s ahead", -599, 0 },
        { "600 s ahead", -600, 1 },
        { "a day ahead", -86400, 1 },
    };
    for (const Case &c : cases) {
        makeEngine(30s);
        serverClock.syncs = 0;
        delivery.drains = 0;
        serverClock.last
            = c.lastSyncAgeSeconds ? std::optional(addSeconds(clock.wall, -*c.lastSyncAgeSeconds)) : std::nullopt;
        engine->configure(kUserA, true);
        settle();
        EXPECT_EQ(serverClock.syncs, c.expectedSyncs) << c.label;
        EXPECT_EQ(delivery.drains, 1) << c.label;
        engine->configure(std::nullopt, false);
    }
}

TEST_F(ActivitySignalEngineTest, ASetWallClockMeasuresTheServerClockAgain)
{
    serverClock.last = clock.wall;
    engine->configure(kUserA, true);
    settle();
    ASSERT_EQ(serverClock.syncs, 0);

    for (const double setBy : { -300.0, 300.0 }) {
        clock.advance(30);
        clock.wall = addSeconds(clock.wall, setBy);
        const int before = serverClock.syncs;
        Q_EMIT events.clockChanged();
        settle();
        EXPECT_EQ(serverClock.syncs, before + 1) << "clock set by " << setBy << " s";
    }
}

TEST_F(ActivitySignalEngineTest, TerminationIsHandledBeforeTheSignalReturns)
{
    frontmost.app = FrontmostApp { u"org.example.Editor"_qs, u"Editor"_qs };
    openSessionFor(kUserA);
    const QUuid session = engine->usageState().openSession->clientId;
    const auto sessionsBefore = delivery.sessions.size();
    const auto focusBefore = delivery.focus.size();
    clock.advance(20);

    // At quit the event loop may already have ended: nothing may wait for another turn of it.
    Q_EMIT events.willTerminate();

    EXPECT_FALSE(engine->usageState().openSession);
    EXPECT_FALSE(journal().openSession);
    ASSERT_EQ(delivery.sessions.size(), sessionsBefore + 1) << "the final row is handed over at once";
    EXPECT_EQ(delivery.sessions.last().record.clientId, session);
    EXPECT_EQ(delivery.sessions.last().record.endedAt, clock.wall);
    EXPECT_FALSE(delivery.sessions.last().stillOpen);
    EXPECT_EQ(delivery.focus.size(), focusBefore + 1) << "the open focus segment is handed over at once";

    settle();
    EXPECT_EQ(delivery.sessions.size(), sessionsBefore + 1) << "and only once";
    EXPECT_EQ(delivery.focus.size(), focusBefore + 1);
}

TEST_F(ActivitySignalEngineTest, JournalSessionResumesAtStartUnderTheSameClientId)
{
    UsageSessionReducer::State saved = UsageSessionReducer::initialState(zone);
    const QUuid earlier = QUuid::fromString(u"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11");
    saved.openSession = UsageSessionReducer::OpenSession { earlier, at("2025-03-01T09:00:00Z"), false };
    saved.lastTickWall = at("2025-03-01T09:05:00Z");
    saved.lastTickMonotonic = clock.monotonic - 600;
    saved.lastTickAwake = clock.awake - 600;
    OpenSessionJournal(journalPath()).write(saved);

    engine->configure(kUserA, true);
    settle();
    ASSERT_EQ(delivery.sessions.size(), 1);
    EXPECT_EQ(delivery.sessions[0].record.clientId, earlier);
    EXPECT_TRUE(delivery.sessions[0].stillOpen);
    EXPECT_EQ(delivery.sessions[0].record.endedAt, clock.wall);
    EXPECT_TRUE(activity.held);
}

TEST_F(ActivitySignalEngineTest, SystemEventsReachTheReducersWithTheZoneReadWhenHandled)
{
    openSessionFor(kUserA);
    zone = u"Europe/Berlin"_qs;
    Q_EMIT events.timeZoneChanged(u"Asia/Tokyo"_qs); // stale by the time it is handled
    settle();
    EXPECT_EQ(engine->usageState().timeZoneIdentifier, u"Europe/Berlin"_qs);
    EXPECT_EQ(engine->focusState().timeZoneIdentifier, u"Europe/Berlin"_qs);

    clock.advance(5);
    Q_EMIT events.willSleep();
    settle();
    EXPECT_FALSE(engine->usageState().openSession);
    EXPECT_FALSE(delivery.sessions.last().stillOpen);
    EXPECT_EQ(delivery.sessions.last().record.timeZoneIdentifier, u"Europe/Berlin"_qs);
}

TEST_F(ActivitySignalEngineTest, AWakeRestartsThePollTimerAndDrains)
{
    makeEngine(400ms);
    engine->configure(kUserA, true);
    settle();
    const int drainsBefore = delivery.drains;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 250)
        QThread::msleep(10);
    ASSERT_LT(engine->timeToNextPoll(), 200ms);
    Q_EMIT events.didWake();
    settle();
    EXPECT_GT(engine->timeToNextPoll(), 250ms);
    EXPECT_EQ(delivery.drains, drainsBefore + 1);
}

} // namespace
} // namespace lumack::signals
