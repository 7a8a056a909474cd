// The recorder as a person runs it: `lumack --headless` on a private X server (input through xdotool)
// or a headless sway session (native windows, input through wtype) with the embedded local store,
// real windows to switch between, real signals to stop it.
// These cases take about a minute each: the recorder polls every 30 seconds.

#include "backend/local/LocalBackend.h"
#include "outbox/OutboxFile.h"
#include "platform/SwaySession.h"
#include "platform/XServer.h"
#include "signals/OpenSessionJournal.h"
#include "support/AwaitTask.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace lumack::cli {
namespace {

using test::eventually;

/// One data folder; runs the recorder on the private desktop a derived fixture provides.
class RecorderFixture : public ::testing::Test
{
protected:
    QTemporaryDir home;

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(QStringLiteral("config"));
        QDir(home.path()).mkpath(QStringLiteral("apps"));
    }

    /// The session the recorder runs in: its display variables.
    virtual void addDesktop(QProcessEnvironment &environment) const = 0;

    QString dataDir() const { return home.filePath(QStringLiteral("data")); }

    /// Starts `lumack --headless` on the data folder and waits until it records.
    std::unique_ptr<QProcess> startRecorder()
    {
        m_output.clear();
        auto process = launchRecorder();
        EXPECT_TRUE(eventually([&] { return output(*process).contains("recording for user"); }, 15000))
            << output(*process).toStdString();
        return process;
    }

    /// Starts `lumack --headless` on the data folder, standard error merged into standard output.
    std::unique_ptr<QProcess> launchRecorder()
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        addDesktop(environment);
        environment.insert(QStringLiteral("LUMACK_DATA_DIR"), dataDir());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("apps")));
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("apps")));
        environment.remove(QStringLiteral("LUMACK_SUPABASE_URL"));
        environment.remove(QStringLiteral("LUMACK_SUPABASE_ANON_KEY"));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(LUMACK_BINARY), { QStringLiteral("--headless") });
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    QByteArray output(QProcess &process)
    {
        m_output += process.readAll();
        return m_output;
    }

    /// Uses the computer about once a second for `seconds`, on whatever window is active.
    void useTheComputerFor(int seconds)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < seconds * 1000) {
            input();
            eventually([] { return false; }, 1000);
        }
    }

    /// One small input on the desktop.
    virtual void input() = 0;

    void terminate(QProcess &process)
    {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(20000)) << output(process).toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << output(process).toStdString();
    }

    QJsonArray rows(const QString &table)
    {
        QSettings settings(home.filePath(QStringLiteral("config/Lumack/lumack.conf")), QSettings::IniFormat);
        backend::LocalBackend backend(QDir(dataDir()).filePath(QStringLiteral("local.sqlite")), settings);
        return test::awaitTask(backend.select(backend::SelectQuery { table, {}, {} }));
    }

    /// Uses the first application for 42 s (the first poll, at 30 s, opens the session, focus and
    /// presence), then `switchApplication` and the second for 28 s (the poll at 60 s closes the first
    /// one's focus segment), then terminates the recorder and checks what it recorded.
    void recordTwoApplications(const std::function<void()> &switchApplication, const QStringList &expectedFocus);

private:
    QByteArray m_output;
};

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

double seconds(const QJsonObject &row, const char *from, const char *to)
{
    const QDateTime start = QDateTime::fromString(row.value(QLatin1StringView(from)).toString(), Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(row.value(QLatin1StringView(to)).toString(), Qt::ISODateWithMs);
    return start.msecsTo(end) / 1000.0;
}

void RecorderFixture::recordTwoApplications(
    const std::function<void()> &switchApplication, const QStringList &expectedFocus)
{
    auto recorder = startRecorder();
    useTheComputerFor(42);
    switchApplication();
    useTheComputerFor(28);
    terminate(*recorder);

    const QJsonArray sessions = rows(QStringLiteral("computer_sessions"));
    ASSERT_EQ(sessions.size(), 1) << output(*recorder).toStdString();
    const QJsonObject session = sessions.first().toObject();
    EXPECT_FALSE(session.value(u"is_active").toBool());
    const double span = seconds(session, "started_at", "ended_at");
    EXPECT_GE(span, 35);
    EXPECT_LE(span, 50);
    EXPECT_NEAR(session.value(u"duration_seconds").toDouble(), span, 1.0);

    QStringList focus;
    int presence = 0;
    for (const QJsonValue &value : rows(QStringLiteral("timeline_events"))) {
        const QJsonObject event = value.toObject();
        EXPECT_EQ(event.value(u"source").toString(), u"mac"_qs);
        const QString category = event.value(u"category").toString();
        if (category == u"mac_app_focus")
            focus.append(QJsonDocument::fromJson(event.value(u"payload_json").toString().toUtf8())
                             .object()
                             .value(u"bundleId")
                             .toString());
        else if (category == u"mac_user_active")
            ++presence;
        EXPECT_GE(event.value(u"duration_seconds").toDouble(), 5) << category.toStdString();
    }
    EXPECT_EQ(focus, expectedFocus) << output(*recorder).toStdString();
    EXPECT_EQ(presence, 1);

    const auto journal
        = signals::OpenSessionJournal(QDir(dataDir()).filePath(u"signals/usage-session-journal.json"_qs)).read();
    ASSERT_TRUE(journal);
    EXPECT_FALSE(journal->openSession);
    QFile outbox(QDir(dataDir()).filePath(u"signals/outbox-pending.jsonl"_qs));
    ASSERT_TRUE(outbox.open(QIODevice::ReadOnly));
    EXPECT_EQ(outbox.readAll(), QByteArray());
}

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
