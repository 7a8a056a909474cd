// The Wayland probes against a real compositor: a private headless sway session with native
// windows (foot) and typed input (wtype). sway offers org_kde_kwin_idle and the wlroots
// foreign-toplevel list.

#include "SwaySession.h"
#include "TestApplications.h"
#include "XServer.h"

#include "platform/linux/wayland/FrontmostAppProbeWlr.h"
#include "platform/linux/wayland/InputActivityProbeWayland.h"
#include "signals/Logging.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace lumack::platform {
namespace {

using signals::FrontmostApp;
using test::eventually;

constexpr double kNoInput = std::numeric_limits<double>::max();

/// Lets the event loop run for `ms` without expecting anything.
void pause(int ms)
{
    eventually([] { return false; }, ms);
}

class WaylandProbesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (m_sway.socket().isEmpty())
            GTEST_SKIP() << "no headless sway session here: " << m_sway.error().toStdString();
    }

    test::SwaySession m_sway;
};

TEST_F(WaylandProbesTest, IdleNotificationsGiveTheLastInputAndCountEachResume)
{
    InputActivityProbeWayland probe(m_sway.socket());
    EXPECT_EQ(probe.protocolInUse(), u"org_kde_kwin_idle"_qs) << "sway 1.7 has no ext-idle-notify-v1";

    // No input since the probe started: after the timeout the compositor says idle.
    ASSERT_TRUE(eventually([&] { return probe.snapshot().secondsSinceLastInput >= 1.0; }));
    const signals::InputSnapshot idle = probe.snapshot();
    pause(500);
    const signals::InputSnapshot later = probe.snapshot();
    EXPECT_NEAR(later.secondsSinceLastInput - idle.secondsSinceLastInput, 0.5, 0.2) << "runs on while idle";
    EXPECT_EQ(later.cumulativeInputCount, idle.cumulativeInputCount);

    ASSERT_TRUE(m_sway.type(QStringLiteral("x")));
    ASSERT_TRUE(eventually([&] { return probe.snapshot().cumulativeInputCount > idle.cumulativeInputCount; }));
    EXPECT_LT(probe.snapshot().secondsSinceLastInput, 1.0);

    // Typing without a pause as long as the timeout resumes nothing, yet counts between snapshots.
    ASSERT_TRUE(eventually([&] { return probe.snapshot().secondsSinceLastInput >= 1.0; }));
    ASSERT_TRUE(m_sway.type(QStringLiteral("a")));
    pause(300);
    const signals::InputSnapshot typing = probe.snapshot();
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(m_sway.type(QStringLiteral("b")));
        pause(250);
    }
    const signals::InputSnapshot stillTyping = probe.snapshot();
    EXPECT_EQ(stillTyping.secondsSinceLastInput, 0.0);
    EXPECT_GT(stillTyping.cumulativeInputCount, typing.cumulativeInputCount);
}

// An application that inhibits idling keeps the compositor from ever saying "idle"; that must not
// read as endless input.
TEST_F(WaylandProbesTest, AnIdleInhibitorDoesNotReadAsEndlessInput)
{
    ASSERT_TRUE(m_sway.openWindow(u"Player"_qs));
    ASSERT_FALSE(m_sway.swaymsg({ u"[app_id=Player] inhibit_idle open"_qs }).isEmpty());
    InputActivityProbeWayland probe(m_sway.socket(), InputActivityProbeWayland::Protocol::Any, std::chrono::seconds(2));
    const signals::InputSnapshot start = probe.snapshot();
    pause(1500);
    const signals::InputSnapshot withinTheLimit = probe.snapshot();
    EXPECT_EQ(withinTheLimit.secondsSinceLastInput, 0.0) << "no idle notification while inhibited";
    pause(1500);
    const signals::InputSnapshot beyond = probe.snapshot();
    EXPECT_GE(beyond.secondsSinceLastInput, 2.5) << "runs from the start of watching";
    pause(1200);
    EXPECT_EQ(probe.snapshot().cumulativeInputCount, beyond.cumulativeInputCount) << "the counter stands still";
    EXPECT_LE(beyond.cumulativeInputCount, start.cumulativeInputCount + 1);

    ASSERT_FALSE(m_sway.swaymsg({ u"[app_id=Player] inhibit_idle none"_qs }).isEmpty());
    EXPECT_TRUE(eventually([&] { return probe.snapshot().secondsSinceLastInput >= 1.0; }))
        << "idle notifications again once the inhibitor goes";
}

