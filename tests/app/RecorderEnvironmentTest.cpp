// The recorder composed as the program composes it, in this process: the embedded store or the
// loopback stand-in of the hosted backend, the real platform services, the real journal and outbox.

#include "app/RecorderEnvironment.h"
#include "account/AuthCoordinator.h"
#include "account/DeviceRegistrar.h"
#include "app/FormPosterNetwork.h"
#include "app/HeadlessCommand.h"
#include "backend/local/LocalBackend.h"
#include "backend/supabase/SupabaseClient.h"
#include "outbox/OutboxFile.h"
#include "outbox/SignalOutbox.h"
#include "platform/linux/SignalClockLinux.h"
#include "platform/linux/WebAuthSessionBrowser.h"
#include "signals/ActivitySignalEngine.h"
#include "signals/ClientIds.h"
#include "signals/OpenSessionJournal.h"
#include "support/AwaitTask.h"
#include "support/FakeSupabase.h"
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

    const int status = runHeadless({ u"lumack"_qs }, data(), output, errors);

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
        auto starting = environment.startRecording(kUser);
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

TEST_F(RecorderEnvironmentTest, RecordingAndTheDeviceRowFollowTheSignedInUser)
{
    test::FakeSupabase supabase;
    ASSERT_TRUE(supabase.listen());
    supabase.addUser(kUser, u"token-a"_qs);
    supabase.addUser(kOtherUser, u"token-b"_qs);
    const backend::BackendConfig config { supabase.url().toString(), backend::BackendConfig::Source::Environment,
        supabase.anonKey(), backend::BackendConfig::Source::Environment };
    RecorderEnvironment environment(RecorderEnvironment::Options { data(), config, { {}, false } });
    auto &client = static_cast<backend::SupabaseClient &>(environment.backend());
    // A session kept from an earlier run, adopted by the coordinator at its creation.
    client.setSession(backend::AuthSession { kUser, u"token-a"_qs, {}, std::nullopt, {} });
    platform::WebAuthSessionsBrowser sessions;
    QNetworkAccessManager network;
    FormPosterNetwork poster(network);
    account::AuthCoordinator coordinator(client, sessions, poster, account::SignInSettings {});
    environment.follow(coordinator);
    const auto deviceRowsOf = [&](const QUuid &user) {
        qsizetype count = 0;
        for (const QJsonValue &row : supabase.rows(u"user_devices"_qs))
            if (QUuid::fromString(row.toObject().value(u"user_id").toString()) == user
                && row.toObject().value(u"device_id").toString() == environment.deviceId())
                ++count;
        return count;
    };
    const auto upsertsOfDevices = [&] {
        return std::count_if(supabase.requests().cbegin(), supabase.requests().cend(),
            [](const test::HttpRequest &r) { return r.method == "POST" && r.path == u"/rest/v1/user_devices"; });
    };

    ASSERT_TRUE(waitUntil([&] { return environment.engine().isActive(); })) << "no recording after the restore";
    EXPECT_TRUE(environment.registrar().isActive());
    EXPECT_TRUE(waitUntil([&] { return deviceRowsOf(kUser) == 1; })) << "no device row for the restored user";

    coordinator.signOut();
    EXPECT_FALSE(environment.engine().isActive()) << "still recording after the sign-out";
    EXPECT_FALSE(environment.registrar().isActive());
    supabase.clearRequests();
    environment.registrar().applicationActivated();
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(upsertsOfDevices(), 0) << "a heartbeat after the sign-out";

    // Another user signing in: recording and the device row are theirs.
    client.setSession(backend::AuthSession { kOtherUser, u"token-b"_qs, {}, std::nullopt, {} });
    coordinator.applySession(backend::AuthSession { kOtherUser, u"token-b"_qs, {}, std::nullopt, {} });
    ASSERT_TRUE(waitUntil([&] { return environment.engine().isActive(); })) << "no recording for the next user";
    EXPECT_TRUE(waitUntil([&] { return deviceRowsOf(kOtherUser) == 1; })) << "no device row for the next user";
    // What runs in the background ends before the client it uses does.
    EXPECT_TRUE(waitUntil([&] {
        return environment.registrar().heartbeatsInFlight() == 0 && coordinator.serverSignOutsInFlight() == 0;
    }));
}

} // namespace
} // namespace lumack::app
