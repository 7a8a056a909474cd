// The fault injection of the loopback project: each fault does what a soak relies on (a refused
// write never lands; a reset or late answer comes after the write landed), and the admin
// endpoints take only valid settings and are never faulted themselves.
#include "FakeFaults.h"
#include "FakeSupabase.h"
#include "TaskRunner.h"
#include "signals/ClientIds.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace lumack::test {
namespace {

using namespace std::chrono_literals;

const QUuid kAlice = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
const QByteArray kAliceToken = "alice-token";

struct Answer
{
    int status = 0; ///< 0: no HTTP answer
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray retryAfter;
};

class FakeFaultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.listen());
        fake.addUser(kAlice, QString::fromLatin1(kAliceToken));
        fake.attachFaults(&faults);
    }

    Answer send(const QByteArray &method, const QString &target, const QByteArray &body = {}, bool withKey = true,
        const QByteArray &prefer = {})
    {
        QNetworkRequest request(QUrl(fake.url().toString() + target));
        if (withKey) {
            request.setRawHeader("apikey", fake.anonKey().toLatin1());
            request.setRawHeader("Authorization", "Bearer " + kAliceToken);
        }
        if (!prefer.isEmpty())
            request.setRawHeader("Prefer", prefer);
        request.setRawHeader("Content-Type", "application/json");
        request.setTransferTimeout(300);
        QNetworkReply *reply = network.sendCustomRequest(request, method, body);
        runTask(qCoro(reply).waitForFinished());
        Answer answer { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(),
            reply->readAll(), reply->rawHeader("Retry-After") };
        reply->deleteLater();
        return answer;
    }

    /// Upserts Alice's session `n` (merging on its client id, as the recorder writes).
    Answer upsert(int n)
    {
        const QString row = QStringLiteral(R"({"user_id":"%1","client_id":"0D9E0000-0000-4000-8000-%2",)"
                                           R"("device_id":"mac-1","started_at":"2025-03-01T09:15:00Z",)"
                                           R"("ended_at":"2025-03-01T09:20:00Z"})")
                                .arg(signals::uuidText(kAlice))
                                .arg(n, 12, 10, QLatin1Char('0'));
        return send("POST", QStringLiteral("/rest/v1/computer_sessions?on_conflict=user_id,client_id"), row.toUtf8());
    }

    void set(const char *json)
    {
        const Answer answer = send("POST", QStringLiteral("/fake-admin/faults"), json, false);
        ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    }

    qsizetype sessionRows() const { return fake.rows(QStringLiteral("computer_sessions")).size(); }

    FakeSupabase fake;
    FakeFaults faults { fake };
    QNetworkAccessManager network;
};

