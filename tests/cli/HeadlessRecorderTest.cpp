// The recorder as a person runs it: `lumack --headless` on a private X server (input through xdotool)
// or a headless sway session (native windows, input through wtype) with the embedded local store,
// real windows to switch between, real signals to stop it.
// These cases take about a minute each: the recorder polls every 30 seconds.

#include "RecorderFixture.h"

#include "platform/SwaySession.h"
#include "platform/XServer.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace lumack::cli {
namespace {

/// A private X server with two windows of their own classes.
class HeadlessRecorderTest : public RecorderFixture
{
protected:
    test::XServer x;
    std::unique_ptr<test::TestWindow> editor;
    std::unique_ptr<test::TestWindow> viewer;

    void SetUp() override
    {
        RecorderFixture::SetUp();
        ASSERT_FALSE(x.display().isEmpty()) << x.error().toStdString();
        editor = std::make_unique<test::TestWindow>(x.display(), QByteArray("editor\0Editor\0", 14));
        viewer = std::make_unique<test::TestWindow>(x.display(), QByteArray("viewer\0Viewer\0", 14));
        activate(*editor);
    }

    void addDesktop(QProcessEnvironment &environment) const override
    {
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x.display()));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
    }

    void activate(const test::TestWindow &window)
    {
        ASSERT_TRUE(eventually([&] {
            if (test::activeWindow(x.display()) == window.id())
                return true;
            x.xdotool({ QStringLiteral("windowactivate"), QString::number(window.id()) });
            return false;
        }));
    }

    /// Moves the mouse and presses a key; the direction alternates so the pointer stays put.
    void input() override
    {
        x.xdotool({ QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(m_step % 2 ? 5 : -5),
            QStringLiteral("3") });
        x.xdotool({ QStringLiteral("key"), QStringLiteral("shift") });
        ++m_step;
    }

private:
    int m_step = 0;
};

/// A headless sway session with two native Wayland windows, and no X display at all.
class HeadlessRecorderWaylandTest : public RecorderFixture
{
protected:
    test::SwaySession sway;

    void SetUp() override
    {
        if (sway.socket().isEmpty())
            GTEST_SKIP() << "no headless sway session here: " << sway.error().toStdString();
        RecorderFixture::SetUp();
        ASSERT_TRUE(sway.openWindow(QStringLiteral("Viewer")));
        ASSERT_TRUE(sway.openWindow(QStringLiteral("Editor")));
    }

    void addDesktop(QProcessEnvironment &environment) const override
    {
        const QProcessEnvironment client = sway.clientEnvironment();
        for (const char *name : { "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR" })
            environment.insert(QString::fromLatin1(name), client.value(QString::fromLatin1(name)));
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
        environment.remove(QStringLiteral("DISPLAY"));
    }

    void input() override { sway.type(QStringLiteral("x")); }
};

TEST_F(HeadlessRecorderTest, RecordsSessionFocusAndPresenceAndClosesThemAtTermination)
{
    recordTwoApplications([&] { activate(*viewer); }, { u"Editor"_qs, u"Viewer"_qs });
}

// Native Wayland windows and typing that XWayland never sees: the compositor's own probes.
TEST_F(HeadlessRecorderWaylandTest, RecordsSessionFocusAndPresenceOfNativeWindows)
{
    recordTwoApplications([&] { ASSERT_TRUE(sway.focus(u"Viewer"_qs)); }, { u"Editor"_qs, u"Viewer"_qs });
}

TEST_F(HeadlessRecorderTest, AKilledRecorderResumesItsSessionUnderTheSameClientId)
{
    auto first = startRecorder();
    useTheComputerFor(33);
    ASSERT_TRUE(eventually([&] { return rows(u"computer_sessions"_qs).size() == 1; }, 5000));
    const QJsonObject before = rows(u"computer_sessions"_qs).first().toObject();
    const QString clientId = before.value(u"client_id").toString();
    ASSERT_TRUE(before.value(u"is_active").toBool());
    first->kill();
    first->waitForFinished();

    // Restarted within the minute: the cold start resumes the journal's session and reports it open.
    auto second = startRecorder();
    ASSERT_TRUE(eventually(
        [&] {
            const QJsonArray sessions = rows(u"computer_sessions"_qs);
            return sessions.size() == 1 && sessions.first().toObject().value(u"is_active").toBool()
                && seconds(sessions.first().toObject(), "started_at", "ended_at")
                > seconds(before, "started_at", "ended_at");
        },
        10000));
    EXPECT_EQ(rows(u"computer_sessions"_qs).first().toObject().value(u"client_id").toString(), clientId);
    terminate(*second);
    const QJsonArray sessions = rows(u"computer_sessions"_qs);
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_FALSE(sessions.first().toObject().value(u"is_active").toBool());
    EXPECT_EQ(sessions.first().toObject().value(u"client_id").toString(), clientId);
}

TEST_F(HeadlessRecorderTest, OneRecorderPerDataFolderUntilTheHolderDies)
{
    auto holder = startRecorder();
    useTheComputerFor(2);
    const auto outboxFile = QDir(dataDir()).filePath(u"signals/outbox-pending.jsonl"_qs);
    const auto journalFile = QDir(dataDir()).filePath(u"signals/usage-session-journal.json"_qs);
    const auto contents = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    };
    const QByteArray outboxBefore = contents(outboxFile);
    const QByteArray journalBefore = contents(journalFile);

    // The second recorder names the holder, writes nothing and fails.
    auto second = launchRecorder();
    ASSERT_TRUE(second->waitForFinished(15000));
    const QByteArray refused = second->readAll();
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1) << refused.toStdString();
    EXPECT_TRUE(refused.contains("process " + QByteArray::number(holder->processId()))) << refused.toStdString();
    EXPECT_FALSE(refused.contains("recording")) << refused.toStdString();
    EXPECT_EQ(contents(outboxFile), outboxBefore);
    EXPECT_EQ(contents(journalFile), journalBefore);
    EXPECT_EQ(holder->state(), QProcess::Running);

    // A holder killed outright frees the folder for the next recorder.
    ::kill(static_cast<pid_t>(holder->processId()), SIGKILL);
    ASSERT_TRUE(holder->waitForFinished(5000));
    auto next = startRecorder();
    EXPECT_EQ(next->state(), QProcess::Running) << output(*next).toStdString();
    terminate(*next);
}

} // namespace
} // namespace lumack::cli
