// The recorder composed as the program composes it, in this process: the embedded store or the
// loopback stand-in of the hosted backend, the real platform services, the real journal and outbox.

#include "app/RecorderEnvironment.h"
#include "account/AuthCoordinator.h"
#include "account/DeviceRegistrar.h"
#include "app/AppEnvironment.h"
#include "app/FormPosterNetwork.h"
#include "backend/local/LocalBackend.h"
#include "backend/supabase/SupabaseClient.h"
#include "cli/HeadlessCommand.h"
#include "delivery/SignalDeliveryPayloads.h"
#include "outbox/OutboxFile.h"
#include "outbox/SignalOutbox.h"
#include "platform/linux/desktop/WebAuthSessionBrowser.h"
#include "platform/linux/system/SignalClockLinux.h"
#include "shell/UpdaterController.h"
#include "signals/ActivitySignalEngine.h"
#include "signals/ClientIds.h"
#include "signals/OpenSessionJournal.h"
#include "signals/WireIdentifiers.h"
#include "support/AwaitTask.h"
#include "support/FakeSupabase.h"
#include "support/SpinUntil.h"
#include "support/TestFiles.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace lumack::app {
namespace {

using namespace std::chrono_literals;
using signals::UsageSessionReducer::State;

const QUuid kSession = QUuid::fromString(u"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11");
const QUuid kUser = QUuid::fromString(u"AAAAAAAA-0000-4000-8000-000000000001");
const QUuid kOtherUser = QUuid::fromString(u"BBBBBBBB-0000-4000-8000-000000000002");

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 5s)
{
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class RecorderEnvironmentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // As the program names itself; without an organisation the settings refuse every write.
        m_savedNames = { QCoreApplication::organizationName(), QCoreApplication::applicationName() };
        QCoreApplication::setOrganizationName(u"Lumack"_qs);
        QCoreApplication::setApplicationName(u"lumack"_qs);
        // The settings of this process (the local owner id, the device id) stay in the test's folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.filePath(u"config"_qs));
        qunsetenv(backend::BackendConfig::kUrlVariable.data());
        qunsetenv(backend::BackendConfig::kAnonKeyVariable.data());
    }

    void TearDown() override
    {
        QCoreApplication::setOrganizationName(m_savedNames.first);
        QCoreApplication::setApplicationName(m_savedNames.second);
    }

    DataDirectory data() const { return DataDirectory::resolve(m_home.filePath(u"data"_qs)); }

    /// A journal whose open session the next start resumes: last seen ten seconds ago on this boot.
    QByteArray writeResumableJournal() const
    {
        const platform::SignalClockLinux clock;
        State state = signals::UsageSessionReducer::initialState(u"UTC"_qs);
        state.openSession
            = signals::UsageSessionReducer::OpenSession { kSession, signals::addSeconds(clock.wallNow(), -300), false };
        state.lastInputCount = 7;
        state.lastTickWall = signals::addSeconds(clock.wallNow(), -10);
        state.lastTickMonotonic = clock.monotonicNow() - 10;
        state.lastTickAwake = clock.awakeNow() - 10;
        signals::OpenSessionJournal(data().journalFile()).write(state);
        return test::readFile(data().journalFile());
    }

    /// The `is_active` of the session's last row that reached the embedded store or waits in the outbox.
    std::optional<bool> lastRowIsActive() const
    {
        for (const outbox::file::Entry &entry : outbox::file::load(data().outboxFile()).entries) {
            const QJsonObject row = QJsonDocument::fromJson(entry.operation.payload).object();
            if (row.value(u"client_id").toString() == signals::uuidText(kSession))
                return row.value(u"is_active").toBool();
        }
        QSettings settings;
        backend::LocalBackend store(data().localStoreFile(), settings);
        for (const QJsonValue &row :
            test::awaitTask(store.select(backend::SelectQuery { u"computer_sessions"_qs, {}, {} }))) {
            if (row.toObject().value(u"client_id").toString() == signals::uuidText(kSession))
                return row.toObject().value(u"is_active").toBool();
        }
        return std::nullopt;
    }

    QTemporaryDir m_home;
    std::pair<QString, QString> m_savedNames;
};