TEST_F(FakeFaultsTest, RefusedWritesNeverLandAndCarryRetryAfterAsChosen)
{
    for (const char *share : { "1", "0" }) {
        SCOPED_TRACE(share);
        set(QByteArray(R"({"errorShare":1,"retryAfterShare":)" + QByteArray(share) + '}').constData());
        const qint64 before = faults.counts().errors;
        for (int i = 0; i < 12; ++i) {
            const Answer answer = upsert(i);
            EXPECT_TRUE(answer.status == 500 || answer.status == 502 || answer.status == 503) << answer.status;
            EXPECT_EQ(answer.retryAfter, share == std::string_view("1") ? "1" : "");
        }
        EXPECT_EQ(faults.counts().errors - before, 12);
    }
    EXPECT_EQ(sessionRows(), 0);
    set(R"({"faultAuth":0})");
    EXPECT_EQ(
        send("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), R"({"refresh_token":"x"})").status, 400)
        << "spared, the auth server answers for itself";
    set(R"({"errorShare":0})");
    EXPECT_EQ(upsert(1).status, 201);
    EXPECT_EQ(sessionRows(), 1);
}

TEST_F(FakeFaultsTest, ResetAndLateAnswersComeAfterTheWriteLanded)
{
    set(R"({"resetShare":1})");
    // The status line may arrive before the cut; the answer as a whole never does.
    const Answer reset = upsert(1);
    EXPECT_NE(reset.error, QNetworkReply::NoError);
    EXPECT_EQ(sessionRows(), 1);

    set(R"({"resetShare":0,"lateShare":1,"lateMs":1500})");
    const Answer late = upsert(2);
    EXPECT_EQ(late.status, 0);
    EXPECT_EQ(late.error, QNetworkReply::OperationCanceledError); // the client's 300 ms timeout
    EXPECT_EQ(sessionRows(), 2);
    // The network stack sends a request again once when a kept-alive connection drops under it.
    EXPECT_GE(faults.counts().resets, 1);
    EXPECT_EQ(faults.counts().late, 1);
}

TEST_F(FakeFaultsTest, JwtExpiredComesInBurstsOfTableRequestsOnly)
{
    set(R"({"jwtExpiredShare":1,"jwtExpiredBurst":2})");
    send("GET", QStringLiteral("/auth/v1/user"));
    EXPECT_EQ(faults.counts().jwtExpired, 0) << "an auth request is no table request";
    for (int i = 0; i < 2; ++i) {
        const Answer answer = upsert(i);
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(QJsonDocument::fromJson(answer.body).object().value(u"message").toString(), u"JWT expired");
    }
    set(R"({"jwtExpiredShare":0})");
    EXPECT_EQ(upsert(3).status, 201);
    EXPECT_EQ(faults.counts().jwtExpired, 2);
}

TEST_F(FakeFaultsTest, TheAuditJudgesEachRowByItsLastVersionSentAndSpansWithinOneSequence)
{
    // Writes as the recorder makes them (merged on the client id), some refused before they land.
    const QString user = signals::uuidText(kAlice);
    const auto session = [&](int n, const char *device, const char *startedAt, const char *endedAt) {
        return QStringLiteral(R"({"user_id":"%1","client_id":"0d9e0000-0000-4000-8000-%2","device_id":"%3",)"
                              R"("started_at":"%4","ended_at":"%5"})")
            .arg(user)
            .arg(n, 12, 10, QLatin1Char('0'))
            .arg(QLatin1StringView(device), QLatin1StringView(startedAt), QLatin1StringView(endedAt));
    };
    const auto event = [&](int n, const char *category, const char *start, const char *end) {
        return QStringLiteral(R"({"user_id":"%1","client_id":"0e7e0000-0000-4000-8000-%2","source":"mac",)"
                              R"("category":"%3","timestamp":"%4","end_timestamp":"%5"})")
            .arg(user)
            .arg(n, 12, 10, QLatin1Char('0'))
            .arg(QLatin1StringView(category), QLatin1StringView(start), QLatin1StringView(end));
    };
    const struct
    {
        const char *table;
        QString row;
        bool refused;
    } writes[] = {
        // Reported open until 09:20, then closed at its last input, 09:18: the last version stands.
        { "computer_sessions", session(1, "mac-1", "2025-03-01T09:00:00Z", "2025-03-01T09:20:00Z"), false },
        { "computer_sessions", session(1, "mac-1", "2025-03-01T09:00:00Z", "2025-03-01T09:18:00Z"), false },
        // Its last version lost: stale.
        { "computer_sessions", session(2, "mac-1", "2025-03-01T09:30:00Z", "2025-03-01T09:40:00Z"), false },
        { "computer_sessions", session(2, "mac-1", "2025-03-01T09:30:00Z", "2025-03-01T09:45:00Z"), true },
        // Another device at the same time, and a session that begins where the first one ended.
        { "computer_sessions", session(3, "mac-2", "2025-03-01T09:10:00Z", "2025-03-01T09:20:00Z"), false },
        { "computer_sessions", session(4, "mac-1", "2025-03-01T09:18:00Z", "2025-03-01T09:25:00Z"), false },
        // Never landed: missing.
        { "computer_sessions", session(5, "mac-1", "2025-03-01T11:00:00Z", "2025-03-01T11:05:00Z"), true },
        // Two focus events sharing a second; presence beside them; a focus event that only touches.
        { "timeline_events", event(1, "mac_app_focus", "2025-03-01T10:00:00Z", "2025-03-01T10:00:30Z"), false },
        { "timeline_events", event(2, "mac_app_focus", "2025-03-01T10:00:29Z", "2025-03-01T10:00:59Z"), false },
        { "timeline_events", event(3, "mac_user_active", "2025-03-01T10:00:10Z", "2025-03-01T10:00:20Z"), false },
        { "timeline_events", event(4, "mac_app_focus", "2025-03-01T10:00:59Z", "2025-03-01T10:01:30Z"), false },
    };
    for (const auto &write : writes) {
        set(write.refused ? R"({"errorShare":1})" : R"({"errorShare":0})");
        const QString target = QStringLiteral("/rest/v1/%1?on_conflict=%2")
                                   .arg(QLatin1StringView(write.table),
                                       write.table == std::string_view("timeline_events") ? u"client_id,user_id"_qs
                                                                                          : u"user_id,client_id"_qs);
        const int status = send("POST", target, write.row.toUtf8(), true, "resolution=merge-duplicates").status;
        EXPECT_EQ(status >= 500, write.refused) << status << " " << write.row.toStdString();
    }

    const QJsonObject audit = faults.audit();
    const QJsonObject sessions = audit.value(u"computer_sessions").toObject();
    EXPECT_EQ(sessions.value(u"sent").toInteger(), 5);
    EXPECT_EQ(sessions.value(u"rows").toInteger(), 4);
    EXPECT_EQ(sessions.value(u"missing").toArray(), QJsonArray { u"0d9e0000-0000-4000-8000-000000000005"_qs });
    EXPECT_EQ(sessions.value(u"stale").toInteger(), 1);
    EXPECT_EQ(sessions.value(u"overlaps").toInteger(), 0);
    const QJsonObject events = audit.value(u"timeline_events").toObject();
    EXPECT_EQ(events.value(u"stale").toInteger(), 0);
    EXPECT_EQ(events.value(u"overlaps").toInteger(), 1);
    EXPECT_EQ(events.value(u"overlapping").toArray(),
        (QJsonArray {
            QJsonArray { u"0e7e0000-0000-4000-8000-000000000001"_qs, u"0e7e0000-0000-4000-8000-000000000002"_qs } }));
}

TEST_F(FakeFaultsTest, AdminTakesOnlyValidSettingsAndIsNeverFaulted)
{
    const struct
    {
        const char *body;
        const char *error; ///< what the refusal names
    } refused[] = {
        { R"({"errorShare":1.5})", "errorShare" },
        { R"({"latencyMs":-1})", "latencyMs" },
        { R"({"jwtExpiredBurst":0})", "jwtExpiredBurst" },
        { R"({"resetShare":"all"})", "resetShare" },
        { R"({"dropEverything":1})", "dropEverything" },
        { R"({"faultAuth":2})", "faultAuth" },
        { R"([1])", "JSON object" },
    };
    for (const auto &each : refused) {
        SCOPED_TRACE(each.body);
        const Answer answer = send("POST", QStringLiteral("/fake-admin/faults"), each.body, false);
        EXPECT_EQ(answer.status, 400);
        EXPECT_NE(answer.body.indexOf(each.error), -1) << answer.body.toStdString();
    }
    EXPECT_EQ(faults.settings().errorShare, 0);

    set(R"({"errorShare":1,"latencyMs":20})");
    const Answer state = send("GET", QStringLiteral("/fake-admin/faults"), {}, false);
    ASSERT_EQ(state.status, 200);
    const QJsonObject settings = QJsonDocument::fromJson(state.body).object().value(u"settings").toObject();
    EXPECT_EQ(settings.value(u"errorShare").toDouble(), 1);
    EXPECT_EQ(settings.value(u"latencyMs").toInt(), 20);
    fake.seedRow(QStringLiteral("computer_sessions"),
        QJsonDocument::fromJson(R"({"user_id":"5f1c0000-0000-4000-8000-0000000000a1","client_id":)"
                                R"("0d9e0000-0000-4000-8000-000000000009","device_id":"mac-1",)"
                                R"("started_at":"2025-03-01T09:15:00Z","ended_at":"2025-03-01T09:20:00Z"})")
            .object());
    const Answer rows = send("GET", QStringLiteral("/fake-admin/rows/computer_sessions"), {}, false);
    ASSERT_EQ(rows.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(rows.body).array().size(), 1);
}

} // namespace
} // namespace lumack::test
