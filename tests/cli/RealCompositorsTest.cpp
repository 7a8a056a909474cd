// The recorder under the real GNOME Shell and the real KWin, both headless: native GTK windows of
// known application ids, focus switched the way a person (Alt+Tab) or the compositor (a KWin
// script) switches it, input injected through Mutter's RemoteDesktop, and what `lumack --headless`
// writes into the local store checked end to end. The GNOME case takes about 100 s, the KWin case
// about 70 s: the recorder polls every 30 seconds.

#include "RecorderFixture.h"

#include "platform/GnomeShellSession.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace lumack::cli {
namespace {

constexpr uint kAlt = 0xffe9;
constexpr uint kTab = 0xff09;

const QList<std::pair<QString, QString>> kEditorThenViewer
    = { { u"org.example.Editor"_qs, u"Test Editor"_qs }, { u"org.example.Viewer"_qs, u"Test Viewer"_qs } };

/// Runs the built program with `args` in `environment`; its standard output and exit code.
std::pair<QByteArray, int> runLumack(const QStringList &args, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(LUMACK_BINARY), args);
    if (!process.waitForFinished(60000))
        return { "(did not finish)", -1 };
    return { process.readAll(), process.exitCode() };
}

class RealCompositorFixture : public RecorderFixture
{
protected:
    test::GnomeShellSession shell;

    void SetUp() override
    {
        if (!shell.error().isEmpty())
            GTEST_SKIP() << "no headless GNOME Shell here: " << shell.error().toStdString();
        RecorderFixture::SetUp();
        // The recorder keeps its own settings folder; the shell's settings (a key file) are seen
        // there as they are in the session user's.
        ASSERT_TRUE(QFile::link(shell.clientEnvironment().value(u"XDG_CONFIG_HOME"_qs) + u"/glib-2.0"_qs,
            home.filePath(u"config/glib-2.0"_qs)));
        // The recorder names the applications from these entries.
        for (const char *name : { "Editor", "Viewer" }) {
            const QString id = QStringLiteral("org.example.") + QLatin1StringView(name);
            QDir(home.path()).mkpath(QStringLiteral("apps/applications"));
            QFile entry(home.filePath(QStringLiteral("apps/applications/%1.desktop").arg(id)));
            ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
            entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Test %1\nExec=true\n")
                            .arg(QLatin1StringView(name))
                            .toUtf8());
        }
    }

    void input() override { ASSERT_TRUE(shell.input()); }

    /// The recorder's environment: the session's, with this fixture's data and settings folders.
    QProcessEnvironment commandEnvironment()
    {
        QProcessEnvironment environment = shell.clientEnvironment();
        addDesktop(environment);
        environment.insert(QStringLiteral("LUMACK_DATA_DIR"), dataDir());
        return environment;
    }

    /// The session of `client` (its display, buses and runtime folder) for the recorder, which keeps
    /// this fixture's own settings and application folders.
    void addSession(QProcessEnvironment &environment, const QProcessEnvironment &client) const
    {
        for (const QString &name : client.keys())
            if (name.startsWith(u"XDG_") || name.startsWith(u"DBUS_") || name == u"WAYLAND_DISPLAY"
                || name == u"GSETTINGS_BACKEND")
                environment.insert(name, client.value(name));
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("apps")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        // The data folders above hold only the test's applications, not the system's settings schemas.
        environment.insert(QStringLiteral("GSETTINGS_SCHEMA_DIR"), QStringLiteral("/usr/share/glib-2.0/schemas"));
        environment.remove(QStringLiteral("DISPLAY"));
    }

    /// The `lumack gnome-extension` install into the session user's data home, then enabled as
    /// `gnome-extensions enable` does it: in the shell's settings.
    void installAndEnableTheExtension()
    {
        QProcessEnvironment environment = shell.clientEnvironment();
        const auto [installed, status] = runLumack({ QStringLiteral("gnome-extension") }, environment);
        ASSERT_EQ(status, 0) << installed.toStdString();
        EXPECT_TRUE(installed.contains("works from the next login")) << installed.toStdString();
        ASSERT_TRUE(shell.gsettings({ QStringLiteral("set"), QStringLiteral("org.gnome.shell"),
            QStringLiteral("enabled-extensions"), QStringLiteral("['focused-window@lumack.app']") }));
    }
};

class GnomeShellRecorderTest : public RealCompositorFixture
{
protected:
    void addDesktop(QProcessEnvironment &environment) const override
    {
        addSession(environment, shell.clientEnvironment());
    }
};

// The shell reads extensions when it starts: one installed and enabled while it runs waits for the
// next start, and the status says so instead of only "no focus".
TEST_F(GnomeShellRecorderTest, TheExtensionWorksFromTheNextStartOfTheShellAndStatusSaysWhenItWaits)
{
    const auto [before, beforeStatus] = runLumack({ QStringLiteral("status") }, commandEnvironment());
    ASSERT_EQ(beforeStatus, 0) << before.toStdString();
    EXPECT_TRUE(before.contains("the Lumack GNOME Shell extension is not enabled")) << before.toStdString();

    installAndEnableTheExtension();
    const auto [waiting, waitingStatus] = runLumack({ QStringLiteral("status") }, commandEnvironment());
    EXPECT_TRUE(waiting.contains("enabled but not loaded")) << waiting.toStdString();
    EXPECT_TRUE(waiting.contains("until the next login")) << waiting.toStdString();

    ASSERT_TRUE(shell.restartShell()) << shell.error().toStdString();
    const auto [loaded, loadedStatus] = runLumack({ QStringLiteral("status") }, commandEnvironment());
    EXPECT_TRUE(loaded.contains("the Lumack GNOME Shell extension for the active window")) << loaded.toStdString();
    EXPECT_FALSE(loaded.contains("extension is")) << loaded.toStdString();

    // Only the recorder (the owner of its name) may watch the focus; this test is not it.
    const QDBusPendingCall stranger = shell.bus().asyncCall(QDBusMessage::createMethodCall(
        u"org.gnome.Shell"_qs, u"/app/lumack/FocusedWindow"_qs, u"app.lumack.FocusedWindow"_qs, u"Watch"_qs));
    ASSERT_TRUE(eventually([&] { return stranger.isFinished(); }));
    EXPECT_EQ(stranger.error().name().toStdString(), "org.freedesktop.DBus.Error.AccessDenied");
}

