#include "XServer.h"

#include "platform/linux/x11/InputActivityProbeX11.h"
#include "signals/Logging.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <limits>

namespace lumack::platform {
namespace {

using test::eventually;
using test::XServer;

constexpr double kNoInput = std::numeric_limits<double>::max();

class InputActivityProbeX11Test : public ::testing::Test
{
protected:
    explicit InputActivityProbeX11Test(QStringList xvfbArgs = {})
        : m_server(std::move(xvfbArgs))
    { }

    void SetUp() override { ASSERT_FALSE(m_server.display().isEmpty()) << m_server.error().toStdString(); }

    /// Waits until the idle time has grown past 0.3 s, runs one xdotool action, and returns the
    /// snapshots before it and once the counter moved (or the wait gave up).
    std::pair<signals::InputSnapshot, signals::InputSnapshot> around(
        InputActivityProbeX11 &probe, const QStringList &action)
    {
        QThread::msleep(300);
        const signals::InputSnapshot before = probe.snapshot();
        EXPECT_TRUE(m_server.xdotool(action));
        signals::InputSnapshot after;
        eventually([&] {
            after = probe.snapshot();
            return after.cumulativeInputCount > before.cumulativeInputCount;
        });
        return { before, after };
    }

    XServer m_server;
};

// One user action through the XTEST device, and how many counted raw events it makes: presses and
// releases of buttons count, key releases do not, a wheel notch is a press and a release.
struct InputCase
{
    const char *label;
    QStringList xdotoolArgs;
    std::uint64_t countedEvents;
};

TEST_F(InputActivityProbeX11Test, EachInputKindResetsTheIdleTimeAndGrowsTheCounter)
{
    const InputCase cases[] = {
        { "key press and release", { QStringLiteral("key"), QStringLiteral("a") }, 1 },
        { "pointer motion",
            { QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("23"), QStringLiteral("17") },
            1 },
        { "left click", { QStringLiteral("click"), QStringLiteral("1") }, 2 },
        { "wheel notch", { QStringLiteral("click"), QStringLiteral("5") }, 2 },
    };
    InputActivityProbeX11 probe(m_server.display());
    for (const InputCase &row : cases) {
        auto [before, after] = around(probe, row.xdotoolArgs);
        ASSERT_GE(before.secondsSinceLastInput, 0.3) << row.label;
        // A late event (a key release counted by mistake) arrives with or right after the first.
        QThread::msleep(100);
        after = probe.snapshot();
        EXPECT_EQ(after.cumulativeInputCount, before.cumulativeInputCount + row.countedEvents) << row.label;
        EXPECT_LT(after.secondsSinceLastInput, before.secondsSinceLastInput) << row.label;
    }
}

TEST_F(InputActivityProbeX11Test, WarpsAreNoInputAndEveryKeyPressCountsOnce)
{
    InputActivityProbeX11 probe(m_server.display());
    const signals::InputSnapshot start = probe.snapshot();
    // A pointer warp moves the pointer by program, not by the user.
    ASSERT_TRUE(m_server.xdotool({ QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5") }));
    ASSERT_TRUE(
        m_server.xdotool({ QStringLiteral("key"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
    EXPECT_TRUE(eventually([&] { return probe.snapshot().cumulativeInputCount == start.cumulativeInputCount + 3; }));
}

// A screen-saver reset request (`xset s reset`, a video player) restarts the server's idle time
// without any input. Until the probe has seen a raw event of its own, that idle time is all it
// has, and its falls count as input; from the first raw event on, only raw events do.
TEST_F(InputActivityProbeX11Test, TheServersIdleTimeCountsOnlyUntilTheFirstRawEvent)
{
    enum class Action { Nothing, ResetScreenSaver, PressKey };
    struct Step
    {
        const char *label;
        Action action;
        std::uint64_t countGrowth;
        bool idleTimeRestarts;
    };
    const Step steps[] = {
        { "no input", Action::Nothing, 0, false },
        { "a reset before any raw event", Action::ResetScreenSaver, 1, true },
        { "another reset", Action::ResetScreenSaver, 1, true },
        { "the first key press", Action::PressKey, 1, true },
        { "a reset after raw events", Action::ResetScreenSaver, 0, false },
        { "another key press", Action::PressKey, 1, true },
    };
    QStringList lines;
    const auto previousSink = logging::setSink([&](QtMsgType, const QString &line) { lines << line; });
    InputActivityProbeX11 probe(m_server.display());
    for (const Step &step : steps) {
        QThread::msleep(400);
        const signals::InputSnapshot before = probe.snapshot();
        ASSERT_GE(before.secondsSinceLastInput, 0.4) << step.label;
        signals::InputSnapshot after;
        switch (step.action) {
        case Action::Nothing:
            break;
        case Action::ResetScreenSaver:
            ASSERT_TRUE(m_server.resetScreenSaver()) << step.label;
            ASSERT_LT(m_server.serverIdleSeconds(), 0.3) << step.label << ": the server kept its idle time";
            break;
        case Action::PressKey:
            ASSERT_TRUE(m_server.xdotool({ QStringLiteral("key"), QStringLiteral("a") })) << step.label;
            eventually([&] { return probe.snapshot().cumulativeInputCount > before.cumulativeInputCount; });
            QThread::msleep(100); // a second count for the same key would arrive by now
            break;
        }
        after = probe.snapshot();
        EXPECT_EQ(after.cumulativeInputCount, before.cumulativeInputCount + step.countGrowth) << step.label;
        if (step.idleTimeRestarts)
            EXPECT_LT(after.secondsSinceLastInput, 0.3) << step.label;
        else
            EXPECT_GE(after.secondsSinceLastInput, before.secondsSinceLastInput) << step.label;
    }
    logging::setSink(previousSink);
    EXPECT_EQ(lines.filter(QStringLiteral("XInput2")).size(), 1) << "the method in use is told once";
}

// Continuous motion: the probe listens only now and then, yet the counter keeps up with the input
// and the idle time stays within a second of the server's own (which no reset request disturbs
// here). Samples are taken while the event loop runs, as between two ticks.
TEST_F(InputActivityProbeX11Test, ContinuousInputKeepsTheCounterAndTheIdleTimeCurrent)
{
    InputActivityProbeX11 probe(m_server.display());
    QStringList moves;
    for (int i = 0; i < 400; ++i)
        moves << QStringLiteral("mousemove_relative") << QStringLiteral("--") << QStringLiteral("2")
              << QStringLiteral("1") << QStringLiteral("sleep") << QStringLiteral("0.005")
              << QStringLiteral("mousemove_relative") << QStringLiteral("--") << QStringLiteral("-2")
              << QStringLiteral("-1") << QStringLiteral("sleep") << QStringLiteral("0.005");
    const std::unique_ptr<QProcess> mover = m_server.startXdotool(moves);
    ASSERT_TRUE(eventually([&] { return probe.snapshot().cumulativeInputCount > 0; }));

    signals::InputSnapshot previous = probe.snapshot();
    QElapsedTimer sinceSample;
    sinceSample.start();
    int samplesAfterInput = 0;
    for (int sample = 0; sample < 8 && mover->state() == QProcess::Running; ++sample) {
        eventually([] { return false; }, 350);
        const signals::InputSnapshot now = probe.snapshot();
        const double truth = m_server.serverIdleSeconds();
        const double sampleGap = sinceSample.restart() / 1000.0;
        EXPECT_NEAR(now.secondsSinceLastInput, truth, 1.0) << "sample " << sample;
        if (truth < sampleGap) {
            ++samplesAfterInput;
            EXPECT_GT(now.cumulativeInputCount, previous.cumulativeInputCount) << "sample " << sample;
        }
        previous = now;
    }
    EXPECT_GE(samplesAfterInput, 3) << "the pointer hardly moved; the check saw too little input";
}

TEST_F(InputActivityProbeX11Test, ALostDisplayAnswersNoInputEver)
{
    InputActivityProbeX11 probe(m_server.display());
    ASSERT_TRUE(m_server.xdotool({ QStringLiteral("key"), QStringLiteral("a") }));
    ASSERT_TRUE(eventually([&] { return probe.snapshot().cumulativeInputCount == 1; }));
    m_server.stop();
    // The event loop must not spin on the dead socket, and the probe must not keep old figures.
    eventually([] { return false; }, 200);
    EXPECT_EQ(probe.snapshot(), signals::InputSnapshot {});
    EXPECT_EQ(probe.snapshot(), signals::InputSnapshot {});
}

// The display the probe is given cannot be used: it answers "no input ever" instead of failing.
TEST(InputActivityProbeWithoutDisplay, AnswersNoInputEver)
{
    struct Case
    {
        const char *label;
        QByteArray display;
        bool unsetEnvironment;
    };
    const Case cases[] = {
        { "DISPLAY unset", {}, true },
        { "no server on the display", ":4987", false },
        { "malformed display name", "not a display", false },
    };
    const QByteArray saved = qgetenv("DISPLAY");
    for (const Case &row : cases) {
        if (row.unsetEnvironment)
            qunsetenv("DISPLAY");
        InputActivityProbeX11 probe(row.display);
        const signals::InputSnapshot snapshot = probe.snapshot();
        EXPECT_EQ(snapshot.secondsSinceLastInput, kNoInput) << row.label;
        EXPECT_EQ(snapshot.cumulativeInputCount, 0u) << row.label;
        qputenv("DISPLAY", saved);
    }
}

class InputActivityProbeWithoutScreenSaver : public InputActivityProbeX11Test
{
protected:
    InputActivityProbeWithoutScreenSaver()
        : InputActivityProbeX11Test({ QStringLiteral("-extension"), QStringLiteral("MIT-SCREEN-SAVER") })
    { }
};

TEST_F(InputActivityProbeWithoutScreenSaver, IdleTimeRunsFromTheLastRawEvent)
{
    InputActivityProbeX11 probe(m_server.display());
    EXPECT_EQ(probe.snapshot().secondsSinceLastInput, kNoInput);
    auto [before, after] = around(probe, { QStringLiteral("click"), QStringLiteral("1") });
    EXPECT_LT(after.secondsSinceLastInput, 1.0);
    QThread::msleep(300);
    const signals::InputSnapshot later = probe.snapshot();
    EXPECT_GE(later.secondsSinceLastInput, after.secondsSinceLastInput + 0.3);
    EXPECT_EQ(later.cumulativeInputCount, after.cumulativeInputCount);
}

} // namespace
} // namespace lumack::platform
