// The GNOME and KDE paths of the Wayland probes against faithful fake peers on a private bus:
// Mutter's idle monitor, KWin's scripting service and the GNOME Shell extension's object.

#include "FakeShellPeers.h"
#include "TestApplications.h"
#include "XServer.h"

#include "platform/linux/dbus/DBusNames.h"
#include "platform/linux/wayland/FrontmostAppProbeGnomeShell.h"
#include "platform/linux/wayland/FrontmostAppProbeKWin.h"
#include "platform/linux/wayland/GnomeShellExtension.h"
#include "platform/linux/wayland/InputActivityProbeMutter.h"
#include "signals/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace lumack::platform {
namespace {

using signals::FrontmostApp;
using test::eventually;

constexpr double kNoInput = std::numeric_limits<double>::max();

class ShellProbesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_bus.address().isEmpty()) << m_bus.error().toStdString();
        m_index = test::viewerIndex(m_dataDir);
    }

    QDBusConnection client() { return m_bus.connect(QStringLiteral("client-%1").arg(++m_clients)); }

    test::PrivateBus m_bus;
    QTemporaryDir m_dataDir;
    std::shared_ptr<DesktopEntryIndex> m_index;
    const FrontmostApp m_viewer = test::viewerApp();
    int m_clients = 0;
};

/// Takes a snapshot and waits until the idle-time question it sent was answered.
signals::InputSnapshot settledSnapshot(InputActivityProbeMutter &probe)
{
    const signals::InputSnapshot snapshot = probe.snapshot();
    EXPECT_TRUE(eventually([&] { return !probe.isAsking(); }));
    return snapshot;
}

