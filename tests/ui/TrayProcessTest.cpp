// The tray application as the desktop starts it: the built program on a private X server with a tray
// host (trayer) and a private session bus, recording into the local store.

#include "platform/FakeDesktopBus.h"
#include "platform/XServer.h"
#include "support/SpinUntil.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

namespace lumack::ui {
namespace {

using namespace std::chrono_literals;

class TrayProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_FALSE(m_x.display().isEmpty()) << m_x.error().toStdString();
        ASSERT_FALSE(m_bus.address().isEmpty()) << m_bus.error().toStdString();
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const char *variable : { "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                 "LUMACK_SUPABASE_URL", "LUMACK_SUPABASE_ANON_KEY", "QT_QPA_PLATFORM" })
            m_environment.remove(QString::fromLatin1(variable));
        const std::pair<QString, QString> variables[] = {
            { u"DISPLAY"_qs, QString::fromUtf8(m_x.display()) },
            { u"DBUS_SESSION_BUS_ADDRESS"_qs, m_bus.address() },
            { u"XDG_CONFIG_HOME"_qs, m_home.filePath(u"config"_qs) },
            { u"XDG_DATA_HOME"_qs, m_home.filePath(u"data"_qs) },
            { u"LUMACK_DATA_DIR"_qs, m_home.filePath(u"lumack"_qs) },
        };
        for (const auto &[name, value] : variables)
            m_environment.insert(name, value);
        if (QStandardPaths::findExecutable(u"trayer"_qs).isEmpty())
            GTEST_SKIP() << "trayer is not installed";
        m_trayHost.setProcessEnvironment(m_environment);
        m_trayHost.start(u"trayer"_qs, { u"--edge"_qs, u"top"_qs, u"--align"_qs, u"right"_qs });
        ASSERT_TRUE(m_trayHost.waitForStarted());
    }

    void TearDown() override
    {
        m_trayHost.kill();
        m_trayHost.waitForFinished();
    }

    /// Starts `lumack` with no command and waits for its first line.
    void startTray(QProcess &tray, QByteArray &said)
    {
        tray.setProcessEnvironment(m_environment);
        tray.start(QStringLiteral(LUMACK_BINARY), {});
        ASSERT_TRUE(tray.waitForStarted());
        ASSERT_TRUE(test::spinUntil(
            [&] {
                said += tray.readAllStandardOutput();
                return said.contains("the tray application runs");
            },
            30s))
            << said.constData() << tray.readAllStandardError().constData();
    }

    QTemporaryDir m_home;
    test::XServer m_x;
    test::PrivateBus m_bus;
    QProcessEnvironment m_environment;
    QProcess m_trayHost;
};

TEST_F(TrayProcessTest, ASecondLaunchReplacesTheFirstWhichQuitsThroughItsQuitPath)
{
    QProcess first;
    QByteArray firstSaid;
    startTray(first, firstSaid);
    const QByteArray firstErrors = first.readAllStandardError();
    EXPECT_FALSE(firstErrors.contains("shows no tray icons"))
        << "the tray host was not found: " << firstErrors.constData();

    QProcess second;
    QByteArray secondSaid;
    startTray(second, secondSaid);
    ASSERT_TRUE(test::spinUntil([&] { return first.state() == QProcess::NotRunning; }, 20s))
        << "the first instance is still running";
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().constData();
    EXPECT_EQ(second.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
    ASSERT_TRUE(test::spinUntil([&] { return second.state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
}

TEST_F(TrayProcessTest, WithoutADesktopTheProgramSaysHowToRecordWithoutOne)
{
    QProcess tray;
    QProcessEnvironment environment = m_environment;
    environment.remove(u"DISPLAY"_qs);
    tray.setProcessEnvironment(environment);
    tray.start(QStringLiteral(LUMACK_BINARY), {});
    ASSERT_TRUE(tray.waitForFinished(20000));
    EXPECT_EQ(tray.exitCode(), 1);
    EXPECT_TRUE(tray.readAllStandardError().contains("lumack --headless"));
}

} // namespace
} // namespace lumack::ui