TEST_F(RecorderEnvironmentTest, TheUpdateFeedIsReadFromTheRecordersSettingsFile)
{
    struct Case
    {
        const char *label;
        const char *ownFeed; ///< in the settings file the environment names; null: absent
        const char *defaultFeed; ///< in the process's default settings; null: absent
        bool checks;
    };
    const Case cases[] = {
        { "named file has a feed", "http://127.0.0.1:9/feed.xml", nullptr, true },
        { "only the default settings have one", nullptr, "http://127.0.0.1:9/feed.xml", false },
    };
    for (const Case &c : cases) {
        const QString ownFile = m_home.filePath(u"own.conf"_qs);
        QFile::remove(ownFile);
        QSettings().clear();
        QSettings own(ownFile, QSettings::IniFormat);
        if (c.ownFeed)
            own.setValue(shell::kUpdateFeedUrlSetting, QString::fromLatin1(c.ownFeed));
        own.sync();
        if (c.defaultFeed)
            QSettings().setValue(shell::kUpdateFeedUrlSetting, QString::fromLatin1(c.defaultFeed));
        QSettings().sync();
        RecorderEnvironment::Options recorder { data(), {}, { {}, false } };
        recorder.settingsFile = ownFile;
        AppEnvironment environment(AppEnvironment::Options { std::move(recorder), {}, {} });
        // A configured feed is checked at once (this one refuses the connection), after which a
        // check may start again; without a feed no check may ever start.
        EXPECT_EQ(test::spinUntil([&] { return environment.updater().canCheckForUpdates(); }, c.checks ? 10s : 500ms),
            c.checks)
            << c.label;
    }
    QSettings().clear();
}

TEST_F(RecorderEnvironmentTest, QuittingTheEventLoopClosesTheOpenSessionBeforeTheLoopEnds)
{
    writeResumableJournal();
    // Left by writes of an earlier run that was killed in the middle.
    const QString signalsFolder = data().signalsFolder();
    test::writeFile(signalsFolder + u"/.usage-session-journal.json.Ab12Zz"_qs, "{\"openSess");
    test::writeFile(signalsFolder + u"/.outbox-pending.jsonl.x9Y8z7"_qs, "{\"id\":");
    QBuffer output;
    QBuffer errors;
    output.open(QIODevice::WriteOnly);
    errors.open(QIODevice::WriteOnly);
    // As a menu's quit does: no signal, the application's loop is simply asked to end.
    QTimer::singleShot(300ms, QCoreApplication::instance(), &QCoreApplication::quit);

    const int status = cli::runHeadless({ u"lumack"_qs }, data(), output, errors);

    EXPECT_EQ(status, 0) << errors.data().constData();
    ASSERT_TRUE(output.data().contains("recording for user")) << output.data().constData();
    const auto journal = signals::OpenSessionJournal(data().journalFile()).read();
    ASSERT_TRUE(journal);
    EXPECT_FALSE(journal->openSession) << "the session is still open in the journal";
    EXPECT_EQ(lastRowIsActive(), false) << "the final row is neither delivered nor queued";
    EXPECT_EQ(test::folderEntries(signalsFolder),
        (QStringList { u"outbox-pending.jsonl"_qs, u"usage-session-journal.json"_qs }));
}

TEST_F(RecorderEnvironmentTest, AStopWhileStartingLetsNoRecordingStartAfterwards)
{
    test::FakeSupabase supabase;
    ASSERT_TRUE(supabase.listen());
    supabase.addUser(kUser, u"token-a"_qs);
    const backend::BackendConfig config { supabase.url().toString(), backend::BackendConfig::Source::Environment,
        supabase.anonKey(), backend::BackendConfig::Source::Environment };

    struct Case
    {
        const char *label;
        bool stopWhileLoadingPauses; ///< else the stop comes before the start, while the user is looked up
    };
    const Case cases[] = { { "stopped while the paused sources load", true },
        { "stopped before the start, while the user was looked up", false } };
    for (const Case &c : cases) {
        QDir(m_home.filePath(u"data"_qs)).removeRecursively();
        const QByteArray journal = writeResumableJournal();
        supabase.clearRequests();
        supabase.addFault("GET", u"/rest/v1/affector_source_state"_qs, { .delay = 500ms });
        RecorderEnvironment environment(RecorderEnvironment::Options { data(), config, { {}, false } });
        static_cast<backend::SupabaseClient &>(environment.backend())
            .setSession(backend::AuthSession { kUser, u"token-a"_qs, {}, std::nullopt, {} });

        if (!c.stopWhileLoadingPauses)
            test::awaitTask(environment.shutdown(0));
        auto starting = environment.configureRecording(kUser, true);
        if (c.stopWhileLoadingPauses) {
            ASSERT_TRUE(waitUntil([&] { return !supabase.requests().isEmpty(); })) << c.label;
            test::awaitTask(environment.shutdown(0));
        }
        test::awaitTask(std::move(starting));
        waitUntil([] { return false; }, 200ms);

        EXPECT_FALSE(environment.engine().isActive()) << c.label;
        EXPECT_FALSE(environment.engine().isPolling()) << c.label;
        EXPECT_EQ(test::readFile(data().journalFile()), journal) << c.label << ": the journal was touched";
        EXPECT_TRUE(supabase.rows(u"computer_sessions"_qs).isEmpty()) << c.label;
        EXPECT_EQ(environment.outbox().pendingCount(), 0) << c.label;
        supabase.clearFaults();
    }
}

