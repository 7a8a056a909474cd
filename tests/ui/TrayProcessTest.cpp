// The tray application as the desktop starts it: the built program on a private X server with a tray
// host (trayer) and a private session bus, recording into the local store.

#include "platform/ChildProcess.h"
#include "platform/FakeDesktopBus.h"
#include "platform/XServer.h"
#include "support/SpinUntil.h"

#include <QDBusConnection>
#include <QDir>
#include <QProcess>
#include <QSettings>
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

TEST_F(TrayProcessTest, ATerminationWhileWaitingForAnOlderInstanceEndsWithStatusZeroAndOpensNothing)
{
    const std::pair<int, const char *> requests[] = { { SIGTERM, "SIGTERM" }, { SIGINT, "SIGINT" } };
    for (const auto &[signalNumber, label] : requests) {
        // An older instance that hears the request to quit but stays: the new one waits for it.
        QProcess older;
        older.setProcessEnvironment(m_environment);
        QString error;
        const QByteArray ready = test::startAndReadFirstLine(older, QStringLiteral(LUMACK_SIBLING_CHILD),
            { QString::fromLatin1(LUMACK_BUNDLE_IDENTIFIER), QString::fromLatin1(LUMACK_SIBLING_IDENTIFIER) }, &error);
        ASSERT_TRUE(ready.startsWith("ready ")) << ready.constData() << error.toStdString();

        QProcess tray;
        tray.setProcessEnvironment(m_environment);
        tray.start(QStringLiteral(LUMACK_BINARY), {});
        ASSERT_TRUE(tray.waitForStarted());
        QByteArray olderSaid;
        ASSERT_TRUE(test::spinUntil(
            [&] {
                olderSaid += older.readAllStandardOutput();
                return olderSaid.contains("sigterm");
            },
            20s))
            << label << ": the new instance never asked the older one to quit";

        ::kill(static_cast<pid_t>(tray.processId()), signalNumber);
        // Well before the wait for the older instance would run out.
        ASSERT_TRUE(tray.waitForFinished(int(std::chrono::milliseconds(5s).count()))) << label;
        EXPECT_EQ(tray.exitStatus(), QProcess::NormalExit) << label;
        EXPECT_EQ(tray.exitCode(), 0) << label << ": " << tray.readAllStandardError().constData();
        EXPECT_FALSE(tray.readAllStandardOutput().contains("the tray application runs")) << label;
        // Nothing of the recorder was opened: no store, no journal, no lock left behind.
        const QDir data(m_home.filePath(u"lumack"_qs));
        for (const char *name : { "local.sqlite", "signals/usage-session-journal.json", "recorder.lock" })
            EXPECT_FALSE(data.exists(QString::fromLatin1(name))) << label << ": " << name;
        test::endProcess(older);
    }
}

/// A StatusNotifier host's watcher (what KDE and the GNOME AppIndicator extension run), served on
/// the test's thread while it spins: it says a host is registered and notes the items registered.
class FakeStatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return items; }

    QStringList items;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service) { items << service; }
    void RegisterStatusNotifierHost(const QString &) { }

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
};

/// Whether a window titled exactly "Lumack" is mapped on the test's X server.
bool lumackWindowShown(const QProcessEnvironment &environment)
{
    QProcess search;
    search.setProcessEnvironment(environment);
    search.start(u"xdotool"_qs, { u"search"_qs, u"--onlyvisible"_qs, u"--name"_qs, u"^Lumack$"_qs });
    return search.waitForFinished(5000) && search.exitCode() == 0
        && !search.readAllStandardOutput().trimmed().isEmpty();
}

TEST_F(TrayProcessTest, SetUpCompleteTheWindowClosesItselfOnlyWhereATrayShowsTheIcon)
{
    // On the local store the owner is signed in; the prompt was answered at an earlier start.
    QDir().mkpath(m_home.filePath(u"config/Lumack"_qs));
    QSettings(m_home.filePath(u"config/Lumack/lumack.conf"_qs), QSettings::IniFormat)
        .setValue(u"Pellam.launchAtLoginPromptAnswered"_qs, true);
    enum class Host { XEmbed, StatusNotifier, None };
    const struct
    {
        const char *label;
        Host host;
    } cases[] = { { "with an XEmbed tray host", Host::XEmbed }, { "with a StatusNotifier host", Host::StatusNotifier },
        { "without a tray host", Host::None } };
    FakeStatusNotifierWatcher watcher;
    QDBusConnection bus = m_bus.connect(u"status-notifier-host"_qs);
    for (const auto &c : cases) {
        if (c.host != Host::XEmbed && m_trayHost.state() != QProcess::NotRunning) {
            m_trayHost.kill();
            m_trayHost.waitForFinished();
        }
        if (c.host == Host::StatusNotifier) {
            ASSERT_TRUE(bus.registerObject(u"/StatusNotifierWatcher"_qs, &watcher,
                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
            ASSERT_TRUE(bus.registerService(u"org.kde.StatusNotifierWatcher"_qs));
        } else {
            bus.unregisterService(u"org.kde.StatusNotifierWatcher"_qs);
            bus.unregisterObject(u"/StatusNotifierWatcher"_qs);
        }
        QProcess tray;
        QByteArray said;
        startTray(tray, said);
        if (c.host == Host::StatusNotifier) {
            EXPECT_TRUE(test::spinUntil([&] { return !watcher.items.isEmpty(); }, 10s))
                << c.label << ": the icon was not handed to the host";
        }
        if (c.host != Host::None) {
            EXPECT_TRUE(test::spinUntil([&] { return !lumackWindowShown(m_environment); }, 10s))
                << c.label << ": the window stays although the icon is shown";
        } else {
            EXPECT_TRUE(test::spinUntil([&] { return lumackWindowShown(m_environment); }, 10s)) << c.label;
            test::spinUntil([] { return false; }, 1s);
            EXPECT_TRUE(lumackWindowShown(m_environment)) << c.label << ": the window closed itself";
        }
        ::kill(static_cast<pid_t>(tray.processId()), SIGTERM);
        ASSERT_TRUE(tray.waitForFinished(20000)) << c.label;
        EXPECT_EQ(tray.exitCode(), 0) << c.label << ": " << tray.readAllStandardError().constData();
    }
    // Before the watcher goes: a connection must not keep an object that no longer exists.
    bus.unregisterObject(u"/StatusNotifierWatcher"_qs);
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

#include "TrayProcessTest.moc"
