#include "signals/MeetingDetector.h"
#include "signals/Logging.h"
#include "support/FakeEnginePorts.h"
#include "support/TickBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace lumack::signals {
namespace {

using namespace std::chrono_literals;

const QUuid kUserA = QUuid::fromString(u"AAAAAAAA-0000-4000-8000-000000000001");
const QUuid kUserB = QUuid::fromString(u"BBBBBBBB-0000-4000-8000-000000000002");
const Instant kT0 = test::at("2025-03-01T09:15:00Z");

/// Both devices as the test sets them; counts how often either was asked.
class FakeDevices final : public MicrophoneProbe, public CameraProbe
{
public:
    bool microphone = false;
    bool camera = false;
    int asked = 0;
    bool isMicrophoneInUse() override
    {
        ++asked;
        return microphone;
    }
    bool isCameraInUse() override
    {
        ++asked;
        return camera;
    }
};

class FakeMeetingSink final : public MeetingSink
{
public:
    QList<std::pair<MeetingRecord, QUuid>> sent;
    void sendMeeting(const MeetingRecord &meeting, const QUuid &userId) override { sent.append({ meeting, userId }); }
};

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

/// A detector over fakes, its preferences in a file of its own that the test writes the way
/// another program would, behind the back of the detector's settings object.
struct Rig
{
    QTemporaryDir dir;
    QString preferences = dir.filePath(u"lumack.conf"_qs);
    QSettings settings { preferences, QSettings::IniFormat };
    FakeDevices devices;
    FakeMeetingSink sink;
    test::FakeSystemEvents events;
    Instant now = kT0;
    MeetingDetector detector { MeetingDetector::Dependencies {
        devices, devices, sink, events, settings, [this] { return now; } } };