// Alt+Tab from one native window to another, then the overview, which shows no window in front: the
// second application's segment ends at the first poll with the overview open, while it is still open.
TEST_F(GnomeShellRecorderTest, RecordsNativeWindowsAndEndsTheFocusWhenTheOverviewOpens)
{
    installAndEnableTheExtension();
    ASSERT_TRUE(shell.restartShell()) << shell.error().toStdString();
    test::NativeWindow *viewer = shell.openWindow(u"org.example.Viewer"_qs);
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(shell.openWindow(u"org.example.Editor"_qs));

    auto recorder = startRecorder();
    const QByteArray started = output(*recorder);
    EXPECT_TRUE(started.contains("Mutter's IdleMonitor for input")) << started.toStdString();
    EXPECT_TRUE(started.contains("the Lumack GNOME Shell extension for the active window")) << started.toStdString();
    EXPECT_FALSE(started.contains("not seen: the active window")) << started.toStdString();

    useTheComputerFor(42);
    ASSERT_TRUE(shell.pressKeys({ kAlt, kTab }));
    ASSERT_TRUE(viewer->waitUntilActive());
    const qint64 idle = shell.idleMilliseconds();
    EXPECT_GE(idle, 0);
    EXPECT_LT(idle, 2000) << "the injected keys are input to Mutter";
    useTheComputerFor(21);
    ASSERT_TRUE(shell.setOverview(true));
    useTheComputerFor(34);
    EXPECT_EQ(focusRows(), kEditorThenViewer) << "the viewer's segment is closed while the overview shows";
    terminate(*recorder);

    EXPECT_EQ(focusRows(), kEditorThenViewer) << output(*recorder).toStdString();
    const QJsonArray sessions = rows(QStringLiteral("computer_sessions"));
    ASSERT_EQ(sessions.size(), 1) << output(*recorder).toStdString();
    EXPECT_FALSE(sessions.first().toObject().value(u"is_active").toBool());
    EXPECT_GE(seconds(sessions.first().toObject(), "started_at", "ended_at"), 60) << "input went on in the overview";
    int presence = 0;
    for (const QJsonValue &event : rows(QStringLiteral("timeline_events")))
        presence += event.toObject().value(u"category").toString() == u"mac_user_active";
    EXPECT_EQ(presence, 1);
}

class KWinRecorderTest : public RealCompositorFixture
{
protected:
    std::unique_ptr<test::KWinSession> kwin;

    void SetUp() override
    {
        RealCompositorFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        kwin = std::make_unique<test::KWinSession>(shell);
        if (!kwin->error().isEmpty())
            GTEST_SKIP() << "no headless KWin here: " << kwin->error().toStdString();
        // KWin reads the recorder's script from the recorder's private temporary folder, as the
        // same user does on a desktop: the recorder runs as the session's user, in folders it owns.
        if (::geteuid() == 0) {
            QProcess chown;
            chown.start(u"chown"_qs, { u"-R"_qs, u"65534:65534"_qs, home.path() });
            ASSERT_TRUE(chown.waitForFinished() && chown.exitCode() == 0);
        }
    }

    void startProcess(QProcess &process, const QStringList &args) override
    {
        QProcessEnvironment environment = process.processEnvironment();
        environment.insert(u"TMPDIR"_qs, home.path());
        shell.startAsSessionUser(process, QStringLiteral(LUMACK_BINARY), args, environment);
    }

    void addDesktop(QProcessEnvironment &environment) const override
    {
        addSession(environment, kwin->clientEnvironment());
    }
};

TEST_F(KWinRecorderTest, RecordsNativeWindowsThroughTheKWinScript)
{
    test::NativeWindow *viewer = shell.openWindow(u"org.example.Viewer"_qs, kwin->socket());
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(shell.openWindow(u"org.example.Editor"_qs, kwin->socket()));
    const auto [status, exitCode] = runLumack({ u"status"_qs }, commandEnvironment());
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(status.contains("Platform: the compositor's idle notifications for input; a KWin script for the "
                                "active window;"))
        << status.toStdString();
    EXPECT_FALSE(status.contains("not seen")) << status.toStdString();
    recordTwoApplications(
        [&] {
            ASSERT_TRUE(kwin->focus(u"org.example.Viewer"_qs));
            ASSERT_TRUE(viewer->waitUntilActive());
        },
        { u"org.example.Editor"_qs, u"org.example.Viewer"_qs });
    EXPECT_EQ(focusRows(), kEditorThenViewer);
}

} // namespace
} // namespace lumack::cli
