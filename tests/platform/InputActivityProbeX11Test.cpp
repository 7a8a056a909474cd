#include "XServer.h"

#include "platform/linux/InputActivityProbeX11.h"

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
