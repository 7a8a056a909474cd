#include "FakeDesktopBus.h"
#include "XServer.h"

#include "platform/linux/dbus/SessionWatcherLogind.h"
#include "platform/linux/dbus/SleepWatcherLogind.h"
#include "platform/linux/dbus/SystemEventsLogind.h"
#include "platform/linux/system/TerminationSignalWatcher.h"
#include "signals/MeetingDetector.h"
#include "signals/WireIdentifiers.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace lumack::platform {
using signals::SystemEvents;

namespace {

using test::eventually;
using test::FakeDesktopBus;
using test::FakeLogindManager;
using test::PrivateBus;

/// Every event the object emitted, in order, as "name" or "name:argument". Clock changes are only
/// logged when asked for: another test process may set the clock at any time.
class EventLog
{
public:
    explicit EventLog(SystemEvents &events, bool withClock = false)
    {
        const auto record = [this](const char *name) { return [this, name] { m_lines << QString::fromLatin1(name); }; };
        QObject::connect(&events, &SystemEvents::willSleep, record("willSleep"));
        QObject::connect(&events, &SystemEvents::didWake, record("didWake"));
        QObject::connect(&events, &SystemEvents::screensDidSleep, record("screensDidSleep"));
        QObject::connect(&events, &SystemEvents::screensDidWake, record("screensDidWake"));
        QObject::connect(&events, &SystemEvents::loginSessionResigned, record("resigned"));
        QObject::connect(&events, &SystemEvents::loginSessionSwitchedAway, record("switchedAway"));
        QObject::connect(&events, &SystemEvents::loginSessionActivated, record("activated"));
        QObject::connect(&events, &SystemEvents::willTerminate, record("willTerminate"));
        if (withClock)
            QObject::connect(&events, &SystemEvents::clockChanged, record("clockChanged"));
        QObject::connect(&events, &SystemEvents::timeZoneChanged,
            [this](const QString &zone) { m_lines << QStringLiteral("timeZoneChanged:") + zone; });
    }

    /// Waits for `expected.size()` events, then a little longer for any extra one, and returns all.
    QStringList settle(qsizetype expected)
    {
        eventually([&] { return m_lines.size() >= expected; });
        eventually([] { return false; }, 150);
        return m_lines;
    }

private:
    QStringList m_lines;
};

class SystemEventsLogindTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_bus.address().isEmpty()) << m_bus.error().toStdString();
        m_desktop = std::make_unique<FakeDesktopBus>(m_bus);
        m_desktop->claimSignalServices();
        // A zone file layout of the test's own, starting in UTC.
        ASSERT_TRUE(QFile::link(QStringLiteral("/usr/share/zoneinfo/UTC"), zonePath(QStringLiteral("localtime"))));
    }

    QString zonePath(const QString &name) const { return m_zoneDir.path() + u'/' + name; }

    std::unique_ptr<SystemEventsLogind> makeEvents(bool watchTerminationSignals = false)
    {
        SystemEventsLogind::Options options { m_client, m_client,
            { zonePath(QStringLiteral("localtime")), zonePath(QStringLiteral("timezone")) }, watchTerminationSignals };
        auto events = std::make_unique<SystemEventsLogind>(options);
        // Everything the object asked of the bus (its match rules) is in force after one round trip.
        PrivateBus::roundTrip(m_client);
        return events;
    }

    PrivateBus m_bus;
    QDBusConnection m_client = m_bus.connect(QStringLiteral("client"));
    std::unique_ptr<FakeDesktopBus> m_desktop;
    QTemporaryDir m_zoneDir;
};

