#include "platform/linux/dbus/SiblingAnnouncerDBus.h"

#include "ChildProcess.h"
#include "FakeDesktopBus.h"
#include "support/SpinUntil.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <unistd.h>

using namespace std::chrono_literals;

namespace lumack::platform {
namespace {

const QString kApp = QStringLiteral("app.lumack.desktop");
const QString kSibling = QStringLiteral("app.lumack.companion-beta");

QDBusMessage announcement(const QString &applicationId, const QVariantList &arguments)
{
    const auto address = SiblingAnnouncementAddress::forApplication(applicationId);
    QDBusMessage message
        = QDBusMessage::createSignal(address.path, address.interface, QStringLiteral("SiblingLaunched"));
    message.setArguments(arguments);
    return message;
}

/// Every announcement of either application seen on the bus, with its argument.
class AnnouncementRecorder : public QObject
{
    Q_OBJECT
public:
    explicit AnnouncementRecorder(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
        for (const QString &id : { kApp, kSibling }) {
            const auto address = SiblingAnnouncementAddress::forApplication(id);
            m_bus.connect(QString(), address.path, address.interface, QStringLiteral("SiblingLaunched"), this,
                SLOT(record(QDBusMessage)));
        }
        test::PrivateBus::roundTrip(m_bus);
    }

    QStringList heard;

private Q_SLOTS:
    void record(const QDBusMessage &message)
    {
        heard << message.interface() + u' ' + message.arguments().value(0).toString();
    }

private:
    QDBusConnection m_bus;
};

/// An instance of an application run as its own process on the test's bus.
class Instance
{
public:
    Instance(const test::PrivateBus &bus, const QString &applicationId, const QString &siblingId)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        m_process.setProcessEnvironment(environment);
        QString error;
        const QByteArray first = test::startAndReadFirstLine(
            m_process, QStringLiteral(LUMACK_SIBLING_CHILD), { applicationId, siblingId }, &error);
        EXPECT_TRUE(first.startsWith("ready ")) << first.toStdString() << error.toStdString();
        const QList<QByteArray> words = first.trimmed().split(' ');
        m_pid = words.value(1).toLongLong();
        m_connection = QString::fromLatin1(words.value(2));
    }
    ~Instance()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }

    qint64 pid() const { return m_pid; }
    /// The instance's unique name on the bus.
    const QString &connection() const { return m_connection; }
    /// Leaves the bus; the process goes on.
    bool leaveTheBus()
    {
        m_process.write("leave\n");
        return waitFor({ "left" });
    }

    /// Everything printed after "ready", one entry per line.
    const QList<QByteArray> &lines()
    {
        m_output += m_process.readAllStandardOutput();
        m_lines = m_output.split('\n');
        m_lines.removeAll(QByteArray());
        return m_lines;
    }
    /// Waits until exactly the lines in `wanted` were printed, in any order (a terminate request
    /// and a bus message race each other).
    bool waitFor(QList<QByteArray> wanted)
    {
        std::sort(wanted.begin(), wanted.end());
        return test::spinUntil(
            [&] {
                m_process.waitForReadyRead(20);
                QList<QByteArray> printed = lines();
                std::sort(printed.begin(), printed.end());
                return printed == wanted;
            },
            10s);
    }

private:
    QProcess m_process;
    qint64 m_pid = 0;
    QString m_connection;
    QByteArray m_output;
    QList<QByteArray> m_lines;
};

class SiblingAnnouncerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(m_bus.address().isEmpty()) << m_bus.error().toStdString(); }

    QDBusConnection connect(const char *name) { return m_bus.connect(QString::fromLatin1(name)); }

    test::PrivateBus m_bus;
};

TEST_F(SiblingAnnouncerTest, TheInstanceLaunchedLastStaysAndEveryOlderOneIsToldTwice)
{
    struct Case
    {
        const char *label;
        QString olderId;
        QString olderSibling;
    };
    const Case cases[] = {
        { "an older instance of this application", kApp, kSibling },
        { "the sibling, launched before", kSibling, kApp },
    };
    for (const Case &c : cases) {
        Instance older(m_bus, c.olderId, c.olderSibling);
        Instance newer(m_bus, kApp, kSibling);
        EXPECT_TRUE(older.waitFor({ "announcement", "sigterm" }))
            << c.label << ": " << older.lines().join(' ').toStdString();

        // The newer one heard its own announcement come back before this one, and ignored it.
        QDBusConnection sender = connect("sender");
        sender.send(announcement(kApp, { QStringLiteral("1") }));
        EXPECT_TRUE(newer.waitFor({ "announcement" })) << c.label << ": " << newer.lines().join(' ').toStdString();
        QDBusConnection::disconnectFromBus(QStringLiteral("sender"));
    }
}

