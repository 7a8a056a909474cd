#include "FakeSupabase.h"
#include "TaskRunner.h"
#include "backend/supabase/ServerClockHttpDate.h"
#include "backend/supabase/SupabaseClient.h"
#include "signals/ClientIds.h"
#include "signals/WallClock.h"

#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace lumack::backend {
namespace {

using test::FakeSupabase;
using test::runTask;

/// The standalone `fake-supabase` program, started as a user would start it.
class FakeSupabaseProcessTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }

    /// Starts the program with `arguments` and returns the port it announced, or 0.
    quint16 start(const QStringList &arguments)
    {
        process.setProgram(QStringLiteral(LUMACK_FAKE_SUPABASE_EXE));
        process.setArguments(arguments);
        process.start();
        if (!process.waitForStarted(10000))
            return 0;
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(10000))
                return 0;
        }
        const QString line = QString::fromUtf8(process.readLine());
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)\\n$")).match(line);
        EXPECT_TRUE(match.hasMatch()) << line.toStdString();
        return static_cast<quint16>(match.captured(1).toUInt());
    }

    QProcess process;
    QNetworkAccessManager network;
};

TEST_F(FakeSupabaseProcessTest, ServesTablesUsersAndAPinnedDate)
{
    const QUuid user = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
    const quint16 port = start({ QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--user"),
        signals::uuidText(user) + QStringLiteral("=token-a"), QStringLiteral("--date"),
        QStringLiteral("Sat, 01 Mar 2025 09:15:10 GMT"), QStringLiteral("--anon-key"),
        QStringLiteral("process-anon") });
    ASSERT_NE(port, 0) << process.readAllStandardError().toStdString();
    const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(port));

    SupabaseClient client(url, QStringLiteral("process-anon"), network);
    client.setSession(AuthSession { user, QStringLiteral("token-a"), {}, std::nullopt, {} });
    const QJsonObject row { { QStringLiteral("user_id"), signals::uuidText(user) },
        { QStringLiteral("source_id"), QStringLiteral("mac.idle") },
        { QStringLiteral("last_signal_at"), QStringLiteral("2025-03-01T09:15:00Z") },
        { QStringLiteral("schema_version"), 1 } };
    UpsertRequest upsert { QStringLiteral("affector_source_state"), QJsonArray { row },
        QStringLiteral("user_id,source_id"), false };
    runTask(client.upsert(upsert));
    runTask(client.upsert(upsert));
    const QJsonArray rows = runTask(client.select(SelectQuery { QStringLiteral("affector_source_state"), {}, {} }));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().toObject().value(QStringLiteral("is_paused")), QJsonValue(false));

    ServerClockHttpDate clock(url, QStringLiteral("process-anon"), network, [] {
        return signals::Instant(std::chrono::sys_days(std::chrono::year { 2025 } / 3 / 1)) + std::chrono::hours(9)
            + std::chrono::minutes(15);
    });
    runTask(clock.sync());
    EXPECT_DOUBLE_EQ(clock.offset(), 10.0);
}

TEST_F(FakeSupabaseProcessTest, SignsInItsAuthUserWithTokensOfTheGivenLifetime)
{
    const QUuid user = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
    const quint16 port
        = start({ QStringLiteral("--auth-user"), signals::uuidText(user) + QStringLiteral(":kim@example.com"),
            QStringLiteral("--token-ttl"), QStringLiteral("900") });
    ASSERT_NE(port, 0) << process.readAllStandardError().toStdString();
    SupabaseClient client(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), FakeSupabase::kDefaultAnonKey, network);
    const QJsonObject answer = runTask(
        client.invokeFunction(QStringLiteral("kakao-auth"), { { QStringLiteral("accessToken"), QStringLiteral("k") } }))
                                   .toObject();
    EXPECT_EQ(answer.value(u"email").toString().toStdString(), "kim@example.com");
    const signals::Instant before = signals::systemWallClock();
    const OneTimeTokenOutcome outcome
        = runTask(client.verifyOneTimeToken(answer.value(u"email").toString(), answer.value(u"token").toString()));
    ASSERT_TRUE(outcome.session);
    EXPECT_EQ(outcome.session->userId, user);
    const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(*outcome.session->expiresAt - before);
    EXPECT_GE(lifetime.count(), 898);
    EXPECT_LE(lifetime.count(), 900);
    runTask(client.select(SelectQuery { QStringLiteral("affector_source_state"), {}, {} }));
    runTask(client.signOut());
}

TEST_F(FakeSupabaseProcessTest, RefusesBadArguments)
{
    process.setProgram(QStringLiteral(LUMACK_FAKE_SUPABASE_EXE));
    for (const QStringList &arguments : { QStringList { QStringLiteral("--user"), QStringLiteral("not-a-uuid=token") },
             QStringList { QStringLiteral("--port"), QStringLiteral("70000") },
             QStringList { QStringLiteral("--auth-user"), QStringLiteral("kim@example.com") },
             QStringList { QStringLiteral("--token-ttl"), QStringLiteral("0") } }) {
        process.setArguments(arguments);
        process.start();
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 2) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
        EXPECT_TRUE(process.readAllStandardError().startsWith("fake-supabase: "));
    }
}

} // namespace
} // namespace lumack::backend