TEST_F(SystemEventsLogindTest, SleepIsAnnouncedBeforeTheDelayInhibitorIsReleasedAndWakeTakesANewOne)
{
    auto events = makeEvents();
    FakeLogindManager &logind = m_desktop->logind();
    ASSERT_TRUE(eventually([&] { return logind.heldSleepDelayInhibitors() == 1; })) << "no inhibitor at start";

    int heldWhenAnnounced = -1;
    QObject::connect(
        events.get(), &SystemEvents::willSleep, [&] { heldWhenAnnounced = logind.heldSleepDelayInhibitors(); });
    EventLog log(*events);
    m_desktop->prepareForSleep(true);
    ASSERT_TRUE(eventually([&] { return heldWhenAnnounced >= 0; }));
    EXPECT_EQ(heldWhenAnnounced, 1) << "the machine was let go before the will-sleep handling";
    EXPECT_TRUE(eventually([&] { return logind.heldSleepDelayInhibitors() == 0; })) << "sleep stays delayed";

    m_desktop->prepareForSleep(false);
    EXPECT_TRUE(eventually([&] { return logind.heldSleepDelayInhibitors() == 1; })) << "no inhibitor after wake";
    EXPECT_EQ(logind.sleepDelayInhibitorsTaken(), 2);
    EXPECT_EQ(log.settle(2), (QStringList { QStringLiteral("willSleep"), QStringLiteral("didWake") }));

    // An aborted sleep: the wake may overtake the release; either way one inhibitor is held after.
    m_desktop->prepareForSleep(true);
    m_desktop->prepareForSleep(false);
    log.settle(4);
    // The fake counts a descriptor still on its way to the client as held; the watcher's own view
    // says the client has it.
    EXPECT_TRUE(
        eventually([&] { return events->sleepWatcher().holdsInhibitor() && logind.heldSleepDelayInhibitors() == 1; }));
    eventually([] { return false; }, 200);
    EXPECT_EQ(logind.heldSleepDelayInhibitors(), 1) << "an aborted sleep left the machine without a delay";
}

TEST_F(SystemEventsLogindTest, AnInhibitorGrantedOnlyAfterSleepWasAnnouncedIsLetGoAtOnce)
{
    FakeLogindManager &logind = m_desktop->logind();
    logind.holdInhibitorGrants();
    auto events = makeEvents();
    ASSERT_TRUE(eventually([&] { return logind.inhibitCalls() == 1; }));
    EventLog log(*events);
    m_desktop->prepareForSleep(true);
    ASSERT_EQ(log.settle(1), QStringList { QStringLiteral("willSleep") });

    // Held now, the grant would keep the machine from sleeping until logind's delay ran out.
    logind.grantInhibitors();
    ASSERT_TRUE(eventually([&] { return logind.sleepDelayInhibitorsTaken() == 1; }));
    EXPECT_TRUE(eventually([&] { return logind.heldSleepDelayInhibitors() == 0; })) << "sleep stays delayed";
    EXPECT_FALSE(events->sleepWatcher().holdsInhibitor());

    m_desktop->prepareForSleep(false);
    EXPECT_TRUE(eventually([&] { return events->sleepWatcher().holdsInhibitor(); })) << "no inhibitor after wake";
    EXPECT_EQ(logind.heldSleepDelayInhibitors(), 1);
    EXPECT_EQ(logind.sleepDelayInhibitorsTaken(), 2);
}

/// A microphone in use all along and a sink that notes whether the machine was still held back
/// from sleeping when each meeting was handed to it.
class HeldCall final : public signals::MicrophoneProbe, public signals::CameraProbe, public signals::MeetingSink
{
public:
    explicit HeldCall(const SleepWatcherLogind &watcher)
        : m_watcher(watcher)
    { }
    bool isMicrophoneInUse() override { return true; }
    bool isCameraInUse() override { return false; }
    void sendMeeting(const signals::MeetingRecord &, const QUuid &) override
    {
        heldAtHandOver << m_watcher.holdsInhibitor();
    }
    QList<bool> heldAtHandOver;

private:
    const SleepWatcherLogind &m_watcher;
};

