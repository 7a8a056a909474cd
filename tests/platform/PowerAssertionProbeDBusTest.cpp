#include "FakeDesktopBus.h"
#include "XServer.h"

#include "platform/linux/dbus/PowerAssertionProbeDBus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace lumack::platform {
namespace {

using test::eventually;
using test::FakeDesktopBus;
using test::PrivateBus;

/// The probe's answer once the question it has in flight is answered.
std::optional<QString> settledAnswer(PowerAssertionProbeDBus &probe)
{
    EXPECT_TRUE(eventually([&] { return !probe.isAsking(); })) << "the probe's question was never answered";
    return probe.displaySleepAssertionOwner();
}

class PowerAssertionProbeDBusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_bus.address().isEmpty()) << m_bus.error().toStdString();
        const QString apps = m_dataDir.path() + QStringLiteral("/applications/");
        QDir().mkpath(apps);
        for (const auto &[file, content] : std::initializer_list<std::pair<const char *, const char *>> {
                 { "org.example.Movies.desktop", "[Desktop Entry]\nType=Application\nName=Movies\nExec=movies %U\n" },
                 { "org.example.Sleeper.desktop",
                     "[Desktop Entry]\nType=Application\nName=Sleeper\nExec=sleep 1\n" } }) {
            QFile entry(apps + QString::fromLatin1(file));
            ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
            entry.write(content);
        }
        m_index = std::make_shared<DesktopEntryIndex>(QStringList { apps }, QString());
        // A running process that only its desktop entry's Exec line names.
        m_sleeper.start(QStringLiteral("sleep"), { QStringLiteral("60") });
        ASSERT_TRUE(m_sleeper.waitForStarted());
    }

    void TearDown() override
    {
        m_sleeper.kill();
        m_sleeper.waitForFinished();
    }

    PrivateBus m_bus;
    QTemporaryDir m_dataDir;
    std::shared_ptr<DesktopEntryIndex> m_index;
    QProcess m_sleeper;
};

TEST_F(PowerAssertionProbeDBusTest, TheFirstIdleBlockingInhibitorNamesItsApplication)
{
    const quint32 me = ::getuid();
    const quint32 daemon = me + 4242;
    const auto sleeperPid = [this] { return static_cast<quint32>(m_sleeper.processId()); };
    struct Case
    {
        const char *label;
        QList<LogindInhibitor> logind;
        std::vector<std::pair<QString, uint>> gnome;
        std::optional<QString> owner;
    };
    const auto inhibitor = [](const char *what, const char *who, const char *mode, quint32 uid, quint32 pid) {
        return LogindInhibitor { QString::fromLatin1(what), QString::fromLatin1(who), QStringLiteral("playing"),
            QString::fromLatin1(mode), uid, pid };
    };
    const Case cases[] = {
        { "nothing inhibits", {}, {}, std::nullopt },
        { "who is a desktop entry id", { inhibitor("idle", "org.example.Movies", "block", me, 0) }, {},
            QStringLiteral("Movies") },
        { "idle among other kinds, who is the entry's Name",
            { inhibitor("sleep:idle:shutdown", "movies", "block", me, 0) }, {}, QStringLiteral("Movies") },
        { "idle in delay mode only", { inhibitor("idle", "org.example.Movies", "delay", me, 0) }, {}, std::nullopt },
        { "blocks sleep, not idle", { inhibitor("sleep:shutdown", "org.example.Movies", "block", me, 0) }, {},
            std::nullopt },
        { "a word containing idle is not idle", { inhibitor("handle-idle-key", "org.example.Movies", "block", me, 0) },
            {}, std::nullopt },
        { "process named by its entry's Exec", { inhibitor("idle", "some helper", "block", me, sleeperPid()) }, {},
            QStringLiteral("Sleeper") },
        { "this user's program without an entry", { inhibitor("idle", " mpv ", "block", me, 0) }, {},
            QStringLiteral("mpv") },
        { "another user's player with an entry", { inhibitor("idle", "org.example.Movies", "block", daemon, 0) }, {},
            std::nullopt },
        { "another user's process with an entry", { inhibitor("idle", "some helper", "block", daemon, sleeperPid()) },
            {}, std::nullopt },
        { "another user's inhibitors are passed over",
            { inhibitor("idle", "powerd", "block", daemon, 0),
                inhibitor("idle", "org.example.Movies", "block", daemon + 1, 0),
                inhibitor("idle", " mpv ", "block", me, 0) },
            { { QStringLiteral("org.example.Movies"), 8 } }, QStringLiteral("mpv") },
        { "another user's inhibitor leaves the session manager to decide",
            { inhibitor("idle", "org.example.Movies", "block", daemon, 0) },
            { { QStringLiteral("com.example.Unknown"), 8 } }, QStringLiteral("com.example.Unknown") },
        { "an anonymous inhibitor of this user", { inhibitor("idle", "", "block", me, 0) }, {}, std::nullopt },
        { "this user's unnamed inhibitor decides",
            { inhibitor("idle", "", "block", me, 0), inhibitor("idle", "org.example.Movies", "block", me, 0) },
            { { QStringLiteral("org.example.Movies"), 8 } }, std::nullopt },
        { "session manager idle flag, entry id", {}, { { QStringLiteral("org.example.Movies.desktop"), 8 | 4 } },
            QStringLiteral("Movies") },
        { "session manager without the idle flag", {}, { { QStringLiteral("org.example.Movies"), 4 | 1 } },
            std::nullopt },
        { "session manager app without an entry", { inhibitor("sleep", "x", "block", me, 0) },
            { { QStringLiteral("org.example.Other"), 1 }, { QStringLiteral("com.example.Unknown"), 8 } },
            QStringLiteral("com.example.Unknown") },
    };
    int number = 0;
    for (const Case &row : cases) {
        FakeDesktopBus desktop(m_bus);
        desktop.logind().setInhibitors(row.logind);
        if (!row.gnome.empty())
            desktop.publishGnomeSession(row.gnome);
        const QDBusConnection client = m_bus.connect(QStringLiteral("probe-%1").arg(++number));
        PowerAssertionProbeDBus probe(client, client, m_index);
        EXPECT_EQ(settledAnswer(probe), row.owner) << row.label;
    }
}