/// The application composed around the recorder on the loopback stand-in of the hosted backend,
/// with a session kept from an earlier run for `storedUser`.
class AppEnvironmentTest : public RecorderEnvironmentTest
{
protected:
    void SetUp() override
    {
        RecorderEnvironmentTest::SetUp();
        ASSERT_TRUE(m_supabase.listen());
        m_supabase.addUser(kUser, u"token-a"_qs);
        m_supabase.addUser(kOtherUser, u"token-b"_qs);
        // The autostart folder of the login items.
        qputenv("XDG_CONFIG_HOME", m_home.filePath(u"xdg"_qs).toUtf8());
    }

    std::unique_ptr<AppEnvironment> compose(std::optional<QUuid> storedUser)
    {
        const backend::BackendConfig config { m_supabase.url().toString(), backend::BackendConfig::Source::Environment,
            m_supabase.anonKey(), backend::BackendConfig::Source::Environment };
        auto environment = std::make_unique<AppEnvironment>(
            AppEnvironment::Options { RecorderEnvironment::Options { data(), config, { {}, false } }, {}, {} });
        // Adopted by the coordinator on a later turn of the event loop, as a stored session is.
        if (storedUser)
            client(*environment)
                .setSession(backend::AuthSession {
                    *storedUser, *storedUser == kUser ? u"token-a"_qs : u"token-b"_qs, {}, std::nullopt, {} });
        return environment;
    }

    static backend::SupabaseClient &client(const AppEnvironment &environment)
    {
        return static_cast<backend::SupabaseClient &>(environment.recorder().backend());
    }

    qsizetype deviceRowsOf(const AppEnvironment &environment, const QUuid &user) const
    {
        qsizetype count = 0;
        for (const QJsonValue &row : m_supabase.rows(u"user_devices"_qs))
            if (QUuid::fromString(row.toObject().value(u"user_id").toString()) == user
                && row.toObject().value(u"device_id").toString() == environment.recorder().deviceId())
                ++count;
        return count;
    }

    qsizetype requestsTo(const char *method, const QString &path) const
    {
        return std::count_if(m_supabase.requests().cbegin(), m_supabase.requests().cend(),
            [&](const test::HttpRequest &r) { return r.method == method && r.path == path; });
    }

    /// What runs in the background ends before the client it uses does.
    static bool settled(const AppEnvironment &environment)
    {
        return waitUntil([&] {
            return environment.recorder().registrar().heartbeatsInFlight() == 0
                && environment.auth().serverSignOutsInFlight() == 0
                && environment.recorder().configurationsInFlight() == 0;
        });
    }

    test::FakeSupabase m_supabase;
};

