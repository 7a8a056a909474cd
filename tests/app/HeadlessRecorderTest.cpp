// The recorder as a person runs it: `lumack --headless` on a private X server with the embedded
// local store, real input through xdotool, real windows to switch between, real signals to stop it.
// These cases take about a minute each: the recorder polls every 30 seconds.

#include "backend/local/LocalBackend.h"
#include "outbox/OutboxFile.h"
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

namespace lumack::app {
namespace {

using test::eventually;

/// One private desktop and one data folder; runs the recorder in it.
class HeadlessRecorderTest : public ::testing::Test
{
protected:
    test::XServer x;
    QTemporaryDir home;
    std::unique_ptr<test::TestWindow> editor;
    std::unique_ptr<test::TestWindow> viewer;

    void SetUp() override
    {
        ASSERT_FALSE(x.display().isEmpty()) << x.error().toStdString();
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(QStringLiteral("config"));
        QDir(home.path()).mkpath(QStringLiteral("apps"));
        editor = std::make_unique<test::TestWindow>(x.display(), QByteArray("editor\0Editor\0", 14));
        viewer = std::make_unique<test::TestWindow>(x.display(), QByteArray("viewer\0Viewer\0", 14));
        activate(*editor);
    }

    QString dataDir() const { return home.filePath(QStringLiteral("data")); }

    void activate(const test::TestWindow &window)
    {
        ASSERT_TRUE(eventually([&] {
            if (test::activeWindow(x.display()) == window.id())
                return true;
            x.xdotool({ QStringLiteral("windowactivate"), QString::number(window.id()) });
            return false;
        }));
    }

    std::unique_ptr<QProcess> startRecorder()
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x.display()));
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
        EXPECT_TRUE(eventually([&] { return output(*process).contains("recording for user"); }, 15000))
            << output(*process).toStdString();
        return process;
    }

    QByteArray output(QProcess &process)
    {
        m_output += process.readAll();
        return m_output;
    }

    /// Types and moves the mouse about once a second for `seconds`, on whatever window is active.
    void useTheComputerFor(int seconds)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        int step = 0;
        while (elapsed.elapsed() < seconds * 1000) {
            x.xdotool({ QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(step % 2 ? 5 : -5),
                QStringLiteral("3") });
            x.xdotool({ QStringLiteral("key"), QStringLiteral("shift") });
            ++step;
            eventually([] { return false; }, 1000);
        }
    }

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

private:
    QByteArray m_output;
};

double seconds(const QJsonObject &row, const char *from, const char *to)
{
    const QDateTime start = QDateTime::fromString(row.value(QLatin1StringView(from)).toString(), Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(row.value(QLatin1StringView(to)).toString(), Qt::ISODateWithMs);
    return start.msecsTo(end) / 1000.0;
}

TEST_F(HeadlessRecorderTest, RecordsSessionFocusAndPresenceAndClosesThemAtTermination)
{
    auto recorder = startRecorder();
    useTheComputerFor(42); // the first poll (at 30 s) opens the session, focus and presence
    activate(*viewer);
    useTheComputerFor(28); // the second poll (at 60 s) closes the editor's focus segment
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
    EXPECT_EQ(focus, (QStringList { u"Editor"_qs, u"Viewer"_qs }));
    EXPECT_EQ(presence, 1);

    const auto journal
        = signals::OpenSessionJournal(QDir(dataDir()).filePath(u"signals/usage-session-journal.json"_qs)).read();
    ASSERT_TRUE(journal);
    EXPECT_FALSE(journal->openSession);
    QFile outbox(QDir(dataDir()).filePath(u"signals/outbox-pending.jsonl"_qs));
    ASSERT_TRUE(outbox.open(QIODevice::ReadOnly));
    EXPECT_EQ(outbox.readAll(), QByteArray());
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

} // namespace
} // namespace lumack::app
