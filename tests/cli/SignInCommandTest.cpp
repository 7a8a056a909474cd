// Signing in and out as a person does on a desktop: the real program under a private X server and a
// private session bus, the loopback stand-in of the hosted backend (with the stand-ins of Kakao's and
// Apple's sign-in pages) in this process, and a scripted browser that follows the sign-in pages and
// hands the callback to the desktop, which launches the registered scheme handler.

#include "backend/BackendConfig.h"
#include "platform/FakeDesktopBus.h"
#include "platform/RegistrableProgram.h"
#include "platform/XServer.h"
#include "support/FakeSupabase.h"
#include "support/SpinUntil.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

namespace lumack::cli {
namespace {

using namespace std::chrono_literals;

const QUuid kUser = QUuid::fromString(u"CCCCCCCC-0000-4000-8000-000000000003");
const QString kEmail = QStringLiteral("owner@example.com");

/// The operating system's own name for itself, as /etc/os-release gives it.
QString osPrettyName()
{
    for (const QByteArray &line : test::readFile(QStringLiteral("/etc/os-release")).split('\n'))
        if (line.startsWith("PRETTY_NAME="))
            return QString::fromUtf8(line.sliced(12)).remove(u'"');
    return {};
}

class SignInCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_FALSE(m_x.display().isEmpty()) << m_x.error().toStdString();
        ASSERT_FALSE(m_bus.address().isEmpty()) << m_bus.error().toStdString();
        ASSERT_TRUE(m_supabase.listen());
        m_supabase.auth().setAuthUser(kUser, kEmail);
        // Kakao's and Apple's pages are the stand-ins on the same port.
        QSettings settings(path("config") + QStringLiteral("/Lumack/lumack.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("account/kakaoAuthUrl"), m_supabase.url().toString());
        settings.setValue(QStringLiteral("account/appleAuthUrl"), m_supabase.url().toString());
        settings.sync();

        m_environment = QProcessEnvironment::systemEnvironment();
        for (const char *variable : { "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                 "GNOME_DESKTOP_SESSION_ID", "SCRIPTED_BROWSER_STAYS" })
            m_environment.remove(QString::fromLatin1(variable));
        const std::pair<QString, QString> variables[] = {
            { u"DISPLAY"_qs, QString::fromUtf8(m_x.display()) },
            { u"DBUS_SESSION_BUS_ADDRESS"_qs, m_bus.address() },
            { u"XDG_CONFIG_HOME"_qs, path("config") },
            { u"XDG_DATA_HOME"_qs, path("data") },
            { u"XDG_DATA_DIRS"_qs, path("system") },
            { u"LUMACK_DATA_DIR"_qs, path("lumack") },
            { u"BROWSER"_qs, QStringLiteral(SCRIPTED_BROWSER) },
            { u"SCRIPTED_BROWSER_LOG"_qs, path("pages") },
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
        process.start(test::registrableProgram(QStringLiteral(LUMACK_BINARY)), arguments);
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

    /// The rows of `table` that belong to `user`.
    QJsonArray rowsOf(const QString &table, const QUuid &user) const
    {
        QJsonArray mine;
        for (const QJsonValue &row : m_supabase.rows(table))
            if (QUuid::fromString(row.toObject().value(u"user_id").toString()) == user)
                mine.append(row);
        return mine;
    }

    /// The recorder, started with `--headless`; what it printed so far is in `m_said`.
    void startRecorder()
    {
        m_said.clear();
        start(m_recorder, { u"--headless"_qs });
    }

    bool recorderSays(const char *text, std::chrono::milliseconds timeout = 20s)
    {
        return test::spinUntil(
            [&] {
                m_said += m_recorder.readAllStandardOutput();
                return m_said.contains(text);
            },
            timeout);
    }

    void stopRecorder()
    {
        ::kill(static_cast<pid_t>(m_recorder.processId()), SIGTERM);
        EXPECT_TRUE(test::spinUntil([&] { return m_recorder.state() == QProcess::NotRunning; }, 20s));
        EXPECT_EQ(m_recorder.exitCode(), 0) << m_recorder.readAllStandardError().constData();
    }

    QTemporaryDir m_home;
    test::XServer m_x;
    test::PrivateBus m_bus;
    test::FakeSupabase m_supabase;
    QProcessEnvironment m_environment;
    QProcess m_recorder;
    QByteArray m_said;
};

TEST_F(SignInCommandTest, EachProviderSignsInTheRunningRecorderWhichRecordsUntilTheSignOut)
{
    // The session closed at a sign-out cannot be written without a sign-in: the recorder ends with
    // its outbox still retrying it (kept in the outbox file), and the sanitizer's leak check would
    // count that retry, suspended at exit, as lost memory. The other checks of the sanitizer stay.
    m_environment.insert(u"ASAN_OPTIONS"_qs, u"detect_leaks=0"_qs);
    startRecorder();
    m_environment.remove(u"ASAN_OPTIONS"_qs);
    ASSERT_TRUE(recorderSays("nobody is signed in")) << m_said.constData();

    // The usage rows are awaited once: a session's first row comes with the engine's first poll.
    bool usageSeen = false;
    for (const QString &provider : { u"google"_qs, u"apple"_qs, u"kakao"_qs }) {
        SCOPED_TRACE(provider.toStdString());
        m_said.clear();
        const auto [signInStatus, signInPrinted] = run({ u"sign-in"_qs, provider });
        ASSERT_EQ(signInStatus, 0) << signInPrinted.constData();
        EXPECT_TRUE(signInPrinted.contains(kEmail.toUtf8())) << signInPrinted.constData();
        EXPECT_TRUE(recorderSays("recording for user")) << m_said.constData();

        ASSERT_TRUE(test::spinUntil([&] { return !rowsOf(u"user_devices"_qs, kUser).isEmpty(); }, 10s));
        const QJsonObject device = rowsOf(u"user_devices"_qs, kUser).first().toObject();
        EXPECT_EQ(device.value(u"platform").toString(), u"mac");
        EXPECT_EQ(device.value(u"name").toString(), QSysInfo::machineHostName());
        EXPECT_EQ(device.value(u"os_version").toString(), osPrettyName());
        EXPECT_TRUE(device.value(u"app_version").toString().contains(u" ("));
        if (!usageSeen) {
            int step = 0;
            usageSeen = test::spinUntil(
                [&] {
                    m_x.xdotool({ u"mousemove"_qs, QString::number(20 + ++step % 50), u"40"_qs });
                    return !rowsOf(u"computer_sessions"_qs, kUser).isEmpty();
                },
                45s);
            EXPECT_TRUE(usageSeen) << "no computer-session row for the user";
        }

        const auto [signOutStatus, signOutPrinted] = run({ u"sign-out"_qs });
        EXPECT_EQ(signOutStatus, 0) << signOutPrinted.constData();
        EXPECT_TRUE(recorderSays("nobody is signed in")) << m_said.constData();
        // What was under way at the sign-out settles; then input and time bring nothing new.
        test::spinUntil([] { return false; }, 1500ms);
        const QJsonArray sessions = m_supabase.rows(u"computer_sessions"_qs);
        const QJsonArray devices = m_supabase.rows(u"user_devices"_qs);
        m_x.xdotool({ u"mousemove"_qs, u"200"_qs, u"120"_qs });
        test::spinUntil([] { return false; }, 2s);
        EXPECT_EQ(m_supabase.rows(u"computer_sessions"_qs), sessions) << "a session row after the sign-out";
        EXPECT_EQ(m_supabase.rows(u"user_devices"_qs), devices) << "a device heartbeat after the sign-out";
    }
    stopRecorder();
}

TEST_F(SignInCommandTest, CtrlCOfTheSignInGivesUpTheRunningRecordersSignIn)
{
    m_environment.insert(u"SCRIPTED_BROWSER_STAYS"_qs, u"1"_qs);
    startRecorder();
    ASSERT_TRUE(recorderSays("nobody is signed in")) << m_said.constData();

    QProcess signIn;
    start(signIn, { u"sign-in"_qs, u"google"_qs });
    ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(path("pages")); }, 20s)) << "the page was never opened";
    ::kill(static_cast<pid_t>(signIn.processId()), SIGINT);
    ASSERT_TRUE(test::spinUntil([&] { return signIn.state() == QProcess::NotRunning; }, 10s));
    EXPECT_EQ(signIn.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(signIn.exitCode(), 1);
    EXPECT_TRUE(signIn.readAllStandardError().contains("sign-in cancelled"));

    // The recorder's page no longer waits: its callback is not taken, and nobody is signed in.
    const auto [callbackStatus, callbackPrinted] = run({ u"ruvo-mac://oauth/callback?code=late"_qs });
    EXPECT_EQ(callbackStatus, 1) << callbackPrinted.constData();
    const auto [statusStatus, statusPrinted] = run({ u"status"_qs });
    EXPECT_TRUE(statusPrinted.contains("nobody is signed in")) << statusPrinted.constData();
    stopRecorder();
}

TEST_F(SignInCommandTest, WithoutABrowserThePageIsGivenToOpenByHandAndTheSignInWaitsForIt)
{
    // No $BROWSER, and an xdg-open that finds no program for the page.
    const QString bin = path("bin");
    QDir().mkpath(bin);
    test::writeFile(bin + u"/xdg-open"_qs, "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n");
    QFile::setPermissions(bin + u"/xdg-open"_qs, QFile::ReadOwner | QFile::ExeOwner);
    m_environment.remove(u"BROWSER"_qs);
    m_environment.insert(u"PATH"_qs, bin + u':' + m_environment.value(u"PATH"_qs));

    QProcess signIn;
    start(signIn, { u"sign-in"_qs, u"google"_qs });
    QByteArray told;
    const auto page = [&]() -> QByteArray {
        const qsizetype at = told.indexOf("could not open a browser (xdg-open exited with status 3)");
        const qsizetype line = at < 0 ? -1 : told.indexOf('\n', at);
        const qsizetype end = line < 0 ? -1 : told.indexOf('\n', line + 1);
        return end < 0 ? QByteArray() : told.mid(line + 1, end - line - 1);
    };
    ASSERT_TRUE(test::spinUntil(
        [&] {
            told += signIn.readAllStandardError();
            return !page().isEmpty();
        },
        20s))
        << told.constData() << signIn.readAllStandardOutput().constData();
    EXPECT_TRUE(page().contains("/auth/v1/authorize?provider=google")) << page().constData();
    EXPECT_NE(signIn.state(), QProcess::NotRunning) << "the sign-in waits for the page opened by hand";

    // The person opens the page in a browser of their choice.
    QProcess browser;
    browser.setProcessEnvironment(m_environment);
    browser.start(QStringLiteral(SCRIPTED_BROWSER), { QString::fromUtf8(page()) });
    ASSERT_TRUE(test::spinUntil([&] { return signIn.state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(signIn.exitCode(), 0) << told.constData() << signIn.readAllStandardError().constData();
    EXPECT_TRUE(signIn.readAllStandardOutput().contains(kEmail.toUtf8()));
    browser.waitForFinished();
}

TEST_F(SignInCommandTest, WithoutARunningRecorderTheSessionIsKeptForTheNextStart)
{
    const auto [signInStatus, signInPrinted] = run({ u"sign-in"_qs, u"kakao"_qs });
    ASSERT_EQ(signInStatus, 0) << signInPrinted.constData();
    EXPECT_TRUE(signInPrinted.contains(kEmail.toUtf8())) << signInPrinted.constData();
    const auto [statusStatus, statusPrinted] = run({ u"status"_qs });
    EXPECT_TRUE(statusPrinted.contains(kEmail.toUtf8())) << statusPrinted.constData();

    startRecorder();
    EXPECT_TRUE(recorderSays("recording for user")) << m_said.constData();
    stopRecorder();

    const auto [signOutStatus, signOutPrinted] = run({ u"sign-out"_qs });
    EXPECT_EQ(signOutStatus, 0) << signOutPrinted.constData();
    const auto [afterStatus, afterPrinted] = run({ u"status"_qs });
    EXPECT_TRUE(afterPrinted.contains("nobody is signed in")) << afterPrinted.constData();
}

} // namespace
} // namespace lumack::cli