TEST_F(AppEnvironmentTest, TheStoredSessionAndTheConsentDecideWhatIsRecordedAtStart)
{
    struct Case
    {
        const char *label;
        std::optional<QUuid> storedUser;
        std::optional<bool> consentShown; ///< none: the preference was never written
        std::optional<bool> usageEnabled;
        bool records;
        bool registers;
    };
    const Case cases[] = {
        { "a first sign-in on this machine records the consent", kUser, std::nullopt, std::nullopt, true, true },
        { "the consent given earlier", kUser, true, true, true, true },
        { "recording switched off in the preferences", kUser, true, false, false, true },
        { "nobody signed in", std::nullopt, std::nullopt, std::nullopt, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QDir(m_home.filePath(u"data"_qs)).removeRecursively();
        {
            QSettings settings;
            settings.clear();
            if (c.consentShown)
                settings.setValue(signals::wire::kComputerUsageConsentShownKey, *c.consentShown);
            if (c.usageEnabled)
                settings.setValue(signals::wire::kComputerUsageEnabledKey, *c.usageEnabled);
        }
        m_supabase.clearRequests();
        auto environment = compose(c.storedUser);
        account::AuthCoordinator &auth = environment->auth();
        ASSERT_TRUE(waitUntil([&] { return auth.hasRestored(); }));
        if (c.storedUser) {
            ASSERT_TRUE(waitUntil([&] { return environment->background().currentUserId() == c.storedUser; }));
        }
        const auto &registrar = environment->recorder().registrar();
        EXPECT_EQ(waitUntil([&] { return registrar.isActive(); }, c.registers ? 5s : 500ms), c.registers);
        EXPECT_EQ(environment->recorder().engine().isActive(), c.records);
        if (c.registers) {
            EXPECT_TRUE(waitUntil([&] { return requestsTo("POST", u"/rest/v1/user_devices"_qs) > 0; }))
                << "no device heartbeat";
        }
        waitUntil([] { return false; }, 300ms);
        EXPECT_EQ(requestsTo("PATCH", u"/rest/v1/computer_sessions"_qs), c.records ? 1 : 0)
            << "the clean-up of stale sessions runs only when recording";
        if (c.storedUser) {
            EXPECT_TRUE(environment->background().computerUsageConsentShown());
            EXPECT_TRUE(QSettings().value(signals::wire::kComputerUsageConsentShownKey).toBool());
        }
        EXPECT_TRUE(settled(*environment));
    }
}

TEST_F(AppEnvironmentTest, RecordingAndTheDeviceRowFollowTheSignedInUser)
{
    auto environment = compose(kUser);
    account::AuthCoordinator &coordinator = environment->auth();
    RecorderEnvironment &recorder = environment->recorder();
    const auto upsertsOfDevices = [&] { return requestsTo("POST", u"/rest/v1/user_devices"_qs); };

    ASSERT_TRUE(waitUntil([&] { return recorder.engine().isActive(); })) << "no recording after the restore";
    EXPECT_TRUE(recorder.registrar().isActive());
    EXPECT_TRUE(waitUntil([&] { return deviceRowsOf(*environment, kUser) == 1; }))
        << "no device row for the restored user";

    coordinator.signOut();
    EXPECT_TRUE(waitUntil([&] { return !recorder.engine().isActive(); })) << "still recording after the sign-out";
    EXPECT_FALSE(recorder.registrar().isActive());
    EXPECT_FALSE(environment->background().currentUserId().has_value());
    m_supabase.clearRequests();
    recorder.registrar().applicationActivated();
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(upsertsOfDevices(), 0) << "a heartbeat after the sign-out";

    // Another user signing in: recording and the device row are theirs.
    client(*environment).setSession(backend::AuthSession { kOtherUser, u"token-b"_qs, {}, std::nullopt, {} });
    coordinator.applySession(backend::AuthSession { kOtherUser, u"token-b"_qs, {}, std::nullopt, {} });
    ASSERT_TRUE(waitUntil([&] { return recorder.engine().isActive(); })) << "no recording for the next user";
    EXPECT_TRUE(waitUntil([&] { return deviceRowsOf(*environment, kOtherUser) == 1; }))
        << "no device row for the next user";
    EXPECT_TRUE(settled(*environment));
}

// A sign-out lets what the outbox holds for the leaving user go out under their own token, and
// only then ends the session on the server.
TEST_F(AppEnvironmentTest, ASignOutDeliversTheUsersQueuedRowsUnderTheirTokenBeforeTheSessionEnds)
{
    auto environment = compose(kUser);
    RecorderEnvironment &recorder = environment->recorder();
    ASSERT_TRUE(waitUntil([&] { return recorder.engine().isActive(); })) << "no recording after the restore";

    delivery::ComputerSessionDTO row;
    row.userId = kUser;
    row.deviceId = recorder.deviceId();
    row.clientId = QUuid::createUuid();
    row.startedAt = signals::Instant(std::chrono::seconds(1740820500));
    row.endedAt = signals::Instant(std::chrono::seconds(1740820800));
    row.durationSeconds = 300;
    row.activityClass = u"active_use"_qs;
    recorder.outbox().enqueue(
        outbox::OutboxOperation { QUuid::createUuid(), outbox::OutboxOperation::Kind::ComputerSession,
            signals::uuidText(row.clientId), delivery::payload::encodeComputerSessionText(row), row.endedAt });
    m_supabase.clearRequests();

    environment->auth().signOut();
    ASSERT_TRUE(settled(*environment));

    qsizetype rowWritten = -1;
    qsizetype logout = -1;
    const QList<test::HttpRequest> &requests = m_supabase.requests();
    for (qsizetype i = 0; i < requests.size(); ++i) {
        if (requests[i].path == u"/auth/v1/logout" && logout < 0)
            logout = i;
        if (requests[i].path == u"/rest/v1/computer_sessions" && requests[i].method == "POST"
            && requests[i].body.toUpper().contains(signals::uuidText(row.clientId).toLatin1())) {
            rowWritten = i;
            EXPECT_EQ(requests[i].header("authorization"), "Bearer token-a");
        }
    }
    ASSERT_GE(rowWritten, 0) << "the queued row was not delivered at the sign-out";
    ASSERT_GE(logout, 0) << "the session was not ended on the server";
    EXPECT_LT(rowWritten, logout) << "the session ended before the user's row went out";
    EXPECT_EQ(recorder.outbox().pendingCount(), 0);
}

} // namespace
} // namespace lumack::app