    void writeFromOutside(const QByteArray &text)
    {
        QFile file(preferences);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    void enableFromOutside(bool enabled)
    {
        writeFromOutside(enabled ? "[General]\nPellam.signal.meetingEnabled=true\n"
                                 : "[General]\nPellam.signal.meetingEnabled=false\n");
    }
};

enum class Step { SignInA, Poll, Sleep, Lock, SwitchAway, Quit, SignOut, SwitchToB };

struct Action
{
    double at;
    Step step;
    bool mic = false;
    bool camera = false;
};

struct Sent
{
    double start;
    double end;
    bool mic;
    bool camera;
    QUuid user = kUserA;
};

struct Case
{
    const char *name;
    std::vector<Action> actions;
    std::vector<Sent> expected;
};

void perform(Rig &rig, const Action &action)
{
    rig.now = addSeconds(kT0, action.at);
    rig.devices.microphone = action.mic;
    rig.devices.camera = action.camera;
    switch (action.step) {
    case Step::SignInA:
        rig.detector.setUser(kUserA);
        break;
    case Step::Poll:
        rig.detector.poll();
        break;
    case Step::Sleep:
        Q_EMIT rig.events.willSleep();
        break;
    case Step::Lock:
        Q_EMIT rig.events.loginSessionResigned();
        break;
    case Step::SwitchAway: // what the platform announces when another session comes to the front
        Q_EMIT rig.events.loginSessionResigned();
        Q_EMIT rig.events.loginSessionSwitchedAway();
        break;
    case Step::Quit:
        Q_EMIT rig.events.willTerminate();
        break;
    case Step::SignOut:
        rig.detector.setUser(std::nullopt);
        break;
    case Step::SwitchToB:
        rig.detector.setUser(kUserB);
        break;
    }
    settle();
}

TEST(MeetingDetectorTest, SamplesAndEventsOpenExtendAndFinishMeetings)
{
    constexpr bool M = true; // microphone in use
    constexpr bool C = true; // camera in use
    const Case cases[] = {
        { "microphone 0-90, free at 120: one meeting of exactly the minimum",
            { { 0, Step::SignInA, M }, { 30, Step::Poll, M }, { 60, Step::Poll, M }, { 90, Step::Poll, M },
                { 120, Step::Poll } },
            { { 0, 120, true, false } } },
        { "in use 0-30, free at 60: too short, dropped",
            { { 0, Step::SignInA, M }, { 30, Step::Poll, M }, { 60, Step::Poll } }, {} },
        { "free one second before the minimum: dropped", { { 0, Step::SignInA, M }, { 119, Step::Poll } }, {} },
        { "camera at 0 only, microphone at 30 only, camera again at 60, free at 150: both flags stay",
            { { 0, Step::SignInA, false, C }, { 30, Step::Poll, M }, { 60, Step::Poll, false, C },
                { 150, Step::Poll } },
            { { 0, 150, true, true } } },
        { "sleep 10 minutes in ends the meeting then; a later meeting starts with fresh flags",
            { { 0, Step::SignInA, M, C }, { 300, Step::Poll, M }, { 600, Step::Sleep, M }, { 700, Step::Poll, M },
                { 850, Step::Poll } },
            { { 0, 600, true, true }, { 700, 850, true, false } } },
        { "a lock during a call (the desktop locks itself without input) keeps one meeting",
            { { 0, Step::SignInA, M }, { 150, Step::Lock, M }, { 180, Step::Poll, M }, { 300, Step::Poll } },
            { { 0, 300, true, false } } },
        { "a switch to another user's session ends the meeting",
            { { 0, Step::SignInA, M }, { 150, Step::SwitchAway, M } }, { { 0, 150, true, false } } },
        { "quitting ends the meeting", { { 0, Step::SignInA, false, C }, { 200, Step::Quit, false, C } },
            { { 0, 200, false, true } } },
        { "a sleep before the minimum drops the meeting and forgets its start",
            { { 0, Step::SignInA, M }, { 100, Step::Sleep, M }, { 130, Step::Poll, M }, { 260, Step::Poll } },
            { { 130, 260, true, false } } },
        { "sign-out 5 minutes in: sent for the signed-out user, then nothing is sampled or closed",
            { { 0, Step::SignInA, M }, { 300, Step::SignOut, M }, { 400, Step::Poll, M }, { 600, Step::Sleep, M } },
            { { 0, 300, true, false, kUserA } } },
        { "a switch of user sends the first user's meeting under their id and starts afresh for the second",
            { { 0, Step::SignInA, M }, { 200, Step::SwitchToB, false, C }, { 400, Step::Poll } },
            { { 0, 200, true, false, kUserA }, { 200, 400, false, true, kUserB } } },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.enableFromOutside(true);
        for (const Action &action : row.actions)
            perform(rig, action);

        ASSERT_EQ(rig.sink.sent.size(), static_cast<qsizetype>(row.expected.size()));
        for (std::size_t i = 0; i < row.expected.size(); ++i) {
            const Sent &want = row.expected[i];
            const auto &[meeting, user] = rig.sink.sent[static_cast<qsizetype>(i)];
            EXPECT_EQ(meeting.start, addSeconds(kT0, want.start)) << "meeting " << i;
            EXPECT_EQ(meeting.end, addSeconds(kT0, want.end)) << "meeting " << i;
            EXPECT_DOUBLE_EQ(meeting.durationSeconds, want.end - want.start) << "meeting " << i;
            EXPECT_EQ(user, want.user) << "meeting " << i;
            const QJsonObject payload = QJsonDocument::fromJson(meeting.payloadJSON.toUtf8()).object();
            EXPECT_EQ(payload,
                (QJsonObject { { u"micUsed"_qs, want.mic }, { u"cameraUsed"_qs, want.camera },
                    { u"durationSeconds"_qs, want.end - want.start } }))
                << "meeting " << i << ": " << meeting.payloadJSON.toStdString();
        }
    }
}

TEST(MeetingDetectorTest, ThePreferenceIsReadAtEverySampleAndSendAndNeverWritten)
{
    Rig rig;
    perform(rig, { 0, Step::SignInA, true, true });
    perform(rig, { 300, Step::Poll, true });
    perform(rig, { 400, Step::Quit });
    EXPECT_EQ(rig.devices.asked, 0) << "sampled with the preference absent";
    EXPECT_TRUE(rig.sink.sent.isEmpty());
    EXPECT_FALSE(rig.detector.openedAt());

    // Turned on from outside while running: the next sample sees it.
    rig.enableFromOutside(true);
    perform(rig, { 500, Step::Poll, true });
    EXPECT_EQ(rig.detector.openedAt(), addSeconds(kT0, 500));

    // Turned off before the meeting ends: the finished meeting is not sent.
    rig.enableFromOutside(false);
    perform(rig, { 800, Step::Sleep });
    EXPECT_TRUE(rig.sink.sent.isEmpty());

    rig.writeFromOutside("[General]\nother=1\n");
    perform(rig, { 900, Step::SignInA, true });
    perform(rig, { 1200, Step::SignOut });
    rig.settings.sync();
    QFile file(rig.preferences);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("[General]\nother=1\n")) << "the preferences were written";
}

TEST(MeetingDetectorTest, OnlyARealTrueTurnsMeetingsOnAndAnUnknownValueIsSaidOnce)
{
    struct Preference
    {
        const char *value; ///< as typed after "Pellam.signal.meetingEnabled=" in the settings file
        bool records;
        bool reported; ///< a line says the value was not understood
    };
    const Preference cases[] = {
        { "true", true, false },
        { "1", true, false },
        { "false", false, false },
        { "0", false, false },
        { "", false, false },
        { "no", false, true },
        { "off", false, true },
        { "yes", false, true },
    };
    for (const Preference &row : cases) {
        SCOPED_TRACE(row.value);
        Rig rig;
        rig.writeFromOutside(QByteArray("[General]\nPellam.signal.meetingEnabled=") + row.value + "\n");
        QStringList lines;
        const auto previous = logging::setSink([&](QtMsgType, const QString &line) { lines << line; });
        perform(rig, { 0, Step::SignInA, true });
        perform(rig, { 150, Step::Poll });
        perform(rig, { 160, Step::Poll });
        logging::setSink(previous);

        EXPECT_EQ(rig.sink.sent.size(), row.records ? 1 : 0);
        const QStringList expected = row.reported
            ? QStringList { QStringLiteral("[Settings] Pellam.signal.meetingEnabled is \"%1\", which is neither "
                                           "true nor false; read as false")
                                .arg(QLatin1StringView(row.value)) }
            : QStringList {};
        EXPECT_EQ(lines.join(u'\n').toStdString(), expected.join(u'\n').toStdString())
            << "said once, although read at every sample";
    }
}

TEST(MeetingDetectorTest, ASignedInUserIsSampledOnTheTimerAndASignOutStopsEverything)
{
    Rig rig;
    rig.enableFromOutside(true);
    MeetingDetector detector { MeetingDetector::Dependencies {
        rig.devices, rig.devices, rig.sink, rig.events, rig.settings, [&rig] { return rig.now; }, 20ms } };
    detector.setUser(kUserA);
    EXPECT_TRUE(detector.isPolling());
    EXPECT_EQ(rig.events.observers(), 1);
    detector.setUser(kUserB);
    EXPECT_EQ(rig.events.observers(), 1) << "a switch of user doubled the observers";

    const int sampledBefore = rig.devices.asked;
    rig.devices.microphone = true;
    QElapsedTimer waited;
    waited.start();
    while (!detector.openedAt() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_GT(rig.devices.asked, sampledBefore);
    ASSERT_EQ(detector.openedAt(), kT0);

    rig.devices.microphone = false;
    rig.now = addSeconds(kT0, 121);
    while (rig.sink.sent.isEmpty() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    ASSERT_EQ(rig.sink.sent.size(), 1);
    EXPECT_EQ(rig.sink.sent.first().second, kUserB);

    detector.setUser(std::nullopt);
    EXPECT_FALSE(detector.isPolling());
    EXPECT_EQ(rig.events.observers(), 0);
}

} // namespace
} // namespace lumack::signals
