// `lumack sign-in` and `lumack sign-out` as a person runs them next to a running recorder: the real
// program on a private session bus, the loopback stand-in of the hosted backend in this process,
// and a scripted browser that follows the authorize redirect and launches the callback URL.

#include "backend/BackendConfig.h"
#include "platform/FakeDesktopBus.h"
#include "support/FakeSupabase.h"
#include "support/SpinUntil.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

namespace lumack::app {
namespace {

using namespace std::chrono_literals;

const QUuid kUser = QUuid::fromString(u"CCCCCCCC-0000-4000-8000-000000000003");
const QString kEmail = QStringLiteral("owner@example.com");

class SignInCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_FALSE(m_bus.address().isEmpty()) << m_bus.error().toStdString();
        ASSERT_TRUE(m_supabase.listen());
        m_supabase.auth().setAuthUser(kUser, kEmail);
        const QString browser = path("browser.sh");
        test::writeFile(browser,
            QStringLiteral(
                "#!/bin/sh\nto=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n'" LUMACK_BINARY "' \"$to\"\n")
                .toUtf8());
        QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const char *variable : { "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION" })
            m_environment.remove(QString::fromLatin1(variable));
        const std::pair<QString, QString> variables[] = {
            { u"DBUS_SESSION_BUS_ADDRESS"_qs, m_bus.address() },
            { u"XDG_CONFIG_HOME"_qs, path("config") },
            { u"XDG_DATA_HOME"_qs, path("data") },
            { u"XDG_DATA_DIRS"_qs, path("system") },
            { u"LUMACK_DATA_DIR"_qs, path("lumack") },
            { u"BROWSER"_qs, browser },
            { QString(backend::BackendConfig::kUrlVariable), m_supabase.url().toString() },
            { QString(backend::BackendConfig::kAnonKeyVariable), m_supabase.anonKey() },
        };
        for (const auto &[name, value] : variables)
            m_environment.insert(name, value);
    }

    QString path(const char *name) const { return m_home.filePath(QString::fromLatin1(name)); }

    void start(QProcess &process, const QStringList &arguments)
    {
        process.setProcessEnvironment(m_environment);
        process.start(QStringLiteral(LUMACK_BINARY), arguments);
        ASSERT_TRUE(process.waitForStarted());
    }

    /// Runs `lumack ARGUMENTS` to its end while this process serves the backend; the exit status
    /// (-1 when it crashed or hung) and what it printed.
    std::pair<int, QByteArray> run(const QStringList &arguments)
    {
        QProcess process;
        start(process, arguments);
        test::spinUntil([&] { return process.state() == QProcess::NotRunning; }, 60s);
        const QByteArray printed = process.readAllStandardOutput() + process.readAllStandardError();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            return { -1, printed };
        }
        return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, printed };
    }

    qsizetype writesTo(const QString &table) const
    {
        return std::count_if(m_supabase.requests().cbegin(), m_supabase.requests().cend(),
            [&](const test::HttpRequest &r) { return r.method != "GET" && r.path == u"/rest/v1/"_qs + table; });
    }

    bool hasDeviceRowOf(const QUuid &user) const
    {
        const QJsonArray rows = m_supabase.rows(u"user_devices"_qs);
        return std::any_of(rows.begin(), rows.end(), [&](const QJsonValue &row) {
            return QUuid::fromString(row.toObject().value(u"user_id").toString()) == user;
        });
    }

    QTemporaryDir m_home;
    test::PrivateBus m_bus;
    test::FakeSupabase m_supabase;
    QProcessEnvironment m_environment;
};

TEST_F(SignInCommandTest, TheRunningRecorderSignsInRecordsAndStopsAtTheSignOut)
{
    QProcess recorder;
    QByteArray said;
    start(recorder, { u"--headless"_qs });
    const auto recorderSays = [&](const char *text) {
        return test::spinUntil(
            [&] {
                said += recorder.readAllStandardOutput();
                return said.contains(text);
            },
            20s);
    };
    ASSERT_TRUE(recorderSays("looking for a stored sign-in")) << said.constData();
    test::spinUntil([] { return false; }, 500ms); // the bus name is taken after the first line

    const auto [signInStatus, signInPrinted] = run({ u"sign-in"_qs, u"google"_qs });
    EXPECT_EQ(signInStatus, 0) << signInPrinted.constData();
    EXPECT_TRUE(signInPrinted.contains(kEmail.toUtf8())) << signInPrinted.constData();
    EXPECT_TRUE(recorderSays("recording for user")) << said.constData();
    EXPECT_TRUE(test::spinUntil([&] { return hasDeviceRowOf(kUser); }, 10s)) << "no device row for the user";

    const auto [signOutStatus, signOutPrinted] = run({ u"sign-out"_qs });
    EXPECT_EQ(signOutStatus, 0) << signOutPrinted.constData();
    EXPECT_TRUE(recorderSays("nobody is signed in")) << said.constData();
    m_supabase.clearRequests();
    test::spinUntil([] { return false; }, 1500ms);
    EXPECT_EQ(writesTo(u"user_devices"_qs), 0) << "a device heartbeat after the sign-out";
    EXPECT_EQ(writesTo(u"computer_sessions"_qs), 0) << "a session row after the sign-out";

    ::kill(static_cast<pid_t>(recorder.processId()), SIGTERM);
    EXPECT_TRUE(test::spinUntil([&] { return recorder.state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(recorder.exitCode(), 0) << recorder.readAllStandardError().constData();
}

TEST_F(SignInCommandTest, WithoutARunningRecorderTheSessionIsKeptForTheNextStart)
{
    const auto [signInStatus, signInPrinted] = run({ u"sign-in"_qs, u"google"_qs });
    EXPECT_EQ(signInStatus, 0) << signInPrinted.constData();
    EXPECT_TRUE(signInPrinted.contains(kEmail.toUtf8())) << signInPrinted.constData();
    const auto [statusStatus, statusPrinted] = run({ u"status"_qs });
    EXPECT_TRUE(statusPrinted.contains(kEmail.toUtf8())) << statusPrinted.constData();

    const auto [signOutStatus, signOutPrinted] = run({ u"sign-out"_qs });
    EXPECT_EQ(signOutStatus, 0) << signOutPrinted.constData();
    const auto [afterStatus, afterPrinted] = run({ u"status"_qs });
    EXPECT_TRUE(afterPrinted.contains("nobody is signed in")) << afterPrinted.constData();
}

} // namespace
} // namespace lumack::app