TEST_F(SystemEventsLogindTest, AMeetingEndedBySleepIsHandedOverBeforeTheMachineIsLetGo)
{
    auto events = makeEvents();
    ASSERT_TRUE(eventually([&] { return events->sleepWatcher().holdsInhibitor(); }));
    QTemporaryDir home;
    QSettings settings(home.filePath(QStringLiteral("lumack.conf")), QSettings::IniFormat);
    settings.setValue(signals::wire::kMeetingEnabledKey, true);
    HeldCall call(events->sleepWatcher());
    signals::Instant now = signals::instantFromDateTime(QDateTime(QDate(2025, 3, 1), QTime(9, 0), QTimeZone::utc()));
    signals::MeetingDetector detector({ call, call, call, *events, settings, [&] { return now; } });
    detector.setUser(QUuid::createUuid());
    ASSERT_TRUE(detector.openedAt());

    now = signals::addSeconds(now, 600);
    m_desktop->prepareForSleep(true);
    ASSERT_TRUE(eventually([&] { return !call.heldAtHandOver.isEmpty(); }));
    EXPECT_EQ(call.heldAtHandOver, QList<bool> { true }) << "the meeting was handed over after the machine was let go";
}

TEST_F(SystemEventsLogindTest, SessionSwitchesAndLocksGiveOneEventPerTransition)
{
    auto events = makeEvents();
    QSignalSpy ready(&events->sessionWatcher(), &SessionWatcherLogind::ready);
    ASSERT_TRUE(ready.wait(5000));
    EXPECT_EQ(events->sessionWatcher().sessionPath(), FakeDesktopBus::kSessionPath);

    struct Step
    {
        bool active;
        bool locked;
        QStringList events;
    };
    const Step steps[] = {
        { false, false, { u"resigned"_qs, u"switchedAway"_qs } }, // switched to another user
        { false, true, {} }, // locked while away
        { true, true, {} }, // back, still at the lock screen
        { true, false, { u"activated"_qs } }, // unlocked
        { true, true, { u"resigned"_qs } }, // locked in place: not a switch
        { false, true, { u"switchedAway"_qs } }, // then another user takes the seat
        { true, false, { u"activated"_qs } },
    };
    EventLog log(*events);
    QStringList expected;
    for (const Step &step : steps) {
        m_desktop->setSession(step.active, step.locked);
        expected << step.events;
    }
    EXPECT_EQ(log.settle(expected.size()), expected);
}

TEST_F(SystemEventsLogindTest, EitherScreensaverTurnsDisplaySleepOnAndOffOnce)
{
    auto events = makeEvents();
    EventLog log(*events);
    const QString freedesktop = QStringLiteral("org.freedesktop.ScreenSaver");
    const QString gnome = QStringLiteral("org.gnome.ScreenSaver");
    m_desktop->screenSaverActiveChanged(freedesktop, true);
    m_desktop->screenSaverActiveChanged(gnome, true);
    m_desktop->screenSaverActiveChanged(gnome, false);
    m_desktop->screenSaverActiveChanged(freedesktop, false);
    m_desktop->screenSaverActiveChanged(gnome, true);
    EXPECT_EQ(log.settle(3),
        (QStringList {
            QStringLiteral("screensDidSleep"), QStringLiteral("screensDidWake"), QStringLiteral("screensDidSleep") }));
}