TEST_F(ShellProbesTest, MutterIdleTimeRunsOnAndInputCountsByDropOrByWatch)
{
    test::FakeMutterIdleMonitor monitor(m_bus);
    monitor.setIdleMilliseconds(120'000);
    InputActivityProbeMutter probe(client());
    EXPECT_EQ(probe.snapshot().secondsSinceLastInput, kNoInput) << "nothing is known before the first answer";
    ASSERT_TRUE(eventually([&] { return !probe.isAsking() && monitor.armedWatches() == 1; }));

    const signals::InputSnapshot first = settledSnapshot(probe);
    EXPECT_NEAR(first.secondsSinceLastInput, 120, 1);
    EXPECT_NEAR(settledSnapshot(probe).secondsSinceLastInput, 120, 1);
    EXPECT_EQ(probe.snapshot().cumulativeInputCount, first.cumulativeInputCount) << "no input, no count";

    // A fall of the idle time counts, though no watch fired (input before the watch was armed).
    monitor.setIdleMilliseconds(3'000);
    settledSnapshot(probe);
    const signals::InputSnapshot afterDrop = probe.snapshot();
    EXPECT_EQ(afterDrop.cumulativeInputCount, first.cumulativeInputCount + 1);
    EXPECT_NEAR(afterDrop.secondsSinceLastInput, 3, 1);

    // Input between ticks: the watch armed at the last snapshot fires at once, so the next
    // snapshot counts it and dates it now, before any idle-time answer.
    monitor.setIdleMilliseconds(60'000);
    settledSnapshot(probe);
    ASSERT_TRUE(eventually([&] { return monitor.armedWatches() == 1; }));
    monitor.input();
    test::PrivateBus::roundTrip(client());
    ASSERT_TRUE(eventually([&] { return probe.snapshot().cumulativeInputCount > afterDrop.cumulativeInputCount; }));
    EXPECT_LT(probe.snapshot().secondsSinceLastInput, 1.0);
    EXPECT_TRUE(eventually([&] { return monitor.armedWatches() == 1; })) << "the next snapshot arms a new watch";
    probe.snapshot();
    test::PrivateBus::roundTrip(client());
    EXPECT_EQ(monitor.armedWatches(), 1) << "one watch at a time, not one per snapshot";
}

TEST_F(ShellProbesTest, WithoutMutterThereIsNoInputUntilItAppears)
{
    QStringList lines;
    const auto previousSink = logging::setSink([&](QtMsgType, const QString &line) { lines << line; });
    InputActivityProbeMutter probe(client());
    for (int i = 0; i < 3; ++i) {
        const signals::InputSnapshot snapshot = settledSnapshot(probe);
        EXPECT_EQ(snapshot.secondsSinceLastInput, kNoInput);
        EXPECT_EQ(snapshot.cumulativeInputCount, 0u);
    }
    logging::setSink(previousSink);
    EXPECT_EQ(lines.filter(u"reporting no input"_qs).size(), 1) << lines.join(u'\n').toStdString();

    test::FakeMutterIdleMonitor monitor(m_bus);
    monitor.setIdleMilliseconds(5'000);
    settledSnapshot(probe);
    EXPECT_NEAR(probe.snapshot().secondsSinceLastInput, 5, 1) << "a shell that came later is found";
}

TEST_F(ShellProbesTest, KWinScriptReportsTheActiveWindowBackToTheProbe)
{
    test::FakeKWinScripting kwin(m_bus);
    {
        // A script left loaded by an earlier run is replaced, not refused.
        ASSERT_TRUE(kwin.loadScript(QStringLiteral("/dev/null"), FrontmostAppProbeKWin::kPluginName) > 0);
        FrontmostAppProbeKWin probe(client(), m_index);
        std::vector<FrontmostApp> announced;
        probe.setActivationListener([&](const FrontmostApp &app) { announced.push_back(app); });
        ASSERT_TRUE(eventually([&] { return kwin.started() && !kwin.reportAddress().isEmpty(); }))
            << "the script was loaded and started";
        EXPECT_EQ(probe.currentFrontmostApp(), std::nullopt) << "nothing reported yet";

        struct Case
        {
            const char *label;
            QString desktopFileName;
            QString resourceClass;
            std::optional<FrontmostApp> expected;
        };
        const Case cases[] = {
            { "desktop file name", u"org.example.LumackViewer"_qs, u"lumack-viewer"_qs, m_viewer },
            { "resource class only, matching StartupWMClass", u""_qs, u"LumackViewer"_qs, m_viewer },
            { "unknown application: its desktop file name", u"org.example.Tool"_qs, u"tool"_qs,
                FrontmostApp { u"org.example.Tool"_qs, u"org.example.Tool"_qs } },
            { "no active window", u""_qs, u""_qs, std::nullopt },
        };
        for (const Case &row : cases) {
            kwin.activate(row.desktopFileName, row.resourceClass);
            EXPECT_TRUE(eventually([&] { return probe.currentFrontmostApp() == row.expected; })) << row.label;
        }
        EXPECT_EQ(announced,
            (std::vector<FrontmostApp> { m_viewer, FrontmostApp { u"org.example.Tool"_qs, u"org.example.Tool"_qs } }))
            << "the same application through another name is no switch";
    }
    EXPECT_TRUE(eventually([&] { return kwin.loaded().isEmpty(); })) << "the script goes with the probe";
}

TEST_F(ShellProbesTest, GnomeShellExtensionAnswersAndReportsTheFocusedWindow)
{
    test::FakeGnomeShellExtension shell(m_bus);
    shell.setEnabled(true);
    shell.focus(u"org.example.LumackViewer.desktop"_qs, u"lumack-viewer"_qs);
    FrontmostAppProbeGnomeShell probe(client(), m_index);
    ASSERT_TRUE(eventually([&] { return probe.isAnswered(); }));
    EXPECT_EQ(probe.currentFrontmostApp(), m_viewer) << "the desktop-file id with its suffix";

    std::vector<FrontmostApp> announced;
    probe.setActivationListener([&](const FrontmostApp &app) { announced.push_back(app); });
    const FrontmostApp files { u"org.gnome.Nautilus"_qs, u"org.gnome.Nautilus"_qs };
    shell.focus(u"org.gnome.Nautilus.desktop"_qs, u"org.gnome.Nautilus"_qs);
    EXPECT_TRUE(eventually([&] { return probe.currentFrontmostApp() == files; }));
    shell.focus(u""_qs, u""_qs);
    EXPECT_TRUE(eventually([&] { return probe.currentFrontmostApp() == std::nullopt; }));
    EXPECT_EQ(announced, std::vector<FrontmostApp> { files });
}

TEST_F(ShellProbesTest, ANewShellIsWatchedAgainAndTheOldOneNoLongerHeard)
{
    auto shell = std::make_unique<test::FakeGnomeShellExtension>(m_bus);
    shell->setEnabled(true);
    shell->focus(u"org.gnome.Nautilus.desktop"_qs, u""_qs);
    FrontmostAppProbeGnomeShell probe(client(), m_index);
    ASSERT_TRUE(eventually([&] { return probe.isAnswered(); }));
    shell.reset();
    EXPECT_TRUE(eventually([&] { return !probe.isAnswered() && probe.currentFrontmostApp() == std::nullopt; }))
        << "the shell left the bus: its focus goes with it";

    test::FakeGnomeShellExtension restarted(m_bus);
    restarted.setEnabled(true);
    restarted.focus(u"org.example.LumackViewer.desktop"_qs, u""_qs);
    EXPECT_TRUE(eventually([&] { return probe.currentFrontmostApp() == m_viewer; }))
        << "asked again at once, not a minute later";
    EXPECT_FALSE(restarted.listener().isEmpty());
}

// Any program on the session bus can call the report method; only the compositor is believed.
TEST_F(ShellProbesTest, FocusReportsAreTakenOnlyFromTheCompositorsCurrentOwner)
{
    test::FakeKWinScripting kwin(m_bus);
    test::FakeGnomeShellExtension shell(m_bus);
    shell.setEnabled(true);
    const QDBusConnection kwinProbeBus = client();
    const QDBusConnection shellProbeBus = client();
    FrontmostAppProbeKWin kwinProbe(kwinProbeBus, m_index);
    FrontmostAppProbeGnomeShell shellProbe(shellProbeBus, m_index);
    ASSERT_TRUE(eventually([&] { return !kwin.reportAddress().isEmpty() && shellProbe.isAnswered(); }));
    kwin.activate(u"org.example.LumackViewer"_qs, u""_qs);
    shell.focus(u"org.example.LumackViewer.desktop"_qs, u""_qs);

    struct Case
    {
        const char *label;
        QString probeName;
        std::function<std::optional<FrontmostApp>()> current;
        std::function<int()> refused;
    };
    const Case cases[] = {
        { "KWin", kwinProbeBus.baseService(), [&] { return kwinProbe.currentFrontmostApp(); },
            [&] { return kwinProbe.refusedReports(); } },
        { "GNOME Shell", shellProbeBus.baseService(), [&] { return shellProbe.currentFrontmostApp(); },
            [&] { return shellProbe.refusedReports(); } },
    };
    const QDBusConnection stranger = client();
    for (const Case &row : cases) {
        ASSERT_TRUE(eventually([&] { return row.current() == m_viewer; })) << row.label;
        QDBusMessage report = QDBusMessage::createMethodCall(
            row.probeName, dbus::kFocusReportPath, dbus::kFocusReport, QStringLiteral("ActiveWindowChanged"));
        report << u"org.example.Tool"_qs << u"tool"_qs;
        // Asked without blocking: the probe answers from this thread's event loop.
        const QDBusPendingCall answer = stranger.asyncCall(report, 5000);
        ASSERT_TRUE(eventually([&] { return answer.isFinished(); })) << row.label;
        EXPECT_EQ(answer.error().name().toStdString(), "org.freedesktop.DBus.Error.AccessDenied") << row.label;
        EXPECT_EQ(row.current(), m_viewer) << row.label << ": the stranger changed nothing";
        EXPECT_EQ(row.refused(), 1) << row.label;
    }
}

TEST_F(ShellProbesTest, ASecondRecorderOnTheDesktopGetsNoFocusAndSaysWhy)
{
    test::FakeGnomeShellExtension shell(m_bus);
    shell.setEnabled(true);
    shell.focus(u"org.example.LumackViewer.desktop"_qs, u""_qs);
    FrontmostAppProbeGnomeShell first(client(), m_index);
    ASSERT_TRUE(eventually([&] { return first.isAnswered(); }));
    QStringList lines;
    const auto previousSink = logging::setSink([&](QtMsgType, const QString &line) { lines << line; });
    FrontmostAppProbeGnomeShell second(client(), m_index);
    EXPECT_TRUE(eventually([&] { return !lines.filter(u"holds app.lumack.Recorder"_qs).isEmpty(); }))
        << lines.join(u'\n').toStdString();
    logging::setSink(previousSink);
    EXPECT_FALSE(second.isAnswered());
    EXPECT_EQ(second.currentFrontmostApp(), std::nullopt);
    EXPECT_EQ(first.currentFrontmostApp(), m_viewer) << "the first recorder keeps its reports";
}

TEST_F(ShellProbesTest, WithoutTheExtensionTheLogSaysHowToEnableIt)
{
    auto shell = std::make_unique<test::FakeGnomeShellExtension>(m_bus);
    QStringList lines;
    const auto previousSink = logging::setSink([&](QtMsgType, const QString &line) { lines << line; });
    FrontmostAppProbeGnomeShell probe(client(), m_index);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(eventually([&] { return !probe.isAsking(); }));
        EXPECT_EQ(probe.currentFrontmostApp(), std::nullopt);
    }
    logging::setSink(previousSink);
    ASSERT_EQ(lines.filter(u"gnome-extensions enable focused-window@lumack.app"_qs).size(), 1)
        << lines.join(u'\n').toStdString();

    // Enabled later: the shell loads it at its next start, and the new shell is watched at once.
    shell.reset();
    test::FakeGnomeShellExtension restarted(m_bus);
    restarted.setEnabled(true);
    restarted.focus(u"org.example.LumackViewer.desktop"_qs, u""_qs);
    EXPECT_TRUE(eventually([&] { return probe.currentFrontmostApp() == m_viewer; }));
}

TEST(GnomeShellExtension, InstallsItsFilesForTheUser)
{
    QTemporaryDir home;
    bool ok = false;
    const QString line = gnome_shell_extension::install(home.path(), &ok);
    ASSERT_TRUE(ok) << line.toStdString();
    EXPECT_TRUE(line.contains(gnome_shell_extension::enableCommand())) << line.toStdString();
    EXPECT_TRUE(line.contains(u"works from the next login"_qs)) << line.toStdString();
    const QDir folder(home.filePath(u"gnome-shell/extensions/focused-window@lumack.app"_qs));
    QFile metadata(folder.filePath(u"metadata.json"_qs));
    ASSERT_TRUE(metadata.open(QIODevice::ReadOnly));
    EXPECT_TRUE(metadata.readAll().contains("\"uuid\": \"focused-window@lumack.app\""));
    QFile script(folder.filePath(u"extension.js"_qs));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const QByteArray js = script.readAll();
    EXPECT_TRUE(js.contains("'/app/lumack/FocusedWindow'") && js.contains("app.lumack.FocusedWindow"));
    EXPECT_FALSE(js.contains("emit_signal")) << "the focus goes to the recorder alone";

    QFile blocker(home.filePath(u"blocked"_qs));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    gnome_shell_extension::install(blocker.fileName(), &ok);
    EXPECT_FALSE(ok) << "a data folder that is a file";
}

} // namespace
} // namespace lumack::platform