TEST_F(SiblingAnnouncerTest, WithoutAnOlderInstanceOfTheSameUserNothingIsPostedNorTerminated)
{
    struct Case
    {
        const char *label;
        bool otherUsersInstance;
    };
    const Case cases[] = {
        { "nothing else runs", false },
        { "only an instance the bus knows as another user's", true },
    };
    int round = 0;
    for (const Case &c : cases) {
        const QString name = QStringLiteral("launch-%1").arg(++round);
        std::unique_ptr<Instance> other;
        if (c.otherUsersInstance)
            other = std::make_unique<Instance>(m_bus, kApp, kSibling);
        AnnouncementRecorder recorder(m_bus.connect(name + QStringLiteral("-recorder")));
        QDBusConnection launching = m_bus.connect(name);
        {
            SiblingAnnouncerDBus announcer(
                launching, kApp, kSibling, c.otherUsersInstance ? ::getuid() + 1 : ::getuid());
            announcer.announceLaunch();
        }
        // Sent after the launch on the same connection, so it arrives after anything the launch posted.
        launching.send(announcement(kSibling, { QStringLiteral("marker") }));
        ASSERT_TRUE(test::spinUntil([&] { return !recorder.heard.isEmpty(); })) << c.label;
        EXPECT_EQ(recorder.heard,
            QStringList { SiblingAnnouncementAddress::forApplication(kSibling).interface + QStringLiteral(" marker") })
            << c.label;
        if (other) {
            launching.send(announcement(kApp, { QStringLiteral("marker") }));
            EXPECT_TRUE(other->waitFor({ "announcement" }))
                << c.label << ": " << other->lines().join(' ').toStdString();
        }
    }
}

TEST_F(SiblingAnnouncerTest, OnlyAnotherPidAnnouncedByTheSameUserAsksToQuit)
{
    struct Case
    {
        const char *label;
        QVariantList arguments;
        bool sameUser;
        bool quits;
    };
    const QString ownPid = QString::number(QCoreApplication::applicationPid());
    const Case cases[] = {
        { "another instance's pid", { QStringLiteral("4242") }, true, true },
        { "this process's own pid", { ownPid }, true, false },
        { "no argument", {}, true, false },
        { "a number that is not text", { 4242 }, true, false },
        { "another pid, but from another user", { QStringLiteral("4242") }, false, false },
    };
    int round = 0;
    for (const Case &c : cases) {
        const QString name = QStringLiteral("listener-%1").arg(++round);
        SiblingAnnouncerDBus announcer(m_bus.connect(name), kApp, kSibling, c.sameUser ? ::getuid() : ::getuid() + 1);
        int quits = 0;
        QObject::connect(&announcer, &InstanceAnnouncements::otherInstanceLaunched, [&] { ++quits; });
        announcer.announceLaunch();

        QDBusConnection sender = m_bus.connect(name + QStringLiteral("-sender"));
        sender.send(announcement(kApp, c.arguments));
        if (c.sameUser) {
            // A valid announcement after the case's own: once it is heard, the case's has been handled.
            sender.send(announcement(kApp, { QStringLiteral("4343") }));
            ASSERT_TRUE(test::spinUntil([&] { return quits >= (c.quits ? 2 : 1); })) << c.label;
            test::spinUntil([] { return false; }, 50ms);
            EXPECT_EQ(quits, c.quits ? 2 : 1) << c.label;
        } else {
            EXPECT_FALSE(test::spinUntil([&] { return quits > 0; }, 500ms)) << c.label;
        }
    }
}

TEST_F(SiblingAnnouncerTest, TheTerminateRequestReachesOnlyAPidThatIsStillTheListedConnections)
{
    struct Case
    {
        const char *label;
        bool instanceLeavesFirst; ///< its pid now stands for a process that is no instance
        bool otherConnection; ///< the pid is paired with another instance's connection
        bool signalled;
    };
    const Case cases[] = {
        { "the instance still on the bus under that pid", false, false, true },
        { "the connection has gone, the pid lives on in a process of the same user", true, false, false },
        { "the connection is there but its pid is another one", false, true, false },
    };
    QDBusConnection asking = connect("asking");
    for (const Case &c : cases) {
        // Launched first, so that the listed instance, the newest, is asked by nobody to quit.
        Instance bystander(m_bus, kSibling, kApp);
        Instance listed(m_bus, kApp, kSibling);
        if (c.instanceLeavesFirst) {
            ASSERT_TRUE(listed.leaveTheBus()) << c.label;
            ASSERT_TRUE(test::spinUntil([&] { return !asking.interface()->isServiceRegistered(listed.connection()); }))
                << c.label << ": the bus still has the connection";
        }
        const QString connection = c.otherConnection ? bystander.connection() : listed.connection();
        EXPECT_EQ(SiblingAnnouncerDBus::askToTerminate(asking, connection, listed.pid(), ::getuid()), c.signalled)
            << c.label;
        QList<QByteArray> expected;
        if (c.instanceLeavesFirst)
            expected << "left";
        if (c.signalled)
            expected << "sigterm";
        // A signal sent would be printed well within this.
        test::spinUntil([] { return false; }, 300ms);
        EXPECT_TRUE(listed.waitFor(expected)) << c.label << ": " << listed.lines().join(' ').toStdString();
    }
}

} // namespace
} // namespace lumack::platform

#include "SiblingAnnouncerDBusTest.moc"