TEST_F(WaylandProbesTest, WithoutTheProtocolsOrTheCompositorThereIsNoInput)
{
    QStringList lines;
    const auto previousSink = logging::setSink([&](QtMsgType, const QString &line) { lines << line; });
    InputActivityProbeWayland noExt(m_sway.socket(), InputActivityProbeWayland::Protocol::ExtIdleNotify);
    InputActivityProbeWayland unreachable(QByteArray("/nonexistent/wayland-9"));
    InputActivityProbeWayland lost(m_sway.socket());
    ASSERT_TRUE(eventually([&] { return lost.snapshot().secondsSinceLastInput >= 1.0; }));
    m_sway.stop();
    struct Case
    {
        const char *label;
        InputActivityProbeWayland &probe;
    };
    const Case cases[]
        = { { "protocol not offered", noExt }, { "no compositor", unreachable }, { "compositor gone", lost } };
    for (const Case &row : cases) {
        for (int i = 0; i < 2; ++i) {
            const signals::InputSnapshot snapshot = row.probe.snapshot();
            EXPECT_EQ(snapshot.secondsSinceLastInput, kNoInput) << row.label;
            EXPECT_EQ(snapshot.cumulativeInputCount, 0u) << row.label;
        }
    }
    logging::setSink(previousSink);
    EXPECT_EQ(lines.filter(u"reporting no input"_qs).size(), 3) << lines.join(u'\n').toStdString();
}

class FrontmostAppProbeWlrTest : public WaylandProbesTest
{
protected:
    void SetUp() override
    {
        WaylandProbesTest::SetUp();
        if (IsSkipped())
            return;
        m_index = test::viewerIndex(m_dataDir);
    }

    QTemporaryDir m_dataDir;
    std::shared_ptr<DesktopEntryIndex> m_index;
};

TEST_F(FrontmostAppProbeWlrTest, FollowsTheFocusedNativeWindowAndAnnouncesEachSwitch)
{
    FrontmostAppProbeWlr probe(m_index, m_sway.socket());
    ASSERT_TRUE(probe.isWatching());
    EXPECT_EQ(probe.currentFrontmostApp(), std::nullopt) << "no window yet";
    std::vector<FrontmostApp> announced;
    probe.setActivationListener([&](const FrontmostApp &app) { announced.push_back(app); });

    const FrontmostApp viewer = test::viewerApp();
    const FrontmostApp tool { u"UnknownTool"_qs, u"UnknownTool"_qs };
    ASSERT_TRUE(m_sway.openWindow(u"org.example.LumackViewer"_qs));
    ASSERT_TRUE(m_sway.openWindow(u"UnknownTool"_qs));
    struct Step
    {
        const char *label;
        QString focus;
        FrontmostApp expected;
    };
    const Step steps[] = {
        { "an app id with a desktop entry: its id and localized name", u"org.example.LumackViewer"_qs, viewer },
        { "an app id without an entry: the app id itself", u"UnknownTool"_qs, tool },
        { "back again", u"org.example.LumackViewer"_qs, viewer },
    };
    for (const Step &step : steps) {
        ASSERT_TRUE(m_sway.focus(step.focus)) << step.label;
        EXPECT_TRUE(eventually([&] { return probe.currentFrontmostApp() == step.expected; })) << step.label;
    }
    EXPECT_EQ(announced, (std::vector<FrontmostApp> { viewer, tool, viewer, tool, viewer }))
        << "the opening of each window, then each switch";

    // A second window of the same application is no switch.
    ASSERT_TRUE(m_sway.openWindow(u"org.example.LumackViewer"_qs));
    pause(200);
    EXPECT_EQ(announced.size(), 5u);
}

TEST_F(FrontmostAppProbeWlrTest, AnswersNothingWithoutACompositor)
{
    FrontmostAppProbeWlr unreachable(m_index, QByteArray("/nonexistent/wayland-9"));
    FrontmostAppProbeWlr lost(m_index, m_sway.socket());
    ASSERT_TRUE(m_sway.openWindow(u"UnknownTool"_qs));
    ASSERT_TRUE(eventually([&] { return lost.currentFrontmostApp().has_value(); }));
    m_sway.stop();
    EXPECT_FALSE(unreachable.isWatching());
    EXPECT_EQ(unreachable.currentFrontmostApp(), std::nullopt);
    EXPECT_EQ(lost.currentFrontmostApp(), std::nullopt);
    EXPECT_FALSE(lost.isWatching());
}

} // namespace
} // namespace lumack::platform