// A tick never waits for the services: it gets the last answer, and the answer to the question it
// started reaches a later tick.
TEST_F(PowerAssertionProbeDBusTest, ASlowServiceNeverHoldsUpATick)
{
    FakeDesktopBus desktop(m_bus);
    desktop.logind().setInhibitors({ { QStringLiteral("idle"), QStringLiteral("org.example.Movies"),
        QStringLiteral("playing"), QStringLiteral("block"), static_cast<quint32>(::getuid()), 0 } });
    desktop.logind().holdAnswers();
    const QDBusConnection client = m_bus.connect(QStringLiteral("probe"));
    PowerAssertionProbeDBus probe(client, client, m_index);

    ASSERT_TRUE(eventually([&] { return desktop.logind().inhibitorListCalls() == 1; }));
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_EQ(probe.displaySleepAssertionOwner(), std::nullopt) << "tick " << tick << " before logind answered";
    eventually([] { return false; }, 100);
    EXPECT_EQ(desktop.logind().inhibitorListCalls(), 1) << "a question in flight is not asked again";

    desktop.logind().answerOne();
    EXPECT_TRUE(eventually([&] { return probe.displaySleepAssertionOwner() == QStringLiteral("Movies"); }));
    desktop.logind().setInhibitors({});
    desktop.logind().answerOne();
    EXPECT_TRUE(eventually([&] { return probe.displaySleepAssertionOwner() == std::nullopt; }))
        << "the next answer replaces it";
}

TEST_F(PowerAssertionProbeDBusTest, AbsentServicesMeanNoOwner)
{
    const QDBusConnection empty = m_bus.connect(QStringLiteral("empty"));
    const QDBusConnection nowhere(QStringLiteral("not-connected"));
    struct Case
    {
        const char *label;
        QDBusConnection system;
        QDBusConnection session;
    };
    const Case cases[] = {
        { "buses without the services", empty, empty },
        { "no buses at all", nowhere, nowhere },
    };
    for (const Case &row : cases) {
        PowerAssertionProbeDBus probe(row.system, row.session, m_index);
        EXPECT_EQ(settledAnswer(probe), std::nullopt) << row.label;
        EXPECT_EQ(settledAnswer(probe), std::nullopt) << row.label << " (asked again)";
    }
}

} // namespace
} // namespace lumack::platform