TEST_F(SystemEventsLogindTest, TimeZoneChangesFromTimedatedAndTheZoneFilesAreReportedOnce)
{
    auto events = makeEvents();
    EventLog log(*events);
    m_desktop->timezoneChanged(QStringLiteral("Asia/Seoul"));
    ASSERT_EQ(log.settle(1), QStringList { QStringLiteral("timeZoneChanged:Asia/Seoul") });

    // What timedated does on disk: a new link renamed over the old one. The daemon's own signal
    // about the same change follows and must not repeat it.
    const QString next = zonePath(QStringLiteral("localtime.new"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin"), next));
    ASSERT_EQ(::rename(QFile::encodeName(next).constData(),
                  QFile::encodeName(zonePath(QStringLiteral("localtime"))).constData()),
        0);
    ASSERT_EQ(log.settle(2).last(), QStringLiteral("timeZoneChanged:Europe/Berlin"));
    m_desktop->timezoneChanged(QStringLiteral("Europe/Berlin"));
    log.settle(2);

    // Without a link, /etc/timezone names the zone; while the link exists it wins.
    QFile zoneFile(zonePath(QStringLiteral("timezone")));
    ASSERT_TRUE(zoneFile.open(QIODevice::WriteOnly));
    zoneFile.write("America/Sao_Paulo\n");
    zoneFile.close();
    log.settle(2);
    QFile::remove(zonePath(QStringLiteral("localtime")));
    EXPECT_EQ(log.settle(3),
        (QStringList { QStringLiteral("timeZoneChanged:Asia/Seoul"), QStringLiteral("timeZoneChanged:Europe/Berlin"),
            QStringLiteral("timeZoneChanged:America/Sao_Paulo") }));
}

TEST_F(SystemEventsLogindTest, TerminationSignalsGiveOneWillTerminate)
{
    for (const int signalNumber : { SIGTERM, SIGINT }) {
        auto events = makeEvents(true);
        EventLog log(*events);
        ASSERT_EQ(::raise(signalNumber), 0);
        ASSERT_EQ(::raise(signalNumber), 0);
        EXPECT_EQ(log.settle(1), QStringList { QStringLiteral("willTerminate") }) << strsignal(signalNumber);
    }
}

volatile std::sig_atomic_t g_previousHandlerHeard = 0;

TEST(TerminationSignalWatcherTest, EveryLiveWatcherHearsARequestAndThePreviousHandlerComesBackAfterTheLast)
{
    struct sigaction previous
    {
    };
    struct sigaction counting
    {
    };
    counting.sa_handler = [](int) { g_previousHandlerHeard = 1; };
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(::sigaction(SIGTERM, &counting, &previous), 0);
    {
        auto outer = std::make_unique<TerminationSignalWatcher>();
        TerminationSignalWatcher inner;
        ASSERT_TRUE(outer->isWatching());
        ASSERT_TRUE(inner.isWatching());
        QList<int> outerHeard;
        QList<int> innerHeard;
        QObject::connect(outer.get(), &TerminationWatcher::terminationRequested, [&](int n) { outerHeard << n; });
        QObject::connect(&inner, &TerminationWatcher::terminationRequested, [&](int n) { innerHeard << n; });
        ASSERT_EQ(::raise(SIGTERM), 0);
        EXPECT_TRUE(eventually([&] { return outerHeard.size() == 1 && innerHeard.size() == 1; }));
        EXPECT_EQ(outerHeard, QList<int> { SIGTERM });

        // One watcher gone, the other still hears alone.
        outer.reset();
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_TRUE(eventually([&] { return innerHeard.size() == 2; }));
        EXPECT_EQ(innerHeard.value(1), SIGINT);
        EXPECT_EQ(g_previousHandlerHeard, 0);
    }
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(g_previousHandlerHeard, 1) << "the handler from before the watchers did not come back";
    ::sigaction(SIGTERM, &previous, nullptr);
}

TEST_F(SystemEventsLogindTest, SettingTheWallClockIsReported)
{
    auto events = makeEvents();
    EventLog log(*events, true);
    // Setting the clock to the time it already shows changes nothing but is still a set.
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (clock_settime(CLOCK_REALTIME, &now) != 0)
        GTEST_SKIP() << "this process may not set the clock (" << std::strerror(errno) << ")";
    EXPECT_EQ(log.settle(1), QStringList { QStringLiteral("clockChanged") });
}

TEST(SystemEventsWithoutServices, ComesUpQuietAndNeverFires)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString();
    const QDBusConnection empty = bus.connect(QStringLiteral("empty"));
    const QDBusConnection nowhere(QStringLiteral("not-connected"));
    QTemporaryDir zoneDir;
    for (const QDBusConnection &connection : { empty, nowhere }) {
        SystemEventsLogind events({ connection, connection,
            { zoneDir.path() + QStringLiteral("/localtime"), zoneDir.path() + QStringLiteral("/timezone") }, false });
        EventLog log(events);
        EXPECT_FALSE(events.sleepWatcher().holdsInhibitor());
        EXPECT_EQ(log.settle(0), QStringList {});
    }
}

} // namespace
} // namespace lumack::platform
